// Reading RINEX navigation files (version 2 and 3) into the broadcast
// sources, and the merged navigation file written from a source and read back.
#include <gtest/gtest.h>

#include <algorithm>

#include <limits>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/MjdTime.h"
#include "Orbits/BrdOrbitClkAdapter.h"
#include "Config/Utils/KvContainer.h"
#include "Orbits/RnxEphBrdReader.h"
#include "orbits_test_support.h"

using namespace felmar;

namespace {

constexpr int kMjd = 59025;  // 2020-06-25

// Writes a value as the 19 columns of a RINEX field with the Fortran exponent letter D: 45 becomes
// a blank followed by 4.500000000000D+01. The fixed width matters, because tests below look up
// such a field in a record and overwrite exactly 19 characters.
std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof(b), "%19.12E", v);
    for (char* p = b; *p; ++p)
        if (*p == 'E') *p = 'D';
    return b;
}

// Fields are joined without a separator, as the reader finds them by column.
std::string nums(std::initializer_list<double> v) {
    std::string s;
    for (double x : v) s += num(x);
    return s;
}

// Input for the record builders. The default week and time of ephemeris belong together: 352800 s
// is four days and two hours into the week, 02:00 on 2020-06-25. They do not follow the calendar
// fields, so a test that needs another time of ephemeris must set it itself.
struct Rec {
    std::string sat;  // version 3 id, version 2 two-digit number
    int y, mo, d, h, mi;
    double sec;
    double health = 0, week = 2111, toe = 352800, codes = 0;
    double iodc = 0;
};

// Eight lines of a record with orbital elements.
std::string v3_kepler(const Rec& r, bool blank_cus = false) {
    char head[64];
    std::snprintf(head, sizeof(head), "%-3s %04d %02d %02d %02d %02d %02d", r.sat.c_str(), r.y, r.mo, r.d, r.h, r.mi,
                  static_cast<int>(r.sec));
    std::string s = head + nums({1.5e-4, -2.5e-12, 0.0}) + "\n";
    s += "    " + nums({45.0, 20.5, 4.1e-9, 1.2}) + "\n";
    s += "    " + num(1.1e-6) + num(0.0121) + (blank_cus ? std::string(19, ' ') : num(8.2e-6)) + num(5153.71) + "\n";
    s += "    " + nums({r.toe, 1.2e-7, -2.1, -5.4e-8}) + "\n";
    s += "    " + nums({0.958, 231.5, 0.912, -8.1e-9}) + "\n";
    s += "    " + nums({3.2e-10, r.codes, r.week, 0.0}) + "\n";
    // The last field is the issue of data clock for GPS, but a BDS record carries its second group
    // delay there, so tests set r.iodc to a delay for BDS.
    s += "    " + nums({2.0, r.health, -5.6e-9, r.iodc}) + "\n";
    s += "    " + nums({r.toe - 30, 0.0}) + "\n";
    return s;
}

// A GLONASS record is four lines, one per axis after the clock line, with position, velocity and
// acceleration. The last column of the X line is the health and that of the Y line the frequency
// channel, here -3.
std::string v3_glonass(const Rec& r) {
    char head[64];
    std::snprintf(head, sizeof(head), "%-3s %04d %02d %02d %02d %02d %02d", r.sat.c_str(), r.y, r.mo, r.d, r.h, r.mi,
                  static_cast<int>(r.sec));
    std::string s = head + nums({-1.5e-5, 9.1e-13, 86370.0}) + "\n";
    s += "    " + nums({12000.0, 2.2248, 1e-9, r.health}) + "\n";
    s += "    " + nums({-18000.0, 2.781, -2e-9, -3.0}) + "\n";
    s += "    " + nums({14000.0, 1.6686, 2.8e-9, 0.0}) + "\n";
    return s;
}

// Version 2 differs in its columns: a bare satellite number, a two-digit year and seconds with one
// decimal make a 22-column head, and continuation lines start with three blanks instead of four.
// The last line also gives a fit interval of 4 h, which a later test changes.
std::string v2_kepler(const Rec& r) {
    char head[64];
    std::snprintf(head, sizeof(head), "%2s %02d %2d %2d %2d %2d%5.1f", r.sat.c_str(), r.y % 100, r.mo, r.d, r.h, r.mi,
                  r.sec);
    std::string s = head + nums({1.5e-4, -2.5e-12, 0.0}) + "\n";
    s += "   " + nums({45.0, 20.5, 4.1e-9, 1.2}) + "\n";
    s += "   " + nums({1.1e-6, 0.0121, 8.2e-6, 5153.71}) + "\n";
    s += "   " + nums({r.toe, 1.2e-7, -2.1, -5.4e-8}) + "\n";
    s += "   " + nums({0.958, 231.5, 0.912, -8.1e-9}) + "\n";
    s += "   " + nums({3.2e-10, 1.0, r.week, 0.0}) + "\n";
    s += "   " + nums({2.0, r.health, -5.6e-9, 45.0}) + "\n";
    s += "   " + nums({r.toe - 30, 4.0}) + "\n";
    return s;
}

const char* kV3Header =
    "     3.04           N: GNSS NAV DATA    M: MIXED            RINEX VERSION / TYPE\n"
    "test                test                20200626 000000 UTC PGM / RUN BY / DATE\n"
    "GPSA   1.1176D-08  7.4506D-09 -5.9605D-08 -5.9605D-08       IONOSPHERIC CORR\n"
    "XYZA   1.0000D-08  7.4506D-09 -5.9605D-08 -5.9605D-08       IONOSPHERIC CORR\n"
    "GPUT -9.3132257462D-10-9.769962617D-15 233472 2111          TIME SYSTEM CORR\n"
    "    18                                                      LEAP SECONDS\n"
    "                                                            END OF HEADER\n";

const char* kV2Header =
    "     2.11           N: GPS NAV DATA                         RINEX VERSION / TYPE\n"
    "    0.1118D-07  0.7451D-08 -0.5960D-07 -0.5960D-07          ION ALPHA\n"
    "    0.9011D+05  0.1638D+05 -0.1966D+06 -0.6554D+05          ION BETA\n"
    "   -0.931322574615D-09-0.976996261670D-14   233472     2111 DELTA-UTC: A0,A1,T,W\n"
    "    18                                                      LEAP SECONDS\n"
    "                                                            END OF HEADER\n";

// Returns the first record of the satellite, or null if the reader handed none on. The pointer
// leads into the adapter's own list and holds only while that list is not changed.
const GPSEPH* find(const orbtest::RecordingAdapter& a, const char* sat) {
    for (const GPSEPH& e : a.gpsList)
        if (std::strcmp(e.m_sat, sat) == 0) return &e;
    return nullptr;
}

}  // namespace

TEST(NavFileReader, MixedVersion3File) {
    orbtest::prepare_engine();
    orbtest::Folder dir;
    std::string text = kV3Header;
    text += v3_kepler({"G01", 2020, 6, 25, 2, 0, 0}, true);
    Rec sick{"G02", 2020, 6, 25, 2, 0, 0};
    sick.health = 1;
    text += v3_kepler(sick);
    // An SBAS record has four lines where a GPS one has eight. The reader has to skip exactly
    // those four, or the G03 record behind it would be read from the wrong line.
    text += "S20 2020 06 25 00 01 04 0.000000000000D+00 0.000000000000D+00 3.457920000000D+05\n"
            "     4.063672000000D+04 0.000000000000D+00 0.000000000000D+00 6.300000000000D+01\n"
            "    -1.124900000000D+04 0.000000000000D+00 0.000000000000D+00 3.276700000000D+04\n"
            "     0.000000000000D+00 0.000000000000D+00 0.000000000000D+00 7.400000000000D+01\n";
    // An empty line between records must not disturb the reading either.
    text += "\n";
    text += v3_kepler({"G03", 2020, 6, 25, 4, 0, 0});
    text += v3_glonass({"R05", 2020, 6, 25, 0, 15, 0});
    Rec gal{"E11", 2020, 6, 25, 1, 10, 0};
    gal.codes = 258;
    text += v3_kepler(gal);
    Rec bds{"C06", 2020, 6, 25, 1, 0, 0};
    // BDS weeks start 1356 weeks after GPS weeks, so 755 has to come out as 2111.
    bds.week = 755;
    bds.toe = 4 * 86400 + 3600;
    bds.iodc = -7.1e-9;
    text += v3_kepler(bds);
    Rec bds0 = bds;
    bds0.sat = "C07";
    // A week of 0 cannot be converted that way, so the reader has to take the week from the time
    // of clock instead.
    bds0.week = 0;
    text += v3_kepler(bds0);
    // Window of the day: one hour on each side.
    Rec w1{"G10", 2020, 6, 24, 23, 30, 0}, w2{"G11", 2020, 6, 24, 22, 30, 0}, w3{"G12", 2020, 6, 26, 0, 30, 0},
        w4{"G13", 2020, 6, 26, 1, 30, 0};
    text += v3_kepler(w1) + v3_kepler(w2) + v3_kepler(w3) + v3_kepler(w4);
    orbtest::write_file(dir.at("nav20177.20p"), text);

    settings_rw().sw_post = true;
    // Keywords stand between dashes in the pattern: with YY as 20 the name becomes nav20177.20p,
    // the file written above.
    std::snprintf(settings_rw().broaddir, 256, "%s/nav-YY-177.-YY-p", dir.path.c_str());
    RnxEphBrdReader reader;
    orbtest::RecordingAdapter rec;
    BrdOrbitClkAdapter brd;
    // Both adapters get the same records: the recording one shows what the reader hands on, and
    // the broadcast one shows that the records can be used for orbits.
    reader.v_addOrbclkAdapter(&rec);
    reader.v_addOrbclkAdapter(&brd);
    testing::internal::CaptureStdout();
    reader.v_openRnxEph("59025:0");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(reader.v_isOpen());
    EXPECT_STREQ(reader.m_fileName, (dir.at("nav20177.20p")).c_str());
    EXPECT_NE(out.find("###WARNING(read_rnxnav):unknown ionospheric corr!"), std::string::npos);
    EXPECT_NEAR(reader.m_ionCorr[0][0][0], 1.1176e-8, 1e-20);
    EXPECT_STREQ(reader.m_timeLabel[0][0], "GPUT");
    EXPECT_NEAR(reader.m_timeCorr[0][0][0], -9.3132257462e-10, 1e-20);
    EXPECT_EQ(reader.m_leapSeconds, 18);
    EXPECT_DOUBLE_EQ(reader.m_version, 3.04);

    const GPSEPH* g1 = find(rec, "G01");
    ASSERT_NE(g1, nullptr);
    EXPECT_EQ(g1->m_tocMjd, kMjd);
    EXPECT_EQ(g1->m_tocSod, 7200.0);
    EXPECT_EQ(g1->m_iode, 45);
    EXPECT_DOUBLE_EQ(g1->m_af0, 1.5e-4);
    EXPECT_EQ(g1->m_cus, 0.0) << "blank field";
    EXPECT_DOUBLE_EQ(g1->m_sqrtA, 5153.71);
    EXPECT_DOUBLE_EQ(g1->m_omegaDot, -8.1e-9);
    EXPECT_DOUBLE_EQ(g1->m_tgd, -5.6e-9);
    EXPECT_EQ(find(rec, "G02"), nullptr) << "unhealthy";
    EXPECT_NE(find(rec, "G03"), nullptr) << "after the SBAS record";
    EXPECT_NE(find(rec, "G10"), nullptr);
    EXPECT_EQ(find(rec, "G11"), nullptr);
    EXPECT_NE(find(rec, "G12"), nullptr);
    EXPECT_EQ(find(rec, "G13"), nullptr);

    const GPSEPH* c6 = find(rec, "C06");
    ASSERT_NE(c6, nullptr);
    EXPECT_EQ(c6->m_week, 2111.0) << "BDS week 755 becomes the GPS week";
    EXPECT_EQ(c6->m_toe, 4 * 86400 + 3600.0);
    EXPECT_DOUBLE_EQ(c6->m_tgd2, -7.1e-9);
    EXPECT_EQ(c6->m_navType, 1.0);
    const GPSEPH* c7 = find(rec, "C07");
    ASSERT_NE(c7, nullptr);
    EXPECT_EQ(c7->m_week, 2111.0) << "week recovered from the time of clock";

    ASSERT_EQ(rec.glsList.size(), 1u);
    const GLSEPH& r5 = rec.glsList[0];
    EXPECT_STREQ(r5.m_sat, "R05");
    EXPECT_EQ(r5.m_toeMjd, kMjd);
    // The file gives 00:15:00 UTC, which is 900 s, and GPS time is 18 s ahead.
    EXPECT_EQ(r5.m_toeSod, 900.0 + 18.0) << "UTC to GPS time";
    EXPECT_DOUBLE_EQ(r5.m_pos[1], -18000.0);
    EXPECT_DOUBLE_EQ(r5.m_vel[2], 1.6686);
    EXPECT_EQ(r5.m_channel, -3.0);

    EXPECT_EQ(brd.m_gpsEphs["E11"].size(), 1u);
    double x[6];
    EXPECT_EQ(brd.v_readOrbit("G01", kMjd, 7200.0, x), 1);
    EXPECT_EQ(brd.v_readOrbit("R05", kMjd, 1000.0, x), 1);

    // Every record starts from empty fields: nothing of a BDS record before it.
    const GPSEPH* g10 = find(rec, "G10");
    EXPECT_EQ(g10->m_aodc, 0.0);
    EXPECT_EQ(g10->m_navType, 0.0);
    EXPECT_EQ(g10->m_tgd2, 0.0);

    reader.v_closeRnxEph();
    EXPECT_FALSE(reader.v_isOpen());
    EXPECT_EQ(brd.v_readOrbit("G01", kMjd, 7200.0, x), 1) << "closing keeps what was pushed";
}

TEST(NavFileReader, Version2SingleSystemFile) {
    orbtest::prepare_engine();
    orbtest::Folder dir;
    std::string text = kV2Header;
    text += v2_kepler({" 1", 2020, 6, 25, 2, 0, 0});
    text += v2_kepler({"12", 2020, 6, 25, 2, 0, 0});
    // The years are written as 85 and 31. The 1985 record is refused even though no window is set,
    // while the one of 2031 is read, so the two numbers must land in different centuries.
    text += v2_kepler({" 3", 1985, 6, 25, 2, 0, 0});
    text += v2_kepler({" 4", 2031, 6, 25, 2, 0, 0});
    orbtest::write_file(dir.at("brdc1770.20n"), text);
    RnxEphBrdReader reader;
    orbtest::RecordingAdapter rec;
    reader.v_addOrbclkAdapter(&rec);
    // Setting the name directly bypasses v_openRnxEph, so neither the pattern nor the time window
    // takes part in this first half.
    std::snprintf(reader.m_fileName, sizeof(reader.m_fileName), "%s", dir.at("brdc1770.20n").c_str());
    reader.m_readRnxnav('G');  // no window: m_startMjd and m_endMjd are 0
    EXPECT_NEAR(reader.m_timeCorr[0][0][0], -0.931322574615e-9, 1e-21);
    EXPECT_EQ(reader.m_leapSeconds, 18);
    ASSERT_NE(find(rec, "G01"), nullptr);
    ASSERT_NE(find(rec, "G12"), nullptr);
    EXPECT_EQ(find(rec, "G01")->m_tocMjd, kMjd);
    EXPECT_DOUBLE_EQ(find(rec, "G12")->m_iodc, 45.0);
    EXPECT_EQ(find(rec, "G03"), nullptr) << "85 is 1985";
    ASSERT_NE(find(rec, "G04"), nullptr) << "31 is 2031";
    EXPECT_EQ(find(rec, "G04")->m_tocMjd, md_julday(2031, 6, 25));

    // Through the open call: a name not ending in 'p' is read as GPS.
    std::snprintf(settings_rw().broaddir, 256, "%s/brdc-DDD-0.-YY-n", dir.path.c_str());
    RnxEphBrdReader r2;
    orbtest::RecordingAdapter rec2;
    r2.v_setOrbclkAdapter(&rec2);
    r2.v_openRnxEph("59025:43200");
    EXPECT_EQ(rec2.gpsList.size(), 2u) << "the window drops the 1985 and 2031 records";

    // A pattern that makes a name no file has (letters slipped into it) was
    // refused naming the file alone: the key and the configuration it came
    // from are named, where the name is made.
    std::snprintf(settings_rw().broaddir, 256, "%s/brdc-DDD-0.x-YY-n", dir.path.c_str());
    std::snprintf(settings_rw().jsonfile, sizeof(settings_rw().jsonfile), "%s/cfg.json", dir.path.c_str());
    {
        RnxEphBrdReader r3;
        // While this object lives a fatal error throws FatalExit instead of ending the process, so
        // the message can be examined.
        ScopedFatalThrow fatal;
        testing::internal::CaptureStdout();
        EXPECT_THROW(r3.v_openRnxEph("59025:0"), FatalExit);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find("***ERROR(m_readRnxnav):can't open file " + dir.at("brdc1770.x20n") +
                            " (No such file or directory),key = broad,made by the pattern \"" + dir.path +
                            "/brdc-DDD-0.x-YY-n\" of the \"path\" part of " + dir.path + "/cfg.json"),
                  std::string::npos)
            << said;
    }
    // The settings outlive the test, so the configuration name set above is taken back for the
    // tests that follow.
    settings_rw().jsonfile[0] = '\0';
}

// Found by fuzzing: a field beyond the int range (an exponent of 917) made
// the IODE and the BDS week conversions undefined. The IODE is clamped and
// the record read; a BDS week or time of week that cannot be one drops its
// record.
TEST(NavFileReader, OverflowingIntegerFieldsAreClamped) {
    orbtest::prepare_engine();
    orbtest::Folder dir;
    std::string gps = v2_kepler({" 1", 2020, 6, 25, 2, 0, 0});
    size_t iode = gps.find(num(45.0));
    ASSERT_NE(iode, std::string::npos);
    // The replacement is again 19 characters wide, so the fields after it keep their columns and
    // just this one value is out of range.
    gps.replace(iode, 19, " 4.500000000000D917");
    std::string bds = v3_kepler({"C06", 2020, 6, 25, 4, 0, 0});
    size_t week = bds.find(num(2111.0));
    ASSERT_NE(week, std::string::npos);
    bds.replace(week, 19, "-2.111000000000D+99");
    std::string bds_toe = v3_kepler({"C06", 2020, 6, 25, 4, 0, 0});
    size_t toe = bds_toe.find(num(352800.0));
    ASSERT_NE(toe, std::string::npos);
    bds_toe.replace(toe, 19, " 5.000000000000D+15");
    std::string bds_sec = v3_kepler({"C06", 2020, 6, 25, 4, 0, 0});
    size_t sec = bds_sec.find(" 04 00 00");
    ASSERT_NE(sec, std::string::npos);
    // These seconds are longer than the text they replace, so the head is no longer a valid epoch
    // and everything behind it moves to the right.
    bds_sec.replace(sec, 9, " 04 00 8267200000000000");
    std::string bds_year = v3_kepler({"C06", 2020, 6, 25, 4, 0, 0});
    size_t yr = bds_year.find("2020");
    ASSERT_NE(yr, std::string::npos);
    bds_year.replace(yr, 4, "33333320");
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"big.20n", kV2Header + gps},
                                     {"big.20p", kV3Header + bds}, {"toe.20p", kV3Header + bds_toe},
                                     {"sec.20p", kV3Header + bds_sec}, {"year.20p", kV3Header + bds_year}}) {
        SCOPED_TRACE(name);
        orbtest::write_file(dir.at(name), text);
        RnxEphBrdReader reader;
        orbtest::RecordingAdapter rec;
        reader.v_addOrbclkAdapter(&rec);
        std::snprintf(reader.m_fileName, sizeof(reader.m_fileName), "%s", dir.at(name).c_str());
        testing::internal::CaptureStdout();
        // The last letter of the name selects the mode, GPS alone for the version 2 file and mixed
        // for the version 3 ones.
        reader.m_readRnxnav(name.back() == 'n' ? 'G' : 'M');
        testing::internal::GetCapturedStdout();
        if (name.back() == 'n') {
            const GPSEPH* e = find(rec, "G01");
            ASSERT_NE(e, nullptr);
            // 4.5 times 10 to the 917th is beyond a double as well as an int, and it must end as
            // the largest int with the record kept.
            EXPECT_EQ(e->m_iode, std::numeric_limits<int>::max());
        } else {
            // Each BDS file holds a single record, so one skipped and none read means that it was
            // dropped and counted, with no fatal error.
            EXPECT_EQ(reader.m_nskipped, 1);
            EXPECT_EQ(reader.m_nread, 0);
        }
    }
}

TEST(NavFileReader, TruncatedAndMissingFiles) {
    orbtest::prepare_engine();
    orbtest::Folder dir;
    std::string text = std::string(kV3Header) + v3_kepler({"G01", 2020, 6, 25, 2, 0, 0});
    std::string cut = v3_kepler({"G02", 2020, 6, 25, 4, 0, 0});
    // The cut falls in the middle of a line of G02, so the text does not end with a line break.
    // The line number expected below is therefore the count of line breaks plus one.
    text += cut.substr(0, cut.size() / 2);
    orbtest::write_file(dir.at("cut.20p"), text);
    RnxEphBrdReader reader;
    orbtest::RecordingAdapter rec;
    reader.v_addOrbclkAdapter(&rec);
    std::snprintf(reader.m_fileName, sizeof(reader.m_fileName), "%s", dir.at("cut.20p").c_str());
    // a file that ends inside a record lost the records after it: refused
    // naming the file and its last line (once the record was dropped in silence)
    ScopedFatalThrow fatal;
    testing::internal::CaptureStdout();
    EXPECT_THROW(reader.m_readRnxnav('M'), FatalExit);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("***ERROR(m_readRnxnav):file = " + dir.at("cut.20p") + ",line = " +
                        std::to_string(std::count(text.begin(), text.end(), '\n') + 1) +
                        ",the broadcast navigation file is cut short: it ends inside the record of G02, after "),
              std::string::npos)
        << said;

    // records of no system read here (SBAS alone): nothing to fly on, said
    // naming the file, and named again where the run ends with nothing
    const std::string header(kV3Header);
    orbtest::write_file(dir.at("sbas.20p"),
                        header + "S20 2020 06 25 02 00 00 0.000000000000E+00 0.000000000000E+00 0.000000000000E+00\n"
                                 "     0.000000000000E+00 0.000000000000E+00 0.000000000000E+00 0.000000000000E+00\n");
    std::snprintf(reader.m_fileName, sizeof(reader.m_fileName), "%s", dir.at("sbas.20p").c_str());
    // The container is shared by the process. Clearing the key first makes sure that the entry
    // found afterwards comes from this read, and it is removed again once checked.
    KvContainer::kvs.erase("bad.product");
    testing::internal::CaptureStdout();
    reader.m_readRnxnav('M');
    const std::string none = testing::internal::GetCapturedStdout();
    EXPECT_NE(none.find("***WARNING(m_readRnxnav):file = " + dir.at("sbas.20p") + ",line = " +
                        std::to_string(std::count(header.begin(), header.end(), '\n')) +
                        ",holds no ephemeris record of a system read here"),
              std::string::npos)
        << none;
    EXPECT_NE(KvContainer::getv("bad.product").find(dir.at("sbas.20p")), std::string::npos);
    KvContainer::kvs.erase("bad.product");

    std::snprintf(reader.m_fileName, sizeof(reader.m_fileName), "%s", dir.at("none.20p").c_str());
    testing::internal::CaptureStdout();
    EXPECT_THROW(reader.m_readRnxnav('M'), FatalExit);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("***ERROR(m_readRnxnav):can't open file " + dir.at("none.20p")), std::string::npos);
}

// A header or record line lost, given twice or out of place shifts what
// follows it: the file read as none of its records, or as cut short at its
// end; each is named at its own line.
TEST(NavFileReader, LinesOutOfPlaceAreNamedWhereTheyStand) {
    orbtest::prepare_engine();
    orbtest::Folder dir;
    // lines: 1-6 the header (5 LEAP SECONDS, 6 END OF HEADER), records at 7, 15 and 23
    std::string text = kV2Header;
    for (const char* sat : {" 1", "12", " 3"}) text += v2_kepler({sat, 2020, 6, 25, 2, 0, 0});
    // The file is split into lines that keep their line break, so a changed list of lines can
    // simply be joined again.
    std::vector<std::string> ls;
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        ls.push_back(text.substr(at, nl - at + 1));
        at = nl + 1;
    }
    auto with = [&](int line, const char* op, std::string other = "") {
        std::vector<std::string> v = ls;
        const std::string l = v[line - 1];
        if (std::string(op) == "cut-after") v.resize(line);
        if (std::string(op) == "replace") v[line - 1] = other;
        if (std::string(op) == "after-next") v.insert(v.begin() + line + 1, l);
        if (std::string(op) == "before") v.insert(v.begin() + line - 1, other.empty() ? l : other);
        std::string out;
        for (const auto& x : v) out += x;
        return out;
    };
    std::string line17 = ls[16];
    line17.replace(3, 19, num(450.0));
    // version 3: 1-7 the header, records at 8, 16 and 24
    auto v3_with_line_again_after_next = [](int line) {
        std::string v3 = kV3Header;
        for (const char* sat : {"G01", "G12", "G03"}) v3 += v3_kepler({sat, 2020, 6, 25, 2, 0, 0});
        size_t at = 0;
        for (int n = 1; n < line; n++) at = v3.find('\n', at) + 1;
        const size_t next = v3.find('\n', v3.find('\n', at) + 1) + 1;
        return v3.insert(next, v3.substr(at, v3.find('\n', at) + 1 - at));
    };
    // record 1 (lines 7-14) given again before itself, changed by change
    auto record_twice = [&](const std::function<std::string(std::string)>& change) {
        std::string rec;
        for (int k = 7; k <= 14; k++) rec += ls[k - 1];
        return with(7, "before", change(rec));
    };
    auto m0_off = [](std::string rec) { return rec.replace(rec.find(num(1.2)), 19, num(1.7)); };
    // the last line's second value, the fit interval (4 h -> 6 h)
    auto fit_other = [](std::string rec) {
        // Searching backwards from before the final line break finds the start of the record's
        // last line. Three blanks and one 19-column field then lead to the second value.
        const size_t last = rec.rfind('\n', rec.size() - 2) + 1;
        return rec.replace(last + 3 + 19, 19, num(6.0));
    };
    auto glonass_twice = [] {
        std::string v3 = kV3Header;
        const std::string r = v3_glonass({"R01", 2020, 6, 25, 2, 15, 0});
        std::string other = r;
        other.replace(other.find(num(12000.0)), 19, num(12010.0));
        return v3 + other + r;
    };
    // Each row gives a damaged file and the text that must directly follow the file name in the
    // message. The line number is part of that text, so an error noticed only further down the
    // file fails the row.
    struct {
        const char* what;
        std::string text;
        const char* says;
    } cases[] = {
        {"a version ten times its value", with(1, "replace", "    21.10" + ls[0].substr(9)),
         ",line = 1,the RINEX VERSION / TYPE of \"    21.10\" is no navigation version"},
        {"a version 2 file labelled 3.04", with(1, "replace", "     3.04" + ls[0].substr(9)),
         ",line = 1,the version 3.04 of RINEX VERSION / TYPE is not that of the records: the record of line 7 starts "
         "with a blank"},
        {"cut inside the header", with(1, "cut-after"),
         ",line = 1,the file ends inside its header (no END OF HEADER): cut short"},
        {"cut after the header", with(6, "cut-after"),
         ",line = 6,the file ends after its header (END OF HEADER at line 6): it holds no navigation record"},
        {"a header line after its end", with(5, "after-next"), ",line = 7,a header line after END OF HEADER"},
        {"a header value twice, the values other",
         with(5, "before", "    19                                                      LEAP SECONDS\n"),
         ",line = 6,the header line LEAP SECONDS a second time with other values (first at line 5)"},
        {"a record line twice, a value other", with(17, "before", line17),
         ",line = 18,a line given twice: it says what line 17 before it says"},
        // the copy placed after the next line: the record's end, three lines on, was named
        {"a record line again after the next", with(17, "after-next"),
         ",line = 19,a line given twice: it says what line 17 before it says"},
        {"a record's last line again after the next record's first", with(14, "after-next"),
         ",line = 16,a line given twice: it says what line 14 before it says"},
        {"a line of the last record again after the next", with(25, "after-next"),
         ",line = 27,a line given twice: it says what line 25 before it says"},
        // version 3: once blamed on the version line, as a record starting with a blank
        {"a version 3 record line again after the next", v3_with_line_again_after_next(10),
         ",line = 12,a line given twice: it says what line 10 before it says"},
        {"a record's first line twice", with(15, "before"),
         ",line = 16,line 2 of the record of line 15 starts another record"},
        // a whole record again before the real one, of the same epoch and
        // issue with M0 0.5 rad off: once taken in silence
        {"a record twice with other values", record_twice(m0_off),
         ",line = 15,a second record of G01 for the same epoch and issue of data (the first at line 7) with other "
         "values"},
        {"a record twice, apart only in its fit interval", record_twice(fit_other),
         ",line = 15,a second record of G01 for the same epoch and issue of data (the first at line 7) with other "
         "values"},
        {"a version 3 GLONASS record twice with other values", glonass_twice(),
         ",line = 12,a second record of R01 for the same epoch and issue of data (the first at line 8) with other "
         "values"},
    };
    ScopedFatalThrow fatal;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.at("brdc1770.20n");
        orbtest::write_file(path, c.text);
        RnxEphBrdReader reader;
        orbtest::RecordingAdapter rec;
        reader.v_addOrbclkAdapter(&rec);
        std::snprintf(reader.m_fileName, sizeof(reader.m_fileName), "%s", path.c_str());
        testing::internal::CaptureStdout();
        EXPECT_THROW(reader.m_readRnxnav('G'), FatalExit);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find("***ERROR(m_readRnxnav):file = " + path + c.says), std::string::npos) << said;
    }
    // the same line twice alike says nothing new, and is read once
    orbtest::write_file(dir.at("same.20n"), with(5, "before"));
    RnxEphBrdReader reader;
    orbtest::RecordingAdapter rec;
    reader.v_addOrbclkAdapter(&rec);
    std::snprintf(reader.m_fileName, sizeof(reader.m_fileName), "%s", dir.at("same.20n").c_str());
    reader.m_readRnxnav('G');
    EXPECT_EQ(rec.gpsList.size(), 3u);
    // a record twice alike, or apart only in its transmission time (copies
    // of one message from two receivers), is one message
    auto ttom_later = [](std::string rec) {
        const size_t last = rec.rfind('\n', rec.size() - 2) + 1;
        return rec.replace(last + 3, 19, num(352800 - 60.0));
    };
    for (const std::string& text : {record_twice([](std::string r) { return r; }), record_twice(ttom_later)}) {
        orbtest::write_file(dir.at("copies.20n"), text);
        RnxEphBrdReader again;
        orbtest::RecordingAdapter got;
        again.v_addOrbclkAdapter(&got);
        std::snprintf(again.m_fileName, sizeof(again.m_fileName), "%s", dir.at("copies.20n").c_str());
        EXPECT_NO_THROW(again.m_readRnxnav('G'));
        // Four records arrive: both copies of G01, then G12 and G03. The reader accepts the repeat
        // but hands it on, and dropping duplicates is left to the store behind it.
        EXPECT_EQ(got.gpsList.size(), 4u);
    }
}

TEST(ReaderInterface, Registration) {
    BrdOrbitClkAdapter a, b, c;
    RnxEphBrdReader r;
    r.v_addOrbclkAdapter(nullptr);
    // The cast is needed to choose between the overloads for one adapter and for a list of them. A
    // null pointer registers nothing in either call.
    r.v_setOrbclkAdapter(static_cast<OrbitClkAdapter*>(nullptr));
    EXPECT_TRUE(r.m_orbclkAdapters.empty());
    r.v_addOrbclkAdapter(&a);
    r.v_addOrbclkAdapter(&b);
    r.v_addOrbclkAdapter(&a);
    EXPECT_EQ(r.m_orbclkAdapters.size(), 3u) << "the same adapter may stand twice";
    // Setting replaces whatever was registered, while adding appends. The list form keeps the
    // order given, which is also compared here.
    r.v_setOrbclkAdapter(&c);
    ASSERT_EQ(r.m_orbclkAdapters.size(), 1u);
    EXPECT_EQ(r.m_orbclkAdapters[0], &c);
    r.v_setOrbclkAdapter(std::vector<OrbitClkAdapter*>{&b, &a});
    EXPECT_EQ(r.m_orbclkAdapters, (std::vector<OrbitClkAdapter*>{&b, &a}));
    r.v_resetOrbclkAdapter();
    EXPECT_TRUE(r.m_orbclkAdapters.empty());
    OrbitClkReader base;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(base.v_isOpen());
    // The base class opens nothing: it reports not being open and the call just prints the message
    // expected below.
    base.v_openRnxEph("1:0");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("***(ERROR):Base Class is not implement!\n"),
              std::string::npos);
}

// ---- merged navigation file ----

namespace {

// Points the output setting at a temporary folder. The folder is a member and so exists before the
// constructor body uses its path. A test keeps the object as a local for as long as it writes and
// reads there.
struct OutDir {
    orbtest::Folder dir;
    OutDir() { std::snprintf(settings_rw().outdir, 256, "%s", dir.path.c_str()); }
};

// The orbital elements get values that differ from one another, so a field written to or read from
// the wrong column would show. Time of ephemeris and time of clock are the same instant, and the
// codes value lets a Galileo record pass the F/NAV check.
GPSEPH sample_gps(const char* sat, int mjd, double sod) {
    GPSEPH e;
    std::snprintf(e.m_sat, sizeof(e.m_sat), "%s", sat);
    e.m_tocMjd = mjd;
    e.m_tocSod = sod;
    int w;
    mjd2wksow(mjd, sod, &w, &e.m_toe);
    e.m_week = w;
    e.m_af0 = -1.234567890123e-4;
    e.m_af1 = 3.2e-12;
    e.m_iode = 77;
    e.m_crs = -12.25;
    e.m_deltaN = 4.3e-9;
    e.m_m0 = 2.1;
    e.m_cuc = 1e-6;
    e.m_ecc = 0.0123456789;
    e.m_cus = 7e-6;
    e.m_sqrtA = 5153.123456;
    e.m_cic = 3e-8;
    e.m_omega0 = -1.5;
    e.m_cis = -2e-8;
    e.m_i0 = 0.97;
    e.m_crc = 250.5;
    e.m_omega = 0.5;
    e.m_omegaDot = -8e-9;
    e.m_idot = 1e-10;
    e.m_codesL2 = 258;
    e.m_accuracy = 2.0;
    e.m_tgd = -4.1e-9;
    e.m_iodc = 77;
    return e;
}

}  // namespace

TEST(MergedNavFile, NameHeaderAndRecords) {
    orbtest::prepare_engine();
    OutDir out;
    BrdOrbitClkAdapter brd;
    int mjd = md_julday(2026, 12, 14);  // day 348
    GPSEPH g = sample_gps("G07", mjd, 43200.0);
    brd.v_inputEph(&g, nullptr);
    // The weeks are 1356 apart, and the writer has to turn the GPS week back into the BDS one.
    GPSEPH c = sample_gps("C21", mjd, 43200.0);  // BDS GPS week 2449 is BDS week 1093
    c.m_tgd2 = -2.5e-9;
    c.m_iodc = 5;
    brd.v_inputEph(&c, nullptr);
    GLSEPH r;
    std::snprintf(r.m_sat, sizeof(r.m_sat), "R09");
    r.m_toeMjd = mjd;
    // 18 s of GPS time is midnight UTC, the epoch that has to appear in the file.
    r.m_toeSod = 18.0;
    r.m_pos[0] = 1.0e4;
    brd.v_inputEph(nullptr, &r);

    testing::internal::CaptureStdout();
    // 13:47 and 13:48 fall into the same quarter hour, so the second round opens the same file
    // again. It must append: the header stands there once and each record twice.
    for (double sod : {13 * 3600.0 + 47 * 60.0, 13 * 3600.0 + 48 * 60.0}) {
        brd.v_openOutFile(std::to_string(mjd) + ":" + std::to_string(sod), 2.11);
        EXPECT_TRUE(brd.v_isOutFileOpen());
        brd.v_outFileEph();
        brd.v_closeOutFile();
        EXPECT_FALSE(brd.v_isOutFileOpen());
    }
    std::string con = testing::internal::GetCapturedStdout();
    EXPECT_NE(con.find("***WARNING(RnxEphStreamAdapter):v_openOutFile version 2.11 is not support,use default 3.04 "
                       "instead!"),
              std::string::npos);
    // The name is made of the day of year 348, the letter n for hour 13 (a stands for hour 0), the
    // start of the quarter hour, 45, and the two-digit year.
    std::string path = out.dir.at("brdm348n45.26p");
    EXPECT_STREQ(brd.m_outName, path.c_str());
    std::string text = orbtest::read_file(path);
    ASSERT_FALSE(text.empty());
    // the default version is the one whose record layouts are written (from
    // 3.05 on a GLONASS record has four orbit lines)
    EXPECT_EQ(text.rfind("     3.04           NAVIGATION DATA     M (Mixed)           RINEX VERSION / TYPE\r\n", 0),
              0u);
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
        return n;
    };
    EXPECT_EQ(count("END OF HEADER"), 1u);
    EXPECT_EQ(count("G07 2026 12 14 12 00 00"), 2u);
    // Equal counts mean that each line ends with a carriage return and a line feed.
    EXPECT_EQ(count("\n"), count("\r\n"));
    // BDS: week less 1356, TGD2 last on line 7.
    size_t cpos = text.find("C21 2026");
    ASSERT_NE(cpos, std::string::npos);
    std::istringstream lines(text.substr(cpos));
    std::string l;
    std::vector<std::string> rl;
    for (int i = 0; i < 8 && std::getline(lines, l); i++) rl.push_back(l);
    ASSERT_EQ(rl.size(), 8u);
    char wk[32];
    std::snprintf(wk, sizeof(wk), "%19.12e", c.m_week - 1356);
    EXPECT_NE(rl[5].find(wk), std::string::npos);
    EXPECT_NE(rl[6].find("-2.500000000000e-09"), std::string::npos);
    // getline removes just the line feed, so the carriage return is still part of the line
    // compared.
    EXPECT_EQ(rl[7], "    " + std::string("0.000000000000e+00 0.000000000000e+00\r").insert(0, " "));
    // GLONASS: back to UTC.
    EXPECT_EQ(count("R09 2026 12 14 00 00 00"), 2u);
}

TEST(MergedNavFile, RecordsReadBackIdentically) {
    orbtest::prepare_engine();
    OutDir out;
    settings_rw().sw_post = true;
    BrdOrbitClkAdapter brd;
    GPSEPH g = sample_gps("G07", kMjd, 7200.0);
    GPSEPH e = sample_gps("E12", kMjd, 7800.0);
    GPSEPH c = sample_gps("C30", kMjd, 3600.0);
    c.m_tgd2 = -1.5e-9;
    c.m_iodc = c.m_tgd2;
    c.m_navType = 1;
    GPSEPH j = sample_gps("J03", kMjd, 3600.0);
    for (GPSEPH* p : {&g, &e, &c, &j}) brd.v_inputEph(p, nullptr);
    GLSEPH r;
    std::snprintf(r.m_sat, sizeof(r.m_sat), "R09");
    r.m_toeMjd = kMjd;
    // 918 s is 900 s UTC, a whole second in the file, so the time comes back exactly.
    r.m_toeSod = 918.0;
    r.m_clkBias = 1.23456789e-5;
    r.m_freqBias = 1.8e-12;
    r.m_frameTime = 86370;
    for (int i = 0; i < 3; i++) {
        r.m_pos[i] = 1.234567e4 * (i + 1);
        r.m_vel[i] = -1.1 * (i + 1);
        r.m_acc[i] = 9.3e-10 * (i + 1);
    }
    r.m_channel = 4;
    r.m_ageInfo = 0;
    brd.v_inputEph(nullptr, &r);

    brd.v_openOutFile("59025:600", 3.1);
    brd.v_outFileEph();
    brd.v_closeOutFile();

    RnxEphBrdReader reader;
    BrdOrbitClkAdapter back;
    reader.v_addOrbclkAdapter(&back);
    // The name comes from the writer, and no window is set because the open call is not used, so
    // nothing is left out for its time.
    std::snprintf(reader.m_fileName, sizeof(reader.m_fileName), "%s", brd.m_outName);
    reader.m_readRnxnav('M');
    for (const auto& [id, list] : brd.m_gpsEphs) {
        SCOPED_TRACE(id);
        ASSERT_EQ(back.m_gpsEphs[id].size(), list.size());
        const GPSEPH& a = list.front();
        const GPSEPH& b = back.m_gpsEphs[id].front();
        EXPECT_STREQ(a.m_sat, b.m_sat);
        EXPECT_EQ(a.m_tocMjd, b.m_tocMjd);
        EXPECT_EQ(a.m_tocSod, b.m_tocSod);
        EXPECT_EQ(a.m_iode, b.m_iode);
        // Walks the members as a run of doubles, three from m_af0 and later 23 from m_crs. This
        // depends on the order in which GPSEPH declares them, so a member added or moved in that
        // range changes what is compared.
        const double* fa = &a.m_af0;
        const double* fb = &b.m_af0;
        for (int k = 0; k < 3; k++) EXPECT_NEAR(fa[k], fb[k], std::fabs(fa[k]) * 1e-12) << k;
        const double* ka = &a.m_crs;
        const double* kb = &b.m_crs;
        // Twelve decimals in exponent form leave a relative error of at most 5e-13, which fits the
        // tolerance. For a zero field the tolerance is zero too, so it must come back as exactly
        // zero.
        for (int k = 0; k < 23; k++) EXPECT_NEAR(ka[k], kb[k], std::fabs(ka[k]) * 1e-12) << "field " << k;
        double pa[6], pb[6];
        // Orbits are computed from both stores as well, which also covers the week and the time of
        // ephemeris as they are used together.
        ASSERT_EQ(brd.v_readOrbit(id.c_str(), kMjd, 5000.0, pa), 1);
        ASSERT_EQ(back.v_readOrbit(id.c_str(), kMjd, 5000.0, pb), 1);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(pa[k], pb[k], 1e-4);
    }
    ASSERT_EQ(back.m_glsEphs["R09"].size(), 1u);
    const GLSEPH& b = back.m_glsEphs["R09"].front();
    EXPECT_EQ(b.m_toeMjd, r.m_toeMjd);
    EXPECT_EQ(b.m_toeSod, r.m_toeSod);
    // The comparison is with the stored record and not with r, because the store works out the
    // GLONASS issue itself on input.
    EXPECT_EQ(b.m_iode, brd.m_glsEphs["R09"].front().m_iode);
    EXPECT_DOUBLE_EQ(b.m_clkBias, r.m_clkBias);
    for (int i = 0; i < 3; i++) {
        EXPECT_DOUBLE_EQ(b.m_pos[i], r.m_pos[i]);
        EXPECT_DOUBLE_EQ(b.m_vel[i], r.m_vel[i]);
        EXPECT_DOUBLE_EQ(b.m_acc[i], r.m_acc[i]);
    }
    EXPECT_EQ(b.m_channel, 4.0);
}

TEST(NavFileReader, HeaderMessages) {
    orbtest::prepare_engine();
    orbtest::Folder dir;
    // Each row is a header with one oddity: a GPS-only file read as mixed, a single-system time
    // correction in a mixed file, and a time correction label that is not known. They are worth a
    // message but must not stop the reading.
    struct {
        const char* header_line;
        char sys;
        const char* message;
    } table[] = {
        {"     3.04           N: GNSS NAV DATA    G: GPS              RINEX VERSION / TYPE\n", 'M',
         "###WARNING(read_rnxnav):there only broadcast for G!"},
        {"     3.04           N: GNSS NAV DATA    M: MIXED            RINEX VERSION / TYPE\n"
         "   -0.931322574615D-09-0.976996261670D-14   233472     2111 DELTA-UTC: A0,A1,T,W\n",
         'M', "$$$MESSAGE(read_rnxnav):DELTA-UTC: A0,A1,T,W is only valid for single system!"},
        {"     3.04           N: GNSS NAV DATA    M: MIXED            RINEX VERSION / TYPE\n"
         "GAGP  2.3574102670E-09 3.996802889E-15 345600 2111          TIME SYSTEM CORR\n",
         'M', "$$$MESSAGE(read_rnxnav):unknown unknown TIME SYSTEM CORR!"},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.message);
        std::string path = dir.at("head.20p");
        // The end-of-header line and one healthy GPS record follow each header, so the count of 1
        // below shows that the reader got past the odd line.
        orbtest::write_file(path, std::string(t.header_line) +
                                      "                                                            END OF HEADER\n" +
                                      v3_kepler({"G01", 2020, 6, 25, 2, 0, 0}));
        RnxEphBrdReader reader;
        orbtest::RecordingAdapter rec;
        reader.v_addOrbclkAdapter(&rec);
        std::snprintf(reader.m_fileName, sizeof(reader.m_fileName), "%s", path.c_str());
        testing::internal::CaptureStdout();
        reader.m_readRnxnav(t.sys);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(t.message), std::string::npos) << out;
        EXPECT_EQ(rec.gpsList.size(), 1u) << "reading goes on";
    }
}
