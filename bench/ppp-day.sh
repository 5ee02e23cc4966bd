#!/usr/bin/env bash
# Static float PPP of one station-day with precise orbits and clocks.
#
#   bench/ppp-day.sh DATADIR OUTDIR
#
# DATADIR holds one station-day: one file of RINEX 3 or 2 observations (*_MO.rnx[.gz],
# *.??o[.gz] or *.??O[.gz]), the broadcast navigation (*_MN.rnx[.gz] or a
# RINEX 2 *.??n / *.??g file; it gives the GLONASS channels when the
# observation header has no "GLONASS SLOT / FRQ #"), SP3 orbits of the day
# and its neighbours (*.SP3[.gz] / *.sp3, SP3-a/b/c ids without a system
# letter are GPS), the RINEX clocks of the day (*.CLK[.gz] / *.clk) and an
# ANTEX file (*.atx[.gz]) with the station's antenna and the satellites'
# calibrations. The models (Sun/Moon ephemeris de-erfa/, GPT2w grid
# gpt2w-1deg/) are looked for in $MODELSDIR, by default DATADIR/../models.
# Products are placed by the days of their records, whatever their names
# say: a file of several days serves each of them. Without SP3 or clock
# records of the processed day itself the run stops with a message and
# status 1.
#
# Writes the engine's configuration and tables into OUTDIR, runs
# "felmar -mode ppp CFG -post -orbclksav 300" there and prints the final static position
# ("final XYZ: x y z", to 0.1 mm) and the wall time of the run ("wall s: t");
# on stderr the engine's lines on the day's epochs (those without satellite
# orbits or clocks, the station's epochs estimated of those read, the epoch
# records of its file skipped, the count of the engine's warnings) and on an
# a-priori position it replaced.
#
# Environment: FELMAR (program, default build/bin/felmar of this tree),
# SYSTEMS (default "G"; letters of G R E C J), HOURS (processed span, default
# 24: the whole day up to 23:59:30), EXTRA (further command-line switches,
# e.g. "-dia"). bench/ppp-variants.py writes variants of a day (clocks
# thinned to 15 min or interpolated from those samples, RINEX 2 with SP3-c).
# IAR_BIAS (a SINEX-BIAS OSB file, GPS only): runs with "-iar", the wide
# lanes fixed by the Melbourne-Wuebbena filter, the narrow lanes by the
# search, the file turned into the daily bias file of the external
# directory by bench/osb-bias.py; prints the fixing rate "fixed epochs: k
# of n" (epochs whose every candidate ambiguity was fixed), the partly fixed
# epochs and the mean share of ambiguities fixed, the resolution's cost per
# epoch, the first fixed epoch, the fixed epochs whose integers a later fix
# of the same arcs contradicts ("fixes later rejected: k of n",
# bench/fix-check.py) and, with REF ("X Y Z" of the station, metres), the
# east/north/up errors of the fixed epochs after CONVERGE seconds (default
# 900) ("error fixed east: mean sd rms" in mm), then of every epoch after
# it, fixed or float ("error all east: ..."). MODE: S static (default), K
# kinematic (a new position every epoch).
#
# The antenna file of DATADIR is taken before the models' one (it says which);
# satellites take the SVN of the day from a SINEX-BIAS file of DATADIR when
# one names them, and the engine leaves out (and the script names) those
# without a calibration of their own.
set -euo pipefail

BENCH_MODES='S|K|F'  # the station's position letters this script takes (F: fixed)
. "$(dirname "$0")/day-paths.sh"
SYSTEMS=${SYSTEMS:-G}
HOURS=${HOURS:-24}
EXTRA=${EXTRA:-}
IAR_BIAS=${IAR_BIAS:-}
[ -z "$IAR_BIAS" ] || [ -r "$IAR_BIAS" ] || { echo "bias file not readable: $IAR_BIAS" >&2; exit 1; }
[ -z "$IAR_BIAS" ] || EXTRA="$EXTRA -iar -trace"

[ -d "$MODELS" ] || { echo "models folder not found: $MODELS (set MODELSDIR)" >&2; exit 1; }

first() { for f in "$@"; do [ -e "$f" ] && { echo "$f"; return 0; }; done; return 1; }
shopt -s nullglob
OBSS=("$DATA"/*_MO.rnx.gz "$DATA"/*_MO.rnx "$DATA"/*.[0-9][0-9][oO].gz "$DATA"/*.[0-9][0-9][oO].Z
  "$DATA"/*.[0-9][0-9][oO])
[ ${#OBSS[@]} -gt 0 ] || { echo "no observation file in $DATA" >&2; exit 1; }
# one station-day: of two files the first by name was taken, naming neither
if [ ${#OBSS[@]} -gt 1 ]; then
  echo "${#OBSS[@]} observation files in $DATA: ${OBSS[*]}: one station-day is processed; move all but one away" >&2
  exit 1
fi
OBS=${OBSS[0]}
# An antenna file of the data folder (assembled for its day) before the
# models' 2011 one, whose PRN entries end nowhere.
ATX=$(first "$DATA"/*.atx.gz "$DATA"/*.atx "$MODELS"/models-antex/igs05_1627.atx.gz) ||
  { echo "no ANTEX file" >&2; exit 1; }
case "$ATX" in "$DATA"/*) echo "antenna file: $ATX (data folder)" >&2 ;; *) echo "antenna file: $ATX (models)" >&2 ;; esac
BIAS=("$DATA"/*.BIA.gz "$DATA"/*.BIA "$DATA"/*.bia.gz "$DATA"/*.bia)
NAV=$(first "$DATA"/*_MN.rnx.gz "$DATA"/*_MN.rnx "$DATA"/*.[0-9][0-9][nNgG].gz "$DATA"/*.[0-9][0-9][nNgG].Z \
  "$DATA"/*.[0-9][0-9][nNgG] || true)
# ".Z" (compress) files are read by gzip too; IGS clocks may be "*.clk_30s".
SP3S=("$DATA"/*.SP3.gz "$DATA"/*.SP3 "$DATA"/*.sp3.gz "$DATA"/*.sp3.Z "$DATA"/*.sp3)
CLKS=("$DATA"/*.CLK.gz "$DATA"/*.CLK "$DATA"/*.clk.gz "$DATA"/*.clk.Z "$DATA"/*.clk
  "$DATA"/*.clk_30s.gz "$DATA"/*.clk_30s.Z "$DATA"/*.clk_30s)
[ ${#SP3S[@]} -gt 0 ] || { echo "no SP3 file in $DATA" >&2; exit 1; }
[ ${#CLKS[@]} -gt 0 ] || { echo "no clock file in $DATA" >&2; exit 1; }
DE=$(first "$MODELS"/de-erfa/de-erfa-2009-2023.32576 "$MODELS"/de-erfa/*.32576) ||
  { echo "no Sun/Moon ephemeris in $MODELS/de-erfa" >&2; exit 1; }
GRID=$(first "$MODELS"/gpt2w-1deg/*.grd.gz "$MODELS"/gpt2w-1deg/*.grd) ||
  { echo "no GPT2w grid in $MODELS/gpt2w-1deg" >&2; exit 1; }
BLQ=$(first "$MODELS"/models-oceanload-blq/NTUA.BLQ "$MODELS"/models-oceanload-blq/*.blq || true)

cat_any() { case "$1" in *.gz | *.Z) gzip -dc "$1" ;; *) cat "$1" ;; esac; }

# The observation header before anything is written: a record that does
# not read or is missing ends the script with OUTDIR as it was.
cat_any "$OBS" | /usr/bin/python3 -c '
import sys, os
sys.path.insert(0, os.path.join(sys.argv[1], "bench"))
import rinexhead
from rinexepochs import RinexError
data = sys.stdin.buffer.read()
try:
    rinexhead.read(sys.argv[2], rinexhead.text_lines(sys.argv[2], data), need=("xyz", "t0", "ant", "hen"), say=False)
except RinexError as e:
    sys.exit(str(e))
' "$ROOT" "$OBS" || exit 1

own_file "$OUT/felmar.out"
fresh_folder "$OUT/run"
mkdir -p "$OUT/run"/{obs,external,broad,trace,qclog,output,tables}
RUN=$OUT/run
cat_any "$ATX" > "$RUN/tables/antex.atx"
case "$GRID" in *.gz) gzip -dc "$GRID" > "$RUN/tables/gpt2w.grd" ;; *) cp "$GRID" "$RUN/tables/gpt2w.grd" ;; esac
cat_any "$OBS" > "$RUN/tables/obs.rnx"
# GLONASS channels come from the observation header or, without its record,
# from the navigation file.
if [ -n "$NAV" ]; then cat_any "$NAV" > "$RUN/tables/nav.rnx"; else : > "$RUN/tables/nav.rnx"; fi
# SP3 and clock products under the engine's daily names (GPS week and day),
# by the days their records cover, not by their names: each day takes the
# file with the most records of it; a file of several days gives each day
# its own records.
daily_names() { python3 - "$RUN" "$@" <<'EOF'
import sys, datetime, os, shutil
run, kind, args = sys.argv[1], sys.argv[2], sys.argv[3:]
what = "SP3" if kind == "sp3" else "clock"
def day_of(line):
    try:
        if kind == "sp3":
            v = line[1:].split()[:6]
        else:
            # "AS G01  2020  6 25 ..."; RINEX clock 3.04 names take 9 characters
            v = line[3:].split()[1:7]
        y, m, d, h, mi = (int(x) for x in v[:5])
        return datetime.date(y, m, d), (h, mi, float(v[5]))
    except (ValueError, IndexError):
        return None, None
def records(path):
    """Header lines, the records, each [day, time, lines], and the line
    numbers of record lines whose date does not read (day None)."""
    with open(path, errors="replace") as f:
        lines = f.read().splitlines()
    if kind == "clk":
        body = next((i + 1 for i, l in enumerate(lines) if "END OF HEADER" in l[60:]), len(lines))
    else:
        body = next((i for i, l in enumerate(lines) if l.startswith("*")), len(lines))
    head, recs, bad = lines[:body], [], []
    last = None
    for at, l in enumerate(lines[body:], body + 1):
        starts = l.startswith("*") if kind == "sp3" else (l[:2].isalpha() and l[2:3] == " ")
        if starts:
            day, t = day_of(l)
            if day is not None and kind == "sp3":
                # an epoch out of time order would be placed on its own day
                # and leave a gap in the day it stood in
                if last and (day, t) <= last[1]:
                    print("%s: line %d: an SP3 epoch of %s %02d:%02d not after the one of line %d (%s %02d:%02d): "
                          "the epochs are out of time order" % (name_of(path), at, day.isoformat(), t[0], t[1],
                          last[0], last[1][0].isoformat(), last[1][1][0], last[1][1][1]), file=sys.stderr)
                    sys.exit(1)
                last = (at, (day, t))
            if day is None:
                # kept in its place: it once ended the reading, and the records
                # after it were dropped in silence
                bad.append(at)
            recs.append([day, t, [l]])
        elif recs and not (kind == "sp3" and l.startswith("EOF")):
            recs[-1][2].append(l)
    return head, recs, bad
name_of = lambda tmp: dict(zip(args[::2], args[1::2])).get(tmp, tmp)
files = []
for k in range(0, len(args), 2):
    tmp, name = args[k], args[k + 1]
    head, recs, bad = records(tmp)
    counts = {}
    for r in recs:
        if r[0] is not None and (kind == "sp3" or r[2][0].startswith("AS ")):
            counts[r[0]] = counts.get(r[0], 0) + 1
    if not counts:
        print("%s: no readable %s epoch" % (name, what), file=sys.stderr)
        sys.exit(1)
    days = sorted(counts)
    # a daily file that repeats the next day's first epoch stays that day's
    last = [r for r in recs if r[0] == days[-1]]
    if len(days) > 1 and all(r[1][:2] == (0, 0) and r[1][2] == 0.0 for r in last):
        del counts[days[-1]]
    if bad and len(counts) > 1:
        # a record of no readable date in a file of several days belongs to
        # none (a file of one day goes to felmar whole, which names it)
        print("%s: line %d: a %s record line whose date does not read (%d such lines): the file holds records of "
              "%s to %s and this one's day is not known" % (name, bad[0], what, len(bad), min(counts).isoformat(),
                                                            max(counts).isoformat()), file=sys.stderr)
        sys.exit(1)
    files.append((tmp, name, head, recs, counts))
best = {}
for n, (tmp, name, head, recs, counts) in enumerate(files):
    for day, c in counts.items():
        # ties: the later file, as a later copy replaced an earlier one
        if day not in best or c >= files[best[day]][4][day]:
            best[day] = n
def gps_day(day):
    return (day - datetime.date(1980, 1, 6)).days
for day, n in sorted(best.items()):
    tmp, name, head, recs, counts = files[n]
    dest = os.path.join(run, "external", "tqz%04d%d.%s" % (gps_day(day) // 7, gps_day(day) % 7, kind))
    if len(counts) == 1:
        shutil.copyfile(tmp, dest)
        continue
    own = [r for r in recs if r[0] == day]
    head = list(head)
    if kind == "sp3" and len(head) >= 2:
        # the header's first epoch and count name the day's own records
        h, mi, s = own[0][1]
        t0 = datetime.datetime(day.year, day.month, day.day, h, mi) + datetime.timedelta(seconds=s)
        head[0] = head[0][:3] + "%4d %2d %2d %2d %2d %11.8f %7d" % (t0.year, t0.month, t0.day, t0.hour, t0.minute,
                                                                   t0.second + t0.microsecond * 1e-6, len(own)) + head[0][39:]
        g = t0 - datetime.datetime(1980, 1, 6)
        sow = (g.days % 7) * 86400 + g.seconds + g.microseconds * 1e-6
        mjd = (t0.date() - datetime.date(1858, 11, 17)).days
        frac = (t0 - datetime.datetime(t0.year, t0.month, t0.day)).total_seconds() / 86400.0
        head[1] = "## %4d %15.8f" % (g.days // 7, sow) + head[1][23:39] + "%5d %15.13f" % (mjd, frac) + head[1][60:]
    with open(dest, "w") as f:
        f.write("\n".join(head + [l for r in own for l in r[2]] + (["EOF"] if kind == "sp3" else [])) + "\n")
    print("%s file %s: its records of %s as %s" % (what, name, day.isoformat(), os.path.basename(dest)),
          file=sys.stderr)
for tmp, *_ in files:
    os.remove(tmp)
EOF
}
for kind in sp3 clk; do
  if [ $kind = sp3 ]; then LIST=("${SP3S[@]}"); else LIST=("${CLKS[@]}"); fi
  ARGS=()
  for k in "${!LIST[@]}"; do
    cat_any "${LIST[$k]}" > "$RUN/tables/$kind.$k.tmp"
    ARGS+=("$RUN/tables/$kind.$k.tmp" "${LIST[$k]}")
  done
  daily_names $kind "${ARGS[@]}"
done

# Configuration, tables and the observation file under its pattern name.
ANTEX_NAME=$ATX NAV_NAME=${NAV:-} python3 - "$RUN" "$ROOT" "$DE" "${BLQ:-}" "$SYSTEMS" "$HOURS" "$OBS" "$IAR_BIAS" "${BIAS[@]}" <<'EOF'
import sys, os, json, datetime, glob, re, subprocess
run, root, de, blq, systems, hours = sys.argv[1:7]
iar_bias = sys.argv[8]
bias_files = sys.argv[9:]
T = lambda *p: os.path.join(run, *p)

# Observation header: station, antenna, eccentricity, a-priori position, first epoch.
sys.path.insert(0, os.path.join(root, "bench"))
import rinexhead
from rinexepochs import RinexError
try:
    with open(T("tables", "obs.rnx"), "rb") as f:
        hdr = rinexhead.read(sys.argv[7], rinexhead.text_lines(sys.argv[7], f.read()), need=("xyz", "t0", "ant", "hen"))
except (RinexError, OSError) as e:
    sys.exit(str(e))
chan = hdr["chan"]
# Without a marker name: the station part of the file name.
name = hdr.get("name") or os.path.basename(sys.argv[7])[:4].upper()
y, mo, d = hdr["t0"][:3]
doy = (datetime.date(y, mo, d) - datetime.date(y, 1, 1)).days + 1
os.replace(T("tables", "obs.rnx"), T("obs", "%s%03d0.%02do" % (name.lower(), doy, y % 100)))

# Precise orbits and clocks of the processed day itself are required.
gd = (datetime.date(y, mo, d) - datetime.date(1980, 1, 6)).days
for kind, what in (("sp3", "SP3 orbit"), ("clk", "clock")):
    need = T("external", "tqz%04d%d.%s" % (gd // 7, gd % 7, kind))
    if not os.path.exists(need):
        print("no %s file for %04d-%02d-%02d (day %03d) among the products" % (what, y, mo, d, doy), file=sys.stderr)
        sys.exit(1)
if not os.path.exists(T("external", "tqz%04d%d.sp3" % ((gd + 1) // 7, (gd + 1) % 7))):
    print("note: no SP3 file of the next day: epochs after the day's last orbit sample have no orbits",
          file=sys.stderr)

# Without the header record: the frequency numbers of the navigation file's
# GLONASS records (RINEX 3 "R01 ..." or RINEX 2 GLONASS files).
if not chan:
    with open(T("tables", "nav.rnx")) as f:
        lines = f.read().splitlines()
    glo2 = any("GLONASS" in l[20:40] and "RINEX VERSION" in l[60:] for l in lines[:3])
    body = next((i + 1 for i, l in enumerate(lines) if "END OF HEADER" in l[60:]), len(lines))
    num = re.compile(r"-?\d*\.\d+[eEdD][+-]\d+")
    navname = os.environ.get("NAV_NAME") or "navigation file"
    nav_at = {}
    for i in range(body, len(lines) - 2):
        l = lines[i]
        m = re.match(r"R(\d\d) \d{4} ", l) or (re.match(r"([ \d]\d) [ \d]\d [ \d]\d ", l) if glo2 else None)
        if not m or not l[:2].strip():
            continue
        vals = num.findall(lines[i + 2])
        if len(vals) >= 4:
            sat, k = "R%02d" % int(m.group(1)), int(round(float(vals[3].replace("D", "E").replace("d", "E"))))
            # the frequency number sets the satellite's wavelengths
            if not -7 <= k <= 6:
                sys.exit("%s: line %d: the GLONASS record of %s gives the frequency number %d, none a satellite has "
                         "(-7 to +6)" % (navname, i + 3, sat, k))
            if nav_at.setdefault(sat, (k, i + 3))[0] != k:
                sys.exit("%s: line %d: the GLONASS record of %s gives the frequency number %d, the one of line %d "
                         "gives %d: which is its own is not known" % (navname, i + 3, sat, k,
                                                                      nav_at[sat][1], nav_at[sat][0]))
            chan.setdefault(sat, k)

# Satellites: those with a precise orbit and a clock. Each one's SVN on the
# day comes from a SINEX-BIAS file of the data folder when one names it, else
# from the antenna file's entry of its PRN valid on the day; its block type
# from the antenna entry of that SVN. The engine takes only the entry of a
# satellite's own SVN and leaves out, naming them, satellites without one.
day = datetime.datetime(y, mo, d, 12)
import antexscan
try:
    entries = antexscan.satellites(T("tables", "antex.atx"), os.environ.get("ANTEX_NAME"))
except RinexError as e:
    sys.exit(str(e))
sats = {}
for e in entries:
    if e.get("from", day) <= day < e.get("until", datetime.datetime(2100, 1, 1)):
        sats[e["prn"]] = e
svn_of = {}
sys.path.insert(0, os.path.join(root, "bench"))
from rinexepochs import RinexError, read_text
for b in bias_files:
    try:
        blines = read_text(b)
    except RinexError as e:
        sys.exit(str(e))
    for line in blines:
        # " OSB  G063 G01 ..." (SINEX-BIAS: SVN, then PRN)
        if len(line) > 15 and line[1:4] in ("OSB", "DSB", "ISB") and re.match(r"[GRECJ]\d{3}$", line[6:10]) \
                and re.match(r"[GRECJ]\d\d$", line[11:14]):
            svn_of.setdefault(line[11:14], line[7:10])
def entry_of(p):
    """The antenna entry of satellite p's SVN on the day; None without one."""
    svn = svn_of.get(p) or (sats[p]["svn"][1:] if p in sats and len(sats[p]["svn"]) > 3 else None)
    if svn is None:
        return sats.get(p), None
    own = [e for e in entries if e["prn"] == p and e["svn"][1:] == svn]
    return (own[-1] if own else None), svn
prod = set()
for f in glob.glob(T("external", "*.sp3")):
    with open(f) as s:
        for line in s:
            # SP3-a/b/c: GPS satellites without a system letter ("P  1")
            if line.startswith("P") and len(line) > 4:
                prod.add((line[1] if line[1] != " " else "G") + line[2:4].replace(" ", "0"))
clk = set()
for f in glob.glob(T("external", "*.clk")):
    with open(f) as s:
        for line in s:
            if line.startswith("AS "): clk.add(line[3:6])
use = sorted(p for p in prod & clk if p[0] in systems)
sysword = {"G": "GPS", "R": "GLS", "E": "GAL", "C": "BD3", "J": "QZS"}
if "R" in systems:
    nochan = [p for p in use if p[0] == "R" and p not in chan]
    if nochan:
        print("no GLONASS frequency channel (observation header or navigation file) for %s: left out"
              % " ".join(nochan), file=sys.stderr)
    use = [p for p in use if p[0] != "R" or p in chan]

obj = ["+Satellite used"]
nav = ["+PART 1 satellites", "PRN  SVN  BLOCK", "---", "c", "c", "c"]
for p in use:
    s, svn = entry_of(p)
    s = s or {"type": "NO CALIBRATION", "cospar": ""}
    if svn is None:
        svn = s["svn"][1:] if len(s.get("svn", "")) > 3 else s.get("svn", "")
    obj.append(" %s %s    X   NONE 0 0" % (p, sysword[p[0]]))
    # the satellite's record holds for the whole day
    start = min(s.get("from", day), day - datetime.timedelta(days=2)).strftime("%Y-%m-%d %H:%M:%S")
    until = max(s.get("until", datetime.datetime(2099, 12, 31)), day + datetime.timedelta(days=2)).strftime("%Y-%m-%d %H:%M:%S")
    nav.append("%s  %3s  %-20s  %-9s  %19s  %19s  %6.1f  %4d" % (p, (svn or "   ")[-3:], s["type"].replace(" ", "~"),
               s["cospar"] or "0000-000A", start, until, 1000.0, chan.get(p, 0)))
nav += ["+PART 2 sensors", "PRN", "---", "c", "c", "c"]
obj.append("-Satellite used")
obj.append("+Station used")
clk = " ".join(["9000 9000"] * 7)
noise = " ".join(["0.30 0.003"] * 7)
# type S: static; receiver clocks; 7 deg cutoff; ZTD 0.5 m a priori and
# 2e-4 m/sqrt(s); slant ionosphere 20 m, 20 m/sqrt(s); code and phase sigmas
obj.append(" %s %s NONE CLK %s %s NONE 0.5 0.0002 0 0 20 20 %s" % (name, os.environ.get("MODE", "S"), clk, os.environ.get("CUTOFF", "7"),
                                                                 noise))
obj.append("-Station used")
open(T("tables", "object.txt"), "w").write("\n".join(obj) + "\n")
open(T("tables", "satnav.txt"), "w").write("\n".join(nav) + "\n")

x, yy, z = hdr["xyz"]
h, e, n = (hdr.get("hen") or [0, 0, 0])[:3]
ant = hdr["ant"]
pos = " %s_POS %15.4f %15.4f %15.4f\n" % (name, x, yy, z)
sig = " %s_SIG %8.4f %8.4f %8.4f%54s%8.2f %8.2f %8.2f\n" % (name, 100.0, 100.0, 100.0, "", 1.0, 1.0, 1.0)
enu = (" %s_ENU %.4f %.4f %.4f" % (name, e, n, h)).ljust(58) + hdr["rcv"]
enu = enu.ljust(85) + ant
open(T("tables", "stacoo.txt"), "w").write(pos + sig + enu + "\n")
antname = ant.strip()
open(T("tables", "antnam.txt"), "w").write("MAIN %s\n     %s\n" % (ant, ant))
open(T("tables", "qlbfln.txt"), "w").write("rnxo -STANAM--DDD-0.-YY-o\nlog log_-YYYY--DDD-_-STANAM-\n"
    "clk fmr-WWWWD-.clk\npos pos_-YYYY--DDD-\nres res_-YYYY--DDD-\n")
from leaptable import LeapError, engine_table
try:
    open(T("tables", "leapsec.txt"), "w").write(engine_table(os.environ["LEAP_LIST"]))
except LeapError as e:
    sys.exit(str(e))
open(T("tables", "rtconfigs.txt"), "w").write('{"obs": {}}\n')
# Float solution: every ambiguity section present, resolution off.
amb = {"upd_switch": "off", "cutoff_amb": "15", "fixmode": "lambda", "upd_type": "comb", "amb_type": "raw",
       "analyse": {"minseccommon": "600", "decision": "1000 0.25 0.35"},
       "lambda": {"minseccommon": "1200", "success_rate": "0.999", "syslam": "GEC", "fix_individual": "true"},
       "hold": ["20", "0.5", "3"], "resolution": "off", "comb": ""}
json.dump({"amb": {"ewl": amb, "wl": amb, "n1": dict(amb, amb_type="NL"), "osb_switch": "off"}},
          open(T("tables", "amb.json"), "w"), indent=1)
dcbtype = "NONE"
if iar_bias:
    # Wide lanes from the Melbourne-Wuebbena filter, narrow lanes searched;
    # the OSB record only decides which satellites take part.
    if systems != "G":
        sys.exit("IAR_BIAS: GPS only (SYSTEMS=G)")
    pair = "GPS:L1_L2"
    def section(amb_type, res):
        return {"upd_switch": "off", "cutoff_amb": "15", "fixmode": "lambda", "upd_type": "comb",
                "amb_type": amb_type, "analyse": {"minseccommon": "600", "decision": "0.2 0.25 0.35",
                "smoothconfig": T("tables", "smooth.json")},
                "lambda": {"minseccommon": "600", "success_rate": "0.99", "syslam": systems, "fix_individual": "false"},
                "hold": ["20", "0.5", "3"], "resolution": res, "comb": pair}
    amb = {"amb": {"ewl": section("raw", "off"), "wl": section("mw", "on"), "n1": section("NL", "on"),
                   "osb_switch": "on"}}
    json.dump(amb, open(T("tables", "amb.json"), "w"), indent=1)
    # Wide lane in cycles: L1 - L2 phase cycles minus the narrow-lane code.
    fr = {"G": ("GPS", "L1", "L2", 1575.42, 1227.60)}
    mwval = " ".join("%s:L%s:1.0_L%s:-1.0_P%s:%.12f_P%s:%.12f" % (n, a, b, a, fa / (fa + fb), b, fb / (fa + fb))
                     for n, a, b, fa, fb in (fr[s] for s in systems if s in fr))
    smooth = {"obs_smoother": {"smooth": [{"tag": "wl", "value": mwval, "minelev": "15", "mincommtime": "600",
               "ion": {"switch": "off", "value": pair}, "outfile": "", "updfile": ""}]}}
    json.dump(smooth, open(T("tables", "smooth.json"), "w"), indent=1)
    out = T("external", "bias_%04d%03d" % (y, doy))
    if subprocess.run([sys.executable, os.path.join(root, "bench", "osb-bias.py"), iar_bias, out,
                       "G:L1,L2:1C,2W"]).returncode != 0:
        sys.exit("no daily bias file from %s" % iar_bias)
    dcbtype = "codebias"
empty = T("tables", "empty.txt")
open(empty, "w").close()
files = {k: [empty] for k in ["object", "stacoo", "satnav", "antnam", "antpcv", "gptgrd", "leapsc", "ocload",
        "jpleph", "ut1t96", "ut1t03", "ut1t10", "qlbfln", "polut1", "corrp1c1", "database", "corrDCB",
        "gptgrd_w", "subnet", "baselines", "rtconfigs", "corrStaDCB"]}
files.update({"object": [T("tables", "object.txt")], "stacoo": [T("tables", "stacoo.txt")],
    "satnav": [T("tables", "satnav.txt")], "antnam": [T("tables", "antnam.txt")],
    "antpcv": [T("tables", "antex.atx")], "leapsc": [T("tables", "leapsec.txt")],
    "jpleph": [de], "gptgrd_w": [T("tables", "gpt2w.grd")], "gptgrd": [T("tables", "gpt2w.grd")],
    "ut1t10": [os.path.join(root, "src/Models/tests/data/ut1zonal2010.txt")],
    "qlbfln": [T("tables", "qlbfln.txt")], "rtconfigs": [T("tables", "rtconfigs.txt")]})
if blq: files["ocload"] = [blq]
json.dump({"files": files}, open(T("tables", "tables.json"), "w"), indent=1)

freq = {"G": "GPS:L1_L2", "E": "GAL:E1_E5a", "R": "GLS:G1_G2", "C": "BDS:B1_B3", "J": "QZS:L1_L2"}
fq = " ".join(freq[s] for s in systems if s in freq)
cfg = {
 "path": {"broad": T("broad"), "trace": T("trace"), "obs": "obs", "external": T("external"),
          "qclog": T("qclog"), "output": T("output")},
 "files": T("tables", "tables.json"),
 "common": {"time": "%d %d %d 0 0 0 %d" % (y, mo, d, int(float(hours) * 3600)),
   "interval": "30", "ztdpri": "ZTD_VMF1", "ztdmodel": "ZTD", "obsused": "PHASE+CODE",
   "noisecoef": "1 1", "refpoint": "CoM_ITRF", "yawmodel": "MODEL", "freqobs": fq, "freqused": fq,
   "threads": "1", "obscomb": "IF", "orbitcfg": "none", "orbitmutex": T("orbit.lock"),
   "dcbmodel": {"p1p2_dcb": "NONE 0 0", "icb_dcb": "NONE 0 0", "isb_dcb": "NONE 0 0"},
   "ionmodel": "ION_NONE", "ionpri": "ION_NONE", "ambmode": "CONT",
   "orbtype": ["ORB_POSTPRE"], "clktype": ["CLK_POSTPRE"], "tracelevel": "0"},
 "dcbdatum": {"dcbtype": dcbtype, "clockdatum": fq, "ifpb_cor": "IFPB_NONE"},
 "threshold": {"turboedit": "2.0 3.0 1200 0.72", "dia": "batch", "dia_search-limit": "3 3",
               "dia_batch-limit": "4 2"},
 "amb": T("tables", "amb.json"),
}
json.dump(cfg, open(T("cfg.json"), "w"), indent=1)
print("station %s, %d satellites: %s" % (name, len(use), " ".join(use)), file=sys.stderr)
EOF

cd "$RUN"
t0=$(date +%s.%N)
set +e
# "-orbclksav 300": the SP3 and clock products of the run beside the daily
# position and residual files.
ENGINE_RAN=1  # what the engine writes stays, whatever its status
mark_file "$OUT/felmar.out"
"$FELMAR" -mode ppp "$RUN/cfg.json" -post -orbclksav 300 $EXTRA > "$OUT/felmar.out" 2>&1
rc=$?
set -e
t1=$(date +%s.%N)
if [ $rc -ne 0 ]; then
  echo "felmar failed (status $rc), see $OUT/felmar.out:" >&2
  tail -20 "$OUT/felmar.out" >&2
  exit $rc
fi
LEFT=$(sed -n 's/.*cprn = \([A-Z][0-9][0-9]\),svn = .*satellite left out.*/\1/p' "$OUT/felmar.out" | tr '\n' ' ')
[ -z "$LEFT" ] || echo "left out, no calibration of their own: $LEFT" >&2
# what the engine said of the day's epochs and of the station's a-priori position
say_epochs "$OUT/felmar.out"
POS=$(first "$RUN"/output/pos_*) || { echo "no position file written" >&2; exit 1; }
awk 'NF >= 10 { x = $8; y = $9; z = $10 } END { if (x == "") exit 1 }' "$POS" ||
  { echo "no estimated epoch in $POS" >&2; exit 1; }
# The console repeats each position record with 0.1 mm (the file keeps 1 mm):
# the last such line of the run gives the final position.
awk '$1 ~ /^[0-9][0-9][0-9][0-9]$/ && NF == 28 { x = $8; y = $9; z = $10 }
  END { if (x != "") printf "final XYZ: %s %s %s\n", x, y, z; else exit 1 }' "$OUT/felmar.out" ||
  awk 'NF >= 10 { x = $8; y = $9; z = $10 } END { printf "final XYZ: %s %s %s\n", x, y, z }' "$POS"
awk -v a="$t0" -v b="$t1" 'BEGIN { printf "wall s: %.1f\n", b - a }'
if [ -n "$IAR_BIAS" ]; then
  # an epoch is fixed when every candidate ambiguity was (the ratio test of
  # the whole set passed); the engine's summary says so
  sed -n 's/.*ambiguity resolution [^:]*: fixed epochs \([0-9]*\) of \([0-9]*\) estimated .*, \([0-9]*\) partly fixed, .*share of candidate ambiguities fixed \([0-9.]*\) %.*/fixed epochs: \1 of \2 (every candidate fixed), \3 partly fixed; mean share of ambiguities fixed \4 %/p' "$OUT/felmar.out"
  # searches and time of the resolution per epoch, from the trace
  cat "$RUN"/trace/* 2>/dev/null | awk '/ambiguity resolution searches/ { for (i = 1; i < NF; i++) {
      if ($i == "searches") s = $(i + 1); if ($i == "time") t = $(i + 1) }
      n++; S += s; T += t; if (s > ms) ms = s; if (t > mt) mt = t }
    END { if (n) printf "resolution per epoch: %.1f searches (max %d), %.3f ms (max %.3f)\n", S / n, ms, T / n, mt }'
  awk 'NF >= 10 { t = $4 * 3600 + $5 * 60 + $6; if (t0 == "") t0 = t; if ($(NF-2) + 0 == 5) { print t - t0; exit } }
    END { }' "$POS" | awk '{ f = $1 } END { printf "first fixed epoch after: %s s\n", f == "" ? "none" : f }'
  /usr/bin/python3 "$ROOT/bench/fix-check.py" "$POS" "$RUN"/trace/felmar.trace*
  if [ -n "${REF:-}" ]; then
    /usr/bin/python3 - "$POS" "${CONVERGE:-900}" "$ROOT" $REF <<'EOF'
import sys, math, os
pos, conv = sys.argv[1], float(sys.argv[2])
sys.path.insert(0, os.path.join(sys.argv[3], "bench"))
from posfile import records, enu_axes
ref = [float(v) for v in sys.argv[4:7]]
axes = dict(zip(("east", "north", "up"), enu_axes(ref)))
late = [(kind, [v - r for v, r in zip(x, ref)]) for t, x, kind, _, _ in records(pos) if t >= conv]
fixed = [d for kind, d in late if kind == 5]
print("epochs with a fix after %.0f s: %d" % (conv, len(fixed)))
# the fixed epochs, then every epoch (the float ones as they are)
for tag, rows in (("fixed", fixed), ("all", [d for _, d in late])):
    for name, a in axes.items():
        e = [sum(x * y for x, y in zip(d, a)) for d in rows]
        if not e: break
        m = sum(e) / len(e)
        print("error %s %s: mean %.1f sd %.1f rms %.1f mm" % (tag, name, 1e3 * m,
              1e3 * math.sqrt(sum((v - m) ** 2 for v in e) / len(e)), 1e3 * math.sqrt(sum(v * v for v in e) / len(e))))
EOF
  fi
fi
