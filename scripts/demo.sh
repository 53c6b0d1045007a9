#!/usr/bin/env bash
# Builds the three libraries and shows them at work in a real JVM: in each
# JDK of the matrix (scripts/jdks.sh: 8, 11, 17, 21, 25 and sid's newest
# release, 27 today), under -Xcheck:jni. Any warning the JVM prints, in any
# letter case, fails it (tests/jvm/jvm-complaints.sh), but on JDK 8 the line
# its own System.load prints for any library, shown by one with no code; each JVM starts with the default signal
# dispositions, however the demo was started (nohup, a background job).
# Ends with the JDKs it passed on, or those it failed on.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/jdks.sh
source tests/jvm/jvm-complaints.sh
ensure_host_packages
jdks_prepare >/dev/null

cmake --preset host >/dev/null
cmake --build --preset host --target zindle zindle-winapi zindle-empty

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
