/*
 * Checks the in-memory WObs epoch model: signal code tables, storing and deleting satellites,
 * signal edits, text output, comparison and time conversion. The Sig helper builds one signal,
 * SetObsSignal files it under system and satellite, and the tests then read the records back
 * directly or through the epoch's visitors and texts. Signal ids start at 1 while the arrays in a
 * record start at 0, so id 2 is found in slot 1. The creation counters are process-wide, so they
 * are compared as differences.
 */
#include "gnss/WObs.h"

#include <gtest/gtest.h>

#include <thread>

using namespace gnss;

namespace {

// The fixed lock time of 2000 is in milliseconds. A ph of 0 stands for a signal without phase.
WObsSignal Sig(uint8_t sys, uint8_t sat, uint8_t id, double ps, double ph, float cnr = 40) {
  WObsSignal s;
  s.NaviSys = sys;
  s.SatId = sat;
  s.SigId = id;
  s.PsV = ps;
  s.PhV = ph;
  s.Cnr = cnr;
  s.LkT = 2000;
  return s;
}

TEST(WObsTables, CodesAndBandTypes) {
  // The fallbacks differ: id 0 of a known system gives "00", system 0 or 7 gives "NN", and an id
  // without a code, or above 32, gives an empty string.
  struct Code {
    uint8_t sys, id;
    const char* code;
  } codes[] = {{5, 0, "00"},  {7, 2, "NN"},  {0, 2, "NN"},  {6, 2, "1C"},  {1, 22, "7Z"}, {1, 23, "5D"},
               {1, 25, "5X"}, {3, 13, ""},   {5, 33, ""},   {4, 9, "6S"},  {2, 9, "2P"},  {3, 20, "8X"},
               {1, 26, "8D"}, {5, 31, "1L"}, {4, 3, ""}};
  for (auto& c : codes) EXPECT_EQ(WObsSigID2Code(c.sys, c.id), c.code) << int(c.sys) << "/" << int(c.id);
  struct Type {
    // Most types are a single digit, but Galileo ids 22 and 23 give 51 and id 15 gives 52, which
    // keeps E5a and E5b apart.
    uint8_t sys, id, type;
  } types[] = {{3, 22, 51}, {3, 23, 51}, {3, 15, 52}, {3, 9, 4}, {3, 19, 5}, {4, 2, 0}, {1, 24, 5},
               {1, 21, 6},  {1, 27, 8},  {5, 16, 2},  {2, 8, 2}, {6, 2, 0},  {1, 31, 4}};
  for (auto& t : types) EXPECT_EQ(WObsSigId2SigType(t.sys, t.id), t.type) << int(t.sys) << "/" << int(t.id);

  // every Galileo signal with a code has a carrier: E5a and E5b phases convert to metres
  GnssWObs g;
  g.NaviSys = SYS_GAL;
  g.Satid = 11;
  g.PhRngV[21] = 1000;  // 5I
  g.PhRngV[14] = 1000;  // 7Q
  g.PhRngV[8] = 1000;   // 6A
  // The argument is the array slot, not the signal id: slot 21 holds id 22.
  EXPECT_DOUBLE_EQ(g.GetPhRngAsMeter(21), 1000 * CLIGHT / FREQ_L5);
  // E5b shares its carrier frequency with BDS B2I, hence the BDS constant.
  EXPECT_DOUBLE_EQ(g.GetPhRngAsMeter(14), 1000 * CLIGHT / FREQ_B2I);
  EXPECT_DOUBLE_EQ(g.GetPhRngAsMeter(8), 1000 * CLIGHT / FREQ_E6);
  // Slot 32 is one past the last, and gives 0 instead of reading outside the array.
  EXPECT_EQ(g.GetPhRngAsMeter(32), 0);
}

TEST(WObsEpoch, StoreVisitDelete) {
  GnssWObsEpoch e;
  e.SetObsSignal(Sig(SYS_GPS, 3, 2, 2e7, 1e8));
  e.SetObsSignal(Sig(SYS_GPS, 3, 15, 2e7 + 1, 0));
  e.SetObsSignal(Sig(SYS_GPS, 7, 2, 2.1e7, 1.1e8));
  // SBAS satellites are filed under PRN minus 100, so 130 becomes 30 and is shown as S30.
  e.SetObsSignal(Sig(SYS_SBS, 130 - 100, 2, 3e7, 0));
  e.SetObsSignal(Sig(SYS_BDS, 20, 0, 0, 0));   // id 0: present, no signal
  e.SetObsSignal(Sig(SYS_BDS, 65, 2, 1, 1));   // dropped
  e.SetObsSignal(Sig(7, 1, 2, 1, 1));           // dropped
  EXPECT_EQ(e.StatNaviSatNum(SYS_GPS), 2);
  EXPECT_EQ(e.StatNaviSatNum(SYS_BDS), 1);
  EXPECT_FALSE(e.GetRawObs(SYS_BDS, 20)->IsValid());
  EXPECT_EQ(e.StatNaviSatNum(9), 0);

  // false for a GPS satellite ends GPS only: SBAS is still visited
  std::vector<std::string> seen;
  e.Range([&](uint8_t, GnssWObs& o) {
    seen.push_back(o.GetPrnCode());
    return o.NaviSys != SYS_GPS;
  });
  // G07 is absent because the false returned for G03 ended GPS. C20 is visited although it has no
  // valid signal.
  EXPECT_EQ(seen, (std::vector<std::string>{"C20", "G03", "S30"}));

  // A range with its start above its end deletes nothing.
  e.DelSats(SYS_GPS, 10, 5);
  EXPECT_EQ(e.StatNaviSatNum(SYS_GPS), 2);
  // Both ends are inclusive: 0 to 3 removes G03 and leaves G07.
  e.DelSats(SYS_GPS, 0, 3);
  EXPECT_EQ(e.StatNaviSatNum(SYS_GPS), 1);
  ASSERT_NE(e.GetRawObs(SYS_GPS, 3), nullptr);  // the record stays, absent
  EXPECT_EQ(e.GetRawObs(SYS_GPS, 3)->Satid, 0);
  // Storing a signal again revives the emptied record, and the satellite is counted once more.
  e.SetObsSignal(Sig(SYS_GPS, 3, 2, 5, 5));
  EXPECT_EQ(e.StatNaviSatNum(SYS_GPS), 2);
  // The pair 0, 0 means the whole system, unlike 0 to 3 above.
  e.DelSats(SYS_GPS, 0, 0);
  EXPECT_EQ(e.StatNaviSatNum(SYS_GPS), 0);
  e.DelNaviSys(SYS_BDS);
  EXPECT_EQ(e.StatNaviSatNum(SYS_BDS), 0);
  EXPECT_EQ(e.GetRawObs(0, 1), nullptr);
  EXPECT_EQ(e.CheckGetRawObs(SYS_GAL, 65), nullptr);
}

TEST(WObsEpoch, SignalEdits) {
  GnssWObsEpoch e;
  e.SetObsSignal(Sig(SYS_GPS, 1, 2, 2e7, 1e8));
  e.SetObsSignal(Sig(SYS_GPS, 2, 2, 2e7, 0));  // pseudorange only
  e.PhaseCheckShift(SYS_GPS, 2, 0.5);
  EXPECT_EQ(e.GetRawObs(SYS_GPS, 1)->PhRngV[1], 1e8 + 0.5);
  // no phase is made up for a pseudorange-only slot
  EXPECT_EQ(e.GetRawObs(SYS_GPS, 2)->PhRngV[1], 0);
  e.CopySig(SYS_GPS, 2, 9);
  EXPECT_TRUE(e.SignalExists(SYS_GPS, 9));
  // A copy leaves its source in place, whereas a move empties it: the signal is now under ids 2
  // and 10, and no longer under 9.
  e.MoveSig(SYS_GPS, 9, 10);
  EXPECT_FALSE(e.SignalExists(SYS_GPS, 9));
  EXPECT_TRUE(e.SignalExists(SYS_GPS, 10));
  EXPECT_FALSE(e.SignalExists(SYS_GPS, 33));
  GnssWObs* r = e.GetRawObs(SYS_GPS, 1);
  r->ChangePhRng(2, 77, 60);
  // The phase is multiplied by the second argument and divided by the third: 100000000.5 * 77 / 60
  // is about 128333333.975 cycles.
  EXPECT_DOUBLE_EQ(r->PhRngV[1], (1e8 + 0.5) * 77 / 60);
  auto s = e.GetSingal(SYS_GPS, 1, "2W");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->SigId, 10);
  EXPECT_EQ(e.GetSingal(SYS_GPS, 1, "5Q"), nullptr);
  // Id 9 leaves no entry after the move, and the phase scaling has not touched the pseudoranges.
  EXPECT_EQ(r->GetPsRngString(), "1C:20000000.0000\t2W:20000000.0000");
  WObsSignal v;
  v.SigCode = "x";
  v.NaviSys = SYS_GPS;
  v.LkT = 5;
  v.Reset();
  EXPECT_TRUE(v.SigCode.empty());
  // Reset clears the code but keeps the lock time, so a reused signal carries its old LkT until it
  // is set again.
  EXPECT_EQ(v.LkT, 5);
  v.SigId = 2;
  EXPECT_EQ(v.GetSignalCode(), "1C");
  v.NaviSys = 7;
  v.SigCode.clear();
  // For an unknown system this gives an empty code, not the "NN" that WObsSigID2Code returns for
  // the same number.
  EXPECT_EQ(v.GetSignalCode(), "");
}

TEST(WObsEpoch, TextsCopyAndCompare) {
  GnssWObsEpoch e;
  e.TOW = 1000;
  for (uint8_t s : {1, 2, 3, 4, 5}) e.SetObsSignal(Sig(SYS_BDS, s, 2, 3e7, 1e8));
  for (uint8_t s = 20; s <= 28; ++s) e.SetObsSignal(Sig(SYS_BDS, s, 30, 3e7, 1e8));
  for (uint8_t s = 1; s <= 10; ++s) e.SetObsSignal(Sig(SYS_GPS, s, 2, 2e7, 1e8));
  // BDS satellites appear by generation and again in total: 5 + 9 = 14.
  EXPECT_EQ(e.StatSatNum(), "C2:5 C3:9 C:14 G:10 ");
  EXPECT_EQ(e.StatSignal(), "C2:2I(2)  C3:1D(30)  C:2I(2) 1D(30)  G:1C(2)  ");
  GnssWObsEpoch empty;
  // The BDS total is printed even when there are no satellites at all.
  EXPECT_EQ(empty.StatSatNum(), "C:0 ");
  std::vector<int> kinds;
  e.StatSignalEx([&](uint8_t, const std::string&, const std::string&, uint8_t, int k) { kinds.push_back(k); });
  // The five calls match the five signal entries in the text above; kinds 2 and 3 mark the BDS
  // generation, and 0 an entry for a whole system.
  EXPECT_EQ(kinds, (std::vector<int>{2, 0, 3, 0, 0}));

  utils::BytesBuilder b;
  e.GetRawObs(SYS_GPS, 1)->Write(b);
  // pseudorange, phase, an empty Doppler field, CNR, lock indicator of 2 s, half-cycle
  EXPECT_EQ(b.String(), "G01 1C[02]  20000000.000 100000000.000 " + std::string(14, ' ') + "       40.000   6    0  \r\n");

  GnssWObsEpoch c;
  c.SetObsSignal(Sig(SYS_GAL, 5, 2, 1, 1));  // not in e: zeroed by the copy
  c.CopyFrom(e);
  std::vector<std::string> rep;
  c.Compare(e, [&](const std::string& t) { rep.push_back(t); });
  EXPECT_TRUE(rep.empty());
  EXPECT_EQ(c.StatNaviSatNum(SYS_GAL), 0);
  // records are never shared
  c.GetRawObs(SYS_GPS, 1)->PsRngV[1] += 1;
  EXPECT_EQ(e.GetRawObs(SYS_GPS, 1)->PsRngV[1], 2e7);

  c.GetRawObs(SYS_GPS, 2)->Cnr[1] = 30;
  c.GetRawObs(SYS_GPS, 2)->LkT[1] = 1;
  c.DelSats(SYS_GPS, 3, 3);
  c.SetObsSignal(Sig(SYS_GAL, 9, 2, 1, 1));  // only in c: not reported
  rep.clear();
  // The comparison walks the satellites of e, and differences are e minus c, so adding 1 to c's
  // pseudorange shows as -1.0000.
  e.Compare(c, [&](const std::string& t) { rep.push_back(t); });
  ASSERT_EQ(rep.size(), 3u);
  EXPECT_EQ(rep[0], "[G01]观测值差异,C1C:20000000.0000-20000001.0000=-1.0000");
  EXPECT_EQ(rep[1], "[G02]观测值差异,S1C: 40.00-30.00=10.00,1C(LkT) 2000!=1");
  EXPECT_EQ(rep[2], "[G03]缺失卫星观测数据");
  c.TOW = 2000;
  c.Week = 3;
  rep.clear();
  // The satellite differences made above are still there, but with unequal times only the time
  // lines are reported.
  e.Compare(c, [&](const std::string& t) { rep.push_back(t); });
  EXPECT_EQ(rep, (std::vector<std::string>{"时间差异:Week(0!=3)", "时间差异:TOW(1000!=2000)"}));
}

TEST(WObsEpoch, CreationCountsUnderThreads) {
  uint32_t before = GnssWObsCreateCnt.load();
  uint32_t ebefore = GnssWObsEpochCreateCnt.load();
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([] {
      auto e = NewGnssWObsEpoch();
      for (uint8_t s = 1; s <= 64; ++s) e->CheckGetRawObs(SYS_GPS, s);
      for (uint8_t s = 1; s <= 64; ++s) e->CheckGetRawObs(SYS_GPS, s);  // reused, not counted
    });
  for (auto& t : ts) t.join();
  // 8 threads times 64 satellites is 512 records. The epochs are gone once the threads have ended,
  // so the counters hold creations, not live objects.
  EXPECT_EQ(GnssWObsCreateCnt.load() - before, 8u * 64);
  EXPECT_EQ(GnssWObsEpochCreateCnt.load() - ebefore, 8u);

  GnssWObsTransVarCollect tv;
  // The highest valid system, satellite and signal; system 7 has a slot here although SetObsSignal
  // drops it. The calls below show that 0, 65 and 33 fall outside.
  ASSERT_NE(tv.GetVar(7, 64, 32), nullptr);
  tv.GetVar(1, 1, 1)->LockT = 9;
  // A second lookup must return the same slot, otherwise the stored lock time would be lost
  // between epochs.
  EXPECT_EQ(tv.GetVar(1, 1, 1)->LockT, 9);
  EXPECT_EQ(tv.GetVar(0, 1, 1), nullptr);
  EXPECT_EQ(tv.GetVar(1, 65, 1), nullptr);
  EXPECT_EQ(tv.GetVar(1, 1, 33), nullptr);
}

TEST(WObsEpoch, GpsTime) {
  GnssWObsEpoch e;
  e.Week = 2300;
  e.TOW = 1500;
  // A nonzero week is used as it is, so an empty reference time will do.
  EXPECT_TRUE(e.GetGpsTime(Time()).Equal(GpsT0().Add(utils::kSecond * (2300LL * 604800)).Add(utils::kMillisecond * 1500)));
  e.Week = 0;
  Time ref = GpsT0().Add(utils::kSecond * (2300LL * 604800 + 100));
  // Week 0 means unknown and is taken from the reference: 100 s into week 2300, a TOW of 1.5 s
  // falls in that same week, 98.5 s earlier.
  EXPECT_TRUE(e.GetGpsTime(ref).Equal(GpsT0().Add(utils::kSecond * (2300LL * 604800)).Add(utils::kMillisecond * 1500)));
}

}  // namespace
