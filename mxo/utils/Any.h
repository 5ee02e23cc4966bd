#pragma once
// A dynamically typed value: none, boolean, integers of 8 to 64 bits, floats,
// text, bytes, time, duration, list of values, or a shared object. Equality
// and hash go by kind and value, so the text "7" never equals the number 7.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "utils/TimeUtils.h"

namespace utils {

using Bytes = std::vector<uint8_t>;
class Any;
using AnyList = std::vector<Any>;

// Base of objects carried in an Any. An object may offer a text form of its
// own (HasText true, ToString the text); other capabilities are probed with
// dynamic_cast (ICompareLess, ...).
class Object {
 public:
  virtual ~Object() = default;
  virtual bool HasText() const { return false; }
  // the object's text; without a text form of its own, its type name
  virtual std::string ToString() const;
};

// Offered by objects that are listed in order.
class ICompareLess {
 public:
  virtual ~ICompareLess() = default;
  virtual bool CompareLess(const Any& other) const = 0;
};

std::string DemangledTypeName(const std::type_info& ti);

class Any {
 public:
  using Var = std::variant<std::monostate, bool, int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t,
                           uint32_t, uint64_t, float, double, std::string, Bytes, Time, Duration, AnyList,
                           std::shared_ptr<Object>>;
  enum Kind : uint8_t {
    kNone, kBool, kI8, kI16, kI32, kI64, kU8, kU16, kU32, kU64, kF32, kF64, kText, kBytes, kTime,
    kDuration, kList, kObject
  };

  Any() = default;
  Any(std::nullptr_t) {}
  Any(bool v) : v_(v) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Any(T v) {
    if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) == 1) v_ = int8_t(v);
      else if constexpr (sizeof(T) == 2) v_ = int16_t(v);
      else if constexpr (sizeof(T) == 4) v_ = int32_t(v);
      else v_ = int64_t(v);
    } else {
      if constexpr (sizeof(T) == 1) v_ = uint8_t(v);
      else if constexpr (sizeof(T) == 2) v_ = uint16_t(v);
      else if constexpr (sizeof(T) == 4) v_ = uint32_t(v);
      else v_ = uint64_t(v);
    }
  }
  Any(float v) : v_(v) {}
  Any(double v) : v_(v) {}
  Any(const char* s) : v_(std::string(s ? s : "")) {}
  Any(std::string s) : v_(std::move(s)) {}
  Any(std::string_view s) : v_(std::string(s)) {}
  Any(Bytes b) : v_(std::move(b)) {}
  Any(const Time& t) : v_(t) {}
  Any(Duration d) : v_(d) {}
  Any(AnyList l) : v_(std::move(l)) {}
  template <typename T, std::enable_if_t<std::is_base_of_v<Object, T>, int> = 0>
  Any(std::shared_ptr<T> p) {
    if (p) v_ = std::shared_ptr<Object>(std::move(p));
  }

  Kind kind() const { return Kind(v_.index()); }
  bool IsNone() const { return v_.index() == kNone; }
  bool IsText() const { return v_.index() == kText; }
  bool IsSignedInt() const { auto k = kind(); return k >= kI8 && k <= kI64; }
  bool IsUnsignedInt() const { auto k = kind(); return k >= kU8 && k <= kU64; }
  bool IsInt() const { return IsSignedInt() || IsUnsignedInt(); }
  bool IsFloat() const { return kind() == kF32 || kind() == kF64; }
  template <typename T> const T* Get() const { return std::get_if<T>(&v_); }
  template <typename T> T* Get() { return std::get_if<T>(&v_); }
  const Var& var() const { return v_; }
  Object* Obj() const {
    auto p = std::get_if<std::shared_ptr<Object>>(&v_);
    return p ? p->get() : nullptr;
  }
  const std::shared_ptr<Object>* ObjPtr() const { return std::get_if<std::shared_ptr<Object>>(&v_); }
  // probe an optional capability of the object held
  template <typename I> I* Probe() const { return dynamic_cast<I*>(Obj()); }

  // the general text form (numbers in decimal, floats shortest, texts as they
  // are, an object's own text, an error's message, lists as [a b])
  std::string Text() const;
  // integers as signed/unsigned 64 bits (false when not an integer)
  bool AsInt64(int64_t& out) const;
  bool AsUint64(uint64_t& out) const;

  bool operator==(const Any& o) const { return v_ == o.v_; }
  size_t Hash() const;

 private:
  Var v_;
};

// kind names for diagnostics ("string", "int32", ...)
const char* KindName(Any::Kind k);

}  // namespace utils

template <> struct std::hash<utils::Any> {
  size_t operator()(const utils::Any& a) const { return a.Hash(); }
};
