/*
 * Collects bytes into a fixed buffer until an end marker completes a packet, and separately
 * gathers file output in memory before appending it to disk. InputByte and InputBuf both feed
 * Take, which stores the byte and tests the markers; InputByte starts the next packet by itself,
 * while InputBuf relies on Reset. CacheFile opens its file on the first write and flushes whenever
 * the buffer fills and on Close.
 */
#include "utils/SEBufPack.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "utils/OsUtils.h"
#include "utils/UtilsMsgs.h"

namespace utils {

// Change markers only between packets, because the match progress is kept and indexes into the end
// marker.
void SEBufPack::SetSEBuf(std::string_view start, std::string_view end) {
  matchStart.assign(start.begin(), start.end());
  matchEnd.assign(end.begin(), end.end());
}

// Needs size below maxSize. With start AB and end YZ, the bytes ABxYZ give 0 four times and then
// 1, and both markers stay in the buffer.
int SEBufPack::Take(uint8_t b) {
  rawBuf[size_t(size)] = b;
  int64_t pos = size;
  ++size;
  ++decodeL;
  if (pos < int64_t(matchStart.size())) {
    if (b != matchStart[size_t(pos)]) return -1;
    return 0;
  }
  if (!matchEnd.empty() && b == matchEnd[size_t(decodeEndMatchIdx)]) {
    ++decodeEndMatchIdx;
    if (decodeEndMatchIdx >= int64_t(matchEnd.size())) return 1;
  } else {
    decodeEndMatchIdx = 0;
  }
  return 0;
}

int SEBufPack::InputByte(uint8_t b) {
  // The finished or failed packet stays readable until this next byte clears it.
  if (decodeStep == -1) {
    size = 0;
    cacheSize = 0;
    decodeEndMatchIdx = 0;
    decodeStep = 0;
  }
  if (size >= maxSize) {
    decodeStep = -1;
    return -2;
  }
  // The result is tested before the full check, so an end marker completed by the last free byte
  // still counts as a packet.
  int r = Take(b);
  if (r != 0) {
    decodeStep = -1;
    return r;
  }
  if (size == maxSize) {
    decodeStep = -1;
    return -2;
  }
  return 0;
}

int SEBufPack::InputBuf(std::span<const uint8_t> b, int64_t n) {
  if (matchStart.empty() || matchEnd.empty()) throw std::logic_error(msgs::kMarkersNotSet);
  // Counts the bytes used by this call, including the one that ended it, so the owner can go on
  // from that offset in its input after a Reset.
  decodeL = 0;
  size_t cnt = n <= 0 ? b.size() : std::min(b.size(), size_t(n));
  for (size_t i = 0; i < cnt; ++i) {
    if (size >= maxSize) return -2;
    int r = Take(b[i]);
    if (r != 0) return r;
  }
  if (size >= maxSize && cnt > 0) return -2;
  return 0;
}

int64_t SEBufPack::ForceAppend(std::span<const uint8_t> b, int64_t n) {
  size_t cnt = n <= 0 ? b.size() : std::min(b.size(), size_t(n));
  int64_t added = 0;
  // No marker is tested here, and a full buffer cuts the input short: with one byte free, three
  // bytes give a result of 1.
  for (size_t i = 0; i < cnt && size < maxSize; ++i) {
    rawBuf[size_t(size++)] = b[i];
    ++added;
  }
  return added;
}

int SEBufPack::ForceAppendByte(uint8_t b) {
  if (size >= maxSize) {
    decodeStep = -1;
    return -2;
  }
  rawBuf[size_t(size++)] = b;
  return 0;
}

void SEBufPack::Reset() {
  size = 0;
  cacheSize = 0;
  decodeEndMatchIdx = 0;
  decodeStep = 0;
}

std::unique_ptr<SEBufPack> NewSEBufPack(int64_t max_size) { return std::make_unique<SEBufPack>(max_size); }

Error CacheFile::CheckOpen() {
  if (fd_ >= 0) return Error();
  int fd = ::open(filename_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return ErrnoError(errno, "open " + filename_);
  fd_ = fd;
  buf_.clear();
  buf_.reserve(size_t(cachesize_ > 0 ? cachesize_ : 4096));
  return Error();
}

Error CacheFile::Flush() {
  size_t off = 0;
  while (off < buf_.size()) {
    ssize_t n = ::write(fd_, buf_.data() + off, buf_.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = ErrnoError(errno, "write " + filename_);
      // Drops only what reached the file, so a later flush continues with the remainder and
      // repeats nothing.
      buf_.erase(buf_.begin(), buf_.begin() + long(off));
      return e;
    }
    off += size_t(n);
  }
  buf_.clear();
  return Error();
}

std::pair<int64_t, Error> CacheFile::Write(std::span<const uint8_t> b) {
  if (Error e = CheckOpen()) return {-1, e};
  const size_t cap = size_t(cachesize_ > 0 ? cachesize_ : 4096);
  size_t off = 0;
  while (off < b.size()) {
    // With a capacity of 4, ten bytes flush after 4 and 8 and leave two buffered. If a failed
    // flush left the buffer full, k is 0 and the flush is tried again before more is taken.
    size_t k = std::min(cap - buf_.size(), b.size() - off);
    buf_.insert(buf_.end(), b.begin() + long(off), b.begin() + long(off + k));
    off += k;
    if (buf_.size() >= cap) {
      if (Error e = Flush()) return {int64_t(off), e};
    }
  }
  return {int64_t(b.size()), Error()};
}

void CacheFile::Close() {
  if (fd_ < 0) return;
  (void)Flush();
  ::close(fd_);
  fd_ = -1;
  buf_ = std::vector<uint8_t>();
}

std::unique_ptr<CacheFile> NewCacheFile(std::string filename, int64_t cachesize) {
  return std::make_unique<CacheFile>(std::move(filename), cachesize);
}

}  // namespace utils
