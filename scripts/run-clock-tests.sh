#!/usr/bin/env bash
# Runs tests with the wall clock moved to chosen instants (libfaketime, the
# clock running on from there) to catch results that depend on the date or
# the time of day: the start of a GPS week and its middle, the end of a UTC
# day and of a year, a later decade. Only the wall clock moves: monotonic
# clocks (timeouts, timers) and file times stay real, children share the
# moved clock, and the test servers are started first, on the real clock
# (jemalloc-linked programs such as redis-cli hang under libfaketime, and its
# Debian build refuses absolute monotonic sleeps, which Python's sleep uses:
# the peers started as python3 or redis-cli keep the real clock too).
#
#   scripts/run-clock-tests.sh [ctest arguments]     (default: -L clock)
#
# CLOCK_INSTANTS: the UTC instants, one per line (default: Saturday 23:59:30,
# the turn of a GPS week 12 s later, and Monday 23:59:55, early in a GPS week
# and the turn of a UTC day 5 s later).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
JOBS=${JOBS:-$(nproc)}
if ! command -v faketime >/dev/null 2>&1; then
  echo "faketime is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
# GPS time runs 18 s ahead of UTC: the week starts at Saturday 23:59:42 UTC
INSTANTS=${CLOCK_INSTANTS:-"2027-01-02 23:59:30
2027-01-04 23:59:55"}
[ $# -gt 0 ] || set -- -L clock
# python3 and redis-cli, which the tests start as peers, run on the real
# clock: found first on PATH, these start them without libfaketime
REAL=$(mktemp -d "${TMPDIR:-/tmp}/clock-tests.XXXXXX")
trap 'rm -rf "$REAL"' EXIT
for tool in python3 redis-cli; do
  bin=$(command -v "$tool") || continue
  printf '#!/bin/sh\nexec env -u LD_PRELOAD "%s" "$@"\n' "$bin" >"$REAL/$tool"
  chmod +x "$REAL/$tool"
done
export PATH="$REAL:$PATH"
cd "$BUILD_DIR"
status=0
while IFS= read -r at; do
  [ -n "$at" ] || continue
  echo "== wall clock from $at UTC"
  "$ROOT/scripts/with-services.sh" env TZ=UTC FAKETIME_DONT_FAKE_MONOTONIC=1 NO_FAKE_STAT=1 FAKETIME_DONT_RESET=1 \
    faketime -m -f "@$at" ctest --output-on-failure --no-tests=error -j "$JOBS" "$@" || status=1
done <<<"$INSTANTS"
exit $status
