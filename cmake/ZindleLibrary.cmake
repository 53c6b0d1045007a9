# SPDX-License-Identifier: Apache-2.0
# Compile and link settings shared by the three libraries.

# The libraries link through the C driver and must not pick up the C++
# runtime that CMake adds for C++ objects (-lstdc++ -lm); test programs link
# through the C++ driver, which adds it by itself.
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")

# $<LINK_LIBRARY:NO_AS_NEEDED,lib> keeps a dependency entry that binds no symbol.
set(CMAKE_LINK_LIBRARY_USING_NO_AS_NEEDED "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_NO_AS_NEEDED_SUPPORTED TRUE)

# Library code: C++17 with no C++ runtime, hidden symbols, warnings as errors.
function(zindle_library_code_options target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fvisibility-inlines-hidden>)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    POSITION_INDEPENDENT_CODE ON)
endfunction()

# A shared library named as the platforms publish it: libNAME.so.0 on Linux,
# libNAME-0.dll on Windows, /usr/local/lib/libNAME.0.dylib on macOS.
function(zindle_shared_library target)
  zindle_library_code_options(${target})
  set_target_properties(${target} PROPERTIES
    # The C driver links: libstdc++ and libm never reach the dependency list.
    LINKER_LANGUAGE C
    VERSION 0
    SOVERSION 0)
  # A release build is what ships: no debug sections and no local symbols,
  # from our objects or from the static runtime objects linked in; what the
  # loaders read (the dynamic symbols, the export directory, Mach-O's global
  # symbols) stays.
  if(APPLE)
    target_link_options(${target} PRIVATE $<$<CONFIG:Release>:LINKER:-S>)
    # lld leaves Mach-O's local symbols in (it ignores -x); strip takes them
    # out and signs the arm64 code again.
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_STRIP} -x $<TARGET_FILE:${target}> VERBATIM)
    endif()
  else()
    target_link_options(${target} PRIVATE $<$<CONFIG:Release>:LINKER:--strip-all>)
  endif()
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(${target} PRIVATE LINKER:--enable-new-dtags LINKER:--as-needed)
    # A toolchain's own link of the libraries (cmake/toolchains/linux-armhf.cmake).
    target_link_options(${target} PRIVATE ${zindle_library_link_options})
    target_link_libraries(${target} PRIVATE ${zindle_library_link_libraries})
    # No executable stack: the MIPS toolchains mark none of their objects as
    # needing none, so the linker would ask for one. A JVM that loads such a
    # library has every thread's stack made executable and warns that its
    # guard pages may be lost; glibc 2.41 and later refuse to load it.
    target_link_options(${target} PRIVATE LINKER:-z,noexecstack)
    if(NOT ZINDLE_SANITIZE)
      # A sanitizer's runtime comes with the program that loads the library.
      target_link_options(${target} PRIVATE LINKER:--no-undefined)
    endif()
  elseif(WIN32)
    # Windows has no version in the loader's lookup: it goes into the name.
    # libgcc is linked in, so the DLL needs no compiler runtime DLL.
    # The PE header, its checksum and the export directory carry no link
    # time (zero instead): two builds of the same sources are the same bytes.
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${target}-0")
    target_link_options(${target} PRIVATE -static-libgcc LINKER:--no-insert-timestamp)
  elseif(APPLE)
    # The install name is the absolute path the modules load, in the build
    # tree too; the library's version is 1.0.0.
    set_target_properties(${target} PROPERTIES
      INSTALL_NAME_DIR "/usr/local/lib"
      BUILD_WITH_INSTALL_NAME_DIR ON
      MACHO_CURRENT_VERSION 1.0.0
      MACHO_COMPATIBILITY_VERSION 1.0.0)
  endif()
endfunction()

# A JNI module: finds the common library beside itself.
function(zindle_jni_module target)
  zindle_shared_library(${target})
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set_target_properties(${target} PROPERTIES
      BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
  endif()
endfunction()
