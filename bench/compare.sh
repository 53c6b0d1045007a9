#!/usr/bin/env bash
# Compares two builds of the libraries on the throw and lookup groups, in the
# same conditions: the groups run on build A, then B, then A again, and so
# on (each run in a fresh JDK 17 JVM), so that a machine whose speed drifts
# weighs on both alike. Prints the median ns per operation of each contender
# on A and on B, and B's change from A.
#
#   bench/compare.sh LIB_DIR_A LIB_DIR_B [PAIRS]
#
# A lib dir holds libzindle.so.0 and libzindle-common.so.0 (for instance
# build/bench-libs/lib from bench/run.sh). PAIRS (default 4) A-B runs of each
# group. Environment: BENCH_ROUNDS (default 20). Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
lib_a=$(readlink -f "$1")
lib_b=$(readlink -f "$2")
pairs=${3:-4}
rounds=${BENCH_ROUNDS:-20}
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
    for group in throw lookup; do
      echo "=== pair $pair: $group on $label" >&2
      # shellcheck disable=SC2054 # the comma belongs to the CompileCommand
      "$jdk17/bin/java" -Xms512m -Xmx512m -cp "$classpath" -Dzindle.lib.dir="$lib" \
        -Dzindle.bench.lib="$build/native/lib/libzindle-bench.so" -Dbench.rounds="$rounds" \
        -XX:CompileCommand=quiet -XX:CompileCommand=dontinline,korvane.zindle.bench.Groups::throwInJava \
        korvane.zindle.bench.Bench "$group" | awk -F'\t' -v l="$label" '$1 == "batch" { print l "\t" $2 "\t" $4 "\t" $5 }' \
        >>"$build/raw.tsv"
    done
  done
done

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %-50s %10s %10s %8s\n' group contender "A ns/op" "B ns/op" "B vs A"
for group in throw lookup; do
  awk -F'\t' -v g="$group" '$2 == g { print $3 }' "$build/raw.tsv" | sort -u | while read -r contender; do
    median() {
      awk -F'\t' -v g="$group" -v c="$contender" -v l="$1" '$1 == l && $2 == g && $3 == c { print $4 }' \
        "$build/raw.tsv" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
    }
    a=$(median A)
    b=$(median B)
    awk -v g="$group" -v c="$contender" -v a="$a" -v b="$b" \
      'BEGIN { printf "%-8s %-50s %10.1f %10.1f %+7.1f%%\n", g, c, a, b, (b - a) * 100 / a }'
  done
done
