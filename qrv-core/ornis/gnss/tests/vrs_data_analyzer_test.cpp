// "ntrip.clt" against a loopback caster that answers with RTCM 3, and the
// VRS data analyser reading the client's session through its GetValue.
#include <gtest/gtest.h>

#include <map>

#include "gis/Nmea.h"
#include "gnss/tests/ntrip_net_support.h"
#include "ornis/gnss/GnssConvPlugins.h"
#include "ornis/gnss/PlgGnssAnalyzers.h"
#include "ornis/gnss/ProjNtripClient.h"
#include "plg/plgbase/PlgIntf.h"
#include "plg/plgcore/PlgCore.h"
#include "tools_test_support.h"
#include "sanitizers.h"

namespace {

using namespace toolstest;
using gnsstools::PlgGnssVrsDataAnalyzer;
using utils::AnyList;
using utils::Error;
using wrapper::SuperValue;

// JSON values delivered to it, kept per plug-in id
class JsonSink : public utils::Object, public plgbase::IDispatchData, public wrapper::IReloadConf {
 public:
  Error ReloadConf(SuperValue) override { return Error(); }
  Error DispatchData(const std::string&, const Any&, const Any& data, const Any&) override {
    // Deliveries arrive on task threads while the test thread reads through With, so both sides
    // take mu around got.
    std::lock_guard lk(mu);
    // A value that SVFromAny cannot turn into JSON is dropped without an error; a test sees it
    // only as a missing entry.
    if (auto v = plgbase::SVFromAny(data)) got.push_back(*v);
    return Error();
  }
  // the values holding key, once at least n arrived (deliveries are tasks)
  std::vector<SuperValue> With(const std::string& key, size_t n = 0) {
    // The predicate calls With with n = 0, so the inner call does not wait again. The wait has to
    // stand before the lock below, because the inner call takes the same non-recursive mutex. A
    // timeout is not reported here: the caller gets what has arrived and checks the size itself.
    if (n > 0) (void)WaitFor([&] { return With(key).size() >= n; }, 5000);
    std::lock_guard lk(mu);
    std::vector<SuperValue> out;
    for (auto& v : got)
      if (v.Exists(key)) out.push_back(v);
    return out;
  }
  std::mutex mu;
  std::vector<SuperValue> got;
};

// a client stand-in with GetValue: kind 0 the given sentence, nothing else
class GetValueStub : public utils::Object, public plgcore::IGetValue, public wrapper::IReloadConf {
 public:
  Error ReloadConf(SuperValue conf) override {
    nmea = conf.StringByName("nmea", "");
    return Error();
  }
  Any GetValue(int kind, const AnyList&) override { return kind == 0 ? Any(nmea) : Any(); }
  std::string nmea;
};

// The cast to utils::Object makes the Any hold the base pointer that Find reads with ObjPtr and
// then casts back to the concrete type.
template <class T> void RegisterType(const char* type) {
  (void)utils::RegisterCreate(type, [](const utils::AnyList&) {
    return std::pair<Any, Error>(Any(std::static_pointer_cast<utils::Object>(std::make_shared<T>())), Error());
  });
}

// Earth-centred coordinates with at most four decimals, which the 0.1 mm step of a 1005 frame
// carries without loss; the comparison of x after decoding relies on this.
const gis::Xyz kSite{-2148744.1234, 4426641.5, 4044655.25};

std::string Gga(double lat, double lng) {
  gis::NMEA n;
  n.InitNMEA0183();
  n.SetLat(lat);
  n.SetLng(lng);
  return n.Encode();
}

// The plug-ins live in a registry shared by the whole program under fixed ids, so each test has to
// release its own before the next one applies the same ids.
class VrsData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gnssconv::RegisterGnssPlugins();
    RegisterType<JsonSink>("t.json.sink");
    RegisterType<GetValueStub>("t.getvalue");
  }
  void TearDown() override {
    // The analyser goes first and the sinks it writes to later. Release ignores errors, so the
    // list may name ids that a test never applied.
    for (const char* id : {"vana", "clt", "outA", "outB", "stub"}) Release(id);
  }
  // Both sinks are applied before the analyser that names them as outputs. connPlg is only an id:
  // its plug-in may be applied later, as "clt" is, or not at all, as with "nobody".
  std::shared_ptr<PlgGnssVrsDataAnalyzer> Analyzer(const std::string& connPlg) {
    EXPECT_EQ(Apply(R"({"id":"outA","type":"t.json.sink","conf":{}})"), "");
    EXPECT_EQ(Apply(R"({"id":"outB","type":"t.json.sink","conf":{}})"), "");
    EXPECT_EQ(Apply(R"({"id":"vana","type":"gnss.vrsdata.analyzer","conf":{"connPlg":")" + connPlg +
                    R"(","output":"outA","rtcm-o":"outB"}})"),
              "");
    outA = Find<JsonSink>("outA");
    outB = Find<JsonSink>("outB");
    return Find<PlgGnssVrsDataAnalyzer>("vana");
  }
  // A failed ASSERT in here leaves only Feed; the calling test runs on, marked as failed.
  static void Feed(PlgGnssVrsDataAnalyzer& a, const Bytes& b) {
    ASSERT_FALSE(a.DispatchData("", Any(), Any(utils::Bytes(b.begin(), b.end())), Any()));
  }
  // Takes the first column of each warning row; returning true keeps Range going.
  std::vector<std::string> Warnings(PlgGnssVrsDataAnalyzer& a) {
    std::vector<std::string> out;
    a.Warnings().Range([&](const std::vector<std::string>& e) {
      out.push_back(e[0]);
      return true;
    });
    return out;
  }
  std::shared_ptr<JsonSink> outA, outB;
};

TEST_F(VrsData, ClientSessionThroughTheAnalyser) {
  ntriptest::TestCaster cst;
  // The epoch comes after the position, so an analysed epoch means that the 1005 frame has already
  // passed through the stream.
  std::string data = Str(Frame1005(kSite.X, kSite.Y, kSite.Z)) + Str(EpochFrames(NowTowMs(), {3, 7}));
  cst.caster.HandleNtripCltAcceptFunc = [&](const gnss::NtripSimpleCasterConnPtr& c) {
    auto [user, pass, err] = c->ReqHead.ExtractBasicAuth();
    // The password itself holds '@' and ':'. From "u1:p@ss:1@host" the client has to end the user
    // at the first colon and begin the address after the last '@', or this check refuses it.
    if (c->ReqHead.Mp != "VRS" || err || user != "u1" || pass != "p@ss:1") {
      c->Write(utils::AsBytes(gnss::BuildUnauthorized("test-caster/1.0")));
      return c->RequestDis("unauthorized");
    }
    // the answer comes a moment after the user's first sentence (well above
    // the 0.04 s checked below); the client stamps its sentence after the
    // caster has its head, late on a loaded machine, so the moment counts
    // from that stamp
    (void)WaitFor([] {
      auto c = Find<gnsstools::ProjNtripClient>("clt");
      return c && !c->GetValue(1, {}).IsNone();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // Reply line and frames go out in one write, so the client has to cut the text off before it
    // passes RTCM bytes on.
    c->Write(utils::AsBytes("ICY 200 OK\r\n" + data));
  };
  // The analyser exists before the client connects, so the first frames already find their output.
  auto a = Analyzer("clt");
  ASSERT_TRUE(a);
  const std::string gga = Gga(30.5, 114.25);
  ASSERT_EQ(Apply(R"({"id":"clt","type":"ntrip.clt","conf":{"connstring":"u1:p@ss:1@)" + cst.Addr() +
                  R"(/VRS","nmea":")" + gga + R"(","output":"vana"}})"),
            "");
  auto clt = Find<gnsstools::ProjNtripClient>("clt");
  ASSERT_TRUE(clt);
  ASSERT_TRUE(WaitFor([&] { return !outA->With("epoch").empty(); })) << "no epoch analysed";
  // the client's side of the session
  EXPECT_NE(utils::GetStrValue(clt->GetValue(0, {}), "").find("$GNGGA,"), std::string::npos);
  EXPECT_TRUE(clt->GetValue(1, {}).Get<utils::Time>());
  EXPECT_EQ(utils::GetStrValue(clt->GetValue(2, {}), "").rfind("ICY 200 OK", 0), 0u);
  // One connection has been made; the tick below reports the same count as conn_n.
  EXPECT_EQ(utils::GetInt64Value(clt->GetValue(3, {}), 0), 1);
  EXPECT_TRUE(clt->GetValue(4, {}).IsNone());
  // the caster reads the sentence on its own thread, which may come after the epoch
  EXPECT_TRUE(WaitFor([&] {
    return cst.Locked([&] { return !cst.nmeas.empty() && cst.nmeas[0].rfind("$GNGGA,", 0) == 0; });
  })) << "the caster got no GGA first";
  // the first frame measured from the first sentence
  auto init = outA->With("inital-rtcm-t", 1);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_GE(a->FirstRtcmDelaySecs(), 0.04);
  EXPECT_LT(a->FirstRtcmDelaySecs(), 5 * testsupport::kWaitCeilingScale);
  EXPECT_GE(a->FirstEpochDelaySecs(), 0.04);
  // the announced position, its first change and its distance
  auto rep = outB->With("msgid", 1);
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(rep[0].AsInt64("msgid", 0), 1005);
  // The known position starts at 0, 0, 0, so the very first 1005 counts as a change and also
  // leaves a warning.
  EXPECT_EQ(rep[0].AsInt64("changed", -1), 1);
  EXPECT_DOUBLE_EQ(rep[0].AsFloat64("x", 0), -2148744.1234);
  EXPECT_EQ(rep[0].AsInt64("staid", 0), 7);
  auto w = Warnings(*a);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("坐标改变:xyz(0.0000, 0.0000, 0.000) -> (-2148744.1234, 4426641.5000, 4044655.250"),
            std::string::npos)
      << w[0];
  auto changed = outA->With("site-dis", 1);
  ASSERT_EQ(changed.size(), 1u);
  // blh shows the user's position from the GGA sentence, not that of the station.
  EXPECT_EQ(changed[0].StringByName("blh", "").rfind("30.500000 114.250000", 0), 0u) << changed[0].AsJSONBytesEx(false, false);
  // The site lies near 39.6 N 115.9 E, about nine degrees of latitude from the user at 30.5 N.
  EXPECT_GT(a->SiteDis(), 1000);
  const auto ep = outA->With("epoch")[0];
  // Matches the two GPS satellites, 3 and 7, with one signal each in EpochFrames.
  EXPECT_EQ(ep.StringByName("epoch", ""), "G:2 1; ");
  EXPECT_NE(ep.StringByName("delaysec", "").find(" s"), std::string::npos);
  // the tick: connection count and the caster's reply
  a->OnTimerTick();
  auto tick = outA->With("conn_n", 1);
  ASSERT_EQ(tick.size(), 1u);
  EXPECT_EQ(tick[0].AsInt64("conn_n", 0), 1);
  EXPECT_EQ(tick[0].StringByName("shake", "").rfind("ICY 200 OK", 0), 0u);
  EXPECT_FALSE(tick[0].Exists("site-dis")) << "the user did not move";
  // status pages
  EXPECT_NE(Call("GET", "/plug/vana/status?type=3").body.find("坐标改变"), std::string::npos);
  EXPECT_NE(Call("GET", "/plug/vana/status?type=1").body.find("vrs-site"), std::string::npos);
  EXPECT_NE(Call("GET", "/plug/clt/status?type=99").body.find("u1:***@"), std::string::npos);
  // The status page shows the connection string with the password masked, so no piece of it may
  // appear.
  EXPECT_EQ(Call("GET", "/plug/clt/status?type=99").body.find("p@ss"), std::string::npos);
}

TEST_F(VrsData, RepeatedPositionsAreReportedRarely) {
  auto a = Analyzer("stub");
  ASSERT_TRUE(a);
  struct Step {
    gis::Xyz p;
    // Running totals after the step, not counts for the step alone.
    size_t reports, warnings;
  } steps[] = {
      {kSite, 1, 1},
      {kSite, 1, 1},                                          // the same again: nothing within 180 s
      {{kSite.X + 4e-6, kSite.Y, kSite.Z}, 1, 1},             // the same within the frame's 0.1 mm
      {{kSite.X + 1, kSite.Y, kSite.Z}, 2, 2},                // a real change
  };
  for (const auto& s : steps) {
    Feed(*a, Frame1005(s.p.X, s.p.Y, s.p.Z));
    // For a repeated position the total is already reached, so With returns without waiting.
    EXPECT_EQ(outB->With("msgid", s.reports).size(), s.reports);
    EXPECT_EQ(Warnings(*a).size(), s.warnings);
  }
  EXPECT_EQ(outB->With("msgid").back().AsInt64("changed", -1), 1);
}

TEST_F(VrsData, WithoutAClientTimingsAndDistanceStayUnknown) {
  auto a = Analyzer("nobody");
  ASSERT_TRUE(a);
  // No position has been fed yet, so the warning page is still empty.
  EXPECT_EQ(Call("GET", "/plug/vana/status?type=3").body, "");
  Feed(*a, Frame1005(kSite.X, kSite.Y, kSite.Z));
  Feed(*a, EpochFrames(NowTowMs(), {3}));
  EXPECT_TRUE(outA->With("inital-rtcm-t").empty());
  // -1 stands for unknown: without a client there is no sentence time to measure from and no user
  // position.
  EXPECT_EQ(a->FirstRtcmDelaySecs(), -1);
  EXPECT_EQ(a->FirstEpochDelaySecs(), -1);
  EXPECT_EQ(a->SiteDis(), -1);
  // corrupt bytes are reported and the stream goes on
  Bytes bad = EpochFrames(NowTowMs(1), {3});
  // The last byte belongs to the frame's CRC, so the check fails while the length stays right and
  // the next frame can still be found.
  bad[bad.size() - 1] ^= 0xFF;
  Feed(*a, bad);
  Feed(*a, EpochFrames(NowTowMs(2), {3}));
  EXPECT_EQ(outA->With("rtcm-decode-err", 1).size(), 1u);
  // The first and the third epoch; the damaged one between them yields none.
  EXPECT_EQ(outA->With("epoch", 2).size(), 2u);
  a->OnTimerTick();
  auto tick = outA->With("inital-epoch-t", 1);
  ASSERT_EQ(tick.size(), 1u);
  EXPECT_FALSE(tick[0].Exists("conn_n")) << "no client plug-in found";
  // The tick still carries the timing key and prints the unknown value as it is.
  EXPECT_NE(tick[0].StringByName("inital-epoch-t", "").find("-1.00 s"), std::string::npos);
}

}  // namespace
