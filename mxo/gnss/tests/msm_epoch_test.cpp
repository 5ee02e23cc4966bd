// Epoch assembly and storage of decoded MSMs, their texts and their MSM4/MSM7
// re-encoding, on frames written field by field and on real captures.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmMsmEncode.h"
#include "gnss/RtcmMsmEpoch.h"
#include "gnss/RtcmRawMsm.h"
#include "msm_epoch_support.h"
#include "test_services.h"

using namespace gnss;
using namespace gnsstest;

namespace {

const Time kRef = Utc(2024, 3, 6, 0, 0, 0);  // Wednesday: TOW 345600 s is Thursday 00:00

// s.epoch is taken as the GPS time of week and sent in the system's own form
std::shared_ptr<RtcmMsm> Msg(Msm4Spec s) {
  uint8_t sys = GetNaviSysByMsmId(s.msgId);
  if (sys == SYS_BDS) s.epoch -= 14000;
  if (sys == SYS_GLO) {
    uint32_t t = (s.epoch + 10782000) % 604800000;
    s.epoch = ((t / 86400000) << 27) | (t % 86400000);
  }
  return DecodedMsm(Msm4Frame(s), kRef);
}

struct Collector {
  std::vector<std::shared_ptr<RtcmMsmEpoch>> epochs;
  RtcmMsmEpochInput in;
  Collector() {
    in.OnRtcmMsmEpochEnd = [this](std::shared_ptr<RtcmMsmEpoch> e) { epochs.push_back(std::move(e)); };
  }
};

std::vector<std::vector<uint8_t>> FramesOf(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::vector<uint8_t>> out;
  Rtcm3RawBufDecoder d;
  d.OutputWarning = false;
  d.OnRtcmBuf = [&](ByteSpan fr) { out.emplace_back(fr.begin(), fr.end()); };
  d.InputBuf(bytes);
  return out;
}

}  // namespace

// The multiple message bit, a new time and Close end an epoch; a rejected or
// zero-time message never does.
TEST(RtcmMsmEpochInput, EndsEpochsOnTheLastMessageANewTimeOrClose) {
  {
    Collector c;
    std::vector<bool> r;
    for (int sync : {1, 1, 0}) r.push_back(c.in.InputMsm(Msg({.msgId = sync ? 1074 : 1124, .sync = sync})));
    EXPECT_EQ(r, (std::vector<bool>{false, false, true}));
    ASSERT_EQ(c.epochs.size(), 1u);
    EXPECT_EQ(c.epochs[0]->Count(), 3);
    EXPECT_EQ(c.epochs[0]->EpochTime.UnixSec(), Utc(2024, 3, 7).UnixSec());
    EXPECT_EQ(c.epochs[0]->TOW, 345600000u);
  }
  {
    // a new time after a message announcing more: the old epoch first
    Collector c;
    EXPECT_FALSE(c.in.InputMsm(Msg({.sync = 1})));
    EXPECT_FALSE(c.in.InputMsm(Msg({.epoch = 345601000, .sync = 1})));
    ASSERT_EQ(c.epochs.size(), 1u);
    EXPECT_EQ(c.epochs[0]->TOW, 345600000u);
    c.in.Close();
    ASSERT_EQ(c.epochs.size(), 2u);
    EXPECT_EQ(c.epochs[1]->TOW, 345601000u);
    EXPECT_EQ(c.epochs[1]->Count(), 1);
  }
  {
    Collector c;
    auto z = Msg({.epoch = 345601000, .sync = 1});
    z->MsmTime = Time();
    c.in.InputMsm(Msg({.sync = 1}));
    c.in.InputMsm(z);
    EXPECT_TRUE(c.epochs.empty());
    EXPECT_TRUE(c.in.InputMsm(Msg({.sync = 0})));
    ASSERT_EQ(c.epochs.size(), 1u);
    EXPECT_EQ(c.epochs[0]->Count(), 3);
  }
  {
    // the filter: a rejected last message still ends the epoch; an epoch
    // without messages is never reported, at Close neither
    Collector c;
    c.in.InputMsm(Msg({.sync = 1}));
    EXPECT_TRUE(c.in.InputMsm(Msg({.sync = 0}), [] { return false; }));
    ASSERT_EQ(c.epochs.size(), 1u);
    EXPECT_EQ(c.epochs[0]->Count(), 1);
    EXPECT_TRUE(c.in.InputMsm(Msg({.sync = 0}), [] { return false; }));
    EXPECT_EQ(c.epochs.size(), 1u);
    c.in.InputMsm(Msg({.sync = 1}), [] { return false; });
    c.in.Close();
    EXPECT_EQ(c.epochs.size(), 1u);
    c.in.Close();
    EXPECT_EQ(c.epochs.size(), 1u);
  }
}

TEST(RtcmMsmEpoch, VisitsSystemsInOrderAndListsSatellites) {
  RtcmMsmEpoch e;
  // GLONASS first: its header has no time of week
  e.AddObs(Msg({.msgId = 1084, .sats = {3}}));
  e.AddObs(Msg({.msgId = 1094, .sats = {11}}));
  e.AddObs(Msg({.msgId = 1074, .sats = {5}}));
  e.AddObs(Msg({.msgId = 1104, .sats = {20}}));
  e.AddObs(Msg({.msgId = 1124, .sats = {12}}));
  e.AddObs(Msg({.msgId = 1114, .sats = {2}}));
  e.AddObs(Msg({.msgId = 1074, .sats = {5, 7}, .sigs = {2}}));
  EXPECT_EQ(e.TOW, 0u);
  EXPECT_EQ(e.Count(), 7);
  std::vector<int> order;
  EXPECT_EQ(e.Foreach([&](uint8_t, RtcmMsm& m) { order.push_back(m.Header->MsgId * 10 + m.Header->SatN); }), 6);
  EXPECT_EQ(order, (std::vector<int>{11241, 10741, 10742, 10941, 10841, 11141}));
  EXPECT_EQ(e.SatIDList(), "C12,E11,G05,G07,J02,R03");
  EXPECT_EQ(e.SatNumString(), "C:1 1; G:3 2; E:1 1; R:1 1; J:1 1; ");

  RtcmMsmEpoch counts;
  std::vector<int> bds12, bds10, gps9;
  for (int i = 1; i <= 12; ++i) bds12.push_back(i);
  for (int i = 20; i < 30; ++i) bds10.push_back(i);
  for (int i = 1; i <= 9; ++i) gps9.push_back(i);
  counts.AddObs(Msg({.msgId = 1124, .sats = bds12, .sigs = {2}}));
  counts.AddObs(Msg({.msgId = 1124, .sats = bds10, .sigs = {2}}));
  counts.AddObs(Msg({.msgId = 1074, .sats = gps9, .sigs = {2}}));
  EXPECT_EQ(counts.SatNumString(), "C:22 2; G:9 1; ");
  EXPECT_EQ(RtcmMsmEpoch().SatNumString(), "");
}

// The record holds the visited frames and reads back into the same epoch;
// what is not a whole intact frame is skipped and counted.
TEST(RtcmMsmEpoch, SavesAndLoadsItsFrames) {
  RtcmMsmEpoch e;
  e.AddObs(Msg({.msgId = 1074, .sync = 1}));
  e.AddObs(Msg({.msgId = 1104, .sync = 1}));  // SBAS: held, not saved
  e.AddObs(Msg({.msgId = 1094, .sync = 1, .sats = {4, 9, 30}}));
  e.AddObs(Msg({.msgId = 1124, .sync = 0, .sats = {12}}));
  utils::BytesBuilder b;
  e.Save2Bytes(b);
  auto rec = b.CloneBuf();
  ASSERT_GT(rec.size(), 9u);
  EXPECT_EQ(utils::Int64_FromBEBytes(utils::ByteSpan(rec.data(), 8)), Utc(2024, 3, 7).UnixSec());
  EXPECT_EQ(rec[8], 3);
  EXPECT_EQ(e.SaveToHexString(), HexUpper(rec, ""));

  RtcmMsmEpoch back;
  int skipped = 0;
  ASSERT_FALSE(back.LoadFromBuf(rec, &skipped));
  EXPECT_EQ(skipped, 0);
  EXPECT_EQ(back.Count(), 3);
  EXPECT_EQ(back.SatIDList(), "C12,E04,E09,E30,G01,G05");
  EXPECT_EQ(back.EpochTime.UnixSec(), e.EpochTime.UnixSec());
  EXPECT_EQ(back.ToSNRString(), e.ToSNRString());
  utils::BytesBuilder again;
  back.Save2Bytes(again);
  EXPECT_EQ(again.CloneBuf(), rec);

  // a file holds the same bytes
  testsupport::TempDir dir;
  std::string path = (dir.path() / "epoch.bin").string();
  ASSERT_FALSE(e.SaveToFile(path));
  EXPECT_EQ(Slurp(path), std::string(rec.begin(), rec.end()));
  EXPECT_TRUE(e.SaveToFile((dir.path() / "no" / "such" / "epoch.bin").string()));

  // without frames: the 8 time bytes alone, which do not load
  RtcmMsmEpoch bare;
  bare.AddObs(Msg({}))->RawBuf.clear();
  utils::BytesBuilder bb;
  bare.Save2Bytes(bb);
  EXPECT_EQ(bb.Len(), 8);
  RtcmMsmEpoch none;
  auto err = none.LoadFromBuf(bb.Bytes());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Msg(), "EOF");

  // a time no epoch can have is refused
  auto far = rec;
  far[0] = 0x7F;
  RtcmMsmEpoch bad0;
  EXPECT_EQ(bad0.LoadFromBuf(far).Msg().rfind("epoch record time ", 0), 0u);
  EXPECT_EQ(bad0.Count(), 0);

  // a cut record keeps what it read; a damaged frame is skipped
  RtcmMsmEpoch cut;
  EXPECT_TRUE(cut.LoadFromBuf(utils::ByteSpan(rec.data(), rec.size() - 5)));
  EXPECT_EQ(cut.Count(), 2);
  auto bad = rec;
  bad[8 + 1 + 2 + 10] ^= 0x40;  // inside the first frame's payload
  RtcmMsmEpoch damaged;
  skipped = 0;
  EXPECT_FALSE(damaged.LoadFromBuf(bad, &skipped));
  EXPECT_EQ(skipped, 1);
  EXPECT_EQ(damaged.Count(), 2);
}

// A count byte holds 255: a larger epoch keeps its first 255 frames and the
// record stays readable.
TEST(RtcmMsmEpoch, RecordOfMoreThan255FramesKeepsTheFirst255) {
  LogScope ls;
  RtcmMsmEpoch e;
  for (int i = 0; i < 300; ++i) e.AddObs(Msg({.msgId = 1074, .sync = 1, .sats = {1 + i % 60}}));
  utils::BytesBuilder b;
  e.Save2Bytes(b);
  EXPECT_EQ(b.Byte(8), 255);
  RtcmMsmEpoch back;
  int skipped = 0;
  ASSERT_FALSE(back.LoadFromBuf(b.Bytes(), &skipped));
  EXPECT_EQ(back.Count(), 255);
  EXPECT_EQ(skipped, 0);
  auto lines = ls.log->Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().text.find("45 more left out"), std::string::npos);
}

// RINEX 3 lines: C, L, D, S per listed signal in 16 columns each, blanks for
// a missing signal, Doppler with the RINEX sign, LLI on a new lock and a
// half cycle.
TEST(RtcmMsmText, RinexLinesFollowTheHeaderLists) {
  RinexHeader h;
  h.GHeader = {2, 16, 22};
  h.CHeader = {2};
  h.JHeader = {2};
  RtcmMsmEpoch e;
  e.AddObs(Msg({.msgId = 1074, .sats = {1, 5}, .sigs = {2, 16}}));
  e.AddObs(Msg({.msgId = 1124, .sats = {12}, .sigs = {2}, .lock = 0, .half = 1}));
  e.AddObs(Msg({.msgId = 1114, .sats = {3}, .sigs = {2}}));
  e.AddObs(Msg({.msgId = 1094, .sats = {3}, .sigs = {2}}));  // Galileo has no list here
  auto [n, text] = e.ToRinex3String(h);
  EXPECT_EQ(n, 4);
  // appended to a text, the same lines follow what it held
  std::string after = "> epoch\n";
  EXPECT_EQ(e.WriteRinex3String(h, after), 4);
  EXPECT_EQ(after, "> epoch\n" + text);
  std::vector<std::string> lines;
  for (size_t p = 0, q; (q = text.find('\n', p)) != std::string::npos; p = q + 1) lines.push_back(text.substr(p, q - p));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(0, 3), "C12");
  EXPECT_EQ(lines[1].substr(0, 3), "G01");
  EXPECT_EQ(lines[3].substr(0, 3), "J03");
  // trailing blank fields are cut: C12 ends with its CNR, G01 with signal 16's CNR
  EXPECT_EQ(lines[0].size(), 3u + 64u - 2);
  EXPECT_EQ(lines[1].size(), 3u + 128u - 2);
  // G01 signal 2: pseudorange of rough 70 ms + 100/1024 ms plus the fine part
  auto m = e.lstMap[SYS_GPS][0];
  double pr = m->ObsV[0]->PseV[0];
  EXPECT_NEAR(pr, (70 + 100 / 1024.0) * kCms + 1000 * kCms * std::ldexp(1.0, -24), 1e-6);
  char want[32];
  std::snprintf(want, sizeof want, "%14.3f", pr);
  EXPECT_EQ(lines[1].substr(3, 14), want);
  // no Doppler in MSM4: blanks; the listed signal 22 is absent: 64 blanks
  EXPECT_EQ(lines[1].substr(3 + 32, 16), std::string(16, ' '));
  EXPECT_EQ(lines[1].find_last_not_of(' '), lines[1].size() - 1);
  // LLI: bit 0 for the lock indicator 0, bit 1 for the half cycle
  EXPECT_EQ(lines[0][3 + 16 + 14], '3');
  EXPECT_EQ(lines[1][3 + 16 + 14], ' ');
  // without a signal strength the line ends at the phase's LLI digit
  RtcmMsmEpoch noCnr;
  noCnr.AddObs(Msg({.msgId = 1124, .sats = {12}, .sigs = {2}, .cnr0 = 0, .lock = 0, .half = 1}));
  auto [nc, tc] = noCnr.ToRinex3String(h);
  ASSERT_EQ(nc, 1);
  EXPECT_EQ(tc.size(), 3u + 16 + 15 + 1);
  EXPECT_EQ(tc.substr(tc.size() - 2), "3\n");

  // MSM7 with a phase-range rate: the Doppler is written negated
  MsmFields f = Msm7Fields({.rate = -500, .rr = 2500, .cnr = 700});
  RtcmMsmEpoch e7;
  e7.AddObs(DecodedMsm(MsmFrame(f), kRef));
  RinexHeader h7;
  h7.GHeader = {2};
  auto [n7, t7] = e7.ToRinex3String(h7);
  ASSERT_EQ(n7, 1);
  double dop = (-500 + 0.25) / (CLIGHT / FREQ_L1);
  std::snprintf(want, sizeof want, "%14.3f", -dop);
  EXPECT_EQ(t7.substr(3 + 32, 14), want);
  EXPECT_GT(-dop, 0);
  std::snprintf(want, sizeof want, "%14.3f", 700 * 0.0625);
  EXPECT_EQ(t7.substr(3 + 48, 14), want);
}

// Writing an epoch's lines holds no memory beyond the call on the thread
// that wrote them: a line buffer kept per thread stayed held on a pool's
// worker thread after the write pass and its writer had gone (reported as a
// leak of the writers' fuzz target). Measured on a thread of its own, the
// heap in use after the call is what it was before, the text freed.
TEST(RtcmMsmText, WritingLinesHoldsNoMemoryOnItsThread) {
  RinexHeader h;
  h.GHeader = {2, 3, 4, 8, 9, 10, 15, 16, 17, 22, 23, 24};
  RtcmMsmEpoch e;
  e.AddObs(Msg({.msgId = 1074, .sats = {1, 5, 7, 9, 12, 17}, .sigs = {2, 16, 22}}));
  ASSERT_EQ(e.ToRinex3String(h).first, 6);  // its observations computed here, once
  long best = LONG_MAX;
  for (int trial = 0; trial < 5; ++trial) {
    long held = 0;
    std::thread t([&] {
      // the thread's own allocator state is made before the count starts
      std::string warm(4096, 'w');
      warm.clear();
      warm.shrink_to_fit();
      const auto before = ::mallinfo2().uordblks;
      {
        // room made at once: small blocks freed stay counted in the thread's cache
        std::string text;
        text.reserve(1 << 16);
        (void)e.WriteRinex3String(h, text);
      }
      held = long(::mallinfo2().uordblks) - long(before);
    });
    t.join();
    best = std::min(best, held);
  }
  // other threads of the program may allocate meanwhile: the least of five
  // runs; the line buffer was 16 + 12 * 136 bytes
  EXPECT_LT(best, 512) << "bytes still held on the writing thread";
}

TEST(RtcmMsmText, MessageLinesAndDumps) {
  auto m = Msg({.msgId = 1074, .sats = {1}, .sigs = {2, 16}, .cells = {1, 0}});
  std::string s = m->String();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.substr(0, 4), "G01 ");
  EXPECT_EQ(s.back(), '\n');
  // the second signal is absent: its four values are 14 blanks each
  size_t c2 = s.find("C2L ");
  ASSERT_NE(c2, std::string::npos);
  EXPECT_EQ(s.substr(c2 + 4, 14), std::string(14, ' '));
  EXPECT_NE(s.find("L2L " + std::string(14, ' ') + " S2L " + std::string(14, ' ') + " D2L " + std::string(14, ' ')),
            std::string::npos);
  EXPECT_NE(s.find("S1C        40.000  D1C " + std::string(14, ' ') + "C2L"), std::string::npos);

  utils::BytesBuilder w;
  m->ToBNCString("STA1", w);
  EXPECT_EQ(w.String(), "STA1 " + s);
  utils::BytesBuilder w0;
  m->ToBNCString("", w0);
  EXPECT_EQ(w0.String(), s);

  std::string d = m->DetailString();
  EXPECT_EQ(d.substr(0, 8), "G01 RhR ");
  EXPECT_NE(d.find("1C(2): psrng:"), std::string::npos);
  EXPECT_NE(d.find("lkt:9, halfamb:0"), std::string::npos);
  EXPECT_NE(d.find("2L(16): psrng:" + std::string(14, ' ') + ", phrng:" + std::string(14, ' ')), std::string::npos);

  // a system without a table prints NN
  RtcmMsm none;
  none.ObsV.push_back(std::make_unique<Obs>());
  none.Header->SigN = 1;
  none.Header->Sigs[0] = 2;
  utils::BytesBuilder nb;
  none.ToString(nb);
  EXPECT_NE(nb.String().find("CNN "), std::string::npos);

  // the epoch dump: the week line, then the message lines
  RtcmMsmEpoch e;
  e.AddObs(m);
  std::string bnc = e.ToBNCString("X");
  EXPECT_EQ(bnc.rfind("> 2304 345600.0000000 ", 0), 0u) << bnc;
  EXPECT_NE(bnc.find("\nX G01 "), std::string::npos);
}

TEST(RtcmMsmText, SignalStrengthTexts) {
  RtcmMsmEpoch e;
  // GPS L1+L2, then L1+L5; one satellite without any strength
  e.AddObs(Msg({.msgId = 1074, .sats = {1, 3}, .sigs = {2, 16}, .cnr0 = 40}));
  e.AddObs(Msg({.msgId = 1074, .sats = {5, 7}, .sigs = {2, 22}, .cells = {1, 1, 0, 0}, .cnr0 = 30}));
  e.AddObs(Msg({.msgId = 1124, .sats = {12}, .sigs = {2}, .cnr0 = 20}));
  EXPECT_EQ(e.ToSimpleSNRString(),
            "BeiDou;B1;C12|20.00;\n"
            "GPS;L1,L2,L5;G01|40.00,41.00,0.00;G03|42.00,43.00,0.00;G05|30.00,0.00,31.00;G07|0.00,0.00,0.00;\n");
  EXPECT_EQ(e.ToJSONSNRString(),
            "{\"BeiDou\":{\"C12\":{\"B1\":\"20.00\"}},"
            "\"GPS\":{\"G01\":{\"L1\":\"40.00\",\"L2\":\"41.00\"},\"G03\":{\"L1\":\"42.00\",\"L2\":\"43.00\"},"
            "\"G05\":{\"L1\":\"30.00\",\"L5\":\"31.00\"},\"G07\":{}}}");
  EXPECT_EQ(e.ToSNRString(), "C12 B1 20.00 \nG01 L1 40.00 L2 41.00 \nG03 L1 42.00 L2 43.00 \n"
                             "G05 L1 30.00 L5 31.00 \nG07 L1 0.00 L5 0.00 \n");
  EXPECT_EQ(e.StatSNRNum(35), 2);
  EXPECT_EQ(e.StatSNRNum(25), 3);
  EXPECT_EQ(e.ToStatSNRString(35), "BeiDou:0\nGPS:2\n");
  utils::BytesBuilder b;
  e.lstMap[SYS_GPS][1]->WriteSimpleSNR(b);
  EXPECT_EQ(b.String(), "GPS;L1,L5;G05|30.00,31.00;G07|0.00,0.00;");
  EXPECT_EQ(RtcmMsmEpoch().ToJSONSNRString(), "");
}

// Field encoders: rounding, limits and invalid markers.
TEST(RtcmMsmEncode, FieldRules) {
  LogScope ls;
  struct Case {
    double v;
    uint32_t ms, mod;
    bool warn;
  } rough[] = {
      {0, 255, 0, false},
      {(70 + 100 / 1024.0) * kCms, 70, 100, false},
      {76446930.42, 255, 0, false},  // rounds to 255 ms: read back as absent
      {76447076.79, 255, 0, false},
      {76447076.80, 255, 0, true},
      {-1, 255, 0, true},
  };
  for (const auto& c : rough) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(MsmRoughIntField(c.v), c.ms);
    EXPECT_EQ(MsmRoughModField(c.v), c.mod);
    auto lines = ls.log->Take();
    EXPECT_EQ(!lines.empty(), c.warn);
    if (c.warn) EXPECT_EQ(lines[0].text.rfind("msm rough range overflow rrng=", 0), 0u);
  }
  EXPECT_EQ(MsmPsrngField(0, false), -16384);
  EXPECT_EQ(MsmPsrngField(0, true), 0);
  EXPECT_EQ(MsmPsrngField(1000 * kCms * std::ldexp(1.0, -24), true), 1000);
  EXPECT_TRUE(ls.log->Take().empty());
  EXPECT_EQ(MsmPsrngField(300, true), -16384);
  auto w = ls.log->Take();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].text, "msm fine pseudorange overflow psrng=300.000");
  EXPECT_EQ(w[0].lv, utils::kLevelWarn);
  EXPECT_EQ(MsmPsrngExField(-300, true), -524288);
  EXPECT_EQ(ls.log->Take().size(), 1u);
  EXPECT_EQ(MsmPsrngExField(-290, true), int32_t(std::floor(-290 / kCms * std::ldexp(1.0, 29) + 0.5)));
  EXPECT_EQ(MsmPhrngField(1171, true), int32_t(std::floor(1171 / kCms * std::ldexp(1.0, 29) + 0.5)));
  EXPECT_TRUE(ls.log->Take().empty());
  EXPECT_EQ(MsmPhrngField(-1171.5, true), -2097152);
  w = ls.log->Take();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].text, "msm fine phase-range overflow psrng=-1171.500");

  std::vector<uint8_t> buf(8, 0);
  double cnr[] = {45.5, 63.5, 0};
  EXPECT_EQ(Encode_msm_cnr(buf, 0, cnr, 3), 18);
  EXPECT_EQ(GetBitU64(buf, 0, 6), 46u);
  EXPECT_EQ(GetBitU64(buf, 6, 6), 0u);  // 64 wraps into the low 6 bits
  double ps[] = {0, 300};
  std::vector<uint8_t> pb(8, 0);
  EXPECT_EQ(Encode_msm_psrng(pb, 3, ps, 2), 33);
  EXPECT_EQ(GetBitI32(pb, 3, 15), -16384);
  EXPECT_EQ(GetBitI32(pb, 18, 15), -16384);
  ls.log->Take();
}

// A decoded MSM4 (MSM7) encodes back into its own message body; a whole
// millisecond field of 255 comes back with modulo 0.
TEST(RtcmMsmEncode, DecodedMessagesEncodeBackIntoTheirBodies) {
  LogScope ls;
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> want;  // the body expected back, empty: the frame's own
  };
  std::vector<Case> cases;
  cases.push_back({"GPS", Msm4Frame({.msgId = 1074, .sync = 1, .sats = {1, 5, 32}, .sigs = {2, 9, 16},
                                     .cells = {1, 1, 1, 0, 1, 0, 1, 0, 1}}), {}});
  cases.push_back({"GLONASS", Msm4Frame({.msgId = 1084, .epoch = (3u << 27) | 1234567u, .sats = {2, 24}}), {}});
  cases.push_back({"BDS", Msm4Frame({.msgId = 1124, .epoch = 100, .sats = {12}}), {}});
  {
    // a satellite marked absent (255 ms), a fine pseudorange of exactly 0
    // that was sent as a value, and an invalid fine phase
    MsmFields f;
    f.msgId = 1074;
    f.epoch = 1000;
    f.sats = {4, 6};
    f.sigs = {2};
    f.cells = {1, 1};
    f.roughMs = {255, 80};
    f.roughMod = {513, 7};
    f.pr = {10, 0};
    f.ph = {20, -2097152};
    f.lock = {1, 2};
    f.half = {0, 1};
    f.cnr = {33, 44};
    Case c{"markers", MsmFrame(f), {}};
    f.roughMod = {0, 7};
    c.want = MsmBody(f);
    cases.push_back(c);
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = DecodedMsm(c.frame, kRef);
    ASSERT_TRUE(m);
    std::vector<uint8_t> body(c.frame.begin() + 3, c.frame.end() - 3);
    std::vector<uint8_t> out(body.size() + 4, 0);
    int64_t end = m->EncodeMsm(out, 0);
    ASSERT_GT(end, 0);
    EXPECT_LE((end + 7) / 8, int64_t(body.size()));
    out.resize(body.size());
    EXPECT_EQ(out, c.want.empty() ? body : c.want);

    // the raw MSM4 record writes the same frame
    auto raw = NewRtcmRawMsm4();
    ASSERT_FALSE(raw->DecodeHeader(c.frame));
    m->ToRawMsm4(*raw);
    utils::BytesBuilder bb;
    ASSERT_FALSE(raw->EncodeMsm(bb, 0).second);
    std::vector<uint8_t> rawBody(bb.Bytes().begin() + 3, bb.Bytes().end() - 3);
    EXPECT_EQ(rawBody, c.want.empty() ? body : c.want);
  }
  EXPECT_TRUE(ls.log->Take().empty());
  // only MSM4 goes through EncodeMsm
  MsmFields f7 = Msm7Fields({.sat = 3, .rate = -321, .rr = -1234, .cnr = 701, .pr = -77, .ph = 0, .lock = 600,
                              .half = 1, .ex = 5});
  auto frame7 = MsmFrame(f7);
  auto m7 = DecodedMsm(frame7, kRef);
  ASSERT_TRUE(m7);
  std::vector<uint8_t> out(frame7.size(), 0);
  EXPECT_EQ(m7->EncodeMsm(out, 0), -1);
  int64_t end = m7->EncodeMsm7(out, 0);
  ASSERT_GT(end, 0);
  std::vector<uint8_t> body7(frame7.begin() + 3, frame7.end() - 3);
  out.resize(body7.size());
  EXPECT_EQ(out, body7);
  // a fine phase-range rate of exactly 0 is a rate: it gives a Doppler and is
  // sent again as 0
  f7.rr = {0};
  auto zero7 = MsmFrame(f7);
  auto z = DecodedMsm(zero7, kRef);
  ASSERT_TRUE(z);
  EXPECT_NEAR(z->ObsV[0]->Doppler[0], -321 / (CLIGHT / FREQ_L1), 1e-9);
  std::vector<uint8_t> zout(zero7.size(), 0);
  ASSERT_GT(z->EncodeMsm7(zout, 0), 0);
  zout.resize(zero7.size() - 6);
  EXPECT_EQ(zout, std::vector<uint8_t>(zero7.begin() + 3, zero7.end() - 3));
  // MSM7 lock times go to MSM4 as times: 600 ms is the 4-bit step of 512 ms
  auto raw = NewRtcmRawMsm4();
  m7->ToRawMsm4(*raw);
  EXPECT_EQ(raw->LkT[0], LockTime2Indicator(LockIndicator2MsMsm7(600)));
  EXPECT_EQ(raw->CNR[0], 44);
}

// Real streams: every MSM4/MSM7 message encodes back into its body (except
// satellites sent as absent), epochs close on the multiple message bit and
// their records load back.
TEST(RtcmMsmEpochCaptures, RealStreamsAssembleStoreAndReencode) {
  const std::string f7 = testsupport::SharedData("rtcm/captures/pygpsdata-rtcm3.log");
  const std::string f4 = testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(f7, f4);
  LogScope ls;  // the real streams carry values the re-encoding warns about
  struct Sum {
    int msgs = 0, same = 0, epochs = 0, loaded = 0;
  };
  for (const auto& path : {f7, f4}) {
    SCOPED_TRACE(path);
    Sum s;
    Collector c;
    c.in.OnRtcmMsmEpochEnd = [&](std::shared_ptr<RtcmMsmEpoch> e) {
      ++s.epochs;
      RtcmMsmEpoch back;
      utils::BytesBuilder b;
      e->Save2Bytes(b);
      if (!back.LoadFromBuf(b.Bytes()) && back.Count() == e->Count() && back.SatIDList() == e->SatIDList())
        ++s.loaded;
    };
    Time ref = Utc(2021, 6, 1);
    for (const auto& fr : FramesOf(path)) {
      int id = GetRtcmMsgId(fr, 24);
      int kind = id % 10;
      if (GetNaviSysByMsmId(id) == 0 || (kind != 4 && kind != 7)) continue;
      auto m = DecodedMsm(fr, ref);
      ASSERT_TRUE(m);
      ++s.msgs;
      std::vector<uint8_t> body(fr.begin() + 3, fr.end() - 3), out(body.size() + 8, 0);
      int64_t end = kind == 4 ? m->EncodeMsm4(out, 0) : m->EncodeMsm7(out, 0);
      out.resize(body.size());
      bool rough255 = false;
      for (int i = 0; i < m->Header->SatN; ++i) rough255 |= m->RoughR[size_t(i)] == 0;
      if (end > 0 && out == body) ++s.same;
      else EXPECT_TRUE(rough255) << "message " << id << "\n" << HexUpper(body, "") << "\n" << HexUpper(out, "");
      c.in.InputMsm(m);
    }
    c.in.Close();
    std::printf("%s: %d MSM messages, %d encode back unchanged; %d epochs, %d reloaded\n", path.c_str(), s.msgs,
                s.same, s.epochs, s.loaded);
    EXPECT_GT(s.msgs, 600);
    EXPECT_GE(s.same * 100, s.msgs * 99);
    EXPECT_GT(s.epochs, 150);
    EXPECT_EQ(s.loaded, s.epochs);
  }
}

// A message of the pool, once let go, decodes the next frame of any system
// and kind as a new message would: nothing of the message before shows.
TEST(RtcmMsmPool, ReusedMessagesDecodeAsNewOnes) {
  const auto dump = [](RtcmMsm& m) {
    (void)m.ProcObs();
    std::string s = utils::Sprintf("sys %d type %d sats %d sigs %d sync %d\n", m.Sys, m.MsmType, m.Header->SatN,
                                   m.Header->SigN, m.Header->Sync);
    for (const auto& o : m.ObsV) {
      if (!o) continue;
      s += o->Prn + ":";
      for (const auto* v : {&o->PseV, &o->PhaV, &o->L, &o->Doppler, &o->Snr})
        for (double x : *v) s += utils::Sprintf(" %.6f", x);
      for (uint16_t x : o->LTI) s += utils::Sprintf(" t%d", x);
      for (uint8_t x : o->HalfC) s += utils::Sprintf(" h%d", x);
      s += utils::Sprintf(" lli%d\n", int(o->Lli.size()));
    }
    return s;
  };
  // many satellites and signals, then fewer, other systems and kinds, gaps in the cells
  std::vector<std::vector<uint8_t>> frames;
  Msm4Spec wide;
  wide.sats = {1, 5, 9, 17, 30};
  wide.sigs = {2, 3, 16, 22};
  wide.lock = 15;
  wide.half = 1;
  frames.push_back(Msm4Frame(wide));
  Msm7Cell c7;
  c7.rate = -300;
  c7.rr = 1234;
  c7.cnr = 641;
  const MsmFields f7 = Msm7Fields(c7);
  frames.push_back(MsmFrame(f7));
  // the same satellites without rough ranges: none may come from the message before
  MsmFields noRough = f7;
  for (auto& r : noRough.roughMs) r = 255;
  frames.push_back(MsmFrame(noRough));
  // a wide frame cut inside its cells, whose decode stops half way
  frames.push_back(Msm4Frame(wide));
  frames.back().resize(frames.back().size() / 2);
  Msm4Spec glo;
  glo.msgId = 1084;
  glo.sats = {3};
  glo.sigs = {2};
  frames.push_back(Msm4Frame(glo));
  Msm4Spec gaps;
  gaps.msgId = 1094;
  gaps.sats = {4, 11};
  gaps.sigs = {2, 15};
  gaps.cells = {1, 0, 0, 1};
  frames.push_back(Msm4Frame(gaps));
  frames.push_back(Msm4Frame(Msm4Spec()));
  frames.push_back(MsmFrame(f7));
  const auto pool = RtcmMsmPool::New();
  int compared = 0;
  const auto compare = [&](const std::vector<std::vector<uint8_t>>& list) {
    for (const auto& fr : list) {
      auto [fresh, r0] = DecodeRtcmMsm(fr, 24);
      // let go at the end of the step: the next frame takes it up again
      auto [reused, r1] = pool->Decode(fr, 24);
      ASSERT_EQ(fresh == nullptr, reused == nullptr);
      if (!fresh) continue;
      EXPECT_EQ(r0, r1);
      ASSERT_EQ(dump(*fresh), dump(*reused)) << "message " << GetRtcmMsgId(fr, 24) << " after " << compared;
      ++compared;
    }
  };
  compare(frames);
  EXPECT_EQ(compared, 8);
  // and every message of the real captures, one after another
  const std::string msm7 = testsupport::SharedData("rtcm/captures/pygpsdata-rtcm3.log");
  const std::string msm4 = testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(msm7, msm4);
  compare(FramesOf(msm7));
  compare(FramesOf(msm4));
  EXPECT_GT(compared, 1000);
}
