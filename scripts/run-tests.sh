#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite with a
# throw-away Redis and MariaDB server. Extra arguments go to ctest
# (for example -L unit, -LE slow, -R Rtcm).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
JOBS=${JOBS:-$(nproc)}
cd "$BUILD_DIR"
"$ROOT/scripts/with-services.sh" ctest --output-on-failure --no-tests=error -j "$JOBS" "$@"
