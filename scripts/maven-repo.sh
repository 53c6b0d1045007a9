#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the natives JARs, one per platform, and the loader's JAR, and lays
# out a file-based Maven repository in OUTDIR that holds them:
# korvane/zindle/zindle-natives/ with maven-metadata.xml and VERSION/ (the
# POM, a JAR per classifier: a multi-release JAR whose module,
# korvane.zindle.natives.CLASSIFIER with - as ., is in META-INF/versions/9),
# and korvane/zindle/zindle-natives-loader/ with
# maven-metadata.xml and VERSION/ (the POM and the JAR: NativeLoader for the
# Java 8 API, with its module-info in META-INF/versions/9), and beside each
# POM the component's CycloneDX SBOM (ARTIFACT-VERSION-cyclonedx.json, made
# by scripts/sbom.sh), each file with its .md5, .sha1, .sha256 and .sha512.
# Upload the tree to any repository manager, or point a build at it as a
# file:// repository (unsigned:
# scripts/release.sh makes the signed bundle for Maven Central). Works offline;
# installs what it needs from Debian.
# Usage: scripts/maven-repo.sh OUTDIR
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
mkdir -p "$1"
outdir=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
source scripts/lib.sh
source packaging/maven/natives.sh

ensure_host_packages
ensure_packages maven libmaven-deploy-plugin-java jq llvm-14
jdk=/usr/lib/jvm/java-17-openjdk-amd64
work=build/maven
mkdir -p "$work"
# Entries dated by the last commit, not by the build: the same libraries give
# the same JAR.
date=$(git log -1 --format=%cI 2>/dev/null || echo 2026-01-01T00:00:00Z)

version=""
jars=()
for classifier in "${natives_classifiers[@]}"; do
  preset=${natives_preset[$classifier]}
  build=$(natives_build_dir "$preset")
  echo "=== $classifier (preset $preset, $build)"
  # shellcheck disable=SC2086 # a word per package
  ensure_packages ${natives_toolchain[$preset]}
  natives_build "$preset"
  this_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  if [ -n "$version" ] && [ "$this_version" != "$version" ]; then
    echo "$build is version $this_version, the others $version" >&2
    exit 1
  fi
  version=$this_version

  stage=$work/$classifier
  rm -rf "$stage"
  cmake --install "$build" --prefix "$stage/install" >/dev/null
  read -r -a libs <<<"$(natives_libraries "$classifier")"
  from=$stage/install/${libs[0]}
  libs=("${libs[@]:1}")
  # Exactly the libraries of the list: a new one must be added there first.
  found=$(find "$from" -maxdepth 1 -type f \( -name '*.so.*' -o -name '*.dll' -o -name '*.dylib' \) \
    -printf '%f\n' | LC_ALL=C sort)
  if [ "$found" != "$(printf '%s\n' "${libs[@]}" | LC_ALL=C sort)" ]; then
    echo "$classifier: the install tree holds $(echo "$found" | tr '\n' ' '), the list ${libs[*]}" >&2
    exit 1
  fi

  native=$stage/jar/META-INF/native/$classifier
  mkdir -p "$native"
  cp LICENSE "$stage/jar/META-INF/LICENSE"
  for lib in "${libs[@]}"; do
    cp "$from/$lib" "$native/"
    (cd "$native" && sha256sum "$lib" >"$lib.sha256")
  done
  cat >"$native/zindle-natives.properties" <<PROPERTIES
# zindle natives for $classifier; the libraries in load order
platform=$classifier
version=$version
libraries=${libs[*]}
PROPERTIES
  cat >"$stage/MANIFEST.MF" <<MANIFEST
Implementation-Title: $natives_artifact
Implementation-Vendor: korvane
Implementation-Version: $version
Zindle-Platform: $classifier
Zindle-Libraries: ${libs[*]}
MANIFEST
  # Its module (natives_module) in META-INF/versions/9, as the loader's.
  natives_module_info "$jdk" "$classifier" "$stage"
  jar=$work/$natives_artifact-$version-$classifier.jar
  rm -f "$jar"
  "$jdk/bin/jar" --create --file "$jar" --manifest "$stage/MANIFEST.MF" --date="$date" -C "$stage/jar" META-INF \
    --release 9 -C "$stage/classes-9" .
  jars+=("$jar")
done

# The loader: its classes for the Java 8 API, and its module descriptor
# compiled for Java 9 against them, in a multi-release JAR.
echo "=== $loader_artifact"
stage=$work/loader
rm -rf "$stage"
mapfile -t loader_sources < <(find loader/src/main/java -name '*.java' | LC_ALL=C sort)
"$jdk/bin/javac" --release 8 -Xlint:all,-options -Werror -encoding UTF-8 -d "$stage/classes" "${loader_sources[@]}"
"$jdk/bin/javac" --release 9 -Xlint:all -Werror -encoding UTF-8 -d "$stage/classes-9" \
  --patch-module "$loader_module=$stage/classes" loader/src/main/java9/module-info.java
mkdir -p "$stage/classes/META-INF"
cp LICENSE "$stage/classes/META-INF/LICENSE"
cat >"$stage/MANIFEST.MF" <<MANIFEST
Implementation-Title: $loader_artifact
Implementation-Vendor: korvane
Implementation-Version: $version
MANIFEST
loader_jar=$work/$loader_artifact-$version.jar
rm -f "$loader_jar"
"$jdk/bin/jar" --create --file "$loader_jar" --manifest "$stage/MANIFEST.MF" --date="$date" \
  -C "$stage/classes" . --release 9 -C "$stage/classes-9" .
loader_pom=$work/$loader_artifact-$version.pom
sed -e "s/@GROUP@/$natives_group/" -e "s/@ARTIFACT@/$loader_artifact/" -e "s/@VERSION@/$version/" \
  -e "s/@MODULE@/$loader_module/" -e "s/@NATIVES@/$natives_group:$natives_artifact:$version/" \
  -e "s/@DESCRIPTION@/$(sed -n 's/^CMAKE_PROJECT_DESCRIPTION:STATIC=//p' "$build/CMakeCache.txt")/" \
  packaging/maven/zindle-natives-loader.pom.in >"$loader_pom"
release_pom_fill "$loader_pom"

pom=$work/$natives_artifact-$version.pom
sed -e "s/@GROUP@/$natives_group/" -e "s/@ARTIFACT@/$natives_artifact/" -e "s/@VERSION@/$version/" \
  -e "s/@CLASSIFIERS@/${natives_classifiers[*]}/" \
  -e "s/@DESCRIPTION@/$(sed -n 's/^CMAKE_PROJECT_DESCRIPTION:STATIC=//p' "$build/CMakeCache.txt")/" \
  packaging/maven/zindle-natives.pom.in >"$pom"
# The license, and the url, developers and scm of the publisher's settings
# (packaging/release.properties; what is unset is left out here).
release_pom_fill "$pom"
# The SBOMs (CycloneDX), published beside the POMs: what each component's
# JARs hold, and what built them.
bash scripts/sbom.sh "$work" "$version" "$jdk"
natives_sbom=$work/$natives_artifact-$version-cyclonedx.json
loader_sbom=$work/$loader_artifact-$version-cyclonedx.json

settings=$work/settings.xml
sed -e "s|@LOCAL_REPOSITORY@|$PWD/$work/m2|" -e "s/@REPOSITORY_ID@/$natives_repository_id/" \
  packaging/maven/settings.xml.in >"$settings"

echo "=== repository $outdir"
artifact_dir=$outdir/${natives_group//.//}/$natives_artifact
rm -rf "${artifact_dir:?}/$version"
# deploy-file refuses -o; every repository but the target is file:// anyway.
join() { local IFS=,; echo "$*"; }
types=$(for _ in "${jars[@]}"; do echo jar; done)
# shellcheck disable=SC2086 # a word per type
if ! JAVA_HOME=$jdk mvn -B -s "$settings" \
    org.apache.maven.plugins:maven-deploy-plugin:3.0.0:deploy-file \
    -Dfile="$pom" -DpomFile="$pom" -Dpackaging=pom \
    -Dfiles="$(join "${jars[@]}" "$natives_sbom")" -Dclassifiers="$(join "${natives_classifiers[@]}" cyclonedx)" \
    -Dtypes="$(join $types json)" \
    -DrepositoryId="$natives_repository_id" -Durl="file://$outdir" >"$work/deploy.log" 2>&1; then
  cat "$work/deploy.log"
  exit 1
fi
loader_dir=$outdir/${natives_group//.//}/$loader_artifact
rm -rf "${loader_dir:?}/$version"
if ! JAVA_HOME=$jdk mvn -B -s "$settings" \
    org.apache.maven.plugins:maven-deploy-plugin:3.0.0:deploy-file \
    -Dfile="$loader_jar" -DpomFile="$loader_pom" -Dpackaging=jar \
    -Dfiles="$loader_sbom" -Dclassifiers=cyclonedx -Dtypes=json \
    -DrepositoryId="$natives_repository_id" -Durl="file://$outdir" >"$work/deploy-loader.log" 2>&1; then
  cat "$work/deploy-loader.log"
  exit 1
fi
# Maven writes .md5 and .sha1; add the stronger sums beside them.
find "$artifact_dir" "$loader_dir" -type f ! -name '*.md5' ! -name '*.sha1' ! -name '*.sha256' ! -name '*.sha512' |
  while read -r file; do
    sha256sum "$file" | cut -d' ' -f1 >"$file.sha256"
    sha512sum "$file" | cut -d' ' -f1 >"$file.sha512"
  done
(cd "$outdir" && find "${natives_group//.//}/$natives_artifact" "${natives_group//.//}/$loader_artifact" -type f |
  LC_ALL=C sort)
