# SPDX-License-Identifier: Apache-2.0
# What both macOS targets share, built on Linux with clang and lld's Mach-O
# linker, included by each target's toolchain file after it set:
#   zindle_macos_arch     the architecture (x86_64, arm64)
#   zindle_macos_version  the oldest macOS the libraries load on
# No macOS SDK is needed: cmake/platform/macos serves as the sysroot, with the
# few libSystem declarations and the libSystem stub the libraries use. The
# results cannot run here; tests/abi/check_macos.sh inspects them.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR ${zindle_macos_arch})

find_program(ZINDLE_CLANG NAMES clang-14 clang REQUIRED)
find_program(ZINDLE_CLANGXX NAMES clang++-14 clang++ REQUIRED)
find_program(ZINDLE_LD64_LLD NAMES ld64.lld ld64.lld-14
  PATHS /usr/lib/llvm-14/bin NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_program(CMAKE_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib-14 llvm-ranlib REQUIRED)
find_program(CMAKE_STRIP NAMES llvm-strip-14 llvm-strip REQUIRED)
find_program(CMAKE_INSTALL_NAME_TOOL NAMES llvm-install-name-tool-14 llvm-install-name-tool
  PATHS /usr/lib/llvm-14/bin REQUIRED)

set(CMAKE_C_COMPILER ${ZINDLE_CLANG})
set(CMAKE_CXX_COMPILER ${ZINDLE_CLANGXX})
set(CMAKE_C_COMPILER_TARGET ${zindle_macos_arch}-apple-macosx${zindle_macos_version})
set(CMAKE_CXX_COMPILER_TARGET ${zindle_macos_arch}-apple-macosx${zindle_macos_version})
set(CMAKE_OSX_ARCHITECTURES ${zindle_macos_arch} CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET ${zindle_macos_version} CACHE STRING "")
get_filename_component(zindle_macos_root ${CMAKE_CURRENT_LIST_DIR}/../platform/macos ABSOLUTE)
set(CMAKE_OSX_SYSROOT ${zindle_macos_root} CACHE PATH "")

# The libraries use no C++ standard library headers (10.6 would mean libstdc++).
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++")

# lld, told that it speaks the current ld64 options (-platform_version).
set(zindle_macos_link "-fuse-ld=lld --ld-path=${ZINDLE_LD64_LLD} -mlinker-version=609")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${zindle_macos_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${zindle_macos_link}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${zindle_macos_link}")
# There is no start-up code to link a program with: check the compilers on a
# static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH ${zindle_macos_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
