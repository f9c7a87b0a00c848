#!/usr/bin/env bash
# run_fuzz.sh TARGET SEED_DIR RUNS: a libFuzzer run of RUNS inputs (-1: until
# stopped) from a fixed random seed, which grows a scratch corpus, never the
# seeds kept in the tree. Inputs and outcome are the same on every machine,
# however fast or busy:
# - no time limit decides where the run stops;
# - comparison tracing is off: it feeds the operands of the target's
#   comparisons, addresses among them, back into the mutations;
# - no memory-watching thread: its allocations, when they fall inside a run,
#   make libFuzzer run that input once more for a leak check, which shifts
#   every later count. One allocation above 2 GB still fails the run.
set -euo pipefail
target=$1 seeds=$2 runs=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$target" -runs="$runs" -seed=1 -use_cmp=0 -rss_limit_mb=0 -malloc_limit_mb=2048 \
  -print_final_stats=1 "$scratch" "$seeds"
