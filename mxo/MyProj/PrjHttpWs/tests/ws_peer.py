#!/usr/bin/env python3
"""Independent websocket peer of the websocket tests (python3-websockets).

Reads commands on stdin, one per line, and reports events on stdout:
  connect URL ORIGIN      -> "conn ID" or "connfail ID TEXT" (ORIGIN "-": none)
  connectat PORT URL ORIGIN [NAME:VALUE] -> the same, dialling 127.0.0.1:PORT
                             whatever host URL names (its Host header), with
                             one more header
  send ID TEXT            -> one text message (TEXT is the rest of the line)
  sendfrag ID A|B|C       -> one text message in fragments A, B and C
  sendbin ID HEX          -> one binary message
  close ID                -> closes the connection
  serve PORT              -> websocket server on 127.0.0.1 ("port P"; 0 any)
  ssend ID TEXT           -> text message from the server to its connection ID
  sclose ID               -> the server closes its connection ID
  stopserve               -> closes the server and its connections ("stopped")
  silent                  -> a server that answers the handshake and then
                             neither answers pings nor sends ("silentport P");
                             "silent stall": nor reads anything
Client connections report "msg ID JSON" (the text as a JSON string),
"bin ID HEX" and "closed ID CODE"; server connections "sconn ID ORIGIN PATH",
"smsg ID JSON" and "sclosed ID". "silentconn T" when the silent server gets
a connection and "silenteof T" when it ends (T: time.monotonic()).
"""
import asyncio
import base64
import hashlib
import json
import socket
import sys
import threading
import time

import websockets

loop = asyncio.new_event_loop()
clients = {}
sconns = {}
next_id = [0]
server = [None]


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def new_id():
    next_id[0] += 1
    return next_id[0]


async def client_reader(i, ws):
    try:
        async for m in ws:
            if isinstance(m, str):
                out("msg %d %s" % (i, json.dumps(m)))
            else:
                out("bin %d %s" % (i, m.hex()))
    except websockets.ConnectionClosed:
        pass
    out("closed %d %s" % (i, ws.close_code))


async def do_connect(url, origin, port=None, header=None):
    i = new_id()
    try:
        kw = {"ping_interval": None, "open_timeout": 5}
        if origin != "-":
            kw["origin"] = origin
        if port is not None:
            kw["host"] = "127.0.0.1"
            kw["port"] = port
        if header:
            name, value = header.split(":", 1)
            kw["extra_headers"] = [(name, value.strip())]
        ws = await websockets.connect(url, **kw)
    except Exception as e:  # the refusal is what some tests look for
        out("connfail %d %s" % (i, str(e).replace("\n", " ")))
        return
    clients[i] = ws
    out("conn %d" % i)
    loop.create_task(client_reader(i, ws))


async def server_handler(ws, path=None):
    i = new_id()
    sconns[i] = ws
    origin = ws.request_headers.get("Origin", "-")
    out("sconn %d %s %s" % (i, origin, path if path is not None else ws.path))
    try:
        async for m in ws:
            if isinstance(m, str):
                out("smsg %d %s" % (i, json.dumps(m)))
    except websockets.ConnectionClosed:
        pass
    sconns.pop(i, None)
    out("sclosed %d" % i)


async def do_serve(port):
    server[0] = await websockets.serve(server_handler, "127.0.0.1", port, ping_interval=None)
    out("port %d" % server[0].sockets[0].getsockname()[1])


async def do_stopserve():
    if server[0] is not None:
        server[0].close()
        await server[0].wait_closed()
        server[0] = None
    out("stopped")


def silent_conn(c, read):
    data = b""
    while b"\r\n\r\n" not in data:
        d = c.recv(4096)
        if not d:
            return
        data += d
    key = ""
    for line in data.decode("latin-1").split("\r\n"):
        if line.lower().startswith("sec-websocket-key:"):
            key = line.split(":", 1)[1].strip()
    acc = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
    c.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: %s\r\n\r\n" % acc).encode())
    out("silentconn %f" % time.monotonic())
    if not read:  # stalled: nothing is read, so the sender's writes back up
        time.sleep(3600)
    # read and drop everything: pings stay unanswered
    while True:
        try:
            d = c.recv(4096)
        except OSError:
            break
        if not d:
            break
    out("silenteof %f" % time.monotonic())


def do_silent(read):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    out("silentport %d" % s.getsockname()[1])

    def accept_loop():
        while True:
            c, _ = s.accept()
            threading.Thread(target=silent_conn, args=(c, read), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()


async def handle(line):
    parts = line.split(" ", 2)
    cmd = parts[0]
    if cmd == "connect":
        await do_connect(parts[1], parts[2] if len(parts) > 2 else "-")
    elif cmd == "connectat":
        rest = line.split(" ")
        await do_connect(rest[2], rest[3], int(rest[1]), rest[4] if len(rest) > 4 else None)
    elif cmd == "send":
        await clients[int(parts[1])].send(parts[2] if len(parts) > 2 else "")
    elif cmd == "sendfrag":
        await clients[int(parts[1])].send(iter(parts[2].split("|")))
    elif cmd == "sendbin":
        await clients[int(parts[1])].send(bytes.fromhex(parts[2]))
    elif cmd == "close":
        await clients[int(parts[1])].close()
    elif cmd == "serve":
        await do_serve(int(parts[1]))
    elif cmd == "ssend":
        await sconns[int(parts[1])].send(parts[2] if len(parts) > 2 else "")
    elif cmd == "sclose":
        await sconns[int(parts[1])].close()
    elif cmd == "stopserve":
        await do_stopserve()
    elif cmd == "silent":
        do_silent(len(parts) < 2 or parts[1] != "stall")


async def run_line(line):
    try:
        await handle(line)
    except Exception as e:
        out("error %s %s" % (line.split(" ", 1)[0], str(e).replace("\n", " ")))


def stdin_loop():
    for line in sys.stdin:
        line = line.rstrip("\n")
        if line:
            asyncio.run_coroutine_threadsafe(run_line(line), loop).result()
    loop.call_soon_threadsafe(loop.stop)


threading.Thread(target=stdin_loop, daemon=True).start()
loop.run_forever()
