#pragma once
// Values of result rows, converted on demand with a default for NULL and for
// values that do not convert; the record binder; the table backup text.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db-utils/SqlClient.h"
#include "utils/Any.h"
#include "utils/Error.h"
#include "utils/TimeUtils.h"

namespace dbutils {

struct SqlValue {
  Any Value;

  SqlValue() = default;
  SqlValue(Any v) : Value(std::move(v)) {}

  Any AsVar(const Any& def) const;
  std::string AsString(const std::string& def) const;
  bool AsBool(bool def) const;
  int64_t AsInt64(int64_t def) const;
  int AsInt(int def) const { return int(AsInt64(def)); }
  int32_t AsInt32(int32_t def) const { return int32_t(AsInt64(def)); }
  uint8_t AsByte(uint8_t def) const { return uint8_t(AsInt64(def)); }
  double AsFloat64(double def) const;
  float AsFloat32(float def) const { return float(AsFloat64(def)); }
  utils::Time AsDateTime(const utils::Time& def) const;
  utils::Bytes AsBytes() const;
};

using SqlRow = std::vector<SqlValue>;

// the current row of a cursor
std::pair<SqlRow, Error> GetRowValues(Rows& rows);
// moves to the first row and reads its single column
std::pair<SqlValue, Error> GetRowFirstVal1(Rows& rows);

// Binds the fields of a record (an Any holding an object that offers
// utils::IFieldRecord) from a row by column name; the tag keys "field" and
// "id" name another column.
Error AssignObjFromRec(const Any& obj, const SqlRow& row, const std::vector<std::string>& columns);

// Backup text: table line, column line, one JSON array per row; CRLF line ends.
class DataBackup {
 public:
  explicit DataBackup(std::function<void(const std::string&)> writer) : Writer(std::move(writer)) {}
  void WriteTable(const std::string& table, const std::string& keyFields, const std::vector<std::string>& columns);
  void WriteRow(const SqlRow& row);

  std::function<void(const std::string&)> Writer;
};

// the JSON text of one value in a backup row
std::string BackupValueText(const Any& v);

}  // namespace dbutils
