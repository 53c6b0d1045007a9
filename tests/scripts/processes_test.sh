#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The test command's process plumbing (scripts/processes.sh, scripts/test.sh)
# with stand-in stages and jobs:
# - a background job's status is still known after its pid went to another
#   process (in a pid namespace of its own with a small pid_max, where the
#   kernel hands out the same pid again within a few hundred forks);
# - a process that ended is never signalled through its old pid;
# - scripts/test.sh, cancelled by TERM or killed with its whole process group
#   (SIGKILL), leaves no process of its stages behind, nested timeouts (each
#   in a process group of its own) included; a stage past its limit is ended
#   the same way.
# The pid-reuse cases need a pid namespace (unshare as root, Linux 6.14 or
# later for a pid_max of its own); where that is refused they are skipped and
# say so.
#
#   tests/scripts/processes_test.sh [SOURCE_DIR]
set -uo pipefail
source_dir=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0 skipped=0

check() { # NAME COMMAND...
  local name=$1 out
  shift
  local began=$SECONDS
  if out=$("$@" 2>&1); then
    echo "PASS $name ($((SECONDS - began)) s)"
    passed=$((passed + 1))
  elif [ "$(tail -n1 <<<"$out")" = skip ]; then
    echo "SKIP $name: $(tail -n2 <<<"$out" | head -n1)"
    skipped=$((skipped + 1))
  else
    echo "FAIL $name"
    sed 's/^/    /' <<<"$out"
    failed=$((failed + 1))
  fi
}

# in_small_pid_space SCRIPT: runs the bash SCRIPT (with processes.sh sourced)
# as pid 1 of a new pid namespace whose pid_max is 400.
in_small_pid_space() {
  if ! unshare --pid --fork --mount-proc true 2>/dev/null; then
    printf 'no pid namespace here (unshare refused)\nskip\n'
    return 1
  fi
  unshare --pid --fork --mount-proc bash -c '
    if ! echo 400 >/proc/sys/kernel/pid_max 2>/dev/null; then
      printf "no pid_max of its own in a pid namespace (kernel before 6.14)\nskip\n"
      exit 1
    fi
    source "$1/scripts/processes.sh"
    # Past the 300 pids the kernel never hands out again, where it wraps.
    while :; do true & wait $!; [ $! -lt 310 ] || break; done
    # reuse PID SECONDS: forks until a child gets PID, which it leaves
    # running for SECONDS; prints its identity.
    reuse() {
      local i
      for ((i = 0; i < 300; i++)); do
        sleep "$2" >/dev/null &
        if [ $! = "$1" ]; then proc_identity "$1"; return 0; fi
        kill $! 2>/dev/null; wait $! 2>/dev/null
      done
      echo "pid $1 never came back"; return 1
    }
    eval "$2"' namespace "$source_dir" "$1"
}

job_status_after_pid_reuse() {
  in_small_pid_space '
    job_start "'"$work"'/job.status" sh -c "exit 3"
    job=$!
    while [ ! -s "'"$work"'/job.status" ]; do sleep 0.1; done
    reuse "$job" 1 >/dev/null || exit 1
    wait "$job"; echo "wait $job: $? (what bash itself remembers)"
    wait "$job" || true
    result=$(job_result "'"$work"'/job.status")
    echo "job_result: $result"
    [ "$result" = 3 ]'
}

no_signal_after_pid_reuse() {
  in_small_pid_space '
    sleep 1 &
    identity=$(proc_identity $!)
    [ -n "$identity" ] || { echo "no identity for a running process"; exit 1; }
    wait
    now=$(reuse "${identity%%:*}" 30) || exit 1
    echo "started: $identity, now on that pid: $now"
    if signal_started "$identity" KILL; then echo "signalled the new process"; exit 1; fi
    signal_started "$now" 0 || { echo "the new process is not reached through its own identity"; exit 1; }'
}

# A copy of the test command with stand-in stages: each starts a nested
# timeout (its own process group) around sleeps, and one more in the
# background; the foreign lane's likewise.
standin_tree() {
  local dir=$1 stage
  mkdir -p "$dir/scripts"
  cp "$source_dir/scripts/test.sh" "$source_dir/scripts/processes.sh" "$dir/scripts/"
  # Every stage the command names in its lanes, whatever they are.
  for stage in $(sed -n 's|^ *\(first=(\)\{0,1\}scripts/\([a-z-]*\)\.sh)\{0,1\}$|\2|p' "$source_dir/scripts/test.sh" |
      sort -u); do
    printf '#!/bin/bash\nsleep 600 &\ntimeout 900 bash -c "timeout 800 sleep 700 & wait"\n' \
      >"$dir/scripts/$stage.sh"
  done
  echo 'exit 0' >"$dir/scripts/install-packages.sh"
}

# stage_processes DIR: the processes that run the copy's stages (their
# working folder is DIR), found by one find over /proc.
stage_processes() {
  local cwd pid
  for cwd in $(find /proc/[0-9]*/cwd -maxdepth 0 -lname "$1" 2>/dev/null); do
    pid=${cwd#/proc/}
    pid=${pid%/cwd}
    echo "$pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
  done
}

# cancelled_run HOW: starts the copy, waits for both lanes' stages, then
# cancels it HOW (TERM to the script, KILL to its process group), and
# requires that nothing of it is left after a few seconds.
cancelled_run() {
  local how=$1 dir=$work/cancel-$1 pid i started
  standin_tree "$dir"
  (cd "$dir" && exec setsid bash scripts/test.sh >"$dir/out" 2>&1) &
  pid=$!
  for ((i = 0; i < 100; i++)); do
    started=$(grep -c 'started' "$dir/out" 2>/dev/null)
    [ "${started:-0}" -ge 3 ] && break
    sleep 0.1
  done
  sleep 1
  echo "before, $(stage_processes "$dir" | wc -l) processes:"
  stage_processes "$dir"
  case $how in
    term) kill -TERM "$pid" ;;
    kill) kill -KILL -- "-$pid" ;;
  esac
  # Up to a minute: on a loaded machine the guard's last sweep over the
  # sessions, after the script, can take longer than the stages' ending.
  for ((i = 0; i < 240; i++)); do
    [ -z "$(stage_processes "$dir")" ] && break
    sleep 0.25
  done
  wait "$pid" 2>/dev/null
  echo "after:"
  stage_processes "$dir"
  cat "$dir/out"
  [ -z "$(stage_processes "$dir")" ]
}

stage_past_its_limit() {
  local dir=$work/limit i stage stages
  standin_tree "$dir"
  stages=$(ls "$dir/scripts" | grep -cvx 'test\.sh\|processes\.sh')
  # Only the host stage hangs; the others pass at once.
  for stage in "$dir"/scripts/test-*.sh "$dir/scripts/soak.sh"; do
    [ "$(basename "$stage")" = test-host.sh ] || echo 'exit 0' >"$stage"
  done
  # The limit holds for every stage: long enough for one that exits at once
  # to do so on a loaded machine (seen to take 4 s), short for the test.
  (cd "$dir" && TEST_STAGE_LIMIT=10 setsid bash scripts/test.sh >"$dir/out" 2>&1)
  cat "$dir/out"
  # The guard ends its work just after the script (up to a minute, as above).
  for ((i = 0; i < 240; i++)); do
    [ -z "$(stage_processes "$dir")" ] && break
    sleep 0.25
  done
  # Every stage but the host's passes; the early-access one is not counted.
  grep -q 'killed after its limit of 10 s' "$dir/build/test-logs/test-host.log" &&
    grep -q "^stages: $((stages - 2)) passed, 1 failed\$" "$dir/out" &&
    { stage_processes "$dir" | sed 's/^/left: /'; [ -z "$(stage_processes "$dir")" ]; }
}

check "a background job's status after its pid was given to another process" job_status_after_pid_reuse
check "no signal to a process that has the pid of one that ended" no_signal_after_pid_reuse
check "test command cancelled by TERM leaves no process behind" cancelled_run term
check "test command killed with its process group leaves no process behind" cancelled_run kill
check "a stage past its limit is ended with everything it started" stage_past_its_limit
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
