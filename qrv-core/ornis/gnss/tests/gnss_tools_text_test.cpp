// The texts the HTTP tools take from outside programs: sky texts, result
// files of the positioning program, "x y z" texts and mount-point names.
#include <gtest/gtest.h>

#include "ornis/gnss/GnssToolsText.h"

namespace {

using namespace gnsstools;

// Runs the text helpers directly, without a server or plug-in, over small tables of input and
// expected output. This sky text mixes the awkward cases on purpose: runs of blanks, a tab before
// a name, a negative first value, a line of one field, an empty line, a value that is no number
// and a carriage return.
const char* kSky = "C01  12.5   45.0 \n\tC02 20 30\nG01   30.5  120.0\nG07 -5.0 10.0\nx\n\nE11 abc 1\r\n";

TEST(SkyText, MarkingAndFiltering) {
  // G07 disappears in the second case although it is listed, because its first value is -5.0; E11
  // stays, because "abc" counts as 0 and 0 is not negative.
  struct Case {
    const char* name;
    SkyFilter f;
    std::string want;
  } cases[] = {
      {"all marks observed 1, others 0, drops one-field lines",
       {true, "C01,G05", false},
       "C01 12.5 45.0 1\nC02 20 30 0\nG01 30.5 120.0 0\nG07 -5.0 10.0 0\nE11 abc 1 0\n"},
      {"the exchange drops negative first values; unreadable counts as 0",
       {true, "C01,G07", true},
       "C01 12.5 45.0 1\nC02 20 30 0\nG01 30.5 120.0 0\nE11 abc 1 0\n"},
      {"not all: only observed satellites, any separator",
       {false, "G01;C02", false},
       "C02 20 30\nG01 30.5 120.0\n"},
      {"not all and no satellites: collapsed text unchanged",
       {false, "", false},
       "C01 12.5 45.0 \n\tC02 20 30\nG01 30.5 120.0\nG07 -5.0 10.0\nx\n\nE11 abc 1\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcessSkyText(kSky, c.f), c.want) << c.name;
  // G05 is listed but absent from the sky, which leaves C01 as the only marked line. Marking G01
  // gives 0, since it is no C satellite.
  EXPECT_EQ(CountMarkedBds(ProcessSkyText(kSky, {true, "C01,G05", false})), 1);
  EXPECT_EQ(CountMarkedBds(ProcessSkyText(kSky, {true, "G01", false})), 0);
  EXPECT_EQ(ProcessSkyText("", {true, "G01", false}), "");
}

TEST(SppResult, FirstNonZeroLineGivesThreeFields) {
  // The search skips lines whose first field is zero or no number, then settles on the first that
  // passes. If that line is too short the result is a failure; the complete line after it is not
  // tried.
  struct Case {
    const char* text;
    bool ok;
    std::array<std::string, 3> xyz;
  } cases[] = {
      {"0 header\n  -2148744.123  4426641.456   4044655.789  1.5\t\r\n1 2 3\n", true,
       {"-2148744.123", "4426641.456", "4044655.789"}},
      {"epochs: 3\nsolution\n12.5 7 8\n", true, {"12.5", "7", "8"}},
      {"0 0 0\n0.000 1 2\n", false, {}},
      {"-2148744.1 4426641.2\n1 2 3\n", false, {}},  // the first result line has two fields
      {"", false, {}},
      {"1e999 2 3\n", false, {}},  // not a finite number: no result line
  };
  for (const auto& c : cases) {
    std::array<std::string, 3> got;
    EXPECT_EQ(ParseSppResult(c.text, got), c.ok) << c.text;
    // The output array is compared only on success; its content after a failure is not specified
    // here.
    if (c.ok) EXPECT_EQ(got, c.xyz) << c.text;
  }
}

TEST(XyzText, ThreeNumbersSeparatedByBlanks) {
  // A text is ok when it has three parts and x is not 0. An unreadable number counts as 0, so "a 1
  // 2" fails through x, while "1  2 3" passes with y and z both 0.
  struct Case {
    const char* text;
    bool ok;
    double x, y, z;
    size_t parts;
  } cases[] = {
      {"-2148744.1 4426641.2 4044655.9", true, -2148744.1, 4426641.2, 4044655.9, 3},
      {"-2148744.1 4426641.2", false, 0, 0, 0, 2},
      {"0 4426641.2 4044655.9", false, 0, 4426641.2, 4044655.9, 3},
      {"a 1 2", false, 0, 1, 2, 3},
      {"1  2 3", true, 1, 0, 0, 3},  // a double blank leaves an empty part
  };
  for (const auto& c : cases) {
    XyzText t = ParseXyzText(c.text);
    EXPECT_EQ(t.ok, c.ok) << c.text;
    EXPECT_EQ(t.parts.size(), c.parts) << c.text;
    EXPECT_DOUBLE_EQ(t.x, c.x) << c.text;
    EXPECT_DOUBLE_EQ(t.y, c.y) << c.text;
    EXPECT_DOUBLE_EQ(t.z, c.z) << c.text;
  }
}

TEST(SafeName, RefusesWhatLeavesTheFolder) {
  for (const char* ok : {"WUHN", "RTCM_32", "a.b-c"}) EXPECT_TRUE(SafeNameText(ok)) << ok;
  // Two dots are refused anywhere, even inside "x..y", and so are control characters, which would
  // also spoil a log line.
  for (const char* bad : {"", "a/b", "..", "x..y", "a\\b", "a\nb", "\x7f"})
    EXPECT_FALSE(SafeNameText(bad)) << bad;
  // One character too many: 65 letters are refused although each is allowed.
  EXPECT_FALSE(SafeNameText(std::string(65, 'a')));
  EXPECT_EQ(ShownText("a\nb"), "a?b");
}

}  // namespace
