// The GNSS tools page behind the control API on 127.0.0.1: golden replies of
// each tool (coordinates cross-checked with PROJ when they were written), the
// invalid-parameter replies and the index page's links followed as a browser
// would.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ornis/gnss/PlgGnssTools.h"
#include "utils/Format.h"
#include "tools_test_support.h"

namespace {

using namespace toolstest;

// Compares the tools plug-in's replies with exact texts, so a changed digit, separator or number
// of decimals fails. One instance, mounted as gtools, serves the whole suite; the tests build
// encoded requests, send them through Call and read single values from the JSON. Error replies
// also arrive with status 200, so the tests tell them from results by errcode. The parts of a
// sentence that depend on the host's time zone, the clock and with it the checksum, are computed
// here, which keeps the expected texts right in any zone.
std::string Query(const std::vector<std::pair<std::string, std::string>>& kv) {
  std::string q;
  for (const auto& [k, v] : kv) q += (q.empty() ? "?" : "&") + k + "=" + QueryEscape(v);
  return q;
}

// the NMEA checksum: XOR of the bytes between "$" and "*"
std::string WithChecksum(const std::string& body) {
  unsigned x = 0;
  // The cast keeps a byte above 0x7F from being sign-extended into the upper bits of x, which
  // would print more than two digits.
  for (char c : body) x ^= uint8_t(c);
  // The checksum is two upper-case hex digits with a leading zero kept, so 7 is written as 07.
  return utils::Sprintf("$%s*%02X", body, x);
}

// the UTC "hhmmss" of a wall-clock time of the host's zone
std::string UtcClock(int y, int mo, int d, int h, int mi, int s) {
  const utils::Civil c = utils::Time::FromCivil(y, mo, d, h, mi, s, 0, utils::Location::Local()).ToUTC().Fields();
  return utils::Sprintf("%02d%02d%02d", c.hour, c.minute, c.second);
}

// The two templates differ in altitude and geoid separation (32.505 with 0, 28.743 with -13.869),
// so a reply shows whether those fields were replaced or kept.
const char* kTempl = "$GNGGA,062510.00,3030.55000000,N,11421.23333333,E,4,30,0.6,32.505,M,0,M,1.0,0000*44";
const char* kTemplH0 = "$GNGGA,010918.00,3025.36715396,N,11427.95302424,E,2,12,0.9,28.743,M,-13.869,M,1.0,0129*71";

class GnssToolsPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(Base().empty());
    ASSERT_EQ(Apply(R"({"id":"gtools","type":"gnss.tools"})"), "");
  }
  static void TearDownTestSuite() { Release("gtools"); }
  static whttptest::CallReply Get(const std::string& pathAndQuery) { return Call("GET", "/plug/gtools" + pathAndQuery); }
};

TEST_F(GnssToolsPage, ToolsAnswerGoldenReplies) {
  // Only the keys listed in want are compared; a reply may hold more.
  struct Case {
    const char* what;
    std::string request;
    std::vector<std::pair<const char*, std::string>> want;
  };
  // The three spellings of the time used below must all give this one clock.
  const std::string clock = UtcClock(2024, 3, 5, 6, 25, 10);
  // Degrees become whole degrees followed by minutes with eight decimals: for 30.50916667 the
  // fraction times 60 is 30.5500002, written 3030.55000020. A non-zero height replaces the
  // altitude and sets the separation to 0, as in the last case, where 28.743 and -13.869 become
  // 12.250 and 0. That case also shows blh being used although the xyz beside it is malformed. In
  // the degrees tool 30:30:36.5 is 30 + 30/60 + 36.5/3600 = 30.510138889.
  const std::vector<Case> cases = {
      {"xyz2blh of a point near Wuhan", "/xyz2blh" + Query({{"xyz", "-2267978.9275,5010446.3349,3219146.6165"}}),
       {{"blh", "30.509166670 114.353888890 32.505"}}},
      {"xyz2blh with blanks around the parts", "/xyz2blh" + Query({{"xyz", " -2148744.3969 , 4426641.2099 ,4044655.8564"}}),
       {{"blh", "39.608600386 115.892488876 87.472"}}},
      {"xyz2blh on the axis answers all 0", "/xyz2blh" + Query({{"xyz", "0,0,6356752.3142"}}),
       {{"blh", "0.000000000 0.000000000 0.000"}}},
      {"blh2xyz at latitude 0, longitude 0, no height", "/blh2xyz" + Query({{"blh", "0,0"}}),
       {{"xyz", "6378137.0000 0.0000 0.0000"}}},
      {"blh2xyz south and east", "/blh2xyz" + Query({{"blh", "-33.8688,151.2093,58.0"}}),
       {{"xyz", "-4646093.4773 2553229.5358 -3534404.7109"}}},
      {"blh2xyz, a trailing empty height is 0", "/blh2xyz" + Query({{"blh", "30.5,114.2625,"}}),
       {{"xyz", "-2260184.6602 5014502.2196 3218254.5457"}}},
      {"ddmmss2deg, two blank-separated d:m:s texts", "/ddmmss2deg" + Query({{"val", "30:30:00 114:15:45"}}),
       {{"blh", "30.500000000,114.262500000,0.000"}, {"xyz", "-2260184.6602 5014502.2196 3218254.5457"}}},
      {"ddmmss2deg, signs split at \";\" with a height", "/ddmmss2deg" + Query({{"val", "30°30′00″N;114°15′45″E;25.5"}}),
       {{"blh", "30.500000000,114.262500000,25.500"}, {"xyz", "-2260193.6887 5014522.2504 3218267.4879"}}},
      {"ddmmss2deg, tabs and runs of blanks, south and west signs",
       "/ddmmss2deg" + Query({{"val", " 030°30′00.00000″S\t  114°15′45.00000″W "}}),
       {{"blh", "-30.500000000,-114.262500000,0.000"}, {"xyz", "-2260184.6602 -5014502.2196 -3218254.5457"}}},
      // forms the README promises that were refused
      {"ddmmss2deg, d:m:s with the hemisphere letter after", "/ddmmss2deg" + Query({{"val", "30:30:36.5S,114:21:12.25W"}}),
       {{"blh", "-30.510138889,-114.353402778,0.000"}, {"xyz", "-2267902.3054 -5010390.2142 -3219222.9727"}}},
      {"ddmmss2deg, d:m:s with the hemisphere letter before", "/ddmmss2deg" + Query({{"val", "S30:30:36.5,W114:21:12.25"}}),
       {{"blh", "-30.510138889,-114.353402778,0.000"}, {"xyz", "-2267902.3054 -5010390.2142 -3219222.9727"}}},
      {"ddmmss2deg, signs without a hemisphere letter are north and east",
       "/ddmmss2deg" + Query({{"val", "30°30′36.5″,114°21′12.25″"}}), {{"blh", "30.510138889,114.353402778,0.000"}, {"xyz", "-2267902.3054 5010390.2142 3219222.9727"}}},
      {"ddmmss2deg, a leading minus is the whole text's sign", "/ddmmss2deg" + Query({{"val", "-30:30:00,-114:15:45"}}),
       {{"blh", "-30.500000000,-114.262500000,0.000"}, {"xyz", "-2260184.6602 -5014502.2196 -3218254.5457"}}},
      {"nmea-encode from blh",
       "/nmea-encode" + Query({{"blh", "30.50916667,114.35388889,32.505"}, {"utc", "2024-03-05 06:25:10"},
                               {"qua", "4"}, {"templ", kTempl}}),
       {{"data", WithChecksum("GNGGA," + clock + ",3030.55000020,N,11421.23333340,E,4,30,0.6,32.505,M,0,M,1.0,0000")}}},
      {"nmea-encode from xyz, south and west, quality 1 by default",
       "/nmea-encode" + Query({{"xyz", "-2260193.68868456,-5014522.25042623,-3218267.48790536"}, {"utc", "2024-03-05 06:25:10"},
                               {"templ", kTempl}}),
       {{"data", WithChecksum("GNGGA," + clock + ",3030.00000000,S,11415.75000000,W,1,30,0.6,25.500,M,0,M,1.0,0000")}}},
      {"nmea-encode with a height of 0 keeps the template's altitude fields",
       "/nmea-encode" + Query({{"blh", "30.5,114.2625,0"}, {"utc", "20240305062510"}, {"qua", "5"}, {"templ", kTemplH0}}),
       {{"data",
         WithChecksum("GNGGA," + clock + ",3030.00000000,N,11415.75000000,E,5,12,0.9,28.743,M,-13.869,M,1.0,0129")}}},
      {"a path holding both xyz2blh and nmea-encode runs nmea-encode",
       "/xyz2blh/nmea-encode" + Query({{"blh", "30.5,114.2625,12.25"}, {"xyz", "1,2"}, {"utc", "2024-03-05T06:25:10Z"},
                                       {"templ", kTemplH0}}),
       {{"data",
         WithChecksum("GNGGA," + clock + ",3030.00000000,N,11415.75000000,E,1,12,0.9,12.250,M,0,M,1.0,0129")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Get(c.request);
    ASSERT_EQ(r.status, 200) << r.body;
    auto v = JsonOf(r.body);
    ASSERT_TRUE(v.IsObject()) << r.body;
    // The status was 200 either way; the missing errcode is what marks a result.
    EXPECT_FALSE(v.Exists("errcode")) << r.body;
    for (const auto& [key, text] : c.want) EXPECT_EQ(v.StringByName(key, "<none>"), text) << r.body;
  }
}

TEST_F(GnssToolsPage, InvalidParametersAnswerErrcode20000) {
  // The message is built from the plug-in's own sample constant, so the two change together.
  const std::string val = std::string("val is invalid, sample:val=") + gnsstools::kValSample;
  // Each row breaks one rule: the number of parts, trailing text after a number ("3O" ends in a
  // letter), a value that is not finite, a latitude above 90, or a sign that contradicts or
  // repeats the hemisphere letter. For nmea-encode a blh that is present is judged alone: "30.5"
  // is refused even with a valid xyz beside it. With neither given, the message names xyz.
  struct Case {
    std::string request;
    std::string msg;
  } cases[] = {
      {"/xyz2blh" + Query({{"xyz", "-2267978.9275,5010446.3349"}}), "xyz is invalid!"},
      {"/xyz2blh", "xyz is invalid!"},
      {"/xyz2blh" + Query({{"xyz", "1,2,3O"}}), "xyz is invalid!"},
      {"/xyz2blh" + Query({{"xyz", "1,2,3,4"}}), "xyz is invalid!"},
      {"/xyz2blh" + Query({{"xyz", "nan,2,3"}}), "xyz is invalid!"},
      {"/blh2xyz" + Query({{"blh", "30.5"}}), "blh is invalid!"},
      {"/blh2xyz" + Query({{"blh", "30.5,114.3,high"}}), "blh is invalid!"},
      {"/blh2xyz" + Query({{"blh", "95,114.3"}}), "blh is invalid!"},
      {"/blh2xyz" + Query({{"blh", ",114.3"}}), "blh is invalid!"},
      {"/ddmmss2deg", val},
      {"/ddmmss2deg" + Query({{"val", "30:30:00"}}), val},
      {"/ddmmss2deg" + Query({{"val", "30:30 114:15:45"}}), val},
      {"/ddmmss2deg" + Query({{"val", "30.5 114.2625"}}), val},
      {"/ddmmss2deg" + Query({{"val", "30°30′ 114°15′45″E"}}), val},
      {"/ddmmss2deg" + Query({{"val", "30:x:00 114:15:45"}}), val},
      {"/ddmmss2deg" + Query({{"val", "30:30:00,114:15:45,tall"}}), val},
      {"/ddmmss2deg" + Query({{"val", "95:00:00,114:15:45"}}), val},
      {"/ddmmss2deg" + Query({{"val", "-30:30:00S,114:15:45"}}), val},
      {"/ddmmss2deg" + Query({{"val", "N30:30:00S,114:15:45"}}), val},
      {"/nmea-encode" + Query({{"blh", "30.5"}, {"xyz", "-2267978.9275,5010446.3349,3219146.6165"}}), "blh is invalid!"},
      {"/nmea-encode" + Query({{"xyz", "1,2"}}), "xyz is invalid!"},
      {"/nmea-encode", "xyz is invalid!"},
      {"/nmea-encode" + Query({{"blh", "30.5,114.3"}, {"templ", "GNGGA,1,2"}}), "templ is invalid!"},
      {"/nmea-encode" + Query({{"blh", "30.5,114.3"}, {"templ", "$GNGGA,062510.00,3030.5,N,11421.2,E,4,30,0.6"}}),
       "templ is invalid!"},
      // a field holding a framing character would give a sentence no reader splits right
      {"/nmea-encode" + Query({{"blh", "30.5,114.3"},
                               {"templ", "$GNGGA,062510.00,3030.5,N,11421.2,E,4,30,0.6,32.505,M,0,M,1.0,00*0*44"}}),
       "templ is invalid!"},
      {"/nmea-encode" + Query({{"blh", "30.5,114.3"},
                               {"templ", "$GNGGA,0625\n10.00,3030.5,N,11421.2,E,4,30,0.6,32.505,M,0,M,1.0,0000*44"}}),
       "templ is invalid!"},
      {"/nmea-encode" + Query({{"blh", "30.5,114.3"}, {"utc", "yesterday"}}), "utc is invalid!"},
      {"/nmea-encode" + Query({{"blh", "30.5,114.3"}, {"qua", "4,0"}}), "qua is invalid!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto r = Get(c.request);
    ASSERT_EQ(r.status, 200) << r.body;
    auto v = JsonOf(r.body);
    // The defaults here and below differ from the expected values, so a reply without these keys
    // fails too.
    EXPECT_EQ(v.AsInt64("code", 0), -1) << r.body;
    EXPECT_EQ(v.AsInt64("errcode", 0), 20000) << r.body;
    EXPECT_EQ(v.StringByName("msg", ""), c.msg) << r.body;
    // An error reply must not carry a result as well, since a client that looks only for its value
    // would take it as good.
    EXPECT_FALSE(v.Exists("data") || v.Exists("blh") || v.Exists("xyz")) << r.body;
  }
}

// The names of the parameters are the same as in the query string. Both requests carry their
// values as JSON texts, including the quality.
TEST_F(GnssToolsPage, ParametersComeFromAJsonBodyToo) {
  auto r = Call("POST", "/plug/gtools/blh2xyz", R"({"blh":"0,0"})", "application/json");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(JsonOf(r.body).StringByName("xyz", ""), "6378137.0000 0.0000 0.0000") << r.body;
  r = Call("POST", "/plug/gtools/nmea-encode", R"({"blh":"30.5,114.2625","qua":"4"})", "application/json");
  ASSERT_EQ(r.status, 200) << r.body;
  // The sentence is read back by the parser of the project's own NMEA type instead of being
  // compared as a whole, because its time is not fixed by the request.
  gis::NMEA n;
  ASSERT_EQ(n.ParseText(JsonOf(r.body).StringByName("data", "")), 0) << r.body;
  EXPECT_TRUE(n.IsOK);
  EXPECT_EQ(n.Quality, "4");
  EXPECT_EQ(n.B, "3030.00000000");
  // no template: the built-in GGA, its altitude kept for a height of 0
  EXPECT_EQ(n.Height, "28.743");
  // No utc was sent, so only the length of "hhmmss" is checked.
  EXPECT_EQ(n.UTCStr.size(), 6u);
}

// The index's five links, followed relative to the page the way a browser
// resolves them, each reach its tool; with and without the trailing "/".
TEST_F(GnssToolsPage, IndexLinksReachEveryTool) {
  // The three spellings give a browser different base folders, so the page has to write its links
  // to suit the path it was asked by.
  for (const std::string page : {"/plug/gtools", "/plug/gtools/", "/plug/gtools/index"}) {
    SCOPED_TRACE(page);
    auto r = Call("GET", page);
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<std::pair<std::string, std::string>> links;
    for (size_t p = 0; (p = r.body.find("<div><a href=\"", p)) != std::string::npos;) {
      // 14 is the length of the opening text searched for, which leaves p at the first character
      // of the link.
      p += 14;
      // If the closing quote is not found, q is npos and the search for e starts there and fails
      // as well, so the one assertion below covers both.
      const size_t q = r.body.find("\">", p), e = r.body.find("</a></div>", q);
      ASSERT_NE(e, std::string::npos) << r.body;
      links.emplace_back(r.body.substr(p, q - p), r.body.substr(q + 2, e - q - 2));
    }
    ASSERT_EQ(links.size(), 5u) << r.body;
    // The order of the links is checked along with their captions. The second member is the key
    // that must be filled in the reply; for the degrees tool it is "msg", because its link answers
    // with the request for a value.
    const std::vector<std::pair<std::string, std::string>> want = {{"nmea-encode(blh)", "data"},
                                                                   {"nmea-encode(xyz)", "data"},
                                                                   {"xyz2blh", "blh"},
                                                                   {"blh2xyz", "xyz"},
                                                                   {"dd:mm:ss2xyz", "msg"}};
    // Everything after the last "/" is dropped, as a browser does: "/plug/gtools" gives "/plug/",
    // while "/plug/gtools/" and "/plug/gtools/index" both give "/plug/gtools/". A link on the
    // first page must therefore name gtools itself.
    const std::string dir = page.substr(0, page.rfind('/') + 1);
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(links[i].first);
      EXPECT_EQ(links[i].second, want[i].first);
      std::string href = links[i].first;
      // Links in HTML are written with "&amp;"; it has to become "&" before the request or the
      // second parameter would get a wrong name.
      for (size_t a; (a = href.find("&amp;")) != std::string::npos;) href.replace(a, 5, "&");
      auto t = Call("GET", dir + href);
      ASSERT_EQ(t.status, 200) << t.body;
      // An absent key and an empty value both come back as "", so this refuses either.
      EXPECT_NE(JsonOf(t.body).StringByName(want[i].second, ""), "") << t.body;
    }
    // the link of the degrees tool asks for a value: its reply's sample is one
    auto t = Call("GET", "/plug/gtools/ddmmss2deg?val=" + QueryEscape(gnsstools::kValSample));
    EXPECT_EQ(JsonOf(t.body).StringByName("blh", ""), "30.510138889,114.353402778,32.505") << t.body;
  }
}

// An object, an array, a number and a text are tried. The same id is applied again over the
// running instance and keeps its last configuration afterwards, so the other tests rely on it
// having no effect.
TEST_F(GnssToolsPage, AnyConfigurationIsAcceptedAndChangesNothing) {
  for (const char* conf : {R"({"x":1})", "[]", "7", R"("text")"}) {
    SCOPED_TRACE(conf);
    // conf is pasted in as raw JSON, which is why the text case carries its own quotes.
    EXPECT_EQ(Apply(std::string(R"({"id":"gtools","type":"gnss.tools","conf":)") + conf + "}"), "");
    auto r = Get("/blh2xyz?blh=0,0");
    EXPECT_EQ(JsonOf(r.body).StringByName("xyz", ""), "6378137.0000 0.0000 0.0000") << r.body;
  }
}

}  // namespace
