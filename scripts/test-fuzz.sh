#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A bounded libFuzzer session over the lookup and throw helpers (preset fuzz,
# clang 14), seeded from tests/fuzz/corpus. Inputs it adds go to
# build/fuzz/corpus-run, never into the committed corpus; a finding is
# written to build/fuzz/ and fails the stage.
#
# The session is the same for the same commit, so the stage passes or fails
# every time: a fixed seed and number of executions in one process, no time
# limit; the seed inputs in a list sorted by name (a directory's own order
# depends on the file system); the run folder emptied first and never read
# back (-reload=0); and the address space laid out the same way each time
# (setarch -R), as libFuzzer feeds the values the code compares, addresses
# among them, back into its mutations. Where the kernel refuses that
# personality (some containers) and randomises addresses, no session is
# repeatable (even without those mutations and hit counts, -use_cmp=0
# -use_counters=0, the edges covered still follow the layout: two outcomes
# in four runs), so the stage only replays the committed corpus and says so:
# no new inputs, a fixed verdict.
#
# Usage: scripts/test-fuzz.sh [EXECUTIONS]   (default 200000)
# For a long session: scripts/fuzz-long.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
ensure_stage_packages fuzz

executions="${1:-200000}"
cmake --preset fuzz
cmake --build --preset fuzz
work=build/fuzz/corpus-run
rm -rf "${work}"
mkdir -p "${work}"

seeds=build/fuzz/seed-inputs.txt
if LC_ALL=C ls tests/fuzz/corpus | grep -q ','; then
  echo "a name in tests/fuzz/corpus holds a comma, which libFuzzer's list of seed inputs cannot" >&2
  exit 1
fi
LC_ALL=C ls tests/fuzz/corpus | sed 's|^|tests/fuzz/corpus/|' | paste -s -d, - | tr -d '\n' > "${seeds}"

layout=(setarch "$(uname -m)" -R)
if ! "${layout[@]}" true 2>/dev/null; then
  layout=()
  if [ "$(cat /proc/sys/kernel/randomize_va_space)" != 0 ]; then
    echo "fuzz_helpers: setarch -R is refused here and addresses are randomised, so no session" \
      "would be repeatable: only the committed corpus is replayed, no new inputs are made"
    executions=0
  fi
fi

log=build/fuzz/fuzz-run.log
status=0
"${layout[@]}" build/fuzz/lib/fuzz_helpers -runs="${executions}" -seed=1 -reload=0 -max_len=4096 \
  -seed_inputs=@"${seeds}" -print_final_stats=1 -artifact_prefix=build/fuzz/ \
  "${work}" > "${log}" 2>&1 || status=$?
grep -v -E '^#[0-9]+\s+(NEW|REDUCE|pulse)|# Uses: ' "${log}" | tail -n 40
if [ "${status}" -ne 0 ]; then
  echo "fuzz_helpers failed (status ${status}): the input is in build/fuzz/, the log in ${log}." \
    "Replay it with build/fuzz/lib/fuzz_helpers FILE; once mended, keep it in tests/fuzz/corpus" \
    "under a name that says what it shows, where fuzz_corpus_replay runs it in every build." >&2
  exit "${status}"
fi
new_units="$(sed -n 's/^stat::new_units_added: *//p' "${log}")"
digest="$(LC_ALL=C ls "${work}" | md5sum | cut -d' ' -f1)"
if [ "${executions}" -eq 0 ]; then
  echo "fuzz_helpers: the committed corpus replayed, no finding (no session: see above)"
else
  echo "fuzz_helpers: ${executions} executions, no finding; ${new_units} new units, run corpus ${digest}"
fi
