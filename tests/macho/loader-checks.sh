# shellcheck shell=bash disable=SC2154 # $loader, $classes, $build_jdk, $jvm_*: set by run.sh
# The Mach-O loader's own checks, sourced by tests/macho/run.sh: small
# dylibs built here with the macOS toolchain, each using one feature the
# loader refuses, must be refused with the message naming it; a dylib built
# against the project's libSystem declarations reads Apple's values back.
# One JVM under -Xcheck:jni.
#
#   loader_checks WORK_DIR JDK_HOME   (after run.sh set $loader, $classes and $build_jdk)

# Each case: a name, the fixture it builds (refused.c's REFUSE number, 0 for
# none), its extra compiler flags, and the message its refusal carries.
loader_check_cases=(
  "import|1||_puts from /usr/lib/libSystem.B.dylib: not one of the libSystem functions this loader serves"
  "initialiser|2||initialisers (S_MOD_INIT_FUNC_POINTERS): refused"
  "thread-local|3|--target=x86_64-apple-macosx10.7|thread-local variables (MH_HAS_TLV_DESCRIPTORS): refused"
  "weak-import|4||import _maybe_there is weak"
  "weak-definition|5||weak definitions (MH_WEAK_DEFINES): refused"
  "run-path|0|-Wl,-rpath,@loader_path|a run-path (LC_RPATH): refused"
  "arm64|0|--target=arm64-apple-macos11|not a 64-bit x86-64 Mach-O file"
)

loader_checks() {
  local dir=$1 jdk=$2 name refuse flags message out log status=0
  local root=$PWD/cmake/platform/macos checks=$PWD/tests/macho/checks
  local clang=(clang-14 --target=x86_64-apple-macosx10.6 -isysroot "$root" -O2 -Wall -Werror -dynamiclib
    -fuse-ld=lld --ld-path=/usr/lib/llvm-14/bin/ld64.lld -mlinker-version=609 -nostdlib)
  local args=()
  mkdir -p "$dir"
  "${clang[@]}" -I"$build_jdk/include" -I"$build_jdk/include/linux" -o "$dir/libapple-values.dylib" \
    "$checks/apple_values.c" "$root/usr/lib/libSystem.tbd" || return 1
  args+=("$dir/libapple-values.dylib")
  for case in "${loader_check_cases[@]}"; do
    IFS='|' read -r name refuse flags message <<<"$case"
    out=$dir/lib$name.dylib
    # shellcheck disable=SC2086 # the case's flags are a word list
    "${clang[@]}" $flags -DREFUSE="$refuse" -o "$out" "$checks/refused.c" "$checks/libSystem.tbd" || return 1
    args+=("$out" "$message")
  done
  local access=()
  [ "$(jdk_major "$jdk")" -lt 17 ] || access=(--enable-native-access=ALL-UNNAMED)
  log=$dir/jvm.log
  # shellcheck disable=SC2086 # jvm_signals is a word list (tests/jvm/jvm-complaints.sh)
  timeout -s KILL 120 $jvm_signals "$jdk/bin/java" -Xcheck:jni -XX:+DisplayVMOutputToStderr "${access[@]}" \
    -Dzindle.test.macho.loader="$loader" -cp "$classes/tests" korvane.zindle.test.MachOLoaderChecks \
    "${args[@]}" </dev/null >"$log" 2>&1 || status=$?
  cat "$log"
  if [ "$status" -ne 0 ] || grep -Eiq "$jvm_complaints" "$log"; then
    echo "FAIL the Mach-O loader's checks (exit $status)"
    return 1
  fi
}
