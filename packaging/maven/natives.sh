# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash disable=SC2034 # the names are used by the sourcing scripts
# Shared by scripts/maven-repo.sh, scripts/test-maven.sh and scripts/package.sh: what the natives
# JARs are made of. One JAR per classifier (the os-maven-plugin's names), each
# holding its platform's libraries under META-INF/native/CLASSIFIER/.

# shellcheck source=packaging/maven/release-settings.sh
source "$(dirname "${BASH_SOURCE[0]}")/release-settings.sh"
# The group: the publisher's setting (packaging/release.properties), korvane.zindle by default.
natives_group=$(release_setting group)
natives_artifact=zindle-natives
# The loader's JAR (loader/: NativeLoader for the Java 8 API, a module-info
# for JDK 9 and later), versioned with the natives.
loader_artifact=zindle-natives-loader
loader_module=korvane.zindle.natives.loader
# The repository id that consumers give the repository (their mirror of
# everything else must leave it out: <mirrorOf>*,!zindle</mirrorOf>).
natives_repository_id=zindle
natives_classifiers=(linux-x86_64 windows-x86_64 linux-mips_32 osx-x86_64 linux-aarch_64 linux-arm_32
  osx-aarch_64 linux-x86_32 linux-s390_64 linux-mipsel_32 linux-ppcle_64 linux-riscv64 linux-mipsel_64)

# The configure preset that builds each classifier's libraries.
declare -A natives_preset=(
  [linux-x86_64]=host
  [windows-x86_64]=windows-x86_64
  [linux-mips_32]=linux-mips32
  [osx-x86_64]=macos-x86_64
  [linux-aarch_64]=linux-aarch64
  [linux-arm_32]=linux-armhf
  [osx-aarch_64]=macos-arm64
  [linux-x86_32]=linux-i386
  [linux-s390_64]=linux-s390x
  [linux-mipsel_32]=linux-mipsel
  [linux-ppcle_64]=linux-ppc64el
  [linux-riscv64]=linux-riscv64
  [linux-mipsel_64]=linux-mips64el
)

# The Debian packages of each preset's toolchain.
declare -A natives_toolchain=(
  [host]="g++"
  [windows-x86_64]="gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix"
  [linux-mips32]="gcc-mips-linux-gnu g++-mips-linux-gnu"
  [macos-x86_64]="clang-14 lld-14 llvm-14"
  [linux-aarch64]="gcc-aarch64-linux-gnu g++-aarch64-linux-gnu"
  [linux-armhf]="gcc-arm-linux-gnueabihf g++-arm-linux-gnueabihf"
  [macos-arm64]="clang-14 lld-14 llvm-14"
  [linux-i386]="gcc-i686-linux-gnu g++-i686-linux-gnu"
  [linux-s390x]="gcc-s390x-linux-gnu g++-s390x-linux-gnu"
  [linux-mipsel]="gcc-mipsel-linux-gnu g++-mipsel-linux-gnu"
  [linux-ppc64el]="gcc-powerpc64le-linux-gnu g++-powerpc64le-linux-gnu"
  [linux-riscv64]="gcc-riscv64-linux-gnu g++-riscv64-linux-gnu"
  [linux-mips64el]="gcc-mips64el-linux-gnuabi64 g++-mips64el-linux-gnuabi64"
)

# natives_build_dir PRESET: a Release build without tests, as for the release
# archives. The host's is the one scripts/test-install.sh makes (same
# options); the others are scripts/package.sh's.
natives_build_dir() {
  if [ "$1" = host ]; then
    echo build/install-test
  else
    echo "build/package-$1"
  fi
}

# natives_build PRESET: the preset's Release libraries, built in
# natives_build_dir and configured there when they are not yet. One build per
# platform serves everything that ships or runs them (the natives JARs, the
# release archives, the real-JVM suites of other architectures, the install
# check): a lock beside the build folder lets stages that run side by side
# take turns, the later one finding it built. With LOG, the build's output
# goes there, and its end to standard error when it fails.
# Usage: natives_build PRESET [LOG]
natives_build() {
  [ -n "${2:-}" ] || { natives_build_locked "$1"; return; }
  natives_build_locked "$1" >"$2" 2>&1 && return
  { tail -n 30 "$2"; echo "the build of preset $1 failed (log: $2)"; } >&2
  return 1
}

natives_build_locked() {
  local build
  build=$(natives_build_dir "$1")
  mkdir -p "$build"
  (
    flock 9
    if ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt" 2>/dev/null ||
       ! grep -qx 'BUILD_TESTING:BOOL=OFF' "$build/CMakeCache.txt"; then
      cmake --preset "$1" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    fi
    cmake --build "$build" -j2
  ) 9>"$build.lock"
}

# natives_libraries CLASSIFIER: the library file names, in load order (the
# common library first), and the folder of the install tree that holds them.
natives_libraries() {
  case "$1" in
    linux-x86_64 | linux-aarch_64 | linux-arm_32 | linux-x86_32 | linux-s390_64 | linux-mipsel_32 | \
      linux-ppcle_64 | linux-riscv64 | linux-mipsel_64)
      echo lib libzindle-common.so.0 libzindle.so.0 libzindle-winapi.so.0 ;;
    linux-mips_32) echo lib libzindle-common.so.0 libzindle.so.0 ;;
    windows-x86_64) echo bin libzindle-common-0.dll libzindle-0.dll ;;
    osx-x86_64 | osx-aarch_64) echo lib libzindle-common.0.dylib libzindle.0.dylib libzindle-winapi.0.dylib ;;
    *) echo "no natives for classifier $1" >&2; return 1 ;;
  esac
}

# natives_file_type CLASSIFIER: what file(1) says of each of its libraries
# (a regular expression), so that no JAR carries another platform's build.
natives_file_type() {
  case "$1" in
    linux-x86_64) echo '^ELF 64-bit LSB shared object, x86-64' ;;
    linux-mips_32) echo '^ELF 32-bit MSB shared object, MIPS, MIPS32 rel2' ;;
    windows-x86_64) echo '^PE32\+ executable \(DLL\) .*x86-64' ;;
    osx-x86_64) echo '^Mach-O 64-bit x86_64 dynamically linked shared library' ;;
    linux-aarch_64) echo '^ELF 64-bit LSB shared object, ARM aarch64' ;;
    linux-arm_32) echo '^ELF 32-bit LSB shared object, ARM, EABI5' ;;
    osx-aarch_64) echo '^Mach-O 64-bit arm64 dynamically linked shared library' ;;
    linux-x86_32) echo '^ELF 32-bit LSB shared object, Intel 80386' ;;
    linux-s390_64) echo '^ELF 64-bit MSB shared object, IBM S/390' ;;
    linux-mipsel_32) echo '^ELF 32-bit LSB shared object, MIPS, MIPS32 rel2' ;;
    linux-ppcle_64) echo '^ELF 64-bit LSB shared object, 64-bit PowerPC or cisco 7500, OpenPOWER ELF V2 ABI' ;;
    linux-riscv64) echo '^ELF 64-bit LSB shared object, UCB RISC-V, RVC, double-float ABI' ;;
    linux-mipsel_64) echo '^ELF 64-bit LSB shared object, MIPS, MIPS64 rel2' ;;
  esac
}

# natives_module CLASSIFIER: the name of its natives JAR's module (the
# classifier, its - as .: korvane.zindle.natives.linux.x86_64).
natives_module() {
  echo "korvane.zindle.natives.${1//-/.}"
}

# natives_module_info JDK CLASSIFIER DIR: the natives JAR's module
# descriptor, a module of no package (META-INF/native/CLASSIFIER is none, so
# its resources are open to every class loader), compiled for Java 9 into
# DIR/classes-9 from DIR/module-info.java. The JAR holds it in
# META-INF/versions/9 (a multi-release JAR: Java 8 reads the rest alone).
# javac's lint of names ending in digits (x86_64) is off: the names are the
# classifiers'.
natives_module_info() {
  mkdir -p "$3/classes-9" || return 1
  printf '/** zindle natives for %s: resources only, under META-INF/native/%s. */\nmodule %s {\n}\n' \
    "$2" "$2" "$(natives_module "$2")" >"$3/module-info.java"
  "$1/bin/javac" --release 9 -Xlint:all,-module -Werror -encoding UTF-8 -d "$3/classes-9" "$3/module-info.java"
}

# natives_jar_listing CLASSIFIER: the files a natives JAR holds, sorted.
natives_jar_listing() {
  local dir=META-INF/native/$1 libs
  read -r -a libs <<<"$(natives_libraries "$1")"
  {
    echo META-INF/MANIFEST.MF
    echo META-INF/LICENSE
    echo META-INF/versions/9/module-info.class
    echo "$dir/zindle-natives.properties"
    for lib in "${libs[@]:1}"; do
      printf '%s\n' "$dir/$lib" "$dir/$lib.sha256"
    done
  } | LC_ALL=C sort
}

