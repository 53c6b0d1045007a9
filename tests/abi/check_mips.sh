#!/usr/bin/env bash
# shellcheck disable=SC2016,SC2086  # word lists split on purpose; $ORIGIN is literal
# Checks the Linux MIPS32 libraries of a build: ELF class, byte order, ABI,
# ISA and float ABI, shared-object names, dependency entries, exports and
# the one symbol the core module binds from the common library.
# Usage: check_mips.sh [BUILD_DIR]   (default: build/linux-mips32)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/abi/abi_lib.sh"
build=$(cd "${1:-$root/build/linux-mips32}" && pwd)
lib=$build/lib
readelf=mips-linux-gnu-readelf

common=$lib/libzindle-common.so.0
core=$lib/libzindle.so.0

header() { "$readelf" -h "$1" | sed -n "s/^ *$2: *//p"; }
dynamic() { "$readelf" -d "$1" | sed -n "s/.*($2).*\[\(.*\)\]/\1/p"; }
# Dynamic symbols: defined ones (exports) or undefined non-weak ones (binds).
exports() { "$readelf" --dyn-syms -W "$1" | awk '$5 ~ /GLOBAL|WEAK/ && $7 != "UND" {print $8}'; }
binds() { "$readelf" --dyn-syms -W "$1" | awk '$5 == "GLOBAL" && $7 == "UND" {sub(/@.*/, "", $8); print $8}'; }

abi_file "common library" "$common"
abi_file "core library" "$core"
# Only the core module is built for this target, beside the common library.
abi_absent "no winapi library" "$lib"/libzindle-winapi.so*

for so in "$common" "$core"; do
  name=$(basename "$so")
  abi_equal "$name class" "ELF32" "$(header "$so" Class)"
  abi_equal "$name byte order" "2's complement, big endian" "$(header "$so" Data)"
  abi_equal "$name machine" "MIPS R3000" "$(header "$so" Machine)"
  abi_equal "$name type" "DYN (Shared object file)" "$(header "$so" Type)"
  # e_flags: o32 calling convention, MIPS32 release 2, position independent.
  abi_same "$name flags" "noreorder pic cpic o32 mips32r2" \
    "$(header "$so" Flags | cut -d, -f2- | tr -d ,)"
  # The float ABI recorded by the compiler: hard float, any FPU register mode.
  abi_equal "$name float ABI" "Hard float" \
    "$("$readelf" -A "$so" | sed -n 's/^FP ABI: *\(Hard float\).*/\1/p; s/^FP ABI: *\(Soft float\).*/\1/p' | head -n1)"
  abi_equal "$name ISA" "MIPS32r2" "$("$readelf" -A "$so" | sed -n 's/^ISA: *//p')"
done

abi_equal "common SONAME" "libzindle-common.so.0" "$(dynamic "$common" SONAME)"
abi_same "common NEEDED" "libc.so.6" "$(dynamic "$common" NEEDED)"
abi_same "common exports" "$ABI_COMMON_EXPORTS" "$(exports "$common")"

abi_equal "core SONAME" "libzindle.so.0" "$(dynamic "$core" SONAME)"
abi_same "core NEEDED" "libzindle-common.so.0" "$(dynamic "$core" NEEDED)"
abi_equal "core RUNPATH" '$ORIGIN' "$(dynamic "$core" RUNPATH)"
abi_same "core exports" "$ABI_CORE_EXPORTS" "$(exports "$core")"
abi_same "core binds" "zindle_common_init" "$(binds "$core")"

abi_summary "Linux MIPS32 ABI"
