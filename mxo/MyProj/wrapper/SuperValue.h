// SuperValue: a handle on a node of a shared, ordered JSON value tree.
//
// Lookups return handles on nodes of the same tree, so a change through one
// handle shows through every other. Nodes are reference counted; null, true
// and false are process-wide constants that are replaced, never changed.
// No locks: callers serialise changes to one tree.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "MyProj/wrapper/SuperValueTexts.h"
#include "utils/Any.h"
#include "utils/Error.h"
#include "utils/Reflect.h"
#include "utils/SmallContainers.h"
#include "utils/TimeUtils.h"

namespace wrapper {

enum class SVKind : uint8_t { Null, True, False, Object, Array, Text, Int, Single, Double, DateTime, Binary };

struct SVNode;
using SVNodePtr = std::shared_ptr<SVNode>;

struct SVMember {
  std::string key;  // empty for array elements
  SVNodePtr val;    // may be empty in an array slot (written as null)
};

struct SVNode {
  SVKind kind = SVKind::Null;
  union {
    int64_t i;    // Int; DateTime: ns since 1970-01-01 UTC
    float f;      // Single
    double d;     // Double
  };
  std::string text;                 // Text, Binary; Double: the number as JSON text gave it (or empty)
  std::vector<SVMember> members;    // Object (keyed) and Array (keys empty)

  SVNode() : i(0) {}
  explicit SVNode(SVKind k) : kind(k), i(0) {
    if (k == SVKind::Object || k == SVKind::Array) members.reserve(8);
  }
};

// The shared constants.
const SVNodePtr& SVNullNode();
const SVNodePtr& SVTrueNode();
const SVNodePtr& SVFalseNode();
bool SVIsConstNode(const SVNode* n);

class SuperValue;


// Decision of a merge callback.
enum MergeOp : uint8_t { MergeKeep = 0, MergeReplace = 1, MergeCombine = 2 };

// One member taken out for sorting.
struct SKV;

// Time point as a setter value: seconds under a key, a date-time at an index.
using SVTimePoint = std::chrono::system_clock::time_point;

class SuperValue {
 public:
  // A value on a new node of the kind (an empty object by default).
  SuperValue();
  explicit SuperValue(SVKind kind);
  explicit SuperValue(SVNodePtr node) : val(std::move(node)) {}

  static SuperValue None() { return SuperValue(NoneTag{}); }
  static SuperValue Detached() { SuperValue v(NoneTag{}); v.detached_ = true; return v; }

  // State of the handle.
  bool IsNone() const { return !val && !detached_; }
  bool IsDetached() const { return !val && detached_; }
  bool HasNode() const { return static_cast<bool>(val); }
  explicit operator bool() const { return static_cast<bool>(val); }
  SVKind Kind() const { return val ? val->kind : SVKind::Null; }
  const SVNodePtr& Node() const { return val; }
  bool SameNode(const SuperValue& o) const { return val && val == o.val; }

  // ---- lookups ----
  SuperValue ValueByName(std::string_view key) const;
  SuperValue Find(std::string_view key) const { return ValueByName(key); }
  SuperValue AsRecordByName(std::string_view key) const { return ValueByName(key); }
  SuperValue ValueByPath(std::string_view path) const;
  SuperValue FindByPath(std::string_view path) const { return ValueByPath(path); }
  SuperValue AsRecordByPath(std::string_view path) const { return ValueByPath(path); }
  SuperValue ValueByPathEx(const std::vector<std::string>& parts) const;
  SuperValue ValueByIndex(int64_t idx) const;
  SuperValue AsRecord(int64_t idx) const { return ValueByIndex(idx); }
  bool Exists(std::string_view key) const { return ValueByName(key).HasNode(); }
  bool ExistsByPath(std::string_view path) const { return ValueByPath(path).HasNode(); }
  std::string KeyNameByIndex(int64_t idx) const;
  int64_t Count() const;
  int64_t Length() const { return Count(); }
  bool IsObject() const { return Kind() == SVKind::Object && val; }
  bool IsArray() const { return Kind() == SVKind::Array && val; }
  bool IsString() const { return Kind() == SVKind::Text && val; }

  // ---- callbacks on present nodes ----
  bool CheckExistsStrFunc(std::string_view path, const std::function<void(const std::string&)>& cb) const;
  bool CheckStrFunc(std::string_view path, const std::function<void(const std::string&)>& cb) const;
  bool CheckExistsIntFunc(std::string_view path, const std::function<void(int64_t)>& cb) const;
  bool CheckIntFunc(std::string_view path, const std::function<void(int64_t)>& cb) const {
    return CheckExistsIntFunc(path, cb);
  }
  bool CheckFunc(std::string_view path, const std::function<void(const utils::Any&)>& cb) const;

  // ---- plain values: int64, double, text, bool, bytes, local time, or the
  // compact JSON text of an object or array; nothing for null or missing ----
  utils::Any Variant() const;
  utils::Any VarByName(std::string_view key) const { return ValueByName(key).Variant(); }
  utils::Any VarByPath(std::string_view path) const { return ValueByPath(path).Variant(); }
  utils::Any VarByIdx(int64_t idx) const { return ValueByIndex(idx).Variant(); }

  // ---- typed getters ----
  std::string AsString(std::string_view key, std::string_view def) const;
  std::string StringByName(std::string_view key, std::string_view def) const { return AsString(key, def); }
  std::string StringByNameEmpty(std::string_view key, std::string_view def) const;
  std::string StringByPath(std::string_view path, std::string_view def) const;
  std::string AsStringByIndex(int64_t idx, std::string_view def) const;
  int64_t AsInt(std::string_view key, int64_t def) const;
  int64_t AsIntByIndex(int64_t idx, int64_t def) const;
  int64_t IntByPath(std::string_view path, int64_t def) const;
  int64_t AsInt64(std::string_view key, int64_t def) const;
  int64_t Int64ByName(std::string_view key, int64_t def) const { return AsInt64(key, def); }
  int64_t IntByName(std::string_view key, int64_t def) const { return AsInt64(key, def); }
  int8_t Int8ByName(std::string_view key, int8_t def) const { return static_cast<int8_t>(AsInt64(key, def)); }
  uint8_t Uint8ByName(std::string_view key, uint8_t def) const { return static_cast<uint8_t>(AsInt64(key, def)); }
  // A span of nanoseconds.
  int64_t DurationByName(std::string_view key, int64_t def) const { return AsInt64(key, def); }
  int64_t Int64ByPath(std::string_view path, int64_t def) const;
  int64_t AsInt64ByIndex(int64_t idx, int64_t def) const;
  bool AsBool(std::string_view key, bool def) const;
  bool AsBoolByIndex(int64_t idx, bool def) const;
  bool BoolByName(std::string_view key, bool def) const;
  bool BoolByPath(std::string_view path, bool def) const;
  float AsFloat32(std::string_view key, float def) const;
  float Float32ByName(std::string_view key, float def) const { return AsFloat32(key, def); }
  float Float32ByPath(std::string_view path, float def) const;
  double AsFloat64(std::string_view key, double def) const;
  double AsDouble(std::string_view key, double def) const { return AsFloat64(key, def); }
  double Float64ByName(std::string_view key, double def) const { return AsFloat64(key, def); }
  double Float64ByPath(std::string_view path, double def) const;
  float AsFloatByPath(std::string_view path, float def) const;
  float AsFloat32ByIndex(int64_t idx, float def) const;
  double AsFloat64ByIndex(int64_t idx, double def) const;

  // On the node itself.
  int64_t Int() const;
  int64_t Int64() const { return Int(); }
  bool Bool() const;
  float Float32() const;
  double Float64() const;
  double Double() const { return Float64(); }
  // Text of a simple node; JSON (pretty, no escaping) of an object or array;
  // empty for a detached value.
  std::string String() const;
  // Date-times: a text is read in the default's zone, an integer counts
  // seconds, a number counts days from 1899-12-30 local time.
  utils::Time AsDateTime(std::string_view key, const utils::Time& def) const;
  utils::Time DateTimeByName(std::string_view key, const utils::Time& def) const { return AsDateTime(key, def); }
  utils::Time DateTimeByPath(std::string_view path, const utils::Time& def) const;
  utils::Time AsDateTimeByIndex(int64_t idx, const utils::Time& def) const;
  utils::Time DateTimeByNameLocal(std::string_view key) const;
  utils::Time DateTime() const;
  // Nanoseconds since 1970 of a date-time node (0 for other kinds).
  int64_t DateTimeNanos() const { return val && val->kind == SVKind::DateTime ? val->i : 0; }

  // ---- setting by key ----
  template <class T> SuperValue& SetKeyValue(std::string_view key, const T& v);
  template <class... A> SuperValue& SetKeyValues(const A&... args);
  SuperValue& SetKeyInt(std::string_view key, int64_t v);
  SuperValue& SetKeyString(std::string_view key, std::string_view v);
  SuperValue& SetKeyBool(std::string_view key, bool v);
  SuperValue& SetKeyDouble(std::string_view key, double v);
  template <class T> bool CheckSetValue(std::string_view key, const T& v);
  template <class T> void CheckSetDefaultVal(std::string_view key, const T& v) {
    if (!ValueByName(key).HasNode()) SetKeyValue(key, v);
  }
  void IncIntValue(std::string_view key, int64_t n) { SetKeyInt(key, AsInt64(key, 0) + n); }
  void ChangeValueAsDateTimeString(std::string_view key);

  // ---- setting by path ----
  SuperValue ForceByName(std::string_view key);
  SuperValue ForceByPath(std::string_view path);
  SuperValue ForceArrayByPath(std::string_view path);
  void SetString(std::string_view path, std::string_view v);
  void SetInt(std::string_view path, int64_t v);
  void SetInt64(std::string_view path, int64_t v) { SetInt(path, v); }
  void SetDouble(std::string_view path, double v);
  void SetFloat(std::string_view path, float v);
  void SetKeyRecord(std::string_view path, const SuperValue& v);

  // ---- arrays ----
  template <class T> SuperValue& SetIndexValue(int64_t idx, const T& v);
  template <class T> SuperValue& ArrayAppendValue(const T& v) { return SetIndexValue(-1, v); }
  SuperValue AppendObject();
  utils::Error AppendObjectFromByte(std::string_view bytes);
  std::pair<SuperValue, utils::Error> AppendObjectFromByteEx(std::string_view bytes);

  // ---- conversion ----
  template <class T> void From(const T& v);

  // ---- removal ----
  void RemoveKey(std::string_view key);
  void RemoveIndex(int64_t idx);
  int RemoveFields(std::string_view list);
  void Reset();
  void Clear() { val.reset(); detached_ = true; }

  // ---- copying and merging ----
  SuperValue Clone() const;
  int CopyFrom(const SuperValue& src);
  int CopyFromRef(const SuperValue& src);
  int CopyFromByFields(const SuperValue& src, std::string_view fields);
  void Merge(const SuperValue& src);
  using MergeFunc = std::function<MergeOp(const std::string& path, const SuperValue& dst, const SuperValue& src)>;
  void MergeWith(const SuperValue& src, const MergeFunc& decide);

  // ---- walks, filters and comparisons ----
  using RangeFunc = std::function<bool(const std::string& key, const SuperValue& v)>;
  using RangeStrFunc = std::function<bool(const std::string& key, const std::string& text)>;
  int Range(const RangeFunc& cb) const;
  int RangeFields(std::string_view names, const RangeFunc& cb) const;
  int RangeFieldsStrV(std::string_view names, const RangeStrFunc& cb) const;
  using FilterFunc = std::function<bool(const std::string& key, const SuperValue& v)>;
  using LessFunc = std::function<bool(const std::string& k1, const SuperValue& v1, const std::string& k2,
                                      const SuperValue& v2)>;
  void SortAndRange(const FilterFunc& filter, const LessFunc& less, const RangeFunc& visit) const;
  template <class T> SuperValue FindByChild(std::string_view path, const T& v) const;
  bool IfAllFieldsIsEmpty(std::string_view names) const;
  bool IfOneOfFieldsIsEmpty(std::string_view names) const;

  // ---- output ----
  std::string AsJSONBytes(bool escape) const { return AsJSONBytesEx(escape, !escape); }
  std::string AsJSONBytesEx(bool escape, bool pretty) const;
  std::string AsJSONString(bool escape) const { return AsJSONBytes(escape); }
  std::string AsJSONStringEx(bool escape, bool pretty) const { return AsJSONBytesEx(escape, pretty); }
  std::string ToString() const { return AsJSONBytes(false); }
  std::string ArrayAsCsv(std::string_view sep) const;
  // The error of opening or writing.
  utils::Error SaveFile(const std::string& path, bool flag) const { return SaveFile2(path, flag, false); }
  utils::Error SaveFile2(const std::string& path, bool flag, bool escape) const;

  // ---- parsing into this value ----
  utils::Error JsonParserFromByte(std::string_view bytes);
  utils::Error JsonParserFromByte2(std::string_view bytes, bool, bool) { return JsonParserFromByte(bytes); }
  utils::Error JsonParserFromFile(const std::string& path);

  // Implementation helpers used by the templates.
  void setKeyNode(std::string_view key, SVNodePtr node);
  void setIndexNode(int64_t idx, SVNodePtr node);
  const SVNodePtr& placeKey(std::string_view key, SVKind kind);
  const SVNodePtr& placeIndex(int64_t idx, SVKind kind);
  SVNode& ownNode();
  struct Slot;
  template <class T> void storeKeyRules(const Slot& at, const T& v, bool from, bool element);
  template <class T> void storeIndexRules(int64_t idx, const T& v);
  void storeRecord(const Slot& at, const utils::Object& o, const utils::IFieldRecord& r);
  void fillFromRecord(const utils::Object& o, const utils::IFieldRecord& r);

 private:
  struct NoneTag {};
  explicit SuperValue(NoneTag) {}
  void setPairs() {}
  template <class K, class V, class... R> void setPairs(const K& k, const V& v, const R&... rest) {
    if constexpr (detail_is_text<K>()) SetKeyValue(std::string_view(k), v);  // other keys are skipped
    setPairs(rest...);
  }
  template <class K> static constexpr bool detail_is_text() {
    return std::is_convertible_v<const K&, std::string_view> && !std::is_same_v<K, std::nullptr_t>;
  }

  SVNodePtr val;
  bool detached_ = false;
};

struct SKV {
  std::string Key;
  SuperValue Val;
};

// Result of the constructors that parse: a value or an error text.
struct SVParseResult {
  std::optional<SuperValue> value;  // not set on failure
  utils::Error err;
  bool ok() const { return !err; }
};

// ---- constructors ----
SVParseResult NewSVFromBuf(std::string_view bytes);
// The reader of requests: as NewSVFromBuf, but a key twice in one object, at
// any depth, is an error naming it (in a request it has no one meaning: a
// reader takes the first, another the last), and so is a text that is not
// UTF-8 or holds a lone surrogate (read as U+FFFD, distinct texts would name
// one row).
SVParseResult NewSVFromBufKeysOnce(std::string_view bytes);
SVParseResult NewSVFromFile(const std::string& path);
// The two storage options are accepted for compatibility; texts are copied.
SVParseResult NewValueFromJson(std::string_view bytes, bool pooled, bool shareText);
SuperValue NewSVArray();
SuperValue NewSVObject();
SuperValue NewSVObjectFromBufIfErrThenNewCache(std::string_view bytes, bool pooled);

// Whether the first record sorts before the second by the named fields.
bool CompareLess(const SuperValue& a, const SuperValue& b, std::string_view fieldA, std::string_view fieldB);

// Deep equality (integers, singles and doubles compare by numeric value).
bool SVDeepEqual(const SVNode* a, const SVNode* b);
SVNodePtr SVDeepCopy(const SVNodePtr& n);

// Reading and writing JSON text.
struct SVWriteOptions {
  bool escape = false;    // non-ASCII as \u escapes
  bool pretty = false;    // CR LF and two-space indentation
  bool plainDates = false;  // date-times as quoted local YYYY-MM-DD hh:mm:ss instead of /Date(ms)/
};
void SVWriteJson(const SVNode* n, const SVWriteOptions& opt, std::string& out);
// Parses one JSON text; returns the error text (empty on success). An
// object's key given twice is kept twice, or with keysOnce an error naming it.
// A number that is no 64-bit integer is a double that keeps its text as
// written (a key 0.9999999999999999999 is not row 1, 1e309 is no null); the
// writer gives that text back. strictText refuses bytes that are not UTF-8
// and escapes of a lone surrogate.
std::string SVParseJson(std::string_view text, SVNodePtr& out, bool keysOnce = false, bool strictText = false);
// The deepest nesting of arrays and objects the reader takes.
inline constexpr int kSVMaxDepth = 1000;
// The decimal text of a number node exactly as it stands for: an integer's
// digits, a read number's text as written, else the shortest text that reads
// back to the double; false for other kinds and for a double that is not
// finite and has no text.
bool SVNumberText(const SVNode* n, std::string& out);
// A JSON number's value exactly: its sign, its significant digits (no leading
// or trailing zeros; none for zero) and the power of ten they are scaled by.
struct SVExactNumber {
  bool neg = false;
  std::string digits;
  int64_t exp = 0;
};
// false for a text that is not a JSON number's
bool SVReadExactNumber(std::string_view text, SVExactNumber& x);
// the number as plain decimal text (no exponent, no trailing zeros), "0" for zero
std::string SVPlainDecimal(const SVExactNumber& x);

// Text helpers shared by the getters and writers.
std::string SVFormatDouble(double d);         // shortest round-trip, no exponent
std::string SVLocalDateTime(int64_t ns);       // YYYY-MM-DD hh:mm:ss in local time

// Interfaces that plug-ins implement.
class IReloadConf {
 public:
  virtual ~IReloadConf() = default;
  virtual utils::Error ReloadConf(SuperValue conf) = 0;
};
class IFillJsonStatus {
 public:
  virtual ~IFillJsonStatus() = default;
  virtual bool FillJsonStatus(SuperValue status, const utils::AnyList& args) = 0;
};
class IReloadList {
 public:
  virtual ~IReloadList() = default;
  virtual void ReloadList(SuperValue list) = 0;
};
class ISVRequest {
 public:
  virtual ~ISVRequest() = default;
  virtual void RequestSV(SuperValue req, SuperValue resp) = 0;
};

// ======================================================================
// Template implementations.
// ======================================================================

namespace detail {
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_map : std::false_type {};
template <class K, class V, class C, class A> struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct is_map<std::unordered_map<K, V, H, E, A>> : std::true_type {};
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_shared_ptr : std::false_type {};
template <class T> struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};
template <class T>
inline constexpr bool is_text_v = std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, std::nullptr_t>;
using Bytes = std::vector<uint8_t>;
inline int64_t timePointSeconds(const SVTimePoint& t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t s = ns / 1000000000;
  if (ns % 1000000000 < 0) --s;  // rounded down
  return s;
}
inline int64_t timePointNanos(const SVTimePoint& t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
template <class K> std::string keyText(const K& k) {
  if constexpr (is_text_v<K>) return std::string(std::string_view(k));
  else return std::to_string(k);
}
}  // namespace detail

namespace detail {
template <class T>
inline constexpr bool is_time_v = std::is_same_v<T, SVTimePoint> || std::is_same_v<T, utils::Time>;
// nanoseconds since 1970 (saturated) and whole seconds rounded down
inline int64_t timeNanos(const utils::Time& t) {
  constexpr int64_t kMaxSec = INT64_MAX / 1000000000 - 1;
  if (t.UnixSec() > kMaxSec) return INT64_MAX;
  if (t.UnixSec() < -kMaxSec) return INT64_MIN;
  return t.UnixNanos();
}
inline int64_t timeNanos(const SVTimePoint& t) { return timePointNanos(t); }
inline int64_t timeSeconds(const utils::Time& t) { return t.UnixSec(); }
inline int64_t timeSeconds(const SVTimePoint& t) { return timePointSeconds(t); }
std::string anyText(const utils::Any& v);  // GetStrValue with the empty text as default
}  // namespace detail

// Where a value goes: under a key of a value, or at an index of it.
struct SuperValue::Slot {
  SuperValue* owner;
  bool byKey;
  std::string_view key;
  int64_t idx;
  const SVNodePtr& place(SVKind k) const { return byKey ? owner->placeKey(key, k) : owner->placeIndex(idx, k); }
  void set(SVNodePtr n) const {
    if (byKey) owner->setKeyNode(key, std::move(n));
    else owner->setIndexNode(idx, std::move(n));
  }
};

// Storing a value under a key. `from` gives the rules of From (a single
// stays a single, a time becomes a date-time); `element` is set for the
// elements of a list (a time becomes a date-time).
template <class T>
void SuperValue::storeKeyRules(const Slot& at, const T& v, bool from, bool element) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, std::nullopt_t> || std::is_same_v<D, std::nullptr_t> ||
                std::is_same_v<D, std::monostate>) {
    return;
  } else if constexpr (std::is_same_v<D, utils::Any>) {
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, utils::Duration>) at.place(SVKind::Int)->i = x.ns;
          else if constexpr (std::is_same_v<X, std::shared_ptr<utils::Object>>) {
            if (auto* r = dynamic_cast<const utils::IFieldRecord*>(x.get())) storeRecord(at, *x, *r);
            else at.place(SVKind::Text)->text = detail::anyText(v);
          } else {
            storeKeyRules(at, x, from, element);
          }
        },
        v.var());
  } else if constexpr (detail::is_optional<D>::value || detail::is_shared_ptr<D>::value) {
    if (v) storeKeyRules(at, *v, from, element);
  } else if constexpr (std::is_base_of_v<utils::IFieldRecord, D> && std::is_base_of_v<utils::Object, D>) {
    storeRecord(at, static_cast<const utils::Object&>(v), static_cast<const utils::IFieldRecord&>(v));
  } else if constexpr (std::is_same_v<D, utils::StrMap>) {
    SuperValue o(at.place(SVKind::Object));
    for (const auto& [k, e] : v.Items()) o.SetKeyString(k, e);
  } else if constexpr (std::is_same_v<D, bool>) {
    at.set(v ? SVTrueNode() : SVFalseNode());
  } else if constexpr (std::is_same_v<D, double>) {
    at.place(SVKind::Double)->d = v;
  } else if constexpr (std::is_same_v<D, float>) {
    if (from) at.place(SVKind::Single)->f = v;
    else at.place(SVKind::Double)->d = static_cast<double>(v);
  } else if constexpr (std::is_integral_v<D>) {
    at.place(SVKind::Int)->i = static_cast<int64_t>(v);  // an unsigned 64-bit value keeps its bits
  } else if constexpr (detail::is_time_v<D>) {
    if (from || element) at.place(SVKind::DateTime)->i = detail::timeNanos(v);
    else at.place(SVKind::Int)->i = detail::timeSeconds(v);
  } else if constexpr (std::is_same_v<D, SuperValue>) {
    if (v.HasNode()) at.set(v.Node());
  } else if constexpr (detail::is_text_v<D>) {
    at.place(SVKind::Text)->text = std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<D, detail::Bytes>) {
    at.place(SVKind::Binary)->text.assign(v.begin(), v.end());
  } else if constexpr (detail::is_vector<D>::value) {
    SuperValue a(at.place(SVKind::Array));
    a.val->members.clear();
    for (const auto& e : v) {
      // an element that is nothing is skipped, the later ones move up
      using E = std::decay_t<decltype(e)>;
      if constexpr (std::is_same_v<E, utils::Any>) {
        if (e.IsNone()) continue;
      } else if constexpr (detail::is_optional<E>::value) {
        if (!e) continue;
      } else if constexpr (std::is_same_v<E, SuperValue>) {
        if (!e.HasNode()) continue;
      }
      a.storeKeyRules(Slot{&a, false, {}, -1}, e, from, true);
    }
  } else if constexpr (detail::is_map<D>::value) {
    SuperValue o(at.place(SVKind::Object));
    for (const auto& [k, e] : v) {
      std::string kt = detail::keyText(k);
      o.storeKeyRules(Slot{&o, true, kt, 0}, e, from, false);
    }
  } else {
    static_assert(sizeof(D) == 0, "SuperValue cannot store this type");
  }
}

// A record: one member per field, named by the field; singles stay singles
// and times become date-times.
inline void SuperValue::storeRecord(const Slot& at, const utils::Object& o, const utils::IFieldRecord& r) {
  SuperValue obj(at.place(SVKind::Object));
  for (const auto& f : r.FieldTable()) {
    if (!f.get) continue;
    utils::Any fv = f.get(o);
    obj.storeKeyRules(Slot{&obj, true, f.name, 0}, fv, true, false);
  }
}

template <class T>
SuperValue& SuperValue::SetKeyValue(std::string_view key, const T& v) {
  storeKeyRules(Slot{this, true, key, 0}, v, false, false);
  return *this;
}

// Storing a value at an index.
template <class T>
void SuperValue::storeIndexRules(int64_t idx, const T& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, std::nullopt_t> || std::is_same_v<D, std::nullptr_t> ||
                std::is_same_v<D, std::monostate>) {
    placeIndex(idx, SVKind::Text)->text.clear();
  } else if constexpr (std::is_same_v<D, utils::Any>) {
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, std::monostate> || std::is_same_v<X, bool> ||
                        std::is_arithmetic_v<X> || std::is_same_v<X, std::string> || std::is_same_v<X, utils::Time>)
            storeIndexRules(idx, x);
          else placeIndex(idx, SVKind::Text)->text = detail::anyText(v);
        },
        v.var());
  } else if constexpr (detail::is_optional<D>::value) {
    if (v) storeIndexRules(idx, *v);
    else placeIndex(idx, SVKind::Text)->text.clear();
  } else if constexpr (std::is_same_v<D, bool>) {
    placeIndex(idx, v ? SVKind::True : SVKind::False);
  } else if constexpr (std::is_same_v<D, double>) {
    placeIndex(idx, SVKind::Double)->d = v;
  } else if constexpr (std::is_same_v<D, float>) {
    placeIndex(idx, SVKind::Single)->f = v;
  } else if constexpr (std::is_integral_v<D> && (std::is_signed_v<D> || sizeof(D) < 8)) {
    placeIndex(idx, SVKind::Int)->i = static_cast<int64_t>(v);
  } else if constexpr (detail::is_time_v<D>) {
    placeIndex(idx, SVKind::DateTime)->i = detail::timeNanos(v);
  } else if constexpr (std::is_same_v<D, SuperValue>) {
    if (!v.HasNode()) throw std::invalid_argument("SetIndexValue: value without node");
    setIndexNode(idx, v.Node());
  } else if constexpr (detail::is_text_v<D>) {
    placeIndex(idx, SVKind::Text)->text = std::string(std::string_view(v));
  } else if constexpr (std::is_integral_v<D>) {
    // unsigned 64 bits: its decimal text (the variant reader would give nothing)
    placeIndex(idx, SVKind::Text)->text = std::to_string(v);
  } else if constexpr (std::is_same_v<D, detail::Bytes> || std::is_same_v<D, utils::Duration>) {
    placeIndex(idx, SVKind::Text)->text = detail::anyText(utils::Any(v));
  } else if constexpr (detail::is_vector<D>::value || detail::is_map<D>::value) {
    // no index rule of its own: the JSON text of the same value under a key
    SuperValue tmp;
    tmp.SetKeyValue("v", v);
    placeIndex(idx, SVKind::Text)->text = tmp.ValueByName("v").AsJSONBytesEx(false, false);
  } else {
    static_assert(sizeof(D) == 0, "SuperValue cannot store this type");
  }
}

template <class T>
SuperValue& SuperValue::SetIndexValue(int64_t idx, const T& v) {
  storeIndexRules(idx, v);
  return *this;
}

template <class... A>
SuperValue& SuperValue::SetKeyValues(const A&... args) {
  if constexpr (sizeof...(A) % 2 != 0) {
    throw std::invalid_argument(texts::kOddPairs);
  } else {
    setPairs(args...);
  }
  return *this;
}

namespace detail {
template <class T> utils::Any toAny(const T& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_constructible_v<utils::Any, const D&>) return utils::Any(v);
  else return utils::Any(std::make_shared<utils::Object>());  // equal to no plain value
}
}  // namespace detail

// False (and nothing written) when the member's plain value has the type of
// the value and equals it.
template <class T>
bool SuperValue::CheckSetValue(std::string_view key, const T& v) {
  utils::Any nv = detail::toAny(v);
  utils::Any cur = VarByName(key);
  if (!cur.IsNone() && cur.kind() == nv.kind() && cur == nv) return false;
  SetKeyValue(key, v);
  return true;
}

template <class T>
void SuperValue::From(const T& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, std::nullopt_t> || std::is_same_v<D, std::nullptr_t>) {
    return;
  } else if constexpr (detail::is_shared_ptr<D>::value) {
    if (v) From(*v);
  } else if constexpr (std::is_same_v<D, utils::Any>) {
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, utils::AnyList> || std::is_same_v<X, std::string> ||
                        std::is_same_v<X, uint8_t> || std::is_same_v<X, uint64_t>) {
            From(x);
          } else if constexpr (std::is_same_v<X, std::shared_ptr<utils::Object>>) {
            if (auto* r = dynamic_cast<const utils::IFieldRecord*>(x.get())) fillFromRecord(*x, *r);
          }
        },
        v.var());
  } else if constexpr (std::is_base_of_v<utils::IFieldRecord, D> && std::is_base_of_v<utils::Object, D>) {
    fillFromRecord(static_cast<const utils::Object&>(v), static_cast<const utils::IFieldRecord&>(v));
  } else if constexpr (std::is_same_v<D, utils::StrMap>) {
    for (const auto& [k, e] : v.Items()) SetKeyString(k, e);
  } else if constexpr (detail::is_map<D>::value) {
    using K = typename D::key_type;
    if constexpr (detail::is_text_v<K>)
      for (const auto& [k, e] : v) storeKeyRules(Slot{this, true, std::string_view(k), 0}, e, true, false);
  } else if constexpr (detail::is_vector<D>::value && !std::is_same_v<D, detail::Bytes>) {
    SVNode& n = ownNode();
    if (n.kind != SVKind::Array) n = SVNode(SVKind::Array);
    int64_t i = 0;
    for (const auto& e : v) {
      storeKeyRules(Slot{this, false, {}, i}, e, true, true);
      ++i;
    }
  } else if constexpr (std::is_same_v<D, uint8_t> || std::is_same_v<D, unsigned int> ||
                       std::is_same_v<D, unsigned long> || std::is_same_v<D, unsigned long long>) {
    SVNode& n = ownNode();
    n = SVNode(SVKind::Int);
    n.i = static_cast<int64_t>(v);
  } else if constexpr (detail::is_text_v<D>) {
    SVNode& n = ownNode();
    n = SVNode(SVKind::Text);
    n.text = std::string(std::string_view(v));
  }
}

inline void SuperValue::fillFromRecord(const utils::Object& o, const utils::IFieldRecord& r) {
  for (const auto& f : r.FieldTable()) {
    if (!f.get) continue;
    utils::Any fv = f.get(o);
    storeKeyRules(Slot{this, true, f.name, 0}, fv, true, false);
  }
}

namespace detail {
bool childEquals(const SuperValue& n, const utils::Any& v);
}

// The first child whose node at the path equals the value.
template <class T>
SuperValue SuperValue::FindByChild(std::string_view path, const T& v) const {
  if (!val) return None();
  utils::Any want;
  if constexpr (std::is_same_v<std::decay_t<T>, SuperValue>) {
    for (size_t i = 0; i < val->members.size(); ++i) {
      if (!val->members[i].val) continue;
      SuperValue child(val->members[i].val);
      SuperValue n = child.ValueByPath(path);
      if (n.HasNode() && v.HasNode() && n.String() == v.String()) return child;
    }
    return None();
  } else if constexpr (std::is_same_v<std::decay_t<T>, SVTimePoint>) {
    want = utils::Any(utils::Time::UnixNano(detail::timePointNanos(v)));
  } else if constexpr (std::is_same_v<std::decay_t<T>, std::nullopt_t>) {
  } else {
    want = utils::Any(v);
  }
  for (size_t i = 0; i < val->members.size(); ++i) {
    if (!val->members[i].val) continue;
    SuperValue child(val->members[i].val);
    if (detail::childEquals(child.ValueByPath(path), want)) return child;
  }
  return None();
}

}  // namespace wrapper
