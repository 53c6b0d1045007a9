# SPDX-License-Identifier: Apache-2.0
# macOS on Apple silicon (arm64), 11 and later: the first macOS for it. lld
# signs arm64 libraries ad hoc, as the arm64 kernel requires of all code.
set(zindle_macos_arch arm64)
set(zindle_macos_version 11.0)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
