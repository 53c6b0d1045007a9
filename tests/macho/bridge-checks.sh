# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash disable=SC2154 # $loader, $classes, $build_jdk, $work, $junit, $jvm_*: set by run.sh
# The arm64 bridge's own checks, sourced by tests/macho/run.sh after the
# scenarios: each conversion, switched off (ZINDLE_MACHO_UNBRIDGED, see
# macho_bridge_arm64.c), must make the cases it serves fail, and the bridge
# must pass them when on. This shows the conventions really differ there,
# and that the tests would see a dylib built for the wrong one.
#   - MachOBridgeChecks: a dylib of C code (checks/apple_calls.c, built
#     here for arm64 macOS) calling JNI's variadic functions and a ...V one
#     the Apple way; it must pass, and fail with variadic or v-functions off;
#     natives that would take an argument on the stack must be refused;
#   - CompleteClassPathTest: the shipped dylibs raise NativeErrorException
#     through NewObjectV and format messages with vsnprintf; it must fail
#     with v-functions or vsnprintf off.
#
#   bridge_checks WORK_DIR JAVA_WORDS   (after run.sh set $loader, $classes, $work and $build_jdk)

# Each case: what is switched off (empty: nothing), what runs, whether it must pass.
bridge_check_cases=(
  "|MachOBridgeChecks|pass"
  "variadic|MachOBridgeChecks|fail"
  "v-functions|MachOBridgeChecks|fail"
  "v-functions|CompleteClassPathTest|fail"
  "vsnprintf|CompleteClassPathTest|fail"
)

bridge_checks() {
  local dir=$1 java=$2 off what verdict log status failed=0 root=$PWD/cmake/platform/macos
  local clang=(clang-14 --target=arm64-apple-macos11 -isysroot "$root" -O2 -Wall -Werror -dynamiclib -fuse-ld=lld
    --ld-path=/usr/lib/llvm-14/bin/ld64.lld -mlinker-version=609 -nostdlib -I"$build_jdk/include"
    -I"$build_jdk/include/linux")
  local args=("$dir/libapple-calls.dylib"
    "$dir/libstack-integers.dylib" "native stackIntegers(IIIIIII)J takes 9 integer and 0 floating-point arguments"
    "$dir/libstack-floats.dylib" "native stackFloats(DDDDDDDDF)D takes 2 integer and 9 floating-point arguments")
  rm -rf "$dir" && mkdir -p "$dir" || return 1
  "${clang[@]}" -o "$dir/libapple-calls.dylib" tests/macho/checks/apple_calls.c "$root/usr/lib/libSystem.tbd" &&
    "${clang[@]}" -DSTACK_ARGUMENTS=1 -o "$dir/libstack-integers.dylib" tests/macho/checks/apple_calls.c &&
    "${clang[@]}" -DSTACK_ARGUMENTS=2 -o "$dir/libstack-floats.dylib" tests/macho/checks/apple_calls.c || return 1
  for case in "${bridge_check_cases[@]}"; do
    IFS='|' read -r off what verdict <<<"$case"
    log=$dir/${off:-bridged}-$what.log status=0
    if [ "$what" = MachOBridgeChecks ]; then
      # shellcheck disable=SC2086 # jvm_signals and JAVA_WORDS are word lists
      (cd "$dir" && ZINDLE_MACHO_UNBRIDGED=$off timeout -s KILL 120 $jvm_signals $java -Xcheck:jni \
        -XX:+DisplayVMOutputToStderr -XX:-CreateCoredumpOnCrash --enable-native-access=ALL-UNNAMED \
        -Dzindle.test.macho.loader="$loader" -cp "$classes/tests" korvane.zindle.test.MachOBridgeChecks \
        "${args[@]}") </dev/null >"$log" 2>&1 || status=$?
      ! grep -Eiq "$jvm_complaints" "$log" || [ "$status" -ne 0 ] || status=1
    else
      (cd "$dir" && ZINDLE_MACHO_UNBRIDGED=$off sh "$OLDPWD/tests/jvm/run-suite.sh" --java "$java" \
        --libs "$work/lib" --classes "$classes" --junit "$junit" --runner lean --limit 180 --only "$what" \
        --jvm-opt -Dzindle.test.platform=osx --jvm-opt "-Dzindle.test.macho.loader=$loader") \
        >"$log" 2>&1 || status=$?
    fi
    local crash
    crash=$(grep -A1 '^# Problematic frame' "$log" | tail -n1 | sed 's/^# *//')
    if [ "$verdict" = pass ] && [ "$status" -eq 0 ]; then
      echo "bridge: $what passes$([ -z "$off" ] || echo " with $off not converted")"
    elif [ "$verdict" = fail ] && [ "$status" -ne 0 ]; then
      echo "bridge: $what fails with $off not converted, as it must (exit $status${crash:+; crashed in $crash})"
    else
      cat "$log"
      echo "FAIL the bridge: $what with ${off:-everything} converted${off:+ but $off}: expected to $verdict, exit $status"
      failed=1
    fi
  done
  [ "$failed" -eq 0 ]
}
