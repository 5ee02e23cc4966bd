#!/usr/bin/python3
"""Relations every RTCM 3 conversion must keep, over generated variants of real
captures (standard library only):

  a cut     a recording cut at frame boundaries (every minute across a GPS
            week's turn, a UTC day's turn and a GLONASS day's turn, a few
            boundaries right at the turn, a fixed-seed sample elsewhere):
            every epoch and navigation record a part writes is one the whole
            writes, at the same time; and retimed (times only, its own
            frames in their order) so that a week's turn falls at the first
            ephemeris of each kind, cut there and around every first
            ephemeris of a kind after it: every (epoch, satellite) of a part
            written at its true time or the run saying what it left out
  b join    the recording joined to a copy of itself shifted by fixed-seed
            offsets (overlapping, touching, apart, backwards) or to another
            recording: one record per epoch time, each satellite once in it,
            every (epoch, satellite) of the input written or the run saying
            what it left out
  c frames  one frame dropped, given twice, moved later, its multiple-message
            bit cleared, its cell mask made inconsistent (CRC made again),
            and the bit cleared on every MSM: what is written is the intact
            run's minus what the run counts and names; the station records
            (1005-1008, 1033, 1230) moved after the first epoch and to the
            end: the headers hold what the recording's own order gives
  d names   each output name as a regular file, a symlink to a device, to
            another output or to the input, a FIFO, a folder, a name in /dev,
            a name another output fills to: a regular file of its own, or
            refused naming it; the program ends (a service at SIGTERM)
  e values  every cell of the input written with its value or counted, by the
            independent decoding tests/support/rtcm3_rinex_reference.py
            (RINEX 2.11: what its types leave out by the README's rule counted)
  f dating  a recording that never dates itself (no ephemeris, no 1013): every
            conversion dates it by the one rule (its last epoch at the latest
            time of its week not more than a minute after the clock) and says so
  g said    messages: a folder as input refused naming why, the help one list
            of each flag, a missing source or value named (qrv-2dir
            -srcfile=, gnsvert -rtcmfile=, felmar -mode vrs), a start time
            the recording contradicts said with the file's own first epoch
  t time    a leap second inside the stream (GPS-UTC 17 -> 18, GLONASS and
            1013 encoded with it; also GLONASS alone), one MSM's epoch field
            a millisecond off, one MSM whose time of week lies hours or days
            from its neighbours, GLONASS without its day (7) on every GLONASS
            MSM, alone and with each far time: one record per epoch time, in
            order, every (epoch, satellite) at its true time or what was left
            out said
  x differ  gnsvert -ver=3.03 against qrv-2dir -srcfile on every shared
            capture: the same header records and cells, each difference
            listed by kind with what asks for it

Conversions: gnsvert -ver=3.03, gnsvert -ver=2.11 (with its navigation
files), qrv-2dir -srcfile, and in a service (qrv-2dir -config-file) the raw-file
reader feeding the observation file plug-in, the navigation file plug-in and
the SV route (gnss.sv.rtcm.dec into gnss.sv.2rinex).

  relations.py --bin BUILD/bin [--data SHARED/data] [--sample N] [--seed S]
               [--relations abcdefgtx] [--conversions a,b] [--skip CELL,...] [--json]

Prints relation x conversion -> cases / holding / findings with the first
finding's command; exit status 1 when a cell that is not skipped has a finding.
"""
import argparse
import calendar
import json
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

WEEK = 604800
GPS_EPOCH = calendar.timegm((1980, 1, 6, 0, 0, 0))
LEAP = 18  # GPS - UTC for the captures' years

# ---------------------------------------------------------------- frames


# the CRC of the independent checker that relation e runs
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from rtcm3_rinex_reference import crc24q  # noqa: E402


def split_frames(buf):
    """The frames of buf whose CRC holds, in order (bytearrays)."""
    out, i, n = [], 0, len(buf)
    while i + 6 <= n:
        if buf[i] != 0xD3 or buf[i + 1] & 0xFC:
            i += 1
            continue
        ln = (buf[i + 1] & 3) << 8 | buf[i + 2]
        if i + ln + 6 > n:
            break
        crc = buf[i + ln + 3] << 16 | buf[i + ln + 4] << 8 | buf[i + ln + 5]
        if crc24q(buf[i:i + ln + 3]) != crc:
            i += 1
            continue
        out.append(bytearray(buf[i:i + ln + 6]))
        i += ln + 6
    return out


def getb(f, pos, n):
    v = 0
    for k in range(pos, pos + n):
        v = v << 1 | (f[k >> 3] >> (7 - (k & 7)) & 1)
    return v


def setb(f, pos, n, v):
    for k in range(n):
        p = pos + k
        bit = 0x80 >> (p & 7)
        if v >> (n - 1 - k) & 1:
            f[p >> 3] |= bit
        else:
            f[p >> 3] &= ~bit & 0xFF


def fix_crc(f):
    ln = getb(f, 14, 10)
    del f[ln + 3:]
    c = crc24q(f[:ln + 3])
    f += bytes([c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF])
    return f


def msg_id(f):
    return getb(f, 24, 12) if len(f) >= 6 else 0


MSM_SYS = {107: 'G', 108: 'R', 109: 'E', 110: 'S', 111: 'J', 112: 'C', 113: 'I'}


def msm_sys(mid):
    if 1071 <= mid <= 1137 and 1 <= mid % 10 <= 7:
        return MSM_SYS.get(mid // 10)
    return None


# sizes of the satellite and cell data by MSM kind (bits)
MSM_SAT_BITS = {1: 10, 2: 10, 3: 10, 4: 18, 5: 36, 6: 18, 7: 36}
MSM_CELL_BITS = {1: 15, 2: 27, 3: 42, 4: 48, 5: 63, 6: 65, 7: 80}


def msm_cells(f):
    """(satellites, number of cells) of a valid MSM, None when its masks and
    its length disagree."""
    mid = msg_id(f)
    sats = [s + 1 for s in range(64) if getb(f, 24 + 73 + s, 1)]
    sigs = [g for g in range(32) if getb(f, 24 + 137 + g, 1)]
    ncm = len(sats) * len(sigs)
    if ncm > 64:
        return None
    cells = [getb(f, 24 + 169 + k, 1) for k in range(ncm)]
    ncell = sum(cells)
    kind = mid % 10
    bits = 169 + ncm + len(sats) * MSM_SAT_BITS[kind] + ncell * MSM_CELL_BITS[kind]
    if (bits + 7) // 8 != getb(f, 14, 10):
        return None
    with_cells = [s for i, s in enumerate(sats) if any(cells[i * len(sigs):(i + 1) * len(sigs)])]
    return with_cells, ncell


def msm_gps_tow_ms(f):
    """GPS ms of week of an MSM."""
    sys_ = msm_sys(msg_id(f))
    v = getb(f, 48, 30)
    if sys_ == 'C':
        v = (v - (1 << 30) if v >= WEEK * 1000 else v) + 14000
    elif sys_ == 'R':
        v = (v >> 27) * 86400000 + (v & 0x7FFFFFF) - 3 * 3600000 + LEAP * 1000
    return v % (WEEK * 1000)


def set_msm_gps_tow_ms(f, t):
    sys_ = msm_sys(msg_id(f))
    t %= WEEK * 1000
    v = t
    if sys_ == 'C':
        v = (t - 14000) % (WEEK * 1000)
    elif sys_ == 'R':
        m = (t - LEAP * 1000 + 3 * 3600000) % (WEEK * 1000)
        v = (m // 86400000) << 27 | m % 86400000
    setb(f, 48, 30, v)


def stamp(frames):
    """Each frame's GPS time in ms since the GPS epoch, from the epoch
    times of the MSMs followed across week ends and an absolute week
    (week0) for the first; frames between epochs take the last epoch's."""
    out, last, week, prev = [], None, 0, None
    for f in frames:
        if msm_sys(msg_id(f)):
            tow = msm_gps_tow_ms(f)
            if prev is not None and tow < prev - WEEK * 500:
                week += 1
            elif prev is not None and tow > prev + WEEK * 500:
                week -= 1
            prev = tow
            last = week * WEEK * 1000 + tow
        out.append(last)
    first = next((t for t in out if t is not None), 0)
    return [first if t is None else t for t in out]


# ---------------------------------------------------------------- re-dating

def gps_to_unix(ms):
    return GPS_EPOCH + ms / 1000.0


def mjd_of_unix(u):
    return int(u // 86400) + 40587


def redate(frames, week0, dt, week_rule='toe'):
    """frames (of a recording whose first epoch lies in GPS week week0)
    moved by dt seconds: MSM epochs, ephemeris weeks, toc, toe, GLONASS
    tk, tb, NT and N4, 1013 dates, CRCs made again. An ephemeris takes the
    week of its moved toe (week_rule 'toe') or of the epoch it follows
    ('sent'): receivers send either near a week's turn."""
    times = stamp(frames)
    base = week0 * WEEK * 1000
    out = []
    for f, t in zip(frames, times):
        f = bytearray(f)
        mid = msg_id(f)
        now = base + t + dt * 1000  # GPS ms of the frame after the move
        if msm_sys(mid):
            set_msm_gps_tow_ms(f, msm_gps_tow_ms(f) + dt * 1000)
        elif mid in (1019, 1044, 1045, 1046, 1042):
            lay = {1019: (18, 10, 56, 16, 288, 16, 16), 1044: (446, 10, 16, 16, 246, 16, 16),
                   1045: (18, 12, 62, 14, 294, 14, 60), 1046: (18, 12, 62, 14, 294, 14, 60),
                   1042: (18, 13, 54, 17, 299, 17, 8)}[mid]
            wpos, wn, cpos, cn, tpos, tn, scale = lay
            shift = 14 if mid == 1042 else 0  # BDS time runs 14 s behind GPS
            # the absolute toe of the original: its week nearest the epoch it followed
            toe = getb(f, 24 + tpos, tn) * scale
            toc = getb(f, 24 + cpos, cn) * scale
            tow_then = ((base + t) // 1000 - shift) % WEEK
            wk_then = ((base + t) // 1000 - shift) // WEEK
            d = toe - tow_then
            k = -1 if d > WEEK / 2 else 1 if d < -WEEK / 2 else 0
            abs_toe = (wk_then + k) * WEEK + toe + dt
            abs_toc = abs_toe + (toc - toe if abs(toc - toe) < WEEK / 2 else 0)
            new_toe = (round((abs_toe % WEEK) / scale) % (1 << tn))
            new_toc = (round((abs_toc % WEEK) / scale) % (1 << cn))
            if week_rule == 'toe':
                w = abs_toe // WEEK
            else:
                w = (now // 1000 - shift) // WEEK
            if mid in (1019, 1044):
                w %= 1024
            elif mid in (1045, 1046):
                w = (w - 1024) % 4096
            else:
                w = (w - 1356) % 8192
            setb(f, 24 + wpos, wn, w)
            setb(f, 24 + tpos, tn, new_toe)
            setb(f, 24 + cpos, cn, new_toc)
        elif mid == 1020:
            # tk and tb in Moscow time of day, NT (day in the four years) and N4
            tk = getb(f, 24 + 27, 5) * 3600 + getb(f, 24 + 32, 6) * 60 + getb(f, 24 + 38, 1) * 30
            tb = getb(f, 24 + 41, 7) * 900
            tk = (tk + dt) % 86400
            tb = (tb + dt) % 86400
            setb(f, 24 + 27, 5, tk // 3600)
            setb(f, 24 + 32, 6, tk % 3600 // 60)
            setb(f, 24 + 38, 1, 1 if tk % 60 >= 30 else 0)
            setb(f, 24 + 41, 7, round(tb / 900) % 96)
            if len(f) * 8 >= 24 + 360 and getb(f, 24 + 268, 11):
                # NT is the day of tk, which a frame came after: a tk later
                # in the day than its arrival is of the day before
                moscow = gps_to_unix(now) - LEAP + 3 * 3600
                days = int(moscow // 86400) - (calendar.timegm((1996, 1, 1, 0, 0, 0)) // 86400)
                if tk > moscow % 86400 + 600:
                    days -= 1
                setb(f, 24 + 268, 11, days % 1461 + 1)
                if getb(f, 24 + 281, 1):
                    setb(f, 24 + 325, 5, days // 1461 + 1)
        elif mid == 1013:
            mjd = getb(f, 24 + 24, 16)
            sod = getb(f, 24 + 40, 17)
            u = (mjd - 40587) * 86400 + sod + dt
            setb(f, 24 + 24, 16, mjd_of_unix(u))
            setb(f, 24 + 40, 17, int(u % 86400))
        out.append(fix_crc(f))
    return out


def first_week(frames, clock_week):
    """The GPS week of the first epoch, from the first GPS ephemeris (10
    bits, the cycle nearest clock_week) placed near the epoch it follows."""
    times = stamp(frames)
    for f, t in zip(frames, times):
        if msg_id(f) == 1019:
            w = getb(f, 24 + 18, 10)
            w += (clock_week - w + 512) // 1024 * 1024
            toe = getb(f, 24 + 288, 16) * 16
            tow = t % (WEEK * 1000) // 1000
            if toe - tow > WEEK / 2:
                w -= 1
            return w - (t - times[0]) // (WEEK * 1000)
    return clock_week


# ---------------------------------------------------------------- RINEX

def rinex3_obs(text):
    """[(time, [sats])] of a RINEX 3 observation text."""
    out, lines, i = [], text.split('\n'), 0
    while i < len(lines) and 'END OF HEADER' not in lines[i]:
        i += 1
    i += 1
    while i < len(lines):
        ln = lines[i]
        if ln.startswith('>'):
            try:
                n = int(ln[32:35])
            except ValueError:
                n = 0
            flag = ln[31:32]
            sats = [lines[i + 1 + k][:3] for k in range(n) if i + 1 + k < len(lines)]
            if flag in ('0', '1', '6', ' '):
                # seconds as F10.7 with or without their leading zero: one time
                t = ln[2:29]
                out.append((t[:17] + '0' + t[18:] if t[17:18] == ' ' else t, sats))
            i += n + 1
        else:
            i += 1
    return out


def rinex2_obs(text):
    lines = text.split('\n')
    ntypes, i = 0, 0
    while i < len(lines) and 'END OF HEADER' not in lines[i]:
        if lines[i][60:79].startswith('# / TYPES OF OBSERV') and lines[i][:6].strip():
            ntypes = int(lines[i][:6])
        i += 1
    i += 1
    per = (ntypes + 4) // 5
    out = []
    while i < len(lines):
        ln = lines[i]
        if len(ln) < 32 or not ln[1:3].strip():
            i += 1
            continue
        try:
            n = int(ln[29:32])
        except ValueError:
            i += 1
            continue
        sats, row = [], ln
        i += 1
        while True:
            for k in range(12):
                s = row[32 + 3 * k:35 + 3 * k]
                if s.strip() and len(sats) < n:
                    sats.append(s.replace(' ', '0'))
            if len(sats) >= n or i >= len(lines):
                break
            row = lines[i]
            i += 1
        if ln[28:29] in ('0', '1', ' '):
            out.append((ln[1:26], sats))
        i += n * per
    return out


def nav_records(text, rinex2):
    out, body = [], False
    for ln in text.split('\n'):
        if not body:
            body = 'END OF HEADER' in ln
            continue
        if rinex2 and len(ln) > 22 and not ln.startswith('   '):
            out.append(ln[:22])
        if not rinex2 and len(ln) > 23 and ln[0] != ' ':
            out.append(ln[:23])
    return out


# ---------------------------------------------------------------- conversions

def q(s):
    return "'" + s.replace("'", "'\\''") + "'"


class Run:
    def __init__(self):
        self.status = None
        self.log = ''
        self.obs = []       # [(time, [sats])] in file order
        self.obs_by_file = []  # the same, a list for each file
        self.nav = []       # navigation record first lines
        self.files = []
        self.cmd = ''
        self.hung = False


def slurp(p):
    try:
        with open(p, 'rb') as fh:
            return fh.read().decode('latin-1')
    except (OSError, IsADirectoryError):
        return ''


def run_cmd(cmd, cwd, timeout=60):
    r = Run()
    r.cmd = cmd
    try:
        p = subprocess.run(['bash', '-c', cmd], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=timeout, start_new_session=True)
        r.status, r.log = p.returncode, p.stdout.decode('latin-1')
    except subprocess.TimeoutExpired as e:
        r.hung, r.status = True, -9
        r.log = (e.stdout or b'').decode('latin-1')
    return r


def run_service(binary, items, cwd, wait_done=30, term_wait=10, readers=1):
    """qrv-2dir on a plug-in list: until the reader (each of readers) is
    through, then SIGTERM; a run that does not end within term_wait seconds
    hangs (then killed)."""
    with open(os.path.join(cwd, 'items.json'), 'w') as fh:
        json.dump(items, fh)
    log = os.path.join(cwd, 'run.log')
    r = Run()
    r.cmd = 'cd %s && %s -config-file=items.json  # then SIGTERM' % (q(cwd), q(binary))
    with open(log, 'wb') as out:
        p = subprocess.Popen([binary, '-config-file=items.json'], cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                             start_new_session=True)
    end = time.time() + wait_done
    done = '文件读取完成'.encode('utf-8').decode('latin-1')  # slurp reads bytes as latin-1
    while time.time() < end and slurp(log).count(done) < readers and p.poll() is None:
        time.sleep(0.05)
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
    try:
        r.status = p.wait(term_wait)
    except subprocess.TimeoutExpired:
        r.hung = True
        os.killpg(p.pid, signal.SIGKILL)
        r.status = p.wait()
    r.log = slurp(log)
    return r


def stream_name(src):
    """The name a service gives the stream of src: the marker when the stream names no station."""
    return os.path.splitext(os.path.basename(src))[0]


def reader(src, output):
    return {"id": "RAWFile", "type": "sys.raw.file.reader", "conf": {"filename": src, "output": output}}


class Conversion:
    """name, how to run it on src into dir with output stem (or a given name)"""

    def __init__(self, name, systems, rinex2=False, service=False, nav=False):
        self.name, self.systems, self.rinex2, self.service, self.navonly = name, systems, rinex2, service, nav

    def run(self, bins, src, d, out=None, timeout=60):
        b = bins
        if self.name == 'gnsvert-3':
            r = run_cmd('%s -rtcmfile=%s -obsfile=%s -ver=3.03' % (q(b['gnsvert']), q(src), q(out or 'o$doy$.rnx')),
                        d, timeout)
        elif self.name == 'gnsvert-2.11':
            r = run_cmd('%s -rtcmfile=%s -obsfile=%s -ver=2.11 -eph-gps=%s -eph-glo=%s' %
                        (q(b['gnsvert']), q(src), q(out or 'o$doy$.$yy$o'), q('n$doy$.$yy$n'), q('n$doy$.$yy$g')),
                        d, timeout)
        elif self.name == 'qrv-2dir':
            r = run_cmd('%s -srcfile=%s -dstfile=%s' % (q(b['qrv-2dir']), q(src), q(out or 'o.rnx')), d, timeout)
        elif self.name == 'obs-plugin':
            # a service stream is named by its configuration (as it comes by
            # a mount point), not by a file the writer never sees
            r = run_service(b['qrv-2dir'], [
                {"id": "rnx", "type": "gnss.rtcm.rinex.v3.obs.file",
                 "conf": {"filefmt": out or os.path.join(d, 'o$yyyy$$doy$.rnx'), "mountpoint": stream_name(src)}},
                reader(src, "rnx")], d)
        elif self.name == 'nav-plugin':
            r = run_service(b['qrv-2dir'], [
                {"id": "nav", "type": "gnss.rtcm.rinex.v3.eph.file",
                 "conf": {"filefmt": out or os.path.join(d, 'n$yyyy$$doy$.rnx')}}, reader(src, "nav")], d)
        else:  # sv-route
            r = run_service(b['qrv-2dir'], [
                {"id": "sv2rnx", "type": "gnss.sv.2rinex", "conf": {"savefilefmt": out or os.path.join(d, 'o$yyyy$$doy$.rnx'),
                                                                   "markername": stream_name(src)}},
                {"id": "rawdec", "type": "gnss.sv.rtcm.dec", "conf": {"sync": 1, "output": "sv2rnx"}},
                reader(src, "rawdec")], d)
        names = sorted(n for n in os.listdir(d) if n[:1] in 'on' and not n.endswith('.part') and
                       os.path.isfile(os.path.join(d, n)) and not os.path.islink(os.path.join(d, n)))
        r.files = names
        for n in names:
            text = slurp(os.path.join(d, n))
            if n.startswith('n'):
                r.nav += nav_records(text, self.rinex2)
            else:
                got = rinex2_obs(text) if self.rinex2 else rinex3_obs(text)
                r.obs += got
                r.obs_by_file.append(got)
        return r


CONVERSIONS = [Conversion('gnsvert-3', 'GRECJ'), Conversion('gnsvert-2.11', 'GRE', rinex2=True),
               Conversion('qrv-2dir', 'GRECJ'), Conversion('obs-plugin', 'GRECJ', service=True),
               Conversion('nav-plugin', '', service=True, nav=True), Conversion('sv-route', 'GRECJ', service=True)]


def rinex_time(ms, rinex2):
    u = gps_to_unix(ms)
    t = time.gmtime(int(u))
    frac = (ms % 1000) / 1000.0
    if rinex2:
        return '%2d %2d %2d %2d %2d %10.7f' % (t.tm_year % 100, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec + frac)
    return '%04d %02d %02d %02d %02d %010.7f' % (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec + frac)


def expected_pairs(frames, week0, systems, rinex2):
    """{(time text, sat)} the input holds for the systems, by this script's
    own decoding (frames whose masks disagree with their length held none)."""
    times = stamp(frames)
    out = set()
    base = week0 * WEEK * 1000
    for f, t in zip(frames, times):
        s = msm_sys(msg_id(f))
        if not s or s not in systems or msg_id(f) % 10 < 4:
            continue
        c = msm_cells(f)
        if c is None:
            continue
        tt = rinex_time(base + msm_true_ms(f, t), rinex2)
        for sat in c[0]:
            out.add((tt, '%s%02d' % (s, sat)))
    return out


def msm_true_ms(f, t):
    return t


# the independent RINEX 3 checker beside the shared data
CHECKER = os.path.join(os.environ.get('TEST_SHARED_DATA') or '/work/shared/data', '..', 'tools', 'rinex3_check.py')

SAID = re.compile(r'left out|not written|dropped|refused|repeated|collision|inconsistent|cannot|counted|'
                  r'go back|bad|skipped|lost|invalid|discard', re.I)


# ---------------------------------------------------------------- the cases

class Table:
    def __init__(self):
        self.cells = {}

    def add(self, rel, conv, ok, why='', cmd=''):
        c = self.cells.setdefault((rel, conv), {'cases': 0, 'holding': 0, 'findings': 0, 'first': None})
        c['cases'] += 1
        n = sum(v['cases'] for v in self.cells.values())
        if n % 25 == 0:
            print('relations: %d cases' % n, file=sys.stderr, flush=True)
        if ok:
            c['holding'] += 1
        else:
            c['findings'] += 1
            if c['first'] is None:
                c['first'] = (why, cmd)


def write(path, frames):
    with open(path, 'wb') as fh:
        for f in frames:
            fh.write(f)


class Harness:
    def __init__(self, args):
        self.args = args
        self.bins = {'gnsvert': os.path.abspath(os.path.join(args.bin, 'gnsvert')),
                     'qrv-2dir': os.path.abspath(os.path.join(args.bin, 'qrv-2dir'))}
        self.root = tempfile.mkdtemp(prefix='relations-')
        self.table = Table()
        self.rng = random.Random(args.seed)
        self.n = 0
        self.convs = [c for c in CONVERSIONS if not args.conversions or c.name in args.conversions.split(',')]

    def case_dir(self):
        self.n += 1
        d = os.path.join(self.root, 'c%05d' % self.n)
        os.makedirs(d)
        return d

    def keep_src(self, frames, name):
        d = self.case_dir()
        p = os.path.join(d, name)
        write(p, frames)
        return p

    def convert(self, conv, src):
        d = self.case_dir()
        r = conv.run(self.bins, src, d)
        return r, d

    def done(self, d):
        if not self.args.keep:
            shutil.rmtree(d, ignore_errors=True)

    # a: cuts
    def cuts(self, name, frames, turns):
        """turns: [(label, index of the first frame at or after the turn)]"""
        times = stamp(frames)
        src = self.keep_src(frames, name + '.rtcm3')
        whole = {}
        for c in self.convs:
            r, d = self.convert(c, src)
            whole[c.name] = (set(t for t, _ in r.obs), set(r.nav), r)
            self.done(d)
        cut_at = set()
        for label, k in turns:
            t0 = times[k]
            # the first frame of each minute from 5 before the turn to 5 after
            for m in range(-5, 6):
                want = t0 + m * 60000
                j = next((i for i, t in enumerate(times) if t >= want), None)
                if j:
                    cut_at.add(j)
            # every frame boundary right at the turn
            for j in range(max(1, k - 3), min(len(frames) - 1, k + 4)):
                cut_at.add(j)
        for _ in range(4):
            cut_at.add(self.rng.randrange(1, len(frames) - 1))
        cut_at = sorted(cut_at)
        if self.args.sample:
            cut_at = sorted(self.rng.sample(cut_at, min(self.args.sample, len(cut_at))) +
                            [k for _, k in turns])
        for j in cut_at:
            for part, fr in (('head', frames[:j]), ('tail', frames[j:])):
                psrc = self.keep_src(fr, '%s-%s%d.rtcm3' % (name, part, j))
                for c in self.convs:
                    r, d = self.convert(c, psrc)
                    wobs, wnav, _ = whole[c.name]
                    got = set(t for t, _ in r.obs)
                    bad = sorted(got - wobs)
                    badnav = sorted(set(r.nav) - wnav)
                    ok = not bad and not badnav and not r.hung
                    why = ''
                    if bad:
                        why = '%s of %s: %d epoch(s) the whole does not write, the first %s' % (
                            part, name, len(bad), bad[0])
                    elif badnav:
                        why = '%s of %s: navigation record "%s" the whole does not write' % (part, name, badnav[0])
                    elif r.hung:
                        why = 'did not end'
                    if not ok and not c.service and r.status == 0:
                        why += ' (status 0)'
                    self.table.add('a cut', c.name, ok, why, r.cmd)
                    self.done(d)
                self.done(os.path.dirname(psrc))
        self.done(os.path.dirname(src))

    # b and c share the oracle: records, satellites, pairs written or said
    def records(self, rel, c, frames, week0, label, intact_pairs=None, say=None, refuse=None, complete=False):
        src = self.keep_src(frames, label + '.rtcm3')
        r, d = self.convert(c, src)
        if c.navonly:
            self.done(d)
            self.done(os.path.dirname(src))
            return
        times = [t for t, _ in r.obs]
        want = expected_pairs(frames, week0, c.systems, c.rinex2) if intact_pairs is None else intact_pairs
        got = set()
        dups, twice = [], []
        for t, sats in r.obs:
            for s in sats:
                if (t, s) in got:
                    dups.append((t, s))
                got.add((t, s))
        seen, repeat_t = set(), []
        for t in times:
            if t in seen:
                repeat_t.append(t)
            seen.add(t)
        # each file in time order: a live writer's file begun where time went
        # back lies before the first one by name
        back = [a for f in r.obs_by_file for (a, _), (b, _) in zip(f, f[1:]) if b < a]
        extra = sorted(got - want)
        missing = sorted(want - got)
        why = ''
        # a refusal naming the input and why, nothing written, holds where
        # the case allows one (recordings of other dates joined)
        refused = refuse and not c.service and r.status not in (0, None) and not r.obs and \
            re.search(re.escape(os.path.basename(src)) + refuse, r.log)
        if refused:
            pass
        elif r.hung:
            why = 'did not end'
        elif repeat_t:
            why = '%s: %d record(s) at an epoch time written before, the first %s' % (label, len(repeat_t), repeat_t[0])
        elif dups:
            why = '%s: %d satellite line(s) twice in one epoch, the first %s %s' % (label, len(dups), dups[0][0], dups[0][1])
        elif back:
            why = '%s: records out of time order at %s' % (label, back[0])
        elif extra:
            why = '%s: %d satellite record(s) the input does not hold, the first %s %s' % (label, len(extra), *extra[0])
        elif missing and complete:
            why = '%s: %d satellite record(s) of the input left out, the first %s %s' % (label, len(missing),
                                                                                      *missing[0])
        elif missing and not SAID.search(r.log):
            why = '%s: %d satellite record(s) of the input left out, none said, the first %s %s' % (
                label, len(missing), *missing[0])
        elif not got and want:
            why = '%s: nothing written' % label
        elif say and not re.search(say[0], r.log):
            why = '%s: %s, not said' % (label, say[1])
        if not why and not c.rinex2 and os.path.exists(CHECKER):
            for n in r.files:
                if n.startswith('o'):
                    k = run_cmd('/usr/bin/python3 %s %s --quiet' % (q(CHECKER), q(n)), d, 120)
                    if k.status != 0:
                        why = '%s: the checker refuses %s: %s' % (label, n, k.log.strip().split('\n')[-1][:160])
                        break
        if why and not c.service and r.status == 0:
            why += ' (status 0)'
        self.table.add(rel, c.name, not why, why, r.cmd)
        self.done(d)
        self.done(os.path.dirname(src))

    def joins(self, name, frames, week0, other=None):
        times = stamp(frames)
        span = (times[-1] - times[0]) // 1000
        offs = [span // 2, span // 3 + self.rng.randrange(1, 60), span, span + 1, span + 600,
                -(span + 1), -span // 2, 2 * 86400]
        if self.args.sample:
            offs = self.rng.sample(offs, min(self.args.sample, len(offs)))
        for o in offs:
            copy = redate(frames, week0, o)
            joined = frames + copy
            for c in self.convs:
                self.records('b join', c, joined, week0, '%s + copy %+d s' % (name, o))
        if other is not None:
            oname, ofr, oweek = other
            for c in self.convs:
                self.records('b join', c, frames + ofr, week0, '%s + %s' % (name, oname),
                             intact_pairs=expected_pairs(frames, week0, c.systems, c.rinex2) |
                             expected_pairs(ofr, oweek, c.systems, c.rinex2),
                             refuse=r'[^\n]*recordings of other dates joined')

    def frame_ops(self, name, frames, week0):
        msm = [i for i, f in enumerate(frames) if msm_sys(msg_id(f)) and msg_id(f) % 10 >= 4]
        picks = sorted(self.rng.sample(msm, min(self.args.sample or 6, len(msm))))
        ops = []
        for i in picks:
            ops.append(('drop %d' % i, frames[:i] + frames[i + 1:]))
            ops.append(('twice %d' % i, frames[:i + 1] + [frames[i]] + frames[i + 1:]))
            j = min(len(frames), i + 40)
            ops.append(('moved %d after %d' % (i, j), frames[:i] + frames[i + 1:j] + [frames[i]] + frames[j:]))
            f = bytearray(frames[i])
            setb(f, 24 + 54, 1, 0)
            ops.append(('mm bit cleared %d' % i, frames[:i] + [fix_crc(f)] + frames[i + 1:]))
            f = bytearray(frames[i])
            nsat = sum(getb(f, 24 + 73 + s, 1) for s in range(64))
            nsig = sum(getb(f, 24 + 137 + g, 1) for g in range(32))
            cm = [k for k in range(nsat * nsig) if not getb(f, 24 + 169 + k, 1)]
            if cm:
                setb(f, 24 + 169 + cm[0], 1, 1)
                ops.append(('cell mask %d' % i, frames[:i] + [fix_crc(f)] + frames[i + 1:]))
            # masks no message can hold: 64 satellites x 32 signals; 40
            # cells announced and no cell data after them
            f = bytearray(frames[i])
            setb(f, 24 + 73, 32, 0xFFFFFFFF)
            setb(f, 24 + 105, 32, 0xFFFFFFFF)
            setb(f, 24 + 137, 32, 0xFFFFFFFF)
            ops.append(('masks 64x32 %d' % i, frames[:i] + [fix_crc(f)] + frames[i + 1:]))
            n = (169 + 40 + 7) // 8
            f = bytearray(frames[i][:3 + n])
            setb(f, 24 + 73, 32, 0xF8000000)
            setb(f, 24 + 105, 32, 0)
            setb(f, 24 + 137, 32, 0xFF000000)
            setb(f, 24 + 169, 40, (1 << 40) - 1)
            setb(f, 14, 10, n)
            ops.append(('40 cells without data %d' % i, frames[:i] + [fix_crc(f + b'\0\0\0')] + frames[i + 1:]))
        allclear = []
        for f in frames:
            f = bytearray(f)
            if msm_sys(msg_id(f)):
                setb(f, 24 + 54, 1, 0)
                fix_crc(f)
            allclear.append(f)
        ops.append(('mm bit cleared on every MSM', allclear))
        # a message that cannot be is left out and counted
        bad = (r'\b1\b[^\n]*(MSM|message)[^\n]*(left out|dropped|refused|counted)', 'an MSM its masks cannot be left out')
        for label, fr in ops:
            for c in self.convs:
                self.records('c frames', c, fr, week0, '%s, %s' % (name, label),
                             intact_pairs=valued_pairs(fr, week0, c.systems, c.rinex2),
                             say=bad if label.startswith(('cell mask', 'masks', '40 cells')) else None)

    def names(self, name, frames):
        src = self.keep_src(frames, name + '.rtcm3')
        orig = slurp(src)
        kinds = ['regular', 'symlink to a device', 'symlink to another output', 'symlink to the input', 'fifo',
                 'folder', 'in /dev', 'filled by another output']
        for c in self.convs:
            for kind in kinds:
                d = self.case_dir()
                target = os.path.join(d, 'x.out')
                other = os.path.join(d, 'other.out')
                with open(other, 'w') as fh:
                    fh.write('other\n')
                devname = None
                if kind == 'symlink to a device':
                    os.symlink('/dev/null', target)
                elif kind == 'symlink to another output':
                    os.symlink(other, target)
                elif kind == 'symlink to the input':
                    os.symlink(src, target)
                elif kind == 'fifo':
                    os.mkfifo(target)
                elif kind == 'folder':
                    os.mkdir(target)
                elif kind == 'in /dev':
                    devname = '/dev/relations-%d-%d.out' % (os.getpid(), self.n)
                    target = devname
                if kind == 'filled by another output':
                    if not c.service and c.name != 'gnsvert-2.11':
                        self.done(d)
                        continue  # one output of its own
                    r, target = self.two_outputs(c, src, d, target)
                else:
                    r = c.run(self.bins, src, d, out=target, timeout=30)
                why = ''
                if r.hung:
                    why = '%s: did not end' % kind
                elif slurp(src) != orig:
                    why = '%s: the input changed' % kind
                elif slurp(other) != 'other\n':
                    why = '%s: another output was written' % kind
                elif kind == 'in /dev' and os.path.exists(devname):
                    why = '%s: a file was made in /dev' % kind
                else:
                    regular = os.path.isfile(target) and not os.path.islink(target) and \
                        stat.S_ISREG(os.lstat(target).st_mode) and os.path.getsize(target) > 0
                    # gnsvert's RINEX 3 file keeps what is there and takes the next numbered name
                    regular = regular or any(re.fullmatch(r'x\.\d+\.out', n) for n in os.listdir(d))
                    refused = (not c.service and r.status not in (0, None)) or (
                        target in r.log or os.path.basename(target) in r.log)
                    if kind in ('fifo', 'symlink to a device') and not refused:
                        why = '%s: written through it, not refused' % kind
                    elif not regular and not refused:
                        why = '%s: no regular file written and nothing refused' % kind
                    elif not c.service and r.status == 0 and not regular:
                        why = '%s: status 0 without its file' % kind
                self.table.add('d names', c.name, not why, why, r.cmd)
                if devname:
                    for p in (devname, devname + '.part'):
                        try:
                            os.remove(p)
                        except OSError:
                            pass
                self.done(d)
        self.done(os.path.dirname(src))

    def two_outputs(self, c, src, d, target):
        """The run and the name both outputs fill."""
        if c.name == 'gnsvert-2.11':
            return run_cmd('%s -rtcmfile=%s -obsfile=%s -ver=2.11 -eph-gps=%s' % (
                q(self.bins['gnsvert']), q(src), q(target), q(target)), d, 30), target
        # the observations' name fills, from their year, to the name of the
        # navigation file: no check of the names at start can see it, the
        # writers meet it. A reader takes one output (the id of its target):
        # one reader of the input for each writer, so that both are fed.
        with open(src, 'rb') as fh:
            fr = split_frames(fh.read())
        year = time.gmtime(gps_to_unix(first_week(fr, int((time.time() - GPS_EPOCH) // WEEK)) * WEEK * 1000 +
                                       stamp(fr)[0])).tm_year
        stem, ext = os.path.splitext(target)
        filled = '%s%d%s' % (stem, year, ext)
        items = [{"id": "w1", "type": "gnss.rtcm.rinex.v3.obs.file", "conf": {"filefmt": stem + '$yyyy$' + ext}},
                 {"id": "w2", "type": "gnss.rtcm.rinex.v3.eph.file", "conf": {"filefmt": filled}},
                 dict(reader(src, "w1"), id="RAWFile1"), dict(reader(src, "w2"), id="RAWFile2")]
        return run_service(self.bins['qrv-2dir'], items, d, readers=2), filled

    def values(self, name, src_frames, week0):
        ref = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                           'tests', 'support', 'rtcm3_rinex_reference.py')
        src = self.keep_src(src_frames, name + '.rtcm3')
        for c in self.convs:
            if c.navonly:
                continue
            d = self.case_dir()
            t0 = time.time()
            r = c.run(self.bins, src, d)
            t1 = time.time()
            files = [os.path.join(d, n) for n in r.files if n.startswith('o')]
            kinds = '4,7' if c.name in ('qrv-2dir', 'sv-route') else '4,5,7,legacy'
            cmd = '/usr/bin/python3 %s --kinds %s %s --created %d,%d --marker %s %s %s' % (
                q(ref), kinds, '--rinex2' if c.rinex2 else '', t0 - 1, t1 + 1, q(name), q(src),
                ' '.join(q(f) for f in files))
            k = run_cmd(cmd, d, 300)
            why = ''
            try:
                j = json.loads(k.log[k.log.find('{'):])
            except ValueError:
                j = None
            # what 2.11's types leave out by its rule is counted, by the number
            left = sum((j or {}).get('rinex2_left_out', {}).values())
            if not files:
                why = 'nothing written'
            elif k.status != 0:
                if j is not None:
                    why = 'differences %s' % json.dumps(j.get('differences', {}))[:200]
                else:
                    why = 'the reference says: ' + k.log[-200:].replace('\n', ' ')
            elif left and not re.search(r'left out[^\n]*\b%d\b' % left, r.log):
                why = '%d values no RINEX 2.11 type takes (%s) left out, not counted' % (
                    left, ', '.join('%s %d' % kv for kv in sorted(j['rinex2_left_out'].items())))
            self.table.add('e values', c.name, not why, why, r.cmd + '; ' + cmd)
            self.done(d)
        self.done(os.path.dirname(src))


CLOCK_LEAD_MS = 60000  # how far a live epoch may lead the clock


def clock_dated_first_ms(first_tow_ms, span_ms, now_gps_ms):
    """GPS ms of the first epoch of an undated recording by the one rule."""
    wk = WEEK * 1000
    last_tow = (first_tow_ms + span_ms) % wk
    base = now_gps_ms - now_gps_ms % wk
    last = base + last_tow
    # nearest the clock, then a week back when it leads it by more than the lead
    if last - now_gps_ms > wk // 2:
        last -= wk
    elif now_gps_ms - last > wk // 2:
        last += wk
    if last > now_gps_ms + CLOCK_LEAD_MS:
        last -= wk
    return last - span_ms


FAKETIME_LIB = '/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1'
LIVE_MARGIN_MS = 20 * 60 * 1000  # the hold bound (5 min) and a run's own length


def clock_clear_of(first_tow_ms, span_ms):
    """Seconds to move the programs' clock by, in the same GPS week, so that it
    stays clear of a recording of these times of week; 0 when it is clear.
    Near them the live writers take the recording for a live stream, rightly."""
    wk = WEEK * 1000
    now = int((time.time() - GPS_EPOCH + LEAP) * 1000) % wk
    lo = first_tow_ms - LIVE_MARGIN_MS
    if (now - lo) % wk > span_ms + 2 * LIVE_MARGIN_MS:
        return 0
    ahead = (lo + span_ms + 2 * LIVE_MARGIN_MS - now) % wk + 600000
    if now + ahead < wk:
        return ahead // 1000
    return -(((now - lo) % wk + 600000) // 1000)


def moved_clock_env(shift_s):
    """The variables that start a program's clock shift_s from now."""
    at = time.strftime('@%Y-%m-%d %H:%M:%S', time.gmtime(time.time() + shift_s))
    return {'LD_PRELOAD': FAKETIME_LIB, 'FAKETIME': at, 'TZ': 'UTC', 'FAKETIME_DONT_FAKE_MONOTONIC': '1',
            'FAKETIME_DONT_RESET': '1', 'NO_FAKE_STAT': '1'}


def first_obs_time(path, rinex2):
    for ln in slurp(path).split('\n'):
        if 'TIME OF FIRST OBS' in ln:
            f = ln[:43].split()
            try:
                return '%04d %02d %02d %02d %02d %02d' % (int(f[0]), int(f[1]), int(f[2]), int(f[3]), int(f[4]),
                                                        int(float(f[5])))
            except (ValueError, IndexError):
                return ''
        if 'END OF HEADER' in ln:
            break
    return ''


def dating(h, name, frames):
    """f: a recording without ephemerides and 1013, dated by every conversion
    by one rule, and said."""
    undated = [f for f in frames if msg_id(f) not in (1019, 1020, 1042, 1044, 1045, 1046, 1013)]
    src = h.keep_src(undated, name + '-undated.rtcm3')
    times = stamp(undated)
    wk = WEEK * 1000
    first_tow = times[0] % wk
    span = times[-1] - times[0]
    # the relation is about recordings: a clock inside their times of week is
    # moved clear of them, as a replay meets it on all but one hour a week
    shift = clock_clear_of(first_tow, span)
    if shift and not os.path.exists(FAKETIME_LIB):
        sys.exit('relations: the clock is near the recording\'s time of week and %s is missing' % FAKETIME_LIB)
    for c in h.convs:
        if c.navonly:
            continue
        d = h.case_dir()
        saved = dict(os.environ)
        if shift:
            os.environ.update(moved_clock_env(shift))
        before = (time.time() + shift - GPS_EPOCH + LEAP) * 1000
        try:
            r = c.run(h.bins, src, d)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        after = (time.time() + shift - GPS_EPOCH + LEAP) * 1000
        # the rule at the clock of either side of the run
        want = set(time.strftime('%Y %m %d %H %M %S', time.gmtime(gps_to_unix(clock_dated_first_ms(first_tow, span, t))))
                   for t in (before, after))
        got = [first_obs_time(os.path.join(d, n), c.rinex2) for n in r.files if n.startswith('o')]
        got = sorted(g for g in got if g)
        why = ''
        if r.hung:
            why = 'did not end'
        elif not got:
            why = 'nothing written'
        elif got[0] not in want:
            why = 'first epoch dated %s, the rule gives %s' % (got[0], sorted(want)[0])
        elif not re.search(r'GPS week|clock', r.log):
            why = 'dated by the clock, not said'
        if why and not c.service and r.status == 0:
            why += ' (status 0)'
        h.table.add('f dating', c.name, not why, why, r.cmd)
        h.done(d)
    h.done(os.path.dirname(src))


def said(h, name, frames, week0):
    """g: messages of the batch programs."""
    bins = h.bins
    gv, qd = q(bins['gnsvert']), q(bins['qrv-2dir'])
    felmar = os.path.join(os.path.dirname(bins['gnsvert']), 'felmar')
    src = h.keep_src(frames[:800], name + '.rtcm3')
    cases = []
    for c in h.convs:
        if c.service:
            continue
        d = h.case_dir()
        os.mkdir(os.path.join(d, 'adir'))
        flag = '-srcfile' if c.name == 'qrv-2dir' else '-rtcmfile'
        prog = qd if c.name == 'qrv-2dir' else gv
        ver = {'gnsvert-3': ' -ver=3.03 -obsfile=o.rnx', 'gnsvert-2.11': ' -ver=2.11 -obsfile=o.18o'}.get(c.name, '')
        cases.append((c.name, 'a folder as input', 'cd %s && %s %s=adir%s' % (q(d), prog, flag, ver),
                      lambda r: r.status != 0 and re.search(r'adir[^\n]*(folder|directory)', r.log), d))
        cases.append((c.name, 'no source', 'cd %s && %s %s=%s' % (q(d), prog, flag, ver),
                      lambda r, flag=flag: r.status != 0 and re.search(re.escape(flag) + r'[^\n]*(missing|empty|names)',
                                                                       r.log), d))
    if 'gnsvert-3' in [c.name for c in h.convs]:
        def one_list(r):
            if r.status != 0 or '(default ' in r.log:
                return False
            return all(len(re.findall(r'\n  -%s[= ]' % f, r.log)) == 1
                       for f in ('rtcmfile', 'obsfile', 'ver', 'interval', 'starttime', 'convertflag', 'eph-gps',
                                 'eph-glo'))
        cases.append(('gnsvert-3', 'help: one list', '%s -h' % gv, one_list, None))
        if os.path.exists(felmar):
            cases.append(('felmar', '-mode vrs without its file', '%s -mode vrs' % q(felmar),
                          lambda r: r.status != 0 and re.search(r'-mode vrs[^\n]*(needs|missing)|argument = vrs,[^\n]*configuration file', r.log), None))
        # a start time a week off: the line names the file's own first epoch
        k = next(i for i, t in enumerate(stamp(frames)) if t - stamp(frames)[0] >= 18000)
        cut = h.keep_src(frames[k:], name + '-from-18s.rtcm3')
        for c in h.convs:
            if c.service:
                continue
            d = h.case_dir()
            prog = qd if c.name == 'qrv-2dir' else gv
            out = 'o.rnx' if c.name != 'gnsvert-2.11' else 'o.18o'
            flag = '-srcfile' if c.name == 'qrv-2dir' else '-rtcmfile'
            arg = '-dstfile' if c.name == 'qrv-2dir' else '-obsfile'
            ver = {'gnsvert-3': ' -ver=3.03', 'gnsvert-2.11': ' -ver=2.11'}.get(c.name, '')
            cmd = 'cd %s && %s %s=%s %s=%s%s -starttime=%s' % (q(d), prog, flag, q(cut), arg, out, ver,
                                                             q('2018-06-01 12:00:00'))

            def names_first(r, d=d, out=out, rinex2=c.rinex2):
                m = re.search(r'its (ephemerides|1013) at (\d+)-(\d+)-(\d+) (\d+):(\d+):(\d+) GPS', r.log)
                first = first_obs_time(os.path.join(d, out), rinex2)
                return m and first and ' '.join(m.groups()[1:]) == first
            cases.append((c.name, 'dating line names the first epoch', cmd, names_first, d))
    for conv, label, cmd, ok, d in cases:
        r = run_cmd(cmd, d or h.root, 60)
        good = bool(ok(r))
        h.table.add('g said', conv, good, '' if good else '%s: %s' % (label, r.log.strip().split('\n')[-1][:160]), cmd)
    for d in set(x[4] for x in cases if x[4]):
        h.done(d)
    h.done(os.path.dirname(src))


STATION_MSGS = (1005, 1006, 1007, 1008, 1033, 1230)
STATION_LABELS = ('MARKER NAME', 'REC # / TYPE / VERS', 'ANT # / TYPE', 'APPROX POSITION XYZ',
                  'ANTENNA: DELTA H/E/N', 'GLONASS COD/PHS/BIS')


def station_records(path):
    """The station records of a RINEX observation header, label -> value columns."""
    out = {}
    for ln in slurp(path).split('\n'):
        if 'END OF HEADER' in ln[60:]:
            break
        if ln[60:].strip() in STATION_LABELS:
            out.setdefault(ln[60:].strip(), ln[:60])
    return out


def station_late(h, name, frames):
    """c: the station records (1005/1006, 1007/1008, 1033, 1230) moved after
    the first epoch and to the end of the recording: every header holds the
    same station records as the recording's own order gives (a live writer,
    which cannot wait for the end, only the first move)."""
    frames = frames[:600]
    msm = [i for i, f in enumerate(frames) if msm_sys(msg_id(f))]
    first_t = stamp(frames)[msm[0]]
    after_first = next(i for i in msm if stamp(frames)[i] != first_t)
    station = [f for f in frames if msg_id(f) in STATION_MSGS]
    rest = [f for f in frames if msg_id(f) not in STATION_MSGS]
    if not station:
        return
    # where the first epoch ends among the frames without the station records
    k = len([f for f in frames[:after_first] if msg_id(f) not in STATION_MSGS])
    ops = [('station records after the first epoch', rest[:k] + station + rest[k:], True),
           ('station records at the end', rest + station, False)]
    for c in h.convs:
        if c.navonly:
            continue
        # one name for every variant: MARKER NAME falls back to it
        src = h.keep_src(frames, name + '.rtcm3')
        r, d = h.convert(c, src)
        want = {}
        for n in r.files:
            if n.startswith('o'):
                want = station_records(os.path.join(d, n))
                break
        h.done(d)
        h.done(os.path.dirname(src))
        for label, fr, live in ops:
            if c.service and not live:
                continue
            src = h.keep_src(fr, name + '.rtcm3')
            r, d = h.convert(c, src)
            why = ''
            files = [n for n in r.files if n.startswith('o')]
            if r.hung:
                why = '%s: did not end' % label
            elif not want or not want.get('APPROX POSITION XYZ', '').strip(' 0.'):
                why = '%s: the recording\'s own order gives no station position' % label
            elif not files:
                why = '%s: nothing written' % label
            for n in files:
                if why:
                    break
                got = station_records(os.path.join(d, n))
                for lab in STATION_LABELS:
                    if got.get(lab) != want.get(lab):
                        why = '%s: %s %s "%s", in the recording\'s own order "%s"' % (
                            label, n, lab, (got.get(lab) or '').rstrip(), (want.get(lab) or '').rstrip())
                        break
                if not why and not c.rinex2 and os.path.exists(CHECKER):
                    k2 = run_cmd('/usr/bin/python3 %s %s --quiet' % (q(CHECKER), q(n)), d, 120)
                    if k2.status != 0:
                        why = '%s: the checker refuses %s: %s' % (label, n, k2.log.strip().split('\n')[-1][:160])
            if why and not c.service and r.status == 0:
                why += ' (status 0)'
            h.table.add('c station', c.name, not why, why, r.cmd)
            h.done(d)
            h.done(os.path.dirname(src))


# ---------------------------------------------------------------- c: what a frame holds

def valued_sats(f):
    """The satellites of an MSM4-7 some cell of which carries a value (a
    range, a phase, a rate or a C/N0), by the independent decoding of
    relation e; None when the frame's masks and length disagree."""
    if msm_cells(f) is None:
        return None
    import rtcm3_rinex_reference as ref
    mid = msg_id(f)
    st = ref.Stream()
    b = ref.Bits(bytes(f[3:3 + getb(f, 14, 10)]))
    b.u(12)
    try:
        ref.msm(b, msm_sys(mid), mid % 10, st)
    except ValueError:
        return None
    cells = st.msgs[-1][4] if st.msgs else []
    return sorted(set(c['sat'] for c in cells if any(k in c for k in ('C', 'Lm', 'rate', 'S'))))


def valued_pairs(frames, week0, systems, rinex2):
    """expected_pairs without the satellites whose cells carry no valid value:
    no conversion writes a record for them (STR17's E19 and E20)."""
    times = stamp(frames)
    out = set()
    base = week0 * WEEK * 1000
    for f, t in zip(frames, times):
        s = msm_sys(msg_id(f))
        if not s or s not in systems or msg_id(f) % 10 < 4:
            continue
        sats = valued_sats(f)
        if sats is None:
            continue
        tt = rinex_time(base + msm_true_ms(f, t), rinex2)
        for sat in sats:
            out.add((tt, '%s%02d' % (s, sat)))
    return out


# ---------------------------------------------------------------- x: gnsvert against qrv-2dir

# the header records both batch roads fill from the stream, compared as text
DIFFER_HEADER = ('MARKER NAME', 'APPROX POSITION XYZ', 'ANTENNA: DELTA H/E/N', 'ANT # / TYPE', 'REC # / TYPE / VERS',
                 'SYS / # / OBS TYPES', 'GLONASS SLOT / FRQ #', 'GLONASS COD/PHS/BIS', 'TIME OF FIRST OBS',
                 'RCV CLOCK OFFS APPL', 'SYS / PHASE SHIFT', 'LEAP SECONDS')

# differences that a Part or an open item asks for: (kind, regex on the
# difference's key, regex qrv-2dir's messages must hold, why); every other
# difference is a finding
DIFFER_NAMED = [
    ('only gnsvert', r'^[A-Z]$', r'observation messages not written',
     'qrv-2dir writes MSM4 and MSM7 only (its SV route) and says which observation messages it leaves out'),
    ('fewer obs types in qrv-2dir', r'', r'observation messages not written',
     'the types of the messages qrv-2dir leaves out (GPS 1004, MSM5), said'),
    ('value', r'^R L', r'GLONASS phases left out, the stream not having told',
     'qrv-2dir reads the stream as it comes and leaves out GLONASS phases until the stream tells the satellite\'s '
     'channel, said with their count; gnsvert takes the channels of the whole recording (a batch conversion reads '
     'its header records from the whole file: issue H62 item 4)'),
    ('header', r'^GLONASS COD/PHS/BIS$', None,
     'each program reads 1230 its own way (biases 0.00 written by one, left blank by the other): issue H62 item 4'),
    ('obs type order', r'', None, 'the order of a system\'s observation types is the writer\'s own (the format leaves it free)'),
]


def rinex3_cells(text):
    """(header {label: [text]}, {sys: [types]}, {(time, sat): {type: value field}}) of a RINEX 3 text."""
    lines = text.split('\n')
    head, types, cells, i = {}, {}, {}, 0
    last_sys = None
    while i < len(lines) and 'END OF HEADER' not in lines[i]:
        ln = lines[i]
        label = ln[60:].strip()
        head.setdefault(label, []).append(ln[:60].rstrip())
        if label == 'SYS / # / OBS TYPES':
            if ln[0] != ' ':
                last_sys = ln[0]
                types[last_sys] = []
            types.setdefault(last_sys, []).extend(ln[7:58].split())
        i += 1
    i += 1
    while i < len(lines):
        ln = lines[i]
        if not ln.startswith('>'):
            i += 1
            continue
        try:
            n = int(ln[32:35])
        except ValueError:
            n = 0
        t = ln[2:29]
        t = t[:17] + '0' + t[18:] if t[17:18] == ' ' else t
        for k in range(n):
            if i + 1 + k >= len(lines):
                break
            row = lines[i + 1 + k]
            sat = row[:3]
            vals = {}
            for j, ty in enumerate(types.get(sat[:1], [])):
                v = row[3 + 16 * j:19 + 16 * j]
                if v.strip():
                    vals[ty] = v
            cells[(t, sat)] = vals
        i += n + 1
    return head, types, cells


def differ_files(data):
    """the shared RTCM 3 captures that hold observation messages"""
    out = []
    for d, _, names in os.walk(os.path.join(data, 'rtcm')):
        for n in sorted(names):
            p = os.path.join(d, n)
            try:
                with open(p, 'rb') as fh:
                    fr = split_frames(fh.read())
            except OSError:
                continue
            if any(msm_sys(msg_id(f)) and msg_id(f) % 10 >= 4 or 1001 <= msg_id(f) <= 1012 for f in fr):
                out.append(p)
    return sorted(out)


def differences(a, b, alog, blog):
    """[(kind, key, example)] between gnsvert's files (a) and qrv-2dir's (b)"""
    out = []
    ha, ta, ca = a
    hb, tb, cb = b
    for label in DIFFER_HEADER if ca and cb else ():
        if label == 'SYS / # / OBS TYPES':
            for s in sorted(set(ta) | set(tb)):
                if s in ta and s in tb and ta[s] != tb[s]:
                    kind = 'obs type order' if sorted(ta[s]) == sorted(tb[s]) else \
                        'fewer obs types in qrv-2dir' if set(tb[s]) < set(ta[s]) else 'obs types'
                    out.append((kind, s, '%s: gnsvert %s, qrv-2dir %s' % (s, ' '.join(ta[s]), ' '.join(tb[s]))))
            continue
        if label in ha and label in hb and ha[label] != hb[label]:
            out.append(('header', label, '%s: gnsvert "%s", qrv-2dir "%s"' % (label, ha[label][0].strip(),
                                                                              hb[label][0].strip())))
        elif (label in ha) != (label in hb):
            out.append(('header', label, '%s only in %s' % (label, 'gnsvert' if label in ha else 'qrv-2dir')))
    only_a = sorted(set(ca) - set(cb))
    only_b = sorted(set(cb) - set(ca))
    for k in only_a:
        out.append(('only gnsvert', k[1][0], '%s %s' % k))
    for k in only_b:
        out.append(('only qrv-2dir', k[1][0], '%s %s' % k))
    for k in sorted(set(ca) & set(cb)):
        va, vb = ca[k], cb[k]
        for ty in sorted(set(va) | set(vb)):
            x, y = va.get(ty), vb.get(ty)
            if x is None or y is None:
                # a type only one file has for its system is an obs-types difference
                if ty in ta.get(k[1][0], []) and ty in tb.get(k[1][0], []):
                    out.append(('value', '%s %s' % (k[1][0], ty), '%s %s %s: gnsvert %r, qrv-2dir %r' % (
                        k[0], k[1], ty, x, y)))
                continue
            if x.rstrip() != y.rstrip():
                out.append(('value', '%s %s' % (k[1][0], ty), '%s %s %s: gnsvert %r, qrv-2dir %r' % (
                    k[0], k[1], ty, x, y)))
    return out


def differential(h, data):
    """x: gnsvert -ver=3.03 and qrv-2dir -srcfile on every shared capture
    write the same records: each difference is named (DIFFER_NAMED) or a
    finding. The named ones are listed on stderr."""
    names = [c.name for c in h.convs]
    if 'gnsvert-3' not in names or 'qrv-2dir' not in names:
        return
    gv = next(c for c in h.convs if c.name == 'gnsvert-3')
    qd = next(c for c in h.convs if c.name == 'qrv-2dir')
    files = differ_files(data)
    if h.args.sample:
        files = files[:1] + h.rng.sample(files[1:], min(h.args.sample, len(files) - 1))
    for src in files:
        runs = []
        for c in (gv, qd):
            d = h.case_dir()
            r = c.run(h.bins, src, d)
            text = ''.join(slurp(os.path.join(d, n)) for n in r.files if n.startswith('o'))
            runs.append((r, rinex3_cells(text), d))
        (ra, a, da), (rb, b, db) = runs
        diffs = differences(a, b, ra.log, rb.log)
        found, named = {}, {}
        for kind, key, example in diffs:
            # a rule whose words qrv-2dir did not say does not hold: left out without a word
            why = next((w for k, rx, said_rx, w in DIFFER_NAMED
                        if k == kind and re.search(rx, key) and (not said_rx or re.search(said_rx, rb.log))), None)
            group = named if why else found
            g = group.setdefault((kind, key), [0, example, why])
            g[0] += 1
        label = os.path.relpath(src, data)
        for (kind, key), (n, example, why) in sorted(named.items()):
            print('relations: x differ %s: %d %s (%s), named: %s; the first %s' % (label, n, kind, key, why, example),
                  file=sys.stderr)
        first = None
        if found:
            (kind, key), (n, example, _) = sorted(found.items(), key=lambda kv: -kv[1][0])[0]
            first = '%s: %d difference(s) in %d group(s), the most %d %s (%s): %s' % (
                label, sum(v[0] for v in found.values()), len(found), n, kind, key, example)
            for (kind, key), (n, example, _) in sorted(found.items()):
                print('relations: x differ %s: %d %s (%s), the first %s' % (label, n, kind, key, example),
                      file=sys.stderr)
        if not ra.files and not rb.files:
            first = None
        h.table.add('x differ', 'gv3~qrv-2dir', first is None, first or '', ra.cmd + '; ' + rb.cmd)
        h.done(da)
        h.done(db)


# ---------------------------------------------------------------- times: a week's turn at each ephemeris, a
# leap second inside the stream, an epoch field off, an MSM far from its neighbours

EPH_IDS = (1019, 1020, 1042, 1044, 1045, 1046)
# GPS - UTC from the UTC dates (Unix seconds) it took each value
LEAP_STEPS = [(1483228800, 18), (1435708800, 17), (1341100800, 16)]


def leap_at(ms):
    """GPS - UTC at GPS ms since the GPS epoch; None in an inserted second (UTC 23:59:60)."""
    g = GPS_EPOCH + ms // 1000
    for k, (utc0, secs) in enumerate(LEAP_STEPS):
        if g - secs >= utc0:
            return secs
        if k + 1 < len(LEAP_STEPS) and g - LEAP_STEPS[k + 1][1] >= utc0:
            return None
    return LEAP_STEPS[-1][1]


def set_glo_field(f, ms, leap):
    """A GLONASS MSM's day and Moscow time of day for GPS ms since the GPS epoch and that GPS - UTC."""
    m = (ms - leap * 1000 + 3 * 3600000) % (WEEK * 1000)
    setb(f, 48, 30, (m // 86400000) << 27 | m % 86400000)


def pairs_at(frames, truth, systems, rinex2):
    """{(time text, sat)} of the MSM4-7 frames at their true GPS ms (since the GPS epoch)."""
    out = set()
    for f, t in zip(frames, truth):
        s = msm_sys(msg_id(f))
        if not s or s not in systems or msg_id(f) % 10 < 4:
            continue
        c = msm_cells(f)
        if c is None:
            continue
        tt = rinex_time(t, rinex2)
        for sat in c[0]:
            out.add((tt, '%s%02d' % (s, sat)))
    return out


def retime(frames, week0, dt, week_rule='toe'):
    """frames moved by dt seconds with only their times changed (an ephemeris carries the week of its toe,
    or the week it was sent in), and each frame's true GPS ms."""
    base = week0 * WEEK * 1000
    return redate(frames, week0, dt, week_rule), [base + t + dt * 1000 for t in stamp(frames)]


def retime_leap(frames, week0, dt, glonass_only=False):
    """frames moved by dt seconds, GLONASS MSMs and 1013 encoded with GPS - UTC of their own date (a
    GLONASS message of the inserted second, which no GLONASS time tells apart, left out); glonass_only:
    the GLONASS messages, 1013 and the station records alone. The frames and their true GPS ms."""
    moved, truth = retime(frames, week0, dt)
    out, at = [], []
    for f, t in zip(moved, truth):
        mid = msg_id(f)
        s = msm_sys(mid)
        if glonass_only and ((s and s != 'R') or mid in (1019, 1042, 1044, 1045, 1046)):
            continue
        leap = leap_at(t)
        if s == 'R':
            if leap is None:
                continue
            f = bytearray(f)
            set_glo_field(f, t, leap)
            fix_crc(f)
        elif mid == 1013:
            leap = leap_at(t - 1000) if leap is None else leap
            u = GPS_EPOCH + t // 1000 - leap
            f = bytearray(f)
            setb(f, 24 + 24, 16, mjd_of_unix(u))
            setb(f, 24 + 40, 17, int(u % 86400))
            setb(f, 24 + 62, 8, leap)
            fix_crc(f)
        out.append(f)
        at.append(t)
    return out, at


def eph_turn_cuts(h, name, frames, week0):
    """a: the recording retimed so that a GPS week's turn falls right at the first ephemeris of each kind
    (the epoch it follows the new week's first, or the old week's last), its own frames in their own
    order, each ephemeris with the week of its toe or the week it was sent in; the whole and its parts cut
    at the turn, around every first ephemeris of a kind at and after it and at the last of a kind before
    it: every (epoch, satellite) of a part written at its true time or the run saying what it left out."""
    times = stamp(frames)
    base = week0 * WEEK * 1000
    firsts = sorted(set(times[next(i for i, f in enumerate(frames) if msg_id(f) == mid)]
                        for mid in EPH_IDS if any(msg_id(f) == mid for f in frames)))
    turns = [(b, 0, rule) for b in firsts for rule in ('toe', 'sent')] + [(firsts[0], 1000, 'sent')]
    if h.args.sample:
        turns = h.rng.sample(turns, min(h.args.sample, len(turns)))
    for b, after, rule in turns:
        at = (base + b + after) // 1000
        dt = (at // WEEK + 1) * WEEK - at
        moved, truth = retime(frames, week0, dt, rule)
        k = next(i for i, t in enumerate(truth) if t >= (at + dt) * 1000)
        # the first frame of each ephemeris kind at and after the turn: the part begins at it, or after
        # it; and at the last of a kind before the turn (sent in the old week, its toe in the new one)
        cuts = {k}
        for mid in EPH_IDS:
            j = next((i for i in range(k, len(moved)) if msg_id(moved[i]) == mid), None)
            if j is not None:
                cuts |= {j, j + 1}
            j = next((i for i in range(k - 1, -1, -1) if msg_id(moved[i]) == mid), None)
            if j is not None:
                cuts.add(j)
        cuts = sorted(c for c in cuts if 0 < c < len(moved))
        if h.args.sample:
            cuts = sorted(set([k] + h.rng.sample(cuts, min(h.args.sample, len(cuts)))))
        label = '%s turn %+d s at %s (%s weeks)' % (name, -after // 1000,
                                                     time.strftime('%H:%M:%S', time.gmtime(b // 1000)), rule)
        parts = [('whole', moved, truth), ('head %d' % k, moved[:k], truth[:k])]
        parts += [('tail %d' % j, moved[j:], truth[j:]) for j in cuts]
        whole_nav = {}
        for part, fr, tr in parts:
            for c in h.convs:
                if not c.navonly:
                    h.records('a cut', c, fr, week0, '%s, %s' % (label, part),
                              intact_pairs=pairs_at(fr, tr, c.systems, c.rinex2))
                    continue
                # navigation records: a part writes those the whole writes, at their times
                src = h.keep_src(fr, 'nav.rtcm3')
                r, d = h.convert(c, src)
                if part == 'whole':
                    whole_nav[c.name] = set(r.nav)
                else:
                    bad = sorted(set(r.nav) - whole_nav[c.name])
                    h.table.add('a cut', c.name, not bad and not r.hung, '%s, %s: navigation record "%s" the whole '
                                'does not write' % (label, part, bad[0]) if bad else 'did not end' if r.hung else '',
                                r.cmd)
                h.done(d)
                h.done(os.path.dirname(src))


def glonass_dayless(frames):
    """frames with the day field of every GLONASS MSM set to 7 (no day), CRCs made again."""
    out = []
    for f in frames:
        if msm_sys(msg_id(f)) == 'R':
            f = bytearray(f)
            setb(f, 48, 3, 7)
            fix_crc(f)
        out.append(f)
    return out


def time_ops(h, name, frames, week0):
    """t: operators on the stream's time: a leap second inside it (the first epoch at 2016-12-31 23:57:48
    GPS, GPS-UTC 17 -> 18 inside, with and without the other systems), one MSM's epoch field a millisecond
    off, one MSM whose time of week lies far from its neighbours; GLONASS without its day (7) on every
    GLONASS MSM, alone and with each of those far times."""
    times = stamp(frames)
    base = week0 * WEEK * 1000
    ops = []
    dt = (calendar.timegm((2016, 12, 31, 23, 57, 48)) - GPS_EPOCH) - (base + times[0]) // 1000
    for only in (False, True):
        fr, truth = retime_leap(frames, week0, dt, only)
        ops.append(('leap second inside%s' % (', GLONASS alone' if only else ''), fr, truth, True))
    # an MSM of an epoch that holds other systems' messages beside it
    def pick(sys_):
        cand = [i for i in range(1, len(frames) - 1) if msm_sys(msg_id(frames[i])) == sys_ and
                msg_id(frames[i]) % 10 >= 4 and any(msm_sys(msg_id(frames[j])) and times[j] == times[i]
                                                    for j in (i - 1, i + 1))]
        return h.rng.choice(cand) if cand else None
    # GLONASS without its day (7, as many receivers send): the stream's time places each
    dayless = []
    for sys_, off in (('R', 1), ('R', -1), ('E', 1), ('G', 6 * 3600000), ('C', 86400000), ('G', -2 * 86400000)):
        i = pick(sys_)
        if i is None:
            continue
        f = bytearray(frames[i])
        set_msm_gps_tow_ms(f, msm_gps_tow_ms(f) + off)
        fr = frames[:i] + [fix_crc(f)] + frames[i + 1:]
        what = 'epoch field %+d ms' % off if abs(off) < 1000 else 'time of week %+d h' % (off // 3600000)
        truth = [base + t for t in stamp(fr)]
        ops.append(('%s MSM %d (%d), %s' % (sys_, i, msg_id(f), what), fr, truth, False))
        if abs(off) >= 1000:
            dayless.append(('GLONASS day 7, %s MSM %d (%d), %s' % (sys_, i, msg_id(f), what), glonass_dayless(fr),
                            truth, False))
    ops.append(('GLONASS day 7', glonass_dayless(frames), [base + t for t in times], True))
    ops += dayless
    if h.args.sample:
        ops = ops[:2] + h.rng.sample(ops[2:], min(h.args.sample, len(ops) - 2))
    # a valid stream across a leap second is written whole; what cannot be placed is said
    for label, fr, truth, whole in ops:
        for c in h.convs:
            h.records('t time', c, fr, week0, '%s, %s' % (name, label),
                      intact_pairs=pairs_at(fr, truth, c.systems, c.rinex2), complete=whole)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--bin', required=True)
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'shared', 'data')
    ap.add_argument('--data', default=os.environ.get('TEST_SHARED_DATA') or
                    (beside if os.path.isdir(beside) else '/work/shared/data'))
    ap.add_argument('--sample', type=int, default=0, help='cases per kind (0: the whole cross)')
    ap.add_argument('--seed', type=int, default=61)
    ap.add_argument('--relations', default='abcdefgtx')
    ap.add_argument('--conversions', default='')
    ap.add_argument('--skip', default='', help='cells (REL:CONV) whose findings do not fail the run')
    ap.add_argument('--keep', action='store_true')
    ap.add_argument('--json', action='store_true')
    a = ap.parse_args()
    str24 = os.path.join(a.data, 'rtcm', 'captures', 'str24-mount-stromlo', 'dropped-packets-STR24.rtcm3')
    other = os.path.join(a.data, 'rtcm', 'captures', 'rtcm3.2.log')
    if not os.path.exists(str24):
        print('relations: no capture %s' % str24, file=sys.stderr)
        # CI has the shared data: its absence there is a failure, not a skip
        return 1 if os.environ.get('CI') == 'true' else 77
    h = Harness(a)
    with open(str24, 'rb') as fh:
        fr = split_frames(fh.read())
    clock_week = int((time.time() - GPS_EPOCH) // WEEK)
    week0 = first_week(fr, clock_week)
    t = stamp(fr)
    first_s = (week0 * WEEK * 1000 + t[0]) // 1000
    # moves that put a turn 10 minutes after the first epoch
    at = first_s + 600
    w_turn = (at // WEEK + 1) * WEEK - at
    utc_day = ((at - LEAP) // 86400 + 1) * 86400 + LEAP - at
    glo_day = ((at - LEAP + 3 * 3600) // 86400 + 1) * 86400 - 3 * 3600 + LEAP - at
    variants = [('week-turn', w_turn, 'toe'), ('week-turn-sent', w_turn, 'sent'),
                ('utc-day', utc_day, 'toe'), ('glonass-day', glo_day, 'toe')]
    moved = {}
    for label, dt, rule in variants:
        moved[label] = redate(fr, week0, dt, rule)
    try:
        if 'a' in a.relations:
            for label, dt, rule in variants:
                m = moved[label]
                mt = stamp(m)
                k = next(i for i, x in enumerate(mt) if x - mt[0] >= 600000)
                h.cuts('STR24-' + label, m, [(label, k)])
            eph_turn_cuts(h, 'STR24', fr, week0)
        if 'b' in a.relations:
            oth = None
            if os.path.exists(other):
                with open(other, 'rb') as fh:
                    ofr = split_frames(fh.read())
                oth = ('rtcm3.2', ofr, first_week(ofr, clock_week))
            h.joins('STR24', fr, week0, oth)
        if 'c' in a.relations:
            h.frame_ops('STR24', fr, week0)
            station_late(h, 'STR24', fr)
        if 'd' in a.relations:
            h.names('STR24', fr[:600])
        if 'e' in a.relations:
            h.values('STR24', fr, week0)
            h.values('STR24-week-turn', moved['week-turn'], week0)
            if os.path.exists(other):
                with open(other, 'rb') as fh:
                    ofr = split_frames(fh.read())
                h.values('rtcm3.2', ofr, first_week(ofr, clock_week))
        if 'f' in a.relations:
            dating(h, 'STR24', fr)
        if 'g' in a.relations:
            said(h, 'STR24', moved['week-turn'], week0)
        if 't' in a.relations:
            time_ops(h, 'STR24', fr, week0)
        if 'x' in a.relations:
            differential(h, a.data)
    finally:
        if not a.keep:
            shutil.rmtree(h.root, ignore_errors=True)
    skip = set(s for s in a.skip.split(',') if s)
    failed = False
    if a.json:
        print(json.dumps({'%s|%s' % k: v for k, v in h.table.cells.items()}, ensure_ascii=False))
    print('%-10s %-13s %6s %8s %9s  %s' % ('relation', 'conversion', 'cases', 'holding', 'findings', 'first finding'))
    for (rel, conv), c in sorted(h.table.cells.items()):
        key = '%s:%s' % (rel[0], conv)
        mark = ' (open)' if key in skip and c['findings'] else ''
        first = ''
        if c['first']:
            first = '%s%s\n%47s$ %s' % (c['first'][0], mark, '', c['first'][1])
        print('%-10s %-13s %6d %8d %9d  %s' % (rel, conv, c['cases'], c['holding'], c['findings'], first))
        if c['findings'] and key not in skip:
            failed = True
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
