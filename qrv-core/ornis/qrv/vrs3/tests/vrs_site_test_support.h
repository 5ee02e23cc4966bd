#pragma once
// The registry tests' surroundings: one control API on 127.0.0.1 for the
// test program, registries made from configuration items, HTTP calls to
// their pages and station-table rows as JSON.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "MyProj/wrapper/SuperValue.h"
#include "ornis/qrv/vrs3/PlgQrvVrsSite.h"
#include "plg/plgbase/PlgBase.h"

namespace vrssitetest {

// A plug-in of type "test.recorder" that keeps every JSON value delivered to it.
class Recorder : public plgbase::PlgBase, public plgbase::IDispatchData {
 public:
  utils::Error DispatchData(const std::string& topic, const utils::Any& sender, const utils::Any& data,
                            const utils::Any& tag) override;
  std::vector<std::pair<std::string, wrapper::SuperValue>> Got();
  std::vector<wrapper::SuperValue> Values();

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, wrapper::SuperValue>> got_;
};
// a recorder "id", made through the framework
std::shared_ptr<Recorder> MakeRecorder(const std::string& id);

struct Reply {
  int status = 0;
  std::string body;
  wrapper::SuperValue json = wrapper::SuperValue::None();
};

inline constexpr const char* kToken = "vrs-site-T0ken";
// base URL of the control API ("http://127.0.0.1:port")
std::string Base();
Reply Get(const std::string& path, bool withToken = false);
// empty on success, else the error text
std::string Apply(const std::string& json);
// a registry "id" configured with conf (a JSON object text)
std::shared_ptr<qrvcomm::PlgQrvVrsSite> MakeSite(const std::string& id, const std::string& conf);
void Release(const std::string& id);

// ECEF position (m) of a latitude, longitude and height
qrvcomm::Xyz3 Ecef(double lat, double lng, double h = 50);
// one station-table row: id, position, qua, region, antenna
wrapper::SuperValue Row(const std::string& id, const qrvcomm::Xyz3& p, int qua = 1, const std::string& region = "#r#",
                        const std::string& ant = "TRM59800.00     NONE");
wrapper::SuperValue Rows(std::initializer_list<wrapper::SuperValue> rows);

}  // namespace vrssitetest
