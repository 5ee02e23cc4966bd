#pragma once
// The process-wide factory variables (application variables) and the
// replacement of "$$name$$" placeholders in configuration texts.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/Any.h"
#include "utils/SyncMap.h"

namespace utils {

// A variable whose value is computed at each use.
using FactoryVarFunc = std::function<Any(const Any& sender, const AnyList& args)>;

// Holds a FactoryVarFunc inside a value of any type; recognised by this kind.
class FactoryVarFuncObj : public Object {
 public:
  explicit FactoryVarFuncObj(FactoryVarFunc f) : fn(std::move(f)) {}
  FactoryVarFunc fn;
};
inline Any MakeFactoryVarFunc(FactoryVarFunc f) { return Any(std::make_shared<FactoryVarFuncObj>(std::move(f))); }

using FactoryVarMap = SyncMap<Any, Any>;
// Names to plain values or value functions; writers use Store and LoadAndDelete.
FactoryVarMap& FactoryVars();

// (found, value): a value function is called with the sender and arguments.
std::pair<bool, Any> InvokeFactoryVarFunc(const Any& key, const Any& sender, const AnyList& args);

struct KvPair {
  std::string Key;
  Any Val;
};

// Walks every variable (value functions resolved once), keeps those the
// filter accepts, sorts them with order when sortKind is 1, then calls cb
// until it answers false.
void RangeFactoryVarsFuncEx(int sortKind, const std::function<bool(const std::string&, const Any&)>& filter,
                            const std::function<bool(const KvPair&, const KvPair&)>& order,
                            const std::function<bool(const std::string&, const Any&)>& cb);

using PlaceholderLookup = std::function<std::pair<bool, Any>(const std::string& name)>;

// Replaces every start + name + end whose name is a factory variable by the
// variable's text; other placeholders stay. An empty name ends the scan.
std::string ReplacePlaceholder(std::string_view text, std::string_view start, std::string_view end);
std::string ReplacePlaceholderFunc(std::string_view text, std::string_view start, std::string_view end,
                                   const PlaceholderLookup& lookup);
// The same in one pass over the template: a value put in is not read again,
// so a value holding start or end (a file pattern "o$yyyy$$doy$") stays as
// it is and moves no later placeholder.
std::string ReplacePlaceholderOnce(std::string_view text, std::string_view start, std::string_view end);

// How a substituted value is written into a text that is later run.
enum class PlaceholderEscape {
  None,   // as it is
  SQL,    // a quoted SQL literal, quotes and backslashes escaped
  Shell,  // one single-quoted shell word
};
std::string ReplacePlaceholderFuncEsc(std::string_view text, std::string_view start, std::string_view end,
                                      const PlaceholderLookup& lookup, PlaceholderEscape esc);
std::string QuoteSQLLiteral(std::string_view s);
std::string QuoteShellWord(std::string_view s);

// Replacements per call before the scan gives up (a variable whose value
// holds its own placeholder would otherwise never end).
inline constexpr int kMaxPlaceholderReplacements = 1000;

}  // namespace utils
