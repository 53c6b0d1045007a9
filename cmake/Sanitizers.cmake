# SPDX-License-Identifier: Apache-2.0
# Sanitizer builds of the whole tree.
#
# ZINDLE_SANITIZE names the sanitizers every target is built with, as
# -fsanitize= takes them: "address;undefined" or "thread". A list that
# contains "fuzzer" makes the libFuzzer build (clang): everything gets
# coverage instrumentation with the other sanitizers of the list, and only the
# fuzz targets link libFuzzer's main (ZINDLE_FUZZ).
#
# Reports are never recovered from: the first one ends the program. The run
# time options (halt_on_error, allocator_may_return_null, ...) come with the
# test presets.

set(ZINDLE_SANITIZE "" CACHE STRING "Sanitizers to build with: address;undefined, thread, or fuzzer;address;undefined")
set(ZINDLE_FUZZ OFF)

if(ZINDLE_SANITIZE)
  set(zindle_sanitizers ${ZINDLE_SANITIZE})
  if("fuzzer" IN_LIST zindle_sanitizers)
    set(ZINDLE_FUZZ ON)
    list(REMOVE_ITEM zindle_sanitizers fuzzer)
    list(APPEND zindle_sanitizers fuzzer-no-link)
  endif()
  list(JOIN zindle_sanitizers "," zindle_sanitize_flag)
  add_compile_options(-fsanitize=${zindle_sanitize_flag} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${zindle_sanitize_flag})
  if("undefined" IN_LIST zindle_sanitizers)
    # The libraries are built without RTTI, which the vptr check needs.
    add_compile_options(-fno-sanitize=vptr)
    add_link_options(-fno-sanitize=vptr)
  endif()
  message(STATUS "Sanitizers: ${zindle_sanitize_flag}")
endif()
