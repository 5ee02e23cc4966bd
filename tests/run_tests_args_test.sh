#!/usr/bin/env bash
# What run-tests.sh runs for its arguments: the script itself, in a copy of
# the scripts folder whose build, service and clock scripts and whose cmake
# and ctest only write down how they were called. A run with ctest arguments
# is that suite alone; without arguments (CI) every stage and both extra
# trees run; EXTRA_CHECKS chooses the trees either way.
#   run_tests_args_test.sh SCRIPTS_DIR
set -euo pipefail
# what the calling run-tests.sh was asked (a rehearsal runs this test too)
# is not what the runs below ask
unset REHEARSE REHEARSE_CORES REHEARSE_STAGES REHEARSE_LOAD EXTRA_CHECKS FUZZ_DIR TSAN_DIR ASAN_TARGETS ASAN_TESTS \
  TSAN_RUNS TSAN_TARGETS TSAN_TESTS
work=$(mktemp -d "${TMPDIR:-/tmp}/runtestsargs.XXXXXX")
trap 'rm -rf "$work"' EXIT
# what the runs below write (a failed rehearsal keeps its logs) goes with this folder
export TMPDIR=$work
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

root=$work/root
mkdir -p "$root/scripts" "$work/bin" "$work/build"
cp "$1/run-tests.sh" "$1/stage-tmp.sh" "$1/rehearse.sh" "$root/scripts/"
export CALLS=$work/calls
recorder() { # NAME [BODY]: a command that notes its name and arguments
  printf '#!/usr/bin/env bash\necho "%s $*" >> "$CALLS"\n%s\n' "$(basename "$1")" "${2:-}" > "$1"
  chmod +x "$1"
}
recorder "$root/scripts/install-deps.sh"
recorder "$root/scripts/build.sh"
recorder "$root/scripts/run-clock-tests.sh"
recorder "$root/scripts/with-services.sh" 'exec "$@"'
# fails when its arguments match $CTEST_FAILS
recorder "$work/bin/ctest" '[ -z "${CTEST_FAILS:-}" ] || ! echo "$*" | grep -qE -- "$CTEST_FAILS"'
# a configure makes its tree, as the real one does
recorder "$work/bin/cmake" 'while [ $# -gt 0 ]; do if [ "$1" = -B ]; then mkdir -p "$2"; fi; shift; done'

# run NAME [ENV=VALUE...] -- [ARGS...]: the script, its calls in $work/NAME
run() {
  local name=$1 envs=()
  shift
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  : > "$CALLS"
  if ! env PATH="$work/bin:$PATH" BUILD_DIR="$work/build" JOBS=2 "${envs[@]}" \
    bash "$root/scripts/run-tests.sh" "$@" > "$work/$name.out" 2>&1; then
    fail "$name: run-tests.sh failed:"
    cat "$work/$name.out" >&2
  fi
  cp "$CALLS" "$work/$name"
}
# has NAME PATTERN COUNT: the calls of run NAME match PATTERN COUNT times
has() {
  local n
  n=$(grep -cE -- "$2" "$work/$1" || true)
  [ "$n" = "$3" ] || { fail "$1: '$2' called $n times, expected $3; the calls:"; cat "$work/$1" >&2; }
}

run narrowed -- -L unit
has narrowed '^ctest --output-on-failure --no-tests=error -j 2 -L unit$' 1
has narrowed '^ctest' 1
has narrowed '^cmake' 0
has narrowed '^run-clock-tests.sh' 0

# CI: exactly as before, every stage and both trees
run plain --
has plain '^ctest --output-on-failure --no-tests=error -j 2$' 1
has plain '^run-clock-tests.sh' 1
has plain "^cmake -S $root -B $work/build-fuzz .*-DENABLE_FUZZING=ON" 1
has plain '^cmake --build .*build-fuzz -j 2 --target fuzz_targets all$' 1
has plain '^ctest -L fuzz' 1
has plain "^cmake -S $root -B $work/build-tsan .*-DENABLE_TSAN=ON" 1
has plain '^ctest --output-on-failure --no-tests=error .*-L tsan' 1

run narrowed_with_trees EXTRA_CHECKS=1 -- -R Rtcm
has narrowed_with_trees '^ctest --output-on-failure --no-tests=error -j 2 -R Rtcm$' 1
has narrowed_with_trees '^ctest -L fuzz' 1
has narrowed_with_trees '^ctest --output-on-failure --no-tests=error .*-L tsan' 1
has narrowed_with_trees '^run-clock-tests.sh' 0

run plain_without_trees EXTRA_CHECKS=0 --
has plain_without_trees '^run-clock-tests.sh' 1
has plain_without_trees '^cmake' 0

# the load rehearsal: each suite once a round, twice as many processes as
# cores, the sanitizer tree built, nothing else
run rehearsal REHEARSE=2 REHEARSE_CORES=0 -- -R Rtcm
has rehearsal '^ctest --output-on-failure --no-tests=error -j 2 -R Rtcm$' 2
has rehearsal "^cmake --build $work/build-fuzz -j 2 --target fuzz_targets all$" 1
has rehearsal "^ctest --output-on-failure --no-tests=error -j 2 -LE slow\\|fuzz\\|bench -R \\. -R Rtcm -E " 2
has rehearsal '^ctest -L fuzz' 0
has rehearsal 'tsan' 0
has rehearsal '^run-clock-tests.sh' 0
run rehearsal_plain REHEARSE=1 REHEARSE_CORES=0 REHEARSE_STAGES=plain --
has rehearsal_plain '^ctest --output-on-failure --no-tests=error -j 2$' 1
has rehearsal_plain '^cmake' 0

# a sanitizer suite that fails is a failed stage and round, whatever the
# retried list does after it
: > "$CALLS"
if env PATH="$work/bin:$PATH" BUILD_DIR="$work/build" JOBS=2 REHEARSE=1 REHEARSE_CORES=0 REHEARSE_STAGES=asan \
  CTEST_FAILS='-E \^' bash "$root/scripts/run-tests.sh" > "$work/rehearsal_fails.out" 2>&1; then
  fail "rehearsal_fails: run-tests.sh passed with a failed suite"
fi
grep -q '^round 1, asan: .* status 1 ' "$work/rehearsal_fails.out" ||
  { fail "rehearsal_fails: the failed suite's status is not said:"; cat "$work/rehearsal_fails.out" >&2; }

# a rehearsal setting that cannot be run is refused before anything is
# installed or built, naming the setting: a rehearsal of no rounds would
# otherwise pass by running nothing
while IFS='|' read -r setting value; do
  : > "$CALLS"
  out=$work/refused.out
  if env PATH="$work/bin:$PATH" BUILD_DIR="$work/build" JOBS=2 REHEARSE=1 REHEARSE_CORES=0 "$setting=$value" \
    bash "$root/scripts/run-tests.sh" > "$out" 2>&1; then
    fail "$setting=$value: run-tests.sh passed"
  fi
  grep -q "^$setting: " "$out" || { fail "$setting=$value: no message naming it:"; cat "$out" >&2; }
  [ ! -s "$CALLS" ] || { fail "$setting=$value: ran before refusing:"; cat "$CALLS" >&2; }
done <<'ROWS'
REHEARSE|abc
REHEARSE|0
REHEARSE|-2
REHEARSE|3x
REHEARSE_STAGES|plain tsan
REHEARSE_STAGES| 
REHEARSE_LOAD|x
REHEARSE_CORES|0-x
ROWS

[ "$fails" = 0 ] || exit 1
echo "run-tests.sh runs what its arguments ask"
