#include "db-utils/SQLBuilder.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "utils/StrUtils.h"
#include "utils/UtilsMsgs.h"

namespace dbutils {

namespace {

std::string Quoted(std::string_view s) { return '\'' + utils::EscapeSQLStr(s) + '\''; }

std::string DateTimeText(const utils::Time& t) {
  utils::Civil c = t.Fields();
  char b[48];
  std::snprintf(b, sizeof b, "%04lld-%02d-%02d %02d:%02d:%02d", (long long)c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return b;
}

template <typename F> std::string FloatLiteral(F v) {
  // SQL has no literal for NaN or infinity
  if (!std::isfinite(v)) return "NULL";
  return fmt::format("{}", v);
}

std::string TrimBlanks(std::string_view s) { return utils::TrimSpaceCRLF(s); }

}  // namespace

std::string ToSQLVal(const Any& v) {
  switch (v.kind()) {
    case Any::kNone: return "NULL";
    case Any::kBool: return *v.Get<bool>() ? "1" : "0";
    case Any::kI8: return std::to_string(*v.Get<int8_t>());
    case Any::kI64: return std::to_string(*v.Get<int64_t>());
    case Any::kI16: return '\'' + std::to_string(*v.Get<int16_t>()) + '\'';
    case Any::kI32: return '\'' + std::to_string(*v.Get<int32_t>()) + '\'';
    case Any::kF32: return FloatLiteral(*v.Get<float>());
    case Any::kF64: return FloatLiteral(*v.Get<double>());
    case Any::kBytes: {
      auto& b = *v.Get<utils::Bytes>();
      // "0x" alone is no literal: an empty byte string is an empty binary literal
      if (b.empty()) return "X''";
      return "0x" + utils::BufToHexStr(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), -1, "");
    }
    case Any::kTime: return '\'' + DateTimeText(*v.Get<utils::Time>()) + '\'';
    case Any::kText: return Quoted(*v.Get<std::string>());
    case Any::kObject:
      if (auto* n = dynamic_cast<const SqlNumberLiteral*>(v.Obj())) return n->text;
      return Quoted(v.Text());
    default: return Quoted(v.Text());
  }
}

std::string ReplaceAllText(std::string s, const std::string& from, const std::string& to) {
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

std::string MakeAddFieldSQL(const std::string& table, const std::string& field, const std::string& fieldType,
                            const std::string& defVal, bool allowNull, const std::string& after) {
  std::string s = "ALTER TABLE " + table + " ADD COLUMN " + field + " " + fieldType;
  if (allowNull) s += " NULL ";
  if (!defVal.empty()) s += " DEFAULT " + defVal;
  if (!after.empty()) s += " AFTER " + after;
  return s + ";";
}

void SQLBuilder::CheckPairs(size_t n) {
  if (n % 2) throw std::invalid_argument(utils::msgs::kKvPairsOdd);
}

SQLBuilder& SQLBuilder::Fields(const Names& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) Put(",");
    Put(fields[i]);
  }
  return *this;
}

SQLBuilder& SQLBuilder::FieldsPrefix(const std::string& prefix, const Names& lists) {
  bool first = true;
  for (auto& list : lists) {
    std::string l = TrimBlanks(list);
    if (l.empty()) continue;
    utils::RangeStringSplit(l, ",", [&](int, std::string_view piece) {
      std::string p = TrimBlanks(piece);
      if (p.empty()) return true;
      if (!first) Put(", ");
      first = false;
      Put(prefix).Put(p);
      return true;
    });
  }
  return *this;
}

SQLBuilder& SQLBuilder::CheckWhere(const std::function<void(SQLBuilder&)>& cb) {
  if (!Whereflag) return Where();
  if (cb) cb(*this);
  return *this;
}

SQLBuilder& SQLBuilder::CheckWhereAnd() {
  if (Whereflag) return And();
  return Where();
}

SQLBuilder& SQLBuilder::Equal(std::string_view field, const Any& v) {
  if (v.IsNone()) return Put(field).Put(" IS NULL");
  return Op(field, "=", v);
}

SQLBuilder& SQLBuilder::NotEqual(std::string_view field, const Any& v) {
  if (v.IsNone()) return Put(field).Put(" IS NOT NULL");
  return Op(field, "<>", v);
}

SQLBuilder& SQLBuilder::IsNullOrEmpty(std::string_view field) {
  return Put("(").Put(field).Put(" IS NULL OR ").Put(field).Put("='')");
}

SQLBuilder& SQLBuilder::Between(std::string_view field, const Any& low, const Any& high) {
  return Put(field).Put(" BETWEEN ").Put(ToSQLVal(low)).Put(" AND ").Put(ToSQLVal(high));
}

SQLBuilder& SQLBuilder::BeginWith(std::string_view field, std::string_view text) {
  return Put(field).Put(" LIKE '").Put(utils::EscapeSQLStr(text)).Put("%'");
}

SQLBuilder& SQLBuilder::Contain(std::string_view field, std::string_view text) {
  return Put(field).Put(" LIKE '%").Put(utils::EscapeSQLStr(text)).Put("%'");
}

SQLBuilder& SQLBuilder::EqualFieldMultiOr(std::string_view field, const AnyList& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) Or();
    Equal(field, values[i]);
  }
  return *this;
}

SQLBuilder& SQLBuilder::EqualFieldMultiOrStr(std::string_view field, std::string_view text, std::string_view sep) {
  utils::RangeStringSplit(text, sep, [&](int i, std::string_view piece) {
    if (i) Or();
    if (piece == "%NULL%") EqualNull(field);
    else Equal(field, Any(piece));
    return true;
  });
  return *this;
}

SQLBuilder& SQLBuilder::EqualMultiOr(const Any& v, const Names& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) Or();
    Op(fields[i], "=", v);
  }
  return *this;
}

SQLBuilder& SQLBuilder::LikeOr(const Any& v, const Names& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) Or();
    Op(fields[i], " like ", v);
  }
  return *this;
}

SQLBuilder& SQLBuilder::Values(std::string_view sep, std::string_view op, const AnyList& pairs) {
  CheckPairs(pairs.size());
  bool first = true;
  for (size_t i = 0; i < pairs.size(); i += 2) {
    const std::string* name = pairs[i].Get<std::string>();
    if (!name) continue;
    if (!first) Put(sep);
    first = false;
    Op(*name, op, pairs[i + 1]);
  }
  return *this;
}

SQLBuilder& SQLBuilder::WriteSqlValues(std::string_view sep, std::string_view op, const Names& pairs) {
  CheckPairs(pairs.size());
  for (size_t i = 0; i < pairs.size(); i += 2) {
    if (i) Put(sep);
    Put(pairs[i]).Put(op).Put(pairs[i + 1]);
  }
  return *this;
}

SQLBuilder& SQLBuilder::Limit(int64_t start, int64_t count) {
  return Put(fmt::format(" LIMIT {}, {} ", start, count));
}

SQLBuilder& SQLBuilder::Reset(std::string_view text) {
  sb.assign(text);
  std::string up(text);
  for (auto& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
  Whereflag = up.find("WHERE") != std::string::npos ? 1 : 0;
  return *this;
}

}  // namespace dbutils
