// Cell ids and heights as the height services read them from requests and
// stores, and table names from configuration: never a crash, and a name
// taken as a table holds no character that could change the statement.
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string>

#include "ornis/qrv/vrs3/HtWebServ.h"
#include "ornis/qrv/vrs3/QrvVrs1005Bias.h"
#include "ornis/qrv/vrs3/VrsHtMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);
  double lng = 0, lat = 0;
  qrvcomm::SplitHtId(s, lng, lat);
  (void)qrvcomm::HtKey(lng, lat);
  (void)qrvcomm::HtMapNumber(utils::Any(s));
  if (qrvcomm::IsSqlTableName(s)) {
    for (char c : s)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.')) std::abort();
  }
  return 0;
}
