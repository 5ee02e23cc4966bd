#pragma once
// How the sources that re-encode a 1005 reach a position corrector: a
// plug-in reference by id, the offset interface, a handle for the session
// position, its status text, then the correction.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>

#include "plg/plgbase/InnerPlug.h"
#include "plugs/gnss-plugs/Vrs1005Offset.h"

namespace vrsoffsettest {

struct CallerAnswer {
  bool found = false;  // the id names a plug-in with the offset interface
  std::string status;
  bool ok = false;
  double x = 0, y = 0, z = 0;
};

inline CallerAnswer CorrectAsCaller(const std::string& plugId, const std::string& srcType, double lat, double lng,
                                    double x, double y, double z, int action, uint8_t src, uint8_t dst) {
  auto ref = plgbase::NewInnerPlug();
  ref->ConfigInnerPlugId(plugId);
  const utils::Any plug = ref->CheckGetPlug();  // the interface below lives in it
  CallerAnswer a;
  auto* intf = plug.Probe<gnssplugs::Vrs1005OffsetIntf>();
  if (!intf) return a;
  a.found = true;
  const utils::Any item = intf->GetOffsetItem(srcType, lat, lng);
  a.status = intf->GetOffsetItemStatus(item);
  std::tie(a.ok, a.x, a.y, a.z) = intf->OffsetItrf(item, action, x, y, z, src, dst);
  return a;
}

// an answer against the shift expected from (x0, y0, z0); a false one carries zeros
inline void ExpectShift(const std::string& name, bool ok, double x, double y, double z, double x0, double y0,
                        double z0, bool wantOk, double dx, double dy, double dz) {
  EXPECT_EQ(ok, wantOk) << name;
  if (!wantOk) {
    EXPECT_EQ(std::make_tuple(x, y, z), std::make_tuple(0.0, 0.0, 0.0)) << name;
    return;
  }
  EXPECT_NEAR(x - x0, dx, 1e-6) << name;
  EXPECT_NEAR(y - y0, dy, 1e-6) << name;
  EXPECT_NEAR(z - z0, dz, 1e-6) << name;
}

}  // namespace vrsoffsettest
