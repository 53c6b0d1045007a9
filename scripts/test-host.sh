#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Linux x86-64: the fake-JNIEnv suite, the real-JVM suite on every JDK of the
# matrix (8, 11, 17, 21, 25 and sid's newest release, 27 today:
# scripts/jdks.sh fetches them first, and a JDK that cannot be had fails the
# stage) and the ABI check. The real-JVM scenarios run a JDK at a time, each
# with a progress line when it starts and ends (scripts/progress.sh); every
# group runs, whatever failed before it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/jdks.sh
source scripts/progress.sh
ensure_host_packages

jdks_prepare
# Testing on: the demo may have configured the same folder without its tests.
cmake --preset host -DBUILD_TESTING=ON "-DZINDLE_JVM_TEST_JDKS=$(IFS=';'; echo "${jdk_homes[*]}")"
cmake --build --preset host
status=0
progress "fake-JNIEnv suites, ABI and script checks: started"
start=$SECONDS
if ctest --preset host -E '^jvm[0-9]+_'; then
  progress "fake-JNIEnv suites, ABI and script checks: passed in $((SECONDS - start)) s"
else
  status=1
  progress "fake-JNIEnv suites, ABI and script checks: FAILED in $((SECONDS - start)) s"
fi
# One JDK of a major version once: a second (ZINDLE_MACHINE_JDKS) shares the prefix.
for major in $(for home in "${jdk_homes[@]}"; do jdk_major "$home"; done | awk '!seen[$0]++'); do
  progress "JDK $major: real-JVM scenarios started"
  start=$SECONDS
  if ctest --preset host -R "^jvm${major}_"; then
    progress "JDK $major: real-JVM scenarios passed in $((SECONDS - start)) s"
  else
    status=1
    progress "JDK $major: real-JVM scenarios FAILED in $((SECONDS - start)) s"
  fi
done
exit "$status"
