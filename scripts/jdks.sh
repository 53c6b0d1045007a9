# shellcheck shell=bash
# The JDK matrix of the real-JVM tests (docs/jdk-matrix.md): every long-term
# JDK from 11 to 25, whatever JDKs the machine has.
#
#   11  Debian 11's openjdk-11-jdk-headless, runs on Debian 12 as it is
#   17  Debian 12's openjdk-17-jdk-headless, installed: the build's JDK
#   21  Debian 13's openjdk-21-jre-headless  } with Debian 13's C library, in
#   25  Debian 13's openjdk-25-jdk-headless  } a sysroot of their own
#
# 11, 21 and 25 are fetched with tests/foreign/sysroot.sh (a private apt
# state per suite, a checked cache outside the clone) and unpacked in
# build/jdks/MAJOR, only the packages named below, what a headless JVM
# loads (not their dependency closures: JDK 25's is 42 packages). Debian
# 13's JVMs need glibc 2.38, newer than Debian 12's: each executable of
# their bin/ is moved to bin.elf/ and bin/ gets a script of the same name
# that starts it through the sysroot's own dynamic loader and C library
# (lib/jspawnhelper, which starts the JVM's child processes, too).
# java.home stays the JDK's folder, so that JAVA_HOME=that folder and any
# JVM started from JAVA_HOME/bin/java (Maven, Surefire's forks, a test's own
# JVMs) run the same way.
#
# ZINDLE_MACHINE_JDKS: JDK folders of this machine added to the matrix
# (space-separated), e.g. /usr/lib/jvm/temurin-25-jdk-amd64. None is needed.
#
# Usage: source it, then jdks_prepare [MAJOR...] (default: all four); it
# sets jdk_home[MAJOR] and jdk_homes (the matrix, machine JDKs last), or
# fails with a line naming each JDK that could not be had, and why.

# shellcheck source=tests/foreign/sysroot.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/foreign/sysroot.sh"

jdk_majors=(11 17 21 25)
# Per major version: Debian suite, then the packages (the first is the JDK).
declare -A jdk_packages=(
  [11]="bullseye openjdk-11-jdk-headless openjdk-11-jre-headless"
  [21]="trixie openjdk-21-jre-headless libc6 libgcc-s1 libstdc++6 zlib1g"
  [25]="trixie openjdk-25-jdk-headless openjdk-25-jre-headless libc6 libgcc-s1 libstdc++6 zlib1g"
)
jdk_system17=/usr/lib/jvm/java-17-openjdk-amd64
declare -A jdk_home=()
jdk_homes=()

# jdk_major HOME: the major version of the JDK in HOME (its release file).
jdk_major() {
  sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$1/release" 2>/dev/null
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
# Debian 13's $name, through its sysroot's dynamic loader and C library
# (newer than this machine's): see scripts/jdks.sh.
root=\$(cd "\$(dirname "\$0")/$up" && pwd)
lib=\$root/usr/lib/x86_64-linux-gnu
exec "\$lib/ld-linux-x86-64.so.2" --library-path "\$lib" "\$(dirname "\$0")/../bin.elf/$name" "\$@"
EOF
    chmod +x "$exe.new" && mv "$exe.new" "$exe" || return 1
  done
}

# jdk_fetch MAJOR: JDK MAJOR of the matrix into jdk_home[MAJOR].
jdk_fetch() {
  local major=$1 suite packages dir home version
  if [ "$major" = 17 ]; then
    [ -x "$jdk_system17/bin/java" ] ||
      { echo "JDK 17: not found: no $jdk_system17 (Debian 12's openjdk-17-jdk-headless, the build's JDK)" >&2; return 1; }
    jdk_home[17]=$jdk_system17
    return 0
  fi
  [ -n "${jdk_packages[$major]:-}" ] || { echo "JDK $major: not a JDK of the matrix (${jdk_majors[*]})" >&2; return 1; }
  read -r suite packages <<<"${jdk_packages[$major]}"
  dir=$PWD/build/jdks/$major
  echo "--- JDK $major: Debian $suite's ${packages%% *}"
  local announced=false
  if [ ! -f "$dir/.request" ]; then
    progress "JDK $major: unpacking Debian $suite's ${packages%% *} (downloaded first where the cache lacks it)"
    announced=true
  fi
  # shellcheck disable=SC2086 # a word per package
  if ! FOREIGN_SUITE=$suite foreign_packages amd64 "$dir" $packages; then
    echo "JDK $major: could not be fetched: Debian $suite's $packages (the lines above say why)" >&2
    return 1
  fi
  home=$dir/usr/lib/jvm/java-$major-openjdk-amd64
  if [ "$suite" = trixie ] && ! jdk_loader_scripts "$dir" "$home"; then
    echo "JDK $major: cannot write the loader scripts in $home/bin" >&2
    return 1
  fi
  if ! version=$("$home/bin/java" -version 2>&1) || [ "$(jdk_major "$home")" != "$major" ]; then
    printf '%s\n' "$version" | head -n 5 >&2
    echo "JDK $major: fetched to $home, but it does not start as JDK $major" >&2
    return 1
  fi
  ! $announced || progress "JDK $major ready: $(sed -n 2p <<<"$version")"
  jdk_home[$major]=$home
}

# jdks_prepare [MAJOR...]: the JDKs of the matrix (all four by default),
# then ZINDLE_MACHINE_JDKS.
jdks_prepare() {
  local majors=("$@") major home failed=()
  [ ${#majors[@]} -gt 0 ] || majors=("${jdk_majors[@]}")
  jdk_homes=()
  for major in "${majors[@]}"; do
    if jdk_fetch "$major"; then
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
    echo "JDK $(jdk_major "$home"): $home: $("$home/bin/java" -version 2>&1 | sed -n 2p)"
  done
}
