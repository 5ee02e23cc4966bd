#include "gnss/GnssTypes.h"
#include "gnss/RtcmMsmHeader.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace gnss;

namespace {

Time Utc(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
  return Time::FromCivil(y, m, d, h, mi, s, 0, utils::Location::UTC());
}
Time WeekStart(int week) { return GpsT0().Add(utils::kSecond * (int64_t(week) * WEEK_SECS)); }

TEST(GnssSignals, CodeLookupsBothWays) {
  struct Case {
    uint8_t sys;
    const char* code;
    uint8_t id;
  } cases[] = {
      {SYS_BDS, "8P", 26}, {SYS_BDS, "8D", 26}, {SYS_BDS, "8X", 28}, {SYS_BDS, "1D", 30},
      {SYS_BDS, "5D", 22}, {SYS_BDS, "7D", 25}, {SYS_BDS, "2I", 2},  {SYS_GPS, "1C", 2},
      {SYS_GPS, "1c", 0},  {SYS_GPS, "2W", 10}, {SYS_GPS, "5Q", 23}, {SYS_GLO, "2P", 9},
      {SYS_GAL, "7Q", 15}, {SYS_QZS, "6L", 10}, {SYS_SBS, "5X", 24}, {SYS_NONE, "1C", 0},
      {SYS_W, "1C", 0},    {SYS_GPS, "1C ", 0}, {SYS_GLO, "5Q", 0},
  };
  for (auto& c : cases) EXPECT_EQ(SigRinexID2SigV(c.sys, c.code), c.id) << int(c.sys) << " " << c.code;

  // every listed id maps back to itself except the BDS duplicates that the
  // fixed choices send elsewhere
  for (uint8_t sys : {SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_SBS, SYS_BDS})
    for (uint8_t id = 1; id <= 32; ++id) {
      auto code = GetSignalCode(sys, id);
      if (code.empty()) continue;
      uint8_t back = SigRinexID2SigV(sys, code);
      if (sys == SYS_BDS && (id == 5 || id == 6 || id == 7 || id == 17 || id == 18 || id == 19 || id == 20 ||
                             id == 27)) {
        EXPECT_NE(back, id);
        if (id != 27) {
          EXPECT_EQ(GetSignalCode(sys, back), code);
        }
      } else {
        EXPECT_EQ(back, id) << int(sys) << " " << code;
      }
    }
  EXPECT_EQ(GetSignalCode(SYS_GPS, 0), "");
  EXPECT_EQ(GetSignalCode(SYS_GPS, 33), "");
  EXPECT_EQ(GetSignalCode(SYS_GPS, 1), "");
}

TEST(GnssSignals, ParseSigCodeText) {
  EXPECT_EQ(ParseSigCodeText(SYS_GPS, " 1C ,\t2W\r\n,, xx,5Q", ","), (std::vector<uint8_t>{2, 10, 23}));
  EXPECT_TRUE(ParseSigCodeText(SYS_GPS, "", ",").empty());
  EXPECT_EQ(ParseSigCodeText(SYS_BDS, "2I;2I;1X", ";"), (std::vector<uint8_t>{2, 2, 32}));
}

TEST(GnssSignals, BandNames) {
  EXPECT_EQ(SigiBrandID(SYS_GPS, 31), "L1");
  EXPECT_EQ(SigiBrandID(SYS_GPS, 16), "L2");
  EXPECT_EQ(SigiBrandID(SYS_BDS, 18), "B2a");
  EXPECT_EQ(SigiBrandID(SYS_BDS, 24), "UN");
  EXPECT_EQ(SigiBrandID(SYS_GAL, 19), "E5AB");
  EXPECT_EQ(SigiBrandID(SYS_QZS, 2), "UN");
  EXPECT_EQ(SigiBrandID(SYS_GLO, 9), "G2");
}

TEST(GnssSatellites, CodeTextsAndRanges) {
  struct Case {
    int sat;
    uint8_t sys;
    const char* text;
  } cases[] = {{5, SYS_GPS, "G05"},   {130, SYS_GPS, "S30"},  {41, SYS_GPS, "GNN"}, {130, SYS_SBS, "S130"},
               {5, SYS_SBS, "S05"},   {45, SYS_QZS, "JNN"},   {0, SYS_BDS, "CNN"},  {67, SYS_BDS, "C67"},
               {27, SYS_GLO, "R27"},  {28, SYS_GLO, "RNN"},   {40, SYS_GAL, "E40"}, {1, SYS_W, "NNN"}};
  for (auto& c : cases) EXPECT_EQ(GetPrnStrCode(c.sat, c.sys), c.text) << c.sat;
  GnssObsSign o;
  o.NaviSys = SYS_BDS;
  o.SatId = 21;
  EXPECT_EQ(o.PrnId(), "C21");

  EXPECT_EQ(CheckSatIdInvalid(68, SYS_BDS).Msg(), "错误的BD卫星号:68");
  EXPECT_FALSE(CheckSatIdInvalid(200, SYS_GPS));
  EXPECT_EQ(CheckSatIdInvalid(1, SYS_NONE).Msg(), "未知的系统[0]");
  EXPECT_FALSE(CheckSatIdInvalid(45, SYS_QZS));
  EXPECT_EQ(CheckSatIdInvalid(65, SYS_QZS).Msg(), "错误的QZS卫星号:65");
  EXPECT_EQ(CheckSatIdInvalid(119, SYS_SBS).Msg(), "错误的SBS卫星号:119");
  EXPECT_EQ(CheckSatIdInvalid(28, SYS_GLO).Msg(), "错误的GLONASS卫星号:28");
  EXPECT_EQ(CheckSatIdInvalid(41, SYS_GAL).Msg(), "错误的GAL卫星号:41");
}

TEST(GnssWaveLength, BySignalAndBand) {
  struct Case {
    uint8_t sys, sig;
    int sat;
    double mhz;  // 0 = no wavelength
  } cases[] = {
      {SYS_GPS, 2, 1, 1575.42},   {SYS_GPS, 32, 1, 1575.42},  {SYS_GPS, 16, 1, 1227.60},  {SYS_GPS, 24, 1, 1176.45},
      {SYS_GPS, 25, 1, 0},        {SYS_SBS, 22, 120, 1176.45}, {SYS_BDS, 2, 1, 1561.098}, {SYS_BDS, 6, 1, 1575.42},
      {SYS_BDS, 9, 1, 1268.52},   {SYS_BDS, 15, 1, 1207.14},  {SYS_BDS, 20, 1, 1207.14},  {SYS_BDS, 22, 1, 1176.45},
      {SYS_BDS, 25, 1, 1207.14},  {SYS_BDS, 26, 1, 1191.795}, {SYS_BDS, 28, 1, 1191.795}, {SYS_BDS, 30, 1, 1575.42},
      {SYS_BDS, 32, 1, 1575.42},  {SYS_BDS, 1, 1, 0},         {SYS_GAL, 10, 1, 1278.75},  {SYS_GAL, 19, 1, 1191.795},
      {SYS_GAL, 15, 1, 1207.14},  {SYS_GAL, 23, 1, 1176.45},  {SYS_QZS, 10, 1, 1278.75},  {SYS_QZS, 16, 1, 1227.60},
      {SYS_QZS, 8, 1, 0},         {SYS_W, 2, 1, 0},
  };
  for (auto& c : cases) {
    double want = c.mhz == 0 ? 0 : CLIGHT / (c.mhz * 1e6);
    EXPECT_DOUBLE_EQ(SigWaveLen(c.sys, c.sig, c.sat), want) << int(c.sys) << "/" << int(c.sig);
  }
  EXPECT_DOUBLE_EQ(SigWaveLen(SYS_GPS, 2, 1), 0.19029367279836487);
  EXPECT_DOUBLE_EQ(SigWaveLen(SYS_BDS, 26, 1), 0.251547000952345);

  // GLONASS by channel: slot 2 is channel -4, slots 0 and 27 have none
  EXPECT_DOUBLE_EQ(SigWaveLen(SYS_GLO, 2, 2), CLIGHT / (1.602e9 - 4 * 562500.0));
  EXPECT_DOUBLE_EQ(SigWaveLen(SYS_GLO, 9, 26), CLIGHT / (1.246e9 + 7 * 437500.0));
  EXPECT_EQ(SigWaveLen(SYS_GLO, 2, 27), 0);
  EXPECT_EQ(GetWaveLength(SYS_GLO, 1, 0), 0);
  EXPECT_DOUBLE_EQ(GetWaveLength(SYS_GLO, 2, 11), CLIGHT / 1.246e9);

  struct Band {
    uint8_t sys;
    int band;
    double mhz;
  } bands[] = {{SYS_GPS, 1, 1575.42}, {SYS_QZS, 5, 1176.45}, {SYS_BDS, 1, 1561.098}, {SYS_BDS, 6, 1207.14},
               {SYS_BDS, 7, 1268.52}, {SYS_BDS, 8, 1191.795}, {SYS_GAL, 4, 1278.75}, {SYS_GAL, 3, 1207.14},
               {SYS_GAL, 6, 0},       {SYS_GPS, 3, 0}};
  for (auto& b : bands)
    EXPECT_DOUBLE_EQ(GetWaveLength(b.sys, b.band, 1), b.mhz == 0 ? 0 : CLIGHT / (b.mhz * 1e6))
        << int(b.sys) << "/" << b.band;
}

TEST(GnssTime, WeekAndSecondsOfWeek) {
  Time t = WeekStart(2000).Add(utils::kMillisecond * 10900);
  auto [w, s] = DecodeGpsTime(t);
  EXPECT_EQ(w, 2000);
  EXPECT_NEAR(s, 10.9, 1e-9);
  auto [w2, s2] = Time2GpsT(t);
  EXPECT_EQ(w2, 2000);
  EXPECT_NEAR(s2, 10.9, 1e-9);
  // public calendar facts: week 2048 began 2019-04-07, week 2000 on 2018-05-06
  EXPECT_EQ(DecodeGpsTime(Utc(2019, 4, 7)).first, 2048);
  EXPECT_EQ(DecodeGpsTime(Utc(2018, 5, 6)).first, 2000);
  EXPECT_EQ(DecodeGpsTime(Utc(2018, 5, 5, 23, 59, 59)).first, 1999);

  EXPECT_TRUE(Gpst2Time(2000, 10.9).Equal(WeekStart(2000).Add(utils::kSecond * 10)));
  EXPECT_TRUE(GPSToUtcTime(2000, 10.9).Equal(WeekStart(2000).Add(utils::kMillisecond * 10900)));
  EXPECT_TRUE(GPSToUtcTime(2000, 0.0004).Equal(WeekStart(2000)));
  EXPECT_TRUE(GPSToUtcTime(2000, 0.0005).Equal(WeekStart(2000).Add(utils::kMillisecond)));
  EXPECT_EQ(ToGPSTime(Time()).first, DecodeGpsTime(Time::Now()).first);
}

TEST(GnssTime, WeekRollover) {
  EXPECT_EQ(AdjGpsWeek(100, WeekStart(2390)), 2148);
  EXPECT_EQ(AdjGpsWeek(1000, WeekStart(2050)), 2024);
  EXPECT_EQ(AdjGpsWeek(1023, WeekStart(2049)), 2047);

  struct Case {
    uint32_t week;
    uint8_t sys;
    int refWeek;  // GPS weeks for GPS/Galileo, BDS weeks for BDS
    int want;
  } cases[] = {
      {100, SYS_GPS, 2390, 2148},
      // a week broadcast just before the rollover, seen just after it
      {1020, SYS_GPS, 2049, 2044},
      {1023, SYS_QZS, 2048, 2047},
      {2, SYS_GPS, 2047, 2050},
      // a full week is kept
      {2190, SYS_GPS, 2190, 2190},
      {1020, SYS_GAL, 2049, 2044},
      {1020 + 1024, SYS_GAL, 2049, 2044},
      {900, SYS_BDS, 905, 900},
  };
  for (auto& c : cases) {
    Time ref = c.sys == SYS_BDS ? BdsT0().Add(utils::kSecond * (int64_t(c.refWeek) * WEEK_SECS + 1000))
                                : WeekStart(c.refWeek).Add(utils::kSecond * 1000);
    auto [w, t] = AdjustWeekTime(c.week, c.sys, ref, 3600.5);
    EXPECT_EQ(w, c.want) << c.week << " sys " << int(c.sys);
    const Time& origin = c.sys == SYS_BDS ? BdsT0() : GpsT0();
    int64_t whole = 3600;
    Time expect = origin.Add(utils::kSecond * (int64_t(c.want) * WEEK_SECS + whole));
    if (c.sys != SYS_GAL) expect = expect.Add(utils::kMillisecond * 500);
    EXPECT_TRUE(t.Equal(expect)) << t.String();
  }
}

// The times of the MSM epoch fields on the GPS scale: GLONASS runs on UTC + 3 h
// and needs the leap seconds of its date; BDS runs 14 s behind and may send a
// negative time of week in the first 14 s of a GPS week.
TEST(GnssTime, MsmEpochFieldsOnTheGpsScale) {
  struct Leap {
    Time gps;
    int secs;
  } leaps[] = {{Utc(2016, 4, 6, 20, 38, 17), 17}, {Utc(2016, 12, 31, 23, 59, 59), 17},
               {Utc(2017, 1, 1, 0, 0, 17), 17},   {Utc(2017, 1, 1, 0, 0, 18), 18},
               {Utc(2024, 3, 13), 18},            {Utc(2012, 7, 1, 0, 0, 16), 16},
               {Utc(1985, 1, 1), 3},              {Utc(1980, 6, 1), 0}};
  for (const auto& l : leaps) EXPECT_EQ(GpsUtcSecsAt(l.gps), l.secs) << l.gps.String();

  struct Glo {
    uint8_t day;
    uint32_t tod, near;
    int leap;
    uint32_t tow;
  } glos[] = {
      // Wednesday 23:38 in Moscow, 2016: 20:38:17 GPS
      {3, 85080000, 0, 17, 3 * 86400000 + 74297000},
      {3, 85080000, 0, 18, 3 * 86400000 + 74298000},
      // the first hours of a Moscow Sunday are the last of the GPS Saturday
      {0, 3600000, 0, 18, 604800000 - 7200000 + 18000},
      // an unknown day (7): the one nearest the time of week given
      {7, 9641000, 258000000, 18, 258059000},
      // (noon in Moscow: the next Sunday's lies nearer than this Saturday's)
      {7, 43200000, 604700000, 18, 43200000 - 10800000 + 18000},
      // a minute into the GPS week, a late Moscow evening: last Saturday's,
      // 3 h before, not this Sunday's (the day counted down, not towards 0)
      {7, 86000000, 60000, 18, 6 * 86400000 + 86000000 - 10800000 + 18000},
      {7, 82800000, 0, 18, 6 * 86400000 + 82800000 - 10800000 + 18000},
  };
  for (const auto& g : glos) EXPECT_EQ(GloMsmTowToGps(g.day, g.tod, g.leap, g.near), g.tow) << int(g.day) << " " << g.tod;

  struct Bds {
    uint32_t field, tow;
  } bdss[] = {{0, 14000}, {604785999, 604799999}, {604786000, 0}, {604799999, 13999},
              // -14000 and -1 in 30 bits
              {(1u << 30) - 14000, 0}, {(1u << 30) - 1, 13999}};
  for (const auto& b : bdss) EXPECT_EQ(BdsMsmTowToGps(b.field), b.tow) << b.field;
}

// A GLONASS epoch field gives UTC: its GPS time takes GPS-UTC of its own
// date, wherever the reference (the epoch before, the stream's date) lies.
// GPS-UTC went from 17 to 18 s at 2017-01-01 00:00:00 UTC, a Sunday: the
// Moscow time 03:00:00 of day 0 is 00:00:18 GPS, 02:59:59 is 00:00:16 GPS.
TEST(GnssTime, GlonassEpochsTakeTheLeapSecondsOfTheirOwnDate) {
  EXPECT_EQ(GpsUtcSecsOfUtc(Utc(2016, 12, 31, 23, 59, 59)), 17);
  EXPECT_EQ(GpsUtcSecsOfUtc(Utc(2017, 1, 1)), 18);
  struct Case {
    uint8_t day;
    int64_t tod;
    Time ref, want;
  } cases[] = {
      {0, 10800000, Utc(2017, 1, 1, 0, 0, 16), Utc(2017, 1, 1, 0, 0, 18)},
      {0, 10799000, Utc(2017, 1, 1, 0, 0, 18), Utc(2017, 1, 1, 0, 0, 16)},
      {0, 10800000, Utc(2016, 12, 31, 12), Utc(2017, 1, 1, 0, 0, 18)},
      {0, 10801000, Utc(2017, 1, 1, 0, 0, 18), Utc(2017, 1, 1, 0, 0, 19)},
      // an unknown day: the nearest the reference
      {7, 10800000, Utc(2016, 12, 31, 23, 59, 30), Utc(2017, 1, 1, 0, 0, 18)},
  };
  for (const auto& c : cases) {
    RtcmMsmHeader h;
    h.Sys = SYS_GLO;
    h.DOW = c.day;
    h.TOD = c.tod;
    EXPECT_TRUE(h.DecodeTime(c.ref).Equal(c.want)) << int(c.day) << " " << c.tod << ": " << h.DecodeTime(c.ref).String();
  }
}

// A u-blox receiver tags its epochs 1 ms past the second: a few ms either
// side of the output grid count, a fraction of a second does not.
TEST(GnssTime, OutputGridKeepsEpochsAFewMillisecondsOff) {
  struct Case {
    int64_t ms, interval;
    bool on;
  } cases[] = {{204137001, 1, true}, {204137999, 1, true},  {204137500, 1, false}, {204140001, 5, true},
               {204137001, 5, false}, {204140005, 5, true}, {204140006, 5, false}, {204139995, 5, true},
               {204139994, 5, false}, {7, 0, true},         {7, -3, true},         {0, 30, true}};
  for (const auto& c : cases) EXPECT_EQ(OnOutputGrid(c.ms, c.interval), c.on) << c.ms << " " << c.interval;
}

TEST(GnssTime, CurrentGpsTimeFollowsMeasuredOffset) {
  auto secs = [](const Time& a, const Time& b) { return double(a.Sub(b).Nanoseconds()) / 1e9; };
  GpstDelaySecs = 0;
  EXPECT_NEAR(secs(GetNowGPST(), Time::Now()), 18.0, 0.5);
  GpstDelaySecs = -20.5;
  EXPECT_NEAR(secs(GetNowGPST(), Time::Now()), 20.5, 0.5);
  EXPECT_NEAR(RTKGPSDelaySecs(Time::Now()), 20.5, 0.5);
  // this one ignores the measured offset
  EXPECT_NEAR(GpsTimeDelaySecs(Time::Now()), 18.0, 0.5);
  GpstDelaySecs = 0;
}

TEST(GnssText, RinexFieldsAndFrames) {
  EXPECT_EQ(RinexFormatFloat(0), std::string(14, ' '));
  EXPECT_EQ(RinexFormatFloat(2.5), "        2.500 ");
  EXPECT_EQ(RinexFormatFloatEx(0), std::string(13, ' '));
  EXPECT_EQ(RinexFormatFloatEx(-123456789.25), "-123456789.250");
  EXPECT_EQ(RinexFormatFloatEx(12345678901.0), "12345678901.000");
  EXPECT_EQ(RinexFormatFloatEx(-0.0004), "       -0.000");
  EXPECT_EQ(ItrfText2Flag("ITRF2014"), 4);
  EXPECT_EQ(ItrfText2Flag("CGCS2000"), 1);
  EXPECT_EQ(ItrfText2Flag("Wgs84"), 2);
  EXPECT_EQ(ItrfText2Flag(""), 1);
  EXPECT_EQ(ItrfFlagName(3), "ITRF2008");
  EXPECT_EQ(ItrfFlagName(9), "UNKOWN");
  EXPECT_EQ(GetNaviSysByMsmId(1077), SYS_GPS);
  EXPECT_EQ(GetNaviSysByMsmId(1127), SYS_BDS);
  EXPECT_EQ(GetNaviSysByMsmId(1070), SYS_NONE);
  EXPECT_EQ(GetNaviSysByMsmId(1015), SYS_NONE);
  EXPECT_EQ(SysLetter(SYS_QZS), "J");
  EXPECT_EQ(SysName(SYS_W), "WLNAV");
}

}  // namespace
