#!/usr/bin/env bash
# run_fuzz.sh TARGET SEED_DIR RUNS: a libFuzzer run of RUNS inputs from a
# fixed random seed, which grows a scratch corpus, never the seeds kept in
# the tree. Inputs and outcome are the same on every machine: no time limit
# decides where the run stops, and comparison tracing is off (it feeds the
# operands of the target's comparisons, addresses among them, back into the
# mutations, and addresses differ from run to run).
set -euo pipefail
target=$1 seeds=$2 runs=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$target" -runs="$runs" -seed=1 -use_cmp=0 -print_final_stats=1 "$scratch" "$seeds"
