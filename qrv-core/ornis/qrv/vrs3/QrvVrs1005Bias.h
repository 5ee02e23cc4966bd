#pragma once
// "qrv.vrs.1005.bias": bias vectors of the outside CORS providers, one at
// each of a set of points, read from a database table. A provider's 1005
// position is moved into CGCS2000 through the nearest reference site and
// shifted by the bias of the nearest point (or back the other way).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "ornis/qrv/vrs3/QrvVrs1005Table.h"

namespace qrvcomm {

inline constexpr const char* kQrvVrs1005BiasType = "qrv.vrs.1005.bias";

struct QrvVrs1005Biastem {
  std::string id;
  double b = 0, l = 0, h = 0;
  double cgcs2000_x = 0, cgcs2000_y = 0, cgcs2000_z = 0;
  double CalcuDis(double lat, double lng) const;
};
using BiasItemPtr = std::shared_ptr<const QrvVrs1005Biastem>;

using Vrs1005OffsetHandle = Vrs1005Handle<QrvVrs1005Biastem>;

class QrvVrs1005BiasPlg : public QrvVrs1005TablePlg, public prjhttpserv::IHttpStatusChangesState {
 public:
  QrvVrs1005BiasPlg() : QrvVrs1005TablePlg("vrs_bias") {}
  ~QrvVrs1005BiasPlg() override;
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  // type 97 reloads the table
  bool StatusChangesState(int type) const override { return type == 97; }

  utils::Any GetOffsetItem(const std::string& srcType, double lat, double lng) override;
  std::string GetOffsetItemStatus(const utils::Any& handle) override;
  std::tuple<bool, double, double, double> OffsetItrf(const utils::Any& handle, int action, double x, double y,
                                                      double z, uint8_t src, uint8_t dst) override;

  BiasItemPtr FindNearest(const std::string& srcType, double lat, double lng) const;
  void Reload();
  int Count(const std::string& srcType) const;

 private:
  using Map = utils::GSyncMapGroup<std::string, BiasItemPtr>;
  Map* mapOf(const std::string& srcType);
  const Map* mapOf(const std::string& srcType) const;

  std::mutex reloadMu_;
  Map qxwz_, hc_, yd_;
};

std::pair<utils::Any, utils::Error> CreateQrvVrs1005BiasPlgFunc(const utils::AnyList& args);

}  // namespace qrvcomm
