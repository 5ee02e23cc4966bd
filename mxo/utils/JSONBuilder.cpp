/*
 * Renders values of mixed kinds as JSON and reads them back as numbers, booleans and texts. The
 * builder appends to the buffer it inherits from BytesBuilder, and Add passes its value through
 * ToJSONValString, which picks the form by kind. The readers switch on the same kinds and share
 * FloatOf and RoundI64, so a float or a numeric text rounds alike for both integer widths.
 * CompareLess uses those readers to bring the right value to the left one's type.
 */
#include "utils/JSONBuilder.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "utils/StrUtils.h"
#include "utils/UtilsMsgs.h"

namespace utils {
namespace {

// The buffer fits even the largest double: 309 integer digits, a sign, a point and six decimals
// make 317 characters. NaN and infinities are handled first so that their spelling does not depend
// on printf.
std::string Fixed6(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char b[400];
  int n = std::snprintf(b, sizeof b, "%f", d);
  return std::string(b, size_t(n > 0 ? std::min(n, int(sizeof b) - 1) : 0));
}

// rounded half away from zero, saturated to 64 bits
int64_t RoundI64(double d) {
  if (std::isnan(d)) return 0;
  double r = std::round(d);
  // The bounds are tested before the cast because converting a double outside the int64_t range is
  // undefined. INT64_MAX has no exact double, so the limit is 2^63. Within range 2.5 gives 3 and
  // -2.5 gives -3.
  if (r >= 9.2233720368547758e18) return INT64_MAX;
  if (r <= -9.2233720368547758e18) return INT64_MIN;
  return int64_t(r);
}

double FloatOf(const Any& v) { return v.kind() == Any::kF32 ? double(*v.Get<float>()) : *v.Get<double>(); }

// The product is formed in 128 bits and cut to its low 64, so times far from 1970 wrap instead of
// overflowing a signed integer.
int64_t UnixNanosWrapped(const Time& t) {
  __int128 ns = (__int128)t.UnixSec() * 1000000000 + t.Nanosecond();
  return int64_t(uint64_t(ns));
}

}  // namespace

std::string ToJSONValString(const Any& v) {
  switch (v.kind()) {
    case Any::kNone: return "null";
    case Any::kBool: return *v.Get<bool>() ? "true" : "false";
    case Any::kF32:
    case Any::kF64: return Fixed6(FloatOf(v));
    case Any::kText: return '"' + EscapeJsonStrSimple(*v.Get<std::string>()) + '"';
    case Any::kTime: return '"' + DateTimeString2(*v.Get<Time>()) + '"';
    default:
      if (v.IsInt()) return v.Text();
      // escaped so that a quote in an object's text cannot break the JSON
      return '"' + EscapeJsonStrSimple(v.Text()) + '"';
  }
}

JSONBuilder& JSONBuilder::AddKey(std::string_view key) {
  AppendStr("\"").AppendStr(key).AppendStr("\":");
  return *this;
}

JSONBuilder& JSONBuilder::Add(std::string_view key, const Any& v) {
  AddKey(key);
  AppendStr(ToJSONValString(v));
  return *this;
}

JSONBuilder& JSONBuilder::AddEscapeStr(std::string_view key, std::string_view s) {
  AddKey(key);
  AppendStr("\"").AppendStr(EscapeJsonStr(s)).AppendStr("\"");
  return *this;
}

JSONBuilder& JSONBuilder::AddValues(const AnyList& kv) {
  if (kv.size() % 2) throw std::invalid_argument(msgs::kKvPairsOdd);
  // Tracks the first written pair, not i == 0, because a skipped pair must leave no comma: 1, "x",
  // "a", 2 gives "a":2.
  bool first = true;
  for (size_t i = 0; i < kv.size(); i += 2) {
    const std::string* k = kv[i].Get<std::string>();
    if (!k) continue;
    if (!first) Spliter();
    first = false;
    Add(*k, kv[i + 1]);
  }
  return *this;
}

JSONBuilder& JSONBuilder::AddObject(const AnyList& kv) {
  // Checked here as well as in AddValues, so that a throw leaves no opening brace in the buffer.
  if (kv.size() % 2) throw std::invalid_argument(msgs::kKvPairsOdd);
  ObjectBegin();
  AddValues(kv);
  return ObjectEnd();
}

std::string BuildJSONString(const AnyList& kv) {
  JSONBuilder b;
  b.AddObject(kv);
  return b.String();
}

// def is returned only for a text that does not parse as a number; an empty value gives 0.
int64_t GetInt64Value(const Any& v, int64_t def) {
  switch (v.kind()) {
    case Any::kNone: return 0;
    case Any::kBool: return *v.Get<bool>() ? 1 : 0;
    case Any::kF32:
    case Any::kF64: return RoundI64(FloatOf(v));
    case Any::kText: {
      double d;
      return ParseFloat64(*v.Get<std::string>(), d) ? RoundI64(d) : def;
    }
    case Any::kTime: return UnixNanosWrapped(*v.Get<Time>());
    default: break;
  }
  int64_t i;
  if (v.AsInt64(i)) return i;
  // bytes and other objects: their text read as a decimal integer
  int64_t r;
  return ParseInt64(v.Text(), r) ? r : 0;
}

int32_t GetInt32Value(const Any& v, int32_t def) {
  switch (v.kind()) {
    case Any::kNone: return 0;
    case Any::kBool: return *v.Get<bool>() ? 1 : 0;
    case Any::kI8: return *v.Get<int8_t>();
    case Any::kI16: return *v.Get<int16_t>();
    case Any::kI32: return *v.Get<int32_t>();
    // Keeps the low 32 bits, so 4294967297 gives 1.
    case Any::kI64: return int32_t(uint32_t(uint64_t(*v.Get<int64_t>())));
    case Any::kU8: return *v.Get<uint8_t>();
    case Any::kU16: return *v.Get<uint16_t>();
    case Any::kU32: {
      uint32_t u = *v.Get<uint32_t>();
      return u > uint32_t(INT32_MAX) ? 0 : int32_t(u);
    }
    case Any::kU64: return int32_t(uint32_t(*v.Get<uint64_t>()));
    case Any::kF32:
    case Any::kF64: return int32_t(uint32_t(uint64_t(RoundI64(FloatOf(v)))));
    case Any::kText: {
      double d;
      return ParseFloat64(*v.Get<std::string>(), d) ? int32_t(uint32_t(uint64_t(RoundI64(d)))) : def;
    }
    // Whole seconds here, whereas GetInt64Value gives nanoseconds for the same time.
    case Any::kTime: return int32_t(uint32_t(uint64_t(v.Get<Time>()->UnixSec())));
    default: {
      int64_t r;
      if (ParseInt64(v.Text(), r) && r >= INT32_MIN && r <= INT32_MAX) return int32_t(r);
      return 0;
    }
  }
}

double GetFloat64Value(const Any& v, double def) {
  if (v.IsSignedInt()) {
    int64_t i;
    v.AsInt64(i);
    return double(i);
  }
  switch (v.kind()) {
    case Any::kF32:
    case Any::kF64: return FloatOf(v);
    case Any::kText: {
      double d;
      return ParseFloat64(*v.Get<std::string>(), d) ? d : def;
    }
    default: return def;
  }
}

std::string GetStrValue(const Any& v, std::string_view def) {
  if (v.IsSignedInt()) return v.Text();
  switch (v.kind()) {
    case Any::kF32:
    case Any::kF64: return Fixed6(FloatOf(v));
    case Any::kText: return *v.Get<std::string>();
    case Any::kBytes: return v.Text();
    case Any::kTime: return DateTimeString2(*v.Get<Time>());
    default: return std::string(def);
  }
}

bool StrToBool(std::string_view s, bool def) {
  if (s.empty()) return def;
  return s == "true" || s == "TRUE" || s == "1" || s == "YES" || s == "yes" || s == msgs::kYes;
}

bool GetBoolValue(const Any& v, bool def) {
  if (const std::string* s = v.Get<std::string>()) return StrToBool(*s, def);
  // A value that is not a text is true only if it converts to exactly 1: 2 is false, while 1.4
  // rounds to 1 and is true.
  return GetInt32Value(v, 0) == 1;
}

double GetIdxFloat64ValFromVars(const Any& v, size_t idx, double def) {
  const AnyList* l = v.Get<AnyList>();
  if (!l || l->size() <= idx) return def;
  return GetFloat64Value((*l)[idx], def);
}

VarList& VarList::RandVars(int n, const std::function<Any(int)>& gen) {
  lst.clear();
  for (int i = 0; i < n; ++i) lst.push_back(gen(i));
  return *this;
}

Any VarList::GetValueCycle(int64_t i) const {
  if (lst.empty()) return Any();
  int64_t n = int64_t(lst.size());
  // The second modulo is for negative indexes: with three elements, -1 % 3 is -1, plus 3 is 2, the
  // last element.
  return lst[size_t(((i % n) + n) % n)];
}

bool CompareLess(const Any& l, const Any& r) {
  if (auto* c = l.Probe<ICompareLess>()) return c->CompareLess(r);
  if (auto* c = r.Probe<ICompareLess>()) return !c->CompareLess(l);
  switch (l.kind()) {
    case Any::kI64: return *l.Get<int64_t>() < GetInt64Value(r, 0);
    // The right side is narrowed to float as well; otherwise 0.7f would count as less than the
    // double 0.7.
    case Any::kF32: return *l.Get<float>() < float(GetFloat64Value(r, 0));
    case Any::kF64: return *l.Get<double>() < GetFloat64Value(r, 0);
    default: return l.Text() < r.Text();
  }
}

}  // namespace utils
