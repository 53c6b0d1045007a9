#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the real-JVM scenarios of scenarios.txt in a JVM under -Xcheck:jni:
# one JVM per scenario, which fails on a non-zero exit or on any warning the
# JVM prints. POSIX sh, so that it also runs inside a small system image.
#
#   run-suite.sh --java "LAUNCHER WORDS" --libs DIR --classes DIR
#                [--junit DIR] [--only TEST_CLASS] [--jvm-opt OPTION]...
#                [--limit SECONDS [--tries N]] [--runner junit|lean]
#                [--no-native-access]
#
# --java     the java command, words split on spaces ("qemu-s390x -L R R/.../java",
#            "env LD_PRELOAD=... java")
# --libs     the built libraries and test natives, side by side
# --classes  the compiled classes (fixtures/, without-*/, tests/)
# --junit    the folder of Debian's JUnit 5 jars (default /usr/share/java)
# --runner   junit: the JUnit console launcher (the default); lean: the
#            ScenarioRunner of --classes/runner, which runs the same test
#            classes without the JUnit platform, whose start-up is most of a
#            scenario's time in a JVM under emulation
# --only     run only this scenario
# --jvm-opt  one more JVM option for every scenario (repeatable)
# --limit    a scenario's JVM that has not exited after SECONDS is killed
#            and the scenario fails, naming the limit (default: no limit)
# --tries    a scenario killed at the limit is run again, up to N runs in
#            all (default 1); a scenario that fails otherwise is never run again
# --no-native-access
#            the JVM predates --enable-native-access=ALL-UNNAMED (JDK 8, 11),
#            which every scenario gets otherwise (without it JDK 24 on warns
#            about System.load)
#
# Ends with "jvm suite: N scenarios passed on <JVM>" and exit 0, or the list
# of failed scenarios and exit 1.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
java="" libs="" classes="" junit=/usr/share/java only="" jvm_opts="" limit="" tries=1 runner=junit
native_access=--enable-native-access=ALL-UNNAMED
while [ $# -gt 0 ]; do
  case $1 in
    --java) java=$2; shift 2 ;;
    --libs) libs=$2; shift 2 ;;
    --classes) classes=$2; shift 2 ;;
    --junit) junit=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --jvm-opt) jvm_opts="$jvm_opts $2"; shift 2 ;;
    --limit) limit=$2; shift 2 ;;
    --tries) tries=$2; shift 2 ;;
    --runner) runner=$2; shift 2 ;;
    --no-native-access) native_access=""; shift ;;
    *) echo "run-suite.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$java" ] || [ -z "$libs" ] || [ -z "$classes" ]; then
  echo "usage: run-suite.sh --java CMD --libs DIR --classes DIR [--junit DIR] [--only TEST] [--jvm-opt OPT]... [--limit SECONDS [--tries N]] [--runner junit|lean] [--no-native-access]" >&2
  exit 2
fi
case $runner in
  junit | lean) ;;
  *) echo "run-suite.sh: unknown runner $runner (junit, lean)" >&2; exit 2 ;;
esac
# Class files whose names are not ASCII are opened in the C.UTF-8 locale,
# whatever the caller's (without one the JVM's file names are ASCII); where
# the locale is missing (a guest's small root), nothing changes.
LC_ALL=C.UTF-8
export LC_ALL
guard=""
[ -z "$limit" ] || guard="timeout -s KILL $limit"

# What the JVM prints when a native breaks a JNI rule, crashes or leaves an
# exception uncaught, any other warning of the JVM, in any letter case
# (jvm-complaints.sh), and any sanitizer report from inside the process.
# AddressSanitizer's note on an impossible allocation that returns null is
# expected. Every JVM starts with the default signal dispositions, however
# this script was started (nohup, a background job).
. "$here/jvm-complaints.sh"
warnings="$jvm_complaints|error: addresssanitizer|runtime error:"
expected='WARNING: AddressSanitizer failed to allocate'

log=$(mktemp)
trap 'rm -f "$log"' EXIT
passed=0 failed="" ran=0

# JDK 8's own System.load warns under -Xcheck:jni for any library: that one
# line is the JVM's when the same JVM prints it, and only it, for a library
# with no code and no load hook (libzindle-empty, built beside the others).
# shellcheck disable=SC2086 # the launcher and options are word lists
own=$(jvm_own_complaint "$classes/runner" "$libs/libzindle-empty.so" $java)
[ -z "$own" ] || echo "this JVM's System.load of a library with no code prints \"$own\": not a complaint here"
# The console launcher from -jar: Debian's standalone JAR, whose class path
# brings the JUnit reporting module, built as Java 11 bytecode, that the
# launcher loads at start; on JDK 8 the console JAR and the engines, the
# same launcher and tests less that module.
launcher="-jar $junit/junit-platform-console-standalone.jar"
# shellcheck disable=SC2086 # the launcher is a word list
if jvm_is_8 $java; then
  launcher="-cp $junit/junit-platform-console.jar:$junit/junit-jupiter-engine.jar:$junit/junit-jupiter-params.jar"
  launcher="$launcher org.junit.platform.console.ConsoleLauncher"
fi

run_scenario() {
  name=$1 variant=$2
  shift 2
  # The scenario's own options, then the runner and what it runs.
  if [ "$runner" = junit ]; then
    # shellcheck disable=SC2086 # the launcher is a word list
    set -- "$@" $launcher \
      --class-path "$classes/tests:$classes/$variant" \
      --select-class "korvane.zindle.test.$name" \
      --disable-banner --disable-ansi-colors --details=tree --fail-if-no-tests
  else
    set -- "$@" -cp "$classes/runner:$junit/junit-platform-console-standalone.jar" \
      korvane.zindle.testrunner.ScenarioRunner "$classes/tests:$classes/$variant" "korvane.zindle.test.$name"
  fi
  ran=$((ran + 1))
  try=1
  while :; do
    started=$(date +%s)
    status=0
    # shellcheck disable=SC2086 # the guard, launcher and options are word lists
    $guard $jvm_signals $java -Xcheck:jni -XX:+DisplayVMOutputToStderr $native_access \
      -Dzindle.lib.dir="$libs" $jvm_opts "$@" \
      </dev/null >"$log" 2>&1 || status=$?
    if [ -z "$limit" ] || [ "$status" -eq 0 ] || [ $(($(date +%s) - started)) -lt "$limit" ]; then
      break
    fi
    if [ "$try" -ge "$tries" ]; then
      failed="$failed $name"
      echo "FAIL $name: no exit within $limit s, killed (run $try of $tries)"
      tail -n 60 "$log"
      return 0
    fi
    echo "TIMEOUT $name: no exit within $limit s, killed (run $try of $tries): runs again"
    try=$((try + 1))
  done
  if [ "$status" -eq 0 ] && ! grep -Ev "$expected" "$log" | jvm_without_own "$own" | grep -Eiq "$warnings"; then
    passed=$((passed + 1))
    echo "PASS $name"
  else
    failed="$failed $name"
    echo "FAIL $name"
    grep -Ev "$expected" "$log" | jvm_without_own "$own" | grep -Ei "$warnings" | head -n 20 || true
    tail -n 60 "$log"
  fi
}

while read -r name variant options; do
  case $name in '' | '#'*) continue ;; esac
  [ -z "$only" ] || [ "$only" = "$name" ] || continue
  # shellcheck disable=SC2086 # the scenario's options are a word list
  run_scenario "$name" "$variant" $options
done <"$here/scenarios.txt"

if [ "$ran" -eq 0 ]; then
  echo "jvm suite: no scenario named '$only'"
  exit 1
fi
jvm="this JVM"
if [ -z "$only" ]; then
  # shellcheck disable=SC2086 # the launcher and options are word lists
  jvm=$($java $jvm_opts -version 2>&1 | sed -n '1p;3p' | tr '\n' ' ' | sed 's/ *$//')
fi
if [ -n "$failed" ]; then
  echo "jvm suite: failed:$failed ($passed of $ran passed on $jvm)"
  exit 1
fi
echo "jvm suite: $passed scenarios passed on $jvm"
