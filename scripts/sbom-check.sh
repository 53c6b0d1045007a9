#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the SBOMs of a repository (scripts/maven-repo.sh's, or the release's
# of scripts/release.sh): beside the POM of each of the project's components
# (zindle-natives, zindle-natives-loader) its SBOM
# (ARTIFACT-VERSION-cyclonedx.json), valid against the CycloneDX schema by
# the CycloneDX library (org.cyclonedx:cyclonedx-core-java, pinned in
# packaging/sbom/cyclonedx-check.xml, from Maven Central through
# scripts/central-maven.sh: cached, offline once cached); each JAR the SBOM
# lists is in the repository with the SHA-256 it states, and each library it
# lists in a JAR is there (unzipped) with the SHA-256 it states; every JAR of
# the component and every library in a natives JAR is listed.
# Prints a FAIL line for each fault, and fails if there is one.
# Usage: scripts/sbom-check.sh REPOSITORY
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 REPOSITORY" >&2
  exit 2
fi
repository=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/central-maven.sh
source packaging/maven/natives.sh
ensure_packages maven jq unzip
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sha256() { sha256sum | cut -d' ' -f1; }

# Each of the project's components has its SBOM; another one's is checked
# when it has one.
sboms=()
while read -r pom; do
  sbom=${pom%.pom}-cyclonedx.json
  if [ -f "$sbom" ]; then
    sboms+=("$sbom")
  elif [[ " $natives_artifact $loader_artifact " == *" $(basename "$(dirname "$(dirname "$pom")")") "* ]]; then
    fail "${pom#"$repository/"}: no SBOM beside it ($(basename "$sbom"))"
  fi
done < <(find "$repository" -name '*.pom' | LC_ALL=C sort)
[ "${#sboms[@]}" -gt 0 ] || fail "$repository holds no SBOM"

echo "--- the CycloneDX schema"
# The library's class path, kept in the cache once Maven has resolved it
# there; Maven runs again when a JAR of it is missing.
classpath=$(central_maven_cache)/cyclonedx-core-java-13.5.0.classpath
missing=yes
if [ -f "$classpath" ]; then
  missing=
  while read -r -d: jar || [ -n "$jar" ]; do [ -f "$jar" ] || missing=yes; done <"$classpath"
fi
if [ -z "$missing" ] || { central_maven cyclonedx-core-java-13.5.0 "$work/resolve.log" -f packaging/sbom/cyclonedx-check.xml \
    dependency:build-classpath -Dmdep.outputFile="$work/classpath" && mv "$work/classpath" "$classpath"; }; then
  /usr/lib/jvm/java-17-openjdk-amd64/bin/java -Dslf4j.internal.verbosity=ERROR -cp "$(cat "$classpath")" \
    packaging/sbom/SbomValidate.java "${sboms[@]}" | sed "s|$repository/||g" >"$work/validate.log" || true
  cat "$work/validate.log"
  failures=$((failures + $(grep -c '^FAIL' "$work/validate.log" || true)))
  [ "$(grep -c ': valid CycloneDX' "$work/validate.log" || true)" -eq "${#sboms[@]}" ] ||
    fail "not every SBOM was found valid"
else
  fail "the CycloneDX library could not be had (the lines above say what to do)"
fi

echo "--- the SBOMs against the files"
for sbom in "${sboms[@]}"; do
  dir=$(dirname "$sbom")
  rel=${sbom#"$repository/"}
  base=$(basename "${sbom%-cyclonedx.json}")
  jars=0 libraries=0
  # Per JAR: its purl and SHA-256; per library in it: its file and SHA-256.
  while IFS=$'\t' read -r kind purl sha file; do
    if [ "$kind" = jar ]; then
      classifier=$(sed -n 's/.*[?&]classifier=\([^&#]*\).*/\1/p' <<<"$purl")
      jar=$dir/$base${classifier:+-$classifier}.jar
      jars=$((jars + 1))
      if [ ! -f "$jar" ]; then
        fail "$rel lists $purl, which the repository lacks ($(basename "$jar"))"
      elif [ "$(sha256 <"$jar")" != "$sha" ]; then
        fail "$rel: $(basename "$jar") has not the SHA-256 it states ($sha)"
      fi
    elif [ -f "$jar" ]; then
      libraries=$((libraries + 1))
      if ! unzip -p "$jar" "$file" >"$work/library" 2>/dev/null; then
        fail "$rel lists $file in $(basename "$jar"), which lacks it"
      elif [ "$(sha256 <"$work/library")" != "$sha" ]; then
        fail "$rel: $file in $(basename "$jar") has not the SHA-256 it states ($sha)"
      fi
    fi
  done < <(jq -r '.components[] | select(.purl | startswith("pkg:maven/")) |
      (["jar", .purl, (.hashes[] | select(.alg == "SHA-256") .content), ""] | @tsv),
      (.components // [] | .[] | ["library", .purl, (.hashes[] | select(.alg == "SHA-256") .content),
        (.properties[] | select(.name == "korvane.zindle:file") .value)] | @tsv)' "$sbom")
  # Every JAR of the component listed, and every library in a natives JAR
  # (as JAR!FILE).
  diff -u <(jq -r --arg base "$base" '.components[] | select(.purl | startswith("pkg:maven/")) |
      ($base + ((.purl | capture("classifier=(?<c>[^&#]*)") | "-" + .c) // "") + ".jar") as $jar |
      $jar, (.components // [] | .[].properties[] | select(.name == "korvane.zindle:file") | $jar + "!" + .value)' \
      "$sbom" | LC_ALL=C sort) \
    <(find "$dir" -maxdepth 1 -name "$base*.jar" ! -name '*-sources.jar' ! -name '*-javadoc.jar' | LC_ALL=C sort |
      while read -r jar; do
        basename "$jar"
        unzip -Z1 "$jar" | grep '^META-INF/native/' | grep -v -e '/$' -e '\.sha256$' -e '\.properties$' |
          sed "s|^|$(basename "$jar")!|"
      done | LC_ALL=C sort) >"$work/diff" ||
    fail "$rel: what it lists (- SBOM, + repository): $(grep '^[-+][^-+]' "$work/diff" | tr '\n' ' ')"
  echo "$rel: $jars JARs and $libraries libraries, each the SHA-256 it states"
done

if [ "$failures" -ne 0 ]; then
  echo "SBOM check: $failures failed"
  exit 1
fi
echo "SBOM check: passed"
