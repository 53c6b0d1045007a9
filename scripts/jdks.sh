# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# The JDK matrix of the real-JVM tests (docs/jdk-matrix.md): JDK 8, every
# long-term JDK from 11 to 25 and the newest release, whatever JDKs the
# machine has; beside it, the next release's early-access build.
#
#   8   Debian unstable's openjdk-8-jdk-headless        } with unstable's C
#   11  Debian 11's openjdk-11-jdk-headless, runs on Debian 12 as it is
#   17  Debian 12's openjdk-17-jdk-headless, installed: the build's JDK
#   21  Debian 13's openjdk-21-jre-headless  } with Debian 13's C library, in
#   25  Debian 13's openjdk-25-jdk-headless  } a sysroot of their own
#   current  the newest release unstable holds (27 today) } with unstable's C
#   ea       unstable's early-access build of the next one  } library (not in
#            (28 today), only when asked for by name        } the matrix)
#
# Unstable (sid) moves: "current" and "ea" are found in its index each time
# it is read, by rule: among its openjdk-N-jdk-headless packages, the
# highest N whose version is not an early-access one (~ea), and the highest
# N of all if its version is one (none when the newest is a release). Where
# sid's index cannot be fetched, the cached one stands in, and says so.
# Each update of a suite's index removes from the cache the packages it no
# longer names (apt-get autoclean): a new build of sid's JDKs replaces the
# old one there; build/jdks/ keeps the folders of the JDKs found this time.
#
# 8, 11, 21, 25 and sid's are fetched with tests/foreign/sysroot.sh (a
# private apt state per suite, a checked cache outside the clone) and
# unpacked in build/jdks/MAJOR (build/jdks/MAJOR-ea for the early access),
# only the packages named below, what a headless JVM loads (not their
# dependency closures: JDK 25's is 42 packages). Debian 13's and unstable's
# JVMs need glibc 2.38 or later, newer than Debian 12's: each executable of
# their bin/ is moved to bin.elf/ and bin/ gets a script of the same name
# that starts it through the sysroot's own dynamic loader and C library
# (lib/jspawnhelper, which starts the JVM's child processes, too).
# java.home stays the JDK's folder, so that JAVA_HOME=that folder and any
# JVM started from JAVA_HOME/bin/java (Maven, Surefire's forks, a test's own
# JVMs) run the same way. JDK 8's launcher finds its JRE from
# /proc/self/exe, which is the loader then: its executables get the
# sysroot's loader as their interpreter instead, and the sysroot's library
# folder in their search path (patchelf), absolute paths that tie the JDK to
# its folder: checked at each preparation, patched again after a move.
# Debian's JDK 8 has no release file: one is written from its -version.
#
# ZINDLE_MACHINE_JDKS: JDK folders of this machine added to the matrix
# (space-separated), e.g. /usr/lib/jvm/temurin-25-jdk-amd64. None is needed.
#
# Usage: source it, then jdks_prepare [MAJOR|current|ea...] (default: the
# matrix, 8 11 17 21 25 current); it sets jdk_home[MAJOR] (jdk_home[ea] for
# the early access, jdk_current and jdk_ea to sid's majors) and jdk_homes
# (those asked for, machine JDKs last), or fails with a line naming each JDK
# that could not be had, and why.

# shellcheck source=tests/foreign/sysroot.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/foreign/sysroot.sh"

jdk_majors=(8 11 17 21 25 current)
# The C library and what a headless JVM of Debian 13 or unstable loads.
jdk_sysroot_libs="libc6 libgcc-s1 libstdc++6 zlib1g"
# Per major version: Debian suite, then the packages (the first is the JDK).
declare -A jdk_packages=(
  [8]="sid openjdk-8-jdk-headless openjdk-8-jre-headless $jdk_sysroot_libs"
  [11]="bullseye openjdk-11-jdk-headless openjdk-11-jre-headless"
  [21]="trixie openjdk-21-jre-headless $jdk_sysroot_libs"
  [25]="trixie openjdk-25-jdk-headless openjdk-25-jre-headless $jdk_sysroot_libs"
)
jdk_system17=/usr/lib/jvm/java-17-openjdk-amd64
declare -A jdk_home=()
jdk_homes=()
jdk_current="" jdk_ea=""

# jdk_major HOME: the major version of the JDK in HOME (its release file;
# JDK 8 names itself 1.8).
jdk_major() {
  sed -n 's/^JAVA_VERSION="\(1\.\)\{0,1\}\([0-9]*\).*/\2/p' "$1/release" 2>/dev/null
}

# jdk_sid_find: jdk_current and jdk_ea from sid's index (updated, or the
# cached one when it cannot be: jdk_sid_stale=1, and sid's packages are
# then taken from the cache alone), and the build/jdks folders of sid's JDKs no longer
# found there removed. Once per run of the script.
jdk_sid_stale=0
jdk_sid_find() {
  local name n version release="" newest="" newest_version="" dir
  [ -z "$jdk_current" ] || return 0
  FOREIGN_SUITE=sid foreign_open amd64 || return 1
  if ! FOREIGN_SUITE=sid foreign_update amd64; then
    if compgen -G "$foreign_cache/lists/*_Packages*" >/dev/null; then
      echo "JDK current, ea: sid's index could not be fetched: the cached one of $(date -r "$foreign_cache/lists" '+%F %R') stands in" >&2
      jdk_sid_stale=1
      foreign_updated[$foreign_cache]=1
    else
      foreign_close
      echo "JDK current, ea: sid's index could not be fetched, and none is cached in $foreign_cache" >&2
      return 1
    fi
  fi
  while read -r name; do
    n=${name#openjdk-}
    n=${n%-jdk-headless}
    version=$(APT_CONFIG=$foreign_conf apt-cache policy "$name" 2>/dev/null | sed -n 's/^ *Candidate: //p')
    case $version in '' | '(none)') continue ;; esac
    case $version in *~*ea*) ;; *) [ -n "$release" ] && [ "$release" -ge "$n" ] || release=$n ;; esac
    [ -n "$newest" ] && [ "$newest" -ge "$n" ] || { newest=$n newest_version=$version; }
  done < <(APT_CONFIG=$foreign_conf apt-cache pkgnames openjdk- | grep -E '^openjdk-[0-9]+-jdk-headless$')
  foreign_close
  [ -n "$release" ] || { echo "JDK current: sid's index names no openjdk-N-jdk-headless release" >&2; return 1; }
  jdk_current=$release
  case $newest_version in *~*ea*) [ "$newest" -gt "$release" ] && jdk_ea=$newest ;; esac
  jdk_packages[$jdk_current]="sid openjdk-$jdk_current-jdk-headless openjdk-$jdk_current-jre-headless $jdk_sysroot_libs"
  [ -z "$jdk_ea" ] ||
    jdk_packages[ea]="sid openjdk-$jdk_ea-jdk-headless openjdk-$jdk_ea-jre-headless $jdk_sysroot_libs"
  # The folders of sid's JDKs that left its index (a release that 28 replaced, 28's early access).
  for dir in build/jdks/*; do
    name=$(basename "$dir")
    case " 8 11 21 25 $jdk_current ${jdk_ea:+$jdk_ea-ea} " in
      *" $name "*) ;;
      *) [[ $name =~ ^[0-9]+(-ea)?$ ]] && rm -rf "$dir" && echo "JDK $name: no longer in sid: $dir removed" ;;
    esac
  done
  return 0
}

# jdk_loader_scripts SYSROOT HOME: HOME's executables (bin/*, and
# lib/jspawnhelper, which starts every process the JVM starts) moved to
# HOME/bin.elf/, each replaced by a script that starts it through SYSROOT's
# dynamic loader. A repeated call, or one after an interrupted call, finishes
# what is left.
jdk_loader_scripts() {
  local root=$1 home=$2 exe name up
  mkdir -p "$home/bin.elf" || return 1
  for exe in "$home"/bin/* "$home"/lib/jspawnhelper "$home"/bin.elf/*; do
    name=$(basename "$exe")
    [ "$name" != '*' ] || continue
    exe=$home/bin/$name
    [ "$name" != jspawnhelper ] || exe=$home/lib/$name
    [ "$(head -c 2 "$exe" 2>/dev/null)" != '#!' ] || continue
    [ -e "$home/bin.elf/$name" ] || mv "$exe" "$home/bin.elf/$name" || return 1
    # From the script's folder back to the sysroot: the scripts hold no absolute path.
    up=$(realpath -s --relative-to="$(dirname "$exe")" "$root")
    cat >"$exe.new" <<EOF
#!/bin/sh
# $name of a newer Debian, through its sysroot's dynamic loader and C
# library (newer than this machine's): see scripts/jdks.sh.
root=\$(cd "\$(dirname "\$0")/$up" && pwd)
lib=\$root/usr/lib/x86_64-linux-gnu
exec "\$lib/ld-linux-x86-64.so.2" --library-path "\$lib" "\$(dirname "\$0")/../bin.elf/$name" "\$@"
EOF
    chmod +x "$exe.new" && mv "$exe.new" "$exe" || return 1
  done
}

# jdk_interpreter SYSROOT HOME: HOME's ELF executables (JDK 8's bin/, jre/bin/
# and jspawnhelper) started by SYSROOT's dynamic loader, with its library
# folder after their own in their search path (DT_RPATH, which the libraries
# they load use too). Only what does not name this SYSROOT yet is patched.
jdk_interpreter() {
  local root=$1 home=$2 ld lib exe path
  lib=$root/usr/lib/x86_64-linux-gnu
  ld=$lib/ld-linux-x86-64.so.2
  for exe in "$home"/bin/* "$home"/jre/bin/* "$home"/jre/lib/amd64/jspawnhelper; do
    [ ! -L "$exe" ] && [ "$(head -c 4 "$exe" 2>/dev/null)" = $'\x7fELF' ] || continue
    [ "$(patchelf --print-interpreter "$exe" 2>/dev/null)" != "$ld" ] || continue
    # The JDK's own $ORIGIN entries, then the sysroot's (after a move, in place of the old one).
    path=$(patchelf --print-rpath "$exe" | tr ':' '\n' | grep '^\$ORIGIN' | tr '\n' ':')
    patchelf --set-interpreter "$ld" --force-rpath --set-rpath "$path$lib" "$exe" || return 1
  done
}

# jdk_fetch MAJOR: JDK MAJOR of the matrix (or "current", "ea") into
# jdk_home[MAJOR] (jdk_home[ea] for the early access).
jdk_fetch() {
  local key=$1 major=$1 suite packages dir home version label offline
  if [ "$major" = 17 ]; then
    [ -x "$jdk_system17/bin/java" ] ||
      { echo "JDK 17: not found: no $jdk_system17 (Debian 12's openjdk-17-jdk-headless, the build's JDK)" >&2; return 1; }
    jdk_home[17]=$jdk_system17
    return 0
  fi
  dir=$PWD/build/jdks/$major
  case $major in
    current | ea)
      jdk_sid_find || return 1
      if [ "$major" = ea ]; then
        [ -n "$jdk_ea" ] || { echo "JDK ea: sid holds no early-access JDK newer than its release $jdk_current" >&2; return 1; }
        major=$jdk_ea dir=$PWD/build/jdks/$jdk_ea-ea
      else
        key=$jdk_current major=$jdk_current dir=$PWD/build/jdks/$jdk_current
      fi ;;
    8) jdk_sid_find || return 1 ;;
  esac
  [ -n "${jdk_packages[$key]:-}" ] || { echo "JDK $major: not a JDK of the matrix (${jdk_majors[*]}) nor ea" >&2; return 1; }
  read -r suite packages <<<"${jdk_packages[$key]}"
  label=$major offline=${FOREIGN_OFFLINE:-0}
  [ "$key" != ea ] || label="$major early access"
  [ "$suite" != sid ] || [ "$jdk_sid_stale" = 0 ] || offline=1
  echo "--- JDK $label: Debian $suite's ${packages%% *}"
  local announced=false
  if [ ! -f "$dir/.request" ]; then
    progress "JDK $label: unpacking Debian $suite's ${packages%% *} (downloaded first where the cache lacks it)"
    announced=true
  fi
  # shellcheck disable=SC2086 # a word per package
  if ! FOREIGN_SUITE=$suite FOREIGN_OFFLINE=$offline foreign_packages amd64 "$dir" $packages; then
    echo "JDK $major: could not be fetched: Debian $suite's $packages (the lines above say why)" >&2
    return 1
  fi
  home=$dir/usr/lib/jvm/java-$major-openjdk-amd64
  if [ "$major" = 8 ]; then
    if ! jdk_interpreter "$dir" "$home"; then
      echo "JDK 8: cannot set the interpreter of its executables in $home (patchelf)" >&2
      return 1
    fi
    version=$("$home/bin/java" -version 2>&1 | sed -n 's/^openjdk version "\(1\.8\.[^"]*\)".*/\1/p')
    [ -z "$version" ] || printf 'JAVA_VERSION="%s"\n' "$version" >"$home/release"
  elif [ "$suite" != bullseye ] && ! jdk_loader_scripts "$dir" "$home"; then
    echo "JDK $major: cannot write the loader scripts in $home/bin" >&2
    return 1
  fi
  if ! version=$("$home/bin/java" -version 2>&1) || [ "$(jdk_major "$home")" != "$major" ]; then
    printf '%s\n' "$version" | head -n 5 >&2
    echo "JDK $major: fetched to $home, but it does not start as JDK $major" >&2
    return 1
  fi
  ! $announced || progress "JDK $label ready: $(sed -n 2p <<<"$version")"
  jdk_home[$key]=$home
}

# jdks_prepare [MAJOR|current|ea...]: the JDKs named (the matrix by
# default), then ZINDLE_MACHINE_JDKS.
jdks_prepare() {
  local majors=("$@") major home failed=()
  [ ${#majors[@]} -gt 0 ] || majors=("${jdk_majors[@]}")
  jdk_homes=()
  for major in "${majors[@]}"; do
    if jdk_fetch "$major"; then
      [ "$major" != current ] || major=$jdk_current
      jdk_homes+=("${jdk_home[$major]}")
    else
      failed+=("$major")
    fi
  done
  for home in ${ZINDLE_MACHINE_JDKS:-}; do
    if [ -x "$home/bin/java" ] && [ -n "$(jdk_major "$home")" ]; then
      jdk_homes+=("$home")
    else
      echo "ZINDLE_MACHINE_JDKS: $home is not a JDK (no bin/java, or no JAVA_VERSION in its release file)" >&2
      failed+=("$home")
    fi
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "JDK matrix: not available: ${failed[*]}" >&2
    return 1
  fi
  for home in "${jdk_homes[@]}"; do
    echo "JDK $(jdk_major "$home"): $home: $(jdk_version "$home")"
  done
}

# jdk_version HOME: the JDK's full version (its -version's second line).
jdk_version() {
  "$1/bin/java" -version 2>&1 | sed -n 2p
}
