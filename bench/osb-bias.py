#!/usr/bin/env python3
"""Daily phase-delay file of the engine from a SINEX-BIAS OSB file.

  bench/osb-bias.py BIAFILE[.gz] OUTFILE [SYS:F1,F2:C1,C2 ...]

Writes per satellite one line at 00:00 of the file's first day:
  MJD SOD SAT F1 (P+L): C1 CB1 PD1 F2 (P+L): C2 CB2 PD2
with the code biases CB and phase delays PD in ns. The engine adds both
to the observations, while SINEX-BIAS subtracts them (corrected =
observed - OSB), so every value is the negated OSB. The phase delay of a
frequency is the OSB of any phase observable on it (L1C, L1W, ... carry one
value per satellite and frequency). Of several records of one observable
the first (the day's start) is taken. A satellite without both phase values
or both code values is left out and named; no satellite at all is an error,
and so is a record that does not read or a file cut before its end.

The default pairs: G:L1,L2:1C,2W E:E1,E5a:1X,5X (frequency names as the
engine's "freqobs", codes as the observation's without the type letter).
"""
import datetime
import gzip
import math
import sys


def opener(path):
    # Header comments may hold any 8-bit text; only the records matter.
    if path.endswith(".gz"):
        return gzip.open(path, "rt", encoding="latin-1")
    return open(path, encoding="latin-1")


def mjd_of(year, doy):
    d = datetime.date(year, 1, 1) + datetime.timedelta(days=doy - 1)
    return (d - datetime.date(1858, 11, 17)).days


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    pairs = {}
    for spec in argv[3:] or ["G:L1,L2:1C,2W", "E:E1,E5a:1X,5X"]:
        try:
            sys_letter, freqs, codes = spec.split(":")
            f1, f2 = freqs.split(",")
            c1, c2 = codes.split(",")
        except ValueError:
            print("bad pair %r (want SYS:F1,F2:C1,C2)" % spec, file=sys.stderr)
            return 2
        pairs[sys_letter] = ((f1, c1), (f2, c2))
    code, phase, day = {}, {}, None
    in_solution = False
    try:
        f = opener(argv[1])
        text = f.readlines()
        f.close()
    except (OSError, EOFError, UnicodeDecodeError) as e:
        print("cannot read %s: %s" % (argv[1], e), file=sys.stderr)
        return 1
    # A record that does not read, or a file cut before its end, is refused
    # by name: the satellites it would leave out were once dropped in
    # silence, and the ambiguities fixed far less often.
    damaged = []
    closed = ended = False
    for n, line in enumerate(text, 1):
        if line.startswith("+BIAS/SOLUTION"):
            in_solution = True
            continue
        if line.startswith("-BIAS/SOLUTION"):
            in_solution, closed = False, True
            continue
        if line.startswith("%=ENDBIA"):
            ended = True
        if not in_solution or line.startswith("*") or line.startswith((" DSB", " ISB")) or not line.strip():
            continue
        v = line.split()
        # OSB SVN PRN [STATION] OBS1 START END UNIT VALUE STD
        try:
            if not line.startswith(" OSB") or len(v) not in (9, 10) or v[-3] != "ns":
                raise ValueError
            prn, obs = v[2], v[-6]
            value = float(v[-2])
            y, d, _ = (int(x) for x in v[-5].split(":"))
            if not math.isfinite(value) or len(obs) != 3 or obs[0] not in "CL" or not 1 <= d <= 366:
                raise ValueError
        except ValueError:
            damaged.append(n)
            continue
        if day is None:
            day = (y, d)
        if obs[0] == "C":
            code.setdefault((prn, obs[1:]), value)
        else:
            phase.setdefault((prn, obs[1]), value)
    if damaged:
        print("%s: %d bias records damaged (not \"OSB SVN PRN OBS START END ns VALUE STD\" with numbers), the first "
              "at line %d: %s" % (argv[1], len(damaged), damaged[0], text[damaged[0] - 1].rstrip()), file=sys.stderr)
        return 1
    if in_solution or not closed or not ended:
        print("%s: cut short: the file ends at line %d %s" % (argv[1], len(text), "inside its BIAS/SOLUTION block"
              if in_solution or not closed else "without its %=ENDBIA line"), file=sys.stderr)
        return 1
    if day is None:
        print("no OSB record in %s" % argv[1], file=sys.stderr)
        return 1
    mjd = mjd_of(*day)
    prns = sorted({p for p, _ in code} | {p for p, _ in phase})
    lines, left_out = [], []
    for prn in prns:
        # (a station's receiver biases name a system only: no satellite)
        if prn[0] not in pairs or len(prn) != 3 or not prn[1:].isdigit():
            continue
        (f1, c1), (f2, c2) = pairs[prn[0]]
        vals = [code.get((prn, c1)), phase.get((prn, c1[0])), code.get((prn, c2)), phase.get((prn, c2[0]))]
        if any(x is None for x in vals):
            lacking = [w for w, x in zip(("C" + c1, "L" + c1[0], "C" + c2, "L" + c2[0]), vals) if x is None]
            left_out.append("%s (no %s)" % (prn, "/".join(lacking)))
            continue
        cb1, pd1, cb2, pd2 = (-x for x in vals)
        lines.append("%6d %8.1f %s %s (P+L): %s %14.6f %14.6f %s (P+L): %s %14.6f %14.6f\n"
                     % (mjd, 0.0, prn, f1, c1, cb1, pd1, f2, c2, cb2, pd2))
    if not lines:
        print("no satellite with both code and both phase biases of its pair in %s" % argv[1], file=sys.stderr)
        return 1
    with open(argv[2], "w") as out:
        out.writelines(lines)
    print("%d satellites, MJD %d" % (len(lines), mjd), file=sys.stderr)
    if left_out:
        print("%d satellites left out, without both code and phase biases of their pair: %s"
              % (len(left_out), ", ".join(left_out)), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
