#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The reference loader (NativeLoader) in real 32-bit ARM JVMs under qemu-arm.
# Debian's armel JVM (Zero, soft-float ABI) reports os.arch "arm" as the
# armhf one does: the loader must refuse it with its soft-float message,
# before any library is extracted or loaded, and the JVM must not crash.
# With -Dkorvane.zindle.natives.loadFrom (a folder of the caller's own
# libraries, here an empty one) the loader goes past the classifier and
# names the missing library instead. Given an armhf JVM's sysroot, the same
# fixture there must resolve linux-arm_32.
#
# Usage: tests/foreign/loader_arm.sh OUT_DIR [ARMHF_JAVA_SYSROOT]
#   OUT_DIR             work folder: OUT_DIR/armel/root gets Debian 12's
#                       openjdk-17-jre-headless:armel and what it depends on
#                       (tests/foreign/sysroot.sh, cached), OUT_DIR/*.log
#                       each JVM's output
#   ARMHF_JAVA_SYSROOT  a sysroot holding openjdk-17-jre-headless:armhf, as
#                       made by: foreign_sysroot armhf DIR openjdk-17-jre-headless
# Ends with "loader arm: ...passed" (status 0) or "loader arm: failed: ..." (1).
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 OUT_DIR [ARMHF_JAVA_SYSROOT]" >&2
  exit 2
fi
out=$(realpath -m "$1")
armhf_root=${2:+$(realpath -m "$2")}
cd "$(dirname "$0")/../.."
source scripts/lib.sh
source tests/foreign/sysroot.sh
source tests/jvm/jvm-complaints.sh
jdk=/usr/lib/jvm/java-17-openjdk-amd64
# Zero interprets every bytecode under emulation: about 10 s a run on a
# free core; the limit only ends a hang.
limit=300
failures=()
fail() {
  failures+=("$*")
  echo "FAIL: $*"
}
finish() {
  if [ ${#failures[@]} -gt 0 ]; then
    local IFS=';'
    echo "loader arm: failed: ${failures[*]}"
    exit 1
  fi
  echo "loader arm: $1: passed"
  exit 0
}

ensure_packages qemu-user openjdk-17-jdk-headless
mkdir -p "$out"
echo "--- armel JVM"
foreign_sysroot armel "$out/armel/root" openjdk-17-jre-headless ||
  { fail "could not fetch openjdk-17-jre-headless:armel"; finish; }

echo "--- the loader and the fixture, for Java 8"
classes=$out/classes
rm -rf "$classes"
# The managed classes beside it: the loader refuses a class loader that cannot see them.
"$jdk/bin/javac" --release 8 -Xlint:all,-options -Werror -d "$classes" \
  loader/src/main/java/korvane/zindle/natives/*.java $(find tests/jvm/fixtures/korvane -name '*.java') \
  tests/foreign/loader-probe/LoaderProbe.java || { fail "javac"; finish; }

# run NAME SYSROOT ARCH: the fixture in SYSROOT's JVM of Debian architecture
# ARCH, output in OUT_DIR/NAME.log; fails on a non-zero status or any sign
# of a crash or a JNI complaint.
run() {
  local name=$1 root=$2 arch=$3 log=$out/$1.log status=0 start=$SECONDS
  local empty=$out/$name.run/empty
  rm -rf "$out/$name.run"
  mkdir -p "$empty"
  # In a folder of its own: a crash leaves its hs_err file there.
  # shellcheck disable=SC2086 # the signal reset is a word list
  (cd "$out/$name.run" && timeout --kill-after=10 "$limit" $jvm_signals qemu-arm -L "$root" \
    "$root/usr/lib/jvm/java-17-openjdk-$arch/bin/java" -Xcheck:jni -cp "$classes" \
    -Dkorvane.zindle.natives.extractTo="$out/$name.run/extracted" LoaderProbe "$empty") >"$log" 2>&1 ||
    status=$?
  echo "$name: status $status in $((SECONDS - start)) s"
  cat "$log"
  [ "$status" -eq 0 ] || fail "$name: the JVM ended with status $status$([ "$status" -lt 124 ] || echo " (killed after $limit s?)")"
  if grep -Eiq "$jvm_complaints" "$log" ||
    compgen -G "$out/$name.run/hs_err*" >/dev/null; then
    fail "$name: the JVM crashed or complained"
  fi
  [ ! -e "$out/$name.run/extracted" ] || fail "$name: the loader extracted into $out/$name.run/extracted"
}

# expect NAME WHAT LINE: the fixture printed LINE (a fixed string) in NAME's
# run, or WHAT is missing.
expect() {
  grep -Fxq -- "$3" "$out/$1.log" || fail "$1: $2 (see $out/$1.log)"
}

refusal="zindle: no natives serve a soft-float (armel) 32-bit ARM JVM: $out/armel/root/usr/lib/jvm/java-17-openjdk-armel/lib/libjava.so declares the soft-float ABI (ELF e_flags 0x5000200), and linux-arm_32 is built for the hard-float ABI (armhf). Build the libraries for this JVM and load them with -Dkorvane.zindle.natives.loadFrom=DIR"
absent="libzindle-common.so.0 is not in the folder"

run armel "$out/armel/root" armel
expect armel "classifier() did not refuse with the soft-float message" "classifier refused: $refusal"
expect armel "load() did not refuse with the soft-float message" "load: refused: $refusal"
grep -Fq "load from $out/armel.run/empty: refused: zindle: $absent $out/armel.run/empty given with -Dkorvane.zindle.natives.loadFrom" "$out/armel.log" ||
  fail "armel: load() with loadFrom did not go past the classifier to the missing library"

if [ -z "$armhf_root" ]; then
  finish "armel JVM refused (no armhf JVM given)"
fi
run armhf "$armhf_root" armhf
expect armhf "the classifier is not linux-arm_32" "classifier: linux-arm_32"
expect armhf "load() did not look for the linux-arm_32 natives JAR" "load: refused: zindle: no natives for linux-arm_32 on the class path or the module path: add korvane.zindle:zindle-natives with classifier linux-arm_32 to the class path, or to the module path with --add-modules korvane.zindle.natives.linux.arm_32, or load the libraries from a folder with -Dkorvane.zindle.natives.loadFrom=DIR"
grep -Fq "load from $out/armhf.run/empty: refused: zindle: $absent $out/armhf.run/empty given with -Dkorvane.zindle.natives.loadFrom" "$out/armhf.log" ||
  fail "armhf: load() with loadFrom did not name the missing library"
finish "armel JVM refused, armhf JVM linux-arm_32"
