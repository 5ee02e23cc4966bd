// Everything written as JSON read by an independent parser (python3's json).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "MyProj/wrapper/SuperValue.h"
#include "svtool.h"
#include "test_services.h"

using svtool::Parse;
using wrapper::NewSVFromBuf;
using wrapper::SuperValue;

TEST(SuperValueRoundTrip, WrittenTextIsStrictJsonToPython) {
  REQUIRE_TOOL(svtool::HavePython(), "python3");
  // the checker itself refuses what is not strict JSON
  for (const char* bad : {R"({"a":NaN})", "{\"a\":\"\xFF\"}", "[1,]", "{\"a\":1}x"})
    EXPECT_NE(svtool::PythonRejects(bad), "") << bad;
  EXPECT_FALSE(svtool::PythonSameValue("[1]", "[2]"));
  SuperValue v = Parse(R"({"text":"q\"\\/\t\u0001中\uD83D\uDE00","n":[0,-1,9223372036854775807,1e21,1e-7,0.1],
      "o":{"":{},"e":[],"d":"/Date(1600000000000)/"},"b":[true,false,null],"dup":1,"dup":2})");
  v.SetKeyDouble("nan", std::numeric_limits<double>::quiet_NaN());
  v.SetKeyDouble("inf", -std::numeric_limits<double>::infinity());
  v.SetKeyValue("bin", std::vector<uint8_t>{0, 1, 2, 255});
  v.SetKeyString("bad", "a\xFF\xC3");
  v.SetFloat("f", 1.1f);
  std::vector<std::string> outs;
  for (bool esc : {false, true})
    for (bool pretty : {false, true}) outs.push_back(v.AsJSONBytesEx(esc, pretty));
  for (const auto& o : outs) EXPECT_EQ(svtool::PythonRejects(o), "") << o;
  // every layout and escaping mode carries the same value
  for (size_t k = 1; k < outs.size(); ++k) EXPECT_TRUE(svtool::PythonSameValue(outs[0], outs[k])) << outs[k];
  // and reading a written text back gives the same text again
  for (const auto& o : outs) {
    auto again = NewSVFromBuf(o);
    ASSERT_TRUE(again.ok()) << again.err.Msg();
    EXPECT_EQ(again.value->AsJSONBytesEx(false, false), outs[0]);
  }
}
