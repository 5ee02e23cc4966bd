#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite with a
# throw-away Redis and MariaDB server. Extra arguments go to that ctest
# (for example -L unit, -LE slow, -R Rtcm).
#
# Then, unless EXTRA_CHECKS=0:
#  - the fuzz tree ($FUZZ_DIR, default build-fuzz/, clang) is built and
#    `ctest -L fuzz` runs every fuzz target for 20 s;
#  - the sanitizer tree ($ASAN_DIR, default build-asan/, AddressSanitizer and
#    UndefinedBehaviorSanitizer) builds $ASAN_TARGETS and runs their unit
#    tests (default: the codec and parser libraries; the whole suite there
#    would about double the time of CI).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
JOBS=${JOBS:-$(nproc)}
export JOBS
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
cd "$BUILD_DIR"
"$ROOT/scripts/with-services.sh" ctest --output-on-failure --no-tests=error -j "$JOBS" "$@"

[ "${EXTRA_CHECKS:-1}" = "0" ] && exit 0

stamp() { date +%s; }
t0=$(stamp)
FUZZ_DIR=${FUZZ_DIR:-${BUILD_DIR}-fuzz}
export FUZZ_DIR
"$ROOT/scripts/fuzz.sh" --build-only
(cd "$FUZZ_DIR" && ctest -L fuzz --output-on-failure --no-tests=error -j "$JOBS")
t1=$(stamp)

# The codec and parser libraries (engine codecs, observation and orbit file
# readers, the host's GNSS library, NMEA and JSON value): only their test programs
# are built there.
ASAN_DIR=${ASAN_DIR:-${BUILD_DIR}-asan}
ASAN_TARGETS=${ASAN_TARGETS:-felmar_codecs_test felmar_observations_test felmar_orbits_test mxo_gnss_test mxo_gis_test mxo_wrapper_test}
ASAN_TESTS=${ASAN_TESTS:-'^(Rtcm|Rinex|Rnxobs|Epoch|ObsSmoother|Obsfitter|ReaderInterface|TurboEdit|Broadcast|MergedNavFile|NavFileReader|PreciseClock|Sp3|EncodeVars|FineRange|Gnss|LockTime|RawMsm|RawObs|WObs|HemiBin|Nmea|Ntrip|SuperValue)'}
GEN=()
if command -v ninja >/dev/null 2>&1 && [ ! -f "$ASAN_DIR/CMakeCache.txt" ]; then GEN=(-G Ninja); fi
cmake -S "$ROOT" -B "$ASAN_DIR" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENABLE_SANITIZERS=ON \
  -DBUILD_BENCHMARKS=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$ASAN_DIR" -j "$JOBS" --target $ASAN_TARGETS
(cd "$ASAN_DIR" && UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure --no-tests=error -j "$JOBS" -L unit -R "$ASAN_TESTS")
t2=$(stamp)
echo "fuzz tree: $((t1 - t0)) s, sanitizer tree: $((t2 - t1)) s"
