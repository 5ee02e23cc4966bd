// "gnss.sv.rtcm.enc" behind a byte sink: observation epochs in, MSM frames
// out (decoded back), station frames passed through, time-named files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/GnssStation.h"
#include "gnss/GnssTypes.h"
#include "ornis/gnss/tests/conv_test_support.h"
#include "ornis/gnssv2/EnVarsConf.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/gnssv2/SvRtcmEncPlugin.h"
#include "remove_tree.h"

namespace {

using namespace convtest;
using gnssv2::GnssSVRtcmEncPlg;
namespace fs = std::filesystem;

// Drives the RTCM encoder plug-in as a pipe would and judges it by the bytes it sends. A synthetic
// epoch of five systems goes in through Put, the sink keeps the blocks that come out, and Out
// decodes them so that ids, satellites, signals and cell values can be compared with the input.
// Make has to run before Put, Out or enc is used. The last test needs no plug-in: it applies
// settings straight to an EncodeVars.
constexpr uint32_t kWeek = 2445;
constexpr uint32_t kTow = 302400000;  // Wednesday 12:00 GPS, 2026-11-18

double Wl(uint8_t sys, uint8_t rtcmSig, int sat) { return gnss::SigWaveLen(sys, rtcmSig, sat); }

// a signal given by its RTCM id, stored under the SV model's id
void Sig(gnss::GnssSVEpoch& e, uint8_t sys, uint16_t sat, uint8_t rtcmSig, double pr) {
  gnss::GnssSVSignal s;
  s.NaviSys = sys;
  s.SatId = sat;
  s.SigId = gnss::GnssSvSigIdFromRtcmSigID(sys, rtcmSig);
  // A fatal assertion leaves only this helper, so an unmapped id fails the test while the epoch
  // goes on without that signal.
  ASSERT_NE(s.SigId, 0) << int(sys) << " " << int(rtcmSig);
  s.PsV = pr;
  // Phase is in cycles: range over wavelength, plus a fixed 0.375 that the decoded phase must show
  // again.
  s.PhV = pr / Wl(sys, rtcmSig, sat) + 0.375;
  s.Cnr = 42;
  s.LkT = 100000;
  e.SetObsSignal(s);
}

// GPS, GLONASS, Galileo, QZSS and BDS (B1I, B1C pilot, B2a pilot; satellites 8 and 30)
std::unique_ptr<gnss::GnssSVEpoch> Epoch(uint32_t tow, uint32_t week = kWeek) {
  auto e = std::make_unique<gnss::GnssSVEpoch>();
  e->Week = week;
  e->TOW = tow;
  Sig(*e, gnss::SYS_GPS, 5, 2, 2.1e7);
  Sig(*e, gnss::SYS_GPS, 5, 10, 2.1e7 + 4);
  Sig(*e, gnss::SYS_GLO, 3, 2, 2.0e7);
  Sig(*e, gnss::SYS_GAL, 11, 2, 2.4e7);
  Sig(*e, gnss::SYS_QZS, 2, 2, 3.7e7);
  // One satellite on each side of number 16: with "bd3-enable" off, 8 must stay and 30 must go.
  for (uint16_t sat : {8, 30}) {
    Sig(*e, gnss::SYS_BDS, sat, 2, 2.2e7 + sat);
    Sig(*e, gnss::SYS_BDS, sat, 31, 2.2e7 + sat);
    Sig(*e, gnss::SYS_BDS, sat, 23, 2.2e7 + sat + 2);
  }
  return e;
}

Bytes Slurp(const std::string& p) {
  // A file that cannot be opened reads as empty bytes, not as an error.
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

class SvRtcmEnc : public PlgListTest<> {
 protected:
  void SetUp() override {
    PlgListTest::SetUp();
    gnssv2::RegisterSvPipePlugins();
    // Process id and test name keep runs side by side out of each other's files.
    dir = fs::temp_directory_path() / ("svenc_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    testsupport::RemoveTree(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    PlgListTest::TearDown();
    testsupport::RemoveTree(dir);
  }
  // conf is the inside of a JSON object without its braces: "enc-msmtype":7 becomes
  // {"output":"sink","enc-msmtype":7}. An empty text must add no comma, or the JSON would be
  // invalid.
  void Make(const std::string& conf) {
    const std::string list = R"([{"id":"sink","type":"t.conv.sink","conf":{}},{"id":"enc","type":"gnss.sv.rtcm.enc",)"
                             R"("conf":{"output":"sink")" + (conf.empty() ? "" : "," + conf) + "}}]";
    enc = Load<GnssSVRtcmEncPlg>(list, "enc");
    ASSERT_TRUE(enc);
  }
  // The epoch is handed over by address, so it has to outlive the call.
  Error Put(gnss::GnssSVEpoch& e) {
    return enc->DispatchData("", Any(), Any(std::make_shared<gnssv2::SvEpochData>(&e)), Any());
  }
  std::vector<Msg> Out() { return Msgs(Sink()->All()); }
  fs::path dir;
  std::shared_ptr<GnssSVRtcmEncPlg> enc;
};

TEST_F(SvRtcmEnc, Msm4OrMsm7ForEverySystemInIdOrder) {
  struct Case {
    std::string conf;
    // The order is BDS, GLONASS, Galileo, QZSS, GPS, not that of the message numbers. The last
    // digit is the MSM type; a configured 5 falls back to MSM4.
    std::vector<uint16_t> ids;
  } cases[] = {{"", {1124, 1084, 1094, 1114, 1074}},
               {R"("enc-msmtype":7)", {1127, 1087, 1097, 1117, 1077}},
               {R"("enc-msmtype":5)", {1124, 1084, 1094, 1114, 1074}},
               {R"("navisys-filter":"GC")", {1124, 1074}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    Make(c.conf);
    auto e = Epoch(kTow);
    ASSERT_FALSE(Put(*e));
    const auto ms = Out();
    ASSERT_EQ(Ids(ms), c.ids);
    EXPECT_EQ(Sink()->Count(), 1u);  // one block per epoch
    for (size_t i = 0; i < ms.size(); ++i) {
      EXPECT_EQ(ms[i].tow, kTow);
      EXPECT_EQ(ms[i].end, i + 1 == ms.size());
    }
    // BDS 8 and 30 share one message: no separate message for 1 to 16
    EXPECT_EQ(ms[0].sats, (std::vector<uint8_t>{8, 30}));
    const Cell* g = FindCell(ms, kTow, gnss::SYS_GPS, 5, 10);
    ASSERT_TRUE(g);
    // The MSM4 pseudorange step is just under 0.018 m, so 0.02 m suits the three cases that encode
    // MSM4 as well as the MSM7 one.
    EXPECT_NEAR(g->pr, 2.1e7 + 4, 0.02);
    // Whole cycles of a carrier phase are arbitrary, so only the fraction is compared.
    EXPECT_NEAR(FracDiff(g->ph, (2.1e7 + 4) / Wl(gnss::SYS_GPS, 10, 5) + 0.375), 0.0, 0.005);
    // The count of one block holds on each pass only if the next Make starts with an empty sink.
    ReleaseTestPlugs();
  }
}

// B1I keeps id 2 throughout. Type 1 gives 7 and 19 whatever the map says. With type 2 the map's
// ids apply, and a 0 or x in it falls back to 31 and 23. Where both type keys are given,
// "encodetype" 0 beats "enc-type" 1, so the default ids return.
TEST_F(SvRtcmEnc, BdsB1cAndB2aIds) {
  // B1C pilot (1P) and B2a pilot (5P) ids by "enc-type", "encodetype" and "enc-sigmap"
  struct Case {
    std::string conf;
    std::vector<uint8_t> sigs;
  } cases[] = {
      {"", {2, 23, 31}},
      {R"("enc-type":1)", {2, 7, 19}},
      {R"("encodetype":1,"enc-sigmap":"B1C:30;b2a:22")", {2, 7, 19}},
      {R"("enc-type":2,"enc-sigmap":"b1c:30;b2a:22")", {2, 22, 30}},
      {R"("enc-type":2,"enc-sigmap":"b1c:0;b2a:x")", {2, 23, 31}},
      {R"("enc-type":1,"encodetype":0)", {2, 23, 31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    Make(c.conf);
    auto e = Epoch(kTow);
    ASSERT_FALSE(Put(*e));
    EXPECT_EQ(SigsOf(Out(), kTow, gnss::SYS_BDS, 30), c.sigs);
    ReleaseTestPlugs();
  }
}

// An empty "bd3-enable" counts as yes, so satellite 30 stays. The GPS list 2W keeps signal 10,
// drops signal 2 and leaves BDS alone.
TEST_F(SvRtcmEnc, Bds3AndSignalListsFromTheEncodingSettings) {
  struct Case {
    std::string conf;
    std::vector<uint8_t> bdsSats, gpsSigs;
  } cases[] = {{"", {8, 30}, {2, 10}},
               {R"("bd3-enable":"no")", {8}, {2, 10}},
               {R"("bd3-enable":"")", {8, 30}, {2, 10}},
               {R"("gps-sig-wl":"2W")", {8, 30}, {10}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    Make(c.conf);
    auto e = Epoch(kTow);
    ASSERT_FALSE(Put(*e));
    const auto ms = Out();
    ASSERT_FALSE(ms.empty());
    EXPECT_EQ(ms[0].sats, c.bdsSats);
    EXPECT_EQ(SigsOf(ms, kTow, gnss::SYS_GPS, 5), c.gpsSigs);
    ReleaseTestPlugs();
  }
}

TEST_F(SvRtcmEnc, StationFramesPassAndFilesFollowTheEpochTime) {
  const std::string pat = (dir / "enc-$yyyy$$mm$$dd$-$hh$.rtcm").string();
  const std::string name = (dir / "enc-20261118-12.rtcm").string();
  {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // encoder opens the file, which it must extend and not truncate.
    std::ofstream(name, std::ios::binary) << "OLD";
  }
  Make(R"("savefilefmt":")" + pat + "\"");
  const Bytes st = Frame1005();
  // before any epoch: delivered, not written
  ASSERT_FALSE(enc->DispatchData("", Any(), Any(utils::Bytes(st)), Any()));
  auto e = Epoch(kTow);
  ASSERT_FALSE(Put(*e));
  ASSERT_FALSE(enc->DispatchData("", Any(), Any(utils::Bytes(st)), Any()));
  auto e2 = Epoch(kTow + 3600000);  // the next hour: a new file
  ASSERT_FALSE(Put(*e2));
  ASSERT_EQ(Sink()->Count(), 4u);
  EXPECT_EQ(Sink()->blocks[0], st);
  EXPECT_EQ(Sink()->blocks[2], st);
  (void)enc->OnObjectNotify(Any(), 1, Any());  // closes the file
  // Block 0 came before any epoch had given a file time, so this file holds OLD, block 1 and a
  // single station frame.
  const Bytes f = Slurp(name);
  Bytes want = {'O', 'L', 'D'};
  want.insert(want.end(), Sink()->blocks[1].begin(), Sink()->blocks[1].end());
  want.insert(want.end(), st.begin(), st.end());
  EXPECT_EQ(f, want);
  EXPECT_EQ(Slurp((dir / "enc-20261118-13.rtcm").string()), Sink()->blocks[3]);
  // the file decodes to the epoch
  std::vector<uint16_t> ids;
  // ms takes the five observation messages only, while ids also lists the station frame, which was
  // written last.
  const auto ms = Msgs(f, &ids);
  EXPECT_EQ(ids.back(), 1005);
  EXPECT_EQ(ms.size(), 5u);
}

TEST_F(SvRtcmEnc, UnwritableFileStillDeliversAndBadEpochsWarn) {
  // The encoder does not create missing directories, so opening fails; delivery to the sink must
  // not depend on it.
  Make(R"("savefilefmt":")" + (dir / "no/such/dir/x.rtcm").string() + "\"");
  auto e = Epoch(kTow);
  // a satellite whose only signal has a phase but no pseudorange cannot be placed
  gnss::GnssSVSignal s;
  s.NaviSys = gnss::SYS_GPS;
  s.SatId = 20;
  s.SigId = gnss::GnssSvSigIdFromRtcmSigID(gnss::SYS_GPS, 2);
  s.PhV = 1.1e8;
  e->SetObsSignal(s);
  ASSERT_FALSE(Put(*e));
  EXPECT_EQ(Sink()->Count(), 1u);
  EXPECT_GE(enc->FileErrors(), 1);
  EXPECT_NE(enc->EncWarn().find("计算粗略范围值异常"), std::string::npos) << enc->EncWarn();
  const auto ms = Out();
  EXPECT_TRUE(SigsOf(ms, kTow, gnss::SYS_GPS, 20).empty());
  // The bad satellite drops out alone: satellite 5 of the same system keeps both signals.
  EXPECT_EQ(SigsOf(ms, kTow, gnss::SYS_GPS, 5), (std::vector<uint8_t>{2, 10}));
  const std::string st = Status(*enc, "type=99&json=1");
  EXPECT_NE(st.find("\"rtcm-t\":\"2026-11-18 12:00:00"), std::string::npos) << st;
  EXPECT_NE(st.find(R"("enc-warn":"[)"), std::string::npos) << st;
  EXPECT_NE(st.find(R"(\u8BA1\u7B97)"), std::string::npos) << st;  // the warning, escaped
  EXPECT_NE(Status(*enc, "type=7").find("status?type=1&n=100&searchval="), std::string::npos);
}

TEST_F(SvRtcmEnc, AnEpochWithoutWeekTakesTheWeekNearNowAndReleaseRefuses) {
  Make("");
  // Week 0 means no week is given. MSM carries no week number, so the five messages show that the
  // epoch was encoded, not which week was taken.
  auto e = Epoch(kTow, 0);
  ASSERT_FALSE(Put(*e));
  EXPECT_EQ(Out().size(), 5u);
  (void)enc->OnObjectNotify(Any(), 1, Any());
  // The same epoch went through before, so the refusal comes from the release alone.
  Error err = Put(*e);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Msg(), "插件已经被释放!");
}

TEST(EnVarsConf, KeysApplyOnlyWhenPresent) {
  gnss::EncodeVars v;
  v.BD3_enable = true;
  // Blanks around names and numbers are ignored; entries without a colon or with an unknown name
  // are passed over.
  gnssv2::ReloadEnVarsConf(v, Json(R"({"enc-sigmap":"B1C:30; b2a : 22;junk;x:5","navisys-filter":"GC",
    "bds-sig-wl":" 2I,1P ,zz\t","glo-sig-fixed":"1C"})"));
  EXPECT_EQ(v.BDS_B1c_Id, 30);
  EXPECT_EQ(v.BDS_B2a_Id, 22);
  EXPECT_EQ(v.NaviSysFilter, "GC");
  EXPECT_TRUE(v.BD3_enable);
  ASSERT_TRUE(v.BDS_SigWl);
  EXPECT_EQ(*v.BDS_SigWl, (std::vector<uint8_t>{2, 31}));
  ASSERT_TRUE(v.GLO_SigFixed);
  EXPECT_EQ(*v.GLO_SigFixed, (std::vector<uint8_t>{2}));
  // A list whose key is absent stays unset, unlike the present but empty list below.
  EXPECT_FALSE(v.GPS_SigWl);
  // later: only what is present changes; an empty list clears
  gnssv2::ReloadEnVarsConf(v, Json(R"({"bds-sig-wl":"","bd3-enable":"false"})"));
  EXPECT_TRUE(v.BDS_SigWl->empty());
  EXPECT_FALSE(v.BD3_enable);
  EXPECT_EQ(v.NaviSysFilter, "GC");
  EXPECT_EQ(v.BDS_B1c_Id, 30);
  // The text is compared whole and by case: true and TRUE count, True does not. Empty text is
  // true, a single blank is false.
  for (const char* t : {"", "true", "TRUE", "1", "YES", "yes", "是"}) EXPECT_TRUE(gnssv2::EnVarsBoolText(t)) << t;
  for (const char* t : {"0", "no", "True", "2", " "}) EXPECT_FALSE(gnssv2::EnVarsBoolText(t)) << t;
}

}  // namespace
