#!/usr/bin/env bash
# The fuzz targets that read or write files keep them in a folder of their
# own under TMPDIR and leave nothing there, whether they end normally or are
# killed (libFuzzer's own endings on a crash or a time-out run no exit
# handler either).
#   scratch_folders_test.sh BINDIR TARGET...
set -euo pipefail
bin=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/fuzzscratch.XXXXXX")
pids=()
trap 'kill -9 "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
# until SECONDS COMMAND...: whether COMMAND holds within the ceiling
until_true() {
  local end=$((SECONDS + $1))
  shift
  while [ "$SECONDS" -lt "$end" ]; do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  "$@"
}
has_entries() { [ -n "$(ls -A "$1")" ]; }
is_empty() { [ -z "$(ls -A "$1")" ]; }

for t in "$@"; do
  d=$work/$t
  mkdir -p "$d/tmp" "$d/corpus" "$d/corpus2"
  # killed while it runs
  TMPDIR=$d/tmp "$bin/$t" -max_total_time=600 "$d/corpus" > "$d/killed.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  if ! until_true 300 has_entries "$d/tmp"; then
    fail "$t made no folder under TMPDIR"
    tail -n 5 "$d/killed.log" >&2
  fi
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  until_true 120 is_empty "$d/tmp" || fail "$t killed left $(ls -A "$d/tmp") under TMPDIR"
  # a normal end
  if ! TMPDIR=$d/tmp "$bin/$t" -runs=20 "$d/corpus2" > "$d/ended.log" 2>&1; then
    fail "$t -runs=20 failed"
    tail -n 5 "$d/ended.log" >&2
  fi
  until_true 120 is_empty "$d/tmp" || fail "$t ended left $(ls -A "$d/tmp") under TMPDIR"
done
[ "$fails" = 0 ] || exit 1
echo "$# fuzz targets leave nothing under TMPDIR"
