#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite with a
# throw-away Redis and MariaDB server. Extra arguments go to that ctest
# (for example -L unit, -LE slow, -R Rtcm).
#
# Then, unless EXTRA_CHECKS=0:
#  - the fuzz tree ($FUZZ_DIR, default build-fuzz/, clang) is built and
#    `ctest -L fuzz` runs every fuzz target for 20 s;
#  - the sanitizer tree ($ASAN_DIR, default build-asan/, AddressSanitizer,
#    UndefinedBehaviorSanitizer and LeakSanitizer) builds everything and runs
#    the whole suite but its slow runs.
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

# The whole suite but the slow runs, under the sanitizers and with the test
# servers. ASAN_TARGETS / ASAN_TESTS narrow it (for example to the codec and
# parser tests: ASAN_TARGETS="felmar_codecs_test mxo_gnss_test" ASAN_TESTS=Rtcm).
ASAN_DIR=${ASAN_DIR:-${BUILD_DIR}-asan}
ASAN_TARGETS=${ASAN_TARGETS:-all}
ASAN_TESTS=${ASAN_TESTS:-.}
GEN=()
if command -v ninja >/dev/null 2>&1 && [ ! -f "$ASAN_DIR/CMakeCache.txt" ]; then GEN=(-G Ninja); fi
cmake -S "$ROOT" -B "$ASAN_DIR" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENABLE_SANITIZERS=ON \
  -DBUILD_BENCHMARKS=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$ASAN_DIR" -j "$JOBS" --target $ASAN_TARGETS
(cd "$ASAN_DIR" && UBSAN_OPTIONS=print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
  "$ROOT/scripts/with-services.sh" ctest --output-on-failure --no-tests=error -j "$JOBS" -LE 'slow|fuzz|bench' \
  -R "$ASAN_TESTS")
t2=$(stamp)
echo "fuzz tree: $((t1 - t0)) s, sanitizer tree: $((t2 - t1)) s"
