#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The next JDK's early-access build, as Debian unstable carries it
# (scripts/jdks.sh: "ea", 28 today): every real-JVM scenario in it, under
# -Xcheck:jni, over the host build's libraries and classes (built when
# missing), and the loader with native access denied and granted. Its builds change under an unchanged commit, so scripts/test.sh
# reports this stage on a line of its own and leaves it out of its verdict,
# unless ZINDLE_EA_STRICT=1. Ends with one line, "early access: ...":
#   early access: JDK 28 (28-ea+18-1-Debian, Debian's 28~18ea-1): passed, 17 scenarios
#   early access: JDK 28 (...): failed: TextTest NullClassTest
#   early access: none: sid's newest JDK, 28, is a release
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/jdks.sh
ensure_host_packages

jdk_sid_find || { echo "early access: sid's index could not be read"; exit 1; }
if [ -z "$jdk_ea" ]; then
  echo "early access: none: sid's newest JDK, $jdk_current, is a release"
  exit 0
fi
jdks_prepare ea || { echo "early access: JDK $jdk_ea: could not be fetched (the lines above say why)"; exit 1; }
home=${jdk_home[ea]}
version=$(jdk_version "$home" | sed -n 's/.*(build \(.*\))$/\1/p')
package=$(sed -n "s/^openjdk-$jdk_ea-jdk-headless \([^ ]*\) .*/\1/p" "build/jdks/$jdk_ea-ea/.request")
label="JDK $jdk_ea ($version, Debian's $package)"

[ -f build/host/CMakeCache.txt ] || cmake --preset host
cmake --build --preset host --target zindle_jvm_natives zindle_jvm_classes
status=0
# A scenario takes seconds; the limit only ends a hang.
sh tests/jvm/run-suite.sh --java "$home/bin/java" --libs build/host/lib --classes build/host/tests/jvm/classes \
  --junit /usr/share/java --limit 180 | tee build/early-access.log || status=$?

# The loader with native access denied and granted, as the Maven stage
# checks it on the releases: denied, its own message naming how to enable
# it; granted, a load with no JVM warning.
source tests/jvm/jvm-complaints.sh
loader=build/early-access-loader
rm -rf "$loader"
mapfile -t sources < <(find loader/src/main/java tests/jvm/fixtures -name '*.java' | LC_ALL=C sort)
/usr/lib/jvm/java-17-openjdk-amd64/bin/javac --release 8 -Xlint:all,-options -d "$loader" "${sources[@]}" \
  examples/maven-consumer/src/test/java/korvane/zindle/natives/LoadAndUse.java
native_access() { # NAME EXPECTED-STATUS OPTION TEXT...: LoadAndUse with OPTION, its status and output
  local name=$1 expected=$2 option=$3 out rc=0 text
  shift 3
  # shellcheck disable=SC2086 # the signal reset is a word list
  out=$(timeout --kill-after=10 120 $jvm_signals "$home/bin/java" -Xcheck:jni "$option" \
    -Dkorvane.zindle.natives.loadFrom="$PWD/build/host/lib" -cp "$loader" korvane.zindle.natives.LoadAndUse 2>&1) || rc=$?
  for text in "$@"; do
    grep -qF -- "$text" <<<"$out" || { echo "FAIL native access $name: no \"$text\" in: $out"; return 1; }
  done
  if [ "$rc" != "$expected" ]; then
    echo "FAIL native access $name: exit $rc, not $expected: $out"
    return 1
  fi
  if [ "$expected" = 0 ] && grep -Eiq "$jvm_complaints" <<<"$out"; then
    echo "FAIL native access $name: the JVM warned: $out"
    return 1
  fi
  echo "PASS native access $name"
}
native_access denied 3 --illegal-native-access=deny "native access is not enabled" \
  "--enable-native-access=ALL-UNNAMED" "Enable-Native-Access: ALL-UNNAMED" | tee -a build/early-access.log || status=1
native_access granted 0 --enable-native-access=ALL-UNNAMED "loaded from" | tee -a build/early-access.log || status=1
if [ "$status" -eq 0 ]; then
  echo "early access: $label: passed, $(grep -c '^PASS ' build/early-access.log) scenarios"
else
  echo "early access: $label: failed: $(sed -n 's/^FAIL \(native access [a-z]*\|[A-Za-z0-9_]*\).*/\1/p' build/early-access.log | tr '\n' ' ' | sed 's/ $//')"
fi
exit "$status"
