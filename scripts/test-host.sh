#!/usr/bin/env bash
# Linux x86-64: the fake-JNIEnv suite, the real-JVM suite on every JDK of the
# matrix (8, 11, 17, 21, 25 and sid's newest release, 27 today:
# scripts/jdks.sh fetches them first, and a JDK that cannot be had fails the
# stage) and the ABI check.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/jdks.sh
ensure_host_packages

jdks_prepare
cmake --preset host "-DZINDLE_JVM_TEST_JDKS=$(IFS=';'; echo "${jdk_homes[*]}")"
cmake --build --preset host
ctest --preset host
