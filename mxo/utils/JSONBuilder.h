#pragma once
// Small JSON objects written straight into a byte buffer, the readers that
// take a number, boolean or text out of a value of any type, and the ordering
// of two such values.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "utils/Any.h"
#include "utils/BytesBuilder.h"

namespace utils {

// The JSON text of one value: null, true/false, integers in decimal, floats
// with six decimals, texts quoted and escaped, times as "YYYY-MM-DD hh:mi:ss"
// ("" for the zero time), anything else its text form quoted.
std::string ToJSONValString(const Any& v);

// Adds bytes only: the caller places braces and commas between the pieces.
class JSONBuilder : public BytesBuilder {
 public:
  JSONBuilder& ObjectBegin() { AppendStr("{"); return *this; }
  JSONBuilder& ObjectEnd() { AppendStr("}"); return *this; }
  JSONBuilder& Spliter() { AppendStr(","); return *this; }
  JSONBuilder& AddKey(std::string_view key);
  JSONBuilder& Add(std::string_view key, const Any& v);
  JSONBuilder& AddEscapeStr(std::string_view key, std::string_view s);
  // key, value, key, value ...; pairs whose key is not a text are skipped;
  // an odd count throws std::invalid_argument
  JSONBuilder& AddValues(const AnyList& kv);
  JSONBuilder& AddObject(const AnyList& kv);
};

inline JSONBuilder NewJSONBuilder() { return JSONBuilder(); }
std::string BuildJSONString(const AnyList& kv);

int32_t GetInt32Value(const Any& v, int32_t def);
int64_t GetInt64Value(const Any& v, int64_t def);
double GetFloat64Value(const Any& v, double def);
std::string GetStrValue(const Any& v, std::string_view def);
bool GetBoolValue(const Any& v, bool def);
double GetIdxFloat64ValFromVars(const Any& v, size_t idx, double def);
// "true", "TRUE", "1", "YES", "yes" and "是" are true; empty gives def
bool StrToBool(std::string_view s, bool def);

struct VarList {
  AnyList lst;
  VarList& RandVars(int n, const std::function<Any(int)>& gen);
  // the element at i modulo the count; none for an empty list
  Any GetValueCycle(int64_t i) const;
};
inline VarList NewVarList() { return VarList(); }

bool CompareLess(const Any& l, const Any& r);

}  // namespace utils
