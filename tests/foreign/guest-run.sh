# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=dash
# Runs inside the test guest's root file system (busybox sh): the real-JVM
# suite with the arguments the host wrote into /zindle/suite-args (--java
# JAVA first). One JVM per scenario as the runner does, as many scenarios at
# once as the guest has processors; ends with the runner's closing line.
# The kernel's command line may carry
#   zindle.shard=I/N   this machine runs its share, the I-th of N (from 0),
#                      of the scenarios; other machines run the rest
#   zindle.limit=S     a scenario's JVM is killed after S seconds and run
#                      once more; a second kill fails it
# Each scenario's start and end go to the console as they happen: the host
# watches them to tell a slow guest from a hung one.
set -eu
mkdir -p /zindle/bin
/bin/busybox --install -s /zindle/bin
PATH=/zindle/bin:/usr/bin:/bin
export PATH

args=$(cat /zindle/suite-args)
java=$(echo "$args" | sed -n '2p')
cmdline=$(cat /proc/cmdline)
shard=$(echo "$cmdline" | sed -n 's/.*zindle\.shard=\([0-9]*\)\/[0-9]*.*/\1/p')
shards=$(echo "$cmdline" | sed -n 's/.*zindle\.shard=[0-9]*\/\([0-9]*\).*/\1/p')
limit=$(echo "$cmdline" | sed -n 's/.*zindle\.limit=\([0-9]*\).*/\1/p')
: "${shard:=0}" "${shards:=1}"
limit_args=""
# A scenario killed at the limit runs once more: one slow start on a
# loaded host is not a failure.
[ -z "$limit" ] || limit_args="--limit $limit --tries 2"
cpus=$(grep -c '^processor' /proc/cpuinfo)
scenarios=""
i=0
# shellcheck disable=SC2013 # a name a line, no spaces
for name in $(sed -n 's/^\([A-Za-z][A-Za-z0-9_]*\).*/\1/p' /zindle/jvm/scenarios.txt); do
  [ $((i % shards)) -ne "$shard" ] || scenarios="$scenarios $name"
  i=$((i + 1))
done
out=/tmp/scenarios
mkdir -p "$out"
started=$(date +%s)

# worker INDEX: every CPUS-th scenario of this machine's from the INDEX-th on.
worker() {
  i=0
  for name in $scenarios; do
    if [ $((i % cpus)) -eq "$1" ]; then
      echo "zindle-guest: start $name"
      status=0
      # shellcheck disable=SC2086 # one argument a word
      sh /zindle/jvm/run-suite.sh $args $limit_args --only "$name" >"$out/$name" 2>&1 || status=$?
      echo "$status" >"$out/$name.status"
      grep -E '^(PASS|FAIL|TIMEOUT) ' "$out/$name" || echo "FAIL $name"
    fi
    i=$((i + 1))
  done
}
w=0
while [ "$w" -lt "$cpus" ]; do
  worker "$w" &
  w=$((w + 1))
done
wait

passed=0 ran=0 failed=""
for name in $scenarios; do
  ran=$((ran + 1))
  if [ "$(cat "$out/$name.status" 2>/dev/null)" = 0 ]; then
    passed=$((passed + 1))
  else
    failed="$failed $name"
    echo "--- $name"
    cat "$out/$name"
  fi
done
echo "zindle-guest: $ran scenarios (share $((shard + 1)) of $shards), $cpus at a time, in $(($(date +%s) - started)) s"
# The reference loader, in the first share only: what it makes of this JVM,
# each line as "loader probe: ..." for the host to check.
if [ -d /zindle/loader ] && [ "$shard" -eq 0 ]; then
  echo "zindle-guest: start loader probe"
  status=0
  (cd /tmp && timeout -s KILL "${limit:-600}" "$java" -Xcheck:jni -cp /zindle/loader:/zindle/classes/fixtures \
    -Dkorvane.zindle.natives.extractTo=/tmp/extracted LoaderProbe /zindle/lib) >/tmp/loader-probe 2>&1 || status=$?
  sed 's/^/loader probe: /' /tmp/loader-probe
  echo "loader probe: exit status $status"
fi
jvm=$("$java" -version 2>&1 | sed -n '1p;3p' | tr '\n' ' ' | sed 's/ *$//')
if [ -n "$failed" ]; then
  echo "jvm suite: failed:$failed ($passed of $ran passed on $jvm)"
  exit 1
fi
echo "jvm suite: $passed scenarios passed on $jvm"
