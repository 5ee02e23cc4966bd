#!/usr/bin/python3
"""Independent check of an RTCM 3 to RINEX conversion (standard library only).

Decodes the RTCM 3 input itself, written from the message layouts of the
RTCM 3 standard (framing, MSM4 to MSM7 of GPS, GLONASS, Galileo, QZSS and
BeiDou, legacy 1004, station messages 1005 to 1008 and 1033, GLONASS
channels from 1020 and the MSM5/MSM7 extended satellite information,
ephemeris weeks for the date) and the format documents of RINEX 3.04 and
2.11, and shares no code with the programs under test. It builds what the
observation file must hold and compares every C, L, D and S value, every
loss-of-lock indicator, the epochs and the header records with the file:

  rtcm3_rinex_reference.py [options] RTCM RINEX [RINEX...]

  --kinds 4,7       MSM kinds the converter decodes (default 4,5,7); "legacy"
                    adds message 1004
  --interval S      output interval in seconds (0: every epoch)
  --rinex2          the files are RINEX 2.11
  --marker NAME     MARKER NAME expected when the stream names no station
  --now UNIX        the run's clock (dates a stream without an ephemeris)
  --created A,B     "PGM / RUN BY / DATE" must lie between the Unix times A and B
  --start UTC       "YYYY-MM-DD hh:mm:ss" given to the converter

Several RINEX files are read as one conversion in the order given. One JSON
object goes to standard output: values compared and the differences by
kind, with the first few differences spelled out. Exit status 0 when the
files hold exactly what the stream carries, 1 when they differ, 2 on a
usage error.
"""
import calendar
import json
import math
import os
import sys
import time

C = 299792458.0
LIGHT_MS = C / 1000.0
WEEK_MS = 604800000
GPS_EPOCH = calendar.timegm((1980, 1, 6, 0, 0, 0))

# ---------------------------------------------------------------- RTCM 3


def crc24q(data):
    crc = 0
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def frames(buf, stats):
    """Valid frames in order; a candidate that fails is searched again from
    its second byte."""
    i = 0
    n = len(buf)
    while i + 6 <= n:
        if buf[i] != 0xD3 or buf[i + 1] & 0xFC:
            i += 1
            continue
        length = ((buf[i + 1] & 0x03) << 8) | buf[i + 2]
        end = i + 3 + length
        if end + 3 > n:
            stats["cut"] = True
            i += 1
            continue
        if crc24q(buf[i:end]) == int.from_bytes(buf[end:end + 3], "big"):
            yield buf[i + 3:end]
            i = end + 3
        else:
            stats["badcrc"] += 1
            i += 1


class Bits:
    def __init__(self, payload):
        self.value = int.from_bytes(payload, "big")
        self.size = len(payload) * 8
        self.pos = 0

    def u(self, n):
        if self.pos + n > self.size:
            raise ValueError("message shorter than its layout")
        v = (self.value >> (self.size - self.pos - n)) & ((1 << n) - 1)
        self.pos += n
        return v

    def s(self, n):
        v = self.u(n)
        return v - (1 << n) if v & (1 << (n - 1)) else v

    def text(self, n):
        return bytes(self.u(8) for _ in range(n)).decode("latin-1")


# MSM signal id -> RINEX 3 code, per system letter (RTCM 10403.3 tables)
SIGNALS = {
    "G": {2: "1C", 3: "1P", 4: "1W", 8: "2C", 9: "2P", 10: "2W", 15: "2S", 16: "2L", 17: "2X",
          22: "5I", 23: "5Q", 24: "5X", 30: "1S", 31: "1L", 32: "1X"},
    "R": {2: "1C", 3: "1P", 8: "2C", 9: "2P"},
    "E": {2: "1C", 3: "1A", 4: "1B", 5: "1X", 6: "1Z", 8: "6C", 9: "6A", 10: "6B", 11: "6X", 12: "6Z",
          14: "7I", 15: "7Q", 16: "7X", 18: "8I", 19: "8Q", 20: "8X", 22: "5I", 23: "5Q", 24: "5X"},
    "J": {2: "1C", 9: "6S", 10: "6L", 11: "6X", 15: "2S", 16: "2L", 17: "2X", 22: "5I", 23: "5Q",
          24: "5X", 30: "1S", 31: "1L", 32: "1X"},
    "C": {2: "2I", 3: "2Q", 4: "2X", 8: "6I", 9: "6Q", 10: "6X", 14: "7I", 15: "7Q", 16: "7X",
          22: "5D", 23: "5P", 24: "5X", 25: "7D", 30: "1D", 31: "1P", 32: "1X"},
}
SYSTEM_OF_GROUP = {107: "G", 108: "R", 109: "E", 111: "J", 112: "C"}

# carrier frequencies in MHz by system and band digit
MHZ = {("G", "1"): 1575.42, ("G", "2"): 1227.60, ("G", "5"): 1176.45,
       ("J", "1"): 1575.42, ("J", "2"): 1227.60, ("J", "5"): 1176.45, ("J", "6"): 1278.75,
       ("E", "1"): 1575.42, ("E", "5"): 1176.45, ("E", "6"): 1278.75, ("E", "7"): 1207.14,
       ("E", "8"): 1191.795,
       ("C", "1"): 1575.42, ("C", "2"): 1561.098, ("C", "5"): 1176.45, ("C", "6"): 1268.52,
       ("C", "7"): 1207.14, ("C", "8"): 1191.795}


def wavelength(sys_letter, code, channel):
    band = code[0]
    if sys_letter == "R":
        if channel is None:
            return None
        if band == "1":
            return C / ((1602.0 + 0.5625 * channel) * 1e6)
        if band == "2":
            return C / ((1246.0 + 0.4375 * channel) * 1e6)
        return None
    mhz = MHZ.get((sys_letter, band))
    return C / (mhz * 1e6) if mhz else None


def lock_msm4(i):
    """Interval [min, end) of lock time in ms of a 4-bit indicator."""
    if i == 0:
        return 0, 32
    lo = 32 << (i - 1)
    return lo, (math.inf if i == 15 else lo * 2)


def lock_msm7(i):
    """Interval of the 10-bit extended lock time indicator."""
    if i < 64:
        return i, i + 1
    if i > 704:
        return None
    if i == 704:
        return 67108864, math.inf
    block = (i - 64) // 32 + 1  # resolution 2^block from 64 on
    res = 1 << block
    start_i = 64 + (block - 1) * 32
    start_v = 64 * (1 << (block - 1))
    lo = start_v + (i - start_i) * res
    return lo, lo + res


def lock_legacy(i):
    """7-bit lock indicator of 1004 (seconds) as a ms interval."""
    if i < 24:
        lo, res = i, 1
    elif i < 48:
        lo, res = 2 * i - 24, 2
    elif i < 72:
        lo, res = 4 * i - 120, 4
    elif i < 96:
        lo, res = 8 * i - 408, 8
    elif i < 120:
        lo, res = 16 * i - 1176, 16
    elif i < 127:
        lo, res = 32 * i - 3096, 32
    else:
        return 937000, math.inf
    return lo * 1000, (lo + res) * 1000


class Stream:
    def __init__(self):
        self.station = None       # station id of 1005/1006
        self.desc_station = None  # station id of 1007/1008/1033
        self.pos = None
        self.height = None
        self.ant = None           # (descriptor, serial)
        self.rec = None           # (type, firmware, serial)
        self.glo_ch = {}          # slot -> channel, from the stream
        self.glo_ch_at = {}       # slot -> index of the message from which the stream had told it
        self.weeks = []           # (kind, GPS week, toe seconds)
        self.param_ms = None      # GPS ms of the first 1013 (system parameters)
        self.msgs = []            # (GPS tow ms, system letter, kind, sync, cells)
        self.stats = {"badcrc": 0, "cut": False, "frames": 0}


def descriptor_msg(b, number, st):
    sid = b.u(12)
    n = b.u(8)
    ant = b.text(n)
    b.u(8)  # setup id
    serial = ""
    if number in (1008, 1033):
        n = b.u(8)
        serial = b.text(n)
    # the fullest descriptor message of the stream: 1033, else 1008, else 1007
    if st.ant is None or number > st.ant[2]:
        st.ant = (ant, serial, number)
    if st.desc_station is None:
        st.desc_station = sid
    if number == 1033:
        rec = b.text(b.u(8))
        fw = b.text(b.u(8))
        rs = b.text(b.u(8))
        if st.rec is None:
            st.rec = (rec, fw, rs)


def station_msg(b, number, st):
    sid = b.u(12)
    b.u(6 + 4)
    x = b.s(38)
    b.u(2)
    y = b.s(38)
    b.u(2)
    z = b.s(38)
    h = b.u(16) * 1e-4 if number == 1006 else None
    if st.pos is None:
        st.station = sid
        st.pos = (x * 1e-4, y * 1e-4, z * 1e-4)
        st.height = h


def glonass_eph(b, st):
    sat = b.u(6)
    ch = b.u(5) - 7
    if 1 <= sat <= 63 and sat not in st.glo_ch:
        st.glo_ch[sat] = ch
        st.glo_ch_at[sat] = len(st.msgs)


def week_msg(b, number, st):
    if number == 1019:
        b.u(6)
        week = b.u(10)
        b.u(4 + 2 + 14 + 8 + 16 + 8 + 16 + 22 + 10)
        b.u(16 + 16 + 32 + 16 + 32 + 16 + 32)
        toe = b.u(16) * 16
        st.weeks.append(("G10", week, toe))
    elif number == 1042:
        b.u(6)
        week = b.u(13)
        b.u(4 + 14 + 5 + 17 + 11 + 22 + 24 + 5)
        b.u(18 + 16 + 32 + 18 + 32 + 18 + 32)
        toe = b.u(17) * 8
        st.weeks.append(("C", week + 1356, toe + 14))
    elif number in (1045, 1046):
        b.u(6)
        week = b.u(12)
        b.u(10 + 8 + 14 + 14 + 6 + 21 + 31)
        b.u(16 + 16 + 32 + 16 + 32 + 16 + 32)
        toe = b.u(14) * 60
        st.weeks.append(("E", week + 1024, toe))


def msm(b, letter, kind, st):
    b.u(12)
    raw = b.u(30)
    sync = b.u(1)
    b.u(3 + 7 + 2 + 2 + 1 + 3)
    if letter == "R":
        day, tod = raw >> 27, raw & ((1 << 27) - 1)
        tow = ("R", day, tod)
    elif letter == "C":
        # a BeiDou time before the week's start arrives as a negative 30-bit number
        t = raw - (1 << 30) if raw >= WEEK_MS else raw
        tow = (t + 14000) % WEEK_MS
    else:
        tow = raw
    sats = [k + 1 for k in range(64) if b.u(1)]
    sigs = [k + 1 for k in range(32) if b.u(1)]
    cells = [(s, g) for s in sats for g in sigs if b.u(1)]
    n, m = len(sats), len(cells)
    whole = [b.u(8) for _ in range(n)]
    ext = [b.u(4) for _ in range(n)] if kind in (5, 7) else [None] * n
    frac = [b.u(10) for _ in range(n)]
    rates = [b.s(14) for _ in range(n)] if kind in (5, 7) else [None] * n
    if kind in (6, 7):
        fpr = [b.s(20) for _ in range(m)]
        fph = [b.s(24) for _ in range(m)]
        lock = [b.u(10) for _ in range(m)]
        half = [b.u(1) for _ in range(m)]
        cnr = [b.u(10) * 0.0625 for _ in range(m)]
        pr_scale, ph_scale, pr_bad, ph_bad = 2.0 ** -29, 2.0 ** -31, -(1 << 19), -(1 << 23)
        lockf = lock_msm7
    else:
        fpr = [b.s(15) for _ in range(m)]
        fph = [b.s(22) for _ in range(m)]
        lock = [b.u(4) for _ in range(m)]
        half = [b.u(1) for _ in range(m)]
        cnr = [float(b.u(6)) for _ in range(m)]
        pr_scale, ph_scale, pr_bad, ph_bad = 2.0 ** -24, 2.0 ** -29, -(1 << 14), -(1 << 21)
        lockf = lock_msm4
    frate = [b.s(15) for _ in range(m)] if kind in (5, 7) else [None] * m
    sat_at = {s: k for k, s in enumerate(sats)}
    out = []
    for k, (sat, sig) in enumerate(cells):
        j = sat_at[sat]
        if letter == "R" and ext[j] is not None and ext[j] <= 13 and sat not in st.glo_ch:
            st.glo_ch[sat] = ext[j] - 7
            st.glo_ch_at[sat] = len(st.msgs)
        code = SIGNALS[letter].get(sig)
        rough = None if whole[j] == 255 else whole[j] + frac[j] / 1024.0
        cell = {"sat": sat, "code": code, "sig": sig, "mi": len(st.msgs)}
        if rough is not None and fpr[k] != pr_bad:
            cell["C"] = (rough + fpr[k] * pr_scale) * LIGHT_MS
        if rough is not None and fph[k] != ph_bad:
            cell["Lm"] = (rough + fph[k] * ph_scale) * LIGHT_MS
            cell["lock"] = lockf(lock[k])
            cell["half"] = half[k]
        if rates[j] is not None and rates[j] != -8192 and frate[k] != -16384:
            cell["rate"] = rates[j] + frate[k] * 1e-4
        if cnr[k] != 0:
            cell["S"] = cnr[k]
        out.append(cell)
    st.msgs.append((tow, letter, kind, sync, out))


def legacy_1004(b, st):
    b.u(12)
    tow = b.u(30)
    sync = b.u(1)
    nsat = b.u(5)
    b.u(1 + 3)
    out = []
    for _ in range(nsat):
        sat = b.u(6)
        code1 = b.u(1)
        pr1 = b.u(24)
        cp1 = b.s(20)
        lk1 = b.u(7)
        amb = b.u(8)
        cnr1 = b.u(8)
        code2 = b.u(2)
        dpr2 = b.s(14)
        cp2 = b.s(20)
        lk2 = b.u(7)
        cnr2 = b.u(8)
        if sat < 1 or sat > 32:
            continue
        base = pr1 * 0.02 + amb * LIGHT_MS
        c1 = {"sat": sat, "code": "1P" if code1 else "1C", "sig": None, "C": base}
        if cp1 != -(1 << 19):
            c1["Lm"] = base + cp1 * 0.0005
            c1["lock"] = lock_legacy(lk1)
            c1["half"] = 0
        if cnr1:
            c1["S"] = cnr1 * 0.25
        out.append(c1)
        c2 = {"sat": sat, "code": "2W" if code2 else "2C", "sig": None}
        if dpr2 != -(1 << 13):
            c2["C"] = base + dpr2 * 0.02
        if cp2 != -(1 << 19):
            c2["Lm"] = base + cp2 * 0.0005
            c2["lock"] = lock_legacy(lk2)
            c2["half"] = 0
        if cnr2:
            c2["S"] = cnr2 * 0.25
        if "C" in c2 or "Lm" in c2:
            out.append(c2)
    st.msgs.append((tow, "G", 0, sync, out))


def system_parameters(b, st):
    """1013: modified Julian day, UTC seconds of day, leap seconds (0: not told)."""
    b.u(12)
    mjd, sod = b.u(16), b.u(17)
    b.u(5)
    leap = b.u(8)
    if st.param_ms is not None or sod >= 86400:
        return
    utc = (mjd - 40587) * 86400 + sod
    if not 0 < leap < 60:
        leap = leap_seconds(utc + 18)
    st.param_ms = (utc + leap - GPS_EPOCH) * 1000.0


def read_stream(path, kinds):
    st = Stream()
    with open(path, "rb") as f:
        buf = f.read()
    for payload in frames(buf, st.stats):
        st.stats["frames"] += 1
        if len(payload) < 2:
            continue
        number = (payload[0] << 4) | (payload[1] >> 4)
        b = Bits(payload)
        b.u(12)
        try:
            if number in (1005, 1006):
                station_msg(b, number, st)
            elif number in (1007, 1008, 1033):
                descriptor_msg(b, number, st)
            elif number == 1020:
                glonass_eph(b, st)
            elif number in (1019, 1042, 1045, 1046):
                week_msg(b, number, st)
            elif number == 1013:
                system_parameters(b, st)
            elif number == 1004:
                if "legacy" in kinds:
                    legacy_1004(b, st)
            else:
                group, kind = divmod(number, 10)
                if group in SYSTEM_OF_GROUP and str(kind) in kinds:
                    msm(b, SYSTEM_OF_GROUP[group], kind, st)
        except ValueError:
            continue
    return st


# ---------------------------------------------------------------- dating


def leap_seconds(gps_unix):
    """GPS minus UTC at a GPS time (for the GLONASS day and time of day)."""
    steps = [(calendar.timegm((2017, 1, 1, 0, 0, 0)), 18), (calendar.timegm((2015, 7, 1, 0, 0, 0)), 17),
             (calendar.timegm((2012, 7, 1, 0, 0, 0)), 16), (calendar.timegm((2009, 1, 1, 0, 0, 0)), 15),
             (calendar.timegm((2006, 1, 1, 0, 0, 0)), 14)]
    for at, n in steps:
        if gps_unix - n >= at:
            return n
    return 13


def reference_week(st, now, start):
    """GPS week and the time of week it was taken at: an ephemeris (Galileo,
    BeiDou, then GPS with its 10-bit week in the cycle nearest -start, else in
    the last cycle begun), else the first 1013, else -start, else the clock's
    week, never in the future: a -start the stream's own dates contradict dates
    nothing."""
    start_week = None
    if start is not None:
        secs = start + leap_seconds(start + 18) - GPS_EPOCH
        start_week, start_ms = int(secs // 604800), (secs % 604800) * 1000
    now_week = int((now + 18 - GPS_EPOCH) // 604800)
    for kind in ("E", "C", "G10"):
        for k, week, toe in st.weeks:
            if k != kind:
                continue
            if kind == "G10":
                week += ((now_week - week) // 1024) * 1024
                if week > now_week + 1:
                    week -= 1024
                if start_week is not None:
                    week += int(round((start_week - week) / 1024.0)) * 1024
            if week <= now_week + 1 or (kind == "G10" and start_week is not None):
                return week, toe * 1000
    # else the day of the first 1013
    if st.param_ms is not None:
        return int(st.param_ms // WEEK_MS), st.param_ms % WEEK_MS
    if start_week is not None:
        return start_week, start_ms
    return None, None


def gps_ms(st, tow, letter, ref):
    """Absolute GPS milliseconds of a message time near the reference (ms)."""
    if letter == "R":
        _, day, tod = tow
        leap = leap_seconds(ref / 1000.0 + GPS_EPOCH)
        shift = leap * 1000 - 10800000
        if day == 7:  # day unknown: the one nearest the reference
            day = int(((ref % WEEK_MS) - tod - shift) // 86400000 + 0.5) % 7
        tow = (day * 86400000 + tod + shift) % WEEK_MS
    week = int(ref // WEEK_MS)
    t = week * WEEK_MS + tow
    if t - ref > WEEK_MS / 2:
        t -= WEEK_MS
    elif ref - t > WEEK_MS / 2:
        t += WEEK_MS
    return t


def expected_epochs(st, interval_s, now, start):
    week, toe_ms = reference_week(st, now, start)
    clock = week is None
    if clock:
        ref = (now + 18 - GPS_EPOCH) * 1000.0
    else:
        ref = week * WEEK_MS + toe_ms
    epochs = {}
    order = []
    last = None
    timed = []
    for tow, letter, kind, sync, cells in st.msgs:
        t = gps_ms(st, tow, letter, ref if last is None else last)
        last = t
        timed.append(t)
    if clock and timed:
        # never in the future: the latest week that ends the recording before now
        now_ms = (now + 18 - GPS_EPOCH) * 1000.0
        shift = 0
        while timed[-1] + shift > now_ms:
            shift -= WEEK_MS
        while timed[-1] + shift + WEEK_MS <= now_ms:
            shift += WEEK_MS
        timed = [t + shift for t in timed]
    # satellites an MSM of the epoch has: a legacy message adds only others
    msm_sats = {}
    for (tow, letter, kind, sync, cells), t in zip(st.msgs, timed):
        if kind != 0:
            msm_sats.setdefault(t, set()).update((letter, c["sat"]) for c in cells)
    for (tow, letter, kind, sync, cells), t in zip(st.msgs, timed):
        if t not in epochs:
            epochs[t] = {}
            order.append(t)
        for c in cells:
            if c["code"] is None:
                continue
            if kind == 0 and (letter, c["sat"]) in msm_sats.get(t, ()):
                continue
            key = (letter, c["sat"], c["code"])
            if key in epochs[t]:
                continue
            c = dict(c)
            c["kind"] = kind
            epochs[t][key] = c
    return epochs, sorted(order), clock


def on_grid(t, interval_s):
    if interval_s <= 0:
        return True
    r = t % (interval_s * 1000)
    return r <= 5 or interval_s * 1000 - r <= 5


def build_reference(st, interval_s, now, start):
    """{GPS ms: {(sys, sat, code): {C, L, D, S, lli}}} of the written epochs."""
    epochs, times, clock = expected_epochs(st, interval_s, now, start)
    locks = {}    # cell -> (t, lock interval) at its last phase
    pending = {}  # cell -> loss of lock not yet written
    ref = {}
    for t in times:
        written = on_grid(t, interval_s)
        out = {}
        for key, c in epochs[t].items():
            letter, sat, code = key
            row = {}
            lost = False
            if "Lm" in c and c["lock"] is not None:
                prev = locks.get(key)
                if prev is not None:
                    t0, (a0, _b0) = prev
                    a1, b1 = c["lock"]
                    # lock kept: now it must be at least its last value plus the time gone by
                    lost = b1 <= a0 + (t - t0)
                locks[key] = (t, c["lock"])
            lost = lost or pending.get(key, False)
            if not written:
                pending[key] = lost
                continue
            ch = st.glo_ch.get(sat) if letter == "R" else None
            wl = wavelength(letter, code, ch)
            # a satellite whose channel the stream had not told yet may be held back
            if letter == "R" and (sat not in st.glo_ch_at or st.glo_ch_at[sat] > c.get("mi", 0)):
                row["opt"] = True
            if "C" in c:
                row["C"] = c["C"]
            if "Lm" in c and wl:
                row["L"] = c["Lm"] / wl
                row["lli"] = (1 if lost else 0) | (2 if c.get("half") else 0)
                pending[key] = False
            if "rate" in c and wl:
                row["D"] = -c["rate"] / wl
            if "S" in c:
                row["S"] = c["S"]
            if row:
                out[key] = row
        if written and out:
            ref[t] = out
    return ref, clock


# ---------------------------------------------------------------- RINEX


def civil_to_gps_ms(y, mo, d, h, mi, sec):
    whole = int(math.floor(sec + 1e-9))
    ms = int(round((sec - whole) * 1000))
    return (calendar.timegm((y, mo, d, h, mi, whole)) - GPS_EPOCH) * 1000 + ms


def field(line, at):
    f = line[at:at + 14]
    if not f.strip():
        return None, 0
    lli = line[at + 14:at + 15].strip()
    return float(f), int(lli) if lli else 0


class Rinex:
    def __init__(self):
        self.header = {}   # label -> [value columns]
        self.types = {}    # system letter -> codes (RINEX 3: "C1C"; RINEX 2: "C1")
        self.glo = {}      # slot -> channel
        self.epochs = []   # (GPS ms, {(sys, sat): {type: (value, lli)}})


def read_rinex3(text, r):
    lines = text.split("\n")
    i = 0
    sys_now = None
    while i < len(lines):
        line = lines[i]
        i += 1
        label = line[60:].strip()
        r.header.setdefault(label, []).append(line[:60])
        if label == "SYS / # / OBS TYPES":
            if line[0] != " ":
                sys_now = line[0]
                r.types[sys_now] = []
            r.types[sys_now] += line[7:60].split()
        elif label == "GLONASS SLOT / FRQ #":
            items = line[4:60].split()
            for k in range(0, len(items) - 1, 2):
                r.glo[int(items[k][1:])] = int(items[k + 1])
        elif label == "END OF HEADER":
            break
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.startswith(">"):
            if line.strip():
                raise ValueError("line outside an epoch: " + line)
            continue
        y, mo, d, h, mi = (int(x) for x in line[2:18].split())
        t = civil_to_gps_ms(y, mo, d, h, mi, float(line[19:29]))
        n = int(line[32:35])
        sats = {}
        for _ in range(n):
            sl = lines[i]
            i += 1
            key = (sl[0], int(sl[1:3]))
            vals = {}
            for k, typ in enumerate(r.types.get(sl[0], [])):
                v, lli = field(sl, 3 + 16 * k)
                if v is not None:
                    vals[typ] = (v, lli)
            sats[key] = vals
        r.epochs.append((t, sats))


def read_rinex2(text, r):
    lines = text.split("\n")
    i = 0
    types = []
    while i < len(lines):
        line = lines[i]
        i += 1
        label = line[60:].strip()
        r.header.setdefault(label, []).append(line[:60])
        if label == "# / TYPES OF OBSERV":
            types += line[6:60].split()
        elif label == "END OF HEADER":
            break
    r.types = {"*": types}
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.strip():
            continue
        yy, mo, d, h, mi = (int(x) for x in line[1:15].split())
        sec = float(line[15:26])
        n = int(line[29:32])
        t = civil_to_gps_ms(yy + (2000 if yy < 80 else 1900), mo, d, h, mi, sec)
        names = []
        cont = line
        while True:
            names += [cont[32 + 3 * k:35 + 3 * k] for k in range(12) if len(cont) >= 35 + 3 * k]
            if len(names) >= n:
                break
            cont = lines[i]
            i += 1
        sats = {}
        for name in names[:n]:
            vals = {}
            for k, typ in enumerate(types):
                if k % 5 == 0:
                    sl = lines[i]
                    i += 1
                v, lli = field(sl, 16 * (k % 5))
                if v is not None:
                    vals[typ] = (v, lli)
            sats[(name[0] if name[0] != " " else "G", int(name[1:3]))] = vals
        r.epochs.append((t, sats))


# RINEX 2.11 types of each RINEX 3 code, by system: C/P from their own signals,
# L, D, S from the C type's signal, else the P type's
RINEX2_CODE = {
    "G": {"C1": ["1C"], "P1": ["1W", "1P"], "C2": ["2X", "2L", "2S", "2C"], "P2": ["2W", "2P", "2D"],
          "C5": ["5X", "5Q", "5I"]},
    "R": {"C1": ["1C"], "P1": ["1P"], "C2": ["2C"], "P2": ["2P"]},
    "E": {"C1": ["1X", "1C", "1B", "1Z", "1A"], "C5": ["5X", "5Q", "5I"], "C6": ["6X", "6C", "6B", "6Z", "6A"],
          "C7": ["7X", "7Q", "7I"], "C8": ["8X", "8Q", "8I"]},
}


def to_rinex2(ref, left=None):
    """The RINEX 3 reference turned into RINEX 2.11 types (GPS, GLONASS, Galileo);
    left (a dict) counts by kind the values of those systems no type takes."""
    out = {}
    if left is None:
        left = {}
    for t, cells in ref.items():
        sats = {}
        for (letter, sat, code), row in cells.items():
            if letter in RINEX2_CODE:
                sats.setdefault((letter, sat), {})[code] = row
        ep = {}
        for key, codes in sats.items():
            table = RINEX2_CODE[key[0]]
            row2 = {}
            chosen = {}
            took = {}  # code -> the kinds a type took from it
            for typ, prio in table.items():
                for code in prio:
                    if code in codes and "C" in codes[code]:
                        row2[typ] = (codes[code]["C"], 0)
                        chosen[typ] = code
                        took.setdefault(code, set()).add("C")
                        break
            for band in "125678":
                # L, D, S: the C type's signal, else the P type's, whichever has a
                # phase; else any signal of the band with a phase
                picked = [chosen[t] for t in ("C" + band, "P" + band) if t in chosen]
                every = [c for typ, prio in table.items() if typ[1] == band for c in prio if c in codes]
                src = next((c for c in picked if "L" in codes[c]), None)
                if src is None:
                    src = next((c for c in every if "L" in codes[c]), None)
                if src is None and picked:
                    src = picked[0]
                if src is None:
                    continue
                row = codes[src]
                took.setdefault(src, set()).update("LDS")
                opt = row.get("opt", False)
                if "L" in row:
                    row2["L" + band] = (row["L"], row.get("lli", 0), opt)
                if "D" in row:
                    row2["D" + band] = (row["D"], 0, opt)
                if "S" in row:
                    row2["S" + band] = (row["S"], 0)
            for code, row in codes.items():
                for kind in "CLDS":
                    if kind in row and kind not in took.get(code, ()):
                        left[kind] = left.get(kind, 0) + 1
            if row2:
                ep[key] = row2
        if ep:
            out[t] = ep
    return out


# ---------------------------------------------------------------- comparison

TOL = {"C": 0.0011, "L": 0.0011, "D": 0.0011, "S": 0.0011, "P": 0.0011}


class Report:
    def __init__(self):
        self.compared = {"C": 0, "L": 0, "D": 0, "S": 0, "LLI": 0, "epochs": 0, "header": 0}
        self.diffs = {}
        self.examples = []

    def bad(self, kind, text):
        self.diffs[kind] = self.diffs.get(kind, 0) + 1
        if len(self.examples) < 25:
            self.examples.append(kind + ": " + text)


def fmt_t(t):
    s = t / 1000.0 + GPS_EPOCH
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(s)) + ".%03d" % (t % 1000)


def compare_cells(ref, files, rinex2, rep):
    seen = {}
    last_t = None
    for r in files:
        for t, sats in r.epochs:
            if last_t is not None and t <= last_t:
                rep.bad("epoch order", "%s after %s" % (fmt_t(t), fmt_t(last_t)))
            last_t = t
            if t in seen:
                rep.bad("epoch repeated", fmt_t(t))
            seen[t] = (r, sats)
    for t in sorted(set(ref) | set(seen)):
        exp = ref.get(t)
        got = seen.get(t)
        if exp is None:
            rep.bad("epoch not in the stream", fmt_t(t))
            continue
        if got is None:
            rep.bad("epoch missing", fmt_t(t))
            continue
        rep.compared["epochs"] += 1
        r, sats = got
        if rinex2:
            exp_sats = exp
        else:
            exp_sats = {}
            for (letter, sat, code), row in exp.items():
                d = exp_sats.setdefault((letter, sat), {})
                for what in ("C", "L", "D", "S"):
                    if what in row:
                        d[what + code] = (row[what], row.get("lli", 0) if what == "L" else 0,
                                          row.get("opt", False) and what in "LD")
        for key in sorted(set(exp_sats) | set(sats)):
            e = exp_sats.get(key, {})
            g = sats.get(key, {})
            name = "%s%02d" % key
            for typ in sorted(set(e) | set(g)):
                what = typ[0]
                if typ not in g:
                    if len(e[typ]) > 2 and e[typ][2]:
                        rep.compared["held back"] = rep.compared.get("held back", 0) + 1
                        continue
                    declared = typ in (r.types.get("*") if rinex2 else r.types.get(key[0], []))
                    rep.bad("value missing" if declared else "type not declared",
                            "%s %s %s %.3f" % (fmt_t(t), name, typ, e[typ][0]))
                    continue
                if typ not in e:
                    rep.bad("value not in the stream", "%s %s %s %.3f" % (fmt_t(t), name, typ, g[typ][0]))
                    continue
                ev, elli = e[typ][:2]
                gv, glli = g[typ]
                rep.compared[what] = rep.compared.get(what, 0) + 1
                if abs(ev - gv) > TOL.get(what, 0.0011):
                    rep.bad("value " + what, "%s %s %s file %.3f stream %.3f" % (fmt_t(t), name, typ, gv, ev))
                if what == "L":
                    rep.compared["LLI"] += 1
                    if (glli & 3) != elli:
                        rep.bad("LLI", "%s %s %s file %d stream %d" % (fmt_t(t), name, typ, glli, elli))
    # RINEX 2: every declared type holds a value somewhere
    if not rinex2:
        return
    filled = {}
    for r in files:
        for t, sats in r.epochs:
            for key, vals in sats.items():
                for typ in vals:
                    filled.setdefault("*" if rinex2 else key[0], set()).add(typ)
    for r in files:
        for letter, types in r.types.items():
            for typ in types:
                if typ not in filled.get(letter, set()):
                    rep.bad("type declared, never filled", "%s %s" % (letter, typ))


def antenna_type(desc):
    """ANTEX form of a descriptor: antenna A16, radome A4."""
    parts = desc.split()
    if len(parts) >= 2 and len(parts[-1]) <= 4 and len(" ".join(parts[:-1])) <= 16:
        return "%-16s%-4s" % (" ".join(parts[:-1]), parts[-1])
    return desc.strip()


def compare_header(st, files, opts, rep):
    if st.station:
        marker = str(st.station)
    elif st.desc_station:
        marker = str(st.desc_station)
    else:
        marker = opts["marker"] or None
    for r in files:
        def rec(label):
            v = r.header.get(label)
            return v[0] if v else None

        def check(label, want, got):
            rep.compared["header"] += 1
            if want != got:
                rep.bad("header " + label, "file %r stream %r" % (got, want))

        if marker is not None:
            check("MARKER NAME", marker, (rec("MARKER NAME") or "").strip())
        ant = rec("ANT # / TYPE") or ""
        want_ant = ("%-20s%s" % (st.ant[1].strip()[:20], antenna_type(st.ant[0]))).rstrip() if st.ant else ""
        check("ANT # / TYPE", want_ant, ant.rstrip())
        if st.rec:
            got = rec("REC # / TYPE / VERS") or ""
            want = "%-20s%-20s%-20s" % (st.rec[2].strip()[:20], st.rec[0].strip()[:20], st.rec[1].strip()[:20])
            check("REC # / TYPE / VERS", want.rstrip(), got.rstrip())
        if st.pos:
            got = [float(x) for x in (rec("APPROX POSITION XYZ") or "0 0 0").split()]
            rep.compared["header"] += 1
            if max(abs(a - b) for a, b in zip(got, st.pos)) > 0.0001:
                rep.bad("header APPROX POSITION XYZ", "file %r stream %r" % (got, st.pos))
        if st.height is not None:
            got = float((rec("ANTENNA: DELTA H/E/N") or "0").split()[0])
            check("ANTENNA: DELTA H/E/N", "%.4f" % st.height, "%.4f" % got)
        if opts["created"]:
            v = rec("PGM / RUN BY / DATE") or ""
            a, b = opts["created"]
            try:
                made = calendar.timegm(time.strptime(v[40:55], "%Y%m%d %H%M%S"))
                zone = v[56:59]
            except ValueError:
                made, zone = None, v[56:59]
            rep.compared["header"] += 1
            if made is None or zone != "UTC" or not (a - 1 <= made <= b + 1):
                rep.bad("header PGM / RUN BY / DATE", "file %r, run from %s to %s UTC" % (
                    v[40:60], time.strftime("%Y%m%d %H%M%S", time.gmtime(a)), time.strftime("%H%M%S", time.gmtime(b))))
        if r.epochs:
            first = rec("TIME OF FIRST OBS") or ""
            try:
                y, mo, d, h, mi = (int(x) for x in first[:30].split())
                got = fmt_t(civil_to_gps_ms(y, mo, d, h, mi, float(first[30:43])))
            except ValueError:
                got = first.strip()
            check("TIME OF FIRST OBS", fmt_t(r.epochs[0][0]), got)
        if not opts["rinex2"]:
            glo_in_file = set()
            for t, sats in r.epochs:
                for (letter, sat), vals in sats.items():
                    if letter == "R" and any(k.startswith("L") for k in vals):
                        glo_in_file.add(sat)
            for sat in sorted(glo_in_file | set(r.glo)):
                rep.compared["header"] += 1
                if sat not in r.glo:
                    rep.bad("header GLONASS SLOT / FRQ #", "R%02d with phases is not listed" % sat)
                elif st.glo_ch.get(sat) != r.glo[sat]:
                    rep.bad("header GLONASS SLOT / FRQ #", "R%02d listed %d, stream %r" % (
                        sat, r.glo[sat], st.glo_ch.get(sat)))


def main(argv):
    opts = {"kinds": "4,5,7", "interval": 0, "rinex2": False, "marker": "", "now": time.time(), "created": None,
            "start": None}
    args = []
    i = 1
    try:
        while i < len(argv):
            a = argv[i]
            if a == "--kinds":
                opts["kinds"] = argv[i + 1]
                i += 1
            elif a == "--interval":
                opts["interval"] = int(argv[i + 1])
                i += 1
            elif a == "--rinex2":
                opts["rinex2"] = True
            elif a == "--marker":
                opts["marker"] = argv[i + 1]
                i += 1
            elif a == "--now":
                opts["now"] = float(argv[i + 1])
                i += 1
            elif a == "--created":
                opts["created"] = tuple(float(x) for x in argv[i + 1].split(","))
                i += 1
            elif a == "--start":
                opts["start"] = calendar.timegm(time.strptime(argv[i + 1], "%Y-%m-%d %H:%M:%S"))
                i += 1
            else:
                args.append(a)
            i += 1
    except (IndexError, ValueError) as e:
        print("usage: %s [options] RTCM RINEX...: %s" % (argv[0], e), file=sys.stderr)
        return 2
    if len(args) < 2:
        print("usage: %s [options] RTCM RINEX..." % argv[0], file=sys.stderr)
        return 2
    kinds = opts["kinds"].split(",")
    st = read_stream(args[0], kinds)
    ref, clock = build_reference(st, opts["interval"], opts["now"], opts["start"])
    left = {}
    if opts["rinex2"]:
        ref = to_rinex2(ref, left)
    files = []
    for p in args[1:]:
        r = Rinex()
        with open(p, encoding="latin-1") as f:
            text = f.read()
        try:
            (read_rinex2 if opts["rinex2"] else read_rinex3)(text, r)
        except (ValueError, IndexError) as e:
            print(json.dumps({"error": "%s: %s" % (p, e)}))
            return 1
        files.append(r)
    rep = Report()
    compare_cells(ref, files, opts["rinex2"], rep)
    compare_header(st, files, opts, rep)
    out = {"stream": {"frames": st.stats["frames"], "bad_crc": st.stats["badcrc"], "dated_by_clock": clock,
                      "glonass_channels": len(st.glo_ch)},
           "compared": rep.compared, "differences": rep.diffs, "examples": rep.examples}
    if opts["rinex2"]:
        out["rinex2_left_out"] = left
    print(json.dumps(out, indent=1, sort_keys=True))
    return 0 if not rep.diffs else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
