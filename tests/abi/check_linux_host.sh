#!/usr/bin/env bash
# Checks the built Linux libraries: shared-object names, dependency entries,
# RUNPATH, the exact export lists and the one symbol the core module binds.
# Usage: check_linux_host.sh LIBRARY_DIR
set -euo pipefail
dir=$1
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect() {  # expect WHAT ACTUAL EXPECTED
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(echo "$3") <(echo "$2") | sed 's/^/    /' || true
  fi
}

dynamic() { readelf -d "$dir/$1" | sed -n "s/.*($2).*\[\(.*\)\]/\1/p" | sort; }
exports() { nm -D --defined-only "$dir/$1" | awk '{print $3}' | sort; }
# Undefined symbols that must be bound at load time (weak ones may stay unbound).
strong_imports() { nm -D --undefined-only "$dir/$1" | awk '$1 == "U" {print $2}' | sed 's/@.*//' | sort; }

common_exports=$(printf '%s\n' zindle_common_init initExceptions \
  getGlobalClassRef getFieldId getFieldIdOfClassRef getMethodIdOfClassRef \
  throw_NotDefinedException throw_ClassNotFoundException throw_NoSuchFieldException \
  throw_NoSuchMethodException throw_NativeErrorException throw_NullPointerException \
  throw_ArrayIndexOutOfBoundsException throwException \
  Java_korvane_zindle_OpaqueMemory_ENOMEM Java_korvane_zindle_OpaqueMemory_malloc \
  Java_korvane_zindle_OpaqueMemory_calloc Java_korvane_zindle_OpaqueMemory_free \
  Java_korvane_zindle_OpaqueMemory_memset \
  korvane_zindle_ByteRef_value_ID korvane_zindle_ShortRef_value_ID \
  korvane_zindle_IntRef_value_ID korvane_zindle_LongRef_value_ID | sort)
hooks=$(printf '%s\n' JNI_OnLoad JNI_OnUnload | sort)
winapi_exports=$(printf '%s\n' JNI_OnLoad JNI_OnUnload \
  Java_korvane_zindle_winapi_Winnt_HAVE_1WINNT_1H Java_korvane_zindle_winapi_Winbase_HAVE_1WINBASE_1H \
  Java_korvane_zindle_winapi_Winreg_HAVE_1WINREG_1H Java_korvane_zindle_winapi_Winerror_HAVE_1WINERR_1H \
  Java_korvane_zindle_winapi_Synchapi_HAVE_1SYNCHAPI_1H Java_korvane_zindle_winapi_Fileapi_HAVE_1FILEAPI_1H \
  Java_korvane_zindle_winapi_Ioapiset_HAVE_1IOAPISET_1H \
  Java_korvane_zindle_winapi_ProcessEnv_HAVE_1PROCESSENV_1H | sort)

expect "common SONAME" "$(dynamic libzindle-common.so.0 SONAME)" "libzindle-common.so.0"
expect "common NEEDED" "$(dynamic libzindle-common.so.0 NEEDED)" "libc.so.6"
expect "common exports" "$(exports libzindle-common.so.0)" "$common_exports"
# The four field IDs are data, the rest functions.
expect "common data exports" \
  "$(nm -D --defined-only "$dir/libzindle-common.so.0" | awk '$2 != "T" {print $3}' | sort)" \
  "$(printf '%s\n' korvane_zindle_{Byte,Int,Long,Short}Ref_value_ID | sort)"

expect "core SONAME" "$(dynamic libzindle.so.0 SONAME)" "libzindle.so.0"
expect "core NEEDED" "$(dynamic libzindle.so.0 NEEDED)" "libzindle-common.so.0"
expect "core RUNPATH" "$(dynamic libzindle.so.0 RUNPATH)" '$ORIGIN'
expect "core exports" "$(exports libzindle.so.0)" "$hooks"
expect "core imports" "$(strong_imports libzindle.so.0)" "zindle_common_init"

expect "winapi SONAME" "$(dynamic libzindle-winapi.so.0 SONAME)" "libzindle-winapi.so.0"
expect "winapi NEEDED" "$(dynamic libzindle-winapi.so.0 NEEDED)" "libzindle-common.so.0"
expect "winapi RUNPATH" "$(dynamic libzindle-winapi.so.0 RUNPATH)" '$ORIGIN'
expect "winapi exports" "$(exports libzindle-winapi.so.0)" "$winapi_exports"
expect "winapi imports" "$(strong_imports libzindle-winapi.so.0)" ""

if [ "$failures" -ne 0 ]; then
  echo "$failures ABI check(s) failed"
  exit 1
fi
echo "ABI of the Linux libraries as published"
