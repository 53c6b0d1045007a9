#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The release for Maven Central (scripts/release.sh), with a throwaway key in
# a temporary GNUPGHOME (a passphrase, preset in its gpg-agent as a releaser's
# pinentry would give it) and test settings: the release command refuses
# without a key and with a setting unset; the bundle it makes passes
# scripts/release-check.sh (the project's checks and JReleaser's Maven
# Central rules, offline once JReleaser is cached), the zip holds exactly the
# repository, every JAR carries META-INF/LICENSE; an artifact of packaging
# jar gets its -sources.jar and -javadoc.jar (a fixture's, from
# tests/release/fixture) and passes the same checks; the checks fail on
# each fault of the table below, made in a copy of the bundle; and a Maven
# consumer that verifies signatures (tests/release/verify-consumer) passes
# on the bundle and fails on each copy of its table (a tampered JAR, one
# signed by another key, an unsigned SBOM).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source packaging/maven/release-settings.sh
source packaging/maven/natives.sh
source scripts/progress.sh
source scripts/central-maven.sh
ensure_stage_packages release
work=$(mktemp -d)
export GNUPGHOME=$work/gnupg
cleanup() {
  gpgconf --kill gpg-agent 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The test settings, as a publisher would set them.
export ZINDLE_RELEASE_URL=https://zindle.example.invalid
export ZINDLE_RELEASE_SCM_URL=https://git.example.invalid/korvane/zindle
export ZINDLE_RELEASE_SCM_CONNECTION=scm:git:https://git.example.invalid/korvane/zindle.git
export ZINDLE_RELEASE_DEVELOPER_NAME="Zindle Tester"
export ZINDLE_RELEASE_DEVELOPER_EMAIL=tester@example.invalid
unset ZINDLE_SIGNING_KEY ZINDLE_RELEASE_GROUP

echo "--- refusals"
mkdir -m 700 "$GNUPGHOME"
# expect_refusal TEXT COMMAND...: COMMAND exits 2 saying TEXT.
expect_refusal() {
  local text=$1 out status=0
  shift
  out=$("$@" "$work/refused" 2>&1) || status=$?
  if [ "$status" -ne 2 ] || ! grep -qF -- "$text" <<<"$out"; then
    fail "scripts/release.sh did not refuse with '$text' (exit $status): $out"
  else
    echo "refused: $(grep -F -- "$text" <<<"$out" | head -n 1)"
  fi
  [ ! -e "$work/refused/repository" ] || fail "a refused release wrote $work/refused/repository"
}
expect_refusal "set ZINDLE_SIGNING_KEY" bash scripts/release.sh
expect_refusal "the setting scm.url is unset" env -u ZINDLE_RELEASE_SCM_URL bash scripts/release.sh
expect_refusal "the setting developer.email is unset" env ZINDLE_RELEASE_DEVELOPER_EMAIL= bash scripts/release.sh

echo "--- a throwaway key, its passphrase in gpg-agent"
echo allow-preset-passphrase >"$GNUPGHOME/gpg-agent.conf"
passphrase=throwaway-$RANDOM-$RANDOM
# The passphrase goes through a pipe, never on a command line.
gpg --batch --quiet --pinentry-mode loopback --passphrase-fd 0 \
  --quick-generate-key "Zindle Test Release <tester@example.invalid>" ed25519 sign 1d <<<"$passphrase" 2>"$work/key.log" ||
  { cat "$work/key.log"; exit 1; }
gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" {print "key " $10; exit}'
keygrip=$(gpg --batch --with-colons --with-keygrip --list-secret-keys | awk -F: '$1 == "grp" {print $10; exit}')
/usr/lib/gnupg/gpg-preset-passphrase --preset "$keygrip" <<<"$passphrase"
expect_refusal "ZINDLE_SIGNING_KEY=0000000000000000 names no secret key" \
  env ZINDLE_SIGNING_KEY=0000000000000000 bash scripts/release.sh

echo "--- the release"
began=$SECONDS
out=$work/out
if ! bash scripts/release.sh "$out" >"$work/release.log" 2>&1; then
  cat "$work/release.log"
  fail "scripts/release.sh with the test settings and key"
else
  sed -n '/^--- /,$p' "$work/release.log"
fi
progress "release: the bundle made and checked in $((SECONDS - began)) s"
repo=$out/repository

echo "--- the same commit, the same bytes but the signatures"
# Another run, in another time zone: every file but the .asc (and the zip,
# which holds them: its other entries) the same bytes.
if ! TZ=Pacific/Kiritimati bash scripts/release.sh "$work/again" >"$work/again.log" 2>&1; then
  tail -n 30 "$work/again.log"
  fail "scripts/release.sh a second time"
fi
same=0
while read -r file; do
  if cmp -s "$repo/$file" "$work/again/repository/$file"; then
    same=$((same + 1))
  else
    fail "$file differs between two releases of one commit"
  fi
done < <(cd "$repo" && find . -type f ! -name '*.asc' -printf '%P\n' | LC_ALL=C sort)
diff <(cd "$repo" && find . -type f -printf '%P\n' | LC_ALL=C sort) \
  <(cd "$work/again/repository" && find . -type f -printf '%P\n' | LC_ALL=C sort) >/dev/null ||
  fail "two releases of one commit hold different files"
# Entry by entry: name, size, time, order.
diff <(unzip -ZT "$out/central-bundle.zip" | grep '^-' | grep -v '\.asc$') \
  <(unzip -ZT "$work/again/central-bundle.zip" | grep '^-' | grep -v '\.asc$') ||
  fail "the two zips differ in more than their signatures"
echo "$same files the same bytes in both"
grep -q "$passphrase" "$work/release.log" && fail "the passphrase is in the release's log"
diff -u <(cd "$repo" && find . -type f -printf '%P\n' | LC_ALL=C sort) \
  <(unzip -Z1 "$out/central-bundle.zip" | LC_ALL=C sort) || fail "central-bundle.zip (- repository, + zip)"
mkdir -p "$work/unzipped"
unzip -q "$out/central-bundle.zip" -d "$work/unzipped"
diff -r "$repo" "$work/unzipped" >/dev/null || fail "central-bundle.zip's files differ from the repository's"
while read -r jar; do
  unzip -p "$jar" META-INF/LICENSE 2>/dev/null | cmp -s - LICENSE || fail "${jar#"$repo/"} lacks META-INF/LICENSE"
done < <(find "$repo" -name '*.jar')
[ -n "$(find "$repo" -name '*.jar')" ] || fail "the bundle holds no JAR"

echo "--- an artifact of packaging jar"
# A fixture component beside the natives, as the release lays one out.
jar_repo=$work/with-jar
cp -r "$repo" "$jar_repo"
version=$(sed -n 's|.*<version>\(.*\)</version>.*|\1|p' "$repo"/korvane/zindle/zindle-natives/*/zindle-natives-*.pom | head -n 1)
component=$jar_repo/korvane/zindle/zindle-release-fixture/$version
mkdir -p "$component"
cat >"$component/zindle-release-fixture-$version.pom" <<POM
<?xml version="1.0" encoding="UTF-8"?>
<project xmlns="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <groupId>korvane.zindle</groupId>
  <artifactId>zindle-release-fixture</artifactId>
  <version>$version</version>
  <packaging>jar</packaging>
  <name>zindle release fixture</name>
  <description>A JAR of one class, to check the sources and javadoc</description>
  <!-- @METADATA@ -->
</project>
POM
release_pom_fill "$component/zindle-release-fixture-$version.pom"
mkdir -p "$work/classes"
/usr/lib/jvm/java-17-openjdk-amd64/bin/javac -d "$work/classes" tests/release/fixture/korvane/zindle/release/Greeting.java
cp LICENSE "$work/classes/LICENSE" && mkdir -p "$work/classes/META-INF" && mv "$work/classes/LICENSE" "$work/classes/META-INF/"
/usr/lib/jvm/java-17-openjdk-amd64/bin/jar --create --file "$component/zindle-release-fixture-$version.jar" -C "$work/classes" .
bash scripts/release-sources.sh "$component/zindle-release-fixture-$version.pom" "$component" tests/release/fixture ||
  fail "the fixture's sources and javadoc"
# sign_and_sum FILE...: what scripts/release.sh gives every file.
sign_and_sum() {
  local file
  for file in "$@"; do
    md5sum "$file" | cut -d' ' -f1 >"$file.md5"
    sha1sum "$file" | cut -d' ' -f1 >"$file.sha1"
    gpg --batch --yes --quiet --armor --detach-sign --output "$file.asc" "$file"
  done
}
sign_and_sum "$component"/*.pom "$component"/*.jar
for file in "$component"/*.jar; do
  unzip -p "$file" META-INF/LICENSE 2>/dev/null | cmp -s - LICENSE || fail "${file#"$component/"} lacks META-INF/LICENSE"
done
if bash scripts/release-check.sh "$jar_repo" >"$work/with-jar.log" 2>&1; then
  echo "passed: $(find "$component" -name '*.jar' -printf '%f ')"
else
  cat "$work/with-jar.log"
  fail "the check of a bundle with an artifact of packaging jar"
fi

echo "--- the checks fail on each fault"
natives=$(ls -d "$repo"/korvane/zindle/zindle-natives/*/)
pom=$(ls "$natives"*.pom)
host_jar=$(ls "$natives"*-linux-x86_64.jar)
# change_byte FILE OFFSET: the byte at OFFSET, another.
change_byte() {
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "\\$(printf %03o $(((byte + 1) % 256)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# Per case: how the copy is damaged (run in the copy's natives folder, or the
# fixture's for javadoc), and what the check must say. A library changed in
# a JAR that is signed again passes the signatures: the SBOM refuses it.
cases=(
  "pom-without-scm|sed -i '/<scm>/,/<\/scm>/d' $(basename "$pom") && sign_and_sum $(basename "$pom")|no <scm><url>"
  "unsigned-jar|rm $(basename "$host_jar").asc|$(basename "$host_jar"): not signed"
  "changed-byte-in-jar|change_byte $(basename "$host_jar") 100|$(basename "$host_jar"): its signature does not verify"
  "jar-without-javadoc|rm ../../zindle-release-fixture/$version/zindle-release-fixture-$version-javadoc.jar*|packaging jar without zindle-release-fixture-$version-javadoc.jar"
  "library-changed-in-jar|mkdir -p x/META-INF/native/linux-x86_64 && echo changed >x/META-INF/native/linux-x86_64/libzindle.so.0 && (cd x && zip -q ../$(basename "$host_jar") META-INF/native/linux-x86_64/libzindle.so.0) && rm -r x && sign_and_sum $(basename "$host_jar")|META-INF/native/linux-x86_64/libzindle.so.0 in $(basename "$host_jar") has not the SHA-256 it states"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name damage expected <<<"$case"
  copy=$work/fault-$name
  rm -rf "$copy"
  cp -r "$jar_repo" "$copy"
  (cd "$copy/${natives#"$repo/"}" && eval "$damage")
  status=0
  bash scripts/release-check.sh "$copy" >"$copy.log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    fail "$name: the check passed"
  elif ! grep -qF -- "$expected" "$copy.log"; then
    fail "$name: the check failed, but not with '$expected'"
    grep FAIL "$copy.log"
  else
    printf '%-22s failed as it should: %s\n' "$name" "$(grep FAIL "$copy.log" | sed 's/^FAIL: //' | paste -sd ';' | cut -c1-220)"
  fi
  rm -rf "$copy"
done

echo "--- a consumer that verifies the signatures"
# tests/release/verify-consumer resolves the signed repository with the
# PGP-verifying plugin (from Maven Central into the tools' cache, offline
# once cached), the release's public key given locally; it passes on the
# release and fails on each copy of the table, where a file is not the
# publisher's.
began=$SECONDS
consumer=tests/release/verify-consumer/pom.xml
plugin=org.simplify4u.plugins:pgpverify-maven-plugin:1.19.1
tools=$(central_maven_cache)
fingerprint=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" {print $10; exit}')
# The keys cache: the key a key server would give, under its fingerprint.
keys=$work/pgp-keys
mkdir -p "$keys/${fingerprint:0:2}/${fingerprint:2:2}"
gpg --batch --armor --export "$fingerprint" >"$keys/${fingerprint:0:2}/${fingerprint:2:2}/$fingerprint.asc"
sed "s/@FINGERPRINT@/$fingerprint/" tests/release/verify-consumer/keys.map.in >"$work/keys.map"
# Everything but the zindle repository from Debian's, offline.
sed -e "s|@LOCAL_REPOSITORY@|$tools/m2|" -e "s/@REPOSITORY_ID@/$natives_repository_id/" \
  packaging/maven/settings.xml.in >"$work/consumer-settings.xml"
# verify_consumer REPOSITORY LOG: the consumer's check of REPOSITORY. Its
# local repository is the tools' cache, which holds the plugin (held meanwhile,
# the zindle files resolved there removed before and after): the plugin's
# files are tracked there as Maven Central's, which this build does not
# name (Debian's repository stands for it), hence their tracking file is
# another's.
verify_consumer() {
  local lock status=0
  exec {lock}>"$tools/lock"
  flock -w 900 "$lock" || { exec {lock}>&-; echo "the cache $tools still in use after 900 s" >"$2"; return 1; }
  rm -rf "$tools/m2/${natives_group//.//}"
  JAVA_HOME=/usr/lib/jvm/java-17-openjdk-amd64 timeout --kill-after=10 300 mvn -B -Dstyle.color=never -o \
    -Daether.offline.protocols=file -Daether.enhancedLocalRepository.trackingFilename=_zindle.repositories \
    -s "$work/consumer-settings.xml" -f "$consumer" -Dzindle.repository="file://$1" -Dzindle.version="$version" \
    -Dzindle.keysMap="$work/keys.map" -Dzindle.keysCache="$keys" "$plugin:check" >"$2" 2>&1 || status=$?
  rm -rf "$tools/m2/${natives_group//.//}"
  exec {lock}>&-
  return "$status"
}
# What the plugin said of the files: how many of each verdict.
verdicts() {
  grep -E 'PGP Signature' "$1" | sed -e 's/^\[[A-Z]*\] //' -e 's/^[^ ]* //' | LC_ALL=C sort | uniq -c |
    awk '{n = $1; $1 = ""; printf "%s%d files:%s", sep, n, $0; sep = "; "}'
}
if ! central_maven pgpverify-maven-plugin-1.19.1 "$work/pgpverify-resolve.log" -f "$consumer" "$plugin:help"; then
  fail "the PGP-verifying plugin could not be had (the lines above say what to do)"
elif ! verify_consumer "$repo" "$work/consumer.log"; then
  grep -E '^\[(ERROR|WARNING)\]' "$work/consumer.log" | head -n 10
  fail "the verifying consumer refused the release"
else
  echo "release: passed: $(verdicts "$work/consumer.log")"
  # Another key, as a key server would give it.
  export other_home=$work/other-gnupg
  mkdir -m 700 "$other_home"
  GNUPGHOME=$other_home gpg --batch --quiet --pinentry-mode loopback --passphrase '' \
    --quick-generate-key "Someone Else <else@example.invalid>" ed25519 sign 1d 2>/dev/null
  other=$(GNUPGHOME=$other_home gpg --batch --with-colons --list-secret-keys 2>/dev/null | awk -F: '$1 == "fpr" {print $10; exit}')
  mkdir -p "$keys/${other:0:2}/${other:2:2}"
  GNUPGHOME=$other_home gpg --batch --armor --export "$other" >"$keys/${other:0:2}/${other:2:2}/$other.asc"
  # sums FILE: its checksum files made again, as whoever changed it would.
  sums() { local sum; for sum in md5 sha1 sha256 sha512; do "${sum}sum" "$1" | cut -d' ' -f1 >"$1.$sum"; done; }
  natives_rel=${natives#"$repo/"}
  consumer_cases=(
    "tampered-jar|change_byte $(basename "$host_jar") 100 && sums $(basename "$host_jar")|$natives_artifact:jar:linux-x86_64:$version PGP Signature INVALID"
    "signed-by-another-key|GNUPGHOME=\$other_home gpg --batch --yes --quiet --armor --detach-sign --output $(basename "$host_jar").asc $(basename "$host_jar")|Not allowed artifact korvane.zindle:$natives_artifact:jar:linux-x86_64:$version"
    "unsigned-sbom|rm $natives_artifact-$version-cyclonedx.json.asc*|Unsigned artifact is listed with key in keys map: korvane.zindle:$natives_artifact:json:cyclonedx:$version"
  )
  for case in "${consumer_cases[@]}"; do
    IFS='|' read -r name damage expected <<<"$case"
    copy=$work/consumer-$name
    cp -r "$repo" "$copy"
    (cd "$copy/$natives_rel" && eval "$damage")
    if verify_consumer "$copy" "$copy.log"; then
      fail "$name: the verifying consumer passed"
    elif ! grep -qF -- "$expected" "$copy.log"; then
      fail "$name: the consumer failed, but not with '$expected'"
      grep -E '^\[ERROR\]' "$copy.log" | head -n 5
    else
      printf '%-22s failed as it should: %s\n' "$name" "$(grep -F -- "$expected" "$copy.log" | head -n 1 | sed 's/^\[[A-Z]*\] //')"
    fi
    rm -rf "$copy"
  done
fi
progress "release: the verifying consumer, its plugin and four runs in $((SECONDS - began)) s"

if [ "$failures" -ne 0 ]; then
  echo "release test: $failures failed"
  exit 1
fi
echo "release test: passed"
