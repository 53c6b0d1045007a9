# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# The real-JVM suite's classes, compiled as tests/jvm/CMakeLists.txt compiles
# them but as Java 11 bytecode (their JVMs are JDK 11 and later, and their
# own test folders use Java 11 API), for the scripts that run the suite in
# JVMs this project's build does not start: tests/macho/run.sh and
# scripts/test-windows-jvms.sh. Sourced from the project root.
#
#   suite_classes JDK_HOME DEST [TEST_DIR...]
#
# Writes DEST/fixtures (the managed classes), DEST/without-IntRef and
# DEST/without-NativeErrorException (the fixtures less that class),
# DEST/tests (tests/jvm/java and each TEST_DIR) and DEST/runner (the lean
# runner). Returns non-zero when javac fails. suite_api is the class path of
# the JUnit API the tests compile against.
suite_junit=/usr/share/java
suite_api=$suite_junit/junit-jupiter-api.jar:$suite_junit/junit-jupiter-params.jar:$suite_junit/apiguardian-api.jar:$suite_junit/opentest4j.jar

suite_classes() {
  local jdk=$1 dest=$2 missing
  shift 2
  local javac=("$jdk/bin/javac" --release 11 -encoding UTF-8 -Xlint:all -Werror)
  local fixtures tests runner
  mapfile -t fixtures < <(find tests/jvm/fixtures -name '*.java')
  mapfile -t tests < <(find tests/jvm/java "$@" -name '*.java')
  mapfile -t runner < <(find tests/jvm/runner -name '*.java')
  "${javac[@]}" -d "$dest/fixtures" "${fixtures[@]}" &&
    "${javac[@]}" -cp "$dest/fixtures:$suite_api" -d "$dest/tests" "${tests[@]}" &&
    "${javac[@]}" -cp "$suite_api" -d "$dest/runner" "${runner[@]}" || return 1
  for missing in IntRef NativeErrorException; do
    rm -rf "$dest/without-$missing"
    cp -r "$dest/fixtures" "$dest/without-$missing" &&
      rm "$dest/without-$missing/korvane/zindle/$missing.class" || return 1
  done
}
