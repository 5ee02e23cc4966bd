#!/usr/bin/env bash
# Configures the fuzz build tree (clang, libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer), builds every fuzz target and runs each for
# SECONDS (default 600), at most FUZZ_JOBS (default 8) at once.
#   scripts/fuzz.sh [SECONDS] [NAME-REGEX]     run targets, then a summary
#   scripts/fuzz.sh --build-only              configure and build only
# The tree is $FUZZ_DIR (default build-fuzz/). Each run's log, work corpus
# and any crash-*, leak-* or timeout-* input lie in $FUZZ_DIR/fuzz/work/NAME/.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
FUZZ_DIR=${FUZZ_DIR:-$ROOT/build-fuzz}
JOBS=${JOBS:-$(nproc)}
FUZZ_JOBS=${FUZZ_JOBS:-8}

# A new tree builds no tests; one that run-tests.sh made keeps them (it runs
# the sanitizer suite in the same tree).
CONF=()
if [ ! -f "$FUZZ_DIR/CMakeCache.txt" ]; then
  CONF=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF)
  if command -v ninja >/dev/null 2>&1; then CONF+=(-G Ninja); fi
fi
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$FUZZ_DIR" "${CONF[@]}" -DENABLE_FUZZING=ON >/dev/null
cmake --build "$FUZZ_DIR" -j "$JOBS" --target fuzz_targets
[ "${1:-}" = "--build-only" ] && exit 0

secs=${1:-600}
filter=${2:-.}
names=()
declare -A corpora
while IFS='=' read -r name dirs; do
  [ -n "$name" ] || continue
  [[ "$name" =~ $filter ]] || continue
  names+=("$name")
  corpora[$name]=$dirs
done < "$FUZZ_DIR/fuzz/targets.txt"

run() {
  local name=$1 work=$FUZZ_DIR/fuzz/work/$1
  mkdir -p "$work"
  IFS=':' read -r -a seeds <<< "${corpora[$name]}"
  "$ROOT/scripts/fuzz-one.sh" "$FUZZ_DIR/fuzz/bin/$name" "$secs" "$work" "${seeds[@]}" > "$work/log.txt" 2>&1
}

echo "running ${#names[@]} targets for ${secs} s each, ${FUZZ_JOBS} at once"
declare -A status
pids=()
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$FUZZ_JOBS" ]; do wait -n || true; done
  run "$name" &
  pids+=("$!:$name")
done
failed=0
for p in "${pids[@]}"; do
  if wait "${p%%:*}"; then status[${p#*:}]=ok; else status[${p#*:}]=FAILED; failed=1; fi
done

printf '%-28s %-7s %10s %8s %8s %8s\n' target result "exec/s" cov ft corpus
for name in "${names[@]}"; do
  log=$FUZZ_DIR/fuzz/work/$name/log.txt
  eps=$(grep -o 'average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  last=$(grep -E '^#[0-9]+' "$log" | grep ' cov: ' | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<< "$last")
  printf '%-28s %-7s %10s %8s %8s %8s\n' "$name" "${status[$name]}" "${eps:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}"
done
exit $failed
