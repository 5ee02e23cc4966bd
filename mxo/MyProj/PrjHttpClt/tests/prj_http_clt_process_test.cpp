// Certificate checks of the HTTPS calls against a local TLS peer whose
// certificate the openssl program makes.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "MyProj/PrjHttpClt/PrjHttpClt.h"
#include "whttp/HttpClient.h"
#include "test_services.h"

namespace prjhttpclt {
namespace {

// A TLS peer with a certificate of its own for 127.0.0.1, trusted only when
// the test points the client at it. Answers each connection with "{}".
class LocalTls {
 public:
  LocalTls() : acc_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    std::string tmpl = testsupport::TempPattern("tls_peer_");
    dir_ = ::mkdtemp(tmpl.data());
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
    testsupport::RemoveTree(dir_);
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
