#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What the Windows JVMs of scripts/windows-jvms.sh do under Debian 12's wine64:
# each one's java -version, its properties under -Xcheck:jni, then
# WindowsLoadProbe (System.load of the Windows build's DLLs, the natives of
# OpaqueMemory) with the DLLs in both orders and under other VM settings
# (garbage collectors, -Xint, -Xshare:off, large pages). A prefix of the
# probe's own, made afresh (build/winjvm/probe-prefix), so that the first
# start is a cold one; every run has a limit.
#
# Usage: tests/windows/probe-jvms.sh [MAJOR...]   (default: 11 17 21 25)
# Writes each run's output to build/winjvm/probe/, one line per run to
# build/winjvm/probe/summary.txt (and the terminal); exits 1 when a run of
# the main cases (version, properties, the probe in the order
# common-then-core) failed.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
# shellcheck source=scripts/windows-jvms.sh
source scripts/windows-jvms.sh
# shellcheck source=tests/jvm/jvm-complaints.sh
source tests/jvm/jvm-complaints.sh

majors=("$@")
[ ${#majors[@]} -gt 0 ] || majors=(11 17 21 25)
out=$PWD/build/winjvm/probe
dlls=$PWD/build/winjvm-dll
classes=$PWD/build/winjvm/classes
export WINJVM_PREFIX=$PWD/build/winjvm/probe-prefix
limit=${WINJVM_PROBE_LIMIT:-120}

ensure_host_packages || exit 1
ensure_packages g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 || exit 1
winjvms_prepare "${majors[@]}" || exit 1

echo "--- the Windows DLLs (build/winjvm-dll)"
if ! { cmake --preset windows-x86_64 -B "$dlls" >"$PWD/build/winjvm/dll-configure.log" 2>&1 &&
        cmake --build "$dlls" -j 4 >"$PWD/build/winjvm/dll-build.log" 2>&1; }; then
  echo "the windows-x86_64 build failed: build/winjvm/dll-*.log" >&2
  exit 1
fi
for dll in libzindle-common-0.dll libzindle-0.dll; do
  [ -f "$dlls/lib/$dll" ] || { echo "no $dll in $dlls/lib" >&2; exit 1; }
done
mapfile -t sources < <(find tests/jvm/fixtures -name '*.java')
rm -rf "$classes"
if ! { mkdir -p "$classes" &&
       javac --release 11 -d "$classes" "${sources[@]}" tests/windows/WindowsLoadProbe.java; }; then
  echo "javac --release 11 of the fixtures and WindowsLoadProbe failed" >&2
  exit 1
fi

rm -rf "$out" && mkdir -p "$out"
trap 'winjvm_wine_stop' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

cp=$(winjvm_winpath "$classes")
common=$(winjvm_winpath "$dlls/lib/libzindle-common-0.dll")
core=$(winjvm_winpath "$dlls/lib/libzindle-0.dll")
failed=()

# note LINE...: a line of the summary.
note() {
  printf '%s\n' "$*" | tee -a "$out/summary.txt"
}

# run NAME MAIN EXPECT MAJOR [JAVA-ARG...]: one java.exe run, its output in
# NAME.log; passed when it exits 0, its output holds EXPECT (an extended
# regular expression) and no complaint of the JVM's. MAIN 1: a failure
# fails the probe.
run() {
  local name=$1 main=$2 expect=$3 major=$4 start rc=0 took verdict
  shift 4
  start=$(date +%s%N)
  winjvm_java "$major" "$limit" "$@" >"$out/$name.log" 2>&1 || rc=$?
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  if [ "$rc" = 0 ] && grep -Eq "$expect" "$out/$name.log" && ! grep -Eiq "$jvm_complaints" "$out/$name.log"; then
    verdict=passed
  else
    verdict="FAILED (exit $rc): $(grep -Ei "$jvm_complaints|^unexpected:|error|not supported|Could not" "$out/$name.log" | head -n 3 | tr '\n' '|')"
    [ "$main" = 0 ] || failed+=("$name")
  fi
  note "$name: $verdict, $took ms"
}

echo "--- wine prefix (cold): $WINJVM_PREFIX"
winjvm_wine_stop
rm -rf "$WINJVM_PREFIX"
start=$(date +%s%N)
winjvm_wine_prefix || exit 1
note "prefix: wineboot -i, $(( ($(date +%s%N) - start) / 1000000 )) ms"

# Without it, JDK 21 and 25 warn at start ("Attempt to get process group
# affinity failed: Call not implemented": wine has no GetProcessGroupAffinity).
cpus=-XX:ActiveProcessorCount=$(nproc)
for major in "${majors[@]}"; do
  # The probe's calloc check names wine's errno (0) as wine's, not as a failure.
  access=(-Dzindle.test.windows.host=wine)
  [ "$major" -lt 24 ] || access+=(--enable-native-access=ALL-UNNAMED)
  echo "--- JDK $major"
  # The first start of each JVM has no wineserver running (cold); the next
  # ones start their own too; the last ones share a persistent one (warm).
  winjvm_wine_stop
  run "jdk$major-version-first" 1 'version' "$major" "$cpus" -version
  run "jdk$major-version-again" 1 'version' "$major" "$cpus" -version
  run "jdk$major-version-bare" 0 'version' "$major" -version
  timeout 10 "$winjvm_wineserver" -p
  run "jdk$major-version-warm" 1 'version' "$major" "$cpus" -version
  run "jdk$major-properties" 1 'os\.name = Windows' "$major" "$cpus" -Xcheck:jni -XshowSettings:properties -version
  grep -E '^ *(os\.name|os\.arch|os\.version|sun\.jnu\.encoding|native\.encoding|file\.encoding|java\.io\.tmpdir) =' \
    "$out/jdk$major-properties.log" | sed "s/^ */  JDK $major: /" | tee -a "$out/summary.txt"
  run "jdk$major-common-then-core" 1 '^probe passed$' "$major" "$cpus" -Xcheck:jni "${access[@]}" \
    -cp "$cp" WindowsLoadProbe "$common" "$core"
  run "jdk$major-core-then-common" 0 '^probe passed' "$major" "$cpus" -Xcheck:jni "${access[@]}" \
    -cp "$cp" WindowsLoadProbe "$core" "$common"
  sed -n "s/Z:[^ ]*\\\\lib\\\\//g; /^load /s/^/  JDK $major core-then-common: /p" \
    "$out/jdk$major-core-then-common.log" | tee -a "$out/summary.txt"
  # The core module first, from the DLLs' folder as the current one: the
  # loader's search for its dependency includes it.
  (cd "$dlls/lib" && run "jdk$major-core-then-common-cwd" 0 '^probe passed' "$major" "$cpus" -Xcheck:jni \
    "${access[@]}" -cp "$cp" WindowsLoadProbe "$core" "$common")
  for setting in -XX:+UseSerialGC -XX:+UseParallelGC -XX:+UseG1GC -XX:+UseZGC -XX:+UseShenandoahGC \
                 -Xint -Xshare:off -XX:+UseLargePages -XX:-UseLargePages; do
    opts=("$setting")
    case $major:$setting in
      11:-XX:+UseZGC) opts=(-XX:+UnlockExperimentalVMOptions "$setting") ;;
    esac
    run "jdk$major-probe$setting" 0 '^probe passed$' "$major" "$cpus" -Xcheck:jni "${access[@]}" "${opts[@]}" \
      -cp "$cp" WindowsLoadProbe "$common" "$core"
  done
  winjvm_wine_stop
done

if [ ${#failed[@]} -gt 0 ]; then
  note "Windows JVM probe: failed: ${failed[*]}"
  exit 1
fi
note "Windows JVM probe: passed on ${majors[*]}"
