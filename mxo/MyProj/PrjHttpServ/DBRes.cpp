#include "MyProj/PrjHttpServ/DBRes.h"

#include <cctype>
#include <fstream>
#include <memory>

#include "utils/StrUtils.h"
#include "utils/SyncMap.h"
#include "whttp/HttpClient.h"

namespace prjhttpserv {
namespace {

using RecPtr = std::shared_ptr<const dbresRec>;

utils::SyncMap<std::string, RecPtr>& registry() {
  static utils::SyncMap<std::string, RecPtr> m;
  return m;
}

void removeWhere(const std::function<bool(const dbresRec&)>& match) {
  std::vector<std::string> keys;
  registry().Range([&](const std::string& k, const RecPtr& r) {
    if (r && match(*r)) keys.push_back(k);
    return true;
  });
  for (const auto& k : keys) {
    // a registration made meanwhile under the key stays
    auto [r, ok] = registry().Load(k);
    if (ok && r && match(*r)) registry().Delete(k);
  }
}

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// A decimal number the server reads exactly: with more than 65 digits, or
// 38 after the point, it reads the literal as a double (a number of 400
// digits after the point is 0, another row's value).
bool isNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i + 1 < s.size() && s[i] == '0' && s[i + 1] != '.') ++i;  // leading zeros hold no digit
  size_t digits = 0, dots = 0, after = 0;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      ++digits;
      after += dots;
    } else if (s[i] == '.' && ++dots == 1) {
      continue;
    } else {
      return false;
    }
  }
  return digits > 0 && digits <= 65 && after <= 38;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

void RegisterDBResEx(const std::string& key, const SuperValue& conf, int restype, const std::string& groupid) {
  auto r = std::make_shared<dbresRec>();
  r->restype = restype;
  r->groupid = groupid;
  r->conf = conf;
  registry().Store(key, std::move(r));
}

int RegisterDBResListEx(const std::string& prefix, const SuperValue& list, int restype, const std::string& groupid) {
  if (!list.HasNode() || list.Count() == 0) return 0;
  int n = 0;
  if (list.IsArray()) {
    list.Range([&](const std::string&, const SuperValue& item) {
      std::string id = item.StringByName("id", "");
      if (id.empty()) return true;
      RegisterDBResEx(prefix + id, item.ValueByName("conf"), restype, groupid);
      ++n;
      return true;
    });
    return n;
  }
  if (!list.IsObject()) return 0;
  list.Range([&](const std::string& name, const SuperValue& v) {
    std::string id = v.IsObject() ? v.StringByName("id", "") : std::string();
    if (!id.empty())
      RegisterDBResEx(prefix + id, v.ValueByName("conf"), restype, groupid);
    else
      RegisterDBResEx(prefix + name, v, restype, groupid);
    ++n;
    return true;
  });
  return n;
}

int RegisterDBResFromJson(const std::string& prefix, const SuperValue& v, int restype, const std::string& groupid) {
  if (v.IsObject()) {
    if (v.Exists("list")) return RegisterDBResListEx(prefix, v.ValueByName("list"), restype, groupid);
    if (v.Exists("plugins")) return RegisterDBResListEx(prefix, v.ValueByName("plugins"), restype, groupid);
  }
  return RegisterDBResListEx(prefix, v, restype, groupid);
}

std::pair<int, utils::Error> RegisterDBResFromFile(const std::string& prefix, const std::string& path, int restype,
                                                   const std::string& groupid) {
  auto res = wrapper::NewSVFromFile(path);
  if (!res.ok()) return {0, res.err};
  if (!res.value) return {0, utils::NewError("empty resource file")};
  return {RegisterDBResFromJson(prefix, *res.value, restype, groupid), {}};
}

utils::Error DownResFromServ(const std::string& url, const std::string& path,
                             const std::function<bool(const std::string&)>& allowUrl) {
  if (allowUrl && !allowUrl(url)) return utils::NewError("resource URL refused (https or loopback only): " + url);
  whttp::ClientRequest rq;
  rq.Url = url;
  whttp::ClientReply rp;
  if (auto e = whttp::ClientDo(whttp::ClientKind::Shared, rq, rp)) return e;
  if (allowUrl && !rp.EffectiveUrl.empty() && !allowUrl(rp.EffectiveUrl))
    return utils::NewError("resource URL refused after redirect: " + rp.EffectiveUrl);
  if (rp.Status == 404 || rp.Status == 503) return utils::NewError(rp.StatusText);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return utils::NewError("cannot write " + path);
  f.write(rp.Body.data(), std::streamsize(rp.Body.size()));
  f.close();
  if (!f) return utils::NewError("cannot write " + path);
  return {};
}

void DBResClean(const std::string& groupid) {
  removeWhere([&](const dbresRec& r) { return r.groupid == groupid; });
}

void DBResCleanEx(int restype, const std::string& groupid) {
  removeWhere([&](const dbresRec& r) { return r.restype == restype && r.groupid == groupid; });
}

SuperValue GetDBRes(const std::string& key) {
  auto [r, ok] = registry().Load(key);
  if (!ok || !r) return SuperValue::None();
  return r->conf;
}

int DBResCount() {
  int n = 0;
  registry().Range([&](const std::string&, const RecPtr&) {
    ++n;
    return true;
  });
  return n;
}

std::string GetDBResSQLEx(const SuperValue& conf, const std::string& entry, const SuperValue& args,
                          SqlFillStats* stats) {
  if (!conf.HasNode()) return {};
  SuperValue e = conf.ValueByName(entry);
  if (!e.HasNode()) return {};
  std::string text = e.IsObject() ? e.StringByName("sql", "") : e.String();
  return FillSqlText(
      text,
      [&](const std::string& name) {
        SqlFillValue out;
        if (args.IsObject()) {
          SuperValue v = args.ValueByName(name);
          if (!v.HasNode()) return out;
          out.found = true;
          out.text = v.IsObject() ? v.StringByName("val", "") : v.String();
          return out;
        }
        args.Range([&](const std::string&, const SuperValue& el) {
          std::string id = el.StringByName("id", "");
          if (id.empty() || id != name) return true;
          out.found = true;
          out.text = el.StringByName("val", "");
          return false;
        });
        return out;
      },
      true, stats);
}

std::string GetDBResSQL(const std::string& key, const std::string& entry, const SuperValue& args) {
  return GetDBResSQLEx(GetDBRes(key), entry, args);
}

namespace {
// a non-empty comma list whose every blank-trimmed element passes
bool allElements(std::string_view v, const std::function<bool(std::string_view)>& ok) {
  if (trimBlanks(v).empty()) return false;
  size_t i = 0;
  for (;;) {
    size_t j = v.find(',', i);
    if (!ok(trimBlanks(v.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i)))) return false;
    if (j == std::string_view::npos) return true;
    i = j + 1;
  }
}
}  // namespace

bool IsSqlNumberList(std::string_view v) { return allElements(v, isNumber); }

bool IsSqlOrderBy(std::string_view v) {
  return allElements(v, [](std::string_view el) {
    size_t sp = el.find_first_of(" \t");
    std::string_view col = el.substr(0, sp);
    if (col.empty()) return false;
    for (char c : col)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
    if (sp == std::string_view::npos) return true;
    std::string dir = utils::ToLowerAscii(trimBlanks(el.substr(sp)));
    return dir == "asc" || dir == "desc";
  });
}

namespace {

bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether the placeholder text[open..close] is the whole of an "in (...)"
// list: only there does a list of numbers keep the statement's meaning
// ("= 1,2" or "limit 1,2" would change it).
bool inListPlace(std::string_view text, size_t open, size_t close) {
  size_t a = open;
  while (a > 0 && (text[a - 1] == ' ' || text[a - 1] == '\t')) --a;
  if (a == 0 || text[a - 1] != '(') return false;
  --a;
  while (a > 0 && std::isspace(static_cast<unsigned char>(text[a - 1]))) --a;
  if (a < 2 || std::tolower(static_cast<unsigned char>(text[a - 1])) != 'n' ||
      std::tolower(static_cast<unsigned char>(text[a - 2])) != 'i')
    return false;
  if (a > 2 && isIdentChar(text[a - 3])) return false;
  size_t b = close + 1;
  while (b < text.size() && (text[b] == ' ' || text[b] == '\t')) ++b;
  return b < text.size() && text[b] == ')';
}

// the word that ends at text[..end), lower case
std::string wordBefore(std::string_view text, size_t end) {
  size_t a = end;
  while (a > 0 && isIdentChar(text[a - 1])) --a;
  return utils::ToLowerAscii(text.substr(a, end - a));
}

size_t skipBlanksBack(std::string_view text, size_t at) {
  while (at > 0 && std::isspace(static_cast<unsigned char>(text[at - 1]))) --at;
  return at;
}

// Whether the placeholder at text[open] is a count of a "limit" clause
// ("limit $n$", "limit $a$, $b$", "limit $a$ offset $b$"): only a whole
// number of 0 or more stands there.
bool limitPlace(std::string_view text, size_t open) {
  size_t a = skipBlanksBack(text, open);
  std::string w = wordBefore(text, a);
  if (w == "limit") return true;
  if (w != "offset" && !(a > 0 && text[a - 1] == ',')) return false;
  // the first count of the clause: a number or a placeholder after "limit"
  size_t b = skipBlanksBack(text, w == "offset" ? a - w.size() : a - 1);
  if (b >= 2 && text[b - 1] == '$') {
    size_t mark = text.rfind('$', b - 2);
    if (mark == std::string_view::npos) return false;
    b = mark;
  } else {
    size_t d = b;
    while (d > 0 && std::isdigit(static_cast<unsigned char>(text[d - 1]))) --d;
    if (d == b) return false;
    b = d;
  }
  return wordBefore(text, skipBlanksBack(text, b)) == "limit";
}

bool isWholeCount(std::string_view v) {
  if (v.empty() || v.size() > 19) return false;
  for (char c : v)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A value in the pattern of a "like": its own "%", "_" and backslash match themselves
std::string likeLiteral(std::string_view v) {
  std::string out;
  out.reserve(v.size() + 4);
  for (char c : v) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string fillText(std::string_view text, const SqlFillLookup& lookup, bool keepUnfound, SqlFillStats* stats,
                     bool sql) {
  std::string out;
  out.reserve(text.size());
  bool inQuote = false;
  bool likeQuote = false;  // the literal is the pattern of a like
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (!sql) {
    } else if (inQuote) {
      if (c == '\\' && i + 1 < text.size()) {
        out.append(text.substr(i, 2));
        i += 2;
        continue;
      }
      if (c == '\'') {
        if (i + 1 < text.size() && text[i + 1] == '\'') {
          out += "''";
          i += 2;
          continue;
        }
        inQuote = false;
        out += c;
        ++i;
        continue;
      }
    } else if (c == '\'') {
      inQuote = true;
      likeQuote = wordBefore(text, skipBlanksBack(text, i)) == "like";
      out += c;
      ++i;
      continue;
    }
    if (c != '$') {
      out += c;
      ++i;
      continue;
    }
    size_t close = text.find('$', i + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    std::string name(text.substr(i + 1, close - i - 1));
    bool plain = !name.empty();
    for (char nc : name)
      if (!isNameChar(nc)) plain = false;
    if (!plain) {
      // not a placeholder: the closing mark may open the next one
      out += c;
      ++i;
      continue;
    }
    SqlFillValue v = lookup ? lookup(name) : SqlFillValue{};
    // an unquoted place without a usable value would leave the statement
    // broken (a bare "=" or the mark itself): the caller refuses it
    auto refuse = [&] {
      if (stats && stats->refused++ == 0) stats->firstRefused = name;
    };
    if (!v.found) {
      // an absent value between quotes is the empty text, on every road
      if (keepUnfound && !(sql && inQuote)) out.append(text.substr(i, close - i + 1));
      if (sql && !inQuote) refuse();
    } else if (v.raw || !sql) {
      out += v.text;
    } else if (inQuote) {
      out += utils::EscapeSQLStr(likeQuote ? likeLiteral(v.text) : v.text);
    } else if (limitPlace(text, i) ? isWholeCount(trimBlanks(v.text))
               : inListPlace(text, i, close) ? IsSqlNumberList(v.text)
                                             : isNumber(trimBlanks(v.text))) {
      out += v.text;
    } else {
      refuse();
    }
    i = close + 1;
  }
  return out;
}

}  // namespace

std::string FillSqlText(std::string_view text, const SqlFillLookup& lookup, bool keepUnfound, SqlFillStats* stats) {
  return fillText(text, lookup, keepUnfound, stats, true);
}

std::string FillPlainText(std::string_view text, const SqlFillLookup& lookup, bool keepUnfound) {
  return fillText(text, lookup, keepUnfound, nullptr, false);
}

}  // namespace prjhttpserv
