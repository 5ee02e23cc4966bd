// The SQL text outside '...' literals, for the database fuzz targets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fuzzsql {

// Appends s to out with each literal replaced by mark (backslash and doubled
// quotes escape inside one); false when a literal stays open.
inline bool OutsideLiterals(std::string_view s, std::string& out, std::string_view mark) {
  bool q = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (q) {
      if (c == '\\' && i + 1 < s.size()) ++i;
      else if (c == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;
      else if (c == '\'') q = false;
      continue;
    }
    if (c == '\'') {
      q = true;
      out += mark;
      continue;
    }
    out += c;
  }
  return !q;
}

}  // namespace fuzzsql
