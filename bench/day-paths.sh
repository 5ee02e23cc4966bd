# Sourced by the day scripts: checks "DATADIR OUTDIR" and the settings of the
# environment, and sets ROOT, DATA,
# OUT (created), MODELS ($MODELSDIR or DATADIR/../models) and FELMAR
# ($FELMAR or build/bin/felmar of this tree, which must be executable); the
# paths absolute, as felmar runs in a folder of OUTDIR.
if [ $# -ne 2 ]; then
  echo "usage: $0 DATADIR OUTDIR" >&2
  exit 2
fi
# The settings of the environment are checked before anything is made: a
# value that does not read would fail (or be taken in part) only after
# OUTDIR was filled. Each is unset, or of its kind.
bench_setting() {  # NAME KIND (number: > 0, count: 0 or more, words3: three numbers) or a regex
  local v=${!1-} re
  [ -n "${!1+x}" ] || return 0
  case $2 in
    number) re='^[0-9]*[.]?[0-9]+$'; [[ $v =~ $re ]] && [[ ! $v =~ ^[0.]+$ ]] ||
      { echo "$1=$v: not a number greater than 0" >&2; exit 1; } ;;
    count) re='^[0-9]*[.]?[0-9]+$'; [[ $v =~ $re ]] || { echo "$1=$v: not a number of 0 or more" >&2; exit 1; } ;;
    words3) re='^ *-?[0-9]*[.]?[0-9]+ +-?[0-9]*[.]?[0-9]+ +-?[0-9]*[.]?[0-9]+ *$'
      [[ $v =~ $re ]] || { echo "$1=$v: not three numbers" >&2; exit 1; } ;;
    *) [[ $v =~ ^($2)$ ]] || { echo "$1=$v: not one of $2" >&2; exit 1; } ;;
  esac
}
bench_setting HOURS number
bench_setting INTERVAL number
bench_setting CONVERGE count
bench_setting OFFSET count
bench_setting CUTOFF count
bench_setting ION_PPM count
bench_setting MODE "${BENCH_MODES:-S|K}"
bench_setting IAR '0|1'
bench_setting SYSTEMS '[GRECJ]+'
bench_setting START words3
bench_setting SHIFT words3
ROOT=$(cd "$(dirname "$0")/.." && pwd)
[ -d "$1" ] || { echo "data folder not found: $1" >&2; exit 1; }
DATA=$(cd "$1" && pwd)
# OUTDIR is made when the script first writes there: a run refused on its
# inputs leaves no folder behind
if [ -e "$2" ] && [ ! -d "$2" ]; then echo "OUTDIR is not a folder: $2" >&2; exit 1; fi
if [ -d "$2" ]; then OUT=$(cd "$2" && pwd); else case "$2" in /*) OUT=$2 ;; *) OUT=$PWD/$2 ;; esac; fi
# A refusal before the engine runs (a product, table or model the script
# reads after it made its folders) takes away what this run made: the
# folders it made afresh, and OUTDIR when this run made it.
if [ -e "$OUT" ]; then OUT_WAS_THERE=1; else OUT_WAS_THERE=0; fi
MADE_NOW=()
ENGINE_RAN=0
undo_refused() {
  local rc=$?
  if [ "$rc" -ne 0 ] && [ "$ENGINE_RAN" = 0 ]; then
    for f in "${MADE_NOW[@]}"; do rm -rf "$f"; done
    [ "$OUT_WAS_THERE" = 1 ] || rm -rf "$OUT"
  fi
  return "$rc"
}
trap undo_refused EXIT
MODELS=${MODELSDIR:-$DATA/../models}
if [ -d "$MODELS" ]; then MODELS=$(cd "$MODELS" && pwd); fi
FELMAR=${FELMAR:-$ROOT/build/bin/felmar}
case "$FELMAR" in /*) ;; */*) FELMAR=$PWD/$FELMAR ;; esac
[ -x "$FELMAR" ] || { echo "felmar not found: $FELMAR (set FELMAR)" >&2; exit 1; }
# the leap-second list the engine's table is written from (bench/leaptable.py)
LEAP_LIST=$(/usr/bin/python3 "$ROOT/bench/leaptable.py" find "$MODELS") || exit 1
export LEAP_LIST

# own_folder DIR: stops the script, nothing removed, unless DIR is new,
# empty, or one that a day script made before (it holds the mark).
# fresh_folder DIR: then makes it new and empty for the script to write (the
# earlier one removed with what its run left there).
BENCH_MARK=.made-by-bench-day-script
own_folder() {
  if [ -L "$1" ] || { [ -e "$1" ] && [ ! -d "$1" ]; } ||
    { [ -d "$1" ] && [ ! -e "$1/$BENCH_MARK" ] && [ -n "$(ls -A "$1")" ]; }; then
    echo "$1 holds files a day script did not write: nothing removed; move it away or name another OUTDIR" >&2
    exit 1
  fi
}
# own_file FILE: stops the script, nothing removed, unless FILE (in OUTDIR)
# is new or one that a day script wrote there before (listed in
# OUTDIR/.bench-day-files); mark_file FILE lists it before it is written.
BENCH_FILES=.bench-day-files
own_file() {
  if [ -L "$1" ] || { [ -e "$1" ] && ! grep -qxF "$(basename "$1")" "$(dirname "$1")/$BENCH_FILES" 2>/dev/null; }; then
    echo "$1 is a file a day script did not write: nothing removed; move it away or name another OUTDIR" >&2
    exit 1
  fi
}
mark_file() {
  grep -qxF "$(basename "$1")" "$(dirname "$1")/$BENCH_FILES" 2>/dev/null ||
    echo "$(basename "$1")" >> "$(dirname "$1")/$BENCH_FILES"
}
fresh_folder() {
  own_folder "$1"
  rm -rf "$1"
  MADE_NOW+=("$1")
  mkdir -p "$1"
  : > "$1/$BENCH_MARK"
}

# What the engine said of the stations' epochs, on stderr: each station's
# epochs read and estimated with the reasons of the others, the epoch
# records of its files skipped (damaged or out of time, with their lines),
# and the count of the engine's warnings (the file holds them all).
say_epochs() {
  sed -n 's/^\[[^]]*\]-\[[^]]*\]://; /a-priori position .* replaced by\|epochs with observations had no satellite\|^station [^ ]*: [0-9]* of [0-9]* epochs read/p; /^felmar: warning: /p' \
    "$1" >&2
  grep -a '^\*\*\*WARNING(v_readEpoch):file [^,]*: [0-9]* \(epoch lines\? out of time\|damaged epoch records\?\) skipped' "$1" >&2 || true
  echo "warnings: $(grep -ac '^\*\*\*WARNING' "$1" || true) (in $1)" >&2
}
