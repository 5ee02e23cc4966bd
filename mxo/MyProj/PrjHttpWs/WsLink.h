#pragma once
// One open websocket connection (RFC 6455 over Beast), client or server
// side. Each link runs its stream on an I/O thread of its own; callers block
// on reads and writes from any thread. One read at a time; writes (data
// frames and pings) are serialised here, so frames never interleave, also
// not with the pongs the stream sends on its own.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "utils/Error.h"
#include "utils/TimeUtils.h"

namespace prjhttpws {

// RFC 6455 opcodes as message types
inline constexpr int kWsText = 1;
inline constexpr int kWsBinary = 2;
inline constexpr int kWsPing = 9;

// Largest message a link takes; a longer one fails the read.
inline constexpr size_t kWsMaxMessage = 16u << 20;
// What the messages not yet whole of every link hold in total: beyond it a
// link whose message holds more than kWsSmallHold is sent a close frame
// (1009) and dropped, so peers that send fragments and never the last one
// cannot take the memory. Small messages always pass (at most the
// websockets' cap times kWsSmallHold more).
inline constexpr int64_t kWsHeldTotal = 64 << 20;
inline constexpr int64_t kWsSmallHold = 64 << 10;
// The read buffers' memory of every link now.
int64_t WsHeldBytes();
// Descriptors one upgraded server connection holds: the HTTP server's socket
// and its duplicate, and the link's I/O loop (epoll, its wake-up, its timer).
inline constexpr int kWsServerDescriptors = 5;
// Bound of one write: a peer that stops reading cannot hold a writer longer.
inline const utils::Duration kWsWriteTimeout = utils::kSecond * 15;
// Silence after which a server closes an upgraded connection (SetIdleLimit):
// above the 20 s pings of the clients here, which a browser's pongs also meet.
inline const utils::Duration kWsIdleTimeout = utils::kSecond * 60;

class WsLink {
 public:
  virtual ~WsLink() = default;
  // The next data message, its fragments joined; pings are answered and
  // pongs dropped on the way. An error at a close frame, a lost connection
  // or after Close.
  virtual utils::Error Read(int& type, std::string& data) = 0;
  // One text (1) or binary (2) message, or a ping (9, at most 125 bytes).
  virtual utils::Error Write(int type, std::string_view data) = 0;
  // Drops the connection (any thread); a blocked Read then fails.
  virtual void Close() = 0;
  virtual bool Closed() const = 0;
  virtual std::string RemoteAddr() const = 0;
  // Told on the I/O thread of every control frame that arrives; set before
  // the first Read.
  std::function<void()> OnControlFrame;
  // Server side: a peer that sends nothing (no frame, no pong) for this long
  // is pinged halfway and, still silent at the end, sent a close frame (1001,
  // going away) and dropped a moment later; data written to it also counts
  // as heard. 0: no limit. Set before the first Read.
  virtual void SetIdleLimit(utils::Duration d) { (void)d; }
  // Whether the link was closed for that silence.
  virtual bool ClosedIdle() const { return false; }
  // Whether it was closed for a message not yet whole beyond kWsHeldTotal.
  virtual bool ClosedOverBound() const { return false; }
};
using WsLinkPtr = std::shared_ptr<WsLink>;

// Parts of a "ws://" or "wss://" URL; false for another scheme or no host.
struct WsUrl {
  bool tls = false;
  std::string host;    // without brackets
  std::string port;    // default 80 or 443
  std::string target;  // path and query, "/" at least
  std::string hostHeader;
};
bool ParseWsUrl(const std::string& url, WsUrl& out);

// Dials, with the Origin header, within the time limit (connect, TLS and
// handshake). wss verifies the server's certificate and name against the
// system's trust store.
std::pair<WsLinkPtr, utils::Error> DialWs(const std::string& url, const std::string& origin, utils::Duration timeout);

// Server side: takes over a connected socket (the link owns fd) whose
// upgrade request `request` (request line, headers, blank line, then any
// bytes read past it) is answered here.
std::pair<WsLinkPtr, utils::Error> AcceptWs(int fd, const std::string& request, utils::Duration timeout);

}  // namespace prjhttpws
