#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the tests: each stage installs what it is missing, then tests.
#
#   scripts/test.sh          every stage (what .ci/run runs)
#   scripts/test.sh --quick  the host build, its fake-JNIEnv suites and the
#                            real-JVM suite on the JDK matrix (test-host.sh)
#   scripts/test.sh --help   says so, and exits
#
# The stages run in two lanes at once: the foreign JVMs, whose VMs keep a
# core each for a long time, start first in the background; the other
# stages run one after another meanwhile. Each stage's output goes to
# build/test-logs/STAGE.log (--quick shows it as well); a line tells when a
# stage starts and how it ended, with the end of its log when it failed.
# A failed stage stops nothing: every stage runs, and the command exits 1
# at the end. Each stage has a limit sized to its work (stage_limit below;
# TEST_STAGE_LIMIT, when set, replaces them all): a stage still running then
# is ended with everything it started, and fails.
# Each stage runs in a session of its own, so that everything it starts, in
# whatever process group, can be ended with it: at the limit, when the stage
# leaves something running behind, and when the run is cancelled (INT, TERM,
# HUP) or killed: a guard process of its own ends every stage's session once
# this script and its lane are gone, however they ended.
# Before the lanes start, scripts/install-packages.sh installs what all the
# stages need, so that the lanes never wait for each other's package lock.
# While the stages run, the terminal gets their progress lines
# (scripts/progress.sh): each JVM, JDK and download a stage starts and
# ends, with the time since the start and the stage's name.
# Ends with a table of each stage's wall time and result, what failed and
# where its log is, and "stages: N passed, M failed". The early-access JDK's
# stage (test-early-access.sh) has a line of its own there and does not
# count, unless ZINDLE_EA_STRICT=1: its JDK changes under a commit.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/processes.sh

first=(scripts/install-packages.sh)
foreground=(
  scripts/test-host.sh
  scripts/test-early-access.sh
  scripts/test-install.sh
  scripts/test-sanitizers.sh
  scripts/test-fuzz.sh
  scripts/test-cross.sh
  scripts/test-windows-jvms.sh
  scripts/test-maven.sh
  scripts/test-deployments.sh
  scripts/test-release.sh
  scripts/test-musl.sh
  scripts/test-reproducible.sh
  scripts/test-jvm-asan.sh
  scripts/soak.sh
)
background=(
  scripts/test-foreign-jvms.sh
)
live=false
usage() {
  cat <<'EOF'
usage: scripts/test.sh [--quick | --help]
  (none)    every stage of the test command, what CI runs: installs what it
            is missing, then builds and tests every target in two lanes;
            logs in build/test-logs/, a table of the stages at the end
  --quick   the daily tier: the host build, the fake-JNIEnv suites and the
            real-JVM suite on each JDK of the matrix (scripts/test-host.sh
            alone), its output on the terminal; a few minutes
  --help    this text
EOF
}
case $# in
  0) ;;
  1)
    case $1 in
      --quick) first=() foreground=(scripts/test-host.sh) background=() live=true ;;
      --help | -h) usage; exit 0 ;;
      *) echo "scripts/test.sh: unknown argument: $1" >&2; usage >&2; exit 2 ;;
    esac ;;
  *) echo "scripts/test.sh: one argument at most" >&2; usage >&2; exit 2 ;;
esac
# Seconds, several times each stage's time on a machine kept busy by
# another build: a backstop for a hang the stage's own limits miss.
declare -A stage_limit=([install-packages]=1800 [test-host]=2400 [test-early-access]=900 [test-install]=600
  [test-sanitizers]=2400 [test-fuzz]=900 [test-cross]=1800 [test-windows-jvms]=1200 [test-maven]=1500 [test-deployments]=1200 [test-release]=900 [test-musl]=600
  [test-reproducible]=1200 [test-jvm-asan]=1200 [soak]=600 [test-foreign-jvms]=4800)
# Names this run to its stages: work they share, such as updating the
# foreign package lists, is then done once (tests/foreign/sysroot.sh).
ZINDLE_TEST_RUN=$$-$(date +%s)
export ZINDLE_TEST_RUN
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
: >"$logs/sessions"
started=$SECONDS
ZINDLE_TEST_START=$(date +%s)
export ZINDLE_TEST_START
# The stages' progress lines, copied to the terminal as they come (with
# --quick the stage's whole output is there already). The copier ends with
# this script, however it ends.
progress_copier=""
if ! $live; then
  export ZINDLE_PROGRESS=$PWD/$logs/progress
  : >"$ZINDLE_PROGRESS"
  tail -n +1 -s 1 --pid=$$ -F "$ZINDLE_PROGRESS" 2>/dev/null &
  progress_copier=$!
fi

clock() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# failure_lines LOG: the lines of a stage's log that say what failed: its
# own verdicts ("FAIL: ...", "FAILED ..."), up to 20 of them, else the last
# lines that speak of a failure, else its last lines.
failure_lines() {
  local lines
  lines=$(grep -E '^(FAIL:|FAILED )' "$1" | tail -n 20)
  [ -n "$lines" ] || lines=$(grep -E '^FAIL|FAILED|\(Failed\)|\(Timeout\)|[Ff]ailed|timed out|not done|killed|Errors while' "$1" |
    grep -v -E '^(PASS|Test +#)' | tail -n 4)
  [ -n "$lines" ] || lines=$(tail -n 3 "$1")
  printf '%s\n' "$lines" | cut -c1-240
}

# The guard: reads a pipe that only this script and its lane hold open
# (stages get it closed), and when they are gone ends every stage's session.
exec {guard}> >(exec setsid bash -c 'cat >/dev/null; source scripts/processes.sh
  while read -r sid; do session_end "$sid" 5; done <"$1/sessions"' guard "$logs" >/dev/null 2>&1)

cancel() {
  trap - INT TERM HUP
  : >"$logs/cancelled"
  echo "=== cancelled by SIG$1: ending every stage" >&2
  local sid round ends
  # Twice: a lane may have started a stage while the first round ran.
  for round in 1 2; do
    ends=()
    while read -r sid; do
      session_end "$sid" 5 &
      ends+=($!)
    done <"$logs/sessions"
    wait "${ends[@]}" || true
  done
  exit $((128 + $2))
}
trap 'cancel INT 2' INT
trap 'cancel TERM 15' TERM
trap 'cancel HUP 1' HUP

# run_stage STAGE: runs it in a session of its own under its limit; its
# status and wall time go to LOGS/NAME.status and NAME.time.
run_stage() {
  local stage=$1 name start status=0 sid watchdog limit
  name=$(basename "$stage" .sh)
  [ ! -e "$logs/cancelled" ] || return 0
  limit=${TEST_STAGE_LIMIT:-${stage_limit[$name]:-1800}}
  start=$SECONDS
  echo "=== $stage: started at $(clock $((start - started)))"
  # The stage's status goes to a file: it is read after the whole session
  # ended, whatever the shell's own bookkeeping of its children says.
  rm -f "$logs/$name.status"
  if $live; then
    ZINDLE_STAGE=$name setsid bash -c 'set -o pipefail; bash "$1" </dev/null 2>&1 | tee "$2"; echo $? >"$3"' \
      stage "$stage" "$logs/$name.log" "$logs/$name.status" {guard}>&- &
  else
    ZINDLE_STAGE=$name setsid bash -c 'bash "$1" </dev/null >"$2" 2>&1; echo $? >"$3"' \
      stage "$stage" "$logs/$name.log" "$logs/$name.status" {guard}>&- &
  fi
  sid=$!
  echo "$sid" >>"$logs/sessions"
  setsid bash -c 'sleep "$1" && : >"$2" && source scripts/processes.sh && session_end "$3" 30' \
    limit "$limit" "$logs/$name.limited" "$sid" </dev/null >/dev/null 2>&1 {guard}>&- &
  watchdog=$!
  echo "$watchdog" >>"$logs/sessions"
  wait "$sid" || true
  session_end "$watchdog" 1
  # What the stage left running ends with it.
  session_end "$sid" 5
  status=$(job_result "$logs/$name.status")
  [ "$status" != none ] || status=137
  if [ -e "$logs/$name.limited" ]; then
    echo "$stage: killed after its limit of $limit s (TEST_STAGE_LIMIT)" >>"$logs/$name.log"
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

for stage in "${first[@]}"; do run_stage "$stage"; done
lane_pid=""
if [ ${#background[@]} -gt 0 ]; then
  (for stage in "${background[@]}"; do run_stage "$stage"; done) &
  lane_pid=$!
fi
for stage in "${foreground[@]}"; do run_stage "$stage"; done
# The lane's statuses are in its files; this only waits for it to end.
[ -z "$lane_pid" ] || wait "$lane_pid" || true
if [ -n "$progress_copier" ]; then
  # Its last lines copied (it reads once a second), then it ends.
  sleep 2
  kill "$progress_copier" 2>/dev/null || true
  wait "$progress_copier" 2>/dev/null || true
fi

echo
echo "=== stages (logs in $logs/)"
printf '%-32s %9s  %s\n' stage "wall" result
passed=0 failed=() early=""
for stage in "${first[@]}" "${foreground[@]}" "${background[@]}"; do
  name=$(basename "$stage" .sh)
  status=$(cat "$logs/$name.status" 2>/dev/null || echo none)
  if [ "$name" = test-early-access ]; then
    early=$(grep -h '^early access:' "$logs/$name.log" 2>/dev/null | tail -n 1 || true)
    [ "$status" = 0 ] || [[ $early == *failed* ]] || early="early access: FAILED (exit $status): ${early:-no result}"
  fi
  if [ "$name" = test-early-access ] && [ "${ZINDLE_EA_STRICT:-0}" != 1 ]; then
    result="not counted (exit $status)"
    [ "$status" != 0 ] || result="not counted (passed)"
  elif [ "$status" = 0 ]; then
    result=passed
    passed=$((passed + 1))
  else
    result="FAILED (exit $status)"
    failed+=("$stage")
  fi
  printf '%-32s %9s  %s\n' "$stage" "$(clock "$(cat "$logs/$name.time" 2>/dev/null || echo 0)")" "$result"
done
printf '%-32s %9s\n' "all, from the start" "$(clock $((SECONDS - started)))"
# What a stage could not run here, and why (its "SKIPPED: ..." lines).
for stage in "${first[@]}" "${foreground[@]}" "${background[@]}"; do
  name=$(basename "$stage" .sh)
  grep -h '^SKIPPED: ' "$logs/$name.log" 2>/dev/null | sort -u | head -n 20 | sed "s|^SKIPPED: |skipped in $stage: |" || true
done
for stage in "${failed[@]}"; do
  name=$(basename "$stage" .sh)
  echo "FAILED $stage (log: $logs/$name.log):"
  failure_lines "$logs/$name.log" | sed 's/^/    /' || true
done
if [ -n "$early" ]; then
  if [ "${ZINDLE_EA_STRICT:-0}" = 1 ]; then echo "$early (counted: ZINDLE_EA_STRICT=1)"
  else echo "$early (not counted; ZINDLE_EA_STRICT=1 counts it)"; fi
fi
# Last: the count, alone on its line.
echo "stages: $passed passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
