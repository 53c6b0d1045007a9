#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The soak: worker threads (SOAK_THREADS, default 8) call the libraries'
# natives in a random mix in a real JVM under -Xcheck:jni with a 64 MiB heap,
# checking every result, while a throwaway class loader loads and drops a
# module of its own; once with G1 and once with ZGC, each for half of SECONDS
# (default 20; a long run: scripts/soak.sh 600). The first 30% of each run
# is its warm-up.
#
#   scripts/soak.sh [--asan] [SECONDS]
#
# --asan  the libraries and natives of the asan preset, with the sanitizer
#         runtimes preloaded into the JVM (as in scripts/test-jvm-asan.sh);
#         G1 only, for all of SECONDS (JDK 17's ZGC cannot reserve its heap
#         where AddressSanitizer's shadow memory lies), and resident memory is
#         shown but not judged (the sanitizer's quarantine keeps up to 256 MiB
#         of freed blocks)
#
# Each run fails on a crash, any JVM warning or sanitizer report, a wrong
# result, resident memory after the run more than SOAK_RSS_MARGIN_MIB
# (default 32) above its size after the warm-up, or more JNI global
# references than after the warm-up (the JVM's own count, from
# `jcmd <pid> Thread.print`). Ends with one line of figures:
#   soak: <ops/s> ops/s, rss <warm-up MiB> -> <end MiB> MiB, global refs <warm-up> -> <end>
# (operations per second over both runs; memory and references of the run
# whose figures grew most), and exits 1 when a run failed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/asan-jvm.sh

preset=host collectors=(G1 ZGC) rss_margin=${SOAK_RSS_MARGIN_MIB:-32}
if [ "${1:-}" = "--asan" ]; then
  preset=asan collectors=(G1) rss_margin=-1
  shift
fi
seconds=${1:-20}
threads=${SOAK_THREADS:-8}

ensure_host_packages
[ "${preset}" = asan ] && ensure_packages libasan8 libubsan1
cmake --preset "${preset}" >/dev/null
cmake --build --preset "${preset}" --target zindle_soak

build=build/${preset}
jdk=$(sed -n 's/^ZINDLE_JDK_HOME:[A-Z]*=//p' "${build}/CMakeCache.txt")
source tests/jvm/jvm-complaints.sh
# shellcheck disable=SC2206 # the signal reset is a word list
java=(${jvm_signals} "${jdk}/bin/java")
if [ "${preset}" = asan ]; then
  asan_jvm_env "${jdk}"
  java=(env "${asan_env[@]}" "${java[@]}")
fi

# What the JVM prints when a native breaks a JNI rule or crashes, any other
# warning of the JVM in any letter case, and any sanitizer report.
# AddressSanitizer's note on the impossible allocations the soak asks for is
# expected.
warnings="${jvm_complaints}|\\]\\[warning\\]|error: addresssanitizer|runtime error:"
expected='WARNING: AddressSanitizer failed to allocate'

logs=${build}/soak
mkdir -p "${logs}"
each=$(awk -v s="${seconds}" -v n="${#collectors[@]}" 'BEGIN { printf "%.1f", s / n }')
failed=0
total_ops=0 total_ms=0
worst_rss=0 rss_line="" worst_refs=0 refs_line=""
for gc in "${collectors[@]}"; do
  log=${logs}/${gc}.log
  status=0
  # The run lasts EACH seconds; the limit only ends a hang.
  timeout --kill-after=10 "$(awk -v s="${each}" 'BEGIN { printf "%d", s + 180 }')" \
    "${java[@]}" "@${build}/tests/soak/soak.args" -Dzindle.soak.rssMarginMiB="${rss_margin}" \
    -Xcheck:jni -XX:+DisplayVMOutputToStderr --enable-native-access=ALL-UNNAMED \
    -Xms64m -Xmx64m -XX:+AlwaysPreTouch "-XX:+Use${gc%GC}GC" \
    korvane.zindle.soak.Soak "${each}" "${threads}" "${gc}" </dev/null >"${log}" 2>&1 || status=$?
  grep -Ev "${expected}" "${log}" | grep -Ei "${warnings}" | head -n 20 || true
  grep -E '^soak ' "${log}" || true
  figures=$(grep -E "^soak ${gc}: [0-9]+ ops/s" "${log}" || true)
  counts=$(grep -E "^soak ${gc}: [0-9]+ threads" "${log}" || true)
  if [ "${status}" -ne 0 ] || [ -z "${figures}" ] \
     || grep -Ev "${expected}" "${log}" | grep -Eiq "${warnings}"; then
    echo "soak ${gc}: FAILED (exit ${status}; log ${log})"
    tail -n 40 "${log}"
    failed=1
    continue
  fi
  read -r ms ops < <(sed -E 's/.* ([0-9]+) ms: ([0-9]+) operations.*/\1 \2/' <<<"${counts}")
  total_ops=$((total_ops + ops)) total_ms=$((total_ms + ms))
  read -r rss_warm rss_end refs_warm refs_end < <(
    sed -E 's/.*rss ([0-9]+) -> ([0-9]+) MiB, global refs ([0-9]+) -> ([0-9]+)/\1 \2 \3 \4/' <<<"${figures}")
  if [ -z "${rss_line}" ] || [ $((rss_end - rss_warm)) -gt "${worst_rss}" ]; then
    worst_rss=$((rss_end - rss_warm)) rss_line="rss ${rss_warm} -> ${rss_end} MiB"
  fi
  if [ -z "${refs_line}" ] || [ $((refs_end - refs_warm)) -gt "${worst_refs}" ]; then
    worst_refs=$((refs_end - refs_warm)) refs_line="global refs ${refs_warm} -> ${refs_end}"
  fi
done

if [ "${failed}" -ne 0 ] || [ "${total_ms}" -eq 0 ]; then
  echo "soak: FAILED"
  exit 1
fi
echo "soak: $((total_ops * 1000 / total_ms)) ops/s, ${rss_line}, ${refs_line}"
