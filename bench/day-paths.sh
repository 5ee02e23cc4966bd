# Sourced by the day scripts: checks "DATADIR OUTDIR" and sets ROOT, DATA,
# OUT (created), MODELS ($MODELSDIR or DATADIR/../models) and FELMAR
# ($FELMAR or build/bin/felmar of this tree, which must be executable).
if [ $# -ne 2 ]; then
  echo "usage: $0 DATADIR OUTDIR" >&2
  exit 2
fi
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DATA=$(cd "$1" && pwd)
mkdir -p "$2"
OUT=$(cd "$2" && pwd)
MODELS=${MODELSDIR:-$DATA/../models}
FELMAR=${FELMAR:-$ROOT/build/bin/felmar}
[ -x "$FELMAR" ] || { echo "felmar not found: $FELMAR (set FELMAR)" >&2; exit 1; }
