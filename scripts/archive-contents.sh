# SPDX-License-Identifier: Apache-2.0
# Shared by the scripts: what each release archive holds, and the check.
# An archive holds one folder named like the archive, laid out as the install
# tree. Listings give one file a line, a link as "NAME -> TARGET".

# expected_tree PLATFORM (the archive's name part: linux-x86_64, ...)
expected_tree() {
  tree_files "$1" | LC_ALL=C sort
}

tree_files() {
  local cmake=lib/cmake/zindle
  printf '%s\n' include/zindle_common.h lib/pkgconfig/zindle-common.pc share/doc/zindle/LICENSE \
    $cmake/zindleConfig.cmake $cmake/zindleConfigVersion.cmake \
    $cmake/zindleTargets.cmake $cmake/zindleTargets-release.cmake
  local libs=(zindle-common zindle zindle-winapi)
  case "$1" in
    linux-x86_64|linux-i686|linux-aarch64|linux-armhf|linux-s390x|linux-ppc64le|linux-riscv64|linux-mips32|\
    linux-mipsel32|linux-mips64el)
      # MIPS32 is a core-module build, like Windows.
      [ "$1" = linux-mips32 ] && libs=(zindle-common zindle)
      for lib in "${libs[@]}"; do
        printf '%s\n' "lib/lib$lib.so.0" "lib/lib$lib.so -> lib$lib.so.0"
      done ;;
    macos-x86_64|macos-arm64)
      for lib in "${libs[@]}"; do
        printf '%s\n' "lib/lib$lib.0.dylib" "lib/lib$lib.dylib -> lib$lib.0.dylib"
      done ;;
    windows-x86_64)
      # The DLLs, and the import library that a module links against.
      printf '%s\n' bin/libzindle-common-0.dll bin/libzindle-0.dll lib/libzindle-common-0.dll.a ;;
    *) echo "no file list for platform $1" >&2; return 1 ;;
  esac
}

# tree_listing DIR
tree_listing() {
  find "$1" -type l -printf '%P -> %l\n' -o -type f -printf '%P\n' | LC_ALL=C sort
}

# check_archive ARCHIVE PLATFORM: fails with the differences.
check_archive() {
  local archive=$1 platform=$2 top unpacked
  top=$(basename "$archive")
  top=${top%.tar.gz}
  top=${top%.zip}
  unpacked=$(mktemp -d)
  case "$archive" in
    *.tar.gz) tar -xzf "$archive" -C "$unpacked" ;;
    *.zip) unzip -q "$archive" -d "$unpacked" ;;
  esac
  local status=0
  if [ "$(ls "$unpacked")" != "$top" ]; then
    echo "$archive: expected the single folder $top, found: $(ls "$unpacked")"
    status=1
  elif ! diff -u <(expected_tree "$platform") <(tree_listing "$unpacked/$top"); then
    echo "$archive: contents differ from the $platform list (- expected, + found)"
    status=1
  fi
  rm -rf "$unpacked"
  return $status
}
