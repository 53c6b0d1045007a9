# Linux on MIPS32 release 2: big-endian, o32, hard float, with Debian's
# mips-linux-gnu cross compilers. Tests run under qemu-mips.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(zindle_triple mips-linux-gnu)
set(CMAKE_C_COMPILER ${zindle_triple}-gcc)
set(CMAKE_CXX_COMPILER ${zindle_triple}-g++)

set(zindle_mips_flags "-EB -march=mips32r2 -mabi=32 -mhard-float")
set(CMAKE_C_FLAGS_INIT "${zindle_mips_flags}")
set(CMAKE_CXX_FLAGS_INIT "${zindle_mips_flags}")

set(CMAKE_FIND_ROOT_PATH /usr/${zindle_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The JDK's Linux jni_md.h suits any Linux: jlong follows _LP64.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mips -L /usr/${zindle_triple})
