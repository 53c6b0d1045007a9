# shellcheck shell=dash
# Runs inside the test guest's root file system (busybox sh): the real-JVM
# suite with the arguments the host wrote into /zindle/suite-args (--java
# JAVA first). One JVM per scenario as the runner does, as many scenarios at
# once as the guest has processors; ends with the runner's closing line.
set -eu
mkdir -p /zindle/bin
/bin/busybox --install -s /zindle/bin
PATH=/zindle/bin:/usr/bin:/bin
export PATH

args=$(cat /zindle/suite-args)
java=$(echo "$args" | sed -n '2p')
cpus=$(grep -c '^processor' /proc/cpuinfo)
scenarios=$(sed -n 's/^\([A-Za-z][A-Za-z0-9_]*\).*/\1/p' /zindle/jvm/scenarios.txt)
out=/tmp/scenarios
mkdir -p "$out"
started=$(date +%s)

# worker INDEX: every CPUS-th scenario from the INDEX-th on.
worker() {
  i=0
  for name in $scenarios; do
    if [ $((i % cpus)) -eq "$1" ]; then
      status=0
      # shellcheck disable=SC2086 # one argument a word
      sh /zindle/jvm/run-suite.sh $args --only "$name" >"$out/$name" 2>&1 || status=$?
      echo "$status" >"$out/$name.status"
      grep -E '^(PASS|FAIL) ' "$out/$name" || echo "FAIL $name"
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
echo "zindle-guest: $ran scenarios, $cpus at a time, in $(($(date +%s) - started)) s"
jvm=$("$java" -version 2>&1 | sed -n '1p;3p' | tr '\n' ' ' | sed 's/ *$//')
if [ -n "$failed" ]; then
  echo "jvm suite: failed:$failed ($passed of $ran passed on $jvm)"
  exit 1
fi
echo "jvm suite: $passed scenarios passed on $jvm"
