#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# musl: the Linux x86-64 and AArch64 libraries as they ship (built against
# glibc; the natives JARs' linux-x86_64 and linux-aarch_64), in a process of
# musl's C library and dynamic loader, as a JVM of Alpine or another musl
# system, which reports os.name Linux, would load them. For each architecture:
#  - the ELF check: every symbol a library binds is defined by musl's libc.so
#    of that architecture (or by the shipped library it needs), none is
#    glibc's private, and it needs no library but the C library's names and
#    the shipped ones; shown to bite on a fortified library (__memcpy_chk);
#  - tests/musl/musl_load_test.c, built against musl, loads the libraries by
#    path and calls their natives through a fake JNIEnv: natively on x86-64,
#    under qemu-aarch64 in a sysroot of Debian's arm64 musl packages.
# No musl JVM is packaged for Debian, so no JVM runs here.
# Ends with "musl: N checks passed" (exit 0) or "musl: failed: ..." (exit 1).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source packaging/maven/natives.sh
source tests/foreign/sysroot.sh
source tests/abi/abi_lib.sh
ensure_stage_packages musl

work=build/musl
mkdir -p "$work"
jni=/usr/lib/jvm/java-17-openjdk-amd64/include
cflags=(-std=c11 -O2 -Wall -Wextra -Werror -I"$jni" -I"$jni/linux")
# shellcheck disable=SC2086 # a word per export
winapi_natives=$(printf '%s\n' $ABI_WINAPI_EXPORTS | grep '^Java_')

passed=0
failed=()
pass() {
  passed=$((passed + 1))
  echo "ok   $1"
}
fail() {
  failed+=("$1")
  echo "FAIL $1${2:+: $2}"
}

# Weak references that the toolchain's start files (crti.o, crtbeginS.o) make
# and test for null before use: no C library defines them, every loader
# leaves them null. Any other symbol, of any binding, must be defined.
start_file_references=" __gmon_start__ _ITM_registerTMCloneTable _ITM_deregisterTMCloneTable "

# defined LIBRARY: the dynamic symbols LIBRARY defines, without versions.
defined() {
  readelf --dyn-syms -W "$1" | awk 'NF >= 8 && $7 != "UND" {sub(/@.*/, "", $8); print $8}' | LC_ALL=C sort -u
}

# elf_check LABEL LIBC LIBRARY...: a check line for each library; each
# symbol or dependency musl cannot give it fails with a line naming both.
elf_check() {
  local label=$1 libc=$2 library name musl_symbols needed dep available symbol bind version bad count
  shift 2
  musl_symbols=$(defined "$libc")
  for library in "$@"; do
    name=$(basename "$library")
    bad=0 count=0
    available=$musl_symbols
    needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    for dep in $needed; do
      if [ -f "$(dirname "$library")/$dep" ]; then
        available+=$'\n'$(defined "$(dirname "$library")/$dep")
      elif [[ ! $dep =~ ^lib(c|pthread|rt|m|dl|util|xnet)\. ]]; then
        # musl's loader answers these names itself; any other it must find.
        fail "$label ELF: $name needs $dep, which musl's loader does not provide"
        bad=1
      fi
    done
    while read -r symbol bind version; do
      count=$((count + 1))
      if [ "$version" = GLIBC_PRIVATE ]; then
        fail "$label ELF: $name binds $symbol@GLIBC_PRIVATE, glibc's private interface"
        bad=1
      elif ! grep -qxF -- "$symbol" <<<"$available"; then
        fail "$label ELF: $name binds $symbol ($bind${version:+, $version}), which musl's libc.so does not define"
        bad=1
      fi
    done < <(readelf --dyn-syms -W "$library" | awk -v skip="$start_file_references" '
      NF >= 8 && $7 == "UND" {
        split($8, part, "@"); name = part[1]; version = part[2]
        if (!($5 == "WEAK" && index(skip, " " name " "))) print name, $5, version
      }')
    [ "$bad" = 1 ] || pass "$label ELF: $name binds only symbols that musl's libc.so or its shipped dependency defines ($count)"
  done
}

# run_program LABEL STATUS OUTPUT: the program's lines as checks; an end
# without a line saying why (a crash, the time limit) fails too.
run_program() {
  local label=$1 status=$2 output=$3 line
  while IFS= read -r line; do
    case $line in
      "ok: "*) pass "$label run: ${line#ok: }" ;;
      "FAIL: "*) fail "$label run: ${line#FAIL: }" ;;
      *) echo "     $line" ;;
    esac
  done <<<"$output"
  if [ "$status" -ne 0 ] && ! grep -q '^FAIL: ' <<<"$output"; then
    case $status in
      124 | 137) fail "$label run: no exit within its time limit" ;;
      *) fail "$label run: ended with status $status" ;;
    esac
  fi
}

# build_natives PRESET: the shipped libraries; the build's output only on failure.
build_natives() {
  natives_build "$1" "$work/natives-$1.log" || { fail "build of preset $1 (log: $work/natives-$1.log)"; return 1; }
}

# shipped CLASSIFIER: the paths of the classifier's libraries, in load order.
shipped() {
  local libs dir lib
  read -r -a libs <<<"$(natives_libraries "$1")"
  dir=$(natives_build_dir "${natives_preset[$1]}")/${libs[0]}
  for lib in "${libs[@]:1}"; do echo "$dir/$lib"; done
}

# test_target LABEL CLASSIFIER LIBC COMPILE RUN...: the ELF check and the
# program, compiled by COMPILE (a function given the output file), run by
# RUN... with the library folder and the winapi natives when it ships them.
test_target() {
  local label=$1 classifier=$2 libc=$3 compile=$4 status=0 output program libraries=() probes=()
  shift 4
  echo "--- $label: $classifier, musl $("$@" "$libc" 2>&1 | sed -n 's/^Version //p')"
  build_natives "${natives_preset[$classifier]}" || return 0
  mapfile -t libraries < <(shipped "$classifier")
  elf_check "$label" "$libc" "${libraries[@]}"
  program=$work/musl_load_test-$label
  if ! "$compile" "$program"; then
    fail "$label: building tests/musl/musl_load_test.c against musl"
    return 0
  fi
  [[ " ${libraries[*]##*/} " != *" libzindle-winapi.so.0 "* ]] || mapfile -t probes <<<"$winapi_natives"
  output=$("$@" "$program" "$(dirname "${libraries[0]}")" "${probes[@]}" 2>&1) || status=$?
  run_program "$label" "$status" "$output"
}

# x86-64: Debian's musl and its musl-gcc.
compile_x86_64() {
  musl-gcc "${cflags[@]}" -o "$1" tests/musl/musl_load_test.c
}
run_x86_64() {
  timeout --kill-after=10 60 "$@"
}

# AArch64: the cross compiler with the headers, start files and libc.so of
# Debian's arm64 musl packages, unpacked in a sysroot.
arm64_root=$work/arm64-root
compile_aarch64() {
  local cc=aarch64-linux-gnu-gcc lib=$arm64_root/usr/lib/aarch64-linux-musl
  "$cc" "${cflags[@]}" -nostdinc -isystem "$arm64_root/usr/include/aarch64-linux-musl" \
    -isystem "$("$cc" -print-file-name=include)" -fPIE -pie -nostdlib \
    -Wl,-dynamic-linker,/lib/ld-musl-aarch64.so.1 -o "$1" \
    "$lib/Scrt1.o" "$lib/crti.o" "$("$cc" -print-file-name=crtbeginS.o)" tests/musl/musl_load_test.c \
    -L"$arm64_root/lib/aarch64-linux-musl" -lc "$("$cc" -print-libgcc-file-name)" \
    "$("$cc" -print-file-name=crtendS.o)" "$lib/crtn.o"
}
run_aarch64() {
  timeout --kill-after=10 120 qemu-aarch64 -L "$arm64_root" "$@"
}

test_target x86-64 linux-x86_64 /lib/x86_64-linux-musl/libc.so compile_x86_64 run_x86_64

if foreign_packages arm64 "$arm64_root" musl musl-dev; then
  test_target aarch64 linux-aarch_64 "$arm64_root/lib/aarch64-linux-musl/libc.so" compile_aarch64 run_aarch64
else
  fail "aarch64: Debian's arm64 musl packages could not be had"
fi

# The ELF check on a library that musl cannot load must fail, naming the symbol.
echo "--- the ELF check on a fortified library"
fixture=$work/libfortified.so
gcc -O2 -D_FORTIFY_SOURCE=2 -Wall -Wextra -Werror -shared -fPIC -o "$fixture" tests/musl/fortified_copy.c
# In a pipeline, so in a subshell: its check lines do not count here.
refusal=$(elf_check fixture /lib/x86_64-linux-musl/libc.so "$fixture" | grep '^FAIL' || true)
if grep -q 'libfortified.so binds __memcpy_chk (GLOBAL, GLIBC_[0-9.]*), which musl' <<<"$refusal"; then
  pass "ELF check refuses a fortified library: ${refusal#FAIL fixture ELF: }"
else
  fail "ELF check did not refuse libfortified.so for __memcpy_chk" "${refusal:-no failure}"
fi

if [ ${#failed[@]} -eq 0 ]; then
  echo "musl: $passed checks passed"
else
  echo "musl: failed: ${#failed[@]} of $((passed + ${#failed[@]})) checks: $(printf '%s; ' "${failed[@]}" | sed 's/; $//')"
  exit 1
fi
