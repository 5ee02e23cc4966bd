#include "utils/FactoryVars.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "utils/JSONBuilder.h"
#include "utils/StrUtils.h"

namespace utils {

FactoryVarMap& FactoryVars() {
  static FactoryVarMap m;
  return m;
}

namespace {

Any resolve(const Any& v, const Any& sender, const AnyList& args) {
  if (auto* f = dynamic_cast<FactoryVarFuncObj*>(v.Obj())) return f->fn ? f->fn(sender, args) : Any();
  return v;
}

void replaceAll(std::string& t, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  std::string out;
  out.reserve(t.size());
  size_t pos = 0;
  while (true) {
    size_t hit = t.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(t, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(t, pos, std::string::npos);
  t.swap(out);
}

std::string escaped(const std::string& v, PlaceholderEscape esc) {
  switch (esc) {
    case PlaceholderEscape::SQL: return QuoteSQLLiteral(v);
    case PlaceholderEscape::Shell: return QuoteShellWord(v);
    default: return v;
  }
}

}  // namespace

std::pair<bool, Any> InvokeFactoryVarFunc(const Any& key, const Any& sender, const AnyList& args) {
  auto [v, ok] = FactoryVars().Load(key);
  if (!ok) return {false, Any()};
  return {true, resolve(v, sender, args)};
}

void RangeFactoryVarsFuncEx(int sortKind, const std::function<bool(const std::string&, const Any&)>& filter,
                            const std::function<bool(const KvPair&, const KvPair&)>& order,
                            const std::function<bool(const std::string&, const Any&)>& cb) {
  std::vector<KvPair> list;
  list.reserve(1024);
  FactoryVars().Range([&](const Any& k, const Any& v) {
    const std::string* ks = k.Get<std::string>();
    std::string name = ks ? *ks : std::string();
    Any val = resolve(v, Any(), AnyList());
    if (!filter || filter(name, val)) list.push_back(KvPair{std::move(name), std::move(val)});
    return true;
  });
  if (sortKind == 1 && order) std::stable_sort(list.begin(), list.end(), order);
  if (!cb) return;
  for (const auto& p : list)
    if (!cb(p.Key, p.Val)) break;
}

std::string ReplacePlaceholderFuncEsc(std::string_view text, std::string_view start, std::string_view end,
                                      const PlaceholderLookup& lookup, PlaceholderEscape esc) {
  std::string t(text);
  int n = 0;
  int replaced = 0;
  while (true) {
    std::string name = GetBetween(t, start, end, n);
    if (name.empty()) return t;
    auto [found, v] = lookup(name);
    if (!found) {
      ++n;
      continue;
    }
    if (++replaced > kMaxPlaceholderReplacements) {
      std::fprintf(stderr, "[ReplacePlaceholder]placeholder %s%s%s still present after %d replacements, left as it is\n",
                   std::string(start).c_str(), name.c_str(), std::string(end).c_str(), kMaxPlaceholderReplacements);
      return t;
    }
    std::string ph = std::string(start) + name + std::string(end);
    replaceAll(t, ph, escaped(GetStrValue(v, ""), esc));
  }
}

std::string ReplacePlaceholderFunc(std::string_view text, std::string_view start, std::string_view end,
                                   const PlaceholderLookup& lookup) {
  return ReplacePlaceholderFuncEsc(text, start, end, lookup, PlaceholderEscape::None);
}

std::string ReplacePlaceholder(std::string_view text, std::string_view start, std::string_view end) {
  return ReplacePlaceholderFunc(text, start, end, [](const std::string& name) {
    return InvokeFactoryVarFunc(Any(name), Any(), AnyList());
  });
}

std::string ReplacePlaceholderOnce(std::string_view text, std::string_view start, std::string_view end) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t b = text.find(start, at);
    const size_t e = b == std::string_view::npos ? b : text.find(end, b + start.size());
    if (e == std::string_view::npos) break;
    out.append(text.substr(at, b - at));
    const std::string name(text.substr(b + start.size(), e - b - start.size()));
    auto [found, v] = InvokeFactoryVarFunc(Any(name), Any(), AnyList());
    if (found && !name.empty()) {
      out += GetStrValue(v, "");
      at = e + end.size();
    } else {
      // not a variable: its start stays, and its end may open the next one
      out.append(text.substr(b, start.size()));
      at = b + start.size();
    }
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

std::string QuoteSQLLiteral(std::string_view s) { return '\'' + EscapeSQLStr(s) + '\''; }

std::string QuoteShellWord(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

}  // namespace utils
