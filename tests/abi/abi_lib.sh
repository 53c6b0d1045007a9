# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash disable=SC2034,SC2086  # the lists are used by the sourcing scripts, split on purpose
# Shared by the cross-target checks: expected symbols and a small reporter.
# Source it; each check script ends with `abi_summary NAME`.

# What each library exports on every platform (Mach-O adds a leading "_").
ABI_COMMON_EXPORTS="zindle_common_init initExceptions getGlobalClassRef getFieldId
getFieldIdOfClassRef getMethodIdOfClassRef throw_NotDefinedException
throw_ClassNotFoundException throw_NoSuchFieldException throw_NoSuchMethodException
throw_NativeErrorException throw_NullPointerException throw_ArrayIndexOutOfBoundsException
throwException Java_korvane_zindle_OpaqueMemory_ENOMEM Java_korvane_zindle_OpaqueMemory_malloc
Java_korvane_zindle_OpaqueMemory_calloc Java_korvane_zindle_OpaqueMemory_free
Java_korvane_zindle_OpaqueMemory_memset korvane_zindle_ByteRef_value_ID
korvane_zindle_ShortRef_value_ID korvane_zindle_IntRef_value_ID korvane_zindle_LongRef_value_ID"
ABI_CORE_EXPORTS="JNI_OnLoad JNI_OnUnload"
ABI_WINAPI_EXPORTS="JNI_OnLoad JNI_OnUnload
Java_korvane_zindle_winapi_Winnt_HAVE_1WINNT_1H Java_korvane_zindle_winapi_Winbase_HAVE_1WINBASE_1H
Java_korvane_zindle_winapi_Winreg_HAVE_1WINREG_1H Java_korvane_zindle_winapi_Winerror_HAVE_1WINERR_1H
Java_korvane_zindle_winapi_Synchapi_HAVE_1SYNCHAPI_1H Java_korvane_zindle_winapi_Fileapi_HAVE_1FILEAPI_1H
Java_korvane_zindle_winapi_Ioapiset_HAVE_1IOAPISET_1H
Java_korvane_zindle_winapi_ProcessEnv_HAVE_1PROCESSENV_1H"

abi_passed=0
abi_failed=0

abi_pass() { abi_passed=$((abi_passed + 1)); }

# abi_fail WHAT [DETAIL]
abi_fail() {
  abi_failed=$((abi_failed + 1))
  echo "FAIL: $1"
  [ -z "${2:-}" ] || printf '%s\n' "$2" | sed 's/^/    /'
}

# Words of a list, one a line, sorted and unique.
abi_words() { printf '%s\n' $1 | sed '/^$/d' | LC_ALL=C sort -u; }

# abi_same WHAT EXPECTED ACTUAL: the two word lists hold the same words.
abi_same() {
  local expected actual
  expected=$(abi_words "$2")
  actual=$(abi_words "$3")
  if [ "$expected" = "$actual" ]; then
    abi_pass
  else
    abi_fail "$1" "$(diff <(printf '%s' "${expected:+$expected$'\n'}") \
      <(printf '%s' "${actual:+$actual$'\n'}") | grep '^[<>]' |
      sed 's/^</missing:/; s/^>/unexpected:/')"
  fi
}

# abi_equal WHAT EXPECTED ACTUAL: two strings are equal.
abi_equal() {
  if [ "$2" = "$3" ]; then abi_pass; else abi_fail "$1" "expected: $2"$'\n'"actual:   $3"; fi
}

# abi_dyn_syms READELF LIBRARY: the dynamic symbol table, one field a
# column: ELFv2 (POWER) shows a function's local entry point as
# "[<localentry>: 8]" between the visibility and the section, which would
# shift the columns after it.
abi_dyn_syms() { "$1" --dyn-syms -W "$2" | sed 's/ \[<localentry>: [0-9]*\]//'; }

# abi_file WHAT PATH: the file exists (later checks of a missing file fail too).
abi_file() {
  if [ -f "$2" ]; then abi_pass; else abi_fail "$1: no file $2"; fi
}

# abi_absent WHAT PATH...: none of the files exists.
abi_absent() {
  local what=$1 path found=""
  shift
  for path in "$@"; do [ ! -e "$path" ] || found+="$path "; done
  if [ -z "$found" ]; then abi_pass; else abi_fail "$what" "$found"; fi
}

# Prints the closing count and fails when a check failed.
abi_summary() {
  echo "$1: ${abi_passed} passed, ${abi_failed} failed"
  [ "$abi_failed" -eq 0 ]
}

# abi_elf_common_stays READELF LIBRARY: the ELF common library is marked to
# stay loaded once loaded (DF_1_NODELETE), and none of its dynamic
# relocations names one of its exported functions, so that no call of its own
# can be bound to another module's function of the same name. (MIPS binds
# calls through its GOT without such relocations; the real-JVM scenario with
# stranger functions shows it there.)
abi_elf_common_stays() {
  local readelf=$1 lib=$2 functions relocated
  abi_equal "common marked to stay loaded" "yes" \
    "$("$readelf" -d "$lib" | grep -q 'FLAGS_1.*NODELETE' && echo yes || echo no)"
  functions=$(abi_words "$ABI_COMMON_EXPORTS" | grep -v '_value_ID$')
  relocated=$("$readelf" -rW "$lib" | awk 'NF >= 5 && $1 ~ /^[0-9a-f]+$/ {sub(/@.*/, "", $5); print $5}' |
    LC_ALL=C sort -u | grep -Fxf <(printf '%s\n' "$functions") || true)
  abi_same "common binds none of its own functions dynamically" "" "$relocated"
}

# abi_elf_stack READELF LIBRARY: the library asks for no executable stack:
# its GNU_STACK program header is there, without the execute flag. A library
# without one (the MIPS toolchains' default) or with RWE has glibc make every
# thread's stack executable when a JVM loads it, HotSpot and Zero warn that
# their stack guard pages may be lost, and glibc 2.41 and later refuse to
# load it.
abi_elf_stack() {
  abi_equal "$(basename "$2") stack not executable" "RW" \
    "$("$1" -lW "$2" | awk '$1 == "GNU_STACK" {print $7}')"
}

# abi_floor PRESET: the oldest C library or OS the preset's libraries load
# on, as the README's platform table states it (the floor column of the row
# "| ... | `PRESET` | CLASSIFIER | glibc 2.17 | ..."): the one place the
# checks here and the SBOM (scripts/sbom.sh) read it from.
abi_floor() {
  awk -F'|' -v preset="\`$1\`" '$3 ~ "^ *" preset " *$" {gsub(/^ +| +$/, "", $5); print $5; exit}' \
    "$(dirname "${BASH_SOURCE[0]}")/../../README.md"
}

# abi_glibc_floor READELF PRESET LIBRARY: the library needs no glibc symbol
# version newer than the floor that the README's platform table states for
# the preset's target (abi_floor: "glibc 2.17").
abi_glibc_floor() {
  local readelf=$1 preset=$2 lib=$3 floor needed newest
  floor=$(abi_floor "$preset" | sed -n 's/^glibc \([0-9][0-9.]*\)$/\1/p')
  if [ -z "$floor" ]; then
    abi_fail "$(basename "$lib") glibc floor" "README.md states no glibc floor for preset $preset"
    return
  fi
  needed=$("$readelf" -V -W "$lib" | sed -n 's/.*Name: GLIBC_\([0-9][0-9.]*\) .*/\1/p' | sort -uV || true)
  newest=$(printf '%s\n' "$floor" $needed | sort -V | tail -n1)
  if [ "$newest" = "$floor" ]; then
    abi_pass
  else
    abi_fail "$(basename "$lib") needs a glibc newer than the floor $floor" \
      "symbol versions needed: $(echo $needed)"$'\n'"$(abi_dyn_syms "$readelf" "$lib" |
        awk -v v="GLIBC_$newest" 'index($8, "@" v) {print $8}')"
  fi
}

# abi_arm_v6_code READELF OBJDUMP LIBRARY: the library's code is ARM-state
# code that an ARMv6 processor (the Raspberry Pi 1's ARM1176JZF-S) runs:
# every exported function is ARM code (a Thumb function's address is odd),
# every instruction is a 32-bit ARM one (the disassembly shows a Thumb
# instruction as one or two halfwords), and none is one of ARMv6T2's or
# ARMv7's: movw, movt and the bit-field instructions, the dmb, dsb and isb
# barriers (ARMv6 has CP15 operations for them) and the divisions.
abi_arm_v6_code() {
  local name code
  name=$(basename "$3")
  abi_same "$name exported functions in ARM state" "" \
    "$(abi_dyn_syms "$1" "$3" | awk '$4 == "FUNC" && $7 != "UND" && $2 ~ /[13579bdf]$/ {print $8}')"
  # Instruction lines: "ADDRESS:<tab>ENCODING <tab>MNEMONIC<tab>OPERANDS",
  # kept as "ENCODING|MNEMONIC" (a Thumb-2 encoding is two halfwords; a word
  # of data among the code may have no mnemonic).
  code=$("$2" -d "$3" | awk -F'\t' 'NF >= 3 && $1 ~ /^ *[0-9a-f]+:$/ {sub(/ +$/, "", $2); print $2 "|" $3}')
  abi_equal "$name Thumb instructions" 0 "$(awk -F'|' '$1 !~ /^[0-9a-f]+$/ || length($1) != 8' <<<"$code" | wc -l)"
  abi_same "$name instructions beyond ARMv6" "" "$(awk -F'|' '{sub(/\.[nw]$/, "", $2); print $2}' <<<"$code" |
    grep -Ex '(movw|movt|bfi|bfc|ubfx|sbfx|mls|rbit|udiv|sdiv)(eq|ne|cs|cc|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)?|dmb|dsb|isb' |
    LC_ALL=C sort -u || true)"
}

# abi_elf_common_data_bound READELF LIBRARY: the ELF common library reads and
# writes its field IDs under local names of its own storage, which the static
# linker binds; its one dynamically bound reference to each exported name is
# a GOT slot, the address it compares with its own storage (a program's copy
# of the ID is written too, a namesake in another module never). A
# relocation anywhere else naming an ID (a table of their exported addresses)
# is a reference the dynamic linker may bind to another module's global of
# the same name. MIPS keeps those addresses in the global part of its GOT,
# which no relocation names.
abi_elf_common_data_bound() {
  local readelf=$1 lib=$2 ids name offset got_start="" got_size="" expected="" found=""
  ids=$(abi_words "$ABI_COMMON_EXPORTS" | grep '_value_ID$')
  for name in $ids; do expected+="$name in the GOT"$'\n'; done
  if "$readelf" -h "$lib" | grep -q 'Machine:.*MIPS'; then
    found=$("$readelf" -A -W "$lib" | sed -n '/Global entries:/,/^$/p' | awk '{print $NF}' |
      grep -xF "$ids" | sed 's/$/ in the GOT/' || true)$'\n'
  else
    read -r got_start got_size < <("$readelf" -SW "$lib" | sed 's/^ *\[ *[0-9]*\] *//' |
      awk '$1 == ".got" {print $3, $5}') || true
  fi
  # Offset and symbol of each dynamic relocation.
  while read -r offset name; do
    grep -qxF -- "$name" <<<"$ids" || continue
    if [ -n "$got_start" ] && ((16#$offset >= 16#$got_start && 16#$offset < 16#$got_start + 16#$got_size)); then
      found+="$name in the GOT"$'\n'
    else
      found+="$name relocated at $offset"$'\n'
    fi
  done < <("$readelf" -rW "$lib" | awk 'NF >= 5 && $1 ~ /^[0-9a-f]+$/ {sub(/@.*/, "", $5); print $1, $5}')
  abi_equal "common binds each field ID's exported name once, in its GOT" \
    "$(LC_ALL=C sort <<<"${expected%$'\n'}")" "$(sed '/^$/d' <<<"$found" | LC_ALL=C sort)"
}
