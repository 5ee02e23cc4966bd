#!/usr/bin/env bash
# Installs what is missing, builds the four programs, and runs the main job on the bundled
# samples: trilattice triangulates the sample station network, qrv-2dir
# converts the sample RTCM 3 stream to RINEX 3, and every program reports
# its version.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
"$ROOT/scripts/install-deps.sh"
BUILD_TARGETS="felmar qrv-2dir gnsvert trilattice" "$ROOT/scripts/build.sh"
BIN="$BUILD_DIR/bin"
for p in felmar qrv-2dir gnsvert trilattice; do
  "$BIN/$p" ver
done

RUN="$BUILD_DIR/sample-run/trilattice"
rm -rf "$RUN"
mkdir -p "$RUN"
cp "$ROOT/samples/trilattice/xyzblhfile" "$RUN/"
(cd "$RUN" && "$BIN/trilattice")
for f in GaussXY.txt stationline.txt outtriangles.txt; do
  echo "== $RUN/$f (first lines)"
  head -n 5 "$RUN/$f"
done

RUN="$BUILD_DIR/sample-run/qrv-2dir"
rm -rf "$RUN"
mkdir -p "$RUN"
cp "$ROOT/samples/rtcm/sample.rtcm3" "$RUN/"
(cd "$RUN" && "$BIN/qrv-2dir" -srcfile=sample.rtcm3 -starttime="2026-11-18 12:00:00" -dstfile='sample$doy$0.O')
echo "== $RUN/sample3220.O (first lines)"
head -n 20 "$RUN/sample3220.O"
