/*
 * Checks how raw observations are held per satellite, per system and per epoch, and how they are
 * cut into messages. A satellite keeps one rough range shared by its signals, and each signal
 * stores only a remainder to it, so the true value is always the sum. RtcmObsVars keeps the
 * carry-over of each phase from one call to the next, which makes the order of the SetPhPng calls
 * matter. Signal numbers start at 1 and slots at 0, so signal 2 sits at [1].
 */
#include "gnss/RtcmRawObs.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gnss/RtcmRawMsm.h"

using namespace gnss;

namespace {

// A rough of 0 stands for the default of 70000 units, about 20493.6 km. Signal s gets a remainder
// of 10 + s metres, so signal 2 holds 12. No phase is set here.
RtcmRawObsSat* AddSat(RtcmRawMsmObs& set, uint8_t sat, std::initializer_list<uint8_t> sigs, double rough = 0) {
  RtcmRawObsSat* r = set.CheckGetSatObs(sat);
  r->Satid = sat;
  r->RoughRR = rough == 0 ? 70000 * MSM_ROUGH_UNIT_M : rough;
  for (uint8_t s : sigs) r->PsRngV[s - 1] = 10.0 + s;
  return r;
}

TEST(RawObs, RoughRangeAndPseudorange) {
  // 20000000 m is about 68313.93 units of 292.766 m. The nearest whole count is 68314, which puts
  // the rough range 21.46 m above the input.
  EXPECT_NEAR(CalcuRoughRR_V1(20000000), 68314 * MSM_ROUGH_UNIT_M, 1e-6);
  EXPECT_NEAR(CalcuRoughRR_V1(20000000), 20000021.460753906, 1e-6);
  // a quotient fraction of .49995 rounds up on the four-decimal quotient
  EXPECT_NEAR(CalcuRoughRR_V1(MSM_ROUGH_UNIT_M * 100.49996), 101 * MSM_ROUGH_UNIT_M, 1e-9);

  RtcmRawObsSat r;
  // The first pseudorange also fixes the satellite's rough range. The remainder may be negative:
  // 21234567.891 - 21234615.987498 = -48.096498.
  r.SetPsPng(2, 21234567.891);
  EXPECT_NEAR(r.RoughRR, 21234615.987498, 1e-6);
  EXPECT_NEAR(r.PsRngV[1], -48.096498, 1e-6);
  EXPECT_NEAR(r.GetPsPng(2), 21234567.891, 1e-6);
  // The rough range is fixed by now and is not moved for a later signal. At 293.5 m, more than one
  // unit away, the remainder is marked invalid and reads back as 0.
  r.SetPsPng(3, 21234615.987498 + 293.5);
  EXPECT_EQ(r.PsRngV[2], PSRNG_INVALID);
  EXPECT_EQ(r.GetPsPng(3), 0);
  r.SetPsPng(4, 0);
  EXPECT_EQ(r.PsRngV[3], PSRNG_INVALID);
  EXPECT_EQ(r.GetPsPng(4), 0);
  r.RoughPRR = -123;
  // The rate is stored as a remainder too, in steps of 0.0001: -124.2345 - (-123) = -1.2345, kept
  // as -12345.
  r.SetDop(5, 2, -124.2345);
  EXPECT_EQ(r.PhaRR[1], -12345);
  EXPECT_NEAR(r.GetDop(5, 2), -124.2345, 1e-9);
  // -16384 marks a missing rate, so the getter must return 0 and not add it to the rough rate.
  r.PhaRR[1] = -16384;
  EXPECT_EQ(r.GetDop(5, 2), 0);
}

TEST(RawObs, PhaseCarryOver) {
  RtcmObsVars vars;
  RtcmRawObsSat r;
  r.Satid = 9;
  r.RoughRR = 70000 * MSM_ROUGH_UNIT_M;
  double wl = SigWaveLen(SYS_GPS, 2, 9);
  double base = (r.RoughRR + 5000.3) / wl;  // 5 km off: needs a carry-over

  uint8_t lli = 0;
  r.SetPhPng(SYS_GPS, 2, lli, &vars, base);
  EXPECT_EQ(lli, 1);  // first phase re-centres
  // The carry-over is a whole number of wavelengths. Taking it off the phase drops only whole
  // cycles and leaves at most half a wavelength to send.
  double e = vars.GetCp(SYS_GPS, 9, 2);
  EXPECT_NEAR(std::remainder(e, wl), 0, 1e-6);
  EXPECT_LE(std::fabs(r.PhRngV[1]), wl / 2 + 1e-9);
  EXPECT_NEAR(r.GetPhPng(SYS_GPS, 2) * wl + e, base * wl, 1e-6);

  // continuity: drifting phases keep the carry-over until |c - e| passes 1171 m
  double c0 = base * wl - r.RoughRR;
  // c0 - e is the remainder left by the first call, so the second row lands on 1171 m and the
  // third 1 cm past it. The last row is only about 1168 m from the carry-over the third row set,
  // so it is the incoming flag that re-centres it.
  struct Step {
    double driftM;
    uint8_t lliIn;
    bool recentred;
  } steps[] = {{100, 0, false}, {1171 - (c0 - e) + 0, 0, false}, {1171.01 - (c0 - e), 0, true}, {3, 1, true}};
  for (auto& s : steps) {
    double before = vars.GetCp(SYS_GPS, 9, 2);
    uint8_t f = s.lliIn;
    double p = base + s.driftM / wl;
    r.SetPhPng(SYS_GPS, 2, f, &vars, p);
    double after = vars.GetCp(SYS_GPS, 9, 2);
    EXPECT_EQ(f, s.recentred ? 1 : 0) << s.driftM;
    EXPECT_EQ(after != before, s.recentred) << s.driftM;
    // what is sent plus the carry-over is always the true phase
    EXPECT_NEAR(r.PhRngV[1] + after + r.RoughRR, p * wl, 1e-6);
    if (s.recentred) {
      EXPECT_LE(std::fabs(r.PhRngV[1]), wl / 2 + 1e-9);
    }
  }
  // a missing phase parks the carry-over; the next phase is flagged
  uint8_t f = 0;
  r.SetPhPng(SYS_GPS, 2, f, &vars, 0);
  EXPECT_EQ(r.PhRngV[1], PHRNG_INVALID);
  EXPECT_NEAR(vars.GetCp(SYS_GPS, 9, 2), std::round(PHRNG_INVALID / wl) * wl, 1e-6);
  EXPECT_EQ(r.GetPhPng(SYS_GPS, 2), 0);
  f = 0;
  // The parked carry-over is too far from this phase to be kept, so the gap is flagged although
  // the caller passed 0.
  r.SetPhPng(SYS_GPS, 2, f, &vars, base);
  EXPECT_EQ(f, 1);
  // without a store the flag is never touched
  uint8_t untouched = 7;
  // With no store there is no carry-over to take off, and the remainder is the full 5000.3 m.
  r.SetPhPng(SYS_GPS, 2, untouched, nullptr, base);
  EXPECT_EQ(untouched, 7);
  EXPECT_NEAR(r.PhRngV[1], base * wl - r.RoughRR, 1e-6);
  // unknown wavelength: invalid phase
  RtcmRawObsSat g;
  g.Satid = 27;
  uint8_t gf = 0;
  g.SetPhPng(SYS_GLO, 2, gf, &vars, 1e8);
  EXPECT_EQ(g.PhRngV[1], PHRNG_INVALID);
}

TEST(RawObs, MessageSelection) {
  RtcmRawMsmObs set;
  set.Header.NaviSys = SYS_GPS;
  for (uint8_t s = 1; s <= 20; ++s) AddSat(set, s, {2, 8, 15, 22, 30});
  // A message holds at most 64 cells. With five signals each, 12 satellites take 60 and a
  // thirteenth would make 65, so the next message starts at 13.
  auto [mask, cnt, last, sats] = set.ExtractMsmPack(1, 0, {}, {});
  EXPECT_EQ(cnt, 5);
  EXPECT_EQ(last, 12);
  EXPECT_EQ(sats.size(), 12u);
  auto [m2, c2, l2, s2] = set.ExtractMsmPack(13, 0, {}, {});
  EXPECT_EQ(l2, 20);
  EXPECT_EQ(s2.size(), 8u);
  // Here the satellites are capped at 4 and the signals limited to 2 and 8. Signal 31 enters the
  // mask although no satellite carries it. Signal s is bit 32 - s, hence bits 30, 24 and 1.
  auto [m3, c3, l3, s3] = set.ExtractMsmPack(1, 4, {2, 8}, {31});
  EXPECT_EQ(c3, 3);
  EXPECT_EQ(l3, 4);
  EXPECT_EQ(m3, (1u << 30) | (1u << 24) | (1u << 1));
  auto [m4, c4, l4, s4] = set.ExtractMsmPack(0, 0, {}, {});
  EXPECT_TRUE(s4.empty());
  // a satellite whose signals are all outside the list is taken without cells
  auto [m5, c5, l5, s5] = set.ExtractMsmPack(1, 2, {3}, {});
  EXPECT_EQ(s5.size(), 2u);
  EXPECT_EQ(m5, 0u);
  EXPECT_EQ(set.GetEndPrn(), 12);

  RtcmRawMsmObs eight;
  eight.Header.NaviSys = SYS_GAL;
  for (uint8_t s = 1; s <= 10; ++s) AddSat(eight, s, {2, 3, 4, 5, 6, 8, 9, 10});
  EXPECT_EQ(std::get<3>(eight.ExtractMsmPack(1, 0, {}, {})).size(), 8u);

  // Satellite 1 is the top bit, so the mask picks 1 and 2. The signal bits stand for 2, 15 and 29;
  // both satellites have the first two, which gives 110 for each and 4 cells.
  auto [n, cells] = set.ExtractCellMask(0xC000000000000000ull, (1u << 30) | (1u << 17) | (1u << 3));
  EXPECT_EQ(n, 4);
  EXPECT_EQ(cells, 0b110110u);
  EXPECT_EQ(set.ExistsCount(0, 1u << 0, 1, 0), 0);
  // Zero masks do not restrict anything: satellites 5, 6 and 7 are all counted.
  EXPECT_EQ(set.ExistsCount(0, 0, 5, 7), 3);
  EXPECT_EQ(set.ExistsCount(0xF000000000000000ull, 1u << 30, 1, 64), 4);
  EXPECT_EQ(set.MakeSigMask(0x8000000000000000ull, 0xFFFFFFFFu), set.ExtractSignMask());
}

TEST(RawObs, SatelliteEditingAndShifts) {
  RtcmRawMsmObs set;
  set.Header.NaviSys = SYS_GPS;
  for (uint8_t s = 1; s <= 10; ++s) AddSat(set, s, {2});
  // An end below the start means up to the last satellite, so 5 to 10 go. With 0, 0 further down
  // the whole set is emptied.
  set.DelSats(5, 3);
  EXPECT_EQ(set.ExtractSats(), (std::vector<uint8_t>{1, 2, 3, 4}));
  // Numbers outside 1 to 64 are passed over without disturbing the valid one beside them.
  set.DelSatsEx({0, 65, 2, 66});
  EXPECT_EQ(set.ExtractSats(), (std::vector<uint8_t>{1, 3, 4}));
  set.DelSats(0, 0);
  EXPECT_EQ(set.GetSatsN(), 0);
  EXPECT_FALSE(set.ExistsObs(1));

  RtcmRawObsSat* a = AddSat(set, 7, {2});
  double wl = SigWaveLen(SYS_GPS, 2, 7);
  uint8_t f = 0;
  a->SetPhPng(SYS_GPS, 2, f, nullptr, (a->RoughRR + 100) / wl);
  RtcmRawObsSat* b = AddSat(set, 8, {2});  // pseudorange only
  // The shift is in cycles and applies only where a phase exists; the satellite with a pseudorange
  // alone must keep its 0.
  set.PhaseCheckShift(2, 1000);
  EXPECT_NEAR(a->GetPhPng(SYS_GPS, 2), (a->RoughRR + 100) / wl + 1000, 1e-6);
  EXPECT_EQ(b->PhRngV[1], 0);
  // merge L2 into an empty slot, scaled to its own carrier
  a->PsRngV[14] = 0;
  a->LkTV[1] = 9;
  a->Cnr[1] = 44;
  // The merge moves the signal: lock time and Cnr go along with the range, and the source slot is
  // emptied so that it no longer counts as valid.
  set.MergeSig(15, 2, 0, true);
  EXPECT_NEAR(a->GetPsPng(15), a->RoughRR + 12, 1e-9);
  EXPECT_EQ(a->LkTV[14], 9);
  EXPECT_EQ(a->Cnr[14], 44);
  EXPECT_EQ(a->PsRngV[1], 0);
  EXPECT_FALSE(a->IsValidSignal(2));
}

TEST(RawObs, EpochSetsAndOrder) {
  RtcmRawObsEpoch ep;
  for (uint8_t sys : {SYS_BDS, SYS_GLO, SYS_GPS}) {
    RtcmRawMsmObs* s = ep.CheckGetObs(sys);
    s->Header.NaviSys = sys;
  }
  for (uint8_t k = 1; k <= 12; ++k) AddSat(*ep.GetObs(SYS_BDS), k, {2});
  for (uint8_t k = 1; k <= 9; ++k) AddSat(*ep.GetObs(SYS_GPS), k, {2});
  ep.GetObs(SYS_GLO)->Header.NaviSys = 0;
  EXPECT_EQ(ep.SatNumString(), "C:12; _:0; G:9; ");
  ep.GetObs(SYS_GLO)->Header.NaviSys = SYS_GLO;
  ep.SortList = {5, 1, 2};
  // The argument is the system last handled, 0 to begin. The list 5, 1, 2 gives GPS, BDS, GLONASS;
  // the last entry, or a system not listed, ends the walk.
  EXPECT_EQ(ep.NextObsBySortList(0)->Header.NaviSys, SYS_GPS);
  EXPECT_EQ(ep.NextObsBySortList(5)->Header.NaviSys, SYS_BDS);
  EXPECT_EQ(ep.NextObsBySortList(1)->Header.NaviSys, SYS_GLO);
  EXPECT_EQ(ep.NextObsBySortList(2), nullptr);
  EXPECT_EQ(ep.NextObsBySortList(3), nullptr);
  EXPECT_EQ(ep.NextObs(0)->Header.NaviSys, SYS_BDS);
  // NextObs goes by rising system number instead and skips absent ones, so GPS, number 5, follows
  // 2.
  EXPECT_EQ(ep.NextObs(2)->Header.NaviSys, SYS_GPS);
  EXPECT_EQ(ep.NextObs(6), nullptr);
  EXPECT_EQ(ep.GetObs(9), nullptr);
  int n = 0;
  ep.RangeObs([&](RtcmRawMsmObs&) { ++n; });
  EXPECT_EQ(n, 3);
  ep.DelNaviSys(SYS_GLO);
  n = 0;
  ep.RangeObs([&](RtcmRawMsmObs&) { ++n; });
  EXPECT_EQ(n, 2);

  RtcmRawObsHeader h;
  h.MsgID = 1077;
  h.StaID = 3;
  h.TOW = 1000;
  EXPECT_EQ(h.Details(), "msgid:1077, staid:3, tow:1000, IODS:0, Clock Steering/External Clock:0/0,"
                         "Smoothing Type/Interval:0/0, endflag:0\r\n");
}

TEST(RawObs, AddObsAndCompare) {
  RtcmRawMsm4 m;
  m.Header.NaviSys = SYS_GAL;
  m.Header.MsgID = 1094;
  // A false EpochEndFlag arrives as Endflag 1 in the set's header.
  m.Header.EpochEndFlag = false;
  m.Header.SetTOW(5000);
  m.Header.SetSats({11});
  m.Header.SetSigsToMask({2});
  m.Header.SetCellMask(1);
  m.SetRoughR(0, 80000 * MSM_ROUGH_UNIT_M);
  m.SetPsRngV(0, 3.5);
  m.SetPhRngV(0, -2.5);
  m.CNR[0] = 40;
  RtcmRawObsEpoch ep;
  ep.AddObs(m);
  EXPECT_EQ(ep.Count(), 1);
  EXPECT_EQ(ep.TOW, 5000u);
  RtcmRawMsmObs* s = ep.GetObs(SYS_GAL);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Header.Endflag, 1);
  EXPECT_EQ(s->Header.MsgID, 1094);
  ep.Reset();
  ep.AddObs(m);
  EXPECT_EQ(ep.Count(), 1);
  EXPECT_EQ(ep.GetObs(SYS_GAL)->Header.NaviSys, SYS_GAL);
  EXPECT_NE(s->Print().find("E11\tRoughR"), std::string::npos);
  EXPECT_NE(s->PrintWithRaw().find("1C(02)"), std::string::npos);

  RtcmRawMsmObs other;
  other.Header.NaviSys = SYS_GAL;
  int calls = 0;
  // a satellite missing on the other side compares with zeros
  bool same = s->Compare(other, [&](const GnssObsSign& a, const GnssObsSign& b) {
    ++calls;
    EXPECT_EQ(a.SigId, "1C");
    EXPECT_EQ(b.PsRng, 0);
    return a.PsRng == b.PsRng;
  });
  EXPECT_FALSE(same);
  EXPECT_EQ(calls, 1);
}

TEST(RawObs, FromWObsEpoch) {
  GnssWObsEpoch w;
  w.TOW = 7000;
  w.StaID = 77;
  WObsSignal g;
  g.NaviSys = SYS_GPS;
  g.SatId = 3;
  g.SigId = 2;
  g.PsV = 21000000.25;
  g.PhV = 21000000.5 / SigWaveLen(SYS_GPS, 2, 3);
  g.LkT = 5000;
  g.HalfAmb = 1;
  g.Cnr = 42;
  w.SetObsSignal(g);
  // g is reused, so PhV still holds the phase of signal 2 while the pseudorange is cleared.
  g.SigId = 15;
  g.PsV = 0;  // phase without pseudorange is passed over
  w.SetObsSignal(g);
  g.SatId = 4;
  g.SigId = 2;
  g.PsV = 0;
  g.PhV = 0;
  g.Cnr = 30;
  w.SetObsSignal(g);  // no pseudorange or phase: not used
  RtcmRawObsEpoch ep;
  RtcmObsVars vars;
  ep.CopyFromWObsEpoch(w, &vars);
  RtcmRawMsmObs* s = ep.GetObs(SYS_GPS);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Header.StaID, 77);
  EXPECT_EQ(s->Header.TOW, 7000u);
  EXPECT_EQ(s->ExtractSats(), (std::vector<uint8_t>{3}));
  RtcmRawObsSat* r = s->GetSatObs(3);
  EXPECT_EQ(r->ExtractSigs(), (std::vector<uint8_t>{2}));
  EXPECT_EQ(r->HalfAmb[1], 0);
  EXPECT_EQ(r->LkTV[1], LockTime2Indicator(5000));
  // the phase lies near the range: the zero carry-over serves
  EXPECT_EQ(r->LLI[1], 0);
  EXPECT_NEAR(r->PhRngV[1], 21000000.5 - r->RoughRR, 1e-6);
  // an ambiguity far from the range is re-centred and flagged, in the source too
  w.GetRawObs(SYS_GPS, 3)->PhRngV[1] += 1e5;
  ep.CopyFromWObsEpoch(w, &vars);
  // r was taken before the second copy, so this also needs the copy to refill the same satellite
  // record.
  EXPECT_EQ(r->LLI[1], 1);
  EXPECT_EQ(w.GetRawObs(SYS_GPS, 3)->LLI[1], 1);

  // The rough range comes from pseudoranges. With a phase alone there is none to take, and the
  // error lists the signal with its 0.0000.
  GnssWObs bad;
  bad.NaviSys = SYS_GPS;
  bad.Satid = 5;
  bad.PhRngV[1] = 100;
  RtcmRawMsmObs set;
  EXPECT_EQ(set.CopyFromWObs(bad, nullptr).Msg(), "计算粗略范围值异常, 伪距列表:[1C:0.0000]");
}

}  // namespace
