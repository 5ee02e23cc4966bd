// The NMEA analyser behind a real plug-in list: positions of well-formed
// sentences go on as coordinates, the status page shows the last valid one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "ornis/gnss/GnssConvPlugins.h"
#include "ornis/gnss/PlgNmeaAnalyzer.h"
#include "plg/plgbase/PlgIntf.h"
#include "plg/plgbase/PlgLoader.h"
#include "sanitizers.h"
#include "utils/ObjFactory.h"
#include "whttp/tests/RecordingWriter.h"

namespace {

using gnsstools::PlgNmeaAnalyzer;
using utils::Any;
using utils::Error;
using wrapper::SuperValue;

class JsonSink : public utils::Object, public plgbase::IDispatchData, public wrapper::IReloadConf {
 public:
  Error ReloadConf(SuperValue) override { return Error(); }
  Error DispatchData(const std::string&, const Any&, const Any& data, const Any&) override {
    std::lock_guard lk(mu);
    if (auto v = plgbase::SVFromAny(data)) got.push_back(*v);
    return Error();
  }
  // what came once at least that many did (the ceiling is only reached when they never come)
  std::vector<SuperValue> Got(size_t atLeast) {
    return Within(atLeast, testsupport::WaitCeiling(std::chrono::seconds(2)));
  }
  // what came within the window, or sooner once that many did: for checks that no more comes
  std::vector<SuperValue> Within(size_t atLeast, std::chrono::milliseconds window) {
    const auto until = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lk(mu);
        if (got.size() >= atLeast) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lk(mu);
    return got;
  }
  std::mutex mu;
  std::vector<SuperValue> got;
};

std::shared_ptr<JsonSink> gSink;

std::shared_ptr<PlgNmeaAnalyzer> Make(const std::string& id) {
  static const bool once = [] {
    gnssconv::RegisterGnssPlugins();
    (void)utils::RegisterCreate("t.nmea.sink", [](const utils::AnyList&) {
      gSink = std::make_shared<JsonSink>();
      return std::pair<Any, Error>(Any(std::static_pointer_cast<utils::Object>(gSink)), Error());
    });
    return true;
  }();
  (void)once;
  auto r = plgbase::ReloadPlugsJSONStr(R"([{"id":"nmea-sink-)" + id + R"(","type":"t.nmea.sink","conf":{}},)"
                                       R"({"id":")" + id + R"(","type":"plg.nmea.analyzer","conf":{"output":"nmea-sink-)" +
                                       id + R"("}}])");
  EXPECT_FALSE(r.err) << r.err.Msg();
  Any o = plgbase::FindPluginByID(id);
  return o.ObjPtr() ? std::dynamic_pointer_cast<PlgNmeaAnalyzer>(*o.ObjPtr()) : nullptr;
}

// the body with its checksum, as a receiver writes it
std::string Sentence(const std::string& body) {
  unsigned x = 0;
  for (char c : body) x ^= uint8_t(c);
  char cs[4];
  std::snprintf(cs, sizeof cs, "%02X", x);
  return "$" + body + "*" + cs + "\r\n";
}

Error Send(PlgNmeaAnalyzer& p, const std::string& s) {
  return p.DispatchData("", Any(), Any(utils::Bytes(s.begin(), s.end())), Any());
}

std::string Status(PlgNmeaAnalyzer& p, const std::string& query) {
  whttp::testing::RecordingWriter w;
  whttp::Request r = whttp::testing::MakeRequest("GET", "/plug/nmea/status" + query);
  prjhttpserv::PlgHttpRec rec(&w, &r);
  (void)p.OnHttpStatus(rec);
  return w.body;
}

const std::string kGgaNE = Sentence("GPGGA,120000.00,4530.0000000,N,01020.0000000,E,1,12,0.9,100.000,M,20.000,M,,0000");

TEST(NmeaAnalyzer, PositionsOfWellFormedSentencesGoOn) {
  struct Case {
    const char* name;
    std::string sentence;
    double lat, lng, h, x, y, z;
  };
  // x, y, z worked out on WGS-84 by hand for the given latitude, longitude, height
  const std::vector<Case> cases = {
      {"north-east", kGgaNE, 45.5, 10.333333333, 120, 4405578.5069, 803277.2967, 4526554.7959},
      {"south-west, height without geoid",
       Sentence("GNGGA,120000.00,4530.0000000,S,01020.0000000,W,1,12,0.9,100.000,M,,M,,0000"), -45.5, -10.333333333,
       100, 4405564.7161, -803274.7821, -4526540.5309},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Make("nmea-" + std::to_string(i++));
    ASSERT_TRUE(p);
    ASSERT_FALSE(Send(*p, c.sentence));
    auto got = gSink->Got(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0].AsFloat64("lat", 0), c.lat, 1e-12);
    EXPECT_NEAR(got[0].AsFloat64("lng", 0), c.lng, 1e-12);
    EXPECT_NEAR(got[0].AsFloat64("h", 0), c.h, 1e-9);
    EXPECT_NEAR(got[0].AsFloat64("x", 0), c.x, 1e-3);
    EXPECT_NEAR(got[0].AsFloat64("y", 0), c.y, 1e-3);
    EXPECT_NEAR(got[0].AsFloat64("z", 0), c.z, 1e-3);
  }
}

TEST(NmeaAnalyzer, SplitBadAndShortSentences) {
  auto p = Make("nmea-mix");
  ASSERT_TRUE(p);
  // split over two deliveries: handled once
  ASSERT_FALSE(Send(*p, kGgaNE.substr(0, 30)));
  ASSERT_FALSE(Send(*p, kGgaNE.substr(30)));
  EXPECT_EQ(gSink->Got(1).size(), 1u);
  EXPECT_NE(Status(*p, "?type=99").find("nmea:" + kGgaNE.substr(0, kGgaNE.size() - 2) + "\n"), std::string::npos)
      << Status(*p, "?type=99");

  // a wrong checksum is dropped and not remembered
  std::string bad = kGgaNE;
  bad[10] = '9';
  ASSERT_FALSE(Send(*p, bad));
  // RMC: right checksum, too few fields: remembered, nothing sent
  const std::string rmc = Sentence("GPRMC,120000.00,A,4530.0000,S,01020.0000,W,0.0,0.0,191226,,,A");
  ASSERT_FALSE(Send(*p, rmc));
  // a text that is no sentence at all
  ASSERT_FALSE(Send(*p, "hello\r\n*xx"));
  ASSERT_FALSE(p->DispatchData("", Any(), Any(std::string("not bytes")), Any()));
  EXPECT_EQ(gSink->Within(2, std::chrono::seconds(2)).size(), 1u);
  const std::string st = Status(*p, "?type=99");
  EXPECT_EQ(st.rfind("nmea:" + rmc.substr(0, rmc.size() - 2) + "\nlast-nmea-output:[", 0), 0u) << st;
  EXPECT_NE(st.find("\nnow:"), std::string::npos);
  EXPECT_NE(st.find("\noutput:"), std::string::npos);

  EXPECT_NE(Status(*p, "").find(R"(<a href="status?type=99">status</a>)"), std::string::npos);
  EXPECT_EQ(Status(*p, "?type=1"), "");

  (void)plgbase::ReloadPlugsJSONStr(R"([{"id":"nmea-mix","type":"NONE"}])");
  EXPECT_EQ(Send(*p, kGgaNE).Msg(), "插件已经被释放!");
}

}  // namespace
