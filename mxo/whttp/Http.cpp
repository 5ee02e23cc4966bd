#include "whttp/Http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <limits>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "utils/DetachedThread.h"
#include "utils/FdBudget.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace whttp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
// Kept behind one call, so the sink can move with the logger.
void LogWarn(const std::string& text) { utils::Log().Warnf("%s", text); }
}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  for (char c : name)
    if (c == ' ' || c == '\t' || c == ':' || static_cast<unsigned char>(c) < 0x21) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? char(std::toupper(static_cast<unsigned char>(c))) : char(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

std::string Header::Get(std::string_view name) const {
  for (const auto& [k, v] : f_)
    if (EqualFold(k, name)) return v;
  return {};
}
std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : f_)
    if (EqualFold(k, name)) out.push_back(v);
  return out;
}
bool Header::Has(std::string_view name) const {
  for (const auto& f : f_)
    if (EqualFold(f.first, name)) return true;
  return false;
}
void Header::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}
void Header::Add(std::string_view name, std::string_view value) {
  f_.emplace_back(CanonicalHeaderKey(name), std::string(value));
}
void Header::Del(std::string_view name) {
  f_.erase(std::remove_if(f_.begin(), f_.end(), [&](const auto& f) { return EqualFold(f.first, name); }), f_.end());
}
std::vector<std::pair<std::string, std::vector<std::string>>> Header::Grouped() const {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& kv : f_) {
    const auto& k = kv.first;
    const auto& v = kv.second;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& g) { return EqualFold(g.first, k); });
    if (it == out.end()) out.push_back({k, {v}});
    else it->second.push_back(v);
  }
  return out;
}

QueryValues ParseQuery(std::string_view raw) {
  QueryValues out;
  size_t i = 0;
  while (i <= raw.size() && !raw.empty()) {
    size_t j = raw.find('&', i);
    std::string_view item = raw.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (!item.empty()) {
      size_t e = item.find('=');
      auto [k, ek] = utils::UnescapeEx(item.substr(0, e), 3);
      auto [v, ev] = utils::UnescapeEx(e == std::string_view::npos ? std::string_view() : item.substr(e + 1), 3);
      if (!ek && !ev) out.emplace_back(std::move(k), std::move(v));
    }
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

std::pair<std::string, bool> QueryFirst(const QueryValues& q, std::string_view name) {
  for (const auto& [k, v] : q)
    if (k == name) return {v, true};
  return {std::string(), false};
}

std::string Url::EscapedPath() const { return RawPath.empty() ? utils::EscapeExUrl(Path, 1) : RawPath; }
std::string Url::RequestURI() const {
  std::string s = EscapedPath();
  if (s.empty()) s = "/";
  if (!RawQuery.empty()) s += "?" + RawQuery;
  return s;
}

bool ParseRequestTarget(std::string_view target, Url& out) {
  out = Url{};
  if (auto p = target.find("://"); p != std::string_view::npos && target.substr(0, 1) != "/") {
    size_t slash = target.find('/', p + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  size_t q = target.find('?');
  std::string_view raw = target.substr(0, q);
  if (q != std::string_view::npos) out.RawQuery = std::string(target.substr(q + 1));
  auto [path, err] = utils::UnescapeEx(raw, 1);
  if (err) return false;
  out.Path = std::move(path);
  if (utils::EscapeExUrl(out.Path, 1) != raw) out.RawPath = std::string(raw);
  return true;
}

namespace {
// A Host value or an absolute target's authority as the checks may read it:
// a name or an address, then optionally ":" and a port of digits (1-65535).
// No user part, no second name after a space or a comma, nothing after the
// port: the host the checks see is all that the request names.
bool ValidAuthority(std::string_view a) {
  std::string_view host = a, port;
  bool hasPort = false;
  if (!a.empty() && a.front() == '[') {
    const size_t e = a.find(']');
    if (e == std::string_view::npos) return false;
    host = a.substr(1, e - 1);
    const std::string_view rest = a.substr(e + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      hasPort = true;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, std::string(host).c_str(), &v6) != 1) return false;
  } else {
    if (const size_t c = a.find(':'); c != std::string_view::npos) {
      host = a.substr(0, c);
      port = a.substr(c + 1);
      hasPort = true;
    }
    if (host.empty()) return false;
    for (char ch : host)
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '-' && ch != '_') return false;
  }
  if (!hasPort) return true;
  if (port.empty() || port.size() > 5) return false;
  int n = 0;
  for (char ch : port) {
    if (ch < '0' || ch > '9') return false;
    n = n * 10 + (ch - '0');
  }
  return n >= 1 && n <= 65535;
}

// The authority of an absolute request target ("http://host:port/..."), or
// nothing for a target in origin form ("/path").
std::optional<std::string_view> TargetAuthority(std::string_view target) {
  const size_t p = target.find("://");
  if (p == std::string_view::npos || target.substr(0, 1) == "/") return std::nullopt;
  std::string_view authority = target.substr(p + 3);
  return authority.substr(0, authority.find_first_of("/?#"));
}

// Which Host the request goes to, or nothing for one to refuse: at most one
// Host, a valid one, none at all only in HTTP/1.0, and an absolute
// target's authority valid and the same as the Host. The authority stands for
// the Host where there is none, so checks that read the Host see the host the
// request names.
std::optional<std::string> RequestHost(std::string_view target, unsigned version,
                                       const std::vector<std::string>& hosts) {
  if (hosts.size() > 1) return std::nullopt;
  if (!hosts.empty() && !ValidAuthority(hosts.front())) return std::nullopt;
  if (hosts.empty() && version != 10) return std::nullopt;
  const auto authority = TargetAuthority(target);
  if (!authority) return hosts.empty() ? std::string() : hosts.front();
  if (!ValidAuthority(*authority)) return std::nullopt;
  if (hosts.empty()) return std::string(*authority);
  if (!EqualFold(*authority, hosts.front())) return std::nullopt;
  return hosts.front();
}

// What the lines of a head (its bytes at the front of `in`) say before the
// parser reads them, up to the empty line that ends it.
struct HeadLines {
  // a line starts with a space or a tab: it continues the line before it
  // (obs-fold), a value split in two that the parser would join
  bool folded = false;
  bool coded = false;  // a Transfer-Encoding line
  std::vector<std::pair<size_t, size_t>> lengths;  // the Content-Length lines: offset, size with the line end
};
HeadLines ScanHead(std::string_view in) {
  HeadLines h;
  // i: the line end before each line, end: the one after it
  for (size_t i = in.find('\n'), end = 0; i != std::string_view::npos && i + 1 < in.size(); i = end) {
    const char next = in[i + 1];
    if (next == ' ' || next == '\t') h.folded = true;
    if (next == '\n' || next == '\r') break;  // the empty line: the head ends
    end = in.find('\n', i + 1);
    const std::string_view line = in.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
    const std::string_view name = line.substr(0, line.find(':'));
    if (EqualFold(name, "Transfer-Encoding")) h.coded = true;
    if (EqualFold(name, "Content-Length") && end != std::string_view::npos) h.lengths.emplace_back(i + 1, end - i);
  }
  return h;
}

// The transfer codings of a request, all its Transfer-Encoding lines taken
// as one list (empty items skipped): 0 when the body is chunked and nothing
// else, 400 when its length cannot be known (the last coding is not chunked,
// or chunked comes twice), 501 for a coding this server does not decode.
int TransferCodings(const std::vector<std::string>& values) {
  std::vector<std::string> list;
  for (const auto& v : values)
    utils::RangeStringSplit(v, ",", [&](int, std::string_view item) {
      if (std::string t = utils::TrimSpaceCRLF(item); !t.empty()) list.push_back(std::move(t));
      return true;
    });
  if (list.empty() || !EqualFold(list.back(), "chunked")) return 400;
  int status = 0;
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    if (EqualFold(list[i], "chunked")) return 400;
    status = 501;
  }
  return status;
}
}  // namespace

std::pair<size_t, utils::Error> Request::ReadBody(char* p, size_t n) {
  if (bodyRead < Body.size()) {
    const size_t k = std::min(n, Body.size() - bodyRead);
    std::memcpy(p, Body.data() + bodyRead, k);
    bodyRead += k;
    return {k, {}};
  }
  if (!bodyStream || n == 0) return {0, {}};
  return bodyStream(p, n);
}

bool Request::BodyDone() const { return !bodyStreamDone || bodyStreamDone(); }

std::string Request::ReadAll() {
  std::string out = Body.substr(std::min(bodyRead, Body.size()));
  bodyRead = Body.size();
  if (!bodyStream) return out;
  char buf[64 * 1024];
  for (;;) {
    auto [n, e] = bodyStream(buf, sizeof buf);
    if (e || n == 0) break;
    out.append(buf, n);
  }
  return out;
}
const QueryValues& Request::Query() const {
  if (!queryParsed_) {
    query_ = ParseQuery(URL.RawQuery);
    queryParsed_ = true;
  }
  return query_;
}

void Error(ResponseWriter& w, std::string_view text, int status) {
  w.Hdr().Del("Content-Length");
  w.Hdr().Set("Content-Type", "text/plain; charset=utf-8");
  w.Hdr().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(text);
  body += '\n';
  w.Write(body);
}
void NotFound(ResponseWriter& w, Request&) { Error(w, "404 page not found", 404); }
void Redirect(ResponseWriter& w, std::string_view location, int status) {
  w.Hdr().Set("Location", location);
  w.WriteHeader(status);
}

std::string StatusText(int s) {
  return std::string(http::obsolete_reason(http::int_to_status(unsigned(s))));
}

std::string DetectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  auto starts = [&](std::string_view sig) { return data.substr(0, sig.size()) == sig; };
  size_t ws = 0;
  while (ws < data.size() && std::string_view("\t\n\x0c\r ").find(data[ws]) != std::string_view::npos) ++ws;
  std::string_view t = data.substr(ws);
  static const char* kHtml[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT",
                                "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  for (const char* s : kHtml) {
    std::string_view sig(s);
    if (t.size() > sig.size() && EqualFold(t.substr(0, sig.size()), sig) && (t[sig.size()] == ' ' || t[sig.size()] == '>'))
      return "text/html; charset=utf-8";
  }
  if (t.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";
  if (starts("%PDF-")) return "application/pdf";
  if (starts("%!PS-Adobe-")) return "application/postscript";
  if (starts("\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (starts("\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (starts("\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("BM")) return "image/bmp";
  if (starts("RIFF") && data.size() >= 14 && data.substr(8, 6) == "WEBPVP") return "image/webp";
  if (starts("\x1F\x8B\x08")) return "application/x-gzip";
  if (starts(std::string_view("PK\x03\x04", 4))) return "application/zip";
  if (starts(std::string_view("\x00" "asm", 4))) return "application/wasm";
  for (unsigned char c : data)
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
      return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

std::string TypeByExtension(std::string_view ext) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".avif", "image/avif"}, {".css", "text/css; charset=utf-8"}, {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"}, {".html", "text/html; charset=utf-8"}, {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"}, {".js", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"}, {".pdf", "application/pdf"}, {".png", "image/png"},
      {".svg", "image/svg+xml"}, {".wasm", "application/wasm"}, {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"}, {".txt", "text/plain; charset=utf-8"}, {".ico", "image/x-icon"},
      {".zip", "application/zip"}, {".gz", "application/gzip"}, {".mp4", "video/mp4"}, {".csv", "text/csv; charset=utf-8"}};
  for (const auto& [e, t] : kTypes)
    if (EqualFold(ext, e)) return t;
  return {};
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    if (e.empty() || e == ".") {
    } else if (e == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(e);
    }
    i = j + 1;
  }
  std::string out;
  for (auto e : parts) {
    out += '/';
    out += e;
  }
  if (out.empty()) return "/";
  if (p.back() == '/') out += '/';
  return out;
}

std::string FormatHttpDate(int64_t unixSec) {
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMons[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::time_t(unixSec);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday, kMons[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

bool ParseHttpDate(std::string_view text, int64_t& unixSec) {
  std::string s(text);
  static const char* kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"};
  for (const char* f : kForms) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), f, &tm);
    if (end && *end == '\0') {
      unixSec = int64_t(timegm(&tm));
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- router

bool TopRouter::Handle(const std::string& pattern, HandlerPtr h) {
  std::lock_guard lk(mu_);
  return m_.emplace(pattern, std::move(h)).second;
}
void TopRouter::Remove(const std::string& pattern) {
  std::lock_guard lk(mu_);
  m_.erase(pattern);
}
void TopRouter::ServeHTTP(ResponseWriter& w, Request& r) const {
  if (r.Method != "CONNECT") {
    std::string clean = CleanPath(r.URL.Path);
    if (clean != r.URL.Path) {
      Url u = r.URL;
      u.Path = clean;
      u.RawPath.clear();
      Redirect(w, u.RequestURI(), 301);
      return;
    }
  }
  HandlerPtr h;
  {
    std::lock_guard lk(mu_);
    auto it = m_.find(r.URL.Path);
    if (it != m_.end()) {
      h = it->second;
    } else {
      size_t best = 0;
      for (const auto& [p, hp] : m_) {
        if (!p.empty() && p.back() == '/' && p.size() > best && r.URL.Path.compare(0, p.size(), p) == 0) {
          best = p.size();
          h = hp;
        }
      }
    }
  }
  if (!h) return NotFound(w, r);
  (*h)(w, r);
}

TopRouter& DefaultTopRouter() {
  static TopRouter* r = new TopRouter();  // outlives detached connection threads
  return *r;
}

// ---------------------------------------------------------------- server

namespace {

int64_t MonoNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Lets a line of each key through at most once per interval, so that a flood
// cannot fill the log; Due tells how many notes of the key it held back
// since the line before (-1: none is due now).
class LogLimiter {
 public:
  explicit LogLimiter(int64_t intervalNs) : interval_(intervalNs) {}
  int64_t Due(const std::string& key) {
    const int64_t now = MonoNs();
    std::lock_guard lk(mu_);
    if (seen_.size() > 4096) seen_.clear();
    auto& [last, since] = seen_[key];
    if (last != 0 && now - last < interval_) {
      ++since;
      return -1;
    }
    last = now;
    const int64_t held = since;
    since = 0;
    return held;
  }

 private:
  const int64_t interval_;
  std::mutex mu_;
  std::unordered_map<std::string, std::pair<int64_t, int64_t>> seen_;  // key -> (last said, held since)
};

// The refusals of this layer and of its handlers (400, 401, 403, 408, 413,
// 501) go to the log: each kind once per client host and minute,
// with how many of that kind it sent since.
class RefusalLog {
 public:
  void Note(const std::string& remote, int status, const std::string& what) {
    const std::string host = remote.substr(0, remote.rfind(':'));
    const int64_t more = limit_.Due(host + " " + std::to_string(status));
    if (more < 0) return;
    std::string line = "http: refused " + std::to_string(status) + " to " + remote + (what.empty() ? "" : ": " + what);
    if (more > 0) line += " (and " + std::to_string(more) + " more of this kind from " + host + " within the minute before)";
    LogWarn(line);
  }

 private:
  LogLimiter limit_{60LL * 1000 * 1000 * 1000};
};

RefusalLog& Refusals() {
  static RefusalLog l;
  return l;
}

void NoteRefusal(const std::string& remote, int status, const std::string& what) {
  if (status == 400 || status == 401 || status == 403 || status == 408 || status == 413 || status == 501)
    Refusals().Note(remote, status, what);
}

// Blocking reads and writes on the connection's descriptor. The socket's
// receive and send time-outs end a stalled read or write with "timed out";
// asio's own blocking calls would wait on without end after them.
class FdStream {
 public:
  explicit FdStream(int fd, utils::Duration readTimeout = {}) : fd_(fd), readTimeout_(readTimeout) {}

  // Reads after this (monotonic) time fail with "timed out", however the
  // bytes trickle in; 0 lifts it.
  void SetDeadline(int64_t monoNs) { deadline_ = monoNs; }

  template <class Buffers>
  size_t read_some(const Buffers& bufs, beast::error_code& ec) {
    iovec iov[16];
    int n = gather(bufs, iov);
    if (n == 0) {
      ec = {};
      return 0;
    }
    if (!applyDeadline()) {
      ec = asio::error::timed_out;
      return 0;
    }
    for (;;) {
      ssize_t r = ::readv(fd_, iov, n);
      if (r > 0) {
        ec = {};
        return size_t(r);
      }
      if (r == 0) {
        ec = asio::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      ec = fail(errno);
      return 0;
    }
  }
  template <class Buffers>
  size_t write_some(const Buffers& bufs, beast::error_code& ec) {
    iovec iov[16];
    int n = gather(bufs, iov);
    if (n == 0) {
      ec = {};
      return 0;
    }
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = size_t(n);
    for (;;) {
      ssize_t r = ::sendmsg(fd_, &m, MSG_NOSIGNAL);
      if (r >= 0) {
        ec = {};
        return size_t(r);
      }
      if (errno == EINTR) continue;
      ec = fail(errno);
      return 0;
    }
  }
  template <class Buffers>
  size_t read_some(const Buffers& bufs) {
    beast::error_code ec;
    size_t n = read_some(bufs, ec);
    if (ec) throw beast::system_error{ec};
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& bufs) {
    beast::error_code ec;
    size_t n = write_some(bufs, ec);
    if (ec) throw beast::system_error{ec};
    return n;
  }

 private:
  template <class Buffers>
  static int gather(const Buffers& bufs, iovec* iov) {
    int n = 0;
    for (auto it = asio::buffer_sequence_begin(bufs); it != asio::buffer_sequence_end(bufs) && n < 16; ++it) {
      auto b = *it;
      if (b.size() == 0) continue;
      iov[n].iov_base = const_cast<void*>(static_cast<const void*>(b.data()));
      iov[n].iov_len = b.size();
      ++n;
    }
    return n;
  }
  static beast::error_code fail(int e) {
    if (e == EAGAIN || e == EWOULDBLOCK) return asio::error::timed_out;
    return beast::error_code(e, boost::system::system_category());
  }
  // The socket's receive time-out: the rest of the deadline when that is
  // shorter than the per-read time-out; false when it has passed.
  bool applyDeadline() {
    utils::Duration want = readTimeout_;
    if (deadline_ > 0) {
      const int64_t rest = deadline_ - MonoNs();
      if (rest <= 0) return false;
      if (want.ns <= 0 || rest < want.ns) want = utils::Duration{rest};
    }
    if (want.ns != applied_.ns) {
      timeval tv{};
      tv.tv_sec = want.ns / 1000000000;
      tv.tv_usec = (want.ns % 1000000000) / 1000;
      if (want.ns > 0 && tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      applied_ = want;
    }
    return true;
  }
  int fd_;
  utils::Duration readTimeout_;
  utils::Duration applied_ = readTimeout_;
  int64_t deadline_ = 0;
};

class ConnWriter : public ResponseWriter {
 public:
  ConnWriter(FdStream& s, bool head, unsigned version, bool keepAlive)
      : s_(s), head_(head), version_(version), keepAlive_(keepAlive) {}

  Header& Hdr() override { return h_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  int Status() const override { return status_ == 0 ? 200 : status_; }
  bool HeaderWritten() const override { return headerSent_; }
  size_t Write(std::string_view data) override {
    if (status_ == 0) WriteHeader(200);
    if (failed_) return 0;
    if (!BodyAllowed() || head_) {
      discarded_ += int64_t(data.size());
      return data.size();
    }
    buf_.append(data);
    if (buf_.size() >= 64 * 1024) {
      if (!headerSent_) SendHeader(false);
      WriteBody(buf_);
      buf_.clear();
    }
    return failed_ ? 0 : data.size();
  }
  void Finish() {
    if (hijacked_) return;
    if (status_ == 0) status_ = 200;
    if (!headerSent_) SendHeader(true);
    if (failed_ || head_ || !BodyAllowed()) return;
    if (!buf_.empty()) WriteBody(buf_);
    buf_.clear();
    if (failed_ || !sr_) return;
    beast::error_code ec;
    res_.body().data = nullptr;
    res_.body().size = 0;
    res_.body().more = false;
    http::write(s_, *sr_, ec);
    if (ec && ec != http::error::need_buffer) failed_ = true;
    if (declared_ >= 0 && sent_ != declared_) keepAlive_ = false;
  }
  bool KeepAlive() const { return keepAlive_ && !failed_ && !hijacked_; }
  void SetConn(int fd, beast::flat_buffer* rest) {
    fd_ = fd;
    rest_ = rest;
  }
  int Hijack(std::string& pending) override {
    if (hijacked_ || headerSent_ || fd_ < 0 || !rest_) return -1;
    int d = ::dup(fd_);
    if (d < 0) return -1;
    if (onTakeOver_ && !onTakeOver_()) {
      ::close(d);
      return kHijackAtCap;
    }
    hijacked_ = true;
    auto data = rest_->data();
    pending.assign(static_cast<const char*>(data.data()), data.size());
    rest_->consume(rest_->size());
    return d;
  }
  // asked before the connection is taken over: false refuses it (the cap)
  void OnTakeOver(std::function<bool()> f) { onTakeOver_ = std::move(f); }

 private:
  bool BodyAllowed() const { return !((status_ >= 100 && status_ < 200) || status_ == 204 || status_ == 304); }

  void SendHeader(bool final) {
    headerSent_ = true;
    std::string_view first = buf_;
    if (!h_.Has("Content-Type") && BodyAllowed() && !head_ && !first.empty() && !h_.Has("Transfer-Encoding"))
      h_.Set("Content-Type", DetectContentType(first));
    bool chunked = false;
    if (h_.Has("Content-Length")) {
      int64_t n = 0;
      if (utils::ParseInt64(h_.Get("Content-Length"), n) && n >= 0) declared_ = n;
      h_.Del("Content-Length");
    } else if (final && BodyAllowed()) {
      if (!head_) declared_ = int64_t(buf_.size());
      else if (discarded_ > 0) declared_ = discarded_;
    } else if (BodyAllowed() && !head_) {
      if (version_ >= 11) chunked = true;
      else keepAlive_ = false;
    }
    res_.result(http::int_to_status(unsigned(status_)));
    res_.version(version_);
    for (const auto& [k, v] : h_.Fields()) res_.insert(k, v);
    if (!res_.count(http::field::date)) res_.set(http::field::date, FormatHttpDate(std::time(nullptr)));
    if (declared_ >= 0 && BodyAllowed()) res_.set(http::field::content_length, std::to_string(declared_));
    if (chunked) res_.chunked(true);
    res_.keep_alive(keepAlive_);
    res_.body().data = nullptr;
    res_.body().more = true;
    sr_.emplace(res_);
    beast::error_code ec;
    http::write_header(s_, *sr_, ec);
    if (ec) failed_ = true;
  }
  void WriteBody(std::string_view data) {
    if (failed_ || !sr_) return;
    if (declared_ >= 0) {
      int64_t room = declared_ - sent_;
      if (room <= 0) return;
      if (int64_t(data.size()) > room) data = data.substr(0, size_t(room));
    }
    if (data.empty()) return;
    beast::error_code ec;
    res_.body().data = const_cast<char*>(data.data());
    res_.body().size = data.size();
    res_.body().more = true;
    http::write(s_, *sr_, ec);
    if (ec && ec != http::error::need_buffer) failed_ = true;
    else sent_ += int64_t(data.size());
  }

  FdStream& s_;
  bool head_;
  unsigned version_;
  bool keepAlive_;
  Header h_;
  int status_ = 0;
  bool headerSent_ = false;
  bool failed_ = false;
  int64_t declared_ = -1;
  int64_t sent_ = 0;
  int64_t discarded_ = 0;
  std::string buf_;
  http::response<http::buffer_body> res_;
  std::optional<http::response_serializer<http::buffer_body>> sr_;
  int fd_ = -1;
  beast::flat_buffer* rest_ = nullptr;
  bool hijacked_ = false;
  std::function<bool()> onTakeOver_;
};

void SetTimeout(int fd, int opt, utils::Duration d) {
  if (d.ns <= 0) return;
  timeval tv{};
  tv.tv_sec = d.ns / 1000000000;
  tv.tv_usec = (d.ns % 1000000000) / 1000;
  ::setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv);
}

std::string EndpointText(const tcp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6() && !a.to_v6().is_v4_mapped()) return "[" + a.to_string() + "]:" + std::to_string(ep.port());
  if (a.is_v6()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string() + ":" + std::to_string(ep.port());
  return a.to_string() + ":" + std::to_string(ep.port());
}

void WriteSimple(FdStream& s, http::status st, std::string_view text) {
  http::response<http::string_body> res{st, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::connection, "close");
  res.body() = std::string(text);
  res.prepare_payload();
  beast::error_code ec;
  http::write(s, res, ec);
}

// After a reply sent without reading the request body: stop sending and read
// (and drop) what the client still sends for a short while, so the reply is
// not lost to a reset caused by unread data. Bounded in bytes and time.
void DrainAndClose(int fd, utils::Duration limit, int64_t maxBytes) {
  ::shutdown(fd, SHUT_WR);
  SetTimeout(fd, SO_RCVTIMEO, std::min(limit, utils::kMillisecond * 200));
  const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(limit.ns);
  std::array<char, 64 * 1024> junk;
  int64_t got = 0;
  while (got < maxBytes && std::chrono::steady_clock::now() < end) {
    ssize_t n = ::recv(fd, junk.data(), junk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
}


constexpr size_t kHeaderLimit = 64 * 1024;
// What is read and dropped at most after a refusal, so that it arrives.
constexpr int64_t kDrainBytes = 64LL << 20;

// Whether the bytes hold the empty line that ends a request's headers,
// looking on from where the last call stopped; a bare line feed counts too
// (the parser then judges the lines).
bool HeadersEnd(std::string_view in, size_t& scanned) {
  const size_t from = scanned > 2 ? scanned - 2 : 0;
  for (size_t i = in.find('\n', from); i != std::string_view::npos; i = in.find('\n', i + 1)) {
    if (i + 1 < in.size() && in[i + 1] == '\n') return true;
    if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') return true;
  }
  scanned = in.size();
  return false;
}

// Empty lines before a request line are ignored (RFC 7230, 3.5).
size_t LeadingEmptyLines(std::string_view in) {
  size_t k = in.find_first_not_of("\r\n");
  return k == std::string_view::npos ? in.size() : k;
}

enum class Head { Taken, Malformed, Refused, UnknownCoding, Gone };

// Reads one request head (its bytes start at the front of buf) into the
// parser and the request, under the server's rules. Malformed: the parser
// gave up (400); Refused: a head the rules turn away (400, a body of unknown
// length may follow); UnknownCoding: a transfer coding this server does not
// decode (501); Gone: the peer left or was too slow (no reply). `closeAfter`
// is set for a request taken whose connection must end after the reply
// (RFC 9112, 6.1 and 6.3): codings in HTTP/1.0, or codings with a length.
template <class Stream>
Head ReadHead(Stream& io, beast::flat_buffer& buf, http::request_parser<http::string_body>& p, Request& r,
              bool& closeAfter) {
  closeAfter = false;
  const HeadLines lines = ScanHead({static_cast<const char*>(buf.data().data()), buf.size()});
  if (lines.coded && !lines.lengths.empty()) {
    // the codings frame the body: the length is never used, nor seen
    std::string head(static_cast<const char*>(buf.data().data()), buf.size());
    for (auto it = lines.lengths.rbegin(); it != lines.lengths.rend(); ++it) head.erase(it->first, it->second);
    buf.consume(buf.size());
    auto b = buf.prepare(head.size());
    std::memcpy(b.data(), head.data(), head.size());
    buf.commit(head.size());
    closeAfter = true;
  }
  beast::error_code ec;
  http::read_header(io, buf, p, ec);
  if (ec) {
    const bool gone = ec == http::error::end_of_stream || ec == asio::error::connection_reset || ec == asio::error::eof ||
                      ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::timed_out;
    return gone ? Head::Gone : Head::Malformed;
  }
  const auto& head = p.get();
  r.Method = std::string(head.method_string());
  r.RequestURI = std::string(head.target());
  r.Proto = head.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  if (lines.folded || !ParseRequestTarget(r.RequestURI, r.URL)) return Head::Refused;
  for (const auto& f : head) r.Hdr.Add(std::string(f.name_string()), std::string(f.value()));
  // checks that read the Host must see the host the request goes to
  auto host = RequestHost(r.RequestURI, head.version(), r.Hdr.Values("Host"));
  if (!host) return Head::Refused;
  r.Host = std::move(*host);
  if (head.count(http::field::content_length)) {
    int64_t n = -1;
    if (utils::ParseInt64(std::string(head[http::field::content_length]), n)) r.ContentLength = n;
  }
  if (lines.coded || head.count(http::field::transfer_encoding)) {
    const int codings = TransferCodings(r.Hdr.Values("Transfer-Encoding"));
    // the parser must frame the body as the list says
    if (codings == 400 || !p.chunked()) return Head::Refused;
    if (codings == 501) return Head::UnknownCoding;
    if (head.version() == 10) closeAfter = true;
  }
  return Head::Taken;
}

// A body the parser could not read for what it holds (a chunk size that is
// no size, a bad line end, data longer than its size), rather than for a
// peer that left or was too slow.
bool BadBody(const beast::error_code& ec) {
  return ec.category() == beast::error_code(http::error::bad_chunk).category() && ec != http::error::end_of_stream &&
         ec != http::error::partial_message;
}

// Bytes in memory as a stream: what follows them is the end.
struct MemStream {
  template <class Buffers>
  size_t read_some(const Buffers&, beast::error_code& ec) {
    ec = asio::error::eof;
    return 0;
  }
  template <class Buffers>
  size_t read_some(const Buffers& b) {
    beast::error_code ec;
    return read_some(b, ec);
  }
};

std::string SockText(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    const std::string port = std::to_string(ntohs(a->sin6_port));
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      in_addr v4{};
      std::memcpy(&v4, a->sin6_addr.s6_addr + 12, 4);
      ::inet_ntop(AF_INET, &v4, buf, sizeof buf);
      return std::string(buf) + ":" + port;
    }
    ::inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + port;
  }
  return {};
}

std::string PlainReply(int status, std::string_view reason, std::string_view text) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\n\r\n" + std::string(text);
}

// One connection between requests: owned by the waiting loop while it waits,
// by a worker thread while a request is served.
struct Conn {
  int fd = -1;
  std::string in;       // bytes read ahead of the next request
  size_t scanned = 0;   // how far `in` was searched for the end of the headers
  int64_t since = 0;    // when this wait began (monotonic ns)
  int64_t firstByte = 0;  // when the first byte of the pending request came; 0 while idle
  std::string remote, local;
};

}  // namespace

struct Server::Impl {
  asio::io_context io;
  std::optional<tcp::acceptor> acceptor;
  // guards acceptor's opening and closing and bound: Close and BoundAddr
  // come from other threads than Listen and Serve
  mutable std::mutex accMu;
  std::atomic<bool> closed{false};
  // conns, back and looping
  std::mutex mu;
  std::set<int> conns;  // every open connection, for Close
  std::set<int> upgraded;  // connections taken over (websockets), for Close
  std::vector<std::unique_ptr<Conn>> back;  // handed back by workers, to wait again
  bool looping = false;
  int wakeFd = -1;
  std::atomic<int> active{0};
  std::atomic<int> busy{0};
  std::atomic<int> upgradedN{0};
  std::atomic<int> maxConns{kDefaultMaxConnections};
  std::atomic<int> maxUpgraded{kDefaultMaxUpgraded};
  int upgradedCost = 2;
  // the caps as shares of the process's descriptors, from Listen to the end of Serve (under mu)
  std::unique_ptr<utils::FdShare> connShare, upgradedShare;
  std::atomic<int64_t> refusedUpgrades{0};
  std::atomic<int64_t> refused{0};
  std::atomic<int64_t> closedWaiting{0};
  std::atomic<int64_t> timedOut{0};      // 408 sent: a head or a body too slow
  std::atomic<int64_t> evictedBodies{0};  // bodies cut at the cap
  std::atomic<int64_t> outOfFds{0};      // spells of accepting without a free descriptor
  // Connections handed to a worker whose handler has not run yet (by fd,
  // under mu): the head read, the body still coming. Not yet served, so at
  // the cap they make room like the waiting connections.
  struct BodyWait {
    int64_t since = 0;
    bool evicted = false;
  };
  std::map<int, BodyWait> bodies;
  // each kind of refusal said once per interval
  LogLimiter notes{10 * 1000000000LL};
  std::string bound;
  HandlerPtr handler;
  std::function<bool(ResponseWriter&, Request&)> onHeaders;
  utils::Duration readTimeout, writeTimeout, headerTimeout, idleNearCap;
  int64_t maxBody = 0;

  Impl() : wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Impl() {
    if (wakeFd >= 0) ::close(wakeFd);
  }
  void Wake() const {
    const uint64_t one = 1;
    if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
  }
  // The time a request's headers may take: the shorter of the two settings.
  int64_t HeaderLimitNs() const {
    int64_t h = headerTimeout.ns, r = readTimeout.ns;
    if (h <= 0) return r;
    return r > 0 && r < h ? r : h;
  }
  void ServeConn(std::unique_ptr<Conn> c);
  void HandBack(std::unique_ptr<Conn> c);
  // A refusal of the server itself, logged at most once per kind every 10 s
  // with the count since the last line.
  void Note(const std::string& kind, const std::string& remote) {
    const int64_t held = notes.Due(kind);
    if (held < 0) return;
    LogWarn("http: " + kind + " (" + remote + "; " + std::to_string(held + 1) + " since the last such line)");
  }
  void BodyBegins(int fd) {
    std::lock_guard lk(mu);
    bodies[fd] = BodyWait{MonoNs(), false};
  }
  // true when the body was cut to make room
  bool BodyEnds(int fd) {
    std::lock_guard lk(mu);
    auto it = bodies.find(fd);
    if (it == bodies.end()) return false;
    const bool evicted = it->second.evicted;
    bodies.erase(it);
    return evicted;
  }
  // When the oldest body still read began, or 0.
  int64_t OldestBody() {
    std::lock_guard lk(mu);
    int64_t oldest = 0;
    for (const auto& [fd, b] : bodies)
      if (!b.evicted && (oldest == 0 || b.since < oldest)) oldest = b.since;
    return oldest;
  }
  // Cuts the body read longest: its worker answers 503 and closes.
  bool EvictOldestBody() {
    std::lock_guard lk(mu);
    BodyWait* pick = nullptr;
    int pickFd = -1;
    for (auto& [fd, b] : bodies)
      if (!b.evicted && (!pick || b.since < pick->since)) {
        pick = &b;
        pickFd = fd;
      }
    if (!pick) return false;
    pick->evicted = true;
    ::shutdown(pickFd, SHUT_RD);  // the blocked read ends at once
    evictedBodies.fetch_add(1);
    return true;
  }
  int ConnCap() {
    std::lock_guard lk(mu);
    return connShare ? int(connShare->Cap()) : maxConns.load();
  }
  int UpgradedCap() {
    std::lock_guard lk(mu);
    return upgradedShare ? int(upgradedShare->Cap()) : maxUpgraded.load();
  }
  // A connection taken over by its handler (a websocket) leaves the open and
  // busy connections: it no longer holds the cap against requests, but the
  // upgraded ones' cap. false at that cap.
  bool TakeOver(int fd, const std::string& remote) {
    bool full = false;
    {
      std::lock_guard lk(mu);
      const int cap = upgradedShare ? int(upgradedShare->Cap()) : maxUpgraded.load();
      full = cap > 0 && upgradedN.load() >= cap;
      if (!full) {
        conns.erase(fd);
        upgraded.insert(fd);
        upgradedN.fetch_add(1);
      }
    }
    if (full) {
      refusedUpgrades.fetch_add(1);
      Note("503 to an upgrade at the cap of upgraded connections", remote);
      return false;
    }
    active.fetch_sub(1);
    busy.fetch_sub(1);
    return true;
  }
  // Closes a connection taken over, once its handler is done with it.
  void ForgetTaken(int fd) {
    {
      std::lock_guard lk(mu);
      upgraded.erase(fd);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    upgradedN.fetch_sub(1);
  }
  // Closes an open connection and forgets it.
  void Forget(int fd) {
    {
      std::lock_guard lk(mu);
      conns.erase(fd);
    }
    ::close(fd);
    active.fetch_sub(1);
  }
};

namespace {

// The waiting loop, on Serve's thread: accepts, watches every connection
// that waits for a request, closes those that wait too long and hands a
// connection to a worker thread once its request's headers are all there.
class WaitLoop {
 public:
  WaitLoop(std::shared_ptr<Server::Impl> impl, int listenFd) : impl_(std::move(impl)), listen_(listenFd) {}

  utils::Error Run() {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0) return utils::NewError(std::string("epoll: ") + std::strerror(errno));
    Watch(listen_);
    Watch(impl_->wakeFd);
    {
      std::lock_guard lk(impl_->mu);
      impl_->looping = true;
    }
    utils::Error result;
    epoll_event evs[256];
    while (!impl_->closed.load()) {
      const int n = ::epoll_wait(ep_, evs, 256, 100);
      if (n < 0 && errno != EINTR) {
        result = utils::NewError(std::string("epoll: ") + std::strerror(errno));
        break;
      }
      const int64_t now = MonoNs();
      for (int i = 0; i < n && !result; ++i) {
        const int fd = evs[i].data.fd;
        if (fd == impl_->wakeFd) {
          uint64_t v;
          while (::read(fd, &v, sizeof v) > 0) {
          }
        } else if (fd == listen_) {
          result = Accept(now);
        } else if (linger_.count(fd)) {
          DrainLinger(fd);
        } else {
          Readable(fd, now);
        }
      }
      if (result) break;
      TakeBack(now);
      if (now - lastSweep_ >= 100 * 1000000LL) Sweep(now);
    }
    std::vector<std::unique_ptr<Conn>> left;
    {
      std::lock_guard lk(impl_->mu);
      impl_->looping = false;
      left.swap(impl_->back);
    }
    for (auto& c : left) impl_->Forget(c->fd);
    std::vector<int> fds;
    for (auto& [fd, c] : waiting_) fds.push_back(fd);
    for (int fd : fds) Drop(fd, false);
    for (auto& [fd, until] : linger_) ::close(fd);
    linger_.clear();
    ::close(ep_);
    return result;
  }

 private:
  void Watch(int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
  }

  utils::Error Accept(int64_t now) {
    // bounded per round, so that the connections already here are read too
    for (int k = 0; k < 512 && !impl_->closed.load(); ++k) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // the spell ends with an accept a second after its last refusal
        if (outOfFds_ && now - lastRefused_ > 1000 * 1000000LL) {
          outOfFds_ = false;
          LogWarn("http: " + impl_->bound + ": accepting again, a descriptor is free");
        }
        Admit(fd, now);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO || errno == EPERM) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // out of descriptors: the longest waiting connection makes room, else accepting rests a moment
        lastRefused_ = now;
        if (!outOfFds_) {
          outOfFds_ = true;
          impl_->outOfFds.fetch_add(1);
          LogWarn("http: " + impl_->bound + ": out of descriptors (" + std::strerror(errno) +
                  "): connections not yet served make room, else accepting pauses");
        }
        if (EvictOldest(true)) continue;
        ::epoll_ctl(ep_, EPOLL_CTL_DEL, listen_, nullptr);
        listening_ = false;
        resumeAt_ = now + 50 * 1000000LL;
        return {};
      }
      return utils::NewError(std::string("accept: ") + std::strerror(errno));
    }
    return {};
  }

  void Admit(int fd, int64_t now) {
    const int cap = impl_->ConnCap();
    if (cap > 0 && impl_->active.load() >= cap && !EvictOldest()) return Refuse(fd, now);
    {
      std::lock_guard lk(impl_->mu);
      impl_->conns.insert(fd);
    }
    impl_->active.fetch_add(1);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // header and body go out as separate writes
    SetTimeout(fd, SO_RCVTIMEO, impl_->readTimeout);
    SetTimeout(fd, SO_SNDTIMEO, impl_->writeTimeout);
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) c->remote = SockText(ss);
    len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) c->local = SockText(ss);
    Park(std::move(c), now);
  }

  // Every connection is busy with a request: a short 503, then the
  // connection stays a moment for its request to be read and dropped (so
  // the reply is not lost to a reset), without a thread of its own.
  void Refuse(int fd, int64_t now) {
    impl_->refused.fetch_add(1);
    static const std::string reply =
        PlainReply(503, "Service Unavailable", "503 Service Unavailable: too many connections");
    (void)::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    if (linger_.size() >= kMaxLinger) {
      ::close(fd);
      return;
    }
    linger_[fd] = now + 200 * 1000000LL;
    Watch(fd);
  }

  void DrainLinger(int fd) {
    char junk[16384];
    for (int k = 0; k < 4; ++k) {
      const ssize_t n = ::recv(fd, junk, sizeof junk, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      break;
    }
    linger_.erase(fd);
    ::close(fd);
  }

  void Park(std::unique_ptr<Conn> c, int64_t now) {
    c->since = now;
    const int fd = c->fd;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    if (::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) return impl_->Forget(fd);
    order_.insert({now, fd});
    waiting_[fd] = std::move(c);
  }

  std::unique_ptr<Conn> Unpark(int fd) {
    auto it = waiting_.find(fd);
    if (it == waiting_.end()) return nullptr;
    std::unique_ptr<Conn> c = std::move(it->second);
    waiting_.erase(it);
    order_.erase({c->since, fd});
    ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
    return c;
  }

  // Closes a waiting connection; counted when the server chose to.
  void Drop(int fd, bool chosen, std::string_view reply = {}) {
    auto c = Unpark(fd);
    if (!c) return;
    if (chosen) impl_->closedWaiting.fetch_add(1);
    if (!reply.empty()) (void)::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    impl_->Forget(fd);
  }

  // The connection that has waited longest without being served makes room:
  // an idle or half-sent head, or a request whose body is still coming.
  // freeNow (out of descriptors): true only when a descriptor is free at once.
  bool EvictOldest(bool freeNow = false) {
    const int64_t body = impl_->OldestBody();
    if (!order_.empty() && (body == 0 || order_.begin()->first <= body)) {
      Evict(order_.begin()->second, freeNow);
      return true;
    }
    if (!impl_->EvictOldestBody()) return false;
    impl_->Note("503 to a request body cut at the connection cap", "");
    // its worker frees the descriptor a moment later
    return !freeNow;
  }
  // A waiting connection closed for a newcomer: one with a request begun (or
  // its bytes not yet read) gets 503 and lingers a moment, so that the reply
  // is not lost to a reset.
  void Evict(int fd, bool freeNow) {
    auto c = Unpark(fd);
    if (!c) return;
    impl_->closedWaiting.fetch_add(1);
    int unread = 0;
    (void)::ioctl(fd, FIONREAD, &unread);
    {
      std::lock_guard lk(impl_->mu);
      impl_->conns.erase(fd);
    }
    impl_->active.fetch_sub(1);
    if (c->firstByte == 0 && unread <= 0 && c->in.empty()) {
      ::close(fd);
      return;
    }
    impl_->Note("503 to a request cut at the connection cap", c->remote);
    (void)::send(fd, Busy().data(), Busy().size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    if (freeNow || linger_.size() >= kMaxLinger) {
      ::close(fd);
      return;
    }
    linger_[fd] = MonoNs() + 200 * 1000000LL;
    Watch(fd);
  }
  static const std::string& Busy() {
    static const std::string reply =
        PlainReply(503, "Service Unavailable", "503 Service Unavailable: too many connections");
    return reply;
  }

  void Readable(int fd, int64_t now) {
    auto it = waiting_.find(fd);
    if (it == waiting_.end()) return;
    Conn& c = *it->second;
    bool eof = false, failed = false;
    char buf[16384];
    while (c.in.size() <= kHeaderLimit) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        c.in.append(buf, size_t(n));
        continue;
      }
      if (n == 0) eof = true;
      else if (errno == EINTR) continue;
      else if (errno != EAGAIN && errno != EWOULDBLOCK) failed = true;
      break;
    }
    if (c.firstByte == 0) {
      c.in.erase(0, LeadingEmptyLines(c.in));
      c.scanned = 0;
      if (!c.in.empty()) c.firstByte = now;
    }
    const bool ready = c.in.size() > kHeaderLimit || HeadersEnd(c.in, c.scanned);
    if (ready && !failed) return Dispatch(Unpark(fd));
    if (eof || failed) Drop(fd, false);
  }

  void Dispatch(std::unique_ptr<Conn> c) {
    const int fd = c->fd;
    impl_->busy.fetch_add(1);
    // not served until its handler runs: evictable from now on, oldest first
    impl_->BodyBegins(fd);
    try {
      utils::StartDetached([impl = impl_, c = std::move(c)]() mutable { impl->ServeConn(std::move(c)); });
    } catch (const std::exception& e) {
      impl_->busy.fetch_sub(1);
      (void)impl_->BodyEnds(fd);
      LogWarn(std::string("http: no thread for a request: ") + e.what());
      impl_->Forget(fd);
    }
  }

  void TakeBack(int64_t now) {
    std::vector<std::unique_ptr<Conn>> got;
    {
      std::lock_guard lk(impl_->mu);
      got.swap(impl_->back);
    }
    for (auto& c : got) Park(std::move(c), now);
  }

  void Sweep(int64_t now) {
    lastSweep_ = now;
    const int cap = impl_->ConnCap();
    const bool nearCap = cap > 0 && int64_t(impl_->active.load()) * 4 >= int64_t(cap) * 3;
    const int64_t headerLimit = impl_->HeaderLimitNs();
    int64_t idleLimit = impl_->readTimeout.ns;
    const int64_t nearLimit = impl_->idleNearCap.ns;
    if (nearCap && nearLimit > 0 && (idleLimit <= 0 || nearLimit < idleLimit)) idleLimit = nearLimit;
    std::vector<int> slow, idle;
    for (const auto& [fd, c] : waiting_) {
      if (c->firstByte != 0) {
        if (headerLimit > 0 && now - c->firstByte > headerLimit) slow.push_back(fd);
      } else if (idleLimit > 0 && now - c->since > idleLimit) {
        idle.push_back(fd);
      }
    }
    static const std::string late = PlainReply(408, "Request Timeout", "408 Request Timeout");
    for (int fd : slow) {
      impl_->timedOut.fetch_add(1);
      auto it = waiting_.find(fd);
      if (it != waiting_.end()) impl_->Note("408 to a request head that did not arrive in time", it->second->remote);
      Drop(fd, true, late);
    }
    for (int fd : idle) Drop(fd, true);
    for (auto it = linger_.begin(); it != linger_.end();) {
      if (it->second > now) {
        ++it;
        continue;
      }
      ::close(it->first);
      it = linger_.erase(it);
    }
    if (!listening_ && now >= resumeAt_) {
      Watch(listen_);
      listening_ = true;
    }
  }

  std::shared_ptr<Server::Impl> impl_;
  int ep_ = -1;
  int listen_ = -1;
  std::unordered_map<int, std::unique_ptr<Conn>> waiting_;
  std::set<std::pair<int64_t, int>> order_;  // waiting connections, longest waiting first
  std::unordered_map<int, int64_t> linger_;  // refused connections and when they close
  // Refused connections that linger for their reply to arrive hold
  // descriptors outside the cap: under a flood the rest close at once.
  static constexpr size_t kMaxLinger = 64;
  bool listening_ = true;
  bool outOfFds_ = false;  // in a spell out of descriptors (said once)
  int64_t lastRefused_ = 0;
  int64_t resumeAt_ = 0;
  int64_t lastSweep_ = 0;
};

}  // namespace

void Server::Impl::HandBack(std::unique_ptr<Conn> c) {
  c->firstByte = c->in.empty() ? 0 : MonoNs();
  c->scanned = 0;
  const int fd = c->fd;
  {
    std::lock_guard lk(mu);
    if (looping && !closed.load()) back.push_back(std::move(c));
  }
  if (c) return Forget(fd);
  Wake();
}

void Server::Impl::ServeConn(std::unique_ptr<Conn> c) {
  const int fd = c->fd;
  FdStream io(fd, readTimeout);
  beast::flat_buffer buf;
  {
    auto b = buf.prepare(c->in.size());
    std::memcpy(b.data(), c->in.data(), c->in.size());
    buf.commit(c->in.size());
    c->in.clear();
  }
  const int64_t headerLimit = HeaderLimitNs();
  beast::error_code ec;
  // a reply sent before the body was read: drop the body, then the connection
  bool drain = false;
  // the next request's headers are not all here: the waiting loop takes the connection
  bool again = false;
  // from its hand-over until the first handler runs the connection may be cut
  // for a newcomer at the cap; true when it was
  bool unserved = true;
  // taken over by its handler (TakeOver): no longer an open HTTP connection
  bool taken = false;
  auto servedNow = [&] {
    if (!unserved) return false;
    unserved = false;
    return BodyEnds(fd);
  };
  while (!closed.load()) {
    buf.consume(LeadingEmptyLines({static_cast<const char*>(buf.data().data()), buf.size()}));
    size_t scanned = 0;
    if (buf.size() <= kHeaderLimit && !HeadersEnd({static_cast<const char*>(buf.data().data()), buf.size()}, scanned)) {
      again = true;
      break;
    }
    http::request_parser<http::string_body> p;
    // the declared length is checked below, before any body byte is read (an
    // empty optional here would count as exceeded)
    p.body_limit(std::numeric_limits<uint64_t>::max());
    p.header_limit(kHeaderLimit);
    io.SetDeadline(headerLimit > 0 ? (c->firstByte ? c->firstByte : MonoNs()) + headerLimit : 0);
    Request r;
    bool closeAfter = false;
    const Head got = ReadHead(io, buf, p, r, closeAfter);
    io.SetDeadline(0);
    if (got != Head::Taken) {
      if (got == Head::Gone) break;
      if (!closed.load()) {
        if (got == Head::UnknownCoding) WriteSimple(io, http::status::not_implemented, "501 Not Implemented");
        else WriteSimple(io, http::status::bad_request, "400 Bad Request");
        NoteRefusal(c->remote, got == Head::UnknownCoding ? 501 : 400, "the request head");
      }
      // a refused head's body (of whatever length) may still be coming: the
      // reply must not be lost to a reset
      drain = true;
      break;
    }
    const auto& head = p.get();
    r.RemoteAddr = c->remote;
    r.LocalAddr = c->local;
    const bool bodyFollows = !p.is_done();
    const unsigned version = head.version();
    const bool keepAlive = head.keep_alive() && !closeAfter;
    if (bodyFollows && utils::ToLowerAscii(std::string(head[http::field::upgrade])).find("websocket") != std::string::npos) {
      // an opening handshake has no body: none of its routes would read one
      Note("400 to a websocket handshake with a body", c->remote);
      WriteSimple(io, http::status::bad_request, "400 Bad Request");
      drain = true;
      break;
    }
    if (onHeaders) {
      ConnWriter early(io, r.Method == "HEAD", version, keepAlive && !bodyFollows);
      bool goOn = true;
      try {
        goOn = onHeaders(early, r);
      } catch (const std::exception& e) {
        LogWarn(std::string("http: panic checking ") + c->remote + ": " + e.what());
        if (!early.HeaderWritten()) Error(early, "500 Internal Server Error", 500);
        goOn = false;
      } catch (...) {
        LogWarn("http: panic checking " + c->remote);
        if (!early.HeaderWritten()) Error(early, "500 Internal Server Error", 500);
        goOn = false;
      }
      if (!goOn) {
        early.Finish();
        NoteRefusal(c->remote, early.Status(), r.Method + " " + r.URL.Path);
        if (bodyFollows) drain = true;
        if (bodyFollows || !early.KeepAlive()) break;
        c->firstByte = MonoNs();
        continue;
      }
    }
    // the request's own limit, as its route set it, or the server's
    const int64_t limit = r.MaxBody >= 0 ? r.MaxBody : maxBody;
    if (r.ContentLength > limit) {
      WriteSimple(io, http::status::payload_too_large, "413 Request Entity Too Large");
      NoteRefusal(c->remote, 413, r.Method + " " + r.URL.Path);
      drain = true;
      break;
    }
    if (EqualFold(std::string(head[http::field::expect]), "100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, version};
      http::write(io, cont, ec);
      if (ec) break;
    }
    // a deferred body is read by the handler, in pieces, through the same parser
    const bool deferred = bodyFollows && r.DeferBody;
    std::optional<http::request_parser<http::buffer_body>> bp;
    utils::Error bodyErr;
    if (deferred) {
      bp.emplace(std::move(p));
      bp->body_limit(uint64_t(limit));
      r.bodyStreamDone = [&bp] { return bp->is_done(); };
      r.bodyStream = [&](char* out, size_t n) -> std::pair<size_t, utils::Error> {
        if (bodyErr) return {0, bodyErr};
        while (!bp->is_done()) {
          auto& b = bp->get().body();
          b.data = out;
          b.size = n;
          beast::error_code rec;
          http::read(io, buf, *bp, rec);
          if (rec == http::error::need_buffer) rec = {};
          const size_t got = n - b.size;
          b.data = nullptr;
          b.size = 0;
          if (rec == http::error::body_limit)
            bodyErr = utils::Error(std::make_shared<BodyError>(413, "http: request body too large"));
          else if (BadBody(rec))
            bodyErr = utils::Error(std::make_shared<BodyError>(400, "http: bad request body: " + rec.message()));
          else if (rec)
            bodyErr = utils::NewError(rec.message());
          if (got > 0) return {got, {}};
          if (bodyErr) return {0, bodyErr};
        }
        return {0, {}};
      };
    } else if (bodyFollows) {
      p.body_limit(uint64_t(limit));  // chunked bodies have no declared length
      // the whole body within its time, however slowly it trickles in
      const int64_t within = r.BodyTimeout.ns > 0 ? r.BodyTimeout.ns : readTimeout.ns;
      io.SetDeadline(within > 0 ? MonoNs() + within : 0);
      http::read(io, buf, p, ec);
      const bool evicted = servedNow();
      io.SetDeadline(0);
      if (evicted) {
        // cut to make room for a new connection at the cap
        WriteSimple(io, http::status::service_unavailable, "503 Service Unavailable: too many connections");
        break;
      }
    }
    if (ec == asio::error::timed_out) {
      // a body that stopped (or trickled) past its time
      timedOut.fetch_add(1);
      Note("408 to a request body that did not arrive in time", c->remote);
      WriteSimple(io, http::status::request_timeout, "408 Request Timeout");
      break;
    }
    if (ec) {
      if (ec == http::error::body_limit) {
        WriteSimple(io, http::status::payload_too_large, "413 Request Entity Too Large");
        NoteRefusal(c->remote, 413, r.Method + " " + r.URL.Path);
        drain = true;
      } else if (BadBody(ec)) {
        WriteSimple(io, http::status::bad_request, "400 Bad Request");
        NoteRefusal(c->remote, 400, r.Method + " " + r.URL.Path + ": the body's framing");
        drain = true;
      }
      break;
    }
    if (servedNow()) {
      // cut to make room before its handler ran
      WriteSimple(io, http::status::service_unavailable, "503 Service Unavailable: too many connections");
      break;
    }
    if (!deferred) r.Body = std::move(p.get().body());
    ConnWriter w(io, r.Method == "HEAD", version, keepAlive);
    if (!deferred) {
      w.SetConn(fd, &buf);  // no take-over while the body is still on the connection
      w.OnTakeOver([&] { return taken = TakeOver(fd, c->remote); });
    }
    try {
      if (handler) (*handler)(w, r);
      else DefaultTopRouter().ServeHTTP(w, r);
    } catch (const std::exception& e) {
      LogWarn(std::string("http: panic serving ") + c->remote + ": " + e.what());
      if (!w.HeaderWritten()) Error(w, "500 Internal Server Error", 500);
    } catch (...) {
      LogWarn("http: panic serving " + c->remote);
      if (!w.HeaderWritten()) Error(w, "500 Internal Server Error", 500);
    }
    w.Finish();
    NoteRefusal(c->remote, w.Status(), r.Method + " " + r.URL.Path);
    r.bodyStream = nullptr;
    r.bodyStreamDone = nullptr;
    if (taken) break;
    if (deferred && !bp->is_done()) {
      // what the handler left unread cannot be skipped safely
      if (!bodyErr) drain = true;
      break;
    }
    if (!w.KeepAlive()) {
      // what came after a request whose framing ends the connection is dropped, not reset
      drain = closeAfter;
      break;
    }
    c->firstByte = MonoNs();
  }
  if (unserved) (void)BodyEnds(fd);
  if (taken) return ForgetTaken(fd);
  busy.fetch_sub(1);
  if (again && !closed.load()) {
    c->in.assign(static_cast<const char*>(buf.data().data()), buf.size());
    return HandBack(std::move(c));
  }
  // a body refused for its length is longer than the server's cap
  if (drain && !closed.load()) DrainAndClose(fd, utils::kSecond * 2, std::max(maxBody, kDrainBytes));
  else ::shutdown(fd, SHUT_WR);
  Forget(fd);
}

int ReadRequestHead(std::string_view bytes, Request& r) {
  r = Request();
  beast::flat_buffer buf;
  bytes.remove_prefix(LeadingEmptyLines(bytes));
  if (bytes.empty()) return -1;
  auto b = buf.prepare(bytes.size());
  std::memcpy(b.data(), bytes.data(), bytes.size());
  buf.commit(bytes.size());
  http::request_parser<http::string_body> p;
  p.body_limit(std::numeric_limits<uint64_t>::max());
  p.header_limit(kHeaderLimit);
  MemStream io;
  bool closeAfter = false;
  switch (ReadHead(io, buf, p, r, closeAfter)) {
    case Head::Taken: return 0;
    case Head::Gone: return -1;
    case Head::UnknownCoding: return 501;
    default: return 400;
  }
}

Server::Server() : impl_(std::make_shared<Impl>()) {}
int Server::ActiveConnections() const { return impl_->active.load(); }
int Server::BusyConnections() const { return impl_->busy.load(); }
int Server::UpgradedConnections() const { return impl_->upgradedN.load(); }
void Server::SetMaxConnections(int n) {
  // under the lock Serve reads the field with: a change before Serve started is kept
  std::lock_guard lk(impl_->accMu);
  MaxConnections = n;
  impl_->maxConns.store(n);
  std::lock_guard mk(impl_->mu);
  if (impl_->connShare) impl_->connShare->SetCap(n);
}
void Server::SetMaxUpgraded(int n) {
  std::lock_guard lk(impl_->accMu);
  MaxUpgraded = n;
  impl_->maxUpgraded.store(n);
  std::lock_guard mk(impl_->mu);
  if (impl_->upgradedShare) impl_->upgradedShare->SetCap(n);
}
int Server::ConnectionCap() const { return impl_->ConnCap(); }
int Server::UpgradedCap() const { return impl_->UpgradedCap(); }
int64_t Server::RefusedUpgrades() const { return impl_->refusedUpgrades.load(); }
int64_t Server::RefusedConnections() const { return impl_->refused.load(); }
int64_t Server::ClosedWaitingConnections() const { return impl_->closedWaiting.load(); }
int64_t Server::TimedOutRequests() const { return impl_->timedOut.load(); }
int64_t Server::EvictedBodies() const { return impl_->evictedBodies.load(); }
int64_t Server::OutOfDescriptorSpells() const { return impl_->outOfFds.load(); }
Server::~Server() { Close(); }

utils::Error Server::Listen(const std::string& network) {
  if (network != "tcp" && network != "tcp4" && network != "tcp6") return utils::NewError("listen " + network + ": unknown network");
  std::string host;
  uint16_t portNum = 0;
  if (std::string bad = utils::ParseListenAddr(Addr, host, portNum); !bad.empty())
    return utils::NewError("listen " + network + " " + Addr + ": " + bad);
  const std::string port = std::to_string(portNum);
  beast::error_code ec;
  asio::ip::address addr;
  if (host.empty()) {
    addr = network == "tcp6" ? asio::ip::address(asio::ip::address_v6::any()) : asio::ip::address(asio::ip::address_v4::any());
  } else {
    addr = asio::ip::make_address(host, ec);
    if (ec) {
      tcp::resolver res(impl_->io);
      auto results = res.resolve(host, port, ec);
      if (ec) return utils::NewError("listen " + network + " " + Addr + ": " + ec.message());
      bool found = false;
      for (const auto& e : results) {
        auto a = e.endpoint().address();
        if ((network == "tcp4" && !a.is_v4()) || (network == "tcp6" && !a.is_v6())) continue;
        addr = a;
        found = true;
        break;
      }
      if (!found) return utils::NewError("listen " + network + " " + Addr + ": no suitable address found");
    }
  }
  if ((network == "tcp4" && !addr.is_v4()) || (network == "tcp6" && !addr.is_v6()))
    return utils::NewError("listen " + network + " " + Addr + ": address family not supported");
  tcp::endpoint ep(addr, uint16_t(portNum));
  std::lock_guard accLk(impl_->accMu);
  impl_->acceptor.emplace(impl_->io);
  auto& acc = *impl_->acceptor;
  acc.open(ep.protocol(), ec);
  if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(ep, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) acc.non_blocking(true, ec);  // the waiting loop accepts until none is left
  if (ec) {
    beast::error_code ig;
    acc.close(ig);
    impl_->acceptor.reset();
    return utils::NewError("listen " + network + " " + Addr + ": " + ec.message());
  }
  impl_->bound = EndpointText(acc.local_endpoint(ec));
  {
    std::lock_guard lk(impl_->mu);
    impl_->maxConns.store(MaxConnections);
    impl_->maxUpgraded.store(MaxUpgraded);
    impl_->upgradedCost = std::max(1, UpgradedCost);
    impl_->connShare = std::make_unique<utils::FdShare>("http " + impl_->bound, MaxConnections, 1);
    impl_->upgradedShare =
        std::make_unique<utils::FdShare>("websockets on http " + impl_->bound, MaxUpgraded, impl_->upgradedCost);
  }
  return {};
}

std::string Server::BoundAddr() const {
  std::lock_guard lk(impl_->accMu);
  return impl_->bound;
}

utils::Error Server::Serve() {
  auto impl = impl_;
  int listenFd = -1;
  {
    std::lock_guard lk(impl->accMu);
    if (!impl->acceptor || !impl->acceptor->is_open()) return utils::NewError("http: Server not listening");
    listenFd = impl->acceptor->native_handle();
    impl->maxConns.store(MaxConnections);
    impl->maxUpgraded.store(MaxUpgraded);
    std::lock_guard mk(impl->mu);
    if (impl->connShare) impl->connShare->SetCap(MaxConnections);
    if (impl->upgradedShare) impl->upgradedShare->SetCap(MaxUpgraded);
  }
  impl->handler = Handler;
  impl->onHeaders = OnHeaders;
  impl->readTimeout = ReadTimeout;
  impl->writeTimeout = WriteTimeout;
  impl->headerTimeout = HeaderTimeout;
  impl->idleNearCap = IdleTimeoutNearCap;
  impl->maxBody = MaxBodyBytes;
  utils::Error err;
  if (!impl->closed.load()) err = WaitLoop(impl, listenFd).Run();
  {
    std::lock_guard lk(impl->accMu);
    beast::error_code ig;
    impl->acceptor->close(ig);
    std::lock_guard mk(impl->mu);
    impl->connShare.reset();
    impl->upgradedShare.reset();
  }
  if (err && !impl->closed.load()) return err;
  return utils::NewError(kServerClosed);
}

utils::Error Server::ListenAndServe(const std::string& network) {
  if (auto e = Listen(network)) return e;
  if (OnListening) OnListening(BoundAddr());
  return Serve();
}

void Server::Close() {
  auto impl = impl_;
  if (impl->closed.exchange(true)) return;
  impl->Wake();
  {
    std::lock_guard lk(impl->mu);
    for (int fd : impl->conns) ::shutdown(fd, SHUT_RDWR);
    for (int fd : impl->upgraded) ::shutdown(fd, SHUT_RDWR);
  }
  for (int i = 0; i < 500 && impl->active.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace whttp
