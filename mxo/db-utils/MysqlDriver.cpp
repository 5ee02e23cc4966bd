/*
 * Connects to MySQL through its C client library and turns results into Rows of Any values.
 * MysqlDriver parses the connection string, opens a handle and gives it to a MysqlConn, which owns
 * it from then on. A statement without arguments goes over the text protocol and one with
 * arguments is prepared and bound. Both paths sort columns with ClassOf and size integers with
 * IntValue, so they agree on value kinds. Results are read into memory in full before a call
 * returns, so Rows does not depend on the connection. A network error marks the connection broken
 * for whoever asks Broken().
 */
#include "db-utils/MysqlDriver.h"

#include <mysql.h>

#include <charconv>
#include <cstring>
#include <mutex>

#include "crypto/TlsAtExit.h"
#include "utils/Format.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"

namespace dbutils {

namespace {

// Used when connecting, when checking a charset option and when verifying the finished connection.
// ColumnOf's division by four also relies on it.
constexpr const char* kCharset = "utf8mb4";
// The charset number by which the client library marks a column as raw bytes. It is what separates
// BLOB from TEXT and BINARY from CHAR, since each pair shares a type code.
constexpr unsigned kBinaryCharset = 63;

std::string Trim(std::string_view s) { return utils::TrimSpaceCRLF(s); }

// Accepts the text just when all of it is a number: 3306 passes, while an empty string, 33x, -1
// and a value too large for unsigned fail. On failure out keeps its old value, so defaults
// survive.
bool ParseUnsigned(std::string_view s, unsigned& out) {
  unsigned v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  out = v;
  return true;
}

// Picks the parser by which mark comes first. In u:p@tcp(h:3306)/db the @ comes before any =, so
// it is a DSN; in host=h;pwd=a@b the = comes first, so it is the key-value form. Text with neither
// @ nor / counts as key-value.
bool LooksLikeDsn(const std::string& s) {
  // the key-value form always holds "=" before any "@" or "/"
  auto eq = s.find('=');
  auto at = s.find_first_of("@/");
  return at != std::string::npos && (eq == std::string::npos || at < eq);
}

// A bare number means seconds; otherwise the text is read as a duration that must not be negative.
Error TimeoutParam(std::string_view v, MysqlParams& p) {
  unsigned n = 0;
  if (ParseUnsigned(v, n)) {
    p.connectTimeout = n;
    return Error();
  }
  utils::Duration d;
  if (utils::ParseDurationSyntax(v, d) && d.ns >= 0) {
    // Rounds up to whole seconds, the unit of the client library's option. A duration of
    // 1500000000 ns gives 2 and 1 ns gives 1, so a short timeout does not turn into 0.
    p.connectTimeout = unsigned((d.ns + 999999999) / 1000000000);
    return Error();
  }
  return utils::Errorf("invalid connection string: bad timeout %q", std::string(v));
}

// Accepts the option in any letter case but just for kCharset, because the rest of the code
// assumes that one character set.
Error CharsetParam(std::string_view v) {
  if (utils::ToLowerAscii(v) == kCharset) return Error();
  return utils::Errorf("invalid connection string: charset must be %s", kCharset);
}

// Reads key=value entries separated by semicolons. Spaces around keys and values are dropped,
// empty entries are skipped and a repeated key takes its last value. The first error ends the
// walk, and p may by then be partly filled.
Error ParseKeyValue(const std::string& s, MysqlParams& p) {
  Error err;
  utils::RangeStringSplit(s, ";", [&](int, std::string_view piece) {
    std::string item = Trim(piece);
    if (item.empty()) return true;
    // Splits at the first = in the entry, so a value may contain further = signs.
    auto eq = item.find('=');
    if (eq == std::string::npos) {
      err = utils::NewError("invalid connection string: an entry without \"=\"");
      return false;
    }
    std::string k = utils::ToLowerAscii(Trim(std::string_view(item).substr(0, eq)));
    std::string v = Trim(std::string_view(item).substr(eq + 1));
    if (k == "host" || k == "server" || k == "addr") p.host = v;
    else if (k == "port") {
      if (!ParseUnsigned(v, p.port) || p.port == 0 || p.port > 65535) {
        err = utils::NewError("invalid connection string: bad port");
        return false;
      }
    } else if (k == "user" || k == "uid" || k == "username") p.user = v;
    else if (k == "password" || k == "pwd" || k == "passwd") p.password = v;
    else if (k == "database" || k == "dbname" || k == "db") p.database = v;
    else if (k == "socket" || k == "unix_socket") p.socket = v;
    else if (k == "timeout" || k == "connect_timeout") err = TimeoutParam(v, p);
    else if (k == "charset") err = CharsetParam(v);
    else {
      // An unknown key is an error here, so a misspelled option does not pass unnoticed. ParseDsn,
      // in contrast, ignores options it does not know.
      err = utils::Errorf("invalid connection string: unknown key %q", k);
    }
    // Returning false stops the split. It matters for the timeout and charset branches, which set
    // err without returning themselves.
    return !err;
  });
  return err;
}

// Reads user:password@net(address)/database?options. Parts that are left out keep the defaults of
// MysqlParams.
Error ParseDsn(const std::string& s, MysqlParams& p) {
  // The last slash is the separator, because a socket path in the address has slashes of its own,
  // as in u@unix(/tmp/my.sock)/db.
  auto slash = s.rfind('/');
  if (slash == std::string::npos) return utils::NewError("invalid DSN: missing the slash separating the database name");
  std::string head = s.substr(0, slash);
  std::string tail = s.substr(slash + 1);
  auto q = tail.find('?');
  // Without a ? the position is npos and substr takes the whole tail as the database name.
  p.database = tail.substr(0, q);
  if (q != std::string::npos) {
    Error err;
    utils::RangeStringSplit(std::string_view(tail).substr(q + 1), "&", [&](int, std::string_view kv) {
      if (kv.empty()) return true;
      auto eq = kv.find('=');
      std::string k(kv.substr(0, eq));
      std::string v(eq == std::string_view::npos ? std::string_view() : kv.substr(eq + 1));
      if (k == "timeout") err = TimeoutParam(v, p);
      else if (k == "charset") err = CharsetParam(v);
      // the server's own options (parseTime, loc, ...) do not change this client
      return !err;
    });
    if (err) return err;
  }
  // The last @ ends the credentials and the first colon in them ends the user name, so a password
  // may contain both characters. Without an @ the whole head is the address.
  auto at = head.rfind('@');
  std::string addr = head;
  if (at != std::string::npos) {
    std::string cred = head.substr(0, at);
    addr = head.substr(at + 1);
    auto colon = cred.find(':');
    p.user = cred.substr(0, colon);
    if (colon != std::string::npos) p.password = cred.substr(colon + 1);
  }
  if (addr.empty()) return Error();
  auto open = addr.find('(');
  std::string net = addr.substr(0, open);
  std::string where;
  if (open != std::string::npos) {
    // The closing bracket must be the last character. For tcp(h:1) the open bracket is at 3 and
    // the size is 8, so the length 8 - 3 - 2 = 3 takes h:1.
    if (addr.back() != ')') return utils::NewError("invalid DSN: network address not terminated (missing closing brace)");
    where = addr.substr(open + 1, addr.size() - open - 2);
  }
  if (net == "unix") {
    p.socket = where;
  } else if (net == "tcp" || net == "tcp4" || net == "tcp6") {
    if (where.empty()) return Error();
    auto colon = where.rfind(':');
    std::string h = where.substr(0, colon);
    // An IPv6 address is written in brackets to set it apart from the port: [::1]:3306 splits at
    // the last colon, and the host becomes ::1.
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    // An address such as :3307 has no host part, so the default host stays and just the port
    // changes.
    if (!h.empty()) p.host = h;
    if (colon != std::string::npos &&
        (!ParseUnsigned(std::string_view(where).substr(colon + 1), p.port) || p.port == 0 || p.port > 65535))
      return utils::NewError("invalid DSN: bad port");
  } else {
    return utils::Errorf("invalid DSN: unknown network %q", net);
  }
  return Error();
}

// ---- values ----

bool IsUnsignedField(const MYSQL_FIELD& f) { return (f.flags & UNSIGNED_FLAG) != 0; }

// Builds the SQL type name from the type code, the charset and the flags. ColumnOf branches on
// these exact strings, so a changed spelling here has to be followed there.
std::string TypeName(const MYSQL_FIELD& f) {
  bool bin = f.charsetnr == kBinaryCharset;
  std::string u = IsUnsignedField(f) ? "UNSIGNED " : "";
  switch (f.type) {
    case MYSQL_TYPE_TINY: return u + "TINYINT";
    case MYSQL_TYPE_SHORT: return u + "SMALLINT";
    case MYSQL_TYPE_INT24: return u + "MEDIUMINT";
    case MYSQL_TYPE_LONG: return u + "INT";
    case MYSQL_TYPE_LONGLONG: return u + "BIGINT";
    case MYSQL_TYPE_FLOAT: return u + "FLOAT";
    case MYSQL_TYPE_DOUBLE: return u + "DOUBLE";
    case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_NEWDECIMAL: return u + "DECIMAL";
    case MYSQL_TYPE_YEAR: return "YEAR";
    case MYSQL_TYPE_DATE: case MYSQL_TYPE_NEWDATE: return "DATE";
    case MYSQL_TYPE_DATETIME: return "DATETIME";
    case MYSQL_TYPE_TIMESTAMP: return "TIMESTAMP";
    case MYSQL_TYPE_TIME: return "TIME";
    case MYSQL_TYPE_BIT: return "BIT";
    case MYSQL_TYPE_JSON: return "JSON";
    case MYSQL_TYPE_GEOMETRY: return "GEOMETRY";
    case MYSQL_TYPE_ENUM: return "ENUM";
    case MYSQL_TYPE_SET: return "SET";
    case MYSQL_TYPE_NULL: return "NULL";
    case MYSQL_TYPE_VARCHAR: case MYSQL_TYPE_VAR_STRING: return bin ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_STRING:
      // The server can report ENUM and SET columns with the plain string code and tell them apart
      // by a flag, so the flags are tested before the CHAR and BINARY choice.
      if (f.flags & ENUM_FLAG) return "ENUM";
      if (f.flags & SET_FLAG) return "SET";
      return bin ? "BINARY" : "CHAR";
    case MYSQL_TYPE_TINY_BLOB: case MYSQL_TYPE_MEDIUM_BLOB: case MYSQL_TYPE_LONG_BLOB: case MYSQL_TYPE_BLOB:
      return bin ? "BLOB" : "TEXT";
    default: return "UNKNOWN";
  }
}

// connections speak utf8mb4 (kCharset): a text column's length is four bytes a character
ColumnType ColumnOf(const MYSQL_FIELD& f) {
  ColumnType c;
  c.Name = f.name;
  c.DatabaseTypeName = TypeName(f);
  const std::string& t = c.DatabaseTypeName;
  // The utf8mb4 length is a byte count, so a VARCHAR(50) reports 200 and gives 50.
  if (t == "VARCHAR" || t == "CHAR") c.MaxChars = int64_t(f.length / 4);
  else if (t == "VARBINARY" || t == "BINARY") c.MaxChars = int64_t(f.length);
  else if (t == "BIT") c.Digits = int(f.length);
  // a DECIMAL's length counts its sign and its point besides the digits
  else if (t.find("DECIMAL") != std::string::npos && f.length > 0) {
    // DECIMAL(10,2) reports length 12, and 12 minus the point minus the sign gives 10. Unsigned,
    // it reports 11 and just the point is taken off. With no decimals there is no point to
    // subtract.
    c.Digits = int(f.length) - (f.decimals > 0) - !IsUnsignedField(f);
    c.Scale = int(f.decimals);
  }
  return c;
}

enum class Cls { Int, Float, Double, Time, Text, Bytes, Null };

// Decides in one place which kind of value a column gives, for both protocols. DECIMAL stays text
// so that no digits are lost in a double, and TIME stays text because it can be negative or exceed
// a day and so is no point in time.
Cls ClassOf(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_INT24: case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_YEAR:
      return Cls::Int;
    case MYSQL_TYPE_FLOAT: return Cls::Float;
    case MYSQL_TYPE_DOUBLE: return Cls::Double;
    case MYSQL_TYPE_DATE: case MYSQL_TYPE_NEWDATE: case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_TIMESTAMP:
      return Cls::Time;
    case MYSQL_TYPE_BIT: case MYSQL_TYPE_GEOMETRY: return Cls::Bytes;
    case MYSQL_TYPE_NULL: return Cls::Null;
    case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_NEWDECIMAL: case MYSQL_TYPE_TIME: case MYSQL_TYPE_JSON:
    case MYSQL_TYPE_ENUM: case MYSQL_TYPE_SET:
      return Cls::Text;
    default:
      // The string and blob codes cover both text and raw data, so the charset decides.
      return f.charsetnr == kBinaryCharset ? Cls::Bytes : Cls::Text;
  }
}

// an integer column in the width of its type
Any IntValue(const MYSQL_FIELD& f, int64_t s, uint64_t u) {
  bool uns = IsUnsignedField(f);
  switch (f.type) {
    case MYSQL_TYPE_TINY: return uns ? Any(uint8_t(u)) : Any(int8_t(s));
    case MYSQL_TYPE_SHORT: case MYSQL_TYPE_YEAR: return uns ? Any(uint16_t(u)) : Any(int16_t(s));
    case MYSQL_TYPE_INT24: case MYSQL_TYPE_LONG: return uns ? Any(uint32_t(u)) : Any(int32_t(s));
    default: return uns ? Any(uint64_t(u)) : Any(int64_t(s));
  }
}

utils::Time CivilTime(int y, int mo, int d, int h, int mi, int s, int32_t us) {
  // MySQL can store 0000-00-00, which is no calendar date, so it becomes the default Time and is
  // not passed to FromCivil.
  if (y == 0 && mo == 0 && d == 0) return utils::Time();  // the zero date
  // Microseconds become nanoseconds; the largest value, 999999 * 1000 = 999999000, still fits in
  // 32 bits.
  return utils::Time::FromCivil(y, mo, d, h, mi, s, us * 1000, utils::Location::Local());
}

// Returns false when not even year, month and day could be read. A plain DATE matches three fields
// and gets midnight.
bool ParseTimeText(std::string_view t, utils::Time& out) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char frac[8] = {0};
  // sscanf needs a terminated string, and a string_view does not promise one.
  std::string z(t);
  int n = std::sscanf(z.c_str(), "%d-%d-%d %d:%d:%d.%6[0-9]", &y, &mo, &d, &h, &mi, &s, frac);
  if (n < 3) return false;
  int32_t us = 0;
  if (n == 7) {
    std::string f(frac);
    while (f.size() < 6) f += '0';
    us = std::atoi(f.c_str());
  }
  out = CivilTime(y, mo, d, h, mi, s, us);
  return true;
}

// a column of the text protocol in the kind of its type
Any FromText(const MYSQL_FIELD& f, const char* p, unsigned long len) {
  // In the text protocol a null pointer is SQL NULL. An empty string has a valid pointer and
  // length 0, so the two stay distinct.
  if (!p) return Any();
  std::string_view t(p, len);
  switch (ClassOf(f)) {
    case Cls::Int: {
      if (IsUnsignedField(f)) {
        uint64_t u = 0;
        std::from_chars(t.data(), t.data() + t.size(), u);
        return IntValue(f, int64_t(u), u);
      }
      int64_t s = 0;
      std::from_chars(t.data(), t.data() + t.size(), s);
      return IntValue(f, s, uint64_t(s));
    }
    case Cls::Float: {
      double v = 0;
      utils::ParseFloat64(t, v);
      return Any(float(v));
    }
    case Cls::Double: {
      double v = 0;
      utils::ParseFloat64(t, v);
      return Any(v);
    }
    case Cls::Time: {
      utils::Time tm;
      if (ParseTimeText(t, tm)) return Any(tm);
      // Text that cannot be read as a date is handed on as a string, so the caller still sees what
      // the server sent.
      return Any(std::string(t));
    }
    case Cls::Bytes: return Any(utils::Bytes(t.begin(), t.end()));
    case Cls::Null: return Any();
    case Cls::Text: default: return Any(std::string(t));
  }
}

// Owns the MYSQL handle and closes it in the destructor. The class takes no lock, and a MYSQL
// handle must not run two statements at once, so one user at a time may hold it.
class MysqlConn : public DriverConn {
 public:
  explicit MysqlConn(MYSQL* m) : m_(m) {}
  ~MysqlConn() override { mysql_close(m_); }

  std::pair<RowsPtr, Error> Query(const std::string& sql, const AnyList& args) override {
    if (args.empty()) return TextQuery(sql);
    Result res;
    RowsPtr rows;
    Error e = Prepared(sql, args, &rows, res);
    return {e ? nullptr : rows, e};
  }

  std::pair<Result, Error> Exec(const std::string& sql, const AnyList& args) override {
    Result res;
    if (args.empty()) {
      // For a statement that gives a result set, res keeps its initial values, because TextQuery
      // fills it just when there are no columns.
      auto [rows, err] = TextQuery(sql, &res);
      return {res, err};
    }
    Error e = Prepared(sql, args, nullptr, res);
    return {res, e};
  }

  Error Ping() override {
    if (mysql_ping(m_) != 0) return Fail();
    return Error();
  }
  bool Broken() const override { return broken_; }

 private:
  // Reads the error from the handle, so call it right after the failing call; another client call
  // on the handle could overwrite it. broken_ is set here and not cleared again, so a lost link
  // stays marked.
  Error Fail() {
    Error e(std::make_shared<SqlError>(int(mysql_errno(m_)), mysql_sqlstate(m_), mysql_error(m_)));
    if (IsNetworkError(e)) broken_ = true;
    return e;
  }
  // Statement errors are kept on the statement and not on the connection, hence the separate
  // reader. In a return statement it runs before the Closer frees st.
  Error StmtFail(MYSQL_STMT* st) {
    Error e(std::make_shared<SqlError>(int(mysql_stmt_errno(st)), mysql_stmt_sqlstate(st), mysql_stmt_error(st)));
    if (IsNetworkError(e)) broken_ = true;
    return e;
  }

  std::pair<RowsPtr, Error> TextQuery(const std::string& sql, Result* res = nullptr) {
    if (mysql_real_query(m_, sql.data(), sql.size()) != 0) return {nullptr, Fail()};
    // Copies the whole result to the client. This gives mysql_num_rows its final count at once and
    // leaves the connection free for the next statement.
    MYSQL_RES* r = mysql_store_result(m_);
    RowsPtr rows;
    if (!r) {
      // A null result has two meanings. With zero fields the statement simply returns no rows, as
      // an UPDATE does; with fields, fetching the result failed.
      if (mysql_field_count(m_) != 0) return {nullptr, Fail()};
      rows = std::make_shared<Rows>();
      if (res) {
        // Read before the loop further down moves to another result, because these two values
        // describe the current one.
        res->rowsAffected = int64_t(mysql_affected_rows(m_));
        res->lastInsertId = int64_t(mysql_insert_id(m_));
      }
    } else {
      unsigned nf = mysql_num_fields(r);
      MYSQL_FIELD* fs = mysql_fetch_fields(r);
      std::vector<ColumnType> cols;
      for (unsigned i = 0; i < nf; ++i) cols.push_back(ColumnOf(fs[i]));
      std::vector<AnyList> data;
      data.reserve(size_t(mysql_num_rows(r)));
      while (MYSQL_ROW row = mysql_fetch_row(r)) {
        // The lengths belong to the row just fetched and are needed because a value may contain
        // zero bytes.
        unsigned long* lens = mysql_fetch_lengths(r);
        AnyList vals;
        vals.reserve(nf);
        for (unsigned i = 0; i < nf; ++i) vals.push_back(FromText(fs[i], row[i], lens[i]));
        data.push_back(std::move(vals));
      }
      // Freed after the last use of fs and the row pointers, which point into this result.
      // ColumnOf and FromText have copied what is kept.
      mysql_free_result(r);
      rows = std::make_shared<Rows>(std::move(cols), std::move(data));
    }
    // a statement that gave several results: drop the rest so the link stays usable
    while (mysql_more_results(m_) && mysql_next_result(m_) == 0) {
      if (MYSQL_RES* more = mysql_store_result(m_)) mysql_free_result(more);
    }
    return {rows, Error()};
  }

  // storage of one bound argument
  struct Param {
    int64_t i = 0;
    double d = 0;
    float f = 0;
    std::string s;
    MYSQL_TIME t{};
    unsigned long len = 0;
  };

  // Fills b to point into p and not into temporary data. A new case must put its value into p for
  // the same reason.
  static void BindParam(const Any& a, MYSQL_BIND& b, Param& p) {
    std::memset(&b, 0, sizeof b);
    auto asInt = [&](enum_field_types ty, bool uns) {
      a.AsInt64(p.i);
      // An unsigned value is read as uint64 and its bits are kept in p.i; is_unsigned makes the
      // library read them back as unsigned. So 18446744073709551615 is stored as -1 and still sent
      // correctly.
      if (uns) {
        uint64_t u = 0;
        a.AsUint64(u);
        p.i = int64_t(u);
      }
      b.buffer_type = ty;
      b.buffer = &p.i;
      b.is_unsigned = uns;
    };
    auto asText = [&](std::string s, enum_field_types ty) {
      p.s = std::move(s);
      p.len = p.s.size();
      b.buffer_type = ty;
      // Taken after the move into p.s, because a short string keeps its characters inside the
      // string object and the address would differ before.
      b.buffer = p.s.data();
      b.buffer_length = p.len;
      b.length = &p.len;
    };
    switch (a.kind()) {
      // The structure was zeroed above and NULL needs no buffer, so the type is enough.
      case Any::kNone: b.buffer_type = MYSQL_TYPE_NULL; break;
      case Any::kBool: p.i = *a.Get<bool>() ? 1 : 0; b.buffer_type = MYSQL_TYPE_LONGLONG; b.buffer = &p.i; break;
      case Any::kI8: case Any::kI16: case Any::kI32: case Any::kI64: asInt(MYSQL_TYPE_LONGLONG, false); break;
      case Any::kU8: case Any::kU16: case Any::kU32: case Any::kU64: asInt(MYSQL_TYPE_LONGLONG, true); break;
      case Any::kF32: p.f = *a.Get<float>(); b.buffer_type = MYSQL_TYPE_FLOAT; b.buffer = &p.f; break;
      case Any::kF64: p.d = *a.Get<double>(); b.buffer_type = MYSQL_TYPE_DOUBLE; b.buffer = &p.d; break;
      case Any::kText: asText(*a.Get<std::string>(), MYSQL_TYPE_STRING); break;
      case Any::kBytes: {
        auto& v = *a.Get<utils::Bytes>();
        // Sent as a BLOB so that the bytes are not treated as text in the connection's character
        // set.
        asText(std::string(v.begin(), v.end()), MYSQL_TYPE_BLOB);
        break;
      }
      case Any::kTime: {
        // DATETIME columns are read back in the local zone, so they are written in it
        utils::Civil c = a.Get<utils::Time>()->ToLocal().Fields();
        p.t.year = unsigned(c.year);
        p.t.month = unsigned(c.month);
        p.t.day = unsigned(c.day);
        p.t.hour = unsigned(c.hour);
        p.t.minute = unsigned(c.minute);
        p.t.second = unsigned(c.second);
        // Nanoseconds are cut down to microseconds, so 1999 ns is sent as 1.
        p.t.second_part = static_cast<unsigned long>(c.nsec / 1000);
        p.t.time_type = MYSQL_TIMESTAMP_DATETIME;
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &p.t;
        break;
      }
      default: asText(a.Text(), MYSQL_TYPE_STRING); break;
    }
  }

  // storage of one result column
  struct Out {
    int64_t i = 0;
    double d = 0;
    float f = 0;
    MYSQL_TIME t{};
    unsigned long len = 0;
    my_bool isNull = 0;
    my_bool err = 0;
    Cls cls = Cls::Text;
  };

  // Prepares, binds and executes, then reads the whole result. A null rowsOut means the caller
  // does not want the rows. Each error return relies on the local guards to free the statement and
  // the metadata.
  Error Prepared(const std::string& sql, const AnyList& args, RowsPtr* rowsOut, Result& res) {
    MYSQL_STMT* st = mysql_stmt_init(m_);
    if (!st) return Fail();
    // Declared before MetaFree, so on leaving the function the metadata is freed first and the
    // statement after it.
    struct Closer {
      MYSQL_STMT* s;
      ~Closer() { mysql_stmt_close(s); }
    } closer{st};
    if (mysql_stmt_prepare(st, sql.data(), sql.size()) != 0) return StmtFail(st);
    unsigned long np = mysql_stmt_param_count(st);
    // The client library reads one bind entry per placeholder, so with too few arguments it would
    // run past the end of pb.
    if (np != args.size()) return utils::Errorf("sql: expected %d arguments, got %d", int(np), int(args.size()));
    std::vector<MYSQL_BIND> pb(args.size());
    // Sized up front and not grown, because pb holds pointers into its elements and a reallocation
    // would leave them dangling.
    std::vector<Param> pv(args.size());
    for (size_t i = 0; i < args.size(); ++i) BindParam(args[i], pb[i], pv[i]);
    if (!args.empty() && mysql_stmt_bind_param(st, pb.data()) != 0) return StmtFail(st);
    if (mysql_stmt_execute(st) != 0) return StmtFail(st);
    MYSQL_RES* meta = mysql_stmt_result_metadata(st);
    if (!meta) {
      // As in TextQuery, missing metadata is normal for a statement without columns and an error
      // otherwise.
      if (mysql_stmt_field_count(st) != 0) return StmtFail(st);
      res.rowsAffected = int64_t(mysql_stmt_affected_rows(st));
      res.lastInsertId = int64_t(mysql_stmt_insert_id(st));
      if (rowsOut) *rowsOut = std::make_shared<Rows>();
      return Error();
    }
    struct MetaFree {
      MYSQL_RES* r;
      ~MetaFree() { mysql_free_result(r); }
    } metaFree{meta};
    unsigned nf = mysql_num_fields(meta);
    MYSQL_FIELD* fs = mysql_fetch_fields(meta);
    std::vector<ColumnType> cols;
    std::vector<MYSQL_BIND> rb(nf);
    // Has its final size before binding, since rb points into these elements for the whole fetch
    // loop.
    std::vector<Out> ov(nf);
    for (unsigned i = 0; i < nf; ++i) {
      cols.push_back(ColumnOf(fs[i]));
      MYSQL_BIND& b = rb[i];
      Out& o = ov[i];
      std::memset(&b, 0, sizeof b);
      o.cls = ClassOf(fs[i]);
      b.is_null = &o.isNull;
      b.error = &o.err;
      b.length = &o.len;
      switch (o.cls) {
        // Integers of any width are fetched into 64 bits, and IntValue narrows them to the
        // column's own width afterwards.
        case Cls::Int: b.buffer_type = MYSQL_TYPE_LONGLONG; b.buffer = &o.i; b.is_unsigned = IsUnsignedField(fs[i]); break;
        case Cls::Float: b.buffer_type = MYSQL_TYPE_FLOAT; b.buffer = &o.f; break;
        case Cls::Double: b.buffer_type = MYSQL_TYPE_DOUBLE; b.buffer = &o.d; break;
        case Cls::Time: b.buffer_type = MYSQL_TYPE_DATETIME; b.buffer = &o.t; break;
        // Text and byte columns have no known size yet, so they are bound with an empty buffer.
        // The fetch then just reports the real length in o.len, and the data is read separately
        // below.
        default: b.buffer_type = MYSQL_TYPE_BLOB; b.buffer = nullptr; b.buffer_length = 0; break;
      }
    }
    if (mysql_stmt_bind_result(st, rb.data()) != 0) return StmtFail(st);
    // Buffers the rows on the client; mysql_stmt_num_rows gives the full count just after this
    // call.
    if (mysql_stmt_store_result(st) != 0) return StmtFail(st);
    std::vector<AnyList> data;
    data.reserve(size_t(mysql_stmt_num_rows(st)));
    for (;;) {
      int rc = mysql_stmt_fetch(st);
      if (rc == MYSQL_NO_DATA) break;
      // Here 1 is the error result. MYSQL_DATA_TRUNCATED is deliberately let through, as it is the
      // expected answer for the columns bound with an empty buffer.
      if (rc == 1) return StmtFail(st);
      AnyList vals;
      vals.reserve(nf);
      for (unsigned i = 0; i < nf; ++i) {
        Out& o = ov[i];
        // Tested first, because for a NULL the other fields of o need not hold a value from this
        // row.
        if (o.isNull) {
          vals.emplace_back();
          continue;
        }
        switch (o.cls) {
          case Cls::Int: vals.push_back(IntValue(fs[i], o.i, uint64_t(o.i))); break;
          case Cls::Float: vals.emplace_back(o.f); break;
          case Cls::Double: vals.emplace_back(o.d); break;
          case Cls::Time:
            vals.emplace_back(CivilTime(int(o.t.year), int(o.t.month), int(o.t.day), int(o.t.hour), int(o.t.minute),
                                        int(o.t.second), int32_t(o.t.second_part)));
            break;
          default: {
            // The buffer gets the exact length reported for this row, then mysql_stmt_fetch_column
            // reads the column again in full from offset 0. An empty value skips that call and
            // stays an empty string.
            std::string buf(o.len, '\0');
            if (o.len > 0) {
              MYSQL_BIND one;
              std::memset(&one, 0, sizeof one);
              unsigned long got = 0;
              one.buffer_type = MYSQL_TYPE_BLOB;
              one.buffer = buf.data();
              one.buffer_length = o.len;
              one.length = &got;
              if (mysql_stmt_fetch_column(st, &one, i, 0) != 0) return StmtFail(st);
            }
            if (o.cls == Cls::Bytes) vals.emplace_back(utils::Bytes(buf.begin(), buf.end()));
            else if (o.cls == Cls::Null) vals.emplace_back();
            else vals.emplace_back(std::move(buf));
          }
        }
      }
      data.push_back(std::move(vals));
    }
    // For a statement with a result set the count is the number of rows read.
    res.rowsAffected = int64_t(data.size());
    if (rowsOut) *rowsOut = std::make_shared<Rows>(std::move(cols), std::move(data));
    return Error();
  }

  MYSQL* m_;
  bool broken_ = false;
};

class MysqlDriver : public Driver {
 public:
  // Checks the syntax of the string without contacting a server.
  Error Check(const std::string& connstr) override { return ParseMysqlConnString(connstr).second; }

  std::pair<std::unique_ptr<DriverConn>, Error> Connect(const std::string& connstr) override {
    auto [p, err] = ParseMysqlConnString(connstr);
    if (err) return {nullptr, err};
    static std::once_flag once;
    // mysql_library_init is not thread-safe, so it runs once, before the first handle is created.
    // Later and concurrent calls to Connect wait for it or skip it.
    std::call_once(once, [] {
      crypto::KeepTlsLibraryAtExit();
      mysql_library_init(0, nullptr, nullptr);
    });
    MYSQL* m = mysql_init(nullptr);
    if (!m) return {nullptr, utils::NewError("mysql: out of memory")};
    // Options take effect just when they are set between mysql_init and mysql_real_connect.
    mysql_options(m, MYSQL_SET_CHARSET_NAME, kCharset);
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &p.connectTimeout);
    // With automatic reconnect the library could replace a lost link silently, dropping the open
    // transaction and session settings. Switched off, the loss appears as an error that Fail can
    // record.
    my_bool off = 0;
    mysql_options(m, MYSQL_OPT_RECONNECT, &off);
    // When a socket path is given, the host is passed as null and the socket is used in its place.
    const char* sock = p.socket.empty() ? nullptr : p.socket.c_str();
    if (!mysql_real_connect(m, sock ? nullptr : p.host.c_str(), p.user.c_str(), p.password.c_str(),
                            p.database.empty() ? nullptr : p.database.c_str(), p.port, sock, 0)) {
      // The error is copied before mysql_close, because its texts belong to the handle.
      Error e(std::make_shared<SqlError>(int(mysql_errno(m)), mysql_sqlstate(m), mysql_error(m)));
      mysql_close(m);
      return {nullptr, e};
    }
    // escaped literals are only sound on the character set they were made for
    if (std::strcmp(mysql_character_set_name(m), kCharset) != 0) {
      std::string got = mysql_character_set_name(m);
      mysql_close(m);
      return {nullptr, utils::Errorf("mysql: connection character set is %s, not %s", got, kCharset)};
    }
    // From here the MysqlConn closes the handle; every earlier failure path after mysql_init has
    // to call mysql_close itself.
    return {std::make_unique<MysqlConn>(m), Error()};
  }
};

}  // namespace

// Trims the text, then chooses the parser. On an error the returned params may be partly filled,
// so check the Error first.
std::pair<MysqlParams, Error> ParseMysqlConnString(const std::string& connstr) {
  MysqlParams p;
  std::string s = Trim(connstr);
  if (s.empty()) return {p, utils::NewError("invalid connection string: empty")};
  Error e = LooksLikeDsn(s) ? ParseDsn(s, p) : ParseKeyValue(s, p);
  return {p, e};
}

std::shared_ptr<Driver> NewMysqlDriver() { return std::make_shared<MysqlDriver>(); }

// Replaces the password with a fixed mask whose length does not reveal that of the password. The
// rest of the text is copied as it was, including spacing and letter case.
std::string MaskConnString(const std::string& connstr) {
  constexpr const char* kMask = "****";
  if (LooksLikeDsn(connstr)) {
    auto slash = connstr.rfind('/');
    // Searches backwards from the last slash, so an @ in the options is ignored. This finds the
    // same @ as ParseDsn does.
    auto at = connstr.rfind('@', slash == std::string::npos ? std::string::npos : slash);
    if (at == std::string::npos) return connstr;
    auto colon = connstr.find(':');
    // A colon after the @ belongs to the address, as in u@tcp(h:3306)/d, so there is no password
    // and the text is returned unchanged. By contrast, u:p@tcp(h:3306)/d becomes
    // u:****@tcp(h:3306)/d.
    if (colon == std::string::npos || colon > at) return connstr;
    return connstr.substr(0, colon + 1) + kMask + connstr.substr(at);
  }
  std::string out;
  bool first = true;
  utils::RangeStringSplit(connstr, ";", [&](int, std::string_view piece) {
    if (!first) out += ';';
    first = false;
    auto eq = piece.find('=');
    std::string k = utils::ToLowerAscii(Trim(piece.substr(0, eq)));
    // The key names must match the password keys in ParseKeyValue. A new spelling added there has
    // to be added here, or its value would be shown.
    if (eq != std::string_view::npos && (k == "password" || k == "pwd" || k == "passwd")) {
      out.append(piece.substr(0, eq + 1));
      out += kMask;
    } else {
      out.append(piece);
    }
    return true;
  });
  return out;
}

}  // namespace dbutils
