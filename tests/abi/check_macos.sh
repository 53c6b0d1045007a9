#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# shellcheck disable=SC2016,SC2086  # word lists split on purpose; $ORIGIN is literal
# Checks the macOS dylibs of a build (x86-64 or arm64), which cannot run
# here: Mach-O header, install names and versions, the libraries each one
# loads, the minimum OS version, load commands the oldest loader knows (and
# on arm64 the code signature that its kernel requires), exports and binds.
# Usage: check_macos.sh [BUILD_DIR]   (default: build/macos-x86_64); the
#   architecture is the build's CMAKE_OSX_ARCHITECTURES.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/abi/abi_lib.sh"
build=$(cd "${1:-$root/build/macos-x86_64}" && pwd)
arch=$(sed -n 's/^CMAKE_OSX_ARCHITECTURES:[A-Z]*=//p' "$build/CMakeCache.txt")
lib=$build/lib
objdump=$(command -v llvm-objdump-14 || command -v llvm-objdump)
otool=$(command -v llvm-otool-14 || command -v llvm-otool)

prefix=/usr/local/lib
libsystem=/usr/lib/libSystem.B.dylib
common=$lib/libzindle-common.0.dylib
core=$lib/libzindle.0.dylib
winapi=$lib/libzindle-winapi.0.dylib

# Load commands as "COMMAND [name current compatibility | version]", one a line.
load_commands() {
  "$otool" -l "$1" | awk '
    function flush() { if (cmd != "") print cmd, detail; cmd = ""; detail = "" }
    $1 == "cmd" { flush(); cmd = $2; next }
    cmd ~ /_DYLIB$/ && $1 == "name" { detail = $2; next }
    cmd ~ /_DYLIB$/ && $1 == "current" { detail = detail " " $3; next }
    cmd ~ /_DYLIB$/ && $1 == "compatibility" { detail = detail " " $3; next }
    cmd == "LC_VERSION_MIN_MACOSX" && $1 == "version" { detail = $2; next }
    cmd == "LC_BUILD_VERSION" && $1 == "platform" { detail = $2; next }
    cmd == "LC_BUILD_VERSION" && $1 == "minos" { detail = detail " " $2; next }
    END { flush() }'
}
# be32 FILE OFFSET: the big-endian 32-bit number at OFFSET.
be32() { echo $((16#$(od -An -tx1 -j "$2" -N4 "$1" | tr -d ' \n'))); }
byte_at() { echo $((16#$(od -An -tx1 -j "$2" -N1 "$1" | tr -d ' \n'))); }

# signature_mismatches DYLIB: how many pages of the file the code signature's
# code directory hashes differently (SHA-256 each), or "unreadable". A file
# changed after the linker signed it, and not signed again, would not load.
signature_mismatches() {
  local file=$1 blob count i type cd="" hashes slots limit size page k bad=0 expected actual
  blob=$("$otool" -l "$file" | awk '$1 == "cmd" {c = $2} c == "LC_CODE_SIGNATURE" && $1 == "dataoff" {print $2}')
  [ -n "$blob" ] || { echo unreadable; return; }
  count=$(be32 "$file" $((blob + 8)))
  for ((i = 0; i < count && i < 16; i++)); do
    type=$(be32 "$file" $((blob + 12 + 8 * i)))
    [ "$type" -ne 0 ] || cd=$((blob + $(be32 "$file" $((blob + 16 + 8 * i)))))
  done
  [ -n "$cd" ] && [ "$(be32 "$file" "$cd")" -eq $((16#fade0c02)) ] || { echo unreadable; return; }
  hashes=$((cd + $(be32 "$file" $((cd + 16)))))
  slots=$(be32 "$file" $((cd + 28)))
  limit=$(be32 "$file" $((cd + 32)))
  size=$(byte_at "$file" $((cd + 36)))
  page=$((1 << $(byte_at "$file" $((cd + 39)))))
  [ "$size" -eq 32 ] && [ "$slots" -eq $(((limit + page - 1) / page)) ] || { echo unreadable; return; }
  for ((k = 0; k < slots; k++)); do
    expected=$(od -An -tx1 -j $((hashes + 32 * k)) -N32 "$file" | tr -d ' \n')
    actual=$(tail -c +$((k * page + 1)) "$file" | head -c $((limit - k * page < page ? limit - k * page : page)) |
      sha256sum | cut -d' ' -f1)
    [ "$expected" = "$actual" ] || bad=$((bad + 1))
  done
  echo "$bad"
}
commands_named() { load_commands "$1" | awk -v c="$2" '$1 == c { $1 = ""; sub(/^ /, ""); print }'; }
header() { "$objdump" --macho --private-header "$1" | awk 'NR == 3'; }
exports() { "$objdump" --macho --exports-trie "$1" | awk 'NF == 2 && $1 ~ /^0x/ {print $2}'; }
# Bound symbols as "dylib:symbol" (eager, lazy and weak binds).
binds() {
  "$objdump" --macho --bind --lazy-bind "$1" | awk '
    /^Bind table:/ { kind = "bind"; next }
    /^Lazy bind table:/ { kind = "lazy"; next }
    /^segment/ { next }
    kind == "bind" && NF == 7 { print $6 ":" $7 }
    kind == "lazy" && NF == 5 { print $4 ":" $5 }'
  "$objdump" --macho --weak-bind "$1" | awk '/^__/ {print "weak:" $NF}'
}
underscored() { printf '_%s\n' $1; }

# Per architecture: the CPU in the header, the preset whose floor in the
# README's platform table is the oldest macOS (abi_floor), the load command
# that states it, and the load commands that the oldest macOS's loader knows. Mac OS X 10.6 would refuse newer ones (chained
# fixups, exports trie, LC_BUILD_VERSION, ...). macOS 11, the first on Apple
# silicon, reads LC_BUILD_VERSION and its kernel runs
# no arm64 code without a signature (LC_CODE_SIGNATURE).
case $arch in
  x86_64)
    cpu=X86_64 preset=macos-x86_64 minimum=LC_VERSION_MIN_MACOSX signature=""
    old_commands="LC_SEGMENT_64 LC_DYLD_INFO_ONLY LC_SYMTAB LC_DYSYMTAB LC_ID_DYLIB
LC_LOAD_DYLIB LC_UUID LC_VERSION_MIN_MACOSX LC_FUNCTION_STARTS LC_DATA_IN_CODE
LC_SOURCE_VERSION" ;;
  arm64)
    cpu=ARM64 preset=macos-arm64 minimum=LC_BUILD_VERSION signature=LC_CODE_SIGNATURE
    old_commands="LC_SEGMENT_64 LC_DYLD_INFO_ONLY LC_SYMTAB LC_DYSYMTAB LC_ID_DYLIB
LC_LOAD_DYLIB LC_UUID LC_BUILD_VERSION LC_FUNCTION_STARTS LC_DATA_IN_CODE
LC_SOURCE_VERSION LC_CODE_SIGNATURE LC_DYLD_CHAINED_FIXUPS LC_DYLD_EXPORTS_TRIE" ;;
  *) echo "check_macos.sh: no checks for architecture '$arch' of $build" >&2; exit 2 ;;
esac
# "macOS 10.6": LC_VERSION_MIN_MACOSX says 10.6; "macOS 11": LC_BUILD_VERSION
# says "macos 11.0".
oldest=$(abi_floor "$preset")
minimum_is=${oldest#macOS }
[ "$minimum" != LC_BUILD_VERSION ] || minimum_is="macos $minimum_is$([[ $minimum_is == *.* ]] || echo .0)"

declare -A expected_exports=(
  [common]=$ABI_COMMON_EXPORTS [core]=$ABI_CORE_EXPORTS [winapi]=$ABI_WINAPI_EXPORTS)
declare -A expected_loads=(
  [common]="$libsystem"
  [core]="$prefix/libzindle-common.0.dylib $libsystem"
  [winapi]="$prefix/libzindle-common.0.dylib $libsystem")
declare -A files=([common]=$common [core]=$core [winapi]=$winapi)
declare -A install_names=(
  [common]=libzindle-common.0.dylib [core]=libzindle.0.dylib [winapi]=libzindle-winapi.0.dylib)

for module in common core winapi; do
  dylib=${files[$module]}
  abi_file "$module dylib" "$dylib"
  [ -f "$dylib" ] || continue
  abi_same "$module header" "MH_MAGIC_64 $cpu ALL 0x00 DYLIB" \
    "$(header "$dylib" | awk '{print $1, $2, $3, $4, $5}')"
  # Two-level namespace: every bind names the library it comes from.
  abi_equal "$module two-level namespace" "TWOLEVEL" \
    "$(header "$dylib" | grep -ow TWOLEVEL || true)"
  abi_equal "$module install name and versions" "$prefix/${install_names[$module]} 1.0.0 1.0.0" \
    "$(commands_named "$dylib" LC_ID_DYLIB)"
  abi_equal "$module loads" "$(printf '%s\n' ${expected_loads[$module]})" \
    "$(commands_named "$dylib" LC_LOAD_DYLIB | awk '{print $1}')"
  abi_equal "$module minimum macOS" "$minimum_is" "$(commands_named "$dylib" "$minimum")"
  if [ -n "$signature" ]; then
    abi_equal "$module signed" "$signature" \
      "$(load_commands "$dylib" | awk -v c="$signature" '$1 == c {print $1}')"
    abi_equal "$module pages that the signature hashes differently" 0 "$(signature_mismatches "$dylib")"
  fi
  abi_same "$module load commands known to $oldest" "" \
    "$(load_commands "$dylib" | awk '{print $1}' | grep -vxF -f <(printf '%s\n' $old_commands) || true)"
  abi_same "$module exports" "$(underscored "${expected_exports[$module]}")" "$(exports "$dylib")"
done

abi_equal "common library loaded at version 1.0.0" \
  "$prefix/libzindle-common.0.dylib 1.0.0 1.0.0" \
  "$(commands_named "$core" LC_LOAD_DYLIB | grep libzindle-common || true)"

# Binds: the core module takes one function from the common library; nothing
# else comes from anywhere but libSystem.
abi_same "common binds only from libSystem" "" "$(binds "$common" | grep -v '^libSystem:' || true)"
abi_same "core binds from the common library" "_zindle_common_init" \
  "$(binds "$core" | sed -n 's/^libzindle-common://p')"
abi_same "core binds only from libSystem otherwise" "" \
  "$(binds "$core" | grep -vE '^(libSystem|libzindle-common):' || true)"
abi_same "winapi binds nothing from the common library" "" \
  "$(binds "$winapi" | grep -v '^libSystem:' || true)"

abi_summary "macOS $arch ABI"
