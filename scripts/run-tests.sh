#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite with a
# throw-away Redis and MariaDB server. Extra arguments go to that ctest
# (for example -L unit, -LE slow, -R Rtcm) and narrow the run to it: the
# clock stage and the two trees below are then left out, unless
# EXTRA_CHECKS=1 asks for the trees (whole, as in a run without arguments).
#
# Then, without arguments and unless EXTRA_CHECKS=0:
#  - one clang tree ($FUZZ_DIR, default build-fuzz/: libFuzzer coverage,
#    AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer) builds the
#    fuzz targets and the suite; `ctest -L fuzz` runs every fuzz target for
#    20 s, then the whole suite but its slow runs goes through the sanitizers;
#  - the ThreadSanitizer tree ($TSAN_DIR, default build-tsan/) builds the tests
#    of the threaded libraries and runs them.
# No test is run twice, but for the short list SAN_RETRY_TESTS below.
#
# A tree this script configures gets line tables only (-g1: enough for the
# stack traces of failed tests and of the sanitizers) and its test code -O1;
# the code under test keeps its optimisation.
#
# REHEARSE=N runs, instead, the plain suite and the sanitizer suite N times on
# a loaded machine and lists every test that failed in any run
# (scripts/rehearse.sh: REHEARSE_CORES, REHEARSE_STAGES, REHEARSE_LOAD).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
JOBS=${JOBS:-$(nproc)}
export JOBS
# a narrowed run (ctest arguments) is that suite alone unless asked otherwise
if [ -z "${EXTRA_CHECKS:-}" ]; then
  if [ $# -eq 0 ]; then EXTRA_CHECKS=1; else EXTRA_CHECKS=0; fi
fi
# a rehearsal that cannot run is refused before anything is built: one of no
# rounds or no stages would pass by running nothing
if [ -n "${REHEARSE:-}" ]; then
  refuse() { echo "$1" >&2; exit 2; }
  [[ $REHEARSE =~ ^[1-9][0-9]*$ ]] || refuse "REHEARSE: a number of rounds, 1 or more (not \"$REHEARSE\")"
  [[ ${REHEARSE_LOAD:-1} =~ ^[0-9]+$ ]] ||
    refuse "REHEARSE_LOAD: CPU burners a core, a whole number (not \"$REHEARSE_LOAD\")"
  read -ra rh_stages <<< "${REHEARSE_STAGES:-plain asan}"
  [ "${#rh_stages[@]}" -gt 0 ] || refuse "REHEARSE_STAGES: no stage named (plain, asan)"
  for s in "${rh_stages[@]}"; do
    case "$s" in plain | asan) ;; *) refuse "REHEARSE_STAGES: unknown stage $s (plain, asan)" ;; esac
  done
  if [ -n "${REHEARSE_CORES:-}" ] && ! taskset -c "$REHEARSE_CORES" true 2> /dev/null; then
    refuse "REHEARSE_CORES: not a list of this machine's cores (\"$REHEARSE_CORES\")"
  fi
fi
# a rehearsal builds the sanitizer tree when it runs the sanitizer suite
if [ -n "${REHEARSE:-}" ]; then
  case " ${REHEARSE_STAGES:-plain asan} " in
    *" asan "*) EXTRA_CHECKS=1 ;;
    *) EXTRA_CHECKS=0 ;;
  esac
fi
"$ROOT/scripts/install-deps.sh"
# the project's own build: a warning in the programs' code fails it
BUILD_FLAGS=(-DWARNINGS_AS_ERRORS=ON)
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  BUILD_FLAGS+=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
    -DTEST_COMPILE_OPTIONS=-O1)
fi
"$ROOT/scripts/build.sh" "${BUILD_FLAGS[@]}"
t_built=$SECONDS

# Line tables are enough for the sanitizers' stack traces; full debug
# information made the instrumented trees several times larger and slower to link.
# The test code itself is built -O0 there: instrumented -O1 doubled its compile
# time, and the code under test keeps -O1.
SAN_FLAGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DTEST_COMPILE_OPTIONS=-O0)

# The fuzz tree already compiles every library with AddressSanitizer and
# UndefinedBehaviorSanitizer, so the suite's sanitizer run is built in it too
# instead of in a tree of its own (the coverage hooks cost the tests little);
# the slow test programs, which that run leaves out, are not built there.
# ASAN_TARGETS / ASAN_TESTS narrow that run (for example to the codec and
# parser tests: ASAN_TARGETS="felmar_codecs_test mxo_gnss_test" ASAN_TESTS=Rtcm).
# The tree builds at the lowest priority while the plain suite runs: those
# tests mostly wait on sockets and timers and leave most of the cores idle.
FUZZ_DIR=${FUZZ_DIR:-${BUILD_DIR}-fuzz}
ASAN_TARGETS=${ASAN_TARGETS:-all}
ASAN_TESTS=${ASAN_TESTS:-.}
fuzz_pid=""
stop_fuzz_tree() { if [ -n "$fuzz_pid" ]; then kill -- -"$fuzz_pid" 2>/dev/null || true; fi; }
tsan_pid=""
stop_tsan_tree() { if [ -n "$tsan_pid" ]; then kill -- -"$tsan_pid" 2>/dev/null || true; fi; }

# Each stage runs its tests with a fresh temporary folder of its own (and a
# private /tmp where the system allows): what a stage leaves in them is
# listed and fails the run (scripts/stage-tmp.sh).
TSAN_DIR=${TSAN_DIR:-${BUILD_DIR}-tsan}
# shellcheck source=stage-tmp.sh
source "$ROOT/scripts/stage-tmp.sh"
stage_tmp_init "${TMPDIR:-/tmp}" "$ROOT" "$BUILD_DIR" "$FUZZ_DIR" "$TSAN_DIR" ${TEST_SHARED_DATA:+"$TEST_SHARED_DATA"}
trap 'stop_fuzz_tree; stop_tsan_tree; rm -rf "$STAGE_TMP_ROOT"' EXIT
if [ "${EXTRA_CHECKS:-1}" != "0" ]; then
  GEN=()
  if command -v ninja >/dev/null 2>&1 && [ ! -f "$FUZZ_DIR/CMakeCache.txt" ]; then GEN=(-G Ninja); fi
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$FUZZ_DIR" "${GEN[@]}" "${SAN_FLAGS[@]}" -DENABLE_FUZZING=ON \
    -DBUILD_TESTING=ON -DBUILD_BENCHMARKS=OFF -DBUILD_SLOW_TESTS=OFF >/dev/null
  # its own process group, so that a failed suite stops the whole build
  # shellcheck disable=SC2086
  setsid -w nice -n 19 cmake --build "$FUZZ_DIR" -j "$JOBS" --target fuzz_targets $ASAN_TARGETS \
    > "$FUZZ_DIR/build.log" 2>&1 &
  fuzz_pid=$!
fi
# wait_tree PID TREE WHAT: waits for a tree built in the background; its
# failure shows the failed steps of its log and ends the run
wait_tree() {
  local rc=0
  wait "$1" || rc=$?
  if [ "$rc" != 0 ]; then
    grep -B2 -A20 -m 20 "^FAILED:" "$2/build.log" || tail -n 100 "$2/build.log"
    echo "building $3 $2 failed (status $rc): its whole log is $2/build.log" >&2
    exit 1
  fi
}
wait_fuzz_tree() {
  local pid=$fuzz_pid
  fuzz_pid=""
  wait_tree "$pid" "$FUZZ_DIR" "the fuzz tree"
  echo "fuzz tree built, $((SECONDS - t_built)) s after the release build"
}

# Every sanitizer finding fails the run at once: no test is retried, but for
# this list of tests whose check is bound to time and cannot wait for a
# condition instead (each with its reason). They run after the rest of the
# suite has passed, with up to two more runs each. (Waits for a condition
# are longer under the sanitizers: testsupport::kSanitizerWaitScale.)
SAN_RETRY_TESTS=(
  # now and then LeakSanitizer reports OpenSSL's per-thread error state (904
  # bytes, no frame of ours) of a thread that is still alive, or exiting, at the
  # process's end: the shared workers that fetch over HTTP live until then
  StationAnalyzer.WarningEpochsOfFewBeidouSatellites
  # its check is the first reply within two station epochs of a running
  # service: under ThreadSanitizer on a loaded machine one more epoch comes
  FelmarService.VrsAnswersALoggedInRequestWithinTwoStationEpochsAndStopsOnClose
)
# san_ctest TREE [ENV=VALUE...] -- [WRAPPER...] -- CTEST-ARGS...: the suite
# but the list, then the list with retries, in the current stage
san_ctest() {
  local tree=$1 envs=() wrap=()
  shift
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  while [ "$1" != "--" ]; do wrap+=("$1"); shift; done
  shift
  local skip=()
  if [ ${#SAN_RETRY_TESTS[@]} -gt 0 ]; then
    local re
    re="^($(IFS='|'; echo "${SAN_RETRY_TESTS[*]}"))\$"
    skip=(-E "$re")
  fi
  # the suite's own status, also where the caller does not stop at a failure
  (cd "$tree" && in_stage env "${envs[@]}" "${wrap[@]}" "$ROOT/scripts/with-services.sh" \
    ctest --output-on-failure --no-tests=error -j "$JOBS" "$@" "${skip[@]}") || return
  if [ ${#SAN_RETRY_TESTS[@]} -gt 0 ]; then
    (cd "$tree" && in_stage env "${envs[@]}" "${wrap[@]}" "$ROOT/scripts/with-services.sh" \
      ctest --output-on-failure -j "$JOBS" "$@" -R "$re" --repeat until-pass:3)
  fi
}
# REHEARSE=N: the rehearsal instead of the stages below
if [ -n "${REHEARSE:-}" ]; then
  # shellcheck source=rehearse.sh
  source "$ROOT/scripts/rehearse.sh"
  rehearse "$REHEARSE" "$@"
  exit $?
fi

cd "$BUILD_DIR"
stage_tmp plain
in_stage "$ROOT/scripts/with-services.sh" ctest --output-on-failure --no-tests=error -j "$JOBS" "$@"
check_stage_tmp plain
# without arguments, the tests bound to the date or the time of day (label
# clock) once more, the wall clock before the turn of a GPS week and of a day
if [ $# -eq 0 ]; then
  stage_tmp clock
  in_stage env BUILD_DIR="$BUILD_DIR" "$ROOT/scripts/run-clock-tests.sh"
  check_stage_tmp clock
fi

if [ "${EXTRA_CHECKS:-1}" = "0" ]; then
  exit 0
fi

stamp() { date +%s; }
t0=$(stamp)
echo "install and build: $t_built s, tests: $((SECONDS - t_built)) s"
# a CI clone is thrown away afterwards: free its trees as soon as they are done
drop_tree() { if [ "${CI:-}" = "true" ]; then rm -rf "$1"; fi; }

# ThreadSanitizer over the libraries that run threads: the host's utilities
# (executors, time wheel, publish/subscribe), network and plug-in framework
# with its system plug-ins (the raw-file reader), its byte channels, HTTP
# server (its waiting loop and workers) and pages, core hubs and database write queue, its GNSS library
# (NTRIP clients and caster) and GNSS plug-ins, its HTTP control plug-ins,
# the service's GNSS plug-ins (casters, VRS sources) and VRS plug-ins; the
# engine's utilities (events, thread pool), stream readers, observation
# synchroniser, network RTK and VRS service threads, and run control (epoch
# loop and its split over the pool, and the felmar runs of its tests).
# Some of these tests need the test servers. Only these programs (and what
# they link or start) are built in that tree.
# TSAN_TARGETS / TSAN_TESTS narrow it, TSAN_RUNS repeats it to shake out
# races that show only now and then.
export TSAN_TARGETS=${TSAN_TARGETS:-mxo_utils_test mxo_mnet_test mxo_whttp_test mxo_plgbase_test mxo_plgbasev0_test ornis_sys_test \
felmar_utils_test felmar_config_test mxo_gnss_test mxo_gnssplugs_test mxo_plgnet_test mxo_prjhttpws_test \
ornis_gnssv2_test ornis_qrv_vrs3_test ornis_corsrelay_test ornis_corsrelay_process_test \
felmar_codecs_test felmar_codecs_process_test felmar_observations_test felmar_network_test \
felmar_network_service_test mxo_gnssio_test mxo_httpserv_test mxo_prjhttpserv_test \
mxo_prjhttpserv_process_test mxo_plgcore_test mxo_plgcore_process_test mxo_plgdb_service_test \
mxo_db_utils_service_test}
TSAN_TESTS=${TSAN_TESTS:-.}
TSAN_RUNS=${TSAN_RUNS:-1}
# It is configured and built in the background, at the lowest priority, from
# the moment the fuzz tree is built: the fuzz runs leave it little, but the
# sanitizer suite mostly waits on sockets and timers and leaves it most cores.
start_tsan_tree() {
  local gen=()
  if command -v ninja >/dev/null 2>&1 && [ ! -f "$TSAN_DIR/CMakeCache.txt" ]; then gen=(-G Ninja); fi
  mkdir -p "$TSAN_DIR"
  # the tests of these programs get the label tsan; the tree's other programs stay out
  # shellcheck disable=SC2086
  setsid -w nice -n 19 bash -c 'cmake -S "$1" -B "$2" "${@:4}" >/dev/null && cmake --build "$2" -j "$3" --target $TSAN_TARGETS' \
    tsan-tree "$ROOT" "$TSAN_DIR" "$JOBS" "${gen[@]}" "${SAN_FLAGS[@]}" -DENABLE_TSAN=ON \
    -DBUILD_BENCHMARKS=OFF "-DTSAN_TEST_TARGETS=${TSAN_TARGETS// /;}" > "$TSAN_DIR/build.log" 2>&1 &
  tsan_pid=$!
}
wait_tsan_tree() {
  local pid=$tsan_pid
  tsan_pid=""
  wait_tree "$pid" "$TSAN_DIR" "the ThreadSanitizer tree"
  echo "thread sanitizer tree built, $(( $(stamp) - t0 )) s after the plain tests"
}
wait_fuzz_tree
start_tsan_tree
stage_tmp fuzz
(cd "$FUZZ_DIR" && in_stage ctest -L fuzz --output-on-failure --no-tests=error -j "$JOBS")
check_stage_tmp fuzz
t1=$(stamp)
stage_tmp asan
san_ctest "$FUZZ_DIR" UBSAN_OPTIONS=print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 -- -- \
  -LE 'slow|fuzz|bench' -R "$ASAN_TESTS"
check_stage_tmp asan
drop_tree "$FUZZ_DIR"
t2=$(stamp)

# the ThreadSanitizer tree was built in the background (start_tsan_tree)
wait_tsan_tree
# some kernels randomise mappings more widely than the sanitizer's layout allows
norand=()
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  norand=(setarch "$(uname -m)" -R)
fi
stage_tmp tsan
for _ in $(seq "$TSAN_RUNS"); do
  san_ctest "$TSAN_DIR" "TSAN_OPTIONS=allocator_may_return_null=1 second_deadlock_stack=1" -- \
    "${norand[@]}" -- -L tsan -R "$TSAN_TESTS"
done
check_stage_tmp tsan
t3=$(stamp)
drop_tree "$TSAN_DIR"
echo "fuzz tree and fuzz runs: $((t1 - t0)) s, sanitizer runs: $((t2 - t1)) s, thread sanitizer runs (and what was left of its build): $((t3 - t2)) s"
