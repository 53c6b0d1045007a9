#!/usr/bin/env bash
# The license line, SPDX-License-Identifier: Apache-2.0, at the top of the
# first comment of every source file the project wrote (spdx_files below),
# in the file's own comment syntax: after a #! line or an XML declaration,
# as the first line of a /* block that opens the file, otherwise first. A
# file that has it already is left as it is, so the script can be run again
# over files added since.
#   scripts/spdx-headers.sh          adds the line where it is missing
#   scripts/spdx-headers.sh --check  names each file without it; fails if any
# Left out: what is not the project's own (the patch to OpenJDK's source
# under tests/foreign, which keeps that code's license) and data files (the
# fuzz corpus, .tbd stubs, checksums, images, suppressions, the docs).
set -euo pipefail
cd "$(dirname "$0")/.."
line='SPDX-License-Identifier: Apache-2.0'

# spdx_style FILE: the comment syntax of a source file of the project (//,
# #, xml), or nothing for a file that is left out.
spdx_style() {
  case $1 in
    *.patch | tests/fuzz/corpus/* | *.tbd | *.json | *.md | *.png | *.sha256 | *.supp | .gitignore | */.gitignore | LICENSE) ;;
    *.c | *.cc | *.cpp | *.h | *.hpp | *.java) echo // ;;
    *.sh | *.py | *.cmake | */CMakeLists.txt | CMakeLists.txt | *.cmake.in | *.pc.in | *.properties) echo '#' ;;
    *.xml | *.xml.in | *.pom.in) echo xml ;;
    *) if head -n 1 "$1" | grep -Eq '^#!.*(bash|sh|python3?)$'; then echo '#'; fi ;;
  esac
}

# spdx_files: the project's files, one a line: what git tracks (and what is
# new beside it), else every file but the build's.
spdx_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard
  else
    find . -path ./build -prune -o -path ./.git -prune -o -type f -printf '%P\n'
  fi | LC_ALL=C sort -u
}

# spdx_add FILE STYLE
spdx_add() {
  local file=$1 style=$2 text after=0
  case $style in
    //) text="// $line" ;;
    '#') text="# $line" ;;
    xml) text="<!-- $line -->" ;;
  esac
  if [ "$style" = xml ]; then
    head -n 1 "$file" | grep -q '^<?xml' && after=1
  elif [ "$style" = // ]; then
    # Into a /* block that opens the file; else a // line above the rest.
    if head -n 1 "$file" | grep -Eq '^/\*+[[:space:]]*$|^/\*+[^*]*$' && ! head -n 1 "$file" | grep -q '\*/'; then
      text=" * $line"
      after=1
    fi
  else
    head -n 1 "$file" | grep -q '^#!' && after=1
  fi
  if [ "$after" -eq 1 ]; then
    sed -i "1a\\$text" "$file"
  else
    sed -i "1i\\$text" "$file"
  fi
}

check=false
[ "${1:-}" != --check ] || check=true
missing=0 count=0
while read -r file; do
  [ -f "$file" ] && [ ! -L "$file" ] || continue
  style=$(spdx_style "$file")
  [ -n "$style" ] || continue
  count=$((count + 1))
  head -n 20 "$file" | grep -qF "$line" && continue
  if $check; then
    echo "FAIL: $file lacks '$line' in its first comment (scripts/spdx-headers.sh adds it)"
    missing=$((missing + 1))
  else
    spdx_add "$file" "$style"
    echo "added: $file"
  fi
done < <(spdx_files)
if $check; then
  [ "$missing" -eq 0 ] || { echo "spdx: $missing of $count source files lack the license line"; exit 1; }
  echo "spdx: all $count source files carry the license line"
fi
