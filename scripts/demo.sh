#!/usr/bin/env bash
# Builds the three libraries and shows them at work in a real JVM.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
ensure_host_packages

cmake --preset host >/dev/null
cmake --build --preset host --target zindle zindle-winapi

jdk=$(sed -n 's/^ZINDLE_JDK_HOME:PATH=//p' build/host/CMakeCache.txt)
classes=build/host/demo-classes
rm -rf "$classes"
"$jdk/bin/javac" -XDignore.symbol.file -nowarn -d "$classes" \
  $(find tests/jvm/fixtures demo -name "*.java")
echo
"$jdk/bin/java" -Xcheck:jni -cp "$classes" korvane.zindle.demo.Demo build/host/lib
