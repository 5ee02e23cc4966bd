/*
 * Covers the NMEA code from text to fields, from fields back to text, and from a byte stream to
 * whole sentences. Most parsing and stream cases start from sentences built by Gga, which computes
 * a matching checksum, so a test can alter one thing at a time. Well-formedness and checksum are
 * separate results: a sentence with a wrong checksum still parses and is still assembled, and the
 * caller has to look at IsOK or CheckValid. NMEA keeps its fields as text, so setters round to the
 * written decimals and getters read the text anew. The decoder keeps its state between calls,
 * which lets a sentence arrive in pieces.
 */
#include "gis/Nmea.h"

#include <cmath>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>


using namespace gis;

namespace {

// a GGA with a matching checksum, built field by field
std::string Gga(const std::string& body) {
  // The checksum covers the text between '$' and '*', without either. Two digits are forced, so a
  // value of 5 is written as 05.
  char cs[4];
  std::snprintf(cs, sizeof cs, "%02X", unsigned(CRC(utils::AsBytes(body))));
  return "$" + body + "*" + cs;
}

// The two closing commas leave the last two fields empty, which makes 15 fields with the type;
// dropping one comma gives the 14-field case that is refused.
const std::string kBody = "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";

TEST(NmeaParse, ChecksumFieldsAndWidths) {
  // rc tells whether the text has the shape of a sentence, ok whether its checksum matches.
  struct Case {
    std::string text;
    int rc;
    bool ok;
  } cases[] = {
      {Gga(kBody), 0, true},
      {"  " + Gga(kBody) + "\r\n", 0, true},                       // trimmed
      {"$" + kBody + "*00", 0, false},                              // wrong checksum is no failure
      {Gga("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,"), -1, false},  // 14 fields
      {"GPGGA,1*00", -1, false},
      {"$GP*0", -1, false},
      {"$" + kBody + "*7", -1, false},
  };
  for (const auto& c : cases) {
    NMEA n;
    EXPECT_EQ(n.ParseText(c.text), c.rc) << c.text;
    EXPECT_EQ(n.IsOK, c.ok) << c.text;
  }
  NMEA n;
  ASSERT_EQ(n.ParseText(Gga(kBody)), 0);
  EXPECT_EQ(n.Type, "GPGGA");
  EXPECT_EQ(n.UTCStr, "123519");
  EXPECT_EQ(n.L, "01131.000");
  EXPECT_EQ(n.HeightGeoidU, "M");
  EXPECT_EQ(n.SiteNo, "");
  // four digits before the point: one leading zero added
  ASSERT_EQ(n.ParseText(Gga("GPGGA,123519,4807.038,N,1131.000,E,1,08,0.9,545.4,M,46.9,M,,")), 0);
  EXPECT_EQ(n.L, "01131.000");
  // without a point the field gets six characters
  ASSERT_EQ(n.ParseText(Gga("GPGGA,123519,4807.038,N,113,E,1,08,0.9,545.4,M,46.9,M,,")), 0);
  // Six zeros go in front of the text, so 113 becomes nine characters, rather than being padded to
  // a width of six.
  EXPECT_EQ(n.L, "000000113");
  // the lower-case checksum of a valid sentence is accepted
  std::string s = Gga(kBody);
  for (auto& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  s[0] = '$';
  NMEA lc;
  lc.ParseText(s);
  EXPECT_EQ(lc.CRCCode.size(), 2u);
}

TEST(NmeaParse, DefaultSentencePositionAndEncode) {
  NMEA n;
  n.InitNMEA0183();
  // The default fields are filled in without a checksum having been compared, so IsOK stays false.
  EXPECT_FALSE(n.IsOK);
  EXPECT_DOUBLE_EQ(n.GetLat(), 30.422785899);
  EXPECT_NEAR(n.GetLng(), 114.465883737, 1e-9);
  // The height returned is the sum of the Height and HeightGeoid fields, here 28.743 + (-13.869) =
  // 14.874.
  EXPECT_NEAR(n.GetHeight(), 28.743 - 13.869, 1e-9);
  std::string e = n.Encode();
  EXPECT_EQ(e.substr(e.size() - 3), "*4D");
  // The direction letter alone carries the sign, and lower case counts too.
  n.DirB = "s";
  EXPECT_DOUBLE_EQ(n.GetLat(), -30.422785899);
  n.DirL = "W";
  EXPECT_LT(n.GetLng(), 0);
  auto p = n.GetPosi();
  EXPECT_DOUBLE_EQ(p.Y, -30.422785899);
  auto blh = n.GetPosiBLH();
  EXPECT_DOUBLE_EQ(blh.Lat, -30.422785899);
  // A latitude that does not read gives 0, and an empty height counts as 0, which leaves just the
  // geoid part.
  n.B = "x";
  n.Height = "";
  EXPECT_EQ(n.GetLat(), 0);
  EXPECT_NEAR(n.GetHeight(), -13.869, 1e-12);

  NMEA c = n.Clone();
  EXPECT_TRUE(c.IsOK);
  EXPECT_EQ(c.Encode(), n.Encode());
  auto buf = n.EncodeBuf();
  std::string bs(buf.begin(), buf.end());
  EXPECT_EQ(bs, n.Encode() + "\r\n");
}

TEST(NmeaParse, SettersAndTime) {
  NMEA n;
  n.InitNMEA0183();
  n.SetLat(-30.5);
  // -30.5 is written as 30 degrees and 30 minutes; the minus survives only as the S in DirB.
  EXPECT_EQ(n.B, "3030.00000000");
  EXPECT_EQ(n.DirB, "S");
  n.SetLng(114.1);
  EXPECT_EQ(n.L, "11406.00000000");
  EXPECT_EQ(n.DirL, "E");
  n.SetHeight(12.34567);
  EXPECT_EQ(n.Height, "12.346");
  // Setting a height also zeroes the geoid field. Otherwise GetHeight would add the old separation
  // to the new height.
  EXPECT_EQ(n.HeightGeoid, "0");
  EXPECT_NEAR(n.GetLat(), -30.5, 1e-9);
  EXPECT_NEAR(n.GetLng(), 114.1, 1e-9);

  n.SetLat(30);
  // Offsets are in metres: 1000 move latitude by 1/111 of a degree, and a negative value moves
  // south or west.
  n.OffsetLat(1000);
  EXPECT_NEAR(n.GetLat(), 30.009009009, 1e-8);
  n.SetLng(114);
  n.OffsetLng(-1000);
  EXPECT_NEAR(n.GetLng(), 114 - 0.0103728518, 1e-8);
  double lat = n.GetLat();
  n.OffsetLatRand(0.00001);  // below 0.1 mm: no offset
  EXPECT_EQ(n.GetLat(), lat);
  for (int i = 0; i < 20; ++i) {
    // Each round works on a fresh clone, so the random offsets do not add up.
    NMEA m = n.Clone();
    m.OffsetLatRand(10);
    double d = (m.GetLat() - lat) / 0.009009009009009 * 1000;
    EXPECT_GE(d, -1e-3);
    EXPECT_LT(d, 10 + 1e-3);
    m.OffsetHeightRand(5);
    EXPECT_GE(m.GetHeight(), 12.346 - 1e-9);
    // The bound is 12.346 + 5, with 0.001 more for rounding to three decimals.
    EXPECT_LT(m.GetHeight(), 17.347);
  }

  auto t = utils::Time::FromCivil(2024, 5, 1, 7, 8, 9, 500000000, utils::Location::Fixed("X", 8 * 3600));
  n.SetTime(t);
  // 07:08:09.5 at eight hours east is 23:08:09 UTC on the day before, and the half second is
  // dropped.
  EXPECT_EQ(n.UTCStr, "230809");
  std::string e = n.Encode();
  EXPECT_TRUE(std::regex_match(e, std::regex(R"(\$GNGGA,230809,.*\*[0-9A-F]{2})"))) << e;
  NMEA back;
  ASSERT_EQ(back.ParseText(e), 0);
  EXPECT_TRUE(back.IsOK);
  auto [tm, err] = back.GetTime();
  ASSERT_FALSE(err) << err.Msg();
  auto f = tm.ToUTC().Fields();
  EXPECT_EQ(f.hour, 23);
  EXPECT_EQ(f.minute, 8);
  EXPECT_EQ(f.second, 9);
  back.UTCStr = "010918.25";
  auto [t2, e2] = back.GetTime();
  ASSERT_FALSE(e2);
  EXPECT_EQ(t2.Nanosecond(), 250000000);
  // In turn: empty, too short, a letter among the digits, hour 25, a point with no digits after
  // it, and a letter in the fraction.
  for (const char* bad : {"", "0109", "01x918", "250000", "010918.", "010918.2a"}) {
    back.UTCStr = bad;
    EXPECT_TRUE(back.GetTime().second) << bad;
  }
}

// A sentence carries a time of day only: its date is the one nearest the
// reading time, across midnight and the turn of a year.
TEST(NmeaParse, TimeOfDayTakesTheDateNearestTheReadingTime) {
  const auto utc = utils::Location::UTC();
  // In the first case 23:59:58.5 on the reading day would lie almost 24 hours ahead, but on the
  // day before only 11.5 seconds back, so that date wins. At exactly twelve hours both dates are
  // equally near and the reading day is kept. Days are counted in UTC: 08:00:05 at eight hours
  // east is 00:00:05 UTC.
  struct Case {
    const char* name;
    utils::Time ref;
    const char* tod;
    utils::Time want;
  } cases[] = {
      {"sent before midnight, read after it", utils::Time::FromCivil(2027, 1, 1, 0, 0, 10, 0, utc), "235958.5",
       utils::Time::FromCivil(2026, 12, 31, 23, 59, 58, 500000000, utc)},
      {"sent after midnight, read before it", utils::Time::FromCivil(2027, 1, 4, 23, 59, 55, 0, utc), "000001",
       utils::Time::FromCivil(2027, 1, 5, 0, 0, 1, 0, utc)},
      {"the same day", utils::Time::FromCivil(2031, 3, 4, 12, 0, 0, 0, utc), "115950",
       utils::Time::FromCivil(2031, 3, 4, 11, 59, 50, 0, utc)},
      {"twelve hours back stays on the day", utils::Time::FromCivil(2031, 3, 4, 12, 0, 0, 0, utc), "000000",
       utils::Time::FromCivil(2031, 3, 4, 0, 0, 0, 0, utc)},
      {"a reading time in another zone", utils::Time::FromCivil(2027, 1, 1, 8, 0, 5, 0, utils::Location::Fixed("X", 8 * 3600)),
       "235959", utils::Time::FromCivil(2026, 12, 31, 23, 59, 59, 0, utc)},
  };
  for (const auto& c : cases) {
    NMEA n;
    n.UTCStr = c.tod;
    auto [t, err] = n.GetTime(c.ref);
    ASSERT_FALSE(err) << c.name;
    EXPECT_EQ(t.UnixNanos(), c.want.UnixNanos()) << c.name << ": " << t.ToUTC().String();
  }
}

TEST(NmeaText, ChecksumBelowSixteenKeepsItsZero) {
  // find a body whose checksum is below 16
  for (int i = 0; i < 75 * 75; ++i) {
    NMEA n;
    n.InitNMEA0183();
    // The two characters run from '0' to 'z', a range holding neither ',' nor '*', so the field
    // structure stays intact while the checksum varies.
    n.SiteNo = std::string{char('0' + i / 75), char('0' + i % 75)};
    std::string e = n.Encode();
    // Four characters are left out: the leading '$' and the closing '*' with its two digits.
    std::string body = e.substr(1, e.size() - 4);
    if (CRC(utils::AsBytes(body)) < 16) {
      EXPECT_EQ(e[e.size() - 2], '0') << e;
      return;
    }
  }
  FAIL() << "no small checksum found";
}

TEST(NmeaText, DegreeTexts) {
  EXPECT_EQ(Deg2DDMM(30.5), "3030.00000000");
  EXPECT_EQ(Deg2DDMM(114.1), "11406.00000000");
  // Degrees take at least two digits: 0.25 * 60 = 15 minutes, giving 0515.
  EXPECT_EQ(Deg2DDMM(5.25), "0515.00000000");
  // what no angle is gives no text (an int could not hold its degrees)
  EXPECT_EQ(Deg2DDMM(3.7e22), "");
  EXPECT_EQ(Deg2DDMM(std::nan("")), "");
  std::string n = Deg2DDMMSS("S", "N", 30.5);
  EXPECT_EQ(n, "030°30′00.00000″N");
  // The first letter stands for negative values, the second for the rest, and the number is
  // written without its sign: 0.2625 * 60 = 15.75 minutes, so 15′45″.
  EXPECT_EQ(Deg2DDMMSS("W", "E", -114.2625), "114°15′45.00000″W");
  struct Case {
    std::string text;
    double deg;
  } cases[] = {
      {n, 30.5},
      {"30:30:00", 30.5},
      {"114°15′45.00000″E", 114.2625},
      {Deg2DDMMSS("S", "N", -30.5), 0},
      {"30°30′", 0},        // a mark missing
      {"30:30", 0},         // fewer than three parts
      {"x:30:00", 0.5},     // numbers that do not read count 0
      {"plain", 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(DDMMSS2Deg(c.text), c.deg, 1e-9) << c.text;
  EXPECT_TRUE(CheckIsNmea(utils::AsBytes("xx$GNGGA,")));
  EXPECT_TRUE(CheckIsNmea(utils::AsBytes("$command,1")));
  EXPECT_FALSE(CheckIsNmea(utils::AsBytes("$BDGGA,")));
  EXPECT_EQ(CRC({}), 0);
}

// The callback captures this, so a copied or moved Collect would still push into the got of the
// object it came from.
struct Collect {
  NmeaDecoder d;
  std::vector<std::string> got;
  Collect() {
    d.OnNmea = [this](NmeaDecoder&, const std::string& s) { got.push_back(s); };
  }
};

TEST(NmeaStream, AssemblesSentences) {
  std::string a = Gga(kBody), b = Gga("GNGGA,010203.00,3025.1,N,11427.9,E,1,10,1.0,30.0,M,-10.0,M,,");
  Collect c;
  // stray bytes before, CR LF after, two sentences in one read
  EXPECT_EQ(c.d.InputText("zz\r\n" + a + "\r\n" + b), 2);
  ASSERT_EQ(c.got.size(), 2u);
  EXPECT_EQ(c.got[0], a);
  EXPECT_EQ(c.got[1], b);
  EXPECT_EQ(c.d.LastNmeaText, b);
  EXPECT_TRUE(c.d.CheckValid());
  EXPECT_FALSE(c.d.CheckValid2());
  EXPECT_TRUE(c.d.CheckIsGGA());

  // split right after '*' and between the checksum characters
  Collect s;
  size_t star = a.find('*');
  // Nothing is reported until both checksum digits have arrived, so the three calls return 0, 0
  // and 1.
  EXPECT_EQ(s.d.InputText(a.substr(0, star + 1)), 0);
  EXPECT_EQ(s.d.InputText(a.substr(star + 1, 1)), 0);
  EXPECT_EQ(s.d.InputText(a.substr(star + 2)), 1);
  ASSERT_EQ(s.got.size(), 1u);
  EXPECT_EQ(s.got[0], a);

  // a bad checksum is still assembled, and the checks tell
  Collect bad;
  EXPECT_EQ(bad.d.InputText("$" + kBody + "*00"), 1);
  EXPECT_FALSE(bad.d.CheckValid());
  EXPECT_FALSE(bad.d.CheckValid2());

  // a '$' early restarts; a byte outside the set drops the sentence
  Collect r;
  EXPECT_EQ(r.d.InputText("$GP$" + a.substr(1)), 1);
  EXPECT_EQ(r.got.back(), a);
  // The space is outside the accepted set. The rest of the text is then ignored for want of a new
  // '$', and got keeps its single entry.
  EXPECT_EQ(r.d.InputText("$GPGGA,12 3519*00"), 0);
  EXPECT_EQ(r.got.size(), 1u);
}

TEST(NmeaStream, LongRunWithoutStarFailsOnce) {
  Collect c;
  std::string run = "$GPGGA," + std::string(200, '1');
  int minus = 0;
  for (char ch : run)
    if (c.d.InputByte(uint8_t(ch)) == -1) ++minus;
  // The failure drops the decoder back to waiting for '$', so the remaining digits pass without
  // another -1 and the next sentence is read normally.
  EXPECT_EQ(minus, 1);
  std::string a = Gga(kBody);
  EXPECT_EQ(c.d.InputText(a), 1);
  EXPECT_EQ(c.got.back(), a);
  // a '*' inside the first 8 bytes is never noted
  Collect e;
  EXPECT_EQ(e.d.InputText("$GP*12,345678901234"), 0);
  e.d.Reset();
  EXPECT_EQ(e.d.GetNMEAText(), "");
  EXPECT_EQ(e.d.decodeState, 1);
}

}  // namespace
