# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Maven tools that Debian does not package (the CycloneDX library that
# validates the SBOMs, the plugin that verifies the release's signatures),
# each pinned by version in the POM that uses it, resolved from Maven
# Central (ZINDLE_MAVEN_CENTRAL: another repository, a mirror of it) into
#   $(foreign_cache_root)/maven-tools/m2
# with every file's checksum checked (packaging/maven/central-settings.xml.in,
# checksumPolicy fail), offline once a run has resolved it (a marker file per
# tool). A run holds the cache (a flock) meanwhile; a connection silent for a
# minute fails, and the limit only ends a hang.
#
# The project's own artifacts never stay in the cache: what a build resolved
# of korvane/ is removed before and after it.
#
# Usage: source it, then central_maven NAME LOG MAVEN-ARGUMENT...: Maven
# with the arguments, its output in LOG; fails saying what could not be
# fetched, and how to fetch it another way. Set before the call, for a
# cache and settings of another kind of build (the deployment tests'):
#   central_maven_dir       the cache's folder name (default maven-tools)
#   central_maven_settings  the settings template (default
#                           packaging/maven/central-settings.xml.in)
#   central_maven_zindle    the URL for @ZINDLE_REPOSITORY@ in it

# shellcheck source=tests/foreign/sysroot.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/foreign/sysroot.sh"
# shellcheck source=scripts/progress.sh
source "$(dirname "${BASH_SOURCE[0]}")/progress.sh"

central_maven_cache() { echo "$(foreign_cache_root)/${central_maven_dir:-maven-tools}"; }

central_maven() {
  local name=$1 log=$2 cache settings lock offline=() status=0
  shift 2
  cache=$(central_maven_cache)
  mkdir -p "$cache"
  settings=$log.settings.xml
  sed -e "s|@LOCAL_REPOSITORY@|$cache/m2|" -e "s|@CENTRAL_URL@|${ZINDLE_MAVEN_CENTRAL:-https://repo.maven.apache.org/maven2}|" \
    -e "s|@ZINDLE_REPOSITORY@|${central_maven_zindle:-}|" \
    "${central_maven_settings:-$(dirname "${BASH_SOURCE[0]}")/../packaging/maven/central-settings.xml.in}" >"$settings"
  exec {lock}>"$cache/lock"
  if ! flock -w 900 "$lock"; then
    exec {lock}>&-
    echo "Maven Central: the cache $cache still in use by another run after 900 s" >&2
    return 1
  fi
  [ ! -f "$cache/resolved-$name" ] || offline=(-o -Daether.offline.protocols=file)
  rm -rf "$cache/m2/korvane"
  while :; do
    [ -n "${offline[*]}" ] || progress "Maven Central: fetching $name and what it needs into $cache"
    status=0
    JAVA_HOME=/usr/lib/jvm/java-17-openjdk-amd64 timeout --kill-after=10 600 mvn -B -Dstyle.color=never \
      "${offline[@]}" -s "$settings" -Daether.connector.connectTimeout=30000 \
      -Daether.connector.requestTimeout=60000 "$@" >"$log" 2>&1 || status=$?
    # Offline, a file gone from the cache: fetched again.
    [ "$status" -ne 0 ] && [ -n "${offline[*]}" ] && grep -q 'offline mode\|has not been downloaded' "$log" || break
    rm -f "$cache/resolved-$name"
    offline=()
  done
  rm -rf "$cache/m2/korvane"
  if [ "$status" -eq 0 ]; then
    touch "$cache/resolved-$name"
  elif grep -q 'Could not resolve\|offline mode\|Could not transfer\|Checksum validation failed\|Failed to read artifact descriptor\|Could not find artifact' "$log"; then
    echo "Maven Central: could not fetch $name into $cache: $(grep -m1 -E 'Could not|Checksum|Failed to read' "$log" | cut -c1-300)" >&2
    echo "  To fetch it another way: ZINDLE_MAVEN_CENTRAL names another repository (a mirror of Maven Central)." >&2
  else
    grep -E '^\[(ERROR|WARNING)\]' "$log" | head -n 10 >&2
  fi
  exec {lock}>&-
  return "$status"
}
