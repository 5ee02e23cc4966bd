#pragma once
// The process-wide registry of database resources: named JSON configurations
// holding the SQL behind each resource of the HTTP database API, loaded from
// resource lists (files, downloads, plug-in configurations). Also the one
// helper that puts outside values into configured SQL text.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "MyProj/wrapper/SuperValue.h"
#include "utils/Error.h"

namespace prjhttpserv {

using wrapper::SuperValue;

struct dbresRec {
  int restype = 0;  // 0 read from a resource file, 1 given in a configuration
  std::string groupid;
  SuperValue conf = SuperValue::None();
};

void RegisterDBResEx(const std::string& key, const SuperValue& conf, int restype, const std::string& groupid);
int RegisterDBResListEx(const std::string& prefix, const SuperValue& list, int restype, const std::string& groupid);
int RegisterDBResFromJson(const std::string& prefix, const SuperValue& v, int restype, const std::string& groupid);
std::pair<int, utils::Error> RegisterDBResFromFile(const std::string& prefix, const std::string& path, int restype,
                                                   const std::string& groupid);
// One GET of the URL into the file; 404 and 503 leave the file alone. The
// resource file holds SQL that the API runs, so allowUrl (when set) must
// accept the URL and the URL the reply finally came from.
utils::Error DownResFromServ(const std::string& url, const std::string& path,
                             const std::function<bool(const std::string&)>& allowUrl = nullptr);
void DBResClean(const std::string& groupid);
void DBResCleanEx(int restype, const std::string& groupid);
SuperValue GetDBRes(const std::string& key);
int DBResCount();
struct SqlFillStats;
// stats (when given) counts the unquoted places left without a usable value
std::string GetDBResSQLEx(const SuperValue& conf, const std::string& entry, const SuperValue& args,
                          SqlFillStats* stats = nullptr);
std::string GetDBResSQL(const std::string& key, const std::string& entry, const SuperValue& args);

// ---- values in configured SQL text ----

// What a placeholder name stands for. A raw value is our own text (a LIMIT
// clause, a checked ordering, a time) and goes in as it is; any other value
// comes from outside.
struct SqlFillValue {
  bool found = false;
  std::string text;
  bool raw = false;
};
using SqlFillLookup = std::function<SqlFillValue(const std::string& name)>;

struct SqlFillStats {
  // unquoted placeholders left without a usable value: an outside value that
  // is not a number (a number list in an "in (...)"), an empty one, or a name
  // the lookup does not find
  int refused = 0;
  std::string firstRefused;  // the name of the first of them
};

// Fills every "$name$" of the configured text in one pass; inserted text is
// never searched again. Whether a placeholder sits inside a '...' literal is
// decided on the configured text: there an outside value goes in escaped
// (quote and backslash doubled); elsewhere one number goes in (a whole
// number of 0 or more as a count of a "limit" clause), and a comma list of
// numbers only where the placeholder is the whole list of an "in (...)"; any
// other value (the empty one too) counts as empty and as refused. Names the
// lookup does not find become empty between quotes; elsewhere they stay as
// they are (keepUnfound) or become empty.
std::string FillSqlText(std::string_view text, const SqlFillLookup& lookup, bool keepUnfound,
                        SqlFillStats* stats = nullptr);

// The same filling for a value that is not SQL text (a record value the
// data-access layer writes as a literal): every value goes in as it is.
std::string FillPlainText(std::string_view text, const SqlFillLookup& lookup, bool keepUnfound);

// A number or a comma-separated list of numbers (blanks around elements).
bool IsSqlNumberList(std::string_view v);
// A comma-separated list of column names (letters, digits, "_", ".") each
// optionally followed by ASC or DESC.
bool IsSqlOrderBy(std::string_view v);

}  // namespace prjhttpserv
