#!/usr/bin/env bash
# The macOS x86-64 dylibs in real JVMs: the osx-x86_64 natives JAR's files
# (the Release build of preset macos-x86_64) and the scenarios' test natives
# built as Mach-O by that preset, mapped into HotSpot on Linux by the
# project's Mach-O loader (macho_loader.c, MachOImages.java), under
# -Xcheck:jni; any JVM warning fails. First the loader's own checks: the
# features it refuses, and the values it translates. Then every scenario of
# tests/jvm/scenarios.txt but those of not-applicable.txt, on each JDK.
#
# Usage: tests/macho/run.sh [--shipped DIR] TEST_NATIVES_DIR [MAJOR...]   (default JDKs: 17 25)
#   TEST_NATIVES_DIR  the lib/ folder of a macos-x86_64 build with tests
#                     (libzindle-jvmtest.dylib, ...)
#   --shipped DIR     the dylibs under test; default: the Release build
#                     that the natives JAR takes them from (natives_build)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
source scripts/jdks.sh
source packaging/maven/natives.sh
source tests/jvm/jvm-complaints.sh

shipped=""
if [ "${1:-}" = --shipped ]; then
  shipped=$2
  shift 2
fi
natives=$1
shift
majors=("$@")
[ ${#majors[@]} -gt 0 ] || majors=(17 25)
work=$PWD/build/macho
rm -rf "$work"
mkdir -p "$work/lib" "$work/classes"

# The shipped dylibs, beside the test natives.
if [ -z "$shipped" ]; then
  natives_build macos-x86_64 "$work/natives-build.log"
  shipped=$(natives_build_dir macos-x86_64)/lib
fi
cp -P "$shipped"/libzindle*.dylib "$work/lib/"
# Every test native the build made: each dylib of its folder but the shipped ones.
for lib in "$natives"/*.dylib; do
  [ -e "$work/lib/$(basename "$lib")" ] || cp "$lib" "$work/lib/"
done

jdks_prepare "${majors[@]}"
build_jdk=${jdk_home[17]:-$jdk_system17}

# The loader, a Linux JNI library.
loader=$work/libzindle-macho-loader.so
gcc -std=c11 -O2 -shared -fPIC -Wall -Wextra -Werror -I"$build_jdk/include" -I"$build_jdk/include/linux" \
  -o "$loader" tests/macho/macho_loader.c -lpthread

# The classes, as tests/jvm/CMakeLists.txt compiles them, with the loader's Java half among the tests.
source tests/jvm/suite-classes.sh
classes=$work/classes
suite_classes "$build_jdk" "$classes" tests/macho/java
junit=$suite_junit

failed=()

# The loader's own checks: small dylibs, each using one feature it refuses.
source tests/macho/loader-checks.sh
loader_checks "$work/checks" "${jdk_home[${majors[0]}]}" || failed+=("loader checks")

skipped=$(grep -E '^[A-Za-z]' tests/macho/not-applicable.txt | awk '{print $1}')
scenarios=()
while read -r name _; do
  case $name in '' | '#'*) continue ;; esac
  if grep -qx "$name" <<<"$skipped"; then
    echo "not applicable to the dylibs through this loader: $name ($(grep "^$name " tests/macho/not-applicable.txt | cut -d' ' -f2-))"
  else
    scenarios+=("$name")
  fi
done <tests/jvm/scenarios.txt

for home in "${jdk_homes[@]}"; do
  major=$(jdk_major "$home")
  options=()
  [ "$major" -ge 17 ] || options+=(--no-native-access)
  echo "--- JDK $major: ${#scenarios[@]} scenarios on the macOS dylibs"
  for name in "${scenarios[@]}"; do
    status=0
    out=$(sh tests/jvm/run-suite.sh --java "$home/bin/java" --libs "$work/lib" --classes "$classes" \
      --junit "$junit" --runner lean --limit 180 --only "$name" "${options[@]}" \
      --jvm-opt -Dzindle.test.platform=osx --jvm-opt "-Dzindle.test.macho.loader=$loader") || status=$?
    grep -v '^jvm suite: 1 scenarios passed' <<<"$out" || true
    [ "$status" -eq 0 ] || failed+=("$name on JDK $major")
  done
done

if [ ${#failed[@]} -gt 0 ]; then
  printf 'macOS dylibs in the JVM: failed: %s\n' "${failed[@]}"
  exit 1
fi
echo "macOS dylibs in the JVM: ${#scenarios[@]} scenarios passed on JDK ${majors[*]}, and the loader's checks"
