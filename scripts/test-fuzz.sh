#!/usr/bin/env bash
# A bounded libFuzzer session over the lookup and throw helpers (preset fuzz,
# clang 14), seeded from tests/fuzz/corpus. Inputs it adds go to
# build/fuzz/corpus-run, never into the committed corpus; a finding is
# written to build/fuzz/ and fails the stage.
#
# Usage: scripts/test-fuzz.sh [EXECUTIONS]   (default 200000, a fixed seed)
# For a long session: scripts/fuzz-long.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
ensure_host_packages
ensure_packages clang-14 libclang-rt-14-dev

executions="${1:-200000}"
cmake --preset fuzz
cmake --build --preset fuzz
work=build/fuzz/corpus-run
rm -rf "${work}"
mkdir -p "${work}"
log=build/fuzz/fuzz-run.log
status=0
build/fuzz/lib/fuzz_helpers -runs="${executions}" -seed=1 -max_len=4096 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ "${work}" tests/fuzz/corpus > "${log}" 2>&1 || status=$?
grep -v -E '^#[0-9]+\s+(NEW|REDUCE|pulse)|# Uses: ' "${log}" | tail -n 40
if [ "${status}" -ne 0 ]; then
  echo "fuzz_helpers failed (status ${status}): the input is in build/fuzz/, the log in ${log}" >&2
  exit "${status}"
fi
echo "fuzz_helpers: ${executions} executions, no finding"
