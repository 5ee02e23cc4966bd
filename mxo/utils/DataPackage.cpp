#include "utils/DataPackage.h"

#include <stdexcept>

#include <fmt/format.h>

#include "utils/LocalText.h"
#include "utils/UtilsMsgs.h"

namespace utils {

std::vector<uint8_t> DataPacakageDecodeEncode(std::span<const uint8_t> body, std::vector<uint8_t> dst,
                                              const std::vector<std::string>& pairs) {
  if (pairs.size() % 2 != 0) throw std::invalid_argument(msgs::kPairsMustBeEven);
  auto put = [&](std::string_view s) { dst.insert(dst.end(), s.begin(), s.end()); };
  for (size_t i = 0; i < pairs.size(); i += 2) {
    put(pairs[i]);
    put(":");
    put(pairs[i + 1]);
    put("\n");
  }
  if (!body.empty()) {
    put(fmt::format("len:{}\n\n", body.size()));
    dst.insert(dst.end(), body.begin(), body.end());
  } else {
    put("\n");
  }
  return dst;
}

std::vector<uint8_t> DataPacakageDecodeEncode(std::string_view body, std::vector<uint8_t> dst,
                                              const std::vector<std::string>& pairs) {
  return DataPacakageDecodeEncode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()),
                                  std::move(dst), pairs);
}

void DataPacakageDecode::ParseHead() {
  std::string_view text(reinterpret_cast<const char*>(head_raw.data()), head_raw.size());
  if (text.size() >= 2) text.remove_suffix(2);
  head.clear();
  constexpr std::string_view ws = " \t\r\n";
  size_t i = 0;
  for (;;) {
    size_t j = text.find('\n', i);
    std::string_view line = text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    size_t c = line.find(':');
    std::string_view k = c == std::string_view::npos ? line : line.substr(0, c);
    std::string_view v = c == std::string_view::npos ? std::string_view() : line.substr(c + 1);
    std::string key = std::string(local::Trim(local::ToLowerAscii(k), ws));
    if (!key.empty()) {
      head.push_back({key, std::string(local::Trim(v, ws))});
      if (key == "len") {
        int32_t n = 0;
        head_bodyl = local::ParseInt32Strict(head.back().v, n) ? n : 0;
      }
    }
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
}

int DataPacakageDecode::InputByte(uint8_t b) {
  if (LatestCacheMaxSize > 0) {
    if (int64_t(latest_cache.size()) > LatestCacheMaxSize) latest_cache.clear();
    latest_cache.push_back(b);
  }
  if (decodestep == 0 || decodestep == -1) {
    decodestep = 1;
    body_l = 0;
    head_bodyl = 0;
    head_raw.clear();
    body_raw.clear();
  }
  if (decodestep == 1) {
    head_raw.push_back(b);
    size_t n = head_raw.size();
    if (n >= 2 && head_raw[n - 1] == '\n' && head_raw[n - 2] == '\n') {
      ParseHead();
      if (head_bodyl != 0) {
        if (MaxBodySize > 0 && head_bodyl > MaxBodySize) {
          decodestep = -1;
          return -1;
        }
        decodestep = 2;
        return 1;
      }
      if (OnPackFunc) OnPackFunc(*this);
      decodestep = -1;
      return 1;
    }
    if (n > kMaxHead) {
      decodestep = -1;
      return -1;
    }
    return 0;
  }
  body_raw.push_back(b);
  ++body_l;
  if (body_l >= head_bodyl) {
    if (OnPackFunc) OnPackFunc(*this);
    decodestep = -1;
    return 2;
  }
  return 0;
}

void DataPacakageDecode::InputBuf(std::span<const uint8_t> b) {
  for (uint8_t c : b) (void)InputByte(c);
}

Error DataPacakageDecode::DecodeFromBuf(std::span<const uint8_t> b) {
  size_t end = std::string::npos;
  for (size_t i = 1; i < b.size(); ++i)
    if (b[i] == '\n' && b[i - 1] == '\n') {
      end = i + 1;
      break;
    }
  if (end == std::string::npos) return NewError(msgs::kPacketNoSeparator);
  head_raw.insert(head_raw.end(), b.begin(), b.begin() + long(end));
  ParseHead();
  body_raw.insert(body_raw.end(), b.begin() + long(end), b.end());
  return Error();
}

std::string DataPacakageDecode::GetHead(const std::string& key, const std::string& def) const {
  for (auto& kv : head)
    if (kv.k == key) return kv.v;
  return def;
}

std::string DataPacakageDecode::Status() const {
  if (decodestep == 1) {
    return fmt::format("head-cache:[{}]\n[{}]\n", std::string(head_raw.begin(), head_raw.end()),
                       std::string(latest_cache.begin(), latest_cache.end()));
  }
  return fmt::format("step:{}, head-cache:{}, bodyl:{}/{}", int(decodestep), head_raw.size(), body_l, head_bodyl);
}

void DataPacakageDecode::ResetBuf() {
  head_raw = std::vector<uint8_t>();
  body_raw = std::vector<uint8_t>();
}

std::unique_ptr<DataPacakageDecode> NewDataPacakageDecode() { return std::make_unique<DataPacakageDecode>(); }

std::unique_ptr<DataPacakageDecode> NewDataPacakageDecodeFromBuf(std::span<const uint8_t> b) {
  auto d = NewDataPacakageDecode();
  d->InputBuf(b);
  return d;
}

}  // namespace utils
