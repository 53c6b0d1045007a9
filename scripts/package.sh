#!/usr/bin/env bash
# Builds the release archives, one per platform, into build/packages/, and
# checks that each holds exactly its platform's files.
# Usage: scripts/package.sh [PRESET...]   (default: every platform)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/archive-contents.sh

# Each configure preset with the Debian packages of its toolchain.
declare -A toolchain=(
  [host]="g++"
  [windows-x86_64]="gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix"
  [linux-mips32]="gcc-mips-linux-gnu g++-mips-linux-gnu"
  [macos-x86_64]="clang-14 lld-14 llvm-14"
  [linux-aarch64]="gcc-aarch64-linux-gnu g++-aarch64-linux-gnu"
  [linux-armhf]="gcc-arm-linux-gnueabihf g++-arm-linux-gnueabihf"
  [macos-arm64]="clang-14 lld-14 llvm-14"
)
presets=("$@")
[ $# -gt 0 ] || presets=(host windows-x86_64 linux-mips32 macos-x86_64 linux-aarch64 linux-armhf macos-arm64)

out=build/packages
mkdir -p "$out"
known=$(cmake --list-presets 2>/dev/null || true)
made=()
for preset in "${presets[@]}"; do
  if ! grep -q "\"$preset\"" <<<"$known"; then
    echo "=== $preset: skipped, there is no such configure preset"
    continue
  fi
  echo "=== $preset"
  # shellcheck disable=SC2086 # a word per package
  ensure_packages cmake make openjdk-17-jdk-headless unzip ${toolchain[$preset]:-}
  build=build/package-$preset
  cmake --preset "$preset" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j2
  platform=$(sed -n 's/^ZINDLE_PACKAGE_PLATFORM:STRING=//p' "$build/CMakeCache.txt")
  rm -f "$out"/zindle-*-"$platform".*
  cpack --config "$build/CPackConfig.cmake" -B "$PWD/$out" >/dev/null
  archive=$(ls "$out"/zindle-*-"$platform".*)
  check_archive "$archive" "$platform"
  made+=("$archive")
done
rm -rf "$out/_CPack_Packages"
if [ ${#made[@]} -eq 0 ]; then
  echo "no archive made"
  exit 1
fi
printf 'made and checked: %s\n' "${made[@]}"
