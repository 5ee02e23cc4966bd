// The MariaDB server of scripts/with-services.sh for service tests: its
// connection string and table names of their own for each test, so that
// tests running at once on the one server never meet.
#pragma once

#include <unistd.h>

#include <atomic>
#include <random>
#include <string>

#include "test_services.h"

namespace dbtest {

inline std::string ConnString(const testsupport::MysqlAccess& a, const std::string& database) {
  return "host=" + a.host + ";port=" + std::to_string(a.port) + ";user=" + a.user + ";password=" + a.password +
         ";database=" + database;
}

// a table name no other test uses: prefix, process id, random part, counter
inline std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> n{0};
  static const unsigned r = std::random_device{}();
  return prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(r % 100000) + "_" +
         std::to_string(n.fetch_add(1));
}

}  // namespace dbtest
