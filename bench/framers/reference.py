#!/usr/bin/python3
"""Reference scans of byte framers, written from the formats' definitions.

A framer compared with these must hand over every frame they find. Each scan
takes a candidate at a preamble, checks what the format fixes (reserved bits,
length, checksum) and, when the candidate is refused or runs past the end of
the input, searches again from the byte after that preamble; a frame that
checks is handed over and the search goes on after it.

    bench/framers/reference.py FORMAT FILE...   (prints offset length per frame)

Formats: rtcm3.
"""
import sys


def crc24q(data):
    crc = 0
    for b in data:
        crc ^= b << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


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


SCANS = {"rtcm3": scan_rtcm3}


def main(argv):
    if len(argv) < 3 or argv[1] not in SCANS:
        sys.stderr.write("usage: reference.py FORMAT FILE... (formats: %s)\n" % ", ".join(sorted(SCANS)))
        return 2
    scan = SCANS[argv[1]]
    for path in argv[2:]:
        with open(path, "rb") as f:
            frames = scan(f.read())
        for off, length in frames:
            print("%s %d %d" % (path, off, length))
        sys.stderr.write("%s: %d frames\n" % (path, len(frames)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
