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

std::pair<Bytes, Error> Socks5ConnectRequest(const std::string& target) {
  std::string host, portText;
  if (!SplitHostPort(target, host, portText) || host.empty()) return {{}, utils::NewError("target needs host and port")};
  unsigned port = 0;
  auto pr = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (pr.ec != std::errc() || pr.ptr != portText.data() + portText.size() || port == 0 || port > 65535)
    return {{}, utils::NewError("bad port " + portText)};
  Bytes req = {0x05, 0x01, 0x00};
  req.reserve(3 + 1 + 1 + 255 + 2);
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(host, ec);
  if (!ec && ip.is_v4()) {
    req.push_back(0x01);
    for (uint8_t b : ip.to_v4().to_bytes()) req.push_back(b);
  } else if (!ec && ip.is_v6()) {
    req.push_back(0x04);
    for (uint8_t b : ip.to_v6().to_bytes()) req.push_back(b);
  } else {
    if (host.size() > 255) return {{}, utils::NewError("host name longer than 255 bytes")};
    req.push_back(0x03);
    req.push_back(uint8_t(host.size()));
    req.insert(req.end(), host.begin(), host.end());
  }
  req.push_back(uint8_t(port >> 8));
  req.push_back(uint8_t(port & 0xFF));
  return {req, Error()};
}

std::pair<size_t, Error> Socks5ReplySize(ByteView b) {
  if (b.size() < 5) return {0, Error()};
  if (b[0] != 0x05) return {0, utils::Errorf("bad reply version %d", int(b[0]))};
  if (b[1] != 0x00) return {0, utils::NewError("proxy refused: " + Socks5ReplyText(b[1]))};
  switch (b[3]) {
    case 0x01: return {4 + 4 + 2, Error()};
    case 0x04: return {4 + 16 + 2, Error()};
    case 0x03: return {4 + 1 + size_t(b[4]) + 2, Error()};
    default: return {0, utils::Errorf("bad reply address type %d", int(b[3]))};
  }
}

std::pair<TcpConnPtr, Error> DialSocks5(const std::string& proxyAddr, const std::string& target, Duration timeout) {
  const std::string where = "socks5 " + proxyAddr + " -> " + target + ": ";
  auto built = Socks5ConnectRequest(target);
  if (built.second) return {nullptr, utils::NewError(where + built.second.Msg())};
  const Bytes req = std::move(built.first);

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
  if (auto w = c->Write(ByteView(kHello, sizeof kHello)); w.second) return fail("greeting: " + w.second.Msg());
  uint8_t sel[2];
  if (auto e = ReadFull(*c, sel, 2)) return fail("greeting reply: " + e.Msg());
  if (sel[0] != 0x05) return fail(utils::Sprintf("not a SOCKS5 proxy (version %d)", sel[0]));
  if (sel[1] != 0x00) return fail("the proxy accepts no connection without authentication");

  if (auto w = c->Write(ByteView(req.data(), req.size())); w.second) return fail("request: " + w.second.Msg());
  uint8_t reply[4 + 1 + 255 + 2];
  if (auto e = ReadFull(*c, reply, 5)) return fail("reply: " + e.Msg());
  auto [size, rerr] = Socks5ReplySize(ByteView(reply, 5));
  if (rerr) return fail(rerr.Msg());
  if (auto e = ReadFull(*c, reply + 5, size - 5)) return fail("reply: " + e.Msg());
  if (guard.Finish()) {
    c->Close();
    return {nullptr, utils::NewError(where + "i/o timeout")};
  }
  return {c, Error()};
}

}  // namespace mnet
