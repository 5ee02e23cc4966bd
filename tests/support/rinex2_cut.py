#!/usr/bin/python3
"""Cuts the first epochs of a RINEX 3 observation file into a RINEX 2.11 file
of the layout many receivers write: satellite ids with a blank ("G 9") and
no blank between them, twelve an epoch line and the rest on continuation
lines, seven observation types (two lines a satellite), and an event record
(flag 4, one COMMENT line) after the first epoch.

  rinex2_cut.py SRC OUT EXPECTED [--epochs N] [--every S] [--step T]

T is the source's sampling (s, default 30). EXPECTED is the same data
thinned to the epochs at multiples of S seconds in the layout
bench/rinex-rover.py writes (ids "G09", INTERVAL S).
"""
import argparse
import gzip

# RINEX 2.11 type and the RINEX 3 code giving it, per system
TYPES = ["C1", "L1", "L2", "P2", "C5", "L5", "S1"]
CODES = {
    "G": ["C1C", "L1C", "L2W", "C2W", "C5Q", "L5Q", "S1C"],
    "R": ["C1C", "L1C", "L2P", "C2P", None, None, "S1C"],
    "E": ["C1C", "L1C", None, None, "C5Q", "L5Q", "S1C"],
}


def label(text, lab):
    return text.ljust(60)[:60] + lab


def read_epochs(path, count):
    with gzip.open(path, "rt") if path.endswith(".gz") else open(path) as f:
        head, types = [], {}
        cur = None
        for line in f:
            line = line.rstrip("\n")
            head.append(line)
            lab = line[60:].strip()
            if lab == "SYS / # / OBS TYPES":
                if line[0] != " ":
                    cur = line[0]
                    types[cur] = []
                types[cur] += line[7:60].split()
            if lab == "END OF HEADER":
                break
        epochs = []
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(">"):
                if len(epochs) == count:
                    break
                v = line[2:29].split()
                epochs.append(([int(x) for x in v[:5]] + [float(v[5])], {}))
                continue
            sys_ = line[0]
            if sys_ not in CODES or not epochs:
                continue
            vals = {c: line[3 + 16 * k:19 + 16 * k].ljust(16) for k, c in enumerate(types[sys_])}
            row = [vals.get(c, " " * 16) if c else " " * 16 for c in CODES[sys_]]
            if any(v[:14].strip() for v in row):
                epochs[-1][1][(sys_, int(line[1:3]))] = row
        return head, epochs


def write(path, head, epochs, every, padded):
    out = []
    for line in head:
        lab = line[60:].strip()
        if lab == "RINEX VERSION / TYPE":
            out.append(label("     2.11           OBSERVATION DATA    M (MIXED)", lab))
        elif lab in ("MARKER NAME", "MARKER NUMBER", "OBSERVER / AGENCY", "REC # / TYPE / VERS", "ANT # / TYPE",
                     "APPROX POSITION XYZ", "ANTENNA: DELTA H/E/N"):
            out.append(line.rstrip())
        elif lab == "END OF HEADER":
            out.append(label("     1     1", "WAVELENGTH FACT L1/2"))
            out.append(label("%6d" % len(TYPES) + "".join("%6s" % t for t in TYPES), "# / TYPES OF OBSERV"))
            out.append(label("%10.3f" % every, "INTERVAL"))
            t = epochs[0][0]
            out.append(label("%6d%6d%6d%6d%6d%13.7f     GPS" % tuple(t), "TIME OF FIRST OBS"))
            out.append(label("", "END OF HEADER").rstrip())
    for k, (t, sats) in enumerate(epochs):
        sod = t[3] * 3600 + t[4] * 60 + t[5]
        if sod % every:
            continue
        ids = "".join(("%s%02d" if padded else "%s%2d") % s for s in sorted(sats))
        out.append((" %02d %2d %2d %2d %2d%11.7f  0%3d" % ((t[0] % 100,) + tuple(t[1:]) + (len(sats),)) +
                    ids[:36]).rstrip())
        for q in range(36, len(ids), 36):
            out.append(" " * 32 + ids[q:q + 36])
        for s in sorted(sats):
            row = sats[s]
            for q in range(0, len(row), 5):
                out.append("".join(row[q:q + 5]).rstrip())
        if k == 0:
            out.append("                            4  1")
            out.append(label("cut for a test of the bench's thinning", "COMMENT"))
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("src")
    p.add_argument("out")
    p.add_argument("expected")
    p.add_argument("--epochs", type=int, default=6)
    p.add_argument("--every", type=int, default=60)
    p.add_argument("--step", type=int, default=30)
    a = p.parse_args()
    head, epochs = read_epochs(a.src, a.epochs)
    write(a.out, head, epochs, a.step, False)
    write(a.expected, head, epochs, a.every, True)
    print("%d epochs, at most %d satellites" % (len(epochs), max(len(s) for _, s in epochs)))


if __name__ == "__main__":
    main()
