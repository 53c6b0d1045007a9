#!/usr/bin/env bash
# The real-JVM suite (every scenario of tests/jvm/scenarios.txt) with the
# libraries and test natives of the asan preset, AddressSanitizer and
# UndefinedBehaviorSanitizer, loaded into HotSpot: on the build's JDK 17, and
# on JDK 25 where /usr/lib/jvm/temurin-25-jdk-amd64 is installed. The
# sanitizer runtimes are preloaded into the JVM (scripts/asan-jvm.sh); the
# first report from our code ends that JVM, and the runner fails a scenario
# on its exit status and on any report text ("ERROR: AddressSanitizer",
# "runtime error:"). Then a short soak of that build (scripts/soak.sh --asan).
#
# JDK 17 itself reads a freed string in os::dll_unload after a failed
# System.load: tests/jvm/asan-jdk17.supp silences the report raised while the
# JVM logs that library's name (Events::log_dll_message), and nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/asan-jvm.sh
ensure_stage_packages jvm-asan

# The libraries, the test natives and classes, the soak: nothing else of the preset.
cmake --preset asan
cmake --build --preset asan --target zindle_jvm_natives zindle_jvm_classes zindle_soak

build=build/asan
# The JDKs the build's real-JVM tests name, each major version once.
IFS=';' read -r -a jdks <<<"$(sed -n 's/^ZINDLE_JVM_TEST_JDKS:[A-Z]*=//p' "${build}/CMakeCache.txt")"
majors=()
for jdk in "${jdks[@]}"; do
  if [ ! -x "${jdk}/bin/java" ] || [ ! -f "${jdk}/release" ]; then
    echo "--- ${jdk}: not installed, skipped"
    continue
  fi
  major=$(sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "${jdk}/release")
  [[ " ${majors[*]} " == *" ${major} "* ]] && continue
  majors+=("${major}")
  echo "--- real-JVM suite under AddressSanitizer + UndefinedBehaviorSanitizer on JDK ${major} (${jdk})"
  asan_jvm_env "${jdk}"
  # A scenario takes seconds; one killed at its limit runs once more.
  sh tests/jvm/run-suite.sh --limit 300 --tries 2 --java "env ${asan_env[*]} ${jdk}/bin/java" \
    --libs "$(pwd)/${build}/lib" --classes "$(pwd)/${build}/tests/jvm/classes"
done
if [ ${#majors[@]} -eq 0 ]; then
  echo "no JDK to run the suite on" >&2
  exit 1
fi

echo "--- soak under AddressSanitizer + UndefinedBehaviorSanitizer"
bash scripts/soak.sh --asan "${ZINDLE_ASAN_SOAK_SECONDS:-10}"
