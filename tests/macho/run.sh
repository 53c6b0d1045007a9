#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The macOS dylibs in real JVMs: the natives JAR's files (the Release build
# of preset macos-x86_64, or macos-arm64) and the scenarios' test natives
# built as Mach-O by that preset, mapped into HotSpot on Linux of the same
# processor by the project's Mach-O loader (macho_loader.c, MachOImages.java;
# on arm64 with the bridge of macho_bridge_arm64.c), under -Xcheck:jni; any
# JVM warning fails. First the loader's own checks: the features it refuses,
# and the values it translates. Then every scenario of
# tests/jvm/scenarios.txt but those of not-applicable.txt, on each JDK. On
# arm64, last, the bridge's checks (bridge-checks.sh): each conversion
# switched off must make the cases it serves fail.
#
# Usage: tests/macho/run.sh [--arm64 SYSROOT] [--shipped DIR] TEST_NATIVES_DIR [MAJOR...]
#   TEST_NATIVES_DIR  the lib/ folder of a macos-x86_64 (macos-arm64) build
#                     with tests (libzindle-jvmtest.dylib, ...)
#   --arm64 SYSROOT   the osx-aarch_64 dylibs, in the arm64 HotSpot 17 that
#                     SYSROOT holds (Debian 12's, as the foreign stage
#                     unpacks it: tests/foreign/sysroot.sh), under
#                     qemu-aarch64; no MAJOR then
#   --shipped DIR     the dylibs under test; default: the Release build
#                     that the natives JAR takes them from (natives_build)
#   MAJOR...          the x86-64 JDKs (default: 17 25)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
source scripts/jdks.sh
source packaging/maven/natives.sh
source tests/jvm/jvm-complaints.sh

shipped="" sysroot=""
if [ "${1:-}" = --arm64 ]; then
  sysroot=$2
  shift 2
fi
if [ "${1:-}" = --shipped ]; then
  shipped=$2
  shift 2
fi
natives=$1
shift
majors=("$@")
[ ${#majors[@]} -gt 0 ] || majors=(17 25)
preset=macos-x86_64 work=$PWD/build/macho
if [ -n "$sysroot" ]; then
  preset=macos-arm64 work=$PWD/build/macho-arm64 majors=(17)
  sysroot=$(cd "$sysroot" && pwd)
fi
rm -rf "$work"
mkdir -p "$work/lib" "$work/classes"

# The shipped dylibs, beside the test natives.
if [ -z "$shipped" ]; then
  natives_build "$preset" "$work/natives-build.log"
  shipped=$(natives_build_dir "$preset")/lib
fi
cp -P "$shipped"/libzindle*.dylib "$work/lib/"
# Every test native the build made: each dylib of its folder but the shipped ones.
for lib in "$natives"/*.dylib; do
  [ -e "$work/lib/$(basename "$lib")" ] || cp "$lib" "$work/lib/"
done

jdks_prepare "${majors[@]}"
build_jdk=${jdk_home[17]:-$jdk_system17}
# Each JVM as the java command's words, and its major version.
javas=() java_majors=()
if [ -n "$sysroot" ]; then
  javas=("qemu-aarch64 -L $sysroot $sysroot/usr/lib/jvm/java-17-openjdk-arm64/bin/java") java_majors=(17)
else
  for home in "${jdk_homes[@]}"; do
    javas+=("$home/bin/java") java_majors+=("$(jdk_major "$home")")
  done
fi

# The loader, a Linux JNI library; on arm64 with its bridge.
loader=$work/libzindle-macho-loader.so
if [ -n "$sysroot" ]; then
  loader_build=(aarch64-linux-gnu-gcc tests/macho/macho_bridge_arm64.c tests/macho/macho_bridge_arm64.S)
else
  loader_build=(gcc)
fi
"${loader_build[0]}" -std=c11 -O2 -shared -fPIC -Wall -Wextra -Werror -I"$build_jdk/include" \
  -I"$build_jdk/include/linux" -o "$loader" tests/macho/macho_loader.c "${loader_build[@]:1}" -lpthread

# The classes, as tests/jvm/CMakeLists.txt compiles them, with the loader's Java half among the tests.
source tests/jvm/suite-classes.sh
classes=$work/classes
suite_classes "$build_jdk" "$classes" tests/macho/java
junit=$suite_junit

failed=()

# The loader's own checks: small dylibs, each using one feature it refuses.
source tests/macho/loader-checks.sh
loader_checks "$work/checks" "${javas[0]}" "${java_majors[0]}" "$preset" || failed+=("loader checks")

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

declare -A seconds=()
for i in "${!javas[@]}"; do
  major=${java_majors[$i]}
  options=()
  [ "$major" -ge 17 ] || options+=(--no-native-access)
  echo "--- JDK $major: ${#scenarios[@]} scenarios on the $preset dylibs"
  for name in "${scenarios[@]}"; do
    status=0 start=$(date +%s%N)
    out=$(sh tests/jvm/run-suite.sh --java "${javas[$i]}" --libs "$work/lib" --classes "$classes" \
      --junit "$junit" --runner lean --limit 180 --only "$name" "${options[@]}" \
      --jvm-opt -Dzindle.test.platform=osx --jvm-opt "-Dzindle.test.macho.loader=$loader") || status=$?
    grep -v '^jvm suite: 1 scenarios passed' <<<"$out" || true
    [ "$status" -eq 0 ] || failed+=("$name on JDK $major")
    seconds[$name]=$((($(date +%s%N) - start) / 10000000))
  done
done
if [ -n "$sysroot" ]; then
  echo "seconds a scenario under qemu-aarch64:$(for name in "${scenarios[@]}"; do
    printf ' %s %d.%02d' "$name" $((seconds[$name] / 100)) $((seconds[$name] % 100)); done)"
  source tests/macho/bridge-checks.sh
  bridge_checks "$work/bridge" "${javas[0]}" || failed+=("bridge checks")
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "$preset dylibs in the JVM: failed: $(printf '%s; ' "${failed[@]}" | sed 's/; $//')"
  exit 1
fi
if [ -n "$sysroot" ]; then
  echo "$preset dylibs in the JVM: ${#scenarios[@]} scenarios passed in arm64 HotSpot 17 under qemu-aarch64, and the loader's and the bridge's checks"
else
  echo "$preset dylibs in the JVM: ${#scenarios[@]} scenarios passed on JDK ${majors[*]}, and the loader's checks"
fi
