#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the three libraries and shows them at work in a real JVM: in each
# JDK of the matrix (scripts/jdks.sh: 8, 11, 17, 21, 25 and sid's newest
# release, 27 today), under -Xcheck:jni. Any warning the JVM prints, in any
# letter case, fails it (tests/jvm/jvm-complaints.sh), but on JDK 8 the line
# its own System.load prints for any library, shown by one with no code; each JVM starts with the default signal
# dispositions, however the demo was started (nohup, a background job).
# Ends with the JDKs it passed on, or those it failed on.
#
#   scripts/demo.sh          the demo
#   scripts/demo.sh --help   says so, and exits
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  cat <<'EOF'
usage: scripts/demo.sh [--help]
  Installs what the build needs from Debian (compilers, CMake, JDK 17), fetches
  the JDKs of the matrix, builds the three libraries into build/host/lib/ and
  runs a short demo in each JDK under -Xcheck:jni: the core module loaded,
  memory allocated, filled and freed, the exception of an impossible
  allocation, the Windows-header probes. Ends saying on which JDKs it passed.
EOF
}
case $# in
  0) ;;
  *)
    if [ $# -eq 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then usage; exit 0; fi
    echo "scripts/demo.sh: unknown argument: $*" >&2
    usage >&2
    exit 2 ;;
esac
source scripts/lib.sh
source scripts/jdks.sh
source tests/jvm/jvm-complaints.sh
# shellcheck disable=SC2086 # a word per package
ensure_packages ${stage_packages[build]}
# The JDKs' own lines go to a log; what is fetched, and how big, to the terminal.
mkdir -p build
exec {terminal}>&2
if ! ZINDLE_PROGRESS=/dev/fd/$terminal jdks_prepare >build/demo-jdks.log 2>&1; then
  tail -n 20 build/demo-jdks.log >&2
  echo "demo: the JDKs of the matrix could not be had (log: build/demo-jdks.log)" >&2
  exit 1
fi

# The build alone: the demo needs no test (GoogleTest, JUnit). The library
# with no code, which shows a JDK 8's own line, is compiled here as the
# tests' build makes it.
cmake --preset host -DBUILD_TESTING=OFF >/dev/null
cmake --build --preset host --target zindle zindle-winapi
cc -shared -fPIC -Wl,-z,noexecstack -o build/host/lib/libzindle-empty.so tests/jvm/native/empty_library.c

jdk=$(sed -n 's/^ZINDLE_JDK_HOME:PATH=//p' build/host/CMakeCache.txt)
classes=build/host/demo-classes
rm -rf "$classes"
# Java 8 bytecode: the oldest JDK of the matrix runs it.
"$jdk/bin/javac" --release 8 -Xlint:all,-options -Werror -d "$classes" \
  $(find tests/jvm/fixtures demo -name "*.java") tests/jvm/runner/korvane/zindle/testrunner/LoadLibraries.java
passed=() failed=() own_jdks=()
for home in "${jdk_homes[@]}"; do
  major=$(jdk_major "$home")
  echo
  echo "--- JDK $major: $("$home/bin/java" -version 2>&1 | sed -n 2p) ($home)"
  # JDK 24 on warns about System.load without it; JDK 8 and 11 do not know it.
  access=--enable-native-access=ALL-UNNAMED
  [ "$major" -ge 17 ] || access=""
  status=0
  # A JVM start and a few calls: seconds; the limit only ends a hang.
  # shellcheck disable=SC2086 # the signal reset and the option are word lists
  out=$(timeout --kill-after=10 120 $jvm_signals "$home/bin/java" -Xcheck:jni $access -cp "$classes" \
    korvane.zindle.demo.Demo build/host/lib 2>&1) || status=$?
  printf '%s\n' "$out"
  own=$(jvm_own_complaint "$classes" "$PWD/build/host/lib/libzindle-empty.so" "$home/bin/java")
  [ -z "$own" ] || { echo "(the JDK's own, printed for a library with no code too: $own)"; own_jdks+=("$major"); }
  out=$(jvm_without_own "$own" <<<"$out")
  if [ "$status" -ne 0 ]; then
    echo "FAIL: JDK $major: the demo ended with status $status" >&2
    failed+=("$major")
  elif grep -Eiq "$jvm_complaints" <<<"$out"; then
    echo "FAIL: JDK $major printed warnings:" >&2
    grep -Ei "$jvm_complaints" <<<"$out" | head -n 5 >&2
    failed+=("$major")
  else
    passed+=("$major")
  fi
done
echo
list() { local IFS=,; echo "${*:-none}" | sed 's/,/, /g'; }
if [ ${#failed[@]} -ne 0 ]; then
  echo "demo: FAILED on JDK $(list "${failed[@]}") (passed on JDK $(list "${passed[@]}")), under -Xcheck:jni"
  exit 1
fi
own=""
[ ${#own_jdks[@]} -eq 0 ] || own=" (JDK $(list "${own_jdks[@]}"): but the line its own System.load prints for any library)"
echo "demo: passed on JDK $(list "${passed[@]}"), each under -Xcheck:jni with no JVM warning$own"
