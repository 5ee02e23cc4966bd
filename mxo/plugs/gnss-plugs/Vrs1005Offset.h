#pragma once
// What a 1005 position corrector offers the sources that re-encode a station:
// a handle for a provider at a point, its status text, and the correction.
#include <cstdint>
#include <string>
#include <tuple>

#include "utils/Any.h"

namespace gnssplugs {

class Vrs1005OffsetIntf {
 public:
  virtual ~Vrs1005OffsetIntf() = default;
  virtual utils::Any GetOffsetItem(const std::string& srcType, double lat, double lng) = 0;
  virtual std::string GetOffsetItemStatus(const utils::Any& handle) = 0;
  // (ok, x, y, z); a false answer always carries 0, 0, 0
  virtual std::tuple<bool, double, double, double> OffsetItrf(const utils::Any& handle, int action, double x,
                                                              double y, double z, uint8_t src, uint8_t dst) = 0;
};

}  // namespace gnssplugs
