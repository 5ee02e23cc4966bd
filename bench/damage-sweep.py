#!/usr/bin/python3
"""Every input of real felmar runs damaged one record at a time, each case
judged against the intact run.

    bench/damage-sweep.py [OUTDIR] [--runs ppp,rtk] [--jobs 7] [--per-file N]
                          [--sample N] [--seed S] [--case ID] [--keep]
                          [--named] [--list]

Without OUTDIR the cases run in a temporary folder, removed at the end.

The runs are those of the bench scripts: bench/ppp-day.sh on the shared ESBC
hour (GPS, HOURS=1) and bench/rtk-baseline.sh on the UPC hour; their folders
are made once in OUTDIR/intact-RUN. Each case is a copy of the run folder
(inputs hard-linked, read-only) with one file replaced by its damaged form,
and felmar is run there with the script's command line. Operators (OPERATORS
below, the one list) act on one record (a line) at a time: of the small files
every line, of the large ones every header line (N of them, --per-file), the
first and the last data line, lines the run's station and satellites need
inside its span and a fixed-seed sample; the file-level operators once per
file. A count (a header record's, an epoch's satellites) one more and one
fewer, a letter for a digit of a satellite id or count, and the version
record saying the other version are operators too. The faults found by
hand stand in NAMED: each is a case of every run, --sample and --named too.

The oracle of a case, from the intact run of the same copy:
  refused    status 1, one line naming the damaged file and its line (within
             two lines) or, in a JSON file, its key, and no file left in the
             run's output folder;
  said       status 0, such a line, the result within TOL_SAID of the intact
             one;
  unchanged  status 0, the result within 0.5 mm of the intact one and the
             same epochs (the operators of MUST_SAY may not end so: a second
             file of a kind, or another station's file, taken in silence;
             an observation record after the run's span, which the run
             never reads, may);
anything else is a finding (a result moved in silence, a non-finite value, a
status 0 without a result, a refusal naming another file or no line, a crash
or a hang). Cells whose findings are known and not mended yet stand in OPEN
with the reason; --strict counts them too.

Prints the table file kind x operator -> cases / refused / said / unchanged /
findings, then the first finding of each cell with the command that makes
its case again (--case ID --keep leaves the case's folder and prints the
felmar command). Status 1 when a cell outside OPEN holds a finding.
--sample N runs a fixed-seed sample of N cases of the cross, spread over
the cells. Environment: FELMAR, MODELSDIR as for the day scripts.
"""
import argparse
import concurrent.futures
import datetime
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.environ.get("TEST_SHARED_DATA") or os.path.join(ROOT, "..", "shared", "data")
TOL_UNCHANGED = 0.0005  # m
# a run told of what it left out may move by this much (an hour's float PPP
# with a satellite's records fewer; a baseline with an epoch fewer)
TOL_SAID = {"ppp": 0.020, "rtk": 0.010}
TIMEOUT = {"ppp": 240, "rtk": 600}

# ---------------------------------------------------------------- operators
NUM = re.compile(r"(?<![\w.])[-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[eEdD][-+]?\d+)?(?![\w.])")


def value_part(line, kind):
    """The columns of a line that hold its values (a RINEX-like label
    after column 60 is not a value)."""
    if kind in LABELLED and len(line) > 60 and line[60:].strip() and is_header_line(line):
        return 60
    return len(line)


def is_header_line(line):
    return bool(re.match(r"[A-Z#][A-Z0-9 /#:.,-]+$", line[60:].rstrip())) if len(line) > 60 else False


def numbers(line, kind):
    end = value_part(line, kind)
    return [m for m in NUM.finditer(line[:end])]


def put(line, m, text):
    """Puts text in the place of match m, keeping the columns after it where
    the blanks before it allow."""
    s, e = m.span()
    grow = len(text) - (e - s)
    if grow > 0:
        lead = len(line[:s]) - len(line[:s].rstrip(" "))
        take = min(grow, lead)
        return line[:s - take] + text + line[e:]
    return line[:s] + " " * (-grow) + text + line[e:]


def scaled(tok, f):
    t = tok.replace("D", "E").replace("d", "e")
    v = float(t) * f
    if re.fullmatch(r"[-+]?\d+", tok) and f >= 1:
        return str(int(round(v)))
    if "e" in t.lower():
        mant = tok.lower().split("e")[0]
        dec = len(mant.split(".")[1]) if "." in mant else 0
        return ("%.*E" % (dec, v)).replace("E", "D" if "D" in tok else "E")
    dec = len(tok.split(".")[1]) if "." in tok else 0
    return "%.*f" % (dec + (3 if f < 1 else 0), v)


def pick(ms, rng, at=None):
    """A number of the line: the at-th when a named case fixes it, else one
    drawn by the case's seed."""
    if at is not None:
        return ms[at] if at < len(ms) else None
    return ms[rng.randrange(len(ms))] if ms else None


def op_scale(f):
    def apply(lines, i, ctx):
        m = pick(numbers(lines[i], ctx["kind"]), ctx["rng"], ctx.get("num"))
        if m is None or float(m.group().replace("D", "E").replace("d", "e")) == 0:
            return None
        out = list(lines)
        out[i] = put(lines[i], m, scaled(m.group(), f))
        return out
    return apply


def op_digit(lines, i, ctx):
    end = value_part(lines[i], ctx["kind"])
    digits = [k for k, c in enumerate(lines[i][:end]) if c.isdigit()]
    if not digits:
        return None
    k = digits[ctx["rng"].randrange(len(digits))]
    out = list(lines)
    out[i] = lines[i][:k] + str((int(lines[i][k]) + 1) % 10) + lines[i][k + 1:]
    return out


def op_letters(lines, i, ctx):
    m = pick(numbers(lines[i], ctx["kind"]), ctx["rng"], ctx.get("num"))
    if m is None:
        return None
    out = list(lines)
    out[i] = put(lines[i], m, m.group() + "x")
    return out


def op_comment(lines, i, ctx):
    line = lines[i]
    if ctx["kind"] in JSON_KINDS:
        m = re.search(r'": "([^"]*)"', line)
        if not m:
            return None
        out = list(lines)
        out[i] = line[:m.end(1)] + " # was " + m.group(1) + line[m.end(1):]
        return out
    ms = numbers(line, ctx["kind"])
    if not ms:
        return None
    out = list(lines)
    end = value_part(line, ctx["kind"])
    if end < len(line):
        # inside the value columns, where they are blank
        room = line[:end].rstrip()
        if len(room) + 4 > end:
            return None
        out[i] = (room + " # c").ljust(end) + line[end:]
    else:
        out[i] = line + " # comment"
    return out


SAT_ID = re.compile(r"(?<![A-OQ-Za-z0-9])[GRECJSI]\d\d(?![0-9])|(?<=\d)[GRECJSI]\d\d(?![0-9])")
WHOLE = re.compile(r"(?<![\w.])\d+(?![\w.])")


def count_field(line, kind):
    """The span of the line's count of what follows it: a header record's
    count (a label holding '#'), an epoch line's satellite count, an SP3
    satellite count; None for a line without one."""
    if kind.startswith("obs-rinex2") and DATES[1].search(line) and len(line) >= 32 and line[29:32].strip().isdigit():
        return (29, 32)
    if kind == "obs-rinex3" and line.startswith(">") and len(line) >= 35 and line[32:35].strip().isdigit():
        return (32, 35)
    if kind == "sp3" and line.startswith("+ ") and line[3:6].strip().isdigit():
        return (3, 6)
    # a receiver's or antenna's "#" is its serial number, which may hold letters: no count
    if kind in LABELLED and is_header_line(line) and "#" in line[60:] and \
            not line[60:].startswith(("REC #", "ANT #")):
        m = WHOLE.search(line[:60])
        return m.span() if m else None
    return None


def op_count(delta):
    """A count one more or one fewer than what follows it."""
    def apply(lines, i, ctx):
        span = count_field(lines[i], ctx["kind"])
        if span is None:
            return None
        a, b = span
        v = int(lines[i][a:b]) + delta
        text = "%*d" % (b - a, v)
        if v < 0 or len(text) > b - a:
            return None
        out = list(lines)
        out[i] = lines[i][:a] + text + lines[i][b:]
        return out
    return apply


def op_id_letter(lines, i, ctx):
    """A letter for a digit: in the line's first satellite id (G12 -> G1x),
    else in its first whole number (10 -> 1x)."""
    line = lines[i]
    end = value_part(line, ctx["kind"])
    m = SAT_ID.search(line[:end]) if ctx["kind"] not in JSON_KINDS else None
    if m is None:
        span = count_field(line, ctx["kind"])
        if span is not None:
            e = span[1] - 1
            return lines[:i] + [line[:e] + "x" + line[e + 1:]] + lines[i + 1:]
        m = WHOLE.search(line[:end])
    if m is None:
        return None
    e = m.end() - 1
    return lines[:i] + [line[:e] + "x" + line[e + 1:]] + lines[i + 1:]


def op_other_version(lines, i, ctx):
    """The format's version record saying another version (3.x for 2.11,
    2.11 for 3.x)."""
    line = lines[i]
    if len(line) < 61 or "RINEX VERSION" not in line[60:]:
        return None
    try:
        v = float(line[:9])
    except ValueError:
        return None
    return lines[:i] + [("%9.2f" % (2.11 if v >= 3 else 3.04)) + line[9:]] + lines[i + 1:]


def op_delete(lines, i, ctx):
    return lines[:i] + lines[i + 1:]


def op_twice(lines, i, ctx):
    return lines[:i + 1] + [lines[i]] + lines[i + 1:]


def op_twice_after(lines, i, ctx):
    if i + 1 >= len(lines):
        return None
    return lines[:i + 2] + [lines[i]] + lines[i + 2:]


def op_twice_differing(lines, i, ctx):
    """The record twice, the first copy with one number x10: whichever copy a
    reader takes, taking one of two records that disagree is never silent."""
    if ctx["kind"] in LABELLED and lines[i][60:].strip() in ("COMMENT", "PGM / RUN BY / DATE"):
        # comments may say anything twice; a file converted again keeps the
        # earlier program's line beside its own (the UPC observation files
        # hold it as a comment), and no reader takes a value from it
        return None
    if ctx["kind"] == "blq" and lines[i].startswith("$$") and "lon/lat:" not in lines[i]:
        return None  # "$$" lines are comments to the reader (the centre-of-mass rows too), bar an entry's place
    first = op_scale(10.0)([lines[i]], 0, ctx)
    if first is None:
        # a 0 made 1 (in its last digit's unit is too little to tell)
        m = pick(numbers(lines[i], ctx["kind"]), ctx["rng"], ctx.get("num"))
        if m is None:
            return None
        first = [put(lines[i], m, re.sub(r"0(?=\.|$)", "1", m.group(), count=1))]
        if first[0] == lines[i]:
            return None
    return lines[:i] + first + lines[i:]


def op_swap(lines, i, ctx):
    if i + 1 >= len(lines) or lines[i] == lines[i + 1]:
        return None
    return lines[:i] + [lines[i + 1], lines[i]] + lines[i + 2:]


def op_cut(lines, i, ctx):
    return lines[:i + 1]


DATES = [
    # "2020 06 25 00 00  0.0000000" (RINEX 3 epochs, clocks, SP3, headers)
    re.compile(r"(?P<y>\d{4}) +(?P<mo>\d{1,2}) +(?P<d>\d{1,2}) +(?P<h>\d{1,2}) +(?P<mi>\d{1,2}) +(?P<s>\d{1,2}\.\d+|\d{1,2})"),
    # " 10  3 18  5  0  0.0000000" (RINEX 2 epochs and navigation records)
    re.compile(r"^ ?(?P<y>\d{1,2}) +(?P<mo>\d{1,2}) +(?P<d>\d{1,2}) +(?P<h>\d{1,2}) +(?P<mi>\d{1,2}) +(?P<s>\d{1,2}\.\d+)"),
    re.compile(r"^[A-Z]\d\d (?P<y>\d{4}) (?P<mo>\d\d) (?P<d>\d\d) (?P<h>\d\d) (?P<mi>\d\d) (?P<s>\d\d)"),
]


def op_date(seconds, years=0):
    def apply(lines, i, ctx):
        line = lines[i]
        for rx in DATES:
            m = rx.search(line[:value_part(line, ctx["kind"])])
            if not m:
                continue
            g = m.groupdict()
            y = int(g["y"])
            y2 = y < 100
            yy = y + (2000 if y < 80 else 1900) if y2 else y
            try:
                t = datetime.datetime(yy + years, int(g["mo"]), int(g["d"]), int(g["h"]), int(g["mi"]))
            except ValueError:
                continue
            t += datetime.timedelta(seconds=seconds)
            new = {"y": t.year % 100 if y2 else t.year, "mo": t.month, "d": t.day, "h": t.hour, "mi": t.minute}
            s = line
            for k in ("mi", "h", "d", "mo", "y"):  # right to left, spans stay valid
                a, b = m.span(k)
                w = b - a
                s = s[:a] + ("%0*d" % (w, new[k]) if s[a:b].startswith("0") and w > 1 else "%*d" % (w, new[k]))[-w:] + s[b:]
            if s == line:
                return None
            out = list(lines)
            out[i] = s
            return out
        return None
    return apply


def op_other_station(lines, i, ctx):
    line = lines[i]
    own, other = ctx["station"], ctx["other"]
    if own not in line.upper():
        return None
    if ctx["kind"] in LABELLED and line[60:].strip() == "COMMENT":
        return None  # a comment's name identifies nothing
    out = list(lines)
    out[i] = re.sub(own, other, line, flags=re.I) if own.lower() not in line else \
        line.replace(own.lower(), other.lower()).replace(own, other)
    return out


# one place: every input gets every operator; "file" operators act once per file
OPERATORS = [
    ("delete", "line", op_delete),
    ("twice", "line", op_twice),
    ("twice-after-next", "line", op_twice_after),
    ("twice-differing", "line", op_twice_differing),
    ("swap-with-next", "line", op_swap),
    ("date+1h", "line", op_date(3600)),
    ("date+1d", "line", op_date(86400)),
    ("date+1y", "line", op_date(0, 1)),
    ("digit", "line", op_digit),
    ("x1000", "line", op_scale(1000.0)),
    ("x1/1000", "line", op_scale(0.001)),
    ("x10", "line", op_scale(10.0)),
    ("letters", "line", op_letters),
    ("comment", "line", op_comment),
    ("cut-after", "line", op_cut),
    ("other-station", "line", op_other_station),
    ("count+1", "line", op_count(1)),
    ("count-1", "line", op_count(-1)),
    ("id-letter", "line", op_id_letter),
    ("other-version", "line", op_other_version),
    ("second-file", "file", None),
    ("base-as-rover", "file", None),
]
# a second file of a kind or another station's file taken in silence is a finding
MUST_SAY = {"second-file", "base-as-rover", "other-station", "twice-differing"}
# Files of a run folder that felmar never opens in that run: the PPP
# script reads its navigation file for the GLONASS channels of the satellite
# table it writes, before felmar runs; the RTK run on broadcast orbits never
# converts a time to UTC, so its leap-second table (read when first needed)
# is never read. A damage to one changes nothing felmar does, and unchanged
# is its right verdict, whatever the operator.
SCRIPT_ONLY = {("ppp", "tables/nav.rnx"), ("rtk", "tables/leapsec.txt")}
# a satellite id or count that does not read leaves a record out: never in silence
MUST_SAY_KINDS = {"id-letter": ("obs-rinex3", "obs-rinex2-rover", "obs-rinex2-base", "object table")}

# Configuration keys whose value is a setting of the run, not a record: any
# value in the key's range is one a user may choose, and the run changes
# with it (no reader can tell 300 from 30); a digit of the time is another
# span, as the date operators are. interval x10 or a digit is
# another sampling of the same data (x1/1000 and x1000 leave the key's
# range and are refused); the cycle-slip and outlier thresholds screen the
# data within an order of their value (a unit mistaken is refused or
# changes nothing); threads change no result.
VALUE_OPS = ("digit", "x10")
# the noise coefficients scale the station's prior sigmas: 1000 frees it,
# 0.001 holds it to its table place, both real settings
SETTING_KEYS = {"time": ("digit",), "interval": ("digit", "x10"),
                "noisecoef": VALUE_OPS + ("x1/1000", "x1000"), "turboedit": VALUE_OPS,
                "dia_search-limit": VALUE_OPS, "dia_batch-limit": VALUE_OPS, "threads": VALUE_OPS}

# Cells (kind, operator) whose findings are known and not mended yet, with why.
OPEN = {
    ("station table", "x10"): "the _POS prior moved off the ground is said and replaced, but the 54 epochs before "
                              "the code solution that replaces it are lost and the result moves about 70 mm",
    ("station table", "x1000"): "as x10: the prior is said and replaced, the epochs before its replacement lost",
    ("station table", "x1/1000"): "as x10: the prior is said and replaced, the epochs before its replacement lost",
    ("antex", "digit"): "a digit changed in an antenna's type name makes it another antenna: the station's is then "
                        "missing, refused naming the file and the antenna, not the line whose name was changed; a "
                        "digit of an offset that stays what a real antenna holds (the receiver's east of 0.04 mm "
                        "made 1.04 mm, its frequencies 1.06 mm apart) moves the result by the ionosphere-free "
                        "share of the change (2.5 mm), and no reader can tell it from a calibration",
    ("antex", "x1/1000"): "a receiver's north of 0.50 mm made 0.0005 mm is still what a real antenna holds (real "
                          "ones within 8.7 mm, their frequencies within 10 mm of each other): no reader can tell it, "
                          "and the result moves 1.2 mm",
    ("antex", "x10"): "a receiver's horizontal offset of 0.04 mm made 0.4 mm is still what a real antenna holds "
                      "(real ones up to 8.7 mm, their frequencies within 10 mm of each other): no reader can tell it, "
                      "and the result moves 0.9 mm",
    ("file names", "digit"): "a file name pattern that makes a name no file has is named by the observation file it "
                             "makes, not by its line of the file-name table",
    ("file names", "letters"): "as digit: named by the observation file the pattern makes",
    ("object table", "delete"): "a satellite's line deleted is a selection a user makes (the table lists the "
                                "satellites to use): the observation reader says the observed satellite it leaves "
                                "out, naming the table and where its line would stand, and the run goes on without "
                                "it; on the PPP hour, where 10 satellites lack a calibration, one of the few left "
                                "(G07) moves the result 244 mm",
    ("ambiguity", "x1/1000"): "the wide lane's cutoff_amb of 15 degrees made 0.015 is still an elevation cutoff a "
                              "user may choose (0 to 90 degrees; 0 lets every satellite's ambiguity be fixed): no "
                              "reader can tell it, and the fixed baseline moves 4.3 mm",
    # observation values changed in a data record, each still a value a receiver writes in its columns
    ("obs-rinex3", "digit"): "one digit of one satellite's code at one epoch (a kilometre off) is still a range a "
                             "receiver writes; the filter's code screening leaves the satellite's epoch out as it "
                             "does a real outlier, naming no file line: 0.1 mm, 119 of 120 epochs",
    ("obs-rinex3", "x10"): "a phase ten times its value with its point in its column (839790661.440 cycles) is a "
                           "count a receiver can write; the slip detector restarts the arc at the jump as at a real "
                           "slip, naming no file line: 0.9 mm",
    ("obs-rinex2-base", "digit"): "a phase 1000 cycles off at one epoch is still a count a receiver writes; the slip "
                                  "detector restarts the arc at it as at a real slip, naming no file line: 0.8 mm of "
                                  "3600 epochs",
    ("obs-rinex2-base", "swap-with-next"): "two satellites' records of one epoch exchanged: each value is one a "
                                           "receiver writes in its columns; the code screening and slip detector "
                                           "leave them out and restart their arcs naming no file line: 0.8 mm",
    ("obs-rinex2-rover", "swap-with-next"): "as obs-rinex2-base swap-with-next: 1.1 mm",
    ("station table", "digit"): "a digit of a coordinate or eccentricity changed is still a value the station can "
                                "have (an up of 1.216 m for 0.216): only the observations tell, and a prior within "
                                "30 m of them is kept",
}

# Named rows: the faults found by hand, each a case of the cross that every
# run holds, --sample too (run, file kind, the first line matching, operator,
# the number of the line it acts on where the operator picks one; a pair of
# patterns: the first line matching the second after one matching the first).
NAMED = [
    ("ppp", "station table", r"ESBC_ENU", "twice-differing", 2),
    ("rtk", "station table", r"UPC1_ENU", "twice-differing", 2),
    ("rtk", "station table", r"UPC1_POS", "twice-differing", None),
    ("ppp", "obs-rinex3", r"ANTENNA: DELTA H/E/N", "twice-differing", None),
    ("ppp", "obs-rinex3", r"^G .*SYS / # / OBS TYPES", "twice-differing", None),
    ("ppp", "clock", r"^AS G12  2020  6 25  6  0  0\.0", "date+1h", None),
    ("ppp", "clock", r"^AS G12  2020  6 25  6  0  0\.0", "date+1d", None),
    ("ppp", "clock", r"^AS G12  2020  6 25  6  0  0\.0", "twice-after-next", None),
    ("rtk", "baseline table", r"UPC2 UPC1", "twice", None),
    ("ppp", "antex", r"ASH701945E_M", "second-file", None),
    ("rtk", "obs-rinex2-rover", r"", "base-as-rover", None),
    ("ppp", "obs-rinex3", r"MARKER NAME", "other-station", None),
    ("rtk", "obs-rinex2-base", r"# / TYPES OF OBSERV", "count+1", None),
    ("rtk", "obs-rinex2-base", r"# / TYPES OF OBSERV", "id-letter", None),
    ("rtk", "obs-rinex2-rover", r"# / TYPES OF OBSERV", "count-1", None),
    ("ppp", "obs-rinex3", r"^G .*SYS / # / OBS TYPES", "count+1", None),
    ("ppp", "obs-rinex3", r"^G .*SYS / # / OBS TYPES", "count-1", None),
    ("ppp", "obs-rinex3", r"^G .*SYS / # / OBS TYPES", "id-letter", None),
    ("ppp", "obs-rinex3", r"RINEX VERSION / TYPE", "other-version", None),
    ("rtk", "obs-rinex2-rover", r"RINEX VERSION / TYPE", "other-version", None),
    ("ppp", "obs-rinex3", r"^G\d\d ", "id-letter", None),
    ("rtk", "obs-rinex2-rover", r"^ 10  3 18  5  0  0\.0000000  0 ", "id-letter", None),
    ("rtk", "obs-rinex2-rover", r"^ 10  3 18  5  0  0\.0000000  0 ", "count+1", None),
    ("ppp", "obs-rinex3", r"^> 2020 06 25 00 00", "count-1", None),
    # a prior far outside the earth (the coordinates in millimetres)
    ("ppp", "station table", r"ESBC_POS", "x1000", 0),
    ("rtk", "station table", r"UPC2_POS", "x1000", 0),
    ("ppp", "obs-rinex3", r"APPROX POSITION XYZ", "x1000", 0),
    ("ppp", "obs-rinex3", r"ANTENNA: DELTA H/E/N", "x1000", 0),
    ("ppp", "antex", (r"^ASH701945E_M .*TYPE / SERIAL NO", r"NORTH / EAST / UP"), "x1/1000", 2),
    ("ppp", "object table", r"^ ESBC ", "x1000", 22),
    ("ppp", "object table", r"^ ESBC ", "x1/1000", 22),
    ("ppp", "object table", r"^ ESBC ", "x1000", 21),
    ("rtk", "object table", r"^ UPC2 ", "x1000", 22),
]

JSON_KINDS = {"config", "tables.json", "ambiguity"}
LABELLED = {"obs-rinex3", "obs-rinex2-rover", "obs-rinex2-base", "nav", "clock", "antex"}

# ---------------------------------------------------------------- runs
RUNS = {
    "ppp": {
        "script": "ppp-day.sh", "data": "esbc2020177", "env": {"HOURS": "1", "SYSTEMS": "G"},
        "args": ["-post", "-orbclksav", "300"], "station": "ESBC", "other": "ONSA",
    },
    "rtk": {
        "script": "rtk-baseline.sh", "data": "rtk-upc-2010077-gage", "env": {},
        "args": ["-post", "-iar", "-trace"], "station": "UPC2", "other": "UPC1",
    },
}


def kinds_of(run, folder):
    """(kind, path relative to the run folder or absolute) of every input."""
    tj = json.load(open(os.path.join(folder, "tables", "tables.json")))["files"]
    names = {"object": "object table", "stacoo": "station table", "satnav": "satellite table",
             "antnam": "antenna names", "antpcv": "antex", "leapsc": "leap seconds", "ocload": "blq",
             "gptgrd_w": "gpt2w", "qlbfln": "file names", "baselines": "baseline table", "rtconfigs": "rtconfigs",
             "jpleph": "ephemeris"}
    out = [("config", "cfg.json"), ("tables.json", "tables/tables.json"), ("ambiguity", "tables/amb.json")]
    for key, kind in names.items():
        for p in tj.get(key, []):
            if os.path.getsize(p) == 0 or kind == "ephemeris":
                continue  # empty placeholders; the binary ephemeris has no lines
            out.append((kind, os.path.relpath(p, folder) if p.startswith(folder + "/") else p))
    for d, kind in (("external", None), ("obs", None), ("broad", "nav")):
        for f in sorted(os.listdir(os.path.join(folder, d))):
            k = kind or ("sp3" if f.endswith(".sp3") else "clock" if f.endswith(".clk") else None)
            if d == "obs":
                head = open(os.path.join(folder, d, f), errors="replace").readline()
                k = "obs-rinex3" if head.strip().startswith("3") else \
                    "obs-rinex2-" + ("rover" if f.upper().startswith(RUNS[run]["station"]) else "base")
            if k:
                out.append((k, os.path.join(d, f)))
    if os.path.exists(os.path.join(folder, "tables", "nav.rnx")) and os.path.getsize(os.path.join(folder, "tables", "nav.rnx")):
        out.append(("nav", "tables/nav.rnx"))
    return out


HEADER_END = {"obs-rinex3": "END OF HEADER", "obs-rinex2-rover": "END OF HEADER", "obs-rinex2-base": "END OF HEADER",
              "nav": "END OF HEADER", "clock": "END OF HEADER", "antex": "END OF HEADER"}
SMALL = {"config", "tables.json", "ambiguity", "object table", "station table", "satellite table", "antenna names",
         "leap seconds", "file names", "baseline table", "rtconfigs"}


def records(kind, lines, ctx, rng, per_file):
    """The line indexes the cross damages in a file of this kind."""
    if kind in SMALL:
        return list(range(len(lines)))
    if kind in HEADER_END:
        body = next((i + 1 for i, l in enumerate(lines) if HEADER_END[kind] in l[60:]), 0)
    elif kind == "sp3":
        body = next((i for i, l in enumerate(lines) if l.startswith("*")), 0)
    elif kind == "gpt2w":
        body = next((i for i, l in enumerate(lines) if not l.startswith("%")), 0)
    else:
        body = next((i for i, l in enumerate(lines) if not l.startswith("$$")), 0)
    head = list(range(body))
    if len(head) > per_file:
        head = sorted(rng.sample(head, per_file))
    data = list(range(body, len(lines)))
    if not data:
        return head
    sats, station = ctx["sats"], ctx["station"]
    # lines the run needs: the station's, the run's satellites' inside its span
    need = []
    inside = True
    for i in data:
        l = lines[i]
        m = DATES[0].search(l) if kind != "obs-rinex2-rover" and kind != "obs-rinex2-base" else DATES[1].search(l)
        if m and (l.startswith(("*", ">", "AS", "AR")) or kind.startswith("obs-rinex2")):
            try:
                y = int(m.group("y"))
                y = y + 2000 if y < 80 else y + 1900 if y < 100 else y
                t = datetime.datetime(y, int(m.group("mo")), int(m.group("d")), int(m.group("h")), int(m.group("mi")))
                inside = ctx["t0"] <= t < ctx["t1"]
            except ValueError:
                pass
        if not inside:
            continue
        if station in l.upper() or l[:3] in sats or l[3:6] in sats or l.startswith((">", "*")):
            need.append(i)
        if len(need) > 20000:
            break
    if kind == "gpt2w":
        need = [i for i in data if re.match(r"\s*%s\s+%s\s" % ctx["grid"], lines[i])]
    if kind == "blq":
        at = next((i for i, l in enumerate(lines) if l[:6].strip().upper() == station), None)
        need = list(range(at, min(at + 12, len(lines)))) if at is not None else []
    if kind == "antex":
        need = [i for i in data if any(s in lines[i] for s in ctx["antex_names"])]
        blocks, cur = [], None
        for i in data:
            lab = lines[i][60:].strip()
            if lab == "START OF ANTENNA":
                cur = [i]
            elif cur is not None:
                cur.append(i)
                if lab == "END OF ANTENNA":
                    blocks.append(cur)
                    cur = None
        need = sorted({i for b in blocks if any(any(n in lines[j] for n in ctx["antex_names"]) for j in b) for i in b})
    pick_need = sorted(rng.sample(need, min(per_file, len(need))))
    pick_any = sorted(rng.sample(data, min(max(2, per_file // 4), len(data))))
    return sorted(set(head + [data[0], data[-1]] + pick_need + pick_any))


# ---------------------------------------------------------------- results
def result_of(folder, out_text):
    """(final XYZ of the run's station, its epochs) from the position file;
    None without one. Non-finite values come back as nan."""
    outd = os.path.join(folder, "output")
    pos = sorted(f for f in os.listdir(outd) if f.startswith("pos_")) if os.path.isdir(outd) else []
    if not pos:
        return None
    epochs, xyz = [], None
    bad = False
    for line in open(os.path.join(outd, pos[0]), errors="replace"):
        w = line.split()
        if len(w) < 20:
            continue
        try:
            vals = [float(v) for v in w[7:10]]
        except ValueError:
            bad = True
            continue
        if not all(math.isfinite(v) for v in vals):
            bad = True
        epochs.append(" ".join(w[:6]) + " " + w[6])
        xyz = vals
    # the console's records keep 0.1 mm
    for line in out_text.splitlines():
        w = line.split()
        if len(w) == 28 and re.fullmatch(r"\d{4}", w[0]):
            try:
                xyz = [float(v) for v in w[7:10]]
            except ValueError:
                bad = True
    if re.search(r"(?<![a-z])(nan|inf)(?![a-z])", open(os.path.join(outd, pos[0]), errors="replace").read(), re.I):
        bad = True
    if xyz is None:
        return None
    return {"xyz": xyz, "epochs": epochs, "nonfinite": bad}


def names_damage(text, intact_text, fname, line_no, key, also=()):
    """A line of the run's output, not of the intact run's, naming the damaged
    file and its line (or key, or a line of also: the epoch record a damaged
    observation line belongs to, the place of a record given again)."""
    def plain(l):  # without its time stamp and the case's own folder
        return re.sub(r"/cases/(?:case-[^/]+|intact-\w+)/", "/cases/X/", re.sub(r"^\[[^]]*\]", "", l))
    old = set(plain(l) for l in intact_text.splitlines())
    base = os.path.basename(fname)
    for l in text.splitlines():
        if base not in l or plain(l) in old:
            continue
        if line_no is None:
            return l
        # a time stamp's "12:02:27" is no line
        bare = re.sub(r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d[^]]*\]", "", l)
        for m in re.finditer(r"(?:line|lines|record)s?(?: =)? (\d+)|:(\d+):|line (\d+)-(\d+)", bare):
            n = int(next(g for g in m.groups() if g))
            if abs(n - line_no) <= 2 or n in also:
                return l
        if key and (('"%s"' % key) in l or ("key %s" % key) in l or re.search(r"key = (?:[\w-]+/)*%s," % re.escape(key), l)
                    or re.search(r"section = (?:[\w-]+/)*%s/" % re.escape(key), l)
                    or ("'%s'" % key) in l or (" %s:" % key) in l or ("%s " % key) in l):
            return l
    return None


def outputs_of(folder):
    """The files a run left in its output folder."""
    outd = os.path.join(folder, "output")
    return sorted(os.listdir(outd)) if os.path.isdir(outd) else []


def judge(run, case, rc, text, res, intact, intact_text, left=()):
    fname, line_no, key, op = case["file"], case["line"], case["key"], case["op"]
    also = set()
    if case.get("epoch"):
        also.add(case["epoch"])
    if op == "twice-after-next" and line_no:
        also.update(range(line_no + 1, line_no + 5))  # the copy stands two lines on
    named = names_damage(text, intact_text, fname, line_no, key, also)
    if rc is None:
        return "finding", "no end within %d s" % TIMEOUT[run]
    if rc < 0 or rc > 1:
        return "finding", "status %d (crash?)" % rc
    if rc == 1:
        # a failed run takes back what it wrote: a result file beside a refusal
        # reads as a result
        if left:
            return "finding", "refused but left %s in output/" % ", ".join(left)
        if named:
            return "refused", named
        gone = case.get("damaged_path")
        said = next((l for l in text.splitlines() if gone and gone in l), None)
        if said:
            return "refused", said
        # a record deleted, or the file cut after it, leaves no line to name:
        # the file and what it lacks are all there is
        if op in ("delete", "cut-after"):
            gone = names_damage(text, intact_text, fname, None, None)
            if gone:
                return "refused", gone
        last = [l for l in text.splitlines() if l.strip()][-3:]
        return "finding", "refused without naming %s%s: %s" % (
            os.path.basename(fname), "" if line_no is None else " line %d" % line_no, " | ".join(last)[-300:])
    if res is None:
        return "finding", "status 0 without a position record"
    if res["nonfinite"]:
        return "finding", "status 0 with a non-finite value"
    d = math.dist(res["xyz"], intact["xyz"])
    same = res["epochs"] == intact["epochs"]
    if named:
        if d <= TOL_SAID[run]:
            return "said", named
        return "finding", "said (%s) but moved %.1f mm" % (named[:160], d * 1e3)
    if d <= TOL_UNCHANGED and same:
        if (run, fname) in SCRIPT_ONLY:
            return "unchanged", ""
        must = op in MUST_SAY or (case["kind"] in MUST_SAY_KINDS.get(op, ()) and case.get("id_or_count"))
        if must and not case.get("after_span"):
            return "finding", "taken in silence (result unchanged)"
        return "unchanged", ""
    return "finding", "moved %.1f mm in silence, %d epochs of %d%s" % (
        d * 1e3, len(res["epochs"]), len(intact["epochs"]), "" if same else " (epochs changed)")


# ---------------------------------------------------------------- cases
def prepare_intact(outdir, run, felmar):
    spec = RUNS[run]
    dest = os.path.join(outdir, "intact-" + run)
    env = dict(os.environ, FELMAR=felmar, **spec["env"])
    env.setdefault("MODELSDIR", os.path.join(DATA, "models"))
    r = subprocess.run(["bash", os.path.join(ROOT, "bench", spec["script"]), os.path.join(DATA, spec["data"]), dest],
                       env=env, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("%s: intact run failed (status %d):\n%s" % (spec["script"], r.returncode, r.stderr[-2000:]))
    folder = os.path.join(dest, "run")
    for sub in ("output", "trace", "qclog"):
        shutil.rmtree(os.path.join(folder, sub), ignore_errors=True)
    for f in ("Stablh", "xif_log", "orbit.lock"):
        if os.path.exists(os.path.join(folder, f)):
            os.remove(os.path.join(folder, f))
    for d, _, fs in os.walk(folder):
        for f in fs:
            os.chmod(os.path.join(d, f), 0o444)
    return folder


def make_copy(folder, dest):
    """The run folder under dest: inputs hard-linked (read-only), fresh
    output folders, every path of the JSON files pointed at the copy."""
    for d, subs, fs in os.walk(folder):
        rel = os.path.relpath(d, folder)
        os.makedirs(os.path.join(dest, rel), exist_ok=True)
        for f in fs:
            os.link(os.path.join(d, f), os.path.join(dest, rel, f))
    for sub in ("output", "trace", "qclog"):
        os.makedirs(os.path.join(dest, sub), exist_ok=True)
    for j in ("cfg.json", "tables/tables.json", "tables/amb.json"):
        p = os.path.join(dest, j)
        text = open(p).read().replace(folder + "/", dest + "/")
        os.remove(p)
        open(p, "w").write(text)


def outside_copy(dest, path):
    """An input outside the run folder, copied in and named in tables.json."""
    local = os.path.join(dest, "ext", os.path.basename(path))
    os.makedirs(os.path.dirname(local), exist_ok=True)
    shutil.copyfile(path, local)
    tj = os.path.join(dest, "tables", "tables.json")
    text = open(tj).read().replace('"%s"' % path, '"%s"' % local)
    os.remove(tj)
    open(tj, "w").write(text)
    return local


def path_tokens(folder):
    """The absolute paths a JSON input holds (its run folder, the shared data,
    the source tree), longest first, each with a fixed token: the cases are
    made on the lines with the tokens, so a checkout or a temporary folder
    elsewhere draws the same cases and damages the same characters."""
    pairs = {folder: "/RUN", os.path.realpath(DATA): "/DATA", os.path.abspath(DATA): "/DATA", ROOT: "/ROOT"}
    return sorted(pairs.items(), key=lambda p: -len(p[0]))


def tokened(lines, folder):
    out = []
    for l in lines:
        for a, t in path_tokens(folder):
            l = l.replace(a, t)
        out.append(l)
    return out


def untokened(lines, folder):
    back = {t: a for a, t in reversed(path_tokens(folder))}
    out = []
    for l in lines:
        for t, a in back.items():
            l = l.replace(t, a)
        out.append(l)
    return out


def write_new(path, lines, trailing):
    if os.path.exists(path):
        os.remove(path)
    with open(path, "w", newline="") as f:
        f.write("\n".join(lines) + ("\n" if trailing and lines else ""))


def build_case(run, folder, case, dest):
    make_copy(folder, dest)
    target = case["file"]
    path = target if os.path.isabs(target) else os.path.join(dest, target)
    if os.path.isabs(target):
        path = outside_copy(dest, target)
    raw = open(path, errors="surrogateescape").read()
    lines = raw.split("\n")
    trailing = raw.endswith("\n")
    if trailing:
        lines = lines[:-1]
    ctx = case_ctx(run, case)
    op = case["op"]
    real = lines
    if case["kind"] in JSON_KINDS:
        lines = tokened(lines, dest)
    if op == "second-file":
        # a copy of the file with its first number of the station's (or first
        # data) record x10, listed after the file itself
        second = path + ".2"
        alt = op_scale(10.0)(lines, case["alt"], ctx) or lines
        write_new(second, alt, trailing)
        tj = os.path.join(dest, "tables", "tables.json")
        spec = json.load(open(tj))
        key = next(k for k, v in spec["files"].items() if path in v)
        spec["files"][key] = spec["files"][key] + [second]
        os.remove(tj)
        json.dump(spec, open(tj, "w"), indent=1)
        return
    if op == "base-as-rover":
        base = next(os.path.join(dest, "obs", f) for f in os.listdir(os.path.join(dest, "obs")) if f != os.path.basename(path))
        os.remove(path)
        shutil.copyfile(base, path)
        return
    new = dict((n, f) for n, _, f in OPERATORS)[op](lines, case["line"] - 1, ctx)
    if case["kind"] in JSON_KINDS and new is not None:
        new, lines = untokened(new, dest), real
    write_new(path, new, trailing)
    # a path of a JSON file damaged into a name no file has: the reader that
    # cannot open it names that path, which is the damage itself
    in_place = op not in ("delete", "twice", "twice-after-next", "twice-differing", "swap-with-next", "cut-after")
    if case["kind"] in JSON_KINDS and in_place and new and 0 < case["line"] <= len(new):
        m = re.search(r'"(/[^"]+)"', new[case["line"] - 1])
        if m and m.group(1) not in lines[case["line"] - 1] and not os.path.exists(m.group(1)):
            case["damaged_path"] = m.group(1)
        # a key damaged into another name: the refusal names the key as it stands
        k = json_key(new[case["line"] - 1])
        if k and k != json_key(lines[case["line"] - 1]):
            case["key"] = k


def case_ctx(run, case):
    return {"kind": case["kind"], "rng": random.Random(case["id"]), "station": RUNS[run]["station"],
            "other": RUNS[run]["other"], "num": case.get("num")}


def case_id(run, kind, fname, line, op, num=None):
    return "%s:%s:%s:%s%s" % (run, os.path.basename(fname), "-" if line is None else line, op,
                              "" if num is None else "#%d" % num)


def epoch_lines(kind, lines):
    """For each line of an observation file, the line (from 1) of the epoch
    record it belongs to; None before the first."""
    if not kind.startswith("obs-"):
        return None
    out, at, body = [], None, False
    for i, l in enumerate(lines):
        if not body:
            body = "END OF HEADER" in l[60:]
            out.append(None)
            continue
        if (kind == "obs-rinex3" and l.startswith(">")) or \
                (kind != "obs-rinex3" and len(l) >= 32 and DATES[1].match(l) and l[29:32].strip().isdigit()):
            at = i + 1
        out.append(at)
    return out


def epoch_time(kind, line):
    """The time of an observation file's epoch line, None where it reads as none."""
    m = (DATES[0] if kind == "obs-rinex3" else DATES[1]).search(line)
    if not m:
        return None
    try:
        y = int(m.group("y"))
        y = y + 2000 if y < 80 else y + 1900 if y < 100 else y
        return datetime.datetime(y, int(m.group("mo")), int(m.group("d")), int(m.group("h")), int(m.group("mi")))
    except ValueError:
        return None


def json_key(line):
    m = re.match(r'\s*"([^"]+)"\s*:', line)
    return m.group(1) if m else None


def json_key_at(lines, i):
    """The key of line i, or of the list it stands in (an element has none)."""
    for j in range(i, -1, -1):
        k = json_key(lines[j])
        if k:
            return k
    return None


def cross(run, folder, per_file, seed):
    cases = []
    spec = RUNS[run]
    cfg = json.load(open(os.path.join(folder, "cfg.json")))
    y, mo, d, h, mi, s, span = [int(float(v)) for v in cfg["common"]["time"].split()]
    t0 = datetime.datetime(y, mo, d, h, mi)
    sats = set()
    for l in open(os.path.join(folder, "tables", "object.txt")):
        if re.match(r" [GRECJ]\d\d ", l):
            sats.add(l[1:4])
    stacoo = open(os.path.join(folder, "tables", "stacoo.txt")).read()
    ants = set(re.findall(r"_ENU.{50}\S.{20}\s+(\S+)", stacoo)) | {"ASH701945E_M"} if run == "ppp" else set()
    ants = {a for a in ants if a != "ANTNONE"} | set(sats)
    m = re.search(r"%s_POS\s+(\S+)\s+(\S+)\s+(\S+)" % spec["station"], stacoo)
    x, yy, z = (float(v) for v in m.groups())
    lat = math.degrees(math.atan2(z, math.hypot(x, yy)))
    lon = math.degrees(math.atan2(yy, x)) % 360
    ctx = {"sats": sats, "station": spec["station"], "t0": t0, "t1": t0 + datetime.timedelta(seconds=span),
           "antex_names": ants, "grid": ("%g" % (math.floor(lat) + 0.5), "%g" % (math.floor(lon) + 0.5))}
    listed = {p for v in json.load(open(os.path.join(folder, "tables", "tables.json")))["files"].values() for p in v}
    for kind, fname in kinds_of(run, folder):
        path = fname if os.path.isabs(fname) else os.path.join(folder, fname)
        lines = open(path, errors="surrogateescape").read().split("\n")
        if lines and lines[-1] == "":
            lines = lines[:-1]
        if kind in JSON_KINDS:
            lines = tokened(lines, folder)
        # seeded by the file's name, not its path: a clone elsewhere draws the same records
        rng = random.Random("%s:%s:%d" % (run, os.path.basename(fname), seed))
        recs = records(kind, lines, ctx, rng, per_file)
        epochs = epoch_lines(kind, lines)
        for i in recs:
            for op, level, fn in OPERATORS:
                if level != "line":
                    continue
                if kind == "config" and op.startswith("date"):
                    continue  # the configured span is the run's own: another time is another run, not damage
                if kind == "config" and op in SETTING_KEYS.get(json_key_at(lines, i), ()):
                    continue  # a setting the user chooses: another value is another run, not damage
                c = {"run": run, "kind": kind, "file": fname, "line": i + 1, "op": op,
                     "key": json_key_at(lines, i) if kind in JSON_KINDS else None}
                c["id"] = case_id(run, kind, fname, i + 1, op)
                if fn(lines, i, case_ctx(run, c)) is None:
                    continue
                if op == "id-letter":
                    c["id_or_count"] = bool(SAT_ID.search(lines[i][:value_part(lines[i], kind)]) or
                                            count_field(lines[i], kind))
                if epochs and epochs[i]:
                    c["epoch"] = epochs[i]
                    # the run stops reading at its span's end: a record after it is never read
                    t = epoch_time(kind, lines[epochs[i] - 1])
                    c["after_span"] = t is not None and t >= ctx["t1"]
                cases.append(c)
        # a second file beside it: of the kinds tables.json lists (the
        # observation, orbit and clock files are found by name)
        if path in listed and kind not in ("config", "tables.json", "ambiguity", "file names", "rtconfigs"):
            alt = next((i for i in recs if spec["station"] in lines[i].upper() and numbers(lines[i], kind)), None)
            alt = alt if alt is not None else next((i for i in recs if numbers(lines[i], kind)), 0)
            c = {"run": run, "kind": kind, "file": fname, "line": None, "op": "second-file", "key": None, "alt": alt}
            c["id"] = case_id(run, kind, fname, None, "second-file")
            cases.append(c)
        if kind == "obs-rinex2-rover":
            c = {"run": run, "kind": kind, "file": fname, "line": None, "op": "base-as-rover", "key": None}
            c["id"] = case_id(run, kind, fname, None, "base-as-rover")
            cases.append(c)
        for nrun, nkind, rx, op, num in NAMED:
            if nrun != run or nkind != kind:
                continue
            c = next((c for c in cases if c["file"] == fname and c["op"] == op and c["line"] is None), None)
            if c is None:
                after, rx = rx if isinstance(rx, tuple) else ("", rx)
                start = next((i for i, l in enumerate(lines) if re.search(after, l)), len(lines))
                at = next((i for i in range(start, len(lines)) if re.search(rx, lines[i])), None)
                if at is None:
                    sys.exit("named row %s %s /%s/ %s: no such line" % (run, kind, rx, op))
                c = {"run": run, "kind": kind, "file": fname, "line": at + 1, "op": op, "num": num,
                     "key": json_key_at(lines, at) if kind in JSON_KINDS else None,
                     "id_or_count": bool(SAT_ID.search(lines[at]) or count_field(lines[at], kind)),
                     "epoch": epochs[at] if epochs else None}
                c["id"] = case_id(run, kind, fname, at + 1, op, num)
                old = next((o for o in cases if o["id"] == c["id"]), None)
                if old is not None:
                    c = old
                elif dict((n, f) for n, _, f in OPERATORS)[op](lines, at, case_ctx(run, c)) is None:
                    sys.exit("named row %s %s /%s/ %s: the operator does not apply" % (run, kind, rx, op))
                else:
                    cases.append(c)
            c["named"] = True
    return cases


def run_felmar(run, felmar, dest):
    cmd = [felmar, "-mode", run, os.path.join(dest, "cfg.json")] + RUNS[run]["args"]
    try:
        r = subprocess.run(cmd, cwd=dest, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT[run])
        return r.returncode, r.stdout.decode(errors="replace"), cmd
    except subprocess.TimeoutExpired as e:
        return None, (e.stdout or b"").decode(errors="replace"), cmd


def do_case(run, folder, felmar, case, work, intact, intact_text, keep=False):
    dest = tempfile.mkdtemp(prefix="case-", dir=work)
    try:
        build_case(run, folder, case, dest)
        rc, text, cmd = run_felmar(run, felmar, dest)
        res = result_of(dest, text)
        verdict, why = judge(run, case, rc, text, res, intact, intact_text, outputs_of(dest))
        return case, verdict, why, cmd
    except Exception as e:  # a case the harness cannot make is its own fault, shown
        return case, "finding", "harness: %r" % e, []
    finally:
        if not keep:
            shutil.rmtree(dest, ignore_errors=True)


def sample_cells(cases, n, seed):
    """n cases of the cross, fixed by seed, spread over the cells (file kind x
    operator) before a second case of any cell is taken."""
    rng = random.Random(seed)
    cells = {}
    named = [c for c in cases if c.get("named")]
    cases = [c for c in cases if not c.get("named")]
    n -= len(named)
    for c in cases:
        cells.setdefault((c["run"], c["kind"], c["op"]), []).append(c)
    order = sorted(cells)
    rng.shuffle(order)
    for k in order:
        rng.shuffle(cells[k])
    out, depth = [], 0
    while len(out) < n and any(len(cells[k]) > depth for k in order):
        for k in order:
            if len(cells[k]) > depth and len(out) < n:
                out.append(cells[k][depth])
        depth += 1
    return named + out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir", nargs="?", help="kept; without it a temporary folder, removed at the end")
    ap.add_argument("--runs", default="ppp,rtk")
    ap.add_argument("--jobs", type=int, default=7)
    ap.add_argument("--per-file", type=int, default=24)
    ap.add_argument("--sample", type=int, default=0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--case")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--strict", action="store_true")
    ap.add_argument("--kinds", default="")
    ap.add_argument("--list", action="store_true", help="count the cases by file kind, run none")
    ap.add_argument("--named", action="store_true", help="the named rows alone")
    a = ap.parse_args()
    felmar = os.environ.get("FELMAR", os.path.join(ROOT, "build", "bin", "felmar"))
    if not os.access(felmar, os.X_OK):
        sys.exit("felmar not found: %s (set FELMAR)" % felmar)
    for run in a.runs.split(","):
        if not os.path.isdir(os.path.join(DATA, RUNS[run]["data"])):
            print("shared data absent: %s" % RUNS[run]["data"], file=sys.stderr)
            # CI has the shared data: its absence there is a failure, not a skip
            sys.exit(1 if os.environ.get("CI") == "true" else 77)
    if a.outdir is None:
        scratch = tempfile.mkdtemp(prefix="damage-sweep-")
        try:
            a.outdir = scratch
            return run_sweep(a, felmar)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    return run_sweep(a, felmar)


def run_sweep(a, felmar):
    os.makedirs(a.outdir, exist_ok=True)
    outdir = os.path.abspath(a.outdir)
    work = os.path.join(outdir, "cases")
    os.makedirs(work, exist_ok=True)
    runs = [r for r in a.runs.split(",") if not a.case or a.case.startswith(r + ":")]
    folders, intact, texts, allcases = {}, {}, {}, []
    for run in runs:
        folders[run] = prepare_intact(outdir, run, felmar)
        dest = os.path.join(work, "intact-" + run)
        shutil.rmtree(dest, ignore_errors=True)
        make_copy(folders[run], dest)
        rc, texts[run], cmd = run_felmar(run, felmar, dest)
        intact[run] = result_of(dest, texts[run])
        if rc != 0 or intact[run] is None:
            sys.exit("intact %s run failed (status %s): %s" % (run, rc, " ".join(cmd)))
        print("intact %s: %d epochs, final XYZ %.4f %.4f %.4f" % ((run, len(intact[run]["epochs"])) +
              tuple(intact[run]["xyz"])), flush=True)
        allcases += cross(run, folders[run], a.per_file, a.seed)
    if a.named:
        allcases = [c for c in allcases if c.get("named")]
    if a.kinds:
        allcases = [c for c in allcases if c["kind"] in a.kinds.split(",")]
    if a.list:
        count = {}
        for c in allcases:
            count[(c["run"], c["kind"])] = count.get((c["run"], c["kind"]), 0) + 1
        for k in sorted(count):
            print("%s %-18s %6d" % (k + (count[k],)))
        print("cases: %d" % len(allcases))
        return 0
    if a.case:
        hit = [c for c in allcases if c["id"] == a.case]
        if not hit:
            sys.exit("no case %s" % a.case)
        c, v, why, cmd = do_case(hit[0]["run"], folders[hit[0]["run"]], felmar, hit[0], work, intact[hit[0]["run"]],
                                 texts[hit[0]["run"]], keep=a.keep)
        print("%s: %s %s\n%s" % (c["id"], v, why, " ".join(cmd)))
        return 0 if v != "finding" else 1
    if a.sample:
        allcases = sample_cells(allcases, a.sample, a.seed)
    print("cases: %d" % len(allcases), flush=True)
    table, first = {}, {}
    done = 0
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
        futs = [ex.submit(do_case, c["run"], folders[c["run"]], felmar, c, work, intact[c["run"]], texts[c["run"]])
                for c in allcases]
        for f in concurrent.futures.as_completed(futs):
            c, v, why, cmd = f.result()
            cell = (c["run"], c["kind"], c["op"])
            table.setdefault(cell, {"cases": 0, "refused": 0, "said": 0, "unchanged": 0, "finding": 0})
            table[cell]["cases"] += 1
            table[cell][v] += 1
            if v == "finding" and cell not in first:
                first[cell] = (c["id"], why)
            done += 1
            if done % 200 == 0:
                print("... %d of %d" % (done, len(allcases)), file=sys.stderr, flush=True)
    print("%-4s %-18s %-17s %6s %7s %5s %9s %8s" % ("run", "file kind", "operator", "cases", "refused", "said",
                                                   "unchanged", "findings"))
    tot = {"cases": 0, "refused": 0, "said": 0, "unchanged": 0, "finding": 0}
    for cell in sorted(table):
        t = table[cell]
        for k in tot:
            tot[k] += t[k]
        mark = " (open)" if (cell[1], cell[2]) in OPEN and t["finding"] else ""
        print("%-4s %-18s %-17s %6d %7d %5d %9d %8d%s" % (cell + (t["cases"], t["refused"], t["said"], t["unchanged"],
                                                                 t["finding"], mark)))
    print("total: %d cases, %d refused, %d said, %d unchanged, %d findings" % (
        tot["cases"], tot["refused"], tot["said"], tot["unchanged"], tot["finding"]))
    print("\nfirst finding of each cell:")
    me = os.path.relpath(os.path.abspath(__file__), os.getcwd())
    bad = 0
    for cell in sorted(first):
        cid, why = first[cell]
        is_open = (cell[1], cell[2]) in OPEN
        bad += 0 if is_open and not a.strict else 1
        print("%s %s %s%s: %s\n    %s %s --case '%s' --keep" % (cell + (" (open: %s)" % OPEN[(cell[1], cell[2])]
                                                                       if is_open else "", why, me, outdir, cid)))
    print("findings outside the open cells: %d cells" % bad)
    shutil.rmtree(work, ignore_errors=True)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
