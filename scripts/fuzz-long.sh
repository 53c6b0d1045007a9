#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A long libFuzzer session over the lookup and throw helpers: one worker per
# core, for SECONDS (default 3600), on a corpus kept in build/fuzz/corpus-long
# between sessions and seeded from tests/fuzz/corpus. The workers' logs
# (fuzz-N.log) and any finding (crash-*, leak-*, timeout-*) land in
# build/fuzz/; replay a finding with
#   build/fuzz/lib/fuzz_helpers build/fuzz/crash-...
#
# Usage: scripts/fuzz-long.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
ensure_stage_packages fuzz

seconds="${1:-3600}"
cmake --preset fuzz
cmake --build --preset fuzz
mkdir -p build/fuzz/corpus-long
workers="$(nproc)"
cd build/fuzz
lib/fuzz_helpers -max_total_time="${seconds}" -max_len=4096 -print_final_stats=1 \
  -jobs="${workers}" -workers="${workers}" -artifact_prefix=./ \
  corpus-long ../../tests/fuzz/corpus
for log in fuzz-[0-9]*.log; do
  grep -h -E '^(Done|stat::number_of_executed_units)|ERROR|SUMMARY' "${log}" || true
done
