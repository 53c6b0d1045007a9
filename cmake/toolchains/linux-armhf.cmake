# Linux on 32-bit ARM, the ABI of Debian's armhf port: ARMv7-A, EABI, hard
# float (arguments in VFP registers, VFPv3-D16), Thumb-2 code, with Debian's
# arm-linux-gnueabihf cross compilers. Tests run under qemu-arm.
set(zindle_processor arm)
set(zindle_triple arm-linux-gnueabihf)
set(zindle_qemu qemu-arm)
set(zindle_flags "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
