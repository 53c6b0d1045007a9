#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The natives as the JVM world consumes them: scripts/maven-repo.sh lays out
# the Maven repository (every platform's natives JAR) in build/maven-repo;
# then each JAR's files, manifest and checksums are checked, the SBOMs
# validated and held against the JARs and the libraries in them
# (scripts/sbom-check.sh), and
# examples/maven-consumer is built offline against the repository: its JUnit 5
# tests (the reference loader extracting and loading this platform's JAR,
# OpaqueMemory and a throw, separate JVMs extracting at once, damaged files,
# unusable folders, two builds of one version, JVMs of uids without a name
# against another uid's folders when run as root) run under -Xcheck:jni,
# Maven itself and its test JVMs on JDK 17, 11 and 25 of the JDK matrix, and
# Maven on 17 with its test JVMs (Surefire's forks) on JDK 8 and sid's newest
# release (scripts/jdks.sh fetches them; one that cannot be had fails the
# stage), and on any ZINDLE_MACHINE_JDKS. The loader's JAR
# (zindle-natives-loader, which the consumer resolves from the repository) is
# checked too: Java 8 classes and a module descriptor for JDK 9 and later;
# its sources compile for the Java 8 API with each of those JDKs. The tests that run the natives in a
# Spring Boot executable JAR take Spring Boot's loader from Maven Central,
# pinned (scripts/maven-central.sh); one that cannot be had fails the stage.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source packaging/maven/natives.sh
source scripts/jdks.sh
source scripts/progress.sh
source scripts/surefire-report.sh
source scripts/maven-central.sh
ensure_stage_packages maven
jdks_prepare 17 11 25 8 current
# Maven's own JDK where the test JVMs run on another (JDK 8, the newest release).
fork_majors=" 8 $jdk_current "
repo=build/maven-repo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

spring_boot_loader=
if central_fetch spring-boot-loader; then
  spring_boot_loader=$central_file
else
  fail "Spring Boot's loader for the tests of an executable JAR (the line above says what to do)"
fi

bash scripts/maven-repo.sh "$repo"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$(natives_build_dir host)/CMakeCache.txt")
artifact_dir=$repo/${natives_group//.//}/$natives_artifact
loader_dir=$repo/${natives_group//.//}/$loader_artifact
loader_jar=$loader_dir/$version/$loader_artifact-$version.jar

echo "--- repository layout and checksums"
expected_repository() {
  local file
  for file in maven-metadata.xml "$version/$natives_artifact-$version.pom" \
      $(printf "$version/$natives_artifact-$version-%s.jar " "${natives_classifiers[@]}") \
      "$version/$natives_artifact-$version-cyclonedx.json"; do
    printf '%s\n' "$file" "$file.md5" "$file.sha1" "$file.sha256" "$file.sha512"
  done | LC_ALL=C sort
}
diff -u <(expected_repository) <(cd "$artifact_dir" && find . -type f -printf '%P\n' | LC_ALL=C sort) \
  || fail "repository files (- expected, + found)"
diff -u <(for file in maven-metadata.xml "$version/$loader_artifact-$version".{jar,pom} \
    "$version/$loader_artifact-$version-cyclonedx.json"; do
    printf '%s\n' "$file" "$file.md5" "$file.sha1" "$file.sha256" "$file.sha512"
  done | LC_ALL=C sort) <(cd "$loader_dir" && find . -type f -printf '%P\n' | LC_ALL=C sort) \
  || fail "the loader's repository files (- expected, + found)"
for file in "$artifact_dir"/maven-metadata.xml "$artifact_dir/$version"/*.{pom,jar,json} \
    "$loader_dir"/maven-metadata.xml "$loader_dir/$version"/*.{pom,jar,json}; do
  for sum in md5 sha1 sha256 sha512; do
    [ "$(cat "$file.$sum" 2>/dev/null)" = "$("${sum}sum" "$file" | cut -d' ' -f1)" ] \
      || fail "$file.$sum does not match the file"
  done
done
grep -q "<release>$version</release>" "$artifact_dir/maven-metadata.xml" \
  || fail "maven-metadata.xml does not name release $version"
grep -q "<release>$version</release>" "$loader_dir/maven-metadata.xml" \
  || fail "the loader's maven-metadata.xml does not name release $version"

# stripped_problems LIBRARY: what a shipped library carries beyond what its
# loader needs: debug sections, and symbols in its symbol table other than
# exported ones (ELF and PE keep their exports in tables of their own, so
# any symbol there is too much; Mach-O keeps its exports there).
stripped_problems() {
  local sections symbols
  sections=$(llvm-objdump-14 --section-headers "$1" | awk '$1 ~ /^[0-9]+$/ {print $2}' |
    grep -E '^(\.debug|\.zdebug|__debug|__DWARF|\.symtab$|\.strtab$|\.stab)' || true)
  [ -z "$sections" ] || echo "sections $(echo "$sections" | tr '\n' ' ')"
  case $(file -b "$1") in
    Mach-O*) symbols=$(llvm-nm-14 --defined-only "$1" | awk '$2 ~ /^[a-z]$/ {print $3}') ;;
    *) symbols=$(llvm-nm-14 "$1" 2>/dev/null | awk '{print $NF}') ;;
  esac
  [ -z "$symbols" ] || echo "$(echo "$symbols" | wc -l) symbols in its symbol table, as $(echo "$symbols" | head -n 3 | tr '\n' ' ')"
}

# abi_check CLASSIFIER: the checks of the built files, on the very build the
# JAR was made from.
abi_check() {
  local build
  build=$(natives_build_dir "${natives_preset[$1]}")
  case $1 in
    linux-x86_64) bash tests/abi/check_linux_host.sh "$build/lib" ;;
    windows-x86_64) bash tests/abi/check_windows.sh "$build" ;;
    osx-*) bash tests/abi/check_macos.sh "$build" ;;
    linux-*) bash tests/abi/check_linux_cross.sh "$(sed -n 's/^set(zindle_processor \(.*\))$/\1/p' \
      "cmake/toolchains/${natives_preset[$1]}.cmake")" "$build" ;;
  esac
}

echo "--- natives JARs"
for classifier in "${natives_classifiers[@]}"; do
  jar=$artifact_dir/$version/$natives_artifact-$version-$classifier.jar
  diff -u <(natives_jar_listing "$classifier") <(unzip -Z1 "$jar" | grep -v '/$' | LC_ALL=C sort) \
    || fail "$classifier: JAR contents (- expected, + found)"
  unpacked=$work/$classifier
  unzip -q "$jar" -d "$unpacked"
  native=$unpacked/META-INF/native/$classifier
  read -r -a libs <<<"$(natives_libraries "$classifier")"
  libs=("${libs[@]:1}")
  for lib in "${libs[@]}"; do
    (cd "$native" && sha256sum --quiet --strict -c "$lib.sha256") || fail "$classifier: $lib.sha256"
    file -b "$native/$lib" | grep -Eq "$(natives_file_type "$classifier")" \
      || fail "$classifier: $lib is $(file -b "$native/$lib")"
    problems=$(stripped_problems "$native/$lib")
    [ -z "$problems" ] || fail "$classifier: $lib is not stripped: $problems"
  done
  abi_check "$classifier" >"$work/abi-$classifier.log" 2>&1 ||
    fail "$classifier: the checks of the built files: $(grep FAIL "$work/abi-$classifier.log" | head -n 5 | tr '\n' ' ')"
  tail -n 1 "$work/abi-$classifier.log"
  diff -u <(printf '%s\n' "platform=$classifier" "version=$version" "libraries=${libs[*]}") \
    <(grep -v '^#' "$native/zindle-natives.properties") || fail "$classifier: zindle-natives.properties"
  for line in "Zindle-Platform: $classifier" "Implementation-Version: $version" \
      "Zindle-Libraries: ${libs[*]}" "Multi-Release: true"; do
    # Long manifest lines go on in lines that start with a space.
    tr -d '\r' <"$unpacked/META-INF/MANIFEST.MF" | sed -e ':a' -e 'N' -e '$!ba' -e 's/\n //g' |
      grep -qx "$line" || fail "$classifier: manifest lacks '$line'"
  done
  # Its module: the classifier's name, no package, requiring java.base alone.
  module=$("${jdk_homes[0]}/bin/jar" --describe-module --file "$jar" --release 9 2>&1 |
    grep -v -e '^$' -e '^releases: ' || true)
  { echo "$module" | head -n 1 | grep -qx "$(natives_module "$classifier") jar:.*!/META-INF/versions/9/module-info.class" &&
    [ "$(echo "$module" | sed 1d)" = "requires java.base mandated" ]; } ||
    fail "$classifier: the module descriptor: $(echo "$module" | tr '\n' ' ')"
done

echo "--- the SBOMs: the CycloneDX schema, each JAR's and library's SHA-256"
began=$SECONDS
bash scripts/sbom-check.sh "$repo" || fail "the SBOMs (scripts/sbom-check.sh, above)"
progress "the SBOMs checked in $((SECONDS - began)) s"

echo "--- the loader's JAR"
# class_version FILE: the class file's major version (52: Java 8, 53: Java 9).
class_version() { od -An -j6 -N2 -tu1 "$1" | awk '{print $1 * 256 + $2}'; }
unzip -q "$loader_jar" -d "$work/loader"
mapfile -t loader_sources < <(find loader/src/main/java -name '*.java' | LC_ALL=C sort)
for source in "${loader_sources[@]}"; do
  class=$work/loader/${source#loader/src/main/java/}
  class=${class%.java}.class
  [ -f "$class" ] || fail "the loader's JAR lacks ${class#"$work/loader/"}"
done
while read -r class; do
  [ "$(class_version "$class")" = 52 ] ||
    fail "${class#"$work/loader/"} is of class file version $(class_version "$class"), not Java 8's 52"
done < <(find "$work/loader/korvane" -name '*.class')
extra=$(cd "$work/loader" && find . -type f ! -path './korvane/zindle/natives/*.class' \
  ! -path ./META-INF/MANIFEST.MF ! -path ./META-INF/LICENSE ! -path ./META-INF/versions/9/module-info.class -printf '%P ')
[ -z "$extra" ] || fail "the loader's JAR holds more than its classes, license and module descriptor: $extra"
[ -f "$work/loader/META-INF/LICENSE" ] || fail "the loader's JAR lacks META-INF/LICENSE"
[ "$(class_version "$work/loader/META-INF/versions/9/module-info.class" 2>/dev/null)" = 53 ] ||
  fail "the loader's META-INF/versions/9/module-info.class is missing or not Java 9's"
tr -d '\r' <"$work/loader/META-INF/MANIFEST.MF" | grep -qx 'Multi-Release: true' ||
  fail "the loader's manifest lacks Multi-Release: true"
# What jar says of the module: its name and descriptor's URL, then what it exports and requires.
module=$("${jdk_homes[0]}/bin/jar" --describe-module --file "$loader_jar" --release 9 2>&1 |
  grep -v -e '^$' -e '^releases: ' || true)
{ echo "$module" | head -n 1 | grep -q "^$loader_module jar:.*!/META-INF/versions/9/module-info.class$" &&
  [ "$(echo "$module" | sed 1d)" = "$(printf '%s\n' "exports korvane.zindle.natives" "requires java.base mandated")" ]; } ||
  fail "the loader's module descriptor: $(echo "$module" | tr '\n' ' ')"

echo "--- the loader's classifiers are the repository's"
diff -u <(printf '%s\n' "${natives_classifiers[@]}" | LC_ALL=C sort) \
  <(sed -n '/List<String> CLASSIFIERS = /,/;$/p' loader/src/main/java/korvane/zindle/natives/Platform.java |
    grep -o '"[^"]*"' | tr -d '"' | LC_ALL=C sort) \
  || fail "Platform.CLASSIFIERS (- repository, + loader)"

for jdk in "${jdk_homes[@]}"; do
  echo "--- the loader compiles for Java 8 with JDK $(jdk_major "$jdk")"
  # JDK 8's javac knows no --release (its API is Java 8's) and makes no -d folder.
  release=(--release 8)
  [ "$(jdk_major "$jdk")" != 8 ] || { release=(); mkdir -p "$work/java8-8"; }
  "$jdk/bin/javac" "${release[@]}" -Xlint:all,-options -Werror -d "$work/java8-$(jdk_major "$jdk")" \
    "${loader_sources[@]}" || fail "the loader at Java 8 with $jdk"
done

# What the JVMs print when something is wrong, in any letter case; Maven's
# own "[WARNING]" lines are not the JVM's.
source tests/jvm/jvm-complaints.sh
jvm_warnings=$jvm_complaints
settings=build/maven/settings.xml
skips=""
# The library with no code and the runner that loads it (tests/jvm), which
# show a JDK 8's own line.
[ -f build/host/CMakeCache.txt ] || cmake --preset host >/dev/null
cmake --build --preset host --target zindle-empty zindle_jvm_classes >/dev/null
sed -e "s|@LOCAL_REPOSITORY@|$PWD/build/maven/m2|" -e "s/@REPOSITORY_ID@/$natives_repository_id/" \
  packaging/maven/settings.xml.in >"$settings"
for i in "${!jdk_homes[@]}"; do
  jdk=${jdk_homes[$i]}
  name=jdk$(jdk_major "$jdk")
  # A machine JDK (ZINDLE_MACHINE_JDKS, after the matrix's five) by its folder's name.
  [ "$i" -lt 5 ] || name=$(basename "$jdk")
  # JDK 8 and the newest release: Maven on 17, Surefire's test JVMs (and the
  # tests' own) on the JDK; JDK 8 without the native-access option, and with
  # the one line its System.load prints for any library, shown by one with
  # no code in this JVM (tests/jvm/jvm-complaints.sh), not taken for ours.
  maven_jdk=$jdk fork=() own=""
  if [ "$i" -lt 5 ] && [[ $fork_majors == *" $(jdk_major "$jdk") "* ]]; then
    maven_jdk=${jdk_home[17]}
    fork=("-Djvm=$jdk/bin/java")
    if [ "$(jdk_major "$jdk")" = 8 ]; then
      fork+=("-Dzindle.jvm.options=-Xcheck:jni -XX:+DisplayVMOutputToStderr")
      own=$(jvm_own_complaint build/host/tests/jvm/classes/runner "$PWD/build/host/lib/libzindle-empty.so" \
        "$jdk/bin/java")
      [ -z "$own" ] || fork+=("-Dzindle.test.jvmOwnLine=$own")
    fi
  fi
  echo "--- consumer build, offline, JDK $(jdk_major "$jdk") ($jdk)${fork:+, Maven on JDK 17}"
  progress "Maven consumer on JDK $(jdk_major "$jdk"): started"
  began=$SECONDS
  out=$PWD/build/maven/consumer-$name
  rm -rf "$out"
  # Resolved from the repository again, not from an earlier run's copy.
  rm -rf "build/maven/m2/${natives_group//.//}"
  # Maven's own JVM on JDK 23 and later warns of its guava's sun.misc.Unsafe
  # calls; that is Maven's, not the tests', whose JVMs are judged in full.
  maven_opts=${MAVEN_OPTS:-}
  [ "$(jdk_major "$maven_jdk")" -lt 23 ] || maven_opts="$maven_opts --sun-misc-unsafe-memory-access=allow"
  # About a minute a run on a loaded machine; the limit only ends a hang.
  if ! MAVEN_OPTS=$maven_opts JAVA_HOME=$maven_jdk timeout --kill-after=10 600 $jvm_signals mvn -B -Dstyle.color=never -o -Daether.offline.protocols=file -s "$settings" \
      -f examples/maven-consumer/pom.xml -Dzindle.repository="file://$PWD/$repo" \
      -Dzindle.build.directory="$out" -Dzindle.springBootLoader="$spring_boot_loader" "${fork[@]}" test >"$out.log" 2>&1; then
    fail "consumer build with $name (log: $out.log)"
    # Each failed test with its message; else what Maven said went wrong.
    lines=$(surefire_failures "$out/surefire-reports")
    [ -n "$lines" ] || lines=$(sed 's/\x1b\[[0-9;]*m//g' "$out.log" | grep '^\[ERROR\]' | grep -v '^\[ERROR\] *$' | head -n 5)
    printf '%s\n' "$lines" | sed "s/^/FAIL: $name: /"
    sed 's/\x1b\[[0-9;]*m//g' "$out.log" | tail -n 40
    progress "Maven consumer on JDK $(jdk_major "$jdk"): FAILED in $((SECONDS - began)) s"
    continue
  fi
  progress "Maven consumer on JDK $(jdk_major "$jdk"): built and tested in $((SECONDS - began)) s"
  grep -E '^\[INFO\] Tests run:|Downloaded from zindle' "$out.log"
  # Surefire leaves what the JVM itself printed in *.dumpstream files.
  # (The reports' record of the property that names that line is not a JVM's complaint.)
  if cat "$out.log" "$out"/surefire-reports/* | jvm_without_own "$own" |
      grep -v '^ *<property name="zindle.test.jvmOwnLine" value=' | grep -Eiq "$jvm_warnings"; then
    fail "JVM warnings in the consumer build with $name"
    grep -Ei -B2 -A10 "$jvm_warnings" "$out.log" "$out"/surefire-reports/*
  fi
  # A case that cannot run here (no mount namespace, not root) says why, in
  # the stage's last lines, which scripts/test.sh shows under its table.
  skipped=$(surefire_skips "$out/surefire-reports" | sed "s/^/SKIPPED: $name: /")
  [ -z "$skipped" ] || skips+=$skipped$'\n'
  resolved=build/maven/m2/${natives_group//.//}/$natives_artifact/$version/$natives_artifact-$version-linux-x86_64.jar
  cmp -s "$resolved" "$artifact_dir/$version/$natives_artifact-$version-linux-x86_64.jar" \
    || fail "the consumer did not resolve the repository's linux-x86_64 JAR"
  cmp -s "build/maven/m2/${natives_group//.//}/$loader_artifact/$version/$loader_artifact-$version.jar" \
    "$loader_jar" || fail "the consumer did not resolve the repository's loader JAR"
done

if [ -n "$skips" ]; then
  echo "--- skipped tests, with their reasons"
  printf '%s' "$skips"
fi
if [ "$failures" -ne 0 ]; then
  echo "maven test: $failures failed"
  exit 1
fi
echo "maven test: passed"
