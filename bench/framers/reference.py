#!/usr/bin/python3
"""Reference scans of byte framers, written from the formats' definitions.

A framer compared with these must hand over every frame they find. Each scan
takes a candidate at a preamble, checks what the format fixes (reserved bits,
length, checksum) and, when the candidate is refused or runs past the end of
the input, searches again from the byte after that preamble; a frame that
checks is handed over and the search goes on after it.

    bench/framers/reference.py FORMAT FILE...   (prints offset length per frame)

Formats: rtcm3, rtcm2 (offsets and lengths in bits of the stream of 6-of-8
bytes, least significant bit first), ubx, stq, oem4, oem3, binex, rt17.
"""
import os
import sys

# the CRC-24Q of the independent RTCM 3 decoder the conversion tests use
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from rtcm3_rinex_reference import crc24q  # noqa: E402,F401


def scan_rtcm3(data):
    """[(offset, total length)] of every RTCM 3 frame: 0xD3, six reserved
    bits of zero, a 10-bit length, the message and a CRC-24Q over all."""
    frames = []
    i, n = 0, len(data)
    while True:
        i = data.find(b"\xd3", i)
        if i < 0 or i + 3 > n:
            break
        if data[i + 1] & 0xFC:
            i += 1
            continue
        length = ((data[i + 1] & 0x03) << 8) | data[i + 2]
        end = i + 3 + length + 3
        if end > n or crc24q(data[i:end - 3]) != int.from_bytes(data[end - 3:end], "big"):
            i += 1
            continue
        frames.append((i, end - i))
        i = end
    return frames


def _resync(data, start_ok, frame_at):
    """The common walk: frame_at(data, i) is the length of the frame whose
    preamble stands at i, or None when the candidate is refused (or runs past
    the end); start_ok(data, i) tells whether a preamble stands at i."""
    frames = []
    i, n = 0, len(data)
    while i < n:
        if not start_ok(data, i):
            i += 1
            continue
        length = frame_at(data, i)
        if length is None:
            i += 1
            continue
        frames.append((i, length))
        i += length
    return frames


def scan_ubx(data):
    """B5 62, class, id, a little-endian payload length, the payload and the
    Fletcher checksum (two bytes) over class to payload end; no message is
    longer than the engine's buffer of 16384 bytes."""
    def start(d, i):
        return d[i] == 0xB5 and i + 1 < len(d) and d[i + 1] == 0x62

    def frame(d, i):
        if i + 6 > len(d):
            return None
        total = (d[i + 4] | d[i + 5] << 8) + 8
        if total > 16384 or i + total > len(d):
            return None
        a = b = 0
        for x in d[i + 2:i + total - 2]:
            a = (a + x) & 0xFF
            b = (b + a) & 0xFF
        return total if (a, b) == (d[i + total - 2], d[i + total - 1]) else None
    return _resync(data, start, frame)


def scan_stq(data):
    """A0 A1, a big-endian payload length, the payload, its exclusive-or,
    0D 0A."""
    def start(d, i):
        return d[i] == 0xA0 and i + 1 < len(d) and d[i + 1] == 0xA1

    def frame(d, i):
        if i + 4 > len(d):
            return None
        total = (d[i + 2] << 8 | d[i + 3]) + 7
        if total > 16384 or i + total > len(d):
            return None
        cs = 0
        for x in d[i + 4:i + total - 3]:
            cs ^= x
        ok = cs == d[i + total - 3] and d[i + total - 2] == 0x0D and d[i + total - 1] == 0x0A
        return total if ok else None
    return _resync(data, start, frame)


def crc32_oem(data):
    crc = 0
    for x in data:
        crc ^= x
        for _ in range(8):
            crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
    return crc


def scan_oem4(data):
    """AA 44 12, a header of 28 bytes (its length at byte 3), the message
    length (little-endian) at byte 8, the message, CRC-32 over header and
    message."""
    def start(d, i):
        return d[i:i + 3] == b"\xaa\x44\x12"

    def frame(d, i):
        if i + 10 > len(d) or d[i + 3] != 28:
            return None
        body = d[i + 8] | d[i + 9] << 8
        total = 28 + body + 4
        if body > 16384 - 32 or i + total > len(d):
            return None
        ok = crc32_oem(d[i:i + total - 4]) == int.from_bytes(d[i + total - 4:i + total], "little")
        return total if ok else None
    return _resync(data, start, frame)


def scan_oem3(data):
    """AA 44 11, a checksum byte, the message id, the whole length (signed,
    little-endian, the 12-byte head included) at byte 8; the exclusive-or of
    all bytes is 0."""
    def start(d, i):
        return d[i:i + 3] == b"\xaa\x44\x11"

    def frame(d, i):
        if i + 12 > len(d):
            return None
        total = int.from_bytes(d[i + 8:i + 12], "little", signed=True)
        if total < 12 or total > 16384 or i + total > len(d):
            return None
        cs = 0
        for x in d[i:i + total]:
            cs ^= x
        return total if cs == 0 else None
    return _resync(data, start, frame)


def crc16_ccitt(data):
    crc = 0
    for x in data:
        crc ^= x << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def scan_binex(data):
    """E2, a record id (00-03, 7D-7F), the message length as a count of one
    to four bytes (7 bits each, top bit: another follows; the fourth gives 8),
    the message, then the exclusive-or of id to message end for records of at
    most 128 bytes, else their CRC-16 (0x1021); no record above 4097 bytes."""
    def start(d, i):
        return d[i] == 0xE2 and i + 1 < len(d) and (d[i + 1] <= 0x03 or 0x7D <= d[i + 1] <= 0x7F)

    def frame(d, i):
        val, m = 0, 0
        for k in range(4):
            if i + 2 + k >= len(d):
                return None
            x = d[i + 2 + k]
            if k < 3:
                val = val << 7 | (x & 0x7F)
                if not x & 0x80:
                    m = k + 1
                    break
            else:
                val = val << 8 | x
                m = 4
        size = 2 + m + val
        if size > 4097:
            return None
        total = size + (1 if size <= 128 else 2)
        if i + total > len(d):
            return None
        body = d[i + 1:i + size]
        if size <= 128:
            cs = 0
            for x in body:
                cs ^= x
            ok = cs == d[i + size]
        else:
            ok = crc16_ccitt(body) == int.from_bytes(d[i + size:i + size + 2], "big")
        return total if ok else None
    return _resync(data, start, frame)


def scan_rt17(data):
    """02, status, a packet type (40, 55 or 57), a data length L of 1 to 255,
    the data, the sum of bytes 1 to L + 3 modulo 256, 03."""
    def start(d, i):
        return (d[i] == 0x02 and i + 3 < len(d) and d[i + 2] in (0x40, 0x55, 0x57)
                and d[i + 3] != 0)

    def frame(d, i):
        total = d[i + 3] + 6
        if i + total > len(d) or d[i + total - 1] != 0x03:
            return None
        ok = sum(d[i + 1:i + total - 2]) & 0xFF == d[i + total - 2]
        return total if ok else None
    return _resync(data, start, frame)


def _rtcm2_parity(w, d29, d30):
    """The 24 data bits of a 30-bit word (first bit on top) after the
    previous word's last two bits, or None when its parity fails."""
    data = w >> 6
    if d30:
        data ^= 0xFFFFFF
    bits = [(data >> (23 - k)) & 1 for k in range(24)]  # d1..d24
    sets = [
        (d29, [1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23]),
        (d30, [2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24]),
        (d29, [1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22]),
        (d30, [2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23]),
        (d30, [1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24]),
        (d29, [3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24]),
    ]
    parity = 0
    for prev, idx in sets:
        p = prev
        for k in idx:
            p ^= bits[k - 1]
        parity = parity << 1 | p
    return data if parity == (w & 0x3F) else None


def scan_rtcm2(data):
    """The bits of the 6-of-8 bytes (bytes 01xxxxxx, six bits each, least
    significant first) as one stream; a message is a word whose first eight
    data bits are 0x66 (after the inversion a previous D30* of 1 asks for)
    and whose parity checks, a second word giving N, and N more words, every
    one of them with a good parity. Offsets and lengths count bits."""
    bits = []
    for x in data:
        if x & 0xC0 == 0x40:
            bits.extend((x >> k) & 1 for k in range(6))
    n = len(bits)

    def word(at):
        w = 0
        for k in range(30):
            w = w << 1 | bits[at + k]
        return w

    def prev(at, k):
        return bits[at - k] if at - k >= 0 else 0

    frames = []
    i = 0
    while i + 8 <= n:
        d30 = prev(i, 1)
        pre = 0
        for k in range(8):
            pre = pre << 1 | (bits[i + k] ^ d30)
        if pre != 0x66:
            i += 1
            continue
        words = None
        k = 0
        ok = True
        while True:
            at = i + 30 * k
            if at + 30 > n:
                ok = False
                break
            d = _rtcm2_parity(word(at), prev(at, 2), prev(at, 1))
            if d is None:
                ok = False
                break
            if k == 1:
                words = (d & 0xFF) >> 3
                words += 2
            k += 1
            if words is not None and k == words:
                break
        if not ok:
            i += 1
            continue
        frames.append((i, 30 * words))
        i += 30 * words
    return frames


SCANS = {"rtcm3": scan_rtcm3, "rtcm2": scan_rtcm2, "ubx": scan_ubx, "stq": scan_stq, "oem4": scan_oem4,
         "oem3": scan_oem3, "binex": scan_binex, "rt17": scan_rt17}


def main(argv, scans=None, name="reference.py"):
    scans = scans or SCANS
    if len(argv) < 3 or argv[1] not in scans:
        sys.stderr.write("usage: %s FORMAT FILE... (formats: %s)\n" % (name, ", ".join(sorted(scans))))
        return 2
    scan = scans[argv[1]]
    for path in argv[2:]:
        with open(path, "rb") as f:
            frames = scan(f.read())
        for off, length in frames:
            print("%s %d %d" % (path, off, length))
        sys.stderr.write("%s: %d frames\n" % (path, len(frames)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
