#!/usr/bin/env bash
# The temporary-folder checks of run-tests.sh's stages (scripts/stage-tmp.sh),
# with a folder of this test standing for /tmp: what another program writes
# there during a stage never fails the stage; what the stage's tests write
# there instead of TMPDIR, or leave in TMPDIR, fails it and is named.
#   stage_tmp_test.sh SCRIPTS_DIR
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/stagetmp.XXXXXX")
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

export STAGE_OUTER=$work/tmp
mkdir "$STAGE_OUTER" "$work/sync"
# shellcheck source=../scripts/stage-tmp.sh
source "$1/stage-tmp.sh"
stage_tmp_init "$STAGE_OUTER" 2>"$work/init.err"
if [ -z "${STAGE_PRIVATE:-}" ]; then
  cat "$work/init.err" >&2
  # run-tests.sh then checks TMPDIR only and says so; a machine without
  # namespaces is no fault of the project's tests, so CI is not failed for it
  echo "the stages get no private temporary folder here: nothing tells a test's file from another program's" >&2
  exit 77
fi

# check NAME WANT: runs check_stage_tmp NAME; WANT is pass or fail
check() {
  if (check_stage_tmp "$1") 2>"$work/$1.err"; then got=pass; else got=fail; fi
  [ "$got" = "$2" ] || { fail "stage $1: the check should $2, it did $got:"; cat "$work/$1.err" >&2; }
}

# a test that removes its folder
stage_tmp clean
in_stage /bin/sh -c 'd=$(mktemp -d "$TMPDIR/x.XXXXXX") && touch "$d/f" && rm -r "$d"'
check clean pass

# while a stage runs, another program makes files in /tmp
stage_tmp others
in_stage /bin/sh -c 'touch "$0/started"; while [ ! -e "$0/go" ]; do sleep 0.02; done' "$work/sync" &
stage_pid=$!
while [ ! -e "$work/sync/started" ]; do sleep 0.02; done
touch "$STAGE_OUTER/ccA1b2C3.s" && mkdir "$STAGE_OUTER/tmp.Xy12Zw"
touch "$work/sync/go"
wait "$stage_pid"
check others pass
if [ ! -e "$STAGE_OUTER/ccA1b2C3.s" ] || [ ! -d "$STAGE_OUTER/tmp.Xy12Zw" ]; then fail "the other program's files are gone"; fi

# a test that writes to /tmp itself, and one that leaves a file in TMPDIR
stage_tmp outside
in_stage /bin/sh -c 'mkdir "$0/rtcm2_file_Q7" && touch "$0/qrv2dir_test_k9"' "$STAGE_OUTER"
check outside fail
for f in rtcm2_file_Q7 qrv2dir_test_k9; do
  grep -q "$STAGE_OUTER/$f" "$work/outside.err" || fail "$f, written to $STAGE_OUTER, is not named: $(cat "$work/outside.err")"
done
[ ! -e "$STAGE_OUTER/rtcm2_file_Q7" ] || fail "the test's file reached the machine's folder"
stage_tmp left
in_stage /bin/sh -c 'mkdir "$TMPDIR/obs_stream_late_1"'
check left fail
grep -q "obs_stream_late_1" "$work/left.err" || fail "the file left in TMPDIR is not named: $(cat "$work/left.err")"

[ "$fails" = 0 ] || exit 1
echo "stage checks: all cases hold"
