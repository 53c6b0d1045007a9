#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Reproducible artifacts: the last commit is built twice, in two folders of
# different names and depths, and each build makes everything it publishes:
# the Maven repository of natives JARs (scripts/maven-repo.sh) and the
# release archives (scripts/package.sh), for every platform. The first is
# this checkout when it holds exactly the last commit (its build folders,
# made by the stages before, are reused), otherwise a clone; it builds in
# UTC. The second is always a fresh clone, built a day and five hours later
# by its clock (faketime, from Debian's package) and in UTC+14. Every JAR, the POMs, the SBOMs, their
# checksum files and every archive must be the same bytes. maven-metadata.xml
# is left out: it records when the repository was updated, by design.
# Usage: scripts/test-reproducible.sh
# The clones and their logs are in build/reproducible/ (one/, two/); each
# build is limited to REPRODUCIBLE_TIMEOUT seconds (default 1200).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
ensure_stage_packages reproducible

root=$(pwd)
limit=${REPRODUCIBLE_TIMEOUT:-1200}
work=$root/build/reproducible
commit=$(git rev-parse HEAD)
clean=true
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "(the working tree has changes that are not committed: this builds commit $commit)"
  clean=false
fi
rm -rf "$work"
mkdir -p "$work"

# build NAME FOLDER WRAPPER...: clones the commit into FOLDER and builds the
# repository and the archives there, under the wrapper's clock and zone.
build() {
  local name=$1 folder=$2 log=$work/$1.log start=$SECONDS
  shift 2
  if [ "$folder" != "$root" ]; then
    git clone -q --no-checkout "$root" "$folder"
    git -C "$folder" checkout -q "$commit"
  else
    rm -rf build/repo build/packages
  fi
  echo "--- $name: $folder ($*)"
  if ! (cd "$folder" && timeout --kill-after=10 "$limit" "$@" bash -c \
      'date; bash scripts/maven-repo.sh build/repo && bash scripts/package.sh') >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "$name: the build failed, see $log"
    return 1
  fi
  echo "$name: built in $((SECONDS - start)) s"
}

one=$work/one/zindle
! $clean || one=$root
two=$work/two/a/deeper/folder/zindle-second-clone
build one "$one" env TZ=UTC
build two "$two" env TZ=Pacific/Kiritimati faketime -f +29h

# The files to compare, relative to each clone.
published() {
  (cd "$1" && find build/repo build/packages -type f ! -name 'maven-metadata.xml*' | LC_ALL=C sort)
}
echo "--- comparing"
failures=0
if ! diff -u <(published "$one") <(published "$two"); then
  echo "FAIL: the two builds made different files (- first, + second)"
  failures=$((failures + 1))
fi
count=0
while read -r file; do
  count=$((count + 1))
  if ! cmp -s "$one/$file" "$two/$file"; then
    failures=$((failures + 1))
    echo "FAIL: $file differs in $(cmp -l "$one/$file" "$two/$file" 2>/dev/null | wc -l) bytes"
    case $file in
      *.jar | *.zip)
        # The entries that differ, by CRC and date.
        diff <(unzip -v "$one/$file" | sed -n 's/^ *[0-9].*  \([0-9a-f]\{8\}\)  \(.*\)$/\1 \2/p') \
          <(unzip -v "$two/$file" | sed -n 's/^ *[0-9].*  \([0-9a-f]\{8\}\)  \(.*\)$/\1 \2/p') | sed 's/^/    /' || true
        unzip -Z -T "$one/$file" | diff - <(unzip -Z -T "$two/$file") | head -n 10 | sed 's/^/    /' || true ;;
    esac
  fi
done < <(published "$one")
if [ "$failures" -ne 0 ]; then
  echo "reproducible: $failures of $count files differ"
  exit 1
fi
echo "reproducible: $count files identical (JARs, POMs, SBOMs, checksums, archives), built from $commit in two folders"
