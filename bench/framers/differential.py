#!/usr/bin/python3
"""The engine's byte framers against the reference scans (reference.py).

Runs engine_framer_dump FORMAT FILE for every format over every input (the
shared captures under ../shared/data/rtcm and ../shared/data/receivers, the
samples and the fuzz corpora) and compares the frames it hands over with the
reference's. Every reference frame not handed over, and every frame handed
over that the reference does not find, is a finding.

    differential.py --dump BIN [--root TREE] [--quick] [--table FILE]

Prints the table input x framer -> reference frames, handed over, missing,
extra, candidates refused, bytes skipped (rows where either side found a
frame, then the totals per framer). Exit 1 on any finding; 77 when the shared
data are absent (outside CI; under CI=true that is a failure).
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference  # noqa: E402

FORMATS = ["rtcm3", "rtcm2", "ubx", "stq", "oem4", "oem3", "binex", "rt17"]

# the fixed small set of the suite: a clean and a damaged RTCM 3 capture, the
# sample, a damaged u-blox log, a SkyTraq log, and every fuzz corpus
QUICK_SHARED = [
    "rtcm/captures/rtcm3-3.log",
    "rtcm/captures/rtcm3.2.log",
    "rtcm/pygpsdata-MIXED-RTCM3BADCRC.log",
    "receivers/receiver-logs-gpsd/ublox-neo-m8t.log",
    "receivers/receiver-logs-gpsd/skytraq-bin.log",
]


def inputs(root, quick):
    shared = os.path.normpath(os.path.join(root, "..", "shared", "data"))
    files = []
    if quick:
        files += [os.path.join(shared, f) for f in QUICK_SHARED]
    else:
        for sub in ("rtcm", "receivers"):
            for dirpath, _, names in os.walk(os.path.join(shared, sub)):
                files += [os.path.join(dirpath, n) for n in sorted(names) if not n.startswith(".")]
    for dirpath, _, names in os.walk(os.path.join(root, "samples", "rtcm")):
        files += [os.path.join(dirpath, n) for n in sorted(names)]
    fuzz = os.path.join(root, "fuzz", "corpus")
    for d in ("rtcm3", "rtcm2", "ubx", "stq", "novatel", "receivers", "binex", "rt17", "envelope"):
        for dirpath, _, names in os.walk(os.path.join(fuzz, d)):
            files += [os.path.join(dirpath, n) for n in sorted(names)]
    return shared, sorted(set(files))


def engine(dump, fmt, path):
    out = subprocess.run([dump, fmt, path], check=True, capture_output=True, text=True).stdout
    frames, stats = [], {}
    for line in out.splitlines():
        if line.startswith("#"):
            w = line[1:].split()
            stats = {w[k]: int(w[k + 1]) for k in range(0, len(w) - 1, 2)}
        elif line:
            off, length = line.split()
            frames.append((int(off), int(length)))
    return frames, stats


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--dump", required=True)
    ap.add_argument("--root", default=os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..")))
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--table")
    a = ap.parse_args(argv[1:])
    shared, files = inputs(a.root, a.quick)
    if not os.path.isdir(shared) or any(not os.path.exists(f) for f in files if f.startswith(shared)):
        msg = "shared data absent: %s\n" % shared
        if os.environ.get("CI") == "true":
            sys.stderr.write("FAIL " + msg)
            return 1
        sys.stderr.write("SKIP " + msg)
        return 77
    rows, totals, findings = [], {f: [0, 0, 0, 0, 0, 0] for f in FORMATS}, []
    for path in files:
        with open(path, "rb") as fh:
            data = fh.read()
        name = os.path.relpath(path, shared) if path.startswith(shared) else os.path.relpath(path, a.root)
        for fmt in FORMATS:
            ref = reference.SCANS[fmt](data)
            got, st = engine(a.dump, fmt, path)
            rs, gs = set(ref), set(got)
            missing, extra = sorted(rs - gs), sorted(gs - rs)
            cells = [len(ref), len(got), len(missing), len(extra), st.get("refused", 0), st.get("skipped", 0)]
            for k in range(6):
                totals[fmt][k] += cells[k]
            if ref or got:
                rows.append((name, fmt, cells))
            if missing:
                findings.append("%s %s: reference frame at %d (%d) not handed over" % (name, fmt, *missing[0]))
            if extra:
                findings.append("%s %s: frame at %d (%d) that the reference does not find" % (name, fmt, *extra[0]))
    head = "%-66s %-6s %8s %8s %7s %6s %8s %9s" % ("input", "framer", "ref", "handed", "missing", "extra",
                                                 "refused", "skipped")
    lines = [head]
    for name, fmt, c in rows:
        lines.append("%-66s %-6s %8d %8d %7d %6d %8d %9d" % (name[-66:], fmt, *c))
    lines.append("")
    for fmt in FORMATS:
        lines.append("%-66s %-6s %8d %8d %7d %6d %8d %9d" % ("all %d inputs" % len(files), fmt, *totals[fmt]))
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if a.table:
        with open(a.table, "w") as fh:
            fh.write(text)
    for f in findings:
        sys.stdout.write("FINDING " + f + "\n")
    sys.stdout.write("%d findings\n" % len(findings))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
