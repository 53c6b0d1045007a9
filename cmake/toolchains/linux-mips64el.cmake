# SPDX-License-Identifier: Apache-2.0
# Linux on MIPS64 release 2: little-endian, n64, hard float (the ABI of
# Debian's mips64el port), with Debian's mips64el-linux-gnuabi64 cross
# compilers. Tests run under qemu-mips64el.
set(zindle_processor mips64el)
set(zindle_triple mips64el-linux-gnuabi64)
set(zindle_qemu qemu-mips64el)
set(zindle_flags "-EL -march=mips64r2 -mabi=64 -mhard-float")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
