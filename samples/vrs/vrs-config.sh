#!/usr/bin/env bash
# Writes a working configuration of "felmar -mode vrs" for reference
# stations of one day, as the bench scripts write theirs.
#
#   samples/vrs/vrs-config.sh post|realtime DATADIR OUTDIR
#
# DATADIR holds the stations' RINEX 2 or 3 observation files of one day
# (*.??o[.gz] / *_MO.rnx[.gz]) and, for "post", the day's GPS broadcast
# navigation (*.??n[.gz] / *_MN.rnx[.gz]); the GPT2w grid of the troposphere
# model is looked for in $MODELSDIR/gpt2w-1deg (default DATADIR/../models).
# Writes OUTDIR/cfg.json with its tables (GPS L1/L2, the stations of the
# files at their header positions, calibration-free antennas: those of the
# files and ANTENNAS, a comma-separated list of "TYPE            RADOME"
# names, e.g. those of the region's sites), and:
# - post: the files under the pattern names of obs/ and broad/, an empty
#   baselines table (observations moved geometrically) and reqs.json, one
#   virtual station VRS1 10 m east of the first station; run in OUTDIR
#     felmar -mode vrs cfg.json -post -debug -vinput reqs.json
#   (HOURS, default 1: the span from the first epoch; the interval is the
#   files' own sampling);
# - realtime: "interval" 1, the stations coming from the region document:
#     felmar -mode vrs cfg.json -url HOST:PORT/CHANNEL
set -euo pipefail

if [ $# -ne 3 ] || { [ "$1" != post ] && [ "$1" != realtime ]; }; then
  echo "usage: $0 post|realtime DATADIR OUTDIR" >&2
  exit 2
fi
KIND=$1
shift
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
[ -d "$1" ] || { echo "data folder not found: $1" >&2; exit 1; }
DATA=$(cd "$1" && pwd)
MODELS=${MODELSDIR:-$DATA/../models}
GRID=$(ls "$MODELS"/gpt2w-1deg/*.grd.gz "$MODELS"/gpt2w-1deg/*.grd 2>/dev/null | head -1 || true)
[ -n "$GRID" ] || { echo "no GPT2w grid in $MODELS/gpt2w-1deg (set MODELSDIR)" >&2; exit 1; }

# Every input is read before OUTDIR is touched; OUTDIR is then new, empty or
# holds only what this script wrote there before (listed in its
# .vrs-config-files), which it replaces: anything else stops it, nothing
# removed.
MODELS="$MODELS" /usr/bin/python3 - "$KIND" "$2" "$ROOT" "$DATA" "$GRID" <<'EOF'
import sys, os, json, datetime, glob
kind, out, root, data, grid = sys.argv[1:6]
sys.path.insert(0, os.path.join(root, "bench"))
from rinexepochs import RinexError, epochs, header_end, read_bytes, read_text, sampling
T = lambda *p: os.path.join(os.path.abspath(out), *p)
obsfiles = sorted(glob.glob(os.path.join(data, "*.[0-9][0-9][oO]*")) + glob.glob(os.path.join(data, "*_MO.rnx*")))
navfiles = sorted(glob.glob(os.path.join(data, "*.[0-9][0-9][nN]*")) + glob.glob(os.path.join(data, "*_MN.rnx*")))
if not obsfiles:
    sys.exit("no observation file in %s" % data)
if kind == "post" and not navfiles:
    sys.exit("no broadcast navigation file in %s" % data)
stations = {}
try:
    for path in obsfiles:
        lines = read_text(path)
        hdr = {"path": path}
        if kind == "post":
            hdr["lines"] = lines  # copied to OUTDIR/obs below
        for line in lines[:header_end(lines, path)]:
            lab = line[60:].strip()
            if lab == "MARKER NAME": hdr["name"] = line[:4].upper()
            elif lab == "APPROX POSITION XYZ": hdr["xyz"] = [float(v) for v in line[:42].split()]
            elif lab == "REC # / TYPE / VERS": hdr["rcv"] = line[20:40]
            elif lab == "ANTENNA: DELTA H/E/N": hdr["hen"] = [float(v) for v in line[:42].split()]
            elif lab == "ANT # / TYPE": hdr["ant"] = line[20:40]
        first = next((e for e in epochs(lines, path) if e.flag <= 1), None)
        if first is None:
            sys.exit("%s: no observation epoch" % path)
        hdr["t0"] = first.time
        hdr["step"] = sampling(path)
        name = hdr.get("name") or os.path.basename(path)[:4].upper()
        if "xyz" not in hdr:
            sys.exit("%s: no APPROX POSITION XYZ" % path)
        stations[name] = hdr
except RinexError as e:
    sys.exit(str(e))
from leaptable import LeapError, engine_table, find
try:
    leap = engine_table(find(os.environ["MODELS"]))
    grid_bytes = read_bytes(grid)
except (LeapError, RinexError) as e:
    sys.exit(str(e))
names = sorted(stations)
y, mo, d, h, mi, s = stations[names[0]]["t0"]
doy = (datetime.date(y, mo, d) - datetime.date(y, 1, 1)).days + 1
texts = {}
if kind == "post":
    try:
        for n in names:
            texts[T("obs", "%s%03d0.%02do" % (n.lower(), doy, y % 100))] = stations[n]["lines"]
        texts[T("broad", "brdc%03d0.%02dn" % (doy, y % 100))] = read_text(navfiles[0])
    except OSError as e:
        sys.exit(str(e))

# OUTDIR: new, empty, or what this script wrote there before and nothing else
LIST = ".vrs-config-files"
out = os.path.abspath(out)
if os.path.lexists(out) and not os.path.isdir(out):
    sys.exit("%s is not a folder" % out)
written = set()
if os.path.isdir(out):
    try:
        with open(os.path.join(out, LIST)) as f:
            written = set(f.read().splitlines())
    except FileNotFoundError:
        pass
    present = []
    for top, dirs, files in os.walk(out):
        for f in dirs + files:
            rel = os.path.relpath(os.path.join(top, f), out)
            if rel != LIST and rel not in written:
                present.append(rel)
    # a folder of the user's is named by the files in it
    present = [p for p in present if not any(q.startswith(p + os.sep) for q in present)]
    if present:
        present.sort()
        sys.exit("%s holds files this script did not write (%s%s): nothing removed; move them away or name a new "
                 "OUTDIR" % (out, ", ".join(present[:5]), ", ..." if len(present) > 5 else ""))
    # its own earlier set-up: files first, then the folders, deepest first
    for rel in sorted(written, key=lambda r: -r.count(os.sep)):
        p = os.path.join(out, rel)
        if os.path.isdir(p) and not os.path.islink(p):
            os.rmdir(p)
        elif os.path.lexists(p):
            os.remove(p)
written = []
def made(path):
    written.append(os.path.relpath(path, out))
    return path
def put(path, text):
    with open(made(path), "w") as f:
        f.write(text)
os.makedirs(out, exist_ok=True)
for sub in ("obs", "external", "broad", "trace", "qclog", "output", "tables"):
    os.mkdir(made(T(sub)))
with open(made(T("tables", "gpt2w.grd")), "wb") as dst:
    dst.write(grid_bytes)

sats = ["G%02d" % k for k in range(1, 33)]
obj = ["+Satellite used"] + [" %s GPS    X   CLK 0 30" % p for p in sats] + ["-Satellite used", "+Station used"]
coo = ""
for n in names:
    x = stations[n]["xyz"]
    obj.append(" %s K NONE CLK" % n)
    coo += " %s_POS %15.4f %15.4f %15.4f\n" % (n, x[0], x[1], x[2])
    coo += " %s_SIG %8.4f %8.4f %8.4f%54s%8.2f %8.2f %8.2f\n" % (n, 0.001, 0.001, 0.001, "", 10.0, 10.0, 10.0)
    hen = (stations[n].get("hen") or [0, 0, 0])[:3]
    enu = (" %s_ENU %.4f %.4f %.4f" % (n, hen[1], hen[2], hen[0])).ljust(58) + stations[n].get("rcv", " " * 20)
    coo += enu.ljust(85) + "ANTNONE".ljust(16) + "NONE\n"
obj.append("-Station used")
put(T("tables", "object.txt"), "\n".join(obj) + "\n")
put(T("tables", "stacoo.txt"), coo)
# calibration-free antennas, satellites' and stations' alike
nav = ["+PART 1 satellites", "PRN  SVN  BLOCK", "---", "c", "c", "c"]
nav += ["%s  %03d  ANTNONE               1990-036A  1990-07-16 00:00:00                       1633.0     0" %
        (p, int(p[1:])) for p in sats]
nav += ["+PART 2 sensors", "PRN", "---", "c", "c", "c"]
put(T("tables", "satnav.txt"), "\n".join(nav) + "\n")
# the stations' antennas (their files' and those named in ANTENNAS) read as
# ANTNONE: no calibration
ants = []
for n in names:
    a = stations[n].get("ant", "").rstrip()
    if a and a[:16].strip() not in ("", "-", "Unknown"):
        ants.append(a[:16].ljust(16) + (a[16:20].strip() or "NONE"))
for a in os.environ.get("ANTENNAS", "").split(","):
    if a.strip():
        ants.append(a[:16].ljust(16) + (a[16:20].strip() or "NONE"))
put(T("tables", "antnam.txt"), "MAIN %-16sNONE\n" % "ANTNONE" +
                                       "".join("     %s\n" % a for a in dict.fromkeys(ants)))
put(T("tables", "qlbfln.txt"), "rnxo -STANAM--DDD-0.-YY-o\nlog log_-YYYY--DDD-_-STANAM-\n")
put(T("tables", "leapsec.txt"), leap)
# the real-time station table: every station, no stream command of its own
# (real-time streams come with the region document)
put(T("tables", "rtconfigs.txt"), json.dumps({"bnc-delay": "0", "obs-delay": "5", "obs-sync": "false",
                                              "obs": {n: {"url": "", "gga": ""} for n in names}}) + "\n")
# no baseline atmosphere: the observations are moved geometrically
put(T("tables", "baselines.txt"), "")
empty = T("tables", "empty.txt")
put(empty, "")
keys = ["object", "stacoo", "satnav", "antnam", "antpcv", "gptgrd", "leapsc", "ocload", "jpleph", "ut1t96",
        "ut1t03", "ut1t10", "qlbfln", "polut1", "corrp1c1", "database", "corrDCB", "gptgrd_w", "subnet",
        "baselines", "rtconfigs", "corrStaDCB"]
files = {k: [empty] for k in keys}
for k, f in (("object", "object.txt"), ("stacoo", "stacoo.txt"), ("satnav", "satnav.txt"), ("antnam", "antnam.txt"),
             ("leapsc", "leapsec.txt"), ("gptgrd_w", "gpt2w.grd"), ("gptgrd", "gpt2w.grd"), ("qlbfln", "qlbfln.txt"),
             ("rtconfigs", "rtconfigs.txt"), ("baselines", "baselines.txt")):
    files[k] = [T("tables", f)]
put(T("tables", "tables.json"), json.dumps({"files": files}, indent=1))

if kind == "post":
    for path, lines in texts.items():
        put(path, "\n".join(lines) + "\n")
    interval = max(st["step"] or 1.0 for st in stations.values())
    span = int(float(os.environ.get("HOURS", "1")) * 3600)
    x = stations[names[0]]["xyz"]
    # 10 m east of the first station
    import math
    lon = math.atan2(x[1], x[0])
    v = [x[0] - 10 * math.sin(lon), x[1] + 10 * math.cos(lon), x[2]]
    put(T("reqs.json"), json.dumps({"reqs": [["VRS1", "%.4f %.4f %.4f" % tuple(v)]]}))
    when = "%d %d %d %d %d %d %d" % (y, mo, d, h, mi, s, span)
else:
    interval = 1.0
    now = datetime.datetime.utcnow()
    when = "%d %d %d 0 0 0 86400" % (now.year, now.month, now.day)
fq = "GPS:L1_L2"
cfg = {
 "path": {"broad": "broad/brdc-DDD-0.-YY-n", "trace": T("trace"), "obs": "obs", "external": T("external"),
          "qclog": T("qclog"), "output": T("output")},
 "files": T("tables", "tables.json"),
 "common": {"time": when, "interval": "%g" % interval, "ztdpri": "ZTD_NONE", "ztdmodel": "ZTD:60",
   "obsused": "PHASE+CODE", "noisecoef": "1000 1000", "refpoint": "APC_ITRF", "yawmodel": "MODEL",
   "freqobs": fq, "freqused": fq, "threads": "1", "obscomb": "IF", "orbitcfg": "none",
   "orbitmutex": T("orbit.lock"),
   "dcbmodel": {"p1p2_dcb": "NONE 0 0", "icb_dcb": "NONE 0 0", "isb_dcb": "NONE 0 0"},
   "ionmodel": "ION_NONE", "ionpri": "ION_NONE", "ambmode": "CONT",
   "orbtype": ["ORB_POSTBRD"], "clktype": ["CLK_POSTBRD"], "tracelevel": "0"},
 "dcbdatum": {"dcbtype": "NONE", "clockdatum": fq, "ifpb_cor": "IFPB_NONE"},
 "threshold": {"turboedit": "2.0 3.0 %g 0.72" % max(20.0, 2.0 * interval), "dia": "NONE",
               "dia_search-limit": "1 1", "dia_batch-limit": "1 1"},
}
put(T("cfg.json"), json.dumps(cfg, indent=1))
put(os.path.join(out, LIST), "\n".join(written) + "\n")
print("%s: %s, stations %s, interval %g s" % (T("cfg.json"), kind, " ".join(names), interval), file=sys.stderr)
EOF
