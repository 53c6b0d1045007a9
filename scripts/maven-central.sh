# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Files from Maven Central that tests use and Debian does not package, each
# pinned by version and SHA-256 (Central serves no .sha256 for them: the sum
# was taken of the file that Central's .sha1 confirmed), fetched over HTTPS
# with curl and kept in the cache outside the clone, shared by every clone
# and run on the machine:
#   $(foreign_cache_root)/maven-central/GROUP-PATH/ARTIFACT/VERSION/FILE
# A run holds the cache (a flock) while it fetches. A file of another
# SHA-256 in the cache is fetched again. A download that can heal (a reset,
# a time-out, HTTP 408, 429, 5xx) is tried CENTRAL_FETCH_TRIES times
# (default 3), CENTRAL_FETCH_PAUSE seconds apart (default 10); one that
# cannot fails at once, saying where the file goes and how to point curl
# elsewhere (ZINDLE_MAVEN_CENTRAL: another repository's URL).
#
#   spring-boot-loader  org.springframework.boot:spring-boot-loader:3.5.16,
#                       the newest 3.x that Central serves (2027-01-03)
#
# Usage: source it, then central_fetch NAME; it sets central_file to the
# file's path in the cache, or fails with a line naming what could not be
# fetched, from where, and where to put it by hand.

# shellcheck source=tests/foreign/sysroot.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/foreign/sysroot.sh"
# shellcheck source=scripts/download-errors.sh
source "$(dirname "${BASH_SOURCE[0]}")/download-errors.sh"

central_url=${ZINDLE_MAVEN_CENTRAL:-https://repo.maven.apache.org/maven2}
# Per name: group, artifact, version, SHA-256 of the JAR.
declare -A central_files=(
  [spring-boot-loader]="org.springframework.boot spring-boot-loader 3.5.16 b62a856794f4b05b2f44a3dda573204d7f07cd3c32923bfb970bdccd15dedc0f"
)
central_file=

# central_fail MESSAGE...: says what failed, returns 1.
central_fail() {
  echo "Maven Central: failed: $*" >&2
  return 1
}

# central_fetch NAME: the pinned JAR NAME in the cache, checked.
central_fetch() {
  local group artifact version sha file dir url lock tmp why reason tries
  [ -n "${central_files[$1]:-}" ] || central_fail "$1: no such pinned file (${!central_files[*]})" || return 1
  read -r group artifact version sha <<<"${central_files[$1]}"
  file=$artifact-$version.jar
  dir=$(foreign_cache_root)/maven-central/${group//.//}/$artifact/$version
  url=$central_url/${group//.//}/$artifact/$version/$file
  central_file=$dir/$file
  mkdir -p "$dir" || central_fail "$group:$artifact:$version: cannot make the cache $dir" || return 1
  exec {lock}>"$dir/lock"
  if ! flock -w 600 "$lock"; then
    exec {lock}>&-
    central_fail "$group:$artifact:$version: the cache $dir still in use by another run after 600 s"
    return 1
  fi
  if [ -f "$central_file" ] && [ "$(sha256sum "$central_file" | cut -d' ' -f1)" != "$sha" ]; then
    echo "$central_file in the cache does not have the pinned SHA-256: fetched again"
    rm -f "$central_file"
  fi
  if [ ! -f "$central_file" ]; then
    progress "Maven Central: fetching $group:$artifact:$version ($file)"
    tmp=$(mktemp "$dir/partial.XXXXXX") || { exec {lock}>&-; central_fail "cannot write in $dir"; return 1; }
    # Tried again only where the failure can heal (scripts/download-errors.sh).
    tries=0
    while :; do
      tries=$((tries + 1))
      if ! why=$(curl -fsSL --connect-timeout 30 --speed-limit 1024 --speed-time 60 --max-time 300 -o "$tmp" "$url" 2>&1); then
        why=${why:-curl failed}
        if reason=$(download_cannot_heal "$why"); then
          why="$reason: not tried again"
        elif [ "$tries" -lt "${CENTRAL_FETCH_TRIES:-3}" ]; then
          echo "$url: $why; try $((tries + 1)) of ${CENTRAL_FETCH_TRIES:-3} in ${CENTRAL_FETCH_PAUSE:-10} s"
          sleep "${CENTRAL_FETCH_PAUSE:-10}"
          continue
        else
          why="$why; tried $tries times"
        fi
      elif [ "$(sha256sum "$tmp" | cut -d' ' -f1)" != "$sha" ]; then
        why="the file served has another SHA-256 than the pinned $sha"
      else
        why=
      fi
      break
    done
    if [ -n "$why" ] || ! mv "$tmp" "$central_file"; then
      rm -f "$tmp"
      exec {lock}>&-
      central_fail "could not fetch $group:$artifact:$version from $url (${why:-cannot move it into $dir})"
      download_help maven "$file (SHA-256 $sha)" "$dir" >&2
      return 1
    fi
    progress "Maven Central: fetched $file, $(progress_mb "$(stat -c %s "$central_file")")"
  fi
  exec {lock}>&-
}
