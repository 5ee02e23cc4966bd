#!/usr/bin/python3
"""Reference scans of the receiver formats only the host frames, written from
the formats' definitions in the manner of reference.py: a candidate at each
sync, checked for what the format fixes, and a search again from the byte
after that sync when it is refused or runs past the end of the input.

    bench/framers/host_reference.py FORMAT FILE...   (prints offset length per frame)

Formats: hemi (Hemisphere "$BIN"), novatel (OEM4 binary), trimble (packet 0x57).
"""
import struct
import sys


def scan_hemi(data):
    """"$BIN", message id and data length (little-endian 16 bits each), the
    data, the 16-bit sum of the data bytes and CR LF."""
    frames = []
    i, n = 0, len(data)
    while True:
        i = data.find(b"$BIN", i)
        if i < 0 or i + 8 > n:
            break
        length = struct.unpack_from("<H", data, i + 6)[0]
        end = i + 8 + length + 4
        if end > n:
            i += 1
            continue
        body = data[i + 8:i + 8 + length]
        if struct.unpack_from("<H", data, i + 8 + length)[0] != (sum(body) & 0xFFFF) or \
                data[end - 2:end] != b"\r\n":
            i += 1
            continue
        frames.append((i, end - i))
        i = end
    return frames


def crc32_oem4(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
    return crc


def scan_novatel(data):
    """AA 44 12, the header length (byte 3), the message length (16 bits at
    byte 8), header and message, and a CRC-32 over both."""
    frames = []
    i, n = 0, len(data)
    while True:
        i = data.find(b"\xaa\x44\x12", i)
        if i < 0 or i + 10 > n:
            break
        head = data[i + 3]
        length = struct.unpack_from("<H", data, i + 8)[0]
        end = i + head + length + 4
        if head < 10 or end > n or \
                crc32_oem4(data[i:end - 4]) != struct.unpack_from("<I", data, end - 4)[0]:
            i += 1
            continue
        frames.append((i, end - i))
        i = end
    return frames


def scan_trimble(data):
    """STX (02), status, packet type 0x57, length L, L data bytes, the sum of
    status, type, length and data modulo 256, ETX (03)."""
    frames = []
    i, n = 0, len(data)
    while True:
        i = data.find(b"\x02", i)
        if i < 0 or i + 4 > n:
            break
        length = data[i + 3]
        end = i + 4 + length + 2
        if data[i + 2] != 0x57 or end > n or data[end - 1] != 0x03 or \
                sum(data[i + 1:end - 2]) & 0xFF != data[end - 2]:
            i += 1
            continue
        frames.append((i, end - i))
        i = end
    return frames


SCANS = {"hemi": scan_hemi, "novatel": scan_novatel, "trimble": scan_trimble}


def main(argv):
    if len(argv) < 3 or argv[1] not in SCANS:
        sys.stderr.write("usage: host_reference.py FORMAT FILE... (formats: %s)\n" % ", ".join(sorted(SCANS)))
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
