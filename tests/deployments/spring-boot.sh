#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Spring Boot executable JARs: the application repackaged by Spring Boot's
# Maven plugin (tests/deployments/spring-boot/pom.xml), its newest 3.x and
# 4.x, with the loader, the managed library and this platform's natives JAR
# in BOOT-INF/lib, started with java -jar. Spring Boot 3.2 and later read
# nested JARs through their own JarFile, whose getEntry reports an entry's
# size and CRC-32 as -1: the loader must still find, check and load the
# natives. Spring Boot 3 and 4 need Java 17.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

classifier=linux-x86_64
natives_entry=BOOT-INF/lib/zindle-natives-$deploy_version-$classifier.jar
for line in 3 4; do
  project=$deploy_work/boot$line
  mkdir -p "$project/src/main/java"
  cp "$(dirname "$0")/spring-boot/pom.xml" "$project/pom.xml"
  cp -R "$deploy_app/." "$project/src/main/java/"
  progress "spring-boot: building the Spring Boot $line executable JAR"
  deploy_mvn "$deploy_logs/build-boot$line.log" -f "$project/pom.xml" -P "boot$line" package || continue
  jar=$project/target/use-natives-boot-1.0.0.jar
  boot=$(sed -n 's/^\[INFO\] --- spring-boot-maven-plugin:\([^:]*\):repackage.*/\1/p' "$deploy_logs/build-boot$line.log" | head -n 1)
  listing=$(unzip -Z1 "$jar")
  manifest=$(unzip -p "$jar" META-INF/MANIFEST.MF | tr -d '\r')
  for entry in "$natives_entry" "BOOT-INF/lib/zindle-natives-loader-$deploy_version.jar" \
      "BOOT-INF/lib/zindle-managed-$deploy_version.jar" BOOT-INF/classes/korvane/zindle/deploy/UseNatives.class; do
    grep -qxF "$entry" <<<"$listing" || fail "Spring Boot $boot: the executable JAR lacks $entry"
  done
  grep -qx 'Main-Class: org.springframework.boot.loader.launch.JarLauncher' <<<"$manifest" ||
    fail "Spring Boot $boot: the executable JAR's Main-Class is not Spring Boot's JarLauncher: $(grep '^Main-Class' <<<"$manifest")"
  grep -qx 'Enable-Native-Access: ALL-UNNAMED' <<<"$manifest" ||
    fail "Spring Boot $boot: the executable JAR's manifest lacks Enable-Native-Access: ALL-UNNAMED"
  for major in "${deploy_majors[@]}"; do
    if [ "$major" -lt 17 ]; then
      not_applicable "$major" "Spring Boot $line needs Java 17"
      continue
    fi
    java=$(deploy_jdk "$major")/bin/java
    log=$deploy_logs/boot$line-jdk$major.log
    status=0
    deploy_java "$log" "$java" -jar "$jar" || status=$?
    deploy_expect_used "Spring Boot $boot, JDK $major, java -jar (natives in $natives_entry)" "$log" "$java" "$status"
  done
done
deploy_end
