// Factory variables: lookups, the sorted walk and "$$" placeholders.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "utils/FactoryVars.h"

using namespace utils;

namespace {

// Puts two variables into the shared store for one test. The destructor takes them out even when a
// failed assertion leaves the test early, so other tests do not see them.
struct Vars {
  Vars() {
    FactoryVars().Store(Any("dir"), Any("/data"));
    FactoryVars().Store(Any("five"), Any(5));
  }
  ~Vars() {
    FactoryVars().Delete(Any("dir"));
    FactoryVars().Delete(Any("five"));
  }
};

std::string dollar(const std::string& t) { return ReplacePlaceholder(t, "$$", "$$"); }

}  // namespace

TEST(FactoryVars, ReplacePlaceholderTable) {
  Vars v;
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"path=$$dir$$/x and $$dir$$", "path=/data/x and /data"},
      {"$$nosuch$$ $$dir$$", "$$nosuch$$ /data"},
      {"$$$$ $$dir$$", "$$$$ $$dir$$"},  // an empty name ends the scan
      {"a $$dir", "a $$dir"},
      {"n=$$five$$", "n=5"},
      {"no marks", "no marks"},
      {"", ""},
      {"$$dir$$$$dir$$", "/data/data"},
  };
  for (const auto& c : cases) EXPECT_EQ(dollar(c.in), c.out) << c.in;
  // other marks, and a lookup of the caller's
  EXPECT_EQ(ReplacePlaceholder("{dir}-{five}", "{", "}"), "/data-5");
  // The lookup's flag decides: for false, as with "r", the placeholder stays in the text together
  // with its marks.
  auto lookup = [](const std::string& n) { return std::pair<bool, Any>{n == "q", Any("Q")}; };
  EXPECT_EQ(ReplacePlaceholderFunc("$q$ $r$ $q$", "$", "$", lookup), "Q $r$ Q");
}

TEST(FactoryVars, ValueFunctionsAreCalledAtUse) {
  int calls = 0;
  // The result shows the call number, the sender and the argument count, so a cached value or a
  // wrong argument would change the text.
  FactoryVars().Store(Any("tick"), MakeFactoryVarFunc([&](const Any& sender, const AnyList& args) {
    ++calls;
    return Any("t" + std::to_string(calls) + sender.Text() + std::to_string(args.size()));
  }));
  // A placeholder calls the function with an empty sender and no arguments; the direct call below
  // passes "S" and two, giving "t3S2".
  EXPECT_EQ(dollar("[$$tick$$]"), "[t1" + Any().Text() + "0]");
  EXPECT_EQ(dollar("[$$tick$$]"), "[t2" + Any().Text() + "0]");
  auto [found, val] = InvokeFactoryVarFunc(Any("tick"), Any("S"), AnyList{Any(1), Any(2)});
  EXPECT_TRUE(found);
  EXPECT_EQ(val, Any("t3S2"));
  auto [missing, none] = InvokeFactoryVarFunc(Any("nope"), Any(), {});
  EXPECT_FALSE(missing);
  EXPECT_TRUE(none.IsNone());
  EXPECT_EQ(calls, 3);
  // The stored function refers to the local `calls`, so it must be gone before the test returns.
  FactoryVars().Delete(Any("tick"));
}

TEST(FactoryVars, SelfReferenceIsCapped) {
  FactoryVars().Store(Any("loop"), Any("[$$loop$$]"));
  testing::internal::CaptureStderr();
  std::string out = dollar("x $$loop$$");
  std::string warn = testing::internal::GetCapturedStderr();
  FactoryVars().Delete(Any("loop"));
  const size_t n = kMaxPlaceholderReplacements;
  // Each replacement wraps the mark in one more pair of brackets. A cap of 2 would give "x
  // [[$$loop$$]]": the last mark stays as it is.
  EXPECT_EQ(out, "x " + std::string(n, '[') + "$$loop$$" + std::string(n, ']'));
  EXPECT_NE(warn.find("$$loop$$"), std::string::npos);
}

TEST(FactoryVars, RangeFiltersSortsAndStops) {
  Vars v;
  FactoryVars().Store(Any("fn"), MakeFactoryVarFunc([](const Any&, const AnyList&) { return Any("made"); }));
  FactoryVars().Store(Any(42), Any("not a text key"));
  std::vector<std::string> filtered, seen;
  RangeFactoryVarsFuncEx(
      1,
      [&](const std::string& name, const Any& val) {
        filtered.push_back(name + "=" + val.Text());
        // Entries left in the store by others are turned away here, so the exact list below stays
        // valid.
        return name == "dir" || name == "five" || name == "fn";
      },
      [](const KvPair& a, const KvPair& b) { return a.Key < b.Key; },
      [&](const std::string& name, const Any& val) {
        seen.push_back(name + "=" + val.Text());
        return true;
      });
  // In key order, and "fn" arrives as "made": a function value is called before it is handed on.
  EXPECT_EQ(seen, (std::vector<std::string>{"dir=/data", "five=5", "fn=made"}));
  // the filter sees every entry, a key that is not a text as the empty name
  EXPECT_NE(std::find(filtered.begin(), filtered.end(), "=not a text key"), filtered.end());

  int calls = 0;
  RangeFactoryVarsFuncEx(0, [](const std::string&, const Any&) { return true; }, nullptr,
                         [&](const std::string&, const Any&) {
                           ++calls;
                           return false;
                         });
  // Several entries are stored at this point, so one call proves that returning false ends the
  // walk. The null comparison is accepted.
  EXPECT_EQ(calls, 1);
  FactoryVars().Delete(Any("fn"));
  FactoryVars().Delete(Any(42));
}
