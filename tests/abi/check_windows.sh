#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# shellcheck disable=SC2016,SC2086  # word lists split on purpose; $ORIGIN is literal
# Checks the Windows x86-64 DLLs of a build: names, the DLLs they import and
# what from, their exports, the entry point, no link time stamps, and that a
# downstream module imports the exported field IDs as data.
# Usage: check_windows.sh [BUILD_DIR]   (default: build/windows-x86_64)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/abi/abi_lib.sh"
build=$(cd "${1:-$root/build/windows-x86_64}" && pwd)
lib=$build/lib
objdump=x86_64-w64-mingw32-objdump
nm=x86_64-w64-mingw32-nm

common=$lib/libzindle-common-0.dll
core=$lib/libzindle-0.dll
# The C runtime (msvcrt, or the UCRT with its API sets) and KERNEL32: nothing
# else may be imported, in particular no libstdc++, libgcc or libwinpthread.
system_dll='^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll$'

# Names of the DLLs a module imports from.
imported_dlls() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'; }

# Functions (or data) a module imports from one DLL.
imports_from() {
  "$objdump" -p "$1" | awk -v dll="$2" '
    /^[[:space:]]*DLL Name: / { current = $3; next }
    /^[[:space:]]*$/ { current = "" }
    current == dll && $1 ~ /^[0-9a-f]+$/ && NF >= 3 { print $3 }'
}

# Names in the export table.
exported() {
  "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p'
}

# The DLLs a module imports, less the system ones.
foreign_dlls() { imported_dlls "$1" | grep -viE "$system_dll" || true; }

abi_file "common DLL" "$common"
abi_file "core DLL" "$core"
# The Windows API module is not built for Windows.
abi_absent "no winapi DLL" "$lib"/libzindle-winapi*.dll

for dll in "$common" "$core"; do
  abi_equal "$(basename "$dll") format" "pei-x86-64" \
    "$("$objdump" -f "$dll" | sed -n 's/.*file format //p')"
  # No link time in the header or the export directory (time stamp zero):
  # a link of the same objects gives the same bytes.
  abi_equal "$(basename "$dll") link time stamps" "Thu Jan  1 00:00:00 1970 0" \
    "$(TZ=UTC "$objdump" -p "$dll" | sed -n 's/^Time\/Date stamp[ \t]*//p; s/^Time\/Date\t\+//p' | tr '\n' ' ' | sed 's/ $//')"
done

# The oldest Windows each DLL loads on, as its PE header states it (a
# loader refuses a subsystem version newer than its own), is the floor of
# the README's platform table (abi_floor: "Windows 5.2 ..."); the OS version
# asked for is no newer.
floor=$(abi_floor windows-x86_64 | sed -n 's/^Windows \([0-9]*\.[0-9]*\).*/\1/p')
header_version() { "$objdump" -p "$1" | awk -v f="$2" '$1 == "Major" f {a = $2} $1 == "Minor" f {b = $2} END {print a "." b}'; }
for dll in "$common" "$core"; do
  abi_equal "$(basename "$dll") subsystem version, the floor" "${floor:-no floor in README.md}" \
    "$(header_version "$dll" SubsystemVersion)"
  abi_equal "$(basename "$dll") OS version no newer than the floor" "${floor:-no floor in README.md}" \
    "$(printf '%s\n' "$floor" "$(header_version "$dll" OSystemVersion)" | sort -V | tail -n 1)"
done

abi_same "common exports" "$ABI_COMMON_EXPORTS" "$(exported "$common")"
abi_same "common imports only from the system" "" "$(foreign_dlls "$common")"

abi_same "core exports" "$ABI_CORE_EXPORTS" "$(exported "$core")"
abi_same "core imports from DLLs other than the system's" "libzindle-common-0.dll" "$(foreign_dlls "$core")"
abi_same "core imports from the common DLL" "zindle_common_init" \
  "$(imports_from "$core" libzindle-common-0.dll)"

# No entry code of the module's own: the entry point is the toolchain's
# start-up, and no object of the module defines DllMain (the toolchain's
# default one, which reports success, is linked instead).
# A release build carries no symbol table to name it by; there the module's
# objects are all that tells.
start=$("$objdump" -f "$core" | sed -n 's/^start address 0x0*//p')
if [ -n "$("$nm" "$core" 2>/dev/null)" ]; then
  abi_equal "core entry point" "DllMainCRTStartup" \
    "$("$nm" "$core" | awk -v start="$start" '$2 == "T" { a = $1; sub(/^0+/, "", a); if (a == start) print $3 }')"
else
  abi_equal "core has an entry point" yes "$([ -n "$start" ] && echo yes || echo no)"
fi
abi_same "core objects define no DllMain" "" \
  "$(find "$build/core" -name '*.obj' -exec "$nm" --defined-only {} + | awk '$3 ~ /^(DllMain|DllEntryPoint)$/ {print $3}')"

# A downstream module compiled against the public header reads the field IDs
# through the import table (__imp_ pointers), not through the linker's
# auto-import fix-ups, and its import library offers them.
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
cat > "$probe/reader.cpp" <<'CPP'
#include "zindle_common.h"
extern "C" __declspec(dllexport) void *readFieldIds(int which) {
    jfieldID ids[] = {korvane_zindle_ByteRef_value_ID, korvane_zindle_ShortRef_value_ID,
                      korvane_zindle_IntRef_value_ID, korvane_zindle_LongRef_value_ID};
    return ids[which];
}
CPP
cxx=x86_64-w64-mingw32-g++-posix
field_ids="korvane_zindle_ByteRef_value_ID korvane_zindle_ShortRef_value_ID
korvane_zindle_IntRef_value_ID korvane_zindle_LongRef_value_ID"
if "$cxx" -std=c++17 -c "$probe/reader.cpp" -o "$probe/reader.o" \
     -I "$root/common/src/main/native" -isystem "$(cache ZINDLE_JDK_HOME)/include" \
     -isystem "$(cache ZINDLE_JNI_MD_DIR)" &&
   "$cxx" -shared -static-libgcc -o "$probe/reader.dll" "$probe/reader.o" "$build/common/libzindle-common-0.dll.a"; then
  abi_same "public header imports the field IDs" "$(printf '__imp_%s\n' $field_ids)" \
    "$("$nm" --undefined-only "$probe/reader.o" | awk '{print $2}' | grep korvane_zindle || true)"
  abi_same "downstream DLL imports the field IDs" "$field_ids" \
    "$(imports_from "$probe/reader.dll" libzindle-common-0.dll)"
else
  abi_fail "downstream module against the public header does not build"
fi

abi_summary "Windows x86-64 ABI"
