// Raw epochs into MSM4/MSM7 frame sequences: the 64-cell split, the end of
// epoch bit, the filters of the settings; and lock-time indicators that
// keep their meaning when a stream changes message kind.
#include "gnss/RtcmEpochEncoder.h"

#include <gtest/gtest.h>

#include <map>

#include "gnss/RtcmRawMsm.h"

using namespace gnss;
using utils::ByteSpan;

namespace {

// Signal ids count from 1, so id g lives at index g - 1 of the raw satellite's arrays.
struct SatSpec {
  uint8_t sat;
  std::vector<uint8_t> sigs;
};

// one set per system; every listed signal carries small fine values
void AddSet(RtcmRawObsEpoch& ep, uint8_t sys, const std::vector<SatSpec>& sats) {
  RtcmRawMsmObs* set = ep.CheckGetObs(sys);
  set->Header.NaviSys = sys;
  set->Header.StaID = 77;
  for (const auto& s : sats) {
    RtcmRawObsSat* r = set->CheckGetSatObs(s.sat);
    r->Satid = s.sat;
    // Satellite 1 gets 68314 units, about 20000 km. A whole unit leaves nothing of the rough range
    // to be rounded away.
    r->RoughRR = (68313 + s.sat) * 292.766072265625;  // a whole rough-range unit, as MSM sends
    for (uint8_t g : s.sigs) {
      // Id 8 gives a fine value of 1.25 + 0.08 = 1.33 m, which MsmIntoWObsAndMaskText adds to the
      // rough range.
      r->PsRngV[g - 1] = 1.25 + g * 0.01;
      r->PhRngV[g - 1] = 2.5 + g * 0.01;
      r->Cnr[g - 1] = 40;
    }
  }
}

// Both ends are included: Range(19, 30, ...) gives 12 satellites, all with the same signals.
std::vector<SatSpec> Range(int first, int last, std::vector<uint8_t> sigs) {
  std::vector<SatSpec> v;
  for (int s = first; s <= last; ++s) v.push_back({uint8_t(s), sigs});
  return v;
}

struct Frame {
  uint16_t id;
  RtcmRawMsmHeader h;
};

// M selects the MSM4 or MSM7 decoder. A true result from DecodeMsm means an error. Only the
// headers are kept, in the order the frames were sent, because the split tests look at masks,
// flags and ids.
template <class M>
std::vector<Frame> Decode(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& frames) {
  std::vector<Frame> out;
  for (const auto& [id, f] : frames) {
    M m;
    EXPECT_FALSE(m.DecodeMsm(ByteSpan(f.data(), f.size())));
    EXPECT_EQ(m.Header.MsgID, id);
    out.push_back({id, m.Header});
  }
  return out;
}

// The epoch is not const because the encoder applies its filters to it, so an epoch used once may
// have lost satellites. The hook can change a message's header settings before it is encoded.
std::vector<Frame> Encode4(RtcmRawObsEpoch& ep, const EncodeVars& v,
                           const std::function<void(RtcmRawMsm4&)>& hook = nullptr) {
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> frames;
  RtcmRawEpochEncodRtcmMsm4(ep, v, hook, [&](uint16_t id, std::vector<uint8_t> f) { frames.push_back({id, f}); });
  return Decode<RtcmRawMsm4>(frames);
}

std::vector<Frame> Encode7(RtcmRawObsEpoch& ep, const EncodeVars& v) {
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> frames;
  RtcmRawEpochEncodRtcmMsm7(ep, v, nullptr, [&](uint16_t id, std::vector<uint8_t> f) { frames.push_back({id, f}); });
  return Decode<RtcmRawMsm7>(frames);
}

std::vector<std::vector<uint8_t>> SatsOf(const std::vector<Frame>& fs) {
  std::vector<std::vector<uint8_t>> v;
  for (const auto& f : fs) v.push_back(f.h.ExtractSats());
  return v;
}

// With three frames only index 2 may carry the bit. An empty list passes, so callers also check
// the ids or satellites.
void ExpectEndBitOnLastOnly(const std::vector<Frame>& fs) {
  for (size_t i = 0; i < fs.size(); ++i) EXPECT_EQ(fs[i].h.EpochEndFlag, i + 1 == fs.size()) << i;
}

EncodeVars Bd3() {
  EncodeVars v;
  v.BD3_enable = true;
  return v;
}

}  // namespace

TEST(EpochEncoder, SplitsIntoMessagesOfAtMost64Cells) {
  struct Case {
    const char* name;
    uint8_t sys;
    std::vector<SatSpec> sats;
    uint8_t encodeType;
    std::vector<std::vector<uint8_t>> want;
  };
  // The limit counts satellites times signals in the mask. Four signals allow 16 satellites (64
  // cells); five allow 12 (60 cells), as a 13th would make 65.
  const std::vector<Case> cases = {
      {"BDS-2 and BDS-3 apart", SYS_BDS, {{6, {2, 14}}, {14, {2, 14}}, {23, {2, 14}}, {35, {2, 14}}}, 0,
       {{6, 14}, {23, 35}}},
      {"EncodeType 1 mixes them", SYS_BDS, {{6, {2, 14}}, {14, {2, 14}}, {23, {2, 14}}, {35, {2, 14}}}, 1,
       {{6, 14, 23, 35}}},
      {"BDS-3 only: no limit", SYS_BDS, Range(19, 30, {2, 14}), 0, {{19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}}},
      // BDS-2 needing two messages: the second holds the rest of 1-16 only
      {"two BDS-2 messages", SYS_BDS, [] {
         // The 16 BDS-2 satellites need 80 cells and split 12 + 4. Satellites 17-20 would still
         // fit the second message (20 + 20 cells), yet must start a third, because the two
         // generations stay apart with EncodeType 0.
         auto v = Range(1, 16, {2, 8, 14, 20, 24});
         for (auto& s : Range(17, 20, {2, 8, 14, 20, 24})) v.push_back(s);
         return v;
       }(), 0, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {13, 14, 15, 16}, {17, 18, 19, 20}}},
      {"20 GPS x 4", SYS_GPS, Range(1, 20, {2, 3, 9, 16}), 0,
       {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {17, 18, 19, 20}}},
      {"13 GLONASS x 5", SYS_GLO, Range(1, 13, {2, 3, 8, 9, 10}), 0,
       {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {13}}},
  };
  for (const auto& c : cases) {
    for (int kind : {4, 7}) {
      // A fresh epoch for both kinds, so that nothing the MSM4 run changed reaches the MSM7 run.
      RtcmRawObsEpoch ep;
      AddSet(ep, c.sys, c.sats);
      EncodeVars v = Bd3();
      std::vector<Frame> fs;
      if (kind == 4) fs = Encode4(ep, v, [&](RtcmRawMsm4& m) { m.Header.EncodeType = c.encodeType; });
      else {
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> frames;
        RtcmRawEpochEncodRtcmMsm7(ep, v, [&](RtcmRawMsm7& m) { m.Header.EncodeType = c.encodeType; },
                                  [&](uint16_t id, std::vector<uint8_t> f) { frames.push_back({id, f}); });
        fs = Decode<RtcmRawMsm7>(frames);
      }
      EXPECT_EQ(SatsOf(fs), c.want) << c.name << " MSM" << kind;
      ExpectEndBitOnLastOnly(fs);
      for (const auto& f : fs) {
        // The product is the size of the cell mask, which has at most 64 bits. CellN would be too
        // weak a check, since it leaves out the empty cells.
        EXPECT_LE(int(f.h.SatN) * f.h.SigN, 64) << c.name;
        EXPECT_EQ(f.id, MsmMessageId(c.sys, kind));
        EXPECT_EQ(f.h.StaID, 77);
      }
    }
  }
}

// a raw epoch of BDS, GPS and GLONASS: system order, one end bit, filters
TEST(EpochEncoder, EpochOrderAndFilters) {
  // The sets go in as GPS, BDS, GLONASS, while the frames are expected as BDS, GLONASS, GPS, so
  // insertion order cannot produce the right answer by chance. Five frames result: BDS 5 and 6,
  // BDS 23, one GLONASS, then GPS 16 + 4.
  auto build = [] {
    auto ep = std::make_unique<RtcmRawObsEpoch>();
    ep->TOW = 345600000;
    AddSet(*ep, SYS_GPS, Range(1, 20, {2, 3, 9, 16}));
    AddSet(*ep, SYS_BDS, {{5, {2, 14}}, {6, {2, 14}}, {23, {2, 14}}});
    AddSet(*ep, SYS_GLO, Range(1, 3, {2, 8}));
    return ep;
  };
  auto ids = [](const std::vector<Frame>& fs) {
    std::vector<uint16_t> v;
    for (const auto& f : fs) v.push_back(f.id);
    return v;
  };
  {
    auto ep = build();
    auto fs = Encode4(*ep, Bd3());
    EXPECT_EQ(ids(fs), (std::vector<uint16_t>{1124, 1124, 1084, 1074, 1074}));
    ExpectEndBitOnLastOnly(fs);
    // This covers GLONASS too, although its MSM epoch field holds a day of week and Moscow time
    // instead of a time of week.
    for (const auto& f : fs) EXPECT_EQ(f.h.GetTOW(), 345600000u) << f.id;
    auto ep7 = build();
    auto f7 = Encode7(*ep7, Bd3());
    EXPECT_EQ(ids(f7), (std::vector<uint16_t>{1127, 1127, 1087, 1077, 1077}));
    ExpectEndBitOnLastOnly(f7);
  }
  {
    auto ep = build();
    EncodeVars v = Bd3();
    v.NaviSysFilter = "GC";
    auto fs = Encode4(*ep, v);
    EXPECT_EQ(ids(fs), (std::vector<uint16_t>{1124, 1124, 1074, 1074}));
    ExpectEndBitOnLastOnly(fs);
    EXPECT_EQ(ep->GetObs(SYS_GLO)->GetSatsN(), 0);  // cleared in the caller's epoch
  }
  {
    auto ep = build();
    // The list selects as well as orders: GPS now comes before BDS, and GLONASS, which is not in
    // it, gets no frame.
    ep->SortList = {5, 1};
    auto fs = Encode4(*ep, Bd3());
    EXPECT_EQ(ids(fs), (std::vector<uint16_t>{1074, 1074, 1124, 1124}));
    ExpectEndBitOnLastOnly(fs);
  }
  {
    auto ep = build();
    EncodeVars v;  // BDS-3 off
    // 5 is removed by the list and 23 by the BDS-3 switch, which leaves 6 in a single message. 66
    // is not in the epoch and has no effect.
    v.BDS_DelPrns = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{5, 66});
    auto fs = Encode4(*ep, v);
    ASSERT_EQ(fs[0].id, 1124);
    EXPECT_EQ(fs[0].h.ExtractSats(), std::vector<uint8_t>{6});
    EXPECT_EQ(fs[1].id, 1084);
    EXPECT_EQ(ep->GetObs(SYS_BDS)->ExtractSats(), std::vector<uint8_t>{6});
  }
  {
    // a fixed GLONASS signal nobody carries is in the mask with empty cells
    auto ep = build();
    EncodeVars v = Bd3();
    v.NaviSysFilter = "R";
    v.GLO_SigFixed = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{9});
    auto fs = Encode4(*ep, v);
    ASSERT_EQ(fs.size(), 1u);
    EXPECT_EQ(fs[0].h.ExtractSigs(), (std::vector<uint8_t>{2, 8, 9}));
    // Three satellites with two real signals make 6 cells; the mask has room for 9.
    EXPECT_EQ(fs[0].h.CellN, 6);
    EXPECT_TRUE(fs[0].h.EpochEndFlag);
  }
  {
    // a signal list that leaves some satellites nothing: they keep empty rows;
    // a message of such satellites only is dropped; no cells, no output
    RtcmRawObsEpoch ep;
    AddSet(ep, SYS_GPS, {{1, {2}}, {2, {16}}});
    EncodeVars v;
    // Satellite 2 carries only signal 16 and so loses everything, but stays in the satellite mask
    // beside satellite 1. The same settings are reused below, where satellite 2 is alone and no
    // frame comes out.
    v.GPS_SigWl = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{2});
    auto fs = Encode4(ep, v);
    ASSERT_EQ(fs.size(), 1u);
    EXPECT_EQ(fs[0].h.ExtractSats(), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(fs[0].h.CellN, 1);
    RtcmRawObsEpoch only;
    AddSet(only, SYS_GPS, {{2, {16}}});
    EXPECT_TRUE(Encode4(only, v).empty());
    RtcmRawObsEpoch none;
    AddSet(none, SYS_GLO, Range(1, 3, {2}));
    v.NaviSysFilter = "G";
    EXPECT_TRUE(Encode4(none, v).empty());
  }
}

TEST(EpochEncoder, OlderSplitterLeavesTheEndFlagToTheCaller) {
  RtcmRawObsEpoch ep;
  AddSet(ep, SYS_GPS, Range(1, 20, {2, 3, 9, 16}));
  std::vector<std::unique_ptr<RtcmRawMsm4>> got;
  // The splitter asks the factory for its messages, hands the finished ones to the sink and
  // returns their number.
  int n = EncodeMsm4FromObs(
      *ep.GetObs(SYS_GPS), {}, {},
      [] {
        auto m = std::make_unique<RtcmRawMsm4>();
        m->Header.NaviSys = SYS_GPS;
        // The factory sets the flag on both messages. The splitter must clear it on the first and
        // leave the last as the caller set it, so a caller with more systems to send can pass
        // false.
        m->Header.EpochEndFlag = true;
        return m;
      },
      [&](std::unique_ptr<RtcmRawMsm4> m) { got.push_back(std::move(m)); });
  ASSERT_EQ(n, 2);
  EXPECT_FALSE(got[0]->Header.EpochEndFlag);
  EXPECT_TRUE(got[1]->Header.EpochEndFlag);
  EXPECT_EQ(got[1]->Header.SatN, 4);
}

TEST(EpochEncoder, MsmIntoWObsAndMaskText) {
  RtcmRawObsEpoch ep;
  AddSet(ep, SYS_GLO, Range(1, 2, {2, 8}));
  std::vector<std::vector<uint8_t>> frames;
  RtcmRawEpochEncodRtcmMsm4(ep, EncodeVars(), nullptr, [&](uint16_t, std::vector<uint8_t> f) { frames.push_back(f); });
  ASSERT_EQ(frames.size(), 1u);
  RtcmRawMsm4 m;
  ASSERT_FALSE(m.DecodeMsm(ByteSpan(frames[0].data(), frames[0].size())));
  GnssWObsEpoch w;
  // The slot counts from 0, so slot 1 is signal id 2. Returning false keeps that signal out of the
  // epoch.
  WriteMsm2WObsEx(w, m, [](uint8_t sys, uint8_t, int slot) { return !(sys == SYS_GLO && slot == 1); });
  GnssWObs* g = w.GetRawObs(SYS_GLO, 1);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->PsRngV[1], 0);  // slot 1 (signal id 2) rejected
  // Satellite 1 has 68314 rough units plus the fine 1.33 m of id 8. The tolerance leaves room for
  // the MSM4 fine range step of about 0.018 m.
  EXPECT_NEAR(g->PsRngV[7], 68314 * 292.766072265625 + 1.33, 0.02);
  EXPECT_EQ(g->Cnr[7], 40);
  // Signal id n is bit 32 - n, counted from the top of the mask: bit 30 is id 2 and bit 17 is id
  // 15.
  EXPECT_EQ(PrintRtcmInfoFromMask(SYS_GPS, (1u << 30) | (1u << 17)),
            std::string(GetSignalCode(SYS_GPS, 2)) + "(02) " + std::string(GetSignalCode(SYS_GPS, 15)) + "(15)");
  EXPECT_EQ(PrintRtcmInfoFromMask(SYS_GPS, 0), "");
  // A system without signal codes still lists the id, with NNN in place of the code.
  EXPECT_EQ(PrintRtcmInfoFromMask(9, 1u << 31), "NNN(01)");
}

// lock times that grow from epoch to epoch must keep growing through
// WObs -> MSM7 -> decode, and through MSM7 -> MSM4 -> decode
TEST(EpochEncoder, LockTimeSurvivesAChangeOfMessageKind) {
  // Declared outside the loop, so the same object serves all 40 epochs.
  RtcmObsVars vars;
  int64_t prev7 = -1, prev4 = -1;
  for (int e = 0; e < 40; ++e) {
    const int64_t lock = 20000 + 1000 * e;  // ms
    GnssWObsEpoch w;
    w.TOW = 100000 + uint32_t(e) * 1000;
    WObsSignal s;
    s.NaviSys = SYS_GPS;
    s.SatId = 9;
    s.SigId = 2;
    s.PsV = 21000000.5 + e * 700;
    // Phase in cycles from the same range as the pseudorange, so the two agree while the range
    // grows 700 m per epoch.
    s.PhV = s.PsV / SigWaveLen(SYS_GPS, 2, 9);
    s.Cnr = 45;
    s.LkT = lock;
    w.SetObsSignal(s);
    RtcmRawObsEpoch ep;
    ep.CopyFromWObsEpoch(w, &vars);
    std::vector<std::vector<uint8_t>> f7;
    RtcmRawEpochEncodRtcmMsm7(ep, EncodeVars(), nullptr, [&](uint16_t, std::vector<uint8_t> f) { f7.push_back(f); });
    ASSERT_EQ(f7.size(), 1u);
    RtcmRawMsm7 m7;
    ASSERT_FALSE(m7.DecodeMsm(ByteSpan(f7[0].data(), f7[0].size())));
    // Stays -1 if the decoded message has no cell, which the lower bound below then catches.
    int64_t ms7 = -1;
    m7.RangeObs([&](const RtcmRawSatSigObs& c) { ms7 = c.GetLockTime(); });
    // The indicator stands for a minimum lock time, so the decoded value may fall short of the
    // true one but not exceed it.
    EXPECT_LE(ms7, lock) << e;
    EXPECT_GE(ms7, lock - 1024) << e;  // the extended indicator's resolution here
    EXPECT_GE(ms7, prev7) << "MSM7 lock time fell at epoch " << e;
    prev7 = ms7;

    // the decoded MSM7 re-encoded as MSM4
    RtcmRawObsEpoch back;
    // Built from the decoded MSM7 and not from the original epoch, so the MSM4 indicator has to
    // follow from ms7, the already rounded time.
    back.AddObs(m7);
    std::vector<std::vector<uint8_t>> f4;
    RtcmRawEpochEncodRtcmMsm4(back, EncodeVars(), nullptr, [&](uint16_t, std::vector<uint8_t> f) { f4.push_back(f); });
    ASSERT_EQ(f4.size(), 1u);
    RtcmRawMsm4 m4;
    ASSERT_FALSE(m4.DecodeMsm(ByteSpan(f4[0].data(), f4[0].size())));
    EXPECT_EQ(m4.LkT[0], LockTime2Indicator(ms7)) << e;
    // The steps of the MSM4 indicator double in length, so it stays equal over many epochs. Equal
    // is fine here; smaller would look like a loss of lock.
    EXPECT_GE(int64_t(m4.LkT[0]), prev4) << "MSM4 lock indicator fell at epoch " << e;
    prev4 = m4.LkT[0];
    // and the MSM4 decode re-encoded as MSM4 keeps its indicator as sent
    RtcmRawObsEpoch again;
    again.AddObs(m4);
    std::vector<std::vector<uint8_t>> f44;
    RtcmRawEpochEncodRtcmMsm4(again, EncodeVars(), nullptr,
                              [&](uint16_t, std::vector<uint8_t> f) { f44.push_back(f); });
    ASSERT_EQ(f44.size(), 1u);
    // Whole frames are compared, CRC included. An indicator turned into a time and back must land
    // on the same value, or repeated relaying would wear the lock time down.
    EXPECT_EQ(f44[0], f4[0]);
  }
  // The last lock time is 59000 ms, so at least 57976 is expected. A decoded value that merely
  // stood still near 20000 would pass the comparison with prev7 but not this one.
  EXPECT_GT(prev7, 50000);
}
