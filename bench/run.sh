#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Benchmarks OpaqueMemory against the other ways a JVM gets raw native memory.
#
#   bench/run.sh
#
# Builds the libraries (build/bench-libs) and the benchmark (bench/build),
# runs each group in a fresh JVM, and writes bench/results/results.md and
# bench/results/ns-per-op.png. Then it runs the start-up benchmark
# (bench/startup.sh: bench/results/startup.md and .png) and the JMH
# cross-check (bench/jmh.sh: bench/results/jmh.md), so that this one command
# writes every result; BENCH_ONLY=per-call stops after the per-call groups.
# About 20 minutes in all (a few for the per-call groups). Not part of the tests.
#
# Environment: BENCH_ONLY (per-call, or unset), BENCH_ROUNDS (default 50),
# BENCH_LOAD_JVMS (default 8 of each kind), FOREIGN_JDK (a JDK 22 or later
# for the java.lang.foreign groups; default the JDK matrix's 25,
# scripts/jdks.sh, fetched when missing); bench/startup.sh's and
# bench/jmh.sh's own variables reach them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
case "${BENCH_ONLY:-}" in
  '' | per-call) ;;
  *) echo "BENCH_ONLY=$BENCH_ONLY: per-call, or unset for every benchmark" >&2; exit 2 ;;
esac

# shellcheck source=scripts/lib.sh
source scripts/lib.sh
ensure_packages g++ cmake make openjdk-17-jdk-headless libjna-java libjnr-ffi-java gnuplot-nox
# shellcheck source=tests/foreign/sysroot.sh
source tests/foreign/sysroot.sh
# shellcheck source=bench/lib.sh
source bench/lib.sh

jdk17=/usr/lib/jvm/java-17-openjdk-amd64
if [ -n "${FOREIGN_JDK:-}" ]; then
  foreign_jdk=$FOREIGN_JDK
else
  # shellcheck source=scripts/jdks.sh
  source scripts/jdks.sh
  jdks_prepare 25
  foreign_jdk=${jdk_home[25]}
fi
rounds=${BENCH_ROUNDS:-50}
load_jvms=${BENCH_LOAD_JVMS:-8}
build=$root/bench/build
raw=$build/raw
results=$root/bench/results

echo "=== building the libraries (build/bench-libs) and the benchmark (bench/build)"
bench_build "$build/native"
bench_lib=$build/native/lib/libzindle-bench.so

jars=(jna jnr-ffi jffi jnr-x86asm asm asm-commons asm-analysis asm-tree asm-util)
classpath=$build/classes
for jar in "${jars[@]}"; do classpath+=":/usr/share/java/$jar.jar"; done
rm -rf "$build/classes" "$raw"
mkdir -p "$build/classes" "$raw" "$results"
# The managed classes come from the test fixtures. Their test hook (InitHook,
# which each class initialiser calls) concatenates a string, and its
# invokedynamic bootstrap (about 2 ms) would be counted in the first
# zindle_common_init, whose lookups initialise the classes: they are compiled
# without it, as bench/startup.sh compiles them. (javac warns about
# sun.misc.Unsafe on every use; the warnings are dropped.)
mapfile -t fixtures < <(find tests/jvm/fixtures -name '*.java')
"$jdk17/bin/javac" -XDstringConcat=inline -nowarn -d "$build/classes" "${fixtures[@]}"
mapfile -t sources < <(find bench/java -name '*.java')
"$jdk17/bin/javac" -nowarn -d "$build/classes" -cp "$build/classes:$classpath" "${sources[@]}" 2>&1 \
  | { grep -v -E 'warning|^\s|^[0-9]+ warnings?$' || true; }
# java.lang.foreign is final from JDK 22 on.
foreign_version=$(sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$foreign_jdk/release" 2>/dev/null || true)
have_foreign=no
if [ -x "$foreign_jdk/bin/javac" ] && [ "${foreign_version:-0}" -ge 22 ]; then
  "$foreign_jdk/bin/javac" --release 22 -d "$build/classes" -cp "$build/classes" bench/java25/korvane/zindle/bench/*.java
  have_foreign=yes
fi

info() { printf 'info\t%s\t%s\n' "$1" "$2" >>"$raw/machine.tsv"; }
info date "$(date -u '+%Y-%m-%d %H:%M UTC')"
info commit "$(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet HEAD -- bench ':!bench/results' 2>/dev/null || echo ' (bench/ changed since)')"
info machine "$(hostname)"
info cpu "$(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)"
info cores "$(nproc)"
info system "$(uname -sr), $(getconf GNU_LIBC_VERSION)"
info "load average at start" "$(cut -d' ' -f1-3 /proc/loadavg)"
info "JDK" "$("$jdk17/bin/java" -version 2>&1 | sed -n 2p)"
if [ "$have_foreign" = yes ]; then
  info "JDK for java.lang.foreign" "$("$foreign_jdk/bin/java" -version 2>&1 | sed -n 2p)"
else
  info "JDK for java.lang.foreign" "none found: groups skipped"
fi
info "peers" "JNA $(dpkg-query -W -f='${Version}' libjna-java), JNR-FFI $(dpkg-query -W -f='${Version}' libjnr-ffi-java) (Debian)"
info rounds "$rounds"
info "batches per round" 5

# shellcheck disable=SC2054 # the comma belongs to the CompileCommand
common_opts=(-Xms512m -Xmx512m -cp "$classpath" -Dzindle.lib.dir="$lib_dir" -Dzindle.bench.lib="$bench_lib"
  -Dbench.rounds="$rounds" -XX:CompileCommand=quiet
  -XX:CompileCommand=dontinline,korvane.zindle.bench.Groups::throwInJava)
run_group() {  # JAVA GROUP [extra JVM options]
  local java=$1 group=$2
  shift 2
  "$java" "${common_opts[@]}" "$@" korvane.zindle.bench.Bench "$group" >>"$raw/$group.tsv"
}

for group in malloc-64 malloc-4096 calloc-64 memset-64 memset-4096 throw lookup lookup-c; do
  echo "=== $group (JDK 17)"
  run_group "$jdk17/bin/java" "$group"
done
if [ "$have_foreign" = yes ]; then
  for group in foreign-malloc-64 foreign-malloc-4096 foreign-calloc-64 foreign-memset-64 foreign-memset-4096; do
    echo "=== $group ($(basename "$foreign_jdk"))"
    run_group "$foreign_jdk/bin/java" "$group" --enable-native-access=ALL-UNNAMED
  done
else
  echo "=== no JDK 22 or later at $foreign_jdk: java.lang.foreign groups skipped"
fi
echo "=== load hook ($load_jvms JVMs of each kind)"
for ((i = 0; i < load_jvms; i++)); do
  run_group "$jdk17/bin/java" load-cold
  run_group "$jdk17/bin/java" load-init
done

"$jdk17/bin/java" -cp "$classpath" korvane.zindle.bench.Summary "$raw" "$results/results.md" "$raw/plot.gp" \
  "$results/ns-per-op.png"
gnuplot "$raw/plot.gp"
echo "=== wrote bench/results/results.md and bench/results/ns-per-op.png"
cat "$results/results.md"

# The other benchmarks, so that one command writes every result.
if [ "${BENCH_ONLY:-}" != per-call ]; then
  echo "=== bench/startup.sh (BENCH_ONLY=per-call leaves it and bench/jmh.sh out)"
  bench/startup.sh
  echo "=== bench/jmh.sh"
  bench/jmh.sh
fi
