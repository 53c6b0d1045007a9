#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Windows x86-64 in real Windows JVMs: the HotSpot runtimes 11, 17, 21 and 25
# of scripts/windows-jvms.sh under Debian 12's wine64. Records each JVM's
# `java -version`; builds the DLLs as the windows-x86_64 natives JAR ships
# them (the Release build of preset windows-x86_64, natives_build) and the
# real-JVM scenarios' test natives for Windows (build/winjvm-tests); then,
# on each JVM under -Xcheck:jni and a limit, in the lean runner, every
# scenario of tests/jvm/scenarios.txt but those of
# tests/windows/not-applicable.txt, through the platform seam
# (-Dzindle.test.platform=windows), and the Windows-only scenarios of
# tests/windows/scenarios.txt (the load order, addresses above 4 GiB, a
# folder name of spaces and non-ASCII letters, the reference loader on the
# windows-x86_64 natives JAR). Any JVM warning fails the scenario.
#
# wine has one known divergence from Windows that a scenario meets: its
# msvcrt's calloc leaves errno 0 when the allocation fails, where Windows
# documents ENOMEM. That check is reported by name as wine's divergence
# (skipped, not passed); any other skipped Windows-only check fails.
#
# Usage: scripts/test-windows-jvms.sh [MAJOR...]   (default: 11 17 21 25)
#   WINJVM_SCENARIO_LIMIT  seconds a scenario's JVM may run (default 180;
#                          killed, it runs once more, then fails)
#   WINJVM_FRESH_PREFIX=1  make the wine prefix afresh (a cold start)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
# shellcheck source=scripts/windows-jvms.sh
source scripts/windows-jvms.sh
# shellcheck source=packaging/maven/natives.sh
source packaging/maven/natives.sh
# shellcheck source=tests/jvm/jvm-complaints.sh
source tests/jvm/jvm-complaints.sh
source scripts/progress.sh

majors=("$@")
[ ${#majors[@]} -gt 0 ] || majors=("${winjvm_majors[@]}")
work=$PWD/build/winjvm/stage
tests_build=$PWD/build/winjvm-tests
limit=${WINJVM_SCENARIO_LIMIT:-180}
jdk=/usr/lib/jvm/java-17-openjdk-amd64
junit=/usr/share/java
began=$(date +%s)

# took SINCE: seconds since SINCE (date +%s).
took() { echo "$(($(date +%s) - $1)) s"; }

ensure_stage_packages windows-jvms || exit 1
winjvms_prepare "${majors[@]}" || exit 1
rm -rf "$work"
mkdir -p "$work/lib" "$work/tmp" "$work/logs" || exit 1

echo "--- the DLLs as the windows-x86_64 natives JAR ships them, and the test natives"
phase=$(date +%s)
natives_build windows-x86_64 "$work/natives-build.log" || exit 1
shipped=$(natives_build_dir windows-x86_64)
cmake --install "$shipped" --prefix "$work/install" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "the install of $shipped failed" >&2; exit 1; }
read -r -a libs <<<"$(natives_libraries windows-x86_64)"
from=$work/install/${libs[0]}
libs=("${libs[@]:1}")
for lib in "${libs[@]}"; do
  cp "$from/$lib" "$work/lib/" || exit 1
done
if ! { { grep -q '^BUILD_TESTING:BOOL=ON' "$tests_build/CMakeCache.txt" 2>/dev/null ||
         cmake --preset windows-x86_64 -B "$tests_build"; } &&
       cmake --build "$tests_build" -j2 --target zindle_jvm_natives; } >"$work/tests-build.log" 2>&1; then
  tail -n 30 "$work/tests-build.log"
  echo "the build of the test natives for Windows failed (log: $work/tests-build.log)" >&2
  exit 1
fi
# Every test native beside the shipped DLLs (the test build's own copies of those left out).
for dll in "$tests_build"/lib/*.dll; do
  [ -e "$work/lib/$(basename "$dll")" ] || cp "$dll" "$work/lib/" || exit 1
done

# The windows-x86_64 natives JAR, laid out as scripts/maven-repo.sh lays it
# out: the listing is compared with natives_jar_listing.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$shipped/CMakeCache.txt")
native=$work/jar/META-INF/native/windows-x86_64
mkdir -p "$native"
cp LICENSE "$work/jar/META-INF/LICENSE" || exit 1
for lib in "${libs[@]}"; do
  cp "$from/$lib" "$native/" && (cd "$native" && sha256sum "$lib" >"$lib.sha256") || exit 1
done
printf '# zindle natives for windows-x86_64; the libraries in load order\nplatform=windows-x86_64\nversion=%s\nlibraries=%s\n' \
  "$version" "${libs[*]}" >"$native/zindle-natives.properties"
printf 'Zindle-Platform: windows-x86_64\nZindle-Libraries: %s\nImplementation-Version: %s\n' \
  "${libs[*]}" "$version" >"$work/MANIFEST.MF"
natives_module_info "$jdk" windows-x86_64 "$work/module" || exit 1
natives_jar=$work/zindle-natives-$version-windows-x86_64.jar
"$jdk/bin/jar" --create --file "$natives_jar" --manifest "$work/MANIFEST.MF" -C "$work/jar" META-INF \
  --release 9 -C "$work/module/classes-9" . || exit 1
if [ "$(unzip -Z1 "$natives_jar" | grep -v '/$' | LC_ALL=C sort)" != "$(natives_jar_listing windows-x86_64)" ]; then
  echo "the natives JAR $natives_jar does not hold what natives_jar_listing windows-x86_64 lists" >&2
  exit 1
fi
echo "DLLs and JAR: $(took "$phase")"

echo "--- the classes, for Java 11"
phase=$(date +%s)
# The suite's classes, the reference loader with its Windows tests, and the
# JDK's seeding stand-in for wine (tests/windows/wine).
source tests/jvm/suite-classes.sh
javac=("$jdk/bin/javac" --release 11 -encoding UTF-8 -Xlint:all -Werror)
classes=$work/classes
if ! { suite_classes "$jdk" "$classes" tests/windows/java &&
       "${javac[@]}" -cp "$classes/fixtures:$suite_api" -d "$classes/loader" tests/windows/loader/*.java \
         loader/src/main/java/korvane/zindle/natives/*.java &&
       "${javac[@]}" -d "$classes/wine" tests/windows/wine/*.java; }; then
  echo "javac --release 11 of the test classes failed" >&2
  exit 1
fi
echo "classes: $(took "$phase")"

echo "--- wine's prefix"
phase=$(date +%s)
winjvm_env
if [ "${WINJVM_FRESH_PREFIX:-0}" = 1 ]; then
  winjvm_wine_stop
  rm -rf "$WINEPREFIX"
fi
trap 'winjvm_wine_stop' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP
winjvm_wine_prefix || exit 1
echo "prefix $WINEPREFIX: $(took "$phase")"

w() { winjvm_winpath "$1"; }
runner_cp="$(w "$classes/runner");$(w "$junit/junit-platform-console-standalone.jar");$(w "$classes/wine")"
declare -A variant_cp=(
  [fixtures]="$(w "$classes/fixtures")"
  [without-IntRef]="$(w "$classes/without-IntRef")"
  [without-NativeErrorException]="$(w "$classes/without-NativeErrorException")"
  [loader]="$(w "$classes/fixtures");$(w "$classes/loader");$(w "$natives_jar")"
)
# The JVMs' processor count, fixed: JDK 21 and later otherwise warn that
# wine has no GetProcessGroupAffinity ("Attempt to get process group
# affinity failed"), and every machine runs the same JVM settings.
cpus=-XX:ActiveProcessorCount=2

failed=() notes=()
declare -A passed_on=()

# jvm_options MAJOR: what every JVM of MAJOR gets, into jvm_opts.
jvm_options() {
  local major=$1
  # The JDK's providers one place down, the clock-seeded SecureRandom first
  # (tests/windows/wine/SeededRandomProvider.java says why).
  {
    echo "security.provider.1=korvane.zindle.winetest.SeededRandomProvider"
    sed -n 's/^security\.provider\.\([0-9]*\)=\(.*\)$/\1 \2/p' "${winjvm_java[$major]%/bin/java.exe}/conf/security/java.security" |
      while read -r n provider; do echo "security.provider.$((n + 1))=$provider"; done
  } >"$work/security-$major.properties"
  jvm_opts=(-Xcheck:jni -XX:+DisplayVMOutputToStderr "$cpus" "-Dzindle.lib.dir=$(w "$work/lib")"
    "-Djava.security.properties=$(w "$work/security-$major.properties")"
    -Dzindle.test.platform=windows -Dzindle.test.windows.host=wine)
  [ "$major" -lt 17 ] || jvm_opts+=(--enable-native-access=ALL-UNNAMED)
}

# scenario MAJOR CLASS VARIANT FOLDER [OPTION...]: one scenario in the lean
# runner on MAJOR's java.exe, started in FOLDER; its output in
# logs/MAJOR-CLASS.log. Passed when the JVM exits 0 within the limit (a run
# killed there runs once more), the runner's count shows no failure and the
# JVM complained of nothing. Sets scenario_log.
scenario() {
  local major=$1 class=$2 variant=$3 folder=$4 rc try tmp jvm_opts
  shift 4
  scenario_log=$work/logs/$major-${class##*.}.log
  tmp=$work/tmp/$major-${class##*.}
  jvm_options "$major"
  for try in 1 2; do
    rm -rf "$tmp" && mkdir -p "$tmp"
    rc=0
    (cd "$folder" && winjvm_java "$major" "$limit" "${jvm_opts[@]}" "-Djava.io.tmpdir=$(w "$tmp")" "$@" \
      -cp "$runner_cp" korvane.zindle.testrunner.ScenarioRunner \
      "$(w "$classes/tests");${variant_cp[$variant]}" "$class") >"$scenario_log" 2>&1 || rc=$?
    [ "$rc" = 124 ] || break
    echo "TIMEOUT ${class##*.} on JDK $major: no exit within $limit s (run $try of 2)"
  done
  if [ "$rc" = 0 ] && grep -Eq "^$class: [0-9]+ tests, [0-9]+ passed, [0-9]+ skipped, 0 failed" "$scenario_log" &&
     ! grep -Eiq "$jvm_complaints" "$scenario_log"; then
    echo "PASS ${class##*.}"
    return 0
  fi
  echo "FAIL ${class##*.} on JDK $major (exit $rc; log: ${scenario_log#"$PWD"/})"
  grep -Ei "$jvm_complaints|FAILED|Error|Exception" "$scenario_log" | head -n 20
  return 1
}

# held_libraries MAJOR: two JVMs, one folder (tests/windows/loader/HeldLibraries.java): the
# first keeps the extracted DLLs loaded while the stage damages libzindle-0.dll and a second
# JVM loads from that folder; it must replace the file or say that it cannot, never load the
# damaged bytes (prints which wine did); once the first has ended, a third must replace it.
held_libraries() {
  local major=$1 dir log_hold log_replace log_after rc_hold=0 rc_replace=0 rc_after=0 holder i folder jvm_opts cp
  dir=$work/tmp/$major-held
  log_hold=$work/logs/$major-held-hold.log
  log_replace=$work/logs/$major-held-replace.log
  log_after=$work/logs/$major-held-after.log
  rm -rf "$dir" && mkdir -p "$dir"
  jvm_options "$major"
  jvm_opts+=("-Djava.io.tmpdir=$(w "$dir")")
  cp="$(w "$classes/fixtures");$(w "$classes/loader");$(w "$natives_jar");$(w "$classes/wine")"
  (cd "$work" && winjvm_java "$major" "$limit" "${jvm_opts[@]}" -cp "$cp" korvane.zindle.natives.test.HeldLibraries \
    hold "$(w "$dir/release")") >"$log_hold" 2>&1 &
  holder=$!
  # Until the first JVM holds them: at most 120 s, or its end.
  for ((i = 0; i < 600; i++)); do
    grep -q '^held ' "$log_hold" && break
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.2
  done
  # Java's lines end in CR LF there.
  folder=$(tr -d '\r' <"$log_hold" | sed -n 's/^held Z:\(.*\)$/\1/p' | tr "\\\\" /)
  if [ -z "$folder" ] || [ ! -f "$folder/libzindle-0.dll" ]; then
    touch "$dir/release"
    wait "$holder"
    echo "FAIL held libraries on JDK $major: the first JVM did not report its folder (log: ${log_hold#"$PWD"/})"
    tail -n 20 "$log_hold"
    return 1
  fi
  printf 'damaged' >>"$folder/libzindle-0.dll"
  (cd "$work" && winjvm_java "$major" "$limit" "${jvm_opts[@]}" -cp "$cp" korvane.zindle.natives.test.HeldLibraries \
    replace) >"$log_replace" 2>&1 || rc_replace=$?
  touch "$dir/release"
  wait "$holder" || rc_hold=$?
  # Once no JVM holds it, a third start must replace the damaged file.
  (cd "$work" && winjvm_java "$major" "$limit" "${jvm_opts[@]}" -cp "$cp" korvane.zindle.natives.test.HeldLibraries \
    replace) >"$log_after" 2>&1 || rc_after=$?
  if [ "$rc_hold" = 0 ] && [ "$rc_replace" = 0 ] && grep -Eq '^(replaced|refused): ' "$log_replace" &&
     [ "$rc_after" = 0 ] && grep -q '^replaced: ' "$log_after" &&
     ! grep -Eiq "$jvm_complaints" "$log_hold" "$log_replace" "$log_after"; then
    if grep -q '^refused: ' "$log_replace"; then
      echo "PASS held libraries: while held, the damaged DLL could not be replaced (cannot write libzindle-0.dll into it); once released, replaced"
    else
      echo "PASS held libraries: while held, the damaged DLL was replaced; once released, replaced"
    fi
    return 0
  fi
  echo "FAIL held libraries on JDK $major (exits $rc_hold, $rc_replace, $rc_after; logs: $work/logs/$major-held-*.log)"
  grep -Eih "$jvm_complaints|^unexpected|Error|Exception" "$log_hold" "$log_replace" "$log_after" | head -n 20
  return 1
}

skipped=$(grep -E '^[A-Za-z]' tests/windows/not-applicable.txt | awk '{print $1}')
while read -r name reason; do
  echo "not applicable to Windows: $name ($reason)"
done < <(grep -E '^[A-Za-z]' tests/windows/not-applicable.txt)

for major in "${majors[@]}"; do
  echo "--- JDK $major (Windows), ${winjvm_java[$major]#"$PWD"/}"
  progress "Windows JDK $major under wine: scenarios started"
  phase=$(date +%s)
  rc=0
  winjvm_java "$major" 120 -Xcheck:jni "$cpus" -version >"$work/logs/$major-version.log" 2>&1 || rc=$?
  sed 's/^/  /' "$work/logs/$major-version.log"
  if [ "$rc" != 0 ] || grep -Eiq "$jvm_complaints" "$work/logs/$major-version.log"; then
    failed+=("java -version on JDK $major")
    continue
  fi
  count=0
  while read -r name variant options; do
    case $name in '' | '#'*) continue ;; esac
    grep -qx "$name" <<<"$skipped" && continue
    # shellcheck disable=SC2086 # the scenario's options are a word list
    if scenario "$major" "korvane.zindle.test.$name" "$variant" "$work" $options; then
      count=$((count + 1))
    else
      failed+=("$name on JDK $major")
    fi
  done <tests/jvm/scenarios.txt
  while read -r name variant start options; do
    case $name in '' | '#'*) continue ;; esac
    folder=$work
    [ "$start" != libs ] || folder=$work/lib
    # shellcheck disable=SC2086 # the scenario's options are a word list
    if scenario "$major" "korvane.zindle.$name" "$variant" "$folder" $options; then
      # Skipped: only the calloc check, and only for wine's divergence.
      divergence=$(grep -E "^  skipped .*wine's divergence" "$scenario_log")
      others=$(grep -E '^  skipped ' "$scenario_log" | grep -v "wine's divergence")
      if [ -n "$others" ]; then
        echo "FAIL ${name##*.} on JDK $major: a Windows check was skipped: $others"
        failed+=("${name##*.} on JDK $major")
        continue
      fi
      count=$((count + 1))
      [ -z "$divergence" ] || notes+=("JDK $major: ${divergence#  skipped }")
    else
      failed+=("${name##*.} on JDK $major")
    fi
  done <tests/windows/scenarios.txt
  if held_libraries "$major"; then
    count=$((count + 1))
  else
    failed+=("held libraries on JDK $major")
  fi
  passed_on[$major]=$count
  echo "JDK $major: $count scenarios passed, $(took "$phase")"
  progress "Windows JDK $major under wine: $count scenarios passed, $(took "$phase")"
done
winjvm_wine_stop

echo "=== Windows JVMs under wine"
for major in "${majors[@]}"; do
  [ -z "${passed_on[$major]:-}" ] ||
    echo "JDK $major: $(sed -n '1p' "$work/logs/$major-version.log"): ${passed_on[$major]} scenarios passed"
done
for note in "${notes[@]}"; do
  echo "wine, not Windows: $note"
done
echo "the stage: $(took "$began")"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'Windows JVMs: failed: %s\n' "${failed[@]}"
  exit 1
fi
echo "Windows JVMs: every applicable scenario passed on JDK ${majors[*]}"
