#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The CycloneDX SBOMs (JSON, specification 1.6) of the two components that
# scripts/maven-repo.sh makes, from the JARs it made in WORK and the builds
# they were made from:
#   WORK/zindle-natives-VERSION-cyclonedx.json: each natives JAR (purl with
#     its classifier, SHA-256), and in it each library as a component of its
#     own: its SHA-256, its file in the JAR, its platform, the oldest C
#     library or OS it loads on (the floor of the README's platform table,
#     which the file checks of tests/abi enforce), what it loads from the
#     system; and per platform, the toolchain that built it (C and C++
#     compilers, linker, CMake: name, version, Debian package), read from the
#     build's CMake files and the tools themselves;
#   WORK/zindle-natives-loader-VERSION-cyclonedx.json: the loader's JAR
#     (SHA-256) and the JDK whose javac compiled it.
# Each names the commit it was built from and, when the publisher's settings
# name one, the scm url and the developer (as supplier; not the e-mail, which
# the schema's mailbox rule may refuse, an address at example.invalid for
# one).
# Reproducible: dated by the last commit, in a stable order, the serial
# number a UUID made of the SHA-256 of the rest of the document.
# Usage: scripts/sbom.sh WORK VERSION JDK
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 WORK VERSION JDK" >&2
  exit 2
fi
work=$1 version=$2 jdk=$3
cd "$(dirname "$0")/.."
source packaging/maven/natives.sh
source tests/abi/abi_lib.sh

commit=$(git rev-parse HEAD 2>/dev/null || true)
timestamp=$(TZ=UTC git log -1 --format=%cd --date=format-local:%Y-%m-%dT%H:%M:%SZ 2>/dev/null ||
  echo 2026-01-01T00:00:00Z)
description=$(sed -n 's/^CMAKE_PROJECT_DESCRIPTION:STATIC=//p' "$(natives_build_dir host)/CMakeCache.txt")
# In a jq program: CycloneDX properties of $props, lines of NAME=VALUE, each
# name in the project's namespace.
props='[$props | split("\n")[] | capture("^(?<name>[^=]*)=(?<value>.*)$") | .name |= "korvane.zindle:" + .]'

sha256() { sha256sum | cut -d' ' -f1; }

# remember_packages FILE...: the Debian package that holds each FILE, as a
# purl in purls (dpkg asked once for them all); debian_purl FILE says it.
declare -A purls=()
remember_packages() {
  local file line package version arch
  local -A package_of=() real=() said=()
  for file in "$@"; do real[$(realpath "$file")]=1; done
  # "PACKAGE[:ARCH][, PACKAGE...]: PATH"
  while read -r line; do
    file=${line##*: } package=${line%: *}
    package=${package%%,*}
    [ -z "${real[$file]:-}" ] || package_of[$file]=${package%%:*}
  done < <(dpkg-query -S "${!real[@]}" 2>/dev/null)
  while read -r package version arch; do said[$package]="$version?arch=$arch"; done < \
    <(dpkg-query -W -f='${Package} ${Version} ${Architecture}\n' "${package_of[@]}" 2>/dev/null)
  for file in "${!package_of[@]}"; do
    purls[$file]="pkg:deb/debian/${package_of[$file]}@${said[${package_of[$file]}]}"
  done
}
debian_purl() { echo "${purls[$(realpath "$1")]:-}"; }

# tools REF=PATH=VERSION...: the tools of a build, as components.
tools() {
  local tool ref path version
  for tool in "$@"; do
    IFS='=' read -r ref path version <<<"$tool"
    printf '%s\t%s\t%s\t%s\t%s\n' "$ref" "$(basename "$path")" "$version" \
      "$("$path" --version 2>&1 | head -n 1)" "$(debian_purl "$path")"
  done | jq -Rn '[inputs | split("\t") | {type: "application", "bom-ref": .[0], name: .[1], version: .[2],
    description: .[3], purl: .[4]}]'
}

# cmake_value BUILD FILE VARIABLE: a variable that CMake's compiler file sets.
cmake_value() { sed -n "s/^set($3 \"\(.*\)\")$/\1/p" "$1"/CMakeFiles/*/"$2"; }

# system_needs CLASSIFIER LIBRARY: what the library loads that is not one of
# the JAR's, one a line.
system_needs() {
  case $1 in
    windows-*) llvm-objdump-14 -p "$2" | sed -n 's/^ *DLL Name: //p' ;;
    osx-*) llvm-objdump-14 --macho --dylibs-used "$2" | sed -n '2,$s/^[[:space:]]*\([^ ]*\) .*/\1/p' ;;
    *) llvm-objdump-14 -p "$2" | awk '$1 == "NEEDED" {print $2}' ;;
  esac | grep -v 'zindle' || true
}

# finish FILE: the serial number put in, made of the rest of the document.
finish() {
  local sum
  sum=$(jq -c . "$1.part" | sha256)
  # A name-based UUID's form: version 5, the RFC 4122 variant.
  sum="${sum:0:12}5${sum:13:3}$(printf %x $((16#${sum:16:1} & 3 | 8)))${sum:17:15}"
  jq --arg serial "urn:uuid:${sum:0:8}-${sum:8:4}-${sum:12:4}-${sum:16:4}-${sum:20:12}" \
    '{bomFormat, specVersion, serialNumber: $serial} + .' "$1.part" >"$1"
  rm -f "$1.part"
}

# document ARTIFACT COMPONENTS FORMULATION: the SBOM of one component.
document() {
  local purl="pkg:maven/$natives_group/$1@$version" properties=()
  [ -z "$commit" ] || properties+=("commit=$commit")
  jq -n --arg group "$natives_group" --arg name "$1" --arg version "$version" --arg purl "$purl" \
    --arg timestamp "$timestamp" --arg description "$description" --arg scm "$(release_setting scm.url)" \
    --arg developer "$(release_setting developer.name)" \
    --argjson components "$2" --argjson formulation "$3" \
    --arg props "$(printf '%s\n' "${properties[@]}")" '{
      bomFormat: "CycloneDX", specVersion: "1.6", version: 1,
      metadata: ({
        timestamp: $timestamp,
        lifecycles: [{phase: "build"}],
        tools: {components: [{type: "application", group: $group, name: "zindle scripts/sbom.sh", version: $version}]},
        component: ({type: "library", "bom-ref": $purl, group: $group, name: $name, version: $version,
          description: $description, licenses: [{license: {id: "Apache-2.0"}}], purl: $purl}
          + if $scm == "" then {} else {externalReferences: [{type: "vcs", url: $scm}]} end),
        properties: '"$props"'
      } + if $developer == "" then {} else
        {supplier: {name: $developer}}
      end),
      components: $components,
      formulation: $formulation
    }'
}

# Each platform's toolchain, as CMake found it (macOS links with ld64.lld):
# REF=PATH=VERSION per tool.
declare -A toolchain=()
for classifier in "${natives_classifiers[@]}"; do
  build=$(natives_build_dir "${natives_preset[$classifier]}")
  linker=$(sed -n 's/^ZINDLE_LD64_LLD:FILEPATH=//p' "$build/CMakeCache.txt")
  [ -n "$linker" ] || linker=$(sed -n 's/^CMAKE_LINKER:FILEPATH=//p' "$build/CMakeCache.txt")
  toolchain[$classifier]="build:$classifier:cc=$(cmake_value "$build" CMakeCCompiler.cmake CMAKE_C_COMPILER)=$(
      cmake_value "$build" CMakeCCompiler.cmake CMAKE_C_COMPILER_VERSION)
build:$classifier:cxx=$(cmake_value "$build" CMakeCXXCompiler.cmake CMAKE_CXX_COMPILER)=$(
      cmake_value "$build" CMakeCXXCompiler.cmake CMAKE_CXX_COMPILER_VERSION)
build:$classifier:linker=$linker=$("$linker" --version 2>&1 | head -n 1 | grep -Eo '[0-9]+\.[0-9]+(\.[0-9]+)?' | head -n 1)
build:$classifier:cmake=$(command -v cmake)=$(basename "$(dirname "$(ls "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)")")"
done
mapfile -t tool_paths < <(printf '%s\n' "${toolchain[@]}" | cut -d= -f2)
remember_packages "${tool_paths[@]}" "$jdk/bin/javac"

# The natives: a component per JAR, holding one per library.
jars=() formulas=()
for classifier in "${natives_classifiers[@]}"; do
  preset=${natives_preset[$classifier]}
  build=$(natives_build_dir "$preset")
  jar=$work/$natives_artifact-$version-$classifier.jar
  jar_purl="pkg:maven/$natives_group/$natives_artifact@$version?classifier=$classifier&type=jar"
  floor=$(abi_floor "$preset")
  [ -n "$floor" ] || { echo "sbom: README.md states no floor for preset $preset" >&2; exit 1; }
  read -r -a libs <<<"$(natives_libraries "$classifier")"
  libraries=() refs=()
  for lib in "${libs[@]:1}"; do
    file=META-INF/native/$classifier/$lib
    ref="$jar_purl#$file"
    refs+=("$ref")
    properties=("platform=$classifier" "file=$file" "floor=$floor" "built-by=build:$classifier")
    unzip -p "$jar" "$file" >"$work/sbom-library"
    while read -r need; do
      [ -z "$need" ] || properties+=("needs=$need")
    done < <(system_needs "$classifier" "$work/sbom-library")
    libraries+=("$(jq -n --arg ref "$ref" --arg name "$(sed -E 's/(\.so\.0|-0\.dll|\.0\.dylib)$//' <<<"$lib")" \
      --arg version "$version" --arg sha "$(sha256 <"$work/sbom-library")" \
      --arg props "$(printf '%s\n' "${properties[@]}")" \
      '{type: "library", "bom-ref": $ref, name: $name, version: $version,
        hashes: [{alg: "SHA-256", content: $sha}], purl: $ref, properties: '"$props"'}')")
  done
  rm -f "$work/sbom-library"
  jars+=("$(jq -n --arg ref "$jar_purl" --arg group "$natives_group" --arg name "$natives_artifact" \
    --arg version "$version" --arg sha "$(sha256 <"$jar")" --arg classifier "$classifier" \
    --argjson libraries "$(printf '%s\n' "${libraries[@]}" | jq -s .)" \
    '{type: "library", "bom-ref": $ref, group: $group, name: $name, version: $version,
      hashes: [{alg: "SHA-256", content: $sha}], purl: $ref,
      properties: [{name: "korvane.zindle:platform", value: $classifier}], components: $libraries}')")

  mapfile -t tools_of < <(printf '%s\n' "${toolchain[$classifier]}")
  formulas+=("$(jq -n --arg ref "build:$classifier" --arg preset "$preset" \
    --argjson tools "$(tools "${tools_of[@]}")" \
    --argjson outputs "$(printf '%s\n' "${refs[@]}" | jq -R . | jq -s .)" \
    '{"bom-ref": $ref, components: $tools,
      properties: ([{name: "korvane.zindle:preset", value: $preset}]
        + [$outputs[] | {name: "korvane.zindle:output", value: .}])}')")
done
out=$work/$natives_artifact-$version-cyclonedx.json
document "$natives_artifact" "$(printf '%s\n' "${jars[@]}" | jq -s .)" \
  "$(printf '%s\n' "${formulas[@]}" | jq -s .)" >"$out.part"
finish "$out"

# The loader: its JAR, and the javac that compiled it.
jar=$work/$loader_artifact-$version.jar
jar_purl="pkg:maven/$natives_group/$loader_artifact@$version?type=jar"
javac=$(jq -n --arg ref "build:loader:javac" --arg says "$("$jdk/bin/javac" -version 2>&1)" \
  --arg purl "$(debian_purl "$jdk/bin/javac")" \
  '{type: "application", "bom-ref": $ref, name: "javac", version: ($says | sub("^javac "; "")),
    description: $says, purl: $purl}')
out=$work/$loader_artifact-$version-cyclonedx.json
document "$loader_artifact" \
  "$(jq -n --arg ref "$jar_purl" --arg group "$natives_group" --arg name "$loader_artifact" \
    --arg version "$version" --arg sha "$(sha256 <"$jar")" \
    '[{type: "library", "bom-ref": $ref, group: $group, name: $name, version: $version,
      hashes: [{alg: "SHA-256", content: $sha}], purl: $ref,
      properties: [{name: "korvane.zindle:built-by", value: "build:loader"}]}]')" \
  "$(jq -n --argjson javac "$javac" '[{"bom-ref": "build:loader", components: [$javac],
    properties: [{name: "korvane.zindle:release", value: "8, module-info for 9"}]}]')" >"$out.part"
finish "$out"
