#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The JMH cross-check of bench/run.sh: the malloc+free (64 bytes), memset (64
# bytes) and throw groups, and the java.lang.foreign groups of the same
# sizes, as JMH benchmarks (bench/jmh/, a Maven module of the benchmark's
# own), in JMH's forks. Three JMH runs, one after the other:
#   1. JDK 17: every group of JmhGroups, with Debian's JNA 5.13.0 and
#      JNR-FFI 2.3.7;
#   2. JDK 17: the JNA benchmarks and their references again, with JNA
#      5.19.1 from Maven Central on the class path instead;
#   3. JDK 25 of the JDK matrix (scripts/jdks.sh): JmhForeign (bench/jmh/
#      src/java25, compiled with JDK 25's javac), java.lang.foreign beside
#      the bare JNI natives and OpaqueMemory, --enable-native-access=ALL-UNNAMED.
# Writes bench/results/jmh.md. Not part of the tests; about 10 minutes.
#
#   bench/jmh.sh
#
# JMH 1.37, JNR-FFI and what each needs, and JNA 5.19.1 come from Maven
# Central, each file pinned by SHA-256 (bench/jmh/artifacts.sha256) and kept
# in the cache outside the clone; Maven, its plugins and JNA 5.13.0 (as
# bench/run.sh) from Debian; JDK 25 as scripts/jdks.sh fetches it.
# Environment: JMH_FORKS (default 2), JMH_ITERATIONS (default 5, 1 s each,
# after 3 warm-up iterations), ZINDLE_CACHE (as for scripts/jdks.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/lib.sh
source scripts/lib.sh
# shellcheck source=tests/foreign/sysroot.sh
source tests/foreign/sysroot.sh
# shellcheck source=scripts/jdks.sh
source scripts/jdks.sh
# shellcheck source=bench/lib.sh
source bench/lib.sh
ensure_packages g++ cmake make openjdk-17-jdk-headless libjna-java maven libmaven-compiler-plugin-java \
  libmaven-resources-plugin-java libbuild-helper-maven-plugin-java curl ca-certificates
jdks_prepare 17 25
jdk17=${jdk_home[17]}
jdk25=${jdk_home[25]}
work=$root/build/bench-jmh
forks=${JMH_FORKS:-2}
iterations=${JMH_ITERATIONS:-5}
mkdir -p "$work"

# The pinned files, as a Maven repository (with the .sha1 that Maven checks,
# written once the SHA-256 matched).
pinned=$bench_pinned_root
while read -r sha path; do
  case "$sha" in '#'* | '') continue ;; esac
  bench_pinned "$sha" "$path" || exit 1
  sha1sum "$pinned/$path" | cut -d' ' -f1 >"$pinned/$path.sha1"
done <bench/jmh/artifacts.sha256

echo "=== building the libraries (build/bench-libs), the benchmark's natives and the JMH module (build/bench-jmh)"
bench_build "$work/native"
cat >"$work/settings.xml" <<SETTINGS
<settings>
  <localRepository>$work/m2</localRepository>
  <interactiveMode>false</interactiveMode>
  <mirrors>
    <mirror><id>debian</id><mirrorOf>*,!zindle-pinned</mirrorOf><url>file:///usr/share/maven-repo</url></mirror>
  </mirrors>
  <profiles>
    <profile>
      <id>debian</id>
      <repositories><repository><id>central</id><url>file:///usr/share/maven-repo</url>
        <releases><checksumPolicy>ignore</checksumPolicy></releases><snapshots><enabled>false</enabled></snapshots>
      </repository></repositories>
      <pluginRepositories><pluginRepository><id>central</id><url>file:///usr/share/maven-repo</url>
        <releases><checksumPolicy>ignore</checksumPolicy></releases><snapshots><enabled>false</enabled></snapshots>
      </pluginRepository></pluginRepositories>
    </profile>
  </profiles>
  <activeProfiles><activeProfile>debian</activeProfile></activeProfiles>
</settings>
SETTINGS
rm -rf "$work/target"
if ! JAVA_HOME=$jdk17 mvn -B -o -Daether.offline.protocols=file -s "$work/settings.xml" -f bench/jmh/pom.xml \
    -Dzindle.bench.build="$work/target" -Dzindle.pinned.repository="file://$pinned" compile >"$work/maven.log" 2>&1; then
  tail -n 40 "$work/maven.log"
  exit 1
fi
m2=$work/m2
jmh=$pinned/org/openjdk/jmh/jmh-core/1.37/jmh-core-1.37.jar
jmh+=:$pinned/net/sf/jopt-simple/jopt-simple/5.0.4/jopt-simple-5.0.4.jar
jmh+=:$pinned/org/apache/commons/commons-math3/3.6.1/commons-math3-3.6.1.jar
jnr=$pinned/com/github/jnr/jnr-ffi/2.3.7/jnr-ffi-2.3.7.jar
jnr+=:$pinned/com/github/jnr/jffi/1.4.7/jffi-1.4.7.jar:$pinned/com/github/jnr/jffi/1.4.7/jffi-1.4.7-native.jar
jnr+=:$pinned/com/github/jnr/jnr-a64asm/1.0.0/jnr-a64asm-1.0.0.jar
jnr+=:$pinned/com/github/jnr/jnr-x86asm/1.0.2/jnr-x86asm-1.0.2.jar
for asm in asm asm-commons asm-analysis asm-tree asm-util; do jnr+=:$pinned/org/ow2/asm/$asm/9.11.1/$asm-9.11.1.jar; done
jna_debian=$m2/net/java/dev/jna/jna/5.13.0/jna-5.13.0.jar
jna_central=$pinned/net/java/dev/jna/jna/5.19.1/jna-5.19.1.jar

# The java.lang.foreign benchmarks, with JDK 25's javac and JMH's annotation
# processor, in a folder of their own: its META-INF/BenchmarkList, first on
# the class path of run 3, lists them alone. They call through bench/java25's
# own downcall handles (Foreign), compiled with them.
rm -rf "$work/classes25"
"$jdk25/bin/javac" --release 22 -proc:full -processorpath "$jmh:$pinned/org/openjdk/jmh/jmh-generator-annprocess/1.37/jmh-generator-annprocess-1.37.jar" \
  -cp "$work/target/classes:$jmh" -d "$work/classes25" bench/jmh/src/java25/korvane/zindle/bench/*.java \
  bench/java25/korvane/zindle/bench/Foreign.java

jvm_args="-Xms512m -Xmx512m -Dzindle.lib.dir=$lib_dir -Dzindle.bench.lib=$work/native/lib/libzindle-bench.so"
declare -A run_title=() run_load=() run_jvm=()
# run_jmh NAME TITLE JDK CLASSPATH INCLUDE [JVM options]: one JMH run, to
# $work/NAME.csv; the options go to JMH's own JVM and to its forks.
run_jmh() {
  local name=$1 title=$2 jdk=$3 cp=$4 include=$5 extra=${6:-} start
  echo "=== JMH run $name: $title; $forks forks, 3 warm-up and $iterations measured iterations of 1 s per benchmark"
  start=$(cut -d' ' -f1-3 /proc/loadavg)
  rm -f "$work/$name.csv"
  # shellcheck disable=SC2086 # a word per option
  "$jdk/bin/java" $extra -cp "$cp" org.openjdk.jmh.Main "$include" \
    -f "$forks" -wi 3 -w 1s -i "$iterations" -r 1s -jvmArgsAppend "$jvm_args $extra" \
    -rf csv -rff "$work/$name.csv" | tee "$work/$name.log" | grep -E '^(# Run|Benchmark|Jmh)' || true
  [ -s "$work/$name.csv" ] || { echo "JMH run $name wrote no results: $work/$name.log" >&2; exit 1; }
  run_title[$name]=$title
  run_load[$name]="$start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
  run_jvm[$name]=$("$jdk/bin/java" -version 2>&1 | sed -n 2p)
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
classes=$work/target/classes
run_jmh jdk17 "JDK 17, Debian's JNA 5.13.0, JNR-FFI 2.3.7" "$jdk17" "$classes:$jmh:$jna_debian:$jnr" \
  'korvane.zindle.bench.JmhGroups'
run_jmh jna-central "JDK 17, JNA 5.19.1 from Maven Central" "$jdk17" "$classes:$jmh:$jna_central:$jnr" \
  'korvane.zindle.bench.JmhGroups.(malloc|memset)(BareJni|Jna|JnaGetByte)$'
# On JDK 25, --sun-misc-unsafe-memory-access=allow: JMH 1.37 reads field
# offsets through sun.misc.Unsafe, which JDK 24 and later warn about.
run_jmh jdk25 "JDK 25, java.lang.foreign" "$jdk25" "$work/classes25:$classes:$jmh" \
  'korvane.zindle.bench.JmhForeign' '--enable-native-access=ALL-UNNAMED --sun-misc-unsafe-memory-access=allow'

# jmh.csv: "Benchmark","Mode","Threads","Samples","Score","Score Error (99.9%)","Unit"
{
  echo "# JMH cross-check: malloc+free, memset, throw and java.lang.foreign"
  echo
  echo "Made by \`bench/jmh.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- bench ':!bench/results' 2>/dev/null || echo ' (bench/ changed since)')," \
    "machine $(hostname) ($(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), $(nproc) cores, load" \
    "average $load_start at the start). JMH 1.37, three runs one after the other," \
    "$forks forks each, 3 warm-up and $iterations measured iterations of 1 s, average time per operation." \
    "Ratios to the group's reference in the same JMH run (bench/run.sh's: the bare JNI natives; FindClass + ThrowNew), from the scores." \
    "The method: [docs/benchmark.md](../../docs/benchmark.md#the-jmh-cross-check)."
  for name in jdk17 jna-central jdk25; do
    echo
    echo "## ${run_title[$name]}"
    echo
    echo "${run_jvm[$name]}; load average ${run_load[$name]}."
    echo
    echo "| group | benchmark | ns/op | ± (99.9%) | ratio to the group's reference |"
    echo "|---|---|---:|---:|---:|"
    awk -F, 'NR > 1 {
        gsub(/"/, "")
        name = $1; sub(/.*\./, "", name)
        group = name ~ /^malloc/ ? "malloc + free, 64 B" : name ~ /^memset/ ? "memset, 64 B" : "throw + catch"
        if (name == "mallocBareJni" || name == "memsetBareJni" || name == "throwFindClassThrowNew") reference[group] = $5
        names[++n] = name; groups[n] = group; scores[n] = $5; errors[n] = $6
      }
      END {
        for (i = 1; i <= n; i++)
          printf "| %s | %s | %.1f | %.1f | %.3f |\n", groups[i], names[i], scores[i], errors[i], scores[i] / reference[groups[i]]
      }' "$work/$name.csv"
  done
} >bench/results/jmh.md
echo "=== wrote bench/results/jmh.md"
cat bench/results/jmh.md
