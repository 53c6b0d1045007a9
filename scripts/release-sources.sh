#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The -sources.jar and -javadoc.jar that Maven Central asks beside an
# artifact of packaging jar: ARTIFACT-VERSION-sources.jar and
# -javadoc.jar into DESTDIR, from the artifact's Java source folder
# (release_sources below, or SOURCES), by Maven's source and javadoc plugins
# (Debian's), offline; javadoc warnings fail it. Entries are dated by the
# last commit, each JAR holds META-INF/LICENSE.
# Usage: scripts/release-sources.sh POM DESTDIR [SOURCES]
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 POM DESTDIR [SOURCES]" >&2
  exit 2
fi
pom=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
mkdir -p "$2"
dest=$(cd "$2" && pwd)
cd "$(dirname "$0")/.."
source scripts/lib.sh
ensure_packages maven libmaven-source-plugin-java libmaven-javadoc-plugin-java

# The Java source folder of each artifact of packaging jar, by artifactId.
declare -A release_sources=([zindle-natives-loader]=loader/src/main/java)

# pom_value TAG: the project's own TAG (not a parent's or a dependency's).
pom_value() {
  sed -e 's/<!--.*-->//' "$pom" | sed -n '/<\(parent\|dependencies\|build\|dependencyManagement\)>/,/<\/\(parent\|dependencies\|build\|dependencyManagement\)>/!p' |
    sed -n "s|.*<$1>\([^<]*\)</$1>.*|\1|p" | head -n 1
}
group=$(pom_value groupId)
artifact=$(pom_value artifactId)
version=$(pom_value version)
sources=${3:-${release_sources[$artifact]:-}}
if [ -z "$sources" ]; then
  echo "release-sources: $artifact is of packaging jar but has no source folder in scripts/release-sources.sh's release_sources" >&2
  exit 1
fi
sources=$(cd "$sources" && pwd)
jdk=/usr/lib/jvm/java-17-openjdk-amd64
work=$PWD/build/release/sources-$artifact
rm -rf "$work"
mkdir -p "$work/resources/META-INF"
cp LICENSE "$work/resources/META-INF/LICENSE"
settings=$work/settings.xml
sed -e "s|@LOCAL_REPOSITORY@|$PWD/build/maven/m2|" -e "s/@REPOSITORY_ID@/zindle/" \
  packaging/maven/settings.xml.in >"$settings"
timestamp=$(TZ=UTC git log -1 --date=format-local:%Y-%m-%dT%H:%M:%SZ --format=%cd 2>/dev/null || echo 2026-01-01T00:00:00Z)
sed -e "s|@GROUP@|$group|" -e "s|@ARTIFACT@|$artifact|" -e "s|@VERSION@|$version|" \
  packaging/release/sources-javadoc.xml >"$work/pom.xml"
echo "=== sources and javadoc of $group:$artifact:$version ($sources)"
if ! JAVA_HOME=$jdk mvn -B -o -Daether.offline.protocols=file -Dstyle.color=never -s "$settings" \
    -f "$work/pom.xml" \
    -Dzindle.sources="$sources" -Dzindle.output="$work/target" -Dzindle.timestamp="$timestamp" \
    org.apache.maven.plugins:maven-source-plugin:3.2.1:jar-no-fork \
    org.apache.maven.plugins:maven-javadoc-plugin:3.4.1:jar >"$work/maven.log" 2>&1; then
  sed 's/\x1b\[[0-9;]*m//g' "$work/maven.log" | grep -E '^\[(ERROR|WARNING)\]|warning:|error:' | head -n 30
  echo "release-sources: the sources or javadoc of $artifact failed (log: $work/maven.log)" >&2
  exit 1
fi
if grep -Eq 'warning:|^\[WARNING\] Javadoc' "$work/maven.log"; then
  grep -E 'warning:' "$work/maven.log" | head -n 20
  echo "release-sources: javadoc warned for $artifact (log: $work/maven.log)" >&2
  exit 1
fi
for kind in sources javadoc; do
  jar=$work/target/$artifact-$version-$kind.jar
  # The license beside the files, dated like them.
  (cd "$work/resources" && touch -d "$timestamp" META-INF/LICENSE META-INF &&
    TZ=UTC zip -q -X "$jar" META-INF/LICENSE)
  cp "$jar" "$dest/"
done
