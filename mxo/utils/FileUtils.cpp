#include "utils/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <istream>
#include <mutex>
#include <ostream>
#include <thread>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "utils/LocalText.h"
#include "utils/TimeUtils.h"
#include "utils/StrUtils.h"
#include "utils/OsUtils.h"
#include "utils/Startup.h"
#include "utils/UtilsMsgs.h"

extern char** environ;

namespace utils {

namespace {

bool ReadDecimalFraction(std::string_view s, double& out) {
  if (s.empty()) return false;
  std::string_view r = s;
  if (r[0] == '+') r.remove_prefix(1);
  auto [p, ec] = std::from_chars(r.data(), r.data() + r.size(), out, std::chars_format::fixed);
  return ec == std::errc() && p == r.data() + r.size();
}

// Lexical cleaning of a "/" path: drops ".", empty elements and resolves "..".
std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    if (e.empty() || e == ".") {
    } else if (e == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(e);
    } else {
      parts.push_back(e);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

Error OpenErr(const std::string& path) { return ErrnoError(errno, "open " + path); }

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

}  // namespace

Error WriteAll(int fd, std::string_view data, int64_t& written) {
  written = 0;
  while (size_t(written) < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - size_t(written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError(errno, "write");
    }
    if (n == 0) return NewError("short write");
    written += n;
  }
  return Error();
}

namespace {

std::pair<int64_t, Error> WriteFileFlags(const std::string& path, std::string_view data, int flags) {
  Fd f(::open(path.c_str(), flags | O_CLOEXEC, 0666));
  if (f.fd < 0) return {0, OpenErr(path)};
  int64_t w = 0;
  Error e = WriteAll(f.fd, data, w);
  return {w, e};
}

}  // namespace

int64_t SizeStrToSize(std::string_view s) {
  if (s.empty()) return 0;
  if (s.size() == 1) {
    double v = 0;
    return ReadDecimalFraction(s, v) ? int64_t(v) : 0;
  }
  if (s.back() == 'B' || s.back() == 'b') s.remove_suffix(1);
  if (s.empty()) return 0;
  double mult = 0;
  switch (s.back()) {
    case 'K': case 'k': mult = double(KB); break;
    case 'M': case 'm': mult = double(MB); break;
    case 'G': case 'g': mult = double(GB); break;
    default: break;
  }
  if (mult == 0) return StrToInt64Def(s, 0);
  double v = 0;
  if (!ReadDecimalFraction(s.substr(0, s.size() - 1), v)) return 0;
  return int64_t(v * mult);
}

std::string HumanFilesizeU(uint64_t n) {
  double v = double(n);
  if (v / double(TB) > 1) return fmt::sprintf("%.2f TB ", v / double(TB));
  if (v / double(GB) > 1) return fmt::sprintf("%.2f GB ", v / double(GB));
  if (v / double(MB) > 1) return fmt::sprintf("%.2f MB ", v / double(MB));
  if (v / double(KB) > 1) return fmt::sprintf("%.2f KB ", v / double(KB));
  return fmt::format("{} B", n);
}

std::pair<std::vector<FileEntry>, Error> ReadDirFd(int dirfd) {
  std::vector<FileEntry> out;
  int d = ::dup(dirfd);
  DIR* dir = d >= 0 ? ::fdopendir(d) : nullptr;
  if (!dir) {
    Error e = ErrnoError(errno, "readdir");
    if (d >= 0) ::close(d);
    return {out, e};
  }
  ::rewinddir(dir);
  while (dirent* de = ::readdir(dir)) {
    std::string_view nm = de->d_name;
    if (nm == "." || nm == "..") continue;
    FileEntry e;
    e.name = std::string(nm);
    struct stat st {};
    if (::fstatat(dirfd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      e.size = st.st_size;
      e.is_dir = S_ISDIR(st.st_mode);
      e.is_regular = S_ISREG(st.st_mode);
      e.mtime = st.st_mtime;
    }
    out.push_back(std::move(e));
  }
  ::closedir(dir);
  return {out, Error()};
}

std::pair<std::vector<FileEntry>, Error> ReadDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {{}, ErrnoError(errno, "open " + dir)};
  auto res = ReadDirFd(fd);
  ::close(fd);
  return res;
}

namespace {
struct SearchState {
  std::optional<FileEntry> picked;
  std::string picked_dir;
};

Error SearchWalk(const std::string& dir, int depth, int max_depth, const SearchMatchFunc& match,
                 const SearchDirErrFunc& on_err, SearchState& st) {
  if (depth >= max_depth) return Error();
  auto [entries, err] = ReadDir(dir);
  if (err) return err;
  for (auto& e : entries) {
    if (e.is_dir) {
      std::string sub = dir + e.name + Startup().path_separator;
      Error se = SearchWalk(sub, depth + 1, max_depth, match, on_err, st);
      if (se && on_err && !on_err(sub, se)) break;
      continue;
    }
    if (match(st.picked ? &*st.picked : nullptr, e, st.picked_dir, dir)) {
      st.picked = e;
      st.picked_dir = dir;
    }
  }
  return Error();
}
}  // namespace

std::pair<std::string, Error> SearchAFile(std::string dir, int depth, int max_depth,
                                          const SearchMatchFunc& match,
                                          const SearchDirErrFunc& on_dir_err) {
  const std::string& sep = Startup().path_separator;
  if (dir.size() < sep.size() || dir.compare(dir.size() - sep.size(), sep.size(), sep) != 0) dir += sep;
  SearchState st;
  Error e = SearchWalk(dir, depth, max_depth, match, on_dir_err, st);
  if (st.picked) return {st.picked_dir + st.picked->name, e};
  return {std::string(), e};
}

std::string ExtractFilePath(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  size_t k = p.rfind('/');
  if (k == std::string::npos) return ".";
  return CleanPath(std::string_view(p).substr(0, k + 1));
}

std::pair<std::string, std::string> Split2PathAndFileName(std::string_view path) {
  if (path.find('\\') != std::string_view::npos) {
    size_t k = path.find_last_of("\\/");
    std::string dir(path.substr(0, k + 1));
    for (char& c : dir)
      if (c == '/') c = '\\';
    return {dir, std::string(path.substr(k + 1))};
  }
  size_t k = path.rfind('/');
  if (k == std::string_view::npos) return {std::string(), std::string(path)};
  return {std::string(path.substr(0, k + 1)), std::string(path.substr(k + 1))};
}

std::string GetCurrentDirectory() { return Startup().program_directory; }
std::string GetExecuteFileDirectory() { return Startup().program_directory; }

std::pair<int64_t, Error> FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {0, ErrnoError(errno, "stat " + path)};
  return {int64_t(st.st_size), Error()};
}

std::string PathBase(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t k = path.find_last_of("/\\");
  if (k != std::string_view::npos) path = path.substr(k + 1);
  return std::string(path);
}

std::string DeleteFileNameExt(std::string_view path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == '/') break;
    if (path[i] == '.') return std::string(path.substr(0, i));
  }
  return std::string(path);
}

std::string ExtractFileNameWithOutPathAndExt(std::string_view path) {
  return DeleteFileNameExt(PathBase(path));
}

std::pair<bool, Error> PathExists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {true, Error()};
  if (errno == ENOENT) return {false, Error()};
  return {false, ErrnoError(errno, "stat " + path)};
}

bool FileIsExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool ForceCreatePath(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  return std::filesystem::is_directory(dir, ec);
}

Error ForceCreateFilePath(const std::string& file) {
  std::string dir = ExtractFilePath(file);
  if (FileIsExists(dir)) return Error();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return NewError("cannot make the folder \"" + dir + "\": " + ec.message());
  return Error();
}

std::string CombineFilePath(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += Startup().path_separator;
    out.append(p);
  }
  return out;
}

std::string FileNameAddfix(std::string_view path, std::string_view prefix, std::string_view suffix) {
  auto [dir, name] = Split2PathAndFileName(path);
  size_t k = name.rfind('.');
  std::string stem = k == std::string::npos ? name : name.substr(0, k);
  std::string ext = k == std::string::npos ? std::string() : name.substr(k);
  return dir + std::string(prefix) + stem + std::string(suffix) + ext;
}

std::string NewFileNameIfExistsThenIncSN(const std::string& path) {
  if (!FileIsExists(path)) return path;
  std::string dir = ExtractFilePath(path) + "/";
  std::string stem = ExtractFileNameWithOutPathAndExt(path);
  std::string ext;
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = path.substr(dot);
  for (uint64_t n = 1;; ++n) {
    std::string cand = dir + stem + "." + std::to_string(n) + ext;
    if (!FileIsExists(cand)) return cand;
  }
}

CreatedFile CreateIfExistsThenRename(const std::string& path) {
  CreatedFile r;
  for (int i = 0; i < 7; ++i) {
    std::string nm = NewFileNameIfExistsThenIncSN(path);
    int fd = ::open(nm.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) {
      r.file.reset(::fdopen(fd, "w+"));
      r.name = nm;
      r.err = Error();
      return r;
    }
    r.err = OpenErr(nm);
  }
  return r;
}

std::string TempDir() {
  const char* d = std::getenv("TMPDIR");
  return d && *d ? d : "/tmp";
}

TempFile CreateTempFile(const std::string& stem) {
  TempFile t;
  const std::string dir = TempDir();
  std::string name = dir + "/" + stem + "XXXXXX.tmp";
  t.fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
  if (t.fd < 0) {
    t.err = ErrnoError(errno, "cannot create a temporary file in " + dir);
    return t;
  }
  t.path = std::move(name);
  (void)RemoveOnSecondSignal(t.path);
  return t;
}

void RemoveTempFile(const std::string& path) {
  if (path.empty()) return;
  ::unlink(path.c_str());
  ForgetOnSecondSignal(path);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool BeginsAsGzip(const std::string& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  unsigned char head[3] = {};
  return f.fd >= 0 && ::read(f.fd, head, sizeof head) == 3 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 0x08;
}

namespace {
// a pattern with a time field reads differently at two times
bool HasTimeFields(const std::string& pattern) {
  return ParseTimeFmt(pattern, Time::Unix(0)) != pattern || ParseTimeFmt(pattern, Time::Unix(1234567890)) != pattern;
}

// the longest leading folder of a pattern without a time field ("." for none)
std::string FixedFolderOf(const std::string& pattern) {
  std::string dir = ExtractFilePath(pattern);  // "." for a bare name
  while (HasTimeFields(dir)) dir = ExtractFilePath(dir);
  return dir;
}
}  // namespace

namespace {
bool InDeviceFolder(const std::string& pattern);
}  // namespace

Error MakeFixedFolderOf(const std::string& pattern) {
  if (InDeviceFolder(pattern))
    return NewError("\"" + pattern + "\" lies in /dev, the folder of the devices: an output is a file elsewhere");
  const std::string dir = FixedFolderOf(pattern);
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return Error();
  std::filesystem::create_directories(dir, ec);
  if (!ec && std::filesystem::is_directory(dir, ec)) return Error();
  return NewError("cannot make the folder \"" + dir + "\": " + (ec ? ec.message() : std::string("not a folder")));
}

bool IsStreamPath(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::string NotARegularFile(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  if (S_ISFIFO(st.st_mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISDIR(st.st_mode)) return kAFolder;
  return "not a regular file";
}

std::string NotARecording(const std::string& path) {
  struct stat st {};
  // /dev/zero, a terminal or a serial port never ends: its copy would fill TMPDIR
  if (::stat(path.c_str(), &st) != 0) return {};
  if (S_ISCHR(st.st_mode)) return "is a character device, not a recording: a recording is a file or a pipe";
  // a disk or a partition would be copied whole into TMPDIR
  if (S_ISBLK(st.st_mode)) return "is a block device, not a recording: a recording is a file or a pipe";
  return {};
}

std::string UnreadableWhy(const std::string& path) {
  if (path.empty()) return "no file named";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "is a folder, not a recording";
  // non-blocking: a FIFO without a writer does not hold the answer
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return "its first byte does not read";
}

namespace {
// the free space a copy into TMPDIR leaves its file system: a fiftieth of
// it, at most 256 MiB (the space other programs there go on writing into)
uint64_t CopyMargin(const struct statvfs& v) {
  const uint64_t size = uint64_t(v.f_blocks) * v.f_frsize;
  return std::min<uint64_t>(size / 50, uint64_t(256) << 20);
}
}  // namespace

InputCopy::~InputCopy() { RemoveTempFile(tmp_); }

Error InputCopy::Open(const std::string& path, const std::function<bool()>& stop) {
  path_ = path;
  if (const std::string why = NotARecording(path); !why.empty()) return NewError("\"" + path + "\" " + why);
  if (!IsStreamPath(path)) return Error();
  auto stopped = [&] { return stop && stop(); };
  int in = -1;
  // a pipe opens once a writer comes; a signal ends the wait
  while ((in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
    if (errno != EINTR || stopped()) return errno == EINTR ? NewError("stopped") : OpenErr(path);
  Fd src(in);
  TempFile t = CreateTempFile("input.");
  if (t.err) return t.err;
  Fd dst(t.fd);
  tmp_ = t.path;
  int64_t copied = 0;
  // a failed copy goes at once: it may hold most of the file system
  auto fail = [&](const std::string& why) {
    RemoveTempFile(tmp_);
    tmp_.clear();
    return NewError("its copy in TMPDIR \"" + TempDir() + "\" (read once to its end) was removed after " +
                    std::to_string(copied) + " bytes: " + why);
  };
  char buf[1 << 16];
  for (;;) {
    if (stopped()) return NewError("stopped");
    ssize_t n = ::read(src.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError(errno, "read " + path);
    }
    if (n == 0) break;
    struct statvfs v {};
    if (::fstatvfs(dst.fd, &v) == 0 && uint64_t(v.f_bavail) * v.f_frsize < uint64_t(n) + CopyMargin(v))
      return fail("its file system would be left with less than " + std::to_string(CopyMargin(v) >> 10) + " KiB free");
    int64_t written = 0;
    if (Error e = WriteAll(dst.fd, std::string_view(buf, size_t(n)), written)) return fail(e.Msg());
    copied += written;
    copied_ = copied;
  }
  path_ = tmp_;
  return Error();
}

std::string NotWrittenByFileLine(int64_t total, const std::string& what, const std::string& how,
                                 const std::map<std::string, int64_t>& byFile, const std::string& lastFailure) {
  if (total == 0) return {};
  std::string files;
  for (const auto& [name, n] : byFile)
    if (n != 0) files += fmt::format("{}\"{}\" {}", files.empty() ? "" : ", ", name, n);
  std::string line = how.empty() ? fmt::format("{} {} not written: {}", total, what, files)
                                 : fmt::format("{} {} not written ({}): {}", total, what, how, files);
  if (!lastFailure.empty()) line += "; last failure: " + lastFailure;
  return line;
}

size_t CutToWholeRecords(const std::string& path, const std::vector<int64_t>& ends, int64_t floor) {
  struct stat st {};
  const int64_t size = ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
  const size_t whole = size_t(std::upper_bound(ends.begin(), ends.end(), size) - ends.begin());
  const int64_t keep = whole > 0 ? ends[whole - 1] : size >= floor ? floor : 0;
  (void)::truncate(path.c_str(), off_t(keep));
  return whole;
}

OpenPartFile CreatePartFile(const std::string& name) {
  OpenPartFile r;
  r.names.name = name;
  for (int n = 0; n < 1000; ++n) {
    const std::string part = name + (n == 0 ? "" : "." + std::to_string(n)) + kPartSuffix;
    const int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      r.err = ErrnoError(errno, "cannot create \"" + part + "\"");
      return r;
    }
    r.file.reset(::fdopen(fd, "w+b"));
    if (!r.file) {
      r.err = ErrnoError(errno, "cannot open " + part);
      ::close(fd);
      ::unlink(part.c_str());
      return r;
    }
    r.names.part = part;
    return r;
  }
  r.err = NewError("no free part file name for " + name);
  return r;
}

std::pair<std::string, Error> CommitPartFile(const PartFile& p, bool keep, const std::string& input) {
  if (p.part.empty() || p.name.empty() || p.part == p.name) return {p.part, NewError(p.part + " is no part file")};
  if (!keep && !input.empty() && SameFile(p.name, input))
    return {p.part, NewError("\"" + p.name + "\" is the input \"" + input + "\" itself")};
  if (!keep) {
    if (::rename(p.part.c_str(), p.name.c_str()) != 0) return {p.part, ErrnoError(errno, "rename " + p.part)};
    return {p.name, Error()};
  }
  // a link never replaces a file that came meanwhile
  for (int tries = 0; tries < 100; ++tries) {
    const std::string to = NewFileNameIfExistsThenIncSN(p.name);
    if (::link(p.part.c_str(), to.c_str()) == 0) {
      ::unlink(p.part.c_str());
      return {to, Error()};
    }
    if (errno != EEXIST) return {p.part, ErrnoError(errno, "rename " + p.part)};
  }
  return {p.part, NewError("no free name for " + p.name)};
}

std::string OutputIsInput(const std::string& outFlag, const std::string& out, const std::string& inFlag,
                          const std::string& in) {
  if (out.empty() || HasTimeFields(out)) return {};
  const std::string head = outFlag + " \"" + out + "\" ";
  const std::string input = "the input " + inFlag + " \"" + in + "\" itself";
  if (SameFile(out, in)) return head + "is " + input;
  const std::string part = out + kPartSuffix;
  if (SameFile(part, in)) return head + "is written as \"" + part + "\" first, which is " + input;
  return {};
}

namespace {
// a path as one spelling once the folders' links and "." and ".." are resolved
std::string Spelled(const std::string& p) {
  std::error_code ec;
  std::filesystem::path c = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
  return ec ? std::filesystem::path(p).lexically_normal().string() : c.string();
}

struct HeldOutput {
  const void* owner;
  std::string label, name, spelled;
  bool input = false;  // a file the run reads: no output of it writes there
};
std::mutex heldMu;
std::vector<HeldOutput> held;
}  // namespace

std::string OutputsAreOne(const std::string& flagA, const std::string& a, const std::string& flagB,
                          const std::string& b) {
  if (a.empty() || b.empty()) return {};
  const bool fields = HasTimeFields(a) || HasTimeFields(b);
  if (Spelled(a) != Spelled(b) && (fields || !SameFile(a, b))) return {};
  return flagB + " \"" + b + "\" is the output " + flagA + " \"" + a + "\" itself";
}

std::string ClaimOutputFile(const void* owner, const std::string& label, const std::string& name) {
  // every writer's name passes here as it fills: none writes among the devices
  if (InDeviceFolder(name)) {
    const std::string filled = label.find("\"" + name + "\"") == std::string::npos ? " fills to \"" + name + "\", which" : "";
    return label + filled + " lies in /dev, the folder of the devices: an output is a file elsewhere";
  }
  // a name that opens what is no regular file, through any link: a FIFO
  // nobody reads blocks its writer and the process's exit, a device takes
  // the bytes away, a folder none (ProbeOutput refuses a fixed name so)
  if (const std::string what = NotARegularFile(name); !what.empty()) {
    const std::string filled = label.find("\"" + name + "\"") == std::string::npos ? " fills to \"" + name + "\", which" : "";
    return label + filled + " is " + what + ", not a file: an output is written to a regular file";
  }
  const std::string spelled = Spelled(name);
  std::lock_guard lk(heldMu);
  bool mine = false;
  for (const HeldOutput& h : held) {
    const bool one = h.spelled == spelled || SameFile(h.name, name);
    if (!one) continue;
    if (h.owner == owner && !h.input) {
      mine = true;
      continue;
    }
    const std::string filled = label.find("\"" + name + "\"") == std::string::npos ? " fills to \"" + name + "\", which" : "";
    if (h.input)
      return label + filled + " is the input \"" + h.name + "\" that " + h.label + " of this run reads: writing it would destroy it";
    return label + filled + " is the file \"" + h.name + "\" that the output " + h.label + " of this run writes";
  }
  if (!mine) held.push_back({owner, label, name, spelled});
  return {};
}

std::string WrittenThroughLink(const std::string& label, const std::string& name) {
  struct stat st {};
  if (name.empty() || ::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  std::error_code ec;
  const std::string to = std::filesystem::read_symlink(name, ec).string();
  const std::string filled = label.find("\"" + name + "\"") == std::string::npos ? " fills to \"" + name + "\", which" : "";
  return label + filled + " is a symbolic link to \"" + to +
         "\": written in place, it would write that file; an output is a regular file of its own";
}

void ClaimInputFile(const std::string& label, const std::string& name) {
  const std::string spelled = Spelled(name);
  std::lock_guard lk(heldMu);
  for (const HeldOutput& h : held)
    if (h.input && h.spelled == spelled) return;
  held.push_back({nullptr, label, name, spelled, true});
}

void ReleaseOutputFiles(const void* owner) {
  std::lock_guard lk(heldMu);
  std::erase_if(held, [owner](const HeldOutput& h) { return h.owner == owner && !h.input; });
}

namespace {
// /dev holds devices, not files we write (its /dev/shm is a file system of files)
bool InDeviceFolder(const std::string& pattern) {
  auto under = [](const std::string& dir, const std::string& root) {
    return dir == root || dir.rfind(root + "/", 0) == 0;
  };
  std::error_code ec;
  const std::string dir = FixedFolderOf(pattern);
  for (const std::string& d : {std::filesystem::absolute(dir, ec).lexically_normal().string(), Spelled(dir)})
    if (under(d, "/dev") && !under(d, "/dev/shm")) return true;
  return false;
}
}  // namespace

Error ProbeOutput(const std::string& pattern) {
  if (InDeviceFolder(pattern))
    return NewError("\"" + pattern + "\" lies in /dev, the folder of the devices: an output is a file elsewhere");
  if (!HasTimeFields(pattern)) {
    // the rename at the end would put a file in place of the device or pipe
    // (a folder refuses it and is named by the caller)
    if (const std::string what = NotARegularFile(pattern); !what.empty() && what != kAFolder)
      return NewError("\"" + pattern + "\" is a device or a pipe, not a file: an output is written as \"" + pattern +
                      kPartSuffix + "\" and then renamed to its name");
    OpenPartFile p = CreatePartFile(pattern);
    if (p.err) return p.err;
    p.file.reset();
    ::unlink(p.names.part.c_str());
    return Error();
  }
  const std::string dir = FixedFolderOf(pattern);
  std::string probe = dir + "/.probe.XXXXXX";
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return ErrnoError(errno, "cannot create a file in the folder \"" + dir + "\"");
  ::close(fd);
  ::unlink(probe.c_str());
  return Error();
}

std::pair<std::string, Error> ReadFile(const std::string& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return {std::string(), OpenErr(path)};
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {out, ErrnoError(errno, "read " + path)};
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  return {out, Error()};
}

std::pair<int64_t, Error> ReadPerLine(std::istream& in, const LineFunc& cb) {
  constexpr size_t kBuf = 4096;
  std::string line;
  line.reserve(kBuf);
  int64_t idx = 0;
  char chunk[kBuf];
  auto emit = [&]() -> bool {
    std::string_view v(line);
    if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    bool go = cb(idx, v);
    line.clear();
    if (!go) return false;
    ++idx;
    return true;
  };
  for (;;) {
    in.read(chunk, kBuf);
    std::streamsize n = in.gcount();
    for (std::streamsize i = 0; i < n; ++i) {
      char c = chunk[i];
      if (c == '\n') {
        if (!emit()) return {idx, Error()};
        continue;
      }
      line.push_back(c);
      if (line.size() >= kBuf) {
        // A line longer than the buffer arrives in pieces; a "\r" ending the
        // piece may belong to a "\r\n" and is kept for the next piece.
        if (line.back() == '\r') {
          line.pop_back();
          std::string_view v(line);
          bool go = cb(idx, v);
          line.assign("\r");
          if (!go) return {idx, Error()};
          ++idx;
        } else if (!emit()) {
          return {idx, Error()};
        }
      }
    }
    if (in.bad()) return {idx, NewError("read error")};
    if (in.eof() || n == 0) break;
  }
  if (!line.empty()) emit();
  return {idx, Error()};
}

std::pair<int64_t, Error> ReadFileLine(const std::string& path, const LineFunc& cb) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {0, OpenErr(path)};
  FilePtr hold(f);
  // istream over the FILE through a small stream buffer
  struct Buf : std::streambuf {
    std::FILE* f;
    char b[4096];
    explicit Buf(std::FILE* ff) : f(ff) {}
    int_type underflow() override {
      size_t n = std::fread(b, 1, sizeof b, f);
      if (n == 0) return traits_type::eof();
      setg(b, b, b + n);
      return traits_type::to_int_type(b[0]);
    }
  } sb(f);
  std::istream in(&sb);
  auto r = ReadPerLine(in, cb);
  if (!r.second && std::ferror(f)) r.second = NewError("read " + path);
  return r;
}

std::pair<int64_t, Error> ReadFileBlockBufOffset(
    const std::string& path, int64_t offset,
    const std::function<bool(std::span<const uint8_t>)>& on_data,
    const std::function<std::span<uint8_t>()>& get_buf) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return {0, OpenErr(path)};
  if (offset > 0) (void)::lseek(f.fd, offset, SEEK_SET);
  int64_t total = 0;
  for (;;) {
    std::span<uint8_t> buf = get_buf();
    // An empty buffer would make no progress.
    if (buf.empty()) return {total, NewError("read buffer is empty")};
    ssize_t n = ::read(f.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {total, ErrnoError(errno, "read " + path)};
    }
    if (n == 0) break;
    if (!on_data(buf.first(size_t(n)))) break;
    total += n;
  }
  return {total, Error()};
}

std::pair<int64_t, Error> NewFileData(const std::string& path, std::string_view data) {
  return WriteFileFlags(path, data, O_RDWR | O_CREAT | O_TRUNC);
}

std::pair<int64_t, Error> NewFileFromReader(const std::string& path, std::istream& in) {
  Fd f(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (f.fd < 0) return {0, OpenErr(path)};
  int64_t total = 0;
  char buf[1024];
  for (;;) {
    in.read(buf, sizeof buf);
    std::streamsize n = in.gcount();
    if (n > 0) {
      int64_t w = 0;
      Error e = WriteAll(f.fd, std::string_view(buf, size_t(n)), w);
      total += w;
      if (e) return {total, e};
    }
    if (in.bad()) return {total, NewError("read error")};
    if (in.eof() || n == 0) break;
  }
  return {total, Error()};
}

std::pair<int64_t, Error> AppendFile(const std::string& path, std::string_view data) {
  return WriteFileFlags(path, data, O_RDWR | O_CREAT | O_APPEND);
}

std::pair<int64_t, Error> AppendFileEx(const std::string& path, std::string_view data, bool make_dir) {
  if (make_dir) {
    if (Error e = ForceCreateFilePath(path)) return {0, e};
  }
  return AppendFile(path, data);
}

namespace {
Error CopyFd(int src, int dst, size_t block, int64_t& total) {
  std::vector<char> buf(block);
  total = 0;
  for (;;) {
    ssize_t n = ::read(src, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError(errno, "read");
    }
    if (n == 0) return Error();
    int64_t w = 0;
    Error e = WriteAll(dst, std::string_view(buf.data(), size_t(n)), w);
    total += w;
    if (e) return e;
  }
}
}  // namespace

Error AppendAllFile(const std::string& dst, const std::string& src) {
  Fd s(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (s.fd < 0) return OpenErr(src);
  Fd d(::open(dst.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (d.fd < 0) return OpenErr(dst);
  int64_t t = 0;
  return CopyFd(s.fd, d.fd, 4096, t);
}

std::pair<int64_t, Error> CopyFile(const std::string& src, const std::string& dst) {
  Fd s(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (s.fd < 0) return {0, OpenErr(src)};
  Fd d(::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (d.fd < 0) return {0, OpenErr(dst)};
  int64_t t = 0;
  Error e = CopyFd(s.fd, d.fd, 32 * 1024, t);
  return {t, e};
}

Error CheckRotateFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error();
  int errcnt = 0;
  Error last;
  for (int n = 99; n >= 1; --n) {
    std::string from = path + "." + std::to_string(n);
    if (!FileIsExists(from)) continue;
    std::string to = path + "." + std::to_string(n + 1);
    if (::rename(from.c_str(), to.c_str()) != 0) {
      ++errcnt;
      last = ErrnoError(errno, "rename " + from);
    }
  }
  if (errcnt > 0) {
    std::string m = fmt::sprintf("[%s]CheckRotateFile, errcnt:%d, last err:%s\r\n", NowString(),
                                 errcnt, last.Msg());
    std::fputs(m.c_str(), stderr);
  }
  std::string to = path + ".1";
  if (::rename(path.c_str(), to.c_str()) != 0) {
    Error re = ErrnoError(errno, "rename " + path);
    return NewError(fmt::sprintf("CheckRotateFile Rename: %s\n", re.Msg()));
  }
  return Error();
}

// ---- shell ----

namespace {

enum class StdMode { kNone, kInherit, kPipes };

std::string ExitText(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", strsignal(WTERMSIG(status)));
  return fmt::format("wait status {}", status);
}

Error RunShell(const std::string& cmdline, StdMode mode, std::istream* in,
               const std::function<void(const char*, size_t)>& on_out,
               const std::function<void(const char*, size_t)>& on_err) {
  const std::string shell = Startup().shell;
  int inp[2] = {-1, -1}, outp[2] = {-1, -1}, errp[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto cleanup = [&] {
    posix_spawn_file_actions_destroy(&fa);
    for (int* p : {inp, outp, errp})
      for (int k = 0; k < 2; ++k)
        if (p[k] >= 0) {
          ::close(p[k]);
          p[k] = -1;
        }
  };
  if (mode == StdMode::kNone) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  } else if (mode == StdMode::kPipes) {
    if (in) {
      if (::pipe2(inp, O_CLOEXEC) != 0) return cleanup(), ErrnoError(errno, "pipe");
      posix_spawn_file_actions_adddup2(&fa, inp[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    if (::pipe2(outp, O_CLOEXEC) != 0 || ::pipe2(errp, O_CLOEXEC) != 0)
      return cleanup(), ErrnoError(errno, "pipe");
    posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const char* argv[] = {shell.c_str(), "-c", cmdline.c_str(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, shell.c_str(), &fa, nullptr, const_cast<char* const*>(argv), environ);
  if (rc != 0) {
    cleanup();
    return ErrnoError(rc, "fork/exec " + shell);
  }
  std::thread feeder;
  if (mode == StdMode::kPipes) {
    ::close(outp[1]);
    outp[1] = -1;
    ::close(errp[1]);
    errp[1] = -1;
    if (in) {
      ::close(inp[0]);
      inp[0] = -1;
      int wfd = inp[1];
      inp[1] = -1;
      feeder = std::thread([wfd, in] {
        // A child that stops reading must give EPIPE here, not end the process.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        char buf[4096];
        bool ok = true;
        while (ok && *in) {
          in->read(buf, sizeof buf);
          std::streamsize n = in->gcount();
          if (n <= 0) break;
          int64_t w = 0;
          ok = !WriteAll(wfd, std::string_view(buf, size_t(n)), w);
        }
        ::close(wfd);
        timespec zero{0, 0};
        while (sigtimedwait(&set, nullptr, &zero) > 0) {
        }
      });
    }
    pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
    int open_cnt = 2;
    char buf[4096];
    while (open_cnt > 0) {
      int pr = ::poll(fds, 2, -1);
      if (pr < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int k = 0; k < 2; ++k) {
        if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
        if (n > 0) {
          (k == 0 ? on_out : on_err)(buf, size_t(n));
        } else if (n == 0 || errno != EINTR) {
          fds[k].fd = -1;
          --open_cnt;
        }
      }
    }
  }
  int status = 0;
  pid_t w;
  do {
    w = ::waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  if (feeder.joinable()) feeder.join();
  cleanup();
  if (w < 0) return ErrnoError(errno, "wait");
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return NewError(ExitText(status));
  return Error();
}

}  // namespace

Error ExecShell(const std::string& cmdline) {
  return RunShell(cmdline, StdMode::kNone, nullptr, nullptr, nullptr);
}

Error ExecShellWithStdIO(const std::string& cmdline) {
  return RunShell(cmdline, StdMode::kInherit, nullptr, nullptr, nullptr);
}

Error ExecShellWithIO(const std::string& cmdline, std::istream* in, std::ostream* out,
                      std::ostream* err) {
  return RunShell(
      cmdline, StdMode::kPipes, in,
      [out](const char* p, size_t n) {
        if (out) out->write(p, std::streamsize(n));
      },
      [err](const char* p, size_t n) {
        if (err) err->write(p, std::streamsize(n));
      });
}

std::pair<Error, std::string> ExecShellOutput(const std::string& cmdline) {
  std::string out, err;
  Error e = RunShell(
      cmdline, StdMode::kPipes, nullptr, [&](const char* p, size_t n) { out.append(p, n); },
      [&](const char* p, size_t n) { err.append(p, n); });
  if (e) return {NewError(fmt::sprintf(msgs::kShellFailed, e.Msg(), err)), std::string()};
  return {Error(), out};
}

std::string ShellQuote(std::string_view s) {
  std::string o = "'";
  for (char c : s) {
    if (c == '\'')
      o += "'\\''";
    else
      o += c;
  }
  o += "'";
  return o;
}

}  // namespace utils
