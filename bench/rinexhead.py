"""The header records the day scripts take from a RINEX observation file,
each read whole: a record that does not read, or a missing position, is a
RinexError naming the file, the line and the record, never a traceback.
"""
import sys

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


def read(path, lines, need=("xyz",), say=True):
    """The header's marker name ("name"), antenna ("ant"), receiver ("rcv"),
    eccentricity H/E/N ("hen"), a-priori position ("xyz"), first epoch
    ("t0", whole numbers) and GLONASS channels ("chan": {"R01": k}); the
    index of the END OF HEADER line as "end". need: the keys that must be
    there."""
    import re
    hdr, chan, seen = {}, {}, {}
    slot_at, slot_k = {}, {}  # each GLONASS satellite's first frequency number and its line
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
                sat, k = "R%02d" % int(sat), int(k)
                # the frequency number sets the satellite's wavelengths
                if not -7 <= k <= 6:
                    raise RinexError("%s: line %d: GLONASS SLOT / FRQ # gives %s the frequency number %d, none a "
                                     "satellite has (-7 to +6)" % (path, at + 1, sat, k))
                if sat in slot_at and chan.get(sat, slot_k[sat]) != k:
                    # which is its own is not known: neither is taken (as the engine does)
                    if say:
                        print("%s: line %d: a second GLONASS SLOT / FRQ # of %s (%d, the first at line %d: %d); neither "
                          "is read" % (path, at + 1, sat, k, slot_at[sat] + 1, slot_k[sat]), file=sys.stderr)
                    chan.pop(sat, None)
                    continue
                if sat not in slot_at:
                    slot_at[sat], slot_k[sat] = at, k
                    chan[sat] = k
        elif lab == "END OF HEADER":
            hdr["end"] = at
            break
    else:
        raise RinexError("%s: no END OF HEADER" % path)
    names = {"xyz": "APPROX POSITION XYZ", "t0": "TIME OF FIRST OBS", "ant": "ANT # / TYPE",
             "hen": "ANTENNA: DELTA H/E/N"}
    for key in need:
        if key not in hdr:
            # (an eccentricity taken as 0 0 0 moved the station by its antenna height)
            raise RinexError("%s: line %d: the header has no %s line (the header ends there)"
                             % (path, hdr["end"] + 1, names.get(key, key)))
    hdr["chan"] = chan
    return hdr
