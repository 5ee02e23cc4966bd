"""RINEX 2 and 3 observation records read by their columns, for the bench
scripts.

A RINEX 2 epoch line names its satellites in fields of three characters from
column 33 on, twelve a line, the rest on continuation lines; an id may hold
blanks ("G 9"), so the list is cut by columns, never by blanks. Event records
(flag above 1) carry their own special lines and are kept as they are.
"""
import re
import gzip
import zlib

# Receivers tag epochs a millisecond or so off the second: an epoch this close
# to a point of a sampling grid (s) is on it.
GRID_TOLERANCE = 0.005


def on_grid(sod, every):
    """True when the second of day lies within GRID_TOLERANCE of a multiple of
    every (s)."""
    return abs(sod - round(sod / every) * every) <= GRID_TOLERANCE


class RinexError(Exception):
    pass


def read_bytes(path):
    """The file's bytes, unpacked when it is gzip'ed; a missing, cut or
    damaged file is a RinexError that names it."""
    try:
        op = gzip.open if path.endswith((".gz", ".Z")) else open
        with op(path, "rb") as f:
            return f.read()
    except (EOFError, zlib.error, gzip.BadGzipFile) as e:
        raise RinexError("%s: compressed file cut short or damaged (%s)" % (path, e))
    except OSError as e:
        raise RinexError("%s: %s" % (path, e.strerror or e))


def read_text(path):
    return read_bytes(path).decode("utf-8", errors="replace").splitlines()


# header records a file gives once: a second one with other values leaves
# the reader to guess which holds (the version decides how every epoch reads)
ONCE = ("RINEX VERSION / TYPE", "MARKER NAME", "MARKER NUMBER", "APPROX POSITION XYZ", "ANTENNA: DELTA H/E/N",
        "REC # / TYPE / VERS", "ANT # / TYPE", "INTERVAL", "TIME OF FIRST OBS", "TIME OF LAST OBS")


def header_end(lines, path="input"):
    seen = {}
    for i, l in enumerate(lines):
        label = l[60:].strip()
        if label == "END OF HEADER":
            return i
        if label in ONCE:
            if label in seen and lines[seen[label]][:60].rstrip() != l[:60].rstrip():
                raise RinexError("%s: line %d: %s a second time with other values (first at line %d)" % (
                    path, i + 1, label, seen[label] + 1))
            seen.setdefault(label, i)
    raise RinexError("%s: no END OF HEADER" % path)


def rinex2_types(head, path=None):
    """The observation types of a RINEX 2 header; with path, a count that
    disagrees with the types listed, a second record or a type that does not
    read is refused naming its line."""
    types, first, count = [], None, 0
    for i, l in enumerate(head):
        if l[60:].strip() != "# / TYPES OF OBSERV":
            continue
        if path is not None:
            if first is not None and l[:6].strip():
                raise RinexError("%s: line %d: # / TYPES OF OBSERV a second time (first at line %d)" % (
                    path, i + 1, first + 1))
            if first is None:
                try:
                    count = int(l[:6])
                except ValueError:
                    raise RinexError("%s: line %d: the number of observation types does not read: %r" % (
                        path, i + 1, l[:6]))
                first = i
            bad = [t for t in l[6:60].split() if not re.fullmatch(r"[A-Z][0-9A-Z]", t)]
            if bad:
                raise RinexError("%s: line %d: observation type %r does not read" % (path, i + 1, bad[0]))
        types += l[6:60].split()
    if path is not None and first is not None and len(types) != count:
        raise RinexError("%s: line %d: # / TYPES OF OBSERV announces %d types, its lines list %d" % (
            path, first + 1, count, len(types)))
    return types


class Epoch:
    """One record: its time (None for an event without one), flag, the
    epoch line, the satellite ids (RINEX 2, as written) and the lines that
    follow the epoch line (continuations, observations, special records)."""

    def __init__(self, at, time, flag, line, sats, body):
        self.at, self.time, self.flag, self.line, self.sats, self.body = at, time, flag, line, sats, body

    def sod(self):
        h, mi, s = self.time[3:]
        return h * 3600 + mi * 60 + s


def _time2(l):
    v = [l[0:3], l[3:6], l[6:9], l[9:12], l[12:15], l[15:26]]
    if not all(x.strip() for x in v):
        return None
    y = int(v[0])
    y += 2000 if y < 80 else 1900
    return (y, int(v[1]), int(v[2]), int(v[3]), int(v[4]), float(v[5]))


def _int(text, what, path, at):
    try:
        return int(text)
    except ValueError:
        raise RinexError("%s: line %d: %s does not read: %r" % (path, at + 1, what, text))


def epochs(lines, path="input"):
    """The records after the header, in order."""
    end = header_end(lines, path)
    head = lines[:end + 1]
    try:
        ver = float(head[0][:9])
    except ValueError:
        ver = 0.0
    if not 2.0 <= ver < 5.0:
        raise RinexError("%s: line 1: the RINEX VERSION / TYPE of %r is no observation version" % (path, head[0][:9]))
    per = (len(rinex2_types(head, path if ver < 3 else None)) + 4) // 5
    i = end + 1
    last = None  # the epoch record read before

    def after():
        # a record that holds more or fewer lines than it says shows only at the next
        return "" if last is None else " (after the epoch record of line %d)" % (last + 1)
    while i < len(lines):
        l = lines[i]
        if not l.strip():
            i += 1
            continue
        at = i
        if last is None and l.startswith(">") != (ver >= 3):
            raise RinexError("%s: line 1: the version %.2f of RINEX VERSION / TYPE is not that of the records: the "
                             "record of line %d is written as in version %s" % (
                                 path, ver, at + 1, "3" if l.startswith(">") else "2"))
        try:
            if ver >= 3:
                if not l.startswith(">"):
                    raise RinexError("%s: line %d: not an epoch line: %r" % (path, at + 1, l))
                flag = _int(l[31:32], "epoch flag", path, at)
                n = _int(l[32:35], "number of records", path, at)
                v = l[2:29].split()
                time = None
                if len(v) == 6:
                    time = tuple(int(x) for x in v[:5]) + (float(v[5]),)
                body = lines[i + 1:i + 1 + n]
                i += 1 + n
                last = at
                yield Epoch(at, time, flag, l, [], body)
                continue
            if len(l) < 32 or l[28] not in "0123456":
                raise RinexError("%s: line %d: not an epoch line: %r" % (path, at + 1, l))
            flag = int(l[28])
            n = _int(l[29:32], "number of satellites", path, at)
            time = _time2(l)
            if flag in (2, 3, 4, 5):
                # n special records follow
                body = lines[i + 1:i + 1 + n]
                i += 1 + n
                last = at
                yield Epoch(at, time, flag, l, [], body)
                continue
            if time is None:
                raise RinexError("%s: line %d: epoch without a time: %r" % (path, at + 1, l))
            sats, cont = [], []
            j = i
            text = l
            while True:
                k = len(sats)
                for q in range(min(12, n - k)):
                    sats.append(text[32 + 3 * q:35 + 3 * q].ljust(3))
                if len(sats) >= n:
                    break
                j += 1
                if j >= len(lines) or lines[j][:32].strip():
                    raise RinexError("%s: line %d: %d satellites announced, the list ends after %d" %
                                     (path, at + 1, n, len(sats)))
                text = lines[j]
                cont.append(text)
            for s in sats:
                if not s[1:].strip().isdigit() or s[0] not in " GRESJCI":
                    raise RinexError("%s: line %d: satellite id %r does not read" % (path, at + 1, s))
            obs = lines[j + 1:j + 1 + n * per]
            if len(obs) < n * per:
                raise RinexError("%s: line %d: the file ends inside the epoch" % (path, at + 1))
            i = j + 1 + n * per
            last = at
            yield Epoch(at, time, flag, l, sats, cont + obs)
        except ValueError as e:
            raise RinexError("%s: line %d: %s%s" % (path, at + 1, e, after()))
        except RinexError as e:
            if last is None:
                raise
            raise RinexError("%s%s" % (e, after())) from None


def sampling(path, most=200):
    """The file's sampling interval (s): the most frequent step between its
    first observation epochs, the INTERVAL record when those are too few."""
    lines = read_text(path)
    steps, last = {}, None
    import datetime
    for e in epochs(lines, path):
        if e.flag > 1 or e.time is None:
            continue
        y, mo, d, h, mi, s = e.time
        try:
            t = datetime.datetime(y, mo, d, h, mi) + datetime.timedelta(seconds=s)
        except (ValueError, OverflowError):
            continue  # no possible date: no step of the file's sampling
        if last is not None and t > last:
            step = round((t - last).total_seconds(), 3)
            steps[step] = steps.get(step, 0) + 1
        last = t
        most -= 1
        if most <= 0:
            break
    if steps:
        return max(steps, key=lambda k: (steps[k], -k))
    for l in lines[:header_end(lines, path)]:
        if l[60:].strip() == "INTERVAL" and l[:10].strip():
            return float(l[:10])
    return None


def main():
    """rinexepochs.py sampling FILE...: the coarsest sampling of the files (s)."""
    import sys
    if len(sys.argv) < 3 or sys.argv[1] != "sampling":
        sys.exit("usage: rinexepochs.py sampling FILE...")
    got = []
    try:
        for path in sys.argv[2:]:
            s = sampling(path)
            if s is None:
                sys.exit("%s: no sampling interval (fewer than two epochs, no INTERVAL record)" % path)
            got.append(s)
    except (OSError, RinexError) as e:
        sys.exit(str(e))
    print("%g" % max(got))


if __name__ == "__main__":
    main()
