// The texts of the outside sky-plot and positioning programs and the
// configured "x y z" text: the sky text processed every way, the result
// file read and the position text split. A marked line always ends " 1"
// or " 0", and a result always has three non-empty fields.
#include <cstddef>
#include <cstdint>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ornis/gnss/GnssToolsText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  const std::string sats(in.substr(0, nl == std::string_view::npos ? 0 : nl));
  for (bool all : {false, true})
    for (bool drop : {false, true}) {
      const std::string out = gnsstools::ProcessSkyText(in, {all, sats, drop});
      if (!all) continue;
      size_t p = 0;
      while (p < out.size()) {
        size_t e = out.find('\n', p);
        if (e == std::string::npos || e < p + 2) std::abort();
        const std::string_view mark(out.data() + e - 2, 2);
        if (mark != " 1" && mark != " 0") std::abort();
        p = e + 1;
      }
      (void)gnsstools::CountMarkedBds(out);
    }
  std::array<std::string, 3> xyz;
  if (gnsstools::ParseSppResult(in, xyz))
    for (const auto& f : xyz)
      if (f.empty()) std::abort();
  (void)gnsstools::ParseXyzText(in);
  (void)gnsstools::SafeNameText(in);
  return 0;
}
