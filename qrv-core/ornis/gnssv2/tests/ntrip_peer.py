#!/usr/bin/env python3
"""A plain NTRIP 1.0 peer for the caster tests, on 127.0.0.1 only.

get HOST PORT MP USER PASS COUNT OUT [WAIT]
    requests MP with basic authorisation (no authorisation when USER is "-"),
    prints the caster's reply line as "reply=<repr>", then keeps up to COUNT
    bytes of the stream that follows in OUT and prints "got=<n>".
source HOST PORT PASS MP FILE [WAIT]
    uploads FILE to MP after the caster's reply; prints "reply=<repr>".
WAIT is how many seconds a read may wait for the caster (8 when not given):
the test passes the ceiling of its own waits, a loaded machine being slow.
"""
import base64
import socket
import sys
import time

if sys.argv[2] != "127.0.0.1":
    sys.exit("loopback only")


def connect(host, port, wait):
    s = socket.create_connection((host, int(port)), timeout=float(wait))
    return s


def read_reply(s, want):
    """The first want bytes, or everything up to the close of a refusal."""
    buf = b""
    while len(buf) < want:
        try:
            chunk = s.recv(want - len(buf))
        except socket.timeout:
            break
        if not chunk:
            break
        buf += chunk
    if buf != b"ICY 200 OK\r\n\r\n"[:len(buf)]:
        while True:
            try:
                chunk = s.recv(256)
            except socket.timeout:
                return buf
            if not chunk:
                return buf + b"<closed>"
            buf += chunk
    return buf


def get(host, port, mp, user, password, count, out, wait="8"):
    s = connect(host, port, wait)
    head = "GET /%s HTTP/1.0\r\nUser-Agent: NTRIP pypeer/1.0\r\n" % mp
    if user != "-":
        token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        head += "Authorization: Basic %s\r\n" % token
    s.sendall((head + "\r\n").encode())
    first = read_reply(s, 14)
    print("reply=%r" % first, flush=True)
    data = b""
    if first == b"ICY 200 OK\r\n\r\n":
        while len(data) < int(count):
            try:
                chunk = s.recv(4096)
            except socket.timeout:
                break
            if not chunk:
                break
            data += chunk
    with open(out, "wb") as f:
        f.write(data)
    print("got=%d" % len(data), flush=True)


def source(host, port, password, mp, path, wait="8"):
    s = connect(host, port, wait)
    s.sendall(("SOURCE %s /%s\r\nSource-Agent: NTRIP pystation/1.0\r\n\r\n" % (password, mp)).encode())
    first = read_reply(s, 14)
    print("reply=%r" % first, flush=True)
    if first != b"ICY 200 OK\r\n\r\n":
        return
    with open(path, "rb") as f:
        data = f.read()
    for i in range(0, len(data), 128):
        s.sendall(data[i:i + 128])
        time.sleep(0.005)
    time.sleep(1.0)
    s.close()


if __name__ == "__main__":
    if sys.argv[1] == "get":
        get(*sys.argv[2:10])
    else:
        source(*sys.argv[2:8])
