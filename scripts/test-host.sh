#!/usr/bin/env bash
# Linux x86-64: the fake-JNIEnv suite, the real-JVM suite and the ABI check.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
ensure_host_packages

cmake --preset host
cmake --build --preset host
ctest --preset host
