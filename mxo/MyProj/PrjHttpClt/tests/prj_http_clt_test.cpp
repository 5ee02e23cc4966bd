#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "MyProj/PrjHttpClt/PrjHttpClt.h"
#include "MyProj/PrjHttpClt/tests/local_peer.h"
#include "whttp/HttpClient.h"
#include "test_services.h"

namespace prjhttpclt {
namespace {

// One peer answering by path: /<status>/<body kind>.
void answer(whttp::ResponseWriter& w, whttp::Request& r) {
  const std::string& p = r.URL.Path;
  auto reply = [&](int status, const std::string& body) {
    w.Hdr().Set("Content-Type", "application/json");
    w.Hdr().Set("X-Peer", "yes");
    w.WriteHeader(status);
    w.Write(body);
  };
  if (p == "/msg") return reply(200, R"({"code":-1,"msg":"用户不存在"})");
  if (p == "/nomsg") return reply(200, R"({"code":-1})");
  if (p == "/textcode") return reply(200, R"({"code":"-1","msg":"as text"})");
  if (p == "/result") return reply(200, R"({"result":1})");
  if (p == "/empty") return reply(200, "");
  if (p == "/notjson") return reply(200, "<html>");
  if (p == "/503") return reply(503, R"({"code":0})");
  if (p == "/404") return reply(404, "gone");
  if (p == "/500") return reply(500, R"({"code":0,"x":"body500"})");
  if (p == "/204") {
    w.WriteHeader(204);
    return;
  }
  if (p == "/ctrl") return reply(200, std::string("{\"code\":0,\"name\":\"a\x01" "b\"}"));
  if (p == "/echo") return reply(200, "{\"method\":\"" + r.Method + "\",\"ct\":\"" + r.Hdr.Get("Content-Type") +
                                          "\",\"body\":" + (r.Body.empty() ? std::string("null") : r.Body) + "}");
  if (p == "/redirect") {
    whttp::Redirect(w, "/result", 302);
    return;
  }
  reply(200, "{}");
}

class HttpCalls : public ::testing::Test {
 protected:
  testpeer::LocalPeer peer{answer};
};

TEST_F(HttpCalls, PostJsonExRepliesTable) {
  struct Case {
    const char* path;
    const char* err;  // "" for success
    bool value;
  } cases[] = {
      {"/msg", "用户不存在", true},
      {"/nomsg", "提取不到错误信息:{\"code\":-1}", true},
      {"/textcode", "as text", true},
      {"/result", "", true},
      {"/empty", "响应数据为空", false},
      {"/503", "503 Service Unavailable", false},
      {"/500", "", true},  // judged by "code" alone
  };
  for (const auto& c : cases) {
    auto [v, err] = PostJsonEx(peer.Url(c.path), R"({"user":"u1"})");
    EXPECT_EQ(err.Msg(), c.err) << c.path;
    EXPECT_EQ(v.HasNode(), c.value) << c.path;
  }
  auto [v, err] = PostJsonEx(peer.Url("/notjson"), "{}");
  EXPECT_EQ(err.Msg().rfind("解析响应数据:<html>, 出现异常:", 0), 0u) << err.Msg();
}

TEST_F(HttpCalls, PostJsonExSendsJsonBody) {
  auto [v, err] = PostJsonEx(peer.Url("/echo"), R"({"a":1})");
  ASSERT_FALSE(err) << err.Msg();
  EXPECT_EQ(v.StringByName("method", ""), "POST");
  EXPECT_EQ(v.StringByName("ct", ""), "application/json");
  EXPECT_EQ(v.IntByPath("body.a", 0), 1);
}

TEST_F(HttpCalls, PostJsonEx2IgnoresCode) {
  auto [v, err] = PostJsonEx2(peer.Url("/msg"), "{}");
  EXPECT_FALSE(err) << err.Msg();
  EXPECT_EQ(v.AsInt64("code", 0), -1);
  EXPECT_EQ(PostJsonEx2(peer.Url("/503"), "{}").second.Msg(), "503 Service Unavailable");
}

TEST_F(HttpCalls, GetUrlAsJSONCleansControlCharacters) {
  auto [v, err] = GetUrlAsJSON(peer.Url("/ctrl"));
  ASSERT_FALSE(err) << err.Msg();
  EXPECT_EQ(v.StringByName("name", ""), "a b");
  auto [v2, err2] = GetUrlAsJSON(peer.Url("/msg"));
  EXPECT_EQ(err2.Msg(), "用户不存在");
  EXPECT_TRUE(v2.HasNode());
  EXPECT_EQ(GetUrlAsJSON(peer.Url("/404")).second.Msg(), "404 Not Found");
  auto [v3, err3] = GetUrlAsJSON(peer.Url("/redirect"));
  EXPECT_FALSE(err3);
  EXPECT_EQ(v3.AsInt64("result", 0), 1);
}

TEST_F(HttpCalls, StatusRulesOfThePlainCalls) {
  EXPECT_EQ(GetUrl(peer.Url("/500")).first, R"({"code":0,"x":"body500"})");
  EXPECT_FALSE(GetUrl(peer.Url("/500")).second);
  EXPECT_EQ(GetUrl(peer.Url("/404")).second.Msg(), "404 Not Found");
  EXPECT_EQ(PostRawBuf(peer.Url("/204"), "x", "text/plain").second.Msg(), "204 No Content");
  EXPECT_EQ(PostRawBuf(peer.Url("/result"), "x", "text/plain").first, R"({"result":1})");
  // the two plain calls give the body whatever the status
  EXPECT_EQ(whttp::HttpGet(peer.Url("/404")).first, "gone");
  auto [body, err] = whttp::DefaultHttpPostString(peer.Url("/echo"), "text/x-test", "{\"k\":2}");
  ASSERT_FALSE(err);
  EXPECT_NE(body.find("text/x-test"), std::string::npos);
}

TEST_F(HttpCalls, TransportFailureIsAnError) {
  std::string dead;
  {
    testpeer::LocalPeer gone{answer};
    dead = gone.Url("/result");
  }
  auto [v, err] = PostJsonEx(dead, "{}");
  EXPECT_TRUE(err);
  EXPECT_FALSE(v.HasNode());
  // only http and https are spoken
  EXPECT_TRUE(whttp::HttpGet("file:///etc/passwd").second);
}

TEST_F(HttpCalls, ForwardCarriesStatusHeadersAndBody) {
  testpeer::LocalPeer front{[&](whttp::ResponseWriter& w, whttp::Request& r) {
    if (auto e = DoHttpForward(peer.Url("/404"), w, r)) whttp::Error(w, e.Msg(), 502);
  }};
  whttp::ClientRequest rq;
  rq.Url = front.Url("/any");
  whttp::ClientReply rp;
  ASSERT_FALSE(whttp::ClientDo(whttp::ClientKind::Shared, rq, rp));
  EXPECT_EQ(rp.Status, 404);
  EXPECT_EQ(rp.Body, "gone");
  EXPECT_EQ(rp.Hdr.Get("X-Peer"), "yes");
}

// A TLS peer with a certificate of its own for 127.0.0.1, trusted only when
// the test points the client at it. Answers each connection with "{}".
class LocalTls {
 public:
  LocalTls() : acc_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    char tmpl[] = "/tmp/tls_peer_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                            "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                            dir_ + "/k.pem -out " + dir_ + "/c.pem >/dev/null 2>&1";
    ok_ = std::system(cmd.c_str()) == 0;
    if (!ok_) return;
    ctx_.use_certificate_chain_file(dir_ + "/c.pem");
    ctx_.use_private_key_file(dir_ + "/k.pem", boost::asio::ssl::context::pem);
    th_ = std::thread([this] {
      for (;;) {
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket s(io_);
        acc_.accept(s, ec);
        if (ec || stop_) return;
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> tls(s, ctx_);
        tls.handshake(boost::asio::ssl::stream_base::server, ec);
        if (ec) continue;
        boost::asio::streambuf buf;
        boost::asio::read_until(tls, buf, "\r\n\r\n", ec);
        if (ec) continue;
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        boost::asio::write(tls, boost::asio::buffer(reply), ec);
      }
    });
  }
  ~LocalTls() {
    boost::system::error_code ec;
    stop_ = true;
    if (th_.joinable()) {
      // wake the blocked accept
      boost::asio::ip::tcp::socket poke(io_);
      poke.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)}, ec);
      th_.join();
    }
    acc_.close(ec);
    whttp::SetClientCAFile("");
    std::filesystem::remove_all(dir_);
  }
  bool ok() const { return ok_; }
  int Port() const { return port_; }
  std::string Cert() const { return dir_ + "/c.pem"; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acc_;
  int port_ = acc_.local_endpoint().port();
  boost::asio::ssl::context ctx_{boost::asio::ssl::context::tls_server};
  std::string dir_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread th_;
};

TEST(HttpsCalls, CertificatesAreVerifiedHostNameIncluded) {
  LocalTls tls;
  REQUIRE_TOOL(tls.ok(), "openssl (for a test certificate)");
  const std::string url = "https://127.0.0.1:" + std::to_string(tls.Port()) + "/";
  // no trusted root signed it
  auto [v0, untrusted] = GetUrlAsJSON(url);
  ASSERT_TRUE(untrusted);
  EXPECT_NE(untrusted.Msg().find("SSL"), std::string::npos) << untrusted.Msg();
  // trusted, and the name matches
  whttp::SetClientCAFile(tls.Cert());
  auto [v1, err1] = GetUrlAsJSON(url);
  EXPECT_FALSE(err1) << err1.Msg();
  EXPECT_TRUE(v1.IsObject());
  // trusted, but issued for another name
  auto [v2, mismatch] = GetUrlAsJSON("https://localhost:" + std::to_string(tls.Port()) + "/");
  EXPECT_TRUE(mismatch);
}

}  // namespace
}  // namespace prjhttpclt
