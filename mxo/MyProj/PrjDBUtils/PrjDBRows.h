#pragma once
// Result rows into JSON values for replies and caches, cursor walkers, single
// values, and JSON records written through a datasource-bound DBHelper.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "MyProj/wrapper/SuperValue.h"
#include "db-utils/DBRegistry.h"
#include "db-utils/RecUpdateUpbuilder.h"
#include "db-utils/SqlValue.h"

namespace prjdb {

using dbutils::Error;
using dbutils::SqlRow;
using dbutils::SqlValue;
using wrapper::SuperValue;

inline constexpr const char* kColumnsLessThanRow = "columns is less than row";

// Runs before each column is copied; may rename it, change the value or skip it.
using TPreProcessRecCB =
    std::function<void(SuperValue& obj, std::string& name, SqlValue& value, const SqlRow& row, bool& skip)>;

// one value under name by the row copy rule (NULL writes nothing)
void JsonSetRowValue(SuperValue& obj, const std::string& name, const utils::Any& v);

Error JsonCopyFromRowAndColumnWithCb0(SuperValue& obj, const SqlRow& row, const std::vector<std::string>& cols,
                                      const TPreProcessRecCB& cb, bool lower);
Error JsonCopyFromRowsAndColumnWithCb3Ex(SuperValue& arr, const std::vector<SqlRow>& rows,
                                         const std::vector<std::string>& cols, const TPreProcessRecCB& cb, bool lower);
void Row2JSON(SuperValue& obj, const SqlRow& row, bool lower, const std::vector<std::string>& cols);

using RowsRangeFunc = std::function<bool(int rowNo, const SqlRow& row, const Error& err)>;
Error RowsRange(dbutils::Rows& rows, const RowsRangeFunc& cb);
Error RowsJSONRange(dbutils::Rows& rows, bool lower, const std::function<bool(SuperValue& obj)>& cb);
Error Rows2SV(dbutils::Rows& rows, SuperValue& container, bool lower);

Error QuerySQL(dbutils::DBHelper& h, const std::string& sql, SuperValue& container, bool lower);
Error QuerySQLRange(dbutils::DBHelper& h, const std::string& sql, const RowsRangeFunc& cb);
std::pair<utils::Any, Error> QueryFirstVal1(dbutils::DBHelper& h, const std::string& sql);
std::pair<int64_t, Error> UpdateInsOrUp(dbutils::DBHelper& h, dbutils::RecUpdateUpbuilder& b, const std::string& table,
                                        const std::string& keys);
Error Update2DB(dbutils::DBHelper& h, const SuperValue& data, const std::string& table, const std::string& keys);

}  // namespace prjdb
