#!/usr/bin/env bash
# run_fuzz.sh TARGET SEED_DIR SECONDS [WORKERS]: a bounded libFuzzer run that
# grows a scratch corpus, never the seeds kept in the tree. With WORKERS (more
# than 1), that many runs side by side, each with its own scratch corpus; the
# last line is the executions of all of them together.
set -euo pipefail
target=$1 seeds=$2 seconds=$3 workers=${4:-1}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ "$workers" -le 1 ]; then
  exec "$target" -max_total_time="$seconds" -print_final_stats=1 "$scratch" "$seeds"
fi
pids=()
for i in $(seq 1 "$workers"); do
  mkdir "$scratch/$i"
  "$target" -max_total_time="$seconds" -print_final_stats=1 "$scratch/$i" "$seeds" \
    >"$scratch/$i.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
total=0
for i in $(seq 1 "$workers"); do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$i.log")
  echo "worker $i: ${runs:-?} executions"
  total=$((total + ${runs:-0}))
  [ "$status" -eq 0 ] || tail -40 "$scratch/$i.log"
done
echo "$workers workers, $seconds s: $total executions"
exit "$status"
