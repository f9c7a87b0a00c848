#!/usr/bin/env bash
# run_fuzz.sh TARGET SEED_DIR RUNS [WORKERS [SECONDS]]: a libFuzzer run of
# RUNS inputs (-1: until stopped) from a fixed random seed, which grows a
# scratch corpus, never the seeds kept in the tree. Inputs and outcome are
# the same on every machine, however fast or busy:
# - no time limit decides where the run stops;
# - comparison tracing is off: it feeds the operands of the target's
#   comparisons, addresses among them, back into the mutations;
# - no memory-watching thread: its allocations, when they fall inside a run,
#   make libFuzzer run that input once more for a leak check, which shifts
#   every later count. One allocation above 2 GB still fails the run.
# With WORKERS (more than 1), that many runs side by side, worker i with
# seed i and a scratch corpus of its own; the last line adds up their
# executions. SECONDS bounds each worker's time, for a throughput figure
# (then the outcome depends on the machine; ctest never passes it).
set -euo pipefail
target=$1 seeds=$2 runs=$3 workers=${4:-1} seconds=${5:-0}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fuzz() {  # fuzz SEED CORPUS
  "$target" -runs="$runs" -seed="$1" -use_cmp=0 -rss_limit_mb=0 -malloc_limit_mb=2048 \
    -max_total_time="$seconds" -print_final_stats=1 "$2" "$seeds"
}
if [ "$workers" -le 1 ]; then
  fuzz 1 "$scratch"
  exit
fi
pids=()
for i in $(seq 1 "$workers"); do
  mkdir "$scratch/$i"
  fuzz "$i" "$scratch/$i" >"$scratch/$i.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
total=0
for i in $(seq 1 "$workers"); do
  done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$i.log")
  echo "worker $i: ${done_runs:-?} executions"
  total=$((total + ${done_runs:-0}))
  [ "$status" -eq 0 ] || tail -40 "$scratch/$i.log"
done
echo "$workers workers: $total executions"
exit "$status"
