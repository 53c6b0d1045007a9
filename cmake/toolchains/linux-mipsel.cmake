# Linux on MIPS32 release 2: little-endian, o32, hard float, with Debian's
# mipsel-linux-gnu cross compilers (the ABI of Debian's mipsel port). Tests
# run under qemu-mipsel.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)

set(zindle_triple mipsel-linux-gnu)
set(CMAKE_C_COMPILER ${zindle_triple}-gcc)
set(CMAKE_CXX_COMPILER ${zindle_triple}-g++)

set(zindle_mips_flags "-EL -march=mips32r2 -mabi=32 -mhard-float")
set(CMAKE_C_FLAGS_INIT "${zindle_mips_flags}")
set(CMAKE_CXX_FLAGS_INIT "${zindle_mips_flags}")

set(CMAKE_FIND_ROOT_PATH /usr/${zindle_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The JDK's Linux jni_md.h suits any Linux: jlong follows _LP64.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel -L /usr/${zindle_triple})
