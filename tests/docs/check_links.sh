#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the documentation of a source tree: every relative link in README.md
# and docs/*.md names a file that exists, every #anchor names a heading of its
# file (GitHub's anchors: lower case, punctuation dropped, spaces as hyphens,
# a repeated heading numbered -1, -2, ...), and every script shown as a
# command (scripts/*.sh, bench/*.sh: a line of an sh block, or in README.md a
# code span starting with it) exists and is executable.
# Links to web addresses are not followed: no network.
#
# Usage: tests/docs/check_links.sh [SOURCE_DIR]   (default: this tree)
set -u
export LC_ALL=C.UTF-8
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root" || exit 1
failures=0
checked=0

fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

# anchors FILE: the anchor of each heading of a Markdown file, outside fenced
# code blocks.
anchors() {
  awk '
    /^```/ { fenced = !fenced; next }
    fenced || !/^#+ / { next }
    {
      text = $0
      sub(/^#+ +/, "", text)
      sub(/ +#* *$/, "", text)
      anchor = tolower(text)
      gsub(/[^a-z0-9 _-]/, "", anchor)
      gsub(/ /, "-", anchor)
      if (anchor in seen) { seen[anchor]++; anchor = anchor "-" seen[anchor] } else seen[anchor] = 0
      print anchor
    }' "$1"
}

# links FILE: "LINE TARGET" for each inline link of a Markdown file, outside
# fenced code blocks and code spans.
links() {
  awk '
    /^```/ { fenced = !fenced; next }
    fenced { next }
    {
      line = $0
      gsub(/`[^`]*`/, "", line)
      while (match(line, /\]\([^)[:space:]]+\)/)) {
        print NR, substr(line, RSTART + 2, RLENGTH - 3)
        line = substr(line, RSTART + RLENGTH)
      }
    }' "$1"
}

docs=(README.md docs/*.md)
for doc in "${docs[@]}"; do
  [ -f "$doc" ] || { fail "$doc: missing"; continue; }
  dir=$(dirname "$doc")
  while read -r line target; do
    checked=$((checked + 1))
    case $target in
      http://* | https://* | mailto:*) continue ;;
    esac
    path=${target%%#*}
    anchor=
    [ "$path" = "$target" ] || anchor=${target#*#}
    if [ -z "$path" ]; then
      file=$doc
    else
      file=$dir/$path
      if [ ! -e "$file" ]; then
        fail "$doc:$line: $target: no file $file"
        continue
      fi
    fi
    if [ -n "$anchor" ]; then
      case $file in
        *.md) ;;
        *) fail "$doc:$line: $target: an anchor in a file that is not Markdown"; continue ;;
      esac
      if ! anchors "$file" | grep -Fxq -- "$anchor"; then
        fail "$doc:$line: $target: no heading in $file makes the anchor #$anchor"
      fi
    fi
  done < <(links "$doc")
done

# The commands shown: the first word of each line of a fenced sh block of any
# of the files, and in README.md also each code span that starts with a
# script's path.
for doc in "${docs[@]}"; do
  [ -f "$doc" ] || continue
  commands=$(awk -v spans="$([ "$doc" = README.md ] && echo 1)" '
    /^```sh/ { shell = 1; next }
    /^```/ { shell = 0; next }
    shell && $1 ~ /^(scripts|bench)\/[^ ]*\.sh$/ { print NR, $1 }
    !shell && spans {
      line = $0
      while (match(line, /`(scripts|bench)\/[A-Za-z0-9_.-]+\.sh[` ]/)) {
        print NR, substr(line, RSTART + 1, RLENGTH - 2)
        line = substr(line, RSTART + RLENGTH)
      }
    }' "$doc")
  while read -r line script; do
    [ -n "$script" ] || continue
    checked=$((checked + 1))
    if [ ! -f "$script" ]; then
      fail "$doc:$line: $script: no such script"
    elif [ ! -x "$script" ]; then
      fail "$doc:$line: $script: not executable (chmod +x, or git update-index --chmod=+x)"
    fi
  done <<<"$commands"
done

if [ "$failures" -gt 0 ]; then
  echo "docs: $failures of $checked links and commands broken"
  exit 1
fi
echo "docs: $checked links and commands resolve"
