# SPDX-License-Identifier: Apache-2.0
# Windows x86-64 with Debian's MinGW-w64 cross compilers (posix thread model,
# which GoogleTest needs; the libraries themselves use no threads).
# Tests run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(zindle_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${zindle_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${zindle_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${zindle_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${zindle_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The JDK on the build machine has no Windows jni_md.h: use the project's own.
get_filename_component(zindle_jni_md_dir ${CMAKE_CURRENT_LIST_DIR}/../platform/windows ABSOLUTE)
set(ZINDLE_JNI_MD_DIR ${zindle_jni_md_dir} CACHE PATH "Folder of jni_md.h")

# Test programs carry their C++ runtime inside, so wine needs no DLL but ours.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# wine64 itself, not the wrapper script that warns when 32-bit wine is missing.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
