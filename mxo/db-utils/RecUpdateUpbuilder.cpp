#include "db-utils/RecUpdateUpbuilder.h"

#include <stdexcept>

#include "utils/StrUtils.h"
#include "utils/UtilsMsgs.h"

namespace dbutils {

namespace {
constexpr const char* kValuesTooShort = "values长度必须大于或者等于fields长度";
}

void RecUpdateUpbuilder::Store(std::string name, Any value) {
  if (OnSetValue) OnSetValue(name, value);
  valsMap[name] = std::move(value);
}

void RecUpdateUpbuilder::SetValue(const std::string& name, const Any& value) {
  std::string n = name;
  Any v = value;
  if (OnSetValue) OnSetValue(n, v);
  if (auto s = v.Get<std::string>(); s && *s == "$now$") v = Any(utils::Time::Now());
  valsMap[n] = std::move(v);
}

RecUpdateUpbuilder& RecUpdateUpbuilder::SetValues(const AnyList& pairs) {
  if (pairs.size() % 2) throw std::invalid_argument(utils::msgs::kKvPairsOdd);
  for (size_t i = 0; i < pairs.size(); i += 2) {
    auto name = pairs[i].Get<std::string>();
    if (!name) continue;
    Store(*name, pairs[i + 1]);
  }
  return *this;
}

RecUpdateUpbuilder& RecUpdateUpbuilder::SetFieldsAnsValues(const std::vector<std::string>& names,
                                                           const AnyList& values) {
  if (values.size() < names.size()) throw std::invalid_argument(kValuesTooShort);
  for (size_t i = 0; i < names.size(); ++i) Store(names[i], values[i]);
  return *this;
}

RecUpdateUpbuilder& RecUpdateUpbuilder::SetFieldsAnsStrValues(const std::vector<std::string>& names,
                                                              const std::vector<std::string>& values) {
  if (values.size() < names.size()) throw std::invalid_argument(kValuesTooShort);
  for (size_t i = 0; i < names.size(); ++i) Store(names[i], Any(values[i]));
  return *this;
}

RecUpdateUpbuilder& RecUpdateUpbuilder::SetFieldsAnsStrValuesEx(const std::vector<std::string>& names,
                                                                const std::vector<std::string>& values,
                                                                const StrFilter& filter) {
  if (values.size() < names.size()) throw std::invalid_argument(kValuesTooShort);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) continue;
    std::string n = names[i];
    std::string t = values[i];
    if (filter && !filter(n, t)) continue;
    Store(std::move(n), Any(std::move(t)));
  }
  return *this;
}

int RecUpdateUpbuilder::RemoveFields(const std::string& list) {
  int n = 0;
  utils::RangeStringSep2(
      list,
      [&](int, std::string_view piece) {
        if (piece.empty()) return true;
        valsMap.erase(std::string(piece));
        ++n;
        return true;
      },
      ',', ';');
  return n;
}

bool RecUpdateUpbuilder::Exists(const std::string& name) const {
  auto it = valsMap.find(name);
  return it != valsMap.end() && !it->second.IsNone();
}

Any RecUpdateUpbuilder::Value(const std::string& name) const {
  auto it = valsMap.find(name);
  return it == valsMap.end() ? Any() : it->second;
}

std::string RecUpdateUpbuilder::WithSemicolon(const std::string& list) {
  if (!list.empty() && list.back() == ';') return list;
  return list + ";";
}

std::vector<std::string> RecUpdateUpbuilder::SplitKeys(const std::string& keys) {
  std::vector<std::string> out;
  std::string sep = keys.find(';') != std::string::npos ? ";" : ",";
  utils::RangeStringSplit(keys, sep, [&](int, std::string_view piece) {
    if (!piece.empty()) out.emplace_back(piece);
    return true;
  });
  return out;
}

void RecUpdateUpbuilder::WriteField(const std::string& name, const Any& value, std::string& field,
                                    std::string& val, bool& absent) const {
  std::string n = name;
  Any v = value;
  bool raw = OnConvertSQLValueFunc ? OnConvertSQLValueFunc(n, v) : false;
  field = FieldSQLV(n);
  absent = v.IsNone();
  // the hook said the value is already SQL text
  val = raw ? v.Text() : ToSQLVal(v);
}

std::string RecUpdateUpbuilder::BuildWhere(const std::string& keys) const {
  std::string out;
  for (auto& k : SplitKeys(keys)) {
    auto it = valsMap.find(k);
    if (it == valsMap.end()) continue;
    std::string field, val;
    bool absent = false;
    WriteField(k, it->second, field, val, absent);
    if (!out.empty()) out += " AND ";
    out += absent ? field + " IS NULL" : field + "=" + val;
  }
  return out;
}

std::string RecUpdateUpbuilder::BuildWhereWithAll() const {
  std::string out;
  for (auto& [k, v] : valsMap) {
    if (!out.empty()) out += " AND ";
    out += v.IsNone() ? FieldSQLV(k) + " IS NULL" : FieldSQLV(k) + "=" + ToSQLVal(v);
  }
  return out;
}

std::string RecUpdateUpbuilder::BuildExists(const std::string& what, const std::string& table,
                                            const std::string& keys) const {
  return "select " + what + " from " + table + " where " + BuildWhere(keys);
}

std::string RecUpdateUpbuilder::BuildDelete(const std::string& table, const std::string& keys) {
  // a hook that answers false keeps the record from being written
  if (BeforeBuildFunc && !BeforeBuildFunc(*this, kRecDelete)) return "";
  std::string cond = keys.empty() ? BuildWhereWithAll() : BuildWhere(keys);
  if (cond.empty()) return "";
  return "DELETE FROM " + table + "  WHERE " + cond;
}

std::string RecUpdateUpbuilder::BuildUpdate(const std::string& table, const std::string& keys) {
  // a hook that answers false keeps the record from being written
  if (BeforeBuildFunc && !BeforeBuildFunc(*this, kRecUpdate)) return "";
  auto keyList = SplitKeys(keys);
  std::string cond = BuildWhere(keys);
  if (cond.empty()) return "";
  std::string s = "UPDATE " + table + " SET ";
  bool any = false;
  for (auto& [k, v] : valsMap) {
    bool isKey = false;
    for (auto& key : keyList) isKey = isKey || key == k;
    if (isKey || Listed(ignoreUpFields, k)) continue;
    std::string field, val;
    bool absent = false;
    WriteField(k, v, field, val, absent);
    if (any) s += ",";
    any = true;
    s += field + "=" + val;
  }
  if (!any) return "";
  return s + " WHERE " + cond;
}

std::string RecUpdateUpbuilder::BuildInsert(const std::string& table) {
  // a hook that answers false keeps the record from being written
  if (BeforeBuildFunc && !BeforeBuildFunc(*this, kRecInsert)) return "";
  std::string cols = "INSERT INTO " + table + " (";
  std::string vals = " VALUES(";
  bool any = false;
  for (auto& [k, v] : valsMap) {
    if (Listed(ingoreInsertFields, k)) continue;
    std::string field, val;
    bool absent = false;
    WriteField(k, v, field, val, absent);
    if (any) {
      cols += ",";
      vals += ",";
    }
    any = true;
    cols += field;
    vals += val;
  }
  return cols + ")" + vals + ")";
}

}  // namespace dbutils
