#!/usr/bin/env -S -u LD_PRELOAD /usr/bin/python3
"""Stand-in for the outside sky-plot program of the tests.

Called as: -eph NAV -xyz X, Y, Z -out OUT -time YYYY MM DD hh mi ss
It writes its argument list to NAV.args and acts on the first word of NAV:
"ok" writes a sky text (satellite, elevation, azimuth) with uneven blanks;
"nobds" the same without BeiDou; "noout" writes nothing; "fail" exits 2.
"""
import sys

args = sys.argv[1:]
nav = args[args.index("-eph") + 1]
out = args[args.index("-out") + 1]
with open(nav + ".args", "w") as f:
    f.write("\n".join(args) + "\n")
mode = open(nav).read().split()[0]
if mode == "fail":
    sys.exit(2)
if mode == "noout":
    sys.exit(0)
lines = ["G01   30.5  120.0", "G07 -5.0 10.0", "E11  45  200", "x"]
if mode != "nobds":
    lines = ["C01  12.5   45.0 ", "\tC02 20 30"] + lines
with open(out, "w") as f:
    f.write("\n".join(lines) + "\n")
