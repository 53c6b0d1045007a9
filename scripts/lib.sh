# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Shared by the scripts: one locale for every tool they run, and the Debian
# packages each stage needs, installed when missing.

# The caller's locale, or the lack of one (a minimal Debian root, many
# containers), must change nothing: without one the JVM's file-name encoding
# is ASCII and javac cannot write a class whose name is not. C.UTF-8 ships
# with every Debian (libc-bin).
export LC_ALL=C.UTF-8
unset LANGUAGE
# Nor may options the caller's environment hands every JVM (a JVM prints
# "Picked up ..." and takes them: a removed option stops it, another makes it
# warn): the JVMs here start with the options the scripts give them only.
unset JAVA_TOOL_OPTIONS _JAVA_OPTIONS JDK_JAVA_OPTIONS

# shellcheck source=scripts/progress.sh
source "$(dirname "${BASH_SOURCE[0]}")/progress.sh"
# shellcheck source=scripts/download-errors.sh
source "$(dirname "${BASH_SOURCE[0]}")/download-errors.sh"

# Usage: ensure_packages PACKAGE...
# Another apt or dpkg run on the machine (a parallel build, the system's own
# updates) holds the package system's locks: this waits for them, at most
# ten minutes, instead of failing at once. A download that cannot heal (a
# certificate that does not verify, an HTTP 4xx but 408 and 429) fails at
# once, saying how to point apt elsewhere.
ensure_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo="" tries=0 errors size why
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  errors=$(mktemp)
  # apt-get update waits for no lock: it is tried again while another holds it.
  until $sudo apt-get update -qq -o DPkg::Lock::Timeout=600 2>"$errors"; do
    tries=$((tries + 1))
    if why=$(download_cannot_heal "$(cat "$errors")") || [ "$tries" -ge 60 ]; then
      cat "$errors" >&2
      rm -f "$errors"
      echo "apt-get update failed: ${why:-$tries times (the lock of the package lists held for ten minutes?)}" >&2
      download_help debian "the package lists" /var/lib/apt/lists >&2
      return 1
    fi
    sleep 10
  done
  # What is fetched, and how big it is.
  size=$(apt-get install -qq --print-uris --no-install-recommends "${missing[@]}" 2>/dev/null |
    awk '$3 ~ /^[0-9]+$/ { s += $3 } END { print s + 0 }')
  progress "installing from Debian: ${missing[*]} ($(progress_mb "$size") to download)"
  # A download that fails (a busy mirror, a dropped connection) is tried
  # again twice; the third failure is the stage's.
  # debconf's note that apt-utils is missing is no fault: left out.
  tries=1
  until DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
      -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null 2>"$errors"; do
    grep -v '^debconf: delaying package configuration' "$errors" >&2
    if why=$(download_cannot_heal "$(cat "$errors")") || [ "$tries" -ge 3 ]; then
      rm -f "$errors"
      echo "ensure_packages: could not install ${missing[*]} (${why:-apt-get install failed $tries times})" >&2
      download_help debian "their .deb files" /var/cache/apt/archives >&2
      return 1
    fi
    tries=$((tries + 1))
    sleep 15
  done
  grep -v '^debconf: delaying package configuration' "$errors" >&2
  rm -f "$errors"
  progress "installed from Debian: ${missing[*]}"
}

# The packages of each stage of scripts/test.sh beyond the host's; "host":
# what every build and test here needs (compilers, CMake, the JDK, GoogleTest,
# JUnit 5); "build": what the demo needs, the libraries' build alone.
# scripts/install-packages.sh installs them all at once, before the stages run
# side by side.
declare -A stage_packages=(
  [build]="g++ cmake make openjdk-17-jdk-headless binutils patchelf"
  [host]="g++ cmake make openjdk-17-jdk-headless googletest junit5 binutils util-linux patchelf"
  [install]="pkg-config unzip"
  [sanitizers]="libasan8 libubsan1 libtsan2"
  [fuzz]="clang-14 libclang-rt-14-dev"
  [cross]="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 g++-mips-linux-gnu
           binutils-mips-linux-gnu qemu-user clang-14 lld-14 llvm-14"
  [maven]="maven file unzip jq llvm-14 libmaven-install-plugin-java libmaven-compiler-plugin-java
           libmaven-resources-plugin-java libsurefire-java libmaven-jar-plugin-java
           libmaven-deploy-plugin-java libbuild-helper-maven-plugin-java"
  [musl]="musl musl-dev musl-tools qemu-user g++-aarch64-linux-gnu"
  [reproducible]="git faketime tzdata unzip zip jq llvm-14"
  [deployments]="libmaven-shade-plugin-java"
  [release]="maven gnupg zip unzip jq llvm-14 libmaven-deploy-plugin-java libmaven-source-plugin-java
             libmaven-javadoc-plugin-java"
  [jvm-asan]="libasan8 libubsan1"
  [windows-jvms]="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 python3 python3-pip unzip"
  [foreign]="g++-i686-linux-gnu g++-s390x-linux-gnu g++-mipsel-linux-gnu g++-aarch64-linux-gnu
             g++-arm-linux-gnueabihf g++-powerpc64le-linux-gnu g++-riscv64-linux-gnu
             g++-mips64el-linux-gnuabi64 qemu-user qemu-system-mips qemu-system-x86 e2fsprogs cpio gzip unzip
             g++-mips-linux-gnu autoconf dpkg-dev patch file zip bzip2 xz-utils locales clang-14 lld-14"
)

# ensure_stage_packages STAGE...: the host's packages and those of each STAGE.
ensure_stage_packages() {
  local stage packages=${stage_packages[host]}
  for stage in "$@"; do packages+=" ${stage_packages[$stage]}"; done
  # shellcheck disable=SC2086 # a word per package
  ensure_packages $packages
}

ensure_host_packages() {
  ensure_stage_packages
}
