#!/usr/bin/python3
"""Checks a RINEX 3 mixed navigation file against the record layouts of the
format and, when a second file is given, every record's values against the
navigation file it was made from.

    nav3_check.py FILE [SOURCE]

Prints one line of counts ("records G:n R:n ...") and exits 0; on the first
broken rule it prints the file, line and rule and exits 1. Written from the
format description (header records, SV / EPOCH / SV CLK, BROADCAST ORBIT
lines); it shares nothing with the engine's readers or writers.
"""
import re
import sys

# Broadcast-orbit lines after the epoch line, and the fields of the last one.
ORBIT_LINES = {"G": (7, 2), "J": (7, 2), "E": (7, 1), "C": (7, 2), "R": (3, 4), "S": (3, 4)}
NUMBER = re.compile(r"^ *-?\d\.\d{12}[eEdD][+-]\d\d$")
EPOCH = re.compile(r"^([GRECJS])(\d\d) (\d{4}) (\d\d) (\d\d) (\d\d) (\d\d) (\d\d)$")


class Broken(Exception):
    pass


def fields(text, start, n, where, need, strict):
    out = []
    for k in range(n):
        f = text[start + 19 * k:start + 19 * (k + 1)]
        if not f.strip():
            if k < need:
                raise Broken("%s: field %d is blank" % (where, k + 1))
            out.append(None)
            continue
        if strict and (len(f) != 19 or not NUMBER.match(f)):
            raise Broken("%s: field %d %r is not a D19.12 number" % (where, k + 1, f))
        try:
            out.append(float(f.replace("D", "E").replace("d", "e")))
        except ValueError:
            raise Broken("%s: field %d %r is not a number" % (where, k + 1, f))
    return out


def read(path, strict):
    """Header facts and the records: (system, prn, epoch text) -> values."""
    raw = open(path, "rb").read().decode("ascii")
    lines = raw.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    lines = [l[:-1] if l.endswith("\r") else l for l in lines]
    where = lambda i: "%s:%d" % (path, i + 1)
    if not lines:
        raise Broken("%s: empty file" % path)
    head = {}
    i = 0
    while True:
        if i >= len(lines):
            raise Broken("%s: no END OF HEADER" % path)
        l = lines[i]
        label = l[60:80].strip()
        if strict and (len(l) > 80 or len(l) < 61 or not label):
            raise Broken("%s: header line without its label in columns 61-80" % where(i))
        if i == 0:
            if label != "RINEX VERSION / TYPE":
                raise Broken("%s: first line is not RINEX VERSION / TYPE" % where(i))
            try:
                version = float(l[0:9])
            except ValueError:
                raise Broken("%s: version %r is not F9.2" % (where(i), l[0:9]))
            if strict and not re.match(r"^ {5}3\.\d\d$", l[0:9]):
                raise Broken("%s: version %r is not a 3.xx in F9.2" % (where(i), l[0:9]))
            if l[20] != "N":
                raise Broken("%s: file type %r is not N" % (where(i), l[20]))
            if strict and l[40] != "M":
                raise Broken("%s: satellite system %r is not M" % (where(i), l[40]))
            head["version"] = version
        elif label == "PGM / RUN BY / DATE" and strict:
            date = l[40:60]
            if not re.match(r"^\d{8} \d{6} \S{0,4} *$", date) or not l[0:20].strip():
                raise Broken("%s: PGM / RUN BY / DATE %r is not A20,A20,A20 (yyyymmdd hhmmss zone)" %
                             (where(i), l[0:60]))
            head["pgm"] = l[0:20].strip()
        elif label == "END OF HEADER":
            break
        i += 1
    if strict and "pgm" not in head:
        raise Broken("%s: no PGM / RUN BY / DATE" % path)
    i += 1
    recs = {}
    count = {}
    while i < len(lines):
        l = lines[i]
        if not strict and not l.strip():
            i += 1
            continue
        m = EPOCH.match(l[:23])
        if not m:
            raise Broken("%s: %r is not an SV / EPOCH / SV CLK line" % (where(i), l[:23]))
        sysc = m.group(1)
        nlines, last = ORBIT_LINES[sysc]
        # from 3.05 on a GLONASS record has a fourth broadcast orbit line
        if sysc == "R" and head["version"] >= 3.05:
            nlines = 4
        if strict and len(l) != 80:
            raise Broken("%s: epoch line of %d columns, not 80" % (where(i), len(l)))
        vals = fields(l, 23, 3, where(i), 3, strict)
        for k in range(nlines):
            i += 1
            if i >= len(lines):
                raise Broken("%s: the file ends inside the record of %s" % (path, l[:3]))
            o = lines[i]
            if o[:4] != "    ":
                raise Broken("%s: broadcast orbit line does not start with 4 blanks" % where(i))
            n = last if k == nlines - 1 else 4
            if strict and len(o.rstrip()) != 4 + 19 * n:
                raise Broken("%s: broadcast orbit line %d holds %d columns, not %d" %
                             (where(i), k + 1, len(o.rstrip()), 4 + 19 * n))
            vals += fields(o, 4, 4, where(i), n if strict else 0, strict)
        key = (l[:3], l[4:23])
        if tuple(vals) not in recs.setdefault(key, []):
            recs[key].append(tuple(vals))
        count[sysc] = count.get(sysc, 0) + 1
        i += 1
    return head, recs, count


def same(a, b):
    return a is None or b is None or abs(a - b) <= 1e-11 * max(abs(a), abs(b)) + 1e-300


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        head, recs, count = read(sys.argv[1], True)
        if len(sys.argv) == 3:
            _, src, _ = read(sys.argv[2], False)
            for key, copies in recs.items():
                if key not in src:
                    raise Broken("%s: record %s %s is not in %s" % (sys.argv[1], key[0], key[1], sys.argv[2]))
                # compared: the clock terms and the broadcast orbit lines but
                # the last of a record with orbital elements (transmission
                # time and fit interval are not carried); the BDS issue is the
                # engine's own age of data
                n = 3 + 4 * 6 if key[0][0] in "GJEC" else 15
                skip = {3} if key[0][0] == "C" else set()
                for vals in copies:
                    if not any(all(k in skip or same(vals[k], want[k]) for k in range(n)) for want in src[key]):
                        raise Broken("%s: record %s %s %r matches no record of %s" %
                                     (sys.argv[1], key[0], key[1], vals[:n], sys.argv[2]))
    except Broken as e:
        print(e)
        return 1
    print("records " + " ".join("%s:%d" % (k, count[k]) for k in sorted(count)) +
          " distinct %d version %.2f" % (sum(len(v) for v in recs.values()), head["version"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
