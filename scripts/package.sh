#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the release archives, one per platform, into build/packages/, and
# checks that each holds exactly its platform's files. The same sources give
# the same archive bytes: CPack's archive is packed again with every entry
# dated by the last commit, owned by root, in name order, and no time in the
# gzip header (ZIP: times in UTC, no extra fields).
# Usage: scripts/package.sh [PRESET...]   (default: every platform)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/archive-contents.sh
source packaging/maven/natives.sh

presets=("$@")
# Every platform: the presets of the natives JARs, in their order.
if [ $# -eq 0 ]; then
  for classifier in "${natives_classifiers[@]}"; do presets+=("${natives_preset[$classifier]}"); done
fi

out=build/packages
mkdir -p "$out"
epoch=$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)

# repack ARCHIVE: packs the archive's files again, reproducibly.
repack() {
  local archive=$1 dir top
  archive=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  dir=$(mktemp -d)
  case $archive in
    *.tar.gz)
      tar -xzf "$archive" -C "$dir"
      top=$(ls "$dir")
      tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --format=gnu \
        -C "$dir" -cf - "$top" | gzip -9n >"$archive" ;;
    *.zip)
      unzip -q "$archive" -d "$dir"
      find "$dir" -mindepth 1 -exec touch -h -d "@$epoch" {} +
      rm -f "$archive"
      (cd "$dir" && find . -mindepth 1 ! -type d -printf '%P\n' | LC_ALL=C sort |
        TZ=UTC zip -q -X -D -@ "$archive") ;;
  esac
  rm -rf "$dir"
}
known=$(cmake --list-presets 2>/dev/null || true)
made=()
for preset in "${presets[@]}"; do
  if ! grep -q "\"$preset\"" <<<"$known"; then
    echo "=== $preset: skipped, there is no such configure preset"
    continue
  fi
  echo "=== $preset"
  # shellcheck disable=SC2086 # a word per package
  ensure_packages cmake make openjdk-17-jdk-headless unzip zip ${natives_toolchain[$preset]:-}
  build=$(natives_build_dir "$preset")
  natives_build "$preset"
  platform=$(sed -n 's/^ZINDLE_PACKAGE_PLATFORM:STRING=//p' "$build/CMakeCache.txt")
  rm -f "$out"/zindle-*-"$platform".*
  cpack --config "$build/CPackConfig.cmake" -B "$PWD/$out" >/dev/null
  archive=$(ls "$out"/zindle-*-"$platform".*)
  repack "$archive"
  check_archive "$archive" "$platform"
  made+=("$archive")
done
rm -rf "$out/_CPack_Packages"
if [ ${#made[@]} -eq 0 ]; then
  echo "no archive made"
  exit 1
fi
printf 'made and checked: %s\n' "${made[@]}"
