#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A shaded uber JAR (tests/deployments/shaded-jar/pom.xml): the application,
# the loader, the managed library and the natives JARs of two platforms
# merged by maven-shade-plugin (Debian's) into one JAR, started with java -jar on every
# JDK of the run. The loader must pick this platform's folder of the two
# and load from it; the uber JAR must hold both platforms' folders whole
# and no module-info.class.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

project=$deploy_work/shaded
mkdir -p "$project/src/main/java"
cp "$(dirname "$0")/shaded-jar/pom.xml" "$project/pom.xml"
cp -R "$deploy_app/." "$project/src/main/java/"
progress "shaded-jar: building the uber JAR"
deploy_mvn_debian "$deploy_logs/build.log" -f "$project/pom.xml" package || deploy_end
jar=$project/target/use-natives-shaded-1.0.0-shaded.jar
# Files that two JARs hold (a module descriptor in each natives JAR, say)
# are silently dropped but for one: the POM's filters leave none.
overlaps=$(grep -A3 'overlapping resource' "$deploy_logs/build.log")
[ -z "$overlaps" ] || fail "the shade found files held twice (log: $deploy_logs/build.log): $(echo "$overlaps" | tr '\n' ' ' | cut -c1-400)"
listing=$(unzip -Z1 "$jar") || fail "the uber JAR $jar cannot be listed"

# Each platform's folder as its natives JAR holds it: the descriptor and
# every library it names, with its checksum file.
for classifier in linux-x86_64 windows-x86_64; do
  folder=META-INF/native/$classifier
  natives=$(deploy_natives "$classifier")
  expected=$(unzip -Z1 "$natives" | grep "^$folder/." | LC_ALL=C sort)
  held=$(grep "^$folder/." <<<"$listing" | LC_ALL=C sort)
  [ "$held" = "$expected" ] || fail "the uber JAR's $folder is not the natives JAR's: $(diff <(echo "$expected") <(echo "$held") | tr '\n' ' ')"
  for name in $(unzip -p "$natives" "$folder/zindle-natives.properties" | sed -n 's/^libraries=//p'); do
    grep -qxF "$folder/$name" <<<"$listing" && grep -qxF "$folder/$name.sha256" <<<"$listing" ||
      fail "the uber JAR lacks $folder/$name or its checksum"
  done
  cmp -s <(unzip -p "$jar" "$folder/zindle-natives.properties") <(unzip -p "$natives" "$folder/zindle-natives.properties") ||
    fail "the uber JAR's $folder/zindle-natives.properties is not the natives JAR's"
done
echo "the uber JAR holds META-INF/native/linux-x86_64 and META-INF/native/windows-x86_64 as their natives JARs do"
modules=$(grep 'module-info\.class$' <<<"$listing")
[ -z "$modules" ] || fail "the uber JAR holds module descriptors: $(echo "$modules" | tr '\n' ' ')"
manifest=$(unzip -p "$jar" META-INF/MANIFEST.MF | tr -d '\r')
grep -qx 'Main-Class: korvane.zindle.deploy.UseNatives' <<<"$manifest" ||
  fail "the uber JAR's manifest names no Main-Class korvane.zindle.deploy.UseNatives"

for major in "${deploy_majors[@]}"; do
  java=$(deploy_jdk "$major")/bin/java
  log=$deploy_logs/jdk$major.log
  status=0
  deploy_java "$log" "$java" -jar "$jar" || status=$?
  deploy_expect_used "uber JAR of two platforms, JDK $major, java -jar" "$log" "$java" "$status" &&
    { grep -q '^natives: used, loaded from .*/linux-x86_64/' "$log" || fail "JDK $major: loaded from no linux-x86_64 folder: $(grep -m1 '^natives' "$log")"; }
done
deploy_end
