#!/usr/bin/env bash
# Runs the tests: each stage installs what it is missing, then tests.
#
#   scripts/test.sh          every stage (what .ci/run runs)
#   scripts/test.sh --quick  the host build, its fake-JNIEnv suites and the
#                            real-JVM suite on this machine's JDKs (test-host.sh)
#
# The stages run in two lanes at once: the foreign JVMs, whose VMs keep a
# core each for a long time, start first in the background; the other
# stages run one after another meanwhile. Each stage's output goes to
# build/test-logs/STAGE.log (--quick shows it as well); a line tells when a
# stage starts and how it ended, with the end of its log when it failed.
# A failed stage stops nothing: every stage runs, and the command exits 1
# at the end. A stage still running after TEST_STAGE_LIMIT seconds (default
# 4800) is killed with everything it started, and fails.
# Ends with a table of each stage's wall time and result, what failed and
# where its log is, and "stages: N passed, M failed".
set -euo pipefail
cd "$(dirname "$0")/.."

foreground=(
  scripts/test-host.sh
  scripts/test-install.sh
  scripts/test-sanitizers.sh
  scripts/test-fuzz.sh
  scripts/test-cross.sh
  scripts/test-maven.sh
  scripts/test-reproducible.sh
  scripts/test-jvm-asan.sh
  scripts/soak.sh
)
background=(
  scripts/test-foreign-jvms.sh
)
live=false
case ${1:-} in
  "") ;;
  --quick) foreground=(scripts/test-host.sh) background=() live=true ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
stage_limit=${TEST_STAGE_LIMIT:-4800}
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
started=$SECONDS

clock() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# failure_lines LOG: the lines of a stage's log that say what failed (its
# last lines when none does).
failure_lines() {
  local lines
  lines=$(grep -E '^FAIL|FAILED|\(Failed\)|\(Timeout\)|[Ff]ailed|timed out|not done|killed|Errors while' "$1" |
    grep -v -E '^(PASS|Test +#)' | tail -n 4)
  [ -n "$lines" ] || lines=$(tail -n 3 "$1")
  printf '%s\n' "$lines" | cut -c1-240
}

# run_stage STAGE: runs it under the limit; its status and wall time go to
# LOGS/NAME.status and NAME.time.
run_stage() {
  local stage=$1 name start status=0
  name=$(basename "$stage" .sh)
  start=$SECONDS
  echo "=== $stage: started at $(clock $((start - started)))"
  if $live; then
    timeout --kill-after=30 "$stage_limit" bash "$stage" </dev/null 2>&1 | tee "$logs/$name.log" ||
      status=${PIPESTATUS[0]}
  else
    timeout --kill-after=30 "$stage_limit" bash "$stage" </dev/null >"$logs/$name.log" 2>&1 || status=$?
  fi
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "$stage: killed after the stage limit of $stage_limit s (TEST_STAGE_LIMIT)" >>"$logs/$name.log"
  fi
  echo "$status" >"$logs/$name.status"
  echo $((SECONDS - start)) >"$logs/$name.time"
  if [ "$status" -eq 0 ]; then
    echo "=== $stage: passed in $(clock $((SECONDS - start)))"
  else
    echo "=== $stage: FAILED (exit $status) in $(clock $((SECONDS - start))); the end of $logs/$name.log:"
    tail -n 30 "$logs/$name.log" | sed 's/^/    /'
  fi
}

lane_pid=""
if [ ${#background[@]} -gt 0 ]; then
  (for stage in "${background[@]}"; do run_stage "$stage"; done) &
  lane_pid=$!
fi
for stage in "${foreground[@]}"; do run_stage "$stage"; done
[ -z "$lane_pid" ] || wait "$lane_pid" || true

echo
echo "=== stages (logs in $logs/)"
printf '%-32s %9s  %s\n' stage "wall" result
passed=0 failed=()
for stage in "${foreground[@]}" "${background[@]}"; do
  name=$(basename "$stage" .sh)
  status=$(cat "$logs/$name.status" 2>/dev/null || echo none)
  if [ "$status" = 0 ]; then
    result=passed
    passed=$((passed + 1))
  else
    result="FAILED (exit $status)"
    failed+=("$stage")
  fi
  printf '%-32s %9s  %s\n' "$stage" "$(clock "$(cat "$logs/$name.time" 2>/dev/null || echo 0)")" "$result"
done
printf '%-32s %9s\n' "all, from the start" "$(clock $((SECONDS - started)))"
for stage in "${failed[@]}"; do
  name=$(basename "$stage" .sh)
  echo "FAILED $stage (log: $logs/$name.log):"
  failure_lines "$logs/$name.log" | sed 's/^/    /' || true
done
echo "stages: $passed passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
