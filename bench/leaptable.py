"""The engine's leap-second table, written from a leap-seconds.list.

The day scripts give felmar a table of TAI-UTC by MJD ("+leap sec" ...
"-leap sec"). It is taken from the IERS list that Debian's tzdata ships (or
the copy in the models folder), so that UTC is dated right on every day
since 1972, not only after the last leap second.
"""
import os

# the models folder's copy first, then the machine's
CANDIDATES = ("models-eop-leapsec/leap-seconds.list-debian-tzdata", "models-eop-leapsec/leap-seconds.list")
SYSTEM_LIST = "/usr/share/zoneinfo/leap-seconds.list"
NTP_MJD0 = 15020  # MJD of 1900-01-01, the NTP epoch


class LeapError(Exception):
    pass


def find(models):
    """The leap-seconds.list to use, or LeapError naming where it was looked for."""
    places = [os.path.join(models, c) for c in CANDIDATES] + [SYSTEM_LIST]
    for p in places:
        if os.path.isfile(p):
            return p
    raise LeapError("no leap-seconds.list: looked for %s (Debian's tzdata has one)" % ", ".join(places))


def engine_table(path):
    """The table text for the engine: one row "MJD TAI-UTC" per leap second."""
    rows = []
    try:
        with open(path, errors="replace") as f:
            for n, line in enumerate(f, 1):
                body = line.split("#", 1)[0].split()
                if not body:
                    continue
                try:
                    ntp, dt = int(body[0]), int(body[1])
                except (ValueError, IndexError):
                    raise LeapError("%s, line %d: not \"NTP-seconds TAI-UTC\": %s" % (path, n, line.strip()))
                # each row one second on from the one before: a row lost between
                # them would be a step of two, and a year of dates a second off
                if ntp % 86400 or (rows and (ntp // 86400 + NTP_MJD0 <= rows[-1][0] or dt != rows[-1][1] + 1)):
                    raise LeapError("%s, line %d: not a leap second (one second more, on a later day) after the one "
                                    "before: %s" % (path, n, line.strip()))
                rows.append((ntp // 86400 + NTP_MJD0, dt))
    except OSError as e:
        raise LeapError("%s: %s" % (path, e.strerror or e))
    if not rows or rows[0] != (41317, 10):
        raise LeapError("%s: the list does not begin with TAI-UTC 10 s on 1972-01-01" % path)
    return "+leap sec\n" + "".join(" %d %d\n" % r for r in rows) + " 99999 %d\n-leap sec\n" % rows[-1][1]


if __name__ == "__main__":
    # leaptable.py find MODELS: the list's path, or why there is none (status 1)
    import sys
    try:
        if len(sys.argv) != 3 or sys.argv[1] != "find":
            raise LeapError("usage: leaptable.py find MODELSDIR")
        print(find(sys.argv[2]))
    except LeapError as e:
        sys.exit(str(e))
