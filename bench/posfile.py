"""The position records of felmar's daily "pos" files and the local
east/north/up axes, shared by the bench scripts."""
import math


def records(path):
    """(seconds since the first record, [X, Y, Z], solution type, fixed count,
    seconds of day) of every position record."""
    rows, t0 = [], None
    for line in open(path):
        w = line.split()
        if len(w) < 20:
            continue
        t = int(w[3]) * 3600 + int(w[4]) * 60 + float(w[5])
        t0 = t if t0 is None else t0
        rows.append((t - t0, [float(v) for v in w[7:10]], int(w[-3]), int(w[-2]), t))
    return rows


def enu_axes(xyz):
    """Unit vectors east, north, up at an earth-fixed position."""
    lat = math.atan2(xyz[2], math.hypot(xyz[0], xyz[1]))
    lon = math.atan2(xyz[1], xyz[0])
    return ((-math.sin(lon), math.cos(lon), 0.0),
            (-math.sin(lat) * math.cos(lon), -math.sin(lat) * math.sin(lon), math.cos(lat)),
            (math.cos(lat) * math.cos(lon), math.cos(lat) * math.sin(lon), math.sin(lat)))
