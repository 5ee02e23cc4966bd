#!/usr/bin/env python3
"""Variants of one station-day for bench/ppp-day.sh, written into a new folder.

  bench/ppp-variants.py thin   DATADIR OUTDIR [SECONDS]   clocks kept at every SECONDS (900)
  bench/ppp-variants.py interp DATADIR OUTDIR [SECONDS]   those samples linearly interpolated
                                                         back to the file's own interval
  bench/ppp-variants.py rinex2 DATADIR OUTDIR             GPS-only RINEX 2.11 observations under
                                                         an upper-case short name, SP3-c orbits
                                                         with bare GPS numbers ("P  1")
  bench/ppp-variants.py jump   DATADIR OUTDIR [SOD]       a receiver whose clock jumps by 1 ms at
                                                         second of day SOD (43500) in its codes
                                                         only (GPS satellites)

The other files of DATADIR are linked into OUTDIR unchanged. Nothing here is
meant to be committed: OUTDIR is a scratch folder.
"""
import datetime
import glob
import io
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rinexepochs import RinexError, read_bytes


def opener(path):
    # read whole, so that a cut or damaged file is named before anything is written
    try:
        return io.StringIO(read_bytes(path).decode("utf-8", errors="replace"), newline=None)
    except RinexError as e:
        sys.exit(str(e))


def link_rest(data, out, skip):
    for f in sorted(os.listdir(data)):
        src = os.path.join(data, f)
        if os.path.isfile(src) and not skip(f):
            dst = os.path.join(out, f)
            if not os.path.exists(dst):
                os.symlink(src, dst)


def is_clk(f):
    return f.upper().endswith((".CLK", ".CLK.GZ"))


def clock_epoch(line):
    v = line[8:].split()
    t = datetime.datetime(int(v[0]), int(v[1]), int(v[2]), int(v[3]), int(v[4]))
    return t + datetime.timedelta(seconds=float(v[5]))


def clocks(data, out, step, interp):
    for f in sorted(os.listdir(data)):
        if not is_clk(f):
            continue
        head, recs, order = [], {}, []
        with opener(os.path.join(data, f)) as s:
            for line in s:
                head.append(line)
                if line[60:].startswith("END OF HEADER"):
                    break
            for line in s:
                if line[:3] not in ("AS ", "AR "):
                    continue
                key = line[:8]
                t = clock_epoch(line)
                if key not in recs:
                    recs[key] = []
                    order.append(key)
                recs[key].append((t, float(line[40:59].replace("D", "E")), line))
        keep = lambda t: (t.hour * 3600 + t.minute * 60 + t.second) % step == 0 and t.microsecond == 0
        rows = []
        for key in order:
            series = recs[key]
            samples = [r for r in series if keep(r[0])]
            if not interp:
                rows += [(r[0], key, r[2]) for r in samples]
                continue
            for a, b in zip(samples, samples[1:]):
                if (b[0] - a[0]).total_seconds() != step:
                    continue  # a missing sample: no value across the hole
                for t, _, line in series:
                    if a[0] <= t < b[0]:
                        w = (t - a[0]).total_seconds() / step
                        v = a[1] + w * (b[1] - a[1])
                        rows.append((t, key, line[:40] + "%19.12E" % v + line[59:]))
            if samples:
                rows.append((samples[-1][0], key, samples[-1][2]))
        rows.sort(key=lambda r: (r[0], r[1]))
        name = f[:-3] if f.endswith(".gz") else f
        with open(os.path.join(out, name), "w") as o:
            o.writelines(head)
            o.writelines(r[2] if r[2].endswith("\n") else r[2] + "\n" for r in rows)
    link_rest(data, out, is_clk)


def rinex2(data, out):
    obs = sorted(glob.glob(os.path.join(data, "*_MO.rnx*")))[0]
    types, head, lines = [], [], []
    with opener(obs) as s:
        for line in s:
            lab = line[60:].strip()
            if lab == "SYS / # / OBS TYPES" and line[0] in "G ":
                if line[0] == "G":
                    types = line[7:60].split()
                    want = int(line[3:6])
                else:
                    types += line[7:60].split()
                continue
            if lab == "END OF HEADER":
                break
            if lab in ("MARKER NAME", "OBSERVER / AGENCY", "REC # / TYPE / VERS", "ANT # / TYPE",
                       "APPROX POSITION XYZ", "ANTENNA: DELTA H/E/N", "TIME OF FIRST OBS", "INTERVAL"):
                head.append(line.rstrip("\n"))
        types = types[:want]
        # RINEX 2 names of the GPS tracking codes in use.
        pick = [("C1", "C1C"), ("P2", "C2W"), ("L1", "L1C"), ("L2", "L2W"), ("S1", "S1C"), ("S2", "S2W")]
        pick = [(n, types.index(c)) for n, c in pick if c in types]
        doy = None
        for line in s:
            if not line.startswith(">"):
                continue
            v = line[1:].split()
            t = datetime.datetime(int(v[0]), int(v[1]), int(v[2]), int(v[3]), int(v[4]))
            sec, flag, n = float(v[5]), int(v[6]), int(v[7])
            sats = [next(s) for _ in range(n)]
            if doy is None:
                doy, yy = t.timetuple().tm_yday, t.year % 100
            gps = [x for x in sats if x[0] == "G"]
            if flag != 0 or not gps:
                continue
            ids = [x[:3] for x in gps]
            ep = " %02d %2d %2d %2d %2d%11.7f  %d%3d" % (t.year % 100, t.month, t.day, t.hour, t.minute, sec, 0,
                                                       len(ids))
            for i in range(0, len(ids), 12):
                lines.append((ep if i == 0 else " " * 32) + "".join(ids[i:i + 12]))
            for x in gps:
                cells = [x[3 + 16 * k:3 + 16 * (k + 1)].rstrip("\n") for k in range(len(types))]
                vals = [cells[k].ljust(16) if k < len(cells) else " " * 16 for _, k in pick]
                for i in range(0, len(vals), 5):
                    lines.append("".join(vals[i:i + 5]).rstrip())
    name = head[0][:4].upper() if head else "STAT"
    hdr = ["     2.11           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE"]
    hdr += [h for h in head if "MARKER NAME" in h[60:]]
    hdr += [h for h in head if "MARKER NAME" not in h[60:] and "TIME OF FIRST OBS" not in h[60:]]
    hdr.append("     1     1                                                WAVELENGTH FACT L1/2")
    hdr.append(("%6d" % len(pick) + "".join("%6s" % n for n, _ in pick)).ljust(60) + "# / TYPES OF OBSERV")
    hdr += [h for h in head if "TIME OF FIRST OBS" in h[60:]]
    hdr.append(" " * 60 + "END OF HEADER")
    with open(os.path.join(out, "%s%03d0.%02dO" % (name, doy, yy)), "w") as o:
        o.write("\n".join(hdr + lines) + "\n")
    # SP3-c: GPS satellites only, ids without the system letter.
    for f in sorted(glob.glob(os.path.join(data, "*.SP3*"))):
        body, sats = [], []
        with opener(f) as s:
            rows = s.read().splitlines()
        for r in rows:
            if r.startswith("P") and r[1] == "G" and r[1:4] not in sats:
                sats.append(r[1:4])
        first = rows[0]
        hdr = ["#c" + first[2:], rows[1]]
        ids = ["%3s" % (" " + s[1:].lstrip("0").rjust(2)) for s in sats]
        ids += ["  0"] * (85 - len(ids))
        for i in range(5):
            hdr.append(("+   %2d   " % len(sats) if i == 0 else "+        ") + "".join(ids[17 * i:17 * i + 17]))
        for i in range(5):
            hdr.append("++       " + "  0" * 17)
        hdr += ["%c G  cc GPS ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc",
                "%c cc cc ccc ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc",
                "%f  1.2500000  1.025000000  0.00000000000  0.000000000000000",
                "%f  0.0000000  0.000000000  0.00000000000  0.000000000000000",
                "%i    0    0    0    0      0      0      0      0         0",
                "%i    0    0    0    0      0      0      0      0         0",
                "/* GPS-only SP3-c rendering"]
        for r in rows:
            if r.startswith("*"):
                body.append(r)
            elif r.startswith("PG"):
                body.append("P" + " " + r[2:4].lstrip("0").rjust(2) + r[4:])
        body.append("EOF")
        base = os.path.basename(f)
        base = base[:-3] if base.endswith(".gz") else base
        with open(os.path.join(out, base.lower()), "w") as o:
            o.write("\n".join(hdr + body) + "\n")
    link_rest(data, out, lambda f: "_MO.rnx" in f or ".SP3" in f.upper())


def jump(data, out, sod):
    obs = sorted(glob.glob(os.path.join(data, "*_MO.rnx*")))[0]
    c, dt = 299792458.0, 1e-3
    freq = {"1": 1575.42e6, "2": 1227.60e6, "5": 1176.45e6}
    types, head, t = [], True, 0.0
    name = os.path.basename(obs)
    name = name[:-3] if name.endswith(".gz") else name
    with opener(obs) as s, open(os.path.join(out, name), "w") as o:
        cur = None
        for line in s:
            if head:
                if line[60:].startswith("SYS / # / OBS TYPES"):
                    cur = line[0] if line[0] != " " else cur
                    if cur == "G":
                        types += line[7:60].split()
                if line[60:].startswith("END OF HEADER"):
                    head = False
                o.write(line)
                continue
            if line.startswith(">"):
                v = line[1:].split()
                t = int(v[3]) * 3600 + int(v[4]) * 60 + float(v[5])
            elif line.startswith("G") and t >= sod:
                line = line.rstrip("\n")

                def val(k):
                    f = line[3 + 16 * k:17 + 16 * k]
                    return float(f) if f.strip() else None

                dop = {}
                for k, ty in enumerate(types):
                    if ty[0] == "D" and ty[1] not in dop and val(k) is not None:
                        dop[ty[1]] = val(k)
                # the time tag moves by dt: the range by its rate, the codes
                # also by the clock itself
                for k, ty in enumerate(types):
                    x = val(k)
                    if x is None or ty[0] not in "CL" or ty[1] not in freq:
                        continue
                    d = dop.get(ty[1], 0.0)
                    x += c * dt + d * c / freq[ty[1]] * dt if ty[0] == "C" else d * dt
                    a = 3 + 16 * k
                    line = line[:a] + "%14.3f" % x + line[a + 14:]
                line += "\n"
            o.write(line)
    link_rest(data, out, lambda f: "_MO.rnx" in f)


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    kind, data, out = sys.argv[1:4]
    step = int(sys.argv[4]) if len(sys.argv) > 4 and kind != "jump" else 900
    os.makedirs(out, exist_ok=True)
    data = os.path.abspath(data)
    if kind in ("thin", "interp"):
        clocks(data, out, step, kind == "interp")
    elif kind == "rinex2":
        rinex2(data, out)
    elif kind == "jump":
        jump(data, out, float(sys.argv[4]) if len(sys.argv) > 4 else 43500.0)
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
