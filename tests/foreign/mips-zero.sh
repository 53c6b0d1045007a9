#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A JVM for big-endian MIPS32 (o32, hard float), which no distribution ships
# any more: Debian 12's own openjdk-17 source cross-built here as a Zero VM
# (the interpreter only) for mips-linux-gnu, with libffi and zlib cross-built
# from Debian 12's sources too, then made into a small runtime of java.base
# alone (jmod and jlink of the build JDK, stripped with mips-linux-gnu-strip).
# It runs under qemu-mips -L /usr/mips-linux-gnu, whose C and C++ runtime
# come from Debian's mips cross packages.
#
#   tests/foreign/mips-zero.sh DIR    the runtime in DIR (DIR/bin/java)
#   tests/foreign/mips-zero.sh --prepare SHIPPED_LIBS DIR
#       for scripts/test-foreign-jvms.sh: the runtime in DIR/jdk; in DIR/libs
#       the shipped libraries of SHIPPED_LIBS (the linux-mips32 preset's
#       Release build, its natives JAR's) with the test natives beside them;
#       in DIR/locale a big-endian C.UTF-8 locale (see mips_zero_locale)
#   tests/foreign/mips-zero.sh --java DIR
#       the java command words for DIR (env LOCPATH=... qemu-mips -L ... java)
#   tests/foreign/mips-zero.sh --suite DIR CLASSES LIMIT
#       the real-JVM scenarios in that JVM, in the lean runner, each through
#       tests/jvm/run-suite.sh (-Xcheck:jni, any JVM warning fails); the
#       scenarios whose test class loads the winapi module, which does not
#       ship for linux-mips_32, are not applicable (see mips_zero_suite)
#
# Sources: the versions that bookworm's signed Sources index names when this
# runs (a deb-src entry in the private apt configuration of
# tests/foreign/sysroot.sh, cache .../debian/amd64-bookworm): every file of
# each source package is checked against the size and SHA256 of that index
# before it is unpacked; the .dsc, checked so, vouches for the rest again
# when dpkg-source unpacks it. The amd64 -dev packages that give configure
# the cups, alsa and fontconfig headers (nothing in java.base links them)
# come from the same index, checked the same way. The downloads are kept in
# that cache, outside the clone.
#
# The built runtime is kept in the same cache root, under mips-zero/KEY,
# where KEY is a digest of what made it: the three source versions, the
# project's patches (tests/foreign/mips-zero/*.patch), the configure and
# compiler flags, the cross compiler's and the build JDK's versions. A run
# whose KEY is cached builds nothing; the build itself goes to
# build/mips-zero in the clone. One run at a time builds (a flock on the
# cache's mips-zero/lock); another waits, at most MIPS_ZERO_WAIT seconds
# (default 5400), then uses what the first one built.
#
# Each step has a limit sized to its work on two cores (MIPS_ZERO_SLOW
# multiplies them all, default 1); a step past its limit is killed and the
# run fails naming it. With FOREIGN_OFFLINE=1 (tests/foreign/sysroot.sh) the
# cached index and files are used, and whatever is missing fails.
#
# Two faults of this VM showed only under qemu-user, which does not fix up
# unaligned accesses as a MIPS kernel does and whose 32-bit programs see the
# 64-bit host's directory offsets: the project's patch
# tests/foreign/mips-zero/zero-slot-alignment.patch (applied with
# `patch --dry-run` first: a source it no longer fits fails the build,
# naming it) and -D_FILE_OFFSET_BITS=64 in the extra C flags.
set -euo pipefail

mips_zero_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mips_zero_root=$(cd "$mips_zero_here/../.." && pwd)
# shellcheck source=scripts/lib.sh
source "$mips_zero_root/scripts/lib.sh"
# shellcheck source=tests/foreign/sysroot.sh
source "$mips_zero_here/sysroot.sh"

# The build JDK (also the boot JDK): this machine's JDK 17, whose jmod and
# jlink make the runtime.
mips_zero_build_jdk=/usr/lib/jvm/java-17-openjdk-amd64
mips_zero_triple=mips-linux-gnu
mips_zero_patches=$mips_zero_here/mips-zero
# The source packages, by their names in Debian's Sources index.
mips_zero_sources=(openjdk-17 libffi zlib)
# The amd64 packages whose headers configure asks for.
mips_zero_header_packages=(libcups2-dev libasound2-dev libfontconfig-dev)
# The target's flags, as cmake/toolchains/linux-mips32.cmake's.
mips_zero_cflags="-EB -march=mips32r2 -mabi=32 -mhard-float"
# configure's options beyond the paths (the sysroot, libffi, the headers).
# Debian's patches make --with-pcsclite mandatory; Debian removed the bundled
# zlib, hence the system one (a static libz.a of our own in the sysroot).
mips_zero_configure=("--openjdk-target=$mips_zero_triple" --with-jvm-variants=zero
  --enable-headless-only --enable-libffi-bundling --disable-warnings-as-errors
  --with-debug-level=release --with-native-debug-symbols=none
  --with-freetype=bundled --with-zlib=system --with-pcsclite=bundled
  --with-stdc++lib=dynamic --disable-dtrace --disable-ccache --without-jtreg
  "--with-extra-cflags=-D_FILE_OFFSET_BITS=64" "--with-extra-cxxflags=-D_FILE_OFFSET_BITS=64")
# The limits of the steps, in seconds, on two cores.
declare -A mips_zero_limit=([download]=1800 [unpack]=900 [patch]=300 [sysroot]=600 [zlib]=600 [libffi]=900 [configure]=900
  [hotspot]=3600 [java.base]=2400 [runtime]=900)

mips_zero_fail() {
  echo "mips-zero: failed: $*" >&2
  return 1
}

# mips_zero_step NAME LOG COMMAND...: COMMAND within NAME's limit, its output
# in LOG; on a failure the log's tail and a line naming the step.
# A step that writes nothing into the build folder for MIPS_ZERO_STALL
# seconds (600 by default; a compiler or linker at work writes every few
# seconds) is stalled: it is ended then, not at its limit.
mips_zero_step() {
  local name=$1 log=$2 limit status=0 start=$SECONDS stall watched job
  shift 2
  limit=$((mips_zero_limit[$name] * ${MIPS_ZERO_SLOW:-1}))
  stall=$((${MIPS_ZERO_STALL:-600} * ${MIPS_ZERO_SLOW:-1}))
  watched=$(dirname "$(dirname "$log")")
  rm -f "$log.status"
  # The step runs in a shell of its own (this script with --step), which
  # timeout can end with everything it started; its status comes back in a
  # file, not from a pid that may have been given to another process.
  (
    timeout --kill-after=30 "$limit" bash "$mips_zero_here/mips-zero.sh" --step "$@" >"$log" 2>&1
    echo $? >"$log.status"
  ) &
  job=$!
  local polls=0
  while [ ! -f "$log.status" ]; do
    sleep 2
    polls=$((polls + 1))
    # The build folder is large: looked over every 30 s only.
    [ ! -f "$log.status" ] && [ $((polls % 15)) -eq 0 ] || continue
    if [ -z "$(find "$watched" -newermt "@$(($(date +%s) - stall))" -print -quit 2>/dev/null)" ]; then
      pkill -TERM -P "$job" 2>/dev/null || true
      wait "$job" 2>/dev/null || true
      tail -n 40 "$log" >&2
      mips_zero_fail "$name: nothing written in $watched for $stall s, ended (log: $log)"
      return 1
    fi
  done
  wait "$job" 2>/dev/null || true
  status=$(cat "$log.status")
  rm -f "$log.status"
  if [ "$status" -eq 0 ]; then
    echo "mips-zero: $(basename "$log" .log): $((SECONDS - start)) s"
    return 0
  fi
  tail -n 40 "$log" >&2
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    mips_zero_fail "$name: not done after $limit s, killed (log: $log)"
  else
    mips_zero_fail "$name: ended with status $status (log: $log)"
  fi
}

# mips_zero_open: the bookworm cache of tests/foreign/sysroot.sh opened (its
# lock held) with a deb-src entry beside its deb entry, the lists updated.
mips_zero_open() {
  FOREIGN_SUITE=bookworm foreign_open amd64 || return 1
  local uri
  uri=$(FOREIGN_SUITE=bookworm foreign_debian_uri) || { foreign_close; return 1; }
  echo "deb-src [${FOREIGN_DEBIAN_OPTIONS:-signed-by=/usr/share/keyrings/debian-archive-keyring.gpg}] $uri bookworm main" \
    >>"$foreign_cache/sources.list"
  FOREIGN_SUITE=bookworm foreign_update amd64 || { foreign_close; return 1; }
  if [ "${FOREIGN_OFFLINE:-0}" = 1 ] && ! compgen -G "$foreign_cache/lists/*_Sources*" >/dev/null; then
    foreign_close
    mips_zero_fail "FOREIGN_OFFLINE=1 and no Sources index in $foreign_cache/lists"
    return 1
  fi
}

# mips_zero_source_table NAME: "VERSION" then "FILE SIZE SHA256" per file of
# source package NAME, as bookworm's Sources index gives them.
mips_zero_source_table() {
  local out
  out=$(APT_CONFIG=$foreign_conf apt-cache showsrc --only-source "$1" 2>&1) ||
    { mips_zero_fail "no source package $1 in bookworm's Sources index: $out"; return 1; }
  printf '%s\n' "$out" | awk '
    /^Package: / { n++ } n > 1 { exit }
    /^Version: / { print $2 }
    /^[^ ]/ { files = ($1 == "Checksums-Sha256:") ; next }
    files && NF == 3 { print $3, $2, $1 }'
}

# mips_zero_source_versions: prints "NAME VERSION" per source package.
mips_zero_source_versions() {
  local name table
  for name in "${mips_zero_sources[@]}"; do
    table=$(mips_zero_source_table "$name") || return 1
    [ -n "$table" ] && [ "$(wc -l <<<"$table")" -ge 2 ] ||
      { mips_zero_fail "no version or files of $name in bookworm's Sources index"; return 1; }
    ! sed 1d <<<"$table" | grep -qvE '^[^ /]+ [0-9]+ [0-9a-f]{64}$' ||
      { mips_zero_fail "$name: Sources index entries without a size or SHA256"; return 1; }
    echo "$name $(head -n 1 <<<"$table")"
  done
}

# mips_zero_fetch_source NAME: the files of source package NAME in the
# cache's sources/NAME_VERSION, each matching the index; prints that folder.
mips_zero_fetch_source() {
  local name=$1 table version dir file size sha missing=() bad=()
  table=$(mips_zero_source_table "$name") || return 1
  version=$(head -n 1 <<<"$table")
  dir=$foreign_cache/sources/${name}_${version//:/%3a}
  mkdir -p "$dir" || { mips_zero_fail "cannot make $dir"; return 1; }
  while read -r file size sha; do
    if [ -f "$dir/$file" ] && [ "$(stat -c %s "$dir/$file")" = "$size" ] &&
       [ "$(sha256sum <"$dir/$file" | cut -d' ' -f1)" = "$sha" ]; then
      continue
    fi
    rm -f "$dir/$file"
    missing+=("$file")
  done < <(sed 1d <<<"$table")
  if [ ${#missing[@]} -gt 0 ]; then
    [ "${FOREIGN_OFFLINE:-0}" != 1 ] ||
      { mips_zero_fail "offline, and not in the cache: $name $version (${missing[*]})"; return 1; }
    progress "mips-zero: downloading the source of $name $version: ${missing[*]}" >&2
    # apt checks each file against the index as it fetches it; so do we.
    (cd "$dir" && foreign_try "$name $version: could not download its source (${missing[*]})" \
      "${missing[*]}" "$dir" timeout --kill-after=30 "${mips_zero_limit[download]}" \
      env APT_CONFIG="$foreign_conf" apt-get source -q --download-only --only-source "$name=$version") >&2 || return 1
  fi
  while read -r file size sha; do
    if ! [ -f "$dir/$file" ] || [ "$(stat -c %s "$dir/$file")" != "$size" ] ||
       [ "$(sha256sum <"$dir/$file" | cut -d' ' -f1)" != "$sha" ]; then
      rm -f "$dir/$file"
      bad+=("$file")
    fi
  done < <(sed 1d <<<"$table")
  [ ${#bad[@]} -eq 0 ] ||
    { mips_zero_fail "$name $version: not as bookworm's Sources index describes them (size, SHA256): ${bad[*]}"; return 1; }
  # The index names one version: the others' files go.
  find "$foreign_cache/sources" -mindepth 1 -maxdepth 1 -name "${name}_*" ! -path "$dir" -exec rm -rf {} +
  echo "$dir"
}

# The steps of a build, in build/mips-zero. Their bodies are part of the
# cache's key (declare -f), so that a change to what they do builds again.

# mips_zero_build_unpack WORK NAME DIR: source package NAME unpacked with
# Debian's patches (dpkg-source checks each file against the .dsc) in
# WORK/src/NAME.
mips_zero_build_unpack() {
  local work=$1 name=$2 dir=$3 tmp=$1/src/.unpack-$2
  rm -rf "$tmp" "$work/src/$name" && mkdir -p "$tmp" &&
    (cd "$tmp" && dpkg-source -x "$dir"/*.dsc "$name") && mv "$tmp/$name" "$work/src/$name" && rm -rf "$tmp"
}

# mips_zero_build_patch SRC: the project's patches on the JDK's source, each
# tried first: one that no longer fits fails, naming it.
mips_zero_build_patch() {
  local patch
  # No fuzz, nothing asked, a patch that looks applied already refused.
  for patch in "$mips_zero_patches"/*.patch; do
    if ! patch --dry-run --forward --batch --fuzz=0 -p1 -d "$1" -i "$patch" </dev/null; then
      echo "mips-zero: the project's patch $patch does not fit this openjdk-17 source: make it again for it" >&2
      return 1
    fi
    patch --forward --batch --fuzz=0 -p1 -d "$1" -i "$patch" </dev/null || return 1
  done
}

# mips_zero_build_sysroot WORK HEADERS: WORK/sysroot, the cross C library of
# /usr/mips-linux-gnu in a sysroot's layout (usr/include, usr/lib, lib ->
# usr/lib), its linker scripts' paths leading into it; the amd64 -dev
# packages' headers (unpacked in HEADERS) in WORK/headers.
mips_zero_build_sysroot() {
  local work=$1 sysroot=$1/sysroot script
  rm -rf "$sysroot" "$work/headers" && mkdir -p "$sysroot/usr" "$work/headers" &&
    cp -a "/usr/$mips_zero_triple/include" "/usr/$mips_zero_triple/lib" "$sysroot/usr/" &&
    ln -s usr/lib "$sysroot/lib" || return 1
  # ld reads a linker script's absolute paths inside the sysroot it is in.
  while IFS= read -r script; do
    sed -i "s|/usr/$mips_zero_triple/lib/|/usr/lib/|g" "$script"
  done < <(grep -l 'GNU ld script' "$sysroot"/usr/lib/*.so)
  cp -a "$2/usr/include/." "$work/headers/"
}

# mips_zero_build_zlib WORK: a static, position-independent libz.a and its
# headers in the sysroot.
mips_zero_build_zlib() {
  local src=$1/src/zlib sysroot=$1/sysroot
  (cd "$src" &&
    CHOST=$mips_zero_triple CC=$mips_zero_triple-gcc AR=$mips_zero_triple-ar RANLIB=$mips_zero_triple-ranlib \
      CFLAGS="$mips_zero_cflags -O2 -fPIC" ./configure --static --prefix=/usr &&
    make -j"$(nproc)" libz.a) &&
    cp "$src/libz.a" "$sysroot/usr/lib/" && cp "$src/zlib.h" "$src/zconf.h" "$sysroot/usr/include/"
}

# mips_zero_build_libffi WORK: libffi, shared, in WORK/libffi (bundled into
# the JDK's lib folder by configure's --enable-libffi-bundling).
mips_zero_build_libffi() {
  local src=$1/src/libffi build=$1/libffi-build prefix=$1/libffi
  rm -rf "$build" "$prefix" && mkdir -p "$build" &&
    (cd "$build" &&
      "$src/configure" --host=$mips_zero_triple --prefix="$prefix" --libdir="$prefix/lib" --disable-static \
        --disable-docs --disable-multi-os-directory CC="$mips_zero_triple-gcc $mips_zero_cflags" CFLAGS=-O2 &&
      make -j"$(nproc)" && make install)
}

# mips_zero_build_configure WORK VERSION: the JDK's build configured in
# WORK/jdk-build, its version string the upstream part of Debian's VERSION.
mips_zero_build_configure() {
  local work=$1 build=$1/jdk-build version=${2%%-*}
  rm -rf "$build" && mkdir -p "$build" &&
    (cd "$build" && bash "$work/src/openjdk-17/configure" "${mips_zero_configure[@]}" \
      --with-version-string="$version" \
      --with-sysroot="$work/sysroot" --with-libffi="$work/libffi" \
      --with-build-jdk="$mips_zero_build_jdk" --with-boot-jdk="$mips_zero_build_jdk" \
      --with-cups-include="$work/headers" --with-alsa-include="$work/headers" \
      --with-fontconfig-include="$work/headers" --with-jobs="$(nproc)")
}

# mips_zero_build_runtime WORK OUT: the runtime of java.base alone in OUT:
# a jmod of the build's java.base made with the build JDK's jmod, jlinked
# for a big-endian target, its programs and libraries stripped with the
# cross strip (jlink's --strip-debug would run this machine's objcopy).
mips_zero_build_runtime() {
  local work=$1 out=$2 build=$1/jdk-build support=$1/jdk-build/support file
  local jmods=$1/jmods tmp=$1/jlink-tmp
  rm -rf "$jmods" "$tmp" "$out" && mkdir -p "$jmods" "$tmp" || return 1
  "$mips_zero_build_jdk/bin/jmod" create --target-platform linux-mips \
    --module-version "$(sed -n 's/^VERSION_NUMBER := //p' "$build/spec.gmk")" \
    --class-path "$build/jdk/modules/java.base" --libs "$support/modules_libs/java.base" \
    --cmds "$support/modules_cmds/java.base" --config "$support/modules_conf/java.base" \
    --header-files "$support/modules_include/java.base" --legal-notices "$support/modules_legal/java.base" \
    "$jmods/java.base.jmod" || return 1
  # jlink writes temporary files of its own: in the build, not in /tmp.
  "$mips_zero_build_jdk/bin/jlink" -J-Djava.io.tmpdir="$tmp" --module-path "$jmods" --add-modules java.base \
    --endian big --strip-java-debug-attributes --no-man-pages --no-header-files --output "$out" || return 1
  while IFS= read -r -d '' file; do
    if file -b "$file" | grep -q '^ELF 32-bit MSB'; then
      $mips_zero_triple-strip --strip-unneeded "$file" || return 1
    fi
  done < <(find "$out" -type f -print0)
  rm -rf "$tmp"
}

# mips_zero_build_make WORK TARGET: one make target of the JDK's build.
mips_zero_build_make() {
  make -C "$1/jdk-build" "$2" JOBS="$(nproc)" LOG=warn
}

# mips_zero_key VERSIONS HEADERS: the digest of what makes a runtime: the
# source versions (VERSIONS) and the header packages' (HEADERS), the
# project's patches, the flags and steps above, the cross compiler and C
# library, the build JDK.
mips_zero_key() {
  {
    printf '%s\n' "$1" "$2"
    (cd "$mips_zero_patches" && sha256sum ./*.patch)
    declare -p mips_zero_triple mips_zero_cflags mips_zero_configure mips_zero_build_jdk
    declare -f mips_zero_build_unpack mips_zero_build_patch mips_zero_build_sysroot mips_zero_build_zlib \
      mips_zero_build_libffi mips_zero_build_configure mips_zero_build_runtime mips_zero_build_make
    dpkg-query -W -f '${Package} ${Version}\n' "gcc-12-$mips_zero_triple" "g++-12-$mips_zero_triple" \
      "libc6-dev-${mips_zero_triple%%-*}-cross" "libstdc++-12-dev-${mips_zero_triple%%-*}-cross"
    "$mips_zero_build_jdk/bin/java" -version 2>&1
  } | sha256sum | cut -c1-20
}

# mips_zero_build VERSIONS ENTRY: every step, the runtime in ENTRY/runtime;
# the source folders are given as "NAME DIR" lines on standard input.
mips_zero_build() {
  local versions=$1 entry=$2 work=$mips_zero_root/build/mips-zero name dir start=$SECONDS
  declare -A src=()
  while read -r name dir; do [ -z "$name" ] || src[$name]=$dir; done
  mkdir -p "$work/src" "$work/logs" || return 1
  echo "mips-zero: building in $work (logs in $work/logs), $(nproc) cores"
  for name in "${mips_zero_sources[@]}"; do
    mips_zero_step unpack "$work/logs/unpack-$name.log" mips_zero_build_unpack "$work" "$name" "${src[$name]}" || return 1
  done
  mips_zero_step patch "$work/logs/patch.log" mips_zero_build_patch "$work/src/openjdk-17" &&
    mips_zero_step sysroot "$work/logs/sysroot.log" mips_zero_build_sysroot "$work" "$work/header-debs" &&
    mips_zero_step zlib "$work/logs/zlib.log" mips_zero_build_zlib "$work" &&
    mips_zero_step libffi "$work/logs/libffi.log" mips_zero_build_libffi "$work" &&
    mips_zero_step configure "$work/logs/configure.log" mips_zero_build_configure "$work" \
      "$(sed -n 's/^openjdk-17 //p' <<<"$versions")" &&
    mips_zero_step hotspot "$work/logs/hotspot.log" mips_zero_build_make "$work" hotspot &&
    mips_zero_step java.base "$work/logs/java.base.log" mips_zero_build_make "$work" java.base &&
    mips_zero_step runtime "$work/logs/runtime.log" mips_zero_build_runtime "$work" "$entry/runtime.new" || return 1
  mv "$entry/runtime.new" "$entry/runtime" && printf '%s\n' "$versions" >"$entry/versions" || return 1
  echo "mips-zero: built in $((SECONDS - start)) s, $(du -sm "$entry/runtime" | cut -f1) MB: $entry/runtime"
}

# mips_zero_runtime DIR: the runtime for the sources bookworm's index names
# now in DIR, from the cache, or built (and cached) when it is not there.
mips_zero_runtime() {
  local out=$1 versions headers key root entry lock status=0 name dirs="" dir
  ensure_stage_packages foreign || return 1
  mips_zero_open || return 1
  versions=$(mips_zero_source_versions) &&
    headers=$(foreign_resolve amd64 alone "${mips_zero_header_packages[@]}" | cut -d' ' -f1-2) || status=1
  if [ "$status" -ne 0 ]; then
    foreign_close
    return 1
  fi
  key=$(mips_zero_key "$versions" "$headers") || {
    foreign_close
    mips_zero_fail "cannot make the runtime's cache key (the cross compiler's packages, the build JDK $mips_zero_build_jdk)"
    return 1
  }
  root=$(foreign_cache_root)/mips-zero
  entry=$root/$key
  echo "mips-zero: $(tr '\n' ',' <<<"$versions" | sed 's/,$//; s/,/, /g'); runtime $key"
  if [ ! -f "$entry/runtime/release" ]; then
    # What a build needs, fetched and checked while the index is held.
    for name in "${mips_zero_sources[@]}"; do
      dir=$(mips_zero_fetch_source "$name") || { status=1; break; }
      dirs+="$name $dir"$'\n'
    done
    [ "$status" -ne 0 ] ||
      foreign_fetch amd64 "$mips_zero_root/build/mips-zero/header-debs" alone "${mips_zero_header_packages[@]}" ||
      status=1
  fi
  foreign_close
  [ "$status" -eq 0 ] || return 1
  if [ ! -f "$entry/runtime/release" ]; then
    mkdir -p "$entry" || { mips_zero_fail "cannot make $entry"; return 1; }
    exec {lock}>"$root/lock"
    if ! flock -n "$lock"; then
      echo "mips-zero: waiting for another run's build ($root/lock)"
      flock -w "${MIPS_ZERO_WAIT:-5400}" "$lock" || {
        exec {lock}>&-
        mips_zero_fail "another run still building after ${MIPS_ZERO_WAIT:-5400} s ($root/lock)"
        return 1
      }
    fi
    # Another run may have built it meanwhile.
    if [ -f "$entry/runtime/release" ]; then
      echo "mips-zero: built by another run meanwhile: $entry/runtime"
    else
      mips_zero_build "$versions" "$entry" <<<"$dirs" || status=1
    fi
    exec {lock}>&-
    [ "$status" -eq 0 ] || { rm -rf "$entry/runtime.new"; return 1; }
  else
    echo "mips-zero: the runtime from the cache: $entry/runtime"
  fi
  touch "$entry"
  # Runtimes of other inputs unused for two weeks go.
  find "$root" -mindepth 1 -maxdepth 1 -type d ! -path "$entry" -mtime +14 -exec rm -rf {} +
  if [ "$(cat "$out/.mips-zero-key" 2>/dev/null)" != "$key" ]; then
    rm -rf "$out" && mkdir -p "$(dirname "$out")" && cp -a "$entry/runtime" "$out" &&
      echo "$key" >"$out/.mips-zero-key" || { mips_zero_fail "cannot copy the runtime to $out"; return 1; }
  fi
  echo "mips-zero: $out ($(du -sm "$out" | cut -f1) MB)"
}

# mips_zero_libs SHIPPED DIR: what the suite loads: DIR/libs, the shipped
# libraries of SHIPPED (the linux-mips32 preset's Release build, its natives
# JAR's) with the test natives beside them, and DIR/libs-winapi, the same
# with the winapi module of the test build, which does not ship for this
# target. The test natives come from a test build of the preset that makes
# only them (build/mips-zero/test-natives); they need the winapi module's
# target, hence ZINDLE_BUILD_WINAPI there.
mips_zero_libs() {
  local shipped=$1 dir=$2 build=$mips_zero_root/build/mips-zero/test-natives
  local log=$mips_zero_root/build/mips-zero/test-natives.log
  mkdir -p "$build" || { mips_zero_fail "cannot make $build"; return 1; }
  # shellcheck disable=SC2016 # the inner shell's own arguments
  if ! (cd "$mips_zero_root" && timeout --kill-after=10 $((900 * ${MIPS_ZERO_SLOW:-1})) bash -c '
      cmake --preset linux-mips32 -B "$1" -DCMAKE_BUILD_TYPE=Release -DZINDLE_BUILD_WINAPI=ON &&
        cmake --build "$1" --target zindle_jvm_natives -- -j2' _ "$build") >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    mips_zero_fail "the test natives of preset linux-mips32 (log: $log)"
    return 1
  fi
  rm -rf "$dir/libs" "$dir/libs-winapi" && mkdir -p "$dir/libs" &&
    cp -P "$build"/lib/*.so "$dir/libs/" && rm -f "$dir/libs"/libzindle-winapi* &&
    cp "$shipped"/lib*.so.0 "$dir/libs/" && cp -a "$dir/libs" "$dir/libs-winapi" &&
    cp -P "$build"/lib/libzindle-winapi.so* "$dir/libs-winapi/" || { mips_zero_fail "cannot make $dir/libs"; return 1; }
  ! compgen -G "$dir/libs/libzindle-winapi*" >/dev/null ||
    { mips_zero_fail "a winapi module among the shipped libraries of $shipped"; return 1; }
}

# mips_zero_locale DIR: the C.UTF-8 locale for a big-endian C library in
# DIR/C.utf8 (LOCPATH=DIR). The one under qemu-mips's -L prefix is missing,
# and this machine's is little-endian, which the target's setlocale refuses:
# the JVM's file names would then be ASCII (sun.jnu.encoding
# ANSI_X3.4-1968) and the scenarios with non-ASCII class names would skip.
mips_zero_locale() {
  rm -rf "$1" && mkdir -p "$1" &&
    timeout --kill-after=10 120 localedef --big-endian --no-archive -i C -f UTF-8 "$1/C.utf8" ||
    { mips_zero_fail "cannot make a big-endian C.UTF-8 locale in $1 (localedef, package locales)"; return 1; }
}

# mips_zero_java DIR: the java command words of what --prepare made in DIR.
mips_zero_java() {
  echo "env LOCPATH=$1/locale qemu-mips -L /usr/$mips_zero_triple $1/jdk/bin/java"
}

# mips_zero_suite DIR CLASSES LIMIT: the real-JVM scenarios in DIR/jdk under
# qemu-mips, in the lean runner, one run of tests/jvm/run-suite.sh each
# (its verdict: -Xcheck:jni, any JVM warning fails), with DIR/libs; each
# scenario's JVM killed after LIMIT s and run once more. A scenario whose
# test class loads the winapi module, which does not ship for linux-mips_32,
# is not applicable; one of them that also loads the core module runs once
# more with the test build's winapi module (DIR/libs-winapi), so that the
# core module's part of it is not lost. Ends with a "jvm suite:" line.
mips_zero_suite() {
  local dir=$1 classes=$2 limit=$3 java name source start status libs note
  local passed=0 ran=0 failed="" na="" extra="" jvm notes
  java=$(mips_zero_java "$dir")
  while read -r name _; do
    case $name in '' | '#'*) continue ;; esac
    source=$mips_zero_root/tests/jvm/java/korvane/zindle/test/$name.java
    [ -f "$source" ] || { mips_zero_fail "no source of scenario $name ($source)"; return 1; }
    libs=$dir/libs note=""
    if grep -q '"zindle-winapi"' "$source"; then
      echo "N/A $name: loads the winapi module, which does not ship for linux-mips_32"
      na+=", $name"
      grep -q '"zindle"' "$source" || continue
      libs=$dir/libs-winapi note=", with the test build's winapi module"
      extra+=", $name"
    else
      ran=$((ran + 1))
    fi
    start=$SECONDS status=0
    sh "$mips_zero_root/tests/jvm/run-suite.sh" --java "$java" --libs "$libs" --classes "$classes" \
      --junit /usr/share/java --limit "$limit" --tries 2 --runner lean --only "$name" >"$dir/scenario.log" 2>&1 ||
      status=$?
    # run-suite.sh's own last line names no JVM with --only: ours follows.
    grep -v '^jvm suite: ' "$dir/scenario.log" | sed -E "s/^(PASS|FAIL) $name\$/& ($((SECONDS - start)) s$note)/"
    if [ "$status" -ne 0 ]; then
      failed+=" $name"
    elif [ -z "$note" ]; then
      passed=$((passed + 1))
    fi
  done <"$mips_zero_root/tests/jvm/scenarios.txt"
  jvm=$($java -version 2>&1 | sed -n '1p;3p' | tr '\n' ' ' | sed 's/ *$//')
  notes="not applicable (no winapi module ships for linux-mips_32): ${na#, }"
  [ -z "$extra" ] || notes+="; ${extra#, } also run with the test build's winapi module"
  if [ -n "$failed" ]; then
    echo "jvm suite: failed:$failed ($passed of $ran passed on $jvm; $notes)"
    return 1
  fi
  echo "jvm suite: $passed scenarios passed on $jvm; $notes"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case ${1:-} in
    --step)
      shift
      "$@"
      ;;
    --prepare)
      # --prepare SHIPPED DIR: the runtime in DIR/jdk, the libraries in
      # DIR/libs, the locale in DIR/locale.
      [ $# -eq 3 ] || { echo "usage: tests/foreign/mips-zero.sh --prepare SHIPPED_LIBS DIR" >&2; exit 2; }
      mips_zero_libs "$2" "$(realpath -m "$3")" && mips_zero_locale "$(realpath -m "$3")/locale" &&
        mips_zero_runtime "$(realpath -m "$3")/jdk"
      ;;
    --java)
      # --java DIR: the java command words of what --prepare made in DIR.
      mips_zero_java "$(realpath -m "$2")"
      ;;
    --suite)
      # --suite DIR CLASSES LIMIT: the scenarios in what --prepare made.
      [ $# -eq 4 ] || { echo "usage: tests/foreign/mips-zero.sh --suite DIR CLASSES LIMIT" >&2; exit 2; }
      mips_zero_suite "$(realpath -m "$2")" "$3" "$4"
      ;;
    '' | -*)
      echo "usage: tests/foreign/mips-zero.sh DIR | --prepare SHIPPED_LIBS DIR | --java DIR | --suite DIR CLASSES LIMIT" >&2
      exit 2
      ;;
    *)
      mips_zero_runtime "$(realpath -m "$1")"
      ;;
  esac
fi
