#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the host build into a fresh prefix and uses it as a downstream
# module does: the layout, an example module built against the installed
# tree with find_package and with pkg-config, each loaded into a JVM with the
# core module under -Xcheck:jni; then the host release archive's contents.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/archive-contents.sh
source packaging/maven/natives.sh
ensure_stage_packages install

jdk=/usr/lib/jvm/java-17-openjdk-amd64
build=$(natives_build_dir host)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The libraries as package.sh builds them for the release archive.
natives_build host
cmake --install "$build" --prefix "$prefix" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

echo "--- layout of the installed tree"
diff -u <(expected_tree linux-x86_64) <(tree_listing "$prefix") || fail "installed files (- expected, + found)"
dynamic() { readelf -d "$1" | sed -n "s/.*($2) *.*: \[\(.*\)\]/\1/p"; }
for lib in "$prefix"/lib/*.so.0; do
  [ "$(dynamic "$lib" SONAME)" = "$(basename "$lib")" ] || fail "$lib: SONAME $(dynamic "$lib" SONAME)"
done
for module in libzindle.so.0 libzindle-winapi.so.0; do
  # Found beside the common library wherever the tree lies.
  # shellcheck disable=SC2016 # the literal $ORIGIN
  [ "$(dynamic "$prefix/lib/$module" RUNPATH)" = '$ORIGIN' ] \
    || fail "$module: RUNPATH '$(dynamic "$prefix/lib/$module" RUNPATH)', expected \$ORIGIN"
done

echo "--- example module, find_package"
cmake -S examples -B "$work/example-cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" \
  || { cat "$work/configure.log"; fail "configuring the example"; }
grep -qx -- "-- Using zindle $version from $prefix/lib/cmake/zindle" "$work/configure.log" \
  || fail "find_package did not give zindle $version from the prefix: $(grep 'zindle' "$work/configure.log")"
cmake --build "$work/example-cmake" -j2 >/dev/null || fail "building the example with find_package"
# The JNI headers come from the consumer's JDK: JAVA_HOME when set.
ln -s "$jdk" "$work/jdk"
JAVA_HOME=$work/jdk cmake -S examples -B "$work/example-java-home" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
grep -q -- "-isystem $work/jdk/include/linux" "$work/example-java-home/CMakeFiles/zindle-example.dir/flags.make" \
  || fail "find_package did not take the JNI headers from JAVA_HOME"

echo "--- example module, pkg-config"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion zindle-common)" = "$version" ] \
  || fail "pkg-config version $(pkg-config --modversion zindle-common), expected $version"
# Another JDK's JNI headers for the same module.
flags=$(pkg-config --define-variable=jdk_home=/other/jdk --cflags-only-I zindle-common)
flags=${flags% }
[ "$flags" = "-I$prefix/lib/pkgconfig/../../include -I/other/jdk/include -I/other/jdk/include/linux" ] \
  || fail "pkg-config with jdk_home=/other/jdk: $flags"
mkdir "$work/example-pc"
# shellcheck disable=SC2046 # the flags are words
c++ -std=c++17 -shared -fPIC -fvisibility=hidden -fno-exceptions -fno-rtti -Wall -Wextra -Werror \
  -Wl,--as-needed -Wl,--no-undefined examples/src/main/native/example_module.cpp \
  $(pkg-config --cflags --libs zindle-common) -Wl,-rpath,"$(pkg-config --variable=libdir zindle-common)" \
  -o "$work/example-pc/libzindle-example.so" || fail "building the example with pkg-config"

echo "--- example modules in a JVM"
# shellcheck disable=SC2046 # a word per source file
javac -Xlint:all,-serial -Werror -d "$work/classes" $(find tests/jvm/fixtures -name '*.java') \
  examples/src/main/java/korvane/zindle/example/Accumulator.java tests/install/InstallCheck.java
source tests/jvm/jvm-complaints.sh
for example in "$work"/example-{cmake,pc}/libzindle-example.so; do
  # The common library by its SONAME, and no C++ runtime.
  needed=$(dynamic "$example" NEEDED | grep -vx libc.so.6 | tr "\n" " ")
  [ "$needed" = "libzindle-common.so.0 " ] || fail "$example: dependencies $needed"
  # The core module first; then the example alone, which must refuse to load.
  for core in "$prefix/lib/libzindle.so.0" -; do
    # A JVM start and two loads: seconds; the limit only ends a hang.
    if ! timeout --kill-after=10 120 $jvm_signals "$jdk/bin/java" -Xcheck:jni -XX:+DisplayVMOutputToStderr -cp "$work/classes" \
        InstallCheck "$core" "$example" >"$work/jvm.log" 2>&1; then
      fail "InstallCheck $core $example"
      cat "$work/jvm.log"
    elif grep -Eiq "$jvm_complaints" "$work/jvm.log"; then
      fail "JVM warnings: InstallCheck $core $example"
      cat "$work/jvm.log"
    fi
  done
done

echo "--- host release archive"
cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
check_archive "$work/package/zindle-$version-linux-x86_64.tar.gz" linux-x86_64 || fail "host archive"

if [ "$failures" -ne 0 ]; then
  echo "install test: $failures failed"
  exit 1
fi
echo "install test: passed"
