#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# shellcheck disable=SC2016,SC2086  # word lists split on purpose; $ORIGIN is literal
# Checks the libraries of a Linux cross build: ELF class, byte order and
# machine (and the ABI, ISA and float ABI of MIPS, ARM, POWER and RISC-V
# processors as their ELF headers and attributes record them), shared-object names,
# dependency entries, RUNPATH, exports (the field IDs as data), what each
# module binds from the common library, and that no library needs a newer
# glibc than the target's floor in the README's platform table, or asks for
# an executable stack.
# Usage: check_linux_cross.sh TARGET [BUILD_DIR]
#   TARGET: mips (MIPS32 big-endian), mipsel, i686, s390x, aarch64, arm
#   (ARMv6 hard float), ppc64le, riscv64 or mips64el (MIPS64 n64), the
#   toolchain's CMAKE_SYSTEM_PROCESSOR; BUILD_DIR defaults to build/<its preset>.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/abi/abi_lib.sh"

target=${1:-}
# target: preset, binutils prefix, ELF class, byte order, machine, ABI checks
# of the processor family (mips32, mips64, arm, ppc64, riscv64 or none),
# modules built besides the core one.
case $target in
  mips)    set -- linux-mips32 mips-linux-gnu ELF32 "big endian" "MIPS R3000" mips32 "" "${@:2}" ;;
  mipsel)  set -- linux-mipsel mipsel-linux-gnu ELF32 "little endian" "MIPS R3000" mips32 winapi "${@:2}" ;;
  i686)    set -- linux-i386 i686-linux-gnu ELF32 "little endian" "Intel 80386" none winapi "${@:2}" ;;
  s390x)   set -- linux-s390x s390x-linux-gnu ELF64 "big endian" "IBM S/390" none winapi "${@:2}" ;;
  aarch64) set -- linux-aarch64 aarch64-linux-gnu ELF64 "little endian" "AArch64" none winapi "${@:2}" ;;
  arm)     set -- linux-armhf arm-linux-gnueabihf ELF32 "little endian" "ARM" arm winapi "${@:2}" ;;
  ppc64le) set -- linux-ppc64el powerpc64le-linux-gnu ELF64 "little endian" "PowerPC64" ppc64 winapi "${@:2}" ;;
  riscv64) set -- linux-riscv64 riscv64-linux-gnu ELF64 "little endian" "RISC-V" riscv64 winapi "${@:2}" ;;
  mips64el) set -- linux-mips64el mips64el-linux-gnuabi64 ELF64 "little endian" "MIPS R3000" mips64 winapi "${@:2}" ;;
  *) echo "usage: check_linux_cross.sh mips|mipsel|i686|s390x|aarch64|arm|ppc64le|riscv64|mips64el [BUILD_DIR]" >&2
     exit 2 ;;
esac
preset=$1 readelf=$2-readelf class=$3 order=$4 machine=$5 family=$6 extra=$7
build=$(cd "${8:-$root/build/$preset}" && pwd)
lib=$build/lib

common=$lib/libzindle-common.so.0
core=$lib/libzindle.so.0
winapi=$lib/libzindle-winapi.so.0

header() { "$readelf" -h "$1" | sed -n "s/^ *$2: *//p"; }
dynamic() { "$readelf" -d "$1" | sed -n "s/.*($2).*\[\(.*\)\]/\1/p"; }
dyn_syms() { abi_dyn_syms "$readelf" "$1"; }
# Dynamic symbols: defined ones (exports, or those of one type), or
# undefined non-weak ones (binds).
exports() { dyn_syms "$1" | awk -v type="${2:-}" \
  '$5 ~ /GLOBAL|WEAK/ && $7 != "UND" && (type == "" || $4 == type) {print $8}'; }
binds() { dyn_syms "$1" | awk '$5 == "GLOBAL" && $7 == "UND" {sub(/@.*/, "", $8); print $8}'; }
# An ARM build attribute's value, from the "Tag:value" lines in $attributes.
attribute() { sed -n "s/^$1://p" <<<"$attributes"; }

libraries=("$common" "$core")
abi_file "common library" "$common"
abi_file "core library" "$core"
if [ "$extra" = winapi ]; then
  abi_file "winapi library" "$winapi"
  libraries+=("$winapi")
else
  abi_absent "no winapi library" "$lib"/libzindle-winapi.so*
fi

for so in "${libraries[@]}"; do
  name=$(basename "$so")
  abi_equal "$name class" "$class" "$(header "$so" Class)"
  abi_equal "$name byte order" "2's complement, $order" "$(header "$so" Data)"
  abi_equal "$name machine" "$machine" "$(header "$so" Machine)"
  abi_equal "$name type" "DYN (Shared object file)" "$(header "$so" Type)"
  case $family in
  mips32 | mips64)
    # e_flags: the calling convention (o32 says so; n64 is a 64-bit file
    # naming none, where n32 would say abi2), the ISA release, position
    # independent.
    if [ "$family" = mips32 ]; then
      flags="noreorder pic cpic o32 mips32r2" isa=MIPS32r2
    else
      flags="noreorder pic cpic mips64r2" isa=MIPS64r2
    fi
    abi_same "$name flags" "$flags" "$(header "$so" Flags | cut -d, -f2- | tr -d ,)"
    # The float ABI recorded by the compiler: hard float, any FPU register mode.
    abi_equal "$name float ABI" "Hard float" \
      "$("$readelf" -A "$so" | sed -n 's/^FP ABI: *\(Hard float\).*/\1/p; s/^FP ABI: *\(Soft float\).*/\1/p' | head -n1)"
    abi_equal "$name ISA" "$isa" "$("$readelf" -A "$so" | sed -n 's/^ISA: *//p')"
    ;;
  arm)
    # e_flags: EABI version 5 with the hard-float calling convention.
    abi_equal "$name flags" "Version5 EABI, hard-float ABI" "$(header "$so" Flags | cut -d, -f2- | sed 's/^ *//')"
    # The build attributes, what the Raspberry Pi 1's ARM1176JZF-S runs: an
    # ARMv6 architecture (at most ARMv6KZ, no ARMv6T2), ARM code with at most
    # Thumb-1, VFPv2 without NEON, floating-point arguments in VFP registers
    # (the ABI of Debian's armhf and of Raspberry Pi OS).
    attributes=$("$readelf" -A "$so" | sed -n 's/^ *\(Tag_[A-Za-z_]*\): */\1:/p' | tr -d ' ')
    case $(attribute Tag_CPU_arch) in
      v4 | v4T | v5T | v5TE | v5TEJ | v6 | v6K | v6KZ) abi_pass ;;
      *) abi_fail "$name architecture beyond the ARM1176JZF-S's ARMv6KZ" "Tag_CPU_arch: $(attribute Tag_CPU_arch)" ;;
    esac
    abi_equal "$name ARM code" "Yes" "$(attribute Tag_ARM_ISA_use)"
    case $(attribute Tag_THUMB_ISA_use) in
      "" | Thumb-1) abi_pass ;;
      *) abi_fail "$name Thumb code beyond Thumb-1" "Tag_THUMB_ISA_use: $(attribute Tag_THUMB_ISA_use)" ;;
    esac
    abi_same "$name floating point" "Tag_FP_arch:VFPv2 Tag_ABI_VFP_args:VFPregisters" \
      "$(grep -E '^(Tag_FP_arch|Tag_ABI_VFP_args|Tag_Advanced_SIMD_arch):' <<<"$attributes")"
    abi_arm_v6_code "$readelf" "${readelf%readelf}objdump" "$so"
    ;;
  ppc64)
    # e_flags: the ELFv2 ABI (the big-endian ELFv1 would say abiv1).
    abi_equal "$name flags" "abiv2" "$(header "$so" Flags | cut -d, -f2- | sed 's/^ *//')"
    ;;
  riscv64)
    # e_flags: compressed instructions may be used, floating-point arguments
    # in double-precision registers (lp64d).
    abi_equal "$name flags" "RVC, double-float ABI" "$(header "$so" Flags | cut -d, -f2- | sed 's/^ *//')"
    # The ISA the compiler recorded ("rv64i2p1_m2p0_..."): the 64-bit base
    # and no extension beyond RV64GC (IMAFD, C, Zicsr, Zifencei and what
    # they imply).
    isa=$("$readelf" -A "$so" | sed -n 's/^ *Tag_RISCV_arch: *"\(.*\)"/\1/p' | tr _ '\n' | sed 's/[0-9]*p[0-9]*$//')
    abi_equal "$name base ISA" "rv64i" "$(head -n1 <<<"$isa")"
    abi_same "$name extensions beyond RV64GC" "" "$(tail -n+2 <<<"$isa" |
      grep -vx 'm\|a\|f\|d\|c\|zicsr\|zifencei\|zmmul\|zaamo\|zalrsc\|zca\|zcd' || true)"
    ;;
  esac
  abi_glibc_floor "$readelf" "$preset" "$so"
  abi_elf_stack "$readelf" "$so"
done

abi_equal "common SONAME" "libzindle-common.so.0" "$(dynamic "$common" SONAME)"
abi_same "common NEEDED" "libc.so.6" "$(dynamic "$common" NEEDED)"
abi_same "common exports" "$ABI_COMMON_EXPORTS" "$(exports "$common")"
# The four field IDs are data, the rest functions.
abi_same "common data exports" "korvane_zindle_ByteRef_value_ID korvane_zindle_ShortRef_value_ID
korvane_zindle_IntRef_value_ID korvane_zindle_LongRef_value_ID" "$(exports "$common" OBJECT)"

abi_elf_common_stays "$readelf" "$common"
abi_elf_common_data_bound "$readelf" "$common"
abi_equal "core SONAME" "libzindle.so.0" "$(dynamic "$core" SONAME)"
abi_same "core NEEDED" "libzindle-common.so.0" "$(dynamic "$core" NEEDED)"
abi_equal "core RUNPATH" '$ORIGIN' "$(dynamic "$core" RUNPATH)"
abi_same "core exports" "$ABI_CORE_EXPORTS" "$(exports "$core")"
abi_same "core binds" "zindle_common_init" "$(binds "$core")"

if [ "$extra" = winapi ]; then
  abi_equal "winapi SONAME" "libzindle-winapi.so.0" "$(dynamic "$winapi" SONAME)"
  abi_same "winapi NEEDED" "libzindle-common.so.0" "$(dynamic "$winapi" NEEDED)"
  abi_equal "winapi RUNPATH" '$ORIGIN' "$(dynamic "$winapi" RUNPATH)"
  abi_same "winapi exports" "$ABI_WINAPI_EXPORTS" "$(exports "$winapi")"
  abi_same "winapi binds" "" "$(binds "$winapi")"
fi

abi_summary "Linux $target ABI ($class, $order, $machine)"
