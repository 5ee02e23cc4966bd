#!/usr/bin/python3
"""Reference scans of the receiver formats only the host frames, written from
the formats' definitions in the manner of reference.py: a candidate at each
sync, checked for what the format fixes, and a search again from the byte
after that sync when it is refused or runs past the end of the input.

    bench/framers/host_reference.py FORMAT FILE...   (prints offset length per frame)

Formats: hemi (Hemisphere "$BIN"), novatel (OEM4 binary), trimble (packet 0x57).
"""
import os
import struct
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reference import _resync, crc32_oem, main as _main  # noqa: E402


def scan_hemi(data):
    """"$BIN", message id and data length (little-endian 16 bits each), the
    data, the 16-bit sum of the data bytes and CR LF."""
    def start(d, i):
        return d[i:i + 4] == b"$BIN"

    def frame(d, i):
        if i + 8 > len(d):
            return None
        length = struct.unpack_from("<H", d, i + 6)[0]
        total = 8 + length + 4
        if i + total > len(d):
            return None
        body = d[i + 8:i + 8 + length]
        ok = struct.unpack_from("<H", d, i + 8 + length)[0] == (sum(body) & 0xFFFF) and \
            d[i + total - 2:i + total] == b"\r\n"
        return total if ok else None
    return _resync(data, start, frame)


def scan_novatel(data):
    """AA 44 12, the header length (byte 3), the message length (16 bits at
    byte 8), header and message, and a CRC-32 over both."""
    def start(d, i):
        return d[i:i + 3] == b"\xaa\x44\x12"

    def frame(d, i):
        if i + 10 > len(d):
            return None
        head = d[i + 3]
        total = head + struct.unpack_from("<H", d, i + 8)[0] + 4
        if head < 10 or i + total > len(d):
            return None
        ok = crc32_oem(d[i:i + total - 4]) == struct.unpack_from("<I", d, i + total - 4)[0]
        return total if ok else None
    return _resync(data, start, frame)


def scan_trimble(data):
    """STX (02), status, packet type 0x57, length L, L data bytes, the sum of
    status, type, length and data modulo 256, ETX (03)."""
    def start(d, i):
        return d[i] == 0x02

    def frame(d, i):
        if i + 4 > len(d):
            return None
        total = 4 + d[i + 3] + 2
        if d[i + 2] != 0x57 or i + total > len(d) or d[i + total - 1] != 0x03:
            return None
        return total if sum(d[i + 1:i + total - 2]) & 0xFF == d[i + total - 2] else None
    return _resync(data, start, frame)


SCANS = {"hemi": scan_hemi, "novatel": scan_novatel, "trimble": scan_trimble}


if __name__ == "__main__":
    sys.exit(_main(sys.argv, SCANS, "host_reference.py"))
