#pragma once
// The "mysql" driver over MariaDB Connector/C and its connection strings.
//
// Two forms are read:
//   host=127.0.0.1;port=3306;user=u;password=p;database=d[;socket=/path][;timeout=10]
//   user:password@tcp(127.0.0.1:3306)/dbname[?timeout=10s]   (also unix(/path))
// Every connection uses the character set utf8mb4, checked after connecting,
// so that escaped literals and bound texts mean what they say.
#include <memory>
#include <string>

#include "db-utils/SqlClient.h"

namespace dbutils {

struct MysqlParams {
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string user;
  std::string password;
  std::string database;
  std::string socket;
  unsigned connectTimeout = 10;  // seconds
};

std::pair<MysqlParams, Error> ParseMysqlConnString(const std::string& connstr);
std::shared_ptr<Driver> NewMysqlDriver();

}  // namespace dbutils
