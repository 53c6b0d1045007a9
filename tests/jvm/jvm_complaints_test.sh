#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The judgement of a JVM's output that the demo and the real-JVM suites share
# (jvm-complaints.sh): what JVMs print when something is wrong is caught in
# whatever letter case they print it, and ordinary output is not; then, in
# each JDK given, a JVM started with SIGHUP ignored (as under nohup) with and
# without the signal reset, running the demo's class over the built libraries;
# on JDK 8 the one line its own System.load prints is taken, and only it.
#
#   jvm_complaints_test.sh JAVAC FIXTURE_CLASSES LIBS JDK_HOME...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/jvm/jvm-complaints.sh
. "$here/jvm-complaints.sh"
javac=$1 fixtures=$2 libs=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
LC_ALL=C.UTF-8 "$javac" --release 8 -Xlint:all,-options -Werror -cp "$fixtures" -d "$work" \
  "$here/../../demo/korvane/zindle/demo/Demo.java"
classes=$work:$fixtures
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Lines JVMs print, each of which must fail a run.
complaints=(
  "Warning: SIGHUP handler expected:libjvm.so+0xbc6ce0  found:0x0000000000000001"
  "Warning: SIGINT handler modified!"
  "WARNING in native method: JNI call made with exception pending"
  "WARNING: JNI local refs: 33, exceeds capacity: 32"
  "FATAL ERROR in native method: Bad global or local ref passed to JNI"
  "OpenJDK 64-Bit Server VM warning: You have loaded library /x/libzindle.so.0 which might have disabled stack guard."
  "WARNING: A restricted method in java.lang.System has been called"
  "# A fatal error has been detected by the Java Runtime Environment:"
  'Exception in thread "main" java.lang.UnsatisfiedLinkError: no'
  "warning: something the next JDK says in lower case"
)
# Ordinary output of the scenarios and the demo, which must not.
ordinary=(
  "loaded /work/build/host/lib/libzindle.so (its load hook initialised libzindle-common)"
  "calloc(MAX, MAX)      -> NativeErrorException, error number 12 (ENOMEM is 12)"
  "[INFO] Tests run: 12, Failures: 0, Errors: 0, Skipped: 0"
  "│  ├─ refusesAForeignLoader() ✔"
  "jvm suite: 14 scenarios passed on openjdk version \"17.0.19\""
)
for line in "${complaints[@]}"; do
  grep -Eiq "$jvm_complaints" <<<"$line" || fail "not taken for a complaint: $line"
done
for line in "${ordinary[@]}"; do
  ! grep -Eiq "$jvm_complaints" <<<"$line" || fail "taken for a complaint: $line"
done
echo "complaint table: ${#complaints[@]} complaints caught, ${#ordinary[@]} ordinary lines passed"

# JDK 8's own line is taken as the whole line, and nothing like it.
[ -z "$(jvm_without_own "$jvm_jdk8_load_warning" <<<"$jvm_jdk8_load_warning")" ] ||
  fail "JDK 8's own System.load line not taken"
for line in "$jvm_jdk8_load_warning in a native of ours" " $jvm_jdk8_load_warning" \
    "WARNING in native method: JNI call made without checking exceptions when required to from CallStaticVoidMethod" \
    "WARNING in native method: JNI call made with exception pending"; do
  [ "$(jvm_without_own "$jvm_jdk8_load_warning" <<<"$line")" = "$line" ] || fail "taken for JDK 8's own line: $line"
done

[ -n "$jvm_signals" ] || fail "this machine's env cannot reset signal dispositions (env --default-signal)"
for home in "$@"; do
  major=$(sed -n 's/^JAVA_VERSION="\(1\.\)\{0,1\}\([0-9]*\).*/\2/p' "$home/release")
  access=--enable-native-access=ALL-UNNAMED
  [ "$major" -ge 17 ] || access=""
  # SIGHUP ignored, as nohup leaves it, inside the limit (timeout gives its
  # command the default dispositions of the signals it forwards itself); the
  # JVM inherits it through exec.
  run() {
    # shellcheck disable=SC2016 # expanded by the inner shell
    timeout --kill-after=10 120 bash -c 'trap "" HUP && exec "$@"' sh "$@" "$home/bin/java" -Xcheck:jni \
      $access -cp "$classes" korvane.zindle.demo.Demo "$libs" 2>&1
  }
  own=$(jvm_own_complaint "$fixtures/../runner" "$libs/libzindle-empty.so" "$home/bin/java")
  if [ "$major" = 8 ]; then
    echo "JDK 8: its System.load of a library with no code prints: ${own:-nothing}"
  elif [ -n "$own" ]; then
    fail "JDK $major: a line taken for the JVM's own: $own"
  fi
  out=$(run env) || fail "JDK $major: the demo failed with SIGHUP ignored"
  out=$(jvm_without_own "$own" <<<"$out")
  ignored=$(grep -Eic "$jvm_complaints" <<<"$out" || true)
  # shellcheck disable=SC2086 # the reset is a word list
  out=$(run $jvm_signals) || fail "JDK $major: the demo failed after the signal reset"
  out=$(jvm_without_own "$own" <<<"$out")
  if grep -Eiq "$jvm_complaints" <<<"$out"; then
    fail "JDK $major complained although its signals were reset:"
    grep -Ei "$jvm_complaints" <<<"$out" | head -n 5
  fi
  # JDK 11's signal check warns about the ignored SIGHUP; later JDKs accept it.
  if [ "$major" = 11 ] && [ "$ignored" -eq 0 ]; then
    fail "JDK 11 with SIGHUP ignored printed no complaint that the check caught"
  fi
  echo "JDK $major: SIGHUP ignored: $ignored complaint lines caught; signals reset: none"
done
[ "$failures" -eq 0 ] || exit 1
echo "jvm complaints: passed"
