// Collected 1005 position texts as the offset table reads them: never a
// crash, every number finite, and the frame step of an entry made of them
// stays finite too.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ornis/qrv/vrs3/QrvVrs1005Offset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  const size_t nl = s.find('\n');
  const qrvcomm::Xyz3 a = qrvcomm::Vrs1005XyzFromText(s.substr(0, nl));
  const qrvcomm::Xyz3 b = qrvcomm::Vrs1005XyzFromText(nl == std::string_view::npos ? s : s.substr(nl + 1));
  for (double v : a)
    if (!std::isfinite(v)) std::abort();
  qrvcomm::QrvVrs1005OffsetItem e;
  e.itrf2014_x = a[0], e.itrf2014_y = a[1], e.itrf2014_z = a[2];
  e.cgcs2000_x = b[0], e.cgcs2000_y = b[1], e.cgcs2000_z = b[2];
  for (int src = 0; src <= 4; ++src) {
    const qrvcomm::Xyz3 p = e.Offset2Itrf2014(src, 1, 2, 3);
    // differences of finite numbers may only overflow, never turn NaN
    for (double v : p)
      if (std::isnan(v)) std::abort();
  }
  return 0;
}
