#!/usr/bin/python3
"""Every input of real felmar runs damaged one record at a time, each case
judged against the intact run.

    bench/damage-sweep.py [OUTDIR] [--runs ppp,rtk] [--where run,data]
                          [--jobs 7] [--per-file N] [--sample N] [--seed S]
                          [--case ID] [--keep] [--named] [--list] [--strict]

Without OUTDIR the cases run in a temporary folder, removed at the end; with
it, OUTDIR/cases.jsonl keeps every case's verdict.

The runs are those of the bench scripts: bench/ppp-day.sh on the shared ESBC
hour (GPS, GLONASS and Galileo, HOURS=1) and bench/rtk-baseline.sh on the UPC
hour; their folders are made once in OUTDIR/intact-RUN. A case of the run
folder ("run") is a copy of it (inputs hard-linked, read-only) with one file
replaced by its damaged form, and felmar is run there with the script's
command line. A case of the data folder ("data", its cells "data:KIND") is
the shared data folder and models with one file the script reads replaced
by its damaged form, and the script is run on them: its own readers (the
observation header into the station table, the GLONASS channels into the
satellite table, the products placed by their days, the antenna file's
satellites, the leap-second list) are in the cross, and felmar reads what
they made. Operators (OPERATORS below, the one list) act on one record (a
line) at a time: of the small files every line, of the large ones every
header line (N of them, --per-file), the first and the last data line, lines
the run's station and satellites need inside its span (navigation records by
their real id, RINEX 2 or 3) and a fixed-seed sample; the record operators on
each multi-line record holding one of those lines (a navigation record, an
observation or SP3 epoch, an antenna) as one unit; the file-level operators
once per file. A value operator changes one number and keeps the record's
format (its columns and blanks: VALUE_OPS, whose cases are counted by
whether the line still reads as its record); a number that no longer fits
its fixed field is the operator over-field, judged apart. A count (a header
record's, an epoch's satellites) one more and one fewer, a letter for a
digit of a satellite id or count, and the version record saying the other
version are operators too. The faults found by hand stand in NAMED: each is
a case of every run, --sample and --named too.

The oracle of a case, from the intact run of the same kind:
  refused    status 1, one line naming the damaged file (or the script's
             copy of it) and its line (within two lines) or, in a JSON file,
             its key, and no file left in the run's output folder (a script
             that refuses its inputs leaves no OUTDIR);
  said       status 0, such a line, the result within TOL_SAID of the intact
             one (or, for a station-table eccentricity said to be taken
             against the file's ANTENNA: DELTA H/E/N, of the intact one moved
             by their difference);
  unchanged  status 0, the result within 0.5 mm of the intact one and the
             same epochs (the operators of MUST_SAY may not end so: a second
             file of a kind, another station's file, a count that disagrees,
             one of two records that differ, taken in silence; an
             observation record after the run's span, which the run never
             reads, may; an observation epoch deleted whole is a gap);
anything else is a finding (a result moved in silence, a said result moved
beyond TOL_SAID, a non-finite value, a status 0 without a result, a refusal
naming another file or no line, a crash or a hang). The findings known and
not mended stand in OPEN, each by file kind, record kind and operator with
the bound its reason allows; a finding beyond its bound is a finding, and
--strict counts them all.

Prints the table file kind x operator -> cases / refused / said / unchanged /
open / findings, the value operators' cases that still read as their record,
then the first finding of each cell with the command that makes its case
again (--case ID --keep leaves the case's folder and prints the command).
Status 1 when a finding stands outside OPEN. --sample N runs a fixed-seed
sample of N cases of the cross, spread over the cells. Environment: FELMAR,
MODELSDIR as for the day scripts.
"""
import argparse
import concurrent.futures
import datetime
import gzip
import itertools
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
TOL_SAID = {"ppp": 0.005, "rtk": 0.010}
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


# Kinds whose records are fixed columns (each field right-aligned in its own
# columns); the others are read as words between blanks, a station table's
# receiver and antenna bar (columns 58 and 85 of its _ENU line).
FIXED = {"obs-rinex3", "obs-rinex2-rover", "obs-rinex2-base", "nav", "clock", "antex", "sp3"}


def place(line, m, text, kind):
    """The line with text in the place of match m, every other field where it
    stands and a blank kept between it and the field before it; None where
    the text does not fit its field (a fixed-column number grown past the
    blanks before it)."""
    s, e = m.span()
    grow = len(text) - (e - s)
    if grow <= 0:
        return line[:s] + " " * (-grow) + text + line[e:]
    lead = s - len(line[:s].rstrip(" "))
    keep = 1 if s - lead > 0 else 0
    if lead - keep >= grow:
        return line[:s - grow] + text + line[e:]
    if kind in FIXED:
        return None
    # read as words: the value grows to the right, the first gap wide enough
    # after it gives the blanks back, so that later columns stay
    rest = line[e:]
    g = re.search(r" {%d,}" % (grow + 1), rest)
    if g:
        rest = rest[:g.start()] + rest[g.start() + grow:]
    elif rest and not rest.startswith(" ") and not rest.startswith(('"', ",", "]", "}")):
        return None
    return line[:s] + text + rest


def put(line, m, text):
    """Puts text in the place of match m, taking the blanks before it as far
    as they go (the field's own blanks and its separator): a number grown past
    its field, run into the one before it."""
    s, e = m.span()
    grow = len(text) - (e - s)
    if grow > 0:
        lead = len(line[:s]) - len(line[:s].rstrip(" "))
        take = min(grow, lead)
        return line[:s - take] + text + line[e:]
    return line[:s] + " " * (-grow) + text + line[e:]


def fields(line, kind):
    """The words of a line, and for fixed columns (and a station table's
    receiver and antenna) the columns each ends at."""
    words = [(w.group(), w.end()) for w in re.finditer(r"\S+", line)]
    if kind in FIXED:
        return words
    return [(w, end if end > 58 and kind == "station table" else None) for w, end in words]


def reads_as(kind, old, new):
    """Whether a line changed in one value still reads as its record: the same
    words bar the one changed, each fixed field in its columns."""
    a, b = fields(old, kind), fields(new, kind)
    if len(a) != len(b):
        return False
    if sum(1 for x, y in zip(a, b) if x[0] != y[0]) > 1:
        return False
    return all(x[1] == y[1] for x, y in zip(a, b))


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


def fitting(line, ctx, text_of):
    """The numbers of the line whose changed text fits their field, each with
    its changed line."""
    out = []
    for m in numbers(line, ctx["kind"]):
        t = text_of(m)
        if t is None:
            continue
        new = place(line, m, t, ctx["kind"])
        if new is not None and new != line:
            out.append((m, new))
    return out


def nonzero(m):
    return float(m.group().replace("D", "E").replace("d", "e")) != 0


def op_scale(f):
    """One number of the line times f, written in its own field."""
    def apply(lines, i, ctx):
        if ctx.get("num") is not None:
            ms = numbers(lines[i], ctx["kind"])
            m = ms[ctx["num"]] if ctx["num"] < len(ms) else None
            if m is None or not nonzero(m):
                return None
            new = place(lines[i], m, scaled(m.group(), f), ctx["kind"])
            return None if new is None else lines[:i] + [new] + lines[i + 1:]
        ok = fitting(lines[i], ctx, lambda m: scaled(m.group(), f) if nonzero(m) else None)
        if not ok:
            return None
        return lines[:i] + [ok[ctx["rng"].randrange(len(ok))][1]] + lines[i + 1:]
    return apply


def op_over_field(lines, i, ctx):
    """A number x1000 that no longer fits its fixed-column field, written over
    the blanks before it as far as they go (run into the field before it):
    the format damaged, not the value, and judged apart."""
    if ctx["kind"] not in FIXED:
        return None
    over = [m for m in numbers(lines[i], ctx["kind"])
            if nonzero(m) and place(lines[i], m, scaled(m.group(), 1000.0), ctx["kind"]) is None]
    if ctx.get("num") is not None:
        ms = numbers(lines[i], ctx["kind"])
        over = [m for m in over if ctx["num"] < len(ms) and m.span() == ms[ctx["num"]].span()]
    if not over:
        return None
    m = over[ctx["rng"].randrange(len(over))]
    return lines[:i] + [put(lines[i], m, scaled(m.group(), 1000.0))] + lines[i + 1:]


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
    """Letters after one number of the line, in the number's own field."""
    if ctx.get("num") is not None:
        ms = numbers(lines[i], ctx["kind"])
        if ctx["num"] >= len(ms):
            return None
        new = place(lines[i], ms[ctx["num"]], ms[ctx["num"]].group() + "x", ctx["kind"])
        return None if new is None else lines[:i] + [new] + lines[i + 1:]
    ok = fitting(lines[i], ctx, lambda m: m.group() + "x")
    if not ok:
        return None
    return lines[:i] + [ok[ctx["rng"].randrange(len(ok))][1]] + lines[i + 1:]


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
            not line[60:].startswith(("REC #", "ANT #", "METH / BY / #", "PRN / # OF OBS")):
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


def op_nul(lines, i, ctx):
    """A NUL byte in or after one word of the line (a satellite id, a key, a
    pattern)."""
    words = list(re.finditer(r"\S+", lines[i][:value_part(lines[i], ctx["kind"])]))
    if not words:
        return None
    num = ctx.get("num")
    k = int(num) if num is not None else ctx["rng"].randrange(len(words))
    if k >= len(words):
        return None
    # a named row's NUL ends its word k (k.5: stands in its middle); a drawn
    # one stands inside the word where it can
    n = len(words[k].group())
    if num is not None:
        e = words[k].start() + n // 2 if num != k else words[k].end()
    else:
        e = words[k].end() if n < 2 else words[k].start() + ctx["rng"].randint(1, n - 1)
    return lines[:i] + [lines[i][:e] + "\0" + lines[i][e:]] + lines[i + 1:]


def op_shift(lines, i, ctx):
    """Every field of the line one column to the right (a blank before it)."""
    if not lines[i].strip():
        return None
    return lines[:i] + [" " + lines[i]] + lines[i + 1:]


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
        new = place(lines[i], m, re.sub(r"0(?=\.|$)", "1", m.group(), count=1), ctx["kind"])
        if new is None or new == lines[i]:
            return None
        first = [new]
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


NAV_START = (re.compile(r"[GRECJSI]\d\d \d{4} "), re.compile(r"[ \d]\d [ \d]\d [ \d]\d [ \d]\d [ \d]\d [ \d]\d "))


def record_spans(kind, lines):
    """The records of a file that stand on several lines, each (first line,
    line after its last): navigation records, observation epochs (the epoch
    line and its satellites), SP3 epochs, antennas of an ANTEX file."""
    body = next((i + 1 for i, l in enumerate(lines) if "END OF HEADER" in l[60:]), None) \
        if kind in HEADER_END else next((i for i, l in enumerate(lines) if l.startswith("*")), None)
    if body is None:
        return []
    if kind == "nav":
        starts = [i for i in range(body, len(lines)) if any(rx.match(lines[i]) for rx in NAV_START)]
    elif kind == "obs-rinex3":
        starts = [i for i in range(body, len(lines)) if lines[i].startswith(">")]
    elif kind.startswith("obs-rinex2"):
        starts = [i for i in range(body, len(lines)) if len(lines[i]) >= 32 and DATES[1].match(lines[i]) and
                  lines[i][29:32].strip().isdigit()]
    elif kind == "sp3":
        starts = [i for i in range(body, len(lines)) if lines[i].startswith("*")]
    elif kind == "antex":
        starts = [i for i in range(body, len(lines)) if lines[i][60:].strip() == "START OF ANTENNA"]
    else:
        return []
    ends = starts[1:] + [next((i for i in range(len(lines) - 1, body - 1, -1) if not lines[i].startswith("EOF")),
                              len(lines) - 1) + 1]
    if kind == "antex":
        ends = [next((j + 1 for j in range(a, len(lines)) if lines[j][60:].strip() == "END OF ANTENNA"), a + 1)
                for a in starts]
    return list(zip(starts, ends))


def span_at(lines, i, ctx):
    return next(((a, b) for a, b in ctx.get("spans", ()) if a == i), None)


def op_record_delete(lines, i, ctx):
    sp = span_at(lines, i, ctx)
    return None if sp is None else lines[:sp[0]] + lines[sp[1]:]


def op_record_twice(lines, i, ctx):
    sp = span_at(lines, i, ctx)
    return None if sp is None else lines[:sp[1]] + lines[sp[0]:sp[1]] + lines[sp[1]:]


def op_record_twin(lines, i, ctx):
    """The record twice, the first copy (its first line, which dates and names
    it, kept) with one value of a later line changed in its leading digit:
    the same record with other values, before the real one."""
    sp = span_at(lines, i, ctx)
    if sp is None or sp[1] - sp[0] < 2:
        return None
    rng = ctx["rng"]
    at = list(range(sp[0] + 1, sp[1]))
    rng.shuffle(at)
    for j in at:
        ms = [m for m in numbers(lines[j], ctx["kind"]) if re.search(r"[1-9]", m.group())]
        if ctx["kind"] == "antex" and is_header_line(lines[j]):
            continue  # the antenna's name and validity lines say which antenna: another value there is another one
        if not ms:
            continue
        m = ms[rng.randrange(len(ms))]
        k = m.start() + re.search(r"[1-9]", m.group()).start()
        twin = list(lines[sp[0]:sp[1]])
        line = lines[j]
        twin[j - sp[0]] = line[:k] + str(int(line[k]) % 9 + 1) + line[k + 1:]
        return lines[:sp[0]] + twin + lines[sp[0]:]
    return None


# one place: every input gets every operator; "file" operators act once per
# file, "record" ones on each multi-line record (record_spans) as one unit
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
    ("over-field", "line", op_over_field),
    ("comment", "line", op_comment),
    ("cut-after", "line", op_cut),
    ("nul", "line", op_nul),
    ("shift-column", "line", op_shift),
    ("other-station", "line", op_other_station),
    ("count+1", "line", op_count(1)),
    ("count-1", "line", op_count(-1)),
    ("id-letter", "line", op_id_letter),
    ("other-version", "line", op_other_version),
    ("record-delete", "record", op_record_delete),
    ("record-twice", "record", op_record_twice),
    ("record-twin", "record", op_record_twin),
    ("second-file", "file", None),
    ("base-as-rover", "file", None),
]
# the operators that change a value and keep the record's format: each
# case's line is checked to still read as its record (the reach table)
VALUE_OPS = ("digit", "x1000", "x1/1000", "x10", "letters", "twice-differing")
# a second file of a kind or another station's file taken in silence is a
# finding; so is a count that disagrees with what it counts, and one of two
# records that disagree
MUST_SAY = {"second-file", "base-as-rover", "other-station", "twice-differing", "count+1", "count-1", "record-twin"}
# Files of a run folder that felmar never opens in that run: the PPP
# script reads its navigation file for the GLONASS channels of the satellite
# table it writes, before felmar runs; the RTK run on broadcast orbits never
# converts a time to UTC, so its leap-second table (read when first needed)
# is never read. A damage to one changes nothing felmar does, and unchanged
# is its right verdict, whatever the operator.
SCRIPT_ONLY = {("ppp", "tables/nav.rnx"), ("rtk", "tables/leapsec.txt")}
# a satellite id or count that does not read leaves a record out: never in silence
MUST_SAY_KINDS = {"id-letter": ("obs-rinex3", "obs-rinex2-rover", "obs-rinex2-base", "object table", "clock")}

# Configuration keys whose value is a setting of the run, not a record: any
# value in the key's range is one a user may choose, and the run changes
# with it (no reader can tell 300 from 30); a digit of the time is another
# span, as the date operators are. interval x10 or a digit is
# another sampling of the same data (x1/1000 and x1000 leave the key's
# range and are refused); the cycle-slip and outlier thresholds screen the
# data within an order of their value (a unit mistaken is refused or
# changes nothing); threads change no result.
SETTING_OPS = ("digit", "x10")
# the noise coefficients scale the station's prior sigmas: 1000 frees it,
# 0.001 holds it to its table place, both real settings
SETTING_KEYS = {"time": ("digit",), "interval": ("digit", "x10"),
                "noisecoef": SETTING_OPS + ("x1/1000", "x1000"), "turboedit": SETTING_OPS,
                "dia_search-limit": SETTING_OPS, "dia_batch-limit": SETTING_OPS, "threads": SETTING_OPS}

# Case kinds whose findings are known and not mended, each keyed by file
# kind ("data:" for the data folder's file), record kind and operator, with
# the bound (mm) its reason allows the result to move (0.5: unchanged;
# None: a refusal that names another input than the damaged line) and why.
# A finding beyond its bound, or of another kind, is a finding.
OPEN = {}


def open_case(kinds, recs, ops, bound, why, or_refused=False):
    """or_refused: a refusal naming another input than the damaged line is
    held too (the damage shows first in another check)."""
    for k in kinds:
        for r in recs:
            for o in ops:
                OPEN[(k, r, o)] = (bound, why, or_refused)


PRIOR = ("the _POS prior moved off the ground is said and replaced by the code solution, but the epochs before it "
         "(54 of the PPP hour's 120) are lost: the result is that of the hour's other half, within 0.1 m")
open_case(["station table"], ["_POS"], ["x10", "x1000", "x1/1000"], 100.0, PRIOR)
open_case(["station table"], ["_POS"], ["digit"], 10.0,
          "a digit of a coordinate changed (up to 9 m) is still a place the station can have: with the prior's 100 m "
          "sigma the observations decide, the prior's weight moving the float hour by millimetres")
open_case(["antex"], ["receiver TYPE / SERIAL NO"], ["digit"], None,
          "a digit changed in an antenna's type name makes it another antenna: the station's is then missing, refused "
          "naming the file and the antenna, not the line whose name was changed")
open_case(["antex"], ["receiver NORTH / EAST / UP"], ["digit"], 30.0,
          "a digit of a receiver offset stays what a real antenna holds (a change of up to 9 mm, more in an up of "
          "tens of mm): no reader can tell it from a calibration, and the result moves by the ionosphere-free share "
          "of the change (up to 3 times it)")
open_case(["antex"], ["receiver NORTH / EAST / UP"], ["x10", "x1/1000"], 3.0,
          "a receiver's horizontal offset of 0.04 mm made 0.4 mm, or a north of 0.50 mm made 0.0005 mm, is still what "
          "a real antenna holds (real ones up to 8.7 mm, their frequencies within 10 mm of each other): no reader can "
          "tell it, and the result moves by the ionosphere-free share of the change (1.2 mm)")
open_case(["antex", "data:antex"], ["receiver pattern", "satellite pattern"], ["x1/1000"], 30.0,
          "a pattern value made 1/1000 of itself (near 0) is a value a calibration holds (|PCV| up to 10 mm): no "
          "reader can tell it, and the result moves by the ionosphere-free share of the change (up to 3 times it)")
open_case(["file names"], ["line"], ["digit", "letters"], None,
          "a file name pattern that makes a name no file has is named by the observation file it makes, not by its "
          "line of the file-name table")
FEWER = ("the run goes on without the satellite; on the PPP hour 45 of the 75 satellites lack a calibration, so "
         "one fewer can leave epochs with under 5 satellites of a system, which are not estimated (said by their "
         "count), and the result moves as the code-level solution of the epochs left: up to a metre (244 mm for G07 "
         "on the GPS hour)")
open_case(["object table"], ["satellite"], ["delete"], 1000.0,
          "a satellite's line deleted is a selection a user makes (the table lists the satellites to use): the "
          "observation reader says the observed satellite it leaves out, naming the table; " + FEWER)
open_case(["ambiguity"], ["cutoff_amb"], ["x1/1000"], 5.0,
          "the wide lane's cutoff_amb of 15 degrees made 0.015 is still an elevation cutoff a user may choose (0 to "
          "90 degrees): no reader can tell it, and the fixed baseline moves 4.3 mm")
open_case(["config"], ["turboedit"], ["x1/1000"], 2.0,
          "a slip or outlier threshold 1000 times tighter is still a threshold a user may set: more arcs start "
          "afresh, and the fixed baseline moves by the noise of a restart (under 1 mm)")
# observation values changed in a data record, each still a value a receiver writes in its columns
open_case(["obs-rinex3", "obs-rinex2-base", "obs-rinex2-rover", "data:obs-rinex3", "data:obs-rinex2-base",
           "data:obs-rinex2-rover"], ["observation"], ["digit", "x10", "swap-with-next"], 10.0,
          "a code or phase of one satellite at one epoch changed (a digit, ten times, two satellites' records "
          "exchanged) is still a value a receiver writes; the filter's code screening and slip detector leave it "
          "out or restart its arc as at a real outlier or slip, naming no file line: the result moves as by one arc "
          "started afresh in the hour's float solution (0.1 to 1.1 mm on GPS, up to 1 cm with GLONASS)")
open_case(["blq"], ["comment"], ["twice-differing"], 0.5,
          "an entry's place (its \"$$ lon/lat:\" line) given twice, the first other: the station is found by its name, "
          "the place is read only for a station the file does not name, and the result is unchanged")
open_case(["antex", "data:antex"], ["satellite START OF FREQUENCY", "receiver START OF FREQUENCY"], ["digit"], 100.0,
          "a frequency code made another frequency of its system (G01 made G05): the block's values stand under the "
          "other frequency and the entry has none for the one it lost, whose offset is then taken as 0; the result "
          "moves by the ionosphere-free share of that offset along the lines of sight, mostly taken up by the "
          "clocks (tens of mm). A fault left to mend: an entry the run takes without a block of a frequency it uses")
open_case(["obs-rinex3", "obs-rinex2-base", "obs-rinex2-rover", "data:obs-rinex3", "data:obs-rinex2-base",
           "data:obs-rinex2-rover"], ["observation"], ["x1000", "x1/1000"], 50.0,
          "a code or phase a thousand times (or a thousandth of) its value in its columns: the slip detector restarts "
          "the arc, and the hour's float solution moves as by an arc started afresh (45 mm with a GLONASS arc). A "
          "fault left to mend: a code a thousand times its value is an outlier the code screening should leave out "
          "without moving anything")
open_case(["data:obs-rinex2-base"], ["APPROX POSITION XYZ"], ["digit"], 30000.0,
          "the base's header position is the user's statement of its known place (the baseline's reference): a "
          "digit changed moves the rover with it by the change, up to the engine's check of the fixed base against "
          "its code solution, which refuses it beyond some 30 m")
open_case(["data:obs-rinex2-base", "data:obs-rinex2-rover"], ["APPROX POSITION XYZ"], ["over-field", "x1000"], None,
          "the header position off the ground: the script takes it as the station's known place, and the engine "
          "refuses the fixed base naming the station table's line the script wrote from it, not the header's line")
open_case(["gpt2w"], ["grid row"], ["twice-differing"], 0.5,
          "a grid row given twice (the first copy with a value ten times the real one): the reader keeps the later "
          "row of a grid point, the real one, and the result is unchanged; that one was dropped is not said")
open_case(["obs-rinex3", "data:obs-rinex3"], ["GLONASS SLOT / FRQ #"], ["id-letter", "over-field"], 1000.0,
          "a slot's id that does not read is said (its line) and its pair not read: the GLONASS satellites without "
          "a channel are left out; " + FEWER)
open_case(["satellite table"], ["satellite"], ["shift-column", "nul"], None,
          "a satellite's line shifted one column (or with a NUL in it) does not read as the satellite's: the reader "
          "says the satellite is not found, naming the table but not the line")
open_case(["satellite table"], ["satellite"], ["digit", "x10"], 2.0,
          "a satellite's mass, validity or SVN changed within what the table holds: the 38 m baseline moves by the "
          "change of one satellite's yaw or entry (1 mm)")
open_case(["data:obs-rinex2-rover", "data:obs-rinex2-base", "data:obs-rinex3"], ["ANTENNA: DELTA H/E/N"], ["digit"],
          1000.0, "a digit of the header's eccentricity made one more is the user's statement of the antenna's place, "
                  "and the station table takes it from there: no reader can tell it, and the result moves by the "
                  "change (up to 1 m for a leading 0 made 1)")
open_case(["obs-rinex3", "data:obs-rinex3"], ["GLONASS SLOT / FRQ #"], ["count+1", "count-1"], 0.5,
          "a count of the slots one more than the pairs listed: every pair listed is read, and the result is "
          "unchanged; the count is not compared")
open_case(["clock", "data:clock"], ["# OF CLK REF", "# OF SOLN STA / TRF"], ["count+1", "count-1", "twice-differing"], 0.5,
          "the analysis's reference clocks and its stations are not read (a PPP run takes the satellites' clocks): "
          "the result cannot move")
open_case(["antex", "data:antex"], ["receiver # OF FREQUENCIES", "satellite # OF FREQUENCIES"], ["count+1", "count-1"],
          0.5, "the reader checks the count against the blocks of the entries it takes; another antenna's entry, or "
               "a satellite's of another SVN or day, is not read and the result cannot move")
open_case(["antex", "data:antex"], ["receiver START OF ANTENNA", "satellite START OF ANTENNA"], ["record-twin"], 0.5,
          "an entry the run does not take (another antenna, another SVN's or day's satellite entry) given twice with "
          "another value: the reader looks for twins of the entries it takes, and the result cannot move")
open_case(["antex", "data:antex"], ["satellite START OF ANTENNA"], ["record-delete"], 1000.0,
          "a satellite's antenna entry deleted: the satellite has no calibration of its own and is left out, which "
          "the script and the engine say by its name (no line is left to name); " + FEWER)
open_case(["data:obs-rinex3", "data:obs-rinex2-rover", "data:obs-rinex2-base"], ["MARKER NAME"],
          ["other-station", "digit", "letters", "id-letter"], 0.5,
          "the script names the station by its header's MARKER NAME (the file's name is not compared): the same "
          "data processed under the other name, the result unchanged")
open_case(["clock", "data:clock"], ["# / TYPES OF DATA"], ["count+1", "count-1"], 0.5,
          "the record types (AS, AR) are read by their names; the count of them is not compared and the result "
          "cannot move")
open_case(["sp3", "data:sp3"], ["position", "epoch", "velocity", "satellites", "header", "comment"], ["cut-after"], 15.0,
          "the previous day's SP3 cut short is said (the file and the epochs it holds of those its header "
          "announces); the first epochs of the day then take their orbits from the day's own samples on one side, "
          "and the hour's float result moves by that interpolation error (about 1 cm)")
open_case(["sp3", "data:sp3"], ["epoch"], ["record-delete"], 15.0,
          "an SP3 epoch deleted whole: the reader says the file holds fewer epochs than its header announces (naming "
          "its last line), and the orbits over the gap are interpolated across twice the step: the hour's float "
          "result moves by that interpolation error (about 1 cm)")
open_case(["nav", "data:nav"], ["record line 1"], ["record-twin"], 0.5,
          "a twin of a record more than an hour outside the run's span is skipped unread with the record (the "
          "reader refuses twins among the records it reads): the result unchanged. To mend: the twin check before "
          "the span's")
open_case(["nav", "data:nav"], ["record line %d" % k for k in range(1, 9)], ["cut-after"], 50.0,
          "the navigation file ending inside the span: the epochs past its last record's reach are said (fewer "
          "than 5 satellites modelled), the file not named; the result is that of the last epoch it reaches, "
          "within the spread of the hour's fixed baseline")
open_case(["nav", "data:nav"], ["record line %d" % k for k in range(1, 9)],
          ["digit", "x10", "x1000", "x1/1000", "swap-with-next"], 2.0,
          "a broadcast value changed (or two lines of a record exchanged) misplaces one satellite or its clock: over "
          "the 38 m baseline an orbit error is differenced down to 2e-6 of itself, and a satellite grossly wrong is "
          "left out by the code screening, or the run refused naming the station whose code solution then "
          "disagrees with its table", or_refused=True)
open_case(["obs-rinex2-base", "obs-rinex2-rover", "data:obs-rinex2-base", "data:obs-rinex2-rover", "obs-rinex3",
           "data:obs-rinex3"], ["epoch"], ["record-twin"], 0.5,
          "an epoch given twice, the first copy with a value changed: the reader keeps the later record of an epoch "
          "(the real one) and the result is unchanged; that the first was dropped is not said")
open_case(["obs-rinex3", "data:obs-rinex3"], ["# OF SATELLITES"], ["count+1", "count-1", "id-letter"], 0.5,
          "the header's count of the satellites in the file (0: not known) with no PRN / # OF OBS records to count: "
          "a statistic the reader does not use, and the result cannot move")
open_case(["antex", "data:antex"], ["satellite TYPE / SERIAL NO"], ["id-letter"], 1000.0,
          "a satellite entry's PRN made unreadable: the entry is no satellite's, the satellite has no calibration of "
          "its own and is left out, said by its name; " + FEWER)
open_case(["obs-rinex2-rover", "obs-rinex2-base", "obs-rinex3", "data:obs-rinex2-rover", "data:obs-rinex2-base",
           "data:obs-rinex3"], ["MARKER NAME"], ["shift-column"], None,
          "a header line one column right: its label is no longer in columns 61-80 and the reader does not see the "
          "record; the station, named by its file then, is refused where its name is looked for (the baseline "
          "table), not at the shifted line")
open_case(["leap seconds"], ["line"], ["nul"], None,
          "a NUL in a line of the engine's leap-second table: the reader misses the section's start or a row and "
          "refuses naming the table's line where it looked for it, not the damaged one")
open_case(["config"], ["time"], ["x1/1000"], None,
          "the span made a thousandth (3.6 s, shorter than the interval): refused naming the interval key and the "
          "span of \"time\", on a line that does not name the file")
open_case(["data:obs-rinex2-rover", "data:obs-rinex2-base"], ["epoch"], ["date+1d", "date+1y"], None,
          "the rover's first epoch gives the run its day: another day's first epoch makes a run of that day, which "
          "finds no epoch and is refused naming the observation files it looked for under that day's names")
open_case(["data:clock"], ["AS record", "AR record"], ["date+1d", "date+1y"], 5.0,
          "a clock record dated another day is placed on that day by the script (which says what it placed where), "
          "the day keeps its other records: the engine interpolates over the one sample fewer")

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
    ("ppp", "obs-rinex3", r"APPROX POSITION XYZ", "over-field", 0),
    ("ppp", "obs-rinex3", r"ANTENNA: DELTA H/E/N", "x1000", 0),
    ("ppp", "antex", (r"^ASH701945E_M .*TYPE / SERIAL NO", r"NORTH / EAST / UP"), "x1/1000", 2),
    ("ppp", "object table", r"^ ESBC ", "x1000", 22),
    ("ppp", "object table", r"^ ESBC ", "x1/1000", 22),
    ("ppp", "object table", r"^ ESBC ", "x1000", 21),
    ("rtk", "object table", r"^ UPC2 ", "x1000", 22),
    # the day scripts' own readers: an antenna file cut in its header, an SP3
    # epoch out of time order, a leap second lost from the list
    ("rtk", "data:antex", r"ANTEX VERSION / SYST", "cut-after", None),
    ("ppp", "data:sp3", ("^\\*  2020  6 25", r"^\*  2020  6 25  3 "), "date+1d", None),
    ("ppp", "data:leap list", r"^2287785600", "delete", None),
    # the item-4 faults (the eccentricity, the GLONASS channels, a twin navigation record)
    ("ppp", "data:obs-rinex3", r"ANTENNA: DELTA H/E/N", "delete", None),
    ("ppp", "station table", r"ESBC_ENU", "x10", 2),
    ("ppp", "data:obs-rinex3", r"^ 23 R01", "digit", None),
    ("rtk", "nav", r"^16 10  3 18", "record-twin", None),
    ("ppp", "gpt2w", r"^\s*55\.5\s+8\.5\s", "x10", 3),
    ("ppp", "obs-rinex3", r"^ 23 R01", "x10", 1),
    ("ppp", "data:obs-rinex3", r"^ 23 R01", "x10", 1),
    ("ppp", "data:obs-rinex3", r"^ 23 R01", "twice-differing", 1),
    ("ppp", "clock", r"^AS G12  2020  6 25  0  0  0\.0", "id-letter", None),
    ("ppp", "clock", r"# OF SOLN SATS", "count+1", None),
    ("ppp", "clock", r"^AS G12  2020  6 25  0 30  0\.0", "cut-after", None),
    ("ppp", "object table", r"^ G01 ", "nul", 0),
    ("ppp", "station table", r"ESBC_ENU", "shift-column", None),
    ("ppp", "file names", r"^pos ", "nul", 1.5),
]

JSON_KINDS = {"config", "tables.json", "ambiguity"}
LABELLED = {"obs-rinex3", "obs-rinex2-rover", "obs-rinex2-base", "nav", "clock", "antex"}

# ---------------------------------------------------------------- runs
RUNS = {
    "ppp": {
        "script": "ppp-day.sh", "data": "esbc2020177", "env": {"HOURS": "1", "SYSTEMS": "GRE"},
        "args": ["-post", "-orbclksav", "300"], "station": "ESBC", "other": "ONSA",
        # the script takes the first antenna file by name: the bad-input excerpt beside it is never read
        "data_skip": ("igs14_small.atx.gz",), "models": (),
    },
    "rtk": {
        "script": "rtk-baseline.sh", "data": "rtk-upc-2010077-gage", "env": {},
        "args": ["-post", "-iar", "-trace"], "station": "UPC2", "other": "UPC1",
        "data_skip": (), "models": ("models-antex/igs05_1627.atx.gz",),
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
         "leap seconds", "file names", "baseline table", "rtconfigs", "leap list"}


def records(kind, lines, ctx, rng, per_file):
    """The line indexes the cross damages in a file of this kind."""
    if kind == "leap list":
        return [i for i, l in enumerate(lines) if not l.startswith("#")]  # "#" lines are comments to its reader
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
    if kind == "nav":
        # records by their real id (RINEX 3 "G16 2020 ...", RINEX 2 " 16 20 ..."
        # of a GPS or, in a GLONASS file, a GLONASS satellite) dated near the span
        glo = any("GLONASS" in l[20:40] and "RINEX VERSION" in l[60:] for l in lines[:3])
        need = []
        for a, b in record_spans(kind, lines):
            l = lines[a]
            sat = l[:3] if NAV_START[0].match(l) else ("R" if glo else "G") + "%02d" % int(l[:2])
            m = DATES[0].search(l[3:]) if NAV_START[0].match(l) else DATES[1].search(l[2:])
            try:
                y = int(m.group("y"))
                y = y + 2000 if y < 80 else y + 1900 if y < 100 else y
                t = datetime.datetime(y, int(m.group("mo")), int(m.group("d")), int(m.group("h")), int(m.group("mi")))
            except (AttributeError, ValueError):
                continue
            if sat in sats and ctx["t0"] - datetime.timedelta(hours=3) <= t <= ctx["t1"] + datetime.timedelta(hours=1):
                need += range(a, b)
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
    bases = [os.path.basename(f) for f in (fname if isinstance(fname, (list, tuple)) else [fname]) if f]
    for l in text.splitlines():
        if not any(b in l for b in bases) or plain(l) in old:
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


ECC_SAID = re.compile(r"ANTENNA: DELTA H/E/N gives east (\S+) north (\S+) up (\S+) m, the station table's _ENU "
                      r"\(.*?\) east (\S+) north (\S+) up (\S+) m")


def judge(run, case, rc, text, res, intact, intact_text, left=()):
    fname, line_no, key, op = case["file"], case["line"], case["key"], case["op"]
    if case.get("copy"):
        fname = [fname, case["copy"]]  # the script's copy of a data file, which felmar names
    also = set()
    if case.get("epoch"):
        also.add(case["epoch"])
    if case.get("span"):
        a, b = case["span"]
        also.update(range(a + 1, 2 * b - a + 2))  # any line of the record or of its copy
    if op == "twice-after-next" and line_no:
        also.update(range(line_no + 1, line_no + 5))  # the copy stands two lines on
    if op.startswith("twice") and line_no and case["kind"] == "blq":
        also.update(range(line_no, line_no + 8))  # a row more in the entry shows at its last row
    named = names_damage(text, intact_text, fname, line_no, key, also)
    if rc is None:
        return "finding", "no end within %d s" % TIMEOUT[run]
    if rc < 0 or rc > 1:
        return "finding", "status %d (crash?)" % rc
    if rc == 1:
        # a failed run takes back what it wrote: a result file beside a refusal
        # reads as a result
        if left and left[0].startswith("OUTDIR"):
            return "finding", "the script refused but left %s" % ", ".join(left)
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
        if op in ("delete", "cut-after", "record-delete"):
            gone = names_damage(text, intact_text, fname, None, None)
            if gone:
                return "refused", gone
        last = [l for l in text.splitlines() if l.strip()][-3:]
        return "finding", "refused without naming %s%s: %s" % (
            os.path.basename(case["file"]), "" if line_no is None else " line %d" % line_no, " | ".join(last)[-300:])
    if res is None:
        return "finding", "status 0 without a position record"
    if res["nonfinite"]:
        return "finding", "status 0 with a non-finite value"
    d = math.dist(res["xyz"], intact["xyz"])
    same = res["epochs"] == intact["epochs"]
    if named:
        if d <= TOL_SAID[run]:
            return "said", named
        m = ECC_SAID.search(named)
        if m:
            v = [float(x) for x in m.groups()]
            # the station table's eccentricity, said to be taken where the file's header gives another: every
            # position moves by their difference, and by no more
            if abs(d - math.dist(v[:3], v[3:])) <= TOL_SAID[run]:
                return "said", named
        return "finding", "said (%s) but moved %.1f mm" % (named[:160], d * 1e3)
    if op == "record-delete" and case["kind"].startswith("obs-") and len(res["epochs"]) == len(intact["epochs"]) - 1 \
            and set(res["epochs"]) < set(intact["epochs"]) and d <= TOL_SAID[run]:
        # an epoch deleted whole is a gap in the data, which files have: the
        # others as they were, the result moved as by an epoch fewer
        return "unchanged", "a gap"
    if d <= TOL_UNCHANGED and same and "outputs" in intact and list(left) != intact["outputs"]:
        return "finding", "status 0, its output files named otherwise: %s (intact: %s)" % (
            " ".join(left)[:200], " ".join(intact["outputs"])[:200])
    if d <= TOL_UNCHANGED and same:
        if (run, case["file"]) in SCRIPT_ONLY or (run, case.get("copy")) in SCRIPT_ONLY:
            return "unchanged", ""
        must = op in MUST_SAY or (case["kind"] in MUST_SAY_KINDS.get(op, ()) and case.get("id_or_count") and
                                  case.get("rec") != "COMMENT")  # a comment's id names nothing
        if must and not case.get("after_span"):
            return "finding", "taken in silence (result unchanged)"
        return "unchanged", ""
    return "finding", "moved %.1f mm in silence, %d epochs of %d%s" % (
        d * 1e3, len(res["epochs"]), len(intact["epochs"]), "" if same else " (epochs changed)")


# ---------------------------------------------------------------- the data folder
# The same operators on the files a day script reads (DATADIR, and the
# models it takes from MODELSDIR) before it writes the run folder: the
# script's own readers (the observation header into the station table, the
# GLONASS channels into the satellite table, the products placed by the
# days of their records, the antenna file's satellites, the leap-second
# list) are then in the cross, and felmar reads what they made of it.
def read_any(path):
    raw = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
    return raw.decode(errors="surrogateescape")


def leap_list():
    r = subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "bench", "leaptable.py"), "find",
                        os.path.join(DATA, "models")], capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 else None


def data_inputs(run, folder):
    """(kind, path, the run folder's file it is copied to or None) of each
    file the run's day script reads."""
    spec = RUNS[run]
    d = os.path.join(DATA, spec["data"])
    paths = [os.path.join(d, f) for f in sorted(os.listdir(d))
             if f not in spec["data_skip"] and not f.endswith(".md") and os.path.isfile(os.path.join(d, f))]
    paths += [os.path.join(DATA, "models", m) for m in spec["models"]]
    by_size = {}
    for kind, fname in kinds_of(run, folder):
        path = fname if os.path.isabs(fname) else os.path.join(folder, fname)
        by_size.setdefault(os.path.getsize(path), []).append((kind, fname, path))
    out = []
    for p in paths:
        text = read_any(p).encode(errors="surrogateescape")
        hit = next(((k, f) for k, f, q in by_size.get(len(text), []) if open(q, "rb").read() == text), None)
        if hit:
            out.append((hit[0], p, hit[1]))
        elif re.search(r"\.sp3", p, re.I):
            out.append(("sp3", p, None))
        elif re.search(r"\.clk", p, re.I):
            out.append(("clock", p, None))
    leap = leap_list()
    if leap:
        out.append(("leap list", leap, None))
    return out


def data_cases(run, folder, per_file, seed, ctx):
    cases = []
    for kind, path, copy in data_inputs(run, folder):
        lines = read_any(path).split("\n")
        if lines and lines[-1] == "":
            lines = lines[:-1]
        rng = random.Random("%s:data/%s:%d" % (run, os.path.basename(path), seed))
        recs = records(kind, lines, ctx, rng, per_file)
        these = file_cases(run, kind, path, lines, recs, ctx, rng, per_file, where="data")
        named_cases(run, kind, path, lines, these, where="data")
        for c in these:
            c["copy"] = copy
        cases += these
    return cases


def build_data_case(run, case, dest):
    """dest/data and dest/models: links to the shared files, the damaged one
    written in their place (compressed again under a compressed name)."""
    spec = RUNS[run]
    src = case["file"]
    d = os.path.join(DATA, spec["data"])
    os.makedirs(os.path.join(dest, "data"))
    for f in os.listdir(d):
        os.symlink(os.path.join(d, f), os.path.join(dest, "data", f))
    models = os.path.join(DATA, "models")
    os.makedirs(os.path.join(dest, "models"))
    for f in os.listdir(models):
        os.symlink(os.path.join(models, f), os.path.join(dest, "models", f))
    if os.path.realpath(src).startswith(os.path.realpath(models) + "/") or src.startswith(models + "/"):
        sub = os.path.relpath(src, models).split("/")[0]
        os.remove(os.path.join(dest, "models", sub))
        os.makedirs(os.path.join(dest, "models", sub))
        for f in os.listdir(os.path.join(models, sub)):
            os.symlink(os.path.join(models, sub, f), os.path.join(dest, "models", sub, f))
        target = os.path.join(dest, "models", os.path.relpath(src, models))
    elif src.startswith(d + "/"):
        target = os.path.join(dest, "data", os.path.basename(src))
    else:
        # the leap-second list of the system: a copy where the script looks first
        target = os.path.join(dest, "models", "models-eop-leapsec", "leap-seconds.list")
        sub = os.path.join(dest, "models", "models-eop-leapsec")
        os.remove(sub)
        os.makedirs(sub)
        for f in os.listdir(os.path.join(models, "models-eop-leapsec")):
            os.symlink(os.path.join(models, "models-eop-leapsec", f), os.path.join(sub, f))
    raw = read_any(src)
    lines = raw.split("\n")
    trailing = raw.endswith("\n")
    if trailing:
        lines = lines[:-1]
    if case["op"] is not None:
        lines = dict((n, f) for n, _, f in OPERATORS)[case["op"]](lines, case["line"] - 1, case_ctx(run, case))
    if os.path.lexists(target):
        os.remove(target)
    text = ("\n".join(lines) + ("\n" if trailing and lines else "")).encode(errors="surrogateescape")
    if target.endswith(".gz"):
        with gzip.open(target, "wb", compresslevel=1) as f:
            f.write(text)
    else:
        open(target, "wb").write(text)


def run_script(run, felmar, dest):
    """The day script on dest/data into dest/out: status, its lines and
    felmar's, the command."""
    spec = RUNS[run]
    env = dict(os.environ, FELMAR=felmar, MODELSDIR=os.path.join(dest, "models"), **spec["env"])
    cmd = ["bash", os.path.join(ROOT, "bench", spec["script"]), os.path.join(dest, "data"), os.path.join(dest, "out")]
    try:
        r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT[run] + 180)
        rc, text = r.returncode, r.stderr.decode(errors="replace") + r.stdout.decode(errors="replace")
    except subprocess.TimeoutExpired as e:
        rc, text = None, (e.stderr or b"").decode(errors="replace")
    fo = os.path.join(dest, "out", "felmar.out")
    if os.path.exists(fo):
        text += "\n" + open(fo, errors="replace").read()
    return rc, text, ["env", "MODELSDIR=" + env["MODELSDIR"]] + ["%s=%s" % kv for kv in spec["env"].items()] + cmd


def do_data_case(run, felmar, case, work, intact, intact_text, keep=False):
    dest = tempfile.mkdtemp(prefix="case-", dir=work)
    try:
        build_data_case(run, case, dest)
        rc, text, cmd = run_script(run, felmar, dest)
        out = os.path.join(dest, "out")
        res = result_of(os.path.join(out, "run"), text) if rc == 0 else None
        if rc == 1 and "felmar failed (status" not in text:
            # the script refused its inputs: it reads them before it writes
            left = ["OUTDIR/" + f for f in sorted(os.listdir(out))] if os.path.isdir(out) else []
            left = left or (["OUTDIR (empty)"] if os.path.isdir(out) else [])
        else:
            left = outputs_of(os.path.join(out, "run"))
        verdict, why = judge(run, case, rc, text, res, intact, intact_text, left)
        return case, verdict, why, cmd
    except Exception as e:
        return case, "finding", "harness: %r" % e, []
    finally:
        if not keep:
            shutil.rmtree(dest, ignore_errors=True)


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
            "other": RUNS[run]["other"], "num": case.get("num"), "spans": [case["span"]] if case.get("span") else []}


def case_id(run, kind, fname, line, op, num=None, where=None):
    return "%s:%s%s:%s:%s%s" % (run, where + "/" if where else "", os.path.basename(fname),
                                "-" if line is None else line, op, "" if num is None else "#%d" % num)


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


def record_kind(kind, lines, i, epochs=None):
    """The kind of record line i belongs to, as the open list names it: a
    header record's label, a table's entry, a data record's part."""
    l = lines[i]
    if kind in JSON_KINDS:
        return json_key_at(lines, i) or "-"
    if kind in LABELLED and is_header_line(l):
        lab = l[60:].strip()
        if kind == "antex" and lab not in ("ANTEX VERSION / SYST", "PCV TYPE / REFANT", "END OF HEADER", "COMMENT"):
            return ("satellite " if antenna_of(lines, i)[1] else "receiver ") + lab
        return lab
    if kind == "antex":
        return ("satellite " if antenna_of(lines, i)[1] else "receiver ") + "pattern"
    if kind.startswith("obs-"):
        epochs = epochs or epoch_lines(kind, lines[:i + 1])
        return "epoch" if epochs[i] == i + 1 else "observation" if epochs[i] else "header"
    if kind == "nav":
        start = next((j for j in range(i, max(-1, i - 9), -1) if any(rx.match(lines[j]) for rx in NAV_START)), None)
        return "record line %d" % (i - start + 1) if start is not None else "header"
    if kind == "clock":
        return l[:2] + " record" if l[:2] in ("AS", "AR") else "record"
    if kind == "sp3":
        return {"*": "epoch", "P": "position", "V": "velocity", "+": "satellites", "#": "header", "%": "header",
                "/": "comment"}.get(l[:1], "line")
    if kind == "station table":
        m = re.search(r"_(POS|SIG|ENU)\b", l)
        return "_" + m.group(1) if m else "line"
    if kind == "object table":
        return "section" if l[:1] in "+-" else "satellite" if re.match(r" [GRECJ]\d\d ", l) else "station"
    if kind == "satellite table":
        return "satellite" if re.match(r"[GRECJ]\d\d ", l) else "layout"
    if kind == "gpt2w":
        return "header" if l.startswith("%") else "grid row"
    if kind == "blq":
        return "comment" if l.startswith("$$") else "station" if re.match(r"\s+[A-Za-z]", l) else "loading row"
    return "line"


def antenna_of(lines, i):
    """(type, satellite?) of the antenna block line i stands in."""
    if lines[i][60:].strip() == "START OF ANTENNA":
        i += 1
    for j in range(i, -1, -1):
        lab = lines[j][60:].strip()
        if lab == "TYPE / SERIAL NO":
            return lines[j][:20].strip(), bool(re.match(r"[GRECJ]\d\d", lines[j][20:23]))
        if lab in ("START OF ANTENNA", "END OF HEADER") and j < i:
            break
    for j in range(i, min(len(lines), i + 3)):
        if lines[j][60:].strip() == "TYPE / SERIAL NO":
            return lines[j][:20].strip(), bool(re.match(r"[GRECJ]\d\d", lines[j][20:23]))
    return "", False


def file_cases(run, kind, fname, lines, recs, ctx, rng, per_file, where=None):
    """The line and record cases of one input: each operator on each of its
    lines recs, the record operators on the multi-line records holding them."""
    cases = []
    epochs = epoch_lines(kind, lines)
    spans = record_spans(kind, lines)
    at = set(recs)
    units = [sp for sp in spans if any(i in at for i in range(*sp))]
    if len(units) > per_file:
        units = sorted(rng.sample(units, per_file))
    unit_of = {a: (a, b) for a, b in units}

    def add(c, i, fn):
        c["id"] = case_id(run, kind, fname, i + 1, op, where=where)
        c["rec"] = record_kind(kind, lines, i, epochs)
        if where:
            c["where"] = where
        if i in unit_of and c["op"].startswith("record-"):
            c["span"] = unit_of[i]
        cx = case_ctx(run, c)
        new = fn(lines, i, cx)
        if new is None:
            return
        if op in VALUE_OPS:
            # the damaged line (the first copy for twice-differing) against its own
            c["reads_as"] = reads_as(kind, lines[i], new[i])
        if op == "id-letter":
            c["id_or_count"] = bool(SAT_ID.search(lines[i][:value_part(lines[i], kind)]) or
                                    count_field(lines[i], kind))
        if epochs and epochs[i]:
            c["epoch"] = epochs[i]
            # the run stops reading at its span's end: a record after it is never read
            t = epoch_time(kind, lines[epochs[i] - 1])
            c["after_span"] = t is not None and t >= ctx["t1"]
        cases.append(c)

    for i in recs:
        for op, level, fn in OPERATORS:
            if level != "line":
                continue
            if kind == "config" and op.startswith("date"):
                continue  # the configured span is the run's own: another time is another run, not damage
            if kind == "config" and op in SETTING_KEYS.get(json_key_at(lines, i), ()):
                continue  # a setting the user chooses: another value is another run, not damage
            if kind == "station table" and "_SIG" in lines[i] and op in ("digit", "x10", "x1000", "x1/1000"):
                continue  # the prior's sigmas and noises, as chosen: a tighter or looser prior is another run
            add({"run": run, "kind": kind, "file": fname, "line": i + 1, "op": op,
                 "key": json_key_at(lines, i) if kind in JSON_KINDS else None}, i, fn)
    for a, b in units:
        for op, level, fn in OPERATORS:
            if level == "record":
                add({"run": run, "kind": kind, "file": fname, "line": a + 1, "op": op, "key": None}, a, fn)
    return cases


def named_cases(run, kind, fname, lines, cases, where=None):
    """The named rows of this input marked among its cases (added where the
    cross did not draw them)."""
    shown = ("data:" if where else "") + kind
    for nrun, nkind, rx, op, num in NAMED:
        if nrun != run or nkind != shown:
            continue
        c = next((c for c in cases if c["file"] == fname and c["op"] == op and c["line"] is None), None)
        if c is None:
            after, rx = rx if isinstance(rx, tuple) else ("", rx)
            start = next((i for i, l in enumerate(lines) if re.search(after, l)), len(lines))
            at = next((i for i in range(start, len(lines)) if re.search(rx, lines[i])), None)
            if at is None and where:
                continue  # a data folder holds several files of a kind (the SP3 of two days): one holds the row
            if at is None:
                sys.exit("named row %s %s /%s/ %s: no such line" % (run, shown, rx, op))
            c = {"run": run, "kind": kind, "file": fname, "line": at + 1, "op": op, "num": num,
                 "key": json_key_at(lines, at) if kind in JSON_KINDS else None,
                 "id_or_count": bool(SAT_ID.search(lines[at]) or count_field(lines[at], kind)),
                 "epoch": (epoch_lines(kind, lines) or [None] * len(lines))[at],
                 "rec": record_kind(kind, lines, at)}
            if where:
                c["where"] = where
            if op.startswith("record-"):
                c["span"] = next(((a, b) for a, b in record_spans(kind, lines) if a == at), None)
            c["id"] = case_id(run, kind, fname, at + 1, op, num, where=where)
            old = next((o for o in cases if o["id"] == c["id"]), None)
            if old is not None:
                c = old
            elif dict((n, f) for n, _, f in OPERATORS)[op](lines, at, case_ctx(run, c)) is None:
                sys.exit("named row %s %s /%s/ %s: the operator does not apply" % (run, shown, rx, op))
            else:
                cases.append(c)
        c["named"] = True


def cross(run, folder, per_file, seed, data=True):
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
        cases += file_cases(run, kind, fname, lines, recs, ctx, rng, per_file)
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
        named_cases(run, kind, fname, lines, cases)
    if data:
        cases += data_cases(run, folder, per_file, seed, ctx)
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
    ap.add_argument("--rejudge", help="a cases.jsonl of an earlier run of the same cross: its findings run again, "
                    "the other cases keep their verdicts")
    ap.add_argument("--where", default="run,data", help="run: the run folder's inputs; data: the data folder's")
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


def cell_of(c):
    return (c["run"], ("data:" if c.get("where") == "data" else "") + c["kind"], c["op"])


def moved_mm(why):
    """How far a finding moved the result (0 for a damage taken in silence
    whose result stayed); None for one that is not a move."""
    if why.startswith("taken in silence (result unchanged)"):
        return 0.0
    m = re.search(r"moved ([\d.]+) mm", why)
    return float(m.group(1)) if m else None


def open_entry(c, why):
    """The open-list entry that holds a finding, or None: its file kind, record
    kind and operator name the case, and the finding is within the entry's
    bound (a move in mm; None: a refusal that names another input than the
    damaged one, its result unchanged)."""
    e = OPEN.get((cell_of(c)[1], c.get("rec"), c["op"]))
    if e is None:
        return None
    bound, _, or_refused = e
    if bound is None or or_refused:
        if why.startswith("refused without naming"):
            return e
        if bound is None:
            return None
    mm = moved_mm(why)
    return e if mm is not None and mm <= bound else None


def run_sweep(a, felmar):
    os.makedirs(a.outdir, exist_ok=True)
    outdir = os.path.abspath(a.outdir)
    work = os.path.join(outdir, "cases")
    os.makedirs(work, exist_ok=True)
    runs = [r for r in a.runs.split(",") if not a.case or a.case.startswith(r + ":")]
    where = a.where.split(",")
    folders, intact, texts, allcases = {}, {}, {}, []
    dintact, dtexts = {}, {}
    for run in runs:
        folders[run] = prepare_intact(outdir, run, felmar)
        dest = os.path.join(work, "intact-" + run)
        shutil.rmtree(dest, ignore_errors=True)
        make_copy(folders[run], dest)
        rc, texts[run], cmd = run_felmar(run, felmar, dest)
        intact[run] = result_of(dest, texts[run])
        if rc != 0 or intact[run] is None:
            sys.exit("intact %s run failed (status %s): %s" % (run, rc, " ".join(cmd)))
        intact[run]["outputs"] = outputs_of(dest)
        print("intact %s: %d epochs, final XYZ %.4f %.4f %.4f" % ((run, len(intact[run]["epochs"])) +
              tuple(intact[run]["xyz"])), flush=True)
        if "data" in where:
            # the script's own run on the data folder as the cases see it
            dest = tempfile.mkdtemp(prefix="case-", dir=work)
            os.makedirs(os.path.join(dest, "data"))
            d = os.path.join(DATA, RUNS[run]["data"])
            for f in os.listdir(d):
                os.symlink(os.path.join(d, f), os.path.join(dest, "data", f))
            os.symlink(os.path.join(DATA, "models"), os.path.join(dest, "models"))
            rc, dtexts[run], cmd = run_script(run, felmar, dest)
            dintact[run] = result_of(os.path.join(dest, "out", "run"), dtexts[run])
            if rc != 0 or dintact[run] is None:
                sys.exit("intact %s script run failed (status %s): %s" % (run, rc, " ".join(cmd)))
            dintact[run]["outputs"] = outputs_of(os.path.join(dest, "out", "run"))
            shutil.rmtree(dest, ignore_errors=True)
        cases = cross(run, folders[run], a.per_file, a.seed, data="data" in where)
        allcases += [c for c in cases if ("data" if c.get("where") == "data" else "run") in where]
    if a.named:
        allcases = [c for c in allcases if c.get("named")]
    if a.kinds:
        allcases = [c for c in allcases if c["kind"] in a.kinds.split(",")]
    if a.list:
        count = {}
        for c in allcases:
            count[cell_of(c)[:2]] = count.get(cell_of(c)[:2], 0) + 1
        for k in sorted(count):
            print("%s %-22s %6d" % (k + (count[k],)))
        print("cases: %d" % len(allcases))
        return 0

    def do(c, keep=False):
        if c.get("where") == "data":
            return do_data_case(c["run"], felmar, c, work, dintact[c["run"]], dtexts[c["run"]], keep=keep)
        return do_case(c["run"], folders[c["run"]], felmar, c, work, intact[c["run"]], texts[c["run"]], keep=keep)

    if a.case:
        hit = [c for c in allcases if c["id"] == a.case]
        if not hit:
            sys.exit("no case %s" % a.case)
        c, v, why, cmd = do(hit[0], keep=a.keep)
        if v == "finding" and open_entry(c, why) and not a.strict:
            v = "open"
        print("%s: %s %s\n%s" % (c["id"], v, why, " ".join(cmd)))
        return 0 if v != "finding" else 1
    if a.sample:
        allcases = sample_cells(allcases, a.sample, a.seed)
    print("cases: %d" % len(allcases), flush=True)
    table, first, reach = {}, {}, {}
    done = 0
    cols = ("cases", "refused", "said", "unchanged", "open", "finding")
    earlier = {}
    if a.rejudge:
        for l in open(a.rejudge):
            e = json.loads(l)
            earlier[e["id"]] = e
        missing = [c["id"] for c in allcases if c["id"] not in earlier]
        if missing:
            sys.exit("%s: not a run of this cross (no case %s)" % (a.rejudge, missing[0]))

    def kept(c):
        e = earlier[c["id"]]
        return c, e["verdict"], e["why"], []

    log = open(os.path.join(outdir, "cases.jsonl"), "w")  # every case's verdict, kept with OUTDIR
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
        again = [c for c in allcases if not earlier or earlier[c["id"]]["verdict"] in ("finding", "open")]
        if earlier:
            print("run again: %d cases (the earlier run's findings and open ones)" % len(again), flush=True)
        futs = [ex.submit(do, c) for c in again]
        done_ids = {c["id"] for c in again}
        results = (f.result() for f in concurrent.futures.as_completed(futs))
        for c, v, why, cmd in itertools.chain(results, (kept(c) for c in allcases if c["id"] not in done_ids)):
            cell = cell_of(c)
            if v == "finding" and open_entry(c, why) and not a.strict:
                v = "open"
            log.write(json.dumps({"id": c["id"], "cell": cell, "rec": c.get("rec"), "verdict": v, "why": why}) + "\n")
            table.setdefault(cell, dict.fromkeys(cols, 0))
            table[cell]["cases"] += 1
            table[cell][v] += 1
            if "reads_as" in c:
                r = reach.setdefault(c["op"], [0, 0])
                r[0] += 1
                r[1] += 1 if c["reads_as"] else 0
            if v == "finding" and cell not in first:
                first[cell] = (c["id"], c.get("rec"), why)
            done += 1
            if done % 200 == 0:
                print("... %d of %d" % (done, len(allcases)), file=sys.stderr, flush=True)
    print("%-4s %-22s %-17s %6s %7s %5s %9s %5s %8s" % ("run", "file kind", "operator", "cases", "refused", "said",
                                                       "unchanged", "open", "findings"))
    tot = dict.fromkeys(cols, 0)
    for cell in sorted(table):
        t = table[cell]
        for k in tot:
            tot[k] += t[k]
        print("%-4s %-22s %-17s %6d %7d %5d %9d %5d %8d" % (cell + tuple(t[k] for k in cols)))
    print("total: %d cases, %d refused, %d said, %d unchanged, %d open (within their bound), %d findings" % tuple(
        tot[k] for k in cols))
    print("\nvalue operators: cases whose damaged line still reads as its record kind")
    for op in VALUE_OPS:
        if op in reach:
            print("  %-16s %5d of %5d" % (op, reach[op][1], reach[op][0]))
    print("\nfirst finding of each cell:")
    me = os.path.relpath(os.path.abspath(__file__), os.getcwd())
    for cell in sorted(first):
        cid, rec, why = first[cell]
        print("%s %s %s [%s]: %s\n    %s %s --case '%s' --keep" % (cell + (rec, why, me, outdir, cid)))
    log.close()
    bad = sum(1 for cell in table if table[cell]["finding"])
    print("findings outside the open list: %d in %d cells" % (tot["finding"], bad))
    shutil.rmtree(work, ignore_errors=True)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
