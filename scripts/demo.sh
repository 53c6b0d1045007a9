#!/usr/bin/env bash
# Builds the three libraries and shows them at work in a real JVM: in each
# JDK of the matrix (scripts/jdks.sh: 11, 17, 21, 25), under -Xcheck:jni.
# Any warning the JVM prints fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/jdks.sh
ensure_host_packages
jdks_prepare >/dev/null

cmake --preset host >/dev/null
cmake --build --preset host --target zindle zindle-winapi

jdk=$(sed -n 's/^ZINDLE_JDK_HOME:PATH=//p' build/host/CMakeCache.txt)
classes=build/host/demo-classes
rm -rf "$classes"
# Java 11 bytecode: the oldest JDK of the matrix runs it.
"$jdk/bin/javac" --release 11 -Xlint:all -Werror -d "$classes" \
  $(find tests/jvm/fixtures demo -name "*.java")
status=0
for home in "${jdk_homes[@]}"; do
  major=$(jdk_major "$home")
  echo
  echo "--- JDK $major: $("$home/bin/java" -version 2>&1 | sed -n 2p) ($home)"
  # JDK 24 on warns about System.load without it; JDK 11 does not know it.
  access=--enable-native-access=ALL-UNNAMED
  [ "$major" -ge 17 ] || access=""
  out=$("$home/bin/java" -Xcheck:jni $access -cp "$classes" korvane.zindle.demo.Demo build/host/lib 2>&1) || status=1
  printf '%s\n' "$out"
  if grep -q 'WARNING' <<<"$out"; then
    echo "FAIL: JDK $major printed warnings" >&2
    status=1
  fi
done
exit $status
