#!/usr/bin/python3
"""Independent RTCM 3 reader for the conversion tests (standard library only).

Frames a byte stream (preamble 0xD3, 10-bit length, CRC-24Q), decodes the
station messages 1005/1006 (antenna reference point) and the MSM4/MSM7
observation messages of GPS and Galileo, and prints one line per item:

  ARP <x> <y> <z>
  OBS <time of week ms> <sat> <code> <pseudorange m or -> <phase range m or ->

Written from the message layout of the RTCM 3 standard, not from the code
under test.
"""
import os
import sys

LIGHT_MS = 299792458.0 / 1000.0  # metres per millisecond

# MSM signal id -> RINEX 3 observation code suffix
GPS_SIGNALS = {2: "1C", 3: "1P", 4: "1W", 8: "2C", 9: "2P", 10: "2W", 15: "2S", 16: "2L",
               17: "2X", 22: "5I", 23: "5Q", 24: "5X", 30: "1S", 31: "1L", 32: "1X"}
GAL_SIGNALS = {2: "1C", 3: "1A", 4: "1B", 5: "1X", 6: "1Z", 8: "6C", 9: "6A", 10: "6B",
               11: "6X", 12: "6Z", 14: "7I", 15: "7Q", 16: "7X", 18: "8I", 19: "8Q", 20: "8X",
               22: "5I", 23: "5Q", 24: "5X"}
SYSTEMS = {107: ("G", GPS_SIGNALS), 109: ("E", GAL_SIGNALS)}


# framing and bit fields are the conversion reference's (tests/support)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from rtcm3_rinex_reference import Bits, frames as _frames  # noqa: E402


def frames(buf):
    return _frames(buf, {"cut": False, "badcrc": 0})


def station(b):
    b.u(12 + 6 + 4)  # station id, ITRF year, system and reference-station flags
    x = b.s(38)
    b.u(2)
    y = b.s(38)
    b.u(2)
    z = b.s(38)
    return x * 1e-4, y * 1e-4, z * 1e-4


def msm(b, kind, signals):
    b.u(12)  # station id
    epoch = b.u(30)
    b.u(1 + 3 + 7 + 2 + 2 + 1 + 3)  # multiple-message bit .. smoothing interval
    sats = [k + 1 for k in range(64) if b.u(1)]
    sigs = [k + 1 for k in range(32) if b.u(1)]
    cells = [(s, g) for s in sats for g in sigs if b.u(1)]
    n = len(sats)
    if kind == 7:
        whole = [b.u(8) for _ in range(n)]
        b.u(4 * n)  # extended satellite information
        frac = [b.u(10) for _ in range(n)]
        b.u(14 * n)  # rough phase-range rates
        fine_pr = [b.s(20) for _ in cells]
        fine_ph = [b.s(24) for _ in cells]
        pr_scale, ph_scale, pr_bad, ph_bad = 2.0 ** -29, 2.0 ** -31, -(1 << 19), -(1 << 23)
    else:
        whole = [b.u(8) for _ in range(n)]
        frac = [b.u(10) for _ in range(n)]
        fine_pr = [b.s(15) for _ in cells]
        fine_ph = [b.s(22) for _ in cells]
        pr_scale, ph_scale, pr_bad, ph_bad = 2.0 ** -24, 2.0 ** -29, -(1 << 14), -(1 << 21)
    rough = {}
    for k, sat in enumerate(sats):
        rough[sat] = None if whole[k] == 255 else whole[k] + frac[k] / 1024.0
    out = []
    for k, (sat, sig) in enumerate(cells):
        code = signals.get(sig)
        r = rough[sat]
        if code is None or r is None:
            continue
        pr = None if fine_pr[k] == pr_bad else (r + fine_pr[k] * pr_scale) * LIGHT_MS
        ph = None if fine_ph[k] == ph_bad else (r + fine_ph[k] * ph_scale) * LIGHT_MS
        out.append((sat, code, pr, ph))
    return epoch, out


def main(path):
    with open(path, "rb") as f:
        buf = f.read()
    for payload in frames(buf):
        if len(payload) < 2:
            continue
        number = (payload[0] << 4) | (payload[1] >> 4)
        b = Bits(payload)
        b.u(12)
        try:
            if number in (1005, 1006):
                print("ARP %.4f %.4f %.4f" % station(b))
                continue
            group, kind = divmod(number, 10)
            if group not in SYSTEMS or kind not in (4, 7):
                continue
            letter, signals = SYSTEMS[group]
            epoch, cells = msm(b, kind, signals)
        except ValueError:
            continue
        for sat, code, pr, ph in cells:
            print("OBS %d %s%02d %s %s %s" % (epoch, letter, sat, code,
                                              "-" if pr is None else "%.4f" % pr,
                                              "-" if ph is None else "%.4f" % ph))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
