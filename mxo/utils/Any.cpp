#include "utils/Any.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace utils {

std::string DemangledTypeName(const std::type_info& ti) {
  int status = 0;
  char* d = abi::__cxa_demangle(ti.name(), nullptr, nullptr, &status);
  std::string s = (status == 0 && d) ? d : ti.name();
  std::free(d);
  return s;
}

std::string Object::ToString() const { return DemangledTypeName(typeid(*this)); }

namespace {
template <typename F> std::string FloatText(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return fmt::format("{}", v);
}
}  // namespace

std::string Any::Text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "<nil>";
        else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
        else if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, int16_t> ||
                           std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>)
          return std::to_string(int64_t(v));
        else if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> ||
                           std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>)
          return std::to_string(uint64_t(v));
        else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) return FloatText(v);
        else if constexpr (std::is_same_v<T, std::string>) return v;
        else if constexpr (std::is_same_v<T, Bytes>) return std::string(v.begin(), v.end());
        else if constexpr (std::is_same_v<T, Time>) return v.String();
        else if constexpr (std::is_same_v<T, Duration>) return DurationText(v);
        else if constexpr (std::is_same_v<T, AnyList>) {
          std::string s = "[";
          for (size_t i = 0; i < v.size(); ++i) {
            if (i) s += ' ';
            s += v[i].Text();
          }
          return s + "]";
        } else {
          return v ? v->ToString() : "<nil>";
        }
      },
      v_);
}

bool Any::AsInt64(int64_t& out) const {
  switch (kind()) {
    case kI8: out = *Get<int8_t>(); return true;
    case kI16: out = *Get<int16_t>(); return true;
    case kI32: out = *Get<int32_t>(); return true;
    case kI64: out = *Get<int64_t>(); return true;
    case kU8: out = *Get<uint8_t>(); return true;
    case kU16: out = *Get<uint16_t>(); return true;
    case kU32: out = *Get<uint32_t>(); return true;
    case kU64: out = int64_t(*Get<uint64_t>()); return true;
    default: return false;
  }
}

bool Any::AsUint64(uint64_t& out) const {
  int64_t v;
  if (kind() == kU64) {
    out = *Get<uint64_t>();
    return true;
  }
  if (!AsInt64(v)) return false;
  out = uint64_t(v);
  return true;
}

size_t Any::Hash() const {
  size_t h = std::visit(
      [](const auto& v) -> size_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return 0;
        else if constexpr (std::is_same_v<T, Bytes>)
          return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
        else if constexpr (std::is_same_v<T, Time>)
          return std::hash<int64_t>()(v.UnixSec()) ^ (std::hash<int32_t>()(v.Nanosecond()) << 1);
        else if constexpr (std::is_same_v<T, Duration>) return std::hash<int64_t>()(v.ns);
        else if constexpr (std::is_same_v<T, AnyList>) {
          size_t x = 0x9e3779b97f4a7c15ULL;
          for (const auto& e : v) x = (x ^ e.Hash()) * 1099511628211ULL;
          return x;
        } else return std::hash<T>()(v);
      },
      v_);
  return h ^ (size_t(v_.index()) * 0x9e3779b97f4a7c15ULL);
}

const char* KindName(Any::Kind k) {
  static const char* const kNames[] = {"nil",    "bool",    "int8",   "int16",    "int32", "int64",
                                       "uint8",  "uint16",  "uint32", "uint64",   "float32", "float64",
                                       "string", "[]uint8", "time",   "duration", "list",  "object"};
  return k <= Any::kObject ? kNames[k] : "?";
}

}  // namespace utils
