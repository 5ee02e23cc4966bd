#pragma once
// File, path and shell helpers.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/Error.h"

namespace utils {

inline constexpr uint64_t KB = 1024;
inline constexpr uint64_t MB = 1024 * KB;
inline constexpr uint64_t GB = 1024 * MB;
inline constexpr uint64_t TB = 1024 * GB;

int64_t SizeStrToSize(std::string_view s);
std::string HumanFilesizeU(uint64_t n);

struct FileEntry {
  std::string name;
  int64_t size = 0;
  bool is_dir = false;
  bool is_regular = false;
  std::time_t mtime = 0;
};

std::pair<std::vector<FileEntry>, Error> ReadDir(const std::string& dir);
// The same for an open folder; links are reported as themselves.
std::pair<std::vector<FileEntry>, Error> ReadDirFd(int dirfd);

// match(picked or none, this entry, picked entry's directory, this directory)
using SearchMatchFunc = std::function<bool(const FileEntry* picked, const FileEntry& entry,
                                           const std::string& picked_dir, const std::string& dir)>;
using SearchDirErrFunc = std::function<bool(const std::string& dir, const Error& err)>;
std::pair<std::string, Error> SearchAFile(std::string dir, int depth, int max_depth,
                                          const SearchMatchFunc& match,
                                          const SearchDirErrFunc& on_dir_err = nullptr);

std::string ExtractFilePath(std::string_view path);
std::pair<std::string, std::string> Split2PathAndFileName(std::string_view path);
std::string GetCurrentDirectory();
std::string GetExecuteFileDirectory();
std::pair<int64_t, Error> FileSize(const std::string& path);
std::string PathBase(std::string_view path);
std::string DeleteFileNameExt(std::string_view path);
std::string ExtractFileNameWithOutPathAndExt(std::string_view path);
std::pair<bool, Error> PathExists(const std::string& path);
bool FileIsExists(const std::string& path);
bool ForceCreatePath(const std::string& dir);
Error ForceCreateFilePath(const std::string& file);
std::string CombineFilePath(std::initializer_list<std::string_view> parts);
template <class... T>
std::string CombineFilePath(const T&... parts) {
  return CombineFilePath({std::string_view(parts)...});
}
std::string FileNameAddfix(std::string_view path, std::string_view prefix, std::string_view suffix);
std::string NewFileNameIfExistsThenIncSN(const std::string& path);

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct CreatedFile {
  FilePtr file;
  std::string name;
  Error err;
};
CreatedFile CreateIfExistsThenRename(const std::string& path);

// all of data to the descriptor (written: how much went), through interrupted writes
Error WriteAll(int fd, std::string_view data, int64_t& written);

// TMPDIR, or /tmp when it is unset or empty
std::string TempDir();
// A new file of its own under TempDir(): stem, six random characters and
// ".tmp", created exclusively (never another's file or a planted link),
// mode 0600, open for reading and writing. A second stop signal removes it
// (RemoveOnSecondSignal) until RemoveTempFile does.
struct TempFile {
  int fd = -1;
  std::string path;
  Error err;
};
TempFile CreateTempFile(const std::string& stem);
void RemoveTempFile(const std::string& path);

// Whether two paths name one file (device and inode, through any link);
// false when either does not exist.
bool SameFile(const std::string& a, const std::string& b);
// Whether the file begins as gzip-compressed data does (1F 8B 08).
bool BeginsAsGzip(const std::string& path);
// The folder of a file-name pattern whose time fields (ParseTimeFmt) are
// filled per file: the longest leading folder without a field ("." for
// none), made when missing. The error names that folder.
Error MakeFixedFolderOf(const std::string& pattern);

// Whether path names what is neither a regular file nor a folder (a pipe, a
// process substitution, a device), found without opening it.
bool IsStreamPath(const std::string& path);
// What a name that exists opens when it is no regular file, through any
// link ("a FIFO (named pipe)", "a character device", kAFolder, ...); empty
// for a regular file or a name not there yet. Every output's name passes it
// (ClaimOutputFile, ProbeOutput): an output is a regular file of its own.
inline constexpr const char* kAFolder = "a folder";
std::string NotARegularFile(const std::string& path);
// Why path cannot be a recording to read to its end (a character device
// such as /dev/zero or a serial port never ends, a block device is a whole
// disk), found without opening it; empty for a file or a pipe.
std::string NotARecording(const std::string& path);
// Why a recording at path that would not read cannot: no name, a folder,
// or what opening it says (no such file, no permission).
std::string UnreadableWhy(const std::string& path);

// An input that readers may open as often as they need: a regular file is
// read in place; a pipe, a process substitution or a device can be read
// only once, so it is copied to its end into a temporary file, removed with
// the object. stop is asked while the copy waits (a signal ends it). A
// character device is refused (NotARecording); a copy that would leave
// TMPDIR's file system nearly full stops and is removed, the error naming
// TMPDIR.
class InputCopy {
 public:
  InputCopy() = default;
  InputCopy(const InputCopy&) = delete;
  InputCopy& operator=(const InputCopy&) = delete;
  ~InputCopy();
  Error Open(const std::string& path, const std::function<bool()>& stop = nullptr);
  // the file to read
  const std::string& Path() const { return path_; }
  bool Copied() const { return !tmp_.empty(); }
  // bytes of a pipe or device read so far (also when Open was stopped)
  int64_t BytesRead() const { return copied_; }

 private:
  std::string path_, tmp_;
  int64_t copied_ = 0;
};

// After a failed write: cuts the file back to the end of the last record
// that is wholly on disk (ends: where each record ends, ascending; floor:
// the length without any record, such as the header's end, kept only when
// it is all there, else the file is emptied). The number of whole records.
size_t CutToWholeRecords(const std::string& path, const std::vector<int64_t>& ends, int64_t floor);

// The line a writer says at its release for what it could not write, by
// file: "N <what> not written (<how>): "a" n, "b" m; last failure: <reason>"
// (how: the parts of N, none: no parentheses; no reason: no failure clause).
// Empty when total is 0.
std::string NotWrittenByFileLine(int64_t total, const std::string& what, const std::string& how,
                                 const std::map<std::string, int64_t>& byFile, const std::string& lastFailure);

// Outputs are written as NAME.part and renamed to NAME when the run that
// writes them ends normally, so that a cut run leaves nothing that looks whole.
inline constexpr const char* kPartSuffix = ".part";
struct PartFile {
  std::string name;  // what the file is called when its run ends normally
  std::string part;  // what it is called while it is written
};
// The part file of an output, created exclusively (mode 0666 less the
// umask): NAME.part, or when that is taken (a run writing it now, or a cut
// run's) the first free NAME.1.part, NAME.2.part, ...: a run never writes
// into another's file.
struct OpenPartFile {
  FilePtr file;
  PartFile names;
  Error err;
};
OpenPartFile CreatePartFile(const std::string& name);
// Gives a finished part file its name, replacing a file there, or with keep
// under the first free numbered name beside it (NAME.1.ext, ...); the name
// it now has. A file there that is input (the run's input) is never
// replaced: the part keeps its name.
std::pair<std::string, Error> CommitPartFile(const PartFile& p, bool keep, const std::string& input = {});
// The refusal of an output file-name pattern (given by outFlag) that is the
// input (given by inFlag), or whose first part file is, by device and
// inode, whatever the names or links: empty when it is neither. A pattern
// with time fields names its files only as they come (CommitPartFile then
// keeps the input).
std::string OutputIsInput(const std::string& outFlag, const std::string& out, const std::string& inFlag,
                          const std::string& in);

// The refusal of two outputs of one run (given by flagA and flagB) that
// would be one file: one spelling once the folders' links, "." and ".."
// are resolved, or one device and inode (a link); empty when they are apart.
std::string OutputsAreOne(const std::string& flagA, const std::string& a, const std::string& flagB,
                          const std::string& b);
// The files the outputs of this process write, held as their patterns fill
// their names: an output (owner; label: how its user names it, such as
// `-obsfile "x$doy$.o"`) claims each name before it opens the file. The
// refusal names both outputs when another output holds that file (one
// spelling once the folders' links, "." and ".." are resolved, or one device
// and inode), the name lies in /dev, or it opens what is no regular file
// (NotARegularFile: a FIFO, a device, a folder, a link to one); empty when
// the file is free or already the owner's.
std::string ClaimOutputFile(const void* owner, const std::string& label, const std::string& name);
// The refusal of a name that is a symbolic link, for a writer that writes
// the name in place (appends to it or truncates it) instead of giving it a
// file of its own at the end: it would write the file the link points to
// (another output, the input, any file); empty otherwise.
std::string WrittenThroughLink(const std::string& label, const std::string& name);
// gives up the names an output holds, when it is released
void ReleaseOutputFiles(const void* owner);
// A file the run reads (label: how its user names it): an output whose name
// fills to it (by name, link or device and inode) is refused, naming both,
// for the rest of the process, since a writer may open its file only at its
// own release, after the reader has gone.
void ClaimInputFile(const std::string& label, const std::string& name);
// Whether an output of a file-name pattern can be made, found before its
// run reads the input: a fixed name's part file is created and removed, a
// pattern with time fields a file in its fixed folder (MakeFixedFolderOf).
// A fixed name that is a device or a pipe is refused (its part file would
// be renamed onto it), and so is an output in /dev (a folder of devices, not
// files; /dev/shm excepted). The error names the file or the folder and the reason.
Error ProbeOutput(const std::string& pattern);

std::pair<std::string, Error> ReadFile(const std::string& path);
// The line bytes are valid only during the call.
using LineFunc = std::function<bool(int64_t idx, std::string_view line)>;
std::pair<int64_t, Error> ReadPerLine(std::istream& in, const LineFunc& cb);
std::pair<int64_t, Error> ReadFileLine(const std::string& path, const LineFunc& cb);
std::pair<int64_t, Error> ReadFileBlockBufOffset(
    const std::string& path, int64_t offset,
    const std::function<bool(std::span<const uint8_t>)>& on_data,
    const std::function<std::span<uint8_t>()>& get_buf);

std::pair<int64_t, Error> NewFileData(const std::string& path, std::string_view data);
std::pair<int64_t, Error> NewFileFromReader(const std::string& path, std::istream& in);
std::pair<int64_t, Error> AppendFile(const std::string& path, std::string_view data);
std::pair<int64_t, Error> AppendFileEx(const std::string& path, std::string_view data, bool make_dir);
Error AppendAllFile(const std::string& dst, const std::string& src);
std::pair<int64_t, Error> CopyFile(const std::string& src, const std::string& dst);
// Renames path.99 .. path.1 one number up, then path to path.1.
Error CheckRotateFile(const std::string& path);

// Shell command lines run as <shell> -c <line>; each waits for the shell.
Error ExecShell(const std::string& cmdline);
Error ExecShellWithStdIO(const std::string& cmdline);
Error ExecShellWithIO(const std::string& cmdline, std::istream* in, std::ostream* out,
                      std::ostream* err);
// On failure: "异常:<run error>, 错误输出:<stderr>" and no output.
std::pair<Error, std::string> ExecShellOutput(const std::string& cmdline);
// One shell word that stands for s literally (single quotes).
std::string ShellQuote(std::string_view s);

}  // namespace utils
