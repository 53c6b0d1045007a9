#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The linux-arm_32 libraries on an ARMv6 processor, the Raspberry Pi 1's and
# Zero's ARM1176JZF-S, under qemu-arm -cpu arm1176. Debian's armhf loader,
# glibc and libstdc++ are ARMv7 code that such a processor cannot run, so the
# program is static and has no C library (tests/armv6/*.c): its own ELF
# loader maps the libraries, binds their C-library imports to its own
# functions, and calls their load hooks and natives through a fake JNIEnv.
# The program is built for ARMv6 itself (checked here), so an instruction the
# processor lacks is the libraries'. A library importing a function that the
# program's C library lacks (refused_import.c) must be refused.
# Usage: tests/armv6/run.sh LIBDIR [WORK_DIR]   (WORK_DIR: build/armv6)
# Ends with "arm1176: N checks passed" (exit 0) or "arm1176: failed: ..." (exit 1).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/abi/abi_lib.sh"
lib_dir=$(cd "$1" && pwd)
work=${2:-$root/build/armv6}
mkdir -p "$work"
program=$work/arm1176_load_test
jni=/usr/lib/jvm/java-17-openjdk-amd64/include

passed=0
failed=()
pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed+=("$1"); echo "FAIL $1${2:+: $2}"; }

# No libgcc either (Debian's is ARMv7 code): freestanding.c divides nothing.
if arm-linux-gnueabihf-gcc -std=c11 -O2 -Wall -Wextra -Werror -march=armv6 -marm -mfpu=vfp -mfloat-abi=hard \
    -ffreestanding -fno-tree-loop-distribute-patterns -fno-stack-protector -fno-pie -no-pie -static -nostdlib \
    -I"$jni" -I"$jni/linux" -o "$program" \
    "$root"/tests/armv6/{arm1176_load_test,elf_loader,freestanding}.c; then
  arch=$(arm-linux-gnueabihf-readelf -A "$program" | sed -n 's/^ *Tag_CPU_arch: //p')
  if [ "$arch" = v6 ]; then pass "the test program is ARMv6 code"; else fail "the test program is $arch code, not v6"; fi
else
  fail "building the test program"
fi

probes=()
# shellcheck disable=SC2086 # a word per export
[ ! -f "$lib_dir/libzindle-winapi.so.0" ] || mapfile -t probes < <(printf '%s\n' $ABI_WINAPI_EXPORTS | grep '^Java_')
if [ ${#failed[@]} -eq 0 ]; then
  status=0
  output=$(timeout --kill-after=10 60 qemu-arm -cpu arm1176 "$program" "$lib_dir" "${probes[@]}" 2>&1) || status=$?
  while IFS= read -r line; do
    case $line in
      "ok: "*) pass "${line#ok: }" ;;
      "FAIL: "*) fail "${line#FAIL: }" ;;
      ?*) echo "     $line" ;;
    esac
  done <<<"$output"
  # A real ARMv6 may also take a Thumb-2 instruction for half of a Thumb-1
  # branch and jump astray: a SIGSEGV here says the same.
  case $status in
    0) ;;
    124 | 137) fail "the program did not end within 60 s" ;;
    132) fail "the program was killed by SIGILL: the libraries run an instruction the ARM1176 lacks" ;;
    139) fail "the program was killed by SIGSEGV (code the ARM1176 reads otherwise than an ARMv7 does?)" ;;
    *) grep -q '^FAIL: ' <<<"$output" || fail "the program ended with status $status" ;;
  esac
fi

# The loader's refusal, shown on a library that imports a function its C
# library lacks.
fixture=$work/refused
mkdir -p "$fixture"
if arm-linux-gnueabihf-gcc -O2 -march=armv6 -marm -mfpu=vfp -mfloat-abi=hard -fPIC -shared -nostdlib \
    -o "$fixture/libzindle-common.so.0" "$root/tests/armv6/refused_import.c" -lc && [ -x "$program" ]; then
  refusal=$(timeout --kill-after=10 60 qemu-arm -cpu arm1176 "$program" "$fixture" 2>&1 || true)
  if grep -q '^FAIL: load .*: it imports puts, which neither' <<<"$refusal"; then
    pass "the loader refuses a library importing puts, which its C library lacks"
  else
    fail "the loader did not refuse a library importing puts" "$(head -n 3 <<<"$refusal")"
  fi
fi

if [ ${#failed[@]} -eq 0 ]; then
  echo "arm1176: $passed checks passed"
else
  echo "arm1176: failed: ${#failed[@]} of $((passed + ${#failed[@]})) checks: $(printf '%s; ' "${failed[@]}" | sed 's/; $//')"
  exit 1
fi
