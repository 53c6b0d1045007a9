#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks a release repository (scripts/release.sh's OUTDIR/repository, or
# that zip unpacked) before it is uploaded, offline:
#  - the project's checks: every POM has what Maven Central requires
#    (coordinates, name, description, url, a license, a developer, scm with
#    url and connection); beside each artifact of packaging jar, its JAR,
#    -sources.jar and -javadoc.jar; every file signed (.asc) with a
#    signature that GnuPG verifies by a key of GNUPGHOME; every file with an
#    .md5 and a .sha1 that match it; beside each of the project's POMs its SBOM, valid and
#    true to the JARs and libraries it lists (scripts/sbom-check.sh);
#  - Maven Central's rules as JReleaser applies them (its Maven Central
#    deployer in dry-run mode, packaging/release/jreleaser-check.xml, over a
#    copy of the repository): JReleaser 1.23.0's Maven plugin, resolved once
#    from Maven Central into $(foreign_cache_root)/maven-release/ with every
#    checksum checked, offline after that.
# Prints a FAIL line for each fault, and fails if there is one.
# Usage: scripts/release-check.sh REPOSITORY
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 REPOSITORY" >&2
  exit 2
fi
repository=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
source scripts/lib.sh
source tests/foreign/sysroot.sh
source scripts/progress.sh
source scripts/central-maven.sh
ensure_packages maven gnupg
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# pom_paths POM: each element that holds text, as PATH=TEXT
# (project/scm/url=...), comments left out.
pom_paths() {
  sed -e ':a' -e 'N' -e '$!ba' -e 's/<!--\([^-]\|-[^-]\)*-->//g' "$1" | tr '\n\r\t' '   ' | grep -o '<[^>]*>[^<]*' |
    awk '{
      match($0, /^<[^>]*>/); tag = substr($0, 2, RLENGTH - 2); text = substr($0, RLENGTH + 1)
      if (tag ~ /^[?!]/ || tag ~ /\/$/) next
      if (tag ~ /^\//) { n--; next }
      split(tag, name, " "); stack[++n] = name[1]
      gsub(/^ +| +$/, "", text)
      if (text != "") { path = stack[1]; for (i = 2; i <= n; i++) path = path "/" stack[i]; print path "=" text }
    }'
}

echo "--- POMs, sources and javadoc"
poms=0
while read -r pom; do
  poms=$((poms + 1))
  rel=${pom#"$repository/"}
  paths=$(pom_paths "$pom")
  for path in artifactId version name description url licenses/license/name \
      developers/developer/name scm/url scm/connection; do
    grep -q "^project/$path=" <<<"$paths" || fail "$rel: no <${path//\//><}> (Maven Central requires it)"
  done
  grep -Eq '^project/(parent/)?groupId=' <<<"$paths" || fail "$rel: no <groupId>"
  if grep -q '<packaging>jar</packaging>' "$pom" || ! grep -q '<packaging>' "$pom"; then
    base=${pom%.pom}
    for suffix in .jar -sources.jar -javadoc.jar; do
      [ -f "$base$suffix" ] || fail "$rel: packaging jar without $(basename "$base$suffix")"
    done
  fi
done < <(find "$repository" -name '*.pom' | LC_ALL=C sort)
[ "$poms" -gt 0 ] || fail "$repository holds no POM"

echo "--- signatures and checksums"
files=0
while read -r file; do
  files=$((files + 1))
  rel=${file#"$repository/"}
  if [ ! -f "$file.asc" ]; then
    fail "$rel: not signed (no $(basename "$file").asc)"
  elif ! out=$(gpg --batch --verify "$file.asc" "$file" 2>&1); then
    fail "$rel: its signature does not verify: $(grep -E 'BAD|No public key|not a detached|verify' <<<"$out" | head -n 1)"
  fi
  for sum in md5 sha1; do
    if [ ! -f "$file.$sum" ]; then
      fail "$rel: no .$sum"
    elif [ "$(tr -d ' \n' <"$file.$sum" | cut -c1-$([ $sum = md5 ] && echo 32 || echo 40))" != "$("${sum}sum" "$file" | cut -d' ' -f1)" ]; then
      fail "$rel.$sum does not match the file"
    fi
  done
done < <(find "$repository" -type f ! -name '*.asc' ! -name '*.md5' ! -name '*.sha1' ! -name '*.sha256' \
  ! -name '*.sha512' ! -name 'maven-metadata.xml' | LC_ALL=C sort)
echo "$files files, each with its signature and checksums checked"

echo "--- the SBOMs"
bash scripts/sbom-check.sh "$repository" || fail "the SBOMs (scripts/sbom-check.sh, above)"

echo "--- Maven Central's rules (JReleaser, dry run)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# JReleaser checks a copy: it writes beside what it is given.
cp -r "$repository" "$work/repository"
plugin=org.jreleaser:jreleaser-maven-plugin:1.23.0
# Through the cached, checked fetch of scripts/central-maven.sh, in a cache
# of its own; offline once the cache holds the plugin.
if central_maven_dir=maven-release central_maven jreleaser-1.23.0 "$work/jreleaser.log" \
    -f packaging/release/jreleaser-check.xml -Dzindle.staging="$work/repository" -Dzindle.output="$work/out" \
    "$plugin:deploy" -Djreleaser.dry.run=true 2>"$work/jreleaser.why"; then
  grep -E '\[mavenCentral\]' "$work/jreleaser.log" | grep -v 'pomchecker\|^\s*at ' | sed 's/^\[INFO\] *//'
elif grep -q '^Maven Central: ' "$work/jreleaser.why"; then
  cat "$work/jreleaser.why"
  fail "JReleaser could not be had from Maven Central ($plugin, the lines above say what to do)"
else
  # What JReleaser found, without its stack traces.
  grep -E '^\[(ERROR|WARNING)\]|\[mavenCentral\]' "$work/jreleaser.log" | grep -v 'pomchecker\|^\s*at \|Help 1\|^\[ERROR\] *$\|re-run\|Re-run\|more information' | head -n 20
  fail "JReleaser's Maven Central rules"
fi

if [ "$failures" -ne 0 ]; then
  echo "release check: $failures failed"
  exit 1
fi
echo "release check: passed"
