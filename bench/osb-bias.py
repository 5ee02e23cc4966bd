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
or both code values is left out; no satellite at all is an error.

The default pairs: G:L1,L2:1C,2W E:E1,E5a:1X,5X (frequency names as the
engine's "freqobs", codes as the observation's without the type letter).
"""
import datetime
import gzip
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
    if True:
        for line in text:
            if line.startswith("+BIAS/SOLUTION"):
                in_solution = True
                continue
            if line.startswith("-BIAS/SOLUTION"):
                in_solution = False
                continue
            if not in_solution or not line.startswith(" OSB"):
                continue
            v = line.split()
            # OSB SVN PRN [STATION] OBS1 START END UNIT VALUE STD
            if len(v) < 9 or v[-3] != "ns":
                continue
            prn, obs = v[2], v[-6]
            try:
                value = float(v[-2])
                y, d, _ = (int(x) for x in v[-5].split(":"))
            except ValueError:
                continue
            if day is None:
                day = (y, d)
            if obs[0] == "C":
                code.setdefault((prn, obs[1:]), value)
            elif obs[0] == "L":
                phase.setdefault((prn, obs[1]), value)
    if day is None:
        print("no OSB record in %s" % argv[1], file=sys.stderr)
        return 1
    mjd = mjd_of(*day)
    prns = sorted({p for p, _ in code} | {p for p, _ in phase})
    lines = []
    for prn in prns:
        if prn[0] not in pairs:
            continue
        (f1, c1), (f2, c2) = pairs[prn[0]]
        vals = [code.get((prn, c1)), phase.get((prn, c1[0])), code.get((prn, c2)), phase.get((prn, c2[0]))]
        if any(x is None for x in vals):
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
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
