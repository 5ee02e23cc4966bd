#!/usr/bin/env bash
# Baseline RTK of two stations on broadcast orbits, against their known
# coordinates.
#
#   bench/rtk-baseline.sh DATADIR OUTDIR
#
# DATADIR holds the RINEX 2 or 3 observation files of the two stations of
# one day (*.??o[.gz] / *_MO.rnx[.gz]) and the broadcast navigation of the
# day (*.??n[.gz] / *_MN.rnx[.gz]). The header positions (APPROX POSITION
# XYZ) are taken as the known coordinates. The first station (by name, or
# BASE) is the base, fixed at its known position; the rover (ROVER) starts
# OFFSET metres (default 1.0, on each axis) away from its known position.
# The GPT2w grid of the troposphere model is looked for in $MODELSDIR
# (default DATADIR/../models).
#
# Writes the configuration and tables into OUTDIR, runs
# "felmar -mode rtk CFG -post [-iar]" there and prints, from the rover's
# position records: the epochs, the fixed ones ("fixed epochs: k of n"), and
# the errors of the baseline's length and of its east/north/up components
# against the known coordinates, over the fixed epochs after the first
# CONVERGE seconds (default 300): "error <what>: mean sd rms max" in mm (sd:
# about the mean), and the fixed epochs whose integers a later fix of the
# same arcs contradicts ("fixes later rejected: k of n", bench/fix-check.py);
# on stderr the engine's lines on the stations' epochs (read, estimated, the
# epoch records of their files skipped) and the count of its warnings.
#
# Environment: FELMAR (program, default build/bin/felmar of this tree),
# MODE (rover's position letter: S static, K kinematic; default S), IAR
# (1: "-iar" with wide lanes and L1 ambiguities fixed; default 1), HOURS
# (default 1), START ("H M S" of the first epoch, default the first epoch of
# the rover's file), ROVER, BASE (station names), OFFSET, CONVERGE.
# INTERVAL (seconds; default the files' own sampling, the coarser of the
# two): both stations' files thinned to the epochs at multiples of it,
# processed at that interval. SHIFT ("E N U" metres):
# the rover is not the other station but the base's own observations moved
# by that vector (bench/rinex-rover.py; "0 0 0" is a zero baseline), named
# SYN1, with ION_PPM (default 0) mm of slant ionosphere per km of the shift.
set -euo pipefail

. "$(dirname "$0")/day-paths.sh"
GRID=$(ls "$MODELS"/gpt2w-1deg/*.grd.gz "$MODELS"/gpt2w-1deg/*.grd 2>/dev/null | head -1 || true)
[ -n "$GRID" ] || { echo "no GPT2w grid in $MODELS/gpt2w-1deg (set MODELSDIR)" >&2; exit 1; }
ATX=$(ls "$MODELS"/models-antex/igs05*.atx.gz "$MODELS"/models-antex/*.atx.gz "$MODELS"/models-antex/*.atx 2>/dev/null | head -1 || true)
[ -n "$ATX" ] || { echo "no ANTEX file in $MODELS/models-antex (set MODELSDIR)" >&2; exit 1; }
own_folder "$OUT/run"
own_folder "$OUT/data"
own_file "$OUT/felmar.out"
# the stations before anything is written: without SHIFT the run takes two
# stations' files of DATADIR (the rover and its base) and a navigation file
if [ -z "${SHIFT:-}" ]; then
  shopt -s nullglob
  OBS0=("$DATA"/*.[0-9][0-9][oO]* "$DATA"/*_MO.rnx*)
  NAV0=("$DATA"/*.[0-9][0-9][nN]* "$DATA"/*_MN.rnx*)
  shopt -u nullglob
  if [ ${#OBS0[@]} -lt 2 ] || [ ${#NAV0[@]} -lt 1 ]; then
    echo "need two observation files and a navigation file in $DATA (it holds ${#OBS0[@]} and ${#NAV0[@]})" >&2
    exit 1
  fi
fi
INTERVAL=${INTERVAL:-}
if { [ -n "$INTERVAL" ] && [ "$INTERVAL" != 1 ]; } || [ -n "${SHIFT:-}" ]; then
  # The thinned or synthesised inputs are what the run sees as DATADIR.
  PREP=$OUT/data
  shopt -s nullglob
  OBSF=("$DATA"/*.[0-9][0-9][oO]* "$DATA"/*_MO.rnx*)
  NAVF=("$DATA"/*.[0-9][0-9][nN]* "$DATA"/*_MN.rnx*)
  shopt -u nullglob
  [ ${#OBSF[@]} -ge 1 ] && [ ${#NAVF[@]} -ge 1 ] || { echo "no observation or navigation file in $DATA" >&2; exit 1; }
  fresh_folder "$PREP"
  for f in "${NAVF[@]}"; do cp "$f" "$PREP/"; done
  if [ -n "${SHIFT:-}" ]; then
    SRC=${OBSF[0]}
    if [ -n "${BASE:-}" ]; then
      for f in "${OBSF[@]}"; do
        b=$(basename "$f")
        if [ "$(echo "${b:0:4}" | tr 'a-z' 'A-Z')" = "$(echo "$BASE" | tr 'a-z' 'A-Z')" ]; then SRC=$f; fi
      done
    fi
    b=$(basename "$SRC"); b=${b%.gz}; b=${b%.Z}
    /usr/bin/python3 "$ROOT/bench/rinex-rover.py" "$SRC" "$PREP/$b" --every "${INTERVAL:-1}"
    BASE=$(awk '$0 ~ /MARKER NAME/ { print toupper(substr($0, 1, 4)); exit }' "$PREP/$b")
    /usr/bin/python3 "$ROOT/bench/rinex-rover.py" "$SRC" "$PREP/SYN1${b:4}" --every "${INTERVAL:-1}" \
      --nav "${NAVF[0]}" --shift $SHIFT --ion-ppm "${ION_PPM:-0}" --name SYN1
    ROVER=SYN1
    export BASE ROVER
  else
    for f in "${OBSF[@]}"; do
      b=$(basename "$f"); b=${b%.gz}; b=${b%.Z}
      /usr/bin/python3 "$ROOT/bench/rinex-rover.py" "$f" "$PREP/$b" --every "${INTERVAL:-1}"
    done
  fi
  DATA=$PREP
fi
if [ -z "$INTERVAL" ]; then
  # the files' own sampling: processing a 30 s file at 1 s would start
  # every ambiguity afresh at every epoch
  shopt -s nullglob
  OBSF=("$DATA"/*.[0-9][0-9][oO]* "$DATA"/*_MO.rnx*)
  shopt -u nullglob
  [ ${#OBSF[@]} -ge 1 ] || { echo "no observation file in $DATA" >&2; exit 1; }
  INTERVAL=$(/usr/bin/python3 "$ROOT/bench/rinexepochs.py" sampling "${OBSF[@]}")
  echo "sampling interval of the files: $INTERVAL s" >&2
fi
export INTERVAL

fresh_folder "$OUT/run"
mkdir -p "$OUT/run"/{obs,external,broad,trace,qclog,output,tables}
RUN=$OUT/run
case "$GRID" in *.gz) gzip -dc "$GRID" > "$RUN/tables/gpt2w.grd" ;; *) cp "$GRID" "$RUN/tables/gpt2w.grd" ;; esac
case "$ATX" in *.gz) gzip -dc "$ATX" > "$RUN/tables/antex.atx" ;; *) cp "$ATX" "$RUN/tables/antex.atx" ;; esac

ANTEX_NAME=$ATX /usr/bin/python3 - "$RUN" "$ROOT" "$DATA" <<'EOF'
import sys, os, json, datetime, glob, re
run, root, data = sys.argv[1:4]
T = lambda *p: os.path.join(run, *p)
env = os.environ.get
sys.path.insert(0, os.path.join(root, "bench"))
from rinexepochs import RinexError, read_text
import rinexhead
def text(path):
    try:
        return "".join(l + "\n" for l in read_text(path))
    except RinexError as e:
        sys.exit(str(e))
obsfiles = sorted(glob.glob(os.path.join(data, "*.[0-9][0-9][oO]*")) + glob.glob(os.path.join(data, "*_MO.rnx*")))
navfiles = sorted(glob.glob(os.path.join(data, "*.[0-9][0-9][nN]*")) + glob.glob(os.path.join(data, "*_MN.rnx*")))
if len(obsfiles) < 2 or not navfiles:
    sys.exit("need two observation files and a navigation file in %s" % data)

stations = {}
for path in obsfiles:
    body = text(path)
    lines = body.splitlines(True)
    try:
        hdr = rinexhead.read(path, lines, need=("xyz", "hen"))
    except RinexError as e:
        sys.exit(str(e))
    first = lines[hdr["end"] + 1] if hdr["end"] + 1 < len(lines) else ""
    hdr["t0_at"] = hdr["end"] + 2
    # The first epoch from the records (headers may name another one).
    v = first[1:27].split() if not first.startswith(">") else first[1:30].split()
    try:
        y = int(v[0]); y = y + 2000 if y < 80 else (y + 1900 if y < 100 else y)
        hdr["t0"] = [y, int(v[1]), int(v[2]), int(v[3]), int(v[4]), float(v[5])]
    except (IndexError, ValueError):
        sys.exit("%s, line %d: %s" % (path, hdr["t0_at"], "no epoch record after END OF HEADER (line %d)" % (
            hdr["end"] + 1) if not first.strip() else "the first epoch record's time does not read: %r" % first[:32]))
    name = hdr.get("name") or os.path.basename(path)[:4].upper()
    hdr["name_at"] = next((i + 1 for i, l in enumerate(lines[:hdr["end"]]) if l[60:].strip() == "MARKER NAME"), None)
    if any(ord(c) < 0x20 or ord(c) == 0x7f for c in name):
        sys.exit("%s, line %s: MARKER NAME %r holds a control character" % (path, hdr["name_at"], name))
    hdr["body"] = body
    hdr["path"] = path
    # two files of one station: the second replaced the first in silence
    # (and with two files of one marker there was no rover to take)
    if name in stations:
        def where(h):
            return "%s, line %d" % (h["path"], h["name_at"]) if h["name_at"] else h["path"]
        sys.exit("%s and %s both hold station %s (MARKER NAME, or the file name without one): a baseline needs the "
                 "files of two stations" % (where(stations[name]), where(hdr), name))
    stations[name] = hdr
names = sorted(stations)
base = env("BASE") or names[0]
rover = env("ROVER") or next((n for n in names if n != base), None)
if base not in stations or rover not in stations or rover == base:
    sys.exit("stations %s and %s not both in %s" % (rover, base, " ".join(names)))
y, mo, d, h, mi, s = stations[rover]["t0"]
if env("START"):
    h, mi, s = (float(v) for v in env("START").split())
try:
    doy = (datetime.date(y, mo, d) - datetime.date(y, 1, 1)).days + 1
except ValueError:
    sys.exit("%s, line %d: the first epoch of %s is dated %04d %02d %02d, no possible date: the run's day cannot be "
             "taken from it" % (stations[rover]["path"], stations[rover]["t0_at"], rover, y, mo, d))
for n in (rover, base):
    open(T("obs", "%s%03d0.%02do" % (n.lower(), doy, y % 100)), "w").write(stations[n]["body"])
nav = text(navfiles[0])
open(T("broad", "brdc%03d0.%02dn" % (doy, y % 100)), "w").write(nav)

mode = env("MODE", "S")
off = float(env("OFFSET", "1.0"))
hours = float(env("HOURS", "1"))
known = {n: stations[n]["xyz"] for n in (rover, base)}
json.dump({"rover": rover, "base": base, "known": known}, open(T("known.json"), "w"))

# GPS satellites with a calibration valid on the day.
day = datetime.datetime(y, mo, d, 12)
import antexscan
try:
    sats = {e["prn"]: e for e in antexscan.satellites(T("tables", "antex.atx"), env("ANTEX_NAME"), "G")
            if e.get("from", day) <= day < e.get("until", datetime.datetime(2100, 1, 1))}
except RinexError as e:
    sys.exit(str(e))
obj = ["+Satellite used"] + [" %s GPS    X   NONE 0 0" % p for p in sorted(sats)] + ["-Satellite used", "+Station used"]
clk = " ".join(["9000 9000"] * 7)
# code 0.3 m, phase 3 mm; the zenith delays of both receivers with a tight
# a-priori sigma (a short baseline sees one atmosphere), the between-receiver
# slant ionosphere near zero
noise = " ".join(["0.30 0.003"] * 7)
for n in (rover, base):
    obj.append(" %s %s NONE CLK %s 10 NONE 0.02 0.00001 0 0 0.02 0.002 %s" % (n, mode if n == rover else "F", clk, noise))
obj.append("-Station used")
open(T("tables", "object.txt"), "w").write("\n".join(obj) + "\n")
nav = ["+PART 1 satellites", "PRN  SVN  BLOCK", "---", "c", "c", "c"]
for p in sorted(sats):
    v = sats[p]
    svn = v["svn"][1:] if len(v["svn"]) > 3 else v["svn"]
    start = v.get("from", datetime.datetime(1990, 1, 1)).strftime("%Y-%m-%d %H:%M:%S")
    until = v.get("until", datetime.datetime(2099, 12, 31)).strftime("%Y-%m-%d %H:%M:%S")
    nav.append("%s  %3s  %-20s  %-9s  %19s  %19s  %6.1f  %4d" % (p, svn[-3:], v["type"].replace(" ", "~"),
               v["cospar"] or "0000-000A", start, until, 1000.0, 0))
nav += ["+PART 2 sensors", "PRN", "---", "c", "c", "c"]
open(T("tables", "satnav.txt"), "w").write("\n".join(nav) + "\n")
coo = ""
for n in (rover, base):
    x = list(known[n])
    if n == rover: x = [v + off for v in x]
    sig = 100.0 if n == rover else 0.001
    # the rover's position moves freely per second in mode K
    coo += " %s_POS %15.4f %15.4f %15.4f\n" % (n, x[0], x[1], x[2])
    coo += " %s_SIG %8.4f %8.4f %8.4f%54s%8.2f %8.2f %8.2f\n" % (n, sig, sig, sig, "", 100.0, 100.0, 100.0)
    hen = (stations[n].get("hen") or [0, 0, 0])[:3]
    enu = (" %s_ENU %.4f %.4f %.4f" % (n, hen[1], hen[2], hen[0])).ljust(58) + stations[n].get("rcv", " " * 20)
    coo += enu.ljust(85) + "ANTNONE".ljust(16) + "NONE\n"
open(T("tables", "stacoo.txt"), "w").write(coo)
open(T("tables", "baselines.txt"), "w").write(" %s %s %s\n" % (rover, base, mode))
# Antennas unknown: no calibration (the same antenna type at both ends cancels).
open(T("tables", "antnam.txt"), "w").write("MAIN %-16sNONE\n     %-16sNONE\n" % ("ANTNONE", "ANTNONE"))
open(T("tables", "qlbfln.txt"), "w").write("rnxo -STANAM--DDD-0.-YY-o\nlog log_-YYYY--DDD-_-STANAM-\n"
    "pos pos_-YYYY--DDD-\nres res_-YYYY--DDD-\n")
from leaptable import LeapError, engine_table
try:
    open(T("tables", "leapsec.txt"), "w").write(engine_table(os.environ["LEAP_LIST"]))
except LeapError as e:
    sys.exit(str(e))
open(T("tables", "rtconfigs.txt"), "w").write('{"obs": {}}\n')
iar = env("IAR", "1") == "1"
def section(amb_type, res):
    return {"upd_switch": "off", "cutoff_amb": "15", "fixmode": "lambda", "upd_type": "comb", "amb_type": amb_type,
            "analyse": {"minseccommon": "60", "decision": "1000 0.25 0.35"},
            "lambda": {"minseccommon": "60", "success_rate": "0.999", "syslam": "G", "fix_individual": "false"},
            "hold": ["20", "0.5", "3"], "resolution": res, "comb": "GPS:L1_L2"}
amb = {"amb": {"ewl": section("raw", "off"), "wl": section("raw", "on" if iar else "off"),
               "n1": section("raw", "on" if iar else "off"), "osb_switch": "off"}}
json.dump(amb, open(T("tables", "amb.json"), "w"), indent=1)
empty = T("tables", "empty.txt")
open(empty, "w").close()
files = {k: [empty] for k in ["object", "stacoo", "satnav", "antnam", "antpcv", "gptgrd", "leapsc", "ocload",
        "jpleph", "ut1t96", "ut1t03", "ut1t10", "qlbfln", "polut1", "corrp1c1", "database", "corrDCB",
        "gptgrd_w", "subnet", "baselines", "rtconfigs", "corrStaDCB"]}
files.update({"object": [T("tables", "object.txt")], "stacoo": [T("tables", "stacoo.txt")],
    "satnav": [T("tables", "satnav.txt")], "antnam": [T("tables", "antnam.txt")],
    "antpcv": [T("tables", "antex.atx")], "leapsc": [T("tables", "leapsec.txt")], "gptgrd_w": [T("tables", "gpt2w.grd")],
    "gptgrd": [T("tables", "gpt2w.grd")], "qlbfln": [T("tables", "qlbfln.txt")],
    "rtconfigs": [T("tables", "rtconfigs.txt")], "baselines": [T("tables", "baselines.txt")]})
json.dump({"files": files}, open(T("tables", "tables.json"), "w"), indent=1)
fq = "GPS:L1_L2"
# A gap in the data longer than this starts new ambiguities: at least 20 s,
# and more than one missed epoch at sparser sampling (a limit below the
# interval would start every arc afresh at every epoch).
gap = max(20.0, 2.0 * float(env("INTERVAL", "1")))
cfg = {
 "path": {"broad": "broad/brdc-DDD-0.-YY-n", "trace": T("trace"), "obs": "obs", "external": T("external"),
          "qclog": T("qclog"), "output": T("output")},
 "files": T("tables", "tables.json"),
 "common": {"time": "%d %d %d %d %d %d %d" % (y, mo, d, h, mi, s, int(hours * 3600)),
   "interval": env("INTERVAL", "1"), "ztdpri": "ZTD_VMF1", "ztdmodel": "ZTD", "obsused": "PHASE+CODE",
   "noisecoef": "1 1", "refpoint": "APC_ITRF", "yawmodel": "MODEL", "freqobs": fq, "freqused": fq,
   "threads": "1", "obscomb": "RAW", "orbitcfg": "none", "orbitmutex": T("orbit.lock"),
   "dcbmodel": {"p1p2_dcb": "NONE 0 0", "icb_dcb": "NONE 0 0", "isb_dcb": "NONE 0 0"},
   "ionmodel": "ION_EST", "ionpri": "ION_NONE", "ambmode": "CONT",
   "orbtype": ["ORB_POSTBRD"], "clktype": ["CLK_POSTBRD"], "tracelevel": "0"},
 "dcbdatum": {"dcbtype": "NONE", "clockdatum": fq, "ifpb_cor": "IFPB_NONE"},
 "threshold": {"turboedit": "2.0 3.0 %g 0.72" % gap, "dia": "batch", "dia_search-limit": "3 3",
               "dia_batch-limit": "4 2"},
 "amb": T("tables", "amb.json"),
}
json.dump(cfg, open(T("cfg.json"), "w"), indent=1)
print("rover %s, base %s, %04d-%02d-%02d %02d:%02d, mode %s" % (rover, base, y, mo, d, h, mi, mode), file=sys.stderr)
EOF

cd "$RUN"
ARGS="-post"
# the trace keeps every fixed integer (bench/fix-check.py)
[ "${IAR:-1}" = "1" ] && ARGS="$ARGS -iar -trace"
t0=$(date +%s.%N)
set +e
ENGINE_RAN=1  # what the engine writes stays, whatever its status
mark_file "$OUT/felmar.out"
"$FELMAR" -mode rtk "$RUN/cfg.json" $ARGS > "$OUT/felmar.out" 2>&1
rc=$?
set -e
t1=$(date +%s.%N)
if [ $rc -ne 0 ]; then
  echo "felmar failed (status $rc), see $OUT/felmar.out:" >&2
  tail -20 "$OUT/felmar.out" >&2
  exit $rc
fi
say_epochs "$OUT/felmar.out"
POS=$(ls "$RUN"/output/pos_* 2>/dev/null | head -1 || true)
[ -n "$POS" ] || { echo "no position file written" >&2; exit 1; }
awk -v a="$t0" -v b="$t1" 'BEGIN { printf "wall s: %.1f\n", b - a }'
/usr/bin/python3 - "$RUN" "$POS" "${CONVERGE:-300}" "$ROOT" <<'EOF'
import sys, json, math, os
run, pos, converge = sys.argv[1], sys.argv[2], float(sys.argv[3])
sys.path.insert(0, os.path.join(sys.argv[4], "bench"))
from posfile import records, enu_axes
k = json.load(open(run + "/known.json"))
R, B = k["known"][k["rover"]], k["known"][k["base"]]
E, N, U = enu_axes(B)
dot = lambda a, b: sum(x * y for x, y in zip(a, b))
truth = [r - b for r, b in zip(R, B)]
print("known baseline: %.4f m (e %.4f n %.4f u %.4f)" % (math.sqrt(dot(truth, truth)), dot(truth, E), dot(truth, N),
      dot(truth, U)))
rows = [r[:4] for r in records(pos)]
fixed = [r for r in rows if r[2] == 5]
print("epochs: %d, fixed epochs: %d of %d (%.1f %%)" % (len(rows), len(fixed), len(rows),
      100.0 * len(fixed) / max(len(rows), 1)))
late = [r for r in rows if r[0] >= converge]
lf = [r for r in late if r[2] == 5]
print("after %.0f s: fixed %d of %d (%.1f %%)" % (converge, len(lf), len(late), 100.0 * len(lf) / max(len(late), 1)))
first = next((r[0] for r in rows if r[2] == 5), None)
print("first fixed epoch after: %s s" % ("none" if first is None else "%.0f" % first))
def report(tag, sel):
    if not sel: 
        print("%s: no epochs" % tag); return
    errs = {"length": [], "east": [], "north": [], "up": []}
    for _, x, _, _ in sel:
        b = [xi - bi for xi, bi in zip(x, B)]
        d = [bi - ti for bi, ti in zip(b, truth)]
        errs["length"].append(math.sqrt(dot(b, b)) - math.sqrt(dot(truth, truth)))
        errs["east"].append(dot(d, E)); errs["north"].append(dot(d, N)); errs["up"].append(dot(d, U))
    for w, e in errs.items():
        m = sum(e) / len(e)
        rms = math.sqrt(sum(v * v for v in e) / len(e))
        sd = math.sqrt(sum((v - m) ** 2 for v in e) / len(e))
        print("error %s %s: mean %.1f sd %.1f rms %.1f max %.1f mm" % (tag, w, 1e3 * m, 1e3 * sd, 1e3 * rms,
              1e3 * max(abs(v) for v in e)))
report("fixed", lf)
report("float", [r for r in late if r[2] != 5])
EOF
# without resolution there are no fixes, and no trace of them
if [ "${IAR:-1}" = "1" ]; then
  /usr/bin/python3 "$ROOT/bench/fix-check.py" "$POS" "$RUN"/trace/felmar.trace*
fi
