// The statements of a database read built from a request, without a server:
// the first line names a resource of the table below, the rest is the
// request's JSON body ("args", "orderby", paging; "__hook" stands for the
// data layer's parameter hook). A stand-in server shows the columns id and
// name. Whatever the request, outside text ends up only inside the
// statement's own literals or as numbers, and an ordering names only shown
// columns.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "MyProj/wrapper/SuperValue.h"
#include "plg/plgdb/PlgDBBase.h"
#include "sql_literals.h"
#include "utils/Error.h"
#include "utils/StrUtils.h"

namespace {

using wrapper::SuperValue;

struct Resource {
  const char* name;
  const char* sel;
};

const Resource kResources[] = {
    {"plain", R"J({"sql":"select $fields$ from t","fields":"id, name","orderby":"id",
      "args":{"name":"name = '$name$'","grp":"grp = $grp$","ids":"id in ($ids$)","__fixed":{"k":"kind = '$kind$'"}}})J"},
    {"conf", R"J({"sql":"select id, '$now$' as t from t where id = $id$","countsql":"select count(1) from t where id = $id$",
      "whereflag":1,"args":{"conf":{"id":{"must":true},"skip":{"type":"keep"}},
      "where":{"n":"name like '$n$%'","g":"grp in ($g$) and id <> $id$","e":"","o":{"novalue":1}}}})J"},
    {"driver", R"J({"sql":"select id from t","sql-mysql":"select id, name from t where grp = $grp$ ; ","orderby":"name"})J"},
    {"marked", R"J({"type":1,"sql":"select $fields$ from t where grp = $grp$ and name = '$name$' order by $ORDERBY$ $PAGE$",
      "fields":"id, name","orderby":"id desc","countsql":"select count(1) from t where grp = $grp$"})J"},
    {"condi", R"J({"type":2,"sql":"select id from t where 1=1 $CONDI$ and k = '$k$' $ORDERBY$ $PAGE$","orderby":"id",
      "args":{"where":{"name":"name = '$name$'","grp":"grp = $grp$"}}})J"},
    {"condi2", R"J({"type":2,"sql":"select id, name from t where 1=1 $CONDI$ $ORDERBY$",
      "args":{"grp":{"value":"grp = $grp$"},"__fixed":{"f":"x = $x$"}}})J"},
};

const std::set<std::string> kKeywords = {"order", "by", "and", "where", "limit", "asc", "desc", "select", "from", "as", "count"};

bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// the text outside '...' literals (each literal one blank); false when one stays open
bool outsideLiterals(std::string_view s, std::string& out) { return fuzzsql::OutsideLiterals(s, out, " "); }

// the words and marks of a text outside its literals
void vocabulary(std::string_view text, std::set<std::string>& words, std::set<char>& marks) {
  std::string bare;
  outsideLiterals(text, bare);
  std::string w;
  for (char c : bare + " ") {
    if (wordChar(c)) {
      w += c;
      continue;
    }
    if (!w.empty() && !std::isdigit(static_cast<unsigned char>(w[0]))) words.insert(utils::ToLowerAscii(w));
    w.clear();
    if (!std::isspace(static_cast<unsigned char>(c))) marks.insert(c);
  }
}

// the configured texts of a definition
void texts(const SuperValue& v, std::string& out) {
  if (v.IsString()) out += v.String() + "\n";
  if (v.IsObject())
    v.Range([&](const std::string&, const SuperValue& el) {
      texts(el, out);
      return true;
    });
}

void check(const std::string& sql, const SuperValue& sel) {
  std::set<std::string> words = kKeywords;
  std::set<char> marks = {',', '.', '+', '-'};  // of numbers and number lists
  std::string conf;
  texts(sel, conf);
  vocabulary(conf, words, marks);
  std::string bare;
  if (!outsideLiterals(sql, bare)) std::abort();  // a literal left open
  for (const char* comment : {"--", "/*", "#"})
    if (bare.find(comment) != std::string::npos) std::abort();
  std::string w;
  for (char c : bare + " ") {
    if (wordChar(c)) {
      w += c;
      continue;
    }
    if (!w.empty() && !std::isdigit(static_cast<unsigned char>(w[0])) && !words.count(utils::ToLowerAscii(w)))
      std::abort();  // a word that came from outside
    w.clear();
    if (!std::isspace(static_cast<unsigned char>(c)) && !marks.count(c)) std::abort();
  }
  // the ordering: shown columns by name or place (1 or 2), a direction
  std::string low = utils::ToLowerAscii(bare);
  size_t at = low.rfind("order by");
  if (at == std::string::npos) return;
  std::string order = low.substr(at + 8, low.find("limit", at) - at - 8);
  for (char& c : order)
    if (c == ',') c = ' ';
  size_t i = 0;
  while ((i = order.find_first_not_of(' ', i)) != std::string::npos) {
    size_t j = order.find(' ', i);
    std::string el = order.substr(i, j - i);
    // a place may be written with leading zeros ("02" is the second column)
    const bool place = !el.empty() && el.size() <= 9 &&
                       el.find_first_not_of("0123456789") == std::string::npos &&
                       (std::stoul(el) == 1 || std::stoul(el) == 2);
    if (el != "id" && el != "name" && el != "asc" && el != "desc" && !place) std::abort();
    i = j;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t eol = text.find('\n');
  if (eol == std::string_view::npos) return 0;
  const Resource* res = nullptr;
  for (const auto& r : kResources)
    if (text.substr(0, eol) == r.name) res = &r;
  if (!res) return 0;
  auto body = wrapper::NewSVFromBuf(text.substr(eol + 1));
  if (!body.ok() || !body.value || !body.value->IsObject()) return 0;

  plgdb::PlgDBQryParam p;
  p.Req = *body.value;
  p.Args = p.Req.ValueByName("args");
  if (!p.Args.IsObject()) p.Args = wrapper::NewSVObject();
  p.SingleName = p.Req.StringByName("__single", "");
  SuperValue hookVals = p.Req.ValueByName("__hook");
  plgdb::SelectSource src;
  src.sel = *wrapper::NewSVFromBuf(res->sel).value;
  src.driver = "mysql";
  src.paramHook = [hookVals](const std::string& n) -> std::pair<bool, utils::Any> {
    if (!hookVals.IsObject() || !hookVals.Exists(n)) return {false, utils::Any()};
    return {true, utils::Any(hookVals.StringByName(n, ""))};
  };
  // the stand-in server: a statement with a marker left in it does not parse
  src.columns = [](const std::string& sql) -> std::pair<std::vector<std::string>, utils::Error> {
    if (sql.find('$') != std::string::npos) return {{}, utils::NewError("syntax")};
    return {{"ID", "name"}, utils::Error()};
  };
  plgdb::SelectStatements out;
  plgdb::OpResult r = plgdb::BuildSelectStatements(p, src, out);
  if (r.first != 0 || r.second) {
    // refused: a parameter's error, or a required value missing
    if (r.first != plgdb::kErrParam && r.first != plgdb::kErrDB) std::abort();
    return 0;
  }
  check(out.select, src.sel);
  // a select without a count statement of its own is counted as a derived
  // table of itself: the select inside is held to the same words
  const std::string pre = "SELECT COUNT(1) FROM (", post = ") qrv_rows";
  const std::string& c = out.count;
  if (c.size() > pre.size() + post.size() && c.compare(0, pre.size(), pre) == 0 &&
      c.compare(c.size() - post.size(), post.size(), post) == 0)
    check(c.substr(pre.size(), c.size() - pre.size() - post.size()), src.sel);
  else
    check(c, src.sel);
  return 0;
}
