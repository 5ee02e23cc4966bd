#!/usr/bin/python3
"""Host requests checked by relations over generated variants.

Starts a private MariaDB (general log on, in a folder of its own) and one
qrv-2dir service with every listener (control API, file server, upload, the
database API, gnss.caster, vrs.caster, net.tcpsvr, both websocket services),
sends a canonical request per route and statement road, then each variant of
it, one at a time, and judges every variant by the oracle:

  holding: the reply and the statements the database received are those of
           the canonical request (for values: the rows a literal reading of
           the value names), or the request is refused (the protocol's
           status, errcode != 0) with no statement and nothing changed;
  finding: anything else.

Bodies of the database API's roads and of the control routes that read one
(dbbody, ctrlbody): every name twice at each level (the same value, another),
a column twice in other letter case, texts that do not read as an object,
members of another JSON type, a member nested deep; the websocket upgrade
(handshake): each header in the forms RFC 6455 and RFC 9110 allow or forbid.
Values at JSON's edges (numbers, texts): every numeric key and value column
type, filter, limit, statement placeholder and paging member given numbers a
double cannot hold (1e-400, 0.9999999999999999999, x.0, 2^53+1, 2^63, 2^64,
1e309, -0, a fraction), every string member bytes that are no UTF-8, overlong
forms, lone surrogates and NUL: taken exactly as the decimal text or the text
reads, or refused with no statement and nothing changed.

Settings (settings): every listener type's item on /sys/cmd with one setting damaged (the address in the forms a
listener refuses, every other member of another JSON type, out of range or left out); a refused item must name
its id and leave nothing (no status page, not in the listener list, removal 404), a taken one must be made.

Budgets: under prlimit, connections without a credential of each kind up to
the descriptor limit while a request with the credential must be answered.

  bench/host-variants.py --qrv2dir build/bin/qrv-2dir
      [--sample N --seed S] [--kinds k1,k2] [--nofile 1024] [--open FILE] [--findings]

The suite runs a fixed-seed sample of it (tests/CMakeLists.txt, host_variants_sample)
with the findings still open named in bench/host-variants.open.

Prints road x variant kind -> cases / holding / findings and the first
finding's request of each cell; exit 1 when a finding is not named in the
--open file (lines "road<TAB>kind<TAB>why").
"""
import argparse
import base64
import json
import os
import random
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TOKEN = "Tok-R8-secret-9"
UP_PASS = "St-Pass-41"
ROVER = ("rover", "Rv-Pw-17")
VUSER = ("vuser", "Vu-Pw-23")


_claims = []
_ports = random.Random()  # apart from the seeded sampling


def free_port():
    """A loopback port for a program started later, as the tests choose theirs:
    below the range the kernel hands out (so that no server on port 0 and no
    connection is given it meanwhile), claimed for this run's life by an
    abstract socket so that no test process chooses it too."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            lo = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        lo = 32768
    for _ in range(max(lo - 10000, 0) if lo - 10000 >= 1000 else 0):
        p = 10000 + _ports.randrange(lo - 10000)
        claim = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            claim.bind("\0gnss-tests-port-%d" % p)
            with socket.socket() as s:
                s.bind(("127.0.0.1", p))
        except OSError:
            claim.close()
            continue
        _claims.append(claim)
        return p
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def wait_port(port, secs):
    end = time.time() + secs
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def find_bin(*names):
    for n in names:
        for d in os.environ.get("PATH", "").split(":") + ["/usr/sbin", "/usr/bin", "/sbin"]:
            p = os.path.join(d, n)
            if os.access(p, os.X_OK):
                return p
    return None


# ----------------------------------------------------------------- MariaDB

class Mariadb:
    """A private server: the general log is ours to read, the shared test servers stay as they are."""

    def __init__(self, root):
        self.dir = os.path.join(root, "mysql")
        os.makedirs(self.dir + "/data")
        self.sock = self.dir + "/sock"
        self.log = self.dir + "/general.log"
        mysqld = find_bin("mariadbd", "mysqld")
        install = find_bin("mariadb-install-db", "mysql_install_db")
        self.client = find_bin("mariadb", "mysql")
        if not (mysqld and install and self.client):
            ci = os.environ.get("CI") == "true"
            print("host-variants: mariadb-server is not installed: %s" % ("failed (CI)" if ci else "skipped"),
                  file=sys.stderr)
            sys.exit(1 if ci else 77)
        me = os.environ.get("USER") or subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
        subprocess.run([install, "--no-defaults", "--datadir=" + self.dir + "/data", "--user=" + me,
                        "--auth-root-authentication-method=socket", "--skip-test-db"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for _ in range(5):
            self.port = free_port()
            self.proc = subprocess.Popen(
                [mysqld, "--no-defaults", "--datadir=" + self.dir + "/data", "--socket=" + self.sock,
                 "--port=%d" % self.port, "--bind-address=127.0.0.1", "--user=" + me,
                 "--pid-file=" + self.dir + "/pid", "--skip-name-resolve", "--innodb-buffer-pool-size=32M",
                 "--log-error=" + self.dir + "/error.log", "--general-log=1", "--general-log-file=" + self.log],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait_port(self.port, 60):
                break
            self.proc.kill()
            self.proc.wait()
        self.user, self.password, self.db = "hv", "Hv-Db-Pw-5", "hv"
        self.sql("CREATE DATABASE hv CHARACTER SET utf8mb4; "
                 "CREATE USER 'hv'@'127.0.0.1' IDENTIFIED BY '%s'; GRANT ALL ON hv.* TO 'hv'@'127.0.0.1';"
                 % self.password, db=None)

    def conn(self):
        return "host=127.0.0.1;port=%d;user=%s;password=%s;database=%s" % (self.port, self.user, self.password, self.db)

    def sql(self, text, db="hv"):
        args = [self.client, "--no-defaults", "--socket=" + self.sock, "-uroot", "-N", "-B", "--raw"]
        if db:
            args += [db]
        r = subprocess.run(args, input="/*harness*/ " + text, capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("sql %s: %s" % (text, r.stderr))
        return r.stdout

    def log_size(self):
        try:
            return os.path.getsize(self.log)
        except OSError:
            return 0

    def statements(self, since):
        """The statements the service sent after offset `since` (its own and probes left out)."""
        time.sleep(0.03)
        with open(self.log, "rb") as f:
            f.seek(since)
            text = f.read().decode("utf-8", "replace")
        out = []
        cur = None
        for line in text.split("\n"):
            m = re.match(r"^(?:\d{6}\s+\d+:\d+:\d+)?\s+(\d+)\s(Query|Execute|Prepare|Connect|Quit|Init DB|Close stmt)\t?(.*)$",
                         line)
            if m:
                cur = None
                if m.group(2) in ("Query", "Execute"):
                    cur = [m.group(3)]
                    out.append(cur)
            elif cur is not None:
                cur.append(line)
        stmts = []
        for parts in out:
            s = " ".join(" ".join(parts).split())
            low = s.lower()
            if "/*harness*/" in low:
                continue
            if re.match(r"^(set |show |select @@|select database\(\)|select version|start transaction|begin|commit|"
                        r"rollback|use )", low):
                continue
            if re.match(r"^select \* from \S+ where 1=0$", low):
                continue  # the probe of a table's columns
            stmts.append(low)
        return stmts


# ----------------------------------------------------------------- raw HTTP

def exchange(port, data, timeout=5.0, until_close=True):
    """Sends bytes, reads the reply (up to the close or a whole response)."""
    s = socket.create_connection(("127.0.0.1", port), timeout)
    s.settimeout(timeout)
    got = b""
    try:
        s.sendall(data)
        end = time.time() + timeout
        while time.time() < end:
            try:
                b = s.recv(65536)
            except socket.timeout:
                break
            except OSError:
                break
            if not b:
                break
            got += b
            if not until_close and complete(got):
                break
    finally:
        s.close()
    return got


def complete(got):
    head, sep, body = got.partition(b"\r\n\r\n")
    if not sep:
        return False
    if status_of(head) == 101:  # an upgrade's head is the whole reply
        return True
    m = re.search(rb"\r\ncontent-length:\s*(\d+)", head, re.I)
    if m:
        return len(body) >= int(m.group(1))
    return head.startswith(b"ICY") or head.startswith(b"SOURCETABLE")


def status_of(reply):
    m = re.match(rb"^(?:HTTP/1\.[01]|ICY|SOURCETABLE|RTSP/1\.0) (\d{3})", reply)
    return int(m.group(1)) if m else 0


def body_of(reply):
    return reply.partition(b"\r\n\r\n")[2]


def http(port, method, path, headers, body=b"", version="HTTP/1.1"):
    lines = [("%s %s %s" % (method, path, version)).encode()]
    for h in headers:
        lines.append(h.encode("utf-8", "surrogateescape") if isinstance(h, str) else h)
    if isinstance(body, str):
        body = body.encode("utf-8", "surrogateescape")
    return b"\r\n".join(lines) + b"\r\n\r\n" + body


class Service:
    def __init__(self, binary, root, db, nofile=0):
        self.root = root
        self.files = os.path.join(root, "files")
        self.updir = os.path.join(root, "uploads")
        os.makedirs(self.files, exist_ok=True)
        os.makedirs(self.updir, exist_ok=True)
        with open(self.files + "/small.txt", "w") as f:
            f.write("small\n")
        self.port, self.gp, self.vp, self.tp = free_port(), free_port(), free_port(), free_port()
        items = [
            {"id": "plgctrl", "type": "net.http.plgctrl", "conf": {"auth-token": TOKEN, "max-connections": 200}},
            {"id": "files", "type": "net.http.filesvr", "conf": {"pattern": "/files/", "path": self.files}},
            {"id": "up", "type": "net.http.fileupload", "conf": {"pattern": "/upload/", "root": self.updir + "/"}},
            {"id": "ws", "type": "net.ws.serv", "conf": {"wsurl": "/ws/topics", "idle-secs": 20}},
            {"id": "ws2", "type": "net.ws.service", "conf": {"serviceurl": "/ws/svc", "idle-secs": 20}},
            {"id": "c1", "type": "gnss.caster",
             "conf": {"addr": "127.0.0.1:%d" % self.gp, "ntripsvr-auth-v0": UP_PASS,
                      "ntripclt-auth-v0": "%s,%s,*,0," % ROVER, "idle-secs": 30}},
            {"id": "v1", "type": "vrs.caster",
             "conf": {"addr": "127.0.0.1:%d" % self.vp, "ntripclt-auth-v0": "%s:%s" % VUSER,
                      "sourcetable": {"list": [{"id": "VM", "mp-plugin": "vsrc-none"}]}}},
            {"id": "t1", "type": "net.tcpsvr", "conf": {"addr": "127.0.0.1:%d" % self.tp}},
        ]
        if db:
            items.append({"id": "db", "type": "db.base",
                          "conf": {"api-prefix": "/db/", "datasource": [{"id": "hv", "connstring": db.conn()}],
                                   "default-datasource": "hv", "dbres": RESOURCES}})
        with open(root + "/items.json", "w") as f:
            json.dump(items, f)
        self.logpath = root + "/service.log"
        self.log = open(self.logpath, "wb")
        args = [binary, "-config-file=" + root + "/items.json", "-cmd-addr=127.0.0.1:%d" % self.port]
        if nofile:
            args = ["prlimit", "--nofile=%d:%d" % (nofile, nofile), "--"] + args
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT, cwd=root)
        end = time.time() + 60
        while time.time() < end:
            if self.proc.poll() is not None:
                raise SystemExit("host-variants: qrv-2dir ended at start:\n" + self.log_text()[-3000:])
            try:
                if status_of(self.get("/plug/statuslist?type=99&json=1")) == 200:
                    break
            except OSError:
                pass
            time.sleep(0.05)
        for p in (self.gp, self.vp, self.tp):
            wait_port(p, 30)

    def host(self):
        return "Host: 127.0.0.1:%d" % self.port

    def get(self, path, extra=()):
        return exchange(self.port, http(self.port, "GET", path, [self.host(), "Connection: close"] + list(extra)),
                        until_close=False)

    def call(self, method, path, body="", extra=(), cred=True, timeout=10):
        hs = [self.host(), "Connection: close"]
        if cred:
            hs.append("Authorization: Bearer " + TOKEN)
        if body:
            hs += ["Content-Type: application/json", "Content-Length: %d" % len(body.encode("utf-8", "surrogateescape"))]
        return exchange(self.port, http(self.port, method, path, hs + list(extra), body), timeout, until_close=False)

    def json(self, method, path, body="", cred=True):
        r = self.call(method, path, body, cred=cred)
        try:
            return status_of(r), json.loads(body_of(r) or b"null")
        except ValueError:
            return status_of(r), None

    def exists(self, pid):
        st, _ = self.json("GET", "/plug/status?type=99&json=1&id=" + quote(pid), cred=True)
        return st == 200

    def log_text(self):
        with open(self.logpath, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def fds(self):
        pid = self.pid()
        try:
            return len(os.listdir("/proc/%d/fd" % pid))
        except OSError:
            return -1

    def pid(self):
        if os.path.basename(self.proc.args[0]) != "prlimit":
            return self.proc.pid
        try:
            with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
                kids = f.read().split()
            return int(kids[0]) if kids else self.proc.pid
        except OSError:
            return self.proc.pid

    def rss_mb(self):
        try:
            with open("/proc/%d/statm" % self.pid()) as f:
                return int(f.read().split()[1]) * resource.getpagesize() / 1e6
        except OSError:
            return -1

    def threads(self):
        try:
            return len(os.listdir("/proc/%d/task" % self.pid()))
        except OSError:
            return -1

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self.log.close()


def quote(s):
    out = ""
    for b in s.encode("utf-8", "surrogateescape"):
        c = chr(b)
        out += c if c.isalnum() and b < 128 else "%%%02X" % b
    return out


# ----------------------------------------------------------------- fixtures

KEY_TYPES = [  # column type, two stored keys, the text the snapshot shows them as
    ("INT", "0", "1"),
    ("BIGINT UNSIGNED", "0", "18446744073709551615"),
    ("DECIMAL(10,2)", "1.50", "2.00"),
    ("VARCHAR(32)", "a", "b"),
    ("DATE", "2026-01-01", "2026-01-02"),
    ("DATETIME", "2026-01-01 00:00:00", "2026-01-02 00:00:00"),
    ("TIME", "00:00:00", "01:00:00"),
    ("BIT(1)", "0", "1"),
    ("YEAR", "2000", "2001"),
]


def ktable(t):
    return "k_" + re.sub(r"[^a-z0-9]", "", t.lower())


RESOURCES = {
    "eq": {"$sel": {"sql": "select id from t1 where 1=1", "orderby": "id", "args": {"grp": "grp = $grp$"}}},
    "inl": {"$sel": {"sql": "select id from t1 where 1=1", "orderby": "id", "args": {"ids": "id in ($ids$)"}}},
    "q0": {"$sel": {"sql": "select id from t1 where 1=1", "orderby": "id", "args": {"name": "name = '$name$'"}}},
    "lk": {"$sel": {"sql": "select id from t1 where 1=1", "orderby": "id", "args": {"name": "name like '$name$'"}}},
    "lim": {"$sel": {"type": 1, "sql": "select id from t1 order by $ORDERBY$ limit $n$", "orderby": "id"}},
    "pg": {"$sel": {"sql": "select id from t1", "orderby": "id"}},
    "w1": {"$update": {"table": "t1", "keyfields": "id"}},
    "cx": {"$sql": "update t1 set note = '$note$' where id = $id$"},
}
for _t, _a, _b in KEY_TYPES:
    RESOURCES["w_" + ktable(_t)] = {"$update": {"table": ktable(_t), "keyfields": "k"}}

T1_ROWS = [(1, "n1", 1), (2, "n2", 2), (3, "n3", 0), (4, "n4", 1), (5, "n5", 2), (6, "n6", 0), (7, "n7", 1),
           (8, "a%b", 2), (9, "a_b", 0), (10, "a'b", 1), (11, "a\\b", 2)]


def reset_tables(db):
    stmts = ["DROP TABLE IF EXISTS t1", "CREATE TABLE t1 (id INT PRIMARY KEY, name VARCHAR(64), grp INT, note VARCHAR(64))"]
    vals = ",".join("(%d,'%s',%d,'')" % (i, n.replace("\\", "\\\\").replace("'", "\\'"), g) for i, n, g in T1_ROWS)
    stmts.append("INSERT INTO t1 VALUES " + vals)
    for t, a, b in KEY_TYPES:
        tb = ktable(t)
        stmts.append("DROP TABLE IF EXISTS " + tb)
        stmts.append("CREATE TABLE %s (k %s PRIMARY KEY, v VARCHAR(16))" % (tb, t))
        lit = (lambda x: x) if t.startswith("BIT") else (lambda x: "'" + x + "'")
        stmts.append("INSERT INTO %s VALUES (%s,'r0'),(%s,'r1')" % (tb, lit(a), lit(b)))
    db.sql(";".join(stmts))


def reset_key_table(db, t):
    """The rows of one key table as reset_tables makes them (the other tables a case leaves alone)."""
    tb = ktable(t)
    a, b = [x for x in KEY_TYPES if x[0] == t][0][1:]
    lit = (lambda x: x) if t.startswith("BIT") else (lambda x: "'" + x + "'")
    db.sql("DELETE FROM %s; INSERT INTO %s VALUES (%s,'r0'),(%s,'r1')" % (tb, tb, lit(a), lit(b)))


def snapshot(db):
    # a row a write made with NULL members shows too (group_concat leaves a NULL concat out)
    parts = ["(select ifnull(group_concat(id,':',ifnull(name,'NULL'),':',ifnull(grp,'NULL'),':',ifnull(note,'NULL') "
             "order by id),'') from t1)"]
    for t, a, b in KEY_TYPES:
        k = "k+0" if t.startswith("BIT") else "k"
        parts.append("(select ifnull(group_concat(%s,'=',v order by k separator '|'),'') from %s)" % (k, ktable(t)))
    return db.sql("select concat_ws(' ; '," + ",".join(parts) + ")").strip()


def table_rows(db, t):
    k = "k+0" if t.startswith("BIT") else "k"
    out = db.sql("select %s, v from %s order by k" % (k, ktable(t)))
    return [tuple(l.split("\t")) for l in out.split("\n") if l]


def key_literal(t, v):
    """The key a literal reading of v names in a column of type t; None: no value of that type."""
    if isinstance(v, bool) or v is None or isinstance(v, (dict, list, float)):
        return None
    x = str(v)
    num = re.fullmatch(r"-?\d+", x)
    if t == "INT":
        return int(x) if num and -2 ** 31 <= int(x) < 2 ** 31 else None
    if t == "BIGINT UNSIGNED":
        return int(x) if num and 0 <= int(x) < 2 ** 64 else None
    if t.startswith("BIT"):
        return int(x) if num and 0 <= int(x) <= 1 else None
    if t == "YEAR":
        return int(x) if re.fullmatch(r"\d{4}|0", x) and (int(x) == 0 or 1901 <= int(x) <= 2155) else None
    if t.startswith("DECIMAL"):
        m = re.fullmatch(r"-?(\d{1,8})(\.\d{1,2})?", x)
        return round(float(x), 2) if m else None
    if t.startswith("VARCHAR"):
        return x.lower() if len(x) <= 32 else None
    if t in ("DATE", "DATETIME"):
        m = re.fullmatch(r"(\d{4})-(\d{2})-(\d{2})( (\d{2}):(\d{2}):(\d{2}))?", x)
        if not m or (m.group(4) and t == "DATE"):
            return None
        import datetime
        try:
            d = datetime.datetime(int(m.group(1)), int(m.group(2)), int(m.group(3)),
                                  int(m.group(5) or 0), int(m.group(6) or 0), int(m.group(7) or 0))
        except ValueError:
            return None
        return d.date() if t == "DATE" else d
    if t == "TIME":
        m = re.fullmatch(r"(-?)(\d{1,3}):(\d{2}):(\d{2})", x)
        if not m or int(m.group(2)) > 838 or int(m.group(3)) > 59 or int(m.group(4)) > 59:
            return None
        return (m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4)))
    return x


# ----------------------------------------------------------------- variants

ODD_IDS = ["", " ", ".", "..", "a?b", "a%2Fb", "/", "a\x01b", "a\tb", "a\u200bb", "a\udcffb", "x" * 300, "a b",
           "a#b", "a\\b", "%00"]

VALUES = [  # label, JSON value (None: absent)
    ("empty", ""), ("absent", None), ("percent", "%"), ("underscore", "_"), ("backslash", "\\"), ("quote", "'"),
    ("text", "abc"), ("list", "1,2"), ("letters", "3abc"), ("negative", "-3"), ("fraction", "3.5"),
    ("huge", "99999999999999999999999"), ("json true", True), ("json false", False), ("json object", {"a": 1}),
    ("json array", [3]), ("number", "2"), ("a%b", "a%b"), ("n_", "n_"),
]

KEY_VALUES = [  # label, JSON value
    ("text", "x"), ("letters", "1abc"), ("empty", ""), ("list", "0,1"), ("negative", "-1"), ("fraction", "0.5"),
    ("huge", "99999999999999999999999"), ("json true", True), ("json false", False), ("json object", {"a": 1}),
    ("json array", [1]), ("json zero", 0), ("json one", 1), ("time text", "01:00:00"), ("time junk", "01:00:00x"),
    ("date", "2026-01-02"), ("bad date", "2026-02-30"), ("datetime", "2026-01-02 00:00:00"), ("year", "2001"),
    ("decimal", "2.00"), ("decimal junk", "2.00x"), ("b'1'", "b'1'"), ("0x01", "0x01"), ("space", " 1"),
]


# ----------------------------------------------------------------- JSON forms

class Obj(list):
    """A JSON object as its members in order: a name may be given twice."""


class Raw(str):
    """JSON text written as it is."""


def as_obj(v):
    if isinstance(v, dict):
        return Obj((k, as_obj(x)) for k, x in v.items())
    if isinstance(v, list):
        return [as_obj(x) for x in v]
    return v


def enc(v):
    if isinstance(v, Raw):
        return str(v)
    if isinstance(v, Obj):
        return "{" + ",".join(json.dumps(k) + ":" + enc(x) for k, x in v) + "}"
    if isinstance(v, list):
        return "[" + ",".join(enc(x) for x in v) + "]"
    return json.dumps(v)


def other_value(v):
    """Another value of the same JSON type (the second of a name given twice)."""
    if isinstance(v, bool):
        return not v
    if isinstance(v, int):
        return v + 1
    if isinstance(v, str):
        return str(int(v) + 1) if re.fullmatch(r"\d+", v) else v + "2"
    if isinstance(v, Obj):
        return Obj((k, other_value(x)) for k, x in v)
    if isinstance(v, list):
        return [other_value(x) for x in v]
    return v


def objects_of(v, path=()):
    """Every object of the tree with its path (member names and list places)."""
    if isinstance(v, Obj):
        yield path, v
        for k, x in v:
            yield from objects_of(x, path + (k,))
    elif isinstance(v, list):
        for i, x in enumerate(v):
            yield from objects_of(x, path + (i,))


def node_at(v, path):
    for p in path:
        v = dict(v)[p] if isinstance(v, Obj) else v[p]
    return v


def json_forms(canon, records, members):
    """The variants of a canonical body (a dict): label, text, must (either: same or refused; refused).
    records: the paths of the objects whose members are columns; members: name -> texts of other JSON types."""
    import copy
    tree = as_obj(canon)
    text = enc(tree)
    forms = []

    def put(path, at, pairs, drop=0):
        t = copy.deepcopy(tree)
        node_at(t, path)[at:at + drop] = pairs
        return enc(t)

    for path, o in list(objects_of(tree)):
        where = ".".join(str(p) for p in path + ("",))
        for i, (k, v) in enumerate(o):
            # a name twice: the same value may read as once; another names no one request unless both readings
            # are the canonical one (a member the road does not use): the other reading goes with the form
            alt = put(path, i, [(k, other_value(v))], drop=1)
            forms.append(("twice same " + where + k, put(path, i + 1, [(k, copy.deepcopy(v))]), "either"))
            forms.append(("twice other " + where + k, put(path, i + 1, [(k, other_value(v))]), "refused", alt))
            if path in records and k.upper() != k:
                # column names ignore case: "id" and "ID" are one column twice
                forms.append(("case twice same " + where + k, put(path, i + 1, [(k.upper(), copy.deepcopy(v))]),
                              "either"))
                forms.append(("case twice other " + where + k, put(path, i + 1, [(k.upper(), other_value(v))]),
                              "refused", alt))
    forms += [("cut short", text[:-1], "either"), ("text after", text + " x", "either"),
              ("trailing comma", text[:-1] + ",}", "either"), ("array text", "[1]", "either"),
              ("string text", '"x"', "either"), ("number text", "1", "either"), ("null text", "null", "either")]
    for name, texts in members.items():
        for tlabel, raw in texts:
            t = copy.deepcopy(tree)
            t[[k for k, _ in t].index(name)] = (name, Raw(raw))
            forms.append(("%s as %s" % (name, tlabel), enc(t), "either"))
    deepest = max(records, key=len) if records else ()
    forms.append(("deep member", put(deepest, len(node_at(tree, deepest)),
                                     [("deep", Raw("[" * 5000 + "]" * 5000))]), "either"))
    return forms


WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
WS_KEY = "dGhlIHNhbXBsZSBub25jZQ=="
WS_KEY2 = base64.b64encode(b"another 16 bytes").decode()

HANDSHAKE_FORMS = [  # label, header, values in its place (none: left out), must: same|refused|version
    ("key twice same", "Sec-WebSocket-Key", [WS_KEY, WS_KEY], "refused"),
    ("key twice other", "Sec-WebSocket-Key", [WS_KEY, WS_KEY2], "refused"),
    ("key x", "Sec-WebSocket-Key", ["x"], "refused"),
    ("key 20 bytes", "Sec-WebSocket-Key", [base64.b64encode(b"twenty bytes of key!").decode()], "refused"),
    ("key padding lost", "Sec-WebSocket-Key", [WS_KEY.rstrip("=")], "refused"),
    ("key missing", "Sec-WebSocket-Key", [], "refused"),
    ("key other", "Sec-WebSocket-Key", [WS_KEY2], "same"),
    ("key blanks", "Sec-WebSocket-Key", ["  %s  " % WS_KEY], "same"),
    ("version twice same", "Sec-WebSocket-Version", ["13", "13"], "refused"),
    ("version twice other", "Sec-WebSocket-Version", ["13", "8"], "refused"),
    ("version 8", "Sec-WebSocket-Version", ["8"], "version"),
    ("version 013", "Sec-WebSocket-Version", ["013"], "refused"),
    ("version empty", "Sec-WebSocket-Version", [""], "refused"),
    ("version missing", "Sec-WebSocket-Version", [], "refused"),
    ("upgrade case", "Upgrade", ["WebSocket"], "same"),
    ("upgrade upper", "Upgrade", ["WEBSOCKET"], "same"),
    ("upgrade list", "Upgrade", ["h2c, websocket"], "same"),
    ("upgrade list versioned", "Upgrade", ["foo/1, websocket"], "same"),
    ("upgrade missing", "Upgrade", [], "refused"),
    ("connection case", "Connection", ["upgrade"], "same"),
    ("connection list", "Connection", ["keep-alive, Upgrade"], "same"),
    ("connection list case", "Connection", ["keep-alive, UPGRADE"], "same"),
    ("connection missing", "Connection", [], "refused"),
] + [("%s name case" % h.lower(), h, None, "same")  # field names ignore case
     for h in ("Upgrade", "Connection", "Sec-WebSocket-Version", "Sec-WebSocket-Key")]


# rows a sample never leaves out: a secret one character off, and the values of the findings this harness was
# made for (a BIT/TIME key given text or a value beyond its width, % in a like place, the first page's count)
PINNED = {"auth same length wrong", "canonical", "text", "letters", "time junk", "year", "huge", "percent",
          "underscore", "id twice", "conf key twice", "a?b", "empty",
          # a name twice taken by one reading (each level), a column twice in other case, a body that does not
          # read taken as {}, a member of another type taken as none, a handshake with a key or version twice
          "twice other id", "twice other data.id", "twice other list.0.id", "twice other args.grp",
          "twice other args.id", "case twice other id", "case twice other data.id", "case twice other list.0.id",
          "cut short", "list as object", "args as text", "deep member", "key twice same", "key twice other", "key x",
          "key padding lost", "version twice same", "version twice other", "upgrade list versioned"}


class Case:
    def __init__(self, road, kind, label, request, verdict, detail=""):
        self.road, self.kind, self.label, self.request, self.verdict, self.detail = \
            road, kind, label, request, verdict, detail


class Harness:
    def __init__(self, svc, db, rng, sample):
        self.svc, self.db, self.rng, self.sample = svc, db, rng, sample
        self.cases = []

    def keep(self, items):
        """A fixed-seed sample; the canonical rows and those of the issue's findings are always kept."""
        items = list(items)
        if self.sample and len(items) > self.sample:
            pinned = [x for x in items if str(x[0] if isinstance(x, tuple) else x) in PINNED]
            rest = [x for x in items if x not in pinned]
            items = pinned + self.rng.sample(rest, max(0, self.sample - len(pinned)))
        return items

    def add(self, road, kind, label, request, ok, detail=""):
        if isinstance(request, bytes):
            request = request.decode("utf-8", "replace")
        self.cases.append(Case(road, kind, label, request[:400], "holding" if ok else "finding", detail))

    # -- header forms
    def headers(self):
        s = self.svc
        hp = s.port
        host = s.host()
        cred = "Authorization: Bearer " + TOKEN
        item = '{"id":"hdr1","type":"net.tcpsvr","conf":{"addr":"127.0.0.1:0"}}'
        # route, method, path, body, whether it changes state (then "made" is checked)
        roads = [("control read", "GET", "/plug/statuslist?type=99&json=1", ""),
                 ("control cmd", "POST", "/sys/cmd", item),
                 ("file server", "GET", "/files/small.txt", "")]
        forms = [  # label, header lines replacing the canonical ones, must: same|refused|either
            ("auth twice same", [cred, cred], "either"),
            ("auth twice other", ["Authorization: Bearer wrong-token", cred], "refused"),
            ("auth twice other rev", [cred, "Authorization: Bearer wrong-token"], "refused"),
            ("auth empty", ["Authorization:"], "refused"),
            ("auth name case", ["authorization: Bearer " + TOKEN], "same"),
            ("auth scheme case", ["Authorization: bearer " + TOKEN], "either"),
            ("auth blanks", ["Authorization:   Bearer " + TOKEN + "  "], "either"),
            ("auth folded", ["Authorization: Bearer", " " + TOKEN], "refused"),
            ("auth same length wrong", ["Authorization: Bearer " + TOKEN[:-1] + "8"], "refused"),
            ("auth prefix", ["Authorization: Bearer " + TOKEN[:-1]], "refused"),
            ("auth longer", ["Authorization: Bearer " + TOKEN + "x"], "refused"),
            ("x-auth-token twice", ["X-Auth-Token: wrong", "X-Auth-Token: " + TOKEN], "refused"),
            ("host twice", [host, host, cred], "refused"),
            ("host empty", ["Host:", cred], "refused"),
            ("host leading zeros", ["Host: 127.0.0.1:0%d" % hp, cred], "either"),
            ("host case", ["HOST: 127.0.0.1:%d" % hp, cred], "same"),
            ("host folded", ["Host: 127.0.0.1:%d" % hp, " x", cred], "refused"),
            ("content-length leading zeros", [host, cred, "CLZ"], "either"),
            ("content-length twice other", [host, cred, "CL2"], "refused"),
            ("content-length sign", [host, cred, "CLS"], "refused"),
        ]
        for road, method, path, body in roads:
            canon = s.call(method, path, body) if not body else None
            if body:
                s.call("POST", "/sys/cmd", '{"id":"hdr1","type":"NONE"}')
            for label, hs, must in self.keep(forms):
                if body == "" and label.startswith("content-length"):
                    continue
                lines = []
                for h in hs:
                    if h == "CLZ":
                        lines.append("Content-Length: 00%d" % len(body))
                    elif h == "CL2":
                        lines += ["Content-Length: %d" % len(body), "Content-Length: %d" % (len(body) - 1)]
                    elif h == "CLS":
                        lines.append("Content-Length: +%d" % len(body))
                    else:
                        lines.append(h)
                if not any(l.lower().startswith("host") for l in lines):
                    lines.insert(0, host)
                if body and not any(l.lower().startswith("content-length") for l in lines):
                    lines.append("Content-Length: %d" % len(body))
                if body:
                    lines.append("Content-Type: application/json")
                lines.append("Connection: close")
                req = http(hp, method, path, lines, body)
                rep = exchange(hp, req, until_close=False)
                st = status_of(rep)
                if body:
                    made = s.exists("hdr1")
                    if made:
                        s.call("POST", "/sys/cmd", '{"id":"hdr1","type":"NONE"}')
                    same = st == 200 and made
                    refused = st >= 400 and not made
                else:
                    same = st == 200 and (path.startswith("/plug/") or body_of(rep) == body_of(canon))
                    refused = st >= 400
                if not body and label.startswith(("auth", "x-auth")):
                    must = "either"  # a read needs no credential: a wrong one may be ignored
                ok = same if must == "same" else refused if must == "refused" else (same or refused)
                self.add(road, "header form", label, req, ok, "status %d" % st)
        # the casters: credentials in every form
        up = "SOURCE %s /HV\r\nSource-Agent: NTRIP t\r\n\r\n"
        b64 = base64.b64encode(("%s:%s" % ROVER).encode()).decode()
        vb64 = base64.b64encode(("%s:%s" % VUSER).encode()).decode()
        cforms = [
            ("upload same length wrong", "gnss.caster upload", s.gp, (up % (UP_PASS[:-1] + "2")).encode(), "refused"),
            ("upload prefix", "gnss.caster upload", s.gp, (up % UP_PASS[:-1]).encode(), "refused"),
            ("upload canonical", "gnss.caster upload", s.gp, (up % UP_PASS).encode(), "same"),
            ("upload no mount", "gnss.caster upload", s.gp, ("SOURCE %s\r\nSource-Agent: NTRIP t\r\n\r\n" % UP_PASS)
             .encode(), "refused-quiet"),
        ]
        for road, port, user, pw in (("gnss.caster client", s.gp, ROVER[0], ROVER[1]),
                                     ("vrs.caster client", s.vp, VUSER[0], VUSER[1])):
            good = base64.b64encode(("%s:%s" % (user, pw)).encode()).decode()
            wrong = base64.b64encode(("%s:%s" % (user, pw[:-1] + chr(ord(pw[-1]) + 1))).encode()).decode()
            ua = "User-Agent: NTRIP t\r\n"
            # the VRS point has no source: a user whose credential passed gets 503
            mp = "/HV" if port == s.gp else "/VM"
            g = "GET %s HTTP/1.0\r\n%s" % (mp, ua)
            for label, hdrs, must in [
                ("canonical", "Authorization: Basic %s\r\n" % good, "same"),
                ("same length wrong", "Authorization: Basic %s\r\n" % wrong, "refused"),
                ("junk after base64", "Authorization: Basic %s!!junk\r\n" % good, "refused"),
                ("word after base64", "Authorization: Basic %s x\r\n" % good, "refused"),
                ("two authorization", "Authorization: Basic %s\r\nAuthorization: Basic %s\r\n" % (wrong, good),
                 "refused"),
                ("scheme case", "Authorization: basic %s\r\n" % good, "same"),
                ("no credential", "", "refused-www"),
            ]:
                cforms.append((label, road, port, (g + hdrs + "\r\n").encode(), must))
        # a mount point is an id too: an odd one names no stream, uploaded or asked for
        mforms = []
        for oid in self.keep(ODD_IDS):
            raw = oid.encode("utf-8", "surrogateescape")
            mforms.append((repr(oid)[:40], "gnss.caster upload", s.gp,
                           b"SOURCE " + UP_PASS.encode() + b" /" + raw + b"\r\nSource-Agent: NTRIP t\r\n\r\n"))
            mforms.append((repr(oid)[:40], "gnss.caster client", s.gp, b"GET /" + raw + b" HTTP/1.0\r\nUser-Agent: NTRIP t\r\n"
                           b"Authorization: Basic " + b64.encode() + b"\r\n\r\n"))
        for label, road, port, req in mforms:
            rep = exchange(port, req, timeout=2, until_close=False)
            self.add(road, "odd mount", label, req, status_of(rep) != 200, "reply %r" % rep[:40])
        canon_ok = {}
        for label, road, port, req, must in cforms:
            rep = exchange(port, req, timeout=2, until_close=False)
            st = status_of(rep)
            okreply = st == 200 or (port == s.vp and st == 503)
            if must == "same":
                ok = okreply
            elif must == "refused-www":
                ok = st == 401 and b"www-authenticate:" in rep.lower()
            elif must == "refused-quiet":
                time.sleep(0.2)
                ok = not okreply and UP_PASS not in s.log_text()
            else:
                ok = not okreply
            self.add(road, "credential form", label, req, ok, "reply %r" % rep[:40])
        del canon_ok, b64, vb64

    # -- JSON keys twice, deep, other types; odd ids
    def bodies(self):
        s = self.svc
        base = {"id": "jb1", "type": "net.tcpsvr", "conf": {"addr": "127.0.0.1:0"}}
        forms = [
            ("id twice", '{"id":"jb1","id":"jb2","type":"net.tcpsvr","conf":{"addr":"127.0.0.1:0"}}', "refused"),
            ("type twice", '{"id":"jb1","type":"net.tcpsvr","type":"NONE","conf":{"addr":"127.0.0.1:0"}}', "refused"),
            ("conf key twice", '{"id":"jb1","type":"net.tcpsvr","conf":{"addr":"127.0.0.1:0","addr":"x"}}', "refused"),
            ("deep", '{"id":"jb1","type":"net.tcpsvr","conf":{"addr":"127.0.0.1:0","d":' + "[" * 5000 + "]" * 5000 +
             "}}", "either"),
            ("id number", '{"id":5,"type":"net.tcpsvr","conf":{"addr":"127.0.0.1:0"}}', "refused"),
            ("id array", '{"id":["jb1"],"type":"net.tcpsvr","conf":{"addr":"127.0.0.1:0"}}', "refused"),
            ("type object", '{"id":"jb1","type":{"a":1},"conf":{"addr":"127.0.0.1:0"}}', "refused"),
            ("conf text", '{"id":"jb1","type":"net.tcpsvr","conf":"x"}', "refused"),
        ]
        for label, body, must in self.keep(forms):
            st, j = s.json("POST", "/sys/cmd", body)
            made = {i for i in ("jb1", "jb2", "5") if s.exists(i)}
            for m in made:
                s.call("POST", "/sys/cmd", json.dumps({"id": m, "type": "NONE"}))
            errc = (j or {}).get("errcode", 0) if isinstance(j, dict) else 0
            refused = (st >= 400 or errc != 0) and not made
            same = st == 200 and made == {"jb1"}
            ok = refused if must == "refused" else (same or refused)
            self.add("control cmd", "json body", label, body[:200], ok, "status %d made %s" % (st, sorted(made)))
        for oid in self.keep(ODD_IDS):
            item = dict(base, id=oid)
            body = json.dumps(item, ensure_ascii=False).encode("utf-8", "surrogateescape")
            if "\udcff" in oid:
                body = body.replace("\\udcff".encode(), b"\xff")
            rep = s.call("POST", "/sys/cmd", body.decode("utf-8", "surrogateescape"))
            # an empty id names no item to ask about: the status route without one is the list's
            made = {oid} if oid and s.exists(oid) else set()
            for m in made:
                s.call("POST", "/sys/cmd", json.dumps({"id": m, "type": "NONE"}, ensure_ascii=False))
            st = status_of(rep)
            self.add("control cmd", "odd id", repr(oid)[:40], body[:120], st >= 400 and not made,
                     "status %d made %r" % (st, sorted(made)))

    def ids(self):
        st, j = self.svc.json("GET", "/plug/statuslist?type=0&json=1")
        out = []

        def walk(v):
            if isinstance(v, dict):
                if "id" in v and isinstance(v["id"], str):
                    out.append(v["id"])
                for x in v.values():
                    walk(x)
            elif isinstance(v, list):
                for x in v:
                    walk(x)
        walk(j)
        return out

    # -- refused settings: every listener type's item on /sys/cmd with one setting damaged; a refusal names the
    # item and leaves nothing of it (no status page, not in the service's listener list, removal 404 as for an id
    # never made); a setting taken makes the item (its removal answers code 0)
    def settings(self):
        s = self.svc
        n = [0]
        reach = {}  # road, kind -> refused, taken: how many cases reached a refusal

        def listeners(pid):
            st, j = s.json("GET", "/plug/status?type=99&json=1")
            return str((j or {}).get("descriptors", "")) if isinstance(j, dict) else ""

        def run(typ, label, conf):
            n[0] += 1
            pid = "rs%d" % n[0]
            body = json.dumps({"id": pid, "type": typ, "conf": conf})
            st, j = s.json("POST", "/sys/cmd", body)
            errc = j.get("errcode", 0) if isinstance(j, dict) else 0
            msg = str(j.get("msg", "")) if isinstance(j, dict) else ""
            refused = st >= 400 or errc not in (0, None)
            page = s.exists(pid)
            listed = re.search(r"\b%s\b" % re.escape(pid), listeners(pid)) is not None
            rst, rj = s.json("POST", "/sys/cmd", json.dumps({"id": pid, "type": "NONE"}))
            gone = rst == 404 or (isinstance(rj, dict) and rj.get("errcode") == 404)
            removed = rst == 200 and isinstance(rj, dict) and rj.get("code") == 0
            kind = "addr form" if label.startswith("addr") else "setting form"
            reach.setdefault(("cmd " + typ, kind), [0, 0])[0 if refused else 1] += 1
            if refused:
                left = [w for w, x in (("status page", page), ("listed", listed), ("removal code 0", removed)) if x]
                ok = not left and gone and pid in msg
                why = "refused; " + ("left: " + ", ".join(left) if left else "nothing left") + \
                      ("" if pid in msg else "; the refusal does not name the item") + " | " + msg[:120]
            else:
                ok = removed
                why = "taken; " + ("made" if removed else "not made (removal status %d)" % rst)
            self.add("cmd " + typ, kind, label, body, ok, why)

        addrs = ["127.0.0.1:+2200", " 2200", "02200", "70000", "127.0.0.1:", "bad host:2200"]  # always run
        more = ["127.0.0.1:65536", "127.0.0.1:-1", "127.0.0.1: 2200", "127.0.0.1:2200 ", "127.0.0.1:0x10",
                "127.0.0.1:1e3", ":", "[::1", "[::1]:", "127.0.0.1:22:00", "127.0.0.1:\u0662\u0662", "\t:2200",
                "127.0.0.1:99999999999999999999", 5, 2200, -1, True, [], {}, ["127.0.0.1:0"]]
        odd = {str: [5, -1, True, [], {}, None, "\x01"], int: ["x", "3x", -1, 1e30, 1.5, [], {}, None, True],
               bool: ["x", 2, [], {}], dict: ["x", 5, [], None], list: ["x", 5, {}, [5], None]}
        sf = s.files
        types = [  # type, canonical conf (what the service runs, on port 0 and routes of its own)
            ("net.tcpsvr", {"addr": "127.0.0.1:0", "max-connections": 50}),
            ("gnss.caster", {"addr": "127.0.0.1:0", "ntripsvr-auth-v0": UP_PASS,
                             "ntripclt-auth-v0": "%s,%s,*,0," % ROVER, "idle-secs": 30}),
            ("vrs.caster", {"addr": "127.0.0.1:0", "ntripclt-auth-v0": "%s:%s" % VUSER,
                            "sourcetable": {"list": [{"id": "VM", "mp-plugin": "vsrc-none"}]}}),
            ("net.http.plgctrl", {"addr": "127.0.0.1:0", "auth-token": TOKEN, "max-connections": 20}),
            ("net.http.filesvr", {"pattern": "/rsfiles/", "path": sf}),
            ("net.http.fileupload", {"pattern": "/rsupload/", "root": s.updir + "/"}),
            ("net.ws.serv", {"wsurl": "/rs/ws", "idle-secs": 20}),
            ("net.ws.service", {"serviceurl": "/rs/svc", "idle-secs": 20}),
        ]

        def leaves(v, path=()):
            if isinstance(v, dict):
                for k, x in v.items():
                    yield from leaves(x, path + (k,))
            elif isinstance(v, list):
                for i, x in enumerate(v):
                    yield from leaves(x, path + (i,))
            yield path, v

        def put(conf, path, value):
            import copy
            c = copy.deepcopy(conf)
            node = c
            for p in path[:-1]:
                node = node[p]
            node[path[-1]] = value
            return c

        for typ, conf in types:
            run(typ, "canonical", conf)  # the oracle's other half: an item the service takes
            cases = []
            if "addr" in conf:
                cases += [("addr %r" % a, put(conf, ("addr",), a)) for a in addrs]
                cases += self.keep([("addr %r" % a, put(conf, ("addr",), a)) for a in more])
            gen = []
            for path, v in leaves(conf):
                if not path or path == ("addr",):
                    continue
                where = ".".join(str(p) for p in path)
                for x in odd.get(type(v), []):
                    gen.append(("%s %s" % (where, json.dumps(x)), put(conf, path, x)))
                if isinstance(path[-1], str) and len(path) == 1:
                    c = dict(conf)
                    del c[path[-1]]
                    gen.append(("%s missing" % where, c))
            cases += self.keep(gen)
            for label, c in cases:
                run(typ, label, c)
        for (road, kind), (r, k) in sorted(reach.items()):
            print("settings reach: %-22s %-13s refused %3d taken %3d" % (road, kind, r, k))

    # -- placeholders x values
    def places(self):
        s, db = self.svc, self.db
        names = {i: n for i, n, g in T1_ROWS}
        grps = {i: g for i, n, g in T1_ROWS}

        def ints(v):
            return re.fullmatch(r"-?\d+", v) is not None

        def expect(road, v):
            """The ids a literal reading names; None: only a refusal holds."""
            if road == "eq":
                if v is None or v == "":
                    return sorted(names)  # a filter without its value drops its condition
                if not isinstance(v, str) or not re.fullmatch(r"-?\d+(\.\d+)?", v):
                    return None
                return [i for i in names if float(grps[i]) == float(v)]
            if road == "inl":
                if v is None or v == "":
                    return sorted(names)
                if not isinstance(v, str) or not all(re.fullmatch(r"-?\d+(\.\d+)?", x) for x in v.split(",")):
                    return None
                return [i for i in names if any(float(i) == float(x) for x in v.split(","))]
            if road in ("q0", "lk"):
                if v is None or v == "":
                    return sorted(names)
                # a JSON value in a quoted place is its JSON text (how a JSON column is written through one):
                # a literal reading, which names no row here
                text = v if isinstance(v, str) else json.dumps(v)
                return [i for i in names if names[i].lower() == text.lower()]
            if road == "lim":
                if not isinstance(v, str) or not re.fullmatch(r"\d+", v):
                    return None
                return sorted(names)[:int(v)] if int(v) < 10 ** 18 else sorted(names)
            return None

        roads = [("= condition", "eq", "grp"), ("in condition", "inl", "ids"), ("quoted condition", "q0", "name"),
                 ("like condition", "lk", "name"), ("limit statement", "lim", "n")]
        for road, res, arg in roads:
            for label, v in self.keep(VALUES):
                args = {} if v is None else {arg: v}
                body = json.dumps({"args": args})
                off = db.log_size()
                st, j = s.json("POST", "/db/%s/list" % res, body)
                stmts = db.statements(off)
                want = expect(res, v)
                rows = None
                if isinstance(j, dict) and j.get("code") == 0 and isinstance(j.get("data"), list):
                    rows = [int(r.get("id")) for r in j["data"] if isinstance(r, dict)]
                refused = isinstance(j, dict) and j.get("code", 0) != 0 and j.get("errcode", 0) != 0 and not stmts
                ok = refused or (want is not None and rows == want)
                self.add("db " + road, "placeholder value", label, "POST /db/%s/list %s" % (res, body), ok,
                         "rows %s want %s stmts %s reply %s" % (rows, want, stmts[:2], str(j)[:100]))
        # paging: page and pagesize values
        for label, page, size in self.keep([("canonical", 2, 2), ("text size", 1, "abc"), ("letters page", "2x", 2),
                                            ("negative size", 1, -2), ("fraction size", 1, 2.5),
                                            ("huge page", 10 ** 20, 2), ("json true page", True, 2),
                                            ("json object size", 1, {"a": 1}), ("size 0", 1, 0)]):
            body = json.dumps({"page": page, "pagesize": size})
            off = db.log_size()
            st, j = s.json("POST", "/db/pg/list", body)
            stmts = db.statements(off)
            ids = sorted(names)
            ok = False
            if isinstance(j, dict) and j.get("code") == 0:
                rows = [int(r.get("id")) for r in j.get("data") or [] if isinstance(r, dict)]
                if isinstance(page, int) and not isinstance(page, bool) and isinstance(size, int) and size > 0:
                    ok = rows == ids[(page - 1) * size:page * size] and j.get("allcount") == len(ids)
                elif label == "size 0":
                    ok = rows == ids and j.get("allcount", len(ids)) == len(ids)
            elif isinstance(j, dict) and j.get("errcode", 0) != 0 and not stmts:
                ok = True
            self.add("db paging", "paging value", label, "POST /db/pg/list " + body, ok, str(j)[:160])

    # -- key column types x write roads
    def keys(self):
        s, db = self.svc, self.db
        roads = ["update", "exupdate", "del", "add", "batchupdate", "batch two"]
        dirty, snap_reset = True, None  # a case that changed another table resets them all
        for t, a, b in KEY_TYPES:
            res = "w_" + ktable(t)
            dirty = True  # the last type's table as its cases left it
            for road in roads:
                for label, v in self.keep(KEY_VALUES):
                    if dirty:
                        reset_tables(db)
                        snap_reset = snapshot(db)
                        dirty = False
                    else:
                        reset_key_table(db, t)
                    before = [(a, "r0"), (b, "r1")]
                    snap0 = snap_reset
                    if road == "update":
                        body = {"data": {"k": v, "v": "w"}}
                    elif road in ("exupdate", "del"):
                        body = {"k": v, "v": "w"}
                    elif road == "add":
                        body = {"k": v, "v": "w"}
                    elif road == "batchupdate":
                        body = {"list": [{"k": v, "v": "w"}]}
                    else:  # a valid record first, the variant second
                        body = {"list": [{"k": a, "v": "w0"}, {"k": v, "v": "w"}]}
                    act = "batchupdate" if road.startswith("batch") else road
                    text = json.dumps(body)
                    off = db.log_size()
                    st, j = s.json("POST", "/db/%s/%s" % (res, act), text)
                    stmts = db.statements(off)
                    after = table_rows(db, t)
                    others_same = snapshot_others(snap0, snapshot(db), t)
                    dirty = not others_same
                    code = j.get("code") if isinstance(j, dict) else None
                    errc = j.get("errcode", 0) if isinstance(j, dict) else 0
                    refused = code not in (0, None) and errc != 0
                    # the rows the write could name: those whose stored key is the value read as its column's type
                    lit = key_literal(t, v)
                    named = [r for r in before if lit is not None and key_literal(t, r[0]) == lit]
                    changed = [r for r in before if r not in after]
                    added = [r for r in after if r not in before]
                    dml = [x for x in stmts if not x.startswith("select")]
                    if lit is None:
                        # not a value of the column: refused before any statement, nothing changed
                        ok = refused and after == before and not dml and others_same
                        why = ("refused but %s" % (dml[:1] if dml else "changed")) if refused else \
                            "taken: removed/changed %s added %s" % (changed, added)
                    elif refused:
                        # a value of the column the server refused (a key already there): nothing changed
                        ok = after == before and others_same
                        why = "refused and changed"
                    else:
                        mine = lambda r: key_literal(t, r[0]) in (lit, key_literal(t, a) if road == "batch two" else lit)
                        ok = others_same and all(mine(r) for r in changed + added)
                        if road == "del":
                            ok = ok and j.get("upcnt", -1) == len(changed)
                        why = "taken: removed/changed %s added %s" % (changed, added)
                    self.add("key %s %s" % (t, road), "key value", label, "POST /db/%s/%s %s" % (res, act, text), ok,
                             "%s reply %s" % (why, str(j)[:100]))
        reset_tables(db)
        # a refused record of a batch commits none before it; an empty text key can be written and removed
        for label, lst in [("unknown column", [{"id": 1, "note": "b1"}, {"id": 2, "nosuch": "x"}]),
                           ("value too long", [{"id": 1, "note": "b1"}, {"id": 2, "note": "x" * 200}])]:
            reset_tables(db)
            snap0 = snapshot(db)
            st, j = s.json("POST", "/db/w1/batchupdate", json.dumps({"list": lst}))
            ok = (isinstance(j, dict) and j.get("errcode", 0) != 0 and snapshot(db) == snap0)
            self.add("db batch", "batch record", label, "POST /db/w1/batchupdate " + json.dumps({"list": lst}), ok,
                     str(j)[:120])
        reset_tables(db)
        tb = "w_" + ktable("VARCHAR(32)")
        s.json("POST", "/db/%s/add" % tb, json.dumps({"k": "", "v": "e"}))
        made = any(r[0] == "" for r in table_rows(db, "VARCHAR(32)"))
        s.json("POST", "/db/%s/del" % tb, json.dumps({"k": ""}))
        left = any(r[0] == "" for r in table_rows(db, "VARCHAR(32)"))
        self.add("key VARCHAR(32) add/del", "key value", "empty text round", "add {k:''} then del {k:''}",
                 not made or not left, "made %s left %s" % (made, left))
        reset_tables(db)

    # -- methods
    def methods(self):
        s = self.svc
        # the routes that change state by their path: GET (a link) and POST do it, every other method is refused
        for road, path in (("control reload", "/sys/reload"), ("control do", "/plug/do?id=t1"),
                           ("control plug reload", "/plug/t1/reload")):
            for m in ["HEAD", "OPTIONS", "PATCH", "PUT", "DELETE", "GET", "POST"]:
                rep = s.call(m, path)
                st = status_of(rep)
                # GET and POST reach the route (whatever it answers); the others are refused before it
                ok = st in (405, 501) if m not in ("GET", "POST") else st not in (0, 405, 501)
                if st == 405:
                    ok = ok and re.search(rb"\r\nallow: *get, *post\r\n", rep, re.I) is not None
                self.add(road, "method", m, "%s %s (credential)" % (m, path), ok, "status %d" % st)

    # -- what the log says
    def logs(self):
        s = self.svc
        n = 300
        # refused connections are counted and said once in a while, not one line each
        for label, req in (("NTRIP 2.0 POST", "POST /HV HTTP/1.1\r\nHost: x\r\nNtrip-Version: Ntrip/2.0\r\n"
                                               "Content-Length: 0\r\n\r\n"),
                           ("wrong upload password", "SOURCE %s /HV\r\nSource-Agent: NTRIP t\r\n\r\n"
                            % (UP_PASS[:-1] + "2"))):
            l0 = s.log_text().count("\n")
            for _ in range(n):
                try:
                    exchange(s.gp, req.encode(), timeout=2)
                except OSError:
                    pass
            time.sleep(0.3)
            lines = s.log_text().count("\n") - l0
            self.add("gnss.caster refusals", "log lines", label, "%d x %s" % (n, req), lines <= 10,
                     "%d refused connections, %d log lines" % (n, lines))
        # a client with nothing listening at its address says so once per spell, naming the address
        dead = free_port()
        addr = "127.0.0.1:%d" % dead
        l0 = len(s.log_text())
        st, _ = s.json("POST", "/sys/cmd", json.dumps({"id": "deadclt", "type": "net.tcpclt.raw",
                                                      "conf": {"remoteaddr": addr}}))
        end = time.time() + 4.5
        said = []
        while time.time() < end:
            said = [l for l in s.log_text()[l0:].split("\n") if addr in l]
            time.sleep(0.25)
        s.call("POST", "/sys/cmd", json.dumps({"id": "deadclt", "type": "NONE"}))
        self.add("net.tcpclt.raw", "nothing listening", "closed port", "net.tcpclt.raw remoteaddr %s for 4.5 s" % addr,
                 len(said) == 1, "status %d, %d log lines name the address: %s" % (st, len(said), said[:3]))

    # -- request bodies of the database API: names twice, texts that do not read, members of other types
    def json_case(self, road, method, path, forms, reset):
        """Each form against the canonical request's reply, statements and rows (reset: the tables before each)."""
        s, db = self.svc, self.db
        reset_tables(db)
        clean = snapshot(db)

        def run(text):
            snap0 = snapshot(db)
            if reset and snap0 != clean:
                reset_tables(db)  # only after a case that changed them: a reset is the slow part of a case
                snap0 = snapshot(db)
            off = db.log_size()
            st, j = s.json(method, path, text)
            return st, j, db.statements(off), snap0, snapshot(db)

        canon = forms[0][1]
        cst, cj, cstmts, _, csnap = run(canon)
        self.add(road, "json body", "canonical", "%s %s %s" % (method, path, canon),
                 cst == 200 and isinstance(cj, dict) and cj.get("code") == 0 and bool(cstmts),
                 "status %d reply %s stmts %s" % (cst, str(cj)[:100], cstmts[:2]))
        def same_as_canon(r):
            return r[0] == cst and r[1] == cj and r[2] == cstmts and r[4] == csnap

        for form in self.keep(forms[1:]):
            label, text, must = form[:3]
            if len(form) > 3 and same_as_canon(run(form[3])):
                must = "either"  # the other reading is the canonical request too
            st, j, stmts, snap0, snap1 = run(text)
            errc = j.get("errcode", 0) if isinstance(j, dict) else 0
            refused = (400 <= st < 500 or errc not in (0, None)) and not stmts and snap1 == snap0
            same = same_as_canon((st, j, stmts, snap0, snap1))
            ok = refused if must == "refused" else (same or refused)
            why = "refused" if refused else "same" if same else \
                "status %d stmts %s%s" % (st, stmts[:2], "" if snap1 == snap0 else " rows changed")
            self.add(road, "json body", label, "%s %s %s" % (method, path, text[:300]), ok,
                     "%s reply %s" % (why, str(j)[:120]))
        reset_tables(db)

    def dbbody(self):
        rec = {"id": 1, "note": "w"}
        texts = [("text", '"x"'), ("array", "[]"), ("object", "{}")]
        roads = [  # road, path, canonical body, the paths of its records, members given as other JSON types
            ("del", "/db/w1/del", rec, [()], {}),
            ("update", "/db/w1/update", {"data": rec}, [("data",)], {"data": texts[:2]}),
            ("exupdate", "/db/w1/exupdate", rec, [()], {}),
            ("add", "/db/w1/add", {"id": 20, "note": "w"}, [()], {}),
            ("batchupdate", "/db/w1/batchupdate", {"list": [rec]}, [("list", 0)], {"list": [texts[2], texts[0]]}),
            ("list", "/db/eq/list", {"args": {"grp": "1"}}, [], {"args": texts[:2]}),
        ]
        for road, path, canon, records, members in roads:
            forms = [("canonical", json.dumps(canon), "same")] + json_forms(canon, records, members)
            self.json_case("db " + road, "POST", path, forms, reset=road != "list")

    # -- control routes that read a JSON body (the database plug-in's statement by its resource)
    def ctrlbody(self):
        do = {"datasource": "hv", "exec_resid": "cx", "args": {"id": "1", "note": "w"}}
        for road, path, canon in (("control plug id do", "/plug/db/do", do),
                                  ("control plug do", "/plug/do", dict({"id": "db"}, **do))):
            forms = [("canonical", json.dumps(canon), "same")] + \
                [f for f in json_forms(canon, [], {}) if f[0] != "deep member"]
            self.json_case(road, "POST", path, forms, reset=True)

    # -- the websocket upgrade's header forms
    def handshake(self):
        import hashlib
        s = self.svc
        origin = "http://127.0.0.1:%d" % s.port
        canon = [("Host", "127.0.0.1:%d" % s.port), ("Upgrade", "websocket"), ("Connection", "Upgrade"),
                 ("Sec-WebSocket-Version", "13"), ("Sec-WebSocket-Key", WS_KEY), ("Origin", origin)]
        for path in ("/ws/topics", "/ws/svc"):
            road = "websocket " + path
            for label, name, values, must in [("canonical", "Host", None, "same")] + self.keep(HANDSHAKE_FORMS):
                lines = []
                for h, v in canon:
                    if h != name or label == "canonical":
                        lines.append("%s: %s" % (h, v))
                    elif values is None:
                        lines.append("%s: %s" % (h.lower(), v))
                    else:
                        lines += ["%s: %s" % (h, x) for x in values]
                req = ("GET %s HTTP/1.1\r\n" % path + "\r\n".join(lines) + "\r\n\r\n").encode()
                rep = exchange(s.port, req, timeout=2.0, until_close=False)
                st = status_of(rep)
                head = rep.partition(b"\r\n\r\n")[0].lower()
                keys = [x.strip() for x in (values or [WS_KEY]) if name == "Sec-WebSocket-Key"] or [WS_KEY]
                accept = base64.b64encode(hashlib.sha1((keys[0] + WS_GUID).encode()).digest()).lower()
                same = st == 101 and b"\r\nsec-websocket-accept: " + accept + b"\r\n" in head + b"\r\n"
                versions = re.search(rb"\r\nsec-websocket-version: *13 *\r\n", head + b"\r\n") is not None
                upgraded = st == 101 or re.search(rb"(^|\n)http/1\.[01] 101", rep.lower()) is not None
                refused = not upgraded and (st == 400 or (st == 426 and versions))
                if must == "same":
                    ok = same
                elif must == "version":
                    ok = not upgraded and st in (400, 426) and versions
                else:
                    ok = refused
                self.add(road, "handshake form", label, req, ok, "reply %r" % rep[:120])


def snapshot_others(a, b, t):
    """Whether every table but the key table of type t is unchanged."""
    names = ["t1"] + [x[0] for x in KEY_TYPES]
    pa, pb = a.split(" ; "), b.split(" ; ")
    for i, n in enumerate(names):
        if n == t:
            continue
        if i < len(pa) and i < len(pb) and pa[i] != pb[i]:
            return False
    return True


# ----------------------------------------------------------------- budgets

def ws_handshake(port, path):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Origin: http://127.0.0.1:%d\r\n\r\n" % (path, port, port)).encode()


def frame(opcode, payload, fin=True):
    mask = b"\x01\x02\x03\x04"
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + n.to_bytes(2, "big")
    else:
        head += bytes([0x80 | 127]) + n.to_bytes(8, "big")
    return head + mask + bytes(c ^ mask[i % 4] for i, c in enumerate(payload))


def budgets(binary, root, nofile, kinds, table, rss_bound_mb, fragment_mb):
    rows = [
        ("websocket", "silent", lambda s: (s.port, ws_handshake(s.port, "/ws/topics"), None)),
        ("websocket", "pinging", lambda s: (s.port, ws_handshake(s.port, "/ws/topics"), frame(9, b"p"))),
        ("websocket", "fragments", lambda s: (s.port, ws_handshake(s.port, "/ws/svc"), "FRAG")),
        ("net.tcpsvr", "silent", lambda s: (s.tp, b"", None)),
        ("http", "silent", lambda s: (s.port, b"", None)),
        ("http", "half head", lambda s: (s.port, b"GET /files/small.txt HTTP/1.1\r\n", None)),
        ("gnss.caster", "silent", lambda s: (s.gp, b"", None)),
        ("gnss.caster", "half head", lambda s: (s.gp, b"GET /HV HTTP/1.0\r\n", None)),
        ("vrs.caster", "silent", lambda s: (s.vp, b"", None)),
    ]
    for road, kind, make in rows:
        if kinds and "budget" not in kinds and road + " " + kind not in kinds:
            continue
        sroot = tempfile.mkdtemp(dir=root)
        svc = Service(binary, sroot, None, nofile)
        socks = []
        try:
            port, first, then = make(svc)
            frag = fragment_mb << 20 if then == "FRAG" else 0
            n = nofile + 64 if then != "FRAG" else 20
            peak = 0
            for i in range(n):
                try:
                    c = socket.create_connection(("127.0.0.1", port), 2)
                except OSError:
                    break
                c.setblocking(True)
                c.settimeout(2)
                try:
                    if first:
                        c.sendall(first)
                    if then == "FRAG":
                        c.recv(4096)
                        c.sendall(frame(1, b"x" * (1 << 20), fin=False))
                        cont = frame(0, b"x" * (1 << 20), fin=False)
                        for _ in range(frag // (1 << 20) - 1):
                            c.sendall(cont)
                    elif then:
                        c.sendall(then)
                except OSError:
                    pass
                socks.append(c)
                if i % 32 == 31:
                    peak = max(peak, svc.fds())
            time.sleep(1.5)
            # the peak: a service at its limit may close connections it cannot serve, and look clean after
            fds, thr, rss = max(peak, svc.fds()), svc.threads(), svc.rss_mb()
            answered = 0
            for i in range(6):
                try:
                    r = exchange(svc.port, http(svc.port, "GET", "/plug/statuslist?type=99&json=1",
                                                [svc.host(), "Authorization: Bearer " + TOKEN, "Connection: close"]),
                                 timeout=5, until_close=False)
                    answered += status_of(r) == 200
                except OSError:
                    pass
            src = b""
            try:
                src = exchange(svc.gp, ("SOURCE %s /BUD\r\nSource-Agent: NTRIP t\r\n\r\n" % UP_PASS).encode(), 5,
                               until_close=False)
            except OSError:
                pass
            # connections without a credential leave descriptors for those with one: at the limit, the
            # next credential's request waits on whichever closes first
            room = fds < nofile - 32
            ok = answered == 6 and status_of(src) == 200 and rss < rss_bound_mb and room and svc.proc.poll() is None
            table.append(Case(road, "budget " + kind, "%d conns" % len(socks),
                              "%d %s connections (%s) under nofile=%d" % (len(socks), road, kind, nofile),
                              "holding" if ok else "finding",
                              "credential answered %d/6, SOURCE %r, fds %d threads %d rss %.0f MB" %
                              (answered, src[:12], fds, thr, rss)))
        finally:
            for c in socks:
                c.close()
            svc.stop()
            shutil.rmtree(sroot, ignore_errors=True)


# ----------------------------------------------------------------- numbers and texts at JSON's edges
# (kinds "numbers" and "texts"): every numeric member of the database roads given the numbers JSON can
# write but a double cannot hold, every string member the bytes and escapes that are no Unicode text.
# Oracle: a number is refused (errcode, no statement, nothing changed) or taken exactly as its decimal
# text reads (the rows it names, the value stored); a text that is not UTF-8 or holds a lone surrogate is
# refused; a valid one (NUL, a surrogate pair) is refused or taken exactly.

from decimal import Decimal, ROUND_HALF_UP


class Num(Raw):
    """A JSON number written as its text."""


NUMBER_VALUES = [  # label, JSON number text ("KEY.0": the second stored key with ".0" after it)
    ("1e-400", "1e-400"), ("0.9999999999999999999", "0.9999999999999999999"), ("x.0", "KEY.0"),
    ("2^53+1", "9007199254740993"), ("2^53+1 .0", "9007199254740993.0"), ("2^63", "9223372036854775808"),
    ("2^64", "18446744073709551616"), ("2^64-1", "18446744073709551615"), ("-2^63-1", "-9223372036854775809"),
    ("2^31", "2147483648"), ("1e309", "1e309"), ("-1e309", "-1e309"), ("1e400", "1e400"), ("-0", "-0"),
    ("-0.0", "-0.0"), ("fraction", "0.5"), ("1.9999999999999999", "1.9999999999999999"),
    ("2000.0000000000001", "2000.0000000000001"), ("1.5000000000000001", "1.5000000000000001"),
    ("1e3", "1e3"), ("2.00", "2.00"),
]

# the string of a JSON text as raw bytes between its quotes; valid: a Unicode text (taken exactly or refused)
TEXT_VALUES = [
    ("byte FF", b"x\xffy", False), ("lone C3", b"x\xc3y", False), ("overlong C0 AF", b"x\xc0\xafy", False),
    ("CESU ED A0 80", b"x\xed\xa0\x80y", False), ("escape \\ud800", b"x\\ud800y", False),
    ("escape \\udc00", b"x\\udc00y", False), ("escape \\ud800\\u0041", b"x\\ud800\\u0041y", False),
    ("NUL escape", b"x\\u0000y", True), ("pair escape", b"x\\ud83d\\ude00y", True), ("U+FFFD", b"x\xef\xbf\xbdy", True),
]

PINNED.update({"1e-400", "0.9999999999999999999", "2^53+1 .0", "1e309", "2^64-1", "byte FF", "escape \\ud800",
               "NUL escape", "page -1", "size 0"})

DB_KINDS = ("places", "keys", "dbbody", "ctrlbody", "numbers", "texts")

# every numeric column type (and a text one) as a value column of one table, keyed by an INT id
VALUE_COLUMNS = [("i", "INT"), ("bu", "BIGINT UNSIGNED"), ("dc", "DECIMAL(10,2)"), ("dbl", "DOUBLE"),
                 ("bt", "BIT(1)"), ("yr", "YEAR"), ("vc", "VARCHAR(64)")]
RESOURCES["w_nv"] = {"$update": {"table": "nv", "keyfields": "id"}}
RESOURCES["xn"] = {"$exec": {"sql": "update t1 set note = '$note$' where id = $id$"}}


def js_text(raw):
    """A JSON string of raw bytes, as the str Service sends (its bytes kept)."""
    return (b'"' + raw + b'"').decode("utf-8", "surrogateescape")


def json_string_bytes(raw):
    """The text a valid JSON string of raw bytes stands for, as UTF-8 bytes."""
    return json.loads(b'"' + raw + b'"').encode("utf-8", "surrogatepass")


def int_text(text):
    """A number's text in a text column: a JSON integer's digits (-0 is 0), another number as written."""
    return str(int(text)) if re.fullmatch(r"-?\d+", text) and -2 ** 63 <= int(text) < 2 ** 63 else text


def num_key(t, text):
    """The key a number names in a key column of type t (read exactly); None: no value of the column."""
    d = Decimal(text)
    whole = d.is_finite() and abs(d) < 10 ** 30 and d == d.to_integral_value()
    if t == "INT":
        return int(d) if whole and -2 ** 31 <= d < 2 ** 31 else None
    if t == "BIGINT UNSIGNED":
        return int(d) if whole and 0 <= d < 2 ** 64 else None
    if t.startswith("BIT"):
        return int(d) if whole and 0 <= d <= 1 else None
    if t == "YEAR":
        return int(d) if whole and (d == 0 or 1901 <= d <= 2155) else None
    if t.startswith("DECIMAL"):
        return d if abs(d) < 10 ** 8 and d == d.quantize(Decimal("0.01")) else None
    if t.startswith("VARCHAR"):
        return int_text(text).lower() if len(text) <= 32 else None
    return None  # no number is a date or a time


def row_key(t, s):
    if t in ("INT", "BIGINT UNSIGNED", "YEAR") or t.startswith("BIT"):
        return int(s)
    if t.startswith("DECIMAL"):
        return Decimal(s)
    if t.startswith("VARCHAR"):
        return s.lower()
    return s


def num_stored(t, text):
    """What a value column of type t holds after a number is written exactly; None: it takes none."""
    d = Decimal(text)
    whole = d.is_finite() and abs(d) < 10 ** 30 and d == d.to_integral_value()
    if t == "DOUBLE":
        try:
            f = float(text)
        except OverflowError:
            return None
        return f if f not in (float("inf"), float("-inf")) and (f != 0 or d == 0) else None
    if t.startswith("DECIMAL"):
        if abs(d) >= 10 ** 8:
            return None
        q = d.quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)
        return q if abs(q) < 10 ** 8 else None
    if t.startswith("VARCHAR"):
        return int_text(text)
    return num_key(t, text)


def shown(t, s):
    """A value column as the client shows it, in the form num_stored gives."""
    if s == "NULL":
        return None
    if t == "DOUBLE":
        return float(s)
    if t.startswith("DECIMAL"):
        return Decimal(s)
    if t.startswith("VARCHAR"):
        return s
    return int(s)


def reset_nv(db):
    cols = ", ".join("%s %s" % c for c in VALUE_COLUMNS)
    db.sql("DROP TABLE IF EXISTS nv; CREATE TABLE nv (id INT PRIMARY KEY, %s); "
           "INSERT INTO nv (id) VALUES (1),(2)" % cols)


def nv_rows(db):
    sel = ", ".join("ifnull(%s,'NULL')" % ("%s+0" % c if t.startswith("BIT") else c) for c, t in VALUE_COLUMNS)
    out = db.sql("select id, %s from nv order by id" % sel)
    return [tuple(l.split("\t")) for l in out.split("\n") if l]


def edge_reply(j):
    code = j.get("code") if isinstance(j, dict) else None
    errc = j.get("errcode", 0) if isinstance(j, dict) else 0
    return code not in (0, None) and errc not in (0, None)


def numbers_kind(h):
    s, db = h.svc, h.db
    reset_tables(db)
    reset_nv(db)
    clean = snapshot(db)
    nums = h.keep(NUMBER_VALUES)

    def post(path, text):
        off = db.log_size()
        st, j = s.json("POST", path, text)
        return st, j, db.statements(off)

    # keys: every key column type x write road
    for t, a, b in KEY_TYPES:
        res = "w_" + ktable(t)
        for road in ["update", "exupdate", "del", "add", "batchupdate", "batch two"]:
            for label, text in nums:
                if text == "KEY.0":
                    if not re.fullmatch(r"-?\d+", b):
                        continue
                    text = b + ".0"
                if snapshot(db) != clean:
                    reset_tables(db)
                num = Num(text)
                rec = Obj([("k", num), ("v", "w")])
                body = {"update": Obj([("data", rec)]), "batchupdate": Obj([("list", [rec])]),
                        "batch two": Obj([("list", [Obj([("k", a if t.startswith(("VARCHAR", "DATE", "TIME"))
                                                          else Num(a)), ("v", "w0")]), rec])])}.get(road, rec)
                act = "batchupdate" if road.startswith("batch") else road
                before = table_rows(db, t)
                snap0 = snapshot(db)
                st, j, stmts = post("/db/%s/%s" % (res, act), enc(body))
                after = table_rows(db, t)
                others_same = snapshot_others(snap0, snapshot(db), t)
                dml = [x for x in stmts if not x.startswith("select")]
                refused = edge_reply(j)
                lit = num_key(t, text)
                changed = [r for r in before if r not in after]
                added = [r for r in after if r not in before]
                if lit is None:
                    ok = refused and after == before and not dml and others_same
                    why = ("refused but %s" % (dml[:1] if dml else "changed")) if refused else \
                        "taken: removed/changed %s added %s stmts %s" % (changed, added, dml[:1])
                elif refused:
                    ok = after == before and others_same
                    why = "refused and changed"
                else:
                    mine = {lit} | ({row_key(t, a)} if road == "batch two" else set())
                    ok = others_same and all(row_key(t, r[0]) in mine for r in changed + added)
                    if road == "del":
                        ok = ok and j.get("upcnt", -1) == len(changed)
                    why = "taken: removed/changed %s added %s stmts %s" % (changed, added, dml[:1])
                h.add("key %s %s" % (t, road), "number value", label, "POST /db/%s/%s %s" % (res, act, enc(body)), ok,
                      "%s reply %s" % (why, str(j)[:100]))
    reset_tables(db)

    # values: every numeric column type (and a text one) x write road
    for col, t in VALUE_COLUMNS:
        for road in ["update", "exupdate", "add", "batchupdate"]:
            for label, text in nums:
                if text == "KEY.0":
                    text = "1.0"
                reset_nv(db)
                before = nv_rows(db)
                rid = 3 if road == "add" else 1
                rec = Obj([("id", rid), (col, Num(text))])
                body = {"update": Obj([("data", rec)]), "batchupdate": Obj([("list", [rec])])}.get(road, rec)
                st, j, stmts = post("/db/w_nv/%s" % road, enc(body))
                after = nv_rows(db)
                want = num_stored(t, text)
                ci = [c for c, _ in VALUE_COLUMNS].index(col) + 1
                mine = [r for r in after if r[0] == str(rid)]
                rest_same = [r for r in after if r[0] != str(rid)] == [r for r in before if r[0] != str(rid)]
                cols_same = bool(mine) and all(mine[0][k] == "NULL" for k in range(1, len(mine[0])) if k != ci)
                dml = [x for x in stmts if not x.startswith("select")]
                if edge_reply(j):
                    ok = after == before and not dml
                    why = "refused" + ("" if ok else " but %s" % (dml[:1] if dml else "changed"))
                elif want is None:
                    ok, why = False, "taken: stored %s stmts %s" % (mine[:1], dml[:1])
                else:
                    got = shown(t, mine[0][ci]) if mine else "no row"
                    ok = rest_same and cols_same and got == want
                    why = "stored %r want %r stmts %s" % (got, want, dml[:1])
                h.add("value %s %s" % (t, road), "number value", label, "POST /db/w_nv/%s %s" % (road, enc(body)),
                      ok, "%s reply %s" % (why, str(j)[:100]))
    reset_tables(db)

    # filters, a limit, a statement's placeholder and paging
    names = {i: n for i, n, g in T1_ROWS}
    grps = {i: g for i, n, g in T1_ROWS}
    ids = sorted(names)
    for road, res, arg in [("= condition", "eq", "grp"), ("in condition", "inl", "ids"),
                           ("quoted condition", "q0", "name"), ("limit statement", "lim", "n")]:
        for label, text in nums:
            if text == "KEY.0":
                text = "1.0"
            d = Decimal(text)
            whole = d.is_finite() and abs(d) < 10 ** 30 and d == d.to_integral_value()
            if res == "eq":
                want = [i for i in ids if Decimal(grps[i]) == d]
            elif res == "inl":
                want = [i for i in ids if Decimal(i) == d]
            elif res == "q0":
                want = [i for i in ids if names[i] == text]
            else:
                want = ids[:int(d)] if whole and d >= 0 else None
            body = enc(Obj([("args", Obj([(arg, Num(text))]))]))
            st, j, stmts = post("/db/%s/list" % res, body)
            rows = None
            if isinstance(j, dict) and j.get("code") == 0 and isinstance(j.get("data"), list):
                rows = [int(r.get("id")) for r in j["data"] if isinstance(r, dict)]
            ok = (edge_reply(j) and not stmts) or (want is not None and rows == want)
            h.add("db " + road, "number value", label, "POST /db/%s/list %s" % (res, body), ok,
                  "rows %s want %s stmts %s reply %s" % (rows, want, stmts[:1], str(j)[:100]))
    # the statement of a resource: update t1 set note = '$note$' where id = $id$
    for label, text in nums:
        if text == "KEY.0":
            text = "1.0"
        if snapshot(db) != clean:
            reset_tables(db)
        snap0 = snapshot(db)
        d = Decimal(text)
        named = [i for i in ids if Decimal(i) == d]
        body = enc(Obj([("args", Obj([("id", Num(text)), ("note", "w")]))]))
        st, j, stmts = post("/db/xn/exec", body)
        now = db.sql("select id from t1 where note = 'w' order by id").split()
        if edge_reply(j):
            ok = snapshot(db) == snap0 and not [x for x in stmts if not x.startswith("select")]
        else:
            ok = [int(x) for x in now] == named and j.get("upcnt", -1) == len(named)
        h.add("db exec placeholder", "number value", label, "POST /db/xn/exec " + body, ok,
              "rows now %s want %s reply %s" % (now, named, str(j)[:100]))
    reset_tables(db)
    # paging: numbers and the texts of numbers below 1
    forms = [("page %s" % l, Num(x), 3) for l, x in nums if x != "KEY.0"] + \
        [("size %s" % l, 1, Num(x)) for l, x in nums if x != "KEY.0"] + \
        [("page -1", "-1", 3), ("page 0", 0, 3), ("page -5", -5, 3), ("page text -0", "-0", 3),
         ("page -2147483649", -2147483649, 3), ("page text 0", "0", 3), ("size 0", 1, 0), ("size text 0", 1, "0"),
         ("page 2", 2, 3), ("page 4", 4, 3), ("page 5 past the rows", 5, 3), ("page 10^9", 10 ** 9, 3),
         ("page 10^9+1", 10 ** 9 + 1, 3)]
    for label, page, size in h.keep(forms):
        body = enc(Obj([("page", page), ("pagesize", size)]))
        st, j, stmts = post("/db/pg/list", body)

        def whole_at_least_1(v):
            if isinstance(v, Num):
                return False  # a number node that is no JSON integer: refused or read exactly, see below
            if isinstance(v, str):
                return re.fullmatch(r"\d+", v) is not None and int(v) >= 1
            return isinstance(v, int) and v >= 1

        def exact(v):
            if isinstance(v, Num):
                dv = Decimal(v)
                return int(dv) if dv.is_finite() and abs(dv) < 10 ** 30 and dv == dv.to_integral_value() else None
            return int(v)

        ok = edge_reply(j) and not stmts
        if not ok and isinstance(j, dict) and j.get("code") == 0:
            p, z = exact(page), exact(size)
            valid = p is not None and z is not None and p >= 1 and z >= 1 and \
                (whole_at_least_1(page) or isinstance(page, Num)) and (whole_at_least_1(size) or isinstance(size, Num))
            rows = [int(r.get("id")) for r in j.get("data") or [] if isinstance(r, dict)]
            ok = valid and rows == ids[(p - 1) * z:p * z] and j.get("allcount") == len(ids)
        h.add("db paging", "number value", label, "POST /db/pg/list " + body, ok, str(j)[:160])
    reset_tables(db)


def texts_kind(h):
    s, db = h.svc, h.db
    reset_tables(db)
    texts = h.keep(TEXT_VALUES)
    vt = "VARCHAR(32)"
    tb = ktable(vt)

    def post(path, text):
        off = db.log_size()
        st, j = s.json("POST", path, text)
        return st, j, db.statements(off)

    def key_rows():
        out = db.sql("select hex(k), v from %s order by k" % tb)
        return [tuple(l.split("\t")) for l in out.split("\n") if l]

    # a key x U+FFFD y stored: a text read as U+FFFD would name it
    for road in ["update", "exupdate", "del", "add", "batchupdate"]:
        for label, raw, valid in texts:
            reset_tables(db)
            db.sql("INSERT INTO %s VALUES (UNHEX('78EFBFBD79'), 'r2')" % tb)
            snap0 = snapshot(db)
            before = key_rows()
            # the rows the exact text names under the column's collation (which may fold more than case)
            mine = json_string_bytes(raw).hex().upper() if valid else ""
            named = set(db.sql("select hex(k) from %s where k = convert(unhex('%s') using utf8mb4)" % (tb, mine))
                        .split()) | {mine} if valid else set()
            rec = '{"k":%s,"v":"w"}' % js_text(raw)
            body = {"update": '{"data":%s}' % rec, "batchupdate": '{"list":[%s]}' % rec}.get(road, rec)
            st, j, stmts = post("/db/w_%s/%s" % (tb, road), body)
            after = key_rows()
            dml = [x for x in stmts if not x.startswith("select")]
            others = snapshot_others(snap0, snapshot(db), vt)
            if edge_reply(j):
                # a text that is no Unicode text is refused before any statement; a valid one the server may refuse
                ok = after == before and others and (valid or not dml)
                why = "refused" + ("" if ok else " but changed or sent %s" % dml[:1])
            elif not valid:
                ok, why = False, "taken: %s -> %s stmts %s" % (before, after, dml[:1])
            else:
                ok = others and all(r[0] in named for r in [r for r in before if r not in after] +
                                    [r for r in after if r not in before])
                why = "taken: %s -> %s (named %s)" % (before, after, sorted(named))
            h.add("key %s %s" % (vt, road), "text value", label, "POST /db/w_%s/%s %r" % (tb, road, body), ok,
                  "%s reply %s" % (why, str(j)[:100]))
    reset_tables(db)
    # a value, a quoted and a like condition, a member name, a statement's argument
    for label, raw, valid in texts:
        for road, path, body, check in [
            ("db update value", "/db/w1/update", '{"data":{"id":1,"note":%s}}' % js_text(raw), "note"),
            ("db quoted condition", "/db/q0/list", '{"args":{"name":%s}}' % js_text(raw), "rows"),
            ("db like condition", "/db/lk/list", '{"args":{"name":%s}}' % js_text(raw), "rows"),
            ("db del member name", "/db/w1/del", '{"id":1,%s:1}' % js_text(raw), "same"),
            ("db exec argument", "/db/xn/exec", '{"args":{"id":1,"note":%s}}' % js_text(raw), "note"),
            ("control plug id do", "/plug/db/do",
             '{"datasource":"hv","exec_resid":"cx","args":{"id":"1","note":%s}}' % js_text(raw), "note"),
        ]:
            reset_tables(db)
            snap0 = snapshot(db)
            st, j, stmts = post(path, body)
            dml = [x for x in stmts if not x.startswith("select")]
            if edge_reply(j) or (400 <= st < 500):
                ok = snapshot(db) == snap0 and not dml
                why = "refused" + ("" if ok else " but changed")
            elif not valid:
                ok, why = False, "taken: stmts %s reply %s" % (stmts[:1], str(j)[:80])
            elif check == "note":
                got = db.sql("select hex(note) from t1 where id = 1").strip()
                ok = got == json_string_bytes(raw).hex().upper()
                why = "note %s" % got
            elif check == "rows":
                ok = isinstance(j, dict) and j.get("code") == 0 and j.get("data") == []
                why = "reply %s" % str(j)[:80]
            else:
                ok, why = True, "taken"
            h.add(road, "text value", label, "POST %s %r" % (path, body), ok, why)
    reset_tables(db)
    # /sys/cmd: an item's id, type and a setting
    for label, raw, valid in texts:
        for member, body in [("id", '{"id":%s,"type":"net.tcpsvr","conf":{"addr":"127.0.0.1:0"}}' % js_text(raw)),
                             ("type", '{"id":"tx1","type":%s,"conf":{"addr":"127.0.0.1:0"}}' % js_text(raw)),
                             ("conf", '{"id":"tx1","type":"net.tcpsvr","conf":{"addr":"127.0.0.1:0","note":%s}}'
                              % js_text(raw))]:
            before = set(h.ids())
            st, j = s.json("POST", "/sys/cmd", body)
            made = set(h.ids()) - before
            for m in made:
                s.call("POST", "/sys/cmd", json.dumps({"id": m, "type": "NONE"}, ensure_ascii=False))
            errc = j.get("errcode", 0) if isinstance(j, dict) else 0
            refused = (st >= 400 or errc not in (0, None)) and not made
            ok = refused or (valid and st == 200)
            h.add("control cmd " + member, "text value", label, "POST /sys/cmd %r" % body, ok,
                  "status %d made %s reply %s" % (st, sorted(made), str(j)[:80]))


Harness.numbers = numbers_kind
Harness.texts = texts_kind


# ----------------------------------------------------------------- main

HOST_KINDS = ("headers", "bodies", "places", "keys", "methods", "logs", "dbbody", "handshake", "ctrlbody", "settings",
              "numbers", "texts")

def report(cases, opened):
    cells = {}
    for c in cases:
        cell = cells.setdefault((c.road, c.kind), [0, 0, 0, None])
        cell[0] += 1
        if c.verdict == "holding":
            cell[1] += 1
        else:
            cell[2] += 1
            if cell[3] is None:
                cell[3] = c
    w = max([len(r) for r, k in cells] + [10])
    print("%-*s  %-18s %6s %8s %9s" % (w, "road", "variant kind", "cases", "holding", "findings"))
    unnamed = 0
    for (road, kind), (n, h, f, first) in sorted(cells.items()):
        mark = ""
        if f:
            why = opened.get((road, kind))
            mark = "  open: " + why if why else ""
            unnamed += 0 if why else 1
        print("%-*s  %-18s %6d %8d %9d%s" % (w, road, kind, n, h, f, mark))
        if first:
            print("%*s  first: [%s] %s\n%*s         -> %s" % (w, "", first.label, first.request.replace("\r\n", "\\r\\n")
                                                           [:220], w, "", first.detail[:220]))
    tot = [sum(c[i] for c in cells.values()) for i in range(3)]
    print("%-*s  %-18s %6d %8d %9d" % (w, "all", "", tot[0], tot[1], tot[2]))
    return unnamed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qrv2dir", required=True)
    ap.add_argument("--sample", type=int, default=0, help="at most this many variants per road and kind")
    ap.add_argument("--seed", type=int, default=8)
    ap.add_argument("--kinds", default="", help=",".join(HOST_KINDS) + ",budget (all by default)")
    ap.add_argument("--nofile", type=int, default=1024)
    ap.add_argument("--rss-bound-mb", type=int, default=400)
    ap.add_argument("--fragment-mb", type=int, default=15)
    ap.add_argument("--findings", action="store_true", help="list every finding after the table")
    ap.add_argument("--open", default="", help="findings named as open: road<TAB>kind<TAB>why per line")
    a = ap.parse_args()
    a.qrv2dir = os.path.abspath(a.qrv2dir)
    kinds = [k for k in a.kinds.split(",") if k]
    opened = {}
    if a.open:
        for line in open(a.open):
            p = line.rstrip("\n").split("\t")
            if len(p) >= 3 and not line.startswith("#"):
                opened[(p[0], p[1])] = p[2]
    root = tempfile.mkdtemp(prefix="host-variants.", dir=os.environ.get("TMPDIR"))
    db = svc = None
    cases = []
    try:
        want = lambda k: not kinds or k in kinds
        if any(want(k) for k in HOST_KINDS):
            db = Mariadb(root) if any(want(k) for k in DB_KINDS) else None
            if db:
                reset_tables(db)
            svc = Service(a.qrv2dir, os.path.join(root, "svc"), db) if os.makedirs(root + "/svc") is None else None
            h = Harness(svc, db, random.Random(a.seed), a.sample)
            for k in HOST_KINDS:
                if want(k) and (db or k not in DB_KINDS):
                    getattr(h, k)()
            cases += h.cases
            if svc.proc.poll() is not None:
                cases.append(Case("service", "alive", "end", "", "finding", "qrv-2dir ended during the run"))
            svc.stop()
            svc = None
        if want("budget") or any(k.startswith(("websocket", "net.tcpsvr", "http", "gnss", "vrs")) for k in kinds):
            budgets(a.qrv2dir, root, a.nofile, kinds, cases, a.rss_bound_mb, a.fragment_mb)
    finally:
        if svc:
            svc.stop()
        if db:
            db.proc.terminate()
            try:
                db.proc.wait(20)
            except subprocess.TimeoutExpired:
                db.proc.kill()
        shutil.rmtree(root, ignore_errors=True)
    unnamed = report(cases, opened)
    if not cases:
        print("host-variants: no case ran", file=sys.stderr)
        return 1
    if a.findings:
        for c in cases:
            if c.verdict != "holding":
                print("finding: %s | %s | %s | %s -> %s" % (c.road, c.kind, c.label, c.request.replace("\r\n", "\\r\\n")[:200],
                                                          c.detail[:200]))
    return 1 if unnamed else 0


if __name__ == "__main__":
    sys.exit(main())
