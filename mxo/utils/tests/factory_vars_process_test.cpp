// "$$" placeholders escaped for SQL and for a command line the real shell reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "utils/FactoryVars.h"

using namespace utils;

namespace {

TEST(FactoryVars, EscapedSubstitutionForCommandsAndSql) {
  auto lookup = [](const std::string& n) -> std::pair<bool, Any> {
    if (n == "name") return {true, Any("a'b; rm -rf x $(id) \\ \"q\"")};
    return {false, Any()};
  };
  std::string sql = ReplacePlaceholderFuncEsc("select * from t where n=$name$", "$", "$", lookup, PlaceholderEscape::SQL);
  EXPECT_EQ(sql, "select * from t where n='a''b; rm -rf x $(id) \\\\ \"q\"'");

  std::string cmd = ReplacePlaceholderFuncEsc("printf %s $name$", "$", "$", lookup, PlaceholderEscape::Shell);
  // the real shell sees one word holding the value unchanged
  FILE* p = popen(("/bin/sh -c " + QuoteShellWord(cmd)).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string got;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) got.append(buf, n);
  pclose(p);
  EXPECT_EQ(got, lookup("name").second.Text());
}

}  // namespace
