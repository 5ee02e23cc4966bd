#!/usr/bin/python3
"""Fixed epochs whose integers a later fix contradicts.

  fix-check.py POSFILE TRACE...

A double difference keeps its integer while both of its ambiguity arcs go
on, so a fix of an epoch that a later fix of the same satellite, reference
and arcs gives another integer was wrong. Reads the position records
(solution type 5: fixed) and the trace lines "fixed KIND SAT REF N arcs T1
T2" of the run; prints "fixes later rejected: k of n epochs with a fix (p %)"
and, per kind, the double differences fixed and contradicted.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from posfile import records

pos, traces = sys.argv[1], sys.argv[2:]
fixed = set(round(sod, 1) for _, _, kind, _, sod in records(pos) if kind == 5)
pat = re.compile(r"\[\s*(\d+)\s+([\d.]+)\] fixed (\S+) (\S+) (\S+) (-?\d+) arcs (\S+) (\S+)")
fixes = []
if not traces:
    sys.exit("fix-check.py: no trace file given (the run writes its fixes to the trace with -trace)")
for t in traces:
    try:
        with open(t, errors="replace") as f:
            for line in f:
                m = pat.search(line)
                if m:
                    key = (m.group(3), m.group(4), m.group(5), m.group(7), m.group(8))
                    fixes.append((int(m.group(1)) * 86400 + float(m.group(2)), m.group(3), key, int(m.group(6))))
    except OSError as e:
        sys.exit("fix-check.py: %s: %s (the run writes its fixes to the trace with -trace)" % (t, e.strerror or e))
fixes.sort(key=lambda v: v[0])
last = {}
for t, _, key, n in fixes:
    last[key] = n
bad_epochs, per_kind = set(), {}
for t, kind, key, n in fixes:
    k = per_kind.setdefault(kind, [0, 0])
    k[0] += 1
    if n != last[key]:
        k[1] += 1
        bad_epochs.add(round(t % 86400, 1))
bad = len(bad_epochs & fixed)
print("fixes later rejected: %d of %d epochs with a fix (%.1f %%)" % (bad, len(fixed), 100.0 * bad / max(len(fixed), 1)))
for kind, (n, b) in sorted(per_kind.items()):
    print("fixed double differences %s: %d, later rejected %d" % (kind, n, b))
