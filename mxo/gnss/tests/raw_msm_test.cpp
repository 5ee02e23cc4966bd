/*
 * Takes observations through the whole MSM path and back: a WObs epoch becomes a per-system set,
 * the set fills an MSM4 or MSM7 message, and the encoded frame is decoded and compared. Other
 * tests set message fields directly to pin down widths, rounding, invalid codes and refusals. The
 * phase carry-over lives in a RtcmObsVars that the caller owns, so continuity across epochs
 * depends on passing the same one each time. The last test feeds random bodies to the three
 * decoders.
 */
#include "gnss/RtcmRawMsm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss_test_support.h"

using namespace gnss;

namespace {

// a WObs epoch of n GPS satellites with L1 C/A (id 2) and L2C (id 15)
void FillGps(GnssWObsEpoch& w, int n, uint32_t tow, double drift = 0) {
  w.TOW = tow;
  w.StaID = 1234;
  for (int s = 1; s <= n; ++s) {
    // Satellite 1 lies at 20123456.789 m. Each signal adds its own small offset, 0.74 m of range
    // for id 2 and 5.55 m for id 15, so swapped signals would show up in the comparison.
    double r = 20000000 + s * 123456.789 + drift;
    for (uint8_t sig : {uint8_t(2), uint8_t(15)}) {
      WObsSignal g;
      g.NaviSys = SYS_GPS;
      g.SatId = uint8_t(s);
      g.SigId = sig;
      g.PsV = r + sig * 0.37;
      g.PhV = (r + sig * 0.11) / SigWaveLen(SYS_GPS, sig, s);
      // The quarter is there to be lost: MSM4 carries whole dB-Hz, so 41.25 comes back as 41.
      g.Cnr = float(40 + s % 7 + 0.25);
      g.LkT = 1000 * s;
      w.SetObsSignal(g);
    }
  }
}

TEST(RawMsm, Msm4RoundTripOf10Satellites2Signals) {
  GnssWObsEpoch w;
  FillGps(w, 10, 345600000);
  RtcmRawObsEpoch ep;
  RtcmObsVars vars;
  ep.CopyFromWObsEpoch(w, &vars);
  RtcmRawMsmObs* set = ep.GetObs(SYS_GPS);
  ASSERT_TRUE(set);
  set->Header.MsgID = 1074;
  EXPECT_EQ(set->GetSatsN(), 10);
  EXPECT_EQ(set->GetCellN(), 20);

  RtcmRawMsm4 m;
  ASSERT_TRUE(m.CopyFromObsWhole(*set, true));
  EXPECT_EQ(m.Header.CellN, 20);
  utils::BytesBuilder b;
  auto [bits, err] = m.EncodeMsm(b, 0);
  ASSERT_FALSE(err) << err.Msg();
  // 169 header bits, 20 cell mask bits, 10 satellites of 18 bits and 20 cells of 48 bits make
  // 1329. That is 167 bytes, and the frame adds 3 in front and a 3-byte CRC, giving 173.
  EXPECT_EQ(bits, 1329);
  ASSERT_EQ(b.Len(), 173);

  // the frame passes the framer and decodes back field for field
  Rtcm3RawBufDecoder d;
  int got = 0;
  d.OnRtcmBuf = [&](ByteSpan f) {
    ++got;
    RtcmRawMsm4 back;
    ASSERT_FALSE(back.DecodeMsm(f));
    EXPECT_EQ(back.Header.MsgID, 1074);
    EXPECT_EQ(back.Header.StaID, 1234);
    EXPECT_EQ(back.Header.GetTOW(), 345600000u);
    EXPECT_TRUE(back.Header.EpochEndFlag);
    EXPECT_EQ(back.Header.SatMask, m.Header.SatMask);
    EXPECT_EQ(back.Header.CellMask, m.Header.CellMask);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(back.RoughRng1[size_t(i)], m.RoughRng1[size_t(i)]);
      EXPECT_EQ(back.RoughRng2[size_t(i)], m.RoughRng2[size_t(i)]);
    }
    for (int c = 0; c < 20; ++c) {
      EXPECT_EQ(back.PsRng[size_t(c)], m.PsRng[size_t(c)]) << c;
      EXPECT_EQ(back.PhRng[size_t(c)], m.PhRng[size_t(c)]) << c;
      EXPECT_EQ(back.LkT[size_t(c)], m.LkT[size_t(c)]) << c;
      EXPECT_EQ(back.CNR[size_t(c)], m.CNR[size_t(c)]) << c;
    }
    // and the observables survive within the field resolution
    RtcmRawObsEpoch ep2;
    ep2.AddObs(back);
    RtcmRawMsmObs* s2 = ep2.GetObs(SYS_GPS);
    ASSERT_TRUE(s2);
    for (int s = 1; s <= 10; ++s)
      for (uint8_t sig : {uint8_t(2), uint8_t(15)}) {
        const GnssWObs* o = w.GetRawObs(SYS_GPS, uint8_t(s));
        RtcmRawObsSat* r = s2->GetSatObs(uint8_t(s));
        ASSERT_TRUE(r);
        // One MSM4 range step is 2^-24 ms, about 0.0179 m, so rounding to the nearest step stays
        // within 0.009 m.
        EXPECT_NEAR(r->GetPsPng(sig), o->PsRngV[sig - 1], 0.01);
        // the carry-over is a whole number of cycles
        double cyc = r->GetPhPng(SYS_GPS, sig) - o->PhRngV[sig - 1];
        EXPECT_NEAR(cyc, std::round(cyc), 0.01);
        EXPECT_EQ(r->Cnr[sig - 1], std::floor(o->Cnr[sig - 1]));
        EXPECT_EQ(r->LkTV[sig - 1], LockTime2Indicator(o->LkT[sig - 1]));
      }
  };
  d.InputBuf(b.Bytes());
  // The comparisons sit inside the callback, so without this count a frame dropped by the framer
  // would pass unnoticed.
  EXPECT_EQ(got, 1);
}

TEST(RawMsm, Msm7RoundTripAndRates) {
  RtcmRawMsm7 m;
  m.Header.MsgID = 1127;
  m.Header.NaviSys = SYS_BDS;
  m.Header.SetTOW(100000);
  m.Header.SetSats({1, 19, 45});
  m.Header.SetSigsToMask({2, 8, 30});
  m.Header.SetCellMask(0b110011111);  // satellite 1 lacks signal 30, satellite 19 signal 2
  double rough[3] = {21000000.0, 38000000.0, 25000000.5};
  for (int i = 0; i < 3; ++i) {
    m.SetRoughR(i, rough[i]);
    m.SetRoughPRR(i, int16_t(-700 + 300 * i));
    // MSM7 has a 4-bit extra field per satellite, which MSM4 lacks; distinct values show that each
    // lands at its own satellite.
    m.ExInfo[size_t(i)] = uint8_t(i + 1);
  }
  double ps[7] = {12.5, -250.25, 100, 0.001, -292.7, 5, 6};
  double ph[7] = {-1000.5, 1170.9, 0.5, -3, 2, 700, -800};
  for (int c = 0; c < 7; ++c) {
    m.SetPsRngV(c, ps[c]);
    m.SetPhRngV(c, ph[c]);
    m.LkT[size_t(c)] = uint16_t(100 * c + 5);
    m.CNR[size_t(c)] = uint16_t(700 + c);
    m.HalfAmb[size_t(c)] = uint8_t(c % 2);
    // Cell 3 gets the invalid code, the lowest value of a signed 15-bit field. The others count in
    // 0.0001 m/s, so cell 0 holds -0.3 m/s on top of its satellite's rough -700.
    m.SetPhaRR(c, int16_t(c == 3 ? -16384 : 1000 * c - 3000));
  }
  utils::BytesBuilder b;
  // The frame starts after four foreign bytes, so the encoder must count its bit positions and CRC
  // from the offset and not from the start of the buffer.
  b.AppendStr("lead");
  auto [bits, err] = m.EncodeMsm(b, 4);
  ASSERT_FALSE(err);
  // Each satellite takes 8 + 4 + 10 + 14 = 36 bits and each cell 20 + 24 + 10 + 1 + 10 + 15 = 80.
  EXPECT_EQ(bits, 169 + 9 + 3 * 36 + 7 * 80);
  RtcmRawMsm7 d;
  ASSERT_FALSE(d.DecodeMsm(b.Bytes().subspan(4)));
  EXPECT_EQ(d.Header.GetTOW(), 100000u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(d.GetRoughR(i), rough[i], MSM_ROUGH_UNIT_M / 2);
    EXPECT_EQ(d.GetRoughPRR(i), -700 + 300 * i);
    EXPECT_EQ(d.ExInfo[size_t(i)], i + 1);
  }
  for (int c = 0; c < 7; ++c) {
    EXPECT_NEAR(d.GetPsRngV(c), ps[c], MSM_P2_29_M) << c;
    EXPECT_NEAR(d.GetPhRngV(c), ph[c], MSM_P2_31_M) << c;
    EXPECT_EQ(d.LkT[size_t(c)], 100 * c + 5);
    EXPECT_FLOAT_EQ(d.GetCnrV(c), float((700 + c) * 0.0625));
    EXPECT_EQ(d.HalfAmb[size_t(c)], c % 2);
    EXPECT_EQ(d.PhaRR[size_t(c)], m.PhaRR[size_t(c)]);
  }
  // the walk hands the signal ids of the cells' positions and the rates
  std::vector<std::pair<int, int>> cells;
  std::vector<double> dop;
  d.RangeObs([&](const RtcmRawSatSigObs& o) {
    cells.emplace_back(o.SatId, o.SigId);
    dop.push_back(o.GetDoppler());
  });
  // Cells run satellite by satellite and skip the zero bits of the mask, so data index 2 belongs
  // to satellite 19, signal 8. Index 3 is the cell with the invalid rate.
  EXPECT_EQ(cells, (std::vector<std::pair<int, int>>{{1, 2}, {1, 8}, {19, 8}, {19, 30}, {45, 2}, {45, 8}, {45, 30}}));
  EXPECT_NEAR(dop[0], -700 - 0.3, 1e-9);
  EXPECT_EQ(dop[3], 0);  // invalid rate
  EXPECT_EQ(d.PsRngText(",").substr(0, 8), "12.4999,");  // 2^-29 ms steps
  std::string phs = d.PhRngText(";");
  EXPECT_EQ(std::count(phs.begin(), phs.end(), ';'), 6);
}

TEST(RawMsm, FineValueLimits) {
  RtcmRawMsm4 m4;
  struct Ps {
    double m;
    int32_t want;
  } ps4[] = {{292.9, -16384}, {292.7, 16380}, {0, 0}, {-293, -16384}, {PSRNG_INVALID, -16384}, {-0.0089346, -1}};
  // A signed 15-bit field ends at 16383 steps, about 292.75 m, and keeps -16384 for invalid. 292.7
  // m gives 16380, while 292.9 m would need 16391 and turns invalid instead of wrapping.
  // -0.0089346 m is just over half a step and rounds to -1.
  for (auto& c : ps4) {
    m4.SetPsRngV(0, c.m);
    EXPECT_EQ(m4.PsRng[0], c.want) << c.m;
  }
  // 1171 m already counts as out of range and gives the lowest 22-bit value, -2^21; 1170.9 m still
  // encodes.
  m4.SetPhRngV(0, 1171);
  EXPECT_EQ(m4.PhRng[0], -2097152);
  m4.SetPhRngV(0, 1170.9);
  EXPECT_EQ(m4.PhRng[0], PhRng1To0_DF401(1170.9).first);
  RtcmRawMsm7 m7;
  m7.SetPhRngV(0, 1171);
  // MSM7 fields are wider, so the invalid codes move to -2^23 for phase and -2^19 for range. The
  // getters turn both into 0, which a caller cannot tell from a true fine value of zero.
  EXPECT_EQ(m7.PhRng[0], -8388608);
  EXPECT_EQ(m7.GetPhRngV(0), 0);
  m7.SetPsRngV(0, 292.9);
  EXPECT_EQ(m7.PsRng[0], -524288);
  EXPECT_EQ(m7.GetPsRngV(0), 0);
  m7.SetPsRngV(0, 292.7);
  EXPECT_EQ(m7.PsRng[0], PsRng1To0_DF405(292.7).first);
}

TEST(RawMsm, RefusalsAndBrokenFrames) {
  // 12 satellites x 6 signals = 72 cells: neither kind encodes it
  RtcmRawMsmObs set;
  set.Header.NaviSys = SYS_GPS;
  set.Header.MsgID = 1074;
  for (int s = 1; s <= 12; ++s) {
    RtcmRawObsSat* r = set.CheckGetSatObs(uint8_t(s));
    r->Satid = uint8_t(s);
    r->RoughRR = 70000 * MSM_ROUGH_UNIT_M;
    for (uint8_t sig : {2, 3, 4, 8, 9, 10}) r->PsRngV[sig - 1] = 1.5;
  }
  RtcmRawMsm4 m4;
  // The copy fails but leaves the satellite and signal masks filled in, which is what the cell
  // count and the encoder's message below rely on.
  EXPECT_FALSE(m4.CopyFromObsWhole(set, true));
  EXPECT_EQ(int(m4.Header.SatN) * m4.Header.SigN, 72);
  utils::BytesBuilder b;
  EXPECT_EQ(m4.EncodeMsm(b, 0).second.Msg(), "[1074] number of GNSS Cell Mask(DF396) greater than 64, nsat=12, nsig=6");
  EXPECT_EQ(b.Len(), 0);
  RtcmRawMsm7 m7;
  m7.Header = m4.Header;
  EXPECT_TRUE(m7.EncodeMsm(b, 0).second);

  // a value outside the cell mask: nothing is written
  RtcmRawMsm4 part;
  part.Header.SetSats({1, 2});
  part.Header.SetSigsToMask({2, 3});
  // The zero bit is satellite 2, signal 3, for which the set does hold a value. The sentinel 77
  // then shows that the refusal comes before any field is overwritten.
  part.Header.SetCellMask(0b1110);
  part.PsRng[0] = 77;
  EXPECT_FALSE(part.CopyFromObs(set));
  EXPECT_EQ(part.PsRng[0], 77);

  // bodies too short for their masks
  GnssWObsEpoch w;
  FillGps(w, 6, 1000);
  RtcmRawObsEpoch ep;
  ep.CopyFromWObsEpoch(w, nullptr);
  RtcmRawMsm4 ok;
  ep.GetObs(SYS_GPS)->Header.MsgID = 1074;
  ASSERT_TRUE(ok.CopyFromObsWhole(*ep.GetObs(SYS_GPS), false));
  utils::BytesBuilder fb;
  ok.EncodeMsm(fb, 0);
  std::vector<uint8_t> frame = fb.CloneBuf();
  // The full body is 865 bits in 109 bytes. The cuts leave 27 bytes, which end inside the
  // satellite data, 37, which end inside the cell data, and 102, which miss only the tail.
  for (size_t cut : {size_t(30), size_t(40), frame.size() - 10}) {
    std::vector<uint8_t> body(frame.begin() + 3, frame.begin() + long(cut));
    // The shortened body is framed anew, so its length field matches and the decoder has to notice
    // the shortage from the masks.
    auto f = gnsstest::Frame(body);
    RtcmRawMsm4 d;
    EXPECT_TRUE(d.DecodeMsm(f)) << cut;
    RtcmRawMsm5 d5;
    auto e5 = d5.DecodeMsm(f);
    EXPECT_TRUE(e5);
    if (cut > 30) {
      EXPECT_EQ(e5.Msg().rfind("解码MSM5数据出现异常:", 0), 0u) << e5.Msg();
    }
  }
  RtcmRawMsm4 tiny;
  EXPECT_EQ(tiny.DecodeMsm(std::vector<uint8_t>{0xD3}).Msg(), "BUF小于169 bits");
  EXPECT_EQ(tiny.DecodeMsm(gnsstest::Frame(std::vector<uint8_t>(10, 0))).Msg(), "BUF小于169 bits");
}

TEST(RawMsm, InvalidRoughRangeGivesNoObservation) {
  RtcmRawMsm4 m;
  m.Header.NaviSys = SYS_GPS;
  m.Header.MsgID = 1074;
  m.Header.SetSats({3, 4});
  m.Header.SetSigsToMask({2});
  m.Header.SetCellMask(0b11);
  // 255 is the invalid code of the whole-millisecond part and voids the rough range of satellite
  // 3, whatever its fine fields hold.
  m.RoughRng1 = {255, 70};
  m.RoughRng2 = {512, 100};
  m.PsRng[0] = m.PsRng[1] = 1000;
  m.PhRng[0] = m.PhRng[1] = 2000;
  m.CNR[0] = m.CNR[1] = 45;
  EXPECT_EQ(m.GetRoughR(0), 0);
  EXPECT_DOUBLE_EQ(m.GetRoughR(1), 70 * CLIGHT_MS + 100 * MSM_ROUGH_UNIT_M);
  std::vector<double> psr;
  m.RangeObs([&](const RtcmRawSatSigObs& o) { psr.push_back(o.GetPsRng()); });
  // The walk still visits the cell without a rough range and reports 0 for it, so a consumer must
  // treat 0 as no observation.
  ASSERT_EQ(psr.size(), 2u);
  EXPECT_EQ(psr[0], 0);
  EXPECT_NEAR(psr[1], 70 * CLIGHT_MS + 100 * MSM_ROUGH_UNIT_M + 1000 * MSM_P2_24_M, 1e-6);
  RtcmRawMsmObs set;
  m.WriteToObs(set);
  EXPECT_EQ(set.GetSatObs(3)->GetPsPng(2), 0);
  EXPECT_EQ(set.GetSatObs(3)->GetPhPng(SYS_GPS, 2), 0);
  EXPECT_GT(set.GetSatObs(4)->GetPsPng(2), 2e7);
}

TEST(RawMsm, Msm5DecodesItsWidths) {
  // hand-built MSM5: one satellite, one signal
  std::vector<uint8_t> body(60, 0);
  utils::SetBitU64(body, 0, 12, 1075);
  utils::SetBitU64(body, 73, 64, uint64_t(1) << 63);
  // Signal n sits n - 1 places below the top bit, so bit 30 of the 32 is signal 2, which is index
  // 1 in the per-signal arrays.
  utils::SetBitU64(body, 137, 32, uint32_t(1) << 30);
  utils::SetBitU64(body, 169, 1, 1);
  int64_t p = 170;
  utils::SetBitU64(body, p, 8, 70), p += 8;
  utils::SetBitU64(body, p, 4, 9), p += 4;
  utils::SetBitU64(body, p, 10, 333), p += 10;
  SetBitI64(body, p, 14, -1234), p += 14;
  SetBitI64(body, p, 15, -5000), p += 15;
  SetBitI64(body, p, 22, 123456), p += 22;
  utils::SetBitU64(body, p, 4, 11), p += 4;
  utils::SetBitU64(body, p, 1, 1), p += 1;
  utils::SetBitU64(body, p, 6, 47), p += 6;
  SetBitI64(body, p, 15, -16384), p += 15;
  // The fields end at bit 170 + 36 + 63 = 269, so 34 bytes remain and the decoder gets no spare
  // room to read beyond them.
  body.resize(size_t((p + 7) / 8));
  RtcmRawMsm5 m;
  ASSERT_FALSE(m.DecodeMsm(gnsstest::Frame(body)));
  EXPECT_EQ(m.ExInfo[0], 9);
  EXPECT_EQ(m.RoughPhRR[0], -1234);
  EXPECT_EQ(m.PsRng[0], -5000);
  EXPECT_EQ(m.PhRng[0], 123456);
  EXPECT_EQ(m.LkT[0], 11);
  EXPECT_EQ(m.HalfAmb[0], 1);
  EXPECT_EQ(m.CNR[0], 47);
  EXPECT_EQ(m.PhaRR[0], -16384);
  EXPECT_DOUBLE_EQ(m.GetPsRngV(0), -5000 * MSM_P2_24_M);
  EXPECT_EQ(m.GetCnrV(0), 47.0f);
  RtcmRawMsmObs set;
  m.WriteToObs(set);
  RtcmRawObsSat* r = set.GetSatObs(1);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->PsRngV[1], -5000 * MSM_P2_24_M);
  EXPECT_EQ(r->PhaRR[1], 0);  // MSM5 carries no rates into the set
}

TEST(RawMsm, CarryOverKeepsPhaseContinuousAcrossEpochs) {
  // one stream whose phase carries an ambiguity of 1e5 cycles (far beyond a
  // fine field) and drifts 100 m per epoch: the receiver sees a continuous
  // phase, flagged only where the carry-over re-centres
  RtcmObsVars vars;
  // The epoch is reset in each round but vars is not: it keeps the whole-cycle offset taken off
  // the phase, and a fresh one would re-centre every epoch.
  RtcmRawObsEpoch ep;
  double lastSent = 0, lastTrue = 0;
  double wl = SigWaveLen(SYS_GPS, 2, 1);
  for (int e = 0; e < 9; ++e) {
    GnssWObsEpoch w;
    FillGps(w, 1, 1000u * uint32_t(e));
    GnssWObs* o = w.GetRawObs(SYS_GPS, 1);
    double truePh = o->PhRngV[1] + 1e5 + e * 100.0 / wl;
    // The drift adds up to only 500 m by epoch 5, within the roughly 1171 m of the fine phase
    // field; the extra 5000 m is not. The jump stays in later epochs, so 7 and 8 differ from their
    // predecessor by the plain drift again.
    if (e >= 6) truePh += 5000.0 / wl;  // a jump at epoch 6: re-centred once
    o->PhRngV[1] = truePh;
    ep.Reset();
    ep.CopyFromWObsEpoch(w, &vars);
    RtcmRawMsmObs* set = ep.GetObs(SYS_GPS);
    set->Header.MsgID = 1077;
    RtcmRawMsm7 m;
    ASSERT_TRUE(m.CopyFromObsWhole(*set, true));
    utils::BytesBuilder b;
    ASSERT_FALSE(m.EncodeMsm(b, 0).second);
    RtcmRawMsm7 d;
    ASSERT_FALSE(d.DecodeMsm(b.Bytes()));
    double sent = 0;
    d.RangeObs([&](const RtcmRawSatSigObs& c) {
      if (c.SigId == 2) sent = c.GetPhRng();
    });
    ASSERT_NE(sent, 0);
    uint8_t lli = set->GetSatObs(1)->LLI[1];
    // Epochs 0 and 6 start a new offset and must say so with the loss-of-lock flag. Their
    // difference to the previous epoch is not compared, which also keeps the initial zeros of
    // lastSent and lastTrue out of the check.
    if (e == 0 || e == 6) {
      EXPECT_EQ(lli, 1) << e;
    } else {
      EXPECT_EQ(lli, 0) << e;
      EXPECT_NEAR(sent - lastSent, truePh - lastTrue, 1e-3) << e;
    }
    // what is sent differs from the truth by whole cycles only
    EXPECT_NEAR(std::remainder(sent - truePh, 1.0), 0, 1e-3) << e;
    lastSent = sent;
    lastTrue = truePh;
  }
}

TEST(RawMsm, RandomBodiesNeverBreakTheDecoders) {
  // The fixed seed makes a failing body come up again on the next run.
  std::mt19937 rng(5);
  int decoded = 0;
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> body(size_t(rng() % 300), 0);
    for (auto& b : body) b = uint8_t(rng());
    // sparse masks now and then, so that some bodies are long enough
    if (body.size() > 30 && i % 2) {
      // At most 15 satellites and 3 signals can be set here, 45 cells, so these masks stay under
      // the limit of 64. Fully random masks would nearly always exceed it and be refused at the
      // header.
      utils::SetBitU64(body, 73, 64, uint64_t(rng() % 0xFFFF) << 40);
      utils::SetBitU64(body, 137, 32, uint32_t(rng() % 0xF) << 20);
    }
    auto f = gnsstest::Frame(body);
    RtcmRawMsm4 m4;
    RtcmRawMsm5 m5;
    RtcmRawMsm7 m7;
    for (RtcmRawMsmBase* m : {static_cast<RtcmRawMsmBase*>(&m4), static_cast<RtcmRawMsmBase*>(&m5),
                              static_cast<RtcmRawMsmBase*>(&m7)}) {
      // A refusal is a valid outcome for random input; the checks below apply only to a body that
      // was accepted.
      if (m->DecodeMsm(f)) continue;
      ++decoded;
      RtcmRawMsmObs set;
      m->WriteToObs(set);
      int n = 0;
      m->RangeObs([&](const RtcmRawSatSigObs&) { ++n; });
      EXPECT_EQ(n, m->Header.CellN);
      EXPECT_LE(int(m->Header.SatN) * m->Header.SigN, 64);
    }
  }
  // Without this floor the test would also pass if the decoders refused everything.
  EXPECT_GT(decoded, 100);
}

}  // namespace
