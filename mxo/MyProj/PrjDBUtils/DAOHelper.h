#pragma once
// The data-access object of the service host: JSON records written into a
// table (insert, update, update-or-insert, delete, batches), queries and list
// replies under a row limit, and the text backup and restore of one table.
// Request members become fields only when they name a column of the target
// table; values always go through ToSQLVal.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "MyProj/PrjDBUtils/PrjDBConf.h"
#include "MyProj/PrjDBUtils/PrjDBRows.h"
#include "MyProj/wrapper/SuperValue.h"
#include "db-utils/DBConn.h"
#include "db-utils/RecUpdateUpbuilder.h"
#include "db-utils/SQLBuilder.h"
#include "utils/SyncMap.h"

namespace prjdb {

using dbutils::RecUpdateUpbuilder;
using dbutils::SQLBuilder;

inline constexpr const char* kNoUpdateTable = "请指定更新表名";
inline constexpr const char* kNoUpdateData = "请指定更新的数据";
inline constexpr const char* kNoDeleteCondition = "没有指定删除条件";
inline constexpr const char* kPackLimitFmt = "查询数量(%d)超出最大允许打包数量(%d)";
// a key value its column's type cannot hold (field, column type)
inline constexpr const char* kKeyTypeFmt = "字段[%s]的值不是[%s]列的值";
inline constexpr const char* kTooLongFmt = "字段[%s]的值长于列的%d个字符";
inline constexpr const char* kBatchRecordFmt = "第%d条记录: %s";
// a JSON number its column cannot take exactly (field, number as given, column type)
inline constexpr const char* kNumberFmt = "字段[%s]的数值[%s]不能确切写入[%s]列";

// A record value refused before any statement: Field names it.
class FieldValueError : public utils::ErrorObj {
 public:
  FieldValueError(std::string field, std::string msg) : utils::ErrorObj(std::move(msg)), Field(std::move(field)) {}
  std::string Field;
};

// The value a key of a column of the type (a driver's type name) is written
// with, none when the column cannot take it. No key takes a boolean. Integer
// columns take whole numbers within the type's range, decimal and floating
// ones numbers (JSON numbers or their plain text); DATE columns the text of a
// real calendar date YYYY-MM-DD, DATETIME and TIMESTAMP ones that or
// YYYY-MM-DD HH:MM:SS; text columns any other value, a number as its text
// (the server compares a text column with a number as numbers: every text
// key would be 0). Other types take the value as it is. Texts such as "3abc",
// "1,2" or "1 or 1=1" would be cast by the server to a number that names
// another row.
std::optional<utils::Any> KeyValueOfColumnType(const utils::Any& v, const std::string& typeName);
// Whether KeyValueOfColumnType gives a value.
bool ValueFitsColumnType(const utils::Any& v, const std::string& typeName);

// list replies name columns in lower case unless this is cleared
extern bool DefaultQueryPackLowerFieldName;

// letters, digits and underscores, at most one dot between schema and table
bool IsPlainTableName(const std::string& name);
// letters, digits and underscores
bool IsPlainFieldName(const std::string& name);

class DAOHelper;

struct DaoUpdateRecord {
  DAOHelper* Sender = nullptr;
  const SuperValue* Data = nullptr;
  std::string UpdateTable;
  int Uptype = 0;
  int64_t Upcnt = 0;
  std::string SQL;
  Error Err;
};

// (rows affected, statement text, error)
using DaoResult = std::tuple<int64_t, std::string, Error>;

class DAOHelper {
 public:
  using BeforeFunc = std::function<bool(dbutils::DBConn&)>;
  using BeforeRecFunc = std::function<bool(dbutils::DBConn&, RecUpdateUpbuilder&)>;
  using BeforeUpdateFunc = std::function<bool(dbutils::DBConn&, int kind, RecUpdateUpbuilder&)>;
  using BeforeElemFunc = std::function<bool(RecUpdateUpbuilder&, int kind, const SuperValue& elem)>;
  using BeforeDelFunc = std::function<void(RecUpdateUpbuilder&)>;
  using AfterUpdate = std::function<void(DAOHelper&, const SuperValue& rec, int kind, int64_t rows,
                                         const std::string& sql, const Error& err)>;
  using AfterUpdateEx = std::function<void(DaoUpdateRecord&)>;
  using BatchErrFunc = std::function<void(const std::string& sql, const Error& err)>;
  using ContainerFunc = std::function<SuperValue()>;  // gives a value that has a node
  using SQLFunc = std::function<std::string()>;
  using StepFunc = std::function<void(SQLBuilder&)>;
  using SearchFunc = std::function<void(SQLBuilder&, const std::string& search)>;
  using LimitFunc = std::function<std::pair<int64_t, int64_t>()>;
  using AdjustFunc = std::function<void(std::string& sql, int phase)>;
  using CountFunc = std::function<void(int64_t)>;

  std::string connid;
  std::string datasourceid;
  std::string repl_db_name;
  std::string Keyfields;
  std::string Updatetable;
  std::string IngoreInsertFields;
  std::string IngoreUpdateFields;
  std::string FieldPrefix, FieldSuffix;
  bool QueryPackLowerFieldName = true;
  utils::GSyncMapGroup<std::string, std::string> KeyFieldMap;
  int64_t MaxPackageRowCount = 3000;
  RecUpdateUpbuilder::SetValueHook OnRecUpSetValue;
  RecUpdateUpbuilder::ConvertHook OnConvertSQLValueFunc;
  std::function<std::pair<bool, utils::Any>(const std::string&)> OnGetParamFunc;
  AfterUpdateEx AfterUpdateFuncEx;
  AfterUpdate AfterUpdateFunc;
  std::vector<std::string> TableColumns;
  std::vector<std::string> TableColumnTypes;  // the type name of each of TableColumns
  std::vector<int64_t> TableColumnChars;      // the longest value of each (ColumnType::MaxChars)
  std::string Fields;
  std::string DriverName;
  dbutils::DBConnPtr DBConn;

  // configuration
  DAOHelper& ConfKeyMap(const std::vector<std::string>& pairs);
  DAOHelper& ConfigKeyMapEx(const std::string& text);
  DAOHelper& ConfigFields(const std::string& list);
  void ResetForUpdate() {}
  std::pair<bool, utils::Any> GetParamVal(const std::string& name) const;

  // connection
  Error PrepareDBConn();
  Error Close();

  // record writes
  DaoResult InsertEx2(const SuperValue& rec, const std::string& table, const std::string& ignore,
                      const BeforeFunc& before = nullptr, const BeforeRecFunc& beforeRec = nullptr);
  DaoResult InsertEx(const SuperValue& rec, const std::string& ignore, const BeforeFunc& before = nullptr,
                     const BeforeRecFunc& beforeRec = nullptr) {
    return InsertEx2(rec, Updatetable, ignore, before, beforeRec);
  }
  DaoResult Insert(const SuperValue& rec, const std::string& ignore, const BeforeRecFunc& beforeRec = nullptr) {
    return InsertEx2(rec, Updatetable, ignore, nullptr, beforeRec);
  }
  DaoResult UpdateEx2(const SuperValue& rec, const std::string& table, const std::string& keys,
                      const std::string& ignore, const BeforeFunc& before = nullptr,
                      const BeforeRecFunc& beforeRec = nullptr);
  DaoResult UpdateEx(const SuperValue& rec, const std::string& ignore, const BeforeFunc& before = nullptr,
                     const BeforeRecFunc& beforeRec = nullptr);
  DaoResult InsertOrUpdateEx2(const SuperValue& rec, const std::string& table, const std::string& keys,
                              const std::string& ignoreUp, const std::string& ignoreIns,
                              const BeforeUpdateFunc& beforeUp = nullptr);
  DaoResult InsertOrUpdateEx(const SuperValue& rec, const BeforeUpdateFunc& beforeUp = nullptr);
  DaoResult InsertOrUpdate(const SuperValue& rec, const std::string& ignoreUp, const std::string& ignore,
                           const BeforeFunc& before = nullptr, const BeforeRecFunc& beforeRec = nullptr);
  DaoResult BatchUpdate(const SuperValue& req, const std::string& table, const std::string& keys,
                        const std::string& ignoreUp, const std::string& ignoreIns, int kind,
                        const BeforeElemFunc& beforeElem = nullptr);
  DaoResult BatchUpdateEx(const SuperValue& req, const std::string& ignore, int kind,
                          const BeforeElemFunc& beforeElem = nullptr) {
    return BatchUpdate(req, Updatetable, Keyfields, ignore, ignore, kind, beforeElem);
  }
  DaoResult UpdateBatch(SuperValue req, const BatchErrFunc& onErr = nullptr);
  DaoResult Delete(const SuperValue& rec, const std::string& keys, const BeforeDelFunc& beforeRec = nullptr) {
    return DeleteEx2(rec, Updatetable, keys, beforeRec);
  }
  DaoResult DeleteEx2(const SuperValue& rec, const std::string& table, const std::string& keys,
                      const BeforeDelFunc& beforeRec = nullptr);

  // single values and rows
  std::pair<std::string, Error> GetFirstValAsString(const std::string& sql, const std::string& def,
                                                    const dbutils::AnyList& args = {});
  std::pair<int64_t, Error> GetFirstValAsInt64(const std::string& sql, int64_t def, const dbutils::AnyList& args = {});
  std::pair<std::optional<SqlRow>, Error> GetFirstRow(const std::string& sql, const dbutils::AnyList& args = {});
  std::pair<int64_t, Error> RecordCount(const std::string& sql);
  Error AssertNoRecord(dbutils::DBConn& conn, const std::string& msg, const std::string& sql);
  std::pair<int, Error> RangeRows(const std::string& sql, const dbutils::DBConn::RowCallback& cb);
  std::pair<int, Error> RangeRowsEx(const std::string& sql, const dbutils::DBConn::RowCallbackEx& cb);

  // statements
  DaoResult ExecSQL(const std::string& sql);
  DaoResult ExecuteBatchSQL(const std::vector<std::string>& sqls);

  // lists
  std::pair<int64_t, Error> ListEx(const std::string& sql, const ContainerFunc& container,
                                   const TPreProcessRecCB& hook = nullptr);
  bool List(const std::string& sql, const ContainerFunc& container, const std::function<void(const Error&)>& onErr,
            const TPreProcessRecCB& hook = nullptr);
  std::pair<int64_t, Error> FirstRecordAsJSON(const std::string& sql, const ContainerFunc& container,
                                              const TPreProcessRecCB& hook = nullptr);
  std::pair<int64_t, Error> QueryData(const std::string& sql, SuperValue container,
                                      const TPreProcessRecCB& hook = nullptr);
  DaoResult QueryCustomEx(const SQLFunc& countSql, const SQLFunc& sql, const TPreProcessRecCB& hook,
                          const AdjustFunc& adjust, const ContainerFunc& container, const CountFunc& onCount);
  DaoResult QueryCustom(const SQLFunc& countHead, const StepFunc& mainStep, const StepFunc& condStep,
                        const StepFunc& orderStep, const LimitFunc& limit, const TPreProcessRecCB& hook,
                        const std::function<void(std::string&)>& adjust, const ContainerFunc& container,
                        const CountFunc& onCount);
  DaoResult QueryEx(const SQLFunc& countHead, const StepFunc& mainStep, const StepFunc& condStep,
                    const LimitFunc& limit, const TPreProcessRecCB& hook, const ContainerFunc& container,
                    const CountFunc& onCount) {
    return QueryCustom(countHead, mainStep, condStep, nullptr, limit, hook, nullptr, container, onCount);
  }
  DaoResult QueryOrderby(const SuperValue& req, SuperValue& reply, const SQLFunc& countHead, const StepFunc& mainStep,
                         const SearchFunc& searchStep, const StepFunc& condStep, const StepFunc& orderStep,
                         const TPreProcessRecCB& hook = nullptr);
  DaoResult Query(const SuperValue& req, SuperValue& reply, const SQLFunc& countHead, const StepFunc& mainStep,
                  const SearchFunc& searchStep, const StepFunc& condStep, const TPreProcessRecCB& hook = nullptr) {
    return QueryOrderby(req, reply, countHead, mainStep, searchStep, condStep, nullptr, hook);
  }

  // object cache and backup; objects offer utils::IFieldRecord, a load mark is an
  // int64_t field tagged type:"loadflag"
  Error ReloadPojoListMap(const std::string& sql, const std::function<utils::Any()>& make,
                          const std::function<utils::Any(const SqlRow&, const std::vector<std::string>&)>& key,
                          utils::GSyncMapGroup<utils::Any, utils::Any>& group);
  Error BackupTable(const std::function<void(const std::string&)>& writer, const std::string& table,
                    const std::string& keys);
  std::pair<int64_t, Error> RestoreTable(
      const std::function<bool(std::string& line)>& readLine,
      const std::function<bool(DAOHelper&, const std::vector<std::string>& cols)>& beforeTable = nullptr,
      const std::function<bool(const std::string& text, const Error& err)>& onErr = nullptr);

 private:
  using StatementStep = std::function<DaoResult(dbutils::DBConn&, RecUpdateUpbuilder&)>;
  // keys: the fields whose values are checked against their column's type
  // before any statement ("*": every field, as for a delete without keys)
  DaoResult PrepareRecord(const SuperValue& rec, const std::string& table, const std::string& keys,
                          const std::string& ignore, const BeforeFunc& before, const BeforeRecFunc& beforeRec,
                          const StatementStep& step);
  bool PassColumn(const std::string& col) const;
  // the columns of the table and their types (TableColumns, TableColumnTypes)
  Error ProbeColumns(dbutils::DBConn& c, const std::string& table);
  // the record's members that name columns (not ignored, within Fields);
  // structured (when given) gets those that were JSON objects or arrays,
  // numbers (when given) the JSON numbers' texts as written
  void FillRecord(const SuperValue& rec, const std::string& ignore, RecUpdateUpbuilder& b,
                  std::set<std::string>* structured, std::map<std::string, std::string>* numbers = nullptr) const;
  // Every JSON number of the record in the form its column takes exactly: an
  // integer column a whole number within its range (read from the digits,
  // no double between), DECIMAL the decimal as written (a key within the
  // column's digits), FLOAT/DOUBLE the shortest text of the double, a text
  // column the text as written; a number beyond a double's range (1e309,
  // 1e-400) no column. Else a FieldValueError naming the first.
  Error CheckNumbers(RecUpdateUpbuilder& b, const std::string& keys,
                     const std::map<std::string, std::string>& numbers) const;
  // one number (its text as written) in the form of the named column, out
  // left as it is for a column of another kind or no column
  Error NumberForColumn(const std::string& name, const std::string& text, bool isKey, utils::Any& out) const;
  // the numbers of a record's "__insert" or "__update" values, as CheckNumbers
  Error CheckExtraNumbers(const SuperValue& extra) const;
  // every key of the record in the form its column takes (see
  // KeyValueOfColumnType), else a FieldValueError naming the first that cannot
  Error CheckKeys(RecUpdateUpbuilder& b, const std::string& keys, const std::set<std::string>& structured) const;
  // every text value within its column's length, else a FieldValueError
  // naming the first that is longer (the server would refuse or cut it)
  Error CheckLengths(const RecUpdateUpbuilder& b) const;
  // CheckKeys and CheckLengths over every record of a batch list, before any is written
  Error CheckBatchKeys(dbutils::DBConn& c, const SuperValue& list, const std::string& table,
                       const std::string& keys);
  void SetExtraValues(RecUpdateUpbuilder& b, const SuperValue& extra) const;
  DaoResult AfterWrite(DaoUpdateRecord& ur, const SuperValue& rec, int kind, int64_t rows, const std::string& sql,
                       const Error& err);
  std::pair<int64_t, Error> ListRows(const std::vector<SqlRow>& rows, const std::vector<std::string>& cols,
                                     const ContainerFunc& container, const TPreProcessRecCB& hook);
};
using DAOHelperPtr = std::shared_ptr<DAOHelper>;

DAOHelperPtr NewDAOHelperEx(const std::string& datasourceid, const std::string& dbname);
DAOHelperPtr NewDAOHelper(const std::string& datasourceid);

}  // namespace prjdb
