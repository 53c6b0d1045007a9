# SPDX-License-Identifier: Apache-2.0
# Linux on 64-bit little-endian POWER, the ABI of Debian's ppc64el port:
# ELFv2, POWER8 and later, with Debian's powerpc64le-linux-gnu cross
# compilers. Tests run under qemu-ppc64le.
set(zindle_processor ppc64le)
set(zindle_triple powerpc64le-linux-gnu)
set(zindle_qemu qemu-ppc64le)
set(zindle_flags "-mlittle-endian -mabi=elfv2 -mcpu=power8")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
