/*
 * Serves files and folders below a root directory over HTTP. ServeHTTP normalises the path and
 * serveFile opens it beneath Root, redirects to the right slash form, and then sends a file, a
 * folder's index.html, a listing or an error. ServeContent answers the conditional headers first,
 * then picks the content type, and lets ParseRange turn the remaining Range header into byte
 * spans. Etag is only read from the response headers, not set here, so OnAcceptRequest has to
 * supply it if tags are to match. Headers must be complete before WriteHeader, and a helper that
 * has sent a reply is followed by a return.
 */
#include "httpfs/FileHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "httpfs/RootDir.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"

namespace httpfs {

using whttp::Request;
using whttp::ResponseWriter;

namespace {

constexpr const char* kInvalidRange = "invalid range";
// ServeContent compares the error text with this constant to decide on a Content-Range header, so
// ParseRange must return exactly this text.
constexpr const char* kNoOverlap = "invalid range: failed to overlap";

// Closes the descriptor when the scope ends. Pass it by reference: a copy would close the same
// descriptor twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// modification time in ns since 1970; 0 means absent
struct Info {
  bool dir = false;
  int64_t size = 0;
  int64_t mtimeNs = 0;
};

std::string TrimOWS(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return std::string(s.substr(a, b - a));
}

// Works in one pass, so the ampersand of an added entity is not escaped again.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// JSON string escaping of what HTML escaping leaves: backslash and controls.
std::string JsonTextEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c < 0x20) out += utils::Sprintf("\\u%04x", int(c));
    else out += char(c);
  }
  return out;
}

// Gives the last path element without trailing slashes: "/a/b/" gives "b", "///" gives "/", and an
// empty path gives ".".
std::string PathBase(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return ".";
  if (p == "/") return "/";
  size_t i = p.rfind('/');
  return std::string(i == std::string_view::npos ? p : p.substr(i + 1));
}

// scan of one entity tag: (tag, rest); an empty tag when malformed
std::pair<std::string, std::string> ScanETag(std::string_view s) {
  std::string t = TrimOWS(s);
  // From here the view points into the local t, so the results are returned as strings of their
  // own.
  s = t;
  // The weak prefix and the quotes stay part of the tag: W/"a", "b" gives W/"a" and leaves , "b"
  // for the caller's next round.
  size_t start = s.substr(0, 2) == "W/" ? 2 : 0;
  if (s.size() < start + 2 || s[start] != '"') return {};
  for (size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A space or control character inside the quotes makes the tag malformed.
    if (c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80) continue;
    if (c == '"') return {std::string(s.substr(0, i + 1)), std::string(s.substr(i + 1))};
    return {};
  }
  return {};
}
// The two are equal, so testing one for a leading quote rules out weak tags on both sides.
bool ETagStrongMatch(const std::string& a, const std::string& b) { return a == b && !a.empty() && a[0] == '"'; }
// Ignores the weak prefix on either side: W/"a" matches "a". A missing Etag matches nothing,
// because a scanned tag has at least its two quotes.
bool ETagWeakMatch(std::string_view a, std::string_view b) {
  if (a.substr(0, 2) == "W/") a.remove_prefix(2);
  if (b.substr(0, 2) == "W/") b.remove_prefix(2);
  return a == b;
}

// kNone means the header is absent or does not apply, which lets CheckPreconditions turn to the
// date header; kFalse means the condition failed.
enum Cond { kNone, kTrue, kFalse };

bool GetOrHead(const Request& r) { return r.Method == "GET" || r.Method == "HEAD"; }

// Walks the tag list by strong comparison. A star passes even without an Etag, and a malformed tag
// ends the walk, so tags after it are not considered.
Cond CheckIfMatch(ResponseWriter& w, const Request& r) {
  std::string im = r.Hdr.Get("If-Match");
  if (im.empty()) return kNone;
  for (;;) {
    im = TrimOWS(im);
    if (im.empty()) break;
    if (im[0] == ',') {
      im.erase(0, 1);
      continue;
    }
    if (im[0] == '*') return kTrue;
    auto [tag, rest] = ScanETag(im);
    if (tag.empty()) break;
    if (ETagStrongMatch(tag, w.Hdr().Get("Etag"))) return kTrue;
    im = rest;
  }
  return kFalse;
}

// The result is inverted against CheckIfMatch: a matching tag or a star gives kFalse, which leads
// to 304 or 412. A malformed tag ends the list and counts as no match.
Cond CheckIfNoneMatch(ResponseWriter& w, const Request& r) {
  std::string buf = r.Hdr.Get("If-None-Match");
  if (buf.empty()) return kNone;
  for (;;) {
    buf = TrimOWS(buf);
    if (buf.empty()) break;
    if (buf[0] == ',') {
      buf.erase(0, 1);
      continue;
    }
    if (buf[0] == '*') return kFalse;
    auto [tag, rest] = ScanETag(buf);
    if (tag.empty()) break;
    if (ETagWeakMatch(tag, w.Hdr().Get("Etag"))) return kFalse;
    buf = rest;
  }
  return kTrue;
}

// the modification time earlier than the date plus one second
bool NotAfterSecond(int64_t mtimeNs, int64_t dateSec) { return mtimeNs < (dateSec + 1) * 1000000000LL; }

Cond CheckIfUnmodifiedSince(const Request& r, int64_t mtimeNs) {
  std::string v = r.Hdr.Get("If-Unmodified-Since");
  int64_t t = 0;
  if (v.empty() || mtimeNs == 0 || !whttp::ParseHttpDate(v, t)) return kNone;
  // HTTP dates have whole seconds, so a file changed at 10.7 s still counts as unmodified for a
  // date of 10 s, as 10.7 is below 11.
  return NotAfterSecond(mtimeNs, t) ? kTrue : kFalse;
}

Cond CheckIfModifiedSince(const Request& r, int64_t mtimeNs) {
  if (!GetOrHead(r)) return kNone;
  std::string v = r.Hdr.Get("If-Modified-Since");
  int64_t t = 0;
  if (v.empty() || mtimeNs == 0 || !whttp::ParseHttpDate(v, t)) return kNone;
  // kFalse means not modified, and the caller answers 304.
  return NotAfterSecond(mtimeNs, t) ? kFalse : kTrue;
}

// Decides whether a Range may be honoured: kFalse makes the caller drop it and send the whole
// file. A value that is neither a tag nor a date also gives kFalse.
Cond CheckIfRange(ResponseWriter& w, const Request& r, int64_t mtimeNs) {
  if (!GetOrHead(r)) return kNone;
  std::string ir = r.Hdr.Get("If-Range");
  if (ir.empty()) return kNone;
  auto [tag, rest] = ScanETag(ir);
  if (!tag.empty()) return ETagStrongMatch(tag, w.Hdr().Get("Etag")) ? kTrue : kFalse;
  if (mtimeNs == 0) return kFalse;
  int64_t t = 0;
  if (!whttp::ParseHttpDate(ir, t)) return kFalse;
  // The date must equal the file's second exactly; a later date is not enough, since the client's
  // part must come from this same file state.
  int64_t sec = mtimeNs / 1000000000LL;
  return sec == t ? kTrue : kFalse;
}

// A 304 has no body, so the headers describing one go. Last-Modified is dropped when an Etag
// already identifies the content.
void WriteNotModified(ResponseWriter& w) {
  w.Hdr().Del("Content-Type");
  w.Hdr().Del("Content-Length");
  if (w.Hdr().Has("Etag")) w.Hdr().Del("Last-Modified");
  w.WriteHeader(304);
}

// (done, range header left)
std::pair<bool, std::string> CheckPreconditions(ResponseWriter& w, const Request& r, int64_t mtimeNs) {
  // Tags outrank dates: If-Unmodified-Since is read only without If-Match, and If-Modified-Since
  // only without If-None-Match.
  Cond ch = CheckIfMatch(w, r);
  if (ch == kNone) ch = CheckIfUnmodifiedSince(r, mtimeNs);
  if (ch == kFalse) {
    w.WriteHeader(412);
    return {true, ""};
  }
  switch (CheckIfNoneMatch(w, r)) {
    case kFalse:
      // A match means the reader's copy is current, but for other methods it means the
      // precondition failed.
      if (GetOrHead(r)) WriteNotModified(w);
      else w.WriteHeader(412);
      return {true, ""};
    case kNone:
      if (CheckIfModifiedSince(r, mtimeNs) == kFalse) {
        WriteNotModified(w);
        return {true, ""};
      }
      break;
    default: break;
  }
  std::string rangeHeader = r.Hdr.Get("Range");
  if (!rangeHeader.empty() && CheckIfRange(w, r, mtimeNs) == kFalse) rangeHeader.clear();
  return {false, rangeHeader};
}

// Callers pass relative targets, which the client resolves against the URL it asked for. The query
// is kept: /docs?x=1 leads to docs/?x=1.
void LocalRedirect(ResponseWriter& w, const Request& r, std::string target) {
  if (!r.URL.RawQuery.empty()) target += "?" + r.URL.RawQuery;
  w.Hdr().Set("Location", target);
  w.WriteHeader(301);
}

void ErrorByErrno(ResponseWriter& w, int err) {
  // Names that are too long or run into a symlink loop count as not found, like missing ones.
  if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP) return whttp::Error(w, "404 page not found", 404);
  if (err == EACCES || err == EPERM) return whttp::Error(w, "403 Forbidden", 403);
  whttp::Error(w, "500 Internal Server Error", 500);
}

// Opens a name below the root (never outside it) and reads its attributes.
// Only files and folders are served: the open does not wait (a FIFO would
// wait for a writer forever), and anything else (FIFO, socket, device) is
// refused.
bool OpenInfo(const RootDir& root, const std::string& rel, Fd& f, Info& info, int& err) {
  f.fd = root.OpenBeneath(rel, O_RDONLY | O_NONBLOCK, 0, err);
  if (f.fd < 0) return false;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) {
    // The descriptor already belongs to f, so the caller's Fd closes it on the failures from here
    // on.
    err = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // ErrorByErrno turns this into a 403.
    err = EACCES;
    return false;
  }
  info.dir = S_ISDIR(st.st_mode);
  info.size = st.st_size;
  info.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return true;
}

// Writes [off, off+len) of the file; false on a read failure.
bool CopyRange(ResponseWriter& w, int fd, int64_t off, int64_t len) {
  std::string buf(64 * 1024, '\0');
  while (len > 0) {
    // pread takes its own offset, so ranges can be sent in any order and the type detection does
    // not disturb the copy.
    ssize_t n = ::pread(fd, buf.data(), size_t(std::min<int64_t>(len, int64_t(buf.size()))), off);
    // Zero means the file ended early, for example because it was truncated after fstat. Without
    // this stop the loop would never finish.
    if (n <= 0) return false;
    if (w.Write(std::string_view(buf.data(), size_t(n))) == 0) return false;
    off += n;
    len -= n;
  }
  return true;
}

std::string LinkOf(const std::string& name) {
  std::string esc = utils::EscapeExUrl(name, 1);
  size_t slash = name.find('/');
  // A first segment such as "a:b" could be read as a URL scheme, so "./" goes in front to keep the
  // link relative.
  if (name.substr(0, slash).find(':') != std::string::npos) esc = "./" + esc;
  return esc;
}

std::string LocalTimeText(time_t t) { return utils::DateTimeString2(utils::Time::Unix(int64_t(t), 0, utils::Location::Local())); }

void DirList(ResponseWriter& w, int dirfd, const std::string& name, int listtype) {
  auto [entries, err] = utils::ReadDirFd(dirfd);
  // An error after some entries were read still lists those entries.
  if (err && entries.empty()) {
    std::cerr << "http: error reading directory: " << err.Msg() << "\n";
    return whttp::Error(w, "Error reading directory", 500);
  }
  // Folders come first, then files, each group in byte order of the names.
  std::sort(entries.begin(), entries.end(), [](const utils::FileEntry& a, const utils::FileEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
  // The root has no parent entry, so no link points above the served folder.
  bool withParent = name != "/";
  std::string out;
  // List type 0 gives HTML; every other value gives JSON.
  if (listtype == 0) {
    w.Hdr().Set("Content-Type", "text/html; charset=utf-8");
    w.Hdr().Set("Cache-Control", "no-cache;no-store");
    out += "<head>";
    out += "<meta http-equiv=\"pragma\" content=\"no-cache\">\n";
    out += "<meta http-equiv=\"cache-control\" content=\"no-cache\">\n";
    out += "<meta http-equiv=\"expires\" content=\"0\">\n";
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, maximum-scale=1.0, minimum-scale=1.0, user-scalable=no\">\n";
    out += "<style>.fs-row {width: 100%}\n.fs-col-xs20 {display: inline-block; width: 20%}\n.fs-col-xs50 {display: inline-block; width: 50%}\n</style>\n";
    out += "</head>";
    out += "<body><pre>\n";
    auto linkCell = [](const std::string& link, const std::string& shown) {
      return utils::Sprintf("<div class=\"fs-col-xs50 fs-lable-file\"><a href=\"%s\">%s</a></div>", link, shown);
    };
    const char* dirRow = "class=\"fs-row fs-dirrow\"";
    const char* fileRow = "class=\"fs-row fs-filerow\"";
    if (withParent) out += utils::Sprintf("<div %s>%s</div>", dirRow, linkCell("../", ".."));
    for (const auto& e : entries) {
      // The slash makes a folder's link point at its final address and spares the redirect
      // serveFile would send.
      std::string n = e.name + (e.is_dir ? "/" : "");
      std::string size, mt;
      if (!e.is_dir) {
        size = utils::Sprintf("<div class=\"fs-col-xs20 fs-lable-size\">%s</div>", HumanFilesize(e.size));
        mt = utils::Sprintf("<div class=\"fs-col-xs20 fs-lable-modtime\">%s</div>", LocalTimeText(e.mtime));
      }
      out += utils::Sprintf("<div %s>%s %s %s</div>", e.is_dir ? dirRow : fileRow, linkCell(LinkOf(n), HtmlEscape(n)), size, mt);
    }
    out += "</pre></body>\n";
  } else {
    w.Hdr().Set("Content-Type", "application/json; charset=utf-8");
    out += "[";
    bool first = true;
    if (withParent) {
      out += "{\"url\":\"../\", \"type\":0, \"name\":\"..\"}";
      first = false;
    }
    for (const auto& e : entries) {
      if (!first) out += ",";
      first = false;
      std::string n = e.name + (e.is_dir ? "/" : "");
      // The shown name is HTML-escaped before the JSON escaping, so once parsed it can go into
      // markup as it is; the link is only URL-escaped.
      std::string link = JsonTextEscape(LinkOf(n)), shown = JsonTextEscape(HtmlEscape(n));
      if (e.is_dir) {
        out += "{\"url\":\"" + link + "\",\"type\":0, \"name\":\"" + shown + "\"}";
      } else {
        out += "{\"url\":\"" + link + "\",\"type\":1, \"name\":\"" + shown + "\",";
        out += utils::Sprintf("\"szie\":%d, \"modtime\":\"%s\"", e.size, LocalTimeText(e.mtime));
        out += "}";
      }
    }
    out += "]";
  }
  w.Write(out);
}

void ServeContent(ResponseWriter& w, Request& r, const std::string& name, int64_t mtimeNs, int64_t size, int fd) {
  // Set before the preconditions, because WriteNotModified decides whether a 304 keeps it.
  if (mtimeNs != 0) w.Hdr().Set("Last-Modified", whttp::FormatHttpDate(mtimeNs / 1000000000LL));
  auto [done, rangeReq] = CheckPreconditions(w, r, mtimeNs);
  if (done) return;

  std::string ctype;
  // A type set earlier on the response wins over both the extension and the content.
  if (w.Hdr().Has("Content-Type")) {
    ctype = w.Hdr().Get("Content-Type");
  } else {
    // Only the last element is searched, so the dot in "/v1.2/readme" is no extension and the
    // first 512 bytes decide.
    std::string base = PathBase(name);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) ctype = whttp::TypeByExtension(base.substr(dot));
    if (ctype.empty()) {
      std::string head(512, '\0');
      ssize_t n = ::pread(fd, head.data(), head.size(), 0);
      if (n < 0) return whttp::Error(w, "seeker can't seek", 500);
      ctype = whttp::DetectContentType(std::string_view(head.data(), size_t(n)));
    }
    w.Hdr().Set("Content-Type", ctype);
  }

  int code = 200;
  int64_t sendSize = size;
  std::vector<HttpRange> ranges;
  auto [parsed, err] = ParseRange(rangeReq, size);
  if (err) {
    // This form tells the client the real size, which helps only when the range was well formed
    // but past the end.
    if (err.Msg() == kNoOverlap) w.Hdr().Set("Content-Range", utils::Sprintf("bytes */%d", size));
    return whttp::Error(w, err.Msg(), 416);
  }
  int64_t sum = 0;
  for (const auto& ra : parsed) sum += ra.length;
  // Ranges that add up to more than the file are ignored and the whole file goes out with 200: for
  // 100 bytes, 0-79 and 20-99 make 160.
  if (sum <= size) ranges = parsed;

  std::string boundary;
  std::vector<std::string> partHeads;
  auto contentRange = [&](const HttpRange& ra) {
    // The last position is inclusive: start 0 and length 500 of 1000 give "bytes 0-499/1000".
    return utils::Sprintf("bytes %d-%d/%d", ra.start, ra.start + ra.length - 1, size);
  };
  if (ranges.size() == 1) {
    const auto& ra = ranges[0];
    w.Hdr().Set("Content-Range", contentRange(ra));
    code = 206;
    sendSize = ra.length;
  } else if (ranges.size() > 1) {
    boundary = utils::RandHexString(60);
    for (char& c : boundary) c = char(std::tolower(static_cast<unsigned char>(c)));
    sendSize = 0;
    // Part heads are built before anything is sent, because Content-Length must count them to the
    // byte. The first has no leading line break; later ones end the previous part's data with it.
    for (size_t i = 0; i < ranges.size(); ++i) {
      std::string h = (i == 0 ? "" : "\r\n");
      h += "--" + boundary + "\r\nContent-Range: " + contentRange(ranges[i]) + "\r\nContent-Type: " + ctype + "\r\n\r\n";
      sendSize += int64_t(h.size()) + ranges[i].length;
      partHeads.push_back(std::move(h));
    }
    // Must stay identical to the closing line written after the last part, or the announced length
    // is wrong.
    sendSize += int64_t(("\r\n--" + boundary + "--\r\n").size());
    code = 206;
    w.Hdr().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  w.Hdr().Set("Accept-Ranges", "bytes");
  // With a Content-Encoding set, the file size need not be the number of bytes sent, so no length
  // is promised.
  if (!w.Hdr().Has("Content-Encoding")) w.Hdr().Set("Content-Length", std::to_string(sendSize));
  w.WriteHeader(code);
  // HEAD gets the same status and headers as GET, including the length, but no body.
  if (r.Method == "HEAD") return;
  if (ranges.empty()) {
    CopyRange(w, fd, 0, sendSize);
  } else if (ranges.size() == 1) {
    CopyRange(w, fd, ranges[0].start, ranges[0].length);
  } else {
    for (size_t i = 0; i < ranges.size(); ++i) {
      w.Write(partHeads[i]);
      if (!CopyRange(w, fd, ranges[i].start, ranges[i].length)) return;  // cuts the reply short
    }
    w.Write("\r\n--" + boundary + "--\r\n");
  }
}

}  // namespace

// A negative size is raised to 0 first, as the unsigned cast would turn -1 into a huge number.
std::string HumanFilesize(int64_t n) { return utils::HumanFilesizeU(uint64_t(std::max<int64_t>(n, 0))); }

std::pair<std::vector<HttpRange>, utils::Error> ParseRange(const std::string& s, int64_t size) {
  std::vector<HttpRange> out;
  // No header means no ranges and no error, which ServeContent answers with the whole file.
  if (s.empty()) return {out, {}};
  const std::string b = "bytes=";
  if (s.compare(0, b.size(), b) != 0) return {{}, utils::NewError(kInvalidRange)};
  bool noOverlap = false;
  std::string_view rest(s);
  rest.remove_prefix(b.size());
  size_t i = 0;
  for (;;) {
    size_t j = rest.find(',', i);
    std::string ra = TrimOWS(rest.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    // white space of any kind around an element
    while (!ra.empty() && std::isspace(static_cast<unsigned char>(ra.front()))) ra.erase(0, 1);
    while (!ra.empty() && std::isspace(static_cast<unsigned char>(ra.back()))) ra.pop_back();
    // Empty list elements are skipped, so "bytes=0-1,,4-5" gives two ranges.
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string::npos) return {{}, utils::NewError(kInvalidRange)};
      std::string start = TrimOWS(std::string_view(ra).substr(0, dash)), end = TrimOWS(std::string_view(ra).substr(dash + 1));
      HttpRange r;
      int64_t v = 0;
      if (start.empty()) {
        // A missing start asks for the last bytes: "-500" of 1000 gives start 500 and length 500.
        // The sign test refuses "--5", and a count above the size is cut to the whole file.
        if (end.empty() || end[0] == '-' || !utils::ParseInt64(end, v) || v < 0) return {{}, utils::NewError(kInvalidRange)};
        if (v > size) v = size;
        r.start = size - v;
        r.length = size - r.start;
      } else {
        if (!utils::ParseInt64(start, v) || v < 0) return {{}, utils::NewError(kInvalidRange)};
        // A start past the end only drops this range; others in the list can still be served.
        if (v >= size) {
          noOverlap = true;
          if (j == std::string_view::npos) break;
          i = j + 1;
          continue;
        }
        r.start = v;
        if (end.empty()) {
          r.length = size - r.start;
        } else {
          int64_t e = 0;
          // An end before the start makes the whole header invalid, which also covers a negative
          // end.
          if (!utils::ParseInt64(end, e) || r.start > e) return {{}, utils::NewError(kInvalidRange)};
          // An end past the file is cut to its last byte: 900-1999 of 1000 gives length 100.
          if (e >= size) e = size - 1;
          r.length = e - r.start + 1;
        }
      }
      out.push_back(r);
    }
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  // Reported only when no range at all could be used.
  if (noOverlap && out.empty()) return {{}, utils::NewError(kNoOverlap)};
  return {out, {}};
}

// False means the reply has already been sent, so the caller must stop there.
bool AcceptReadMethod(ResponseWriter& w, const Request& r) {
  if (GetOrHead(r)) return true;
  w.Hdr().Set("Allow", "GET, HEAD, OPTIONS");
  if (r.Method == "OPTIONS") {
    w.WriteHeader(204);
    return false;
  }
  whttp::Error(w, "405 Method Not Allowed: a file route serves GET and HEAD", 405);
  return false;
}

void FileHandler::ServeHTTP(ResponseWriter& w, Request& r) const {
  if (r.URL.Path.empty() || r.URL.Path[0] != '/') {
    r.URL.Path = "/" + r.URL.Path;
    // RawPath would no longer agree with the changed Path, so it is cleared.
    r.URL.RawPath.clear();
  }
  // The hook runs before the path is cleaned and may change the request. When it returns false
  // nothing more is written here, so it must have replied itself.
  if (OnAcceptRequest && !OnAcceptRequest(w, r)) return;
  std::string name = whttp::CleanPath(r.URL.Path);
  // Only name loses the slash; r.URL.Path keeps it, and serveFile needs it to choose a redirect.
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  serveFile(w, r, name, true);
}

void FileHandler::serveFile(ResponseWriter& w, Request& r, const std::string& name, bool redirect) const {
  const std::string kIndex = "/index.html";
  // A folder's address already serves its index, so the longer name is sent there. This comes
  // before any file access, whether or not the index exists.
  if (r.URL.Path.size() >= kIndex.size() && r.URL.Path.compare(r.URL.Path.size() - kIndex.size(), kIndex.size(), kIndex) == 0)
    return LocalRedirect(w, r, "./");
  if (!Root) return whttp::Error(w, "404 page not found", 404);
  // names are cleaned and rooted, so ".." never leaves the folder; a NUL
  // would cut the name short in the system call
  if (name.find('\0') != std::string::npos || name.empty() || name[0] != '/')
    return whttp::Error(w, "404 page not found", 404);
  RootDir root;
  if (int e = root.Open(*Root)) return ErrorByErrno(w, e);
  // OpenBeneath gets a name relative to the root, so the leading slash goes and the root itself
  // becomes ".".
  const std::string rel = name == "/" ? std::string(".") : name.substr(1);

  // Lives until the function returns, so the descriptor stays open while the content or listing is
  // sent.
  Fd f;
  Info info;
  int err = 0;
  if (!OpenInfo(root, rel, f, info, err)) return ErrorByErrno(w, err);
  if (redirect) {
    const std::string& url = r.URL.Path;
    if (info.dir) {
      // Without the slash, relative links in an index or listing would resolve against the parent:
      // /docs is sent to docs/.
      if (url.back() != '/') return LocalRedirect(w, r, PathBase(url) + "/");
    } else if (url.back() == '/') {
      // A file has no slash form: /a/b.txt/ goes back to ../b.txt.
      return LocalRedirect(w, r, "../" + PathBase(url));
    }
  }
  if (info.dir) {
    std::string index = (name == "/" ? "" : name) + kIndex;
    Fd fi;
    Info ii;
    int e2 = 0;
    // An index that is missing, unreadable or itself a folder is no error; the folder is then
    // handled as a listing.
    if (OpenInfo(root, index.substr(1), fi, ii, e2) && !ii.dir) return ServeContent(w, r, index, ii.mtimeNs, ii.size, fi.fd);
    // Without an index the folder's own modification time decides, and this is answered even when
    // listing is turned off.
    if (CheckIfModifiedSince(r, info.mtimeNs) == kFalse) return WriteNotModified(w);
    if (!ListFiles) return whttp::Error(w, "404 not found", 404);
    return DirList(w, f.fd, name, listtype);
  }
  ServeContent(w, r, name, info.mtimeNs, info.size, f.fd);
}

}  // namespace httpfs
