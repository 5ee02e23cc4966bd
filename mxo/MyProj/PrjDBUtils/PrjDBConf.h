/*
 * Registers datasources by id and later opens connections or runs batches under the same id. The
 * load functions take JSON entries and end in ConfigDatasourceAll, which can also be called
 * directly.
 */
#pragma once
// Datasource lists of the plug-in configuration into the registry of
// db-utils, connection objects for the data-access layer, and statement
// batches run on a datasource inside one transaction.
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "MyProj/wrapper/SuperValue.h"
#include "db-utils/DBConn.h"
#include "db-utils/DBRegistry.h"

namespace prjdb {

using dbutils::AnyList;
using dbutils::Error;

// Gives the number of entries applied, removals included; 0 when list is neither an array nor an
// object.
int LoadDataSourceConfig(const wrapper::SuperValue& list);
bool LoadDataSourceConfigObject(const wrapper::SuperValue& item, const std::string& id);
// An empty connstring removes the id from the registry.
bool ConfigDatasourceAll(const std::string& id, const std::string& connstring, const std::string& drivername,
                         const std::string& dbtype, const std::string& fieldPrefix, const std::string& fieldSuffix);
// Two empty strings for an unknown id.
std::pair<std::string, std::string> GetDBConfigFieldPrefixAndSuffix(const std::string& datasourceid);
std::pair<dbutils::DBConnPtr, Error> GetDBConnVarDBName(const std::string& connid, const std::string& datasourceid,
                                                        const std::string& dbname);
std::tuple<int64_t, std::string, Error> ExecuteBatchSQL(const std::string& datasourceid,
                                                        const std::vector<std::string>& sqls);
// All statements take effect together or none does, as far as the tables' engine supports
// transactions.
std::tuple<int64_t, std::string, Error> ExecuteBatchSQLByDB(const dbutils::DBPtr& db,
                                                            const std::vector<std::string>& sqls);
std::pair<int64_t, Error> ExecTxSql(const dbutils::TxPtr& tx, const std::string& sql, const AnyList& args = {});

}  // namespace prjdb
