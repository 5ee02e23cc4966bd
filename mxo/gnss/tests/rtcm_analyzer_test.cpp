// The two stream analysers on frames written here and on real captures.
#include "gnss/GnssRtcmAnalyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "gis/Geo.h"
#include "gnss/GnssStation.h"
#include "msm_epoch_support.h"
#include "test_services.h"

using namespace gnss;
using namespace gnsstest;

namespace {

// One OnPrint call as it arrived; the order in the vector is the order of the calls, which the
// tests compare by index.
struct Text {
  uint16_t id;
  uint32_t tow;
  int kind;
  std::string text;
};

// an analyser whose texts and errors are collected while the log is captured
struct Rig : LogScope {
  GnssRtcmAnalyzer a{"ana1"};
  std::vector<Text> texts;
  std::vector<std::string> errs;
  // What OnPrint answers: with false a text stays out of the log, with true the log gets it too.
  bool pass = false;
  // With withCallbacks false both handlers stay unset, so texts and errors can only show up in the
  // log. The handlers capture this, so a Rig has to stay where it was constructed.
  explicit Rig(bool withCallbacks = true) {
    if (!withCallbacks) return;
    a.OnPrint = [this](uint16_t id, uint32_t tow, int kind, const std::string& t) {
      texts.push_back({id, tow, kind, t});
      return pass;
    };
    a.OnRtcmErr = [this](const std::string& e) { errs.push_back(e); };
  }
  void Feed(const std::vector<uint8_t>& f) { a.InputBuf(f); }
};

// Encodes a 1005 and, for another id, overwrites only the number. The body keeps the 1005 layout,
// so a 1006 made here carries no antenna height after the coordinates.
std::vector<uint8_t> Frame1005(uint16_t sta, double x, double y, double z, uint16_t id = 1005) {
  GnssStation st;
  st.StationId = sta;
  st.Itrf = 0;
  st.NaviIndicator = 8 | 4;
  st.Pos = {x, y, z};
  utils::BytesBuilder b;
  EncodeRtcm1005_ALL(st, b, 0);
  auto f = b.CloneBuf();
  if (id != 1005) {
    // Bit 24 is the start of the body, behind the 3 header bytes. The CRC covers the number, so it
    // is computed again over all but the last 3 bytes and stored high byte first; otherwise the
    // framer would reject the frame.
    SetBitU64(f, 24, 12, id);
    uint32_t c = Crc24q(utils::ByteSpan(f.data(), f.size() - 3));
    f[f.size() - 3] = uint8_t(c >> 16), f[f.size() - 2] = uint8_t(c >> 8), f[f.size() - 1] = uint8_t(c);
  }
  return f;
}

// A well-formed frame with filler content. Body bit 54 is frame bit 78 (24 + 54), where an MSM
// header has its sync flag: 12 bits of number, 12 of station and 30 of epoch come before it.
std::vector<uint8_t> Other(int id, int bit78) {
  std::vector<uint8_t> body(61, 0x11);
  SetBitU64(body, 0, 12, uint64_t(id));
  SetBitU64(body, 54, 1, uint64_t(bit78));
  return Frame(body);
}

// Host clock as milliseconds into the GPS week. The result stays below 604800000 and so fits 32
// bits.
uint32_t NowTowMs() {
  double d = double(Time::Now().UnixNanos() - GpsT0().UnixNanos()) / 1e9;
  return uint32_t(std::fmod(d, 604800.0) * 1000);
}

// Splits a whole file in one block with a separate framer, giving a frame count to hold against
// the analyser's. Each frame is copied into its own vector; a file that can't be opened gives no
// frames.
std::vector<std::vector<uint8_t>> FramesOf(const std::string& path, std::vector<uint8_t>* all = nullptr) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (all) *all = bytes;
  std::vector<std::vector<uint8_t>> out;
  Rtcm3RawBuf d;
  d.OnRtcmBuf = [&](ByteSpan fr) { out.emplace_back(fr.begin(), fr.end()); };
  d.InputBlockBuf(bytes);
  return out;
}

}  // namespace

TEST(GnssRtcmAnalyzer, UnsupportedMessagesGiveOneText) {
  for (int bit : {0, 1}) {
    Rig r;
    r.Feed(Other(1019, bit));
    ASSERT_EQ(r.texts.size(), 1u);
    EXPECT_EQ(r.texts[0].kind, GnssRtcmAnalyzer::kUnsupported);
    EXPECT_EQ(r.texts[0].id, 1019);
    // rfind with position 0 is a prefix test. D3003D3F is the preamble, the length 61 (0x3D) and
    // the first byte of 1019 (0x3FB).
    EXPECT_EQ(r.texts[0].text.rfind("[ana1]不支持的msmtype:1019, sync:" + std::to_string(bit) + ", raw:D3003D3F", 0), 0u)
        << r.texts[0].text;
    EXPECT_EQ(r.a.FrameCount(), 1);
    EXPECT_TRUE(r.log->Take().empty());  // OnPrint answered false
  }
  // a frame too short to hold the bit reads sync 0
  Rig r;
  std::vector<uint8_t> tiny = {0, 0};
  // Two bytes hold the 12-bit number and 4 spare bits, so body bit 54 lies far beyond the end.
  SetBitU64(tiny, 0, 12, 1230);
  r.Feed(Frame(tiny));
  ASSERT_EQ(r.texts.size(), 1u);
  EXPECT_EQ(r.texts[0].text, "[ana1]不支持的msmtype:1230, sync:0, raw:" + HexUpper(Frame(tiny), ""));
}

// A station message before any MSM is dated at time of week 0: the start of
// the GPS week nearest the reference.
TEST(GnssRtcmAnalyzer, StationMessagesGivePositionAndRawLines) {
  Rig r;
  // A fixed reference keeps the expected date independent of the host clock: this Wednesday
  // belongs to the week that began on Sunday 2024-03-03.
  r.a.StartT = Utc(2024, 3, 6, 12);  // Wednesday
  const double x = -4467074.358, y = 2683011.904, z = -3667008.285;
  auto f = Frame1005(0, x, y, z, 1006);
  r.Feed(f);
  ASSERT_EQ(r.texts.size(), 2u);
  // The expected text uses the library's own conversion, so the string comparison proves the
  // formatting only; the latitude check further down ties the conversion to a known place.
  gis::Llh p = gis::Ecef2Pos(x, y, z);
  char want[400];
  std::snprintf(want, sizeof want,
                "[ana1]msgid:1006, t:2024-03-03 00:00:00, itrf:0, vrs-satid:0, NaviIndicatorText:GPS,GLO,, x, y, z:%.6f, "
                "%.6f, %.6f, lng:%.6f, lat:%.6f, height:%.6f",
                x, y, z, p.Lng * 180 / M_PI, p.Lat * 180 / M_PI, p.H);
  EXPECT_EQ(r.texts[0].text, want);
  EXPECT_EQ(r.texts[0].kind, GnssRtcmAnalyzer::kSummary);
  EXPECT_EQ(r.texts[1].kind, GnssRtcmAnalyzer::kRaw);
  EXPECT_EQ(r.texts[1].text, "[ana1]raw:" + HexUpper(f, ""));
  EXPECT_NEAR(p.Lat * 180 / M_PI, -35.3, 0.1);  // Mount Stromlo

  Gnss1033Rec rec;
  rec.StaId = 9;
  rec.AntennaDescriptor = "LEIAR25.R3      NONE";
  rec.ReceiverTypeDescriptor = "TRIMBLE NETR9";
  utils::BytesBuilder b;
  EncodeRtcm1033_ALL(rec, b, 0);
  // Same analyser, still without an MSM, so the 1033 gets the same week start as its date.
  r.texts.clear();
  r.Feed(b.CloneBuf());
  ASSERT_EQ(r.texts.size(), 2u);
  EXPECT_EQ(r.texts[0].text.rfind("[ana1]msgid:1033, t:2024-03-03 00:00:00, [1033],StationID:9,AntennaDescriptor:LEIAR25.R3", 0),
            0u)
      << r.texts[0].text;
}

// An MSM frame: summary, header details, signal list, raw bytes and cells;
// a time 300 s off the host clock is reported first, unless a start time is set.
TEST(GnssRtcmAnalyzer, MsmFramesAndTheTimeAnomaly) {
  struct Case {
    bool startSet;
    int offsetS;
    bool anomaly;
  } cases[] = {{false, 300, true}, {false, 0, false}, {true, 300, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.startSet) + "/" + std::to_string(c.offsetS));
    Rig r;
    // The modulo keeps the epoch valid near the week's end: 604700000 ms plus 300 s gives 200000.
    uint32_t tow = (NowTowMs() + uint32_t(c.offsetS) * 1000) % 604800000;
    if (c.startSet) r.a.StartT = Time::Now();
    auto f = Msm4Frame({.msgId = 1074, .epoch = tow, .sats = {3, 17}, .sigs = {2, 16}});
    r.Feed(f);
    std::vector<int> kinds;
    for (auto& t : r.texts) kinds.push_back(t.kind);
    // Kinds by number: 0 summary, 1 raw, 2 unsupported, 3 details. The anomaly is a details text
    // too and comes ahead of the summary.
    std::vector<int> want = {0, 3, 3, 1, 3};
    if (c.anomaly) want.insert(want.begin(), 3);
    ASSERT_EQ(kinds, want);
    size_t k = c.anomaly ? 1 : 0;
    if (c.anomaly) {
      EXPECT_EQ(r.texts[0].text.rfind("解码异常[时间异常]时间相差", 0), 0u);
      EXPECT_NE(r.texts[0].text.find("秒, msgid:1074, buf:D3 "), std::string::npos);
    }
    EXPECT_EQ(r.texts[k].text.rfind("[ana1]msgid:1074, t:", 0), 0u);
    // Skips the 8 characters of "between:"; stod stops at the first character that is no number.
    // The 2 s tolerance covers the time between building the frame and the analyser reading the
    // clock.
    double between = std::stod(r.texts[k].text.substr(r.texts[k].text.find("between:") + 8));
    EXPECT_NEAR(between, c.offsetS, 2);
    for (auto& t : r.texts) EXPECT_EQ(t.tow, tow);
    EXPECT_EQ(r.texts[k + 1].text,
              "[ana1]msgid:1074, staid:77, tow:" + std::to_string(tow) +
                  ", IODS:0, Clock Steering/External Clock:0/0,Smoothing Type/Interval:0/0, endflag:0\r\n");
    // Both masks count from the top bit. Signals 2 and 16 set bits 30 and 16 of 32: 40000000 +
    // 10000. Satellites 3 and 17 set bits 61 and 47 of 64: 2000000000000000 + 800000000000.
    EXPECT_EQ(r.texts[k + 2].text, "[ana1]sig: 1C(02) 2L(16), mask:40010000, satmask:2000800000000000\r\n");
    EXPECT_EQ(r.texts[k + 3].text, "[ana1]raw:" + HexUpper(f, ""));
    EXPECT_EQ(r.texts[k + 4].text.rfind("[ana1]details:\nG03", 0), 0u);
    EXPECT_NE(r.texts[k + 4].text.find("G17"), std::string::npos);
    ASSERT_TRUE(r.a.LatestMsm);
    EXPECT_EQ(r.a.LatestMsm->Header.TOW, tow);

    // without the delay flag: no anomaly and no delay in the summary
    r.texts.clear();
    r.a.DelayCheckFlag = 0;
    // The same frame again: a repeated epoch is still described in full.
    r.Feed(f);
    ASSERT_EQ(r.texts.size(), 5u);
    EXPECT_EQ(r.texts[0].text.find("between"), std::string::npos);
  }
}

// The OnPrint answer decides whether the log sees a text; frame errors name
// the damaged frame's message number; a refused MSM keeps the last time.
TEST(GnssRtcmAnalyzer, LogGateErrorsAndRefusedFrames) {
  auto msm = Msm4Frame({.msgId = 1094, .epoch = 1000});
  {
    Rig r;
    r.pass = true;
    r.Feed(msm);
    auto lines = r.log->Take();
    // Compared with the collected texts and not with a fixed count, because epoch 1000 may also
    // bring the time anomaly, depending on the day the test runs.
    ASSERT_EQ(lines.size(), r.texts.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].type, "ana1");
      EXPECT_EQ(lines[i].lv, utils::kLevelInfo);
      EXPECT_EQ(lines[i].text, r.texts[i].text);
    }
  }
  {
    Rig r(false);
    r.Feed(msm);
    EXPECT_GE(r.log->Take().size(), 5u);
  }
  {
    Rig r;
    auto bad = msm;
    // Byte 10 lies behind the length and the message number, so the frame is still cut at the
    // right place and named 1094 while its CRC fails. The good frame fed next must come through.
    bad[10] ^= 1;
    r.Feed(bad);
    r.Feed(msm);
    ASSERT_EQ(r.errs.size(), 1u);
    EXPECT_EQ(r.errs[0].rfind("[1094]RTCM ERR:[ana1]CRC校验失败", 0), 0u) << r.errs[0];
    EXPECT_EQ(r.a.CrcErrCount(), 1);
    EXPECT_EQ(r.a.FrameCount(), 1);
    EXPECT_FALSE(r.texts.empty());
  }
  {
    Rig r(false);
    // Without OnRtcmErr the same kind of damage ends as a single error line in the log.
    auto bad = msm;
    bad[12] ^= 4;
    r.Feed(bad);
    auto lines = r.log->Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, "ana1");
    EXPECT_EQ(lines[0].lv, utils::kLevelError);
    EXPECT_EQ(lines[0].text.rfind("[1094]RTCM ERR:", 0), 0u) << lines[0].text;
  }
  {
    // 9 satellites x 8 signals: more cells than an MSM holds
    Rig r;
    // Sets the last good time to 1000 ms, which the refused frame's text must carry in place of
    // its own 5000.
    r.Feed(msm);
    r.texts.clear();
    // 9 x 8 = 72 cells, where the cell mask of an MSM may have at most 64 bits.
    std::vector<int> sats{1, 2, 3, 4, 5, 6, 7, 8, 9}, sigs{2, 3, 4, 8, 9, 10, 15, 16};
    MsmFields f;
    f.msgId = 1074;
    f.epoch = 5000;
    f.sats = sats;
    f.sigs = sigs;
    r.Feed(MsmFrame(f));
    // A refused MSM yields this one text, with neither summary nor raw line; the frame balance in
    // the capture test counts on that.
    ASSERT_EQ(r.texts.size(), 1u);
    EXPECT_EQ(r.texts[0].kind, GnssRtcmAnalyzer::kDetails);
    EXPECT_NE(r.texts[0].text.find("MSM decode error"), std::string::npos);
    EXPECT_EQ(r.texts[0].tow, 1000u);
    EXPECT_EQ(r.a.LatestMsm->Header.TOW, 1000u);
    EXPECT_EQ(r.a.DecodeErrCount(), 1);
  }
}

TEST(GnssRtcmAna, HandsOnStationAndMsmRecords) {
  GnssRtcmAna a;
  std::vector<std::string> got;
  // With only this handler set, the 1077 is passed on as bytes, the 1075 is not, and LatestMsm
  // stays empty.
  a.OnRtcmMsmBuf = [&](utils::ByteSpan f) { got.push_back("buf" + std::to_string(GetRtcmMsgId(f, 24))); };
  MsmFields f7 = Msm7Fields({.sat = 3, .rate = 1, .rr = 1});
  MsmFields f5 = f7;
  f5.kind = 5;
  f5.msgId = 1075;
  // MSM5 sends the signal strength as 6 bits in whole dB-Hz, MSM7 as 10 bits in finer steps, so
  // the value is set anew.
  f5.cnr = {40};
  a.InputBuf(MsmFrame(f5));
  a.InputBuf(MsmFrame(f7));
  EXPECT_EQ(got, (std::vector<std::string>{"buf1077"}));
  EXPECT_FALSE(a.LatestMsm);

  a.OnRtcmMsm = [&](const std::shared_ptr<RtcmRawMsmObs>& o, utils::ByteSpan) {
    got.push_back("msm" + std::to_string(o->Header.MsgID) + "/" + std::to_string(o->GetSatsN()));
  };
  a.OnRtcmPosi = [&](const GnssStation& st, utils::ByteSpan) {
    got.push_back("pos" + std::to_string(st.StationId) + "/" + std::to_string(int(st.Pos[0])));
  };
  a.OnRtcm1033 = [&](const Gnss1033Rec& r, utils::ByteSpan) { got.push_back("ant" + r.AntennaDescriptor); };
  std::vector<int> codes;
  a.OnRtcmErr = [&](int code, const utils::Error&) {
    codes.push_back(code);
    return false;
  };
  got.clear();
  a.InputBuf(Msm4Frame({.msgId = 1124, .sats = {7, 8}}));
  a.InputBuf(Frame1005(42, 1234567.5, 2, 3));
  Gnss1033Rec rec;
  rec.AntennaDescriptor = "ANT";
  utils::BytesBuilder b;
  EncodeRtcm1033_ALL(rec, b, 0);
  a.InputBuf(b.CloneBuf());
  // a 1005 cut short inside its frame is not handed on
  std::vector<uint8_t> cut = {0, 0, 0};
  // 24 bits hold the number and the station id but no coordinates. The CRC is good, so the framer
  // lets the frame through and the decoding fails.
  SetBitU64(cut, 0, 12, 1005);
  a.InputBuf(Frame(cut));
  auto bad = Frame1005(1, 1, 2, 3);
  bad[5] ^= 1;
  a.InputBuf(bad);
  // The decoded MSM is handed on before its bytes, and the two broken 1005 frames leave no entry.
  EXPECT_EQ(got, (std::vector<std::string>{"msm1124/2", "buf1124", "pos42/1234567", "antANT"}));
  // The count comes from the short 1005, which doesn't reach OnRtcmErr; the only code reported,
  // -2, is from the frame with the bad CRC.
  EXPECT_EQ(a.DecodeErrCount(), 1);
  EXPECT_EQ(codes, (std::vector<int>{-2}));
  ASSERT_TRUE(a.LatestMsm);
  EXPECT_EQ(a.LatestMsm->Header.MsgID, 1124);
}

// Real captures: every frame is described, damaged frames are reported, the
// time of the MSMs moves on.
TEST(GnssRtcmAnalyzerCaptures, DescribesRealStreams) {
  const std::vector<std::string> files = {
      "rtcm/captures/pygpsdata-rtcm3.log", "rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3",
      "rtcm/captures/rtcm3.2.log", "rtcm/pygpsdata-MIXED-RTCM3.log", "rtcm/pygpsdata-MIXED-RTCM3BADCRC.log",
      "rtcm/pygpsdata-RTCMMSM3.log", "rtcm/pygpsdata-BADHDR.log", "rtcm/madoca-20210101.rtcm"};
  std::vector<std::string> paths;
  for (auto& f : files) paths.push_back(testsupport::SharedData(f));
  REQUIRE_SHARED_DATA(paths[0], paths[1], paths[2], paths[3], paths[4], paths[5], paths[6], paths[7]);
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(files[i]);
    Rig r;
    r.a.StartT = Utc(2021, 6, 1);
    std::vector<uint8_t> bytes;
    auto frames = FramesOf(paths[i], &bytes);
    std::map<int, int> kinds;
    int stations = 0, backwards = 0;
    uint32_t lastTow = 0;
    // Replaces the Rig's own handler, so texts are counted and not stored.
    r.a.OnPrint = [&](uint16_t id, uint32_t tow, int kind, const std::string& t) {
      ++kinds[kind];
      if (kind == 0 && (id == 1005 || id == 1006)) {
        ++stations;
        EXPECT_NE(t.find("lng:"), std::string::npos);
      }
      if (kind == 0 && id != 1005 && id != 1006 && id != 1033) {
        // Steps back of up to 1 s are tolerated, and a drop of half a week (302400000 ms) or more
        // is taken as the week's turn: 604799000 to 500 isn't counted.
        if (tow + 1000 < lastTow && lastTow - tow < 302400000) ++backwards;
        lastTow = tow;
      }
      return false;
    };
    // in blocks of 100 bytes, as a network delivers them
    for (size_t p = 0; p < bytes.size(); p += 100)
      r.a.InputBuf(utils::ByteSpan(bytes.data() + p, std::min<size_t>(100, bytes.size() - p)));
    // Both framers must agree although this one got the stream in pieces, so frames lying across
    // block edges are not lost.
    EXPECT_EQ(r.a.FrameCount(), int64_t(frames.size()));
    // Each accepted frame ends in exactly one way: a raw text, an unsupported text or a decode
    // error.
    EXPECT_EQ(kinds[1], int(frames.size()) - kinds[2] - int(r.a.DecodeErrCount()));
    std::printf("%s: %zu bytes, %lld frames, %d summaries, %d raw, %d not decoded, %d detail texts, %d station, "
                "%lld CRC errors, %lld refused MSM\n",
                files[i].c_str(), bytes.size(), (long long)r.a.FrameCount(), kinds[0], kinds[1], kinds[2], kinds[3],
                stations, (long long)r.a.CrcErrCount(), (long long)r.a.DecodeErrCount());
    if (files[i].find("BADCRC") != std::string::npos) {
      EXPECT_GE(r.a.CrcErrCount(), 1);
    }
    if (files[i].find("pygpsdata-rtcm3") != std::string::npos) {
      EXPECT_EQ(stations, 158);
      EXPECT_EQ(backwards, 0);
    }
  }
}
