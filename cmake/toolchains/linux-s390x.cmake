# Linux on IBM Z (s390x): 64-bit and big-endian, with Debian's
# s390x-linux-gnu cross compilers. Tests run under qemu-s390x.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(zindle_triple s390x-linux-gnu)
set(CMAKE_C_COMPILER ${zindle_triple}-gcc)
set(CMAKE_CXX_COMPILER ${zindle_triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${zindle_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The JDK's Linux jni_md.h suits any Linux: jlong follows _LP64.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/${zindle_triple})
