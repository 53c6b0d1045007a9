# SPDX-License-Identifier: Apache-2.0
# What every Linux cross target shares, included by its toolchain file after
# it set:
#   zindle_processor  CMAKE_SYSTEM_PROCESSOR of the target
#   zindle_triple     prefix of Debian's cross compilers, and their sysroot /usr/TRIPLE
#   zindle_qemu       the qemu-user program that runs the target's test programs
#   zindle_flags      compiler flags of the target's ABI (may be empty)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${zindle_processor})

set(CMAKE_C_COMPILER ${zindle_triple}-gcc)
set(CMAKE_CXX_COMPILER ${zindle_triple}-g++)
set(CMAKE_C_FLAGS_INIT "${zindle_flags}")
set(CMAKE_CXX_FLAGS_INIT "${zindle_flags}")

set(CMAKE_FIND_ROOT_PATH /usr/${zindle_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The JDK's Linux jni_md.h suits any Linux: jlong follows _LP64.
set(CMAKE_CROSSCOMPILING_EMULATOR ${zindle_qemu} -L /usr/${zindle_triple})
