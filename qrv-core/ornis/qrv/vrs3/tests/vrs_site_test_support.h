#pragma once
// The registry tests' surroundings: one control API on 127.0.0.1 for the
// test program, registries made from configuration items, HTTP calls to
// their pages and station-table rows as JSON.
#include <memory>
#include <string>

#include "MyProj/wrapper/SuperValue.h"
#include "ornis/qrv/vrs3/PlgQrvVrsSite.h"

namespace vrssitetest {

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
