/*
 * Drives a real HTTP server over loopback with curl and a Python client and checks the status
 * lines, headers and bodies that come back. The suite fixture builds one DemoServer before the
 * first test and deletes it after the last, so the tests share its routes, its files and the
 * process-wide settings. Requests run as shell commands through RunCmd, whose captured output
 * holds headers and body together; BodyOf cuts them apart. A test that changes process-wide state,
 * such as the proxy list, has to put it back before it ends.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/wrapper/SuperValue.h"
#include "demo_server_support.h"
#include "test_services.h"
#include "sanitizers.h"

namespace demo {
namespace {

class DemoCurl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { srv_ = new DemoServer(); }
  static void TearDownTestSuite() {
    delete srv_;
    srv_ = nullptr;
  }
  void SetUp() override {
    REQUIRE_TOOL(HaveTool("curl"), "curl");
  }
  // headers and body of one exchange
  std::string Curl(const std::string& args, const std::string& path) {
    // -i puts the response headers in front of the body, and -s drops the progress meter. The URL
    // stands in single quotes so that ? and & reach curl unchanged. args is pasted in raw, so it
    // can carry several options with their own quotes.
    return RunCmd("curl -s -i --max-time " + std::to_string(10 * testsupport::kWaitCeilingScale) + " " + args + " '" +
                  srv_->Url(path) + "'");
  }
  static std::string BodyOf(const std::string& resp) {
    // The first blank line ends the headers. With -L or an interim 100 reply the output holds
    // several header blocks, so such callers first cut from the last "HTTP/1.1". Without a blank
    // line the result is empty, the same as for an empty body.
    size_t p = resp.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : resp.substr(p + 4);
  }
  static DemoServer* srv_;
};
DemoServer* DemoCurl::srv_ = nullptr;

TEST_F(DemoCurl, ExactPrefixAndNotFound) {
  std::string r = Curl("", "/plug/status?type=99");
  EXPECT_NE(r.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_EQ(BodyOf(r), "{\"code\":0,\"type\":99}");
  // /plug/ takes the paths below it that have no entry of their own. /plug/status is registered
  // without a trailing slash, so it matches exactly, and /plug/status/x falls back to the prefix
  // handler.
  EXPECT_EQ(BodyOf(Curl("", "/plug/xyz")), "prefix:/plug/xyz");
  EXPECT_EQ(BodyOf(Curl("", "/plug/status/x")), "prefix:/plug/status/x");
  r = Curl("", "/plu");
  EXPECT_NE(r.find("HTTP/1.1 404"), std::string::npos);
  EXPECT_NE(r.find("X-Content-Type-Options: nosniff"), std::string::npos);
  EXPECT_EQ(BodyOf(r), "404 page not found\n");
}

TEST_F(DemoCurl, UncleanPathsRedirectAndNeverLeaveTheRoot) {
  // --path-as-is keeps curl from resolving the dot segments itself; without it the server would
  // get the clean path and have nothing to redirect.
  std::string r = Curl("--path-as-is", "/plug/../plug/./status?type=1");
  EXPECT_NE(r.find("HTTP/1.1 301"), std::string::npos);
  EXPECT_NE(r.find("Location: /plug/status?type=1"), std::string::npos);
  r = Curl("--path-as-is -L", "/files/sub/../../files/small.txt");
  // -L prints one header block per hop, so the last one belongs to the reply that carries the
  // file.
  EXPECT_EQ(BodyOf(r.substr(r.rfind("HTTP/1.1"))), "hello\n");
  // Encoded dots, encoded slashes and a doubled slash. The status may be anything; what counts is
  // that no text of the system account file comes back.
  for (const char* p : {"/files/%2e%2e/%2e%2e/etc/passwd", "/files/..%2f..%2fetc/passwd", "/files//etc/passwd"}) {
    r = Curl("--path-as-is -L", p);
    EXPECT_EQ(r.find("root:"), std::string::npos) << p;
  }
}

TEST_F(DemoCurl, FileRangesConditionsAndHead) {
  std::string r = Curl("-r 0-99", "/files/f.bin");
  EXPECT_NE(r.find("HTTP/1.1 206"), std::string::npos);
  EXPECT_NE(r.find("Content-Range: bytes 0-99/1000"), std::string::npos);
  EXPECT_EQ(BodyOf(r).size(), 100u);
  // The file has 1000 bytes, so its last offset is 999 and a range from 1000 on selects nothing.
  // The reply then states just the total size.
  r = Curl("-r 1000-", "/files/f.bin");
  EXPECT_NE(r.find("HTTP/1.1 416"), std::string::npos);
  EXPECT_NE(r.find("Content-Range: bytes */1000"), std::string::npos);
  r = Curl("-r 0-99,200-299", "/files/f.bin");
  size_t cl = r.find("Content-Length: ");
  ASSERT_NE(cl, std::string::npos);
  // Two ranges come with part headers and boundaries around the data, so the declared length is
  // compared with the bytes received, not with 200. 16 is the length of "Content-Length: ".
  EXPECT_EQ(std::stoul(r.substr(cl + 16)), BodyOf(r).size());
  // This date is 1700000000 in Unix seconds, the modification time DemoServer gives f.bin. An
  // equal time counts as not modified.
  r = Curl("-H 'If-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT'", "/files/f.bin");
  EXPECT_NE(r.find("HTTP/1.1 304"), std::string::npos);
  EXPECT_EQ(r.find("Content-Type"), std::string::npos);
  r = Curl("-I", "/files/f.bin");
  EXPECT_NE(r.find("Content-Length: 1000"), std::string::npos);
  EXPECT_EQ(BodyOf(r), "");
  r = Curl("", "/files/sub?x=1");
  // A folder asked for without its slash is redirected to a relative target, and the query goes
  // along.
  EXPECT_NE(r.find("Location: sub/?x=1"), std::string::npos);
  r = Curl("", "/json/");
  EXPECT_NE(r.find("\"szie\":1000"), std::string::npos);
  EXPECT_NE(r.find("\"name\":\"a&amp;b.txt\""), std::string::npos);
}

TEST_F(DemoCurl, TablePageKeepsScriptTextsInsideTheLiteral) {
  std::string page = BodyOf(Curl("", "/table"));
  EXPECT_EQ(whttp::DetectContentType(page), "text/html; charset=utf-8");
  size_t scripts = 0;
  for (size_t p = page.find("</script>"); p != std::string::npos; p = page.find("</script>", p + 1)) ++scripts;
  // The row text has two closing script tags of its own, so a page that held them raw would count
  // four.
  EXPECT_EQ(scripts, 2u);
  // the literal decodes back to the rows text
  size_t a = page.find("var rowsText = \"") + 16, b = page.find("\";", a);
  // Two parses are needed: the cut piece, put back in quotes, reads as a JSON string, and the
  // value of that string is itself the JSON array of rows.
  auto lit = wrapper::NewSVFromBuf("\"" + page.substr(a, b - a) + "\"");
  ASSERT_TRUE(lit.ok());
  auto rows = wrapper::NewSVFromBuf(lit.value->String());
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows.value->ValueByIndex(0).StringByName("a", ""), "</script><script>alert(1)</script>");
}

TEST_F(DemoCurl, LargeBodyAfterContinue) {
  // curl asks for "100 Continue" on bodies above 1 KiB and sends the body
  // unasked only after its wait: with a wait longer than a loaded machine's
  // exchange, one that ends before it had the answer
  const int waitMs = 1000 * testsupport::kWaitCeilingScale;
  // type stands behind the 5000 bytes of padding, so a reply with 3 shows that the body was read
  // to its end.
  std::string body = "{\"pad\":\"" + std::string(5000, 'p') + "\",\"type\":3}";
  // The file lies beside the served folder, not in it, and the process id keeps parallel runs
  // apart.
  std::string file = srv_->Root() + "/../body.json." + std::to_string(::getpid());
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before curl opens it.
  std::ofstream(file) << body;
  auto t0 = std::chrono::steady_clock::now();
  std::string r = Curl("--expect100-timeout " + std::to_string(waitMs / 1000) +
                           " -H 'Content-Type: application/json' --data-binary @" + file,
                       "/plug/status");
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  std::remove(file.c_str());
  EXPECT_EQ(BodyOf(r.substr(r.rfind("HTTP/1.1"))), "{\"code\":0,\"type\":3}");
  EXPECT_LT(ms, waitMs);
}

TEST_F(DemoCurl, FailingHandlerDoesNotStopTheServer) {
  testsupport::TempCwd cwd;  // failures are dumped into log/ of the working folder
  Curl("", "/boom");
  EXPECT_EQ(BodyOf(Curl("", "/plug/status")), "{\"code\":0,\"type\":0}");
}

TEST_F(DemoCurl, ForwardedForOnlyFromTrustedProxy) {
  // No proxy is listed yet, so the header is ignored and the socket address comes back with its
  // port. rfind at position 0 tests for a prefix.
  std::string r = BodyOf(Curl("-H 'X-Forwarded-For: 203.0.113.9'", "/addr"));
  EXPECT_EQ(r.rfind("127.0.0.1:", 0), 0u) << r;
  // The server runs in this process, so the list applies to the next request. It is emptied right
  // after the exchange, as later tests share it.
  prjhttp::SetTrustedProxies({"127.0.0.1"});
  r = BodyOf(Curl("-H 'X-Forwarded-For: 203.0.113.9, 10.1.1.1'", "/addr"));
  prjhttp::SetTrustedProxies({});
  EXPECT_EQ(r, "203.0.113.9");
}

TEST_F(DemoCurl, PythonClientKeepsTheConnection) {
  REQUIRE_TOOL(HaveTool("python3"), "python3");
  std::string addr = srv_->Url("");
  addr = addr.substr(7);
  std::string host = addr.substr(0, addr.find(':')), port = addr.substr(addr.find(':') + 1);
  // All four requests go through one HTTPConnection object. http.client wants a reply read to its
  // end before the next request is sent, hence the read() in each step.
  std::string py =
      "import http.client\n"
      "c = http.client.HTTPConnection('" + host + "', " + port + ", timeout=" +
      std::to_string(10 * testsupport::kWaitCeilingScale) + ")\n"
      "out = []\n"
      "for p in ['/plug/status', '/files/small.txt', '/plu']:\n"
      "    c.request('GET', p)\n"
      "    r = c.getresponse()\n"
      "    out.append('%d %s' % (r.status, r.read().decode()))\n"
      "c.request('POST', '/plug/status', body='{\"type\":5}', headers={'Content-Type': 'application/json'})\n"
      "r = c.getresponse()\n"
      "out.append('%d %s' % (r.status, r.read().decode()))\n"
      "print('|'.join(out), end='')\n";
  int rc = 0;
  // The quoted PYEOF marker keeps the shell from expanding anything in the script, which uses both
  // kinds of quotes. py must end in a newline so that the closing marker stands on a line of its
  // own.
  std::string got = RunCmd("python3 -c \"$(cat <<'PYEOF'\n" + py + "PYEOF\n)\"", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got, "200 {\"code\":0,\"type\":0}|200 hello\n|404 404 page not found\n|200 {\"code\":0,\"type\":5}");
}

}  // namespace
}  // namespace demo
