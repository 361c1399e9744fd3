#!/bin/bash
# One short fuzz run for the test command: replays every seed of the target's corpus, then tries
# new inputs for 20 seconds or 200,000 runs, whichever comes first. The seed folder is only read:
# new inputs go to a scratch folder that is made anew for each run.
#   run_fuzz_test.sh FUZZ_BINARY SEED_FOLDER WORK_FOLDER
set -u
binary=$1
seeds=$2
work=$3
[ -d "$seeds" ] || { echo "error: no seed corpus at $seeds" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/new" "$work/crashes"
"$binary" -runs=200000 -max_total_time=20 -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$work/crashes/" "$work/new" "$seeds"
rc=$?
if [ "$rc" -ne 0 ]; then
    echo "fuzz run failed (exit $rc); reproducer in $work/crashes/:" >&2
    ls -l "$work/crashes" >&2
    exit "$rc"
fi
rm -rf "$work/new"
exit 0
