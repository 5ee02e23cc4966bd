#pragma once
// Packets between a start and an end marker cut from a byte stream, and an
// append-only file written through a buffer opened on first use.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/Error.h"

namespace utils {

class SEBufPack {
 public:
  explicit SEBufPack(int64_t max_size) : rawBuf(size_t(max_size > 0 ? max_size : 0)), maxSize(max_size > 0 ? max_size : 0) {}

  void SetSEBuf(std::string_view start, std::string_view end);
  // 1 end marker complete; 0 more bytes; -1 start marker broken; -2 full.
  int InputByte(uint8_t b);
  // Feeds the first n bytes (n <= 0: all); throws std::logic_error without
  // both markers. After 1, -1 or -2 the owner calls Reset.
  int InputBuf(std::span<const uint8_t> b, int64_t n = 0);
  int InputBuf(std::string_view s, int64_t n = 0) {
    return InputBuf(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()), n);
  }
  int64_t ForceAppend(std::span<const uint8_t> b, int64_t n = 0);
  int64_t ForceAppend(std::string_view s, int64_t n = 0) {
    return ForceAppend(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()), n);
  }
  int ForceAppendByte(uint8_t b);
  std::span<const uint8_t> GetRawBuf() const { return {rawBuf.data(), size_t(size)}; }
  std::string GetRawText() const { return std::string(rawBuf.begin(), rawBuf.begin() + size); }
  int64_t GetSize() const { return size; }
  int64_t GetDecodeL() const { return decodeL; }
  int64_t DecodeStep() const { return decodeStep; }
  void Reset();

  int64_t TagCounter = 0;

 private:
  // steps 3 to 5 of one byte: stores it and tests the markers
  int Take(uint8_t b);

  std::vector<uint8_t> matchStart;
  std::vector<uint8_t> matchEnd;
  std::vector<uint8_t> rawBuf;
  int64_t maxSize;
  int64_t cacheSize = 0;
  int64_t size = 0;
  int64_t decodeL = 0;
  int64_t decodeStep = 0;
  int64_t decodeEndMatchIdx = 0;
};

std::unique_ptr<SEBufPack> NewSEBufPack(int64_t max_size);

class CacheFile {
 public:
  CacheFile(std::string filename, int64_t cachesize) : filename_(std::move(filename)), cachesize_(cachesize) {}
  ~CacheFile() { Close(); }
  CacheFile(const CacheFile&) = delete;
  CacheFile& operator=(const CacheFile&) = delete;

  Error CheckOpen();
  std::pair<int64_t, Error> Write(std::span<const uint8_t> b);
  std::pair<int64_t, Error> Write(std::string_view s) {
    return Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  }
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  Error Flush();
  std::string filename_;
  int fd_ = -1;
  std::vector<uint8_t> buf_;
  int64_t cachesize_;
};

std::unique_ptr<CacheFile> NewCacheFile(std::string filename, int64_t cachesize);

}  // namespace utils
