# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Shared by scripts/test-jvm-asan.sh and scripts/soak.sh: the environment
# that loads AddressSanitizer and UndefinedBehaviorSanitizer into a JVM, for
# libraries built by the asan preset.
#
# Usage: asan_jvm_env JDK_HOME, then: env "${asan_env[@]}" JDK_HOME/bin/java ...
#
# HotSpot handles SIGSEGV itself (handle_segv=0, allow_user_segv_handler=1);
# an impossible allocation must return null, not abort
# (allocator_may_return_null=1); leak checking is off, the JVM never frees
# much of its own memory. The first report ends the process. A JDK whose
# major version has a suppression file in tests/jvm (asan-jdk<major>.supp)
# gets it.
asan_jvm_env() {
  local jdk=$1 major supp asan ubsan
  asan=$(gcc -print-file-name=libasan.so)
  ubsan=$(gcc -print-file-name=libubsan.so)
  if [ ! -e "${asan}" ] || [ ! -e "${ubsan}" ]; then
    echo "asan_jvm_env: no sanitizer runtimes beside gcc (${asan}, ${ubsan})" >&2
    return 1
  fi
  major=$(sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "${jdk}/release")
  local options=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:allocator_may_return_null=1:halt_on_error=1
  supp=$(pwd)/tests/jvm/asan-jdk${major}.supp
  [ -f "${supp}" ] && options=${options}:suppressions=${supp}
  # shellcheck disable=SC2034 # read by the scripts that source this file
  asan_env=(
    "LD_PRELOAD=$(readlink -f "${asan}"):$(readlink -f "${ubsan}")"
    "ASAN_OPTIONS=${options}"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
  )
}
