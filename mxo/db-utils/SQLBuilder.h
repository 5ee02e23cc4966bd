#pragma once
// A chainable builder of MySQL statement texts and the SQL literal of one
// value. Names and raw texts are written as given (callers pass names from
// configuration or the table's own columns); values always go through
// ToSQLVal, so texts are escaped.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/Any.h"
#include "utils/Format.h"

namespace dbutils {

using utils::Any;
using utils::AnyList;

// A number literal that is already SQL text (an exact decimal checked by its
// writer: digits, a sign and a point only): written as it is.
class SqlNumberLiteral : public utils::Object {
 public:
  explicit SqlNumberLiteral(std::string t) : text(std::move(t)) {}
  bool HasText() const override { return true; }
  std::string ToString() const override { return text; }
  std::string text;
};

// NULL, 1/0, digits ('digits' for 16/32-bit and unsigned integers), shortest
// floats, 0x-hex bytes, quoted date-times, quoted escaped texts and the text
// of a SqlNumberLiteral.
std::string ToSQLVal(const Any& v);

// every occurrence of from replaced by to (placeholders of scripts and connection strings)
std::string ReplaceAllText(std::string s, const std::string& from, const std::string& to);

std::string MakeAddFieldSQL(const std::string& table, const std::string& field, const std::string& fieldType,
                            const std::string& defVal, bool allowNull, const std::string& after);

class SQLBuilder {
 public:
  using Names = std::vector<std::string>;

  SQLBuilder& Select() { return Put("SELECT "); }
  SQLBuilder& SelectFields(const Names& fields) { Put("SELECT "); return Fields(fields); }
  SQLBuilder& SelectDistinctFields(const Names& fields) { Put("SELECT DISTINCT "); return Fields(fields); }
  SQLBuilder& SelecFieldsPrefix(const std::string& prefix, const Names& lists) {
    Put("SELECT ");
    return FieldsPrefix(prefix, lists);
  }
  SQLBuilder& Fields(const Names& fields);
  SQLBuilder& FieldsPrefix(const std::string& prefix, const Names& lists);
  SQLBuilder& Comma() { return Put(", "); }
  SQLBuilder& From(std::string_view table) { return Put(" FROM ").Put(table); }
  SQLBuilder& LeftJoin(std::string_view text) { return Put(" LEFT JOIN ").Put(text); }
  SQLBuilder& Where() {
    Whereflag = 1;
    return Put(" WHERE ");
  }
  SQLBuilder& CheckWhere(const std::function<void(SQLBuilder&)>& cb);
  SQLBuilder& CheckWhereAnd();
  SQLBuilder& CheckAnd() { return sb.empty() ? *this : Put(" AND "); }
  SQLBuilder& And() { return Put(" AND "); }
  SQLBuilder& Or() { return Put(" OR "); }
  SQLBuilder& Not() { return Put(" NOT "); }
  SQLBuilder& GBegin() {
    ++groupLevel;
    return Put("(");
  }
  SQLBuilder& GEnd() {
    --groupLevel;
    return Put(")");
  }
  SQLBuilder& EqualAny() { return Put(" 1=1 "); }
  SQLBuilder& Equal(std::string_view field, const Any& v);
  SQLBuilder& AndEqual(std::string_view field, const Any& v) { And(); return Equal(field, v); }
  SQLBuilder& NotEqual(std::string_view field, const Any& v);
  SQLBuilder& IsNull(std::string_view field) { return Put(field).Put(" IS NULL"); }
  SQLBuilder& EqualNull(std::string_view field) { return Put(field).Put(" is null"); }
  SQLBuilder& IsNullOrEmpty(std::string_view field);
  SQLBuilder& Gt(std::string_view field, const Any& v) { return Op(field, ">", v); }
  SQLBuilder& GtEq(std::string_view field, const Any& v) { return Op(field, ">=", v); }
  SQLBuilder& Lt(std::string_view field, const Any& v) { return Op(field, "<", v); }
  SQLBuilder& LtEq(std::string_view field, const Any& v) { return Op(field, "<=", v); }
  SQLBuilder& Between(std::string_view field, const Any& low, const Any& high);
  SQLBuilder& BeginWith(std::string_view field, std::string_view text);
  SQLBuilder& Contain(std::string_view field, std::string_view text);
  SQLBuilder& EqualFieldMultiOr(std::string_view field, const AnyList& values);
  SQLBuilder& EqualFieldMultiOrStr(std::string_view field, std::string_view text, std::string_view sep);
  SQLBuilder& EqualMultiOr(const Any& v, const Names& fields);
  SQLBuilder& LikeOr(const Any& v, const Names& fields);
  // name, value, name, value ...; an odd count throws std::invalid_argument
  SQLBuilder& Values(std::string_view sep, std::string_view op, const AnyList& pairs);
  SQLBuilder& EqualValues(const AnyList& pairs) { return Values(" AND ", "=", pairs); }
  SQLBuilder& SetFieldValues(const AnyList& pairs) { return Values(",", "=", pairs); }
  SQLBuilder& Set(const AnyList& pairs) {
    CheckPairs(pairs.size());
    Put(" SET ");
    return Values(",", "=", pairs);
  }
  // name, text, name, text ...: the second member is written as given
  SQLBuilder& WriteSqlValues(std::string_view sep, std::string_view op, const Names& pairs);
  SQLBuilder& Update(std::string_view table) { return Put("UPDATE ").Put(table).Put(" "); }
  SQLBuilder& Delete(std::string_view table) { return Put("DELETE FROM ").Put(table).Put(" "); }
  SQLBuilder& OrderBy() { return Put(" ORDER BY "); }
  SQLBuilder& Ascend(std::string_view field) { return Put(" ").Put(field).Put(" "); }
  SQLBuilder& Desc(std::string_view field) { return Put(field).Put(" DESC"); }
  SQLBuilder& Limit(int64_t start, int64_t count);
  SQLBuilder& Condi(std::string_view text) { return Put(text); }
  SQLBuilder& AddAny(std::string_view text) { return Put(text); }
  template <typename... A> SQLBuilder& AddFmt(std::string_view fmt, const A&... a) {
    return Put(utils::Sprintf(fmt, a...));
  }
  SQLBuilder& Add(const SQLBuilder& other) { return Put(other.sb); }
  SQLBuilder& Reset(std::string_view text);
  size_t Len() const { return sb.size(); }
  const std::string& String() const { return sb; }

  int groupLevel = 0;
  int Whereflag = 0;

 private:
  SQLBuilder& Put(std::string_view s) {
    sb.append(s);
    return *this;
  }
  SQLBuilder& Op(std::string_view field, std::string_view op, const Any& v) {
    return Put(field).Put(op).Put(ToSQLVal(v));
  }
  static void CheckPairs(size_t n);

  std::string sb;
};

inline SQLBuilder NewSQLBuilder() { return SQLBuilder(); }

}  // namespace dbutils
