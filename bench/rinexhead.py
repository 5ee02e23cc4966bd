"""The header records the day scripts take from a RINEX observation file,
each read whole: a record that does not read, or a missing position, is a
RinexError naming the file, the line and the record, never a traceback.
"""
from rinexepochs import RinexError

GZIP_MAGIC = b"\x1f\x8b"
# the header records that come once in a file
ONCE = ("MARKER NAME", "ANT # / TYPE", "REC # / TYPE / VERS", "ANTENNA: DELTA H/E/N", "APPROX POSITION XYZ",
        "TIME OF FIRST OBS")
HEIGHT = (-5.0, 30.0)  # m, of the antenna's reference point above the marker
HORIZONTAL = 5.0  # m, east and north


def numbers(path, at, line, label, count):
    """The first count numbers of a header record (its first 60 columns)."""
    words = line[:60].split()[:count]
    try:
        values = [float(w) for w in words]
    except ValueError:
        values = []
    if len(values) != count or any(v != v or v in (float("inf"), float("-inf")) for v in values):
        raise RinexError("%s: line %d: %s does not hold %d numbers: %r" % (path, at + 1, label, count,
                                                                            line[:60].rstrip()))
    return values


def text_lines(path, data, shown=None):
    """The lines of a RINEX file's bytes; a compressed file under a plain
    name is a RinexError naming shown (or path)."""
    shown = shown or path
    if data.startswith(GZIP_MAGIC) or data.startswith(b"\x1f\x9d"):
        raise RinexError("%s: a compressed file under a plain name (name it .gz or .Z)" % shown)
    # comments may hold 8-bit text; only the records matter
    return data.decode("utf-8", errors="replace").splitlines()


def read(path, lines, need=("xyz",)):
    """The header's marker name ("name"), antenna ("ant"), receiver ("rcv"),
    eccentricity H/E/N ("hen"), a-priori position ("xyz"), first epoch
    ("t0", whole numbers) and GLONASS channels ("chan": {"R01": k}); the
    index of the END OF HEADER line as "end". need: the keys that must be
    there."""
    import re
    hdr, chan, seen = {}, {}, {}
    for at, line in enumerate(lines):
        lab = line[60:].strip()
        # a record that comes once: a second one would have the first or the
        # last win in silence
        if lab in ONCE:
            if lab in seen:
                raise RinexError("%s: line %d: %s a second time (first at line %d): a record that comes once"
                                 % (path, at + 1, lab, seen[lab] + 1))
            seen[lab] = at
        if lab == "MARKER NAME" and line[:4].strip():
            hdr["name"] = line[:4].upper()
        elif lab == "ANT # / TYPE":
            hdr["ant"] = line[20:40]
        elif lab == "REC # / TYPE / VERS":
            hdr["rcv"] = line[20:40]
        elif lab == "ANTENNA: DELTA H/E/N":
            hdr["hen"] = numbers(path, at, line, lab, 3)
            h, e, n = hdr["hen"]
            # metres: an antenna stands within tens of metres of its marker
            # (216.0000 is the 0.2160 m of an antenna in millimetres)
            if not (HEIGHT[0] <= h <= HEIGHT[1] and abs(e) <= HORIZONTAL and abs(n) <= HORIZONTAL):
                raise RinexError("%s: line %d: %s is %g %g %g m, outside what an antenna's eccentricity can be "
                                 "(height %g to %g m, east and north within %g m): not in metres?"
                                 % (path, at + 1, lab, h, e, n, HEIGHT[0], HEIGHT[1], HORIZONTAL))
        elif lab == "APPROX POSITION XYZ":
            hdr["xyz"] = numbers(path, at, line, lab, 3)
        elif lab == "TIME OF FIRST OBS":
            t = numbers(path, at, line, lab, 6)
            hdr["t0"] = [int(v) for v in t]
        elif lab == "GLONASS SLOT / FRQ #":
            for sat, k in re.findall(r"R\s*(\d+)\s+(-?\d+)", line[4:60]):
                chan["R%02d" % int(sat)] = int(k)
        elif lab == "END OF HEADER":
            hdr["end"] = at
            break
    else:
        raise RinexError("%s: no END OF HEADER" % path)
    names = {"xyz": "APPROX POSITION XYZ", "t0": "TIME OF FIRST OBS", "ant": "ANT # / TYPE"}
    for key in need:
        if key not in hdr:
            raise RinexError("%s: the header has no %s line" % (path, names.get(key, key)))
    hdr["chan"] = chan
    return hdr
