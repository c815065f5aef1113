#!/usr/bin/env bash
# Runs one fuzz target for SECONDS on the seed corpus SEEDS; new inputs go
# to WORK (the committed seeds stay as they are), a crash or a broken
# invariant to WORK/crash-*. Prints the target's executions and exits with
# the target's status. With "fresh", WORK is emptied first, so the run
# starts from the seeds alone ("keep" keeps it); further arguments go to
# the target (e.g. -runs=10000000 to stop after that many executions).
# Usage: run_target.sh TARGET SEEDS WORK SECONDS [fresh|keep [LIBFUZZER-OPTION...]]
set -uo pipefail
target=$1 seeds=$2 work=$3 seconds=$4
[ "${5:-}" = fresh ] && rm -rf "$work"
extra=("${@:6}")
mkdir -p "$work"
log="$work.log"
# Each input gets 30 s before it counts as a hang (an engine's longest
# honest wait is 10 s).
SECONDS=0
"$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$work/" "${extra[@]}" "$work" "$seeds" >"$log" 2>&1
status=$?
elapsed=$SECONDS
runs=$(grep -o '^stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
echo "$(basename "$target"): ${runs:-?} executions in ${elapsed} s, exit status $status"
if [ "$status" -ne 0 ]; then
    tail -n 40 "$log"
fi
exit "$status"
