#pragma once
// Field access by name and by tag on records that describe their fields in
// declaration order (a table filled once per record type).
#include <functional>
#include <type_traits>
#include <variant>
#include <string>
#include <string_view>
#include <vector>

#include "utils/Any.h"
#include "utils/Error.h"

namespace utils {

struct FieldDesc {
  std::string name;
  std::string tag;  // entries key:"value" separated by blanks
  std::function<Any(const Object&)> get;
  std::function<Error(Object&, const Any&)> set;
};

// Offered by records whose fields can be reached by name.
class IFieldRecord {
 public:
  virtual ~IFieldRecord() = default;
  virtual const std::vector<FieldDesc>& FieldTable() const = 0;
};

// The value under key in a tag text; empty when the key is missing.
std::string TagLookup(std::string_view tag, std::string_view key);

// The name of the first field whose tag value under key is one of names.
std::string GetObjectFieldNameByTag(const Any& obj, const std::string& key, const std::vector<std::string>& names);
Any GetObjectVal(const Any& obj, const std::string& field, const Any& def);
Error SetObjectVal(const Any& obj, const std::string& field, const Any& v);

// Builds the field table of record type T: Add("Name", &T::Name, R"(json:"name")").
template <class T>
class FieldTableBuilder {
 public:
  template <class M>
  FieldTableBuilder& Add(std::string name, M T::*member, std::string tag = {}) {
    FieldDesc d;
    d.name = std::move(name);
    d.tag = std::move(tag);
    d.get = [member](const Object& o) { return Any(static_cast<const T&>(o).*member); };
    d.set = [member](Object& o, const Any& v) -> Error {
      // the value must be of the field's own kind
      Error e = NewError("value kind does not fit the field");
      if (Any(M{}).kind() != v.kind()) return e;
      std::visit(
          [&](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_convertible_v<X, M>) {
              static_cast<T&>(o).*member = M(x);
              e = Error();
            }
          },
          v.var());
      return e;
    };
    fields_.push_back(std::move(d));
    return *this;
  }
  std::vector<FieldDesc> Build() { return std::move(fields_); }

 private:
  std::vector<FieldDesc> fields_;
};

}  // namespace utils
