# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Shared by the benchmark's scripts (run.sh, startup.sh, jmh.sh), sourced
# from the checkout's root after scripts/lib.sh and scripts/jdks.sh.

# bench_build NATIVE_DIR: the libraries as they ship (Release, in
# build/bench-libs; sets lib_dir) and the benchmark's own natives over them
# in NATIVE_DIR.
bench_build() {
  cmake -S . -B build/bench-libs -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build build/bench-libs -j2 >/dev/null
  lib_dir=$PWD/build/bench-libs/lib
  cmake -S bench -B "$1" -DCMAKE_BUILD_TYPE=Release -DZINDLE_LIB_DIR="$lib_dir" >/dev/null
  cmake --build "$1" >/dev/null
}

# The files fetched from Maven Central, each pinned by its SHA-256, in the
# cache outside the clone, laid out as a Maven repository.
bench_pinned_root=$(foreign_cache_root)/maven-pinned

# bench_pinned SHA256 PATH: the file PATH of Maven Central (group/artifact/
# version/file) in bench_pinned_root, fetched unless it is there with that
# SHA-256; fails naming the file when what Maven Central serves differs.
bench_pinned() {
  local sha=$1 path=$2 file=$bench_pinned_root/$2 got
  if [ -f "$file" ] && [ "$(sha256sum "$file" | cut -d' ' -f1)" = "$sha" ]; then
    return 0
  fi
  mkdir -p "$(dirname "$file")"
  curl -fsSL --retry 3 -o "$file.part" "https://repo1.maven.org/maven2/$path" || {
    echo "could not fetch $path from Maven Central" >&2
    return 1
  }
  got=$(sha256sum "$file.part" | cut -d' ' -f1)
  if [ "$got" != "$sha" ]; then
    echo "$path from Maven Central has SHA-256 $got, not $sha" >&2
    rm -f "$file.part"
    return 1
  fi
  mv "$file.part" "$file"
}
