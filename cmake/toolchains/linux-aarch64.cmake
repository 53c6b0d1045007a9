# SPDX-License-Identifier: Apache-2.0
# Linux on 64-bit ARM (AArch64, little-endian, LP64), with Debian's
# aarch64-linux-gnu cross compilers. Tests run under qemu-aarch64.
set(zindle_processor aarch64)
set(zindle_triple aarch64-linux-gnu)
set(zindle_qemu qemu-aarch64)
# Atomics inline (ARMv8.0 exclusives): libgcc's outline atomics would bind
# glibc's __getauxval, which musl's loader (Alpine's JVMs) cannot resolve.
set(zindle_flags "-mno-outline-atomics")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
