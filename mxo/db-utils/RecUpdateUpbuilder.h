#pragma once
// Collects the field values of one table record and gives the texts of its
// INSERT, UPDATE, DELETE, existence query or bare condition. Values are
// written with ToSQLVal; field names between FieldPrefix and FieldSuffix.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db-utils/SQLBuilder.h"

namespace dbutils {

// statement kinds
inline constexpr int kRecUpdate = 1;
inline constexpr int kRecInsert = 2;
inline constexpr int kRecDelete = 3;

class RecUpdateUpbuilder {
 public:
  using BeforeBuild = std::function<bool(RecUpdateUpbuilder&, int kind)>;
  using SetValueHook = std::function<void(std::string& name, Any& value)>;
  using ConvertHook = std::function<bool(std::string& name, Any& value)>;
  using StrFilter = std::function<bool(std::string& name, std::string& text)>;

  void Clear() { valsMap.clear(); }
  size_t Count() const { return valsMap.size(); }
  void SetValue(const std::string& name, const Any& value);
  // name, value, name, value ...; an odd count throws std::invalid_argument
  RecUpdateUpbuilder& SetValues(const AnyList& pairs);
  RecUpdateUpbuilder& SetFieldsAnsValues(const std::vector<std::string>& names, const AnyList& values);
  RecUpdateUpbuilder& SetFieldsAnsStrValues(const std::vector<std::string>& names,
                                            const std::vector<std::string>& values);
  RecUpdateUpbuilder& SetFieldsAnsStrValuesEx(const std::vector<std::string>& names,
                                              const std::vector<std::string>& values, const StrFilter& filter);
  RecUpdateUpbuilder& Remove(const std::string& name) {
    valsMap.erase(name);
    return *this;
  }
  int RemoveFields(const std::string& list);
  bool Exists(const std::string& name) const;
  // the value held under name (none when missing)
  Any Value(const std::string& name) const;
  void SetIgnoreUpdateFields(const std::string& list) { ignoreUpFields = WithSemicolon(list); }
  void SetIgnoreInsertFields(const std::string& list) { ingoreInsertFields = WithSemicolon(list); }

  std::string FieldSQLV(const std::string& name) const { return FieldPrefix + name + FieldSuffix; }
  std::string BuildWhere(const std::string& keys) const;
  std::string BuildWhereWithAll() const;
  std::string BuildExists(const std::string& what, const std::string& table, const std::string& keys) const;
  std::string BuildDelete(const std::string& table, const std::string& keys);
  std::string BuildUpdate(const std::string& table, const std::string& keys);
  std::string BuildUpdateEx() { return BuildUpdate(Uptablename, KeyFields); }
  std::string BuildInsert(const std::string& table);

  // key lists are split at ";" when they hold one, else at ","
  static std::vector<std::string> SplitKeys(const std::string& keys);

  std::string KeyFields;
  std::string Uptablename;
  std::string ignoreUpFields;
  std::string ingoreInsertFields;
  std::string FieldPrefix;
  std::string FieldSuffix;
  std::map<std::string, Any> valsMap;
  BeforeBuild BeforeBuildFunc;
  SetValueHook OnSetValue;
  ConvertHook OnConvertSQLValueFunc;

 private:
  static std::string WithSemicolon(const std::string& list);
  static bool Listed(const std::string& list, const std::string& name) {
    return list.find(name + ";") != std::string::npos;
  }
  void Store(std::string name, Any value);
  // the field text and the value text of one field, the convert hook applied
  void WriteField(const std::string& name, const Any& value, std::string& field, std::string& val,
                  bool& absent) const;
};

inline RecUpdateUpbuilder NewRecUpdateUpbuilder() { return RecUpdateUpbuilder(); }

}  // namespace dbutils
