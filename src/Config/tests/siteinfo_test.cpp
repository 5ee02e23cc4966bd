/*
 * Checks the reading of station site files, satellite names and frequencies, and ocean-loading
 * coefficients. The site file tests build fixed-column text with enu_line and sig_line, write it
 * to a temporary file named in the shared file table, and call read_siteinfo through its Station
 * form or its name-and-array form. Refusals there return false with a message on stdout, while the
 * frequency and ocean-loading tests meet fatal exits and need ScopedFatalThrow. The settings are
 * shared between tests, so what a test enters is erased or set back afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "Config/Satellite.h"
#include "Config/Settings.h"
#include "Config/SiteInfo.h"
#include "Config/Station.h"
#include "Config/Utils/Fatal.h"
#include "test_services.h"

using namespace felmar;

namespace {

// Builds an _ENU line by columns, counted from 0: receiver at 58, antenna at 85. For a four-letter
// name the text before the padding is 30 characters long, so 28 blanks follow. A receiver name
// over 27 characters would be cut by the second resize.
std::string enu_line(const std::string& name, const std::string& rcv, const std::string& ant, size_t len = 0) {
    std::string e = " " + name + "_ENU 0.0010 0.0020 0.1000";
    e.resize(58, ' ');
    e += rcv;
    e.resize(85, ' ');
    e += ant;
    // A length below the full line cuts it: 60 keeps the receiver "R" and drops the antenna field.
    if (len) e.resize(len, ' ');
    return e + "\n";
}

// The empty string printed as %54s gives 54 blanks. With a four-letter name the sigmas end at
// column 36, so the noises start at column 90, counted from 0; a test below cuts the line there.
std::string sig_line(const std::string& name) {
    char b[256];
    std::snprintf(b, sizeof(b), " %s_SIG %8.4f %8.4f %8.4f%54s%8.2f %8.2f %8.2f\n", name.c_str(), 0.01, 0.02, 0.03,
                  "", 10.0, 20.0, 30.0);
    return b;
}

class SiteInfoTest : public ::testing::Test {
protected:
    // Sets one key and leaves the other settings alone; TearDown removes the same key.
    void SetUp() override { settings_rw().file_table["stacoo"] = dir.str() + "/sta.crd"; }
    void TearDown() override { settings_rw().file_table.erase("stacoo"); }
    void write(const std::string& t) { std::ofstream(dir.str() + "/sta.crd") << t; }
    testsupport::TempDir dir;
};

TEST_F(SiteInfoTest, ReadsTheThreeLinesOfAStation) {
    // WXYZ stands first with other values, so a reader that took the first entry instead of
    // matching the name would fail here.
    write("header line\n"
          " WXYZ_POS  1.0 2.0 3.0\n" + sig_line("WXYZ") + enu_line("WXYZ", "R", "A") +
          " ABCD_POS  -2148744.0000  4426641.0000  4044656.0000\n" + sig_line("ABCD") +
          enu_line("ABCD", "TRIMBLE NETR9", "TRM59800.00     SCIS"));
    Station s("ABCD");
    ASSERT_TRUE(read_siteinfo(&s));
    EXPECT_DOUBLE_EQ(s.xyz[0], -2148744.0);
    EXPECT_DOUBLE_EQ(s.xyz[2], 4044656.0);
    EXPECT_DOUBLE_EQ(s.sig_xyz[1], 0.02);
    EXPECT_DOUBLE_EQ(s.noise_xyz[2], 30.0);
    EXPECT_DOUBLE_EQ(s.ecc_enu[2], 0.1);
    // The receiver type comes back at its full width of 20: 13 characters and 7 blanks.
    EXPECT_EQ(s.rcvtype, "TRIMBLE NETR9       ");
    EXPECT_EQ(s.anttype, "TRM59800.00     SCIS");
    double xyz[3];
    // The name-and-array form finds its own entry in the same file and needs no Station.
    EXPECT_TRUE(read_siteinfo("WXYZ", xyz));
    EXPECT_DOUBLE_EQ(xyz[1], 2.0);
}

// A position in millimetres or kilometres is no place on the ground: the
// filter replaces such a prior, and the line it came from is said here,
// where it is known; 0 0 0 is a station without coordinates, said otherwise.
// A fixed station's position (an RTK base) is not replaced: one off the
// ground is refused there (the base's in kilometres ended the run as "none
// could be estimated", naming no line).
TEST_F(SiteInfoTest, APositionOffTheGroundIsSaidNamingItsLine) {
    // The metres row lies about 6370 km from the Earth's centre, which is on the ground; the same
    // figures in millimetres or kilometres miss that by a factor of 1000. One coordinate in the
    // wrong unit is enough, as the second row and the "fixed, kilometres" row show.
    struct Case {
        const char* name;
        const char* pos;
        bool said;
        // Rows that stop after said take this mode and expect the read to succeed.
        const char* mode = "K";
        bool read = true;
    } cases[] = {
        {"millimetres", "  -2148744000.0  4426641000.0  4044656000.0", true},
        {"one coordinate in millimetres", "  -2148744000.0  4426641.0000  4044656.0000", true},
        {"kilometres", "  -2148.7440  4426.6410  4044.6560", true},
        {"metres", "  -2148744.0000  4426641.0000  4044656.0000", false},
        {"none", "  0.0 0.0 0.0", false},
        {"fixed, kilometres", "  -2148744.0000  4426.6410000  4044656.0000", true, "F", false},
        {"fixed, millimetres", "  -2148744000.0  4426641000.0  4044656000.0", true, "F", false},
        {"fixed, metres", "  -2148744.0000  4426641.0000  4044656.0000", false, "F", true},
        {"static, kilometres", "  -2148.7440  4426.6410  4044.6560", true, "S", true},
    };
    for (const auto& c : cases) {
        write("header line\n ABCD_POS" + std::string(c.pos) + "\n" + sig_line("ABCD") + enu_line("ABCD", "R", "A"));
        Station s("ABCD");
        // The mode must be in place before the read, since it decides whether a position off the
        // ground is only reported or refused.
        std::snprintf(s.posmode, sizeof(s.posmode), "%s", c.mode);
        testing::internal::CaptureStdout();
        EXPECT_EQ(read_siteinfo(&s), c.read) << c.name;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("/sta.crd,line = 2,site file value: the _POS X Y Z is ") != std::string::npos, c.said)
            << c.name << "\n" << out;
        if (c.said) {
            EXPECT_NE(out.find("no place on the ground"), std::string::npos) << out;
        }
        // The sentence about the fixed station must appear exactly when the read is refused.
        EXPECT_EQ(out.find("is fixed (mode F): it is not replaced, the run ends") != std::string::npos, !c.read)
            << c.name << "\n" << out;
    }
}

// A completed type is 20 characters: the antenna name filled to 16 and a radome of 4. "ASH70129"
// gets 8 blanks and NONE. The antenna ends the line that enu_line builds, so the short names also
// show that a line may stop before the field is full.
TEST_F(SiteInfoTest, AntennaRadomePadding) {
    struct Case {
        std::string ant, out;
    } cases[] = {
        {"ASH70129", "ASH70129        NONE"},             // 8 characters: padded to 16 + NONE
        {"TRM59800.00     NONE", "TRM59800.00     NONE"},  // radome NONE kept
        {"LEIAR25.R3  ", "LEIAR25.R3      NONE"},          // 10 characters and blanks
        {"ABCDEFGHIJKLMN", "ABCDEFGHIJKLMN"},              // 14 characters: left as read
    };
    for (const auto& c : cases) {
        write(" ABCD_POS 1 2 3\n" + sig_line("ABCD") + enu_line("ABCD", "RCV", c.ant));
        Station s("ABCD");
        ASSERT_TRUE(read_siteinfo(&s)) << c.ant;
        EXPECT_EQ(s.anttype, c.out) << c.ant;
    }
}

// Each row has one fault and the text expected for it. An empty line, another station's _ENU line
// or a line cut before the antenna is a format error. A value that does not read names its line:
// "2x5", a missing Z, "0.0x", or "2O.00" with the letter O, set in after the first 90 columns of
// the _SIG line. The replace(24, 6, ...) blanks the up value 0.1000 and leaves the columns behind
// it where they were.
TEST_F(SiteInfoTest, FormatFaultsAreReportedNotFatal) {
    struct Case {
        std::string text;
        const char* msg;
        // Expected return value. An X of 0 is reported as missing coordinates, yet the read still
        // succeeds.
        bool ok;
    } cases[] = {
        {" ABCD_POS 1 2 3\n\n" + sig_line("ABCD") + enu_line("ABCD", "R", "A"), "site file format error", false},
        {" ABCD_POS 1 2 3\n" + sig_line("ABCD") + " XXXX_ENU 0 0 0\n", "site file format error", false},
        {" ABCD_POS 1 2 3\n" + sig_line("ABCD") + enu_line("ABCD", "R", "A", 60), "site file format error", false},
        {" OTHR_POS 1 2 3\n", "staname = ABCD", false},
        {" ABCD_POS 0 2 3\n" + sig_line("ABCD") + enu_line("ABCD", "R", "A"),
         "no coordinate information for station in site file", true},
        // a value lost or garbled was taken as 0 (an antenna height, a coordinate)
        {"header\n ABCD_POS 1 2x5 3\n" + sig_line("ABCD") + enu_line("ABCD", "R", "A"),
         "/sta.crd,line = 2,site file line damaged: the _POS line does not hold X Y Z as numbers", false},
        {" ABCD_POS 1 2\n" + sig_line("ABCD") + enu_line("ABCD", "R", "A"),
         "/sta.crd,line = 1,site file line damaged: the _POS line", false},
        {" ABCD_POS 1 2 3\n ABCD_SIG 0.01 0.0x 0.03\n" + enu_line("ABCD", "R", "A"),
         "/sta.crd,line = 2,site file line damaged: the _SIG line does not hold its sigmas and noises as numbers",
         false},
        {" ABCD_POS 1 2 3\n" + sig_line("ABCD").substr(0, 90) + "2O.00\n" + enu_line("ABCD", "R", "A"),
         "/sta.crd,line = 2,site file line damaged: the _SIG line", false},
        {" ABCD_POS 1 2 3\n" + sig_line("ABCD") + enu_line("ABCD", "R", "A").replace(24, 6, "      "),
         "/sta.crd,line = 3,site file line damaged: the _ENU line does not hold the east, north and up "
         "eccentricities as numbers",
         false},
    };
    for (const auto& c : cases) {
        write(c.text);
        Station s("ABCD");
        testing::internal::CaptureStdout();
        EXPECT_EQ(read_siteinfo(&s), c.ok) << c.msg;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.msg), std::string::npos) << out;
        EXPECT_NE(out.find("[read_siteinfo,"), std::string::npos) << out;
    }
    // A refused read does not restore the Station: the position line was already stored when the
    // empty line stopped it, so callers must go by the return value and not by the contents.
    Station s("ABCD");
    write(" ABCD_POS 5 6 7\n\n");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(read_siteinfo(&s));
    testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(s.xyz[0], 5.0);  // as read from the position line

    // First a path that leads to no file, then no key at all; both return false, each with its own
    // message.
    settings_rw().file_table["stacoo"] = dir.str() + "/none";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(read_siteinfo(&s));
    // named with the key of the tables file that gave the name
    const std::string none = testing::internal::GetCapturedStdout();
    EXPECT_NE(none.find("can't access site file"), std::string::npos) << none;
    EXPECT_NE(none.find(",key = stacoo,named in "), std::string::npos) << none;
    settings_rw().file_table.erase("stacoo");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(read_siteinfo(&s));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("item = stacoo,file_table not exist key item"),
              std::string::npos);
}

// A line of the station's entry given twice: the reader took the first three
// lines and left the other in silence, a result moved by the first's values
// (an _ENU height of 1.216 m before the right one), or called a second _POS
// line a format error naming no line.
TEST_F(SiteInfoTest, AnEntryLineGivenTwiceIsRefusedNamingBothLines) {
    // A whole entry of another station, three lines long, used to shift the line numbers and to
    // separate the repeated lines.
    const std::string pos = " ABCD_POS 1 2 3\n", other = " WXYZ_POS 4 5 6\n" + sig_line("WXYZ") + enu_line("WXYZ", "R", "A");
    std::string high = enu_line("ABCD", "R", "A");
    // Six characters replace six, so the receiver and antenna columns stay in place while the
    // height differs from the other _ENU line.
    high.replace(high.find("0.1000"), 6, "1.2160");
    struct Case {
        const char* name;
        std::string text;
        const char* msg;
    } cases[] = {
        {"_ENU twice, the first other", pos + sig_line("ABCD") + high + enu_line("ABCD", "R", "A") + other,
         "line = 4,site file line damaged: a second ABCD_ENU line (the first at line 3)"},
        {"_ENU again after the next station", pos + sig_line("ABCD") + high + other + enu_line("ABCD", "R", "A"),
         "line = 7,site file line damaged: a second ABCD_ENU line (the first at line 3)"},
        {"_POS twice", pos + pos + sig_line("ABCD") + enu_line("ABCD", "R", "A"),
         "line = 2,site file line damaged: a second ABCD_POS line (the first at line 1)"},
        {"_SIG after the _ENU", pos + sig_line("ABCD") + enu_line("ABCD", "R", "A") + sig_line("ABCD"),
         "line = 4,site file line damaged: a second ABCD_SIG line (the first at line 2)"},
        {"a second entry of the station", other + pos + sig_line("ABCD") + enu_line("ABCD", "R", "A") + pos +
                                              sig_line("ABCD") + high,
         "line = 7,site file line damaged: a second ABCD_POS line (the first at line 4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.text);
        Station s("ABCD");
        testing::internal::CaptureStdout();
        EXPECT_FALSE(read_siteinfo(&s));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("/sta.crd," + std::string(c.msg)), std::string::npos) << out;
        double xyz[3];
        testing::internal::CaptureStdout();
        // The position form must refuse as well, even where the repeated line is an _ENU whose
        // values it does not return.
        EXPECT_FALSE(read_siteinfo("ABCD", xyz));
        out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.msg), std::string::npos) << out;
    }
    // the line the reader stopped at is named when it is not the one it needs
    write(pos + enu_line("ABCD", "R", "A"));
    Station s("ABCD");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(read_siteinfo(&s));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("line = 2,site file format error"), std::string::npos);
    // another station's lines of the same names are not the station's
    write(other + pos + sig_line("ABCD") + enu_line("ABCD", "R", "A"));
    Station ok("ABCD");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(read_siteinfo(&ok));
    testing::internal::GetCapturedStdout();
}

// The station's _POS line written over with another name, or lost: the
// refusal named neither the line nor what stands there.
TEST_F(SiteInfoTest, AStationWithoutItsPositionLineNamesTheLineWhereItStands) {
    // The station's _SIG and _ENU lines without the _POS line that belongs above them.
    const std::string entry = sig_line("ABCD") + enu_line("ABCD", "R", "A");
    struct Case {
        const char* name;
        std::string text;
        const char* msg;
    } cases[] = {
        {"another name", "header\n OTHR_POS 1 2 3\n" + entry,
         "/sta.crd,line = 2,station is not exist in the site file: no ABCD_POS line, where it stands (' OTHR_POS 1 2 "
         "3') before the station's _SIG line 3"},
        {"lost", "header\n" + entry, "/sta.crd,line = 1,station is not exist in the site file: no ABCD_POS line"},
        {"lost with its _SIG", "header\nsecond\n" + enu_line("ABCD", "R", "A"),
         "/sta.crd,line = 1,station is not exist in the site file: no ABCD_POS line, where it stands ('header') "
         "before the station's _ENU line 3"},
        {"none of the station's lines", "header\n OTHR_POS 1 2 3\n",
         "staname = ABCD,file = " /* the file alone */},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.text);
        // Runs both forms of read_siteinfo on each text, 0 the Station form and 1 the array form,
        // as they must give the same refusal.
        for (int how = 0; how < 2; ++how) {
            Station s("ABCD");
            double xyz[3];
            testing::internal::CaptureStdout();
            EXPECT_FALSE(how ? read_siteinfo("ABCD", xyz) : read_siteinfo(&s));
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_NE(out.find(c.msg), std::string::npos) << out;
            EXPECT_NE(out.find("station is not exist in the site file"), std::string::npos) << out;
        }
    }
}

// The type letter decides the form: C06 as 'B' becomes B06, 'L' is put before the whole name, J02
// as 'G' gets a 1 before its number, and 'R' drops the leading zero, giving R5.
TEST(SatelliteTypes, TypeLabelledIds) {
    struct Case {
        const char* id;
        char sys;
        const char* out;
    } cases[] = {{"C06", 'C', "C06"}, {"C06", 'B', "B06"}, {"G05", 'L', "LG05"}, {"J02", 'G', "G102"},
                 {"G05", 'R', "R5"}, {"E11", 'E', "E11"}};
    for (auto c : cases) EXPECT_EQ(getcprn_bytype(c.id, c.sys), c.out) << c.id << c.sys;
    // A char array of two, the letter and its terminating zero; toString must return the letter
    // alone.
    const char one[2] = "G";
    EXPECT_EQ(toString(one), "G");
}

TEST(SatelliteTypes, FrequenciesAndIonosphereFreeFactors) {
    Deploy& d = settings_rw();
    Satellite g;
    std::strcpy(g.cprn, "G01");
    std::strcpy(g.cprn_type, "G01");
    const char gnames[3][4] = {"L1", "L2", "L5"};
    // Three names are offered but the count is 2, so L5 is left out and the wavelength map holds
    // two entries.
    get_freq(&g, "IF", 2, gnames);
    EXPECT_DOUBLE_EQ(g.freq[0], 1575.42e6);
    EXPECT_NEAR(g.wavelen[1], 299792458.0 / 1227.60e6, 1e-15);
    EXPECT_EQ(g.wavelen_map.size(), 2u);
    // The squared frequency ratio: (1575.42 / 1227.60)^2 is about 1.6469, which makes if_alpha
    // about 2.5457 and if_beta about 1.5457. The two differ by 1.
    double e = std::pow(1575.42 / 1227.60, 2);
    EXPECT_NEAR(g.if_alpha, e / (e - 1), 1e-12);
    EXPECT_NEAR(g.if_beta, 1 / (e - 1), 1e-12);

    // BDS-2 with three used frequencies and a pair naming the first and third
    d.nfreq_used[4] = 3;
    std::strcpy(d.freq_used[4][0], "L2");
    std::strcpy(d.freq_used[4][1], "L7");
    std::strcpy(d.freq_used[4][2], "L6");
    d.nfreq_clkdatum[4] = 2;
    std::strcpy(d.freq_clkdatum[4][0], "L2");
    std::strcpy(d.freq_clkdatum[4][1], "L6");
    Satellite c;
    std::strcpy(c.cprn, "C06");
    std::strcpy(c.cprn_type, "B06");
    const char cnames[3][4] = {"L2", "L7", "L6"};
    get_freq(&c, "IF", 3, cnames);
    // About 1.5145, so if_alpha is near 2.9437.
    double e2 = std::pow(1561.098 / 1268.52, 2);
    EXPECT_NEAR(c.if_alpha, e2 / (e2 - 1), 1e-12);
    // Both counts go back to 0 because the settings outlive this test.
    d.nfreq_used[4] = 0;
    d.nfreq_clkdatum[4] = 0;

    ScopedFatalThrow guard;
    testing::internal::CaptureStdout();
    // The ionosphere-free combination needs two frequencies, so counts of 0 and 1 are both fatal.
    EXPECT_THROW(get_freq(&g, "IF", 0, gnames), FatalExit);
    EXPECT_THROW(get_freq(&g, "IF", 1, gnames), FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("frequency used for satellite is not selected!"),
              std::string::npos);
    Satellite one;
    std::strcpy(one.cprn, "G02");
    std::strcpy(one.cprn_type, "G02");
    get_freq(&one, "SF", 1, gnames);  // one frequency is enough for single-frequency work
    EXPECT_DOUBLE_EQ(one.freq[0], 1575.42e6);
}

// Builds a loading file with one block and asks for coefficients by latitude and longitude in
// radians. The later parts overwrite the same file with damaged blocks.
TEST(OceanLoading, NearestBlockWithinTenKilometres) {
    testsupport::TempDir dir;
    std::string p = dir.str() + "/ocean.blq";
    std::string rows;
    // Six rows of 11 values: the first three run from 0.001 to 0.011, the last three hold 90
    // throughout.
    for (int r = 0; r < 6; r++) {
        for (int j = 0; j < 11; j++) rows += " " + std::to_string(r < 3 ? 0.001 * (j + 1) : 90.0);
        rows += "\n";
    }
    std::string head = "$$ ABCD                        lon/lat:";
    // Pads the line so that the longitude and latitude start at column 50, counted from 0.
    head.resize(50, ' ');
    std::ofstream(p) << "$$ comment\n" << head << "   -0.0500   45.0000    0.0\n" << rows;
    settings_rw().file_table["ocload"] = p;
    double coef[6][11];
    const double D2R = M_PI / 180.0;
    // 6.2831 is just short of a full turn, about -0.00009 rad, and the block's -0.05 degrees is
    // about -0.00087 rad. At latitude 45 the gap is some 3.5 km, so the block matches only if
    // longitudes are compared across the turn.
    oceanload_coef("ABCD", 45.0 * D2R, 6.2831, coef);
    EXPECT_DOUBLE_EQ(coef[0][0], 0.001);
    // The last three rows are given in degrees and come back in radians, 90 as pi/2; the first
    // three are returned as read.
    EXPECT_NEAR(coef[5][10], M_PI / 2, 1e-12);
    testing::internal::CaptureStdout();
    oceanload_coef("ABCD", 45.0 * D2R, -0.0009, coef);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("no oceanload coefficients"), std::string::npos);
    // The array still held 0.001 from the call before, so this shows that a miss sets it to zero.
    EXPECT_EQ(coef[0][0], 0.0);

    // an entry whose place does not read once was passed over in silence
    for (const char* place : {"   -0.0500   45.00x0    0.0\n", "   -0.0500\n"}) {
        std::ofstream(p) << "$$ comment\n" << head << place << rows;
        // Made anew in each pass, so the guard covers this pass alone.
        ScopedFatalThrow fatal;
        testing::internal::CaptureStdout();
        EXPECT_THROW(oceanload_coef("ABCD", 45.0 * D2R, 6.2831, coef), FatalExit) << place;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("file = " + p + ",line = 2,ocean-loading entry damaged: its lon/lat line does not hold "
                           "the longitude and latitude as numbers"),
                  std::string::npos)
            << out;
    }

    // a row given twice pushed the entry's last row out of it: it was refused
    // there, rows after the damage; the twin is named where it stands
    // (rows 3-8 the entry's, the second row at line 4 given twice)
    std::string twice;
    for (int r = 0; r < 6; r++) {
        std::string row;
        for (int j = 0; j < 11; j++) row += " " + std::to_string(r < 3 ? 0.001 * (j + 1) * (r + 1) : 90.0 - r);
        twice += row + "\n" + (r == 1 ? row + "\n" : "");
    }
    std::ofstream(p) << "$$ comment\n" << head << "   -0.0500   45.0000    0.0\n" << twice;
    {
        ScopedFatalThrow fatal;
        testing::internal::CaptureStdout();
        EXPECT_THROW(oceanload_coef("ABCD", 45.0 * D2R, 6.2831, coef), FatalExit);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("file = " + p + ",line = 5,ocean-loading entry damaged: a row given twice (it says what "
                           "line 4 says)"),
                  std::string::npos)
            << out;
    }
    // Removes the key, as the settings are shared and the temporary directory belongs to this
    // test.
    settings_rw().file_table.erase("ocload");
}

}  // namespace
