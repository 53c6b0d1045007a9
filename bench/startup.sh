#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The start-up benchmark: how long a fresh JVM takes from its start to the
# first OpaqueMemory.malloc returning, through the reference loader and
# against the other ways to a first native call; and what the loader's own
# steps cost. Not part of the tests. The method: docs/benchmark.md.
#
#   bench/startup.sh
#
# Every round starts one JVM of each contender, on JDK 17 and on the JDK
# matrix's 25 (scripts/jdks.sh), in an order rotated from round to round;
# each JVM is started and timed by bench/startup/spawn.cpp (wall time to the
# first malloc and to the exit, CPU time). Writes bench/results/startup.md
# and bench/results/startup.png; raw figures in build/bench-startup/raw.tsv.
#
# Contenders: the loader (loader/src/main/java, compiled for Java 8 as its
# JAR ships it) from the linux-x86_64 natives JAR, cold (empty extraction
# folder), warm (folder filled) and with loadFrom (no extraction);
# System.load of the same two libraries by path, and after a first read of
# one entry of the natives JAR (the floor of natives in a JAR); the loader
# through the caller's lookup, warm; JNA's first Native.malloc,
# Debian's libjna-java and JNA 5.19.1 from Maven Central (pinned below);
# java.lang.foreign's first downcall to malloc (JDK 25); a JVM that makes no
# native call; the loader compiled with -XDstringConcat=inline; and the
# loader's steps replayed one by one and timed (StartupSteps): as the loader
# makes them, with a plain-Java SHA-256 for MessageDigest, and with every cut
# proposed for the loader; and a few of these with their classes in a JAR.
#
# Environment: STARTUP_ROUNDS (default 50; about 6 s a round), BENCH_CPUS (a
# taskset list such as 0,1: every JVM pinned there; default none),
# STARTUP_NAME (default startup: the results' file names in bench/results),
# ZINDLE_CACHE (where downloads are kept, as for scripts/jdks.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# shellcheck source=scripts/lib.sh
source scripts/lib.sh
ensure_packages g++ cmake make openjdk-17-jdk-headless libjna-java gnuplot-nox curl ca-certificates util-linux
# shellcheck source=scripts/jdks.sh
source scripts/jdks.sh
# shellcheck source=bench/lib.sh
source bench/lib.sh
jdks_prepare 17 25

rounds=${STARTUP_ROUNDS:-50}
cpus=${BENCH_CPUS:-}
work=$root/build/bench-startup
results=$root/bench/results
mkdir -p "$work" "$results"

# JNA from Maven Central, as a Maven build would have it: pinned by version
# and SHA-256, kept in the cache outside the clone (bench/lib.sh).
jna_version=5.19.1
jna_sha256=4fb141dd8ef6b0585ffceea4bc49602fbc6312fa977e2c488794ea3e6aafecae
jna_path=net/java/dev/jna/jna/$jna_version/jna-$jna_version.jar
bench_pinned "$jna_sha256" "$jna_path" || exit 1
jna_jar=$bench_pinned_root/$jna_path
jna_debian=/usr/share/java/jna.jar

echo "=== building the libraries (build/bench-libs), the natives JAR and the harness (build/bench-startup)"
bench_build "$work/native"
bench_lib=$work/native/lib/libzindle-bench.so
spawn=$work/native/bin/startup-spawn

# The linux-x86_64 natives JAR, laid out as scripts/maven-repo.sh lays it out
# (META-INF/native/linux-x86_64/: the installed libraries, a .sha256 beside
# each, zindle-natives.properties), from this build's libraries.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/bench-libs/CMakeCache.txt)
libs=(libzindle-common.so.0 libzindle.so.0 libzindle-winapi.so.0)
stage=$work/jar-stage
rm -rf "$stage"
cmake --install build/bench-libs --prefix "$stage/install" >/dev/null
native=$stage/jar/META-INF/native/linux-x86_64
mkdir -p "$native"
for lib in "${libs[@]}"; do
  cp "$stage/install/lib/$lib" "$native/"
  (cd "$native" && sha256sum "$lib" >"$lib.sha256")
done
printf '# zindle natives for linux-x86_64; the libraries in load order\nplatform=linux-x86_64\nversion=%s\nlibraries=%s\n' \
  "$version" "${libs[*]}" >"$native/zindle-natives.properties"
printf 'Implementation-Title: zindle-natives\nImplementation-Version: %s\nZindle-Platform: linux-x86_64\n' \
  "$version" >"$stage/MANIFEST.MF"
natives_jar=$work/zindle-natives-$version-linux-x86_64.jar
rm -f "$natives_jar"
"${jdk_home[17]}/bin/jar" --create --file "$natives_jar" --manifest "$stage/MANIFEST.MF" -C "$stage/jar" META-INF

# The managed classes (the test fixtures), the loader as its JAR ships it
# (release 8), the harness for release 11; the java.lang.foreign contender
# with JDK 25.
classes=$work/classes
rm -rf "$classes"
mkdir -p "$classes"
# The fixtures stand in for the managed library; their test hook (InitHook,
# which each class initialiser calls) concatenates a string, and its
# invokedynamic bootstrap (milliseconds) would be paid by every contender
# that initialises them, the floor too: they are compiled without it.
mapfile -t fixtures < <(find tests/jvm/fixtures -name '*.java')
mapfile -t sources < <(find bench/startup/java -name '*.java')
"${jdk_home[17]}/bin/javac" --release 11 -XDstringConcat=inline -nowarn -d "$classes" "${fixtures[@]}"
# The loader as its JAR ships it (scripts/maven-repo.sh): for Java 8.
mapfile -t loader < <(find loader/src/main/java -name '*.java')
"${jdk_home[17]}/bin/javac" --release 8 -nowarn -d "$classes" "${loader[@]}"
"${jdk_home[17]}/bin/javac" --release 11 -nowarn -d "$classes" -cp "$classes:$jna_debian" "${sources[@]}" \
  bench/java/korvane/zindle/bench/BareJni.java
"${jdk_home[25]}/bin/javac" --release 22 -d "$classes" -cp "$classes" bench/startup/java25/korvane/zindle/bench/*.java
# The same sources with string concatenation compiled to StringBuilder calls
# (as javac does at release 8, and as the JDK's own java.base is built): no
# invokedynamic bootstrap at a program's first +. The loader unchanged, only
# compiled so; the replay with every cut runs from here too.
inline=$work/classes-inline
rm -rf "$inline"
mkdir -p "$inline"
"${jdk_home[17]}/bin/javac" --release 11 -XDstringConcat=inline -nowarn -d "$inline" -cp "$jna_debian" \
  "${fixtures[@]}" "${sources[@]}" "${loader[@]}" \
  bench/java/korvane/zindle/bench/BareJni.java
"${jdk_home[17]}/bin/java" -cp "$classes" korvane.zindle.bench.StartupCheck

# The same classes in JARs: an application is most often started from JARs,
# which has the JVM open its first JAR before main().
"${jdk_home[17]}/bin/jar" --create --file "$work/harness.jar" -C "$classes" .
"${jdk_home[17]}/bin/jar" --create --file "$work/harness-inline.jar" -C "$inline" .

# Each JDK as its bin/java would start it; for the matrix's Debian 13 JDKs,
# the exec of their wrapper script (scripts/jdks.sh) without the shell.
java_command() {  # HOME: sets java_cmd
  local home=$1 sysroot
  if [ -x "$home/bin.elf/java" ]; then
    sysroot=${home%/usr/lib/jvm/*}
    java_cmd=("$sysroot/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2" --library-path
      "$sysroot/usr/lib/x86_64-linux-gnu" "$home/bin.elf/java")
  else
    java_cmd=("$home/bin/java")
  fi
}

extract=$work/extract
rm -rf "$extract" "$work/jna-tmp"
mkdir -p "$extract" "$work/jna-tmp"
warm=$extract/warm

# contender JDK: sets options (JVM options and main class, before the mode).
contender_options() {
  local name=$1 jdk=$2
  options=(-Dstartup.t0=@T0@)
  [ "$jdk" -lt 22 ] || options+=(--enable-native-access=ALL-UNNAMED)
  case "$name" in
    jvm) options+=(-cp "$classes:$natives_jar" korvane.zindle.bench.Startup jvm) ;;
    system-load) options+=(-cp "$classes:$natives_jar" -Dstartup.libdir="$warm_build" korvane.zindle.bench.Startup system-load) ;;
    floor) options+=(-cp "$classes:$natives_jar" -Dstartup.libdir="$warm_build" korvane.zindle.bench.Startup floor) ;;
    loader-lookup-warm) options+=(-cp "$classes:$natives_jar" -Dkorvane.zindle.natives.extractTo="$warm"
      korvane.zindle.bench.Startup loader-lookup) ;;
    loader-cold) options+=(-cp "$classes:$natives_jar" -Dkorvane.zindle.natives.extractTo="$extract/cold"
      korvane.zindle.bench.Startup loader) ;;
    loader-warm) options+=(-cp "$classes:$natives_jar" -Dkorvane.zindle.natives.extractTo="$warm"
      korvane.zindle.bench.Startup loader) ;;
    loader-loadFrom) options+=(-cp "$classes:$natives_jar" -Dkorvane.zindle.natives.loadFrom="$warm_build"
      korvane.zindle.bench.Startup loader) ;;
    inline-loader-loadFrom) options+=(-cp "$inline:$natives_jar" -Dkorvane.zindle.natives.loadFrom="$warm_build"
      korvane.zindle.bench.Startup loader) ;;
    jar-jvm) options+=(-cp "$work/harness.jar:$natives_jar" korvane.zindle.bench.Startup jvm) ;;
    jar-loader-warm) options+=(-cp "$work/harness.jar:$natives_jar" -Dkorvane.zindle.natives.extractTo="$warm"
      korvane.zindle.bench.Startup loader) ;;
    jar-inline-loader-warm) options+=(-cp "$work/harness-inline.jar:$natives_jar"
      -Dkorvane.zindle.natives.extractTo="$warm" korvane.zindle.bench.Startup loader) ;;
    jar-steps-lean-warm) options+=(-cp "$work/harness-inline.jar:$natives_jar" -Dzindle.bench.lib="$bench_lib"
      -Dkorvane.zindle.natives.extractTo="$warm" korvane.zindle.bench.Startup steps-lean) ;;
    jna-debian) options+=(-cp "$classes:$jna_debian" korvane.zindle.bench.Startup jna) ;;
    jna-central) options+=(-cp "$classes:$jna_jar" -Djna.tmpdir="$work/jna-tmp" korvane.zindle.bench.Startup jna) ;;
    inline-loader-cold) options+=(-cp "$inline:$natives_jar" -Dkorvane.zindle.natives.extractTo="$extract/cold"
      korvane.zindle.bench.Startup loader) ;;
    inline-loader-warm) options+=(-cp "$inline:$natives_jar" -Dkorvane.zindle.natives.extractTo="$warm"
      korvane.zindle.bench.Startup loader) ;;
    steps-lean-cold) options+=(-cp "$inline:$natives_jar" -Dzindle.bench.lib="$bench_lib"
      -Dkorvane.zindle.natives.extractTo="$extract/cold" korvane.zindle.bench.Startup steps-lean) ;;
    steps-lean-warm) options+=(-cp "$inline:$natives_jar" -Dzindle.bench.lib="$bench_lib"
      -Dkorvane.zindle.natives.extractTo="$warm" korvane.zindle.bench.Startup steps-lean) ;;
    steps-*-cold) options+=(-cp "$classes:$natives_jar" -Dzindle.bench.lib="$bench_lib"
      -Dkorvane.zindle.natives.extractTo="$extract/cold" korvane.zindle.bench.Startup "${name%-cold}") ;;
    steps-*-warm) options+=(-cp "$classes:$natives_jar" -Dzindle.bench.lib="$bench_lib"
      -Dkorvane.zindle.natives.extractTo="$warm" korvane.zindle.bench.Startup "${name%-warm}") ;;
    foreign) options+=(-cp "$classes" korvane.zindle.bench.StartupForeign) ;;
  esac
}

# run_one JDK CONTENDER ROUND: one JVM, its lines appended to raw.tsv.
run_one() {
  local jdk=$1 name=$2 round=$3 output
  java_command "${jdk_home[$jdk]}"
  contender_options "$name" "$jdk"
  rm -rf "$extract/cold"
  local pin=()
  [ -z "$cpus" ] || pin=(taskset -c "$cpus")
  if ! output=$("${pin[@]}" "$spawn" "${java_cmd[@]}" "${options[@]}" 2>"$work/stderr"); then
    echo "JDK $jdk, $name failed:" >&2
    printf '%s\n' "$output" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  if [ -s "$work/stderr" ]; then
    echo "JDK $jdk, $name wrote to standard error:" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  printf '%s\n' "$output" | awk -F'\t' -v j="$jdk" -v c="$name" -v r="$round" -v OFS='\t' '
    $1 == "mark" { print r, j, c, $2, $3 }
    $1 == "step" { print r, j, c, "step:" $2, $3 }
    $1 == "spawn" { print r, j, c, "exit", $2; print r, j, c, "cpu", $3 + $4 }' >>"$raw"
}

raw=$work/raw.tsv
: >"$raw"
contenders=(jvm system-load floor loader-lookup-warm loader-cold loader-warm loader-loadFrom inline-loader-cold inline-loader-warm
  inline-loader-loadFrom jar-jvm jar-loader-warm jar-inline-loader-warm jar-steps-lean-warm jna-debian jna-central steps-md-cold steps-md-warm steps-own-cold steps-own-warm steps-lean-cold steps-lean-warm)
runs=()
for jdk in 17 25; do
  for name in "${contenders[@]}"; do runs+=("$jdk $name"); done
done
runs+=("25 foreign")

# The warm folder, filled by one loader run per JDK (the same folder serves both).
echo "=== filling the warm folder"
for jdk in 17 25; do
  run_one "$jdk" loader-warm 0
  run_one "$jdk" jna-central 0
  run_one "$jdk" jna-debian 0
done
warm_build=$(dirname "$(find "$warm" -name libzindle-common.so.0)")
: >"$raw"

machine=$work/machine.tsv
info() { printf '%s\t%s\n' "$1" "$2" >>"$machine"; }
: >"$machine"
info date "$(date -u '+%Y-%m-%d %H:%M UTC')"
info commit "$(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet HEAD -- bench examples ':!bench/results' 2>/dev/null || echo ' (bench/ or examples/ changed since)')"
info machine "$(hostname)"
info cpu "$(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)"
info cores "$(nproc)${cpus:+, every JVM pinned to cores $cpus}"
info system "$(uname -sr), $(getconf GNU_LIBC_VERSION)"
info "load average at start" "$(cut -d' ' -f1-3 /proc/loadavg)"
info "JDK 17" "$("${jdk_home[17]}/bin/java" -version 2>&1 | sed -n 2p)"
info "JDK 25" "$("${jdk_home[25]}/bin/java" -version 2>&1 | sed -n 2p)"
info "JNA" "Debian's libjna-java $(dpkg-query -W -f='${Version}' libjna-java) (libjnidispatch from libjna-jni, a system library); JNA $jna_version from Maven Central (sha256 ${jna_sha256:0:16}…, extracts libjnidispatch.so)"
info "natives JAR" "$(basename "$natives_jar"), $(stat -c %s "$natives_jar") bytes"
info rounds "$rounds"
info "JVMs per round" "${#runs[@]}"

echo "=== $rounds rounds of ${#runs[@]} JVMs"
started=$SECONDS
for ((round = 1; round <= rounds; round++)); do
  n=${#runs[@]}
  for ((k = 0; k < n; k++)); do
    # shellcheck disable=SC2086 # JDK and contender
    run_one ${runs[(k + round * 5) % n]} "$round"
  done
  [ $((round % 5)) -ne 0 ] || echo "round $round of $rounds ($((SECONDS - started)) s)"
done
info "load average at the end" "$(cut -d' ' -f1-3 /proc/loadavg)"
info "time taken" "$((SECONDS - started)) s"

name=${STARTUP_NAME:-startup}
"${jdk_home[17]}/bin/java" -cp "$classes" korvane.zindle.bench.StartupSummary "$raw" "$machine" \
  "$results/$name.md" "$work/$name.gp" "$results/$name.png"
gnuplot "$work/$name.gp"
echo "=== wrote bench/results/$name.md and bench/results/$name.png"
cat "$results/$name.md"
