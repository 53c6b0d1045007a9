# Linux on 32-bit x86 (i686), with Debian's i686-linux-gnu cross compilers.
# Tests run under qemu-i386: the kernels here refuse 32-bit programs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(zindle_triple i686-linux-gnu)
set(CMAKE_C_COMPILER ${zindle_triple}-gcc)
set(CMAKE_CXX_COMPILER ${zindle_triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${zindle_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The JDK's Linux jni_md.h suits any Linux: jlong follows _LP64.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386 -L /usr/${zindle_triple})
