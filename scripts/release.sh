#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The release for Maven Central: every artifact that scripts/maven-repo.sh
# lays out (each POM, its JARs and its SBOM), with a -sources.jar and a -javadoc.jar
# beside every artifact of packaging jar, each file signed by GnuPG (a
# detached, armored .asc) and with its .md5 and .sha1, in
#   OUTDIR/repository/        the signed repository layout
#   OUTDIR/central-bundle.zip the same files, as Maven Central's Portal takes
#                             an upload (GROUP-PATH/ARTIFACT/VERSION/FILE)
# then checked by scripts/release-check.sh. Built from the same commit, every
# file but the .asc signatures is the same bytes (the zip differs only by
# the signatures it holds).
# The publisher's settings: packaging/release.properties, each overridden
# by ZINDLE_RELEASE_KEY (ZINDLE_RELEASE_SCM_URL for scm.url); refuses while
# one is unset. The key: the default secret key of GNUPGHOME (~/.gnupg
# when unset), or the key ZINDLE_SIGNING_KEY names; refuses without one. A
# passphrase is asked by gpg-agent's pinentry (or preset in the agent), never
# passed here.
# Usage: scripts/release.sh OUTDIR
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
mkdir -p "$1"
outdir=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
source packaging/maven/release-settings.sh
source scripts/lib.sh

refuse() {
  echo "release: $*" >&2
  exit 2
}

unset_keys=$(release_unset)
if [ -n "$unset_keys" ]; then
  while read -r key; do
    echo "release: the setting $key is unset: set it in packaging/release.properties or as $(release_env_name "$key")" >&2
  done <<<"$unset_keys"
  exit 2
fi

ensure_packages gnupg zip unzip
# The key: the one named, else gpg's default (default-key in gpg.conf, else
# the first secret key). Its fingerprint says which, in the log.
if [ -n "${ZINDLE_SIGNING_KEY:-}" ]; then
  fingerprint=$(gpg --batch --with-colons --list-secret-keys -- "$ZINDLE_SIGNING_KEY" 2>/dev/null |
    awk -F: '$1 == "fpr" {print $10; exit}') || true
  [ -n "$fingerprint" ] || refuse "ZINDLE_SIGNING_KEY=$ZINDLE_SIGNING_KEY names no secret key in ${GNUPGHOME:-~/.gnupg}: import it there, or set GNUPGHOME to the folder that holds it"
  signer=(--local-user "$ZINDLE_SIGNING_KEY")
else
  fingerprint=$(gpg --batch --with-colons --list-secret-keys 2>/dev/null | awk -F: '$1 == "fpr" {print $10; exit}') || true
  [ -n "$fingerprint" ] || refuse "no signing key: ${GNUPGHOME:-~/.gnupg} holds no secret key. Import yours there (gpg --import), set GNUPGHOME to the folder that holds it, or set ZINDLE_SIGNING_KEY to its ID"
  signer=()
fi
echo "=== signing with key $fingerprint (${GNUPGHOME:-~/.gnupg})"

work=build/release
rm -rf "$work"
mkdir -p "$work"
bash scripts/maven-repo.sh "$work/unsigned"

repository=$outdir/repository
rm -rf "$repository" "$outdir/central-bundle.zip"
mkdir -p "$repository"
# Every component of the unsigned repository: each folder with a POM.
while read -r pom; do
  dir=$(dirname "$pom")
  rel=${dir#"$work/unsigned/"}
  mkdir -p "$repository/$rel"
  find "$dir" -maxdepth 1 -type f \( -name '*.pom' -o -name '*.jar' -o -name '*-cyclonedx.json' \) \
    -exec cp {} "$repository/$rel/" \;
  if grep -q '<packaging>jar</packaging>' "$pom" || ! grep -q '<packaging>' "$pom"; then
    bash scripts/release-sources.sh "$pom" "$repository/$rel"
  fi
done < <(find "$work/unsigned" -name '*.pom' | LC_ALL=C sort)

echo "=== signatures and checksums"
while read -r file; do
  md5sum "$file" | cut -d' ' -f1 >"$file.md5"
  sha1sum "$file" | cut -d' ' -f1 >"$file.sha1"
  # The passphrase, if any, goes from pinentry to gpg-agent, not through here.
  gpg --batch --yes --quiet "${signer[@]}" --armor --detach-sign --output "$file.asc" "$file"
done < <(find "$repository" -type f \( -name '*.pom' -o -name '*.jar' -o -name '*-cyclonedx.json' \) | LC_ALL=C sort)

# Entries in name order, dated by the last commit, no extra fields.
epoch=$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)
find "$repository" -exec touch -h -d "@$epoch" {} +
(cd "$repository" && find . -type f -printf '%P\n' | LC_ALL=C sort | TZ=UTC zip -q -X -D -@ "$outdir/central-bundle.zip")

bash scripts/release-check.sh "$repository"
echo "=== release: $outdir/central-bundle.zip"
(cd "$repository" && find . -type f -printf '%P %s\n' | LC_ALL=C sort)
