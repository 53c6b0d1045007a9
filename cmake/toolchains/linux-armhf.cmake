# SPDX-License-Identifier: Apache-2.0
# Linux on 32-bit ARM with the hard-float EABI (arguments in VFP registers),
# with Debian's arm-linux-gnueabihf cross compilers. The code is ARMv6 in ARM
# state with VFPv2, what the Raspberry Pi 1 and Zero (ARM1176JZF-S) run:
# their 32-bit Raspberry Pi OS has the ABI of Debian's armhf (ARMv7-A) and
# JVMs of the same os.arch. ARMv7 and ARMv8 processors run it too; atomics
# on a word are ldrex/strex with CP15 barriers (ARMv6 has no dmb). Tests run
# under qemu-arm.
set(zindle_processor arm)
set(zindle_triple arm-linux-gnueabihf)
set(zindle_qemu qemu-arm)
set(zindle_flags "-march=armv6 -marm -mfpu=vfp -mfloat-abi=hard")
# The libraries link without the compiler's start files (crti.o,
# crtbeginS.o, crtendS.o, crtn.o) and without libgcc: Debian builds them for
# ARMv7 with Thumb-2, so a single object of theirs makes the library ARMv7
# code. The libraries need none of them: they have no static destructors (no
# __cxa_finalize, no __dso_handle), no _init or _fini, and a helper the
# compiler would call (a division, an atomic on anything but a word) fails
# the link as undefined instead of coming from libgcc.
# cmake/ZindleLibrary.cmake applies these to the shipped libraries only; the
# test programs and test natives link as usual.
set(zindle_library_link_options -nostdlib)
set(zindle_library_link_libraries c)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
