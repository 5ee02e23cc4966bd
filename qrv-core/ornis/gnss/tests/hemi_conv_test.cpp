// The two Hemisphere-to-RTCM converters in plug-in lists, fed with bin16
// pages from the test encoder; their MSM4 output is decoded back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "conv_test_support.h"
#include "gnss/GnssTypes.h"
#include "gnss/tests/hemi_frame_support.h"
#include "ornis/gnss/GnssConvPlugins.h"

namespace {

using namespace convtest;
using gnssconv::HemiConvBase;

// Drives both converters through a real plug-in list: test pages are encoded as bin16 frames, sent
// into the converter, and the RTCM blocks that reach the sink are decoded back into messages and
// cells. Most tests run once for each converter type and branch on V2() where the two differ. Make
// must come before Send, and it may be called again in a loop to start over with another
// configuration. The sink keeps all it received, so checks after a second Send pick their epoch by
// time or count.
constexpr int kWeek = 2445;

// Every channel gets its own range and phase from sat and k, so a cell that ends up under the
// wrong satellite or signal fails the comparison. For sat 9 and k 2 the range is 21000000 + 9000 +
// 74 = 21009074 m, and the phase is that divided by wl plus 1234.25 cycles.
hemifix::Chan Ch(int sys, int sat, int code, double wl, int k = 0, bool p = false) {
  hemifix::Chan c;
  c.hemiSys = sys;
  c.sat = sat;
  c.code = code;
  c.pflag = p;
  c.pr = 21000000.0 + 1000.0 * sat + 37.0 * k;
  c.phase = c.pr / wl + 1234.125 + 0.0625 * k;
  c.doppler = -630.5;
  c.amp = 900;
  c.track = 20;
  return c;
}

// The defaults describe an epoch that is complete in one page and can leave at once; with pages
// above 1 the caller sends the others itself.
Bytes PageOf(double tow, const std::vector<hemifix::Chan>& ch, int pages = 1, int page = 0) {
  hemifix::Page p;
  p.tow = tow;
  p.week = kWeek;
  p.pages = pages;
  p.page = page;
  p.chans = ch;
  return hemifix::Bin16(p);
}

// The same SampleEpoch call also supplies the expected values, so sent and wanted data cannot
// drift apart.
Bytes Sample(double tow, int sec, int pages = 1, int page = 0) {
  return hemifix::Bin16(hemifix::SampleEpoch(tow, kWeek, sec, pages, page));
}

// GLONASS satellites transmit on separate frequencies, so the wavelength depends on the satellite
// as well as the signal.
double GloWlL1(int sat) { return gnss::SigWaveLen(gnss::SYS_GLO, 2, sat); }

class HemiConv : public PlgListTest<::testing::TestWithParam<std::string>> {
 protected:
  void SetUp() override {
    PlgListTest::SetUp();
    // The list in Make refers to plug-ins by type name, so the types must be registered before it
    // is loaded.
    gnssconv::RegisterGnssPlugins();
  }
  // An empty type means the suite's parameter. Tests that are not parameterized have to pass the
  // type.
  void Make(const std::string& extra = "", const std::string& type = "") {
    conv = Load<HemiConvBase>(ConvList(type.empty() ? GetParam() : type, extra), "conv");
    ASSERT_TRUE(conv);
    ASSERT_TRUE(Sink());
  }
  bool V2() const { return GetParam() == gnssconv::kHemi2RtcmV2Type; }
  // Decodes the whole output since the list was loaded, not just the part after the last Send.
  std::vector<Msg> Out() { return Msgs(Sink()->All()); }
  std::shared_ptr<HemiConvBase> conv;
};

TEST_P(HemiConv, EpochsLeaveInSystemOrderWithTheEndFlagOnTheirLastMessage) {
  Make();
  // The first epoch comes in two pages and the second in one; all three frames travel in a single
  // block, so the converter has to split them itself.
  Bytes in = Sample(100.0, 0, 2, 0);
  hemifix::Append(in, Sample(100.0, 0, 2, 1));
  hemifix::Append(in, Sample(101.0, 1));
  ASSERT_FALSE(Send(*conv, in));
  const auto ms = Out();
  // BDS, Galileo, GPS per epoch
  ASSERT_EQ(Ids(ms), (std::vector<uint16_t>{1124, 1094, 1074, 1124, 1094, 1074}));
  // Each epoch gives three messages, so the end flag belongs on indexes 2 and 5 only. A flag set
  // too early would make a receiver close the epoch without the remaining systems.
  for (size_t i = 0; i < ms.size(); ++i) {
    EXPECT_EQ(ms[i].end, i % 3 == 2) << i;
    EXPECT_EQ(ms[i].tow, i < 3 ? 100000u : 101000u) << i;
  }
  // BDS headers carry BDS time, 14 s behind
  EXPECT_EQ(ms[0].epochT, 100000u - 14000u);
  // both pages of the first epoch: G05, G12 and, from page 1, G07 and G14
  EXPECT_EQ(ms[2].sats, (std::vector<uint8_t>{5, 7, 12, 14}));
  const hemifix::Page want = hemifix::SampleEpoch(101.0, kWeek, 1);
  // ch is the index of the channel in the sample page; the other three name the cell it must have
  // become.
  struct Row {
    size_t ch;
    uint8_t sys, sat, sig;
  } rows[] = {{0, gnss::SYS_GPS, 5, 2},  {1, gnss::SYS_GPS, 5, 10}, {4, gnss::SYS_GAL, 7, 2},
              {5, gnss::SYS_GAL, 7, 23}, {6, gnss::SYS_BDS, 14, 2}, {7, gnss::SYS_BDS, 14, 8}};
  for (const Row& r : rows) {
    const Cell* c = FindCell(ms, 101000, r.sys, r.sat, r.sig);
    ASSERT_TRUE(c) << int(r.sys) << " " << int(r.sat) << " " << int(r.sig);
    // MSM4 carries the range in steps of about 0.018 m, so 0.02 allows one step.
    EXPECT_NEAR(c->pr, want.chans[r.ch].pr, 0.02) << r.ch;
    // Phases are compared by their fraction of a cycle only, so a difference of whole cycles does
    // not matter.
    EXPECT_NEAR(FracDiff(c->ph, want.chans[r.ch].phase), 0.0, 0.005) << r.ch;
  }
}

TEST_P(HemiConv, AnEpochWithoutItsLastPageLeavesWhenTheNextEpochBegins) {
  Make();
  // Page 0 of 2 leaves the epoch open, so nothing may be sent yet.
  ASSERT_FALSE(Send(*conv, Sample(200.0, 0, 2, 0)));
  EXPECT_EQ(Sink()->Count(), 0u);
  ASSERT_FALSE(Send(*conv, Sample(201.0, 1, 2, 0)));
  auto ms = Out();
  ASSERT_FALSE(ms.empty());
  // Only the old epoch may leave here; 201.0 is still waiting for its own second page.
  for (auto& m : ms) EXPECT_EQ(m.tow, 200000u);
  EXPECT_TRUE(ms.back().end);
  // the reader's empty block ends the input: the open epoch goes out too
  ASSERT_FALSE(Send(*conv, {}));
  ms = Out();
  ASSERT_FALSE(ms.empty());
  EXPECT_EQ(ms.back().tow, 201000u);
}

TEST_P(HemiConv, PageTimesAreTakenToTheNearestTenth) {
  Make();
  // 70.67 goes up to 70.7 and 80.64 down to 80.6, while the tie 90.05 goes up to 90.1. 0.04 would
  // round to time 0 and gives no epoch.
  struct Row {
    double tow;
    int64_t ms;  // -1: no epoch
  } rows[] = {{65.1, 65100}, {70.67, 70700}, {80.64, 80600}, {90.05, 90100}, {0.04, -1}};
  for (const Row& r : rows) {
    // The output accumulates over the rows, so a row without an epoch is recognised by an
    // unchanged count.
    const size_t before = Msgs(Sink()->All()).size();
    ASSERT_FALSE(Send(*conv, Sample(r.tow, 0)));
    const auto ms = Out();
    if (r.ms < 0) {
      EXPECT_EQ(ms.size(), before) << r.tow;
      continue;
    }
    ASSERT_GT(ms.size(), before) << r.tow;
    EXPECT_EQ(ms.back().tow, uint32_t(r.ms)) << r.tow;
    EXPECT_EQ(ms.back().tow % 100, 0u);
  }
}

// GPS on all four codes: 1C, 2W, 2S, 5Q
std::vector<hemifix::Chan> GpsFour(int sat) {
  // k runs from 0 to 3, so the two signals that share the L2 wavelength still differ in range and
  // phase.
  return {Ch(0, sat, 0, hemifix::WlL1(), 0), Ch(0, sat, 1, hemifix::WlL2(), 1), Ch(0, sat, 2, hemifix::WlL2(), 2),
          Ch(0, sat, 3, hemifix::kC / 1176.45e6, 3)};
}

TEST_P(HemiConv, SystemAndSignalListsSelectWhatIsSent) {
  // Unknown entries are passed over: "ZZ" adds nothing and "X" matches no system, so no message
  // remains. Blanks and line ends around a name are trimmed. The signal list limits GPS alone,
  // which is why 1084 stays in those rows.
  struct Case {
    std::string conf;
    std::vector<uint16_t> ids;
    std::vector<uint8_t> gpsSigs;
  } cases[] = {
      {"", {1084, 1074}, {2, 10, 15, 23}},
      {R"("navisys-filter":"GR")", {1084, 1074}, {2, 10, 15, 23}},
      {R"("navisys-filter":"R")", {1084}, {}},
      {R"("navisys-filter":"X")", {}, {}},
      {R"("gps-sig-wl":" 1C, 2W\r\n")", {1084, 1074}, {2, 10}},
      {R"("gps-sig-wl":"1C,ZZ")", {1084, 1074}, {2}},
      {R"("gps-sig-wl":"")", {1084, 1074}, {2, 10, 15, 23}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    Make(c.conf);
    auto ch = GpsFour(9);
    ch.push_back(Ch(1, 3, 0, GloWlL1(3)));
    ASSERT_FALSE(Send(*conv, PageOf(300.0, ch)));
    const auto ms = Out();
    EXPECT_EQ(Ids(ms), c.ids);
    EXPECT_EQ(SigsOf(ms, 300000, gnss::SYS_GPS, 9), c.gpsSigs);
    // Each round ends here before Make loads the list again; the exact comparison of message
    // numbers needs a sink that holds one round only.
    plgbase::DeferPlugs();
  }
}

TEST_P(HemiConv, ALaterEmptyListKeepsAllAgain) {
  Make(R"("gps-sig-wl":"1C")");
  ASSERT_FALSE(Send(*conv, PageOf(310.0, GpsFour(9))));
  EXPECT_EQ(SigsOf(Out(), 310000, gnss::SYS_GPS, 9), (std::vector<uint8_t>{2}));
  // The key is present but empty, which must lift the earlier selection; treating it like an
  // absent key would leave only 1C.
  ASSERT_FALSE(conv->ReloadConf(Json(R"({"gps-sig-wl":""})")));
  ASSERT_FALSE(Send(*conv, PageOf(311.0, GpsFour(9))));
  EXPECT_EQ(SigsOf(Out(), 311000, gnss::SYS_GPS, 9), (std::vector<uint8_t>{2, 10, 15, 23}));
}

TEST_P(HemiConv, PhaseAlignmentFollowsShiftflag) {
  // GPS 2S and 5Q -0.25, Galileo 6C -0.5 with the table; V2 never aligns
  struct Case {
    std::string conf;
    bool aligned;
  } cases[] = {{"", true}, {R"("shiftflag":1)", true}, {R"("shiftflag":0)", false}, {R"("shiftflag":2)", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    Make(c.conf);
    auto ch = GpsFour(9);
    ch.push_back(Ch(2, 11, 3, hemifix::kC / 1278.75e6, 4));  // Galileo 6C
    ASSERT_FALSE(Send(*conv, PageOf(320.0, ch)));
    const auto ms = Out();
    // Only shiftflag 1 or its absence aligns, and only in the first converter; in every other
    // combination the phase must pass through unchanged.
    const bool on = c.aligned && !V2();
    // ch is the position in the channel list built above: 0 to 3 are the four GPS signals and 4 is
    // the Galileo channel.
    struct Sig {
      size_t ch;
      uint8_t sys, sat, sig;
      double shift;
    } sigs[] = {{0, gnss::SYS_GPS, 9, 2, 0},        {1, gnss::SYS_GPS, 9, 10, 0},
                {2, gnss::SYS_GPS, 9, 15, -0.25},   {3, gnss::SYS_GPS, 9, 23, -0.25},
                {4, gnss::SYS_GAL, 11, 8, -0.5}};
    for (const Sig& s : sigs) {
      const Cell* cell = FindCell(ms, 320000, s.sys, s.sat, s.sig);
      ASSERT_TRUE(cell) << int(s.sig);
      EXPECT_NEAR(FracDiff(cell->ph, ch[s.ch].phase + (on ? s.shift : 0.0)), 0.0, 0.005) << int(s.sig);
    }
    plgbase::DeferPlugs();
  }
}

TEST_P(HemiConv, GlonassL1PReplacesL1CWithAQuarterCycle) {
  Make();
  // R03 tracks L1 in P mode, R04 only in C mode
  const auto p3 = Ch(1, 3, 0, GloWlL1(3), 0, true);
  const auto c4 = Ch(1, 4, 0, GloWlL1(4), 1, false);
  ASSERT_FALSE(Send(*conv, PageOf(400.0, {p3, c4})));
  auto ms = Out();
  ASSERT_EQ(Ids(ms), (std::vector<uint16_t>{1084}));
  EXPECT_EQ(SigsOf(ms, 400000, gnss::SYS_GLO, 3), (std::vector<uint8_t>{2}));
  // The P-mode phase is sent as signal 2, the number that 1C has, moved by a quarter cycle.
  const Cell* c = FindCell(ms, 400000, gnss::SYS_GLO, 3, 2);
  ASSERT_TRUE(c);
  EXPECT_NEAR(FracDiff(c->ph, p3.phase + 0.25), 0.0, 0.005);
  // the 1C-only satellite lost its L1 to the move
  EXPECT_TRUE(SigsOf(ms, 400000, gnss::SYS_GLO, 4).empty());
  // without 1P anywhere, 1C stays as received
  ASSERT_FALSE(Send(*conv, PageOf(401.0, {c4})));
  // The replacement is decided for each epoch, so the P channel seen at 400.0 has no effect here
  // and the phase carries no quarter cycle.
  ms = Out();
  const Cell* c2 = FindCell(ms, 401000, gnss::SYS_GLO, 4, 2);
  ASSERT_TRUE(c2);
  EXPECT_NEAR(FracDiff(c2->ph, c4.phase), 0.0, 0.005);
}

TEST_P(HemiConv, BdsPilotsAndBds3Satellites) {
  // 1P (code 3) and 5P (code 4) as 7 and 19, 8P (code 7) never; type 5:
  // 20 in the first converter, 25 in the second
  const double b1c = hemifix::WlL1(), b2a = hemifix::kC / 1176.45e6, b2b = hemifix::kC / 1207.14e6;
  // The same five channels are sent for satellites 8 and 30, so any difference in the output comes
  // from the satellite number alone.
  auto page = [&](int sat) {
    return std::vector<hemifix::Chan>{Ch(3, sat, 0, hemifix::WlB1I(), 0), Ch(3, sat, 3, b1c, 1),
                                      Ch(3, sat, 4, b2a, 2), Ch(3, sat, 5, b2b, 3), Ch(3, sat, 7, b2b, 4)};
  };
  const uint8_t type5 = V2() ? 25 : 20;
  for (const std::string conf : {std::string(), std::string(R"("bd3-enable":1)")}) {
    SCOPED_TRACE(conf);
    Make(conf);
    auto ch = page(8);
    for (auto& c : page(30)) ch.push_back(c);
    ASSERT_FALSE(Send(*conv, PageOf(500.0, ch)));
    const auto ms = Out();
    // The signals of satellite 8 do not depend on the BDS-3 switch, so this holds for both
    // configurations.
    EXPECT_EQ(SigsOf(ms, 500000, gnss::SYS_BDS, 8), (std::vector<uint8_t>{2, 7, 19, type5}));
    const bool bd3 = !conf.empty() || V2();  // V2 reads "bd3-enable" as text: absent keeps the default off
    (void)bd3;
    std::vector<std::vector<uint8_t>> sats;
    for (auto& m : ms) sats.push_back(m.sats);
    if (conf.empty()) {
      // Without the key, satellite 30 is dropped by both converters.
      EXPECT_EQ(sats, (std::vector<std::vector<uint8_t>>{{8}}));
    } else if (V2()) {
      // one message for both sides of 16
      EXPECT_EQ(sats, (std::vector<std::vector<uint8_t>>{{8, 30}}));
    } else {
      // the first BDS message holds only satellites 1 to 16
      EXPECT_EQ(sats, (std::vector<std::vector<uint8_t>>{{8}, {30}}));
      // With BDS split in two, the end flag must move to the second message, or satellite 30 would
      // fall outside the epoch.
      EXPECT_FALSE(ms[0].end);
      EXPECT_TRUE(ms[1].end);
    }
    plgbase::DeferPlugs();
  }
}

TEST_P(HemiConv, MoreThan64CellsSplitIntoMessagesOfOneNumber) {
  Make();
  // 17 GPS satellites of 4 signals: 68 cells over 5 pages
  std::vector<hemifix::Chan> all;
  // 16 satellites would give exactly 64 cells and still fit into one message; the 17th forces the
  // split.
  for (int s = 1; s <= 17; ++s)
    for (auto& c : GpsFour(s)) all.push_back(c);
  Bytes in;
  // Rounds up to pages of at most 16 channels: (68 + 15) / 16 = 5, the last page holding 4.
  const int pages = int((all.size() + 15) / 16);
  for (int p = 0; p < pages; ++p) {
    std::vector<hemifix::Chan> part(all.begin() + p * 16, all.begin() + std::min<size_t>(all.size(), (p + 1) * 16));
    hemifix::Append(in, PageOf(600.0, part, pages, p));
  }
  ASSERT_FALSE(Send(*conv, in));
  const auto ms = Out();
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(Ids(ms), (std::vector<uint16_t>{1074, 1074}));
  EXPECT_FALSE(ms[0].end);
  EXPECT_TRUE(ms[1].end);
  // The sum shows that the split neither loses nor repeats a cell.
  EXPECT_EQ(ms[0].cells.size() + ms[1].cells.size(), 68u);
  for (auto& m : ms) EXPECT_LE(m.cells.size(), 64u);
}

TEST_P(HemiConv, BadFramesAndSatellitesAbove64AreSkipped) {
  Make();
  auto ch = GpsFour(9);
  ch.push_back(Ch(3, 70, 0, hemifix::WlB1I()));  // BDS 70
  ch.push_back(Ch(3, 71, 0, hemifix::WlB1I()));
  // A frame of another type and a frame with a bad sum come ahead of the good page in the same
  // block, so the reader has to find its place again after both.
  Bytes in = hemifix::Frame(99, {1, 2, 3});
  hemifix::Append(in, hemifix::Bin16(hemifix::SampleEpoch(700.0, kWeek, 0), false));  // bad sum
  hemifix::Append(in, PageOf(701.0, ch));
  ASSERT_FALSE(Send(*conv, in));
  const auto ms = Out();
  ASSERT_EQ(Ids(ms), (std::vector<uint16_t>{1074}));
  EXPECT_EQ(ms[0].tow, 701000u);
  // Satellites 70 and 71 are both above the limit, but only the first is reported; the text says
  // that satellite number 70 is greater than 64.
  int above = 0;
  conv->Warnings().Range([&](const std::vector<std::string>& a) {
    above += a[0].find("卫星号[70]大于64") != std::string::npos;
    EXPECT_EQ(a[0].find("卫星号[71]"), std::string::npos) << a[0];
    return true;
  });
  EXPECT_EQ(above, 1);
  // The two refused frames add nothing to the count.
  EXPECT_EQ(conv->PackageCount(), 1);
}

TEST_P(HemiConv, StatusPagesAndRelease) {
  Make();
  // Before any input the counters are 0 and there is no decoder section; it appears only after
  // data has arrived.
  std::string st = Status(*conv, "type=99");
  for (const char* want : {"package_n: 0\n", "syncflag:1\n", "workflag:0\n", "shift: 1\n", "msm4-new-cnt:0\n",
                           "epochbuf:0/", "convertask:NULL\n", "recv: ", "send: ", "output:"})
    EXPECT_NE(st.find(want), std::string::npos) << want << "\n" << st;
  EXPECT_EQ(st.find("decoder:"), std::string::npos);
  EXPECT_EQ(st.find("checkdelay:") != std::string::npos, V2());
  ASSERT_FALSE(Send(*conv, Sample(800.0, 0)));
  st = Status(*conv, "type=99");
  // One sample epoch makes three messages: BDS, Galileo and GPS.
  EXPECT_NE(st.find("msm4-new-cnt:3\n"), std::string::npos) << st;
  EXPECT_NE(st.find(", msgid:1074, sn:"), std::string::npos) << st;
  EXPECT_NE(st.find("decoder:msgid:16"), std::string::npos) << st;
  const std::string idx = Status(*conv, "type=5");
  EXPECT_NE(idx.find("href=\"status?type=1&searchval&n=\">warnlst<"), std::string::npos) << idx;
  (void)conv->OnObjectNotify(Any(), 1, Any());
  // The notification above releases the plug-in. A later block must be refused with this text,
  // which says that the plug-in has already been released, and must not be counted, so package_n
  // stays at 1.
  Error err = Send(*conv, Sample(801.0, 1));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Msg(), "插件已经被释放!");
  EXPECT_NE(Status(*conv, "type=99").find("package_n: 1"), std::string::npos);
}

TEST_P(HemiConv, TaskModeConvertsInOrder) {
  // With syncflag 0 the conversion runs in a task and Send may return before the output exists, so
  // the sink has to be waited for.
  Make(R"("syncflag":0)");
  for (int e = 0; e < 20; ++e) ASSERT_FALSE(Send(*conv, Sample(900.0 + e, e)));
  ASSERT_TRUE(Sink()->WaitBlocks(20));
  const auto ms = Out();
  ASSERT_EQ(ms.size(), 60u);
  // Three messages per epoch: indexes 0 to 2 belong to 900 s, 3 to 5 to 901 s. An epoch overtaking
  // another breaks the sequence.
  for (size_t i = 0; i < ms.size(); ++i) EXPECT_EQ(ms[i].tow, 900000u + 1000u * uint32_t(i / 3)) << i;
}

// Its tests use TEST_F and have no parameter, so they must hand the type to Make and must not call
// V2(), which reads the parameter.
class HemiConvV2 : public HemiConv {};

int CountMsgs(HemiConvBase& c, const std::string& what) {
  int n = 0;
  // Returning true goes on to the next entry, so the whole warning list is counted.
  c.Warnings().Range([&](const std::vector<std::string>& a) {
    n += a[0].find(what) != std::string::npos;
    return true;
  });
  return n;
}

// the seconds the first message holding what reports after it, or -1
double ReportedSecs(HemiConvBase& c, const std::string& what) {
  double secs = -1;
  c.Warnings().Range([&](const std::vector<std::string>& a) {
    const size_t at = a[0].find(what);
    if (at == std::string::npos) return true;
    // stod reads the number right after the searched text and ignores whatever follows it;
    // returning false then ends the walk at the first match.
    secs = std::stod(a[0].substr(at + what.size()));
    return false;
  });
  return secs;
}

TEST_F(HemiConvV2, DelayChecksReportPausesOnly) {
  // without the key: no delay messages however long the pause
  Make("", gnssconv::kHemi2RtcmV2Type);
  ASSERT_FALSE(Send(*conv, Sample(100.0, 0)));
  // 1.2 s is more than the limit of 1 s used in the second half, so silence here is due to the
  // missing key and not to a short pause. The searched text means "delay".
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_FALSE(Send(*conv, Sample(101.0, 1)));
  EXPECT_EQ(CountMsgs(*conv, "延迟"), 0);
  plgbase::DeferPlugs();

  Make(R"("check-delay-secs":1)", gnssconv::kHemi2RtcmV2Type);
  // the pause reported is the one made here, which a loaded machine stretches
  const auto t0 = std::chrono::steady_clock::now();
  // Sent without a pause, these three must not be reported. They also make the next Send the
  // fourth, which is the [4] in the messages.
  for (int e = 0; e < 3; ++e) ASSERT_FALSE(Send(*conv, Sample(200.0 + e, e)));
  EXPECT_EQ(CountMsgs(*conv, "延迟"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  ASSERT_FALSE(Send(*conv, Sample(203.0, 3)));
  // The upper bound is the time really passed since before the first Send plus a small margin, so
  // a slow machine does not fail the test. The lower bound of 1.25 leaves 50 ms below the pause of
  // 1.3 s.
  const double most = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() + 0.05;
  EXPECT_EQ(CountMsgs(*conv, ">>[4]输入数据延迟:"), 1);
  EXPECT_EQ(CountMsgs(*conv, "  >>[4]转换输出数据延迟:"), 1);
  for (const char* what : {">>[4]输入数据延迟:", "  >>[4]转换输出数据延迟:"}) {
    const double secs = ReportedSecs(*conv, what);
    EXPECT_GE(secs, 1.25) << what;
    EXPECT_LE(secs, most) << what;
  }
  EXPECT_NE(Status(*conv, "type=99").find("checkdelay:"), std::string::npos);
}

TEST_F(HemiConvV2, AnEpochWithoutMessagesIsStillOneEmptyDelivery) {
  // No system of the sample passes this filter, yet the epoch must still reach the sink as one
  // block of length 0.
  Make(R"("navisys-filter":"J")", gnssconv::kHemi2RtcmV2Type);
  ASSERT_FALSE(Send(*conv, Sample(100.0, 0)));
  ASSERT_EQ(Sink()->Count(), 1u);
  EXPECT_TRUE(Sink()->blocks[0].empty());
}

TEST_F(HemiConvV2, Bds3TextValues) {
  // A key that is present but empty switches BDS-3 on, while a missing key, shown by the row with
  // syncflag alone, leaves it off. "是" means yes, and a JSON true counts as well; "no" and "2" do
  // not.
  struct Case {
    const char* conf;
    bool kept;
  } cases[] = {{R"("bd3-enable":"")", true},     {R"("bd3-enable":"yes")", true}, {R"("bd3-enable":"是")", true},
               {R"("bd3-enable":true)", true},   {R"("bd3-enable":"no")", false}, {R"("bd3-enable":"2")", false},
               {R"("syncflag":1)", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    Make(c.conf, gnssconv::kHemi2RtcmV2Type);
    ASSERT_FALSE(Send(*conv, PageOf(100.0, {Ch(3, 8, 0, hemifix::WlB1I()), Ch(3, 30, 0, hemifix::WlB1I())})));
    const auto ms = Out();
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].sats, c.kept ? (std::vector<uint8_t>{8, 30}) : (std::vector<uint8_t>{8}));
    plgbase::DeferPlugs();
  }
}

// Runs each TEST_P above once per converter type. The HemiConvV2 tests are not part of this and
// run once.
INSTANTIATE_TEST_SUITE_P(BothMembers, HemiConv,
                         ::testing::Values(std::string(gnssconv::kHemi2RtcmType),
                                           std::string(gnssconv::kHemi2RtcmV2Type)));

}  // namespace
