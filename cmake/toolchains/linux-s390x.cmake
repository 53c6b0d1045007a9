# SPDX-License-Identifier: Apache-2.0
# Linux on IBM Z (s390x): 64-bit and big-endian, with Debian's
# s390x-linux-gnu cross compilers. Tests run under qemu-s390x.
set(zindle_processor s390x)
set(zindle_triple s390x-linux-gnu)
set(zindle_qemu qemu-s390x)
set(zindle_flags "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
