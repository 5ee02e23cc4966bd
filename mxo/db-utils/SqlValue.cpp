/*
 * Turns the raw values of a result row into the types callers ask for, and into backup text.
 * GetRowValues wraps the cursor's current row, AssignObjFromRec matches its columns to the fields
 * of a record and converts each through the As methods, and DataBackup writes rows as JSON arrays
 * through a callback. A byte value that holds a single 0 or 1 is treated as a boolean in several
 * of these paths, and that test has to come before the general one for bytes.
 */
#include "db-utils/SqlValue.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "utils/Format.h"
#include "utils/JSONBuilder.h"
#include "utils/Logger.h"
#include "utils/Reflect.h"
#include "utils/StrUtils.h"

namespace dbutils {

namespace {

// Returns the bytes if they are one byte of value 0 or 1, otherwise null. The byte 1 matches, but
// the character "1" is byte 49 and is left to be handled as text.
const utils::Bytes* OneByte(const Any& v) {
  auto b = v.Get<utils::Bytes>();
  return b && b->size() == 1 && ((*b)[0] == 0 || (*b)[0] == 1) ? b : nullptr;
}

std::string BytesText(const utils::Bytes& b) { return std::string(b.begin(), b.end()); }

void Unknown(const Any& v) { std::fprintf(stderr, "UNKONW:%s\n", utils::KindName(v.kind())); }

bool ParseInt(std::string_view t, int64_t& out) { return utils::ParseInt64(t, out, 10); }

}  // namespace

Any SqlValue::AsVar(const Any& def) const {
  if (Value.IsNone()) return def;
  // Tested before the general bytes case, which would otherwise turn the flag into a string of one
  // control character.
  if (auto b = OneByte(Value)) return Any((*b)[0] == 1);
  if (auto b = Value.Get<utils::Bytes>()) return Any(BytesText(*b));
  return Value;
}

std::string SqlValue::AsString(const std::string& def) const {
  if (Value.IsNone()) return def;
  if (auto b = OneByte(Value)) return (*b)[0] == 1 ? "true" : "false";
  return Value.Text();
}

bool SqlValue::AsBool(bool def) const {
  switch (Value.kind()) {
    case Any::kNone: return def;
    case Any::kI8: case Any::kI16: case Any::kI32: case Any::kI64: {
      int64_t i = 0;
      Value.AsInt64(i);
      return i != 0 && i != -1;
    }
    case Any::kU8: case Any::kU16: case Any::kU32: case Any::kU64: {
      uint64_t u = 0;
      Value.AsUint64(u);
      return u != 0;
    }
    // def also goes to StrToBool, as the answer for text that it does not recognise.
    case Any::kText: return utils::StrToBool(*Value.Get<std::string>(), def);
    case Any::kBytes: {
      if (auto b = OneByte(Value)) return (*b)[0] == 1;
      return utils::StrToBool(BytesText(*Value.Get<utils::Bytes>()), def);
    }
    case Any::kTime: return Value.Get<utils::Time>()->IsZero();
    case Any::kBool: return *Value.Get<bool>();
    default:
      Unknown(Value);
      return def;
  }
}

int64_t SqlValue::AsInt64(int64_t def) const {
  switch (Value.kind()) {
    case Any::kNone: return def;
    case Any::kI8: case Any::kI16: case Any::kI32: case Any::kI64: {
      int64_t i = 0;
      Value.AsInt64(i);
      return i;
    }
    case Any::kU8: case Any::kU16: case Any::kU32: case Any::kU64: {
      // UNSIGNED columns: the value where it fits
      uint64_t u = 0;
      Value.AsUint64(u);
      // 9223372036854775807 is the largest value that fits. One more is reported on stderr and
      // gives def instead of wrapping to a negative number.
      if (u <= uint64_t(std::numeric_limits<int64_t>::max())) return int64_t(u);
      Unknown(Value);
      return def;
    }
    case Any::kText: case Any::kBytes: {
      // Bytes are read as decimal text, so the three bytes of "123" give 123.
      std::string t = Value.IsText() ? *Value.Get<std::string>() : BytesText(*Value.Get<utils::Bytes>());
      int64_t i = 0;
      if (ParseInt(t, i)) return i;
      utils::Log().Errf("parse int64 %q: invalid syntax", t);
      return def;
    }
    // A time becomes nanoseconds, not seconds, since the Unix epoch.
    case Any::kTime: return Value.Get<utils::Time>()->UnixNanos();
    // Kinds without a case above, floats and booleans among them, are reported on stderr and give
    // def.
    default:
      Unknown(Value);
      return def;
  }
}

double SqlValue::AsFloat64(double def) const {
  switch (Value.kind()) {
    case Any::kNone: return def;
    case Any::kI8: case Any::kI16: case Any::kI32: case Any::kI64: {
      int64_t i = 0;
      Value.AsInt64(i);
      return double(i);
    }
    case Any::kU8: case Any::kU16: case Any::kU32: case Any::kU64: {
      uint64_t u = 0;
      Value.AsUint64(u);
      // A double holds whole numbers exactly up to 2^53, so 9007199254740993 becomes
      // 9007199254740992.
      return double(u);
    }
    case Any::kF32: return double(*Value.Get<float>());
    case Any::kF64: return *Value.Get<double>();
    case Any::kText: {
      double d = 0;
      if (utils::ParseFloat64(*Value.Get<std::string>(), d)) return d;
      utils::Log().Errf("parse float64 %q: invalid syntax", *Value.Get<std::string>());
      return def;
    }
    case Any::kBytes: {
      double d = 0;
      if (utils::ParseFloat64(BytesText(*Value.Get<utils::Bytes>()), d)) return d;
      // Bytes that do not parse give def without a log line, unlike text.
      return def;
    }
    default:
      Unknown(Value);
      return def;
  }
}

utils::Time SqlValue::AsDateTime(const utils::Time& def) const {
  if (auto t = Value.Get<utils::Time>()) return *t;
  // Text is read as local time, and def is returned if it does not parse. Values that are neither
  // a time nor text, NULL and bytes included, fall through to def.
  if (auto s = Value.Get<std::string>()) return utils::TryStrToTime(*s, utils::Location::Local(), def);
  return def;
}

utils::Bytes SqlValue::AsBytes() const {
  if (auto b = Value.Get<utils::Bytes>()) return *b;
  std::string s = utils::GetStrValue(Value, "");
  return utils::Bytes(s.begin(), s.end());
}

std::pair<SqlRow, Error> GetRowValues(Rows& rows) {
  AnyList vals;
  if (Error e = rows.Scan(vals)) return {{}, e};
  SqlRow row;
  row.reserve(vals.size());
  // Scan copied the row into vals, so moving the values out leaves the cursor's own row intact and
  // it can be read again.
  for (auto& v : vals) row.emplace_back(std::move(v));
  return {row, Error()};
}

std::pair<SqlValue, Error> GetRowFirstVal1(Rows& rows) {
  // An empty result is not an error here: the caller gets an empty value and an empty Error. The
  // column count is checked after this, so it matters only when there is a row.
  if (!rows.Next()) return {SqlValue(), rows.Err()};
  if (rows.ColumnCount() != 1)
    return {SqlValue(), utils::Errorf("sql: expected 1 destination argument in Scan, not %d", int(rows.ColumnCount()))};
  auto [row, err] = GetRowValues(rows);
  if (err) return {SqlValue(), err};
  return {row[0], Error()};
}

Error AssignObjFromRec(const Any& obj, const SqlRow& row, const std::vector<std::string>& columns) {
  auto* rec = obj.Probe<utils::IFieldRecord>();
  utils::Object* o = obj.Obj();
  if (!rec || !o) return utils::NewError("obj必须为结构体指针");
  for (const auto& fd : rec->FieldTable()) {
    // The column name comes from the "field" tag, then the "id" tag, then the field's own name.
    std::string col = utils::TagLookup(fd.tag, "field");
    if (col.empty()) col = utils::TagLookup(fd.tag, "id");
    if (col.empty()) col = fd.name;
    size_t idx = columns.size();
    for (size_t i = 0; i < columns.size(); ++i) {
      // The comparison is case-sensitive, and the first of several columns with the same name
      // wins.
      if (columns[i] == col) {
        idx = i;
        break;
      }
    }
    // A field without a matching column keeps its present value. A matching column that is NULL
    // does overwrite it, with 0, empty text or a zero time.
    if (idx >= columns.size() || idx >= row.size()) continue;
    const SqlValue& v = row[idx];
    // The field's current value is read for its kind, which picks the conversion, so the column's
    // own type does not decide it.
    Any cur = fd.get(*o);
    Any next;
    switch (cur.kind()) {
      case Any::kI8: next = Any(int8_t(v.AsInt64(0))); break;
      case Any::kI16: next = Any(int16_t(v.AsInt64(0))); break;
      case Any::kI32: next = Any(int32_t(v.AsInt64(0))); break;
      case Any::kI64: next = Any(int64_t(v.AsInt64(0))); break;
      // The int64 step loses nothing for values in range, since 4294967295 fits in it.
      case Any::kU32: next = Any(uint32_t(v.AsInt64(0))); break;
      case Any::kF32: next = Any(v.AsFloat32(0)); break;
      case Any::kF64: next = Any(v.AsFloat64(0)); break;
      case Any::kText: next = Any(v.AsString("")); break;
      case Any::kTime: next = Any(v.AsDateTime(utils::Time())); break;
      default:
        std::fprintf(stderr, "unkown type:%s\n", utils::KindName(cur.kind()));
        // Goes on to the next field of the loop, so a field of another kind is left as it is and
        // the rest are still bound.
        continue;
    }
    fd.set(*o, next);
  }
  return Error();
}

std::string BackupValueText(const Any& v) {
  if (auto b = OneByte(v)) return (*b)[0] == 1 ? "true" : "false";
  if (auto b = v.Get<utils::Bytes>()) return utils::ToJSONValString(Any(BytesText(*b)));
  // floats in their shortest exact form, so a restore gives the same value back
  if (v.IsFloat()) {
    double d = v.kind() == Any::kF32 ? double(*v.Get<float>()) : *v.Get<double>();
    // JSON has no text for NaN or infinity, so they are written as null.
    if (!std::isfinite(d)) return "null";
    // A float is formatted as a float, since widening it first would print 0.1 as
    // 0.10000000149011612.
    return v.kind() == Any::kF32 ? fmt::format("{}", *v.Get<float>()) : fmt::format("{}", d);
  }
  return utils::ToJSONValString(v);
}

void DataBackup::WriteTable(const std::string& table, const std::string& keyFields,
                            const std::vector<std::string>& columns) {
  if (!Writer) return;
  // The table name keeps its case while key fields and columns are lowered: table "T_User" with
  // key "ID" and columns "ID" and "Name" gives the lines "T_User,id" and "id,name".
  std::string s = table + "," + utils::ToLowerAscii(keyFields) + "\r\n";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) s += ',';
    s += utils::ToLowerAscii(columns[i]);
  }
  s += "\r\n";
  Writer(s);
}

void DataBackup::WriteRow(const SqlRow& row) {
  if (!Writer) return;
  std::string s = "[";
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) s += ',';
    // A row of the byte 1 and the double 1.5 becomes [true,1.5], and an empty row becomes []. The
    // line reaches Writer in one call.
    s += BackupValueText(row[i].Value);
  }
  s += "]\r\n";
  Writer(s);
}

}  // namespace dbutils
