#!/usr/bin/env -S -u LD_PRELOAD /usr/bin/python3
"""Stand-in for the outside single-point-positioning program of the tests.

Called as: -eph NAV -rnx OBS -out OUT -y Y -mo MO -d D -h H -mi MI -sec S
It writes its argument list to NAV.args (one argument a line) and acts on
the first word of NAV: "ok" checks that OBS is a RINEX observation file with
epochs and writes a result file whose first line starts with 0; "two" writes
a result line of two fields; "zeroy" one whose y is 0; "noout" writes nothing; "fail" exits 3;
"hang" sleeps far beyond any limit; "late" reads OBS only after 1.5 s, then acts as "ok".
"""
import sys
import time

args = sys.argv[1:]
opts = dict(zip(args[0::2], args[1::2]))
with open(opts["-eph"] + ".args", "w") as f:
    f.write("\n".join(args) + "\n")
mode = open(opts["-eph"]).read().split()[0]
if mode == "hang":
    time.sleep(600)
if mode == "late":
    time.sleep(1.5)
if mode == "fail":
    sys.exit(3)
if mode == "noout":
    sys.exit(0)
obs = open(opts["-rnx"]).read()
if "RINEX VERSION / TYPE" not in obs or "END OF HEADER" not in obs:
    sys.exit("not a RINEX file")
epochs = sum(1 for line in obs.splitlines() if line.startswith(">"))
if epochs == 0:
    sys.exit("no epochs")
with open(opts["-out"], "w") as f:
    if mode == "two":
        f.write("-2148744.1 4426641.2\n")
    elif mode == "zeroy":
        f.write("1.5 0 5\n")
    else:
        f.write("0  epochs used: %d\n" % epochs)
        f.write("  -2148744.123  4426641.456   4044655.789  1.5\t\r\n")
        f.write("1 2 3\n")
