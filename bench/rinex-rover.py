#!/usr/bin/python3
"""Writes a RINEX observation file thinned to a sampling interval and, on
request, moved to another place: a rover made from a real station.

  rinex-rover.py IN OUT [--every S] [--nav NAV --shift E N U [--ion-ppm G]
                 [--name NAME]]

--every keeps the epochs within 5 ms of a multiple of S seconds of the day
(receivers tag epochs a millisecond off the second), times and epoch flags
as read; a power failure (flag 1) among the epochs left out is carried by
the next epoch kept, and event records (flags 2 to 5) are all kept.
--shift moves the receiver by E N U metres (local frame of the header
position): every code and phase of a GPS satellite changes by the range
from the new place minus that from the old one (light time and the earth's
rotation taken into account; satellites from the RINEX 2 GPS navigation
file NAV). The header position moves with it. --ion-ppm adds a slant
ionosphere delay of G mm per km of the shift (zenith value, single-layer
mapping at 350 km, scaled 1/f^2 from L1: codes later, phases earlier), so
that a short real baseline takes the atmosphere of a long one. The slant
troposphere follows the satellites' elevations at the new place (2.4 m in
the zenith); the ionosphere the observations already carry is kept as it is. RINEX 2 and
3 observation files; only GPS is moved, other systems are dropped from a
moved file.
"""
import argparse
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from posfile import enu_axes
from rinexepochs import GRID_TOLERANCE, RinexError, epochs, header_end, on_grid, read_text, rinex2_types

C = 299792458.0
OMEGA = 7.2921151467e-5
F1, F2, F5 = 1575.42e6, 1227.60e6, 1176.45e6
RE, HION = 6378137.0, 350e3


def gps_orbit():
    """The broadcast GPS orbit of the baseline tests' reference solver."""
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.join(here, "..", "src", "Network", "tests"))
    import dd_baseline
    return dd_baseline


def geo_range(eph, t, rx):
    """Range from rx to the satellite at reception time t, earth rotation included."""
    tau = 0.075
    for _ in range(5):
        s, _ = ORBIT.satpos(eph, t - tau)
        th = OMEGA * tau
        xs = (s[0] * math.cos(th) + s[1] * math.sin(th), -s[0] * math.sin(th) + s[1] * math.cos(th), s[2])
        rho = math.dist(xs, rx)
        tau = rho / C
    return rho, xs


ZTD = 2.4


def tropo_map(el):
    """Continued-fraction mapping function with mid-latitude coefficients."""
    a, b, c = 1.232e-3, 3.1612e-3, 71.244e-3
    s = math.sin(el)
    return (1 + a / (1 + b / (1 + c))) / (s + a / (s + b / (s + c)))


def elevation(rx, xs):
    _, _, U = enu_axes(rx)
    d = [a - b for a, b in zip(xs, rx)]
    return math.asin(sum(a * b for a, b in zip(d, U)) / math.sqrt(sum(a * a for a in d)))


ORBIT = gps_orbit()


def gps_sow(y, mo, d, h, mi, s):
    import datetime
    days = (datetime.date(y, mo, d) - datetime.date(1980, 1, 6)).days
    return (days % 7) * 86400 + h * 3600 + mi * 60 + s


class Mover:
    def __init__(self, nav, xyz, shift, ion_ppm):
        self.eph = ORBIT.read_nav(nav)
        E, N, U = enu_axes(xyz)
        self.x0 = xyz
        self.x1 = [xyz[i] + shift[0] * E[i] + shift[1] * N[i] + shift[2] * U[i] for i in range(3)]
        self.dist = math.sqrt(sum(v * v for v in shift))
        self.ion = ion_ppm * 1e-6 * self.dist

    def deltas(self, prn, t):
        """Change of range and troposphere (m) and L1 slant ionosphere (m) of
        a satellite, or None."""
        e = ORBIT.pick(self.eph.get(int(prn[1:]), []), t)
        if e is None:
            return None
        r0, xs = geo_range(e, t, self.x0)
        r1, _ = geo_range(e, t, self.x1)
        el0, el1 = elevation(self.x0, xs), elevation(self.x1, xs)
        mf = 1.0 / math.sqrt(1.0 - (RE * math.cos(el1) / (RE + HION)) ** 2)
        # The observations carry the troposphere at the old place's elevation
        # of the satellite; the new place sees it at its own.
        return r1 - r0 + ZTD * (tropo_map(el1) - tropo_map(el0)), self.ion * mf


def freq_of(code):
    """Carrier of a GPS observation code (RINEX 2 "L1"/"P2" or 3 "L1C")."""
    band = code[1]
    return {"1": F1, "2": F2, "5": F5}.get(band)


def moved_value(code, value, dr, ion):
    f = freq_of(code)
    if f is None or value is None:
        return value
    k = (F1 / f) ** 2
    if code[0] in "CP":
        return value + dr + ion * k
    if code[0] == "L":
        return value + (dr - ion * k) * f / C
    return value


def field(s):
    v = s[:14].strip()
    return float(v) if v else None


def put(value, rest):
    return ("%14.3f" % value if value is not None else " " * 14) + rest


def run(a):
    lines = read_text(a.inp)
    out = []
    hdr_end = header_end(lines, a.inp)
    head = lines[:hdr_end + 1]
    ver = float(head[0][:9])
    xyz = None
    types2, types3 = rinex2_types(head), {}
    cur = None
    for l in head:
        lab = l[60:].strip()
        if lab == "APPROX POSITION XYZ":
            xyz = [float(v) for v in l[:42].split()]
        elif lab == "SYS / # / OBS TYPES":
            if l[0] != " ":
                cur = l[0]
                types3[cur] = []
            types3[cur] += l[7:60].split()
    mover = None
    if a.shift is not None:
        if xyz is None:
            sys.exit("no APPROX POSITION XYZ in %s" % a.inp)
        if not a.nav:
            sys.exit("--shift needs --nav")
        mover = Mover(a.nav, xyz, a.shift, a.ion_ppm)
    for l in head:
        lab = l[60:].strip()
        if mover and lab == "APPROX POSITION XYZ":
            l = "%14.4f%14.4f%14.4f" % tuple(mover.x1) + " " * 18 + l[60:]
        elif a.name and lab == "MARKER NAME":
            l = a.name.ljust(60) + l[60:]
        elif lab == "INTERVAL" and a.every > 1:
            l = "%10.3f" % a.every + " " * 50 + l[60:]
        out.append(l)
    kept = 0
    per = (len(types2) + 4) // 5
    # a power failure in the epochs left out: the next epoch kept says so
    power_failure = False
    for e in epochs(lines, a.inp):
        if e.flag > 1:
            # events keep their special records
            out.append(e.line)
            out += e.body
            continue
        y, mo, d, h, mi, s = e.time
        sod = e.sod()
        if a.every > 1 and not on_grid(sod, a.every):
            power_failure = power_failure or e.flag == 1
            continue
        if mover:
            try:
                gps_sow(y, mo, d, h, mi, s)
            except (ValueError, OverflowError):
                # no possible date, so no satellite position: copied as it is,
                # for the engine to name and skip
                said = (e.line[2:29] if ver >= 3 else e.line[:26]).strip()
                print("%s: line %d: epoch %s has no possible date, copied unmoved" % (a.inp, e.at + 1, said),
                      file=sys.stderr)
                out.append(e.line)
                out += e.body
                continue
        kept += 1
        flag = "1" if power_failure else str(e.flag)
        power_failure = False
        l = e.line
        if ver >= 3:
            body = []
            for r in e.body:
                sysl = r[0]
                if mover and sysl != "G":
                    continue
                types = types3.get(sysl, [])
                vals = [r[3 + 16 * k:3 + 16 * k + 16].ljust(16) for k in range(len(types))]
                if mover:
                    dl = mover.deltas(r[:3].replace(" ", "0"), gps_sow(y, mo, d, h, mi, s))
                    if dl is None:
                        continue
                    vals = [put(moved_value(c, field(v), *dl), v[14:16]) for c, v in zip(types, vals)]
                body.append((r[:3] + "".join(vals)).rstrip())
            # the flag in column 32, the count in 33-35
            out.append(l[:31] + flag + "%3d" % len(body) + l[35:])
            out += body
        else:
            recs = e.body[len(e.body) - len(e.sats) * per:]
            keep_prns, body = [], []
            for k, p in enumerate(e.sats):
                p = ("G" if p[0] == " " else p[0]) + "%02d" % int(p[1:])
                chunk = "".join(recs[k * per + q][:80].ljust(80) for q in range(per))
                vals = [chunk[16 * q:16 * q + 16].ljust(16) for q in range(len(types2))]
                if mover:
                    if p[0] != "G":
                        continue
                    dl = mover.deltas(p, gps_sow(y, mo, d, h, mi, s))
                    if dl is None:
                        continue
                    vals = [put(moved_value(c, field(v), *dl), v[14:16]) for c, v in zip(types2, vals)]
                keep_prns.append(p)
                body += ["".join(vals[q:q + 5]).rstrip() for q in range(0, len(vals), 5)]
            ids = "".join(keep_prns)
            # the receiver clock offset stays in columns 69-80 of the first line
            first = (l[:28] + flag + "%3d" % len(keep_prns) + ids[:36]).ljust(68) + l[68:80]
            out.append(first.rstrip())
            for q in range(36, len(ids), 36):
                out.append(" " * 32 + ids[q:q + 36])
            out += body
    with open(a.out, "w") as f:
        f.write("\n".join(out) + "\n")
    print("%s: %d epochs" % (a.out, kept), file=sys.stderr)
    if kept == 0:
        sys.exit("no epoch kept from %s" % a.inp)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("inp")
    p.add_argument("out")
    p.add_argument("--every", type=float, default=1.0, metavar="S",
                   help="keep the epochs within %g ms of a multiple of S s of the day" % (GRID_TOLERANCE * 1e3))
    p.add_argument("--nav")
    p.add_argument("--shift", type=float, nargs=3)
    p.add_argument("--ion-ppm", type=float, default=0.0)
    p.add_argument("--name")
    try:
        run(p.parse_args())
    except (OSError, RinexError) as e:
        sys.exit(str(e))


if __name__ == "__main__":
    main()
