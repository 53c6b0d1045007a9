# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Shared by the scripts: processes started, watched and ended by what they
# are, never by a bare pid number that may since have gone to another
# process. Source it.
#
# - Background jobs hand back their exit status in a file (job_start,
#   job_result): bash forgets a finished job's status as soon as it starts a
#   new child that the kernel gives the same pid, and then `wait PID` fails
#   with 127 or returns that other child's status.
# - A process is signalled only while it is still the one that was started
#   (proc_identity, signal_started): its pid together with its start time.
# - A stage runs in a session of its own, and everything it started, in
#   whatever process group (timeout makes one of its own), is ended through
#   that session (session_kill).

# job_start STATUS_FILE COMMAND...: runs COMMAND in the background; its exit
# status goes to STATUS_FILE when it ends. Wait with a plain `wait` (or
# `wait PID || true`), then read job_result.
job_start() {
  local file=$1
  shift
  rm -f "$file"
  (
    status=0
    "$@" || status=$?
    echo "$status" >"$file"
  ) &
}

# job_result STATUS_FILE: prints the job's exit status, or "none" when it
# ended without writing one (killed).
job_result() {
  if [ -s "$1" ]; then cat "$1"; else echo none; fi
}

# proc_identity PID: prints "PID:START" (START: the process's start time in
# clock ticks since boot, field 22 of /proc/PID/stat), or nothing when no
# process has that pid.
proc_identity() {
  local line fields
  { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 0
  # Fields after the command name, which is in parentheses and may hold
  # anything: state is field 3, the start time field 22.
  read -r -a fields <<<"${line##*) }"
  echo "$1:${fields[19]}"
}

# signal_started IDENTITY SIGNAL: sends SIGNAL to the process of IDENTITY
# (from proc_identity) if it is still running; returns 1 when it is gone,
# whoever has its pid now.
signal_started() {
  local pid=${1%%:*}
  [ -n "$1" ] && [ "$(proc_identity "$pid")" = "$1" ] || return 1
  kill "-$2" "$pid" 2>/dev/null
}

# session_groups SID: the process groups that have a process in session SID.
# One pass of awk over every process's stat line (a loop in the shell took
# seconds a scan on a loaded machine): after the command name, which may
# hold spaces and parentheses, come the state, ppid, group and session. A
# process that ends meanwhile is passed over.
session_groups() {
  cat /proc/[0-9]*/stat 2>/dev/null | awk -v sid="$1" 'sub(/.*\) /, "") && $4 == sid {print $3}' | sort -u
}

# session_kill SID SIGNAL: sends SIGNAL to every process of session SID.
# A group's id stays taken while any process is in the group, so no other
# process can be reached this way.
session_kill() {
  local group
  for group in $(session_groups "$1"); do
    kill -s "$2" -- "-$group" 2>/dev/null || true
  done
}

# session_end SID: ends session SID: TERM, then KILL to what is left after
# GRACE seconds (default 5).
session_end() {
  local sid=$1 grace=${2:-5} i
  [ -n "$(session_groups "$sid")" ] || return 0
  session_kill "$sid" TERM
  for ((i = 0; i < grace * 4; i++)); do
    [ -n "$(session_groups "$sid")" ] || return 0
    sleep 0.25
  done
  session_kill "$sid" KILL
}
