# shellcheck shell=bash
# The temporary folders of the stages of run-tests.sh (sourced by it and by
# tests/stage_tmp_test.sh).
#
# Every test writes under a folder of its own in TMPDIR and removes it, also
# when it fails. Each stage runs its tests with a fresh TMPDIR of its own and,
# where the system lets a user make namespaces, with a private /tmp of its own
# too: what a test writes to /tmp itself instead of TMPDIR lands there, where
# no other program of the machine writes. What a stage leaves in either fails
# the run, named; what other programs write to the machine's /tmp meanwhile
# (a shell, a compiler, another run of the suite) never counts.
#
#   stage_tmp_init BASE [TREE...]   the stages' folders go in a fresh folder
#                                   under BASE ($STAGE_TMP_ROOT); a TREE under
#                                   /tmp (build trees, sources) keeps the
#                                   machine's /tmp visible to the stages
#   stage_tmp NAME                  a fresh folder for the stage NAME
#   in_stage COMMAND...             runs COMMAND in that stage
#   check_stage_tmp NAME            fails (exit 1) when the stage left anything

# the folder a test that ignores TMPDIR writes to
STAGE_OUTER=${STAGE_OUTER:-/tmp}

# _stage_ns PRIVATE COMMAND...: COMMAND with PRIVATE mounted on STAGE_OUTER,
# as the same user and group (the inner namespace maps them back)
_stage_ns() {
  local private=$1
  shift
  unshare --user --map-root-user --mount -- /bin/sh -c \
    'mount --bind "$1" "$2" || exit 125; u=$3 g=$4; shift 4; exec unshare --user --map-user="$u" --map-group="$g" -- "$@"' \
    sh "$private" "$STAGE_OUTER" "$(id -u)" "$(id -g)" "$@"
}

stage_tmp_init() {
  local base=$1 tree outer why=""
  shift
  # (no "-" in the names: the engine's file-name patterns read one in a path)
  STAGE_TMP_ROOT=$(mktemp -d "$base/teststages.XXXXXX")
  STAGE_PRIVATE=""
  outer=$(realpath -m "$STAGE_OUTER")
  for tree in "$@"; do
    case "$(realpath -m "$tree")/" in
      "$outer"/*) why="$tree is under $STAGE_OUTER" ;;
    esac
  done
  if [ -z "$why" ]; then
    why=$(_stage_ns "$STAGE_TMP_ROOT" true 2>&1) && STAGE_PRIVATE=1
  fi
  if [ -z "$STAGE_PRIVATE" ]; then
    echo "note: the test stages share $STAGE_OUTER with the machine (no private one: ${why:-no namespaces});" \
      "only what they leave in their TMPDIR is checked" >&2
  fi
}

# STAGE_DIR is the stage's /tmp (where a private one is used) and holds its
# TMPDIR, STAGE_TMP: the path the stage sees it at
stage_tmp() {
  STAGE_DIR="$STAGE_TMP_ROOT/$1"
  mkdir -p "$STAGE_DIR/$1"
  if [ -n "$STAGE_PRIVATE" ]; then STAGE_TMP="$STAGE_OUTER/$1"; else STAGE_TMP="$STAGE_DIR/$1"; fi
}

in_stage() {
  if [ -n "$STAGE_PRIVATE" ]; then
    _stage_ns "$STAGE_DIR" env TMPDIR="$STAGE_TMP" "$@"
  else
    env TMPDIR="$STAGE_TMP" "$@"
  fi
}

check_stage_tmp() {
  local left outside
  left=$(cd "$STAGE_DIR/$1" && find . -mindepth 1 -maxdepth 2 | sort)
  outside=$(cd "$STAGE_DIR" && find . -mindepth 1 -maxdepth 2 ! -path "./$1" ! -path "./$1/*" | sort)
  if [ -n "$left" ]; then
    echo "the $1 tests left these in their temporary folder $STAGE_TMP (every test removes what it writes):" >&2
    echo "$left" | sed -n 1,100p >&2
  fi
  if [ -n "$outside" ]; then
    echo "the $1 tests left these in $STAGE_OUTER itself, outside their temporary folder $STAGE_TMP" \
      "(every test writes under TMPDIR):" >&2
    echo "$outside" | sed -n "1,100s|^\.|$STAGE_OUTER|p" >&2
  fi
  if [ -n "$left$outside" ]; then exit 1; fi
  rmdir "$STAGE_DIR/$1" "$STAGE_DIR"
}
