/*
 * Moves records between JSON-like values and database tables over one connection, which is opened
 * on first use and kept in DBConn. The insert, update, delete and batch methods share
 * PrepareRecord: it probes the table's columns, copies matching fields into a statement builder,
 * runs the hooks, checks numbers, keys and lengths, and then lets the caller's step build and run
 * the statement. Those checks read the column lists that ProbeColumns fills, so the probe must
 * come first and be for the same table. Queries build the condition text apart from the main text,
 * may count first, and fill a container supplied by the caller.
 */
#include "MyProj/PrjDBUtils/DAOHelper.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "db-utils/SqlValue.h"
#include "utils/Format.h"
#include "utils/Reflect.h"
#include "utils/StrUtils.h"
#include "utils/UtilsMsgs.h"

namespace prjdb {

// Both factory functions copy this into QueryPackLowerFieldName, so changing it later leaves that
// field of existing helpers as it was.
bool DefaultQueryPackLowerFieldName = true;

namespace {

// The cast is required: std::isalnum is undefined for negative values, which bytes from 0x80 up
// become where char is signed.
bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Ends a non-empty list with a semicolon so that a name can be looked up as "name;": "id;name"
// becomes "id;name;". An empty list stays empty, which the callers read as no list at all.
std::string WithSemi(std::string s) {
  if (!s.empty() && s.back() != ';') s += ';';
  return s;
}

// the condition builder joined onto the main builder
void JoinCondition(SQLBuilder& mainB, const SQLBuilder& cond) {
  // A main text that already has conditions is extended with AND. Otherwise WHERE is written here,
  // unless the condition builder has its own Whereflag set; its text is then added without a
  // keyword and has to carry its own WHERE.
  if (mainB.Whereflag) {
    mainB.AddAny(" AND ");
  } else if (!cond.Whereflag) {
    mainB.AddAny(" WHERE ");
    mainB.Whereflag = 1;
  }
  mainB.Add(cond);
}

// One builder serves the count statement and then the main one. A Whereflag left over from the
// count would make JoinCondition write AND into a main text that has no WHERE.
void ResetBuilder(SQLBuilder& b) {
  b.Reset("");
  b.Whereflag = 0;
}

}  // namespace

// Accepts "orders" and "shop.orders"; refuses "", ".orders", "orders.", "a.b.c" and names with
// quotes, spaces or semicolons. Callers use it before a name from outside is written into
// statement text.
bool IsPlainTableName(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  int dots = 0;
  for (char c : name) {
    if (c == '.')
      ++dots;
    else if (!IdentChar(c))
      return false;
  }
  return dots <= 1;
}

// Stricter than the table rule: no dot is allowed, so "t.id" is refused. A leading digit is
// accepted.
bool IsPlainFieldName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!IdentChar(c)) return false;
  return true;
}

// Connects nothing yet; PrepareDBConn does that on first use. The connection id joins both names,
// so "main" and "shop" give "main-shop". The row limit set here, 3000, makes ListRows refuse
// longer results.
DAOHelperPtr NewDAOHelperEx(const std::string& datasourceid, const std::string& dbname) {
  auto h = std::make_shared<DAOHelper>();
  h->connid = utils::Sprintf("%s-%s", datasourceid, dbname);
  h->datasourceid = datasourceid;
  h->repl_db_name = dbname;
  h->QueryPackLowerFieldName = DefaultQueryPackLowerFieldName;
  h->MaxPackageRowCount = 3000;
  return h;
}

// Here the connection id is the data source id itself, the database name keeps its default, and
// ListRows accepts up to 20000 rows.
DAOHelperPtr NewDAOHelper(const std::string& datasourceid) {
  auto h = std::make_shared<DAOHelper>();
  h->connid = datasourceid;
  h->datasourceid = datasourceid;
  h->QueryPackLowerFieldName = DefaultQueryPackLowerFieldName;
  h->MaxPackageRowCount = 20000;
  return h;
}

// ---------------------------------------------------------------- configuration

DAOHelper& DAOHelper::ConfKeyMap(const std::vector<std::string>& pairs) {
  // An odd count throws before anything is stored, so the map is not left half changed. Each pair
  // is a request key followed by the column it is written to.
  if (pairs.size() % 2) throw std::invalid_argument(utils::msgs::kKvPairsOdd);
  for (size_t i = 0; i < pairs.size(); i += 2) KeyFieldMap.Store(pairs[i], pairs[i + 1]);
  return *this;
}

// Reads "a=b;c" as a mapped to b and c mapped to an empty column name. No table column has an
// empty name, so FillRecord then leaves field c out. Only the first "=" splits: "a=b=c" maps a to
// "b=c".
DAOHelper& DAOHelper::ConfigKeyMapEx(const std::string& text) {
  utils::RangeStringSplit(text, ";", [&](int, std::string_view piece) {
    if (piece.empty()) return true;
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos)
      KeyFieldMap.Store(std::string(piece), "");
    else
      KeyFieldMap.Store(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
    return true;
  });
  return *this;
}

// The key fields are appended because FillRecord drops columns outside this list, and a record
// without its keys could not be matched. With Keyfields "id", the list "name" becomes "name;id;".
// Keyfields is read now, so set it before calling this. An empty list removes the filter.
DAOHelper& DAOHelper::ConfigFields(const std::string& list) {
  if (list.empty()) {
    Fields.clear();
    return *this;
  }
  Fields = WithSemi(WithSemi(list) + Keyfields);
  return *this;
}

std::pair<bool, utils::Any> DAOHelper::GetParamVal(const std::string& name) const {
  if (!OnGetParamFunc) return {false, utils::Any()};
  return OnGetParamFunc(name);
}

// ---------------------------------------------------------------- connection

Error DAOHelper::PrepareDBConn() {
  // An open connection is reused as it is. One that has been closed is dropped before a new one is
  // requested, so after a failed request DBConn is null and the next call tries again. DriverName
  // and the field quoting are replaced only on success.
  if (DBConn && !DBConn->IsClosed()) return Error();
  if (DBConn) {
    DBConn->Close();
    DBConn.reset();
  }
  auto [conn, err] = GetDBConnVarDBName(connid, datasourceid, repl_db_name);
  if (err) return err;
  DBConn = conn;
  DriverName = conn->DriverName();
  std::tie(FieldPrefix, FieldSuffix) = GetDBConfigFieldPrefixAndSuffix(datasourceid);
  return Error();
}

Error DAOHelper::Close() {
  if (!DBConn) return Error();
  // The connection leaves the member first, so the helper holds none whatever the two steps below
  // return. Both steps run in any case, and an error in ending the transaction takes precedence
  // over one in closing.
  dbutils::DBConnPtr c = std::move(DBConn);
  DBConn.reset();
  // a commit that fails leaves the work undone: report it
  Error done = c->AutoDoneTrans();
  Error closed = c->Close();
  return done ? done : closed;
}

// ---------------------------------------------------------------- record writes

bool DAOHelper::PassColumn(const std::string& col) const {
  // Column names are stored in lower case, which makes the match ignore case. While the list is
  // empty each name is refused, so ProbeColumns must have run for the table.
  std::string low = utils::ToLowerAscii(col);
  for (auto& c : TableColumns)
    if (c == low) return true;
  return false;
}

void DAOHelper::SetExtraValues(RecUpdateUpbuilder& b, const SuperValue& extra) const {
  // Adds values that come from outside the record, such as its "__insert" or "__update" object.
  // Names that are not columns of the table and values without a variant form are skipped, and
  // anything but an object adds nothing.
  if (!extra.IsObject()) return;
  extra.Range([&](const std::string& key, const SuperValue& v) {
    if (!PassColumn(key)) return true;
    utils::Any a = v.Variant();
    // a number in its column's exact form (CheckExtraNumbers refused those it cannot take)
    if (std::string t; (v.Kind() == wrapper::SVKind::Int || v.Kind() == wrapper::SVKind::Double) &&
                       wrapper::SVNumberText(v.Node().get(), t))
      (void)NumberForColumn(key, t, false, a);
    if (!a.IsNone()) b.SetValue(key, a);
    return true;
  });
}

namespace {

// Groups type names by how a value for them is checked. Other stands for a type not recognised
// here; KeyValueOfColumnType returns such a key unchanged, except for a bool, which it refuses
// beforehand.
enum class ColumnKind { Integer, Decimal, Date, DateTime, Time, Bit, Text, Other };

// The lower bound is signed and the upper one unsigned because no single 64-bit type holds both
// -2^63 and 2^64-1. Code comparing against them must deal with the sign first, as inRange does.
struct ColumnClass {
  ColumnKind kind = ColumnKind::Other;
  bool isUnsigned = false;
  bool isFloat = false;  // a Decimal kind that holds a double (FLOAT, DOUBLE, REAL)
  int64_t lo = INT64_MIN;  // the range of an integer column
  uint64_t hi = INT64_MAX;
  bool zeroToo = false;  // 0 is a value besides lo..hi
  int digits = 0, scale = 0;  // a DECIMAL(digits,scale); 0 digits: not known
};

// Works on the text ProbeColumns stores: "UNSIGNED INT(10)" loses its prefix, then its width, and
// ends as "int" with the range 0..4294967295. The widths must be read before the name is cut at
// the parenthesis, since the cut drops them.
ColumnClass classify(const std::string& typeName) {
  std::string t = utils::ToLowerAscii(typeName);
  ColumnClass c;
  if (t.rfind("unsigned ", 0) == 0) {
    c.isUnsigned = true;
    t.erase(0, 9);
  }
  // "BIT(1)", "DECIMAL(10,2)": the widths the table gives
  int width[2] = {0, 0};
  // Reads at most two numbers: "decimal(10,2)" gives 10 and 2, "bit(1)" gives 1 and 0. A number
  // that has reached 1000 takes no further digit and ends the loop, so a long digit run cannot
  // overflow the int.
  if (size_t open = t.find('('); open != std::string::npos) {
    int n = 0;
    for (size_t i = open + 1; i < t.size() && n < 2; ++i) {
      if (t[i] >= '0' && t[i] <= '9' && width[n] < 1000) width[n] = width[n] * 10 + (t[i] - '0');
      else if (t[i] == ',') ++n;
      else break;
    }
  }
  if (size_t sp = t.find_first_of(" ("); sp != std::string::npos) t.resize(sp);
  struct Range {
    const char* name;
    int64_t lo;
    int64_t hi;
    uint64_t uhi;
  };
  // These names must match exactly, and a signed column uses lo..hi, an unsigned one 0..uhi. So
  // 200 is refused for a signed tinyint and accepted for an unsigned one. Longer names that
  // contain "int" fall to the 64-bit branch further down.
  static const Range kRanges[] = {
      {"tinyint", -128, 127, 255},
      {"smallint", -32768, 32767, 65535},
      {"mediumint", -8388608, 8388607, 16777215},
      {"int", INT32_MIN, INT32_MAX, UINT32_MAX},
      {"bigint", INT64_MIN, INT64_MAX, UINT64_MAX},
  };
  for (const auto& r : kRanges)
    if (t == r.name) {
      c.kind = ColumnKind::Integer;
      c.lo = c.isUnsigned ? 0 : r.lo;
      c.hi = c.isUnsigned ? r.uhi : uint64_t(r.hi);
      return c;
    }
  if (t == "year") {
    // 0 or a year of four digits: the server reads 1..99 as 2001..2069 and 1970..1999
    c.kind = ColumnKind::Integer;
    c.lo = 1901;
    c.hi = 2155;
    c.zeroToo = true;
  } else if (t == "bit") {
    // up to 2^63-1: a bigger number would go out quoted and be compared as a double
    c.kind = ColumnKind::Bit;
    c.lo = 0;
    // BIT(1) allows 0..1 and BIT(8) allows 0..255. An unknown width, or one of 63 and more, takes
    // 2^63-1 instead, which also keeps the shift below the 64 bits where it would be undefined.
    c.hi = width[0] > 0 && width[0] < 63 ? (uint64_t(1) << width[0]) - 1 : INT64_MAX;
  } else if (t == "time") {
    c.kind = ColumnKind::Time;
  } else if (t.find("int") != std::string::npos) {
    c.kind = ColumnKind::Integer;  // another driver's integer ("INTEGER"): 64 bits
    if (c.isUnsigned) {
      c.lo = 0;
      c.hi = UINT64_MAX;
    }
  } else if (t.find("decimal") != std::string::npos || t.find("numeric") != std::string::npos ||
             t.find("float") != std::string::npos || t.find("double") != std::string::npos || t == "real") {
    c.kind = ColumnKind::Decimal;
    c.isFloat = t.find("float") != std::string::npos || t.find("double") != std::string::npos || t == "real";
    // Sizes are kept only for decimal and numeric types whose scale is not larger than their
    // digits. For the rest, FLOAT(7,3) included, digits stays 0, and that switches off the size
    // check in decimalFits.
    if ((t.find("decimal") != std::string::npos || t == "numeric") && width[0] > 0 && width[1] <= width[0]) {
      c.digits = width[0];
      c.scale = width[1];
    }
  } else if (t == "date") {
    c.kind = ColumnKind::Date;
  } else if (t == "datetime" || t == "timestamp") {
    c.kind = ColumnKind::DateTime;
  } else if (t.find("char") != std::string::npos || t.find("text") != std::string::npos || t == "enum" ||
             t == "set" || t == "json" || t.find("binary") != std::string::npos || t.find("blob") != std::string::npos ||
             t == "string" || t == "clob") {
    c.kind = ColumnKind::Text;
  }
  return c;
}

// Reads exactly n digits starting at a position; text that is too short or holds another character
// fails. The output is meaningful only on true, since a failure can leave a partial number in it.
// Callers ask for at most four digits, so the int cannot overflow.
bool digitsAt(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// YYYY-MM-DD of a real calendar day, with " HH:MM:SS" when withTime allows
bool isCalendarText(std::string_view s, bool withTime) {
  int y = 0, m = 0, d = 0;
  // The length test has to come first, because the fixed positions indexed below exist only in
  // texts of 10 or 19 characters. It also refuses fractions of a second and zone suffixes.
  if (s.size() != 10 && !(withTime && s.size() == 19)) return false;
  if (!digitsAt(s, 0, 4, y) || s[4] != '-' || !digitsAt(s, 5, 2, m) || s[7] != '-' || !digitsAt(s, 8, 2, d))
    return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  // 2024 and 2000 are leap years, 2023 and 1900 are not, so "2024-02-29" passes and "2023-02-29"
  // fails.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return false;
  if (s.size() == 10) return true;
  int hh = 0, mm = 0, ss = 0;
  return s[10] == ' ' && digitsAt(s, 11, 2, hh) && s[13] == ':' && digitsAt(s, 14, 2, mm) && s[16] == ':' &&
         digitsAt(s, 17, 2, ss) && hh < 24 && mm < 60 && ss < 60;
}

// "+1.5", ".5", "5." and "1e3" pass; "", ".", "1.2.3" and "1e300" do not. At least one digit is
// needed before any exponent, and the exponent must lie between -299 and 299.
bool isPlainDecimal(const std::string& text) {
  // plain decimal text only: the server reads "0x5" or "1e" otherwise than strtod
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0, digits = 0;
  bool dot = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i])))
      ++digits;
    else if (text[i] == '.' && !dot)
      dot = true;
    else
      return false;
  }
  if (digits == 0) return false;
  if (i == text.size()) return true;
  int64_t e = 0;
  return utils::ParseInt64(std::string_view(text).substr(i + 1), e, 10) && e > -300 && e < 300;
}

// A plain decimal text within DECIMAL(digits,scale): at most digits-scale
// digits before the point and scale after it (the server rounds more away,
// and a rounded key names another row), none beyond with an exponent.
bool decimalFits(const std::string& text, const ColumnClass& c) {
  if (c.digits == 0) return true;
  if (text.find_first_of("eE") != std::string::npos) {
    // With an exponent the digits cannot be counted in the text, so the value is tested instead.
    // For scale 2, "1.5e1" gives 15 * 100 = 1500, a whole number, and fits; "1.2345e0" gives
    // 123.45 and is refused.
    const double d = std::strtod(text.c_str(), nullptr);
    return std::isfinite(d) && std::fabs(d) < std::pow(10.0, c.digits - c.scale) &&
           d * std::pow(10.0, c.scale) == std::floor(d * std::pow(10.0, c.scale));
  }
  // For DECIMAL(5,2), "0123.450" counts as three digits before the point and two after it, once
  // the outer zeros are skipped, and fits. "1234.5" has four before the point where 5 - 2 = 3 are
  // allowed, and is refused.
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  while (i + 1 < text.size() && text[i] == '0' && text[i + 1] != '.') ++i;  // leading zeros
  const size_t dot = text.find('.', i);
  size_t whole = (dot == std::string::npos ? text.size() : dot) - i, frac = 0;
  // A lone zero before the point takes no digit of the column, so "0.5" fits DECIMAL(2,2), which
  // has room for none.
  if (whole == 1 && text[i] == '0') whole = 0;
  if (dot != std::string::npos) {
    size_t end = text.size();
    while (end > dot + 1 && text[end - 1] == '0') --end;  // trailing zeros change no value
    frac = end - dot - 1;
  }
  return int(whole) <= c.digits - c.scale && int(frac) <= c.scale;
}

// the whole number of a text within the column's range
bool integerTextFits(const std::string& text, const ColumnClass& c) {
  // std::from_chars does not read a leading "+", so it is skipped by hand. The parse must end
  // exactly at the end of the text, which refuses "3abc" and "3 ", and an overflowing number is
  // refused through the error code.
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  if (b == e) return false;
  if (*b == '-') {
    // A negative number needs only the lower bound, since the upper bound of a column is not below
    // zero. Other numbers are parsed as unsigned below so that values from 2^63 up can be compared
    // with an unsigned column's limit.
    int64_t i = 0;
    auto [ptr, ec] = std::from_chars(b, e, i);
    return ec == std::errc() && ptr == e && (i >= c.lo || (c.zeroToo && i == 0));
  }
  uint64_t u = 0;
  auto [ptr, ec] = std::from_chars(b, e, u);
  // The lower bound is compared only when it is positive: a negative one cast to unsigned would
  // become a huge number and refuse nearly every value.
  return ec == std::errc() && ptr == e && ((u <= c.hi && (c.lo > 0 ? u >= uint64_t(c.lo) : true)) ||
                                           (c.zeroToo && u == 0));
}

// [-]H..HHH:MM:SS within the server's range of -838:59:59..838:59:59
bool isTimeText(std::string_view s) {
  // After the hours exactly six characters must follow, ":MM:SS". So "12:30:00" and "-838:59:59"
  // pass, while "839:00:00", "12:30" and "1:2:3" fail.
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  const size_t colon = s.find(':');
  if (colon == 0 || colon > 3 || colon == std::string_view::npos || s.size() != colon + 6) return false;
  int h = 0, m = 0, sec = 0;
  return digitsAt(s, 0, colon, h) && digitsAt(s, colon + 1, 2, m) && s[colon + 3] == ':' &&
         digitsAt(s, colon + 4, 2, sec) && h <= 838 && m < 60 && sec < 60;
}

// Testing for a negative value before the cast matters: -1 cast to unsigned would be 2^64-1 and
// exceed every signed column's upper bound.
bool inRange(int64_t i, const ColumnClass& c) {
  return (i == 0 && c.zeroToo) || (i >= c.lo && (i < 0 || uint64_t(i) <= c.hi));
}

// std::to_chars gives the shortest text that reads back as the same double and ignores the locale,
// so 0.1 becomes "0.1" and the decimal sign is a point. The result is empty if the conversion
// fails.
std::string numberText(double d) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return ec == std::errc() ? std::string(buf, ptr) : std::string();
}

// the whole number's digits with its sign; false for a fraction and for
// more digits than 64 bits hold
bool wholeText(const wrapper::SVExactNumber& x, std::string& out) {
  if (x.digits.empty()) {
    out = "0";
    return true;
  }
  // A negative exponent means a fraction. The limit of 20 is the length of 18446744073709551615,
  // the largest 64-bit value, and it also stops a huge exponent from building a huge string of
  // zeros. The exact range is left to integerTextFits.
  if (x.exp < 0 || int64_t(x.digits.size()) + x.exp > 20) return false;
  // Digits "12" with exponent 2 give "1200".
  out = (x.neg ? "-" : "") + x.digits + std::string(size_t(x.exp), '0');
  return true;
}

// Plain decimal text of the number (no exponent), within what the server
// reads as an exact decimal literal (65 digits, 38 after the point); false
// beyond it, where the literal would be read as a double.
bool plainText(const wrapper::SVExactNumber& x, std::string& out) {
  // Counts the places on each side of the point: digits "15" with exponent -1 have one and one
  // (1.5), digits "5" with exponent -3 have none before and three after it (0.005).
  const int64_t n = int64_t(x.digits.size());
  const int64_t whole = std::max<int64_t>(0, n + x.exp), frac = std::max<int64_t>(0, -x.exp);
  if (whole + frac > 65 || frac > 38) return false;
  out = wrapper::SVPlainDecimal(x);
  return true;
}

// the double of a JSON number, false beyond its range (an infinity, or a
// number other than zero that reads as zero)
bool doubleOf(const std::string& text, const wrapper::SVExactNumber& x, double& d) {
  // "1e999" becomes infinity and "1e-999" becomes 0 although it has a non-zero digit; both are
  // refused. A true zero has no digits in the exact form and passes.
  d = std::strtod(text.c_str(), nullptr);
  return std::isfinite(d) && (d != 0 || x.digits.empty());
}

}  // namespace

std::optional<utils::Any> KeyValueOfColumnType(const utils::Any& v, const std::string& typeName) {
  // Returns the value to use as the key, possibly in another form, or nothing when the column
  // would not hold it as given. A bool is refused whatever the column type; a value that is none
  // passes before the type is looked at.
  if (v.kind() == utils::Any::kBool) return std::nullopt;
  if (v.IsNone()) return v;
  const ColumnClass c = classify(typeName);
  const bool text = v.IsText() || v.Get<utils::Bytes>();
  switch (c.kind) {
    case ColumnKind::Bit:
    case ColumnKind::Integer: {
      if (v.IsFloat()) {
        double d = v.kind() == utils::Any::kF32 ? double(*v.Get<float>()) : *v.Get<double>();
        // For an INT column 3.0 goes out as 3 and 3.5 is refused. The largest 64-bit limits round
        // up when turned into doubles, so this test alone does not prove that the value fits
        // int64_t; the narrower bound below does that before the cast, which is undefined out of
        // range.
        if (!std::isfinite(d) || d != std::floor(d) || ((d < double(c.lo) || d > double(c.hi)) && !(d == 0 && c.zeroToo)))
          return std::nullopt;
        // a whole number goes out as one ("3", not "3.000000")
        if (d >= -9.2e18 && d <= 9.2e18) return utils::Any(int64_t(d));
        return v;
      }
      if (v.IsSignedInt()) {
        int64_t i = 0;
        v.AsInt64(i);
        if (!inRange(i, c)) return std::nullopt;
        return v;
      }
      if (v.IsUnsignedInt()) {
        uint64_t u = 0;
        // A 64-bit unsigned value is read directly because int64_t cannot hold values from 2^63
        // up. The other unsigned kinds go through AsInt64.
        if (auto p = v.Get<uint64_t>()) u = *p;
        else {
          int64_t i = 0;
          v.AsInt64(i);
          u = uint64_t(i);
        }
        if ((u > c.hi || (c.lo > 0 && u < uint64_t(c.lo))) && !(u == 0 && c.zeroToo)) return std::nullopt;
        return v;
      }
      if (!text) return c.kind == ColumnKind::Bit ? std::nullopt : std::optional<utils::Any>(v);
      const std::string t = utils::GetStrValue(v, "");
      if (!integerTextFits(t, c)) return std::nullopt;
      if (c.kind == ColumnKind::Bit) {
        // a BIT column compares quoted text as its bytes or casts it: the number goes out unquoted
        int64_t i = 0;
        // The "+" is skipped again because the accepted text may still carry it. The parse needs
        // no error check: integerTextFits has already held the number to 0..hi, and hi is at most
        // 2^63-1 for a BIT column.
        std::from_chars(t.data() + (t[0] == '+'), t.data() + t.size(), i);
        return utils::Any(i);
      }
      return v;
    }
    case ColumnKind::Time:
      // Only text such as "12:30:00" is taken for a TIME column. Numbers and date-time values are
      // refused.
      if (!text || !isTimeText(utils::GetStrValue(v, ""))) return std::nullopt;
      return v;
    case ColumnKind::Decimal: {
      if (v.IsFloat()) {
        double d = v.kind() == utils::Any::kF32 ? double(*v.Get<float>()) : *v.Get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        // DECIMAL(5,2) has three places before the point, so the limit is 10^3: 999.5 passes and
        // 1000.0 is refused. With unknown digits any finite value passes.
        if (c.digits > 0 && std::fabs(d) >= std::pow(10.0, c.digits - c.scale)) return std::nullopt;
        return v;
      }
      if (v.IsInt() && c.digits > 0 && !decimalFits(utils::GetStrValue(v, ""), c)) return std::nullopt;
      if (!text) return v;
      if (!isPlainDecimal(utils::GetStrValue(v, "")) || !decimalFits(utils::GetStrValue(v, ""), c)) return std::nullopt;
      return v;
    }
    case ColumnKind::Date:
    case ColumnKind::DateTime:
      // A time value passes for both types. Text for a DATE column must be the ten-character day
      // alone; a DATETIME or TIMESTAMP column takes that form or the one with a time of day.
      if (v.kind() == utils::Any::kTime) return v;
      if (!text || !isCalendarText(utils::GetStrValue(v, ""), c.kind == ColumnKind::DateTime)) return std::nullopt;
      return v;
    case ColumnKind::Text:
      // A numeric key for a text column is turned into text, 7 into "7" and 1.5 into "1.5", so the
      // server compares text with text and does not cast the stored values. Infinity and NaN are
      // refused.
      if (v.IsFloat()) {
        double d = v.kind() == utils::Any::kF32 ? double(*v.Get<float>()) : *v.Get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return utils::Any(numberText(d));
      }
      if (v.IsInt()) return utils::Any(utils::GetStrValue(v, ""));
      return v;
    case ColumnKind::Other: break;
  }
  return v;
}

bool ValueFitsColumnType(const utils::Any& v, const std::string& typeName) {
  return KeyValueOfColumnType(v, typeName).has_value();
}

Error DAOHelper::ProbeColumns(dbutils::DBConn& c, const std::string& table) {
  // The three column lists are parallel, one index per column, and the checks rely on that. They
  // are replaced only after the lookup succeeded, so after an error they still describe the
  // previous table and the caller must stop.
  auto [cols, cerr] = c.GetColumnTypesByTable(table);
  if (cerr) return cerr;
  TableColumns.clear();
  TableColumnTypes.clear();
  TableColumnChars.clear();
  for (auto& col : cols) {
    TableColumns.push_back(utils::ToLowerAscii(col.Name));
    // with the widths that bound a key's values ("BIT(1)", "DECIMAL(10,2)")
    std::string type = col.DatabaseTypeName;
    // Ten digits with scale 2 give "DECIMAL(10,2)", one digit with scale 0 gives "BIT(1)". Without
    // digits the bare type name is stored, and classify then sets no size limit from a width.
    if (col.Digits > 0) type += col.Scale > 0 ? utils::Sprintf("(%d,%d)", col.Digits, col.Scale) : utils::Sprintf("(%d)", col.Digits);
    TableColumnTypes.push_back(type);
    TableColumnChars.push_back(col.MaxChars);
  }
  return Error();
}

void DAOHelper::FillRecord(const SuperValue& rec, const std::string& ignoreArg, RecUpdateUpbuilder& b,
                           std::set<std::string>* structured, std::map<std::string, std::string>* numbers) const {
  // Copies a record's fields into the builder, passing over those that are ignored, unknown to the
  // table or outside Fields. The two optional outputs note what the variant form no longer shows:
  // which columns came from an object or array, and each number's original text.
  if (!rec.IsObject()) return;
  const std::string ignore = WithSemi(ignoreArg);
  rec.Range([&](const std::string& key, const SuperValue& v) {
    // The ignore list is matched against the request's own key, before mapping. The Fields list
    // below is matched against the column name after mapping, so the two lists can need different
    // names for the same field.
    if (ignore.size() > 1 && ignore.find(key + ";") != std::string::npos) return true;
    auto [mapped, ok] = KeyFieldMap.Load(key);
    const std::string& col = ok ? mapped : key;
    if (!PassColumn(col)) return true;
    if (Fields.size() > 1 && Fields.find(col + ";") == std::string::npos) return true;
    utils::Any a = v.Variant();
    if (a.IsNone()) return true;
    b.SetValue(col, a);
    if (structured && (v.IsObject() || v.IsArray())) structured->insert(col);
    // Keeping the text lets CheckNumbers work on the digits as they were sent; a double would
    // already have rounded a long decimal.
    if (std::string t; numbers && (v.Kind() == wrapper::SVKind::Int || v.Kind() == wrapper::SVKind::Double) &&
                       wrapper::SVNumberText(v.Node().get(), t))
      (*numbers)[col] = std::move(t);
    return true;
  });
}

// Finds the column by name and puts the number into the form its type needs. The output is written
// only on success. A name that is not a column of the table counts as success and leaves the
// output as it was.
Error DAOHelper::NumberForColumn(const std::string& name, const std::string& text, bool isKey, utils::Any& out) const {
  const std::string low = utils::ToLowerAscii(name);
  for (size_t i = 0; i < TableColumns.size() && i < TableColumnTypes.size(); ++i) {
    if (TableColumns[i] != low) continue;
    const ColumnClass c = classify(TableColumnTypes[i]);
    const Error refused(std::make_shared<FieldValueError>(name, utils::Sprintf(kNumberFmt, name, text, TableColumnTypes[i])));
    wrapper::SVExactNumber x;
    if (!wrapper::SVReadExactNumber(text, x)) return refused;
    double d = 0;
    switch (c.kind) {
      case ColumnKind::Integer:
      case ColumnKind::Bit: {
        std::string w;
        // "1e2" for an INT column becomes "100" and goes out as the integer 100. 3.5 is refused
        // because it has a fraction, and 300 is refused for a TINYINT because of its range.
        if (!wholeText(x, w) || !integerTextFits(w, c)) return refused;
        if (w[0] == '-') {
          int64_t v = 0;
          std::from_chars(w.data(), w.data() + w.size(), v);
          out = utils::Any(v);
        } else {
          uint64_t u = 0;
          std::from_chars(w.data(), w.data() + w.size(), u);
          // past 2^63 bare digits: a quoted one may be compared as a double (its neighbour too)
          out = u <= uint64_t(INT64_MAX) ? utils::Any(int64_t(u))
                                         : utils::Any(std::make_shared<dbutils::SqlNumberLiteral>(w));
        }
        return Error();
      }
      case ColumnKind::Decimal: {
        if (c.isFloat) {
          if (!doubleOf(text, x, d)) return refused;
          out = utils::Any(d);
          return Error();
        }
        std::string plain;
        if (!plainText(x, plain)) return refused;
        if (c.digits > 0) {
          // a key names its row by every digit; a value may carry more after the point (the server rounds)
          const size_t start = plain[0] == '-', dot = plain.find('.');
          const size_t whole = (dot == std::string::npos ? plain.size() : dot) - start;
          // For DECIMAL(5,2), 12.345 is accepted as a value, since its two whole digits are within
          // three, but refused as a key because of its third decimal. 1234.5 is refused either
          // way.
          const bool fits = isKey ? decimalFits(plain, c)
                                  : int(whole == 1 && plain[start] == '0' ? 0 : whole) <= c.digits - c.scale;
          if (!fits) return refused;
        }
        // The number goes out as literal text and not as a double, so none of its digits are lost
        // on the way.
        out = utils::Any(std::make_shared<dbutils::SqlNumberLiteral>(plain));
        return Error();
      }
      case ColumnKind::Text:
        out = utils::Any(text);  // as written: 1.50 is not the text 1.5
        return Error();
      default:
        // For dates, times and unrecognised types the number only has to be within the range of a
        // double; the output keeps its earlier value.
        if (!doubleOf(text, x, d)) return refused;
        return Error();
    }
  }
  return Error();
}

Error DAOHelper::CheckNumbers(RecUpdateUpbuilder& b, const std::string& keys,
                              const std::map<std::string, std::string>& numbers) const {
  // Runs after the record hook and therefore looks at what the builder holds now, not at the
  // record. Each number still there is replaced in place by its column's form, and the first
  // refusal ends the check.
  const std::vector<std::string> keyList = RecUpdateUpbuilder::SplitKeys(keys);
  for (const auto& [name, text] : numbers) {
    auto at = b.valsMap.find(name);
    // taken out or set otherwise by a hook: no longer the request's number
    if (at == b.valsMap.end() || at->second.IsText() || (!at->second.IsInt() && !at->second.IsFloat())) continue;
    // "*" is what DeleteEx2 passes when it was given no key list; each field then falls under the
    // stricter key rule.
    const bool isKey = keys == "*" || std::find(keyList.begin(), keyList.end(), name) != keyList.end();
    if (Error e = NumberForColumn(name, text, isKey, at->second)) return e;
  }
  return Error();
}

// A trial run of the conversion that SetExtraValues does later: the converted value is thrown away
// and only the error is kept. It has to run before the statement step, because SetExtraValues does
// not report a failure. The first refused number stops the walk.
Error DAOHelper::CheckExtraNumbers(const SuperValue& extra) const {
  Error fail;
  if (!extra.IsObject()) return fail;
  extra.Range([&](const std::string& key, const SuperValue& v) {
    std::string t;
    utils::Any a = v.Variant();
    if (PassColumn(key) && (v.Kind() == wrapper::SVKind::Int || v.Kind() == wrapper::SVKind::Double) &&
        wrapper::SVNumberText(v.Node().get(), t))
      fail = NumberForColumn(key, t, false, a);
    return !fail;
  });
  return fail;
}

Error DAOHelper::CheckKeys(RecUpdateUpbuilder& b, const std::string& keys,
                           const std::set<std::string>& structured) const {
  // a key the server would cast (an INT key "3abc" is row 3, a text key 0 every row) never reaches it
  std::vector<std::string> checked = keys == "*" ? std::vector<std::string>{} : RecUpdateUpbuilder::SplitKeys(keys);
  if (keys == "*")
    for (const auto& [name, v] : b.valsMap) checked.push_back(name);
  for (const auto& k : checked) {
    // A key missing from the record is not an error here; only values that are present are judged.
    if (!b.Exists(k)) continue;
    const std::string low = utils::ToLowerAscii(k);
    for (size_t i = 0; i < TableColumns.size() && i < TableColumnTypes.size(); ++i) {
      if (TableColumns[i] != low) continue;
      std::optional<utils::Any> fit;
      // An object or array leaves the result empty and is refused as a key for any column type,
      // because its variant form could otherwise pass as ordinary text.
      if (!structured.count(k)) fit = KeyValueOfColumnType(b.Value(k), TableColumnTypes[i]);
      if (!fit)
        return Error(std::make_shared<FieldValueError>(k, utils::Sprintf(kKeyTypeFmt, k, TableColumnTypes[i])));
      b.valsMap[k] = std::move(*fit);
      break;
    }
  }
  return Error();
}

Error DAOHelper::CheckLengths(const RecUpdateUpbuilder& b) const {
  for (const auto& [name, v] : b.valsMap) {
    if (!v.IsText() && v.kind() != utils::Any::kBytes) continue;
    const std::string low = utils::ToLowerAscii(name);
    for (size_t i = 0; i < TableColumns.size() && i < TableColumnChars.size(); ++i) {
      if (TableColumns[i] != low) continue;
      const int64_t most = TableColumnChars[i];
      // A limit of zero or less means the column has none to check.
      if (most <= 0) break;
      const std::string text = utils::GetStrValue(v, "");
      int64_t n = 0;
      const bool bytes = v.kind() == utils::Any::kBytes || TableColumnTypes[i].find("BINARY") != std::string::npos;
      // In UTF-8 the bytes 0x80 to 0xBF continue a character and are not counted, so "é", two
      // bytes long, counts as one in a text column. In a binary column, or for a bytes value, it
      // counts as two.
      for (unsigned char ch : text) n += bytes || (ch & 0xC0) != 0x80;  // UTF-8: lead bytes are characters
      if (n > most) return Error(std::make_shared<FieldValueError>(name, utils::Sprintf(kTooLongFmt, name, most)));
      break;
    }
  }
  return Error();
}

// Tries out every record of a batch on a throwaway builder, so a bad one is found before the first
// is written. The helper's hooks are not installed on this builder; their changes are checked
// later in PrepareRecord. A missing, empty or non-array list passes.
Error DAOHelper::CheckBatchKeys(dbutils::DBConn& c, const SuperValue& list, const std::string& table,
                                const std::string& keys) {
  if (!list.IsArray() || list.Count() == 0) return Error();
  if (Error e = ProbeColumns(c, table)) return e;
  Error fail;
  int n = 0;
  list.Range([&](const std::string&, const SuperValue& elem) {
    ++n;
    RecUpdateUpbuilder b;
    std::set<std::string> structured;
    std::map<std::string, std::string> numbers;
    FillRecord(elem, "", b, &structured, &numbers);
    fail = CheckNumbers(b, keys, numbers);
    if (!fail) fail = CheckKeys(b, keys, structured);
    if (!fail) fail = CheckLengths(b);
    return !fail;
  });
  // The refusal is wrapped again with the record's position, counted from 1, so that the sender of
  // a long list can find it. The field name is kept, and errors of other types, such as a failed
  // lookup, pass through unchanged.
  if (auto* fv = fail.As<FieldValueError>())
    return Error(std::make_shared<FieldValueError>(fv->Field, utils::Sprintf(kBatchRecordFmt, n, fail.Msg())));
  return fail;
}

// The row count tells failures apart: -1 means there was no connection, 0 with an error means a
// probe or check failed. A hook that returns false gives 0 rows and no error, so a caller cannot
// tell a refusal from a write that touched nothing.
DaoResult DAOHelper::PrepareRecord(const SuperValue& rec, const std::string& table, const std::string& keys,
                                   const std::string& ignoreArg, const BeforeFunc& before,
                                   const BeforeRecFunc& beforeRec, const StatementStep& step) {
  if (Error e = PrepareDBConn()) return {-1, "", e};
  dbutils::DBConn& c = *DBConn;
  if (before && !before(c)) return {0, "", Error()};
  if (Error e = ProbeColumns(c, table)) return {0, "", e};

  RecUpdateUpbuilder b;
  b.FieldPrefix = FieldPrefix;
  b.FieldSuffix = FieldSuffix;
  b.OnSetValue = OnRecUpSetValue;
  b.OnConvertSQLValueFunc = OnConvertSQLValueFunc;
  std::set<std::string> structured;
  std::map<std::string, std::string> numbers;
  FillRecord(rec, ignoreArg, b, &structured, &numbers);
  // This hook may change the builder, so it has to run before the checks: what it puts in is then
  // held to the same key and length rules as the request's own values.
  if (beforeRec && !beforeRec(c, b)) return {0, "", Error()};
  // Numbers go first so that CheckKeys judges each key in its column's form.
  if (Error e = CheckNumbers(b, keys, numbers)) return {0, "", e};
  // Both objects are checked because it may not be known yet whether an insert or an update will
  // run.
  for (const char* extra : {"__insert", "__update"})
    if (Error e = CheckExtraNumbers(rec.ValueByName(extra))) return {0, "", e};
  if (Error e = CheckKeys(b, keys, structured)) return {0, "", e};
  if (Error e = CheckLengths(b)) return {0, "", e};
  return step(c, b);
}

// Reports a finished write to the two hooks. AfterUpdateFunc is told of failures as well,
// AfterUpdateFuncEx only of successes. The second one may replace the statement text and the
// error, which are read back, but not the row count. Data points at the caller's record and is
// valid only during that call.
DaoResult DAOHelper::AfterWrite(DaoUpdateRecord& ur, const SuperValue& rec, int kind, int64_t rows,
                                const std::string& sql, const Error& err) {
  if (AfterUpdateFunc) AfterUpdateFunc(*this, rec, kind, rows, sql, err);
  if (err || !AfterUpdateFuncEx) return {rows, sql, err};
  ur.Sender = this;
  ur.SQL = sql;
  ur.Uptype = kind;
  ur.Data = &rec;
  ur.Err = Error();
  ur.Upcnt = rows;
  AfterUpdateFuncEx(ur);
  return {rows, ur.SQL, ur.Err};
}

DaoResult DAOHelper::InsertEx2(const SuperValue& rec, const std::string& table, const std::string& ignore,
                               const BeforeFunc& before, const BeforeRecFunc& beforeRec) {
  if (table.empty()) return {0, "", utils::NewError(kNoUpdateTable)};
  // An empty record is refused before a connection is opened.
  if (!rec.IsObject() || rec.Count() == 0) return {0, "", utils::NewError(kNoUpdateData)};
  DaoUpdateRecord ur;
  ur.UpdateTable = table;
  return PrepareRecord(rec, table, Keyfields, ignore, before, beforeRec, [&](dbutils::DBConn& c, RecUpdateUpbuilder& b) {
    b.SetIgnoreInsertFields(ignore);
    // These values go in after PrepareRecord's checks, for the insert only. They are looked up in
    // the original record, since "__insert" itself is not copied unless the table has such a
    // column.
    SetExtraValues(b, rec.ValueByName("__insert"));
    std::string sql = b.BuildInsert(table);
    auto [n, err] = c.ExecSql(sql);
    return AfterWrite(ur, rec, dbutils::kRecInsert, n, sql, err);
  });
}

DaoResult DAOHelper::UpdateEx2(const SuperValue& rec, const std::string& table, const std::string& keys,
                               const std::string& ignore, const BeforeFunc& before, const BeforeRecFunc& beforeRec) {
  if (table.empty()) return {0, "", utils::NewError(kNoUpdateTable)};
  DaoUpdateRecord ur;
  ur.UpdateTable = table;
  return PrepareRecord(rec, table, keys, ignore, before, beforeRec, [&](dbutils::DBConn& c, RecUpdateUpbuilder& b) {
    SetExtraValues(b, rec.ValueByName("__update"));
    std::string sql = b.BuildUpdate(table, keys);
    auto [n, err] = c.ExecSql(sql);
    return AfterWrite(ur, rec, dbutils::kRecUpdate, n, sql, err);
  });
}

DaoResult DAOHelper::UpdateEx(const SuperValue& rec, const std::string& ignore, const BeforeFunc& before,
                              const BeforeRecFunc& beforeRec) {
  if (Updatetable.empty()) return {0, "", utils::NewError(kNoUpdateTable)};
  return UpdateEx2(rec, Updatetable, Keyfields, ignore, before, beforeRec);
}

DaoResult DAOHelper::InsertOrUpdateEx2(const SuperValue& rec, const std::string& table, const std::string& keys,
                                       const std::string& ignoreUp, const std::string& ignoreIns,
                                       const BeforeUpdateFunc& beforeUp) {
  if (table.empty()) return {0, "", utils::NewError(kNoUpdateTable)};
  DaoUpdateRecord ur;
  ur.UpdateTable = table;
  return PrepareRecord(rec, table, keys, "", nullptr, nullptr, [&](dbutils::DBConn& c, RecUpdateUpbuilder& b) {
    b.KeyFields = keys;
    b.Uptablename = table;
    if (!ignoreUp.empty()) b.SetIgnoreUpdateFields(ignoreUp);
    b.SetIgnoreInsertFields(ignoreIns);
    // Once the choice between insert and update is made, the builder passes it here as kind.
    // Without a caller's hook nothing is refused.
    b.BeforeBuildFunc = [&](RecUpdateUpbuilder& bb, int kind) { return beforeUp ? beforeUp(c, kind, bb) : true; };
    auto [kind, n, sql, err] = c.ExecuteUpOrInsertByDBEx(b, keys, table);
    return AfterWrite(ur, rec, kind, n, sql, err);
  });
}

DaoResult DAOHelper::InsertOrUpdateEx(const SuperValue& rec, const BeforeUpdateFunc& beforeUp) {
  if (Updatetable.empty()) return {0, "", utils::NewError(kNoUpdateTable)};
  return InsertOrUpdateEx2(rec, Updatetable, Keyfields, IngoreUpdateFields, IngoreInsertFields, beforeUp);
}

DaoResult DAOHelper::InsertOrUpdate(const SuperValue& rec, const std::string& ignoreUp, const std::string& ignore,
                                    const BeforeFunc& before, const BeforeRecFunc& beforeRec) {
  if (Updatetable.empty()) return {0, "", utils::NewError(kNoUpdateTable)};
  // Working on copies means that a hook changing Updatetable or Keyfields affects later calls, not
  // the statement in progress.
  std::string table = Updatetable, keys = Keyfields;
  DaoUpdateRecord ur;
  ur.UpdateTable = table;
  return PrepareRecord(rec, table, keys, ignore, before, beforeRec, [&](dbutils::DBConn& c, RecUpdateUpbuilder& b) {
    b.KeyFields = keys;
    b.Uptablename = table;
    // A list given by the caller replaces the configured one and is not added to it. The insert
    // list comes from the configuration only.
    std::string up = ignoreUp.empty() ? IngoreUpdateFields : ignoreUp;
    if (!up.empty()) b.SetIgnoreUpdateFields(up);
    b.SetIgnoreInsertFields(IngoreInsertFields);
    // The extra values depend on whether the row is inserted or updated, which is known only when
    // the builder calls back, so they cannot be set earlier.
    b.BeforeBuildFunc = [&](RecUpdateUpbuilder& bb, int kind) {
      if (kind == dbutils::kRecInsert)
        SetExtraValues(bb, rec.ValueByName("__insert"));
      else if (kind == dbutils::kRecUpdate)
        SetExtraValues(bb, rec.ValueByName("__update"));
      return true;
    };
    auto [kind, n, sql, err] = c.ExecuteUpOrInsertByDBEx(b, keys, table);
    return AfterWrite(ur, rec, kind, n, sql, err);
  });
}

// Writes the records one after another and opens no transaction itself. The first error stops the
// batch, but rows written before it stay written unless the caller has a transaction open, and the
// returned total counts them.
DaoResult DAOHelper::BatchUpdate(const SuperValue& req, const std::string& table, const std::string& keys,
                                 const std::string& ignoreUp, const std::string& ignoreIns, int kind,
                                 const BeforeElemFunc& beforeElem) {
  if (table.empty()) return {0, "", utils::NewError(kNoUpdateTable)};
  SuperValue list = req.ValueByName("list");
  if (!list.HasNode()) return {0, "", Error()};
  SuperValue topIns = req.ValueByName("__insert"), topUp = req.ValueByName("__update");
  // a record whose key its column cannot take stops the batch before any record is written
  if (Error e = PrepareDBConn()) return {-1, "", e};
  if (Error e = CheckBatchKeys(*DBConn, list, table, keys)) return {0, "", e};
  for (const SuperValue& extra : {topIns, topUp})
    if (Error e = CheckExtraNumbers(extra)) return {0, "", e};
  DaoUpdateRecord ur;
  ur.UpdateTable = table;
  int64_t total = 0;
  std::string last;
  Error fail;
  list.Range([&](const std::string&, const SuperValue& elem) {
    auto [n, sql, err] =
        PrepareRecord(elem, table, keys, "", nullptr, nullptr, [&](dbutils::DBConn& c, RecUpdateUpbuilder& b) -> DaoResult {
          // A non-zero kind applies to the whole batch. With 0 each record chooses through its own
          // "__uptype", and a record without one is inserted or updated as needed.
          int k = kind != 0 ? kind : int(elem.AsInt64("__uptype", 0));
          // The ignore lists and the batch-wide extra values follow the kind of statement being
          // built, so a batch that mixes inserts and updates gives each record the right set.
          b.BeforeBuildFunc = [&](RecUpdateUpbuilder& bb, int bk) {
            if (bk == dbutils::kRecInsert) {
              bb.SetIgnoreInsertFields(ignoreIns);
              SetExtraValues(bb, topIns);
            } else if (bk == dbutils::kRecUpdate) {
              bb.SetIgnoreUpdateFields(ignoreUp);
              SetExtraValues(bb, topUp);
            }
            return beforeElem ? beforeElem(bb, bk, elem) : true;
          };
          if (k == dbutils::kRecInsert) {
            std::string s = b.BuildInsert(table);
            if (s.empty()) return {0, "", Error()};  // refused by the hook
            auto [rows, e] = c.ExecSql(s);
            return AfterWrite(ur, elem, k, rows, s, e);
          }
          if (k == dbutils::kRecUpdate) {
            std::string s = b.BuildUpdate(table, keys);
            if (s.empty()) return {0, "", Error()};  // refused by the hook
            auto [rows, e] = c.ExecSql(s);
            return AfterWrite(ur, elem, k, rows, s, e);
          }
          auto [ran, rows, s, e] = c.ExecuteUpOrInsertByDBEx(b, keys, table);
          return AfterWrite(ur, elem, ran, rows, s, e);
        });
    last = sql;
    if (err) {
      fail = err;
      return false;
    }
    // A record refused by the hook arrives here with 0 rows and no error, so the batch goes on
    // with the next one.
    total += n;
    return true;
  });
  return {total, last, fail};
}

DaoResult DAOHelper::UpdateBatch(SuperValue req, const BatchErrFunc& onErr) {
  if (Error e = PrepareDBConn()) return {0, "", e};
  // Table, key fields, field list and ignore list come from the request when it names them,
  // otherwise from the helper's settings.
  std::string table = req.AsString("table", Updatetable);
  // a table named by the request goes into statement texts: plain names only
  if (req.Exists("table") && !IsPlainTableName(table)) return {0, "", utils::Errorf("表名不合法: %q", table)};
  if (table.empty()) return {0, "", utils::NewError(kNoUpdateTable)};
  std::string keys = req.AsString("keyfields", Keyfields);
  std::string fields = req.AsString("fields", Fields);
  std::string ignoreUp = req.AsString("ignoreupfields", IngoreUpdateFields);
  int64_t ignoreErr = req.AsInt64("ignoreerr", 0);
  fields = WithSemi(fields);
  if (!fields.empty()) fields = WithSemi(fields + Keyfields);
  // The filter is stored in the member because FillRecord reads it there. It stays in force for
  // later calls on this helper.
  Fields = fields;
  SuperValue list = req.ValueByName("list");
  if (!list.HasNode()) return {0, "", Error()};
  bool trans = req.AsInt64("trans", 0) == 1;
  // a record whose key its column cannot take stops the batch before any record is written
  if (Error e = CheckBatchKeys(*DBConn, list, table, keys)) return {0, "", e};
  // inside the caller's open transaction the batch is part of it: beginning
  // another would drop the caller's work, and the caller ends it
  bool ownTrans = trans && !DBConn->InTrans();
  // a batch that asked for one transaction never runs without it
  if (ownTrans)
    if (Error e = DBConn->BeginTrans()) return {0, "", e};

  int64_t total = 0;
  std::string failSql;
  Error fail;
  list.Range([&](const std::string&, const SuperValue& e0) {
    SuperValue elem = e0;
    // The flag selects the statement for this record: 1 inserts, 2 updates, anything else inserts
    // or updates by key. It is removed from the record before the fields are copied.
    int64_t flag = elem.AsInt64("____upflag", 0);
    if (elem.IsObject()) elem.RemoveKey("____upflag");
    auto [n, sql, err] =
        PrepareRecord(elem, table, keys, "", nullptr, nullptr, [&](dbutils::DBConn& c, RecUpdateUpbuilder& b) -> DaoResult {
          if (flag == 1 || flag == 2) {
            std::string s = flag == 1 ? b.BuildInsert(table) : b.BuildUpdate(table, keys);
            auto [rows, e] = c.ExecSql(s);
            return {rows, s, e};
          }
          b.KeyFields = keys;
          b.Uptablename = table;
          b.SetIgnoreUpdateFields(ignoreUp);
          return c.ExecuteUpOrInsertByRecUp(b);
        });
    if (!err) {
      total += n;
      return true;
    }
    // Errors can be skipped only outside a transaction: the failed statement goes to the callback
    // and its rows are not counted. A batch that asked for a transaction stops at the first error
    // whatever "ignoreerr" says.
    if (!trans && ignoreErr != 0) {
      if (onErr) onErr(sql, err);
      return true;
    }
    // No row of a failed transaction counts. This also holds inside the caller's transaction,
    // where the rollback is left to the caller.
    if (trans) total = 0;
    fail = err;
    failSql = sql;
    return false;
  });
  if (ownTrans && DBConn) {
    if (fail) {
      DBConn->RollBack();
    } else if (Error ce = DBConn->Commit()) {
      // the rows were never applied: a failed commit is the batch's failure
      return {0, "COMMIT", ce};
    }
  }
  return {total, failSql, fail};
}

DaoResult DAOHelper::DeleteEx2(const SuperValue& rec, const std::string& table, const std::string& keys,
                               const BeforeDelFunc& beforeRec) {
  if (table.empty()) return {0, "", utils::NewError(kNoUpdateTable)};
  // Adapts a hook that returns nothing to one that returns a bool. It can change the conditions of
  // the delete but cannot call it off.
  auto wrap = [&](dbutils::DBConn&, RecUpdateUpbuilder& b) {
    if (beforeRec) beforeRec(b);
    return true;
  };
  // Without a key list all fields of the record are checked as keys. The builder below still
  // receives the empty list as it was given.
  return PrepareRecord(rec, table, keys.empty() ? "*" : keys, "", nullptr, wrap,
                       [&](dbutils::DBConn& c, RecUpdateUpbuilder& b) -> DaoResult {
    std::string sql = b.BuildDelete(table, keys);
    // An empty text means that no condition could be formed. That is returned as an error, and no
    // delete reaches the server.
    if (sql.empty()) return {0, "", utils::NewError(kNoDeleteCondition)};
    auto [n, err] = c.ExecSql(sql);
    if (AfterUpdateFunc) AfterUpdateFunc(*this, rec, dbutils::kRecDelete, n, sql, err);
    return {n, sql, err};
  });
}

// ---------------------------------------------------------------- single values and statements

std::pair<std::string, Error> DAOHelper::GetFirstValAsString(const std::string& sql, const std::string& def,
                                                             const dbutils::AnyList& args) {
  // The default is also returned when the connection or the query fails, so a caller that needs to
  // tell the cases apart must look at the error.
  if (Error e = PrepareDBConn()) return {def, e};
  auto [v, err] = DBConn->GetFirstVal(sql, args);
  if (err) return {def, err};
  return {v.AsString(def), Error()};
}

std::pair<int64_t, Error> DAOHelper::GetFirstValAsInt64(const std::string& sql, int64_t def,
                                                        const dbutils::AnyList& args) {
  if (Error e = PrepareDBConn()) return {def, e};
  auto [v, err] = DBConn->GetFirstVal(sql, args);
  if (err) return {def, err};
  return {v.AsInt64(def), Error()};
}

std::pair<std::optional<SqlRow>, Error> DAOHelper::GetFirstRow(const std::string& sql, const dbutils::AnyList& args) {
  if (Error e = PrepareDBConn()) return {std::nullopt, e};
  return DBConn->GetFirstRow(sql, args);
}

std::pair<int64_t, Error> DAOHelper::RecordCount(const std::string& sql) {
  if (!DBConn)
    if (Error e = PrepareDBConn()) return {-1, e};
  return DBConn->GetRowCount(sql);
}

// Runs on the connection it is given, so a hook can test for duplicates on the same connection,
// and in the same transaction, as the write that follows. The message becomes the error when the
// count is not zero; a failed count returns its own error.
Error DAOHelper::AssertNoRecord(dbutils::DBConn& conn, const std::string& msg, const std::string& sql) {
  auto [n, err] = conn.GetRowCount(sql);
  if (err) return err;
  if (n == 0) return Error();
  return utils::NewError(msg);
}

std::pair<int, Error> DAOHelper::RangeRows(const std::string& sql, const dbutils::DBConn::RowCallback& cb) {
  if (!DBConn)
    if (Error e = PrepareDBConn()) return {-1, e};
  return DBConn->RangeRows(cb, sql);
}

std::pair<int, Error> DAOHelper::RangeRowsEx(const std::string& sql, const dbutils::DBConn::RowCallbackEx& cb) {
  if (!DBConn)
    if (Error e = PrepareDBConn()) return {-1, e};
  return DBConn->RangeRowsEx(cb, sql);
}

// The statement text comes back only with an error, for logging; after a success it is empty.
DaoResult DAOHelper::ExecSQL(const std::string& sql) {
  if (Error e = PrepareDBConn()) return {-1, "", e};
  auto [n, err] = DBConn->ExecSql(sql);
  if (err) return {-1, sql, err};
  return {n, "", Error()};
}

DaoResult DAOHelper::ExecuteBatchSQL(const std::vector<std::string>& sqls) {
  if (Error e = PrepareDBConn()) return {-1, "", e};
  return DBConn->ExecuteBatchSQL(sqls);
}

// ---------------------------------------------------------------- lists

std::pair<int64_t, Error> DAOHelper::ListRows(const std::vector<SqlRow>& rows, const std::vector<std::string>& cols,
                                              const ContainerFunc& container, const TPreProcessRecCB& hook) {
  // A result over the limit is refused outright and not cut short, so a caller does not take a
  // partial list for the whole. The container is not requested in that case. A limit of 0 or less
  // switches the test off.
  if (MaxPackageRowCount > 0 && int64_t(rows.size()) > MaxPackageRowCount)
    return {0, utils::Errorf(kPackLimitFmt, int64_t(rows.size()), MaxPackageRowCount)};
  // The container is requested even when there are no rows, so a reply still gets its empty list.
  SuperValue c = container();
  if (rows.empty()) return {0, Error()};
  if (c.IsArray()) {
    if (Error e = JsonCopyFromRowsAndColumnWithCb3Ex(c, rows, cols, hook, QueryPackLowerFieldName)) return {0, e};
    // This is the array's size after the copy, not the number of rows read. A container that is
    // not an array takes the first row only and gives 1.
    return {c.Count(), Error()};
  }
  if (Error e = JsonCopyFromRowAndColumnWithCb0(c, rows[0], cols, hook, QueryPackLowerFieldName)) return {0, e};
  return {1, Error()};
}

std::pair<int64_t, Error> DAOHelper::ListEx(const std::string& sql, const ContainerFunc& container,
                                            const TPreProcessRecCB& hook) {
  // All rows are read into memory before ListRows applies its limit, so the limit bounds the reply
  // and not the read.
  if (Error e = PrepareDBConn()) return {0, e};
  auto [rows, cols, err] = DBConn->GetRowListWithColumns(sql);
  if (err) return {0, err};
  return ListRows(rows, cols, container, hook);
}

bool DAOHelper::List(const std::string& sql, const ContainerFunc& container,
                     const std::function<void(const Error&)>& onErr, const TPreProcessRecCB& hook) {
  // Unlike ListEx, this applies no row limit, requests the container only when there are rows, and
  // returns true even after an error. Failures are seen only through the callback.
  Error err = PrepareDBConn();
  if (!err) {
    auto [rows, cols, qerr] = DBConn->GetRowListWithColumns(sql);
    err = qerr;
    if (!err && !rows.empty()) {
      SuperValue c = container();
      err = JsonCopyFromRowsAndColumnWithCb3Ex(c, rows, cols, hook, QueryPackLowerFieldName);
    }
  }
  if (err && onErr) onErr(err);
  return true;
}

std::pair<int64_t, Error> DAOHelper::FirstRecordAsJSON(const std::string& sql, const ContainerFunc& container,
                                                       const TPreProcessRecCB& hook) {
  if (Error e = PrepareDBConn()) return {0, e};
  auto [rows, cols, err] = DBConn->GetRowListWithColumns(sql);
  if (err) return {0, err};
  SuperValue c = container();
  if (rows.empty()) return {0, Error()};
  if (Error e = JsonCopyFromRowAndColumnWithCb0(c, rows[0], cols, hook, DefaultQueryPackLowerFieldName)) return {0, e};
  // The number is that of all rows the query found although only the first is copied, so a value
  // above 1 shows that the query was not unique. With 0 the container has been requested but not
  // filled.
  return {int64_t(rows.size()), Error()};
}

std::pair<int64_t, Error> DAOHelper::QueryData(const std::string& sql, SuperValue container,
                                               const TPreProcessRecCB& hook) {
  auto [n, s, err] = QueryCustomEx(
      nullptr, [&] { return sql; }, hook, nullptr, [&] { return container; }, nullptr);
  (void)s;
  return {n, err};
}

DaoResult DAOHelper::QueryCustomEx(const SQLFunc& countSql, const SQLFunc& sqlFn, const TPreProcessRecCB& hook,
                                   const AdjustFunc& adjust, const ContainerFunc& container, const CountFunc& onCount) {
  if (Error e = PrepareDBConn()) return {0, "", e};
  // An absent or empty count statement skips the counting. The adjust hook is told which text it
  // gets: 1 for the count, 0 for the data query. A failed count ends the call before the data
  // query runs.
  std::string cs = countSql ? countSql() : "";
  if (!cs.empty()) {
    if (adjust) adjust(cs, 1);
    auto [v, err] = DBConn->GetFirstVal(cs);
    if (err) return {0, cs, err};
    if (onCount) onCount(v.AsInt64(0));
  }
  std::string sql = sqlFn();
  if (adjust) adjust(sql, 0);
  auto [n, err] = ListEx(sql, container, hook);
  return {n, sql, err};
}

DaoResult DAOHelper::QueryCustom(const SQLFunc& countHead, const StepFunc& mainStep, const StepFunc& condStep,
                                 const StepFunc& orderStep, const LimitFunc& limit, const TPreProcessRecCB& hook,
                                 const std::function<void(std::string&)>& adjust, const ContainerFunc& container,
                                 const CountFunc& onCount) {
  if (Error e = PrepareDBConn()) return {0, "", e};
  SQLBuilder mainB, condB;
  // The condition is built once and joined to both statements, so the count and the list select by
  // the same conditions.
  if (condStep) condStep(condB);
  if (countHead) {
    std::string head = countHead();
    mainB.AddAny(head);
    if (!head.empty()) {
      if (condB.Len() > 0) JoinCondition(mainB, condB);
      std::string cs = mainB.String();
      if (adjust) adjust(cs);
      auto [v, err] = DBConn->GetFirstVal(cs);
      if (err) return {0, cs, err};
      if (onCount) onCount(v.AsInt64(0));
      ResetBuilder(mainB);
    }
  }
  // Without a limit function the pair is -1 and 0, which adds no limit. {0, 20} adds one, {0, 0}
  // does not.
  auto [first, count] = limit ? limit() : std::pair<int64_t, int64_t>{-1, 0};
  if (mainStep) mainStep(mainB);
  if (condB.Len() > 0) JoinCondition(mainB, condB);
  // The order of these steps follows SQL: sorting must come after WHERE, and the limit after
  // sorting.
  if (orderStep) orderStep(mainB);
  if (first >= 0 && count > 0) mainB.Limit(first, count);
  std::string sql = mainB.String();
  if (adjust) adjust(sql);
  auto [n, err] = ListEx(sql, container, hook);
  return {n, sql, err};
}

DaoResult DAOHelper::QueryOrderby(const SuperValue& req, SuperValue& reply, const SQLFunc& countHead,
                                  const StepFunc& mainStep, const SearchFunc& searchStep, const StepFunc& condStep,
                                  const StepFunc& orderStep, const TPreProcessRecCB& hook) {
  SuperValue recid = req.ValueByName("recid");
  // A "recid" that is present but null counts as absent, and the request is then treated as an
  // ordinary list.
  bool byId = recid.HasNode() && recid.Kind() != wrapper::SVKind::Null;
  std::string recfield = req.AsString("recfield", "");
  // the field name is written into the statement: plain names only
  if (byId && !IsPlainFieldName(recfield)) return {0, "", utils::Errorf("字段名不合法: %q", recfield)};
  if (Error e = PrepareDBConn()) return {0, "", e};
  SQLBuilder mainB, condB;
  int64_t reqcnt = req.AsInt64("reqcnt", 0);
  if (byId) {
    condB.Values(" AND ", "=", {utils::Any(recfield), recid.Variant()});
    // A lookup of one record needs no total, so a requested count is dropped, and the search text
    // is not read in this case either.
    reqcnt = 0;
  } else {
    std::string search = req.AsString("searchval", "");
    if (!search.empty() && searchStep) searchStep(condB, search);
  }
  // Also applied to a lookup by id, so a record outside these conditions is not found that way.
  if (condStep) condStep(condB);
  if (reqcnt == 1) {
    int64_t cnt = 0;
    if (countHead) {
      mainB.AddAny(countHead());
      // The count head must not bring its own WHERE, because one is written here whenever there is
      // a condition. The main step below may bring one if it sets Whereflag.
      if (condB.Len() > 0) mainB.AddAny(" WHERE ").Add(condB);
      std::string cs = mainB.String();
      auto [v, err] = DBConn->GetFirstVal(cs);
      if (err) return {0, cs, err};
      cnt = v.AsInt64(0);
      ResetBuilder(mainB);
    }
    reply.SetKeyInt("cnt", cnt);
  }
  // Paging is applied to each request: without "posi" and "num" the reply holds at most 20
  // records, starting at position 0.
  int64_t posi = req.AsInt64("posi", 0), num = req.AsInt64("num", 20);
  if (mainStep) mainStep(mainB);
  if (condB.Len() > 0) {
    if (mainB.Whereflag) {
      mainB.AddAny(" AND ");
    } else {
      mainB.AddAny(" WHERE ");
      mainB.Whereflag = 1;
    }
    mainB.Add(condB);
  }
  if (orderStep) orderStep(mainB);
  mainB.Limit(posi, num);
  std::string sql = mainB.String();
  // An array already present in the reply is reused; otherwise one is created at "list". ListEx
  // then fills that same value through the container function.
  SuperValue list = reply.ValueByName("list");
  if (!list.IsArray()) list = reply.ForceArrayByPath("list");
  auto [n, err] = ListEx(
      sql, [&] { return list; }, hook);
  return {n, sql, err};
}

// ---------------------------------------------------------------- object cache and backup

Error DAOHelper::ReloadPojoListMap(const std::string& sql, const std::function<utils::Any()>& make,
                                   const std::function<utils::Any(const SqlRow&, const std::vector<std::string>&)>& key,
                                   utils::GSyncMapGroup<utils::Any, utils::Any>& group) {
  if (Error e = PrepareDBConn()) return e;
  // Finds stale objects by marking: the field tagged "loadflag" is set to -1 in all cached
  // objects, set to 0 in those the query returns, and what is still -1 at the end is removed. A
  // type without such a field is only added to and updated, and nothing is removed.
  std::string mark = utils::GetObjectFieldNameByTag(make(), "type", {"loadflag"});
  if (!mark.empty())
    group.Range([&](const utils::Any&, const utils::Any& v) {
      utils::SetObjectVal(v, mark, utils::Any(int64_t(-1)));
      return true;
    });
  auto [rows, cols, err] = DBConn->GetRowListWithColumns(sql);
  // After a failed query the cached objects stay in the group, still marked -1; the next
  // successful reload settles them.
  if (err) return err;
  for (auto& row : rows) {
    utils::Any k = key(row, cols);
    auto [obj, ok] = group.Load(k);
    // A known key keeps its object, which is refilled from the row; a new object is made and
    // stored only for a new key.
    if (!ok) {
      obj = make();
      group.Store(k, obj);
    }
    dbutils::AssignObjFromRec(obj, row, cols);
    if (!mark.empty()) utils::SetObjectVal(obj, mark, utils::Any(int64_t(0)));
  }
  if (!mark.empty()) {
    // The keys are collected first and removed after the walk, so the group is not changed while
    // Range is going through it.
    std::vector<utils::Any> stale;
    group.Range([&](const utils::Any& k, const utils::Any& v) {
      int64_t m = 0;
      utils::GetObjectVal(v, mark, utils::Any(int64_t(0))).AsInt64(m);
      if (m == -1) stale.push_back(k);
      return true;
    });
    for (auto& k : stale) group.Remove(k);
  }
  return Error();
}

Error DAOHelper::BackupTable(const std::function<void(const std::string&)>& writer, const std::string& table,
                             const std::string& keys) {
  if (Error e = PrepareDBConn()) return e;
  dbutils::DataBackup bk(writer);
  bool first = true;
  auto [n, err] = DBConn->RangeRowsEx(
      [&](int, const SqlRow& row, const std::vector<std::string>& cols, const Error&) {
        // The heading needs the column names, which arrive with the first row. For an empty table
        // no heading is written, only the blank line at the end.
        if (first) bk.WriteTable(table, keys, cols);
        first = false;
        bk.WriteRow(row);
        return true;
      },
      utils::Sprintf("select * from %s", table));
  (void)n;
  // RestoreTable takes a blank line as the end of a table, so the next backup in the same output
  // starts a new section.
  writer("\r\n");
  // a backup that could not read the table is no backup
  return err;
}

std::pair<int64_t, Error> DAOHelper::RestoreTable(
    const std::function<bool(std::string& line)>& readLine,
    const std::function<bool(DAOHelper&, const std::vector<std::string>& cols)>& beforeTable,
    const std::function<bool(const std::string& text, const Error& err)>& onErr) {
  if (Error e = PrepareDBConn()) return {-1, e};
  int64_t restored = 0, written = 0;
  int lineNo = 0;
  std::vector<std::pair<size_t, std::string>> kept;  // position in the backup row, column name
  Error last;
  std::string line;
  auto report = [&](const std::string& text, const Error& e) { return onErr ? onErr(text, e) : true; };
  while (readLine(line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) {
      restored += written;
      written = 0;
      lineNo = 0;
      continue;
    }
    ++lineNo;
    if (lineNo == 1) {
      size_t comma = line.find(',');
      std::string table = line.substr(0, comma);
      if (comma != std::string::npos) Keyfields = line.substr(comma + 1);
      // the backup text names the table: plain names only
      if (!IsPlainTableName(table)) {
        // The empty name makes the remaining lines of this section be skipped, up to the next
        // blank line.
        Updatetable.clear();
        last = utils::Errorf("表名不合法: %q", table);
        if (!report(line, last)) break;
        continue;
      }
      Updatetable = table;
      continue;
    }
    if (lineNo == 2) {
      kept.clear();
      if (Updatetable.empty()) continue;
      std::vector<std::string> names;
      utils::RangeStringSplit(line, ",", [&](int, std::string_view p) {
        names.emplace_back(p);
        return true;
      });
      auto [tcols, cerr] = DBConn->GetColumnsByTable(Updatetable);
      if (cerr) {
        last = cerr;
        if (!report(line, cerr)) break;
      }
      // Keeps the position of each backup column that the table still has, ignoring case and using
      // the table's spelling. A backup of "id,old,name" restored into a table with id and name
      // keeps positions 0 and 2, and the values at position 1 are ignored.
      for (size_t i = 0; i < names.size(); ++i)
        for (auto& tc : tcols)
          if (utils::ToLowerAscii(tc) == utils::ToLowerAscii(names[i])) {
            kept.emplace_back(i, tc);
            break;
          }
      // The hook sees the column names as the backup gives them, and returning false ends the
      // whole restore, not just this table.
      if (beforeTable && !beforeTable(*this, names)) break;
      continue;
    }
    if (Updatetable.empty()) continue;
    auto parsed = wrapper::NewSVFromBuf(line);
    if (!parsed.ok() || !parsed.value->IsArray()) {
      Error pe = parsed.ok() ? utils::NewError("backup row is not a JSON array") : parsed.err;
      if (onErr && !onErr(line, pe)) break;
      continue;
    }
    const SuperValue& arr = *parsed.value;
    RecUpdateUpbuilder b;
    // A row shorter than the heading leaves its missing columns unset.
    for (auto& [idx, name] : kept)
      if (int64_t(idx) < arr.Count()) b.SetValue(name, arr.ValueByIndex(int64_t(idx)).Variant());
    std::string sql;
    Error err;
    // With key fields a row that already exists is updated, so restoring the same backup twice
    // does not double it. Without them each row is a plain insert.
    if (!Keyfields.empty()) {
      std::tie(std::ignore, sql, err) = DBConn->ExecuteUpOrInsertByDB(b, Keyfields, Updatetable);
    } else {
      sql = b.BuildInsert(Updatetable);
      err = DBConn->ExecSql(sql).second;
    }
    if (err) {
      last = err;
      if (!report(sql, err)) break;
      continue;
    }
    // Counts backup lines that were written, not the row count the server reported.
    ++written;
  }
  // The last section may end without a blank line, so its rows are added here.
  restored += written;
  return {restored, last};
}

}  // namespace prjdb
