#!/usr/bin/env bash
# run_fuzz.sh TARGET SEED_DIR SECONDS: a bounded libFuzzer run that grows a
# scratch corpus, never the seeds kept in the tree.
set -euo pipefail
target=$1 seeds=$2 seconds=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
exec "$target" -max_total_time="$seconds" -print_final_stats=1 "$scratch" "$seeds"
