#!/usr/bin/env python3
"""A bridge between the service host's VRS exchanges and the engine's Redis
channels (the host has no Redis client). It carries:

  region document  websocket topic service of the host (a JSON value on a
                   topic)                          -> Redis channel, JSON text
  request frames   TCP server plug-in of the host (raw bytes, cut into
                   frames by their 0xDA head and length) -> Redis channel,
                   one frame per message
  reply frames     Redis channel, one frame per message -> the same TCP
                   connection

usage: vrs_bridge.py --redis HOST:PORT --ws URL --region-topic T
                     --region-channel C --tcp HOST:PORT --request-channel C
                     --reply-channel C

Reports on stdout, one line each: "ws subscribed", "tcp connected",
"redis subscribed", then "region N", "request N", "reply N" as it forwards;
an end it cannot reach is said once on stderr ("cannot reach tcp HOST:PORT:
reason; ..."), again when the reason changes. HOST:PORT may be [IPv6]:PORT.
Reconnects whatever it loses, and runs until SIGINT or SIGTERM (its standard
input is not read: started with "&" or by a service manager it has none).
Standard library and python3-websockets only; the Redis protocol (RESP) is
spoken directly.
"""
import argparse
import asyncio
import json
import signal
import socket
import sys
import threading
import time

import websockets

lock = threading.Lock()
counts = {"region": 0, "request": 0, "reply": 0}


def say(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def count(kind):
    with lock:
        counts[kind] += 1
        n = counts[kind]
    say("%s %d" % (kind, n))


def host_port(text):
    """HOST:PORT or [IPv6]:PORT; ValueError says what is wrong."""
    host, sep, port = text.rpartition(":")
    if host.startswith("[") and host.endswith("]"):
        host = host[1:-1]
    if not sep or not host or "[" in host or "]" in host:
        raise ValueError("%s is not HOST:PORT or [IPv6]:PORT" % text)
    if not port.isdigit() or not 1 <= int(port) <= 65535:
        raise ValueError("%s: port %s is not a number from 1 to 65535" % (text, port))
    return host, int(port)


unreached = {}


def cannot_reach(end, why):
    """Says once, on stderr, that an end cannot be reached (again when the reason changes)."""
    with lock:
        if unreached.get(end) == why:
            return
        unreached[end] = why
        sys.stderr.write("cannot reach %s: %s; trying again every 0.5 s\n" % (end, why))
        sys.stderr.flush()


def reached(end):
    with lock:
        unreached.pop(end, None)


# ---- Redis, spoken directly -------------------------------------------------

def resp_command(*parts):
    out = b"*%d\r\n" % len(parts)
    for p in parts:
        if isinstance(p, str):
            p = p.encode()
        out += b"$%d\r\n%s\r\n" % (len(p), p)
    return out


class RespReader:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("redis closed")
        self.buf += chunk

    def _line(self):
        while b"\r\n" not in self.buf:
            self._fill()
        line, _, self.buf = self.buf.partition(b"\r\n")
        return line

    def _bytes(self, n):
        while len(self.buf) < n + 2:
            self._fill()
        data, self.buf = self.buf[:n], self.buf[n + 2:]
        return data

    def read(self):
        line = self._line()
        kind, rest = line[:1], line[1:]
        if kind in (b"+", b":"):
            return rest
        if kind == b"-":
            raise RuntimeError("redis: " + rest.decode(errors="replace"))
        if kind == b"$":
            n = int(rest)
            return None if n < 0 else self._bytes(n)
        if kind == b"*":
            return [self.read() for _ in range(int(rest))]
        raise RuntimeError("redis: unexpected reply %r" % line)


class Publisher:
    def __init__(self, addr, text):
        self.addr = addr
        self.text = text
        self.sock = None
        self.mu = threading.Lock()

    def publish(self, channel, payload):
        with self.mu:
            for _ in range(2):
                try:
                    if self.sock is None:
                        self.sock = socket.create_connection(self.addr)
                        self.reader = RespReader(self.sock)
                    self.sock.sendall(resp_command("PUBLISH", channel, payload))
                    self.reader.read()
                    return
                except (OSError, ConnectionError) as e:
                    cannot_reach("redis " + self.text, str(e))
                    self.sock = None
                    time.sleep(0.2)


# ---- the three ways ---------------------------------------------------------

def ws_origin(url):
    """The page origin of a ws:// or wss:// URL: the service admits its own site only."""
    scheme, _, rest = url.partition("://")
    return ("https://" if scheme == "wss" else "http://") + rest.split("/", 1)[0]


def region_loop(args, pub):
    async def run():
        while True:
            try:
                async with websockets.connect(args.ws, origin=ws_origin(args.ws)) as ws:
                    await ws.send(json.dumps({"__topic": "/cmd", "cmd": "subscribe",
                                              "channels": args.region_topic}))
                    reached("websocket " + args.ws)
                    say("ws subscribed")
                    async for text in ws:
                        try:
                            doc = json.loads(text)
                        except ValueError:
                            continue
                        if not isinstance(doc, dict) or doc.get("__topic") != args.region_topic:
                            continue
                        doc.pop("__topic", None)
                        pub.publish(args.region_channel, json.dumps(doc))
                        count("region")
            except (OSError, websockets.exceptions.WebSocketException) as e:
                cannot_reach("websocket " + args.ws, str(e) or type(e).__name__)
                await asyncio.sleep(0.5)

    asyncio.run(run())


class FrameLink:
    """The TCP connection to the host's TCP server plug-in."""

    def __init__(self, addr):
        self.addr = addr
        self.sock = None
        self.mu = threading.Lock()

    def send(self, frame):
        with self.mu:
            sock = self.sock
        if sock is None:
            return False
        try:
            sock.sendall(frame)
            return True
        except OSError:
            return False

    def run(self, args, pub):
        while True:
            try:
                sock = socket.create_connection(self.addr)
            except OSError as e:
                cannot_reach("tcp %s" % args.tcp, str(e))
                time.sleep(0.5)
                continue
            reached("tcp %s" % args.tcp)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.mu:
                self.sock = sock
            say("tcp connected")
            buf = b""
            try:
                while True:
                    chunk = sock.recv(65536)
                    if not chunk:
                        break
                    buf += chunk
                    # frames: 0xDA, 16-bit big-endian length L, L bytes, 4-byte CRC
                    while buf:
                        if buf[0] != 0xDA:
                            start = buf.find(b"\xda")
                            buf = b"" if start < 0 else buf[start:]
                            continue
                        if len(buf) < 3:
                            break
                        n = ((buf[1] << 8) | buf[2]) + 7
                        if len(buf) < n:
                            break
                        pub.publish(args.request_channel, buf[:n])
                        count("request")
                        buf = buf[n:]
            except OSError:
                pass
            with self.mu:
                self.sock = None
            sock.close()
            time.sleep(0.5)


def reply_loop(args, link):
    while True:
        try:
            sock = socket.create_connection(host_port(args.redis))
            reader = RespReader(sock)
            sock.sendall(resp_command("SUBSCRIBE", args.reply_channel))
            reader.read()
            reached("redis " + args.redis)
            say("redis subscribed")
            while True:
                msg = reader.read()
                if isinstance(msg, list) and len(msg) == 3 and msg[0] == b"message":
                    if link.send(msg[2]):
                        count("reply")
        except (OSError, ConnectionError, RuntimeError) as e:
            cannot_reach("redis " + args.redis, str(e))
            time.sleep(0.5)


def main():
    # the threads run until a signal ends the process (SIGINT: KeyboardInterrupt)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--redis", required=True)
    p.add_argument("--ws", required=True)
    p.add_argument("--region-topic", required=True)
    p.add_argument("--region-channel", required=True)
    p.add_argument("--tcp", required=True)
    p.add_argument("--request-channel", required=True)
    p.add_argument("--reply-channel", required=True)
    args = p.parse_args()
    try:
        redis_addr, tcp_addr = host_port(args.redis), host_port(args.tcp)
    except ValueError as e:
        p.error(str(e))
    pub = Publisher(redis_addr, args.redis)
    link = FrameLink(tcp_addr)
    threading.Thread(target=region_loop, args=(args, pub), daemon=True).start()
    threading.Thread(target=link.run, args=(args, pub), daemon=True).start()
    threading.Thread(target=reply_loop, args=(args, link), daemon=True).start()
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
