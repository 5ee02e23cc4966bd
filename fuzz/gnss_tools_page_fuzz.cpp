// The GNSS tools page's parameters: the input's lines are the plug-in path,
// "blh", "xyz", "val", "templ", "utc" and "qua". Every tool either refuses
// with a message or answers values that hold numbers; a sentence it builds
// always reads back with a right checksum.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gis/Nmea.h"
#include "ornis/gnss/PlgGnssTools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> f = gnsstools::SplitAtMost(in, '\n', 7);
  static const char* const kNames[] = {"blh", "xyz", "val", "templ", "utc", "qua"};
  const gnsstools::ToolParam param = [&f](const char* name, const char* def) {
    for (size_t i = 0; i < 6; ++i)
      if (std::string_view(name) == kNames[i]) return i + 1 < f.size() && !f[i + 1].empty() ? f[i + 1] : std::string(def);
    return std::string(def);
  };
  for (std::string_view path : {std::string_view(f[0]), std::string_view("/nmea-encode"), std::string_view("/xyz2blh"),
                                std::string_view("/blh2xyz"), std::string_view("/ddmmss2deg")}) {
    const auto a = gnsstools::RunGnssTool(path, param);
    if (!a || !a->invalid.empty()) continue;
    if (a->values.empty()) std::abort();
    for (const auto& [key, text] : a->values) {
      if (key != "data") {
        if (text.find("nan") != std::string::npos || text.find("inf") != std::string::npos) std::abort();
        continue;
      }
      // one "$" first, one "*" before the checksum, printable between
      if (text.size() < 4 || text.find('$', 1) != std::string::npos || text.find('*') != text.size() - 3) std::abort();
      for (char c : text)
        if (c < 0x20 || c > 0x7e) std::abort();
      gis::NMEA n;
      if (n.ParseText(text) != 0 || !n.IsOK) std::abort();
    }
  }
  double deg = 0;
  if (gnsstools::ReadDmsDegrees(in, deg) && !std::isfinite(deg)) std::abort();
  return 0;
}
