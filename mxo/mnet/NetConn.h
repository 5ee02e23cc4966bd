#pragma once
// Blocking TCP sockets shared between a reading task and other tasks: any
// task may write (writes are kept whole) or close (which wakes a blocked
// read or accept); the descriptor is released by the last task using it.
// A connection moved onto the shared event loop can also wait for room or
// data there instead of holding a thread, and read or write what fits now.
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "utils/Any.h"
#include "utils/Error.h"
#include "utils/TimeUtils.h"

namespace mnet {

using utils::Bytes;
using utils::Duration;
using utils::Error;
using utils::Time;
using ByteView = std::span<const uint8_t>;

inline ByteView AsView(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The text of a read on a stream the peer ended.
inline constexpr const char* kEOFText = "EOF";
inline constexpr const char* kClosedConnText = "use of closed network connection";

class TcpConn : public utils::Object, public std::enable_shared_from_this<TcpConn> {
 public:
  explicit TcpConn(boost::asio::ip::tcp::socket s);
  ~TcpConn() override;
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  // Up to n bytes; an error at the end of the stream or once closed.
  std::pair<size_t, Error> Read(uint8_t* buf, size_t n);
  // Everything or an error (with the count written before it).
  std::pair<size_t, Error> Write(ByteView b);
  void Close();
  bool Closed() const { return closed_.load(); }
  // Peer and local address as host:port, taken when the socket was made.
  const std::string& RemoteAddr() const { return remote_; }
  const std::string& LocalAddr() const { return local_; }
  Error SetKeepAlive(bool on);
  int NativeHandle();

  // Moves the socket onto the event loop (one thread for the process,
  // started on first use), which the waits below need. Only while no other
  // task uses the connection; the blocking calls above keep working.
  Error AttachLoop();
  // cb once the socket has data (room) or has failed or closed, on the
  // loop's thread: cb only hands the work on. An error when no wait could
  // start (cb is not called then). A wait counts as a use: a Close while it
  // is pending wakes it and the descriptor goes when it has ended.
  Error WaitReadable(std::function<void(const Error&)> cb);
  Error WaitWritable(std::function<void(const Error&)> cb);
  // What can be read or written now, without waiting: a count of 0 and no
  // error when nothing can. TryWrite never splits a blocking Write of
  // another task (it writes nothing while one is under way).
  std::pair<size_t, Error> TryRead(uint8_t* buf, size_t n);
  std::pair<size_t, Error> TryWrite(ByteView b);

 private:
  bool Enter();
  void Leave();
  Error Wait(bool forWrite, std::function<void(const Error&)> cb);

  std::mutex mu_;
  std::mutex wmu_;
  boost::asio::ip::tcp::socket sock_;
  std::atomic<bool> closed_{false};
  bool onLoop_ = false;
  int busy_ = 0;
  std::string remote_, local_;
};
using TcpConnPtr = std::shared_ptr<TcpConn>;

class TcpListener {
 public:
  explicit TcpListener(boost::asio::ip::tcp::acceptor a);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  std::pair<TcpConnPtr, Error> Accept();
  void Close();
  bool Closed() const { return closed_.load(); }
  // The local address actually bound (the port filled in for ":0").
  const std::string& Addr() const { return local_; }
  uint16_t Port() const { return port_; }
  // Times accepting found the process out of descriptors (each said once).
  int64_t OutOfDescriptorSpells() const { return outOfFds_.load(); }

 private:
  std::mutex mu_;
  boost::asio::ip::tcp::acceptor acc_;
  std::atomic<bool> closed_{false};
  int busy_ = 0;
  std::string local_;
  uint16_t port_ = 0;
  std::atomic<int64_t> outOfFds_{0};
  // a spell out of descriptors: said once, over a second after its last refusal
  std::atomic<bool> inSpell_{false};
  std::atomic<int64_t> lastRefusedNs_{0}, refusedTries_{0};
};
using TcpListenerPtr = std::shared_ptr<TcpListener>;

// An accept or socket failure that a free descriptor (or memory) cures:
// EMFILE, ENFILE, ENOBUFS, ENOMEM.
bool OutOfDescriptors(int err);

// "host:port", "[v6]:port" or ":port"; false when there is no port.
bool SplitHostPort(const std::string& addr, std::string& host, std::string& port);
std::string JoinHostPort(const std::string& host, uint16_t port);

// network "tcp" (both families; an empty host listens on all) or "tcp4".
std::pair<TcpListenerPtr, Error> ListenTcp(const std::string& network, const std::string& addr);
// The error ListenTcp would give for an address it can never listen on
// (unknown network, no address, no or bad port, a host that does not
// resolve); a port in use is not checked.
Error CheckListenAddr(const std::string& network, const std::string& addr);
// The network to listen on for an address: "tcp" for an IPv6 address written
// out ("[::1]:2101") where the listener takes IPv4 ("tcp4") for names and the
// empty host; else the network itself.
std::string ListenNetwork(const std::string& network, const std::string& addr);
// The log line of a failed listen that is tried again after retry.
std::string ListenFailText(const Error& e, Duration retry);
// Dials with the system's connect time-out.
std::pair<TcpConnPtr, Error> DialTcp(const std::string& network, const std::string& addr);

}  // namespace mnet
