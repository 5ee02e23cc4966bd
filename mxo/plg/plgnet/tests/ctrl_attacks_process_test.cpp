// The control API under attack from a real curl and Python on 127.0.0.1:
// cross-site pages, rebound host names, roots that lead out, uploads by any
// method, the change list as an oracle, bodies sent without the credential.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "MyProj/PrjHttpClt/tests/local_peer.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plgnet_fixture.h"
#include "proc_stats.h"
#include "test_services.h"
#include "sanitizers.h"

namespace plgnettest {
namespace {

namespace fs = std::filesystem;

std::string Sh(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  return out;
}

std::string Port() { return Base().substr(Base().rfind(':') + 1); }

// curl -i: the status of the last reply (after any "100 Continue") and its body
Reply Curl(const std::string& args, const std::string& path) {
  std::string out = Sh("curl -sS -i --max-time 20 " + args + " '" + Base() + path + "' 2>&1");
  Reply r;
  size_t at = 0;
  for (;;) {
    size_t p = out.find("HTTP/1.1 ", at);
    if (p == std::string::npos) break;
    int st = std::atoi(out.c_str() + p + 9);
    size_t end = out.find("\r\n\r\n", p);
    if (end == std::string::npos) break;
    at = end + 4;
    if (st == 100) continue;
    r.status = st;
    r.body = out.substr(at);
    std::string head = out.substr(p, end - p);
    size_t l = head.find("\r\n");
    while (l != std::string::npos) {
      size_t nl = head.find("\r\n", l + 2);
      std::string line = head.substr(l + 2, nl == std::string::npos ? std::string::npos : nl - l - 2);
      if (auto c = line.find(':'); c != std::string::npos)
        r.hdr.Add(line.substr(0, c), line.substr(c + 1 + (line.size() > c + 1 && line[c + 1] == ' ')));
      l = nl;
    }
    break;
  }
  if (r.status == 0) r.body = out;
  return r;
}

std::string Py(const std::string& script) {
  return Sh(testsupport::kPythonPeerCmd + " - 2>&1 <<'PYEOF'\n" + script + "PYEOF\n");
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

void SetCredential(const std::string& conf) {
  ASSERT_FALSE(Apply(R"({"id":"ctl","type":"net.http.plgctrl","conf":)" + conf + "}").err);
}
void ClearCredential() { SetCredential(R"({"auth-token":"","auth-user":"","auth-password":"","allow-origins":[]})"); }

class Attacks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_FALSE(Apply(R"({"id":"atk_do","type":"test.http.doonly"})").err); }
  void TearDown() override { ClearCredential(); }
};

TEST_F(Attacks, CrossSitePagesAndReboundNamesCannotControlTheHost) {
  ASSERT_FALSE(plgnet::ControlCredentialConfigured());
  const std::string etc = Quote(R"({"id":"atk_etc","type":"net.http.filesvr","conf":{"pattern":"/etc_files/","path":"/etc"}})");
  const std::string json = "-H 'Content-Type: application/json' ";
  struct Case {
    const char* what;
    std::string args;
    std::string path;
    int status;
  } refused[] = {
      {"text/plain from a page of evil.example (no preflight)",
       "-H 'Content-Type: text/plain' -H 'Origin: http://evil.example' -H 'Host: evil.example' --data " + etc, "/sys/cmd", 403},
      {"JSON from a foreign page", json + "-H 'Origin: http://evil.example' --data " + etc, "/sys/cmd", 403},
      {"another local web app", json + "-H 'Origin: http://127.0.0.1:3000' --data " + etc, "/sys/cmd", 403},
      {"a sandboxed frame", json + "-H 'Origin: null' --data " + etc, "/sys/cmd", 403},
      {"a rebound name without Origin", json + "-H 'Host: evil.example:" + Port() + "' --data " + etc, "/sys/cmd", 403},
      {"text/plain from curl", "-H 'Content-Type: text/plain' --data " + etc, "/sys/cmd", 415},
      {"a form body", "--data " + etc, "/sys/cmd", 415},
      {"an image GET of a do action", "-H 'Sec-Fetch-Site: cross-site'", "/plug/atk_do/do", 403},
      {"a reload from a foreign page", "-X POST -H 'Origin: http://evil.example'", "/sys/reload", 403},
      // a Host without a port names port 80 (a service there, or behind a proxy)
      {"another local web app against port 80", json + "-H 'Host: 127.0.0.1' -H 'Origin: http://127.0.0.1:3000' --data " + etc,
       "/sys/cmd", 403},
      {"a page on port 80 against another port", json + "-H 'Origin: http://127.0.0.1' --data " + etc, "/sys/cmd", 403},
      {"an https page of the same name", json + "-H 'Host: 127.0.0.1' -H 'Origin: https://127.0.0.1' --data " + etc,
       "/sys/cmd", 403},
      {"an https page on port 80", json + "-H 'Host: 127.0.0.1' -H 'Origin: https://127.0.0.1:80' --data " + etc,
       "/sys/cmd", 403},
  };
  for (const auto& c : refused) {
    Reply r = Curl(c.args, c.path);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_FALSE(r.hdr.Has("Access-Control-Allow-Origin")) << c.what;
  }
  EXPECT_TRUE(plgbase::FindPluginByID("atk_etc").IsNone());
  EXPECT_EQ(Curl("", "/etc_files/shadow").status, 404);

  // what local tools and the host's own pages send keeps working
  const std::string ok = Quote(R"({"id":"atk_ok","type":"test.http.doonly"})");
  const std::string self = "http://127.0.0.1:" + Port();
  struct Legit {
    const char* what;
    std::string args;
    std::string path;
    std::string body;
  } legit[] = {
      {"curl with JSON", json + "--data " + ok, "/sys/cmd", ""},
      {"a page of the host itself", json + "-H 'Origin: " + self + "' -H 'Sec-Fetch-Site: same-origin' --data " + ok, "/sys/cmd", ""},
      {"localhost by name", json + "-H 'Host: localhost:" + Port() + "' -H 'Origin: http://localhost:" + Port() + "' --data " + ok,
       "/sys/cmd", ""},
      {"a page of a host on port 80", json + "-H 'Host: localhost' -H 'Origin: http://localhost' --data " + ok, "/sys/cmd", ""},
      {"port 80 written on one side only", json + "-H 'Host: localhost:80' -H 'Origin: http://localhost' --data " + ok,
       "/sys/cmd", ""},
      {"a typed URL", "-H 'Sec-Fetch-Site: none'", "/plug/atk_do/do", "done"},
      {"curl GET of a do action", "", "/plug/atk_do/do", "done"},
      {"a reload without body", "-X POST", "/sys/reload", "{\"code\":0}"},
  };
  for (const auto& c : legit) {
    Reply r = Curl(c.args, c.path);
    EXPECT_EQ(r.status, 200) << c.what << ": " << r.body;
    if (!c.body.empty()) EXPECT_EQ(r.body, c.body) << c.what;
  }
  EXPECT_FALSE(plgbase::FindPluginByID("atk_ok").IsNone());
  (void)Apply(R"({"id":"atk_ok","type":"NONE"})");

  // origins of the operator's own UI are let in when configured, and only then
  SetCredential(R"({"allow-origins":["http://ui.example:8080/"]})");
  EXPECT_EQ(Curl("-X POST -H 'Origin: http://ui.example:8080'", "/sys/reload").status, 200);
  EXPECT_EQ(Curl("-X POST -H 'Origin: http://ui.example:8081'", "/sys/reload").status, 403);
  SetCredential(R"({"caption":"test"})");  // an item without the key keeps the list
  EXPECT_EQ(Curl("-X POST -H 'Origin: http://ui.example:8080'", "/sys/reload").status, 200);
  SetCredential(R"({"allow-origins":""})");
  EXPECT_EQ(Curl("-X POST -H 'Origin: http://ui.example:8080'", "/sys/reload").status, 403);
  // a name of this host that peers use, listed by the operator
  EXPECT_EQ(Curl("-X POST -H 'Host: gnss.example:" + Port() + "'", "/sys/reload").status, 403);
  SetCredential(R"({"allow-hosts":"gnss.example, other.example"})");
  EXPECT_EQ(Curl("-X POST -H 'Host: gnss.example:" + Port() + "'", "/sys/reload").status, 200);
  SetCredential(R"({"allow-hosts":[]})");
  EXPECT_EQ(Curl("-X POST -H 'Host: gnss.example:" + Port() + "'", "/sys/reload").status, 403);
}

TEST_F(Attacks, RootsNeverLeadOutOfTheirFolder) {
  TempDir d, outside;
  d.Write("pub/ok.txt", "fine");
  outside.Write("secret.txt", "outside");
  fs::create_symlink("/etc", d.path() + "/pub/etc");
  fs::create_symlink(outside.path() + "/secret.txt", d.path() + "/pub/secret.txt");
  fs::create_symlink("/proc/self/root", d.path() + "/pub/sysroot");
  fs::create_directories(d.path() + "/up");
  fs::create_symlink(outside.path(), d.path() + "/up/esc");

  // folders that are or expose the whole file system are refused as roots
  for (const char* path : {"/proc", "/proc/self/root", "/", ""}) {
    auto r = Apply(std::string(R"({"id":"atk_fs","type":"net.http.filesvr","conf":{"pattern":"/atk_fs/","path":")") + path +
                   R"("}})");
    EXPECT_TRUE(r.err) << path;
    EXPECT_EQ(Curl("", "/atk_fs/self/environ").status, 404) << path;
    EXPECT_EQ(Curl("", "/atk_fs/etc/hostname").status, 404) << path;
    (void)Apply(R"({"id":"atk_fs","type":"NONE"})");
  }
  SetCredential(R"({"webrootpath":"/proc"})");
  EXPECT_EQ(Curl("", "/self/environ").status, 404);
  SetCredential(R"({"webrootpath":""})");

  // links inside a root are followed only while they stay inside
  ASSERT_FALSE(Apply(R"({"id":"atk_fs","type":"net.http.filesvr","conf":{"pattern":"/atk_fs/","path":")" + d.path() +
                     R"(/pub"}})").err);
  EXPECT_EQ(Curl("", "/atk_fs/ok.txt").body, "fine");
  for (const char* p : {"/atk_fs/etc/hostname", "/atk_fs/secret.txt", "/atk_fs/sysroot/etc/hostname"}) {
    Reply r = Curl("", p);
    EXPECT_EQ(r.status, 403) << p << " " << r.body;
    EXPECT_EQ(r.body.find("outside"), std::string::npos) << p;
  }
  (void)Apply(R"({"id":"atk_fs","type":"NONE"})");

  // upload writes follow the same rule, for the file and its copy
  ASSERT_FALSE(Apply(R"({"id":"atk_up","type":"net.http.fileupload","conf":{"pattern":"/atk_up","root":")" + d.path() +
                     R"(/up","json-respflag":1}})").err);
  std::ofstream(d.path() + "/src.txt") << "payload";
  Reply w = Curl("-F upfile=@" + d.path() + "/src.txt", "/atk_up?filename=esc/evil.txt");
  EXPECT_NE(w.body.find("存储文件异常"), std::string::npos) << w.body;
  w = Curl("-F upfile=@" + d.path() + "/src.txt -F copyfile=esc/copy.txt", "/atk_up?filename=in.txt");
  EXPECT_NE(w.body.find("\"code\":0"), std::string::npos) << w.body;
  EXPECT_FALSE(fs::exists(outside.path() + "/evil.txt"));
  EXPECT_FALSE(fs::exists(outside.path() + "/copy.txt"));
  EXPECT_TRUE(fs::exists(d.path() + "/up/in.txt"));
  (void)Apply(R"({"id":"atk_up","type":"NONE"})");
}

TEST_F(Attacks, UploadsArePostOrPutUnderTheCredential) {
  TempDir d;
  std::ofstream(d.path() + "/f.txt") << "new";
  ASSERT_FALSE(Apply(R"({"id":"atk_up2","type":"net.http.fileupload","conf":{"pattern":"/atk_up2","root":")" + d.path() +
                     R"(/store/","json-respflag":1}})").err);
  const std::string file = "-F upfile=@" + d.path() + "/f.txt ";
  // no credential: a foreign page cannot upload, local curl can as today
  EXPECT_EQ(Curl(file + "-H 'Origin: http://evil.example'", "/atk_up2?filename=a.txt").status, 403);
  EXPECT_FALSE(fs::exists(d.path() + "/store/a.txt"));
  EXPECT_EQ(Curl(file + "-X GET", "/atk_up2?filename=a.txt").status, 405);
  EXPECT_FALSE(fs::exists(d.path() + "/store/a.txt"));
  EXPECT_EQ(Curl(file, "/atk_up2?filename=a.txt").status, 200);
  EXPECT_TRUE(fs::exists(d.path() + "/store/a.txt"));

  SetCredential(R"({"auth-token":"up-T0k"})");
  const std::string bearer = "-H 'Authorization: Bearer up-T0k' ";
  struct Case {
    std::string args;
    int status;
    bool stored;
  } cases[] = {
      {file + "-X GET", 401, false},       {file + "-X GET " + bearer, 405, false}, {file + "-X PATCH", 401, false},
      {file, 401, false},                  {file + bearer, 200, true},              {file + "-X PUT " + bearer, 200, true},
      {"-I " + bearer, 405, false},        {"-X OPTIONS", 204, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "b" + std::to_string(++n) + ".txt";
    Reply r = Curl(c.args, "/atk_up2?filename=" + name);
    EXPECT_EQ(r.status, c.status) << c.args << " " << r.body;
    EXPECT_EQ(fs::exists(d.path() + "/store/" + name), c.stored) << c.args;
  }
  (void)Apply(R"({"id":"atk_up2","type":"NONE"})");
}

TEST_F(Attacks, CredentialIsKeptUntilClearedAndItsChangesAreLoggedMasked) {
  std::vector<std::string> msgs;
  {
    LogCapture cap;
    SetCredential(R"({"auth-token":"Qz7w-JK"})");
    msgs = cap.Stop();
  }
  EXPECT_TRUE(anyContains(msgs, "控制接口访问凭据已更改: auth-token (无) -> ****")) << (msgs.empty() ? "" : msgs.back());
  EXPECT_FALSE(anyContains(msgs, "Qz7w-JK"));
  {
    LogCapture cap;
    SetCredential(R"({"caption":"test"})");  // the item without "auth-token"
    msgs = cap.Stop();
  }
  EXPECT_FALSE(anyContains(msgs, "控制接口访问凭据已更改"));
  EXPECT_TRUE(plgnet::ControlCredentialConfigured());
  EXPECT_EQ(Curl("-X POST", "/sys/reload").status, 401);
  EXPECT_EQ(Curl("-X POST -H 'X-Auth-Token: Qz7w-JK'", "/sys/reload").status, 200);

  // the change list is no oracle for the token: its search sees masked text
  const std::string py =
      "import json, urllib.request, urllib.parse\n"
      "base = '" + Base() + "'\n"
      "def rows(s):\n"
      "    u = base + '/plug/changed?json=1&searchval=' + urllib.parse.quote(s)\n"
      "    return [r['id'] for r in json.loads(urllib.request.urlopen(u).read())]\n"
      "hits = [p for p in ['Q', 'Qz', 'Qz7', 'Qz7w', 'Qz7w-J', 'Qz7w-JK', 'w-JK'] if 'ctl' in rows(p)]\n"
      "print('hits=%s ctl=%s' % (hits, 'ctl' in rows('ctl')))\n";
  EXPECT_EQ(Py(py), "hits=[] ctl=True\n");
  plgbase::SetPlgDebugFlag(true);
  Reply shown = Curl("", "/plug/changed?json=1&searchval=ctl");
  plgbase::SetPlgDebugFlag(false);
  EXPECT_NE(shown.body.find("****"), std::string::npos) << shown.body;
  EXPECT_EQ(shown.body.find("Qz7w-JK"), std::string::npos) << shown.body;

  {
    LogCapture cap;
    SetCredential(R"({"auth-token":""})");  // cleared on purpose
    msgs = cap.Stop();
  }
  EXPECT_TRUE(anyContains(msgs, "auth-token **** -> (无)"));
  EXPECT_FALSE(plgnet::ControlCredentialConfigured());
}

// The Python client of the body tests: ask(head, mb, chunked) sends the
// head, then mb MiB of body (in chunks of 1 MiB when chunked), and gives the
// first line of the reply.
std::string AskPy() {
  return "import socket, threading, time\n"
         "def ask(head, body=0, chunked=False):\n"
         "    s = socket.create_connection(('127.0.0.1', " + Port() + "), timeout=" +
         std::to_string(10 * testsupport::kWaitCeilingScale) + ")\n"
         "    s.sendall(head.encode())\n"
         "    try:\n"
         "        chunk = b'x' * (1 << 20)\n"
         "        for _ in range(body):\n"
         "            s.sendall((b'100000\\r\\n' + chunk + b'\\r\\n') if chunked else chunk)\n"
         "    except OSError:\n"
         "        pass\n"
         "    try:\n"
         "        line = s.makefile('rb').readline().decode().strip()\n"
         "    except OSError as e:\n"
         "        line = 'error ' + str(e)\n"
         "    s.close()\n"
         "    return line\n";
}

// Runs the script; its output and how much this process (the server) grew meanwhile.
std::pair<std::string, int64_t> PyGrowth(const std::string& py) {
  const int64_t before = testsupport::ResidentBytes();
  std::string got = Py(py);
  return {got, testsupport::ResidentBytes() - before};
}

TEST_F(Attacks, BodiesAreRefusedOnTheirHeaders) {
  SetCredential(R"({"auth-token":"big-T0k"})");
  // a client that announces 60 MB and sends only the headers still gets its
  // answer: the credential is checked before any body byte is read
  const std::string py = AskPy() +
      "h = 'POST /sys/cmd HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nContent-Type: application/json\\r\\n'\n"
      "t0 = time.time()\n"
      "print(ask(h + 'Content-Length: 60000000\\r\\n\\r\\n'))\n"
      "print(ask(h + 'Authorization: Bearer big-T0k\\r\\nContent-Length: 70000000\\r\\n\\r\\n'))\n"
      "print('fast' if time.time() - t0 < 3 else 'slow')\n"
      "out = []\n"
      "def flood():\n"
      "    out.append(ask(h + 'Content-Length: 62914560\\r\\n\\r\\n', 60))\n"
      "ts = [threading.Thread(target=flood) for _ in range(8)]\n"
      "[t.start() for t in ts]\n"
      "[t.join() for t in ts]\n"
      "print(sorted(set(out)))\n";
  auto [got, grown] = PyGrowth(py);
  EXPECT_EQ(got,
            "HTTP/1.1 401 Unauthorized\nHTTP/1.1 413 Payload Too Large\nfast\n['HTTP/1.1 401 Unauthorized']\n");
  EXPECT_LT(grown, 64LL << 20) << "resident memory grew by " << grown;
}

TEST_F(Attacks, ReadsTakeSmallBodiesOnly) {
  TempDir d;
  d.Write("pub/a.txt", "served");
  ASSERT_FALSE(Apply(R"({"id":"atk_rd","type":"net.http.filesvr","conf":{"pattern":"/atk_rd/","path":")" + d.path() +
                     R"(/pub"}})").err);
  SetCredential(R"({"auth-token":"rd-T0k"})");
  // sixteen unauthenticated reads at once, each announcing and sending 60 MB
  const std::string py = AskPy() +
      "def get(path, extra):\n"
      "    return 'GET ' + path + ' HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nContent-Type: application/json\\r\\n' + extra + '\\r\\n'\n"
      "out = []\n"
      "def flood(path):\n"
      "    out.append(path + ' ' + ask(get(path, 'Content-Length: 62914560\\r\\n'), 60))\n"
      "ts = [threading.Thread(target=flood, args=(p,)) for p in ['/atk_rd/a.txt', '/plug/statuslist?type=99&json=1'] * 8]\n"
      "[t.start() for t in ts]\n"
      "[t.join() for t in ts]\n"
      "print(sorted(set(out)))\n"
      "print(ask(get('/atk_rd/a.txt', 'Transfer-Encoding: chunked\\r\\n'), 2, True))\n"
      "print(ask(get('/atk_rd/a.txt', 'Content-Length: 1000\\r\\n') + 'x' * 1000))\n"
      "print(ask(get('/atk_rd/a.txt', 'Authorization: Bearer rd-T0k\\r\\nContent-Length: 200000\\r\\n') + 'x' * 200000))\n";
  auto [got, grown] = PyGrowth(py);
  EXPECT_EQ(got,
            "['/atk_rd/a.txt HTTP/1.1 413 Payload Too Large', '/plug/statuslist?type=99&json=1 HTTP/1.1 400 Bad Request']\n"
            "HTTP/1.1 413 Payload Too Large\nHTTP/1.1 200 OK\nHTTP/1.1 200 OK\n");
  EXPECT_LT(grown, (64LL << 20) * testsupport::kMemorySlack) << "resident memory grew by " << grown;
  (void)Apply(R"({"id":"atk_rd","type":"NONE"})");
}

TEST_F(Attacks, ConcurrentConnectionsAreCappedBySetting) {
  ASSERT_FALSE(Apply(R"({"id":"atk_ctl","type":"net.http.plgctrl","conf":{"addr":"127.0.0.1:0","max-connections":3}})").err);
  auto* ctl = plgbase::FindPluginByID("atk_ctl").Probe<plgnet::NetHttpPlgCtrl>();
  ASSERT_NE(ctl, nullptr);
  ASSERT_TRUE(testpeer::WaitFor([&] { return !ctl->BoundAddr().empty(); }));
  const std::string port = ctl->BoundAddr().substr(ctl->BoundAddr().rfind(':') + 1);
  // three requests whose bodies are still awaited are not served yet: at the
  // cap a newcomer takes the place of the oldest (503), as of an idle one
  const std::string wait = std::to_string(5 * testsupport::kWaitCeilingScale);
  const std::string py =
      "import select, socket, time\n"
      "def busy():\n"
      "    s = socket.create_connection(('127.0.0.1', " + port + "))\n"
      "    s.sendall(b'POST /sys/cmd HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nContent-Type: application/json\\r\\nContent-Length: 100\\r\\n\\r\\n')\n"
      "    return s\n"
      "held = [busy() for _ in range(3)]\n"
      "time.sleep(0.3)\n"
      "def get():\n"
      "    s = socket.create_connection(('127.0.0.1', " + port + "), timeout=" + wait + ")\n"
      "    s.sendall(b'GET /plug/statuslist?type=99&json=1 HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nConnection: close\\r\\n\\r\\n')\n"
      "    line = s.makefile('rb').readline().decode().strip()\n"
      "    s.close()\n"
      "    return line\n"
      "print(get())\n"
      "cut, _, _ = select.select(held, [], [], " + wait + ")\n"
      "print(cut[0].makefile('rb').readline().decode().strip() if cut else 'none cut')\n"
      "held.remove(cut[0]) if cut else held.pop()\n"
      "time.sleep(0.3)\n"
      "print(get())\n"
      "[s.close() for s in held]\n"
      "time.sleep(0.3)\n"
      "idle = [socket.create_connection(('127.0.0.1', " + port + ")) for _ in range(3)]\n"
      "time.sleep(0.3)\n"
      "print(get())\n";
  EXPECT_EQ(Py(py), "HTTP/1.1 200 OK\nHTTP/1.1 503 Service Unavailable\nHTTP/1.1 200 OK\nHTTP/1.1 200 OK\n");
  ASSERT_FALSE(Apply(R"({"id":"atk_ctl","type":"NONE"})").err);
}

}  // namespace
}  // namespace plgnettest
