#!/usr/bin/env bash
# Runs one libFuzzer target for SECONDS with a fixed seed.
# Usage: fuzz-one.sh TARGET SECONDS WORKDIR SEEDDIR...
# New inputs go to WORKDIR/corpus (the seed folders stay untouched); a crash,
# leak or hang is written to WORKDIR/ as crash-*, leak-* or timeout-* and
# fails the run.
set -euo pipefail
bin=$1 secs=$2 work=$3
shift 3
mkdir -p "$work/corpus"
seeds=()
for d in "$@"; do [ -d "$d" ] && seeds+=("$d"); done
exec "$bin" -seed=1 -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "${seeds[@]}"
