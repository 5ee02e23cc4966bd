#pragma once
// The HTTP server facility the service host's handlers stand on: requests,
// reply writers, the top-level router (clean-path redirects), the plain error
// reply, content detection and a thread-per-connection server on Beast.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "utils/Error.h"
#include "utils/TimeUtils.h"

namespace whttp {

// Header fields in arrival order; names compare without regard to case and
// are kept in canonical form ("Content-Type").
class Header {
 public:
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  // names in first-seen order, each with all of its values
  std::vector<std::pair<std::string, std::vector<std::string>>> Grouped() const;
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return f_; }
  bool Empty() const { return f_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> f_;
};

std::string CanonicalHeaderKey(std::string_view name);

// "&"-separated pairs with "+" and percent escapes decoded, in order.
using QueryValues = std::vector<std::pair<std::string, std::string>>;
QueryValues ParseQuery(std::string_view raw);
// first value of the name, and whether the name occurs
std::pair<std::string, bool> QueryFirst(const QueryValues& q, std::string_view name);

struct Url {
  std::string Path;      // decoded
  std::string RawPath;   // the escaped form as received, when it differs from Path's plain escape
  std::string RawQuery;
  // path (escaped) plus "?" and the raw query when there is one
  std::string RequestURI() const;
  std::string EscapedPath() const;
};
// Splits a request target; false for a path with a bad escape.
bool ParseRequestTarget(std::string_view target, Url& out);

struct Request {
  std::string Method = "GET";
  Url URL;
  std::string RequestURI;  // the target as received
  std::string Proto = "HTTP/1.1";
  Header Hdr;
  std::string Host;
  std::string RemoteAddr;  // "ip:port"
  std::string LocalAddr;   // the address the connection reached, "ip:port"
  int64_t ContentLength = -1;
  std::string Body;  // the whole body (the server reads it before the handler runs, unless deferred)
  size_t bodyRead = 0;
  // Set by the server's OnHeaders hook: the server leaves the body on the
  // connection and the handler reads it through ReadBody, so a large body
  // need not be held whole (uploads).
  bool DeferBody = false;
  // Set by the OnHeaders hook for this request: the longest body it takes
  // (-1: the server's MaxBodyBytes), checked before a byte of it is read,
  // and the time the whole body may take to arrive when the server reads it
  // before the handler (0: the server's ReadTimeout).
  int64_t MaxBody = -1;
  utils::Duration BodyTimeout;
  // Up to n bytes of the rest of the body, from Body or, when deferred, from
  // the connection; 0 at its end. A failed read stays failed.
  // A deferred body that does not parse (its framing: a chunk size that is no
  // size, more data than a chunk's size) fails as a BodyError with 400, one
  // over the body limit with 413.
  std::pair<size_t, utils::Error> ReadBody(char* p, size_t n);
  // Whether a deferred body has been read to its end.
  bool BodyDone() const;
  // Reads the rest of the body; every later call gives nothing.
  std::string ReadAll();
  // the server's reader of a deferred body; null when the body was read first
  std::function<std::pair<size_t, utils::Error>(char*, size_t)> bodyStream;
  std::function<bool()> bodyStreamDone;
  const QueryValues& Query() const;

 private:
  mutable bool queryParsed_ = false;
  mutable QueryValues query_;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Header& Hdr() = 0;
  // the first call fixes the status; later calls are ignored
  virtual void WriteHeader(int status) = 0;
  virtual size_t Write(std::string_view data) = 0;
  virtual bool HeaderWritten() const = 0;
  virtual int Status() const = 0;
  // Takes the connection over (a protocol upgrade): a duplicate of its
  // descriptor, owned by the caller, and in `pending` the bytes already read
  // past the request. The server writes nothing more on the connection and
  // shuts it down once the handler returns; from the take-over on it counts
  // neither among the open nor the busy connections (the cap), but among the
  // upgraded ones, which have a cap of their own. -1 when the writer cannot
  // (a reply already started, or no connection behind it), kHijackAtCap when
  // the upgraded connections are at their cap (the caller answers 503).
  virtual int Hijack(std::string& pending) {
    (void)pending;
    return -1;
  }
};

inline constexpr int kHijackAtCap = -2;

// A request body refused for what it holds: Status is the reply it earns (400, 413).
class BodyError : public utils::ErrorObj {
 public:
  BodyError(int status, std::string msg) : utils::ErrorObj(std::move(msg)), Status(status) {}
  int Status;
};

using HandlerFunc = std::function<void(ResponseWriter&, Request&)>;
using HandlerPtr = std::shared_ptr<const HandlerFunc>;
inline HandlerPtr MakeHandler(HandlerFunc f) { return std::make_shared<const HandlerFunc>(std::move(f)); }

// "Content-Type: text/plain; charset=utf-8", "X-Content-Type-Options: nosniff",
// the status, the text and a line feed.
void Error(ResponseWriter& w, std::string_view text, int status);
void NotFound(ResponseWriter& w, Request& r);
// Location set (relative targets stay relative) and status.
void Redirect(ResponseWriter& w, std::string_view location, int status);

// WHATWG MIME sniffing on at most the first 512 bytes.
std::string DetectContentType(std::string_view data);
// The media type of a file-name extension (".html"); empty when unknown.
std::string TypeByExtension(std::string_view ext);
std::string StatusText(int status);

// Lexical cleaning of an URL path: repeated "/" collapsed, "." dropped, ".."
// dropped with the element before it, never above "/"; a trailing "/" kept.
std::string CleanPath(std::string_view p);

// HTTP dates: writes the IMF-fixdate form, reads the three forms of HTTP/1.1.
std::string FormatHttpDate(int64_t unixSec);
bool ParseHttpDate(std::string_view text, int64_t& unixSec);

// The process's top-level request router: an unclean path gets a 301 to its
// cleaned form, every other request goes to the longest matching mount
// (exact, or a pattern ending with "/" as prefix).
class TopRouter {
 public:
  // false when the pattern is mounted already
  bool Handle(const std::string& pattern, HandlerPtr h);
  void Remove(const std::string& pattern);
  void ServeHTTP(ResponseWriter& w, Request& r) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, HandlerPtr> m_;
};
TopRouter& DefaultTopRouter();

// The server's reading of a request head, on bytes in memory (the head and
// what follows it): 0 when the server takes the request (r then holds its
// method, target, header fields, Host and declared length), 400 when it
// refuses it (more than one Host, or one that is not a name or address with
// an optional port, none in HTTP/1.1, an absolute target whose authority is
// not such a Host or not the Host, a folded header line, a bad target,
// transfer codings whose last is not chunked or with chunked twice), 501 for
// a transfer coding the server does not decode, -1 when the bytes end before
// the head does. A Content-Length beside transfer codings is dropped.
int ReadRequestHead(std::string_view bytes, Request& r);

inline constexpr int kDefaultMaxConnections = 1000;
inline constexpr int kDefaultMaxUpgraded = 500;
// Listening and serving. Connections that wait for a request (idle, or with
// headers still arriving) cost no thread: one loop watches them all and
// hands a connection to a thread of its own once a request's headers are
// all there. Without a handler of its own the server hands every request to
// DefaultTopRouter().
class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string Addr;  // "host:port", ":port"
  HandlerPtr Handler;
  // An idle connection is closed after it; a body read before the handler
  // must arrive within it, and every single read and write too. 0: none.
  utils::Duration ReadTimeout;
  utils::Duration WriteTimeout;  // 0: none
  // A request's headers must all arrive within this time of its first byte
  // (the shorter of this and ReadTimeout); a slow client is then closed.
  utils::Duration HeaderTimeout = utils::kSecond * 10;
  // Once the connections reach three quarters of the cap, one that waits
  // this long without a byte of a request is closed.
  utils::Duration IdleTimeoutNearCap = utils::kSecond * 2;
  int64_t MaxBodyBytes = 64LL << 20;  // a longer body gets 413 before it is read
  // Open connections. At the cap a new connection takes the place of the one
  // that has waited longest for a request; when every connection is busy
  // with a request it gets 503 and is closed. Connections taken over
  // (ResponseWriter::Hijack) do not count: they have a cap of their own.
  // Both caps are shares of the process's descriptors (utils::FdShare): under
  // a low limit they are cut to their part.
  int MaxConnections = kDefaultMaxConnections;
  // Connections taken over (websockets) at once; beyond it a take-over fails
  // (kHijackAtCap), so the handshake gets 503. Each costs UpgradedCost
  // descriptors: the server's two and what its handler adds.
  int MaxUpgraded = kDefaultMaxUpgraded;
  int UpgradedCost = 2;
  // Sees every request once its headers are read, before its body is: false
  // ends the request with what the hook wrote, unread body and connection
  // dropped. Checks that must not wait for a large body go here.
  std::function<bool(ResponseWriter&, Request&)> OnHeaders;

  // Opens the listener: "tcp4" takes IPv4 only, "tcp" either family.
  utils::Error Listen(const std::string& network);
  // The address actually bound ("127.0.0.1:43210"), once listening.
  std::string BoundAddr() const;
  // Accepts until Close; then the error "http: Server closed".
  utils::Error Serve();
  utils::Error ListenAndServe(const std::string& network);
  // called by ListenAndServe once the socket listens, with the address it is bound to
  // (an address with port 0 learns its port here)
  std::function<void(const std::string& bound)> OnListening;
  // Stops accepting, cuts open connections and waits (bounded) for them.
  void Close();
  // Open connections, waiting or busy.
  int ActiveConnections() const;
  // Connections with a request in progress.
  int BusyConnections() const;
  // Connections taken over by their handlers (websockets), outside the cap.
  int UpgradedConnections() const;
  // Changes the cap of a running server.
  void SetMaxConnections(int n);
  void SetMaxUpgraded(int n);
  // The caps in force (see MaxConnections), once listening.
  int ConnectionCap() const;
  int UpgradedCap() const;
  // Take-overs refused at the cap of upgraded connections since the server was made.
  int64_t RefusedUpgrades() const;
  // Connections turned away at the cap since the server was made.
  int64_t RefusedConnections() const;
  // Waiting connections closed since the server was made: at the cap, near
  // it, or for headers that came too slowly.
  int64_t ClosedWaitingConnections() const;
  // Requests answered 408: a head or a body that did not arrive in time.
  int64_t TimedOutRequests() const;
  // Requests cut (503) while their body was still coming, to make room at the cap.
  int64_t EvictedBodies() const;
  // Times accepting found the process out of descriptors (each said once).
  int64_t OutOfDescriptorSpells() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

inline constexpr const char* kServerClosed = "http: Server closed";

}  // namespace whttp
