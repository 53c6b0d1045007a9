# SPDX-License-Identifier: Apache-2.0
# macOS x86-64, 10.6 and later.
set(zindle_macos_arch x86_64)
set(zindle_macos_version 10.6)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
