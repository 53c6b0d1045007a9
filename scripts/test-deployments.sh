#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The natives in the ways applications are packaged and run: each case of
# tests/deployments (the list below, in order) builds a small application
# with the shipped natives JARs, the loader's JAR and a managed library (the
# test fixtures' classes), packaged as users package it, and runs it in real
# JVMs under -Xcheck:jni, failing on any JVM warning the case does not
# expect. This script lays out the repository (scripts/maven-repo.sh),
# prepares the JDKs (scripts/jdks.sh) and runs the cases one after another;
# the shade plugin is Debian's; what Debian lacks (Spring Boot's plugin,
# Tomcat 11) comes from Maven Central through a checked cache
# (tests/deployments/lib.sh).
# A case that does not apply to a JDK says so ("not applicable: ..."), and
# the test command lists it under its table.
# Usage: scripts/test-deployments.sh [CASE...]   (default: every case)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source packaging/maven/natives.sh
source scripts/jdks.sh
source scripts/progress.sh
cases=(shaded-jar module-path jlink spring-boot tomcat native-access)
[ $# -eq 0 ] || cases=("$@")
ensure_stage_packages maven deployments
jdks_prepare 8 11 17 25 current

root=$PWD/build/deployments
mkdir -p "$root"
repo=$root/repo
bash scripts/maven-repo.sh "$repo" >"$root/maven-repo.log" 2>&1 ||
  { tail -n 30 "$root/maven-repo.log"; echo "FAIL: the repository (log: $root/maven-repo.log)"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$(natives_build_dir host)/CMakeCache.txt")

# The managed library: the fixtures' classes (OpaqueMemory, the Ref classes,
# the exceptions, the winapi classes) for the Java 8 API, as
# korvane.zindle.test:zindle-managed in the repository, with its checksums.
# (The host build compiles them, with the runner and the library with no
# code that show JDK 8's own line under -Xcheck:jni.)
[ -f build/host/CMakeCache.txt ] || cmake --preset host >/dev/null
cmake --build --preset host --target zindle-empty zindle_jvm_classes >/dev/null
managed_dir=$repo/korvane/zindle/test/zindle-managed/$version
rm -rf "$managed_dir"
mkdir -p "$managed_dir"
jdk17=${jdk_home[17]}
managed=$managed_dir/zindle-managed-$version.jar
"$jdk17/bin/jar" --create --file "$managed" --date="$(git log -1 --format=%cI 2>/dev/null || echo 2026-01-01T00:00:00Z)" \
  -C build/host/tests/jvm/classes/fixtures korvane
cat >"$managed_dir/zindle-managed-$version.pom" <<POM
<?xml version="1.0" encoding="UTF-8"?>
<project xmlns="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <groupId>korvane.zindle.test</groupId>
  <artifactId>zindle-managed</artifactId>
  <version>$version</version>
</project>
POM
for file in "$managed_dir"/*; do
  md5sum "$file" | cut -d' ' -f1 >"$file.md5"
  sha1sum "$file" | cut -d' ' -f1 >"$file.sha1"
done


export ZINDLE_DEPLOY_REPO=$repo ZINDLE_DEPLOY_VERSION=$version ZINDLE_DEPLOY_MANAGED=$managed
export ZINDLE_DEPLOY_LOADER=$repo/korvane/zindle/$loader_artifact/$version/$loader_artifact-$version.jar
export ZINDLE_DEPLOY_APP=$PWD/tests/deployments/app ZINDLE_DEPLOY_LOGS=$root/logs
export ZINDLE_DEPLOY_MAVEN_JDK=$jdk17
export ZINDLE_DEPLOY_RUNNER=$PWD/build/host/tests/jvm/classes/runner
export ZINDLE_DEPLOY_EMPTY_LIBRARY=$PWD/build/host/lib/libzindle-empty.so
majors=(8 11 17 25 "$jdk_current")
export ZINDLE_DEPLOY_MAJORS="${majors[*]}"
ZINDLE_DEPLOY_JDKS=$(for major in "${majors[@]}"; do printf '%s=%s ' "$major" "${jdk_home[$major]}"; done)
export ZINDLE_DEPLOY_JDKS

failed=()
for name in "${cases[@]}"; do
  script=tests/deployments/$name.sh
  [ -f "$script" ] || { echo "FAIL: no such case: $script"; failed+=("$name"); continue; }
  echo "--- $name"
  progress "$name: started"
  began=$SECONDS
  if bash "$script"; then
    progress "$name: passed in $((SECONDS - began)) s"
  else
    progress "$name: FAILED in $((SECONDS - began)) s (logs in $root/logs/$name)"
    failed+=("$name")
  fi
done
if [ "${#failed[@]}" -ne 0 ]; then
  echo "deployments: failed: ${failed[*]} (logs in $root/logs)"
  exit 1
fi
echo "deployments: passed"
