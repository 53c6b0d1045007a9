#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Cross targets: builds Windows x86-64, Linux MIPS32, macOS x86-64 and macOS
# arm64 from their presets and runs each one's tests: the fake-JNIEnv suite
# and a load of the built core module under wine and qemu-mips, and the
# checks of the built files (tests/abi/check_*.sh) for all four. The macOS
# x86-64 dylibs then run in real JVMs through the project's Mach-O loader
# (tests/macho/run.sh: the loader's checks and the real-JVM scenarios); the
# arm64 ones run in the foreign JVMs' stage (its macos-arm64 row).
# Usage: scripts/test-cross.sh [PRESET...]   (default: all four)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/progress.sh
ensure_stage_packages cross

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(windows-x86_64 linux-mips32 macos-x86_64 macos-arm64)

# wine: a prefix of the build's own and one persistent wineserver for all the
# test programs. The warm-up run starts wine's helper processes with their
# standard streams on /dev/null; started by a test instead, they would inherit
# CTest's pipe and hold it open long after the test ended.
start_wine() {
  export WINEPREFIX=$PWD/build/windows-x86_64/wine-prefix
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wineserver -p
  trap '/usr/lib/wine/wineserver -k || true' EXIT
  # Ended by a signal, the script still stops the wineserver on its way out.
  trap 'exit 143' TERM
  trap 'exit 130' INT
  # The first start makes the prefix: under a minute on a loaded machine.
  if ! timeout --kill-after=10 300 /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1; then
    echo "wine's first start did not end within 300 s (prefix $WINEPREFIX)" >&2
    return 1
  fi
}

# Every target is built and tested even after one failed.
failed=()
for preset in "${presets[@]}"; do
  echo "--- ${preset}"
  progress "${preset}: build and tests started"
  if cmake --preset "${preset}" >/dev/null && cmake --build --preset "${preset}" &&
     { [ "${preset}" != windows-x86_64 ] || start_wine; } &&
     ctest --preset "${preset}" &&
     { [ "${preset}" != macos-x86_64 ] || tests/macho/run.sh "build/${preset}/lib" 11 17 21 25; }; then
    progress "${preset}: passed"
  else
    progress "${preset}: FAILED"
    failed+=("${preset}")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "cross targets failed: ${failed[*]}"
  exit 1
fi
echo "cross targets passed: ${presets[*]}"
