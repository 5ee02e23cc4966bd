#pragma once
// Text packets: "key:value" header lines, "len:<n>" when a body follows, a
// blank line, then the body bytes.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/Error.h"

namespace utils {

// Appends the packet to dst. pairs: key, value, key, value, ...
// Throws std::invalid_argument on an odd number of texts.
std::vector<uint8_t> DataPacakageDecodeEncode(std::span<const uint8_t> body, std::vector<uint8_t> dst,
                                              const std::vector<std::string>& pairs);
std::vector<uint8_t> DataPacakageDecodeEncode(std::string_view body, std::vector<uint8_t> dst,
                                              const std::vector<std::string>& pairs);

struct head_kv {
  std::string k;
  std::string v;
};

class DataPacakageDecode {
 public:
  static constexpr size_t kMaxHead = 4096;

  // 0 more bytes needed; 1 header complete (and the packet when it has no
  // body); 2 body complete; -1 header over 4096 bytes (or an announced body
  // over MaxBodySize) abandoned.
  int InputByte(uint8_t b);
  void InputBuf(std::span<const uint8_t> b);
  void InputBuf(std::string_view s) {
    InputBuf(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  }
  // One whole packet; everything after the blank line is the body.
  Error DecodeFromBuf(std::span<const uint8_t> b);
  Error DecodeFromBuf(std::string_view s) {
    return DecodeFromBuf(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  }

  std::string GetHead(const std::string& key, const std::string& def) const;
  int64_t BodyLength() const { return head_bodyl; }
  std::span<const uint8_t> GetBodyBuf() const { return {body_raw.data(), body_raw.size()}; }
  std::vector<uint8_t> GetBodyBufCopy() const { return body_raw; }
  const std::vector<head_kv>& Head() const { return head; }
  std::string Status() const;
  void Reset() { decodestep = -1; }
  void ResetBuf();

  int64_t LatestCacheMaxSize = 0;
  // A longer announced body is refused instead of growing without bound.
  int64_t MaxBodySize = 64 * 1024 * 1024;
  std::function<void(DataPacakageDecode&)> OnPackFunc;

  int8_t decodestep = 0;

 private:
  void ParseHead();

  std::vector<head_kv> head;
  int64_t head_bodyl = 0;
  int64_t body_l = 0;
  std::vector<uint8_t> head_raw;
  std::vector<uint8_t> latest_cache;
  std::vector<uint8_t> body_raw;
};

std::unique_ptr<DataPacakageDecode> NewDataPacakageDecode();
std::unique_ptr<DataPacakageDecode> NewDataPacakageDecodeFromBuf(std::span<const uint8_t> b);

}  // namespace utils
