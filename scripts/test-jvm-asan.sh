#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The real-JVM suite (every scenario of tests/jvm/scenarios.txt) with the
# libraries and test natives of the asan preset, AddressSanitizer and
# UndefinedBehaviorSanitizer, loaded into HotSpot: on JDK 17 and JDK 25 of the
# JDK matrix (scripts/jdks.sh: Debian 12's JDK 17; Debian 13's JDK 25, started
# through its sysroot's dynamic loader, which preloads the sanitizers all the
# same), and on any ZINDLE_MACHINE_JDKS. The sanitizer runtimes are preloaded
# into the JVM (scripts/asan-jvm.sh); the first report from our code ends
# that JVM, and the runner fails a scenario on its exit status and on any
# report text ("ERROR: AddressSanitizer", "runtime error:"). Then a short
# soak of that build (scripts/soak.sh --asan).
#
# JDK 17 itself reads a freed string in os::dll_unload after a failed
# System.load: tests/jvm/asan-jdk17.supp silences the report raised while the
# JVM logs that library's name (Events::log_dll_message), and nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/asan-jvm.sh
source scripts/jdks.sh
source scripts/progress.sh
ensure_stage_packages jvm-asan
jdks_prepare 17 25

# The libraries, the test natives and classes, the soak: nothing else of the preset.
cmake --preset asan
cmake --build --preset asan --target zindle_jvm_natives zindle_jvm_classes zindle_soak

build=build/asan
for jdk in "${jdk_homes[@]}"; do
  echo "--- real-JVM suite under AddressSanitizer + UndefinedBehaviorSanitizer on JDK $(jdk_major "${jdk}") (${jdk})"
  progress "JDK $(jdk_major "${jdk}") with AddressSanitizer: scenarios started"
  asan_jvm_env "${jdk}"
  options=()
  [ "$(jdk_major "${jdk}")" -ge 17 ] || options=(--no-native-access)
  # A scenario takes seconds; one killed at its limit runs once more.
  sh tests/jvm/run-suite.sh --limit 300 --tries 2 --java "env ${asan_env[*]} ${jdk}/bin/java" "${options[@]}" \
    --libs "$(pwd)/${build}/lib" --classes "$(pwd)/${build}/tests/jvm/classes"
  progress "JDK $(jdk_major "${jdk}") with AddressSanitizer: scenarios passed"
done

echo "--- soak under AddressSanitizer + UndefinedBehaviorSanitizer"
bash scripts/soak.sh --asan "${ZINDLE_ASAN_SOAK_SECONDS:-10}"
