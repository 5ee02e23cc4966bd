// The NovAtel, RTCM and Trimble converters to MSM4: fixtures built from the
// receiver formats' layouts, output decoded back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <functional>

#include "conv_test_support.h"
#include "sanitizers.h"
#include "gnss/GnssStation.h"
#include "gnss/GnssTypes.h"
#include "gnss/RtcmEpochEncoder.h"
#include "gnss/WObs.h"
#include "gnss/novatel/tests/oem4_fixture_support.h"
#include "ornis/gnss/GnssConvPlugins.h"
#include "ornis/sys/PlgRawFileReader.h"
#include "ornis/sys/SysPlugins.h"
#include "remove_tree.h"

namespace {

using namespace convtest;
using gnssconv::ConvPlgBase;
using oem4fix::Put;
using oem4fix::PutD;
using oem4fix::PutF;

// Builds receiver data byte by byte, sends it through a converter plug-in and checks the MSM4
// messages that come out, decoded back to times, satellites, pseudoranges and phases. Each test
// loads converter and sink from one plug-in list; the sink collects everything sent since then, so
// tests that load several lists call DeferPlugs between them. The builders nest: measurements make
// a record, and records are wrapped into messages, packets or pages with their checksums. The last
// test runs a file reader, a converter and a file writer in one list.
constexpr double kC = 299792458.0;
// Wavelengths in metres, about 0.190 for L1 and 0.244 for L2; a pseudorange divided by one gives
// the phase in cycles.
const double kWlL1 = kC / 1575.42e6, kWlL2 = kC / 1227.60e6;

class ConvTest : public PlgListTest<> {
 protected:
  void SetUp() override {
    PlgListTest::SetUp();
    gnssconv::RegisterGnssPlugins();
  }
  // The extra text holds further members of the conf object, written as JSON without the braces,
  // such as "bd3-enable":1.
  void Make(const std::string& type, const std::string& extra = "") {
    conv = Load<ConvPlgBase>(ConvList(type, extra), "conv");
    ASSERT_TRUE(conv);
    ASSERT_TRUE(Sink());
  }
  // Decodes everything since the list was loaded, not only what is new, so a second call returns
  // the earlier messages first.
  std::vector<Msg> Out() { return Msgs(Sink()->All()); }
  std::shared_ptr<ConvPlgBase> conv;
};

// ---------------------------------------------------------------- NovAtel

// one RANGEB record: GPS (system 0), signal type 0 L1 C/A or 9 L2 P(Y)
Bytes RangeRec(int prn, int sigType, double psr, double phaseCycles) {
  // The record has a fixed size of 44 bytes, and whatever is not written below stays zero.
  Bytes r(44, 0);
  Put(r, 0, uint64_t(prn), 2);
  PutD(r, 4, psr);
  PutD(r, 16, -phaseCycles);  // accumulated Doppler: the negative phase
  PutF(r, 28, -500.0f);
  PutF(r, 32, 45.0f);
  PutF(r, 36, 100.0f);
  // Bits 10 and 12 report phase and code as locked, and the signal type starts at bit 21. The
  // system bits stay 0, which is GPS.
  Put(r, 40, (1u << 10) | (1u << 12) | (uint32_t(sigType) << 21), 4);
  return r;
}

Bytes RangeB(uint32_t tow, int sec) {
  Bytes body(4, 0);
  // The count of records: two satellites with two signals each make 4, and a body of 4 + 4 * 44 =
  // 180 bytes. It has to follow any change to the loop below.
  Put(body, 0, 4, 4);
  for (int prn : {3, 21}) {
    // The range depends on satellite and second, so a mix-up shows: satellite 3 at second 1 gives
    // 22000000 + 3000 + 150 = 22003150 m. The 3.5 m and the different phase fractions keep L2
    // apart from L1.
    const double pr = 2.2e7 + 1000.0 * prn + 150.0 * sec;
    for (auto r : {RangeRec(prn, 0, pr, pr / kWlL1 + 0.375), RangeRec(prn, 9, pr + 3.5, (pr + 3.5) / kWlL2 + 0.125)})
      body.insert(body.end(), r.begin(), r.end());
  }
  return oem4fix::Message(43, 2445, tow, body);
}

TEST_F(ConvTest, NovAtelRangeMessagesBecomeOneEpochEach) {
  Make(gnssconv::kNovAtel2RtcmType);
  Bytes bad = RangeB(300000, 0);
  bad[40] ^= 0x55;  // the CRC no longer matches
  // The damaged message goes first in the same buffer, so the converter has to drop it and still
  // find the good one behind it.
  Bytes in = bad;
  const Bytes good = RangeB(301000, 1);
  in.insert(in.end(), good.begin(), good.end());
  ASSERT_FALSE(Send(*conv, in));
  auto ms = Out();
  ASSERT_EQ(Ids(ms), (std::vector<uint16_t>{1074}));
  EXPECT_EQ(ms[0].tow, 301000u);
  EXPECT_TRUE(ms[0].end);
  EXPECT_EQ(ms[0].smoothing, 0);
  EXPECT_EQ(ms[0].clk, 1);
  EXPECT_EQ(ms[0].sats, (std::vector<uint8_t>{3, 21}));
  const double pr = 2.2e7 + 3000.0 + 150.0;
  const Cell* l1 = FindCell(ms, 301000, gnss::SYS_GPS, 3, 2);
  // The signals are numbered as in MSM here: L1 C/A is 2, and the L2 P(Y) record of type 9 comes
  // out as 10.
  const Cell* l2 = FindCell(ms, 301000, gnss::SYS_GPS, 3, 10);
  ASSERT_TRUE(l1 && l2);
  // MSM4 sends pseudoranges in steps of 2^-24 ms, about 0.018 m, so 0.02 m allows for the rounding
  // and little more.
  EXPECT_NEAR(l1->pr, pr, 0.02);
  EXPECT_NEAR(l2->pr, pr + 3.5, 0.02);
  // The MSM4 phase step is 2^-29 ms, about 0.003 cycle on L1, which fits below the 0.005 allowed.
  EXPECT_NEAR(FracDiff(l1->ph, pr / kWlL1 + 0.375), 0.0, 0.005);
  EXPECT_NEAR(FracDiff(l2->ph, (pr + 3.5) / kWlL2 + 0.125), 0.0, 0.005);

  // the same time twice: two encodings; a header time of 0 gives nothing
  ASSERT_FALSE(Send(*conv, RangeB(302000, 2)));
  ASSERT_FALSE(Send(*conv, RangeB(302000, 2)));
  ASSERT_FALSE(Send(*conv, RangeB(0, 3)));
  ms = Out();
  // One message from the first part and one for each of the two equal epochs; the header time of 0
  // adds none.
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(ms[1].tow, 302000u);
  EXPECT_EQ(ms[2].tow, 302000u);
  EXPECT_EQ(Sink()->Count(), 3u);
}

TEST_F(ConvTest, NovAtelSystemFilterAndRelease) {
  Make(gnssconv::kNovAtel2RtcmType, R"("navisys-filter":"R")");
  // The message holds GPS only, which the filter R leaves out. That is no error, just an epoch
  // without output.
  ASSERT_FALSE(Send(*conv, RangeB(310000, 0)));
  EXPECT_TRUE(Out().empty());
  (void)conv->OnObjectNotify(Any(), 1, Any());
  // Once the notification above has reached the converter, data has to be refused with an error
  // and not converted.
  Error err = Send(*conv, RangeB(311000, 1));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Msg(), "插件已经被释放!");
}

// ---------------------------------------------------------------- RTCM

void SetSig(gnss::GnssWObsEpoch& w, uint8_t sys, uint8_t sat, uint8_t sig, double pr, double wl) {
  gnss::WObsSignal s;
  s.NaviSys = sys;
  s.SatId = sat;
  s.SigId = sig;
  s.PsV = pr;
  // The phase is in cycles. The quarter cycle added here is what the checks expect to find again
  // after the conversion.
  s.PhV = pr / wl + 0.25;
  s.Cnr = 44;
  s.LkT = 60000;
  w.SetObsSignal(s);
}

// MSM7 (or MSM4) frames of one epoch of the given systems, from the library's writer
Bytes MsmEpoch(uint32_t gpsTow, std::vector<uint8_t> systems, int kind = 7) {
  gnss::GnssWObsEpoch w;
  // The time is GPS time in milliseconds of the week for every system; the writer turns it into
  // the time each message header needs.
  w.TOW = gpsTow;
  for (uint8_t sys : systems) {
    const uint8_t sig = 2;
    const double wl = gnss::SigWaveLen(sys, sig, 5);
    // Adding 17 m times the system number keeps the ranges of two systems far enough apart for a
    // mix-up to show.
    SetSig(w, sys, 5, sig, 2.15e7 + 17.0 * sys, wl);
    SetSig(w, sys, 9, sig, 2.35e7 + 17.0 * sys, wl);
  }
  return EncodeWObs(w, kind);
}

// the frames of a stream, each whole
std::vector<Bytes> Split(const Bytes& b) {
  std::vector<Bytes> out;
  gnss::Rtcm3RawBufDecoder d;
  // The span only refers to the bytes of a frame, so each frame is copied into a vector of its
  // own.
  d.OnRtcmBuf = [&](gnss::ByteSpan f) { out.emplace_back(f.begin(), f.end()); };
  d.InputBuf(gnss::ByteSpan(b.data(), b.size()));
  return out;
}

TEST_F(ConvTest, RtcmMsm7AndOtherMessagesBecomeOneMsm4Epoch) {
  Make(gnssconv::kRtcm2Msm4Type);
  // Galileo, GPS and SBAS MSM7 with a 1005, 1019-like noise and a bad frame between them
  const auto frames = Split(MsmEpoch(345600000, {gnss::SYS_GAL, gnss::SYS_GPS, gnss::SYS_SBS}));
  ASSERT_EQ(frames.size(), 3u);
  Bytes in = frames[0];
  const Bytes st = Frame1005();
  in.insert(in.end(), st.begin(), st.end());
  // This damaged copy of the GPS frame goes in ahead of the whole one, which the loop below still
  // sends. The epoch must lose nothing and must not hold GPS twice.
  Bytes broken = frames[1];
  broken[10] ^= 0xFF;
  in.insert(in.end(), broken.begin(), broken.end());
  for (size_t i = 1; i < frames.size(); ++i) in.insert(in.end(), frames[i].begin(), frames[i].end());
  ASSERT_FALSE(Send(*conv, in));
  std::vector<uint16_t> ids;
  const auto ms = Msgs(Sink()->All(), &ids);
  // The MSM4 numbers for Galileo, GPS and SBAS, in the order of the input. The 1005 between them
  // is not passed on.
  EXPECT_EQ(ids, (std::vector<uint16_t>{1094, 1074, 1104}));
  ASSERT_EQ(ms.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ms[i].tow, 345600000u);
    // Only the last message of an epoch says that nothing more follows.
    EXPECT_EQ(ms[i].end, i == 2);
    EXPECT_EQ(ms[i].smoothing, 0);
  }
  // The three messages arrive at the sink as one delivery.
  EXPECT_EQ(Sink()->Count(), 1u);
  const Cell* c = FindCell(ms, 345600000, gnss::SYS_GPS, 9, 2);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->pr, 2.35e7 + 17.0 * gnss::SYS_GPS, 0.02);
  EXPECT_NEAR(FracDiff(c->ph, (2.35e7 + 17.0 * gnss::SYS_GPS) / kWlL1 + 0.25), 0.0, 0.005);
}

TEST_F(ConvTest, RtcmEpochTimesOfEverySystem) {
  struct Case {
    const char* name;
    uint8_t sys;
    // GPS time in milliseconds of the week. The 10782000 in the GLONASS rows is three hours less
    // 18 leap seconds: 10800000 - 18000.
    uint32_t tow;
    // BeiDou counts 14 s less than GPS, so 5000 gives -9000 and wraps to 604791000. GLONASS puts
    // the day above bit 27 and the milliseconds of the day below; in the row across the week the
    // sum is 604801000, which wraps to day 0 and 1000 ms.
    uint32_t epochT;  // as sent in the re-encoded header
  } cases[] = {
      {"BDS 14 s behind", gnss::SYS_BDS, 345600000, 345600000 - 14000},
      {"BDS early in the week", gnss::SYS_BDS, 5000, 604800000 - 9000},
      // Moscow midnight is 21:00:18 GPS of the day before: Tuesday 00:00:00.5 is day 2
      {"GLONASS just after Moscow midnight", gnss::SYS_GLO, 2 * 86400000 - 10782000 + 500, (2u << 27) | 500},
      {"GLONASS across the week", gnss::SYS_GLO, 604800000 - 10782000 + 1000, (0u << 27) | 1000},
      {"GPS", gnss::SYS_GPS, 1000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(gnssconv::kRtcm2Msm4Type, R"("bd3-enable":1)");
    ASSERT_FALSE(Send(*conv, MsmEpoch(c.tow, {c.sys})));
    const auto ms = Out();
    // The satellites are 5 and 9, both in the range 1 to 16, so BeiDou also stays in one message
    // with bd3-enable set.
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].tow, c.tow);
    EXPECT_EQ(ms[0].epochT, c.epochT);
    plgbase::DeferPlugs();
  }
}

TEST_F(ConvTest, RtcmEpochWithoutItsEndMessageAndMsm4Input) {
  Make(gnssconv::kRtcm2Msm4Type);
  auto first = Split(MsmEpoch(1000, {gnss::SYS_GAL, gnss::SYS_GPS}, 4));
  ASSERT_EQ(first.size(), 2u);
  ASSERT_FALSE(Send(*conv, first[0]));  // its GPS message is lost
  // The Galileo message says that more of its epoch follows, so the converter holds it back for
  // now.
  EXPECT_EQ(Sink()->Count(), 0u);
  // Data of a later time shows that the epoch at 1000 is over and sends it out.
  ASSERT_FALSE(Send(*conv, MsmEpoch(2000, {gnss::SYS_GPS}, 4)));
  const auto ms = Out();
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0].id, 1094);
  EXPECT_EQ(ms[0].tow, 1000u);
  // The held message now closes its epoch, although it came in saying that another would follow.
  EXPECT_TRUE(ms[0].end);
  EXPECT_EQ(ms[1].id, 1074);
  EXPECT_EQ(ms[1].tow, 2000u);
}

// ---------------------------------------------------------------- Trimble

void BE(Bytes& b, uint64_t v, size_t n) {
  // Writes the low n bytes of v with the highest first: 0x0102 in two bytes becomes 01 02.
  for (size_t i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * (n - 1 - i))));
}

// one RT27 measurement block: signal type s, pseudorange in 1/128 m, phase in -1/32768 cycle
void Sat(Bytes& r, int sat, int sys, int s, int trk, double pr, double wl) {
  // The length of this block header, which counts itself: eight bytes up to the signal part.
  r.push_back(8);
  r.push_back(uint8_t(sat));
  r.push_back(uint8_t(sys));
  r.push_back(0);
  r.push_back(1);
  r.push_back(0), r.push_back(0);
  r.push_back(0);
  Bytes f;
  f.push_back(uint8_t(s));
  f.push_back(uint8_t(trk));
  BE(f, 450, 2);
  // 21007000 m * 128 is 2688896000, which fits into four bytes only as an unsigned number.
  BE(f, uint64_t(std::llround(pr * 128)), 4);
  // The phase is negative in the record; the mask leaves it as a two's complement number of 48
  // bits.
  BE(f, uint64_t(-std::llround((pr / wl + 0.125) * 32768)) & 0xFFFFFFFFFFFFull, 6);
  f.push_back(0);
  f.push_back(0);
  // The length counts its own byte as well: 16 bytes of fields give 17.
  r.push_back(uint8_t(f.size() + 1));
  r.insert(r.end(), f.begin(), f.end());
}

Bytes Rt27(int week, uint32_t tow, const std::vector<std::tuple<int, int>>& sats) {
  Bytes r = {0};
  BE(r, uint64_t(week), 2);
  BE(r, tow, 4);
  BE(r, 0, 3);
  // The number of satellite blocks that follow. In each pair system 0 is GPS, and whatever else is
  // given is written as BeiDou B1I; the tests use 10.
  r.push_back(uint8_t(sats.size()));
  r.push_back(0);
  // GPS L1 C/A; BDS B1I (type 6, tracking 26)
  for (auto [sat, sys] : sats)
    Sat(r, sat, sys, sys == 0 ? 0 : 6, sys == 0 ? 0 : 26, 2.1e7 + 1000.0 * sat, sys == 0 ? kWlL1 : kC / 1561.098e6);
  return r;
}

Bytes TrimblePacket(int page, int pages, const Bytes& data) {
  // The length covers the data and the four bytes from the record type on. Page and page count
  // share one byte, so page 2 of 3 is 0x23 and neither may exceed 15.
  Bytes p = {0x02, 0x00, 0x57, uint8_t(data.size() + 4), 6, uint8_t(page << 4 | pages), 9, 0};
  p.insert(p.end(), data.begin(), data.end());
  unsigned sum = 0;
  // The checksum leaves out the start byte and keeps the low eight bits of the sum; the end byte
  // comes after it.
  for (size_t i = 1; i < p.size(); ++i) sum += p[i];
  p.push_back(uint8_t(sum));
  p.push_back(0x03);
  return p;
}

std::vector<Bytes> TrimblePages(const Bytes& rec, int pages) {
  std::vector<Bytes> out;
  // Rounded up so that the pages hold the whole record: four satellites make 12 + 4 * 25 = 112
  // bytes, which over three pages is 38, 38 and 36.
  const size_t per = (rec.size() + size_t(pages) - 1) / size_t(pages);
  for (int p = 0; p < pages; ++p) {
    const size_t a = size_t(p) * per, b = std::min(rec.size(), a + per);
    out.push_back(TrimblePacket(p + 1, pages, Bytes(rec.begin() + long(a), rec.begin() + long(b))));
  }
  return out;
}

TEST_F(ConvTest, TrimbleRecordOverThreePagesAndBds3) {
  // BDS-3 kept: its satellites get a message of their own after 1 to 16
  struct Case {
    std::string conf;
    // The satellites of each expected message, in sending order. BeiDou 30 appears only with
    // bd3-enable at 1.
    std::vector<std::vector<uint8_t>> sats;
  } cases[] = {{"", {{3}, {7, 12}}},
               {R"("bd3-enable":2)", {{3}, {7, 12}}},
               {R"("bd3-enable":1)", {{3}, {30}, {7, 12}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    Make(gnssconv::kTrimble2RtcmType, c.conf);
    // The record names GPS first while the output starts with BeiDou, so the order checked below
    // comes from the converter.
    const auto pages = TrimblePages(Rt27(2445, 345600000, {{7, 0}, {12, 0}, {3, 10}, {30, 10}}), 3);
    ASSERT_FALSE(Send(*conv, pages[0]));
    ASSERT_FALSE(Send(*conv, pages[1]));
    EXPECT_EQ(Sink()->Count(), 0u);
    ASSERT_FALSE(Send(*conv, pages[2]));
    const auto ms = Out();
    ASSERT_EQ(ms.size(), c.sats.size());
    EXPECT_EQ(Sink()->Count(), 1u);  // one delivery per epoch
    for (size_t i = 0; i < ms.size(); ++i) {
      // Both BeiDou groups use 1124, and GPS closes the epoch with 1074.
      EXPECT_EQ(ms[i].id, i + 1 == ms.size() ? 1074 : 1124);
      EXPECT_EQ(ms[i].sats, c.sats[i]);
      EXPECT_EQ(ms[i].end, i + 1 == ms.size());
      EXPECT_EQ(ms[i].tow, 345600000u);
      EXPECT_EQ(ms[i].smoothing, 1);
      EXPECT_EQ(ms[i].clk, 1);
    }
    const Cell* g = FindCell(ms, 345600000, gnss::SYS_GPS, 7, 2);
    ASSERT_TRUE(g);
    EXPECT_NEAR(g->pr, 2.1e7 + 7000.0, 0.02);
    EXPECT_NEAR(FracDiff(g->ph, (2.1e7 + 7000.0) / kWlL1 + 0.125), 0.0, 0.005);
    plgbase::DeferPlugs();
  }
}

TEST_F(ConvTest, TrimbleOtherPacketsAndTimeZeroGiveNothing) {
  Make(gnssconv::kTrimble2RtcmType);
  Bytes other = TrimblePacket(1, 1, Rt27(2445, 1000, {{7, 0}}));
  other[4] = 5;  // another record type
  other[other.size() - 2] = 0;
  // The checksum is worked out again over the changed type, without its own byte and the end byte,
  // so the packet is dropped for its type and not as damaged.
  unsigned sum = 0;
  for (size_t i = 1; i + 2 < other.size(); ++i) sum += other[i];
  other[other.size() - 2] = uint8_t(sum);
  ASSERT_FALSE(Send(*conv, other));
  ASSERT_FALSE(Send(*conv, TrimblePacket(1, 1, Rt27(2445, 0, {{7, 0}}))));
  ASSERT_FALSE(Send(*conv, TrimblePacket(1, 1, {1, 2, 3})));  // too short to date
  EXPECT_EQ(Sink()->Count(), 0u);
  // A good record after the three unusable ones shows that none of them has left the converter
  // stuck.
  ASSERT_FALSE(Send(*conv, TrimblePacket(1, 1, Rt27(2445, 2000, {{7, 0}}))));
  const auto ms = Out();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].tow, 2000u);
}

TEST_F(ConvTest, TrimbleDamagedPagesGiveNoEpoch) {
  Make(gnssconv::kTrimble2RtcmType);
  // a one-page record with a wrong checksum
  Bytes bad = TrimblePacket(1, 1, Rt27(2445, 1000, {{7, 0}}));
  bad[20] ^= 0x10;
  ASSERT_FALSE(Send(*conv, bad));
  // a record whose middle page is damaged, then one whose last page is lost
  auto three = TrimblePages(Rt27(2445, 2000, {{7, 0}, {12, 0}, {9, 0}}), 3);
  three[1][10] ^= 0x01;
  for (const auto& p : three) ASSERT_FALSE(Send(*conv, p));
  auto lost = TrimblePages(Rt27(2445, 3000, {{7, 0}, {12, 0}}), 2);
  // The converter now holds page 1 of a record that never ends. The next record starts with a page
  // 1 of its own and has to push it out.
  ASSERT_FALSE(Send(*conv, lost[0]));
  EXPECT_EQ(Sink()->Count(), 0u);
  // the next record converts whole, without bytes of the one before
  for (const auto& p : TrimblePages(Rt27(2445, 4000, {{7, 0}, {12, 0}}), 2)) ASSERT_FALSE(Send(*conv, p));
  const auto ms = Out();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].tow, 4000u);
  EXPECT_EQ(ms[0].sats, (std::vector<uint8_t>{7, 12}));
}

// ---------------------------------------------------------------- file to file

TEST_F(ConvTest, ReaderConverterAndRawFileWriterInOneList) {
  sys::RegisterSysPlugins();
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("convlist_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Bytes novatel = RangeB(300000, 0), trimble;
  for (int e = 1; e < 5; ++e) {
    const Bytes m = RangeB(300000 + 1000 * uint32_t(e), e);
    novatel.insert(novatel.end(), m.begin(), m.end());
  }
  for (int e = 0; e < 5; ++e)
    for (auto& p : TrimblePages(Rt27(2445, 400000 + 1000 * uint32_t(e), {{7, 0}, {3, 10}}), 2))
      trimble.insert(trimble.end(), p.begin(), p.end());
  struct Case {
    const char* type;
    Bytes in;
    uint32_t tow0;
    // The message numbers each epoch should give, in order; the Trimble record holds one BeiDou
    // and one GPS satellite.
    std::vector<uint16_t> perEpoch;
  } cases[] = {{gnssconv::kNovAtel2RtcmType, novatel, 300000, {1074}},
               {gnssconv::kTrimble2RtcmType, trimble, 400000, {1124, 1074}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string src = (dir / "in.bin").string(), dst = (dir / "out.rtcm").string();
    // Both cases write to the same name, so the result of the one before must not be left to be
    // read again.
    std::filesystem::remove(dst);
    std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(c.in.data()), std::streamsize(c.in.size()));
    // The list runs against the flow of the data: the writer, then the converter that sends to it,
    // then the reader that feeds the converter.
    const std::string list = R"([{"id":"out","type":"sys.raw.file","conf":{"filename":")" + dst +
                             R"("}},{"id":"conv","type":")" + c.type +
                             R"(","conf":{"syncflag":1,"output":"out"}},{"id":"RAWFile","type":"sys.raw.file.reader",)"
                             R"("conf":{"filename":")" + src + R"(","output":"conv"}}])";
    auto reader = Load<sys::PlgRawFileReader>(list, "RAWFile");
    ASSERT_TRUE(reader);
    // The callback shares ownership of the promise, so it stays valid for as long as the reader
    // keeps the callback. The value can be set only once.
    auto eof = std::make_shared<std::promise<void>>();
    reader->SetOnFileEof([eof] { eof->set_value(); });
    ASSERT_EQ(eof->get_future().wait_for(testsupport::WaitCeiling(std::chrono::seconds(5))), std::future_status::ready);
    plgbase::DeferPlugs();  // the writer closes its file
    std::ifstream f(dst, std::ios::binary);
    const auto ms = Msgs(Bytes(std::istreambuf_iterator<char>(f), {}));
    ASSERT_EQ(ms.size(), 5 * c.perEpoch.size());
    for (size_t i = 0; i < ms.size(); ++i) {
      EXPECT_EQ(ms[i].id, c.perEpoch[i % c.perEpoch.size()]) << i;
      // With two messages per epoch, message 7 is the second one of epoch 3: number 1074 at 400000
      // + 3000.
      EXPECT_EQ(ms[i].tow, c.tow0 + 1000 * uint32_t(i / c.perEpoch.size())) << i;
    }
  }
  testsupport::RemoveTree(dir);
}

}  // namespace
