#pragma once
// Sliding median window and a text-to-text map filled from key/value texts.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "utils/DLinklist.h"

namespace utils {

class FilterMiddle {
 public:
  explicit FilterMiddle(int32_t n) : max_n_(n) {}
  void Push(double v);
  // The median: the lower middle number for an even count; 0 when empty.
  double CurrentValue() const;
  int Count() const { return lst_.Count(); }

 private:
  int32_t max_n_;
  DLinklist<double> lst_;
};

std::unique_ptr<FilterMiddle> NewFilterMiddle(int32_t n);

class StrMap {
 public:
  void ParseKVPairs(std::string_view text, std::string_view pair_sep, std::string_view item_sep);
  int IntByName(const std::string& key, int def) const;
  uint8_t U8ByName(const std::string& key, uint8_t def) const;
  // (found, value)
  std::pair<bool, std::string> Get(const std::string& key) const;
  void Set(const std::string& key, std::string v) { m_[key] = std::move(v); }
  size_t Count() const { return m_.size(); }
  const std::unordered_map<std::string, std::string>& Items() const { return m_; }

 private:
  std::unordered_map<std::string, std::string> m_;
};

std::unique_ptr<StrMap> NewStrMap();
std::unique_ptr<StrMap> NewStrMapEx(std::string_view text, std::string_view pair_sep, std::string_view item_sep);

}  // namespace utils
