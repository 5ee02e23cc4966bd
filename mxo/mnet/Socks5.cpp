#include "mnet/Socks5.h"

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "utils/Format.h"

namespace mnet {

namespace {

Error ReadFull(TcpConn& c, uint8_t* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    auto [k, e] = c.Read(p + got, n - got);
    if (e) return e;
    if (k == 0) return utils::NewError(kEOFText);
    got += k;
  }
  return Error();
}

// closes the connection when the handshake outlives its time
class HandshakeGuard {
 public:
  HandshakeGuard(TcpConnPtr c, Duration timeout) : conn_(std::move(c)) {
    th_ = std::thread([this, timeout] {
      std::unique_lock lk(mu_);
      if (!cv_.wait_for(lk, std::chrono::nanoseconds(timeout.ns), [this] { return done_; })) {
        fired_ = true;
        conn_->Close();
      }
    });
  }
  ~HandshakeGuard() { Finish(); }
  // true when the time ran out first
  bool Finish() {
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (th_.joinable()) th_.join();
    return fired_;
  }

 private:
  TcpConnPtr conn_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false, fired_ = false;
  std::thread th_;
};

}  // namespace

std::string Socks5ReplyText(int code) {
  switch (code) {
    case 0: return "succeeded";
    case 1: return "general SOCKS server failure";
    case 2: return "connection not allowed by ruleset";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    case 7: return "command not supported";
    case 8: return "address type not supported";
    default: return utils::Sprintf("unknown reply %d", code);
  }
}

std::pair<TcpConnPtr, Error> DialSocks5(const std::string& proxyAddr, const std::string& target, Duration timeout) {
  const std::string where = "socks5 " + proxyAddr + " -> " + target + ": ";
  std::string host, portText;
  if (!SplitHostPort(target, host, portText) || host.empty())
    return {nullptr, utils::NewError(where + "target needs host and port")};
  unsigned port = 0;
  auto pr = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (pr.ec != std::errc() || pr.ptr != portText.data() + portText.size() || port == 0 || port > 65535)
    return {nullptr, utils::NewError(where + "bad port " + portText)};

  Bytes req = {0x05, 0x01, 0x00};
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(host, ec);
  if (!ec && ip.is_v4()) {
    req.push_back(0x01);
    for (uint8_t b : ip.to_v4().to_bytes()) req.push_back(b);
  } else if (!ec && ip.is_v6()) {
    req.push_back(0x04);
    for (uint8_t b : ip.to_v6().to_bytes()) req.push_back(b);
  } else {
    if (host.size() > 255) return {nullptr, utils::NewError(where + "host name longer than 255 bytes")};
    req.push_back(0x03);
    req.push_back(uint8_t(host.size()));
    req.insert(req.end(), host.begin(), host.end());
  }
  req.push_back(uint8_t(port >> 8));
  req.push_back(uint8_t(port & 0xFF));

  auto dialed = DialTcp("tcp", proxyAddr);
  if (dialed.second) return {nullptr, utils::NewError(where + dialed.second.Msg())};
  TcpConnPtr c = dialed.first;
  HandshakeGuard guard(c, timeout);
  auto fail = [&](const std::string& why) -> std::pair<TcpConnPtr, Error> {
    const bool late = guard.Finish();
    c->Close();
    return {nullptr, utils::NewError(where + (late ? std::string("i/o timeout") : why))};
  };

  static const uint8_t kHello[] = {0x05, 0x01, 0x00};
  if (auto [n, e] = c->Write(ByteView(kHello, sizeof kHello)); e) return fail("greeting: " + e.Msg());
  uint8_t sel[2];
  if (auto e = ReadFull(*c, sel, 2)) return fail("greeting reply: " + e.Msg());
  if (sel[0] != 0x05) return fail(utils::Sprintf("not a SOCKS5 proxy (version %d)", sel[0]));
  if (sel[1] != 0x00) return fail("the proxy accepts no connection without authentication");

  if (auto [n, e] = c->Write(ByteView(req.data(), req.size())); e) return fail("request: " + e.Msg());
  uint8_t head[4];
  if (auto e = ReadFull(*c, head, 4)) return fail("reply: " + e.Msg());
  if (head[0] != 0x05) return fail(utils::Sprintf("bad reply version %d", head[0]));
  if (head[1] != 0x00) return fail("proxy refused: " + Socks5ReplyText(head[1]));
  size_t rest = 0;
  if (head[3] == 0x01) {
    rest = 4 + 2;
  } else if (head[3] == 0x04) {
    rest = 16 + 2;
  } else if (head[3] == 0x03) {
    uint8_t len = 0;
    if (auto e = ReadFull(*c, &len, 1)) return fail("reply: " + e.Msg());
    rest = size_t(len) + 2;
  } else {
    return fail(utils::Sprintf("bad reply address type %d", head[3]));
  }
  uint8_t bound[258];
  if (auto e = ReadFull(*c, bound, rest)) return fail("reply: " + e.Msg());
  if (guard.Finish()) {
    c->Close();
    return {nullptr, utils::NewError(where + "i/o timeout")};
  }
  return {c, Error()};
}

}  // namespace mnet
