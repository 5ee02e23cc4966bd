/*
 * Runs websocket connections, dialled out or taken over from a file descriptor, each on an I/O
 * thread of its own behind blocking calls. DialWs and AcceptWs build a link, take it through its
 * handshakes and return it only when they succeeded. Read and Write then post asynchronous
 * operations to the I/O thread through Run and wait for the result, while Close and the silence
 * watch work on that same thread, so the stream is driven from one place. The links share gHeld,
 * the count of read buffer memory, which bounds what unfinished messages may hold together.
 */
#include "MyProj/PrjHttpWs/WsLink.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace prjhttpws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

namespace {

std::string EndpointText(const tcp::endpoint& ep) {
  auto a = ep.address();
  // An IPv4 peer on an IPv6 socket has a mapped address; it is printed as plain IPv4, so its text
  // is the same on either kind of socket.
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string() + ":" + std::to_string(ep.port());
  // The brackets keep the colons of the address apart from the one before the port.
  if (a.is_v6()) return "[" + a.to_string() + "]:" + std::to_string(ep.port());
  return a.to_string() + ":" + std::to_string(ep.port());
}

std::chrono::nanoseconds Ns(utils::Duration d) { return std::chrono::nanoseconds(d.ns); }

// what the read buffers of every link hold, in bytes of memory
std::atomic<int64_t> gHeld{0};
// a message is read in pieces of at most this, so that its holding is known as it grows
constexpr size_t kReadPiece = 64 << 10;

// Read buffers of 64 KB and more take pages of their own and give them back
// when they are let go: from the heap, the memory of large messages stayed
// with the I/O threads' arenas after they were read, far above what gHeld
// bounds.
template <class T>
struct PageAllocator {
  using value_type = T;
  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) {}
  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    // The size alone decides between heap and mmap, and deallocate repeats the same test on the
    // same n. The two tests must stay equal, or memory would go back to the wrong place.
    if (bytes < kReadPiece) return static_cast<T*>(::operator new(bytes));
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kReadPiece)
      ::operator delete(p);
    else
      ::munmap(p, bytes);
  }
  template <class U>
  bool operator==(const PageAllocator<U>&) const {
    // The allocator has no state, so one instance can free what another allocated and buffers may
    // hand their memory over.
    return true;
  }
  template <class U>
  bool operator!=(const PageAllocator<U>&) const {
    return false;
  }
};
using ReadBuffer = beast::basic_flat_buffer<PageAllocator<char>>;

template <class Stream>
class LinkT final : public WsLink {
 public:
  // The context is needed for a TLS stream, where make() dereferences it; a plain link leaves it
  // null. The work guard keeps ioc_.run() from returning while no operation is pending.
  explicit LinkT(std::shared_ptr<ssl::context> ctx = nullptr)
      : ctx_(std::move(ctx)), work_(asio::make_work_guard(ioc_)), ws_(make()) {
    th_ = std::thread([this] { ioc_.run(); });
  }
  ~LinkT() override {
    // Takes this link's share out of the common count; otherwise the bound would shrink with each
    // link that ends while holding a buffer.
    gHeld.fetch_sub(held_);
    // Handlers run in the order they were posted, so the socket shutdown posted here comes before
    // the stop posted next.
    Close();
    // nobody waits on this link any more: timers the stream left armed (a
    // failed handshake's) must not hold the thread until they fire
    asio::post(ioc_, [this] { ioc_.stop(); });
    work_.reset();
    if (th_.get_id() == std::this_thread::get_id())
      th_.detach();
    else if (th_.joinable())
      th_.join();
  }

  websocket::stream<Stream>& ws() { return ws_; }
  asio::io_context& ioc() { return ioc_; }
  void SetRemote(std::string r) { remote_ = std::move(r); }

  // Starts an operation on the I/O thread and waits for it to complete;
  // past the limit the connection is dropped (which completes it).
  template <class Start>
  beast::error_code Run(Start start, utils::Duration limit) {
    // Must not be called on the I/O thread: it would wait for a handler that only this thread can
    // run. The promise is shared because the completion handler is copied and moved on its way
    // through the stream.
    auto pr = std::make_shared<std::promise<beast::error_code>>();
    auto fut = pr->get_future();
    asio::post(ioc_, [start, pr]() mutable { start([pr](beast::error_code ec, auto&&...) { pr->set_value(ec); }); });
    // A limit of zero waits as long as the operation takes. timedOut_ is set before Close, so that
    // Write, woken by the drop, can tell a timeout from another error.
    if (limit.ns > 0 && fut.wait_for(Ns(limit)) == std::future_status::timeout) {
      timedOut_.store(true);
      Close();
    }
    return fut.get();
  }

  // Gathers one whole message in rbuf_, piece by piece, and sets type and data only on success.
  // rmu_ admits one reader at a time. The reader touches rbuf_ only between two Runs and the I/O
  // thread only during one, so the buffer needs no further lock.
  utils::Error Read(int& type, std::string& data) override {
    std::lock_guard lk(rmu_);
    if (closed_.load()) return utils::NewError("use of closed network connection");
    struct Piece {
      bool text = false, done = false;
    };
    // Filled in the completion handler, since the stream may be asked about its message only on
    // the I/O thread; Run's future then hands the values to this loop.
    auto st = std::make_shared<Piece>();
    beast::error_code ec;
    bool over = false;
    for (;;) {
      // messages not yet whole hold memory for as long as their senders wait:
      // a read that would grow the buffer beyond the bound of them all is not
      // made, and its link goes; small ones pass
      if (!Reserve()) {
        over = true;
        overBound_.store(true);
        CloseFor(websocket::close_code::too_big, "messages in progress over the bound");
        break;
      }
      // No limit here: the wait ends with data, an error or the connection being dropped. A
      // message of 150 KB takes at least three rounds, each reserved and counted.
      ec = Run(
          [this, st](auto done) {
            ws_.async_read_some(rbuf_, kReadPiece, [this, st, done](beast::error_code ec, size_t n) mutable {
              st->text = ws_.got_text();
              st->done = ws_.is_message_done();
              done(ec, n);
            });
          },
          utils::Duration());
      // Replaces the estimate made by Reserve with the capacity the buffer really has, also after
      // a failed read.
      Hold();
      if (ec || st->done) break;
    }
    // Kept for the error text, because Release changes held_.
    const int64_t had = held_;
    if (ec || over) {
      Release();
      if (over)
        return utils::NewError("websocket: messages in progress hold over " + std::to_string(kWsHeldTotal >> 20) +
                               " MB: one of " + std::to_string(had >> 10) + " KB not yet whole dropped");
      return utils::NewError(idleClosed_.load() ? "websocket: closed after " + std::to_string(idle_.ns / 1000000000) +
                                                      " s without a frame from the peer"
                                                : ec.message());
    }
    // Only a whole message counts as heard; the pieces of one still arriving do not.
    Heard();
    type = st->text ? kWsText : kWsBinary;
    data = beast::buffers_to_string(rbuf_.data());
    Release();
    return {};
  }

  // Blocks until the frame is written, which is why data can be a view that is not copied. wmu_
  // keeps writers apart, as the stream allows one message write at a time.
  utils::Error Write(int type, std::string_view data) override {
    std::lock_guard lk(wmu_);
    if (closed_.load()) return utils::NewError("use of closed network connection");
    beast::error_code ec;
    if (type == kWsPing) {
      // The websocket protocol limits the payload of a control frame to 125 bytes.
      if (data.size() > 125) return utils::NewError("websocket: ping payload over 125 bytes");
      websocket::ping_data pd(data.data(), data.size());
      ec = Run([this, pd](auto done) { ws_.async_ping(pd, done); }, kWsWriteTimeout);
    } else if (type == kWsText || type == kWsBinary) {
      ec = Run(
          [this, type, data](auto done) {
            // The text flag belongs to the stream, not to the message, so it is set on the I/O
            // thread right before the write it applies to.
            ws_.text(type == kWsText);
            ws_.async_write(asio::buffer(data.data(), data.size()), done);
          },
          kWsWriteTimeout);
    } else {
      return utils::NewError("websocket: unknown message type " + std::to_string(type));
    }
    if (ec) return utils::NewError(timedOut_.load() ? "websocket: write timed out" : ec.message());
    // A finished data write renews the silence watch too. A ping does not: it is the pong that
    // counts, through the control callback.
    if (type != kWsPing) Heard();
    return {};
  }

  void SetIdleLimit(utils::Duration d) override {
    // heard_ starts at 0, so without Heard() the first tick would take the whole time since the
    // clock's epoch for silence and close the link. idle_ is written before the post, which makes
    // it visible to the I/O thread.
    idle_ = d;
    Heard();
    if (d.ns > 0) asio::post(ioc_, [this] { ArmIdle(); });
  }
  bool ClosedIdle() const override { return idleClosed_.load(); }
  bool ClosedOverBound() const override { return overBound_.load(); }

  void Close() override {
    // The first call does the work and later ones return at once. It can be called on any thread,
    // since the socket is touched only in the posted handler; the socket may thus still be open
    // when this returns.
    if (closed_.exchange(true)) return;
    asio::post(ioc_, [this] {
      beast::error_code ig;
      auto& s = beast::get_lowest_layer(ws_);
      s.socket().shutdown(tcp::socket::shutdown_both, ig);
      s.close();
    });
  }
  bool Closed() const override { return closed_.load(); }
  std::string RemoteAddr() const override { return remote_; }

  void Prepare() {
    ws_.read_message_max(kWsMaxMessage);
    // The callback runs on the I/O thread and only while a read is under way, so a link with an
    // idle limit needs a reader for pongs to count. OnControlFrame must not call Read or Write,
    // which would wait for this very thread.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) {
      Heard();
      if (OnControlFrame) OnControlFrame();
    });
  }

 private:
  static int64_t Mono() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void Heard() { heard_.store(Mono()); }
  // the read buffer's memory, as counted in gHeld
  void Hold() {
    // Books only the change since the last count, which may be negative: going from 128 KB to 64
    // KB adds -64 KB.
    const int64_t now = int64_t(rbuf_.capacity());
    gHeld.fetch_add(now - held_);
    held_ = now;
  }
  // Counts in gHeld, before a read, the most the read can grow the buffer
  // to (a flat buffer doubles); false when that would pass the bound.
  bool Reserve() {
    const size_t len = rbuf_.size(), cap = rbuf_.capacity();
    if (cap - len >= kReadPiece) return true;
    // With 100 KB read into a buffer of 128 KB, 28 KB are free, less than a piece. The buffer may
    // then grow to max(200, 164) = 200 KB, and with 128 KB counted already, 72 KB more are
    // reserved.
    const int64_t grown = int64_t(std::max(2 * len, len + kReadPiece)), more = grown - held_;
    // Buffers up to kWsSmallHold are never refused, though Hold still counts them.
    if (grown <= kWsSmallHold || more <= 0) return true;
    // Adding first and testing the new total keeps two links from both taking the last free room;
    // a refused share is given back.
    if (gHeld.fetch_add(more) + more > kWsHeldTotal) {
      gHeld.fetch_sub(more);
      return false;
    }
    held_ = grown;
    return true;
  }
  // empties the read buffer; a large one gives its memory back
  void Release() {
    // Consuming leaves the capacity in place, so a small buffer is used again for the next
    // message.
    rbuf_.consume(rbuf_.size());
    if (rbuf_.capacity() > size_t(kWsSmallHold)) rbuf_.shrink_to_fit();
    Hold();
  }
  // a close frame with the code, and the connection dropped a moment later
  // (the peer need not answer it)
  void CloseFor(websocket::close_code code, const char* why) {
    // Called from the reader's thread, hence the post. The pointer why is read later, so it must
    // outlive this call, as a literal does.
    asio::post(ioc_, [this, code, why] {
      ws_.async_close(websocket::close_reason(code, why), [](beast::error_code) {});
      if (!idleTimer_) idleTimer_ = std::make_unique<asio::steady_timer>(ioc_);
      // Setting a new expiry cancels a pending wait of the silence watch; its handler sees the
      // error and does not arm again.
      idleTimer_->expires_after(std::chrono::seconds(1));
      idleTimer_->async_wait([this](beast::error_code ec) {
        if (!ec) Close();
      });
    });
  }
  // On the I/O thread: looks at the silence a few times per limit.
  void ArmIdle() {
    if (closed_.load()) return;
    if (!idleTimer_) idleTimer_ = std::make_unique<asio::steady_timer>(ioc_);
    // A limit of 60 s is checked every 15 s, so a close may come up to a quarter of the limit
    // late. The floor of 50 ms keeps tiny limits from spinning.
    idleTimer_->expires_after(std::chrono::nanoseconds(std::max<int64_t>(idle_.ns / 4, 50000000)));
    idleTimer_->async_wait([this](beast::error_code ec) {
      if (!ec) IdleTick();
    });
  }
  void IdleTick() {
    if (closed_.load()) return;
    // Read once, so that the silence measured and the one noted in pingedFor_ are the same.
    const int64_t heard = heard_.load(), quiet = Mono() - heard;
    if (quiet >= idle_.ns) {
      // Set before the close, so that the Read it ends reports the silence and not a bare stream
      // error.
      idleClosed_.store(true);
      ws_.async_close(websocket::close_reason(websocket::close_code::going_away, "idle"), [](beast::error_code) {});
      // the peer need not answer the close frame: the connection goes a moment later
      idleTimer_->expires_after(std::chrono::seconds(1));
      idleTimer_->async_wait([this](beast::error_code ec) {
        if (!ec) Close();
      });
      return;
    }
    // one ping per silence, halfway: a live peer's pong counts as heard
    if (quiet >= idle_.ns / 2 && pingedFor_ != heard && !pinging_) {
      // With a limit of 60 s the ping goes out at 30 s. At 45 s heard_ is unchanged and no second
      // one is sent; a pong renews heard_ and so begins a new silence with a ping of its own.
      pingedFor_ = heard;
      pinging_ = true;
      ws_.async_ping({}, [this](beast::error_code) { pinging_ = false; });
    }
    ArmIdle();
  }

  websocket::stream<Stream> make() {
    // The choice is made at compile time because a plain stream cannot be constructed with a TLS
    // context.
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>)
      return websocket::stream<Stream>(ioc_);
    else
      return websocket::stream<Stream>(ioc_, *ctx_);
  }

  std::shared_ptr<ssl::context> ctx_;
  // Declared before work_ and ws_, which are built from it and must be destroyed before it; ctx_
  // stands first for the same reason.
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  websocket::stream<Stream> ws_;
  std::thread th_;
  // Two locks, so that a Read waiting for the peer does not hold up a Write.
  std::mutex rmu_, wmu_;
  ReadBuffer rbuf_;
  int64_t held_ = 0;  // rbuf_'s part of gHeld
  // Each flag goes from false to true once and is never reset.
  std::atomic<bool> closed_{false}, timedOut_{false}, idleClosed_{false}, overBound_{false};
  std::string remote_;
  // the silence limit (SetIdleLimit), when the peer was last heard, and the
  // I/O thread's own state of its watch
  utils::Duration idle_;
  std::atomic<int64_t> heard_{0};
  std::unique_ptr<asio::steady_timer> idleTimer_;
  int64_t pingedFor_ = -1;
  bool pinging_ = false;
};

using PlainLink = LinkT<beast::tcp_stream>;
using TlsLink = LinkT<beast::ssl_stream<beast::tcp_stream>>;

template <class L>
utils::Error HandshakeClient(L& link, const WsUrl& u, const std::string& origin, utils::Duration timeout) {
  auto& ws = link.ws();
  // The timeout covers the handshake only. The stream's own idle timeout and pings stay off, as
  // SetIdleLimit does that work.
  ws.set_option(
      websocket::stream_base::timeout{std::chrono::duration_cast<std::chrono::steady_clock::duration>(Ns(timeout)),
                                      websocket::stream_base::none(), false});
  ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
    if (!origin.empty()) req.set(http::field::origin, origin);
    req.set(http::field::user_agent, "qrv-ws");
  }));
  auto res = std::make_shared<websocket::response_type>();
  // The extra second lets the stream's own timeout fire first, leaving Run's limit as a backstop.
  beast::error_code ec = link.Run([&ws, res, u](auto done) { ws.async_handshake(*res, u.hostHeader, u.target, done); },
                                  timeout + utils::kSecond);
  if (!ec) return {};
  if (res->result_int() != 0 && res->result() != http::status::switching_protocols)
    return utils::NewError("websocket: bad handshake (HTTP " + std::to_string(res->result_int()) + ")");
  return utils::NewError(ec.message());
}

}  // namespace

// Includes what is reserved for reads still under way.
int64_t WsHeldBytes() { return gHeld.load(); }

bool ParseWsUrl(const std::string& url, WsUrl& out) {
  std::string rest;
  if (url.rfind("ws://", 0) == 0) {
    out.tls = false;
    rest = url.substr(5);
  } else if (url.rfind("wss://", 0) == 0) {
    out.tls = true;
    rest = url.substr(6);
  } else {
    return false;
  }
  size_t slash = rest.find_first_of("/?");
  std::string auth = rest.substr(0, slash);
  out.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (out.target[0] == '?') out.target = "/" + out.target;
  if (size_t at = auth.rfind('@'); at != std::string::npos) auth = auth.substr(at + 1);  // no user info on the wire
  out.port = out.tls ? "443" : "80";
  // An IPv6 literal: the brackets are dropped from host, which goes to the resolver, but stay in
  // hostHeader.
  if (!auth.empty() && auth[0] == '[') {
    size_t close = auth.find(']');
    if (close == std::string::npos) return false;
    out.host = auth.substr(1, close - 1);
    if (close + 1 < auth.size()) {
      if (auth[close + 1] != ':') return false;
      out.port = auth.substr(close + 2);
    }
  } else {
    size_t colon = auth.rfind(':');
    out.host = auth.substr(0, colon);
    if (colon != std::string::npos) out.port = auth.substr(colon + 1);
  }
  // Also refuses "host:", whose port is empty. The port is checked for digits, not for its range.
  if (out.host.empty() || out.port.empty() || out.port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  out.hostHeader = auth;
  return true;
}

// The timeout applies per stage, not to the whole call: name lookup, then connect with TLS, then
// the websocket handshake. A failed stage drops the only reference to the link, whose destructor
// closes the connection.
std::pair<WsLinkPtr, utils::Error> DialWs(const std::string& url, const std::string& origin, utils::Duration timeout) {
  WsUrl u;
  if (!ParseWsUrl(url, u)) return {nullptr, utils::NewError("websocket: bad URL " + url)};
  if (timeout.ns <= 0) timeout = utils::kSecond * 10;
  auto dial = [&](auto link) -> std::pair<WsLinkPtr, utils::Error> {
    auto& lowest = beast::get_lowest_layer(link->ws());
    auto results = std::make_shared<tcp::resolver::results_type>();
    auto resolver = std::make_shared<tcp::resolver>(link->ioc());
    beast::error_code ec = link->Run(
        [resolver, results, u](auto done) {
          resolver->async_resolve(u.host, u.port,
                                  [results, done](beast::error_code ec, tcp::resolver::results_type r) mutable {
                                    *results = std::move(r);
                                    done(ec);
                                  });
        },
        timeout);
    if (ec) return {nullptr, utils::NewError("dial " + u.host + ":" + u.port + ": " + ec.message())};
    ec = link->Run(
        [&lowest, results, timeout](auto done) {
          // This one deadline covers the connect and the TLS handshake after it, so both Runs go
          // without a limit.
          lowest.expires_after(Ns(timeout));
          lowest.async_connect(*results, [done](beast::error_code ec, const tcp::endpoint&) mutable { done(ec); });
        },
        utils::Duration());
    if (ec) return {nullptr, utils::NewError("dial " + u.host + ":" + u.port + ": " + ec.message())};
    beast::error_code ig;
    lowest.socket().set_option(tcp::no_delay(true), ig);
    link->SetRemote(url);
    if constexpr (std::is_same_v<std::decay_t<decltype(*link)>, TlsLink>) {
      auto& tls = link->ws().next_layer();
      // Names the wanted host in the TLS greeting, so that a server with several sites can pick
      // the matching certificate; it has to be set before the handshake.
      if (!SSL_set_tlsext_host_name(tls.native_handle(), u.host.c_str()))
        return {nullptr, utils::NewError("tls: server name " + u.host + " refused")};
      // A valid chain alone does not show whose certificate it is; this also matches its name
      // against the host dialled.
      tls.set_verify_callback(ssl::host_name_verification(u.host));
      ec = link->Run([&tls](auto done) { tls.async_handshake(ssl::stream_base::client, done); }, utils::Duration());
      if (ec) return {nullptr, utils::NewError("tls handshake: " + ec.message())};
    }
    // Without this the deadline set for connecting would later cut the open connection.
    lowest.expires_never();
    link->Prepare();
    if (auto e = HandshakeClient(*link, u, origin, timeout)) return {nullptr, e};
    return {link, {}};
  };
  if (!u.tls) return dial(std::make_shared<PlainLink>());
  // A TLS stream takes over the context's settings when it is made, so verification is configured
  // before the link is built.
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  beast::error_code ec;
  ctx->set_default_verify_paths(ec);
  ctx->set_verify_mode(ssl::verify_peer);
  return dial(std::make_shared<TlsLink>(ctx));
}

// Owns fd from the start: it is closed here on the early failures and by the link's socket once
// assigned. request holds the upgrade request already read from the connection, which the
// handshake parses in place of reading it again.
std::pair<WsLinkPtr, utils::Error> AcceptWs(int fd, const std::string& request, utils::Duration timeout) {
  sockaddr_storage ss{};
  socklen_t sl = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &sl) != 0) {
    ::close(fd);
    return {nullptr, utils::NewError("websocket: not a connected socket")};
  }
  auto link = std::make_shared<PlainLink>();
  auto& sock = beast::get_lowest_layer(link->ws()).socket();
  beast::error_code ec;
  // The socket must be told the address family of the descriptor, which getsockname supplied.
  sock.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return {nullptr, utils::NewError("websocket: " + ec.message())};
  }
  link->SetRemote(EndpointText(sock.remote_endpoint(ec)));
  link->Prepare();
  if (timeout.ns <= 0) timeout = utils::kSecond * 10;
  auto& ws = link->ws();
  ws.set_option(
      websocket::stream_base::timeout{std::chrono::duration_cast<std::chrono::steady_clock::duration>(Ns(timeout)),
                                      websocket::stream_base::none(), false});
  auto raw = std::make_shared<std::string>(request);
  ec = link->Run([&ws, raw](auto done) { ws.async_accept(asio::buffer(*raw), done); }, timeout + utils::kSecond);
  if (ec) return {nullptr, utils::NewError("websocket handshake: " + ec.message())};
  return {link, {}};
}

}  // namespace prjhttpws
