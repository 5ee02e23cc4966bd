#pragma once
// "qrv.vrs.1005.offset": the 1005 positions the outside CORS providers
// broadcast at a set of points in four frames (collected into
// "vrs1005collect"). A provider position is first brought into ITRF2014 by
// the nearest point's frame differences and then, through the nearest
// reference site, into the frame asked for.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ornis/qrv/vrs3/QrvVrs1005Table.h"

namespace qrvcomm {

inline constexpr const char* kQrvVrs1005OffsetType = "qrv.vrs.1005.offset";
inline constexpr const char* kVrs1005CollectTable = "vrs1005collect";

// "x,y,z", or failing three parts "x y z": fewer than three numbers give
// zeros, a number that does not parse (or is not finite) gives 0
Xyz3 Vrs1005XyzFromText(std::string_view text);

struct QrvVrs1005OffsetItem {
  std::string id;
  double b = 0, l = 0, h = 0;  // from the ITRF2014 position
  double itrf2014_x = 0, itrf2014_y = 0, itrf2014_z = 0;
  double itrf2008_x = 0, itrf2008_y = 0, itrf2008_z = 0;
  double wgs84_x = 0, wgs84_y = 0, wgs84_z = 0;
  double cgcs2000_x = 0, cgcs2000_y = 0, cgcs2000_z = 0;

  double CalcuDis(double lat, double lng) const;
  // ITRF2008 minus ITRF2014
  Xyz3 OffsetItrf2008() const;
  // a point given in frame src brought into ITRF2014 (unknown and ITRF2014: unchanged)
  Xyz3 Offset2Itrf2014(int src, double x, double y, double z) const;
};
using OffsetItemPtr = std::shared_ptr<const QrvVrs1005OffsetItem>;
using Vrs1005OffsetItemHandle = Vrs1005Handle<QrvVrs1005OffsetItem>;

class QrvVrs1005OffsetPlg : public QrvVrs1005TablePlg {
 public:
  QrvVrs1005OffsetPlg() : QrvVrs1005TablePlg(kVrs1005CollectTable) {}
  ~QrvVrs1005OffsetPlg() override;
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  utils::Any GetOffsetItem(const std::string& srcType, double lat, double lng) override;
  std::string GetOffsetItemStatus(const utils::Any& handle) override;
  // the action is not looked at
  std::tuple<bool, double, double, double> OffsetItrf(const utils::Any& handle, int action, double x, double y,
                                                      double z, uint8_t src, uint8_t dst) override;

  OffsetItemPtr FindNearest(const std::string& srcType, double lat, double lng) const;
  void Reload();
  int Count(const std::string& srcType) const;
  // Reads another table than "vrs1005collect" from the next reload on (tests
  // give it a table of their own); a name that is no identifier is refused.
  bool SetTableName(const std::string& name);

 private:
  using Map = utils::GSyncMapGroup<std::string, OffsetItemPtr>;
  // "hc"; every other tag, "yd" included, reads the "qxwz" points
  Map& mapOf(const std::string& srcType);
  const Map& mapOf(const std::string& srcType) const;

  std::mutex reloadMu_;
  Map qxwz_, hc_;
};

std::pair<utils::Any, utils::Error> CreateQrvVrs1005OffsetPlgFunc(const utils::AnyList& args);

}  // namespace qrvcomm
