# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash disable=SC2154 # $loader, $classes, $build_jdk, $jvm_*: set by run.sh
# The Mach-O loader's own checks, sourced by tests/macho/run.sh: small
# dylibs built here with the macOS toolchain, each using one feature the
# loader refuses, must be refused with the message naming it; a dylib built
# against the project's libSystem declarations reads Apple's values back.
# One JVM under -Xcheck:jni.
#
#   loader_checks WORK_DIR JAVA_WORDS MAJOR PRESET   (after run.sh set $loader, $classes and $build_jdk)
#   PRESET: macos-x86_64 or macos-arm64, the dylibs' processor

# Each case: a name, the fixture it builds (refused.c's REFUSE number, 0 for
# none), its extra compiler flags, and the message its refusal carries.
loader_check_cases=(
  "import|1||_puts from /usr/lib/libSystem.B.dylib: not one of the libSystem functions this loader serves"
  "initialiser|2||initialisers (S_MOD_INIT_FUNC_POINTERS): refused"
  "thread-local|3|@tlv|thread-local variables (MH_HAS_TLV_DESCRIPTORS): refused"
  "weak-import|4||import _maybe_there is weak"
  "weak-definition|5||weak definitions (MH_WEAK_DEFINES): refused"
  "run-path|0|-Wl,-rpath,@loader_path|a run-path (LC_RPATH): refused"
  "other-processor|0|@other|@other-message"
)
# Per processor: the fixtures' target, the first with thread-local variables
# (the x86-64 one predates them), the other processor's, and the refusal of
# that one's dylib. On arm64, also an arm64e dylib (pointer authentication):
# lld 14 cannot make one, so a plain one's header names that CPU subtype.
declare -A check_target=([macos-x86_64]=x86_64-apple-macosx10.6 [macos-arm64]=arm64-apple-macos11)
declare -A check_tlv=([macos-x86_64]=x86_64-apple-macosx10.7 [macos-arm64]=arm64-apple-macos11)
declare -A check_other=([macos-x86_64]=arm64-apple-macos11 [macos-arm64]=x86_64-apple-macosx10.6)
declare -A check_other_message=([macos-x86_64]="not a 64-bit x86-64 Mach-O file"
  [macos-arm64]="not a 64-bit arm64 Mach-O file")

loader_checks() {
  local dir=$1 java=$2 major=$3 preset=$4 name refuse flags message out log status=0
  local root=$PWD/cmake/platform/macos checks=$PWD/tests/macho/checks
  local cases=("${loader_check_cases[@]}")
  [ "$preset" = macos-x86_64 ] ||
    cases+=("arm64e|0||arm64e (pointer authentication): refused")
  local clang=(clang-14 "--target=${check_target[$preset]}" -isysroot "$root" -O2 -Wall -Werror -dynamiclib
    -fuse-ld=lld --ld-path=/usr/lib/llvm-14/bin/ld64.lld -mlinker-version=609 -nostdlib)
  local args=()
  mkdir -p "$dir"
  "${clang[@]}" -I"$build_jdk/include" -I"$build_jdk/include/linux" -o "$dir/libapple-values.dylib" \
    "$checks/apple_values.c" "$root/usr/lib/libSystem.tbd" || return 1
  args+=("$dir/libapple-values.dylib")
  for case in "${cases[@]}"; do
    IFS='|' read -r name refuse flags message <<<"$case"
    flags=${flags/@tlv/--target=${check_tlv[$preset]}}
    flags=${flags/@other/--target=${check_other[$preset]}}
    message=${message/@other-message/${check_other_message[$preset]}}
    out=$dir/lib$name.dylib
    # shellcheck disable=SC2086 # the case's flags are a word list
    "${clang[@]}" $flags -DREFUSE="$refuse" -o "$out" "$checks/refused.c" "$checks/libSystem.tbd" || return 1
    # CPU_SUBTYPE_ARM64E with the pointer-authentication ABI flag, little-endian, at the header's offset 8.
    [ "$name" != arm64e ] || printf '\x02\x00\x00\x80' | dd of="$out" bs=1 seek=8 conv=notrunc status=none
    args+=("$out" "$message")
  done
  local access=()
  [ "$major" -lt 17 ] || access=(--enable-native-access=ALL-UNNAMED)
  log=$dir/jvm.log
  # shellcheck disable=SC2086 # jvm_signals and JAVA_WORDS are word lists (tests/jvm/jvm-complaints.sh)
  timeout -s KILL 120 $jvm_signals $java -Xcheck:jni -XX:+DisplayVMOutputToStderr "${access[@]}" \
    -Dzindle.test.macho.loader="$loader" -cp "$classes/tests" korvane.zindle.test.MachOLoaderChecks \
    "${args[@]}" </dev/null >"$log" 2>&1 || status=$?
  cat "$log"
  if [ "$status" -ne 0 ] || grep -Eiq "$jvm_complaints" "$log"; then
    echo "FAIL the Mach-O loader's checks (exit $status)"
    return 1
  fi
}
