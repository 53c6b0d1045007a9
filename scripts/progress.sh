# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Progress lines for whoever watches a long run: a stage says when each JVM,
# JDK or download it works on starts and ends, and how big a download is.
#
#   progress MESSAGE...
#
# The line goes to the caller's output (the stage's log, or the terminal of
# a stage run alone) and, under scripts/test.sh, is appended to the run's
# progress file (ZINDLE_PROGRESS), which that script copies to its terminal
# as lines arrive, from both lanes. Each line starts with the time since the
# run began (ZINDLE_TEST_START; the clock time outside a run) and the
# stage's name (ZINDLE_STAGE; the script's name outside a run). The stages
# never hold the terminal open themselves: they only append to a file.

progress() {
  local when line
  if [ -n "${ZINDLE_TEST_START:-}" ]; then
    when=$(($(date +%s) - ZINDLE_TEST_START))
    when=$(printf '%dm%02ds' $((when / 60)) $((when % 60)))
  else
    when=$(date +%T)
  fi
  line="[$when ${ZINDLE_STAGE:-$(basename "$0" .sh)}] $*"
  printf '%s\n' "$line"
  [ -z "${ZINDLE_PROGRESS:-}" ] || printf '%s\n' "$line" >>"$ZINDLE_PROGRESS" 2>/dev/null || true
}

# progress_mb BYTES: BYTES in MB, for a line of progress ("12.3 MB").
progress_mb() {
  awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1048576 }'
}
