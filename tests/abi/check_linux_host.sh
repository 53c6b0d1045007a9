#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# shellcheck disable=SC2016  # $ORIGIN is literal
# Checks the built Linux libraries: shared-object names, dependency entries,
# RUNPATH, the exact export lists, the one symbol the core module binds,
# that no library needs a newer glibc than the floor in the README's platform
# table, and that none asks for an executable stack.
# Usage: check_linux_host.sh LIBRARY_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/abi/abi_lib.sh"
dir=$1

common=$dir/libzindle-common.so.0
core=$dir/libzindle.so.0
winapi=$dir/libzindle-winapi.so.0

dynamic() { readelf -d "$1" | sed -n "s/.*($2).*\[\(.*\)\]/\1/p"; }
exports() { nm -D --defined-only "$1" | awk '{print $3}'; }
# Undefined symbols that must be bound at load time (weak ones may stay unbound).
binds() { nm -D --undefined-only "$1" | awk '$1 == "U" {sub(/@.*/, "", $2); print $2}'; }

abi_equal "common SONAME" "libzindle-common.so.0" "$(dynamic "$common" SONAME)"
abi_same "common NEEDED" "libc.so.6" "$(dynamic "$common" NEEDED)"
abi_same "common exports" "$ABI_COMMON_EXPORTS" "$(exports "$common")"
# The four field IDs are data, the rest functions.
abi_same "common data exports" "korvane_zindle_ByteRef_value_ID korvane_zindle_ShortRef_value_ID
korvane_zindle_IntRef_value_ID korvane_zindle_LongRef_value_ID" \
  "$(nm -D --defined-only "$common" | awk '$2 != "T" {print $3}')"
abi_elf_common_stays readelf "$common"
abi_elf_common_data_bound readelf "$common"

abi_equal "core SONAME" "libzindle.so.0" "$(dynamic "$core" SONAME)"
abi_same "core NEEDED" "libzindle-common.so.0" "$(dynamic "$core" NEEDED)"
abi_equal "core RUNPATH" '$ORIGIN' "$(dynamic "$core" RUNPATH)"
abi_same "core exports" "$ABI_CORE_EXPORTS" "$(exports "$core")"
abi_same "core binds" "zindle_common_init" "$(binds "$core")"

abi_equal "winapi SONAME" "libzindle-winapi.so.0" "$(dynamic "$winapi" SONAME)"
abi_same "winapi NEEDED" "libzindle-common.so.0" "$(dynamic "$winapi" NEEDED)"
abi_equal "winapi RUNPATH" '$ORIGIN' "$(dynamic "$winapi" RUNPATH)"
abi_same "winapi exports" "$ABI_WINAPI_EXPORTS" "$(exports "$winapi")"
abi_same "winapi binds" "" "$(binds "$winapi")"

for so in "$common" "$core" "$winapi"; do
  abi_glibc_floor readelf host "$so"
  abi_elf_stack readelf "$so"
done

abi_summary "Linux x86-64 ABI"
