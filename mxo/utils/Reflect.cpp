/*
 * Finds fields of a record held in an Any by scanning its field table in declaration order, so the
 * first match wins. The object is probed for IFieldRecord first; one without it yields an empty
 * name, the default or an error.
 */
#include "utils/Reflect.h"

#include "utils/Format.h"
#include "utils/UtilsMsgs.h"

namespace utils {

// For the tag json:"id" db:"a\"b" the key db gives a"b. Parsing stops at the first malformed
// entry, so keys after it are not found.
std::string TagLookup(std::string_view tag, std::string_view key) {
  size_t i = 0;
  while (i < tag.size()) {
    while (i < tag.size() && tag[i] == ' ') ++i;
    size_t k = i;
    while (i < tag.size() && tag[i] > ' ' && tag[i] != ':' && tag[i] != '"' && tag[i] != 0x7f) ++i;
    if (i == k || i + 1 >= tag.size() || tag[i] != ':' || tag[i + 1] != '"') return std::string();
    std::string_view name = tag.substr(k, i - k);
    i += 2;
    std::string value;
    while (i < tag.size() && tag[i] != '"') {
      // A backslash is dropped and the next character kept as it is, so an escaped quote does not
      // end the value.
      if (tag[i] == '\\' && i + 1 < tag.size()) ++i;
      value += tag[i++];
    }
    if (i >= tag.size()) return std::string();
    ++i;
    if (name == key) return value;
  }
  return std::string();
}

namespace {
const IFieldRecord* RecordOf(const Any& obj) { return obj.Probe<IFieldRecord>(); }
}  // namespace

std::string GetObjectFieldNameByTag(const Any& obj, const std::string& key, const std::vector<std::string>& names) {
  const IFieldRecord* r = RecordOf(obj);
  if (!r) return std::string();
  for (const FieldDesc& f : r->FieldTable()) {
    std::string v = TagLookup(f.tag, key);
    // An empty value counts as a missing key, so an empty string in names matches nothing.
    if (v.empty()) continue;
    for (auto& n : names)
      if (n == v) return f.name;
  }
  return std::string();
}

Any GetObjectVal(const Any& obj, const std::string& field, const Any& def) {
  const IFieldRecord* r = RecordOf(obj);
  if (!r) return def;
  for (const FieldDesc& f : r->FieldTable())
    if (f.name == field) return f.get(*obj.Obj());
  return def;
}

Error SetObjectVal(const Any& obj, const std::string& field, const Any& v) {
  const IFieldRecord* r = RecordOf(obj);
  if (!r) return NewError(msgs::kObjNotRecord);
  for (const FieldDesc& f : r->FieldTable())
    if (f.name == field) return f.set(*obj.Obj(), v);
  return Errorf(msgs::kObjNoField, field);
}

}  // namespace utils
