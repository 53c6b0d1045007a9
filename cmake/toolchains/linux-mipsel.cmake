# SPDX-License-Identifier: Apache-2.0
# Linux on MIPS32 release 2: little-endian, o32, hard float, with Debian's
# mipsel-linux-gnu cross compilers (the ABI of Debian's mipsel port). Tests
# run under qemu-mipsel.
set(zindle_processor mipsel)
set(zindle_triple mipsel-linux-gnu)
set(zindle_qemu qemu-mipsel)
set(zindle_flags "-EL -march=mips32r2 -mabi=32 -mhard-float")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
