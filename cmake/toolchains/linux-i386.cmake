# SPDX-License-Identifier: Apache-2.0
# Linux on 32-bit x86 (i686), with Debian's i686-linux-gnu cross compilers.
# Tests run under qemu-i386: the kernels here refuse 32-bit programs.
set(zindle_processor i686)
set(zindle_triple i686-linux-gnu)
set(zindle_qemu qemu-i386)
set(zindle_flags "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
