/*
 * Moves data between database rows and JSON values in both directions. Reading goes from a query
 * over its rows to JsonSetRowValue, which decides how a single column value appears in JSON.
 * Functions given a Rows leave it open, while those given SQL text close the Rows they opened.
 * Writing goes through Update2DB, which matches record members to table columns and lets "__type"
 * choose the statement.
 */
#include "MyProj/PrjDBUtils/PrjDBRows.h"

#include "utils/Format.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"

namespace prjdb {

namespace {

// "YYYY-MM-DD hh:mm:ss" with up to three fractional digits, trailing zeros dropped
std::string RowTimeText(const utils::Time& t) {
  // A zero time becomes an empty text instead of a date in year 1.
  if (t.IsZero()) return "";
  utils::Civil c = t.Fields();
  std::string s =
      utils::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", int(c.year), c.month, c.day, c.hour, c.minute, c.second);
  int ms = int(c.nsec / 1000000);
  if (ms > 0) {
    // The padding to three digits must come before the zeros are dropped: 50 ms gives "050" and
    // then ".05", where an unpadded "50" would end as ".5". Parts below a millisecond are cut, not
    // rounded.
    std::string frac = utils::Sprintf("%03d", ms);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    s += "." + frac;
  }
  return s;
}

std::string ColName(const std::string& n, bool lower) { return lower ? utils::ToLowerAscii(n) : n; }

// the text of a record member for Update2DB: objects give newValue, else value
std::string MemberText(const SuperValue& v) {
  // {"value":"a","newValue":"b"} gives "b"; an object with neither member gives an empty text, and
  // a structured value its JSON text.
  if (v.IsObject()) {
    SuperValue nv = v.ValueByName("newValue");
    if (!nv.HasNode()) nv = v.ValueByName("value");
    if (!nv.HasNode()) return "";
    return nv.IsObject() || nv.IsArray() ? nv.AsJSONBytesEx(false, false) : nv.String();
  }
  if (v.IsArray()) return v.AsJSONBytesEx(false, false);
  if (v.Kind() == wrapper::SVKind::Null) return "null";
  return v.String();
}

}  // namespace

void JsonSetRowValue(SuperValue& obj, const std::string& name, const utils::Any& v) {
  // A NULL column leaves its member out of the object; no JSON null is written.
  if (v.IsNone()) return;
  if (auto b = v.Get<utils::Bytes>()) {
    // A single byte 0 or 1, as a BIT(1) column delivers, becomes a boolean. The text "1" is byte
    // 49 and stays a string.
    if (b->size() == 1 && ((*b)[0] == 0 || (*b)[0] == 1)) {
      obj.SetKeyBool(name, (*b)[0] == 1);
      return;
    }
    obj.SetKeyString(name, std::string(b->begin(), b->end()));
    return;
  }
  if (auto t = v.Get<utils::Time>()) {
    obj.SetKeyString(name, RowTimeText(*t));
    return;
  }
  obj.SetKeyValue(name, v);
}

Error JsonCopyFromRowAndColumnWithCb0(SuperValue& obj, const SqlRow& row, const std::vector<std::string>& cols,
                                      const TPreProcessRecCB& cb, bool lower) {
  // Checked before anything is written, so a refused row leaves obj as it was. A row shorter than
  // cols is accepted.
  if (row.size() > cols.size()) return utils::NewError(kColumnsLessThanRow);
  for (size_t i = 0; i < row.size(); ++i) {
    std::string name = ColName(cols[i], lower);
    SqlValue v = row[i];
    if (cb) {
      // skip starts as false for each column. A hook that sets it keeps the column from being
      // written, for instance after putting its own member into obj.
      bool skip = false;
      cb(obj, name, v, row, skip);
      if (skip) continue;
    }
    JsonSetRowValue(obj, name, v.Value);
  }
  return Error();
}

Error JsonCopyFromRowsAndColumnWithCb3Ex(SuperValue& arr, const std::vector<SqlRow>& rows,
                                         const std::vector<std::string>& cols, const TPreProcessRecCB& cb, bool lower) {
  // Checking the first row up front refuses a mismatch before any object is appended. An error at
  // a later row leaves the objects appended so far in arr.
  if (!rows.empty() && rows[0].size() > cols.size()) return utils::NewError(kColumnsLessThanRow);
  for (auto& row : rows) {
    SuperValue o = arr.AppendObject();
    if (Error e = JsonCopyFromRowAndColumnWithCb0(o, row, cols, cb, lower)) return e;
  }
  return Error();
}

// Takes only the columns that both cols and row have, so differing lengths are no error here.
void Row2JSON(SuperValue& obj, const SqlRow& row, bool lower, const std::vector<std::string>& cols) {
  for (size_t i = 0; i < cols.size() && i < row.size(); ++i)
    JsonSetRowValue(obj, ColName(cols[i], lower), row[i].Value);
}

// cb gets row numbers from 1 and also the rows that failed to read, with their error; false ends
// the loop. The result is the error of the last row read, so cb must note earlier ones itself.
Error RowsRange(dbutils::Rows& rows, const RowsRangeFunc& cb) {
  Error last;
  int n = 0;
  while (rows.Next()) {
    auto [row, err] = dbutils::GetRowValues(rows);
    last = err;
    if (!cb(++n, row, err)) break;
  }
  return last;
}

Error RowsJSONRange(dbutils::Rows& rows, bool lower, const std::function<bool(SuperValue& obj)>& cb) {
  auto cols = rows.Columns();
  while (rows.Next()) {
    auto [row, err] = dbutils::GetRowValues(rows);
    if (err) continue;
    // A new object for each row, so that a NULL column cannot show the value of the row before.
    SuperValue o = wrapper::NewSVObject();
    Row2JSON(o, row, lower, cols);
    if (!cb(o)) break;
  }
  return Error();
}

Error Rows2SV(dbutils::Rows& rows, SuperValue& container, bool lower) {
  auto cols = rows.Columns();
  while (rows.Next()) {
    auto [row, err] = dbutils::GetRowValues(rows);
    if (err) return err;
    if (container.IsArray()) {
      SuperValue o = container.AppendObject();
      Row2JSON(o, row, lower, cols);
    } else {
      // Without an array every row goes into the same object: later rows write over earlier
      // members, and a NULL leaves the earlier value standing. This form suits queries that give
      // one row.
      Row2JSON(container, row, lower, cols);
    }
  }
  return Error();
}

Error QuerySQL(dbutils::DBHelper& h, const std::string& sql, SuperValue& container, bool lower) {
  auto [rows, err] = h.Query(sql);
  if (err) return err;
  // The error is kept until the rows are closed, so they are released after a failed read too.
  Error e = Rows2SV(*rows, container, lower);
  rows->Close();
  return e;
}

Error QuerySQLRange(dbutils::DBHelper& h, const std::string& sql, const RowsRangeFunc& cb) {
  auto [rows, err] = h.Query(sql);
  if (err) return err;
  Error e = RowsRange(*rows, cb);
  rows->Close();
  return e;
}

std::pair<utils::Any, Error> QueryFirstVal1(dbutils::DBHelper& h, const std::string& sql) {
  auto [rows, err] = h.Query(sql);
  if (err) return {utils::Any(), err};
  auto [v, re] = dbutils::GetRowFirstVal1(*rows);
  rows->Close();
  // A failed read of the first row gives an empty Any without an error, whereas a NULL value gives
  // an empty string; callers can tell the two apart.
  if (re) return {utils::Any(), Error()};
  if (v.Value.IsNone()) return {utils::Any(std::string()), Error()};
  if (auto b = v.Value.Get<utils::Bytes>()) {
    if (b->size() == 1 && ((*b)[0] == 0 || (*b)[0] == 1)) return {utils::Any((*b)[0] == 1), Error()};
    return {utils::Any(std::string(b->begin(), b->end())), Error()};
  }
  return {v.Value, Error()};
}

// The count is 0 on a failed write as well, so success has to be read from the error.
std::pair<int64_t, Error> UpdateInsOrUp(dbutils::DBHelper& h, dbutils::RecUpdateUpbuilder& b, const std::string& table,
                                        const std::string& keys) {
  auto [found, ferr] = h.Exists(b.BuildExists("1", table, keys));
  // a failing existence query counts as no row
  std::string sql = (!ferr && found) ? b.BuildUpdate(table, keys) : b.BuildInsert(table);
  auto [res, err] = h.Execute(sql);
  if (err) return {0, err};
  return {res.RowsAffected(), Error()};
}

// Takes one record or an array of them. An array stops at its first failing record, and nothing
// here undoes the records written before it.
Error Update2DB(dbutils::DBHelper& h, const SuperValue& data, const std::string& table, const std::string& keys) {
  // not a structured binding: the lambdas below capture it
  auto colsOrErr = h.GetColumns(table);
  if (colsOrErr.second) return colsOrErr.second;
  const auto& cols = colsOrErr.first;
  dbutils::RecUpdateUpbuilder b;
  auto one = [&](const SuperValue& rec) -> Error {
    std::string kind = rec.AsString("__type", "");
    // The builder is shared by all records; without clearing, a column missing from this record
    // would carry the previous record's value.
    b.Clear();
    rec.Range([&](const std::string& key, const SuperValue& v) {
      auto col = dbutils::FindColumnByName(cols, key);
      // Members that name no column are passed over, so control members such as "__type" do not
      // reach the statement.
      if (!col) return true;
      std::string text = MemberText(v);
      bool guid = utils::ToLowerAscii(col->DatabaseTypeName) == "guid";
      // MemberText gives JSON null as the text "null", which is turned into an empty Any here. An
      // empty text is no valid guid, so it is treated the same way for such columns.
      if (text == "null" || (guid && text.empty()))
        b.SetValue(key, utils::Any());
      else
        b.SetValue(key, utils::Any(text));
      return true;
    });
    std::string sql;
    if (kind == "update")
      sql = b.BuildUpdate(table, keys);
    else if (kind == "insert")
      sql = b.BuildInsert(table);
    else if (kind == "delete")
      sql = b.BuildDelete(table, keys);
    else
      return UpdateInsOrUp(h, b, table, keys).second;
    return h.Execute(sql).second;
  };
  if (data.IsArray()) {
    Error first;
    data.Range([&](const std::string&, const SuperValue& rec) {
      first = one(rec);
      return !first;
    });
    return first;
  }
  return one(data);
}

}  // namespace prjdb
