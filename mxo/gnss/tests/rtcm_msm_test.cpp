#include "gnss/RtcmMsm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gnss/MsmConv.h"
#include "gnss/RtcmTime.h"
#include "msm_frame_support.h"

using namespace gnss;
using namespace gnsstest;

namespace {

struct Cell {
  int sat, sig;
  double pr, ph, rr;  // m, m, m/s
  int lock, half;
  double cnr;
};

// a GPS MSM of the given kind carrying the cells, encoded from physical values
MsmFields GpsFields(int kind, const std::vector<int>& sats, const std::vector<int>& sigs,
                    const std::vector<Cell>& cells) {
  MsmFields f;
  f.kind = kind;
  f.msgId = 1070 + kind;
  f.sta = 321;
  f.epoch = 345600000;
  f.sats = sats;
  f.sigs = sigs;
  f.cells.assign(sats.size() * sigs.size(), 0);
  const double prUnit = kCms * (kind == 7 ? std::ldexp(1.0, -29) : std::ldexp(1.0, -24));
  const double phUnit = kCms * (kind == 7 ? std::ldexp(1.0, -31) : std::ldexp(1.0, -29));
  std::vector<double> rough(sats.size());
  for (size_t i = 0; i < sats.size(); ++i) {
    double minR = 1e12, rate = 0;
    for (auto& c : cells)
      if (c.sat == sats[i]) minR = std::min(minR, c.pr), rate = c.rr;
    int64_t ms, mod;
    RoughOf(minR, ms, mod);
    f.roughMs.push_back(ms);
    f.roughMod.push_back(mod);
    f.exInfo.push_back(int64_t(i + 1));
    f.rate.push_back(std::llround(rate));
    rough[i] = RoughMetres(ms, mod);
  }
  for (size_t i = 0; i < sats.size(); ++i)
    for (size_t g = 0; g < sigs.size(); ++g)
      for (auto& c : cells) {
        if (c.sat != sats[i] || c.sig != sigs[g]) continue;
        f.cells[i * sigs.size() + g] = 1;
        f.pr.push_back(std::llround((c.pr - rough[i]) / prUnit));
        f.ph.push_back(std::llround((c.ph - rough[i]) / phUnit));
        f.lock.push_back(c.lock);
        f.half.push_back(c.half);
        f.cnr.push_back(kind == 7 ? std::llround(c.cnr / 0.0625) : std::llround(c.cnr));
        f.rr.push_back(std::llround((c.rr - double(std::llround(c.rr))) / 0.0001));
      }
  return f;
}

const std::vector<Cell> kCells = {
    {5, 2, 21123456.789, 21123457.321, -523.4567, 9, 0, 45.5},
    {5, 15, 21123460.111, 21123455.002, -523.4567, 12, 1, 38.25},
    {12, 2, 24012345.678, 24012340.246, 312.0021, 3, 0, 51.0},
};

}  // namespace

// Physical values go out through the published field layout and come back
// as metres, cycles, Hz and dB-Hz, for every message kind.
TEST(RtcmMsmDecode, ObservablesOfEachKind) {
  struct Case {
    int kind;
    double prTol, phTol;  // m
  };
  for (Case k : {Case{4, 0.0091, 0.0003}, Case{5, 0.0091, 0.0003}, Case{7, 0.0003, 0.00008}}) {
    SCOPED_TRACE(k.kind);
    auto frame = MsmFrame(GpsFields(k.kind, {5, 12}, {2, 15}, kCells));
    RtcmMsm m;
    m.SetSystem(SYS_GPS);
    int64_t r = k.kind == 4 ? m.DecodeMsm4(frame) : k.kind == 5 ? m.DecodeMsm5(frame) : m.DecodeMsm7(frame);
    ASSERT_GE(r, 0);
    EXPECT_FALSE(m.DecodeErr);
    EXPECT_EQ(m.MsmType, k.kind);
    ASSERT_EQ(m.Header->CellN, 3);
    EXPECT_EQ(m.Header->StaId, 321);
    EXPECT_EQ(m.Header->TOW, 345600000u);
    EXPECT_EQ(m.ProcObs(), "");
    ASSERT_EQ(m.ObsV.size(), 2u);
    EXPECT_EQ(m.ObsV[0]->Prn, "G05");
    EXPECT_EQ(m.ObsV[1]->Prn, "G12");
    const int sigPos[] = {0, 1, 0};
    const int satPos[] = {0, 0, 1};
    for (size_t c = 0; c < kCells.size(); ++c) {
      SCOPED_TRACE(c);
      const Cell& e = kCells[c];
      const Obs& o = *m.ObsV[size_t(satPos[c])];
      const int g = sigPos[c];
      double wl = SigWaveLen(SYS_GPS, uint8_t(e.sig), e.sat);
      EXPECT_NEAR(o.PseV[g], e.pr, k.prTol);
      EXPECT_NEAR(o.L[g], e.ph / wl, k.phTol / wl);
      if (k.kind == 4) EXPECT_EQ(o.Doppler[g], 0.0);
      else EXPECT_NEAR(o.Doppler[g], e.rr / wl, 0.00006 / wl);
      EXPECT_DOUBLE_EQ(o.Snr[g], k.kind == 7 ? e.cnr : std::round(e.cnr));
      EXPECT_EQ(o.LTI[g], e.lock);
      EXPECT_EQ(o.HalfC[g], e.half);
    }
    // G12 has no L2 cell
    EXPECT_EQ(m.ObsV[1]->PseV[1], 0.0);
    EXPECT_EQ(m.ObsV[1]->Snr[1], 0.0);
    if (k.kind != 4) {
      EXPECT_EQ(m.Ex[1], 2);
    }
  }
}

TEST(RtcmMsmDecode, Msm7ResultIsTheBitAfterTheLastField) {
  auto f = GpsFields(7, {5, 12}, {2, 15}, kCells);
  auto body = MsmBody(f);
  // header 169 + 4 cells, 2 x (8+4+10+14) per satellite, 3 x (20+24+10+1+10+15) per cell
  const int64_t end = 24 + 169 + 4 + 2 * 36 + 3 * 80;
  RtcmMsm m;
  m.SetSystem(SYS_GPS);
  EXPECT_EQ(m.DecodeMsm7(Frame(body)), end);
}

TEST(RtcmMsmDecode, InvalidMarkersAndMissingWavelengths) {
  // MSM4: G05 has a rough range of 255 ms (invalid), G07 an invalid fine pseudorange
  MsmFields f;
  f.kind = 4;
  f.msgId = 1074;
  f.sats = {5, 7};
  f.sigs = {2, 5, 8};  // id 5 has no GPS carrier
  f.cells = {1, 0, 0, 1, 1, 1};
  f.roughMs = {255, 70};
  f.roughMod = {512, 256};
  f.pr = {100, -16384, 200, 300};
  f.ph = {1000, 2000, 3000, -2097152};
  f.lock = {7, 8, 9, 10};
  f.half = {1, 0, 1, 0};
  f.cnr = {41, 42, 43, 44};
  RtcmMsm m;
  m.SetSystem(SYS_GPS);
  ASSERT_EQ(m.DecodeMsm4(MsmFrame(f)), 0);
  std::string lines = m.ProcObs();
  EXPECT_EQ(lines, "[1074]G07, sign:5 对应的 波长为0, 请进行核实, TOW:0\r\n");
  const Obs& a = *m.ObsV[0];
  EXPECT_EQ(a.PseV[0], 0.0);
  EXPECT_EQ(a.L[0], 0.0);
  EXPECT_EQ(a.Snr[0], 41.0);
  EXPECT_EQ(a.LTI[0], 7);
  EXPECT_EQ(a.HalfC[0], 1);
  const Obs& b = *m.ObsV[1];
  const double rough = (70 + 256.0 / 1024) * kCms;
  const double l1 = SigWaveLen(SYS_GPS, 2, 7);
  EXPECT_EQ(b.PseV[0], 0.0);  // fine pseudorange invalid
  EXPECT_NEAR(b.L[0], (rough + 2000 * MSM_P2_29_M) / l1, 1e-6);
  EXPECT_EQ(b.Snr[0], 42.0);
  // the cell without a wavelength stays empty, the next cell keeps its own values
  EXPECT_EQ(b.Snr[1], 0.0);
  EXPECT_EQ(b.PseV[1], 0.0);
  EXPECT_NEAR(b.PseV[2], rough + 300 * MSM_P2_24_M, 1e-6);
  EXPECT_EQ(b.L[2], 0.0);  // fine phase invalid
  EXPECT_EQ(b.Snr[2], 44.0);
  EXPECT_EQ(b.LTI[2], 10);
  EXPECT_EQ(b.Doppler[2], 0.0);

  // GLONASS slot 27 has no frequency channel
  MsmFields g;
  g.kind = 4;
  g.msgId = 1084;
  g.sats = {3, 27};
  g.sigs = {2};
  g.cells = {1, 1};
  g.roughMs = {68, 69};
  g.roughMod = {0, 0};
  g.pr = {10, 20};
  g.ph = {30, 40};
  g.lock = {1, 2};
  g.half = {0, 0};
  g.cnr = {30, 31};
  RtcmMsm r;
  r.SetSystem(SYS_GLO);
  ASSERT_EQ(r.DecodeMsm4(MsmFrame(g)), 0);
  EXPECT_EQ(r.ProcObs(), "[1084]R27, sign:2 对应的 波长为0, 请进行核实, TOW:0\r\n");
  EXPECT_GT(r.ObsV[0]->L[0], 0.0);
  EXPECT_EQ(r.ObsV[1]->Snr[0], 0.0);
}

// GLONASS phases and Dopplers of the satellite's own channel: from an MSM7
// its extended satellite information, else from what the stream told; a
// satellite whose channel nobody told keeps its code and strength only.
TEST(RtcmMsmProc, GlonassChannelsFromTheMessageOrTheStream) {
  MsmFields g;
  g.kind = 7;
  g.msgId = 1087;
  g.sats = {3, 26, 27};
  g.sigs = {2};
  g.cells = {1, 1, 1};
  g.roughMs = {68, 69, 70};
  g.exInfo = {15, 15, 2};  // unknown, unknown, channel -5
  g.roughMod = {0, 0, 0};
  g.rate = {-500, 300, 100};
  g.pr = {10, 20, 30};
  g.ph = {30, 40, 50};
  g.lock = {500, 500, 500};
  g.half = {0, 0, 0};
  g.cnr = {640, 656, 672};
  g.rr = {0, 0, 0};
  GnssSVStreamInfo told;
  told.GloChannel[3] = 5;
  RtcmMsm m;
  m.SetSystem(SYS_GLO);
  ASSERT_GT(m.DecodeMsm7(MsmFrame(g)), 0);
  (void)m.ProcObs(&told);
  auto phase = [&](int i) { return (m.RoughR[size_t(i)] + m.PhaV[size_t(i)]); };
  EXPECT_NEAR(m.ObsV[0]->L[0], phase(0) / GloSigWaveLen(2, 5), 1e-6) << "the stream's channel";
  EXPECT_NEAR(m.ObsV[0]->Doppler[0], -500 / GloSigWaveLen(2, 5), 1e-6);
  EXPECT_EQ(m.ObsV[1]->L[0], 0.0) << "R26: nobody told its channel";
  EXPECT_EQ(m.ObsV[1]->Doppler[0], 0.0);
  EXPECT_GT(m.ObsV[1]->PseV[0], 0.0);
  EXPECT_EQ(m.ObsV[1]->Snr[0], 41.0);
  EXPECT_NEAR(m.ObsV[2]->L[0], phase(2) / GloSigWaveLen(2, -5), 1e-6) << "the message's channel";
  // without what the stream told: the nominal table
  RtcmMsm n;
  n.SetSystem(SYS_GLO);
  ASSERT_GT(n.DecodeMsm7(MsmFrame(g)), 0);
  (void)n.ProcObs();
  EXPECT_NEAR(n.ObsV[1]->L[0], phase(1) / SigWaveLen(SYS_GLO, 2, 26), 1e-6);
  EXPECT_NEAR(n.ObsV[2]->L[0], phase(2) / GloSigWaveLen(2, -5), 1e-6);
}

TEST(RtcmMsmDecode, Msm7FullScaleCnrAndCutFrames) {
  auto f = GpsFields(7, {5}, {2}, {{5, 2, 21000000.0, 21000001.0, 1.0, 1, 0, 10}});
  f.cnr = {1023};
  RtcmMsm m;
  m.SetSystem(SYS_GPS);
  ASSERT_GT(m.DecodeMsm7(MsmFrame(f)), 0);
  m.ProcObs();
  EXPECT_DOUBLE_EQ(m.ObsV[0]->Snr[0], 63.9375);

  // a body that ends inside the cell fields: -1; MSM7 keeps the error, MSM4 only logs it
  for (int kind : {4, 7}) {
    SCOPED_TRACE(kind);
    auto body = MsmBody(GpsFields(kind, {5, 12}, {2, 15}, kCells));
    body.resize(body.size() - 8);
    RtcmMsm c;
    c.SetSystem(SYS_GPS);
    int64_t r = kind == 4 ? c.DecodeMsm4(Frame(body)) : c.DecodeMsm7(Frame(body));
    EXPECT_EQ(r, -1);
    if (kind == 7) {
      ASSERT_TRUE(c.DecodeErr);
      EXPECT_EQ(c.DecodeErr.Msg().rfind("解码rtcm,msm出现了异常:", 0), 0u);
    } else {
      EXPECT_FALSE(c.DecodeErr);
    }
    // rough ranges read before the cut stay
    EXPECT_GT(c.RoughR[0], 0.0);
  }
}

// A frame that ends with its last field (no CRC behind it, in a buffer of
// exactly its size) decodes as the whole frame does; one byte less fails.
TEST(RtcmMsmDecode, BodyEndingAtTheFrameEnd) {
  for (int kind : {4, 5, 7}) {
    SCOPED_TRACE(kind);
    const auto body = MsmBody(GpsFields(kind, {5, 12}, {2, 15}, kCells));
    const auto whole = Frame(body);
    auto decode = [kind](RtcmMsm& m, const std::vector<uint8_t>& f) {
      m.SetSystem(SYS_GPS);
      return kind == 4 ? m.DecodeMsm4(f) : kind == 5 ? m.DecodeMsm5(f) : m.DecodeMsm7(f);
    };
    RtcmMsm a, b, c;
    ASSERT_GE(decode(a, whole), 0);
    const std::vector<uint8_t> exact(whole.begin(), whole.begin() + std::ptrdiff_t(3 + body.size()));
    ASSERT_EQ(decode(b, exact), decode(a, whole));
    EXPECT_EQ(a.ProcObs(), "");
    EXPECT_EQ(b.ProcObs(), "");
    ASSERT_EQ(b.ObsV.size(), a.ObsV.size());
    for (size_t i = 0; i < a.ObsV.size(); ++i) {
      EXPECT_EQ(b.ObsV[i]->PseV, a.ObsV[i]->PseV);
      EXPECT_EQ(b.ObsV[i]->L, a.ObsV[i]->L);
      EXPECT_EQ(b.ObsV[i]->Doppler, a.ObsV[i]->Doppler);
      EXPECT_EQ(b.ObsV[i]->Snr, a.ObsV[i]->Snr);
      EXPECT_EQ(b.ObsV[i]->LTI, a.ObsV[i]->LTI);
      EXPECT_EQ(b.ObsV[i]->HalfC, a.ObsV[i]->HalfC);
    }
    EXPECT_EQ(b.ObsV[1]->Snr[0], 51.0) << "the last cell, read from the frame's last bytes";
    const std::vector<uint8_t> shorter(exact.begin(), exact.end() - 1);
    EXPECT_EQ(decode(c, shorter), -1);
  }
}

TEST(RtcmMsmDecode, CellCountLimit) {
  for (int nsat : {8, 9}) {
    SCOPED_TRACE(nsat);
    MsmFields f;
    f.kind = 4;
    f.msgId = 1074;
    for (int s = 1; s <= nsat; ++s) f.sats.push_back(s);
    for (int g : {2, 3, 4, 8, 9, 10, 15, 16}) f.sigs.push_back(g);
    f.cells.assign(size_t(nsat) * 8, 0);
    f.roughMs.assign(size_t(nsat), 70);
    f.roughMod.assign(size_t(nsat), 0);
    RtcmMsm m;
    m.SetSystem(SYS_GPS);
    std::vector<uint8_t> body = MsmBody(f);
    if (nsat == 8) {
      EXPECT_EQ(m.DecodeMsm4(Frame(body)), 0);
      EXPECT_FALSE(m.DecodeErr);
      EXPECT_EQ(m.ProcObs(), "");
    } else {
      EXPECT_EQ(m.DecodeMsm4(Frame(body)), -1);
      EXPECT_EQ(m.DecodeErr.Msg(), "[1074] number of GNSS Cell Mask(DF396) greater than 64, nsat=9, nsig=8");
      EXPECT_EQ(m.Header->SatN, 9);
      EXPECT_EQ(m.Header->CellN, 0);
      // every satellite gets zero values, the cells beyond 64 one line each
      std::string lines = m.ProcObs();
      ASSERT_EQ(m.ObsV.size(), 9u);
      EXPECT_NE(lines.find("CellMask下标[64]超过64, 卫星数(satN:9), 信号数(SigN:8)\r\n"), std::string::npos);
      EXPECT_NE(lines.find("CellMask下标[71]超过64"), std::string::npos);
      EXPECT_EQ(lines.find("CellMask下标[63]"), std::string::npos);
    }
  }
}

TEST(RtcmMsmProc, ObservationSetIsBuiltOnce) {
  auto frame = MsmFrame(GpsFields(5, {5, 12}, {2, 15}, kCells));
  RtcmMsm m;
  m.SetSystem(SYS_GPS);
  ASSERT_EQ(m.DecodeMsm5(frame), 0);
  ASSERT_EQ(m.ProcObs(), "");
  Obs first = *m.ObsV[0];
  m.RoughR[0] += 1000;  // a rebuild would show this
  EXPECT_EQ(m.ProcObs(), "");
  EXPECT_EQ(m.ObsV.size(), 2u);
  EXPECT_EQ(m.ObsV[0]->PseV, first.PseV);
  EXPECT_EQ(m.ObsV[0]->L, first.L);
  std::vector<std::string> reports;
  m.Proc4SNR([&](const std::string& s) { reports.push_back(s); });
  EXPECT_EQ(reports, std::vector<std::string>{"ObsV已经存在,请不要重复处理!"});

  // signal strengths first: a later ProcObs leaves the set as it is
  RtcmMsm s;
  s.SetSystem(SYS_GPS);
  ASSERT_EQ(s.DecodeMsm5(frame), 0);
  s.Proc4SNR(nullptr);
  EXPECT_EQ(s.ObsV[0]->Snr, (std::vector<double>{46, 38}));
  EXPECT_EQ(s.ObsV[1]->Snr, (std::vector<double>{51, 0}));
  EXPECT_EQ(s.ProcObs(), "");
  EXPECT_TRUE(s.ObsV[0]->PseV.empty());
}

TEST(RtcmMsmProc, AccessorsAndStatistics) {
  auto frame = MsmFrame(GpsFields(4, {5, 12}, {2, 15}, kCells));
  RtcmMsm m;
  m.SetSystem(SYS_GPS);
  ASSERT_EQ(m.DecodeMsm4(frame), 0);
  auto [pr, ph, cn] = m.GetObsV(1);
  EXPECT_EQ(pr.size(), 2u);
  EXPECT_DOUBLE_EQ(pr[0], m.PseRV[2]);
  EXPECT_DOUBLE_EQ(ph[0], m.PhaV[2]);
  EXPECT_EQ(cn, (std::vector<double>{51, 0}));
  EXPECT_TRUE(std::get<0>(m.GetObsV(2)).empty());

  EXPECT_EQ(m.CheckAddSign({15, 9}), (std::vector<uint8_t>{15, 9, 2}));
  EXPECT_FALSE(m.CheckSatIdsInvalid());

  m.OnSignal = [](uint8_t, uint8_t& s) {
    if (s == 15) s = 16;
  };
  m.ProcessSignal();
  EXPECT_EQ(m.Header->Sigs[1], 16);

  m.ProcObs();
  std::map<uint8_t, std::map<uint8_t, int>> stat;
  m.StatBySNR(stat, 50);
  EXPECT_EQ(stat[SYS_GPS], (std::map<uint8_t, int>{{12, 1}}));
  std::map<uint8_t, std::map<uint8_t, double>> snr;
  m.WriteSNR2Map(snr);
  EXPECT_EQ(snr[5][16], 38.0);
  EXPECT_EQ(snr[12][2], 51.0);

  // a BDS satellite id beyond the constellation is refused
  RtcmMsm b;
  b.SetSystem(SYS_BDS);
  b.Header->SatN = 2;
  b.Header->Sats[0] = 3;
  b.Header->Sats[1] = 68;
  EXPECT_TRUE(b.CheckSatIdsInvalid());
}

// Legacy 1004: L1/L2 blocks become two signal slots of the observation set.
TEST(RtcmMsmDecode, Legacy1004) {
  BitWriter w;
  w.Put(1004, 12);
  w.Put(77, 12);
  w.Put(100000, 30);
  w.Put(0, 1);
  w.Put(2, 5);
  w.Put(0, 1);
  w.Put(0, 3);
  struct Blk {
    int sat, amb;
    uint32_t pr1;
    int32_t ph1, diff, ph2;
    int lk1, lk2, cnr1, cnr2;
  };
  const Blk blks[] = {{9, 72, 1000000, 1500, 120, -800, 100, 50, 180, 160},
                      {3, 68, 2000000, -524288, 10, 400, 20, 30, 170, 150}};
  for (const Blk& b : blks) {
    w.Put(uint64_t(b.sat), 6);
    w.Put(0, 1);
    w.Put(b.pr1, 24);
    w.PutS(b.ph1, 20);
    w.Put(uint64_t(b.lk1), 7);
    w.Put(uint64_t(b.amb), 8);
    w.Put(uint64_t(b.cnr1), 8);
    w.Put(2, 2);
    w.PutS(b.diff, 14);
    w.PutS(b.ph2, 20);
    w.Put(uint64_t(b.lk2), 7);
    w.Put(uint64_t(b.cnr2), 8);
  }
  auto frame = Frame(w.Bytes());
  RtcmMsm m;
  m.SetSystem(SYS_GPS);
  ASSERT_EQ(m.DecodeRTK1004(frame), 0);
  EXPECT_EQ(m.MsmType, 0);
  EXPECT_EQ(m.Header->TOW, 100000u);
  ASSERT_EQ(m.Header->SatN, 2);
  EXPECT_EQ(m.Header->Sats[0], 3);  // ascending
  ASSERT_EQ(m.Header->SigN, 2);
  EXPECT_EQ(m.Header->Sigs[0], 2);   // 1C
  EXPECT_EQ(m.Header->Sigs[1], 10);  // 2W
  EXPECT_EQ(m.ProcObs(), "");
  const Obs& g9 = *m.ObsV[1];
  const double base = 1000000 * 0.02 + 72 * kCms;
  EXPECT_NEAR(g9.PseV[0], base, 1e-6);
  EXPECT_NEAR(g9.L[0], (base + 1500 * 0.0005) / SigWaveLen(SYS_GPS, 2, 9), 1e-6);
  EXPECT_NEAR(g9.PseV[1], base + 120 * 0.02, 1e-6);
  EXPECT_NEAR(g9.L[1], (base - 800 * 0.0005) / SigWaveLen(SYS_GPS, 10, 9), 1e-6);
  EXPECT_DOUBLE_EQ(g9.Snr[0], 45.0);
  EXPECT_DOUBLE_EQ(g9.Snr[1], 40.0);
  // a legacy lock indicator of 100 means at least 424 s
  EXPECT_EQ(LockIndicator2MsMsm7(g9.LTI[0]) <= 424000, true);
  EXPECT_GT(LockIndicator2MsMsm7(g9.LTI[0]), 200000);
  // G03's L1 phase is invalid: the phase only, both code ranges and the L2 phase stay
  const Obs& g3 = *m.ObsV[0];
  const double base3 = 2000000 * 0.02 + 68 * kCms;
  EXPECT_NEAR(g3.PseV[0], base3, 1e-6);
  EXPECT_EQ(g3.L[0], 0.0);
  EXPECT_NEAR(g3.PseV[1], base3 + 10 * 0.02, 1e-6);
  EXPECT_GT(g3.L[1], 0.0);

  // a frame cut inside the second block keeps the first
  auto bytes = w.Bytes();
  bytes.resize(8 + 16);
  RtcmMsm c;
  c.SetSystem(SYS_GPS);
  ASSERT_EQ(c.DecodeRTK1004(Frame(bytes)), 0);
  ASSERT_EQ(c.Header->SatN, 1);
  EXPECT_EQ(c.Header->Sats[0], 9);
}

// Found by fuzzing (a mutated 1004 body): collecting the signal list shifted
// a 32-bit mask by 32, undefined for every 1004 message. The list holds only
// the four legacy signals, ascending.
TEST(RtcmMsmDecode, Legacy1004SignalListFromAFuzzedBody) {
  const std::vector<uint8_t> body = {0x3E, 0xC4, 0xD2, 0x52, 0x65, 0xC0, 0x02, 0x20, 0x14, 0x1E, 0x84, 0x80, 0x00, 0xFA, 0x19, 0x11, 0xAD, 0x00, 0x4B, 0x3F, 0xC1, 0x83, 0x25, 0x01, 0x91, 0xE8, 0x48, 0x0F, 0xF4, 0x48, 0x64, 0x8F, 0x54, 0xFE, 0x70, 0x02, 0x71, 0x0F, 0x25, 0x80};
  RtcmMsm m;
  m.SetSystem(SYS_GPS);
  int64_t end = m.DecodeRTK1004(Frame(body));
  ASSERT_GE(end, 0) << m.DecodeErr.Msg();
  ASSERT_GT(m.Header->SigN, 0);
  for (int g = 0; g < m.Header->SigN; ++g) {
    uint8_t sig = m.Header->Sigs[size_t(g)];
    EXPECT_TRUE(sig == 2 || sig == 3 || sig == 8 || sig == 10) << int(sig);
    if (g > 0) EXPECT_LT(m.Header->Sigs[size_t(g - 1)], sig);
  }
  EXPECT_LE(int(m.Header->SatN) * int(m.Header->SigN), 64);
  (void)m.ProcObs();
}

// A fine pseudorange or phase of 0 is a valid value (the observable equals the
// rough range); only the published invalid markers mean "no observable".
TEST(RtcmMsmProc, ZeroFineValuesAreObservables) {
  int64_t ms, mod;
  RoughOf(22000123.4, ms, mod);
  const double rough = RoughMetres(ms, mod);
  for (int kind : {4, 7}) {
    auto frame = MsmFrame(GpsFields(kind, {7}, {2}, {{7, 2, rough, rough, 0, 5, 0, 40}}));
    RtcmMsm m;
    m.SetSystem(SYS_GPS);
    ASSERT_GE(kind == 4 ? m.DecodeMsm4(frame) : m.DecodeMsm7(frame), 0) << kind;
    ASSERT_EQ(m.PseRV.at(0), 0) << kind;
    m.ProcObs();
    EXPECT_NEAR(m.ObsV[0]->PseV[0], rough, 1e-6) << kind;
    EXPECT_NEAR(m.ObsV[0]->L[0] * SigWaveLen(SYS_GPS, 2, 7), rough, 1e-6) << kind;
  }
}
