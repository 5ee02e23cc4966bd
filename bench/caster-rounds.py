#!/usr/bin/python3
"""Memory of a qrv-2dir gnss.caster after rounds of clients that come and go.

Starts qrv-2dir with one gnss.caster on 127.0.0.1 and an upload on mount point M1, then for each
round connects N clients (GET /M1), waits for every reply, sends five blocks through the upload,
closes every client and reads the service's resident size. With --heap (needs gdb) it also reads
the C library's heap after each round: the bytes its arenas hold from the system and the bytes
in use (malloc_stats), and with --trim what malloc_trim(0) gives back first.

  bench/caster-rounds.py --qrv2dir build/bin/qrv-2dir [--clients 10003] [--rounds 3] [--heap] [--trim]
      [--auth] [--vrs]

--auth: the caster has a user list and the clients log in; --vrs: the clients are a vrs.caster's
(its mount point has no source, so each is refused with 503 and closed).

Prints one line per round: clients replied, RSS with the clients and after they left, and the
heap figures.
"""
import argparse
import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS"):
                return int(line.split()[1]) / 1024.0
    return -1.0


def heap(pid, log, trim):
    """(system MB, in use MB, arenas) from malloc_stats, printed on the service's stderr (its log)."""
    calls = (["-ex", "call (int)malloc_trim(0)"] if trim else []) + ["-ex", "call (void)malloc_stats()"]
    off = os.path.getsize(log)
    subprocess.run(["gdb", "-p", str(pid), "-batch"] + calls, capture_output=True, timeout=120)
    end = time.time() + 10
    text = ""
    while time.time() < end:
        with open(log, "rb") as f:
            f.seek(off)
            text = f.read().decode("utf-8", "replace")
        if "Total (incl. mmap)" in text:
            break
        time.sleep(0.1)
    tot = text[text.find("Total (incl. mmap)"):]
    sysb = re.search(r"system bytes\s*=\s*(\d+)", tot)
    used = re.search(r"in use bytes\s*=\s*(\d+)", tot)
    if not sysb or not used:
        return None
    return int(sysb.group(1)) / 1e6, int(used.group(1)) / 1e6, len(re.findall(r"^Arena \d+:", text, re.M))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qrv2dir", required=True)
    ap.add_argument("--clients", type=int, default=10003)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--heap", action="store_true", help="the C library's heap after each round (gdb)")
    ap.add_argument("--trim", action="store_true", help="with --heap: malloc_trim(0) before reading it")
    ap.add_argument("--auth", action="store_true", help="clients log in with a user of the caster's user list")
    ap.set_defaults(port=0)
    ap.add_argument("--vrs", action="store_true", help="the clients of a vrs.caster (mount point VM, a user) instead")
    a = ap.parse_args()
    want = a.clients + 200
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < want:
        raise SystemExit("caster-rounds: %d clients need %d descriptors, the hard limit is %d" % (a.clients, want, hard))
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, want), hard))
    root = tempfile.mkdtemp(prefix="caster-rounds.", dir=os.environ.get("TMPDIR"))
    proc = None
    try:
        gp, cp = free_port(), free_port()
        with open(root + "/items.json", "w") as f:
            conf = {"addr": "127.0.0.1:%d" % gp}
            if a.auth:
                conf["ntripclt-auth-v0"] = "rover,Rv-Pw-17,*,0,"
            items = [{"id": "c1", "type": "gnss.caster", "conf": conf}]
            if a.vrs:
                a.port = free_port()
                items.append({"id": "v1", "type": "vrs.caster",
                              "conf": {"addr": "127.0.0.1:%d" % a.port, "ntripclt-auth-v0": "vuser:Vu-Pw-23",
                                       "sourcetable": {"list": [{"id": "VM", "mp-plugin": "vsrc-none"}]}}})
            json.dump(items, f)
        logpath = root + "/service.log"
        log = open(logpath, "wb")
        proc = subprocess.Popen([os.path.abspath(a.qrv2dir), "-config-file=" + root + "/items.json",
                                 "-cmd-addr=127.0.0.1:%d" % cp], stdout=log, stderr=subprocess.STDOUT, cwd=root)
        end = time.time() + 60
        while True:
            if proc.poll() is not None or time.time() > end:
                raise SystemExit("caster-rounds: the service did not start")
            try:
                socket.create_connection(("127.0.0.1", gp), 1).close()
                break
            except OSError:
                time.sleep(0.1)
        up = socket.create_connection(("127.0.0.1", gp), 10)
        up.sendall(b"SOURCE x /M1\r\nSource-Agent: NTRIP t\r\n\r\n")
        up.recv(100)
        line = "start: rss %.1f MB" % rss_mb(proc.pid)
        if a.heap:
            h = heap(proc.pid, logpath, False)
            line += "; heap %s" % ("unread" if not h else "system %.1f MB, in use %.1f MB, %d arenas" % h)
        print(line, flush=True)
        block = b"\xd3" + b"x" * 299
        login = b"Authorization: Basic cm92ZXI6UnYtUHctMTc=\r\n" if a.auth else b""  # rover:Rv-Pw-17
        cport = a.port if a.vrs else gp
        end = time.time() + 60
        while True:
            try:
                socket.create_connection(("127.0.0.1", cport), 1).close()
                break
            except OSError:
                if time.time() > end:
                    raise SystemExit("caster-rounds: the clients' port does not listen")
                time.sleep(0.1)
        if a.vrs:
            login, mount = b"Authorization: Basic dnVzZXI6VnUtUHctMjM=\r\n", b"/VM"  # vuser:Vu-Pw-23
        else:
            mount = b"/M1"
        for r in range(a.rounds):
            clients = []
            for _ in range(a.clients):
                s = socket.create_connection(("127.0.0.1", cport), 10)
                s.sendall(b"GET " + mount + b" HTTP/1.0\r\nUser-Agent: NTRIP t\r\n" + login + b"\r\n")
                clients.append(s)
            replied = 0
            for s in clients:
                s.settimeout(20)
                got = b""
                try:
                    while len(got) < 14:
                        x = s.recv(100)
                        if not x:
                            break
                        got += x
                except OSError:
                    pass
                replied += got.startswith(b"ICY 200 OK")
            for _ in range(5):
                up.sendall(block)
                time.sleep(0.05)
            time.sleep(1)
            with_rss = rss_mb(proc.pid)
            for s in clients:
                s.close()
            time.sleep(3)  # the service sees every close
            line = "round %d: %d of %d replied; rss with them %.1f MB, after %.1f MB" % (
                r + 1, replied, a.clients, with_rss, rss_mb(proc.pid))
            if a.heap:
                h = heap(proc.pid, logpath, a.trim)
                line += "; heap %s" % ("unread" if not h else "system %.1f MB, in use %.1f MB, %d arenas%s, rss %.1f MB"
                                       % (h + (" (trimmed)" if a.trim else "", rss_mb(proc.pid))))
            print(line, flush=True)
        up.close()
    finally:
        if proc and proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(60)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
