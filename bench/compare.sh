#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Compares two builds of the libraries on the throw and lookup groups, in the
# same conditions: the groups run on build A, then B, then A again, and so
# on (each run in a fresh JDK 17 JVM), so that a machine whose speed drifts
# weighs on both alike. Within a run, each contender is timed against the
# group's first contender, which uses no library code (FindClass + ThrowNew;
# FindClass + GetFieldID), in the same round a fraction of a second apart.
# Prints, for A and for B, the median ns per operation and the median of
# those per-round ratios, and B's ratio against A's: on a loaded machine the
# ratios are the figures to compare, the nanoseconds only give the scale.
#
#   bench/compare.sh LIB_DIR_A LIB_DIR_B [PAIRS]
#
# A lib dir holds libzindle.so.0 and libzindle-common.so.0 (for instance
# build/bench-libs/lib from bench/run.sh). PAIRS (default 4) A-B runs of each
# group. Environment: BENCH_ROUNDS (default 20), BENCH_CLOCK (default cpu:
# the thread's CPU time, so that time spent waiting for a core on a loaded
# machine is left out; wall for elapsed time). Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/lib.sh
source scripts/lib.sh
ensure_packages g++ cmake make openjdk-17-jdk-headless libjna-java libjnr-ffi-java
lib_a=$(readlink -f "$1")
lib_b=$(readlink -f "$2")
pairs=${3:-4}
rounds=${BENCH_ROUNDS:-20}
clock=${BENCH_CLOCK:-cpu}
jdk17=/usr/lib/jvm/java-17-openjdk-amd64
build=$root/bench/build/compare
for dir in "$lib_a" "$lib_b"; do
  [ -e "$dir/libzindle-common.so.0" ] || { echo "no libzindle-common.so.0 in $dir" >&2; exit 1; }
done

# The benchmark's natives use only exported helpers, whose ABI both builds share.
cmake -S bench -B "$build/native" -DCMAKE_BUILD_TYPE=Release -DZINDLE_LIB_DIR="$lib_a" >/dev/null
cmake --build "$build/native" >/dev/null
rm -rf "$build/classes" "$build/raw.tsv"
mkdir -p "$build/classes"
jars=(jna jnr-ffi jffi jnr-x86asm asm asm-commons asm-analysis asm-tree asm-util)
classpath=$build/classes
for jar in "${jars[@]}"; do classpath+=":/usr/share/java/$jar.jar"; done
mapfile -t sources < <(find tests/jvm/fixtures bench/java -name '*.java')
"$jdk17/bin/javac" -nowarn -d "$build/classes" -cp "$classpath" "${sources[@]}" 2>&1 \
  | { grep -v -E 'warning|^\s|^[0-9]+ warnings?$' || true; }

for ((pair = 1; pair <= pairs; pair++)); do
  for label in A B; do
    lib=$lib_a
    [ "$label" = B ] && lib=$lib_b
    for group in throw lookup lookup-c; do
      echo "=== pair $pair: $group on $label" >&2
      # shellcheck disable=SC2054 # the comma belongs to the CompileCommand
      "$jdk17/bin/java" -Xms512m -Xmx512m -cp "$classpath" -Dzindle.lib.dir="$lib" \
        -Dzindle.bench.lib="$build/native/lib/libzindle-bench.so" -Dbench.rounds="$rounds" -Dbench.clock="$clock" \
        -XX:CompileCommand=quiet -XX:CompileCommand=dontinline,korvane.zindle.bench.Groups::throwInJava \
        korvane.zindle.bench.Bench "$group" \
        | awk -F'\t' -v l="$label" -v p="$pair" '$1 == "batch" { print l "\t" $2 "\t" $4 "\t" $5 "\t" p "." $3 }' \
        >>"$build/raw.tsv"
    done
  done
done

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
# raw.tsv: build, group, contender, ns per op, pair.round. The reference of
# a group is the contender of its first line.
awk -F'\t' '
  function median(list,    n, v, i, j, t) {
    n = split(list, v, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  !($2 in reference) { reference[$2] = $3; groups[++ngroups] = $2 }
  !(($2 SUBSEP $3) in seen) { seen[$2, $3] = 1; contenders[$2] = contenders[$2] SUBSEP $3 }
  { ns[$1, $2, $3] = ns[$1, $2, $3] " " $4; sum[$1, $2, $3, $5] += $4; reps[$1, $2, $3, $5]++; rounds[$1, $2, $5] = 1 }
  END {
    printf "%-7s %-46s %9s %9s %8s %8s %8s\n", "group", "contender", "A ns/op", "B ns/op", "A ratio", "B ratio", "B vs A"
    for (g = 1; g <= ngroups; g++) {
      group = groups[g]
      split(substr(contenders[group], 2), names, SUBSEP)
      for (c = 1; names[c] != ""; c++) {
        name = names[c]
        for (b = 1; b <= 2; b++) {
          build = b == 1 ? "A" : "B"
          list = ""
          for (key in rounds) {
            split(key, k, SUBSEP)
            if (k[1] != build || k[2] != group) continue
            mine = sum[build, group, name, k[3]] / reps[build, group, name, k[3]]
            ref = sum[build, group, reference[group], k[3]] / reps[build, group, reference[group], k[3]]
            list = list " " mine / ref
          }
          ratio[b] = median(list)
          nsop[b] = median(ns[build, group, name])
        }
        printf "%-7s %-46s %9.1f %9.1f %8.3f %8.3f %+7.1f%%\n", group, name, nsop[1], nsop[2], ratio[1], ratio[2], (ratio[2] / ratio[1] - 1) * 100
      }
    }
  }' "$build/raw.tsv"
