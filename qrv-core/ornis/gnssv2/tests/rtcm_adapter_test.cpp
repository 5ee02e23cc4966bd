// "gnss.rtcm.adapter" behind a sink: MSM frames of the library's writer in,
// the moved signals, the station frames and the position reports out.
#include <gtest/gtest.h>

#include "gnss/GnssStation.h"
#include "gnss/GnssTypes.h"
#include "gnss/Rtcm3Bits.h"
#include "gnss/RtcmEpochEncoder.h"
#include "gnss/WObs.h"
#include "ornis/gnss/tests/conv_test_support.h"
#include "ornis/gnssv2/RtcmAdapterPlugin.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "plg/plgbase/PlgIntf.h"

namespace {

using namespace convtest;
using gnssv2::PlgGnssRtcmAdapter;

// GPS time of week in milliseconds: 302400 s is 3.5 days into the week, Wednesday noon, the same
// weekday and hour at which the fixture's clock starts.
constexpr uint32_t kTow = 302400000;

// The case names below give the system numbers: 1 is BDS, 2 GLONASS, 3 Galileo, 5 GPS. The slot
// becomes the signal's SigId.
struct In {
  uint8_t sys, sat, slot;
};

// Metres over wavelength give cycles. The added 0.125 makes the phase differ from the bare range
// by a known fraction, against which a quarter-cycle shift shows up.
double PhaseOf(double pr, uint8_t sys, uint8_t slot, uint8_t sat) { return pr / gnss::SigWaveLen(sys, slot, sat) + 0.125; }
// the signals of one satellite lie within a few metres, as an MSM needs
double PrOf(uint8_t sys, uint8_t sat, uint8_t slot) { return 2.1e7 + 1000.0 * sat + 0.5 * slot + sys; }

// one MSM7 epoch with the given signals
Bytes Epoch(uint32_t tow, const std::vector<In>& sigs) {
  gnss::GnssWObsEpoch w;
  w.TOW = tow;
  for (const In& i : sigs) {
    gnss::WObsSignal s;
    s.NaviSys = i.sys;
    s.SatId = i.sat;
    s.SigId = i.slot;
    s.PsV = PrOf(i.sys, i.sat, i.slot);
    s.PhV = PhaseOf(s.PsV, i.sys, i.slot, i.sat);
    s.Cnr = 40;
    s.LkT = 60000;
    w.SetObsSignal(s);
  }
  return EncodeWObs(w, 7);
}

Bytes Frame1005At(double x) {
  gnss::GnssStation st;
  st.StationId = 12;
  st.Pos = {x, 4426641.0, 4044655.0};
  utils::BytesBuilder b;
  (void)gnss::EncodeRtcm1005_ALL(st, b, 0);
  const auto bytes = b.Bytes();
  return Bytes(bytes.begin(), bytes.end());
}

Bytes Frame1033() {
  gnss::Gnss1033Rec r;
  r.StaId = 12;
  r.AntennaDescriptor = "LEIAR25.R3      NONE";
  r.ReceiverTypeDescriptor = "TRIMBLE NETR9";
  utils::BytesBuilder b;
  (void)gnss::EncodeRtcm1033_ALL(r, b, 0);
  const auto bytes = b.Bytes();
  return Bytes(bytes.begin(), bytes.end());
}

// a frame of another message (an ephemeris number, zero body)
Bytes OtherFrame(uint16_t id) {
  // Three header bytes with body length 8, then the body, which opens with the 12-bit message
  // number: 1019 is 0x3FB and goes in as 0x3F, 0xB0.
  Bytes f = {0xD3, 0x00, 8, uint8_t(id >> 4), uint8_t((id & 0xF) << 4), 0, 0, 0, 0, 0, 0};
  // The CRC covers header and body, so it is taken before its own three bytes are appended, high
  // byte first.
  const uint32_t crc = gnss::Crc24q(gnss::ByteSpan(f.data(), f.size()));
  f.push_back(uint8_t(crc >> 16)), f.push_back(uint8_t(crc >> 8)), f.push_back(uint8_t(crc));
  return f;
}

class RtcmAdapter : public PlgListTest<> {
 protected:
  void SetUp() override {
    PlgListTest::SetUp();
    gnssv2::RegisterSvPipePlugins();
    // Both outputs lead to the one sink, so the tests tell deliveries apart by list: frames are
    // read from blocks, reports from others.
    ad = Load<PlgGnssRtcmAdapter>(R"([{"id":"sink","type":"t.conv.sink","conf":{}},
      {"id":"ad","type":"gnss.rtcm.adapter","conf":{"output":"sink","rtcm-o":"sink"}}])", "ad");
    ASSERT_TRUE(ad);
    // The lambda reads the member on each call, so a test moves the adapter's time by assigning
    // clock.
    ad->Now = [this] { return clock; };
  }
  Error Put(const Bytes& b) { return ad->DispatchData("", Any(), Any(utils::Bytes(b)), Any()); }
  // Returns all reports since SetUp, not just new ones, so the expected sizes grow through a test.
  // Entries that are no SuperValue are skipped.
  std::vector<SuperValue> Reports() {
    std::vector<SuperValue> v;
    std::lock_guard lk(Sink()->mu);
    for (auto& a : Sink()->others)
      if (auto sv = plgbase::SVFromAny(a)) v.push_back(*sv);
    return v;
  }
  utils::Time clock = utils::Time::FromCivil(2026, 11, 18, 12, 0, 0, 0, utils::Location::UTC());
  std::shared_ptr<PlgGnssRtcmAdapter> ad;
};

TEST_F(RtcmAdapter, SixSignalsMoveIntoOtherSlots) {
  struct Case {
    const char* name;
    std::vector<In> in;
    uint8_t sys, sat;
    std::vector<uint8_t> slots;
    uint8_t from, to;  // the moved signal: its values land in to
    // In cycles, added to the source phase: with -0.25 the 0.125 offset from PhaseOf is expected
    // as -0.125.
    double shift;
  } cases[] = {
      {"GPS 2X to 2W, a quarter cycle lower", {{5, 3, 2}, {5, 3, 17}}, 5, 3, {2, 10}, 17, 10, -0.25},
      {"GPS without 2X stays", {{5, 3, 2}, {5, 3, 10}}, 5, 3, {2, 10}, 10, 10, 0},
      {"GPS 5X to 5Q", {{5, 4, 24}}, 5, 4, {23}, 24, 23, 0},
      {"BDS 1P to 1X", {{1, 20, 31}, {1, 20, 2}}, 1, 20, {2, 7}, 31, 7, 0},
      {"BDS 5D to 5X", {{1, 8, 23}}, 1, 8, {19}, 23, 19, 0},
      {"GLONASS 2C to 2P", {{2, 5, 8}}, 2, 5, {9}, 8, 9, 0},
      {"Galileo 1X over 1C", {{3, 9, 2}, {3, 9, 5}}, 3, 9, {2}, 5, 2, 0},
  };
  uint32_t tow = kTow;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Sink()->Count();
    ASSERT_FALSE(Put(Epoch(tow, c.in)));
    ASSERT_EQ(Sink()->Count(), before + 1);  // one delivery per epoch
    const auto ms = Msgs(Sink()->blocks.back());
    ASSERT_FALSE(ms.empty());
    for (auto& m : ms) EXPECT_EQ(m.id % 10, 4);  // MSM7 leaves as MSM4
    // Compares the satellite's whole slot list, so a source slot left behind fails as well as a
    // missing target.
    EXPECT_EQ(SigsOf(ms, tow, c.sys, c.sat), c.slots);
    const Cell* cell = FindCell(ms, tow, c.sys, c.sat, c.to);
    ASSERT_TRUE(cell);
    const double pr = PrOf(c.sys, c.sat, c.from);
    // The range tells which signal landed: for Galileo, slot 5 gives 21009005.5 m and slot 2 gives
    // 21009004.0 m. The tolerance covers one MSM4 range step, about 0.018 m.
    EXPECT_NEAR(cell->pr, pr, 0.02);
    EXPECT_NEAR(FracDiff(cell->ph, PhaseOf(pr, c.sys, c.from, c.sat) + c.shift), 0.0, 0.005);
    // All cases share one adapter, so each needs a later epoch, here by 1 s.
    tow += 1000;
  }
}

TEST_F(RtcmAdapter, StationFramesLeadTheNextEpochAndOthersAreDropped) {
  const Bytes st = Frame1005At(-2148744.0), ant = Frame1033();
  Bytes in = st;
  for (const Bytes& b : {OtherFrame(1019), ant, OtherFrame(1230), OtherFrame(1075)}) in.insert(in.end(), b.begin(), b.end());
  const Bytes ep = Epoch(kTow, {{5, 3, 2}});
  in.insert(in.end(), ep.begin(), ep.end());
  ASSERT_FALSE(Put(in));
  // Station frames wait for the epoch behind them and leave in the same delivery.
  ASSERT_EQ(Sink()->Count(), 1u);
  std::vector<uint16_t> ids;
  (void)Msgs(Sink()->blocks[0], &ids);
  EXPECT_EQ(ids, (std::vector<uint16_t>{1005, 1033, 1074}));
  // The 1005 frame passes through byte for byte.
  EXPECT_TRUE(std::equal(st.begin(), st.end(), Sink()->blocks[0].begin()));
}

TEST_F(RtcmAdapter, PositionReportsOnChangeAndEvery180Seconds) {
  ASSERT_FALSE(Put(Frame1005At(-2148744.0)));
  auto r = Reports();
  ASSERT_EQ(r.size(), 1u);
  // The first position counts as a change, from 0,0,0. The default of -1 makes a missing field
  // fail.
  EXPECT_EQ(r[0].AsInt("changed", -1), 1);
  EXPECT_EQ(r[0].AsInt("msgid", 0), 1005);
  EXPECT_EQ(r[0].AsInt("staid", 0), 12);
  EXPECT_DOUBLE_EQ(r[0].AsFloat64("x", 0), -2148744.0);
  // Geodetic degrees of the point: atan2(4426641, -2148744) is about 115.9.
  EXPECT_NEAR(r[0].AsFloat64("b", 0), 39.6, 0.5);
  EXPECT_NEAR(r[0].AsFloat64("l", 0), 115.9, 0.5);
  int changes = 0;
  ad->Messages().Range([&](const std::vector<std::string>& a) {
    changes += a[0].find("坐标发生改变0.0000,0.0000,0.0000->-2148744.0000,4426641.0000,4044655.0000") != std::string::npos;
    return true;
  });
  EXPECT_EQ(changes, 1);
  clock = clock.Add(utils::kSecond * 179);
  ASSERT_FALSE(Put(Frame1005At(-2148744.0)));
  EXPECT_EQ(Reports().size(), 1u);
  // Now 181 s after the first report but 2 s after the last frame: the interval runs from the last
  // report, and the unreported frame did not restart it.
  clock = clock.Add(utils::kSecond * 2);
  ASSERT_FALSE(Put(Frame1005At(-2148744.0)));
  r = Reports();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].AsInt("changed", -1), 0);
  // Half a metre in x is reported at once, with the clock unmoved.
  ASSERT_FALSE(Put(Frame1005At(-2148744.5)));
  r = Reports();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[2].AsInt("changed", -1), 1);
  EXPECT_NE(Status(*ad, "type=99").find("-2148744.5000,4426641.0000,4044655.0000"), std::string::npos);
  EXPECT_NE(Status(*ad, "type=5").find("status?type=3&searchval=&n=100"), std::string::npos);
  (void)ad->OnObjectNotify(Any(), 1, Any());
  // Must stay last: after the notification above, the adapter refuses data with an error saying
  // the plugin has been released.
  Error err = Put(Frame1005At(1.0));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Msg(), "插件已经被释放!");
}

}  // namespace
