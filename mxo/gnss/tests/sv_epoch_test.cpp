/*
 * Fills GnssSVEpoch and its satellite lists with made-up signals and reads them back through
 * lookups, callbacks and texts. Sig builds a signal, SetObsSignal files it under its system and
 * satellite, and the tests then look at the slot arrays, where signal id n sits at index n - 1. A
 * pseudorange or phase of 0 means that none was observed. No state passes from one test to
 * another, but the steps within a test build on each other.
 */
#include "gnss/GnssSVEpoch.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gnss_test_support.h"

using namespace gnss;

namespace {

GnssSVSignal Sig(uint8_t sys, uint16_t sat, uint8_t id, double ps, double ph, double dop = 0, float cnr = 0) {
  GnssSVSignal s;
  s.NaviSys = sys;
  s.SatId = sat;
  s.SigId = id;
  s.PsV = ps;
  s.PhV = ph;
  s.Doppler = dop;
  s.Cnr = cnr;
  return s;
}

TEST(SvEpoch, CodeTablesAndSatelliteTexts) {
  struct Case {
    uint8_t sys, sig;
    const char* code;
  } cases[] = {
      {SYS_BDS, 1, "2I"},  {SYS_BDS, 13, "7D"}, {SYS_BDS, 22, ""},   {SYS_BDS, 29, "1D"}, {SYS_BDS, 32, ""},
      {SYS_GLO, 11, "2C"}, {SYS_GLO, 6, ""},    {SYS_GAL, 3, "1C"},  {SYS_GAL, 25, "6Z"}, {SYS_QZS, 31, "6Z"},
      {SYS_GPS, 12, "2W"}, {SYS_GPS, 10, ""},   {SYS_SBS, 21, "5I"}, {SYS_SBS, 2, ""},    {SYS_W, 4, "5Q"},
      {0, 1, ""},          {8, 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GnssSvSigId2Code(c.sys, c.sig), c.code) << int(c.sys) << "/" << int(c.sig);
  EXPECT_EQ(GetGnssSvPrnCode(SYS_GPS, 5), "G05");
  EXPECT_EQ(GetGnssSvPrnCode(SYS_W, 12), "W12");
  EXPECT_EQ(GetGnssSvPrnCode(SYS_SBS, 120), "S120");
  EXPECT_EQ(GetGnssSvPrnCode(0, 5), "");
  // Id 10 has no GPS code, and the empty answer is not final: once the id becomes 12, the same
  // object finds 2W and stores it in SigCode.
  GnssSVSignal s = Sig(SYS_GPS, 3, 10, 1, 1);
  EXPECT_EQ(s.GetSignalCode(), "");
  EXPECT_TRUE(s.SigCode.empty());
  s.SigId = 12;
  EXPECT_EQ(s.GetSignalCode(), "2W");
  EXPECT_EQ(s.SigCode, "2W");
}

TEST(SvEpoch, SortedListsInsertFindDelete) {
  GnssSVObsList l;
  l.NaviSys = SYS_GPS;
  for (uint16_t s : {5, 3, 9, 1, 7}) l.CheckGetObs(s);
  std::vector<uint16_t> got;
  l.Range([&](GnssSVObs& o) {
    got.push_back(o.Satid);
    return true;
  });
  EXPECT_EQ(got, (std::vector<uint16_t>{1, 3, 5, 7, 9}));
  // Asking again for a known satellite returns the existing entry, so the count stays at 5.
  EXPECT_EQ(l.CheckGetObs(5), l.FindObs(5));
  EXPECT_EQ(l.SatCount(), 5);
  EXPECT_TRUE(l.Delete(5));
  EXPECT_FALSE(l.Delete(5));
  EXPECT_EQ(l.FindObs(5), nullptr);
  ASSERT_NE(l.FindObs(9), nullptr);
  EXPECT_EQ(l.FindObs(9)->NaviSys, SYS_GPS);

  GnssSVEpoch e;
  // Systems 0 and 8 and satellite 0 are refused with a null pointer, so callers have to test the
  // result.
  EXPECT_EQ(e.CheckGetRawObs(0, 1), nullptr);
  EXPECT_EQ(e.CheckGetRawObs(8, 1), nullptr);
  EXPECT_EQ(e.CheckGetRawObs(SYS_GPS, 0), nullptr);
  for (uint16_t s = 1; s <= 20; ++s) e.CheckGetRawObs(SYS_BDS, s);
  e.DelSats(SYS_BDS, 10, 5);  // first > last: nothing
  EXPECT_EQ(e.StatNaviSatNum(SYS_BDS), 20);
  e.DelSats(SYS_BDS, 5, 10);
  EXPECT_EQ(e.StatNaviSatNum(SYS_BDS), 14);
  // Both ends are included, so 15 to 20 go and 14 - 6 = 8 remain. A 16-bit counter run up to and
  // including 65535 would wrap to 0 and never end.
  e.DelSats(SYS_BDS, 15, 65535);  // ends at the top of the range
  EXPECT_EQ(e.StatNaviSatNum(SYS_BDS), 8);
}

TEST(SvEpoch, ValidSlotsAndRangeSignal) {
  GnssSVEpoch e;
  e.SetObsSignal(Sig(SYS_GPS, 0, 1, 1, 1));  // satellite 0: ignored
  EXPECT_EQ(e.StatNaviSatNum(SYS_GPS), 0);
  // only Doppler and CNR: no signal
  e.SetObsSignal(Sig(SYS_GPS, 4, 1, 0, 0, -123.4, 40));
  EXPECT_FALSE(e.Valid());
  // The satellite has an entry by now, but Doppler and strength alone do not make it valid.
  EXPECT_FALSE(e.GetRawObs(SYS_GPS, 4)->IsValid());
  EXPECT_EQ(e.String(), "");
  // pseudorange only, phase only, NaN
  e.SetObsSignal(Sig(SYS_GPS, 4, 11, 2.0e7, 0));
  e.SetObsSignal(Sig(SYS_GPS, 4, 12, 0, 1.0e8));
  // NaN is not equal to 0, so slot 21 counts as filled and turns up in the walk below.
  e.SetObsSignal(Sig(SYS_GPS, 4, 21, std::nan(""), 0));
  EXPECT_TRUE(e.Valid());
  std::vector<int> ids;
  e.GetRawObs(SYS_GPS, 4)->RangeSignal([&](GnssSVSignal& s) {
    ids.push_back(s.SigId);
    return true;
  });
  EXPECT_EQ(ids, (std::vector<int>{11, 12, 21}));
  // GetSingal needs a valid slot with the code
  EXPECT_EQ(e.GetSingal(SYS_GPS, 4, "1C"), nullptr);
  auto s = e.GetSingal(SYS_GPS, 4, "2C");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->PsV, 2.0e7);
  EXPECT_EQ(e.GetSingal(9, 4, "2C"), nullptr);
  EXPECT_TRUE(e.SignalExists(SYS_GPS, 12));
  EXPECT_FALSE(e.SignalExists(SYS_GPS, 1));
}

TEST(SvEpoch, PhaseShiftLeavesPseudorangeOnlySlotsWithoutPhase) {
  GnssSVEpoch e;
  e.SetObsSignal(Sig(SYS_GPS, 1, 11, 2.0e7, 0));          // pseudorange only
  e.SetObsSignal(Sig(SYS_GPS, 2, 11, 2.1e7, 1.1e8));      // both
  e.SetObsSignal(Sig(SYS_GPS, 3, 1, 2.2e7, 1.2e8));       // other slot
  // Adds a quarter cycle to slot 11 wherever a phase is present. Satellite 1 must stay at exactly
  // 0, since 0.25 there would pass for a measured phase.
  e.PhaseCheckShift(SYS_GPS, 11, 0.25);
  EXPECT_EQ(e.GetRawObs(SYS_GPS, 1)->PhRngV[10], 0.0);
  EXPECT_EQ(e.GetRawObs(SYS_GPS, 2)->PhRngV[10], 1.1e8 + 0.25);
  EXPECT_EQ(e.GetRawObs(SYS_GPS, 3)->PhRngV[10], 0.0);
  EXPECT_EQ(e.GetRawObs(SYS_GPS, 3)->PhRngV[0], 1.2e8);

  // The move empties slot 11 and takes the shifted phase from index 10 to 13; the copy after it
  // leaves its source filled. Satellite 1's pseudorange thus goes from slot 11 to 14 to 15 and
  // ends at index 14.
  e.MoveSig(SYS_GPS, 11, 14);
  EXPECT_FALSE(e.SignalExists(SYS_GPS, 11));
  EXPECT_EQ(e.GetRawObs(SYS_GPS, 2)->PhRngV[13], 1.1e8 + 0.25);
  e.CopySig(SYS_GPS, 14, 15);
  EXPECT_TRUE(e.SignalExists(SYS_GPS, 14));
  EXPECT_EQ(e.GetRawObs(SYS_GPS, 1)->PsRngV[14], 2.0e7);
}

TEST(SvEpoch, CloneAndCopyFrom) {
  GnssSVEpoch e;
  e.TOW = 1000;
  e.Week = 2300;
  e.StaID = 77;
  e.ClkSteering = 1;
  e.Tag = utils::Any(std::string("mine"));
  e.SetObsSignal(Sig(SYS_GAL, 11, 3, 2.3e7, 1.2e8, 5.5, 45));
  e.SetRoughR(SYS_GAL, 11, 2.3e7, -321);
  auto c = e.Clone();
  EXPECT_EQ(c->TOW, 1000u);
  EXPECT_EQ(c->Week, 2300u);
  EXPECT_EQ(c->StaID, 77);
  EXPECT_EQ(c->ClkSteering, 1);
  EXPECT_TRUE(c->Tag.IsNone());
  EXPECT_EQ(c->GetRawObs(SYS_GAL, 11)->RoughR, 2.3e7);
  EXPECT_EQ(c->GetRawObs(SYS_GAL, 11)->RoughPRR, -321);
  EXPECT_EQ(c->String(), e.String());
  // the clone owns its satellites
  e.Reset();
  EXPECT_EQ(c->StatNaviSatNum(SYS_GAL), 1);
  EXPECT_EQ(e.StaID, 77);  // header survives Reset

  GnssSVEpoch d;
  d.SetObsSignal(Sig(SYS_GAL, 5, 3, 2.0e7, 1.0e8));
  d.SetObsSignal(Sig(SYS_GAL, 11, 9, 2.0e7, 1.0e8));
  // Merges by satellite, not by signal: an entry in the source replaces the whole entry here, so
  // slot 9 of satellite 11 is gone, while satellite 5, absent from the source, is kept.
  d.CopyFrom(*c);
  EXPECT_EQ(d.StatNaviSatNum(SYS_GAL), 2);  // 5 stays
  EXPECT_FALSE(d.GetRawObs(SYS_GAL, 11)->IsSignalValidIdx(8));  // overwritten
  EXPECT_TRUE(d.GetRawObs(SYS_GAL, 11)->IsSignalValidIdx(2));
}

TEST(SvEpoch, StatTexts) {
  GnssSVEpoch e;
  EXPECT_EQ(e.StatSatNum(), "C:0 ");
  for (uint16_t s = 1; s <= 5; ++s) e.SetObsSignal(Sig(SYS_BDS, s, 1, 2e7, 1e8));
  for (uint16_t s = 20; s < 32; ++s) e.SetObsSignal(Sig(SYS_BDS, s, 29, 2e7, 1e8));
  for (uint16_t s = 1; s <= 8; ++s) e.SetObsSignal(Sig(SYS_GAL, s, 3, 2e7, 1e8));
  for (uint16_t s = 1; s <= 10; ++s) {
    e.SetObsSignal(Sig(SYS_GPS, s, 1, 2e7, 1e8));
    e.SetObsSignal(Sig(SYS_GPS, s, 12, 2e7, 1e8));
  }
  // A satellite counts once however many signals it has, so GPS gives 10 and not 20. BeiDou
  // appears as two groups and their sum, 5 + 12 = 17.
  EXPECT_EQ(e.StatSatNum(), "C2:5 C3:12 C:17 E:8 G:10 ");
  EXPECT_EQ(e.StatSignal(), "C2:2I(1)  C3:1D(29)  C:2I(1) 1D(29)  E:1C(3)  G:1C(1) 2W(12)  ");
  std::vector<int> kinds;
  e.StatSignalEx([&](uint8_t sys, const std::string&, const std::string&, uint8_t, int kind) {
    if (sys == SYS_BDS) kinds.push_back(kind);
  });
  // Kinds come in pairs, a group's own (2 or 3) and then 0 for the total, whereas the text above
  // puts both groups before the total.
  EXPECT_EQ(kinds, (std::vector<int>{2, 0, 3, 0}));
}

TEST(SvEpoch, DumpLine) {
  GnssSVEpoch e;
  GnssSVSignal s = Sig(SYS_GPS, 7, 1, 21234567.125, 111588855.5, -1234.5, 44.25);
  s.LkT = 1000;
  s.HalfAmb = 1;
  e.SetObsSignal(s);
  e.SetObsSignal(Sig(SYS_GPS, 7, 12, 21234569.5, 0));
  // The lock time of 1000 comes out as 5, an indicator rather than the time. The 42 blanks are
  // three empty columns of 14 for phase, Doppler and strength.
  EXPECT_EQ(e.String(),
            "G07 1C[01]  21234567.125 111588855.500     -1234.500        44.250   5    1  "
            "2W[12]  21234569.500 " + std::string(42, ' ') + "  0    0  \r\n");
}

TEST(SvEpoch, TimeFromReference) {
  Time ref = gnsstest::Utc(2026, 12, 16, 12);
  auto [week, sow] = DecodeGpsTime(ref);
  GnssSVEpoch e;
  e.TOW = uint32_t(sow * 1000) + 500;
  Time t = e.GetGpsTime(ref);
  // GetGpsTime borrows the week from the reference without storing it; DecodeTime below does store
  // it, and later calls then ignore the reference.
  EXPECT_EQ(e.Week, 0u);
  EXPECT_EQ(t.Sub(ref), utils::Duration(500 * 1000000LL));
  Time t2 = e.DecodeTime(ref);
  EXPECT_EQ(int(e.Week), week);
  EXPECT_TRUE(t2.Equal(t));
  // a known week wins over the reference
  Time far = gnsstest::Utc(2020, 1, 1);
  EXPECT_TRUE(e.GetGpsTime(far).Equal(t));
}

TEST(SvEpoch, CompareReportsDifferences) {
  GnssSVEpoch a, b;
  a.TOW = b.TOW = 5000;
  a.SetObsSignal(Sig(SYS_GPS, 1, 1, 2e7, 1e8, 0, 40));
  a.SetObsSignal(Sig(SYS_GPS, 2, 1, 2e7, 1e8, 0, 40));
  b.SetObsSignal(Sig(SYS_GPS, 2, 1, 2e7 + 0.5, 1e8, 0, 40));
  std::vector<std::string> got;
  a.Compare(b, [&](const std::string& t) { got.push_back(t); });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "[G01]缺失卫星观测数据");
  EXPECT_EQ(got[1], "[G02]观测值差异,C1C:20000000.0000-20000000.5000=-0.5000");
  got.clear();
  // Once the times differ, only the time differences are reported: the satellites still disagree,
  // yet no text about them follows.
  b.TOW = 6000;
  b.Week = 1;
  a.Compare(b, [&](const std::string& t) { got.push_back(t); });
  EXPECT_EQ(got, (std::vector<std::string>{"时间差异:Week(0!=1)", "时间差异:TOW(5000!=6000)"}));
}

}  // namespace
