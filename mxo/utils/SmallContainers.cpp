/*
 * Gives the median of the most recent numbers and a string map filled from delimited text. The
 * number window stays in arrival order, which Push needs to evict the oldest, so CurrentValue
 * sorts a copy.
 */
#include "utils/SmallContainers.h"

#include <algorithm>
#include <vector>

#include "utils/LocalText.h"

namespace utils {

void FilterMiddle::Push(double v) {
  if (lst_.Count() >= max_n_ && lst_.Count() > 0) DisposeDlinknode(lst_.RemoveFirst());
  lst_.Append(NewDlinknodeFromPool(v));
}

double FilterMiddle::CurrentValue() const {
  std::vector<double> sorted;
  sorted.reserve(size_t(lst_.Count()));
  lst_.Range([&](const double& v) {
    // after the numbers that are not greater than it
    sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), v), v);
    return true;
  });
  if (sorted.empty()) return 0;
  // Takes the lower middle for an even count: 1, 2, 9, 10 gives index 1, so 2.
  return sorted[(sorted.size() - 1) / 2];
}

std::unique_ptr<FilterMiddle> NewFilterMiddle(int32_t n) { return std::make_unique<FilterMiddle>(n); }

void StrMap::ParseKVPairs(std::string_view text, std::string_view pair_sep, std::string_view item_sep) {
  size_t i = 0;
  for (;;) {
    // An empty separator would match at i forever without advancing, so the whole text is then one
    // item.
    size_t j = item_sep.empty() ? std::string_view::npos : text.find(item_sep, i);
    std::string_view item = text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    // Only the first separator splits: with = and ; the text a=1;b=x=y;c gives a as 1, b as x=y
    // and c as empty. Later duplicates replace earlier ones, and entries from previous calls stay.
    size_t k = pair_sep.empty() ? std::string_view::npos : item.find(pair_sep);
    if (k == std::string_view::npos)
      m_[std::string(item)] = "";
    else
      m_[std::string(item.substr(0, k))] = std::string(item.substr(k + pair_sep.size()));
    if (j == std::string_view::npos) break;
    i = j + item_sep.size();
  }
}

std::pair<bool, std::string> StrMap::Get(const std::string& key) const {
  auto it = m_.find(key);
  if (it == m_.end()) return {false, std::string()};
  return {true, it->second};
}

int StrMap::IntByName(const std::string& key, int def) const {
  auto it = m_.find(key);
  if (it == m_.end()) return def;
  int32_t v = 0;
  // Text that does not parse gives the default, just like a missing key.
  return local::ParseInt32Strict(it->second, v) ? v : def;
}

uint8_t StrMap::U8ByName(const std::string& key, uint8_t def) const {
  // Keeps the low eight bits instead of checking the range: 300 becomes 44 and -1 becomes 255.
  return uint8_t(IntByName(key, def) & 0xFF);
}

std::unique_ptr<StrMap> NewStrMap() { return std::make_unique<StrMap>(); }

std::unique_ptr<StrMap> NewStrMapEx(std::string_view text, std::string_view pair_sep, std::string_view item_sep) {
  auto m = NewStrMap();
  m->ParseKVPairs(text, pair_sep, item_sep);
  return m;
}

}  // namespace utils
