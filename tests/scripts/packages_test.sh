#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every Debian package that a script of the test command installs by name
# (`ensure_packages NAME...`) is in the table that scripts/install-packages.sh
# installs before the stages start (scripts/lib.sh's stage_packages and the
# natives' toolchains): a stage that installs one mid-run waits for the other
# lane's package lock, and a machine set up from the table alone lacks it.
# The benchmark's scripts are not run by the test command.
#
#   packages_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
source scripts/lib.sh
source packaging/maven/natives.sh
declare -A table=()
for words in "${stage_packages[@]}" "${natives_toolchain[@]}"; do
  for package in $words; do table[$package]=1; done
done
missing=0 named=0
while IFS=: read -r file line text; do
  # The words after ensure_packages, up to the first that is not a package name.
  for word in $(sed 's/.*ensure_packages //' <<<"$text"); do
    [[ $word =~ ^[a-z0-9][a-z0-9.+-]+$ ]] || break
    named=$((named + 1))
    if [ -z "${table[$word]:-}" ]; then
      echo "FAIL: $file:$line installs $word, which the package table lacks"
      missing=$((missing + 1))
    fi
  done
done < <(grep -n 'ensure_packages [a-z]' scripts/*.sh tests/*/*.sh | grep -v '^scripts/lib\.sh:')
[ "$missing" -eq 0 ] || exit 1
echo "packages: the $named named by the test command's scripts are all in the table"
