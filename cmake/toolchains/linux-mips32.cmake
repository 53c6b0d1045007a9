# SPDX-License-Identifier: Apache-2.0
# Linux on MIPS32 release 2: big-endian, o32, hard float, with Debian's
# mips-linux-gnu cross compilers. Tests run under qemu-mips.
set(zindle_processor mips)
set(zindle_triple mips-linux-gnu)
set(zindle_qemu qemu-mips)
set(zindle_flags "-EB -march=mips32r2 -mabi=32 -mhard-float")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
