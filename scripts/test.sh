#!/usr/bin/env bash
# Runs every test: installs what is missing, then each stage in turn.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=(
  scripts/test-host.sh
  scripts/test-install.sh
  scripts/test-sanitizers.sh
  scripts/test-fuzz.sh
  scripts/test-cross.sh
  scripts/test-maven.sh
  scripts/test-reproducible.sh
  scripts/test-jvm-asan.sh
  scripts/soak.sh
  scripts/test-foreign-jvms.sh
)
for stage in "${stages[@]}"; do
  echo "=== ${stage}"
  bash "${stage}"
done
echo "=== all test stages passed"
echo "stages: ${#stages[@]} passed, 0 failed"
