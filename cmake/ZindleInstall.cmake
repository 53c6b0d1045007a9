# SPDX-License-Identifier: Apache-2.0
# The install tree and the release archive.
#
#   lib/       the libraries (Windows: the DLLs in bin/, the common library's
#              import library in lib/)
#   include/   zindle_common.h
#   lib/cmake/zindle/      the CMake package: find_package(zindle CONFIG)
#   lib/pkgconfig/         the pkg-config module zindle-common
#   share/doc/zindle/LICENSE  the license (Apache-2.0)
#
# The package files locate the prefix from where they lie, so the tree works
# wherever it is installed or unpacked.

include(CMakePackageConfigHelpers)

set(zindle_lib_dir lib)
set(zindle_bin_dir bin)
set(zindle_include_dir include)
set(zindle_cmake_dir ${zindle_lib_dir}/cmake/zindle)

install(TARGETS zindle-common EXPORT zindleTargets
  LIBRARY DESTINATION ${zindle_lib_dir}
  RUNTIME DESTINATION ${zindle_bin_dir}
  ARCHIVE DESTINATION ${zindle_lib_dir}
  INCLUDES DESTINATION ${zindle_include_dir})
install(FILES ${PROJECT_SOURCE_DIR}/common/src/main/native/zindle_common.h
  DESTINATION ${zindle_include_dir})

# Nothing links against a JNI module: its import library stays out of the tree.
set(zindle_modules zindle)
if(TARGET zindle-winapi)
  list(APPEND zindle_modules zindle-winapi)
endif()
install(TARGETS ${zindle_modules}
  LIBRARY DESTINATION ${zindle_lib_dir}
  RUNTIME DESTINATION ${zindle_bin_dir}
  ARCHIVE DESTINATION ${zindle_lib_dir} COMPONENT module_import_libraries EXCLUDE_FROM_ALL)

# ---- CMake package --------------------------------------------------------

# The folder of jni_md.h below a JDK's include/, by target platform.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(ZINDLE_JNI_PLATFORM win32)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
  set(ZINDLE_JNI_PLATFORM darwin)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" ZINDLE_JNI_PLATFORM)
endif()

# The imported target is named zindle::common.
set_target_properties(zindle-common PROPERTIES EXPORT_NAME common)
install(EXPORT zindleTargets NAMESPACE zindle:: DESTINATION ${zindle_cmake_dir})
# The package looks for a JDK as the build does: the same function, copied in.
file(READ ${CMAKE_CURRENT_LIST_DIR}/ZindleJdkHome.cmake ZINDLE_FIND_JDK_HOME)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zindleConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zindleConfig.cmake
  INSTALL_DESTINATION ${zindle_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zindleConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zindleConfig.cmake ${PROJECT_BINARY_DIR}/zindleConfigVersion.cmake
  DESTINATION ${zindle_cmake_dir})

# ---- pkg-config module ----------------------------------------------------

# The link name of the common library (Windows has the version in it).
get_target_property(ZINDLE_COMMON_LINK_NAME zindle-common OUTPUT_NAME)
if(NOT ZINDLE_COMMON_LINK_NAME)
  set(ZINDLE_COMMON_LINK_NAME zindle-common)
endif()
# The .pc file records the build's JDK; a user points it at theirs with
# pkg-config --define-variable=jdk_home=DIR.
configure_file(${CMAKE_CURRENT_LIST_DIR}/zindle-common.pc.in
  ${PROJECT_BINARY_DIR}/zindle-common.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zindle-common.pc DESTINATION ${zindle_lib_dir}/pkgconfig)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/zindle)

# ---- Release archive: cpack in the build folder ---------------------------

if(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
  set(zindle_platform macos)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" zindle_platform)
endif()
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" zindle_processor)
if(zindle_processor STREQUAL "amd64")
  set(zindle_processor x86_64)
elseif(zindle_processor STREQUAL "mips")
  set(zindle_processor mips32)
elseif(zindle_processor STREQUAL "mipsel")
  set(zindle_processor mipsel32)
elseif(zindle_processor STREQUAL "arm")
  # 32-bit ARM is built for one ABI only, Debian's armhf.
  set(zindle_processor armhf)
endif()
set(ZINDLE_PACKAGE_PLATFORM "${zindle_platform}-${zindle_processor}" CACHE STRING
  "Platform part of the release archive's name")

set(CPACK_PACKAGE_NAME zindle)
set(CPACK_PACKAGE_VENDOR korvane)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME zindle-${PROJECT_VERSION}-${ZINDLE_PACKAGE_PLATFORM})
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
