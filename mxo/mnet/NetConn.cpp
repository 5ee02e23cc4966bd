#include "mnet/NetConn.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "utils/DetachedThread.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/Panic.h"
#include "utils/StrUtils.h"

namespace mnet {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
// Blocking operations need a context but never run it.
asio::io_context& Ctx() {
  static auto* ctx = new asio::io_context();
  return *ctx;
}

std::string EpText(const tcp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return JoinHostPort(a.to_string(), ep.port());
}

// The event loop: one thread that waits on every attached socket and runs
// the short callbacks of their waits. It lives as long as the process.
asio::io_context& LoopCtx() {
  static auto* ctx = [] {
    auto* c = new asio::io_context();
    utils::StartDetached([c] {
      auto guard = asio::make_work_guard(*c);
      for (;;) {
        // a callback that throws is recorded; the loop goes on
        if (!utils::PanicHandler([&] { c->run(); })) return;
        c->restart();
      }
    });
    return c;
  }();
  return *ctx;
}

Error ErrOf(const boost::system::error_code& ec) {
  if (ec == asio::error::eof) return utils::NewError(kEOFText);
  return utils::NewError(ec.message());
}

}  // namespace

namespace {
int64_t MonoNowNs() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
}  // namespace

bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

namespace {
Error ErrnoErr(int e) { return ErrOf(boost::system::error_code(e, boost::system::system_category())); }
}  // namespace

bool SplitHostPort(const std::string& addr, std::string& host, std::string& port) {
  if (!addr.empty() && addr[0] == '[') {
    size_t e = addr.find(']');
    if (e == std::string::npos || e + 1 >= addr.size() || addr[e + 1] != ':') return false;
    host = addr.substr(1, e - 1);
    port = addr.substr(e + 2);
    return !port.empty();
  }
  size_t c = addr.rfind(':');
  if (c == std::string::npos) return false;
  host = addr.substr(0, c);
  port = addr.substr(c + 1);
  return !port.empty() && host.find(':') == std::string::npos;
}

std::string JoinHostPort(const std::string& host, uint16_t port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

TcpConn::TcpConn(tcp::socket s) : sock_(std::move(s)) {
  boost::system::error_code ec;
  // small writes (a status line, a correction message) leave at once
  // instead of waiting for the peer's delayed acknowledgement
  sock_.set_option(tcp::no_delay(true), ec);
  auto r = sock_.remote_endpoint(ec);
  if (!ec) remote_ = EpText(r);
  auto l = sock_.local_endpoint(ec);
  if (!ec) local_ = EpText(l);
}

TcpConn::~TcpConn() {
  boost::system::error_code ec;
  sock_.close(ec);
}

bool TcpConn::Enter() {
  std::lock_guard lk(mu_);
  if (closed_.load()) return false;
  ++busy_;
  return true;
}

void TcpConn::Leave() {
  std::lock_guard lk(mu_);
  if (--busy_ == 0 && closed_.load()) {
    boost::system::error_code ec;
    sock_.close(ec);
  }
}

std::pair<size_t, Error> TcpConn::Read(uint8_t* buf, size_t n) {
  if (!Enter()) return {0, utils::NewError(kClosedConnText)};
  boost::system::error_code ec;
  size_t got = sock_.read_some(asio::buffer(buf, n), ec);
  bool closedMeanwhile = closed_.load();
  Leave();
  if (ec || got == 0) {
    if (closedMeanwhile) return {0, utils::NewError(kClosedConnText)};
    return {0, ec ? ErrOf(ec) : utils::NewError(kEOFText)};
  }
  return {got, Error()};
}

std::pair<size_t, Error> TcpConn::Write(ByteView b) {
  if (!Enter()) return {0, utils::NewError(kClosedConnText)};
  boost::system::error_code ec;
  size_t n;
  {
    std::lock_guard wl(wmu_);
    n = asio::write(sock_, asio::buffer(b.data(), b.size()), ec);
  }
  bool closedMeanwhile = closed_.load();
  Leave();
  if (ec) return {n, closedMeanwhile ? utils::NewError(kClosedConnText) : ErrOf(ec)};
  return {n, Error()};
}

void TcpConn::Close() {
  std::lock_guard lk(mu_);
  if (closed_.exchange(true)) return;
  // shutdown wakes a read blocked in another task; the close waits for it
  ::shutdown(sock_.native_handle(), SHUT_RDWR);
  if (busy_ == 0) {
    boost::system::error_code ec;
    sock_.close(ec);
  }
}

Error TcpConn::SetKeepAlive(bool on) {
  if (!Enter()) return utils::NewError(kClosedConnText);
  boost::system::error_code ec;
  sock_.set_option(asio::socket_base::keep_alive(on), ec);
  Leave();
  return ec ? ErrOf(ec) : Error();
}

int TcpConn::NativeHandle() {
  std::lock_guard lk(mu_);
  return sock_.is_open() ? sock_.native_handle() : -1;
}

Error TcpConn::AttachLoop() {
  std::lock_guard lk(mu_);
  std::lock_guard wl(wmu_);
  if (closed_.load()) return utils::NewError(kClosedConnText);
  if (onLoop_) return Error();
  if (busy_ != 0) return utils::NewError("connection in use");
  boost::system::error_code ec;
  auto ep = sock_.local_endpoint(ec);
  if (ec) return ErrOf(ec);
  int fd = sock_.release(ec);
  if (ec) return ErrOf(ec);
  tcp::socket moved(LoopCtx());
  moved.assign(ep.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    closed_.store(true);
    return ErrOf(ec);
  }
  // the blocking calls wait by themselves on a non-blocking descriptor; set
  // here, before any wait, so that no wait changes it while a write runs
  moved.native_non_blocking(true, ec);
  sock_ = std::move(moved);
  onLoop_ = true;
  return Error();
}

Error TcpConn::Wait(bool forWrite, std::function<void(const Error&)> cb) {
  std::lock_guard lk(mu_);
  if (closed_.load()) return utils::NewError(kClosedConnText);
  if (!onLoop_) return utils::NewError("connection not on the event loop");
  ++busy_;
  sock_.async_wait(forWrite ? tcp::socket::wait_write : tcp::socket::wait_read,
                   [self = shared_from_this(), cb = std::move(cb)](const boost::system::error_code& ec) {
                     bool closed = self->closed_.load();
                     self->Leave();
                     cb(closed ? utils::NewError(kClosedConnText) : ec ? ErrOf(ec) : Error());
                   });
  return Error();
}

Error TcpConn::WaitReadable(std::function<void(const Error&)> cb) { return Wait(false, std::move(cb)); }

Error TcpConn::WaitWritable(std::function<void(const Error&)> cb) { return Wait(true, std::move(cb)); }

std::pair<size_t, Error> TcpConn::TryRead(uint8_t* buf, size_t n) {
  if (n == 0) return {0, Error()};
  if (!Enter()) return {0, utils::NewError(kClosedConnText)};
  ssize_t r;
  do {
    r = ::recv(sock_.native_handle(), buf, n, MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  int err = errno;
  bool closedMeanwhile = closed_.load();
  Leave();
  if (r > 0) return {size_t(r), Error()};
  if (closedMeanwhile) return {0, utils::NewError(kClosedConnText)};
  if (r == 0) return {0, utils::NewError(kEOFText)};
  if (err == EAGAIN || err == EWOULDBLOCK) return {0, Error()};
  return {0, ErrnoErr(err)};
}

std::pair<size_t, Error> TcpConn::TryWrite(ByteView b) {
  if (b.empty()) return {0, Error()};
  if (!Enter()) return {0, utils::NewError(kClosedConnText)};
  ssize_t r = 0;
  int err = 0;
  {
    std::unique_lock wl(wmu_, std::try_to_lock);
    if (wl.owns_lock()) {
      do {
        r = ::send(sock_.native_handle(), b.data(), b.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      } while (r < 0 && errno == EINTR);
      err = r < 0 ? errno : 0;
    }
  }
  bool closedMeanwhile = closed_.load();
  Leave();
  if (r > 0) return {size_t(r), Error()};
  if (closedMeanwhile) return {0, utils::NewError(kClosedConnText)};
  if (r == 0 || err == EAGAIN || err == EWOULDBLOCK) return {0, Error()};
  return {0, ErrnoErr(err)};
}

TcpListener::TcpListener(tcp::acceptor a) : acc_(std::move(a)) {
  boost::system::error_code ec;
  auto l = acc_.local_endpoint(ec);
  if (!ec) {
    local_ = EpText(l);
    port_ = l.port();
  }
}

TcpListener::~TcpListener() {
  boost::system::error_code ec;
  acc_.close(ec);
}

std::pair<TcpConnPtr, Error> TcpListener::Accept() {
  {
    std::lock_guard lk(mu_);
    if (closed_.load()) return {nullptr, utils::NewError(kClosedConnText)};
    ++busy_;
  }
  boost::system::error_code ec;
  tcp::socket s(Ctx());
  // Out of descriptors the pending connection stays queued and every accept
  // fails at once: say so once per spell, wait for a descriptor with a
  // growing pause and accept again on the same socket (listening again would
  // fail alike). The spell ends with an accept a second after the last refusal.
  std::chrono::milliseconds pause(10);
  for (;;) {
    acc_.accept(s, ec);
    if (!ec || !OutOfDescriptors(ec.value()) || closed_.load()) break;
    lastRefusedNs_.store(MonoNowNs());
    refusedTries_.fetch_add(1);
    if (!inSpell_.exchange(true)) {
      outOfFds_.fetch_add(1);
      utils::Log().Warnf("listener %s: out of descriptors (%s): accepting paused, tried again until one is free",
                         local_, ec.message());
    }
    for (auto slept = std::chrono::milliseconds(0); slept < pause && !closed_.load();
         slept += std::chrono::milliseconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  }
  if (!ec && inSpell_.load() && MonoNowNs() - lastRefusedNs_.load() > 1'000'000'000LL && inSpell_.exchange(false))
    utils::Log().Infof("listener %s: accepting again after %d tries refused for want of descriptors", local_,
                       refusedTries_.exchange(0));
  bool closedMeanwhile;
  {
    std::lock_guard lk(mu_);
    closedMeanwhile = closed_.load();
    if (--busy_ == 0 && closedMeanwhile) {
      boost::system::error_code e2;
      acc_.close(e2);
    }
  }
  if (closedMeanwhile) {
    boost::system::error_code e2;
    s.close(e2);
    return {nullptr, utils::NewError("accept " + local_ + ": " + kClosedConnText)};
  }
  if (ec) return {nullptr, utils::NewError("accept " + local_ + ": " + ec.message())};
  return {std::make_shared<TcpConn>(std::move(s)), Error()};
}

void TcpListener::Close() {
  std::lock_guard lk(mu_);
  if (closed_.exchange(true)) return;
  ::shutdown(acc_.native_handle(), SHUT_RDWR);
  if (busy_ == 0) {
    boost::system::error_code ec;
    acc_.close(ec);
  }
}

namespace {
std::pair<tcp::resolver::results_type, Error> Resolve(const std::string& network, const std::string& host,
                                                      const std::string& port, bool passive) {
  tcp::resolver r(Ctx());
  boost::system::error_code ec;
  auto flags = passive ? tcp::resolver::passive : tcp::resolver::flags();
  tcp::resolver::results_type res;
  if (network == "tcp4")
    res = r.resolve(tcp::v4(), host, port, flags | tcp::resolver::numeric_service, ec);
  else
    res = r.resolve(host, port, flags | tcp::resolver::numeric_service, ec);
  if (ec) return {res, utils::NewError("lookup " + host + ":" + port + ": " + ec.message())};
  return {res, Error()};
}

bool NetworkKnown(const std::string& n) { return n == "tcp" || n == "tcp4"; }

// What a listen on the address would bind: the endpoints and the port, or why
// the address cannot be listened on at all.
Error ListenPlan(const std::string& network, const std::string& addr, std::vector<tcp::endpoint>& eps,
                 unsigned long& pn) {
  std::string where = "listen " + network + " " + addr + ": ";
  if (!NetworkKnown(network)) return utils::NewError(where + "unknown network " + network);
  if (addr.empty()) return utils::NewError("listen " + network + ": missing address");
  std::string host;
  uint16_t portNum = 0;
  if (std::string bad = utils::ParseListenAddr(addr, host, portNum); !bad.empty())
    return utils::NewError(where + bad);
  pn = portNum;
  const std::string port = std::to_string(portNum);
  if (host.empty()) {
    if (network == "tcp") eps.emplace_back(tcp::v6(), 0);
    eps.emplace_back(tcp::v4(), 0);
  } else {
    auto [res, err] = Resolve(network, host, port, true);
    if (err) return utils::NewError(where + err.Msg());
    for (auto& e : res) eps.push_back(e.endpoint());
  }
  if (eps.empty()) return utils::NewError(where + "no address");
  return Error();
}
}  // namespace

std::string ListenNetwork(const std::string& network, const std::string& addr) {
  std::string host, port;
  if (network != "tcp4" || !SplitHostPort(addr, host, port) || addr[0] != '[') return network;
  boost::system::error_code ec;
  (void)asio::ip::make_address_v6(host, ec);
  return ec ? network : "tcp";
}

Error CheckListenAddr(const std::string& network, const std::string& addr) {
  std::vector<tcp::endpoint> eps;
  unsigned long pn = 0;
  return ListenPlan(network, addr, eps, pn);
}

std::string ListenFailText(const Error& e, Duration retry) {
  return e.Msg() + " (trying again in " + utils::DurationStr(retry) + ")";
}

std::pair<TcpListenerPtr, Error> ListenTcp(const std::string& network, const std::string& addr) {
  std::string where = "listen " + network + " " + addr + ": ";
  std::vector<tcp::endpoint> eps;
  unsigned long pn = 0;
  if (Error e = ListenPlan(network, addr, eps, pn)) return {nullptr, e};
  std::string host, port;
  (void)SplitHostPort(addr, host, port);
  boost::system::error_code ec;
  for (auto ep : eps) {
    ep.port(uint16_t(pn));
    tcp::acceptor a(Ctx());
    a.open(ep.protocol(), ec);
    if (ec) continue;
    a.set_option(asio::socket_base::reuse_address(true), ec);
    if (ep.protocol() == tcp::v6() && host.empty()) a.set_option(asio::ip::v6_only(false), ec);
    a.bind(ep, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return {std::make_shared<TcpListener>(std::move(a)), Error()};
  }
  return {nullptr, utils::NewError(where + (ec ? ec.message() : "no address"))};
}

std::pair<TcpConnPtr, Error> DialTcp(const std::string& network, const std::string& addr) {
  std::string where = "dial " + network + " " + addr + ": ";
  if (!NetworkKnown(network)) return {nullptr, utils::NewError(where + "unknown network " + network)};
  std::string host, port;
  if (!SplitHostPort(addr, host, port)) return {nullptr, utils::NewError(where + "missing port in address")};
  if (host.empty()) host = "localhost";
  auto [res, err] = Resolve(network, host, port, false);
  if (err) return {nullptr, utils::NewError(where + err.Msg())};
  tcp::socket s(Ctx());
  boost::system::error_code ec;
  asio::connect(s, res, ec);
  if (ec) return {nullptr, utils::NewError(where + ec.message())};
  return {std::make_shared<TcpConn>(std::move(s)), Error()};
}

}  // namespace mnet
