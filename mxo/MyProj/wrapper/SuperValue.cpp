// SuperValue: lookups, typed getters, setters, merge, walks and output.
#include "MyProj/wrapper/SuperValue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "utils/JSONBuilder.h"
#include "utils/FileUtils.h"
#include "utils/StrUtils.h"

namespace wrapper {

// Null, true and false are one shared node each for the whole process, built on first use. Many
// trees point to the same node, so writing to it would change them all. Code that writes must
// first put a private node in its place, as ownNode, placeKey and placeIndex do.
const SVNodePtr& SVNullNode() {
  static const SVNodePtr n = std::make_shared<SVNode>(SVKind::Null);
  return n;
}
const SVNodePtr& SVTrueNode() {
  static const SVNodePtr n = std::make_shared<SVNode>(SVKind::True);
  return n;
}
const SVNodePtr& SVFalseNode() {
  static const SVNodePtr n = std::make_shared<SVNode>(SVKind::False);
  return n;
}
// The test is by address, not by kind. A node of kind Null that ownNode made is private and may be
// written, and this returns false for it.
bool SVIsConstNode(const SVNode* n) {
  return n == SVNullNode().get() || n == SVTrueNode().get() || n == SVFalseNode().get();
}

namespace {

// Every kind other than True and False falls to the null node, so callers check isConstKind first.
const SVNodePtr& constFor(SVKind k) {
  switch (k) {
    case SVKind::True: return SVTrueNode();
    case SVKind::False: return SVFalseNode();
    default: return SVNullNode();
  }
}
bool isConstKind(SVKind k) { return k == SVKind::Null || k == SVKind::True || k == SVKind::False; }

SVNodePtr newNode(SVKind k) { return isConstKind(k) ? constFor(k) : std::make_shared<SVNode>(k); }

// Changes the node in place, so every handle to it sees the new kind and the old content is gone.
// It must not be given one of the shared constants. Clearing a vector keeps its capacity, so the
// reserve happens just for nodes that had little room.
void convertTo(SVNode& n, SVKind k) {
  n.members.clear();
  n.text.clear();
  n.i = 0;
  n.kind = k;
  if ((k == SVKind::Object || k == SVKind::Array) && n.members.capacity() < 8) n.members.reserve(8);
}

// Gives at least one part, which lets forcedWalk use parts.back() unchecked: "" yields one empty
// part and "a..b" yields "a", "" and "b". The parts are views into path, so its text must outlive
// them.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

// An index as a path part spells it: optional "-" and decimal digits only.
// Out-of-range values saturate (they reach no element).
bool parseIndex(std::string_view s, int64_t& out) {
  size_t k = 0;
  bool neg = false;
  if (k < s.size() && s[k] == '-') {
    neg = true;
    ++k;
  }
  // Rejects both the empty text and a lone "-". As with the other failures, out is left as it was.
  if (k == s.size()) return false;
  int64_t v = 0;
  bool sat = false;
  // The loop goes on after saturation so that a later character that is no digit still rejects the
  // text.
  for (; k < s.size(); ++k) {
    char c = s[k];
    if (c < '0' || c > '9') return false;
    if (!sat) {
      // Tests before multiplying, since signed overflow is undefined. With v = 922337203685477580
      // the digit 7 still fits and gives the int64 maximum, while the digit 8 saturates.
      if (v > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) sat = true;
      else v = v * 10 + (c - '0');
    }
  }
  if (sat) v = std::numeric_limits<int64_t>::max();
  // v is at most the int64 maximum, so negating it can't overflow.
  out = neg ? -v : v;
  return true;
}

// Returns the slot inside the parent, not a copy, so the pointer holds until the parent's member
// list changes. A missing child and a slot without a node both give null, and so does a parent
// that is a scalar.
const SVNodePtr* stepNode(const SVNode* n, std::string_view part) {
  if (!n) return nullptr;
  if (n->kind == SVKind::Object) {
    for (const auto& m : n->members)
      if (m.key == part) return m.val ? &m.val : nullptr;
    return nullptr;
  }
  if (n->kind == SVKind::Array) {
    int64_t idx = 0;
    if (!parseIndex(part, idx)) return nullptr;
    // A negative index reaches nothing here; it does not count from the end.
    if (idx < 0 || idx >= static_cast<int64_t>(n->members.size())) return nullptr;
    const SVNodePtr& e = n->members[static_cast<size_t>(idx)].val;
    return e ? &e : nullptr;
  }
  return nullptr;
}

// ---- text readers ----

bool parseSignedDecimal(std::string_view s, bool allowPlus, int64_t& v) {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = b + s.size();
  // from_chars takes a minus but no plus, so the plus is stepped over by hand. The check after it
  // stops "+-5" from being read as -5.
  if (*b == '+') {
    if (!allowPlus) return false;
    ++b;
    if (b == e || *b == '-') return false;
  }
  auto r = std::from_chars(b, e, v);
  // The whole text must be used and fit 64 bits, so "12a", " 12" and "9223372036854775808" fail.
  // For "12a" v already holds 12, so callers must ignore v on false.
  return r.ec == std::errc() && r.ptr == e;
}

// Decimal with an optional sign within the 32-bit range.
bool parseInt32Text(std::string_view s, int64_t& v) {
  // Reading in 64 bits first lets "3000000000" be rejected by the range check. v is written on
  // success alone.
  int64_t x = 0;
  if (!parseSignedDecimal(s, true, x)) return false;
  if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max()) return false;
  v = x;
  return true;
}

int64_t strToInt64Def(std::string_view s, int64_t def) { return utils::StrToInt64Def(s, def); }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    char x = a[k], y = b[k];
    // Folds ASCII letters only, so the result doesn't depend on the locale.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The usual floating-point text form: optional sign, decimal or the words
// inf, infinity and nan; no blanks.
template <class F>
bool parseFloatText(std::string_view s, F& out) {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = b + s.size();
  bool neg = false;
  if (*b == '+' || *b == '-') {
    neg = *b == '-';
    ++b;
    // Without this check "+-1" would pass, because from_chars accepts a minus of its own.
    if (b == e || *b == '+' || *b == '-') return false;
  }
  F v{};
  auto r = std::from_chars(b, e, v, std::chars_format::general);
  // A value out of range for F fails too: "1e39" is an error for float but a valid double. The
  // caller then uses its default.
  if (r.ec != std::errc() || r.ptr != e) return false;
  out = neg ? -v : v;
  return true;
}

// Number text of a node: -digits[.digits][e[+-]digits], or inf/nan in any
// case; anything else is 0.
double numberText(std::string_view s) {
  // Stricter than parseFloatText and without a default: "+5", ".5", "1e" and " 1" all give 0. The
  // scan checks the form first, then from_chars converts the part after the sign.
  std::string_view t = s;
  bool neg = false;
  if (!t.empty() && t[0] == '-') {
    neg = true;
    t.remove_prefix(1);
  }
  if (equalsIgnoreCase(t, "inf") || equalsIgnoreCase(t, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equalsIgnoreCase(t, "nan")) return std::numeric_limits<double>::quiet_NaN();
  size_t k = 0;
  size_t d0 = k;
  while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
  if (k == d0) return 0;
  if (k < t.size() && t[k] == '.') {
    ++k;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
  }
  if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
    ++k;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
    size_t x0 = k;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
    if (k == x0) return 0;
  }
  if (k != t.size()) return 0;
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars leaves v unchanged when out of range; strtod gives infinity for "1e999" and a value
  // at or near zero for "1e-999".
  if (r.ec == std::errc::result_out_of_range) v = std::strtod(std::string(t).c_str(), nullptr);
  return neg ? -v : v;
}

int64_t truncToInt64(double d, int64_t def) {
  if (std::isnan(d)) return def;
  // The literal rounds to 2^63, which is one more than int64 can hold, so >= is needed. Casting a
  // double outside the range would be undefined. Inside the range the fraction is dropped: -2.7
  // gives -2.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// ---- node rules ----

int64_t intOfNode(const SVNode* n, int64_t def) {
  if (!n) return def;
  switch (n->kind) {
    case SVKind::Text: {
      int64_t v = 0;
      // No plus and no fraction here: "+5" and "12.5" give def. Null, Binary and containers also
      // end at def.
      return parseSignedDecimal(n->text, false, v) ? v : def;
    }
    case SVKind::Int:
    case SVKind::DateTime: return n->i;
    case SVKind::Single: return truncToInt64(n->f, def);
    case SVKind::Double: return truncToInt64(n->d, def);
    case SVKind::True: return 1;
    case SVKind::False: return 0;
    default: return def;
  }
}

double numberOfNode(const SVNode* n, double def) {
  if (!n) return def;
  switch (n->kind) {
    // Text that is no number gives 0, not def. Getters that want the default for such text read it
    // with parseFloatText before they come here.
    case SVKind::Text: return numberText(n->text);
    case SVKind::Int:
    case SVKind::DateTime: return static_cast<double>(n->i);
    case SVKind::Single: return n->f;
    case SVKind::Double: return n->d;
    case SVKind::True: return 1;
    case SVKind::False: return 0;
    default: return def;
  }
}

// Numbers are true above zero, so -1 is false. Text is true just for the word "true" in any case,
// so "1" is false; AsBool reads text by another rule.
bool truthOfNode(const SVNode* n) {
  if (!n) return false;
  switch (n->kind) {
    case SVKind::Int:
    case SVKind::DateTime: return n->i > 0;
    case SVKind::Single: return n->f > 0;
    case SVKind::Double: return n->d > 0;
    case SVKind::Text: return equalsIgnoreCase(n->text, "true");
    case SVKind::True: return true;
    default: return false;
  }
}

// The value of a JSON number's text exactly, in the form SVFormatDouble
// gives (no exponent, no trailing zeros): the digits of 0.9999999999999999999
// stay. A text whose form would run past 1100 characters stays as written.
std::string exactDecimalText(const std::string& t) {
  SVExactNumber x;
  if (!SVReadExactNumber(t, x)) return t;
  // Zero is handled here because SVPlainDecimal drops its sign: "-0.00" becomes "-0".
  if (x.digits.empty()) return x.neg ? "-0" : "0";
  // Bounds the zeros that SVPlainDecimal may have to write: "1e2000" has one digit and exponent
  // 2000, so it stays as written.
  if (static_cast<int64_t>(x.digits.size()) + std::max<int64_t>(x.exp, -x.exp) > 1100) return t;
  return SVPlainDecimal(x);
}

// A missing node gives an empty text but a null node gives "null", and the tests for empty fields
// rest on that difference.
std::string textOfNode(const SVNode* n) {
  if (!n) return {};
  switch (n->kind) {
    case SVKind::Text: return n->text;
    case SVKind::Int: return std::to_string(n->i);
    case SVKind::Single: return SVFormatDouble(static_cast<double>(n->f));
    // A Double may carry the number's original text, which is more exact than d. The setters clear
    // it, and then the text is made from d.
    case SVKind::Double: return n->text.empty() ? SVFormatDouble(n->d) : exactDecimalText(n->text);
    case SVKind::DateTime: return SVLocalDateTime(n->i);
    case SVKind::Null: return "null";
    case SVKind::True: return "true";
    case SVKind::False: return "false";
    case SVKind::Binary: {
      static const char hex[] = "0123456789ABCDEF";
      std::string t = "Bin(";
      // Shows at most the first 12 bytes, two hex digits each, with nothing to mark that more
      // follow. The byte 0xAB is written as "AB".
      for (size_t k = 0; k < n->text.size() && k < 12; ++k) {
        unsigned char c = static_cast<unsigned char>(n->text[k]);
        t += hex[c >> 4];
        t += hex[c & 15];
      }
      t += ')';
      return t;
    }
    case SVKind::Object:
    case SVKind::Array: {
      std::string out;
      out.reserve(256);
      SVWriteOptions o;
      o.pretty = true;
      SVWriteJson(n, o, out);
      return out;
    }
  }
  return {};
}

bool isText(const SVNode* n) { return n && n->kind == SVKind::Text; }

utils::Time localTime(int64_t y, int mon, int d) {
  return utils::Time::FromCivil(y, mon, d, 0, 0, 0, 0, utils::Location::Local());
}

utils::Time dateTimeOfNode(const SVNode* n, const utils::Time& def) {
  if (!n) return def;
  switch (n->kind) {
    // The default has two uses: its location is passed for reading the text, and it is itself the
    // fallback.
    case SVKind::Text: return utils::TryStrToTime(n->text, def.Loc(), def);
    case SVKind::Int: return utils::LocationCopy(utils::Time::Unix(n->i, 0, utils::Location::UTC()), def);
    case SVKind::Single:
    case SVKind::Double: {
      // a day count from 1899-12-30 local time, the fraction cut to the millisecond
      double d = n->kind == SVKind::Single ? static_cast<double>(n->f) : n->d;
      if (!std::isfinite(d) || std::fabs(d) > 1e8) return def;
      // Example: 2.75 is 2 days and 0.75 * 86400000 = 64800000 ms, which is 18 hours. For a
      // negative count trunc goes toward zero and the fraction is negative as well, so both parts
      // move the time back.
      double days = std::trunc(d);
      int64_t ms = static_cast<int64_t>((d - days) * 86400000.0);
      int64_t ns = static_cast<int64_t>(days) * 86400LL * 1000000000LL + ms * 1000000LL;
      return localTime(1899, 12, 30).Add(utils::Duration(ns));
    }
    case SVKind::DateTime: {
      // The stored nanoseconds are cut to whole milliseconds: 1234567890 becomes 1234000000.
      int64_t ns = n->i - n->i % 1000000;
      return utils::Time::UnixNano(ns, utils::Location::Local());
    }
    // Null, booleans, Binary and containers give this fixed day, not def. The default is for a
    // missing node, unreadable text and a day count that is out of bounds.
    default: return localTime(1899, 12, 29);
  }
}

utils::Any plainOfNode(const SVNode* n) {
  if (!n) return utils::Any();
  switch (n->kind) {
    case SVKind::Null: return utils::Any();
    case SVKind::True: return utils::Any(true);
    case SVKind::False: return utils::Any(false);
    case SVKind::Int: return utils::Any(static_cast<int64_t>(n->i));
    case SVKind::Single: return utils::Any(static_cast<double>(n->f));
    case SVKind::Double: {
      // a whole number past int64 but within 64 unsigned bits keeps every digit
      uint64_t u = 0;
      const char* b = n->text.data();
      const char* e = b + n->text.size();
      // The whole text must be digits: "18446744073709551615" comes back as an unsigned number,
      // while "1.5" stops at the point and falls through to the double.
      if (!n->text.empty() && n->text[0] != '-') {
        auto r = std::from_chars(b, e, u);
        if (r.ec == std::errc() && r.ptr == e) return utils::Any(u);
      }
      return utils::Any(n->d);
    }
    case SVKind::Text: return utils::Any(n->text);
    case SVKind::Binary: return utils::Any(utils::Bytes(n->text.begin(), n->text.end()));
    case SVKind::DateTime: return utils::Any(dateTimeOfNode(n, utils::Time()));
    case SVKind::Object:
    case SVKind::Array: {
      // Containers are handed out as JSON text, not as a nested structure.
      std::string out;
      SVWriteOptions o;
      o.plainDates = true;
      SVWriteJson(n, o, out);
      return utils::Any(std::move(out));
    }
  }
  return utils::Any();
}

}  // namespace

// Splits a number into sign, digits and a power of ten, so that its value is digits * 10^exp.
// Example: "12.50" gives digits "1250" and exp -2; dropping the trailing zero leaves "125" and exp
// -1. When it returns false, x may be half filled.
bool SVReadExactNumber(std::string_view t, SVExactNumber& x) {
  x = SVExactNumber{};
  size_t i = 0;
  if (i < t.size() && t[i] == '-') {
    x.neg = true;
    ++i;
  }
  int64_t frac = 0;
  bool dot = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      dot = true;
      continue;
    }
    if (t[i] < '0' || t[i] > '9') return false;
    // Leading zeros are not stored, but those after the point still count in frac: "0.05" gives
    // digits "5" and exp -2.
    if (!(x.digits.empty() && t[i] == '0')) x.digits += t[i];
    if (dot) ++frac;
  }
  int64_t e = 0;
  if (i < t.size()) {
    ++i;
    const bool eneg = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    for (; i < t.size(); ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      // Growth stops once e reaches a million, so e stays below ten million and can't overflow
      // however long the exponent is.
      if (e < 1000000) e = e * 10 + (t[i] - '0');  // any more is far beyond every form
    }
    if (eneg) e = -e;
  }
  x.exp = e - frac;
  while (!x.digits.empty() && x.digits.back() == '0') {
    x.digits.pop_back();
    ++x.exp;
  }
  // Gives zero a single form whatever its scale; its sign is kept.
  if (x.digits.empty()) x.exp = 0;
  return true;
}

// Places the point by exp. With digits "125", exp 2 gives "12500", exp -1 gives "12.5" and exp -5
// gives "0.00125". The result grows with exp, so a caller must bound it first, as exactDecimalText
// does.
std::string SVPlainDecimal(const SVExactNumber& x) {
  if (x.digits.empty()) return "0";
  const int64_t n = static_cast<int64_t>(x.digits.size());
  std::string out = x.neg ? "-" : "";
  if (x.exp >= 0) {
    out += x.digits;
    out.append(static_cast<size_t>(x.exp), '0');
  } else if (n > -x.exp) {
    out += x.digits.substr(0, static_cast<size_t>(n + x.exp));
    out += '.';
    out += x.digits.substr(static_cast<size_t>(n + x.exp));
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-x.exp - n), '0');
    out += x.digits;
  }
  return out;
}

namespace detail {

std::string anyText(const utils::Any& v) { return utils::GetStrValue(v, ""); }

// The type of v decides how the node is read: the text "12" equals the integer 12, and the number
// 5 equals true. A missing child equals just an empty Any, and a null node does not equal it.
bool childEquals(const SuperValue& nv, const utils::Any& v) {
  const SVNode* n = nv.Node().get();
  if (!n) return v.IsNone();
  if (v.IsNone()) return false;
  if (const bool* b = v.Get<bool>()) return truthOfNode(n) == *b;
  if (const double* d = v.Get<double>()) return numberOfNode(n, 0) == *d;
  if (const float* f = v.Get<float>()) return static_cast<float>(numberOfNode(n, 0)) == *f;
  if (v.IsSignedInt()) {
    int64_t x = 0;
    v.AsInt64(x);
    return intOfNode(n, 0) == x;
  }
  if (v.IsUnsignedInt()) {
    uint64_t x = 0;
    v.AsUint64(x);
    return static_cast<uint64_t>(intOfNode(n, 0)) == x;
  }
  if (const utils::Time* t = v.Get<utils::Time>()) {
    // Text is read as UTC. Kinds other than Text and DateTime keep the empty time, so they match
    // only that.
    utils::Time mine = utils::EmptyTime();
    if (n->kind == SVKind::Text) mine = utils::TryStrToTime(n->text, utils::Location::UTC(), utils::EmptyTime());
    else if (n->kind == SVKind::DateTime) mine = utils::Time::UnixNano(n->i, utils::Location::Local());
    return mine == *t;
  }
  if (const std::string* s = v.Get<std::string>()) return textOfNode(n) == *s;
  return false;
}

}  // namespace detail

// ====================================================================== model

SuperValue::SuperValue() : val(std::make_shared<SVNode>(SVKind::Object)) {}
// For Null, True and False the new value points to the shared constant; the first write through
// ownNode gives it a private node.
SuperValue::SuperValue(SVKind kind) : val(newNode(kind)) {}

// Every write to this value's own node starts here. A value without a node becomes an empty
// object, and a shared constant is swapped for a private node of the same kind. The swap is in
// this handle alone: a tree that holds the constant keeps it.
SVNode& SuperValue::ownNode() {
  if (!val) {
    val = std::make_shared<SVNode>(SVKind::Object);
    detached_ = false;
  } else if (SVIsConstNode(val.get())) {
    val = std::make_shared<SVNode>(val->kind);
  }
  return *val;
}

// ====================================================================== lookups

SuperValue SuperValue::ValueByName(std::string_view key) const {
  // The result shares the node with the tree, so changes made in that node are seen in the tree.
  // On an array the key is read as an index.
  const SVNodePtr* p = stepNode(val.get(), key);
  return p ? SuperValue(*p) : None();
}

// Each part is a key in an object or an index in an array, so "a.0.b" takes member a, its first
// element, then member b. A key that contains a dot can't be reached this way; ValueByPathEx takes
// the parts ready split.
SuperValue SuperValue::ValueByPath(std::string_view path) const {
  if (!val) return None();
  // cur points at slots inside the tree and takes no ownership, which holds as nothing changes the
  // tree during the walk.
  const SVNodePtr* cur = &val;
  for (std::string_view part : splitPath(path)) {
    cur = stepNode(cur->get(), part);
    if (!cur) return None();
  }
  return SuperValue(*cur);
}

SuperValue SuperValue::ValueByPathEx(const std::vector<std::string>& parts) const {
  if (!val) return None();
  const SVNodePtr* cur = &val;
  // With no parts the loop doesn't run and the value itself is returned.
  for (const auto& part : parts) {
    cur = stepNode(cur->get(), part);
    if (!cur) return None();
  }
  return SuperValue(*cur);
}

// Works on objects too, in member order. A miss returns Detached(), where the lookups by name and
// path return None().
SuperValue SuperValue::ValueByIndex(int64_t idx) const {
  if (!val || (val->kind != SVKind::Object && val->kind != SVKind::Array)) return Detached();
  if (idx < 0 || idx >= static_cast<int64_t>(val->members.size())) return Detached();
  const SVNodePtr& e = val->members[static_cast<size_t>(idx)].val;
  return e ? SuperValue(e) : Detached();
}

std::string SuperValue::KeyNameByIndex(int64_t idx) const {
  if (!val || val->kind != SVKind::Object) return {};
  if (idx < 0 || idx >= static_cast<int64_t>(val->members.size())) return {};
  return val->members[static_cast<size_t>(idx)].key;
}

int64_t SuperValue::Count() const {
  if (!val || (val->kind != SVKind::Object && val->kind != SVKind::Array)) return 0;
  return static_cast<int64_t>(val->members.size());
}

// ====================================================================== callbacks

bool SuperValue::CheckExistsStrFunc(std::string_view path, const std::function<void(const std::string&)>& cb) const {
  // Here an existing but empty text still reaches the callback. CheckStrFunc skips it.
  SuperValue n = ValueByPath(path);
  if (!n.HasNode()) return false;
  cb(n.String());
  return true;
}

bool SuperValue::CheckStrFunc(std::string_view path, const std::function<void(const std::string&)>& cb) const {
  SuperValue n = ValueByPath(path);
  std::string t = n.HasNode() ? n.String() : std::string();
  if (t.empty()) return false;
  cb(t);
  return true;
}

bool SuperValue::CheckExistsIntFunc(std::string_view path, const std::function<void(int64_t)>& cb) const {
  SuperValue n = ValueByPath(path);
  if (!n.HasNode()) return false;
  cb(intOfNode(n.val.get(), 0));
  return true;
}

// ====================================================================== getters

std::string SuperValue::AsString(std::string_view key, std::string_view def) const {
  SuperValue n = ValueByName(key);
  return n.HasNode() ? textOfNode(n.val.get()) : std::string(def);
}

// The default also replaces a text that exists but is empty; AsString uses it for a missing member
// alone.
std::string SuperValue::StringByNameEmpty(std::string_view key, std::string_view def) const {
  std::string t = AsString(key, def);
  return t.empty() ? std::string(def) : t;
}

std::string SuperValue::StringByPath(std::string_view path, std::string_view def) const {
  SuperValue n = ValueByPath(path);
  return n.HasNode() ? textOfNode(n.val.get()) : std::string(def);
}

std::string SuperValue::AsStringByIndex(int64_t idx, std::string_view def) const {
  SuperValue n = ValueByIndex(idx);
  return n.HasNode() ? textOfNode(n.val.get()) : std::string(def);
}

// The 32-bit limit applies to text alone: the text "3000000000" gives def, but a stored integer
// 3000000000 is returned whole. A null or a container gives def here, whereas AsIntByIndex gives 0
// for them.
int64_t SuperValue::AsInt(std::string_view key, int64_t def) const {
  SuperValue n = ValueByName(key);
  if (!n.HasNode()) return def;
  if (isText(n.val.get())) {
    int64_t v = 0;
    return parseInt32Text(n.val->text, v) ? v : def;
  }
  return intOfNode(n.val.get(), def);
}

int64_t SuperValue::AsIntByIndex(int64_t idx, int64_t def) const {
  SuperValue n = ValueByIndex(idx);
  if (!n.HasNode()) return def;
  if (isText(n.val.get())) {
    int64_t v = 0;
    return parseInt32Text(n.val->text, v) ? v : def;
  }
  return intOfNode(n.val.get(), 0);
}

int64_t SuperValue::IntByPath(std::string_view path, int64_t def) const {
  SuperValue n = ValueByPath(path);
  // Text takes the node rule here, not the 32-bit one: "3000000000" is returned and "+5" gives
  // def, the reverse of AsInt.
  return n.HasNode() ? intOfNode(n.val.get(), def) : def;
}

int64_t SuperValue::AsInt64(std::string_view key, int64_t def) const {
  SuperValue n = ValueByName(key);
  if (!n.HasNode()) return def;
  if (isText(n.val.get())) return strToInt64Def(n.val->text, def);
  // Text has been dealt with above, so a member that exists but holds no number, such as null or
  // an object, gives 0. The default is left for a missing member and unreadable text.
  return intOfNode(n.val.get(), 0);
}

int64_t SuperValue::Int64ByPath(std::string_view path, int64_t def) const {
  SuperValue n = ValueByPath(path);
  if (!n.HasNode()) return def;
  if (isText(n.val.get())) return strToInt64Def(n.val->text, def);
  return intOfNode(n.val.get(), 0);
}

int64_t SuperValue::AsInt64ByIndex(int64_t idx, int64_t def) const {
  SuperValue n = ValueByIndex(idx);
  if (!n.HasNode()) return def;
  if (isText(n.val.get())) return strToInt64Def(n.val->text, def);
  return intOfNode(n.val.get(), 0);
}

bool SuperValue::AsBool(std::string_view key, bool def) const {
  SuperValue n = ValueByName(key);
  if (!n.HasNode()) return def;
  // Text goes through StrToBool with the default, not through truthOfNode, which would know just
  // the word "true".
  if (isText(n.val.get())) return utils::StrToBool(n.val->text, def);
  return truthOfNode(n.val.get());
}

bool SuperValue::AsBoolByIndex(int64_t idx, bool def) const {
  SuperValue n = ValueByIndex(idx);
  if (!n.HasNode()) return def;
  if (isText(n.val.get())) return utils::StrToBool(n.val->text, def);
  return truthOfNode(n.val.get());
}

bool SuperValue::BoolByName(std::string_view key, bool def) const {
  SuperValue n = ValueByName(key);
  // Turns any kind into text before judging it, so the number 5 is read as "5". AsBool asks
  // instead whether a number is above zero.
  return n.HasNode() ? utils::StrToBool(textOfNode(n.val.get()), def) : def;
}

bool SuperValue::BoolByPath(std::string_view path, bool def) const {
  SuperValue n = ValueByPath(path);
  return n.HasNode() ? utils::StrToBool(textOfNode(n.val.get()), def) : def;
}

float SuperValue::AsFloat32(std::string_view key, float def) const {
  SuperValue n = ValueByName(key);
  if (!n.HasNode()) return def;
  // Text is parsed here so that a bad one gives def; numberOfNode would turn it into 0.
  if (isText(n.val.get())) {
    float f = 0;
    return parseFloatText(n.val->text, f) ? f : def;
  }
  return static_cast<float>(numberOfNode(n.val.get(), 0));
}

float SuperValue::Float32ByPath(std::string_view path, float def) const {
  SuperValue n = ValueByPath(path);
  if (!n.HasNode()) return def;
  if (isText(n.val.get())) {
    float f = 0;
    return parseFloatText(n.val->text, f) ? f : def;
  }
  return static_cast<float>(numberOfNode(n.val.get(), 0));
}

double SuperValue::AsFloat64(std::string_view key, double def) const {
  SuperValue n = ValueByName(key);
  if (!n.HasNode()) return def;
  if (isText(n.val.get())) {
    double d = 0;
    return parseFloatText(n.val->text, d) ? d : def;
  }
  return numberOfNode(n.val.get(), 0);
}

double SuperValue::Float64ByPath(std::string_view path, double def) const {
  SuperValue n = ValueByPath(path);
  if (!n.HasNode()) return def;
  if (isText(n.val.get())) {
    double d = 0;
    return parseFloatText(n.val->text, d) ? d : def;
  }
  return numberOfNode(n.val.get(), 0);
}

// Everything goes through the text form, so a member that is true reads as "true" and gives def,
// where Float32ByPath gives 1.
float SuperValue::AsFloatByPath(std::string_view path, float def) const {
  SuperValue n = ValueByPath(path);
  std::string t = n.HasNode() ? textOfNode(n.val.get()) : std::string();
  float f = 0;
  return parseFloatText(t, f) ? f : def;
}

float SuperValue::AsFloat32ByIndex(int64_t idx, float def) const {
  SuperValue n = ValueByIndex(idx);
  // The default covers a missing element alone; text that is no number gives 0.
  return n.HasNode() ? static_cast<float>(numberOfNode(n.val.get(), 0)) : def;
}

double SuperValue::AsFloat64ByIndex(int64_t idx, double def) const {
  SuperValue n = ValueByIndex(idx);
  return n.HasNode() ? numberOfNode(n.val.get(), 0) : def;
}

int64_t SuperValue::Int() const { return intOfNode(val.get(), 0); }
bool SuperValue::Bool() const { return truthOfNode(val.get()); }
float SuperValue::Float32() const { return static_cast<float>(numberOfNode(val.get(), 0)); }
double SuperValue::Float64() const { return numberOfNode(val.get(), 0); }
std::string SuperValue::String() const { return val ? textOfNode(val.get()) : std::string(); }

utils::Time SuperValue::AsDateTime(std::string_view key, const utils::Time& def) const {
  // The temporary value lives to the end of the full expression, so the raw node pointer stays
  // valid during the call.
  return dateTimeOfNode(ValueByName(key).val.get(), def);
}
utils::Time SuperValue::DateTimeByPath(std::string_view path, const utils::Time& def) const {
  return dateTimeOfNode(ValueByPath(path).val.get(), def);
}
utils::Time SuperValue::AsDateTimeByIndex(int64_t idx, const utils::Time& def) const {
  return dateTimeOfNode(ValueByIndex(idx).val.get(), def);
}
utils::Time SuperValue::DateTimeByNameLocal(std::string_view key) const {
  return dateTimeOfNode(ValueByName(key).val.get(), utils::Time().ToLocal());
}
utils::Time SuperValue::DateTime() const { return dateTimeOfNode(val.get(), utils::Time()); }

utils::Any SuperValue::Variant() const { return plainOfNode(val.get()); }

bool SuperValue::CheckFunc(std::string_view path, const std::function<void(const utils::Any&)>& cb) const {
  SuperValue n = ValueByPath(path);
  if (!n.HasNode()) return false;
  cb(n.Variant());
  return true;
}

void SuperValue::ChangeValueAsDateTimeString(std::string_view key) {
  // A missing key is added by this call, holding the text of the default time.
  SetKeyString(key, utils::DateTimeString2(AsDateTime(key, utils::Time())));
}

// ====================================================================== placement

const SVNodePtr& SuperValue::placeKey(std::string_view key, SVKind kind) {
  // Finds or makes the child for key and gives it the wanted kind, ready for the caller to fill
  // in. The returned reference is to a slot in the member list and holds until that list changes.
  SVNode& self = ownNode();
  if (self.kind == SVKind::Array) {
    int64_t idx = 0;
    // An array key must be an index other than -1. With "-1" or a word such as "x" the array is
    // turned into an object below and loses its elements.
    if (parseIndex(key, idx) && idx != -1) return placeIndex(idx, kind);
  }
  if (self.kind != SVKind::Object) convertTo(self, SVKind::Object);
  for (auto& m : self.members) {
    if (m.key != key) continue;
    if (isConstKind(kind)) {
      // A constant takes over the slot and the old node is not touched, so a handle to the old
      // child keeps its former value.
      m.val = constFor(kind);
    } else if (!m.val || SVIsConstNode(m.val.get())) {
      m.val = std::make_shared<SVNode>(kind);
    } else if (m.val->kind != kind) {
      // The child is converted in place, so handles already pointing to it follow the change.
      convertTo(*m.val, kind);
    } else if (kind == SVKind::Double) {
      m.val->text.clear();  // the caller sets a new number: the text read before is no longer its
    }
    return m.val;
  }
  self.members.push_back(SVMember{std::string(key), newNode(kind)});
  return self.members.back().val;
}

const SVNodePtr& SuperValue::placeIndex(int64_t idx, SVKind kind) {
  SVNode& self = ownNode();
  if (self.kind != SVKind::Array) convertTo(self, SVKind::Array);
  // An index outside the array appends and leaves no gap: index 10 on three elements writes the
  // element with index 3.
  if (idx < 0 || idx >= static_cast<int64_t>(self.members.size())) {
    self.members.push_back(SVMember{std::string(), newNode(kind)});
    return self.members.back().val;
  }
  SVNodePtr& e = self.members[static_cast<size_t>(idx)].val;
  if (isConstKind(kind)) {
    e = constFor(kind);
  } else if (!e || SVIsConstNode(e.get())) {
    e = std::make_shared<SVNode>(kind);
  } else if (e->kind != kind) {
    convertTo(*e, kind);
  } else if (kind == SVKind::Double) {
    e->text.clear();  // the caller sets a new number: the text read before is no longer its
  }
  return e;
}

// Puts the given node itself in the slot, so the tree and other owners share it. Unlike placeKey
// it leaves the old child alone. Callers that want independence pass a deep copy.
void SuperValue::setKeyNode(std::string_view key, SVNodePtr node) {
  SVNode& self = ownNode();
  if (self.kind == SVKind::Array) {
    int64_t idx = 0;
    if (parseIndex(key, idx) && idx != -1) {
      setIndexNode(idx, std::move(node));
      return;
    }
  }
  if (self.kind != SVKind::Object) convertTo(self, SVKind::Object);
  for (auto& m : self.members) {
    if (m.key == key) {
      m.val = std::move(node);
      return;
    }
  }
  self.members.push_back(SVMember{std::string(key), std::move(node)});
}

void SuperValue::setIndexNode(int64_t idx, SVNodePtr node) {
  SVNode& self = ownNode();
  if (self.kind != SVKind::Array) convertTo(self, SVKind::Array);
  // Any index out of range appends; AppendObjectFromByteEx passes -1 for that.
  if (idx < 0 || idx >= static_cast<int64_t>(self.members.size())) {
    self.members.push_back(SVMember{std::string(), std::move(node)});
  } else {
    self.members[static_cast<size_t>(idx)].val = std::move(node);
  }
}

SuperValue& SuperValue::SetKeyInt(std::string_view key, int64_t v) {
  // Int is not a constant kind, so placeKey returns a private node and the write can't reach a
  // shared one.
  placeKey(key, SVKind::Int)->i = v;
  return *this;
}
SuperValue& SuperValue::SetKeyString(std::string_view key, std::string_view v) {
  placeKey(key, SVKind::Text)->text.assign(v.data(), v.size());
  return *this;
}
SuperValue& SuperValue::SetKeyBool(std::string_view key, bool v) {
  // Uses the shared nodes and so replaces the slot: a handle taken to this member earlier doesn't
  // see the new value.
  setKeyNode(key, v ? SVTrueNode() : SVFalseNode());
  return *this;
}
SuperValue& SuperValue::SetKeyDouble(std::string_view key, double v) {
  placeKey(key, SVKind::Double)->d = v;
  return *this;
}

// ====================================================================== paths

SuperValue SuperValue::ForceByName(std::string_view key) { return SuperValue(placeKey(key, SVKind::Object)); }

namespace {

// Walks to the last part, making what is missing, and leaves a node of endKind there. Example: on
// {"a":5} the path "a.b.c" replaces 5 by an object, adds object b and places c in it. Existing
// objects and arrays on the way are kept.
SuperValue forcedWalk(SuperValue& start, std::string_view path, SVKind endKind) {
  auto parts = splitPath(path);
  // Gives start a private node before its pointer is taken, so the walk doesn't write into a
  // shared constant.
  start.ownNode();
  SVNodePtr cur = start.Node();
  for (size_t k = 0; k + 1 < parts.size(); ++k) {
    std::string_view part = parts[k];
    SVNode& c = *cur;
    // A child can be walked into just if it is a private object or array. Anything else on the way
    // is replaced by the fresh object.
    auto container = [](const SVNodePtr& p) {
      return p && !SVIsConstNode(p.get()) && (p->kind == SVKind::Object || p->kind == SVKind::Array);
    };
    SVNodePtr fresh = std::make_shared<SVNode>(SVKind::Object);
    if (c.kind == SVKind::Object) {
      SVMember* found = nullptr;
      for (auto& m : c.members)
        if (m.key == part) {
          found = &m;
          break;
        }
      if (found && container(found->val)) {
        cur = found->val;
        continue;
      }
      if (found) found->val = fresh;
      else c.members.push_back(SVMember{std::string(part), fresh});
    } else if (c.kind == SVKind::Array) {
      int64_t idx = 0;
      if (parseIndex(part, idx)) {
        if (idx >= 0 && idx < static_cast<int64_t>(c.members.size())) {
          SVNodePtr& e = c.members[static_cast<size_t>(idx)].val;
          if (container(e)) {
            cur = e;
            continue;
          }
          e = fresh;
        } else {
          // An index outside the array, a negative one included, appends the new object at the
          // end.
          c.members.push_back(SVMember{std::string(), fresh});
        }
      } else {
        // A part that is no index turns the array into an object, and its elements are lost.
        convertTo(c, SVKind::Object);
        c.members.push_back(SVMember{std::string(part), fresh});
      }
    } else {
      // Only the start can be a scalar, since later steps stand on a container or a fresh object.
      convertTo(c, SVKind::Object);
      c.members.push_back(SVMember{std::string(part), fresh});
    }
    cur = fresh;
  }
  SuperValue last(cur);
  return SuperValue(last.placeKey(parts.back(), endKind));
}

}  // namespace

SuperValue SuperValue::ForceByPath(std::string_view path) { return forcedWalk(*this, path, SVKind::Object); }
SuperValue SuperValue::ForceArrayByPath(std::string_view path) { return forcedWalk(*this, path, SVKind::Array); }

void SuperValue::SetString(std::string_view path, std::string_view v) {
  // The path first ends in an object node, which is then converted to text. Both happen in place
  // where a private node was already there, so older handles to it see the text. Members the
  // target had are dropped.
  SVNodePtr n = ForceByPath(path).Node();
  convertTo(*n, SVKind::Text);
  n->text.assign(v.data(), v.size());
}
void SuperValue::SetInt(std::string_view path, int64_t v) {
  SVNodePtr n = ForceByPath(path).Node();
  convertTo(*n, SVKind::Int);
  n->i = v;
}
void SuperValue::SetDouble(std::string_view path, double v) {
  SVNodePtr n = ForceByPath(path).Node();
  convertTo(*n, SVKind::Double);
  n->d = v;
}
void SuperValue::SetFloat(std::string_view path, float v) {
  SVNodePtr n = ForceByPath(path).Node();
  convertTo(*n, SVKind::Single);
  n->f = v;
}
void SuperValue::SetKeyRecord(std::string_view path, const SuperValue& v) {
  if (!v.HasNode()) return;
  // The copy is made before the path is forced, because forcing may convert or replace a node that
  // v belongs to. A v without a node returned earlier and leaves the tree as it was.
  SVNodePtr copy = SVDeepCopy(v.Node());
  SVNodePtr n = ForceByPath(path).Node();
  SVNode tmp = *copy;  // copy first: v may sit below the forced node
  *n = std::move(tmp);
}

// ====================================================================== arrays

SuperValue SuperValue::AppendObject() {
  SVNode& self = ownNode();
  // A value that is not an array becomes one and loses what it held.
  if (self.kind != SVKind::Array) convertTo(self, SVKind::Array);
  auto o = std::make_shared<SVNode>(SVKind::Object);
  self.members.push_back(SVMember{std::string(), o});
  return SuperValue(o);
}

utils::Error SuperValue::AppendObjectFromByte(std::string_view bytes) { return AppendObjectFromByteEx(bytes).second; }

std::pair<SuperValue, utils::Error> SuperValue::AppendObjectFromByteEx(std::string_view bytes) {
  SVNodePtr n;
  // Parses before touching the array, so a bad text leaves it unchanged. On success the returned
  // value shares its node with the new element.
  std::string err = SVParseJson(bytes, n);
  if (!err.empty()) return {None(), utils::NewError(err)};
  setIndexNode(-1, n);
  return {SuperValue(n), utils::Error()};
}

// ====================================================================== removal

void SuperValue::RemoveKey(std::string_view key) {
  if (!val || val->kind != SVKind::Object) return;
  auto& ms = val->members;
  // Removes the first member with that name. Handles to the removed node stay valid, as they own
  // it too.
  for (auto it = ms.begin(); it != ms.end(); ++it)
    if (it->key == key) {
      ms.erase(it);
      return;
    }
}

// Objects are accepted too, by member position. Later members move down by one, so a loop that
// removes several should go from the end.
void SuperValue::RemoveIndex(int64_t idx) {
  if (!val || (val->kind != SVKind::Object && val->kind != SVKind::Array)) return;
  if (idx < 0 || idx >= static_cast<int64_t>(val->members.size())) return;
  val->members.erase(val->members.begin() + idx);
}

int SuperValue::RemoveFields(std::string_view list) {
  if (!val) return 0;
  int n = 0;
  size_t start = 0;
  // The <= lets the last piece be read; start then becomes size + 1 and ends the loop.
  while (start <= list.size()) {
    size_t end = list.find_first_of(",;", start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view piece = list.substr(start, end - start);
    if (!piece.empty()) {
      RemoveKey(piece);
      // Counts the names tried, not the members removed: "a;b,,c" gives 3 even if none of them
      // exists.
      ++n;
    }
    start = end + 1;
  }
  return n;
}

// Empties containers, text and binary in place, which every handle to the node sees. The kind
// stays, and numbers, dates and the shared constants keep their values.
void SuperValue::Reset() {
  if (!val || SVIsConstNode(val.get())) return;
  switch (val->kind) {
    case SVKind::Object:
    case SVKind::Array: val->members.clear(); break;
    case SVKind::Text:
    case SVKind::Binary: val->text.clear(); break;
    default: break;
  }
}

// ====================================================================== copy, merge

SVNodePtr SVDeepCopy(const SVNodePtr& n) {
  // Constants are passed on uncopied. As they are not written to, the copy is still independent of
  // the source.
  if (!n || SVIsConstNode(n.get())) return n;
  auto c = std::make_shared<SVNode>(n->kind);
  c->i = n->i;
  c->text = n->text;
  c->members.reserve(n->members.size());
  for (const auto& m : n->members) c->members.push_back(SVMember{m.key, SVDeepCopy(m.val)});
  return c;
}

bool SVDeepEqual(const SVNode* a, const SVNode* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  auto numeric = [](SVKind k) { return k == SVKind::Int || k == SVKind::Single || k == SVKind::Double; };
  // Numbers compare by value across kinds, so the integer 1 equals the double 1.0.
  if (numeric(a->kind) && numeric(b->kind)) {
    // Two integers are compared without going through double, which would make 9007199254740993
    // and 9007199254740992 equal.
    if (a->kind == SVKind::Int && b->kind == SVKind::Int) return a->i == b->i;
    return numberOfNode(a, 0) == numberOfNode(b, 0);
  }
  if (a->kind != b->kind) return false;
  switch (a->kind) {
    case SVKind::Text:
    case SVKind::Binary: return a->text == b->text;
    case SVKind::DateTime: return a->i == b->i;
    case SVKind::Object:
    case SVKind::Array:
      if (a->members.size() != b->members.size()) return false;
      // Members are compared by position, so {"a":1,"b":2} and {"b":2,"a":1} differ.
      for (size_t k = 0; k < a->members.size(); ++k) {
        if (a->members[k].key != b->members[k].key) return false;
        if (!SVDeepEqual(a->members[k].val.get(), b->members[k].val.get())) return false;
      }
      return true;
    default: return true;
  }
}

SuperValue SuperValue::Clone() const { return SuperValue(SVDeepCopy(val)); }

int SuperValue::CopyFrom(const SuperValue& src) {
  if (!src.val || src.val->kind != SVKind::Object) return 0;
  std::vector<SVMember> ms = src.val->members;  // src may be this value
  // A member with the same key is replaced, not merged. The copies keep later changes here out of
  // src.
  for (const auto& m : ms) setKeyNode(m.key, SVDeepCopy(m.val));
  return static_cast<int>(ms.size());
}

int SuperValue::CopyFromRef(const SuperValue& src) {
  if (!src.val || src.val->kind != SVKind::Object) return 0;
  std::vector<SVMember> ms = src.val->members;
  // The nodes are shared, not copied: a later change inside one is seen from both values.
  for (const auto& m : ms) setKeyNode(m.key, m.val);
  return static_cast<int>(ms.size());
}

// Reads a list such as "id=userId; name": id is taken from the source's userId, and name from
// name. Blanks are trimmed around the destination name but not around the source name. A field the
// source lacks is skipped and not counted.
int SuperValue::CopyFromByFields(const SuperValue& src, std::string_view fields) {
  int n = 0;
  size_t start = 0;
  while (start <= fields.size()) {
    size_t end = fields.find(';', start);
    if (end == std::string_view::npos) end = fields.size();
    std::string_view piece = fields.substr(start, end - start);
    // Moves on before the continue statements below, or an empty piece would loop forever.
    start = end + 1;
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view dst = piece.substr(0, eq);
    std::string_view from = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    size_t b = dst.find_first_not_of(" \r\n\t");
    if (b == std::string_view::npos) continue;
    size_t e = dst.find_last_not_of(" \r\n\t");
    dst = dst.substr(b, e - b + 1);
    SuperValue f = src.ValueByName(from.empty() ? dst : from);
    if (f.HasNode()) {
      // The node is shared with src, as in CopyFromRef.
      setKeyNode(dst, f.Node());
      ++n;
    }
  }
  return n;
}

namespace {

void mergeArrays(SVNode& dst, const SVNode& src) {
  // New elements are gathered first, so each source element is compared with the destination's
  // original ones alone: [1] merged with [1,2,2] gives [1,2,2]. It also keeps dst from growing
  // while src, which may be the same node, is being read.
  std::vector<SVNodePtr> add;
  for (const auto& s : src.members) {
    bool found = false;
    for (const auto& d : dst.members)
      if (SVDeepEqual(d.val.get(), s.val.get())) {
        found = true;
        break;
      }
    if (!found) add.push_back(SVDeepCopy(s.val));
  }
  for (auto& a : add) dst.members.push_back(SVMember{std::string(), std::move(a)});
}

void mergeObjects(SVNode& dst, const SVNode& srcNode, const std::string& prefix, const SuperValue::MergeFunc* decide) {
  std::vector<SVMember> src = srcNode.members;  // the source may be inside the destination
  for (const auto& s : src) {
    SVMember* d = nullptr;
    for (auto& m : dst.members)
      if (m.key == s.key) {
        d = &m;
        break;
      }
    // A key the destination lacks is copied without asking decide.
    if (!d) {
      dst.members.push_back(SVMember{s.key, SVDeepCopy(s.val)});
      continue;
    }
    std::string path;
    path.reserve(16);
    // The path handed to decide joins the keys with "/", as in "a/b", not with the dot that
    // lookups use.
    path = prefix.empty() ? s.key : prefix + "/" + s.key;
    bool dObj = d->val && d->val->kind == SVKind::Object;
    bool sObj = s.val && s.val->kind == SVKind::Object;
    MergeOp op = decide ? (*decide)(path, SuperValue(d->val), SuperValue(s.val))
                        : (dObj && sObj ? MergeCombine : MergeReplace);
    if (op == MergeCombine) {
      if (dObj) {
        // When combining, an object meets a source that is no object by staying as it is.
        if (sObj) mergeObjects(*d->val, *s.val, path, decide);
      } else if (d->val && d->val->kind == SVKind::Array) {
        if (s.val && s.val->kind == SVKind::Array) mergeArrays(*d->val, *s.val);
        else d->val->members.push_back(SVMember{std::string(), SVDeepCopy(s.val)});
      } else {
        // Two values that can't be combined become an array of both: 1 and 2 give [1,2]. A source
        // array would be the second element, not spread out.
        auto arr = std::make_shared<SVNode>(SVKind::Array);
        arr->members.push_back(SVMember{std::string(), SVDeepCopy(d->val)});
        arr->members.push_back(SVMember{std::string(), SVDeepCopy(s.val)});
        d->val = std::move(arr);
      }
    } else if (op == MergeReplace) {
      // An op other than combine or replace falls past this and keeps the destination's value.
      d->val = SVDeepCopy(s.val);
    }
  }
}

void mergeTop(const SuperValue& dst, const SuperValue& src, const SuperValue::MergeFunc* decide) {
  if (!dst.HasNode() || !src.HasNode()) return;
  SVNode& d = *dst.Node();
  const SVNode& s = *src.Node();
  // Both sides must be the same kind of container, or nothing happens. dst is a const handle, yet
  // the node it points to is what changes.
  if (d.kind != s.kind || SVIsConstNode(&d)) return;
  if (d.kind == SVKind::Array) mergeArrays(d, s);
  else if (d.kind == SVKind::Object) mergeObjects(d, s, std::string(), decide);
}

}  // namespace

void SuperValue::Merge(const SuperValue& src) { mergeTop(*this, src, nullptr); }
void SuperValue::MergeWith(const SuperValue& src, const MergeFunc& decide) {
  // An empty function is passed as null so that the default rule applies and the empty function is
  // not called, which would throw.
  mergeTop(*this, src, decide ? &decide : nullptr);
}

// ====================================================================== walks

int SuperValue::Range(const RangeFunc& cb) const {
  if (!val || (val->kind != SVKind::Object && val->kind != SVKind::Array)) return 0;
  // Holds the node so that it survives a callback that drops the last other handle to it.
  SVNodePtr keep = val;
  int n = 0;
  // The size is read again each time, so members appended by a callback are visited too.
  for (size_t k = 0; k < keep->members.size(); ++k) {
    SVMember m = keep->members[k];  // a callback may append
    if (!cb(m.key, m.val ? SuperValue(m.val) : SuperValue(SVNullNode()))) break;
    // Counts the calls that returned true; the one that stopped the walk is not included.
    // RangeFields does include it.
    ++n;
  }
  return n;
}

namespace {

std::string fieldList(std::string_view names) {
  std::string l(names);
  // takesPart looks for the key followed by ";", so the last name needs one as well: "a;b" becomes
  // "a;b;".
  if (!l.empty() && l.back() != ';') l += ';';
  return l;
}

bool takesPart(const std::string& list, const SVNode& parent, const std::string& key) {
  // Array elements have no names, so all of them pass whatever the list holds.
  if (parent.kind == SVKind::Array) return true;
  std::string probe = key + ";";
  return list.find(probe) != std::string::npos;
}

}  // namespace

int SuperValue::RangeFields(std::string_view names, const RangeFunc& cb) const {
  if (names.empty() || !val || (val->kind != SVKind::Object && val->kind != SVKind::Array)) return 0;
  std::string list = fieldList(names);
  SVNodePtr keep = val;
  int calls = 0;
  // Members come in the order they are stored, not in the order of the names.
  for (size_t k = 0; k < keep->members.size(); ++k) {
    SVMember m = keep->members[k];
    if (!takesPart(list, *keep, m.key)) continue;
    ++calls;
    if (!cb(m.key, m.val ? SuperValue(m.val) : SuperValue(SVNullNode()))) break;
  }
  return calls;
}

int SuperValue::RangeFieldsStrV(std::string_view names, const RangeStrFunc& cb) const {
  if (!val) return 0;
  return RangeFields(names, [&](const std::string& k, const SuperValue& v) { return cb(k, v.String()); });
}

void SuperValue::SortAndRange(const FilterFunc& filter, const LessFunc& less, const RangeFunc& visit) const {
  if (!val || (val->kind != SVKind::Object && val->kind != SVKind::Array)) return;
  std::vector<SKV> kept;
  // Works on a copy of the member list, so callbacks may change the tree, and sorting doesn't
  // reorder it. An empty filter keeps everything and an empty less keeps the stored order.
  for (const auto& m : std::vector<SVMember>(val->members)) {
    SuperValue v = m.val ? SuperValue(m.val) : SuperValue(SVNullNode());
    if (!filter || filter(m.key, v)) kept.push_back(SKV{m.key, v});
  }
  // merge sort: safe even when the caller's order is not a strict weak order
  if (less)
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const SKV& a, const SKV& b) { return less(a.Key, a.Val, b.Key, b.Val); });
  if (visit)
    for (const auto& p : kept)
      if (!visit(p.Key, p.Val)) break;
}

bool SuperValue::IfAllFieldsIsEmpty(std::string_view names) const {
  if (names.empty()) return true;
  bool all = true;
  // Members that are missing are not visited and so count as empty. A null member has the text
  // "null" and counts as filled.
  RangeFields(names, [&](const std::string&, const SuperValue& v) {
    if (!v.String().empty()) {
      all = false;
      return false;
    }
    return true;
  });
  return all;
}

bool SuperValue::IfOneOfFieldsIsEmpty(std::string_view names) const {
  if (names.empty()) return true;
  bool empty = false;
  int visited = 0;
  RangeFields(names, [&](const std::string&, const SuperValue& v) {
    ++visited;
    if (v.String().empty()) {
      empty = true;
      return false;
    }
    return true;
  });
  if (empty) return true;
  // A missing name counts as empty as well. For "a;b" two names are expected; if just a exists,
  // visited is 1 and the result is true.
  int pieces = 1 + static_cast<int>(std::count(names.begin(), names.end(), ';'));
  return visited < pieces;
}

bool CompareLess(const SuperValue& a, const SuperValue& b, std::string_view fieldA, std::string_view fieldB) {
  SuperValue ma = a.HasNode() ? a.ValueByName(fieldA) : SuperValue::None();
  SuperValue mb = b.HasNode() ? b.ValueByName(fieldB) : SuperValue::None();
  // A value without its field is never less, and one with it comes before one without, so those
  // that lack the field sort last.
  if (!ma.HasNode()) return false;
  if (!mb.HasNode()) return true;
  // The kind on the left decides the comparison, and the right side is converted to suit it.
  switch (ma.Kind()) {
    case SVKind::Text: {
      const utils::Time zero;
      utils::Time t1 = utils::TryStrToTime(ma.Node()->text, utils::Location::Local(), zero);
      // Left text that reads as a time is compared as a time; otherwise the two are compared as
      // text.
      if (!utils::TimeIsUnixZero(t1))
        return t1.Before(utils::TryStrToTime(mb.String(), utils::Location::Local(), zero));
      return ma.Node()->text <= mb.String();
    }
    case SVKind::Int:
    case SVKind::True:
    case SVKind::False: return ma.Int() < mb.Int();
    case SVKind::Single:
    case SVKind::Double: return ma.Float64() < mb.Float64();
    case SVKind::DateTime: return ma.DateTime().Before(mb.DateTime());
    default: return true;
  }
}

// ====================================================================== output

std::string SuperValue::AsJSONBytesEx(bool escape, bool pretty) const {
  std::string out;
  // No node gives an empty text, not "null".
  if (!val) return out;
  out.reserve(256);
  SVWriteOptions o;
  o.escape = escape;
  o.pretty = pretty;
  SVWriteJson(val.get(), o, out);
  return out;
}

std::string SuperValue::ArrayAsCsv(std::string_view sep) const {
  std::string out;
  if (!val || (val->kind != SVKind::Object && val->kind != SVKind::Array) || val->members.empty()) return out;
  bool first = true;
  for (const auto& row : val->members) {
    const SVNode* r = row.val.get();
    bool rowHas = r && (r->kind == SVKind::Object || r->kind == SVKind::Array);
    // The first row supplies the header from its keys. Rows are then written by position without
    // looking at their keys, so they must list their members in the same order as the first. A
    // first row that is no container leaves the header line blank.
    if (first) {
      first = false;
      if (rowHas)
        for (size_t k = 0; k < r->members.size(); ++k) {
          if (k) out += sep;
          out += r->members[k].key;
        }
      out += "\r\n";
    }
    if (rowHas)
      for (size_t k = 0; k < r->members.size(); ++k) {
        if (k) out += sep;
        out += textOfNode(r->members[k].val.get());
      }
    out += "\r\n";
  }
  return out;
}

utils::Error SuperValue::SaveFile2(const std::string& path, bool, bool escape) const {
  std::string body = AsJSONBytesEx(escape, false);
  // Opening cuts an existing file to nothing, so its old content is gone even if a write then
  // fails.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return utils::NewError("open " + path + ": " + std::strerror(errno));
  size_t done = 0;
  std::string err;
  // write may take just part of the data, so the loop goes on from done. EINTR means that nothing
  // was written, and the call is repeated.
  while (done < body.size()) {
    ssize_t w = ::write(fd, body.data() + done, body.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = "write " + path + ": " + std::strerror(errno);
      break;
    }
    done += static_cast<size_t>(w);
  }
  // The file is closed after a failed write too, but the write error is the one reported, being
  // the first cause.
  if (::close(fd) != 0 && err.empty()) err = "close " + path + ": " + std::strerror(errno);
  return err.empty() ? utils::Error() : utils::NewError(err);
}

// ====================================================================== parsing


utils::Error SuperValue::JsonParserFromByte(std::string_view bytes) {
  SVNodePtr n;
  std::string err = SVParseJson(bytes, n);
  // Parsing went into a separate node, so a bad text leaves this value unchanged.
  if (!err.empty()) return utils::NewError(err);
  if (!val || SVIsConstNode(val.get())) {
    // A top-level null, true or false may come back as the shared constant; a private node of that
    // kind is stored in its place, ready for later writes.
    val = SVIsConstNode(n.get()) ? std::make_shared<SVNode>(n->kind) : n;
    detached_ = false;
  } else if (SVIsConstNode(n.get())) {
    // From here on the existing node is refilled, not replaced, so other handles to it see the
    // parsed content.
    convertTo(*val, n->kind);
  } else {
    *val = std::move(*n);
  }
  return utils::Error();
}

utils::Error SuperValue::JsonParserFromFile(const std::string& path) {
  auto [data, err] = utils::ReadFile(path);
  if (err) return err;
  return JsonParserFromByte(data);
}

// Sets either value or err, so callers can test either one.
SVParseResult NewSVFromBuf(std::string_view bytes) {
  SVNodePtr n;
  SVParseResult r;
  std::string err = SVParseJson(bytes, n);
  if (err.empty()) r.value = SuperValue(n);
  else r.err = utils::NewError(err);
  return r;
}

SVParseResult NewSVFromBufKeysOnce(std::string_view bytes) {
  SVNodePtr n;
  SVParseResult r;
  std::string err = SVParseJson(bytes, n, true, true);
  if (err.empty()) r.value = SuperValue(n);
  else r.err = utils::NewError(err);
  return r;
}

SVParseResult NewSVFromFile(const std::string& path) {
  auto [data, err] = utils::ReadFile(path);
  if (err) {
    SVParseResult r;
    r.err = err;
    return r;
  }
  return NewSVFromBuf(data);
}

// The two flags have no effect.
SVParseResult NewValueFromJson(std::string_view bytes, bool, bool) { return NewSVFromBuf(bytes); }

SuperValue NewSVArray() { return SuperValue(SVKind::Array); }
SuperValue NewSVObject() { return SuperValue(SVKind::Object); }

// The parse error is dropped and an empty object returned. Valid JSON of another kind, such as
// [1], comes back as it is, so the result need not be an object.
SuperValue NewSVObjectFromBufIfErrThenNewCache(std::string_view bytes, bool) {
  SVParseResult r = NewSVFromBuf(bytes);
  return r.value ? *r.value : NewSVObject();
}

}  // namespace wrapper
