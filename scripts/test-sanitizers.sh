#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The fake-JNIEnv suite (unit tests, fault injection, concurrent start-up)
# under AddressSanitizer with UndefinedBehaviorSanitizer (preset asan), then
# the suite that starts threads, the concurrent start-up, under
# ThreadSanitizer (preset tsan: the other suites run on one thread, where it
# finds nothing). The first sanitizer report ends the program and fails its
# test: the test presets set halt_on_error.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
ensure_stage_packages sanitizers

for preset in asan tsan; do
  echo "--- ${preset}"
  cmake --preset "${preset}"
  cmake --build --preset "${preset}"
  ctest --preset "${preset}"
done
