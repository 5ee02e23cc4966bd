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
#include <vector>

#include "MyProj/wrapper/SuperValueTexts.h"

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
  std::string text;                 // Text, Binary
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
  std::string AppendObjectFromByte(std::string_view bytes);
  std::pair<SuperValue, std::string> AppendObjectFromByteEx(std::string_view bytes);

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
  // Error text of opening or writing; empty on success.
  std::string SaveFile(const std::string& path, bool flag) const { return SaveFile2(path, flag, false); }
  std::string SaveFile2(const std::string& path, bool flag, bool escape) const;

  // ---- parsing into this value ----
  std::string JsonParserFromByte(std::string_view bytes);
  std::string JsonParserFromByte2(std::string_view bytes, bool, bool) { return JsonParserFromByte(bytes); }
  std::string JsonParserFromFile(const std::string& path);

  // Implementation helpers used by the templates.
  void setKeyNode(std::string_view key, SVNodePtr node);
  void setIndexNode(int64_t idx, SVNodePtr node);
  const SVNodePtr& placeKey(std::string_view key, SVKind kind);
  const SVNodePtr& placeIndex(int64_t idx, SVKind kind);
  SVNode& ownNode();
  template <class T> void storeUnderKey(std::string_view key, const T& v, bool from);
  template <class T> void storeAtIndex(int64_t idx, const T& v, bool from);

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
  std::string err;                  // empty on success
  bool ok() const { return err.empty(); }
};

// ---- constructors ----
SVParseResult NewSVFromBuf(std::string_view bytes);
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
// Parses one JSON text; returns the error text (empty on success).
std::string SVParseJson(std::string_view text, SVNodePtr& out);

// Text helpers shared by the getters and writers.
std::string SVFormatDouble(double d);         // shortest round-trip, no exponent
std::string SVLocalDateTime(int64_t ns);       // YYYY-MM-DD hh:mm:ss in local time
bool SVParseLocalDateTime(std::string_view s, int64_t& ns);  // the inverse, also YYYY-MM-DD

// Interfaces that plug-ins implement. Errors are texts, empty on success.
class IReloadConf {
 public:
  virtual ~IReloadConf() = default;
  virtual std::string ReloadConf(SuperValue conf) = 0;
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

// Storing a value under a key. `from` selects the rules of From (a single
// stays a single and a time point becomes a date-time).
template <class T>
void SuperValue::storeUnderKey(std::string_view key, const T& v, bool from) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, std::nullopt_t> || std::is_same_v<D, std::nullptr_t>) {
    return;
  } else if constexpr (detail::is_optional<D>::value) {
    if (v) storeUnderKey(key, *v, from);
  } else if constexpr (detail::is_shared_ptr<D>::value) {
    if (v) storeUnderKey(key, *v, from);
  } else if constexpr (std::is_same_v<D, bool>) {
    setKeyNode(key, v ? SVTrueNode() : SVFalseNode());
  } else if constexpr (std::is_same_v<D, double>) {
    placeKey(key, SVKind::Double)->d = v;
  } else if constexpr (std::is_same_v<D, float>) {
    if (from) placeKey(key, SVKind::Single)->f = v;
    else placeKey(key, SVKind::Double)->d = static_cast<double>(v);
  } else if constexpr (std::is_integral_v<D>) {
    placeKey(key, SVKind::Int)->i = static_cast<int64_t>(v);
  } else if constexpr (std::is_same_v<D, SVTimePoint>) {
    if (from) placeKey(key, SVKind::DateTime)->i = detail::timePointNanos(v);
    else placeKey(key, SVKind::Int)->i = detail::timePointSeconds(v);
  } else if constexpr (std::is_same_v<D, SuperValue>) {
    if (v.HasNode()) setKeyNode(key, v.Node());
  } else if constexpr (detail::is_text_v<D>) {
    placeKey(key, SVKind::Text)->text = std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<D, detail::Bytes>) {
    placeKey(key, SVKind::Binary)->text.assign(v.begin(), v.end());
  } else if constexpr (detail::is_vector<D>::value) {
    SuperValue a(placeKey(key, SVKind::Array));
    a.val->members.clear();
    // an element that is nothing is skipped, the later ones move up
    for (const auto& e : v) {
      using E = std::decay_t<decltype(e)>;
      if constexpr (detail::is_optional<E>::value) {
        if (e) a.storeAtIndex(-1, *e, true);
      } else if constexpr (detail::is_text_v<E>) {
        a.placeIndex(-1, SVKind::Text)->text = std::string(std::string_view(e));
      } else {
        a.storeAtIndex(-1, e, true);
      }
    }
  } else if constexpr (detail::is_map<D>::value) {
    SuperValue o(placeKey(key, SVKind::Object));
    for (const auto& [k, e] : v) o.storeUnderKey(detail::keyText(k), e, from);
  } else {
    static_assert(sizeof(D) == 0, "SuperValue cannot store this type");
  }
}

template <class T>
SuperValue& SuperValue::SetKeyValue(std::string_view key, const T& v) {
  storeUnderKey(key, v, false);
  return *this;
}

// Storing a value at an index. `inList` is set for the elements of a list
// stored under a key (a nothing there is skipped by the caller).
template <class T>
void SuperValue::storeAtIndex(int64_t idx, const T& v, bool inList) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, std::nullopt_t> || std::is_same_v<D, std::nullptr_t>) {
    if (!inList) placeIndex(idx, SVKind::Text)->text.clear();
  } else if constexpr (detail::is_optional<D>::value) {
    if (v) storeAtIndex(idx, *v, inList);
    else if (!inList) placeIndex(idx, SVKind::Text)->text.clear();
  } else if constexpr (std::is_same_v<D, bool>) {
    placeIndex(idx, v ? SVKind::True : SVKind::False);
  } else if constexpr (std::is_same_v<D, double>) {
    placeIndex(idx, SVKind::Double)->d = v;
  } else if constexpr (std::is_same_v<D, float>) {
    placeIndex(idx, SVKind::Single)->f = v;
  } else if constexpr (std::is_integral_v<D> && !(std::is_same_v<D, uint64_t> || std::is_same_v<D, unsigned long long>)) {
    placeIndex(idx, SVKind::Int)->i = static_cast<int64_t>(v);
  } else if constexpr (std::is_same_v<D, SVTimePoint>) {
    placeIndex(idx, SVKind::DateTime)->i = detail::timePointNanos(v);
  } else if constexpr (std::is_same_v<D, SuperValue>) {
    if (!v.HasNode()) {
      if (inList) return;
      throw std::invalid_argument("SetIndexValue: value without node");
    }
    setIndexNode(idx, v.Node());
  } else if constexpr (detail::is_text_v<D>) {
    placeIndex(idx, SVKind::Text)->text = std::string(std::string_view(v));
  } else if constexpr (std::is_integral_v<D>) {
    // unsigned 64-bit: written as its decimal text
    placeIndex(idx, SVKind::Text)->text = std::to_string(v);
  } else if constexpr (detail::is_vector<D>::value || detail::is_map<D>::value || std::is_same_v<D, detail::Bytes>) {
    // no index rule of its own: kept as the JSON text of the same value stored under a key
    SuperValue tmp;
    tmp.storeUnderKey("v", v, false);
    placeIndex(idx, SVKind::Text)->text = tmp.ValueByName("v").AsJSONBytesEx(false, false);
  } else {
    static_assert(sizeof(D) == 0, "SuperValue cannot store this type");
  }
}

template <class T>
SuperValue& SuperValue::SetIndexValue(int64_t idx, const T& v) {
  storeAtIndex(idx, v, false);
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

template <class T>
bool SuperValue::CheckSetValue(std::string_view key, const T& v) {
  using D = std::decay_t<T>;
  SuperValue cur = ValueByName(key);
  if (cur.HasNode()) {
    SVKind k = cur.Kind();
    bool same = false;
    if constexpr (std::is_same_v<D, bool>) {
      same = (k == SVKind::True && v) || (k == SVKind::False && !v);
    } else if constexpr (std::is_floating_point_v<D>) {
      same = (k == SVKind::Double || k == SVKind::Single) && cur.Float64() == static_cast<double>(v);
    } else if constexpr (std::is_integral_v<D>) {
      same = k == SVKind::Int && cur.Node()->i == static_cast<int64_t>(v);
    } else if constexpr (detail::is_text_v<D>) {
      same = k == SVKind::Text && cur.Node()->text == std::string_view(v);
    } else if constexpr (std::is_same_v<D, detail::Bytes>) {
      same = k == SVKind::Binary && cur.Node()->text == std::string(v.begin(), v.end());
    }
    if (same) return false;
  }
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
  } else if constexpr (detail::is_map<D>::value) {
    using K = typename D::key_type;
    if constexpr (detail::is_text_v<K>) {
      for (const auto& [k, e] : v) storeUnderKey(std::string_view(k), e, true);
    }
  } else if constexpr (detail::is_vector<D>::value && !std::is_same_v<D, detail::Bytes>) {
    SVNode& n = ownNode();
    if (n.kind != SVKind::Array) { n = SVNode(SVKind::Array); }
    int64_t i = 0;
    for (const auto& e : v) storeAtIndex(i++, e, false);
  } else if constexpr (std::is_same_v<D, uint8_t> || std::is_same_v<D, unsigned int> ||
                       std::is_same_v<D, unsigned long>) {
    SVNode& n = ownNode();
    n = SVNode(SVKind::Int);
    n.i = static_cast<int64_t>(v);
  } else if constexpr (detail::is_text_v<D>) {
    SVNode& n = ownNode();
    n = SVNode(SVKind::Text);
    n.text = std::string(std::string_view(v));
  }
}

template <class T>
SuperValue SuperValue::FindByChild(std::string_view path, const T& v) const {
  using D = std::decay_t<T>;
  if (!val) return None();
  for (size_t i = 0; i < val->members.size(); ++i) {
    const SVNodePtr& c = val->members[i].val;
    if (!c) continue;
    SuperValue child(c);
    SuperValue n = child.ValueByPath(path);
    bool eq = false;
    if constexpr (std::is_same_v<D, std::nullopt_t>) {
      eq = !n.HasNode();
    } else {
      if (!n.HasNode()) continue;
      if constexpr (std::is_same_v<D, bool>) eq = n.Bool() == v;
      else if constexpr (std::is_same_v<D, double>) eq = n.Float64() == v;
      else if constexpr (std::is_same_v<D, float>) eq = static_cast<float>(n.Float64()) == v;
      else if constexpr (std::is_integral_v<D>) eq = n.Int() == static_cast<int64_t>(v);
      else if constexpr (std::is_same_v<D, SVTimePoint>)
        eq = n.Kind() == SVKind::DateTime ? n.Node()->i == detail::timePointNanos(v)
             : n.Kind() == SVKind::Text ? [&] { int64_t ns; return SVParseLocalDateTime(n.Node()->text, ns) && ns == detail::timePointNanos(v); }()
             : false;
      else if constexpr (std::is_same_v<D, SuperValue>) eq = v.HasNode() && n.String() == v.String();
      else if constexpr (detail::is_text_v<D>) eq = n.String() == std::string_view(v);
    }
    if (eq) return child;
  }
  return None();
}

}  // namespace wrapper
