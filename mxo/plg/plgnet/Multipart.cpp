#include "plg/plgnet/Multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "utils/StrUtils.h"

namespace plgnet {
namespace {

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return std::string(s.substr(a, b - a));
}

// Parameters of a header value "type; a=b; c=\"d\"", names in lower case.
std::map<std::string, std::string> headerParams(std::string_view v, std::string& first) {
  std::map<std::string, std::string> out;
  size_t i = v.find(';');
  first = utils::ToLowerAscii(trim(v.substr(0, i)));
  while (i != std::string_view::npos && i < v.size()) {
    ++i;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    size_t eq = v.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string name = utils::ToLowerAscii(trim(v.substr(i, eq - i)));
    size_t j = eq + 1;
    std::string val;
    if (j < v.size() && v[j] == '"') {
      ++j;
      while (j < v.size() && v[j] != '"') {
        if (v[j] == '\\' && j + 1 < v.size()) ++j;
        val += v[j++];
      }
      if (j < v.size()) ++j;
      i = v.find(';', j);
    } else {
      size_t e = v.find(';', j);
      val = trim(v.substr(j, e == std::string_view::npos ? std::string_view::npos : e - j));
      i = e;
    }
    out[name] = val;
  }
  return out;
}

}  // namespace

const FormFile* MultipartForm::FirstFile(const std::string& field) const {
  for (const auto& f : files)
    if (f.field == field) return &f;
  return nullptr;
}

utils::Error MultipartBoundary(std::string_view contentType, std::string& boundary) {
  std::string type;
  auto params = headerParams(contentType, type);
  if (type != "multipart/form-data") return utils::NewError("request Content-Type isn't multipart/form-data");
  auto it = params.find("boundary");
  if (it == params.end() || it->second.empty() || it->second.size() > 70)
    return utils::NewError("no multipart boundary param in Content-Type");
  boundary = it->second;
  return utils::Error();
}

class SpillFile {
 public:
  explicit SpillFile(int fd) : fd_(fd) {}
  ~SpillFile() { ::close(fd_); }
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

namespace {

constexpr size_t kReadPiece = 64 * 1024;
constexpr size_t kMaxHeaderBlock = 16 * 1024;
constexpr size_t kMaxDelimiterLine = 1024;
constexpr const char* kEOF = "multipart: NextPart: EOF";
constexpr const char* kBadHeader = "multipart: malformed MIME header";
constexpr const char* kTooLarge = "multipart: message too large";
constexpr const char* kLongDelimiterLine = "multipart: delimiter line too long";

std::string errnoText(int e) { return std::strerror(e); }

// A temporary file that has no name from the start.
utils::Error newSpill(const std::string& dir, std::shared_ptr<SpillFile>& out) {
  std::error_code ec;
  std::string base = dir.empty() ? std::filesystem::temp_directory_path(ec).string() : dir;
  if (base.empty()) base = "/tmp";
  std::string tmpl = base + "/upload-XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return utils::NewError("multipart: temporary file: " + errnoText(errno));
  ::unlink(tmpl.c_str());
  out = std::make_shared<SpillFile>(fd);
  return utils::Error();
}

utils::Error writeAllFd(int fd, std::string_view d) {
  while (!d.empty()) {
    ssize_t w = ::write(fd, d.data(), d.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return utils::NewError("multipart: temporary file: " + errnoText(errno));
    }
    d.remove_prefix(static_cast<size_t>(w));
  }
  return utils::Error();
}

// The body as a window that is filled from the reader on demand.
class Window {
 public:
  explicit Window(const BodyReader& r) : read_(r) {}
  // More bytes after the window; false at the end of the body.
  utils::Error Fill(bool& more) {
    compact();
    auto [n, e] = read_(piece_.data(), piece_.size());
    if (e) return e;
    n = std::min(n, piece_.size());
    buf_.append(piece_.data(), n);
    more = n > 0;
    return utils::Error();
  }
  std::string_view View() const { return std::string_view(buf_).substr(pos_); }
  void Skip(size_t n) { pos_ += n; }

 private:
  void compact() {
    if (pos_ == 0) return;
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  const BodyReader& read_;
  std::vector<char> piece_ = std::vector<char>(kReadPiece);
  std::string buf_;
  size_t pos_ = 0;
};

// Makes sure the window holds at least n bytes; false when the body ends first.
utils::Error need(Window& w, size_t n, bool& ok) {
  ok = true;
  while (w.View().size() < n) {
    bool more = false;
    if (auto e = w.Fill(more)) return e;
    if (!more) {
      ok = false;
      return utils::Error();
    }
  }
  return utils::Error();
}

// Finds pat in the window, filling it as needed; the pattern must end
// within the first limit bytes (npos when it does not or the body ends).
// Only those bytes decide, so the answer is the same however the body is cut.
utils::Error find(Window& w, std::string_view pat, size_t limit, size_t& at) {
  for (;;) {
    std::string_view v = w.View();
    at = v.substr(0, limit).find(pat);
    if (at != std::string_view::npos || v.size() >= limit) return utils::Error();
    bool more = false;
    if (auto e = w.Fill(more)) return e;
    if (!more) return utils::Error();
  }
}

struct PartHead {
  std::string name, filename, ctype;
  bool hasFilename = false;
};

PartHead parseHead(std::string_view headers) {
  PartHead p;
  size_t h = 0;
  while (h < headers.size()) {
    size_t e = headers.find("\r\n", h);
    std::string_view line = headers.substr(h, e == std::string_view::npos ? std::string_view::npos : e - h);
    h = e == std::string_view::npos ? headers.size() : e + 2;
    size_t c = line.find(':');
    if (c == std::string_view::npos) continue;
    std::string hn = utils::ToLowerAscii(trim(line.substr(0, c)));
    std::string hv = trim(line.substr(c + 1));
    if (hn == "content-disposition") {
      std::string disp;
      auto params = headerParams(hv, disp);
      if (disp != "form-data") continue;
      p.name = params["name"];
      if (auto it = params.find("filename"); it != params.end()) {
        p.filename = it->second;
        p.hasFilename = true;
      }
    } else if (hn == "content-type") {
      p.ctype = hv;
    }
  }
  return p;
}

}  // namespace

utils::Error FormFile::ReadTo(const std::function<bool(std::string_view)>& sink) const {
  if (!spill) {
    if (!data.empty()) sink(data);
    return utils::Error();
  }
  std::string buf(kReadPiece, '\0');
  off_t off = 0;
  while (off < size) {
    ssize_t n = ::pread(spill->fd(), buf.data(), buf.size(), off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return utils::NewError(errnoText(errno));
    if (n == 0) return utils::NewError("multipart: temporary file ended early");
    off += n;
    if (!sink(std::string_view(buf.data(), static_cast<size_t>(n)))) break;
  }
  return utils::Error();
}

utils::Error ReadMultipartForm(std::string_view contentType, const BodyReader& read, int64_t maxMemory,
                               const std::string& tempDir, MultipartForm& out) {
  std::string boundary;
  if (auto e = MultipartBoundary(contentType, boundary)) return e;
  const std::string delim = "--" + boundary;
  const std::string next = "\r\n" + delim;
  int64_t budget = maxMemory < 0 ? 0 : maxMemory;
  Window w(read);
  bool ok = false;

  // the preamble: dropped as it passes
  for (;;) {
    size_t at = std::string_view::npos;
    if (auto e = find(w, delim, kReadPiece, at)) return e;
    if (at != std::string_view::npos) {
      w.Skip(at + delim.size());
      break;
    }
    if (w.View().size() < kReadPiece) return utils::NewError(kEOF);  // the body ended without a delimiter
    // what was searched, but a delimiter's start that runs past it
    w.Skip(kReadPiece - (delim.size() - 1));
  }
  for (;;) {
    if (auto e = need(w, 2, ok)) return e;
    if (ok && w.View().substr(0, 2) == "--") return utils::Error();  // closing delimiter
    // the rest of the delimiter line
    size_t eol = std::string_view::npos;
    if (auto e = find(w, "\r\n", kMaxDelimiterLine, eol)) return e;
    if (eol == std::string_view::npos)
      return utils::NewError(w.View().size() >= kMaxDelimiterLine ? kLongDelimiterLine : kEOF);
    w.Skip(eol + 2);
    std::string headers;
    if (auto e = need(w, 2, ok)) return e;
    if (ok && w.View().substr(0, 2) == "\r\n") {
      w.Skip(2);
    } else {
      size_t hend = std::string_view::npos;
      if (auto e = find(w, "\r\n\r\n", kMaxHeaderBlock, hend)) return e;
      if (hend == std::string_view::npos) return utils::NewError(kBadHeader);
      headers.assign(w.View().substr(0, hend));
      w.Skip(hend + 4);
    }
    if (static_cast<int64_t>(headers.size()) > budget) return utils::NewError(kTooLarge);
    budget -= static_cast<int64_t>(headers.size());
    const PartHead head = parseHead(headers);
    const bool isFile = head.hasFilename && !head.filename.empty();
    FormFile file;
    std::string value;
    utils::Error sinkErr;
    // one piece of the part's content
    auto take = [&](std::string_view d) {
      if (head.name.empty() || d.empty() || sinkErr) return;
      if (!isFile) {
        if (static_cast<int64_t>(d.size()) > budget) {
          sinkErr = utils::NewError(kTooLarge);
          return;
        }
        budget -= static_cast<int64_t>(d.size());
        value.append(d);
        return;
      }
      file.size += static_cast<int64_t>(d.size());
      if (file.spill) {
        sinkErr = writeAllFd(file.spill->fd(), d);
        return;
      }
      if (static_cast<int64_t>(d.size()) <= budget) {
        budget -= static_cast<int64_t>(d.size());
        file.data.append(d);
        return;
      }
      // too large for memory: what is held moves to a temporary file
      if ((sinkErr = newSpill(tempDir, file.spill))) return;
      budget += static_cast<int64_t>(file.data.size());
      sinkErr = writeAllFd(file.spill->fd(), file.data);
      std::string().swap(file.data);
      if (!sinkErr) sinkErr = writeAllFd(file.spill->fd(), d);
    };
    // the content runs to the next delimiter, which must come on a line of its own
    for (;;) {
      std::string_view v = w.View();
      size_t at = v.find(next);
      if (at != std::string_view::npos) {
        take(v.substr(0, at));
        w.Skip(at + next.size());
        break;
      }
      if (v.size() >= next.size()) {
        const size_t safe = v.size() - (next.size() - 1);
        take(v.substr(0, safe));
        w.Skip(safe);
      }
      if (sinkErr) return sinkErr;
      bool more = false;
      if (auto e = w.Fill(more)) return e;
      if (!more) return utils::NewError(kEOF);
    }
    if (sinkErr) return sinkErr;
    if (head.name.empty()) continue;
    if (isFile) {
      file.field = head.name;
      file.filename = head.filename;
      file.contentType = head.ctype;
      out.files.push_back(std::move(file));
    } else {
      out.values[head.name].push_back(std::move(value));
    }
  }
}

utils::Error ParseMultipartForm(std::string_view contentType, std::string_view body, MultipartForm& out) {
  size_t pos = 0;
  BodyReader r = [&](char* p, size_t n) -> std::pair<size_t, utils::Error> {
    const size_t k = std::min(n, body.size() - pos);
    std::memcpy(p, body.data() + pos, k);
    pos += k;
    return {k, utils::Error()};
  };
  return ReadMultipartForm(contentType, r, std::numeric_limits<int64_t>::max(), "", out);
}

}  // namespace plgnet
