#include "gnss/GnssSVEpochRtcmDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "gnss/GnssSVRinex.h"
#include "gnss/RtcmRawMsm.h"
#include "gnss_test_support.h"
#include "msm_frame_support.h"
#include "sv_fixture_support.h"

using namespace gnss;

namespace {

TEST(SvRtcmIds, TablesAndHooks) {
  struct Case {
    uint8_t sys, rtcm, sv;
  } table[] = {
      {SYS_BDS, 2, 1},   {SYS_BDS, 25, 13}, {SYS_BDS, 30, 29}, {SYS_BDS, 32, 31}, {SYS_GLO, 9, 12},
      {SYS_GAL, 2, 3},   {SYS_GAL, 3, 1},   {SYS_GAL, 24, 8},  {SYS_QZS, 30, 3},  {SYS_QZS, 11, 29},
      {SYS_GPS, 2, 1},   {SYS_GPS, 10, 12}, {SYS_GPS, 16, 13}, {SYS_GPS, 32, 4},  {SYS_SBS, 24, 23},
  };
  for (const auto& c : table) {
    EXPECT_EQ(GnssSvSigIdFromRtcmSigID(c.sys, c.rtcm), c.sv) << int(c.sys) << "/" << int(c.rtcm);
    EXPECT_EQ(GnssSvSigId2RtcmSigID(c.sys, c.sv), c.rtcm) << int(c.sys) << "/" << int(c.sv);
  }
  // not listed, and system 7 has no pairs
  EXPECT_EQ(GnssSvSigIdFromRtcmSigID(SYS_GPS, 5), 0);
  EXPECT_EQ(GnssSvSigIdFromRtcmSigID(SYS_BDS, 7), 0);
  EXPECT_EQ(GnssSvSigIdFromRtcmSigID(SYS_W, 2), 0);
  EXPECT_EQ(GnssSvSigId2RtcmSigID(SYS_GPS, 7), 0);
  // the inverse holds for every listed pair of every system
  for (uint8_t sys = 1; sys <= 7; ++sys)
    for (uint8_t r = 1; r <= 32; ++r) {
      uint8_t sv = GnssSvSigIdFromRtcmSigID(sys, r);
      if (sv) {
        EXPECT_EQ(GnssSvSigId2RtcmSigID(sys, sv), r);
        EXPECT_FALSE(GnssSvSigId2Code(sys, sv).empty()) << int(sys) << "/" << int(sv);
      }
    }

  struct Hook {
    SvSignConvertFunc f;
    uint8_t in, out;
  } hooks[] = {
      {OnSingalConvertFromRtcm, 7, 29},     {OnSingalConvertFromRtcm, 31, 29},   {OnSingalConvertFromRtcm, 19, 10},
      {OnSingalConvertFromRtcm, 20, 13},    {OnSingalConvertFromRtcm, 2, 0},     {OnSingalConvert2RtcmQrvAlg, 10, 19},
      {OnSingalConvert2RtcmQrvAlg, 17, 28}, {OnSingalConvert2RtcmQrvAlg, 30, 7}, {OnSingalConvert2RtcmQx, 31, 31},
      {OnSingalConvert2RtcmQx, 10, 23},     {OnSingalConvert2RtcmHC, 29, 30},    {OnSingalConvert2RtcmHC, 10, 22},
      {OnSingalConvert2RtcmHC, 13, 0},
  };
  for (const auto& h : hooks) {
    EXPECT_EQ(h.f(SYS_BDS, h.in), h.out) << int(h.in);
    EXPECT_EQ(h.f(SYS_GPS, h.in), 0) << int(h.in);
  }
}

// frames of one GPS satellite with L1 C/A, for the epoch-assembly cases
std::vector<uint8_t> OneMsm(uint8_t sys, uint16_t id, uint32_t tow, bool end, uint8_t sat = 5, uint8_t sig = 2) {
  GnssWObsEpoch w;
  w.TOW = tow;
  w.StaID = 7;
  WObsSignal g;
  g.NaviSys = sys;
  g.SatId = sat;
  g.SigId = sig;
  g.PsV = 21000000.5;
  double wl = SigWaveLen(sys, sig, sat);
  g.PhV = wl ? 21000000.25 / wl : 0;
  g.Cnr = 42;
  w.SetObsSignal(g);
  RtcmRawObsEpoch ep;
  RtcmObsVars vars;
  ep.CopyFromWObsEpoch(w, &vars);
  RtcmRawMsmObs* set = ep.GetObs(sys);
  set->Header.MsgID = id;
  utils::BytesBuilder b;
  if (id % 10 == 7) {
    RtcmRawMsm7 m;
    m.CopyFromObsWhole(*set, end);
    m.EncodeMsm(b, 0);
  } else {
    RtcmRawMsm4 m;
    m.CopyFromObsWhole(*set, end);
    m.EncodeMsm(b, 0);
  }
  auto v = b.Bytes();
  return std::vector<uint8_t>(v.begin(), v.end());
}

struct Got {
  uint32_t tow;
  int flag;
  std::string sats;
};

std::vector<Got> Feed(const std::vector<std::vector<uint8_t>>& frames, bool done, bool byTime = false) {
  GnssSVEpochRtcmDecoder d;
  d.EpochEndsByTime = byTime;
  std::vector<Got> got;
  d.OnEpochFunc = [&](GnssSVEpoch& e, int flag) { got.push_back({e.TOW, flag, e.StatSatNum()}); };
  for (const auto& f : frames) d.InputBuf(f);
  if (done) d.InputDone();
  return got;
}

TEST(SvRtcmDecoder, EpochClosing) {
  const uint32_t t = 302400000;
  // GPS (more to come) + BDS (end) of one time: one epoch, flag 0
  auto g = Feed({OneMsm(SYS_GPS, 1074, t, false), OneMsm(SYS_BDS, 1124, t, true)}, false);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].flag, 0);
  EXPECT_EQ(g[0].tow, t);
  EXPECT_EQ(g[0].sats, "C2:1 C:1 G:1 ");

  // a later time closes the pending epoch with flag 1; the next stays pending
  g = Feed({OneMsm(SYS_GPS, 1074, t, false), OneMsm(SYS_GPS, 1074, t + 1000, false)}, false);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].flag, 1);
  EXPECT_EQ(g[0].tow, t);
  // ... until InputDone
  g = Feed({OneMsm(SYS_GPS, 1074, t, false), OneMsm(SYS_GPS, 1074, t + 1000, false)}, true);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[1].flag, 1);
  EXPECT_EQ(g[1].tow, t + 1000);

  // a message of the closed time after the end flag starts an epoch of its own
  g = Feed({OneMsm(SYS_GPS, 1074, t, true), OneMsm(SYS_GAL, 1094, t, true)}, true);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].sats, "C:0 G:1 ");
  EXPECT_EQ(g[1].sats, "C:0 E:1 ");

  // a recording read whole ends an epoch by its time alone: the bit cleared
  // too early on one message (or on every one) makes no second record of
  // its time
  for (bool everyOne : {false, true}) {
    SCOPED_TRACE(everyOne);
    g = Feed({OneMsm(SYS_GPS, 1074, t, true), OneMsm(SYS_GAL, 1094, t, everyOne), OneMsm(SYS_BDS, 1124, t, true),
              OneMsm(SYS_GPS, 1074, t + 1000, true)},
             true, true);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].tow, t);
    EXPECT_EQ(g[0].sats, "C2:1 C:1 E:1 G:1 ");
    EXPECT_EQ(g[1].tow, t + 1000);
  }

  // nothing pending: InputDone calls nothing
  EXPECT_TRUE(Feed({}, true).empty());
  // SBAS MSM4 and MSM7 are decoded
  g = Feed({OneMsm(SYS_SBS, 1104, t, true), OneMsm(SYS_SBS, 1107, t + 1000, true)}, true);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].sats, "C:0 S:1 ");
  EXPECT_EQ(g[1].sats, "C:0 S:1 ");
}

TEST(SvRtcmDecoder, BdsHookMapsNonStandardIds) {
  const uint32_t t = 302400000;
  for (bool hook : {false, true}) {
    GnssSVEpochRtcmDecoder d;
    if (hook) d.OnSignConvert = OnSingalConvertFromRtcm;
    std::vector<std::pair<uint8_t, int>> ids;  // (sv id, rtcm id)
    d.OnEpochFunc = [&](GnssSVEpoch& e, int) {
      e.RangeSys(SYS_BDS, [&](GnssSVObs& o) {
        o.RangeSignal([&](GnssSVSignal& s) {
          ids.push_back({s.SigId, o.Satid});
          return true;
        });
        return true;
      });
    };
    d.InputBuf(OneMsm(SYS_BDS, 1124, t, true, 21, 30));
    d.InputBuf(OneMsm(SYS_BDS, 1124, t + 1000, true, 22, 31));
    d.InputBuf(OneMsm(SYS_BDS, 1124, t + 2000, true, 23, 7));
    if (hook) {
      EXPECT_EQ(ids, (std::vector<std::pair<uint8_t, int>>{{29, 21}, {29, 22}, {29, 23}}));
    } else {
      // 30 -> 29 by the table, 31 -> 30, and 7 has no SV id: dropped
      EXPECT_EQ(ids, (std::vector<std::pair<uint8_t, int>>{{29, 21}, {30, 22}}));
    }
  }
}

TEST(SvRtcmDecoder, FixtureValuesSurviveEncoding) {
  std::vector<svfix::Truth> truth;
  auto bytes = svfix::BuildRtcmFixture(&truth);
  GnssSVEpochRtcmDecoder d;
  std::vector<std::unique_ptr<GnssSVEpoch>> eps;
  std::vector<int> flags;
  std::vector<uint16_t> others;
  d.OnRtcmBuf = [&](uint16_t id, ByteSpan) {
    if (id < 1070) others.push_back(id);
    return true;
  };
  d.OnEpochFunc = [&](GnssSVEpoch& e, int flag) {
    eps.push_back(e.Clone());
    flags.push_back(flag);
  };
  int decodeErrs = 0;
  d.OnRtcmDecodeErr = [&](uint16_t, const utils::Error&) { ++decodeErrs; };
  // split at odd places: frames cross calls
  for (size_t i = 0; i < bytes.size(); i += 97)
    d.InputBuf(ByteSpan(bytes.data() + i, std::min<size_t>(97, bytes.size() - i)));
  d.InputDone();
  EXPECT_EQ(decodeErrs, 0);
  EXPECT_EQ(others, (std::vector<uint16_t>{1005}));
  ASSERT_EQ(eps.size(), size_t(svfix::kEpochs));
  EXPECT_EQ(flags, (std::vector<int>{0, 0, 0}));
  for (int e = 0; e < svfix::kEpochs; ++e) {
    EXPECT_EQ(eps[size_t(e)]->TOW, svfix::kTow0 + uint32_t(e) * 1000);
    EXPECT_EQ(eps[size_t(e)]->StaID, 2401);
    EXPECT_EQ(eps[size_t(e)]->StatSatNum(), "C2:1 C3:1 C:2 R:2 E:2 G:3 S:1 ");
  }
  for (const auto& t : truth) {
    uint8_t sv = GnssSvSigIdFromRtcmSigID(t.sys, t.msmSig);
    ASSERT_NE(sv, 0) << int(t.sys) << "/" << int(t.msmSig);
    GnssSVObs* o = eps[size_t(t.epoch)]->GetRawObs(t.sys, t.sat);
    ASSERT_NE(o, nullptr);
    size_t k = sv - 1u;
    // field resolution: MSM4 2^-24 ms code, 2^-29 ms phase; MSM7 2^-29 / 2^-31 ms
    bool m7 = t.sys == SYS_GAL;
    EXPECT_NEAR(o->PsRngV[k], t.ps, m7 ? 0.0003 : 0.009) << o->GetPrnCode() << " " << int(sv);
    if (t.ph == 0) EXPECT_EQ(o->PhRngV[k], 0.0) << o->GetPrnCode();  // no phase appears
    else EXPECT_NEAR(o->PhRngV[k], t.ph, m7 ? 0.0005 : 0.0015) << o->GetPrnCode() << " " << int(sv);
    EXPECT_NEAR(o->Doppler[k], t.dop, 0.00006) << o->GetPrnCode();
    EXPECT_NEAR(o->Cnr[k], t.cnr, 0.07);
    EXPECT_GT(o->LkT[k], 0);
  }
}

TEST(SvRtcmDecoder, DamagedFramesAreReportedAndSkipped) {
  const uint32_t t = 302400000;
  auto good1 = OneMsm(SYS_GPS, 1074, t, true);
  auto bad = OneMsm(SYS_GPS, 1074, t + 1000, true);
  bad[bad.size() - 1] ^= 0x5A;
  auto good2 = OneMsm(SYS_GPS, 1074, t + 2000, true);
  // an MSM frame whose body is cut short of its cells
  auto cut = gnsstest::Frame({0x43, 0x20, 0x01, 0x02});

  GnssSVEpochRtcmDecoder d;
  std::vector<uint32_t> tows;
  int crc = 0;
  std::vector<std::string> msgs;
  d.OnEpochFunc = [&](GnssSVEpoch& e, int) { tows.push_back(e.TOW); };
  d.OnRtcmCrcFail = [&](ByteSpan, const utils::Error&) { ++crc; };
  d.OutputMessageFunc = [&](const std::string& fmt, const std::vector<utils::Any>& a) {
    msgs.push_back(utils::SprintfList(fmt, a.data(), a.size()));
  };
  for (const auto* f : {&good1, &bad, &cut, &good2}) d.InputBuf(*f);
  d.InputDone();
  EXPECT_EQ(tows, (std::vector<uint32_t>{t, t + 2000}));
  EXPECT_EQ(crc, 1);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].rfind("[1074]", 0), 0u) << msgs[0];

  // OnRtcmBuf false skips a frame entirely
  GnssSVEpochRtcmDecoder d2;
  int n = 0;
  d2.OnRtcmBuf = [](uint16_t, ByteSpan) { return false; };
  d2.OnEpochFunc = [&](GnssSVEpoch&, int) { ++n; };
  d2.InputBuf(good1);
  d2.InputDone();
  EXPECT_EQ(n, 0);
}

TEST(SvRtcmConvert, SvEpochToRawEpoch) {
  GnssSVEpoch e;
  e.TOW = 302400000;
  e.StaID = 9;
  auto put = [&](uint8_t sys, uint16_t sat, uint8_t sig, double ps, double ph) {
    GnssSVSignal s;
    s.NaviSys = sys;
    s.SatId = sat;
    s.SigId = sig;
    s.PsV = ps;
    s.PhV = ph;
    s.Cnr = 41;
    s.LkT = 5000;
    e.SetObsSignal(s);
  };
  double r = 22000000.125;
  double wl1 = SigWaveLen(SYS_GPS, 2, 1);
  put(SYS_GPS, 1, 1, r, r / wl1);   // 1C -> MSM 2
  put(SYS_GPS, 1, 13, r + 1, 0);    // 2L pseudorange only -> MSM 16
  put(SYS_GPS, 64, 1, r, r / wl1);  // converted
  put(SYS_GPS, 65, 1, r, r / wl1);  // no place in MSM
  e.SetObsSignal([] {
    GnssSVSignal s;
    s.NaviSys = SYS_GPS;
    s.SatId = 9;
    s.SigId = 1;
    s.PhV = 1.0e8;  // phase only, no rough range anywhere
    return s;
  }());
  put(SYS_W, 3, 1, r, 1e8);  // system 7 has no place
  // BDS with the Qx hook: 29, 30, 31 all go to MSM 31, the highest valid wins
  put(SYS_BDS, 30, 29, r, 1.0e8);
  put(SYS_BDS, 30, 31, r + 2, 1.1e8);

  RtcmRawObsEpoch raw;
  raw.MsmType = 4;
  RtcmObsVars vars;
  std::vector<std::string> errs;
  GnssSvEpoch2RtcmEpoch(e, raw, &vars, OnSingalConvert2RtcmQx, [&](const utils::Error& err) { errs.push_back(err.Msg()); });
  EXPECT_EQ(errs, (std::vector<std::string>{"计算粗略范围值异常"}));
  EXPECT_EQ(raw.TOW, 302400000u);
  RtcmRawMsmObs* gps = raw.GetObs(SYS_GPS);
  ASSERT_NE(gps, nullptr);
  EXPECT_EQ(gps->Header.StaID, 9);
  // 9 had no rough range: reported, and holds no values
  EXPECT_EQ(gps->ExtractSats(), (std::vector<uint8_t>{1, 64}));
  RtcmRawObsSat* s1 = gps->GetSatObs(1);
  EXPECT_EQ(s1->ExtractSigs(), (std::vector<uint8_t>{2, 16}));
  EXPECT_NEAR(s1->GetPsPng(2), r, 1e-6);
  EXPECT_NEAR(s1->GetPsPng(16), r + 1, 1e-6);
  EXPECT_NEAR(s1->GetPhPng(SYS_GPS, 2), r / wl1, 1e-6);
  EXPECT_EQ(s1->GetPhPng(SYS_GPS, 16), 0.0);  // no phase made up
  EXPECT_EQ(s1->LkTV[1], LockTime2Indicator(5000));
  EXPECT_EQ(s1->Cnr[1], 41.0f);
  EXPECT_EQ(raw.GetObs(SYS_W > 6 ? 0 : SYS_W), nullptr);
  RtcmRawObsSat* b30 = raw.GetObs(SYS_BDS)->GetSatObs(30);
  EXPECT_EQ(b30->ExtractSigs(), (std::vector<uint8_t>{31}));
  EXPECT_NEAR(b30->GetPsPng(31), r + 2, 1e-6);

  // MSM7 records take the extended lock-time indicator
  RtcmRawObsEpoch raw7;
  raw7.MsmType = 7;
  GnssSvEpoch2RtcmEpoch(e, raw7, &vars, nullptr, nullptr);
  EXPECT_EQ(raw7.GetObs(SYS_GPS)->GetSatObs(1)->LkTV[1], LockTime2IndicatorMsm7(5000));
  EXPECT_EQ(raw7.GetObs(SYS_GPS)->GetSatObs(1)->MsmType, 7);
}

// decoded fixture epochs -> raw epoch -> MSM4 frames -> decoded again: the
// same satellites and values, and CopyRoughR carries the rough ranges
TEST(SvRtcmConvert, ReEncodedEpochDecodesToTheSameValues) {
  auto bytes = svfix::BuildRtcmFixture();
  GnssSVEpochRtcmDecoder d;
  d.CopyRoughR = true;
  std::vector<std::unique_ptr<GnssSVEpoch>> eps;
  d.OnEpochFunc = [&](GnssSVEpoch& e, int) { eps.push_back(e.Clone()); };
  d.InputBuf(bytes);
  d.InputDone();
  ASSERT_EQ(eps.size(), size_t(svfix::kEpochs));
  GnssSVObs* g3 = eps[0]->GetRawObs(SYS_GPS, 3);
  ASSERT_NE(g3, nullptr);
  EXPECT_NE(g3->RoughR, 0.0);
  EXPECT_NEAR(g3->RoughR, g3->PsRngV[0], 293);
  EXPECT_EQ(eps[0]->GetRawObs(SYS_GAL, 7)->RoughPRR, -407);

  RtcmObsVars vars;
  std::vector<uint8_t> again;
  for (auto& e : eps) {
    RtcmRawObsEpoch raw;
    raw.MsmType = 4;
    int errs = 0;
    GnssSvEpoch2RtcmEpoch(*e, raw, &vars, nullptr, [&](const utils::Error&) { ++errs; });
    EXPECT_EQ(errs, 0);
    const std::pair<uint8_t, uint16_t> msgs[] = {{SYS_GPS, 1074}, {SYS_GLO, 1084}, {SYS_GAL, 1094}, {SYS_BDS, 1124}};
    for (const auto& [sys, id] : msgs) {
      RtcmRawMsmObs* set = raw.GetObs(sys);
      ASSERT_NE(set, nullptr) << int(sys);
      set->Header.MsgID = id;
      RtcmRawMsm4 m;
      ASSERT_TRUE(m.CopyFromObsWhole(*set, sys == SYS_BDS));
      utils::BytesBuilder b;
      ASSERT_FALSE(m.EncodeMsm(b, 0).second);
      auto v = b.Bytes();
      again.insert(again.end(), v.begin(), v.end());
    }
  }
  GnssSVEpochRtcmDecoder d2;
  std::vector<std::unique_ptr<GnssSVEpoch>> back;
  d2.OnEpochFunc = [&](GnssSVEpoch& e, int) { back.push_back(e.Clone()); };
  d2.InputBuf(again);
  ASSERT_EQ(back.size(), eps.size());
  for (size_t k = 0; k < eps.size(); ++k) {
    EXPECT_EQ(back[k]->TOW, eps[k]->TOW);
    int n = 0;
    eps[k]->Range([&](uint8_t sys, GnssSVObs& o) {
      if (sys == SYS_SBS) return true;  // not re-sent here
      GnssSVObs* b = back[k]->GetRawObs(sys, o.Satid);
      EXPECT_NE(b, nullptr) << o.GetPrnCode();
      if (!b) return true;
      for (size_t i = 0; i < 32; ++i) {
        if (!o.IsSignalValidIdx(int(i))) continue;
        ++n;
        // MSM4 has coarser fine fields than MSM7 (Galileo came as MSM7)
        EXPECT_NEAR(b->PsRngV[i], o.PsRngV[i], 0.01) << o.GetPrnCode() << " " << i + 1;
        EXPECT_NEAR(b->PhRngV[i], o.PhRngV[i], 0.003) << o.GetPrnCode() << " " << i + 1;
        if (o.PhRngV[i] == 0) {
          EXPECT_EQ(b->PhRngV[i], 0.0) << o.GetPrnCode();
        }
        EXPECT_NEAR(b->Cnr[i], o.Cnr[i], 0.5);
      }
      return true;
    });
    EXPECT_EQ(n, 21);  // SBAS left out
  }
}

}  // namespace

#include "gnss/GnssStation.h"
#include "sv_stream_frames.h"
#include "test_services.h"

namespace {

void Feed(GnssSVEpochRtcmDecoder& d, ByteSpan f) { d.InputBuf(f); }

TEST(SvStreamInfo, StationBiasChannelAndEphemerisFrames) {
  GnssSVEpochRtcmDecoder d;
  EXPECT_TRUE(d.StreamInfo().EphemerisRefTime().IsZero());
  Feed(d, svframes::Sta1006(2401, -4467074.3577, 2683011.9038, -3667008.2845, 1.25));
  Gnss1033Rec r;
  r.StaId = 2401;
  r.AntennaDescriptor = "LEIAR25.R3      NONE";
  r.AntennaSerialNumber = "09330026";
  r.ReceiverTypeDescriptor = "TRIMBLE NETR9";
  r.ReceiverFirmwareVersion = "5.33";
  r.ReceiverSerialNumber = "5212K83350";
  utils::BytesBuilder b;
  EncodeRtcm1033_ALL(r, b, 0);
  Feed(d, b.Bytes());
  Feed(d, svframes::Glo1230(0xA, {953, -75}));
  Feed(d, svframes::Glo1020(9, -7));
  Feed(d, svframes::Eph1019(976, 345600));  // 10 bits: week 2000 is the cycle nearest now
  // an ephemeris before the first epoch waits for it; a stream that ends
  // without one takes its ephemerides as they read
  d.InputDone();
  const GnssSVStreamInfo& i = d.StreamInfo();
  EXPECT_TRUE(i.HasStation);
  EXPECT_EQ(i.StaID, 2401);
  EXPECT_NEAR(i.Pos[0], -4467074.3577, 1e-9);
  EXPECT_NEAR(i.Pos[2], -3667008.2845, 1e-9);
  EXPECT_NEAR(i.AntHeight, 1.25, 1e-9);
  EXPECT_EQ(i.RecType, "TRIMBLE NETR9");
  EXPECT_EQ(i.AntType, "LEIAR25.R3      NONE");
  EXPECT_EQ(i.RecSerial, "5212K83350");
  EXPECT_EQ(i.GloBiasMask, 0xA);
  EXPECT_NEAR(i.GloBias[0], 19.06, 1e-9);
  EXPECT_NEAR(i.GloBias[2], -1.5, 1e-9);
  EXPECT_EQ(i.GloBias[1], 0.0);
  int ch = 0;
  EXPECT_TRUE(i.GloChannelOf(9, ch));
  EXPECT_EQ(ch, -7);
  EXPECT_FALSE(i.GloChannelOf(10, ch));
  EXPECT_EQ(i.GpsWeek, 2000);
  EXPECT_EQ(i.EphemerisRefTime(), Gpst2Time(2000, 345600));

  // an epoch keeps the version it saw; later frames make a new one
  Feed(d, svfix::BuildRtcmFixture());
  d.InputDone();
  std::unique_ptr<GnssSVEpoch> got;
  d.OnEpochFunc = [&](GnssSVEpoch& e, int) { got = e.Clone(); };
  Feed(d, svfix::BuildRtcmFixture());
  d.InputDone();
  ASSERT_TRUE(got && got->Stream);
  EXPECT_TRUE(got->DopplerIsRate);
  Feed(d, svframes::Sta1006(2402, 1, 2, 3, 0));
  Feed(d, svframes::Eph1045(1000, 3600));   // Galileo's week wins: 1000 + 1024
  Feed(d, svframes::Eph1042(700, 80000));   // BDS: 700 + 1356
  Feed(d, svframes::Eph1044(977, 0));       // a later 10-bit week does not replace the first
  EXPECT_EQ(got->Stream->StaID, 2401);
  EXPECT_EQ(d.StreamInfo().StaID, 2402);
  EXPECT_EQ(d.StreamInfo().GalWeek, 2024);
  EXPECT_EQ(d.StreamInfo().BdsWeek, 2056);
  EXPECT_EQ(d.StreamInfo().GpsWeek, 2000);
  // Galileo's came after the epoch: that epoch's time of week in the week sent
  EXPECT_EQ(d.StreamInfo().EphemerisRefTime(), Gpst2Time(2024, d.Epoch().TOW / 1000.0));
  // short frames change nothing
  GnssSVStreamInfo s;
  auto cut = svframes::Sta1006(5, 1, 2, 3, 4);
  cut.resize(12);
  EXPECT_FALSE(GnssSvStreamInfoFromRtcm(s, 1006, ByteSpan(cut.data(), cut.size())));
  EXPECT_FALSE(s.HasStation);
}

// The antenna texts of the fullest descriptor message (1033, then 1008,
// then 1007) with its station id, and GLONASS channels from the extended
// satellite information of MSM5 and MSM7.
TEST(SvStreamInfo, DescriptorsAndMsmChannels) {
  auto descriptor = [](uint16_t id, uint16_t sta, const std::string& ant, const std::string& serial) {
    gnsstest::BitWriter w;
    w.Put(id, 12);
    w.Put(sta, 12);
    w.Put(ant.size(), 8);
    for (char c : ant) w.Put(uint8_t(c), 8);
    w.Put(0, 8);  // setup id
    if (id == 1008) {
      w.Put(serial.size(), 8);
      for (char c : serial) w.Put(uint8_t(c), 8);
    }
    return gnsstest::Frame(w.Bytes());
  };
  GnssSVStreamInfo s;
  auto feed = [&](const std::vector<uint8_t>& f) {
    return GnssSvStreamInfoFromRtcm(s, uint16_t((f[3] << 4) | (f[4] >> 4)), ByteSpan(f.data(), f.size()));
  };
  EXPECT_TRUE(feed(descriptor(1007, 278, "ABC", "")));
  EXPECT_EQ(s.AntType, "ABC");
  EXPECT_EQ(s.DescStaID, 278);
  EXPECT_TRUE(feed(descriptor(1008, 278, "GPPNULLANTENNA", "77")));
  EXPECT_EQ(s.AntType, "GPPNULLANTENNA");
  EXPECT_EQ(s.AntSerial, "77");
  Gnss1033Rec r;
  r.StaId = 279;
  r.AntennaDescriptor = "LEIAR25.R3 LEIT";
  r.AntennaSerialNumber = "09330026";
  utils::BytesBuilder b;
  EncodeRtcm1033_ALL(r, b, 0);
  const auto f1033 = std::vector<uint8_t>(b.Bytes().begin(), b.Bytes().end());
  EXPECT_TRUE(feed(f1033));
  EXPECT_TRUE(feed(descriptor(1007, 280, "OTHER", "")));
  EXPECT_EQ(s.AntType, "LEIAR25.R3 LEIT") << "a 1033 is not replaced by a 1007";
  EXPECT_EQ(s.DescStaID, 279);
  EXPECT_EQ(RinexMarkerName(s, "file"), "279");
  s.HasStation = true;
  s.StaID = 2401;
  EXPECT_EQ(RinexMarkerName(s, "file"), "2401");
  s.StaID = 0;
  s.DescStaID = 0;
  EXPECT_EQ(RinexMarkerName(s, "file"), "file");
  EXPECT_EQ(RinexMarkerName(s, ""), "0");

  // R03 channel +5, R09 unknown (15), as MSM7 sends them
  gnsstest::MsmFields m;
  m.kind = 7;
  m.msgId = 1087;
  m.sats = {3, 9};
  m.sigs = {2};
  m.cells = {1, 1};
  m.roughMs = {68, 69};
  m.exInfo = {12, 15};
  m.roughMod = {0, 0};
  m.rate = {100, 200};
  m.pr = {1, 2};
  m.ph = {3, 4};
  m.lock = {500, 500};
  m.half = {0, 0};
  m.cnr = {600, 600};
  m.rr = {0, 0};
  const auto f = gnsstest::MsmFrame(m);
  GnssSVStreamInfo g;
  EXPECT_TRUE(GnssSvStreamInfoFromRtcm(g, 1087, ByteSpan(f.data(), f.size())));
  int ch = 0;
  EXPECT_TRUE(g.GloChannelOf(3, ch));
  EXPECT_EQ(ch, 5);
  EXPECT_FALSE(g.GloChannelOf(9, ch));
}

// weeks that would date a recording after the clock are not the stream's
TEST(SvStreamInfo, NoEphemerisWeekLiesInTheFuture) {
  const int now = ToGPSTime(Time()).first;
  struct Case {
    std::vector<uint8_t> frame;
    uint16_t id;
    int gal, bds, gps;  // the weeks read
  };
  const int old10 = (now - 600) % 1024;  // nearest cycle: the next one
  const Case cases[] = {
      {svframes::Eph1019(old10, 3600), 1019, 0, 0, now - 600},
      {svframes::Eph1019(now % 1024, 3600), 1019, 0, 0, now},
      {svframes::Eph1044((now - 100) % 1024, 3600), 1044, 0, 0, now - 100},
      // the GPS week sent as Galileo's: 1024 weeks ahead
      {svframes::Eph1045(now - 20, 3600), 1045, 0, 0, 0},
      {svframes::Eph1045(now - 1024 - 20, 3600), 1045, now - 20, 0, 0},
      {svframes::Eph1042(now, 3600), 1042, 0, 0, 0},
      {svframes::Eph1042(now - 1356, 3600), 1042, 0, now, 0},
  };
  for (const Case& c : cases) {
    GnssSVStreamInfo i;
    (void)GnssSvStreamInfoFromRtcm(i, c.id, ByteSpan(c.frame.data(), c.frame.size()));
    EXPECT_EQ(i.GalWeek, c.gal) << c.id;
    EXPECT_EQ(i.BdsWeek, c.bds) << c.id;
    EXPECT_EQ(i.GpsWeek, c.gps) << c.id;
  }
}

// An ephemeris whose toe lies across a week's turn from the epoch it came
// with is sent by some with the week it was sent in, by others with its
// toe's: it dates the stream only when no ephemeris whose toe lies in its
// epoch's week does (both readings agree there), and alone by the week sent.
// GPS week 2010 began 2018-07-15 00:00:00 GPS.
TEST(SvStreamInfo, EphemeridesAcrossTheWeeksTurnDateOnlyWhenNothingSurerDoes) {
  struct Sent {
    uint16_t id;
    std::vector<uint8_t> frame;
    int64_t towMs;  // GPS ms of week of the epoch it came with
  };
  struct Case {
    const char* name;
    std::vector<Sent> sent;
    int week;     // GPS week of the date
    double sow;   // and its seconds of week
    bool across;  // the date rests on an ephemeris across the turn
  };
  const Case cases[] = {
      {"Galileo of the last hour with its toe's week 30 s after the turn, then GPS of the new week",
       {{1045, svframes::Eph1045(2009 - 1024, 603600), 30000}, {1019, svframes::Eph1019(2010 % 1024, 0), 60000}},
       2010,
       60,
       false},
      {"BDS of the last minutes 20 s after the turn, then GPS of the new week",
       {{1042, svframes::Eph1042(2009 - 1356, 604000), 20000}, {1019, svframes::Eph1019(2010 % 1024, 0), 40000}},
       2010,
       40,
       false},
      {"Galileo as sent after the turn, then GPS in its epoch's week",
       {{1045, svframes::Eph1045(2010 - 1024, 604200), 100000}, {1019, svframes::Eph1019(2010 % 1024, 7200), 200000}},
       2010,
       200,
       false},
      {"a later Galileo in its epoch's week replaces one across",
       {{1045, svframes::Eph1045(2009 - 1024, 603600), 30000}, {1045, svframes::Eph1045(2010 - 1024, 3600), 3000000}},
       2010,
       3000,
       false},
      {"GPS in its epoch's week", {{1019, svframes::Eph1019(2010 % 1024, 7200), 300000}}, 2010, 300, false},
      {"alone: the week sent", {{1045, svframes::Eph1045(2010 - 1024, 604200), 100000}}, 2010, 100, true},
      {"two across that agree only as sent",
       {{1019, svframes::Eph1019(2009 % 1024, 0), 604300000}, {1045, svframes::Eph1045(2010 - 1024, 604200), 100000}},
       2010,
       100,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GnssSVStreamInfo i;
    for (const Sent& s : c.sent)
      EXPECT_TRUE(GnssSvStreamInfoFromRtcm(i, s.id, ByteSpan(s.frame.data(), s.frame.size()), s.towMs));
    const Time t = i.EphemerisRefTime();
    EXPECT_EQ(DecodeGpsTime(t).first, c.week);
    EXPECT_EQ(DecodeGpsTime(t).second, c.sow);
    EXPECT_EQ(i.EphemerisDateAcross(), c.across);
  }
}

// the ephemerides of real streams, each type read alone, agree on the week
TEST(SvStreamInfo, RealEphemeridesAgreeOnTheWeek) {
  const std::string dir = testsupport::SharedData("rtcm/captures/");
  REQUIRE_SHARED_DATA(dir + "str24-mount-stromlo/dropped-packets-STR24.rtcm3", dir + "idd2023229c.rtc",
                      dir + "rtcm3.2.log", dir + "RTCM3EPH01.dat");
  struct Case {
    const char* file;
    int week;  // GPS week of the recording
  };
  // STR24: 2018-07-12; RTCM3EPH01: 2019-02; rtcm3.2: 2016-04 (its Galileo field holds the GPS week); the SSR stream: 2023-08-17
  for (const Case& c : {Case{"str24-mount-stromlo/dropped-packets-STR24.rtcm3", 2009}, Case{"idd2023229c.rtc", 2276},
                        Case{"rtcm3.2.log", 1891}, Case{"RTCM3EPH01.dat", 2039}}) {
    std::ifstream f(dir + c.file, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::map<int, std::set<int>> weeks;  // message -> GPS weeks
    Rtcm3RawBufDecoder framer;
    framer.OutputWarning = false;
    framer.OnRtcmBuf = [&](ByteSpan fr) {
      GnssSVStreamInfo one;
      const uint16_t id = uint16_t(GetRtcmMsgId(fr, 24));
      if (!GnssSvStreamInfoFromRtcm(one, id, fr)) return;
      const int w = one.GalWeek ? one.GalWeek : one.BdsWeek ? one.BdsWeek : one.GpsWeek;
      if (w) weeks[id].insert(w);
    };
    framer.InputBuf(ByteSpan(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
    EXPECT_GE(weeks.size(), 2u) << c.file;
    for (const auto& [id, ws] : weeks)
      for (int w : ws) EXPECT_NEAR(w, c.week, 1) << c.file << " " << id;
  }
}

// Every MSM of real streams (MSM4 of a CORS, MSM7 of a receiver) goes into
// the epoch as the cell-by-cell conversion puts it, bit for bit, with and
// without the BDS signal hook: the fast walk over the cells drops nothing,
// keeps every value's arithmetic and every signal's own wavelength.
TEST(SvRtcmDecoder, MessagesFillTheEpochAsTheirCellsSay) {
  const std::string dir = testsupport::SharedData("rtcm/captures/");
  REQUIRE_SHARED_DATA(dir + "str24-mount-stromlo/dropped-packets-STR24.rtcm3", dir + "pygpsdata-rtcm3.log");
  for (const char* file : {"str24-mount-stromlo/dropped-packets-STR24.rtcm3", "pygpsdata-rtcm3.log"}) {
    std::ifstream f(dir + file, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    int msgs = 0;
    Rtcm3RawBufDecoder framer;
    framer.OutputWarning = false;
    framer.OnRtcmBuf = [&](ByteSpan fr) {
      const uint16_t id = uint16_t(GetRtcmMsgId(fr, 24));
      std::unique_ptr<RtcmRawMsmBase> msm;
      if (id % 10 == 4 && id >= 1074 && id <= 1124) msm = std::make_unique<RtcmRawMsm4>();
      else if (id % 10 == 7 && id >= 1077 && id <= 1127) msm = std::make_unique<RtcmRawMsm7>();
      if (!msm || msm->DecodeMsm(fr)) return;
      ++msgs;
      for (const SvSignConvertFunc& hook : {SvSignConvertFunc(), SvSignConvertFunc(OnSingalConvertFromRtcm)}) {
        GnssSVEpoch fast, want;
        GnssSvEpochFromRtcmMsm(fast, *msm, true, hook);
        const RtcmRawMsm& any = *msm;  // the virtual walk, one call per cell
        any.RangeObs([&](const RtcmRawSatSigObs& c) {
          GnssSVSignal s;
          GnssSvSignalFromRtcmRawSatSigObs(c, s, hook);
          if (s.SigId == 0 || s.SigId > 32 || s.SatId == 0) return;
          want.CheckGetRawObs(c.NaviSys, c.SatId)->SetSignal(s);
          want.SetRoughR(c.NaviSys, c.SatId, c.RoughRR, c.RoughPRR);
        });
        int sats = 0;
        want.Range([&](uint8_t sys, GnssSVObs& w) {
          ++sats;
          const GnssSVObs* got = fast.GetRawObs(sys, w.Satid);
          EXPECT_TRUE(got && std::memcmp(static_cast<const void*>(got), static_cast<const void*>(&w), sizeof w) == 0)
              << file << " " << id << " " << w.GetPrnCode();
          return true;
        });
        int fastSats = 0;
        fast.Range([&](uint8_t, GnssSVObs&) { return ++fastSats, true; });
        EXPECT_EQ(fastSats, sats) << file << " " << id;
      }
    };
    framer.InputBuf(ByteSpan(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
    EXPECT_GT(msgs, 500) << file;
  }
}

}  // namespace
