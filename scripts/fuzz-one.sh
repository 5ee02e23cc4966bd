#!/usr/bin/env bash
# Runs one libFuzzer target for SECONDS with a fixed seed.
# Usage: fuzz-one.sh [--fresh] TARGET SECONDS WORKDIR SEEDDIR...
# New inputs go to WORKDIR/corpus (the seed folders stay untouched); a crash,
# leak or hang is written to WORKDIR/ as crash-*, leak-* or timeout-* and
# fails the run. --fresh (the CTest runs) empties WORKDIR/corpus first, so a
# local run sees what a clean CI checkout sees; address-space randomisation
# is turned off where setarch allows, which keeps the run closer to repeatable.
set -euo pipefail
fresh=0
if [ "${1:-}" = "--fresh" ]; then fresh=1; shift; fi
bin=$1 secs=$2 work=$3
shift 3
[ "$fresh" = 1 ] && rm -rf "$work/corpus"
mkdir -p "$work/corpus"
seeds=()
for d in "$@"; do [ -d "$d" ] && seeds+=("$d"); done
run=()
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
exec "${run[@]}" "$bin" -seed=1 -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "${seeds[@]}"
