#pragma once
// How the sources that re-encode a 1005 reach a position corrector: a
// plug-in reference by id, the offset interface, a handle for the session
// position, its status text, then the correction.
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

}  // namespace vrsoffsettest
