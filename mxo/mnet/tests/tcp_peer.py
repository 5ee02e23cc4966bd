#!/usr/bin/env python3
"""Independent TCP peer for the network tests.

Reads commands on stdin, one per line, and reports events on stdout:
  listen                -> "port P"          (accepted sockets: "accept ID T")
  echo 0|1              -> echo mode for sockets accepted from now on
  hold 0|1              -> sockets made from now on are not read (1)
  connect PORT          -> "conn ID" or "connfail TEXT"
  send ID TEXT          -> sends TEXT
  sendn ID N            -> sends N bytes of "x"
  close ID              -> closes the socket
  count ID              -> "count ID N" (bytes received so far)
  stoplisten            -> closes the listening socket ("stopped")
Every socket reports "data ID N HEX" per read (HEX of at most 32 bytes) and
"eof ID T" when the other side ends it. T is time.monotonic().
"""
import socket
import sys
import threading
import time

lock = threading.Lock()
socks = {}
counts = {}
next_id = [0]
echo = [False]
hold = [False]
server = [None]


def out(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def add(sock):
    with lock:
        next_id[0] += 1
        i = next_id[0]
        socks[i] = sock
        counts[i] = 0
    return i


def reader(i, sock, do_echo):
    while True:
        try:
            b = sock.recv(65536)
        except OSError:
            b = b""
        if not b:
            out("eof %d %.6f" % (i, time.monotonic()))
            return
        with lock:
            counts[i] += len(b)
        out("data %d %d %s" % (i, len(b), b[:32].hex()))
        if do_echo:
            try:
                sock.sendall(b)
            except OSError:
                pass


def acceptor(srv):
    while True:
        try:
            c, _ = srv.accept()
        except OSError:
            return
        i = add(c)
        out("accept %d %.6f" % (i, time.monotonic()))
        if not hold[0]:
            threading.Thread(target=reader, args=(i, c, echo[0]), daemon=True).start()


def main():
    for line in sys.stdin:
        parts = line.split()
        if not parts:
            continue
        cmd = parts[0]
        try:
            if cmd == "listen":
                srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                srv.bind(("127.0.0.1", 0))
                srv.listen(128)
                server[0] = srv
                threading.Thread(target=acceptor, args=(srv,), daemon=True).start()
                out("port %d" % srv.getsockname()[1])
            elif cmd == "echo":
                echo[0] = parts[1] == "1"
            elif cmd == "hold":
                hold[0] = parts[1] == "1"
            elif cmd == "connect":
                try:
                    c = socket.create_connection(("127.0.0.1", int(parts[1])), timeout=5)
                    c.settimeout(None)
                except OSError as e:
                    out("connfail %s" % e)
                    continue
                i = add(c)
                out("conn %d" % i)
                if not hold[0]:
                    threading.Thread(target=reader, args=(i, c, False), daemon=True).start()
            elif cmd == "send":
                socks[int(parts[1])].sendall(" ".join(parts[2:]).encode())
            elif cmd == "sendn":
                socks[int(parts[1])].sendall(b"x" * int(parts[2]))
            elif cmd == "close":
                s = socks[int(parts[1])]
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()
            elif cmd == "count":
                with lock:
                    n = counts.get(int(parts[1]), 0)
                out("count %s %d" % (parts[1], n))
            elif cmd == "stoplisten":
                if server[0]:
                    try:
                        server[0].shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
                    except OSError:
                        pass
                    server[0].close()
                out("stopped")
        except Exception as e:  # report and go on: the test decides
            out("error %s %s" % (cmd, e))


main()
