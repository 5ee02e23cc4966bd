// Bytes as a database connection string: parsed, masked, and the masked text
// must parse to the same place with the password hidden.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db-utils/MysqlDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto [p, err] = dbutils::ParseMysqlConnString(text);
  std::string masked = dbutils::MaskConnString(text);
  if (err || p.password.empty()) return 0;
  auto [m, merr] = dbutils::ParseMysqlConnString(masked);
  if (merr || m.password != "****" || m.user != p.user || m.host != p.host || m.database != p.database ||
      m.port != p.port)
    std::abort();
  return 0;
}
