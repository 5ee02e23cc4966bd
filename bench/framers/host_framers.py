#!/usr/bin/python3
"""The host's byte framers against the reference scans, file by file.

Every frame a reference scan finds must be handed over by every framer of
its format, and nothing else: a frame missed or a frame that is not one is a
finding. The framers are listed by bench/host-framers/host_framer_dump.

    host_framers.py --dump BUILD/bench/host_framer_dump [--root SRC] [--data SHARED/data]
                    [--table FILE] [--json]

The files: every shared capture (DATA/rtcm/**, DATA/receivers/**), the
samples (SRC/samples/**) and the fuzz corpora (SRC/fuzz/corpus/*/*), each
scanned for every format. Prints the table file x framer -> reference
frames, handed over, missed, not frames (extra), skipped bytes, and exits 1
on any finding; 77 when the shared data is absent (1 under CI=true).
"""
import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import reference  # noqa: E402
import host_reference  # noqa: E402

# format -> (reference scan, host framers of it)
FORMATS = {
    'rtcm3': (reference.scan_rtcm3,
              ['rtcm3-decoder', 'rtcm3-rawbuf', 'rtcm3-rawbuf-shared', 'rtcm3-file-scan', 'rtcm3-sv-decoder',
               'rtcm3-wobs-decoder']),
    'hemi': (host_reference.scan_hemi, ['hemi']),
    'novatel': (host_reference.scan_novatel, ['novatel']),
    'trimble': (host_reference.scan_trimble, ['trimble']),
}


def files_of(root, data):
    out = []
    for top in [os.path.join(data, 'rtcm'), os.path.join(data, 'receivers'), os.path.join(root, 'samples')]:
        for d, _, names in os.walk(top):
            out += [os.path.join(d, n) for n in sorted(names)]
    corpus = os.path.join(root, 'fuzz', 'corpus')
    if os.path.isdir(corpus):
        for kind in sorted(os.listdir(corpus)):
            k = os.path.join(corpus, kind)
            if os.path.isdir(k):
                out += [os.path.join(k, n) for n in sorted(os.listdir(k)) if os.path.isfile(os.path.join(k, n))]
    return sorted(set(out))


def rtcm3_frame(msg, length, fill):
    body = bytearray([fill]) * length
    body[0] = msg >> 4
    body[1] = (msg & 0xF) << 4 | (fill & 0xF)
    head = bytes([0xD3, length >> 8, length & 0xFF]) + bytes(body)
    return head + reference.crc24q(head).to_bytes(3, 'big')


def hemi_frame(msg, data):
    return b'$BIN' + struct.pack('<HH', msg, len(data)) + data + struct.pack('<H', sum(data) & 0xFFFF) + b'\r\n'


def novatel_frame(msg, body):
    head = bytearray(28)
    head[0:4] = b'\xaa\x44\x12\x1c'
    struct.pack_into('<HH', head, 4, msg, 0)
    struct.pack_into('<H', head, 8, len(body))
    m = bytes(head) + body
    return m + struct.pack('<I', host_reference.crc32_oem(m))


def trimble_packet(data, page=0x11, reply=7):
    p = bytes([0x02, 0x00, 0x57, len(data) + 4, 6, page, reply, 0]) + data
    return p + bytes([sum(p[1:]) & 0xFF, 0x03])


def generated(d):
    """Small streams of every format, each hiding a whole frame inside a
    refused candidate: a doubled sync, a checksum that fails over a frame, a
    long length still pending at the end (the RTCM 3 one is the issue's
    1006 + D3 00 05 D3 03 FF 00 00 00 00 00 + an MSM4), and a frame cut."""
    st, msm, small = rtcm3_frame(1006, 21, 0x11), rtcm3_frame(1074, 265, 0x5A), rtcm3_frame(1005, 19, 0x22)
    h = hemi_frame(16, bytes(range(40)))
    n = novatel_frame(43, bytes(44))
    t = trimble_packet(bytes([0xAB] * 6))
    cases = {
        'rtcm3-false-long-at-end.bin': st + bytes.fromhex('d30005d303ff0000000000') + msm,
        'rtcm3-doubled-preamble.bin': b'\xd3' + small + small,
        'rtcm3-crc-over-a-frame.bin': b'\xd3\x00\x40' + small + small + bytes(40),
        'rtcm3-cut.bin': st + msm[:100],
        'hemi-doubled-sync.bin': b'$BI' + h + h,
        'hemi-sum-over-a-frame.bin': b'$BIN' + struct.pack('<HH', 16, len(h)) + h + bytes(8) + h,
        'hemi-long-at-end.bin': b'$BIN' + struct.pack('<HH', 16, 5000) + h,
        'novatel-doubled-sync.bin': b'\xaa' + n + n,
        'novatel-crc-over-a-frame.bin': novatel_frame(43, bytes(len(n)))[:28] + n + bytes(8) + n,
        'novatel-long-at-end.bin': b'\xaa\x44\x12\x1c' + struct.pack('<HHHH', 43, 0, 0, 5000) + bytes(18) + n,
        'trimble-doubled-stx.bin': b'\x02' + t + t,
        'trimble-long-at-end.bin': bytes([0x02, 0x00, 0x57, 0xFF, 0x06, 0x11, 0x07, 0x00]) + t,
    }
    out = []
    for name, data in cases.items():
        p = os.path.join(d, name)
        with open(p, 'wb') as f:
            f.write(data)
        out.append(p)
    return out


def dump(tool, framer, paths):
    """{path: ([(offset, length)], frames counted or None, cut bytes)}"""
    got = {p: ([], None, 0) for p in paths}
    # one run per framer over many files; the argument list in slices
    for i in range(0, len(paths), 200):
        part = paths[i:i + 200]
        r = subprocess.run([tool, framer] + part, capture_output=True, text=True)
        if r.returncode != 0:
            sys.stderr.write('%s %s: %s\n' % (os.path.basename(tool), framer, r.stderr.strip()))
        for line in r.stdout.splitlines():
            path, a, b = line.rsplit(' ', 2)
            frames, counted, cut = got[path]
            if a == 'cut':
                cut = int(b)
            elif a == 'frames':
                counted = int(b)
            else:
                frames.append((int(a), int(b)))
            got[path] = (frames, counted, cut)
        if r.returncode not in (0, 1):
            for p in part:
                got[p] = (None, None, 0)
    return got


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    beside = os.path.join(HERE, '..', '..', '..', 'shared', 'data')
    ap.add_argument('--dump', required=True)
    ap.add_argument('--root', default=os.path.join(HERE, '..', '..'))
    ap.add_argument('--data', default=os.environ.get('TEST_SHARED_DATA') or
                    (beside if os.path.isdir(beside) else '/work/shared/data'))
    ap.add_argument('--table', help='write the table here as well')
    ap.add_argument('--json', action='store_true')
    a = ap.parse_args()
    if not os.path.isdir(os.path.join(a.data, 'rtcm')):
        sys.stderr.write('host_framers: no shared data at %s\n' % a.data)
        # CI has the shared data: its absence there is a failure, not a skip
        return 1 if os.environ.get('CI') == 'true' else 77
    gen = tempfile.mkdtemp(prefix='host-framers-')
    try:
        return run(a, files_of(os.path.abspath(a.root), os.path.abspath(a.data)) + generated(gen), gen)
    finally:
        shutil.rmtree(gen, ignore_errors=True)


def run(a, paths, gen):
    rows, findings = [], 0
    for fmt, (scan, framers) in FORMATS.items():
        refs = {}
        for p in paths:
            with open(p, 'rb') as f:
                refs[p] = scan(f.read())
        for fr in framers:
            got = dump(a.dump, fr, paths)
            for p in paths:
                frames, counted, cut = got[p]
                ref = refs[p]
                if not ref and not frames and not counted:
                    continue
                size = os.path.getsize(p)
                if frames is None:
                    row = dict(file=p, framer=fr, reference=len(ref), handed=-1, missed=len(ref), extra=0,
                               skipped=size, cut=0, first='the framer failed')
                elif counted is not None:
                    missed = max(len(ref) - counted, 0)
                    row = dict(file=p, framer=fr, reference=len(ref), handed=counted, missed=missed,
                               extra=max(counted - len(ref), 0), skipped=size - sum(l for _, l in ref) if not missed else -1,
                               cut=cut, first='' if counted == len(ref) else 'counts %d, the reference %d' % (counted, len(ref)))
                else:
                    want, have = set(ref), set(frames)
                    miss = sorted(want - have)
                    extra = sorted(have - want)
                    first = ''
                    if miss:
                        first = 'missed the frame at byte %d (%d bytes)' % miss[0]
                    elif extra:
                        first = 'handed over %d bytes at byte %d, no frame' % (extra[0][1], extra[0][0])
                    row = dict(file=p, framer=fr, reference=len(ref), handed=len(frames), missed=len(miss),
                               extra=len(extra), skipped=size - sum(l for _, l in frames), cut=cut, first=first)
                row['format'] = fmt
                if row['missed'] or row['extra']:
                    findings += 1
                rows.append(row)
    root = os.path.abspath(a.root) + '/'
    data = os.path.abspath(a.data) + '/'

    def short(p):
        return p.replace(data, 'data/').replace(root, '').replace(gen + '/', 'generated/')
    if a.json:
        text = json.dumps(dict(rows=rows, findings=findings), indent=1) + '\n'
    else:
        lines = ['%-72s %-20s %9s %9s %6s %5s %8s %5s  %s' % ('file', 'framer', 'reference', 'handed', 'missed',
                                                             'extra', 'skipped', 'cut', 'first finding')]
        for r in rows:
            lines.append('%-72s %-20s %9d %9d %6d %5d %8d %5d  %s' % (
                short(r['file']), r['framer'], r['reference'], r['handed'], r['missed'], r['extra'], r['skipped'],
                r['cut'], r['first']))
        per = {}
        for r in rows:
            t = per.setdefault(r['framer'], [0, 0, 0, 0, 0])
            t[0] += 1
            t[1] += r['reference']
            t[2] += max(r['handed'], 0)
            t[3] += r['missed']
            t[4] += r['extra']
        lines.append('')
        lines.append('%-20s %6s %9s %9s %6s %5s' % ('framer', 'files', 'reference', 'handed', 'missed', 'extra'))
        for fr, t in per.items():
            lines.append('%-20s %6d %9d %9d %6d %5d' % (fr, t[0], t[1], t[2], t[3], t[4]))
        lines.append('findings: %d' % findings)
        text = '\n'.join(lines) + '\n'
    sys.stdout.write(text)
    if a.table:
        with open(a.table, 'w') as f:
            f.write(text)
    return 1 if findings else 0


if __name__ == '__main__':
    sys.exit(main())
