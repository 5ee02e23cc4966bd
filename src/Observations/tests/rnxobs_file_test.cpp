// Reading daily RINEX 2 and 3 observation files epoch by epoch.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "Config/Utils/Fatal.h"
#include "Config/Utils/MjdTime.h"
#include "Observations/RnxobsFile.h"
#include "Observations/RnxobsFile_sat.h"
#include "obs_fixture.h"

using namespace felmar;
using obsfx::field;
using obsfx::hline;

namespace {

constexpr int kMjd = 59945;  // 2023-01-01, file "abcd0010.23o"
// Station in lower case, day of the year 001, a 0, and the two-digit year: the next day's file is
// "abcd0020.23o".
const char* kFile = "abcd0010.23o";

// The list order fixes the satellite index and the order of the lines in a dump. C20 and C06 share
// the letter C but belong to two systems with a row of their own each, BDS-3 and BDS-2.
std::vector<obsfx::Sat> sats() {
    return {{"G01", "GPS"}, {"G05", "GPS"}, {"G12", "GPS"}, {"R03", "GLS"},
            {"E11", "GAL"}, {"C20", "BD3"}, {"C06", "BD2"}};
}

// Every slot that holds anything: values with their labels, strength, Doppler.
std::string dump(const Rnxobs& r, const Deploy& d) {
    // The text is what the tests compare, so its format is part of every expected dump. Labels are
    // printed with the values because the same number under another attribute would be a wrong
    // reading.
    std::string out;
    char b[256];
    for (int i = 0; i < d.nprn; i++) {
        std::string line;
        for (int j = 0; j < 4; j++) {
            // A slot is left out when phase, code, strength and Doppler are all zero. A code
            // without its phase would still show, and a satellite with nothing at all gives no
            // line, so an epoch without data dumps as an empty string.
            if (r.m_obs[i][j] == 0 && r.m_obs[i][4 + j] == 0 && r.m_snr[i][j] == 0 && r.m_dop[i][j] == 0) continue;
            std::snprintf(b, sizeof(b), " %d:%s=%.3f,%s=%.3f,S=%.2f,D=%.3f", j, r.m_obsLabel[i][j], r.m_obs[i][j],
                          r.m_obsLabel[i][4 + j], r.m_obs[i][4 + j], r.m_snr[i][j], r.m_dop[i][j]);
            line += b;
        }
        if (!line.empty()) out += d.cprn[i] + line + "\n";
    }
    return out;
}

// The date is fixed at 2023-01-01 with the day in characters 10 and 11, which a test overwrites to
// get another day. For an ordinary epoch n is the number of satellites; for an event record (flag
// 4) it is the number of header lines that follow.
std::string v3_epoch(int h, int m, double s, int n, int flag = 0) {
    char b[128];
    std::snprintf(b, sizeof(b), "> 2023 01 01 %02d %02d %10.7f  %d%3d\n", h, m, s, flag, n);
    return b;
}

// The values must come in the order of the header's type list for the system. A 0 stands for a
// type not observed.
std::string v3_sat(const char* id, const std::vector<double>& v) {
    std::string l = id;
    for (double x : v) l += field(x, '1', '7');  // loss-of-lock and strength digits are not values
    return l + "\n";
}

std::string v3_header(const char* version = "3.03", const std::string& extra = "") {
    std::string h = hline(std::string("     ") + version + "           OBSERVATION DATA    M",
                          "RINEX VERSION / TYPE");
    h += hline("ABCD", "MARKER NAME");
    h += hline("1234                SEPT POLARX5        5.2.0", "REC # / TYPE / VERS");
    h += hline("5678                TRM59800.00     NONE", "ANT # / TYPE");
    h += hline("  -2148744.0000  4426641.0000  4044656.0000", "APPROX POSITION XYZ");
    h += hline("        0.1000        0.0200        0.0300", "ANTENNA: DELTA H/E/N");
    // A type line holds 13 types, so the fourteenth, L5Q, needs the continuation line below. That
    // makes the header exercise the wrapping in each test that uses it.
    h += hline("G   14 C1C L1C S1C D1C C1W L1W C2W L2W C2L L2L S2W D2W C5Q", "SYS / # / OBS TYPES");
    h += hline("       L5Q", "SYS / # / OBS TYPES");
    h += hline("R    4 C1C L1C C2P L2P", "SYS / # / OBS TYPES");
    h += hline("E    6 C1C L1C S1C C5Q L5Q S5Q", "SYS / # / OBS TYPES");
    h += hline("C    6 C2I L2I C6I L6I C7I L7I", "SYS / # / OBS TYPES");
    h += extra;
    h += hline("    30.000", "INTERVAL");
    h += hline("  2023     1     1     0     0    0.0000000     GPS", "TIME OF FIRST OBS");
    h += hline("", "END OF HEADER");
    return h;
}

// G01 lacks its W code on L1; G05 has every GPS type.
std::string g01(double o) {
    return v3_sat("G01", {21000000.1 + o, 110000000.1 + o, 45.0, -100.5, 0, 0, 21000001.1 + o, 85000000.1 + o,
                          21000001.2 + o, 85000000.2 + o, 40.0, -80.5, 21000002.1 + o, 82000000.1 + o});
}
// The W values of band 1 end in .3 where the C values end in .1, so a dump shows which attribute
// was read. With G05 alone in the epoch W is chosen and L1W=115000000.300 appears; with G01 before
// it, which has no W there, C is chosen for the whole system and G05 shows L1C=115000000.100.
std::string g05(double o) {
    return v3_sat("G05", {22000000.1 + o, 115000000.1 + o, 46.0, -200.5, 22000000.3 + o, 115000000.3 + o,
                          22000001.1 + o, 88000000.1 + o, 22000001.2 + o, 88000000.2 + o, 41.0, -160.5, 0, 0});
}

class RinexFile : public ::testing::Test {
protected:
    // The fixture is built anew for each test, so changes a test makes to the configuration do not
    // reach the next one.
    obsfx::Config fx{sats(), "GPS:L1_L2 GLS:G1_G2 GAL:E1_E5a BD2:B1_B3 BD3:B1_B3",
                     "GPS:L1_L2 GLS:G1_G2 GAL:E1_E5a BD2:B1_B3 BD3:B1_B3"};
    // The day and second go in as one string, "59945:0.000000". The type parameter lets the same
    // test body run the reader that picks attributes per system or the one that picks them per
    // satellite.
    template <class T = RnxobsFile>
    std::unique_ptr<T> open(double sod = 0.0) {
        auto r = std::make_unique<T>("ABCD");
        r->v_openRnx(std::to_string(kMjd) + ":" + std::to_string(sod));
        return r;
    }
    // The read overwrites both time arguments with the time it settled on, so it is given local
    // copies. A test that cares about the result passes pointers to get them back.
    std::string read(Rnxobs& r, double sod, int* mjd_out = nullptr, double* sod_out = nullptr) {
        int mjd = kMjd;
        double s = sod;
        r.v_readEpoch(mjd, s);
        if (mjd_out) *mjd_out = mjd;
        if (sod_out) *sod_out = s;
        return dump(r, *fx.d);
    }
};

TEST_F(RinexFile, Version3EpochsMatchTheirGoldenDumps) {
    // Besides the values the text carries things the reader has to get past: two blank lines
    // between the epochs, a second epoch with its satellites in the opposite order, and a time 4
    // ms off the full half minute.
    std::string text = v3_header() + v3_epoch(0, 0, 0.0, 6) + g01(0) + g05(0) +
                       v3_sat("R03", {20000000.5, 107000000.5, 20000003.5, 83000000.5}) +
                       v3_sat("E11", {23000000.7, 120000000.7, 47.0, 23000002.7, 90000000.7, 48.0}) +
                       v3_sat("C20", {24000000.9, 125000000.9, 24000001.9, 98000000.9, 0, 0}) +
                       v3_sat("C06", {25000000.9, 130000000.9, 25000001.9, 99000000.9, 0, 0}) +
                       "\n   \n" + v3_epoch(0, 0, 30.004, 2) + g05(1) + g01(1);
    fx.write_obs(kFile, text);
    testing::internal::CaptureStdout();
    auto r = open();
    ASSERT_TRUE(r->v_isOpen());
    std::string first = read(*r, 0.0);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first,
              "G01 0:L1C=110000000.100,C1C=21000000.100,S=45.00,D=-100.500 "
              "1:L2W=85000000.100,C2W=21000001.100,S=40.00,D=-80.500\n"
              "G05 0:L1C=115000000.100,C1C=22000000.100,S=46.00,D=-200.500 "
              "1:L2W=88000000.100,C2W=22000001.100,S=41.00,D=-160.500\n"
              "R03 0:L1C=107000000.500,C1C=20000000.500,S=0.00,D=0.000 "
              "1:L2P=83000000.500,C2P=20000003.500,S=0.00,D=0.000\n"
              "E11 0:L1C=120000000.700,C1C=23000000.700,S=47.00,D=0.000 "
              "1:L5Q=90000000.700,C5Q=23000002.700,S=48.00,D=0.000\n"
              "C20 0:L2I=125000000.900,C2I=24000000.900,S=0.00,D=0.000 "
              "1:L6I=98000000.900,C6I=24000001.900,S=0.00,D=0.000\n"
              "C06 0:L2I=130000000.900,C2I=25000000.900,S=0.00,D=0.000 "
              "1:L6I=99000000.900,C6I=25000001.900,S=0.00,D=0.000\n");
    // one line per system row and frequency, BDS-2 and BDS-3 apart
    for (const char* m : {"[RNXOBS] ABCD L1 G C selected!", "[RNXOBS] ABCD L2 G W selected!",
                          "[RNXOBS] ABCD L1 R C selected!", "[RNXOBS] ABCD L2 R P selected!",
                          "[RNXOBS] ABCD L1 E C selected!", "[RNXOBS] ABCD L5 E Q selected!",
                          "[RNXOBS] ABCD L2 C I selected!", "[RNXOBS] ABCD L6 C I selected!",
                          "[RNXOBS] ABCD L2 B I selected!", "[RNXOBS] ABCD L6 B I selected!"}) {
        EXPECT_NE(console.find(std::string("]:") + m), std::string::npos) << m << "\n" << console;
        EXPECT_NE(fx.stat().find(m), std::string::npos) << m;
    }
    // Row 0 is GPS: C on its first frequency because G01 has no W there, W on its second where
    // both satellites have it.
    EXPECT_EQ(r->m_attr[0][0], 'C');
    EXPECT_EQ(r->m_attr[0][1], 'W');
    // The type keeps its full field of 20 characters, trailing blanks included.
    EXPECT_EQ(r->m_rcvType, "SEPT POLARX5        ");
    EXPECT_EQ(r->m_antType, "TRM59800.00     NONE");
    // The record gives height, east, north, but the array is stored east, north, height: the
    // height 0.1 lands at index 2 and the east offset 0.02 at index 0.
    EXPECT_DOUBLE_EQ(r->m_reader.antdelta[2], 0.1);
    EXPECT_DOUBLE_EQ(r->m_reader.antdelta[0], 0.02);

    // blank lines pass; 0.004 s off matches and the caller takes the file's time
    int mjd;
    double sod;
    testing::internal::CaptureStdout();
    // The choice of attributes was made in the first epoch and holds for the file, so this read
    // must not report a selection again.
    std::string second = read(*r, 30.0, &mjd, &sod);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("selected"), std::string::npos);
    EXPECT_EQ(mjd, kMjd);
    EXPECT_DOUBLE_EQ(sod, 30.004);
    EXPECT_DOUBLE_EQ(r->m_sod, 30.004);
    EXPECT_EQ(second,
              "G01 0:L1C=110000001.100,C1C=21000001.100,S=45.00,D=-100.500 "
              "1:L2W=85000001.100,C2W=21000002.100,S=40.00,D=-80.500\n"
              "G05 0:L1C=115000001.100,C1C=22000001.100,S=46.00,D=-200.500 "
              "1:L2W=88000001.100,C2W=22000002.100,S=41.00,D=-160.500\n");
    // read to its end: empty, still open, the requested time
    EXPECT_EQ(read(*r, 60.0, &mjd, &sod), "");
    // With no epoch left there is no file time to take over, and the caller's own time must come
    // back unchanged.
    EXPECT_DOUBLE_EQ(sod, 60.0);
    EXPECT_DOUBLE_EQ(r->m_sod, 60.0);
    EXPECT_TRUE(r->v_isOpen());
}

// Checks that the reader holds an epoch it has met too early. After the request for 12:00:30 it
// has passed 12:00:00 and stands at 12:01:00, which the next request must still get.
TEST_F(RinexFile, RequestedEpochsSkipEarlierEpochsAndWaitForLaterOnes) {
    std::string text = v3_header() + v3_epoch(12, 0, 0.0, 1) + g01(0) + v3_epoch(12, 1, 0.0, 1) + g01(2) +
                       v3_epoch(12, 2, 0.0, 1) + g01(3);
    fx.write_obs(kFile, text);
    testing::internal::CaptureStdout();
    auto r = open();
    int mjd;
    double sod;
    // 12:00:30: 12:00:00 is passed over, 12:01:00 stays for later
    EXPECT_EQ(read(*r, 43230.0, &mjd, &sod), "");
    EXPECT_DOUBLE_EQ(sod, 43230.0);
    EXPECT_DOUBLE_EQ(r->m_sod, 43230.0);
    // The offset of 2 in this epoch's values tells it from the other two, whose offsets are 0 and
    // 3.
    std::string at_1201 = read(*r, 43260.0, &mjd, &sod);
    EXPECT_NE(at_1201.find("L1C=110000002.100"), std::string::npos) << at_1201;
    // asking again for a passed epoch finds the next one ahead: empty
    EXPECT_EQ(read(*r, 43260.0), "");
    // The repeated request above ran into 12:02:00 and had to leave it in place; if it had
    // consumed the record, this read would come back empty.
    EXPECT_NE(read(*r, 43320.0).find("L1C=110000003.100"), std::string::npos);
    testing::internal::GetCapturedStdout();
}

TEST_F(RinexFile, EventRecordsAreSkippedAndMoveTheAntenna) {
    // The flag 4 record announces three lines, and the reader has to step over exactly those,
    // taking the antenna line among them. The flag 2 record announces none. The ordinary epoch
    // after them has the same time and must still be found.
    std::string text = v3_header() + v3_epoch(0, 0, 0.0, 3, 4) + hline(" SOME EVENT", "COMMENT") +
                       hline("        0.5000        0.0100        0.0200", "ANTENNA: DELTA H/E/N") +
                       hline("", "COMMENT") + v3_epoch(0, 0, 0.0, 0, 2) + v3_epoch(0, 0, 0.0, 1) + g05(0);
    fx.write_obs(kFile, text);
    testing::internal::CaptureStdout();
    auto r = open();
    std::string got = read(*r, 0.0);
    std::string out = testing::internal::GetCapturedStdout();
    // G05 is the only satellite with data, so W is chosen on the first frequency and its phase
    // ends in .3.
    EXPECT_NE(got.find("G05 0:L1W=115000000.300"), std::string::npos) << got;
    EXPECT_NE(out.find("***INFO(readEpoch):Changing the ENU of the stationABCD\n"), std::string::npos) << out;
    EXPECT_NE(fx.stat().find("staname = ABCD,station is moved,changing the enu of the station"), std::string::npos);
    // The new offsets replace the header's 0.1, 0.02 and 0.03, in the stored order east, north,
    // height.
    EXPECT_DOUBLE_EQ(r->m_reader.antdelta[2], 0.5);
    EXPECT_DOUBLE_EQ(r->m_reader.antdelta[0], 0.01);
    EXPECT_DOUBLE_EQ(r->m_reader.antdelta[1], 0.02);
}

// Runs one type list under two settings of what an attribute has to supply before the search
// accepts it. The setting changes which attribute the system ends up with, and so which code is
// delivered for the same satellites.
TEST_F(RinexFile, AttributeSearchFollowsObsused) {
    // "CODE": G01 has no code at all and chooses nothing; G05 fixes W with
    // its C1W, and G12 takes C1W without a search.
    std::snprintf(fx.d->obsused, sizeof(fx.d->obsused), "CODE");
    std::snprintf(fx.d->obscomb, sizeof(fx.d->obscomb), "SF");
    // The list has C1W but no L1W. W can therefore supply a code but no phase, which is enough
    // under "CODE" and not under "PHASE".
    std::string h = hline("     3.03           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
                    hline("G    3 C1C L1C C1W", "SYS / # / OBS TYPES") + hline("", "END OF HEADER");
    std::string text = h + v3_epoch(0, 0, 0.0, 3) + v3_sat("G01", {0, 100.0, 0}) +
                       v3_sat("G05", {22000000.0, 0, 22000000.5}) + v3_sat("G12", {23000000.0, 300.0, 23000000.5});
    fx.write_obs(kFile, text);
    testing::internal::CaptureStdout();
    auto r = open();
    read(*r, 0.0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[RNXOBS] ABCD L1 G W selected!"), std::string::npos) << out;
    EXPECT_EQ(r->m_attr[0][0], 'W');
    int g12 = fx.index("G12");
    EXPECT_EQ(r->m_obs[g12][4], 23000000.5);
    EXPECT_STREQ(r->m_obsLabel[g12][4], "C1W");

    // "PHASE": W fills the code but finds no phase; C overwrites it and is
    // chosen where both are filled; a satellite before that keeps its own search.
    std::snprintf(fx.d->obsused, sizeof(fx.d->obsused), "PHASE");
    // Here G01 has codes but no phase, so it cannot settle the choice; the search goes on to G05,
    // the first satellite with a phase and a code under C.
    text = h + v3_epoch(0, 0, 0.0, 3) + v3_sat("G01", {21000000.0, 0, 21000000.5}) +
           v3_sat("G05", {22000000.0, 200.0, 22000000.5}) + v3_sat("G12", {23000000.0, 300.0, 23000000.5});
    fx.write_obs(kFile, text);
    testing::internal::CaptureStdout();
    auto p = open();
    read(*p, 0.0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[RNXOBS] ABCD L1 G C selected!"), std::string::npos) << out;
    int g01i = fx.index("G01"), g05i = fx.index("G05");
    // G01: no phase anywhere; its code is C1C's, the last attribute with a code
    EXPECT_EQ(p->m_obs[g01i][0], 0.0);
    EXPECT_EQ(p->m_obs[g05i][0], 200.0);
    EXPECT_EQ(p->m_obs[g05i][4], 22000000.0);
    EXPECT_STREQ(p->m_obsLabel[g05i][4], "C1C");
    // G12 comes after the choice and reads C directly, so it delivers 23000000.0 and not the
    // 23000000.5 of its W code.
    EXPECT_EQ(p->m_obs[g12][4], 23000000.0);
}

// Walks one reader through three days: a file, no file, a file again. Closing must forget the
// attribute choice, a day without a file must give empty epochs with the time still set, and the
// third day must search afresh.
TEST_F(RinexFile, NewDayChoosesAttributesAgainAndMissingFilesWarnEveryEpoch) {
    fx.write_obs(kFile, v3_header() + v3_epoch(0, 0, 0.0, 1) + g05(0));
    testing::internal::CaptureStdout();
    auto r = open();
    read(*r, 0.0);
    EXPECT_EQ(r->v_closeRnx(), 0);
    EXPECT_FALSE(r->v_isOpen());
    // If the choice outlived the file, the next day would be read with an attribute that its
    // satellites may not have, and no selection would be reported for it.
    for (int k = 0; k < 4; k++) EXPECT_EQ(r->m_attrChosen[0][k], 0);
    // the next day has no file: every epoch tries again and warns
    for (double sod : {0.0, 30.0}) {
        r->v_openRnx(std::to_string(kMjd + 1) + ":" + std::to_string(sod));
        EXPECT_FALSE(r->v_isOpen());
        int mjd = kMjd + 1;
        double s = sod;
        // Reading without an open file is allowed: it clears the observations and stores the
        // requested day and second.
        r->v_readEpoch(mjd, s);
        EXPECT_EQ(dump(*r, *fx.d), "");
        EXPECT_EQ(r->m_mjd, kMjd + 1);
        EXPECT_EQ(r->m_sod, sod);
    }
    std::string out = testing::internal::GetCapturedStdout();
    std::string warn = "***WARNING(RnxobsFile):cant open file obs/abcd0020.23o to read!\n";
    size_t first = out.find(warn);
    ASSERT_NE(first, std::string::npos) << out;
    // The second hit proves that the warning is repeated for the second epoch, not given once per
    // day.
    EXPECT_NE(out.find(warn, first + 1), std::string::npos);
    EXPECT_NE(out.find("[RNXOBS] ABCD L1 G W selected!"), std::string::npos) << out;
    // the day after that, a file again: the attributes are chosen anew
    fx.write_obs("abcd0030.23o", v3_header() + v3_epoch(0, 0, 0.0, 1).replace(10, 2, "03") + g05(0));
    testing::internal::CaptureStdout();
    r->v_openRnx(std::to_string(kMjd + 2) + ":0");
    int mjd = kMjd + 2;
    double s = 0;
    r->v_readEpoch(mjd, s);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[RNXOBS] ABCD L1 G W selected!"), std::string::npos) << out;
    EXPECT_NE(dump(*r, *fx.d).find("G05 0:L1W"), std::string::npos);
}

TEST_F(RinexFile, TruncatedLastEpochReadsMissingLinesAsEmpty) {
    // The record announces three satellites. The second line stops after its first value and the
    // third line does not exist, so the rest has to read as not observed.
    std::string text = v3_header() + v3_epoch(0, 0, 0.0, 3) + g05(0) + "G01  21000000.100";
    fx.write_obs(kFile, text);
    testing::internal::CaptureStdout();
    auto r = open();
    std::string got = read(*r, 0.0);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(got.find("G05 0:L1W=115000000.300"), std::string::npos) << got;
    // G01: a code but no phase, cleared by the check
    EXPECT_EQ(got.find("G01"), std::string::npos) << got;
    // After a truncated epoch the file is at its end, and the next request has to come back empty
    // instead of failing.
    EXPECT_EQ(read(*r, 30.0), "");
}

// Found by fuzzing: seconds beyond the int range in the first or last epoch
// time of the header made its conversion undefined. They are clamped and the
// epochs are read as before.
TEST_F(RinexFile, HeaderEpochSecondsBeyondTheIntRangeAreClamped) {
    // 120 digits are far beyond what an int holds, and the field also pushes the rest of the line
    // out of its usual columns.
    std::string huge(120, '2');
    std::string text = v3_header("3.03", hline("  2023     1     1     0     0 " + huge + "   GPS", "TIME OF LAST OBS")) +
                       v3_epoch(0, 0, 0.0, 1) + g05(0);
    fx.write_obs(kFile, text);
    testing::internal::CaptureStdout();
    auto r = open();
    std::string got = read(*r, 0.0);
    testing::internal::GetCapturedStdout();
    // Index 5 is the seconds. The last epoch's are held at the largest int, while the first
    // epoch's come from the normal record and stay 0.
    EXPECT_EQ(r->m_reader.lastobs[5], std::numeric_limits<int>::max());
    EXPECT_EQ(r->m_reader.firstobs[5], 0);
    EXPECT_NE(got.find("G05 0:L1W=115000000.300"), std::string::npos) << got;
}

struct FatalCase {
    const char* name;
    std::string text;
    const char* message;
};

// Writes one faulty file per row and expects the reader to end the run with status 1 and a message
// that names the file, the line and what is wrong with it. The rows go from limits and versions to
// repeated header records and type counts that do not match their lists.
TEST_F(RinexFile, FatalInputEndsWithExitByCode) {
    // the header with its GPS type count ("G   14") written otherwise
    auto gps_count = [](const char* count) {
        // Six characters are replaced by six, so the types after the count stay in their columns
        // and the count is the only thing wrong.
        std::string h = v3_header();
        h.replace(h.find("G   14"), 6, count);
        return h;
    };
    const FatalCase cases[] = {
        {"161 satellites", v3_header() + v3_epoch(0, 0, 0.0, 161),
         "nprn = 161,MAXSAT = 160,staname = ABCD,station's satellite number is bigger than MAXSAT"},
        {"version 4.5", hline("     4.50           OBSERVATION DATA    G", "RINEX VERSION / TYPE"),
         "Read Rinex Version Error!Try To Read..."},
        // read as 3 by atof
        {"version 3.x5", hline("     3.x5           OBSERVATION DATA    G", "RINEX VERSION / TYPE"),
         "abcd0010.23o, line 1: RINEX VERSION / TYPE version \"3.x5\" (columns 1-9) is not a number"},
        // a unit slipped into the version: named with its line
        {"version 3040", hline("  3040.00           OBSERVATION DATA    G", "RINEX VERSION / TYPE"),
         "abcd0010.23o, line 1: RINEX VERSION / TYPE \"3040.00\" is no version of the format (1 to 4)"},
        // a header record given twice: the last or the first was taken in
        // silence, the antenna height or the order of the types moved
        {"antenna height twice",
         v3_header("3.03", hline("        1.2160        0.0200        0.0300", "ANTENNA: DELTA H/E/N")),
         "abcd0010.23o, line 12: a second ANTENNA: DELTA H/E/N record (the first at line 6)"},
        {"GPS types twice, L1C and C1C swapped",
         v3_header("3.03", hline("G    4 L1C C1C C2W L2W", "SYS / # / OBS TYPES")) + v3_epoch(0, 0, 0.0, 1) + g05(0),
         "abcd0010.23o, line 12: a second SYS / # / OBS TYPES of G record (the first at line 7)"},
        {"time of first epoch twice",
         v3_header("3.03", hline("  2023     1     1     1     0    0.0000000     GPS", "TIME OF FIRST OBS")),
         "abcd0010.23o, line 14: a second TIME OF FIRST OBS record (the first at line 12)"},
        {"GPS types twice, the continuation line not the same",
         v3_header("3.03", hline("G   14 C1C L1C S1C D1C C1W L1W C2W L2W C2L L2L S2W D2W C5Q", "SYS / # / OBS TYPES") +
                               hline("       L5X", "SYS / # / OBS TYPES")),
         "abcd0010.23o, line 12: a second SYS / # / OBS TYPES of G record (the first at line 7)"},
        {"version 2 types twice, L1 and L2 swapped",
         hline("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
             hline("     4    C1    L1    L2    P2", "# / TYPES OF OBSERV") +
             hline("     4    C1    L2    L1    P2", "# / TYPES OF OBSERV") + hline("", "END OF HEADER"),
         "abcd0010.23o, line 3: a second # / TYPES OF OBSERV record (the first at line 2)"},
        // type counts their lists do not hold: the values paired with other
        // types, the next record taken for a continuation, or a type left out
        {"GPS count 15 of 14", gps_count("G   15"),
         "abcd0010.23o, line 7: SYS / # / OBS TYPES of G: its count 15 is not the 14 types it lists"},
        {"GPS count 13 of 14", gps_count("G   13"),
         "abcd0010.23o, line 8: a continuation line of SYS / # / OBS TYPES that the count before it does not "
         "announce"},
        {"GPS count 27 of 14", gps_count("G   27"),
         "abcd0010.23o, line 7: SYS / # / OBS TYPES of G: its count 27 announces 3 lines, the list ends after 2"},
        {"GPS count 1x", gps_count("G   1x"),
         "abcd0010.23o, line 7: SYS / # / OBS TYPES of G: the type count \" 1x\" is not a whole number"},
        {"version 2 count 5 of 4",
         hline("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
             hline("     5    C1    L1    L2    P2", "# / TYPES OF OBSERV") + hline("", "END OF HEADER"),
         "abcd0010.23o, line 2: # / TYPES OF OBSERV: its count 5 is not the 4 types it lists"},
        {"version 2 count 10 of 9, the next record taken for its continuation",
         hline("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
             hline("    10    C1    L1    L2    P2    C2    S1    S2    D1    D2", "# / TYPES OF OBSERV") +
             hline("    30.000", "INTERVAL") + hline("", "END OF HEADER"),
         "abcd0010.23o, line 2: # / TYPES OF OBSERV: its count 10 announces 2 lines, the list ends after 1"},
        {"version 2 count 1x",
         hline("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
             hline("    1x    C1    L1    L2    P2    C2    S1    S2    D1    D2", "# / TYPES OF OBSERV") +
             hline("", "END OF HEADER"),
         "abcd0010.23o, line 2: # / TYPES OF OBSERV: the type count \"1x\" is not a whole number"},
        // the epochs read in the layout of the version the file does not have
        {"version 3 file labelled 2.11", v3_header("2.11") + v3_epoch(0, 0, 0.0, 1) + g05(0),
         "abcd0010.23o, line 1: RINEX VERSION / TYPE says 2.11, the header's observation types are the other "
         "version's (SYS / # / OBS TYPES at line 7)"},
        {"version 2 file labelled 3.04",
         hline("     3.04           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
             hline("     4    C1    L1    L2    P2", "# / TYPES OF OBSERV") + hline("", "END OF HEADER"),
         "abcd0010.23o, line 1: RINEX VERSION / TYPE says 3.04, the header's observation types are the other "
         "version's (# / TYPES OF OBSERV at line 2)"},
        {"approximate position twice", v3_header("3.03", hline("  -2148744.0000  4426641.0000  4044656.9000",
                                                                "APPROX POSITION XYZ")),
         "abcd0010.23o, line 12: a second APPROX POSITION XYZ record (the first at line 5)"},
    };
    for (const auto& c : cases) {
        fx.write_obs(kFile, c.text);
        // While this object lives a fatal end is thrown as FatalExit instead of stopping the
        // process, so that one test can go through all the rows.
        ScopedFatalThrow guard;
        testing::internal::CaptureStdout();
        bool thrown = false;
        try {
            // The fault may be found on opening, in the header, or on reading, as with the 161
            // satellites of an epoch line. Both calls therefore stand inside the try block.
            auto r = open();
            read(*r, 0.0);
        } catch (const FatalExit& e) {
            thrown = true;
            EXPECT_EQ(e.status, 1) << c.name;
        }
        // The capture is ended before the checks, whether or not the run was refused, so that
        // their failure messages reach the real output and the next row can start a new capture.
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(thrown) << c.name;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << "\n" << out;
        std::string stat = fx.stat();
        EXPECT_NE(stat.find("exit by code\n"), std::string::npos) << c.name;
        EXPECT_EQ(stat.find(c.message), std::string::npos) << c.name;  // the message stays off the statistics
        // The statistics file is emptied after each row. Otherwise the "exit by code" of an
        // earlier row would satisfy the check of a later one.
        std::ofstream(fx.d->statfile, std::ios::trunc).close();
    }
}

// Records a file may repeat, and a once-only record repeated as it stands,
// read as the file without them.
TEST_F(RinexFile, HeaderRecordsRepeatedAsTheyStandAreKept) {
    // Each row adds header records that are legitimate, so the epoch must come out exactly as from
    // the plain header, and without any complaint from the header reading.
    const std::string body = v3_epoch(0, 0, 0.0, 2) + g01(0) + g05(0);
    fx.write_obs(kFile, v3_header() + body);
    testing::internal::CaptureStdout();
    // The reader made inside the call lives until the whole expression ends, so it is still there
    // while the epoch is read and dumped.
    const std::string intact = read(*open(), 0.0);
    testing::internal::GetCapturedStdout();
    // Makes sure that the reference is a real epoch; two empty dumps would be equal as well.
    ASSERT_NE(intact.find("G05 0:L1C=115000000.100,C1C=22000000.100"), std::string::npos) << intact;
    const struct {
        const char* name;
        std::string extra;
    } cases[] = {
        {"comments", hline("first", "COMMENT") + hline("second", "COMMENT")},
        {"antenna height as it stands", hline("        0.1000        0.0200        0.0300", "ANTENNA: DELTA H/E/N")},
        {"GPS types as they stand, with their continuation line",
         hline("G   14 C1C L1C S1C D1C C1W L1W C2W L2W C2L L2L S2W D2W C5Q", "SYS / # / OBS TYPES") +
             hline("       L5Q", "SYS / # / OBS TYPES")},
        {"phase shifts of two systems", hline("G L1C", "SYS / PHASE SHIFT") + hline("E L1C", "SYS / PHASE SHIFT")},
        {"GLONASS slots and a phase shift of listed satellites",
         hline("  2 R01  1 R02 -4", "GLONASS SLOT / FRQ #") + hline("G L2W  0.25000  02 G01 G05", "SYS / PHASE SHIFT")},
        {"wavelength factors of the file and of listed satellites",
         hline("     1     1", "WAVELENGTH FACT L1/2") + hline("     1     2     2   G01   G05", "WAVELENGTH FACT L1/2")},
    };
    for (const auto& c : cases) {
        fx.write_obs(kFile, v3_header("3.03", c.extra) + body);
        ScopedFatalThrow guard;
        testing::internal::CaptureStdout();
        std::string got;
        try {
            got = read(*open(), 0.0);
        } catch (const FatalExit&) {
            // A word that no dump can equal, so a refusal fails the comparison below and shows in
            // its message.
            got = "refused";
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, intact) << c.name << "\n" << out;
        // The header warnings carry the name of the function that writes them; its absence means
        // that nothing was said about the added records.
        EXPECT_EQ(out.find("v_readHeader"), std::string::npos) << c.name << "\n" << out;
    }
}

// A value whose point is not where F14.3 puts it was read with its digits
// moved (a code in kilometres, a phase ten times itself): it is left out,
// named with its line and columns and counted. Its neighbours stay.
TEST_F(RinexFile, ValuesOutOfTheirColumnsAreLeftOutAndNamed) {
    const std::string head = v3_header();
    // as the record with the field blank (not observed)
    std::string blank = g05(0);
    // The first value of a version 3 line stands in columns 4 to 17, which is offset 3 and length
    // 14. The two flag digits after it stay.
    blank.replace(3, 14, std::string(14, ' '));
    fx.write_obs(kFile, head + v3_epoch(0, 0, 0.0, 2) + g01(0) + blank);
    testing::internal::CaptureStdout();
    const std::string want = read(*open(), 0.0);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(want.find("G01 "), std::string::npos) << want;
    // F14.3 puts the point at the eleventh character of the field. In the first row it is the
    // eighth, in the second the twelfth, and the third has none. Each text is 14 characters long,
    // so the fields after it do not move.
    const struct {
        const char* name;
        std::string field;  // G05's first value (C1C, columns 4-17), 22000000.100 intact
    } cases[] = {{"a code in kilometres", "  22000.000100"}, {"a point one column late", "  220000001.00"},
                 {"no point", "     220000001"}};
    for (const auto& c : cases) {
        std::string g = g05(0);
        g.replace(3, 14, c.field);
        fx.write_obs(kFile, head + v3_epoch(0, 0, 0.0, 2) + g01(0) + g);
        testing::internal::CaptureStdout();
        auto r = open();
        const std::string got = read(*r, 0.0);
        // The reader also keeps a summary per kind of problem for the end of a run, with the count
        // and the first line, apart from the message printed when the value is met.
        const std::vector<std::string> problems = r->v_inputProblems();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, want) << c.name;
        EXPECT_NE(out.find(std::string("file obs/") + kFile + ", line 17: observation value \"" + c.field +
                           "\" (columns 4-17) is out of its columns"),
                  std::string::npos)
            << c.name << "\n" << out;
        EXPECT_NE(std::find(problems.begin(), problems.end(),
                            std::string("obs/") + kFile + ": 1 observation value out of their columns left out (the "
                                                           "first at line 17)"),
                  problems.end())
            << c.name << "\n" << out;
    }
}

// A satellite of a system the run uses, observed but missing from the object
// table (its line lost), was left out in silence: the run moved or failed
// naming neither file. It is said once per file, naming the observation
// line, the table and where the satellite's line would stand; a satellite
// of a system not used stays unsaid, and a table that names it says nothing.
TEST_F(RinexFile, ObservedSatellitesTheObjectTableLacksAreNamedOnce) {
    // The message quotes this path, which is why it is set although no such table is written here.
    fx.d->file_table["object"] = "tables/object.txt";
    long line = 2;
    for (const char* id : {"G01", "G05", "G12", "R03", "E11", "C20", "C06"}) fx.d->satellite_lines[id] = line++;
    // Both lines are copies of G05 under another id. G07 is of a system the run uses, J01 of one
    // it does not, so only the first is worth a message.
    std::string g07 = g05(0), j01 = g05(0);
    g07.replace(0, 3, "G07");
    j01.replace(0, 3, "J01");
    const std::string body = v3_epoch(0, 0, 0.0, 4) + g01(0) + g07 + j01 + g05(0) + v3_epoch(0, 0, 30.0, 3) + g01(1) +
                             g07 + g05(1);
    fx.write_obs(kFile, v3_header() + body);
    testing::internal::CaptureStdout();
    auto r = open();
    const std::string first = read(*r, 0.0);
    read(*r, 30.0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string said = std::string("file = obs/") + kFile +
                             ",line = 17,station = ABCD,cprn = G07,observed but not in the object table "
                             "tables/object.txt (its place there: after G05 at line 3 and before G12 at line 4): its "
                             "records are left out";
    EXPECT_NE(out.find(said), std::string::npos) << out;
    size_t times = 0;
    for (size_t at = out.find("observed but not in the object table"); at != std::string::npos;
         at = out.find("observed but not in the object table", at + 1))
        times++;
    // G07 stands in both epochs, so a count of 1 shows that the second is passed over quietly.
    EXPECT_EQ(times, 1u) << out;
    EXPECT_EQ(out.find("J01"), std::string::npos) << out;
    EXPECT_NE(first.find("G05 "), std::string::npos) << first;
    EXPECT_EQ(first.find("G07"), std::string::npos) << first;
    // named in the table: nothing said
    fx.d->satellite_lines["G07"] = 20;
    testing::internal::CaptureStdout();
    read(*open(), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("observed but not in the object table"), std::string::npos);
}

// A header record given again with other values, with its label pushed out
// of its columns by a wider value, or listing a satellite id that does not
// read, was taken in silence (the second REC # record read as the
// receiver's): each is said or refused naming its line. The extra records
// stand at lines 12 and 13.
TEST_F(RinexFile, HeaderRecordsThatDoNotReadAsTheyStandAreNamed) {
    const std::string body = v3_epoch(0, 0, 0.0, 2) + g01(0) + g05(0);
    const struct {
        const char* name;
        std::string extra;
        bool refused;
        const char* said;  // after "file obs/abcd0010.23o, line N: "
    } cases[] = {
        {"a phase shift of one signal twice", hline("G L2W  0.25000", "SYS / PHASE SHIFT") + hline("G L2W  0.00000", "SYS / PHASE SHIFT"),
         false, "line 13: a second SYS / PHASE SHIFT of G L2W record (the first at line 12) that says otherwise"},
        {"the program line twice, another date",
         hline("gen 1.0             someone             20230101 000000 UTC", "PGM / RUN BY / DATE") +
             hline("gen 1.0             someone             20230102 000000 UTC", "PGM / RUN BY / DATE"),
         false, "line 13: a second PGM / RUN BY / DATE record (the first at line 12) that says otherwise"},
        {"a receiver record with its label one column on",
         hline("12340                SEPT POLARX5        5.2.0", " REC # / TYPE / VERS"), true,
         "line 12: a second REC # / TYPE / VERS record (the first at line 3)"},
        {"a label the format does not have", hline("        0.1000", "ANTENNA: DELTA H/E/X"), false,
         "line 12: header label \"ANTENNA: DELTA H/E/X\" is none of the format's"},
        {"a GLONASS satellite given two frequency numbers",
         hline("  1 R01  1", "GLONASS SLOT / FRQ #") + hline("  1 R01  2", "GLONASS SLOT / FRQ #"), false,
         "line 13: a second GLONASS SLOT / FRQ # of R01 ( 2, the first at line 12:  1)"},
        {"the file's wavelength factors twice, another value",
         hline("     1     1", "WAVELENGTH FACT L1/2") + hline("     2     1", "WAVELENGTH FACT L1/2"), false,
         "line 13: a second WAVELENGTH FACT L1/2 record (the first at line 12) that says otherwise"},
        {"a GLONASS slot's id with a letter", hline("  2 R01  1 R0x -4", "GLONASS SLOT / FRQ #"), false,
         "line 12: satellite id \"R0x\" (columns 12-14) of GLONASS SLOT / FRQ # is no system letter and number"},
        {"a phase shift's satellite with a letter", hline("G L2W  0.25000  02 G01 Gx5", "SYS / PHASE SHIFT"), false,
         "line 12: satellite id \"Gx5\" (columns 24-26) of SYS / PHASE SHIFT is no system letter and number"},
    };
    for (const auto& c : cases) {
        fx.write_obs(kFile, v3_header("3.03", c.extra) + body);
        ScopedFatalThrow guard;
        testing::internal::CaptureStdout();
        bool refused = false;
        try {
            read(*open(), 0.0);
        } catch (const FatalExit&) {
            refused = true;
        }
        const std::string out = testing::internal::GetCapturedStdout();
        // Both outcomes are compared, so a row fails when a harmless record ends the run as well
        // as when the refused one is let through.
        EXPECT_EQ(refused, c.refused) << c.name << "\n" << out;
        EXPECT_NE(out.find(std::string("file obs/") + kFile + ", " + c.said), std::string::npos) << c.name << "\n" << out;
    }
}

// The base's file under the rover's name was read as the rover's, the rover
// placed on the base. The station's own marker, in its long form, in lower
// case or not given, is kept; a marker that is no station of the run (a
// receiver's default) is said and the file read.
TEST_F(RinexFile, AnotherStationsFileIsRefusedNamingBothMarkers) {
    // The run gets two further stations. A marker that matches one of them means the wrong file.
    // "ABCE" differs from ABCD in its last letter alone, so a comparison of fewer than four
    // characters would miss it.
    fx.d->stations.emplace_back("WXYZ");
    fx.d->stations.emplace_back("ABCE");
    const struct {
        const char* marker;
        bool refused, said;
    } cases[] = {{"WXYZ", true, false},     {"ABCE", true, false},    {"wxyz0010", true, false},
                 {"Unknown", false, true},  {"QQQQ", false, true},    {"ABCD", false, false},
                 {"ABCD00DNK", false, false}, {"abcd", false, false}, {"  ABCD", false, false},
                 {"", false, false}};
    for (const auto& c : cases) {
        std::string h = v3_header();
        std::string m = c.marker;
        // At least four characters are written, so that a short or empty marker still overwrites
        // the whole "ABCD" with blanks. A longer one takes the place of blanks after it.
        m.resize(std::max<size_t>(4, m.size()), ' ');
        h.replace(h.find("ABCD"), m.size(), m);  // the blanks after it, the label stays in its columns
        fx.write_obs(kFile, h + v3_epoch(0, 0, 0.0, 1) + g05(0));
        ScopedFatalThrow guard;
        testing::internal::CaptureStdout();
        bool thrown = false;
        std::string got;
        try {
            got = read(*open(), 0.0);
        } catch (const FatalExit& e) {
            thrown = true;
            EXPECT_EQ(e.status, 1) << c.marker;
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(thrown, c.refused) << c.marker << "\n" << out;
        if (c.refused)
            EXPECT_NE(out.find("abcd0010.23o, line 2: MARKER NAME "), std::string::npos) << out;
        else
            EXPECT_NE(got.find("G05 0:L1"), std::string::npos) << c.marker << "\n" << out;
        // The remark is expected for the two markers unknown to the run and for no other row, so
        // it must also be absent from the refusals and from the station's own spellings.
        EXPECT_EQ(out.find("read as the station's") != std::string::npos, c.said) << c.marker << "\n" << out;
    }
    // the message names both
    fx.write_obs(kFile, [] {
        std::string h = v3_header();
        h.replace(h.find("ABCD"), 4, "WXYZ");
        return h;
    }());
    ScopedFatalThrow guard;
    testing::internal::CaptureStdout();
    // The refusal may come from opening or from reading, so both are in the one statement that has
    // to throw.
    EXPECT_THROW(read(*open(), 0.0), FatalExit);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("abcd0010.23o, line 2: MARKER NAME WXYZ is not the station's (ABCD), the file is another "
                       "station's"),
              std::string::npos)
        << out;
}

// Version 2: fixed code letters, more than 12 satellites, wrapped type
// lines, BDS band renaming, two-digit years.
class Rinex2File : public RinexFile {};

std::string v2_header(const std::string& types) {
    return hline("     2.11           OBSERVATION DATA    M (MIXED)", "RINEX VERSION / TYPE") +
           hline("C1 forced to P1 for this file", "COMMENT") + types + hline("", "END OF HEADER");
}

// One satellite's records, five fields per line.
std::string v2_values(const std::vector<double>& v) {
    // Five fields of 16 columns fill the 80 columns of a version 2 line. The last line is written
    // even if it is not full: ten values give two lines, four give one.
    std::string out, line;
    for (size_t k = 0; k < v.size(); k++) {
        line += field(v[k], '1', '8');
        if (k % 5 == 4 || k + 1 == v.size()) {
            out += line + "\n";
            line.clear();
        }
    }
    return out;
}

TEST_F(Rinex2File, FixedCodesContinuationLinesAndBdsBands) {
    // Replaces the second BDS-3 frequency of the fixture, both for the observed and the used set,
    // so that band 7 is read instead of band 6. It has to happen before the file is opened and
    // read.
    fx.d->m_parseFrequency(fx.d->freq_obs, fx.d->nfreq_obs, "BD3:B1_B2b");
    fx.d->m_parseFrequency(fx.d->freq_used, fx.d->nfreq_used, "BD3:B1_B2b");
    // C1 L1 L2 P2 D1 C2 S1 L5 C5 D2: ten types on two lines
    std::string types = hline("    10    C1    L1    L2    P2    D1    C2    S1    L5    C5", "# / TYPES OF OBSERV") +
                        hline("          D2", "# / TYPES OF OBSERV");
    // 14 satellites: G01, G05 (blank P2), R03, C20 and ten unconfigured ones
    std::string ids = "G01G 5G02G03G04G06G07G08G09G10R03C20G13G14";
    char ep[128];
    std::snprintf(ep, sizeof(ep), " 31  1  1  0  0  0.0000000  0 14%s\n", ids.substr(0, 36).c_str());
    std::string text = v2_header(types) + ep + std::string(32, ' ') + ids.substr(36) + "\n";
    for (int s = 0; s < 14; s++) {
        // Each satellite's values are moved by 1000 times its place in the list, so a reader that
        // loses count of the lines shows another satellite's numbers. R03 is at place 10, hence
        // 110010000, and C20 at 11, hence 110011000.
        double o = s * 1000.0;
        if (s == 1)  // G05: P2 blank, C2 filled
            text += v2_values({21e6 + o, 11e7 + o, 85e6 + o, 0, -100.0, 21001005.0, 44.0, 0, 0, -80.0});
        else
            text += v2_values({21e6 + o, 11e7 + o, 85e6 + o, 21000002.0 + o, -100.0 - s, 21000003.0 + o, 44.0,
                               82e6 + o, 21000004.0 + o, -80.0});
    }
    fx.write_obs("abcd0010.31o", text);
    auto r = std::make_unique<RnxobsFile>("ABCD");
    // The file name and the epoch line both give the year as 31, so the day asked for has to be
    // built from the full year for the two to meet.
    const int mjd31 = md_julday(2031, 1, 1);  // two-digit 31 is 2031
    r->v_openRnx(std::to_string(mjd31) + ":0");
    ASSERT_TRUE(r->v_isOpen());
    // Only C1 is mentioned in the header comment, so the flag for C2 has to stay off.
    EXPECT_TRUE(r->m_c1ForcedP1);
    EXPECT_FALSE(r->m_c2ForcedP2);
    int mjd = mjd31;
    double sod = 0.0;
    r->v_readEpoch(mjd, sod);
    EXPECT_EQ(r->m_mjd, mjd31);
    // G05: no P2 and the C2 fallback only for a code whose Pb is in the list,
    // so slot 1 takes C2 with the label C2C; BDS reads C1/L1/C2/L2 as C2/L2/C7/L7
    EXPECT_EQ(dump(*r, *fx.d),
              "G01 0:L1P=110000000.000,C1C=21000000.000,S=0.00,D=-100.000 "
              "1:L2P=85000000.000,C2P=21000002.000,S=0.00,D=-80.000\n"
              "G05 0:L1P=110001000.000,C1C=21001000.000,S=0.00,D=-100.000 "
              "1:L2P=85001000.000,C2C=21001005.000,S=0.00,D=-80.000\n"
              "R03 0:L1P=110010000.000,C1C=21010000.000,S=0.00,D=-110.000 "
              "1:L2P=85010000.000,C2P=21010002.000,S=0.00,D=-80.000\n"
              "C20 0:L2P=110011000.000,C2C=21011000.000,S=0.00,D=-111.000 "
              "1:L7P=85011000.000,C7P=21011002.000,S=0.00,D=-80.000\n");
}

// An epoch of exactly 12, 24 or 36 satellites fills its id lines: no
// continuation line more (an off-by-one skipped each as one announcing more
// satellites than its records hold); 13 and 25 take one more.
TEST_F(Rinex2File, EpochsThatFillTheirIdLinesAreReadWhole) {
    const std::string types = hline("     4    C1    L1    L2    P2", "# / TYPES OF OBSERV");
    // The first three counts are multiples of twelve, where the last id line is exactly full; 13
    // and 25 are the nearest that need another line.
    for (int n : {12, 24, 36, 13, 25}) {
        SCOPED_TRACE(n);
        // G01 and G05 first, then ids no satellite of the run has
        std::vector<std::string> ids = {"G01", "G05"};
        // Numbers from G31 up are not configured: their records have to be stepped over without
        // being stored, so a wrong line count shows in the epoch after them.
        for (int k = 0; ids.size() < static_cast<size_t>(n); k++) {
            char id[16];
            std::snprintf(id, sizeof id, "G%02d", 31 + k);
            ids.push_back(id);
        }
        std::string text = v2_header(types);
        for (int e = 0; e < 2; e++) {
            char ep[64];
            std::snprintf(ep, sizeof ep, " 23  1  1  0  0 %10.7f  0%3d", 30.0 * e, n);
            std::string line = ep;
            for (int k = 0; k < n; k++) {
                // A new line is begun when another id follows a full one, so 12 satellites give no
                // continuation line and 13 give one. Continuation ids start at column 33, hence
                // the 32 blanks.
                if (k > 0 && k % 12 == 0) {
                    text += line + "\n";
                    line = std::string(32, ' ');
                }
                line += ids[static_cast<size_t>(k)];
            }
            text += line + "\n";
            for (int k = 0; k < n; k++) {
                // The thousands tell the satellite and the units the epoch: G05 at place 1 has
                // 110001000 in the first epoch and 110001001 in the second.
                const double o = k * 1000.0 + e;
                text += v2_values({21e6 + o, 11e7 + o, 85e6 + o, 21000002.0 + o});
            }
        }
        fx.write_obs(kFile, text);
        testing::internal::CaptureStdout();
        auto r = open();
        const std::string first = read(*r, 0.0);
        const std::string second = read(*r, 30.0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
        EXPECT_EQ(out.find("skipped"), std::string::npos) << out;
        EXPECT_NE(first.find("G05 0:L1P=110001000.000"), std::string::npos) << first;
        EXPECT_NE(second.find("G05 0:L1P=110001001.000"), std::string::npos) << second;
        EXPECT_NE(second.find("G01 0:L1P=110000001.000"), std::string::npos) << second;
        // the first epoch passed over unread, as earlier than the one asked
        // for or outside the file's TIME OF FIRST OBS: its lines skipped
        // whole, the next epoch read (one line too many lost it as damaged)
        const std::string first_obs =
            hline("  2023     1     1     0     0   30.0000000     GPS", "TIME OF FIRST OBS");
        // The added record says that the file starts at 00:00:30, which puts its first epoch
        // outside the span. This takes the other way of skipping an epoch, beside being earlier
        // than the time asked for.
        const std::string late = std::string(text).insert(text.find(hline("", "END OF HEADER")), first_obs);
        for (const std::string& file : {text, late}) {
            fx.write_obs(kFile, file);
            testing::internal::CaptureStdout();
            auto skipping = open();
            // The reader is new and is asked for the second epoch at once, so the first is passed
            // over without its values being stored.
            const std::string next = read(*skipping, 30.0);
            const std::string said = testing::internal::GetCapturedStdout();
            EXPECT_EQ(said.find("damaged"), std::string::npos) << said;
            EXPECT_NE(next.find("G05 0:L1P=110001001.000"), std::string::npos) << next << said;
        }
        fx.write_obs(kFile, text);
        if (n != 13) continue;
        // an id of the continuation line with a letter: that epoch is
        // named and skipped, the next one read
        const size_t at = text.find("\n" + std::string(32, ' ') + "G41");
        ASSERT_NE(at, std::string::npos);
        text.replace(at + 35, 1, "x");
        fx.write_obs(kFile, text);
        testing::internal::CaptureStdout();
        auto again = open();
        const std::string kept = read(*again, 30.0);
        const std::string said = testing::internal::GetCapturedStdout();
        // The record is named by its epoch line, 5, and the faulty id by the line it stands on, 6.
        EXPECT_NE(said.find("line 5: epoch record"), std::string::npos) << said;
        EXPECT_NE(said.find("the satellite id \"G4x\" of line 6 is no system letter and number"), std::string::npos)
            << said;
        EXPECT_NE(kept.find("G05 0:L1P=110001001.000"), std::string::npos) << kept;
    }
}

TEST_F(RinexFile, PerSatelliteReaderChoosesForEachSatellite) {
    std::string extra = hline("C1 forced to P1", "COMMENT");
    // Although the list has no strength or Doppler and the BDS types are given as band 1, both
    // systems must read: version 3.02 has its band 1 labels taken as band 2.
    std::string h = hline("     3.02           OBSERVATION DATA    M", "RINEX VERSION / TYPE") + extra +
                    hline("G    4 C1C L1C C1W L1W", "SYS / # / OBS TYPES") +
                    hline("C    4 C1I L1I C6I L6I", "SYS / # / OBS TYPES") + hline("", "END OF HEADER");
    std::snprintf(fx.d->obsused, sizeof(fx.d->obsused), "PHASE");
    std::snprintf(fx.d->obscomb, sizeof(fx.d->obscomb), "SF");
    // In the first epoch G01 has no W code, so it settles on C, while G05 has both and takes W. In
    // the second epoch G01 has W as well, which must not change its choice.
    std::string text = h + v3_epoch(0, 0, 0.0, 3) + v3_sat("G01", {21000000.0, 100.0, 0, 101.0}) +
                       v3_sat("G05", {22000000.0, 200.0, 22000000.5, 201.0}) +
                       v3_sat("C20", {24000000.0, 400.0, 24000001.0, 401.0}) + v3_epoch(0, 0, 30.0, 2) +
                       v3_sat("G01", {21000000.0, 110.0, 21000000.5, 111.0}) +
                       v3_sat("G05", {22000000.0, 210.0, 22000000.5, 211.0});
    fx.write_obs(kFile, text);
    testing::internal::CaptureStdout();
    auto r = open<RnxobsFile_sat>();
    std::string e0 = read(*r, 0.0);
    std::string e1 = read(*r, 30.0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("selected"), std::string::npos) << out;
    // The header has the same comment that sets this flag in the version 2 test, but this reader
    // leaves it off.
    EXPECT_FALSE(r->m_c1ForcedP1);
    EXPECT_EQ(r->Obsfitter::station, "");
    // G01 chose C (its C1W was blank), G05 chose W; both keep their choices;
    // the 3.02 BDS list C1I/L1I reads as band 2
    EXPECT_EQ(e0,
              "G01 0:L1C=100.000,C1C=21000000.000,S=0.00,D=0.000\n"
              "G05 0:L1W=201.000,C1W=22000000.500,S=0.00,D=0.000\n"
              "C20 0:L2I=400.000,C2I=24000000.000,S=0.00,D=0.000 1:L6I=401.000,C6I=24000001.000,S=0.00,D=0.000\n");
    EXPECT_EQ(e1,
              "G01 0:L1C=110.000,C1C=21000000.000,S=0.00,D=0.000\n"
              "G05 0:L1W=211.000,C1W=22000000.500,S=0.00,D=0.000\n");
    // The choice is kept per satellite index, so two satellites of one system hold different
    // attributes side by side, which the reader with one attribute per system cannot do.
    EXPECT_EQ(r->m_reader.sat_attr[fx.index("G01")][0], 'C');
    EXPECT_EQ(r->m_reader.sat_attr[fx.index("G05")][0], 'W');
}

// The header alone is needed, since the type list is settled when the file is opened. Row 3 is
// BDS. The reader that picks per satellite renames for two of the four versions; the other one
// leaves the label as written for each of them.
TEST_F(RinexFile, BdsBandOneRenamingOnlyFor302And303) {
    struct Case {
        const char* version;
        const char* first;
    } cases[] = {{"3.02", "C2I"}, {"3.03", "C2I"}, {"3.04", "C1I"}, {"3.00", "C1I"}};
    for (const auto& c : cases) {
        fx.write_obs(kFile, hline(std::string("     ") + c.version + "           OBSERVATION DATA    C",
                                  "RINEX VERSION / TYPE") +
                                hline("C    4 C1I L1I D1I S1I", "SYS / # / OBS TYPES") + hline("", "END OF HEADER"));
        auto r = open<RnxobsFile_sat>();
        EXPECT_STREQ(r->m_reader.types[3][0], c.first) << c.version;
        auto p = open<RnxobsFile>();
        EXPECT_STREQ(p->m_reader.types[3][0], "C1I") << c.version;
    }
}

TEST_F(RinexFile, VersionThreeRulesStartAtThreeExactly) {
    // the same file under both versions: 3.0 reads it, 2.99 is a version 2
    // label on version 3 type records (its epochs were read in the version 2
    // columns, which see no satellite here) and is refused
    std::snprintf(fx.d->obscomb, sizeof(fx.d->obscomb), "SF");
    for (const char* v : {"3.00", "2.99"}) {
        std::string h = hline(std::string("     ") + v + "           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
                        hline("G    2 C1C L1C", "SYS / # / OBS TYPES") + hline("", "END OF HEADER");
        // With one satellite and an epoch laid out for version 3, a successful read is told by G05
        // in the dump.
        fx.write_obs(kFile, h + v3_epoch(0, 0, 0.0, 1) + v3_sat("G05", {22000000.0, 200.0}));
        const bool v3 = std::string(v) == "3.00";
        ScopedFatalThrow guard;
        testing::internal::CaptureStdout();
        std::string got;
        bool thrown = false;
        try {
            auto r = open();
            got = read(*r, 0.0);
        } catch (const FatalExit&) {
            thrown = true;
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(got.find("G05") != std::string::npos, v3) << v << "\n" << got;
        // Exactly one of the two things may happen: 3.00 reads and does not end the run, 2.99 ends
        // it and delivers nothing.
        EXPECT_EQ(thrown, !v3) << v << "\n" << out;
        if (!v3) EXPECT_NE(out.find("line 1: RINEX VERSION / TYPE says 2.99"), std::string::npos) << out;
    }
}

}  // namespace

namespace {

// The time system at the end of TIME OF FIRST OBS sets the flag in the configuration and not in
// the reader, so it outlasts the file that set it. The second file says GPS and does not clear it.
TEST_F(RinexFile, HeaderSetsTheBdsTimeFlagAndKeepsIt) {
    EXPECT_FALSE(fx.d->bdt_time);
    std::string h = hline("     3.04           OBSERVATION DATA    C", "RINEX VERSION / TYPE") +
                    hline("  2023     1     1     0     0    0.0000000     BDT", "TIME OF FIRST OBS") +
                    hline("", "END OF HEADER");
    fx.write_obs(kFile, h);
    auto r = open();
    EXPECT_TRUE(fx.d->bdt_time);
    EXPECT_EQ(r->m_reader.firstobs[0], 2023);
    // a later file without it leaves the flag set
    fx.write_obs(kFile, v3_header());
    auto p = open();
    EXPECT_TRUE(fx.d->bdt_time);
}

}  // namespace

namespace {

// Nothing is asked of the values here. Two files that break their own announcements must be
// opened, limited to the size of the tables and asked for three epochs, and the reader must still
// be open afterwards.
TEST_F(RinexFile, MalformedInputIsReadWithinItsLimits) {
    // The count is matched by its list: five lines of 13 are 65 types. The number of types kept
    // must not go beyond RNX_MAXTYPES.
    std::string many = "G   65";  // past the table
    for (int k = 0; k < 13; k++) many += " C1C";
    std::string longline = "G05" + std::string(5000, '9');
    std::string v3 = hline("     3.03           OBSERVATION DATA    G", "RINEX VERSION / TYPE") + "short\n" +
                     hline(many, "SYS / # / OBS TYPES");
    for (int k = 0; k < 4; k++) v3 += hline("      C1C C1C C1C C1C C1C C1C C1C C1C C1C C1C C1C C1C C1C", "SYS / # / OBS TYPES");
    // The first epoch announces three satellites and gets a line of more than 5000 characters, an
    // unknown id and a blank line. After a line that only looks like an epoch comes one whose
    // satellite has no values.
    v3 += hline("", "END OF HEADER") + v3_epoch(0, 0, 0.0, 3) + longline + "\n" + "X99 1 2 3\n" + "\n" +
          "> garbage\n" + v3_epoch(0, 0, 30.0, 1) + "G05";
    // The version 2 epoch line announces 14 satellites but lists two, and the file ends there, so
    // ids and values are both short.
    std::string v2 = hline("     2.11           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
                     hline("     2    C1    L1", "# / TYPES OF OBSERV") + hline("", "END OF HEADER") +
                     " 23  1  1  0  0  0.0000000  0 14G01G05\n";
    for (const std::string& text : {v3, v2}) {
        fx.write_obs(kFile, text);
        testing::internal::CaptureStdout();
        auto r = open();
        EXPECT_LE(r->m_reader.ntype[0], RNX_MAXTYPES);
        for (double sod : {0.0, 30.0, 60.0}) read(*r, sod);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(r->v_isOpen());
    }
}

}  // namespace

namespace {

// Exact values, not their printed form: a field read one column too wide
// takes the loss-of-lock digit as a fourth decimal, one too narrow or one
// column late loses a digit at an edge. Version 3 lines (value at column 4)
// and version 2 lines (column 1); every loss-of-lock and strength column is
// filled.
struct ExactCase {
    const char* name;
    // The order within a frequency is code, phase, strength, Doppler, the same as the type lists
    // of both tests below, so the values can be written to the file in field order.
    double c1, l1, s1, d1, c2, l2, s2, d2;
};

// Version 2 records take no signal strength.
void check_exact(const Rnxobs& r, int s, const ExactCase& c, bool snr) {
    // The comparisons are exact. Text of three decimals has one nearest double, and that is what a
    // correct reading of the field has to give. Codes go to slots 4 and 5, phases to 0 and 1.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.m_obs[s][4], c.c1);
    EXPECT_EQ(r.m_obs[s][0], c.l1);
    EXPECT_EQ(r.m_snr[s][0], snr ? c.s1 : 0.0);
    EXPECT_EQ(r.m_dop[s][0], c.d1);
    EXPECT_EQ(r.m_obs[s][5], c.c2);
    EXPECT_EQ(r.m_obs[s][1], c.l2);
    EXPECT_EQ(r.m_snr[s][1], snr ? c.s2 : 0.0);
    EXPECT_EQ(r.m_dop[s][1], c.d2);
}

// In the second row each number is 14 characters long with its sign, so there is no blank at
// either edge to hide a field read one column off. With 21000000.123 a field one column too wide
// would read 21000000.1231.
const ExactCase kExact[] = {
    // realistic values, flags beside them
    {"flags filled", 21000000.123, 110356789.456, 45.250, -1234.567, 21000002.789, 85991234.005, 39.750, -962.001},
    // 14 characters each: the first and the last column of every field used
    {"column edges", 1234567890.123, -123456789.987, 9999999999.999, -987654321.001, 1234567889.999, -999999999.999,
     1000000000.001, -100000000.009},
};

TEST_F(RinexFile, Version3ValuesAreExactBesideFilledFlagColumns) {
    const std::string h = hline("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
                          hline("G    8 C1C L1C S1C D1C C2W L2W S2W D2W", "SYS / # / OBS TYPES") +
                          hline("", "END OF HEADER");
    for (const ExactCase& c : kExact) {
        std::string line = "G05";
        const double v[8] = {c.c1, c.l1, c.s1, c.d1, c.c2, c.l2, c.s2, c.d2};
        // The flag digits run 1 to 8 and the strength digits 9 down to 2, so no flag column is
        // blank or zero and a digit taken from one changes the value.
        for (int k = 0; k < 8; k++) line += field(v[k], static_cast<char>('1' + k), static_cast<char>('9' - k));
        // Three characters of id and eight fields of 16. If the helper ever wrote a wider value,
        // the later fields would move and the test would check the wrong thing.
        ASSERT_EQ(line.size(), 3u + 8 * 16);
        fx.write_obs(kFile, h + v3_epoch(0, 0, 0.0, 1) + line + "\n");
        auto r = open();
        read(*r, 0.0);
        check_exact(*r, fx.index("G05"), c, true);
    }
}

TEST_F(Rinex2File, Version2ValuesAreExactBesideFilledFlagColumns) {
    const std::string types = hline("     8    C1    L1    S1    D1    P2    L2    S2    D2", "# / TYPES OF OBSERV");
    for (const ExactCase& c : kExact) {
        const double v[8] = {c.c1, c.l1, c.s1, c.d1, c.c2, c.l2, c.s2, c.d2};
        std::string lines;
        for (int k = 0; k < 8; k++) {
            lines += field(v[k], static_cast<char>('1' + k), static_cast<char>('9' - k));
            // The fifth field completes the 80 columns, so the remaining three types, L2, S2 and
            // D2, go on a second line.
            if (k == 4) lines += "\n";
        }
        fx.write_obs("abcd0010.23o", v2_header(types) + " 23  1  1  0  0  0.0000000  0  1G05\n" + lines + "\n");
        auto r = open();
        read(*r, 0.0);
        // The strengths are in the file but are expected as 0, while the Doppler values must
        // arrive.
        check_exact(*r, fx.index("G05"), c, false);
    }
}

}  // namespace

namespace {

// One epoch line whose time is impossible, off the file's span or out of
// order is named (file, line, the time it says) and skipped alone: the
// epochs after it are read as if it were not there. A real gap is no fault.
struct OutOfTimeCase {
    const char* name;
    std::vector<std::string> times;  // the five epoch lines' "yyyy mm dd hh mm ss.sssssss"
    // One entry for each epoch line, by position: {0, 30, -1, 90, 120} says that the third line is
    // lost and the other four answer at their own times.
    std::vector<double> sods;        // what each answers (s of the day), -1 for the line skipped
    const char* reason;              // nullptr: nothing skipped
    bool lastobs = false;            // the header gives TIME OF LAST OBS (00:02:00)
    bool v3only = false;
};

// The version 2 form of a version 3 date and time: two-digit year, I3 fields.
std::string v2_time(const std::string& v3) {
    // Turns "2023 01 01 00 00 30.0000000" into " 23  1  1  0  0 30.0000000": the last two digits
    // of the year, numbers without leading zeros, and the seconds in 11 columns.
    std::istringstream in(v3);
    std::string y, mo, d, h, mi, s;
    in >> y >> mo >> d >> h >> mi >> s;
    char b[64];
    std::snprintf(b, sizeof(b), " %2s%3d%3d%3d%3d%11s", y.substr(y.size() - 2).c_str(), std::stoi(mo), std::stoi(d),
                  std::stoi(h), std::stoi(mi), s.c_str());
    return b;
}

TEST_F(RinexFile, EpochLinesOutOfTimeAreNamedAndSkippedAlone) {
    const std::vector<std::string> good = {"2023 01 01 00 00 00.0000000", "2023 01 01 00 00 30.0000000",
                                           "2023 01 01 00 01 00.0000000", "2023 01 01 00 01 30.0000000",
                                           "2023 01 01 00 02 00.0000000"};
    // Gives the five good times with one of them replaced, so each row differs from a sound file
    // in a single line.
    auto with = [&](size_t k, const char* t) {
        std::vector<std::string> v = good;
        v[k] = t;
        return v;
    };
    const std::vector<double> third_skipped = {0, 30, -1, 90, 120};
    // The times cover impossible dates, times outside the header's first and last epoch or the
    // file's day, and times out of order. A line six hours ahead can be told only by the epochs
    // after it, and the last row shows the limit: if the later epochs go on from the jump, it is a
    // gap and nothing is skipped.
    const OutOfTimeCase cases[] = {
        {"month 13", with(2, "2023 13 01 00 01 00.0000000"), third_skipped, "an impossible date or time"},
        {"day 32", with(2, "2023 01 32 00 01 00.0000000"), third_skipped, "an impossible date or time"},
        {"30 February", with(2, "2023 02 30 00 01 00.0000000"), third_skipped, "an impossible date or time"},
        {"hour 25", with(2, "2023 01 01 25 01 00.0000000"), third_skipped, "an impossible date or time"},
        {"minute 61", with(2, "2023 01 01 00 61 00.0000000"), third_skipped, "an impossible date or time"},
        {"second 61", with(2, "2023 01 01 00 01 61.0000000"), third_skipped, "an impossible date or time"},
        {"year 1999", with(2, "1999 01 01 00 01 00.0000000"), third_skipped, "an impossible date or time"},
        {"two-digit year", with(2, "23 01 01 00 01 00.0000000"), third_skipped,
         "a two-digit year where the format has four", false, true},
        {"a month later, past TIME OF LAST OBS", with(2, "2023 02 01 00 01 00.0000000"), third_skipped,
         "after the file's TIME OF LAST OBS (2023 01 01 00 02 00.0000000) of line ", true},
        {"a day earlier, before TIME OF FIRST OBS", with(2, "2022 12 31 00 01 00.0000000"), third_skipped,
         "before the file's TIME OF FIRST OBS (2023 01 01 00 00 00.0000000) of line "},
        {"a day later, past the file's day", with(2, "2023 01 02 00 01 00.0000000"), third_skipped,
         "after the day of the file (2023 01 01)"},
        {"00:01:00 written 06:01:00", with(2, "2023 01 01 06 01 00.0000000"), third_skipped,
         "ahead of the epochs after it"},
        {"the first epoch written 06:00:00",
         with(0, "2023 01 01 06 00 00.0000000"),
         {-1, 30, 60, 90, 120},
         "ahead of the epochs after it"},
        {"the time of the epoch before it", with(2, "2023 01 01 00 00 30.0000000"), third_skipped,
         "not after the epoch before it"},
        {"earlier than the epoch before it", with(2, "2023 01 01 00 00 10.0000000"), third_skipped,
         "not after the epoch before it"},
        {"a real gap",
         {good[0], good[1], "2023 01 01 01 00 00.0000000", "2023 01 01 01 00 30.0000000",
          "2023 01 01 01 01 00.0000000"},
         {0, 30, 3600, 3630, 3660},
         nullptr},
    };
    const std::string types2 = hline("     4    C1    L1    L2    P2", "# / TYPES OF OBSERV");
    const int s05 = fx.index("G05");
    // versions 3 and 2, by both station readers (one attribute per system,
    // one per satellite)
    for (const int kind : {0, 1, 2, 3}) {
        // The four kinds are the combinations of two choices: 0 and 2 write version 3, 1 and 3
        // version 2, and from 2 on the reader picks its attributes per satellite.
        const bool v3 = kind % 2 == 0, per_sat = kind >= 2;
        for (const OutOfTimeCase& c : cases) {
            // A two-digit year is what version 2 prescribes, so that row would be a good file
            // there.
            if (c.v3only && !v3) continue;
            SCOPED_TRACE(std::string(per_sat ? "per satellite, " : "") + (v3 ? "version 3, " : "version 2, ") + c.name);
            // The version 3 header already has this record. Giving it again unchanged is allowed,
            // so the same text can serve both versions.
            std::string head = hline("  2023     1     1     0     0    0.0000000     GPS", "TIME OF FIRST OBS");
            if (c.lastobs) head += hline("  2023     1     1     0     2    0.0000000     GPS", "TIME OF LAST OBS");
            std::string text = v3 ? v3_header("3.03", head)
                                  : hline("     2.11           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
                                        types2 + head + hline("", "END OF HEADER");
            std::vector<long> line_of;
            for (size_t k = 0; k < c.times.size(); k++) {
                // Counts the line breaks written so far, before the epoch is added, which gives
                // the line the epoch record is about to take.
                line_of.push_back(static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1);
                // The epoch's place goes into the values as thousands, so a phase identifies the
                // line it came from: the fourth epoch of version 3 has 115003000.3.
                const double o = 1000.0 * static_cast<double>(k);
                if (v3)
                    text += "> " + c.times[k] + "  0  1\n" + g05(o);
                else
                    text += v2_time(c.times[k]) + "  0  1G05\n" +
                            v2_values({22000000.0 + o, 115000000.0 + o, 88000000.0 + o, 22000001.0 + o});
            }
            fx.write_obs(kFile, text);
            ScopedFatalThrow guard;  // a line out of time ends nothing
            testing::internal::CaptureStdout();
            std::unique_ptr<Rnxobs> r;
            if (per_sat)
                r = open<RnxobsFile_sat>();
            else
                r = open<RnxobsFile>();
            try {
                for (size_t k = 0; k < c.sods.size(); k++) {
                    // A lost line is asked for at the time it should have had, and that request
                    // has to come back empty without disturbing the ones after it.
                    const double ask = c.sods[k] >= 0 ? c.sods[k] : 30.0 * static_cast<double>(k);
                    double sod = 0.0;
                    const std::string d = read(*r, ask, nullptr, &sod);
                    const double o = 1000.0 * static_cast<double>(k);
                    // The version 3 epochs hold G05 alone, which selects W and its .3 phase;
                    // version 2 has one L1 value and no fraction. A lost epoch leaves the phase at
                    // 0.
                    const double want = c.sods[k] < 0 ? 0.0 : (v3 ? 115000000.3 : 115000000.0) + o;
                    EXPECT_EQ(r->m_obs[s05][0], want) << "epoch " << k << "\n" << d;
                    if (c.sods[k] >= 0) {
                        EXPECT_DOUBLE_EQ(sod, c.sods[k]) << "epoch " << k;
                    }
                }
                // The five lines have been dealt with by now, so this request runs into the end of
                // the file.
                read(*r, 150.0);  // the file's end
            } catch (const FatalExit&) {
                ADD_FAILURE() << "the run ended";
            }
            const std::string out = testing::internal::GetCapturedStdout();
            // Finds the place of the lost line. In the row of the real gap there is none and the
            // index stops at the size, so the test for a missing reason has to come before the
            // index is used.
            size_t bad = 0;
            while (bad < c.sods.size() && c.sods[bad] >= 0) bad++;
            if (!c.reason) {
                EXPECT_EQ(out.find("skipped"), std::string::npos) << out;
                continue;
            }
            // The message quotes the time as it stands in the file, without the blank that begins
            // a version 2 line.
            const std::string said = v3 ? c.times[bad] : v2_time(c.times[bad]).substr(1);
            const std::string want = "***WARNING(v_readEpoch):file obs/abcd0010.23o, line " +
                                     std::to_string(line_of[bad]) + ": epoch \"" + said + "\" skipped, " + c.reason;
            EXPECT_NE(out.find(want), std::string::npos) << "want: " << want << "\ngot:\n" << out;
            EXPECT_NE(out.find("***WARNING(v_readEpoch):file obs/abcd0010.23o: 1 epoch line out of time skipped "
                               "(line " +
                               std::to_string(line_of[bad]) + ")"),
                      std::string::npos)
                << out;
            // The summary counts the line once and is the last problem listed, for both kinds of
            // reader.
            const std::vector<std::string> problems = r->v_inputProblems();
            EXPECT_TRUE(!problems.empty() &&
                        problems.back().find("1 epoch line out of time skipped") != std::string::npos);
        }
    }
}

}  // namespace

namespace {

// A slice of a real observation file: its header and first epochs, as
// lines, and where each epoch record begins.
struct Slice {
    std::vector<std::string> lines;
    // These are indexes into lines as first sliced. A damage that inserts or removes lines does
    // not bring them up to date, so in such a row the later entries no longer point at their epoch
    // lines.
    std::vector<size_t> epochs;  // index of each epoch line
    size_t header = 0;           // lines of the header
};

Slice slice_of(const std::string& text, bool v3, size_t nepochs) {
    Slice s;
    std::istringstream in(text);
    bool body = false;
    for (std::string l; std::getline(in, l);) {
        if (body) {
            // A version 3 epoch line starts with '>'. In version 2 the seconds have their point at
            // column 19, where neither a line of ids nor a line of values has one, since the
            // values have theirs at columns 11, 27 and so on.
            const bool epoch = v3 ? (!l.empty() && l[0] == '>') : (l.size() > 29 && l[18] == '.');
            // The slice ends at the epoch line after the last one wanted, so the records of the
            // last epoch are complete.
            if (epoch && s.epochs.size() == nepochs) break;
            if (epoch) s.epochs.push_back(s.lines.size());
        }
        s.lines.push_back(l);
        if (!body && l.find("END OF HEADER") != std::string::npos) {
            body = true;
            // Taken after the END OF HEADER line was added, so the count includes it and is also
            // the index of the first line after the header.
            s.header = s.lines.size();
        }
    }
    return s;
}

// The line end is a parameter so that the same slice can be written with CRLF.
std::string join(const std::vector<std::string>& lines, const char* end = "\n") {
    std::string t;
    for (const auto& l : lines) t += l + end;
    return t;
}

// Columns c1 .. of a line replaced by text.
void put(std::string& line, int c1, const std::string& text) {
    // Columns count from 1 as in the format. The text overwrites and never shifts what follows; a
    // line that is too short is first filled with blanks.
    if (line.size() < c1 - 1 + text.size()) line.resize(c1 - 1 + text.size(), ' ');
    line.replace(static_cast<size_t>(c1 - 1), text.size(), text);
}

// One damage of the real file per row: the epochs it loses, and the line
// and words the reading names (nothing for a file taken as valid).
struct EpochDamage {
    const char* name;
    // changes the lines; gives the line (from 1) that is named, 0 for none
    std::function<long(Slice&, bool v3)> apply;
    // Indexes count from 0 within the slice. A single -1 stands for the whole slice, used where
    // the file breaks off before or at the end of its header.
    std::vector<int> lost;  // epochs of the slice left out (-1: every epoch from the named one on)
    const char* said;       // the reason, after "line N: "
    bool cut = false;       // the file ends there: nothing after it is read
    int partial = -1;       // an epoch cut inside its records: those there are read
    // Differs from the number of lost epochs when one fault takes two of them, as with a deleted
    // epoch line whose records are counted with the epoch before.
    int counted = -1;       // records counted as skipped, when not one per epoch lost
};

// Takes the first twelve epochs of two real files, one of each version, applies one damage at a
// time and reads the result through. Each epoch's dump is compared with that of the undamaged
// slice, so a row checks the message, the epochs lost and also that the others come out unchanged.
TEST(RealEpochRecords, EveryDamageOfAnEpochRecordIsNamedAndSkippedAlone) {
    const std::string upc = testsupport::SharedData("rtk-upc-2010077-gage/UPC20770.11o.gz");
    REQUIRE_SHARED_DATA(obsfx::esbc_source(), upc);
    // Most damages fall on epochs 5 to 7, which leaves good epochs on both sides to show that the
    // reading recovers.
    constexpr size_t kEpochs = 12;
    // where the fields of an epoch line are (version 2 columns, 3 to the
    // right in version 3)
    auto col = [](bool v3, int c2) { return c2 + (v3 ? 3 : 0); };
    // A negative index counts from the end, so -1 is the last epoch. The return type is written
    // out because the damages edit the line in place through the reference.
    auto ep = [](Slice& s, int k) -> std::string& {
        return s.lines[s.epochs[static_cast<size_t>(k < 0 ? static_cast<int>(s.epochs.size()) + k : k)]];
    };
    auto lineno = [](const Slice& s, int k) {
        return static_cast<long>(s.epochs[static_cast<size_t>(k < 0 ? static_cast<int>(s.epochs.size()) + k : k)]) + 1;
    };
    // The count is three characters wide, at offset 29 in version 2 and 32 in version 3. The set
    // function below writes the same columns, numbered from 1.
    auto nsat_of = [&](Slice& s, bool v3, int k) { return std::stoi(ep(s, k).substr(static_cast<size_t>(col(v3, 29)), 3)); };
    auto set_count = [&](Slice& s, bool v3, int k, int n) {
        char b[16];
        std::snprintf(b, sizeof b, "%3d", n % 1000);
        put(ep(s, k), col(v3, 30), b);
    };
    // an epoch line's field set, the line named
    auto field_at = [&](int k, int c2, const char* text, bool year = false) {
        return [=](Slice& s, bool v3) {
            // The year is handled apart because its place does not follow the shift of three
            // columns: it starts at column 3 in version 3 and at column 2 in version 2. Other
            // fields are given by their version 2 column.
            put(ep(s, k), year ? (v3 ? 3 : 2) : col(v3, c2), v3 && year ? std::string("2") + text + "0" : text);
            return lineno(s, k);
        };
    };
    // a run of epoch lines all dated six hours after the first of them (a
    // run misdated alike)
    auto misdated = [&](std::vector<int> ks) {
        return [=](Slice& s, bool v3) {
            // The version 3 slice starts at hour 0 and the version 2 one at 18000 s, hour 5, so 06
            // and 11 are both six hours ahead. The time of the first line is then copied to the
            // rest of the run, which makes them agree with each other and not with what follows.
            put(ep(s, ks[0]), col(v3, 11), v3 ? "06" : "11");
            const std::string time = ep(s, ks[0]).substr(static_cast<size_t>(col(v3, 11) - 1), 16);
            for (int k : ks) put(ep(s, k), col(v3, 11), time);
            return lineno(s, ks[0]);
        };
    };
    auto lettered = [&](std::vector<int> ks) {
        return [=](Slice& s, bool v3) {
            // Columns 5 and 3 are the third digit of a four-digit year and the second of a
            // two-digit one, so the year is what fails to read in both versions.
            for (int k : ks) put(ep(s, k), v3 ? 5 : 3, "x");
            return lineno(s, ks[0]);
        };
    };
    // the records of epoch k: its lines up to the next epoch line
    auto block = [](const Slice& s, int k) {
        const size_t a = s.epochs[static_cast<size_t>(k)];
        // The last epoch has no successor and runs to the end of the slice.
        const size_t b = static_cast<size_t>(k) + 1 < s.epochs.size() ? s.epochs[static_cast<size_t>(k) + 1] : s.lines.size();
        return std::vector<std::string>(s.lines.begin() + static_cast<long>(a), s.lines.begin() + static_cast<long>(b));
    };
    const std::vector<EpochDamage> rows = {
        {"year with a letter", field_at(5, 0, "x", true), {5}, "damaged, the year"},
        {"month a number with letters", field_at(5, 5, "0x"), {5}, "damaged, the month"},
        {"day not a number", field_at(5, 8, " x"), {5}, "damaged, the day"},
        {"hour with a letter", field_at(5, 11, "0x"), {5}, "damaged, the hour"},
        {"minute with a letter", field_at(5, 14, "0x"), {5}, "damaged, the minute"},
        {"seconds 3x", field_at(5, 16, " 3x.0000000"), {5}, "damaged, the seconds \" 3x.0000000\""},
        {"event flag x", field_at(5, 29, "x"), {5}, "damaged, the event flag \"x\""},
        {"event flag 7", field_at(5, 29, "7"), {5}, "damaged, the event flag 7 is none of the format's (0-6)"},
        {"count 4x",
         [&](Slice& s, bool v3) {
             put(ep(s, 5), col(v3, 32), "x");
             return lineno(s, 5);
         },
         {5},
         "damaged, the satellite count"},
        {"count not a number", field_at(5, 30, "  x"), {5}, "damaged, the satellite count \"  x\""},
        {"count one more",
         [&](Slice& s, bool v3) {
             // With one satellite too many announced, the records run into the next epoch line;
             // with one too few, in the next row, a record is left over. In both the epoch is
             // dropped whole, since it is not known which satellites the values belong to.
             set_count(s, v3, 5, nsat_of(s, v3, 5) + 1);
             return lineno(s, 5);
         },
         {5},
         "damaged, it announces"},
        {"count one fewer",
         [&](Slice& s, bool v3) {
             set_count(s, v3, 5, nsat_of(s, v3, 5) - 1);
             return lineno(s, 5);
         },
         {5},
         "damaged, it announces"},
        // once dropped as an epoch of too few satellites, no line named
        {"a satellite twice",
         [&](Slice& s, bool v3) {
             // In version 3 the second satellite line becomes a copy of the first. In version 2
             // the ids are on the epoch line, so columns 36 to 38, the second id, get the text of
             // the first.
             if (v3)
                 s.lines[s.epochs[5] + 2] = s.lines[s.epochs[5] + 1];
             else
                 put(ep(s, 5), 36, ep(s, 5).substr(32, 3));
             return lineno(s, 5);
         },
         {5},
         "damaged, satellite "},
        // the records of the epoch whose line is lost read as more of the one
        // before: that one is named with where they begin (it was named alone)
        {"an epoch line deleted",
         [&](Slice& s, bool) {
             // Without its line, the records of epoch 6 hang on to epoch 5. Both epochs are lost,
             // but one damaged record is named and counted, hence the 1 at the end of the row.
             s.lines.erase(s.lines.begin() + static_cast<long>(s.epochs[6]));
             return lineno(s, 5);
         },
         {5, 6},
         "records follow, the first it does not announce at line ",
         false,
         -1,
         1},
        // once left out with no count: the values' satellite is not known
        {"a satellite id with a letter",
         [&](Slice& s, bool v3) {
             // The last character of the first satellite's id: on its own line in version 3, on
             // the epoch line in version 2.
             if (v3)
                 put(s.lines[s.epochs[5] + 1], 3, "x");
             else
                 put(ep(s, 5), 35, "x");
             return lineno(s, 5);
         },
         {5},
         "damaged, the satellite id \""},
        {"shifted by one column",
         [&](Slice& s, bool) {
             ep(s, 5).insert(0, " ");
             return lineno(s, 5);
         },
         {5},
         "damaged, no epoch record begins there"},
        {"a tab for a blank",
         [&](Slice& s, bool v3) {
             // The column between the year and the month, which the format leaves blank in both
             // versions. A tab looks the same on a screen, so the message has to spell it out.
             put(ep(s, 5), v3 ? 7 : 4, "\t");
             return lineno(s, 5);
         },
         {5},
         "holds \"\\t\" where the format has a blank"},
        {"blank lines between epochs",
         [&](Slice& s, bool) {
             s.lines.insert(s.lines.begin() + static_cast<long>(s.epochs[5]), {"", "   "});
             return 0L;
         },
         {},
         nullptr},
        {"blank epoch line",
         [&](Slice& s, bool) {
             // A blank line by itself is no fault, so what the reader stumbles over is the line
             // after it, a satellite record with no epoch before it; that one is named.
             ep(s, 5) = std::string(40, ' ');
             return lineno(s, 5) + 1;
         },
         {5},
         "damaged, no epoch record begins there"},
        {"30 February", [&](Slice& s, bool v3) {
             put(ep(s, 5), col(v3, 5), " 2");
             put(ep(s, 5), col(v3, 8), "30");
             return lineno(s, 5);
         },
         {5},
         "skipped, an impossible date or time (day 30 of a month of"},
        {"hour 24", field_at(5, 11, "24"), {5}, "skipped, an impossible date or time (hour 24)"},
        {"second 60", field_at(5, 16, " 60.0000000"), {5},
         "skipped, an impossible date or time (second 60 outside a leap second)"},
        {"TIME OF FIRST OBS at second 60",
         [&](Slice& s, bool) {
             // Damages a header bound and not an epoch. The seconds field is 13 characters wide
             // from column 31. The bound is set aside with a message and no epoch is lost.
             for (size_t l = 0; l < s.header; l++)
                 if (s.lines[l].find("TIME OF FIRST OBS") != std::string::npos) {
                     put(s.lines[l], 31, "   60.0000000");
                     return static_cast<long>(l) + 1;
                 }
             return 0L;
         },
         {},
         "TIME OF FIRST OBS is no time (second 60 outside a leap second), it bounds no epoch"},
        {"record twice",
         [&](Slice& s, bool) {
             const auto b = block(s, 5);
             // The copy goes in front of epoch 6 and takes the line where that one stood, so the
             // index not brought up to date gives the line of the copy. The first of the two is
             // read and the second skipped, so nothing is lost.
             s.lines.insert(s.lines.begin() + static_cast<long>(s.epochs[6]), b.begin(), b.end());
             return lineno(s, 6);
         },
         {},
         "skipped, not after the epoch before it"},
        {"out of order",
         [&](Slice& s, bool) {
             const auto b5 = block(s, 5), b6 = block(s, 6);
             std::vector<std::string> both = b6;
             both.insert(both.end(), b5.begin(), b5.end());
             // The two blocks change places within the same stretch of lines, so the copy fits
             // exactly. Epoch 6 is now met first, and epoch 5 behind it is the one left out.
             std::copy(both.begin(), both.end(), s.lines.begin() + static_cast<long>(s.epochs[5]));
             return static_cast<long>(s.epochs[5] + b6.size()) + 1;
         },
         {5},
         "skipped, not after the epoch before it"},
        {"a run of two misdated alike", misdated({5, 6}), {5, 6}, "skipped, ahead of the epochs after it"},
        {"a run of three misdated alike", misdated({5, 6, 7}), {5, 6, 7}, "skipped, ahead of the epochs after it"},
        {"a run of two damaged", lettered({5, 6}), {5, 6}, "damaged, the year"},
        {"a run of three damaged", lettered({5, 6, 7}), {5, 6, 7}, "damaged, the year"},
        {"the first epoch line damaged", lettered({0}), {0}, "damaged, the year"},
        {"the last epoch line damaged", lettered({-1}), {static_cast<int>(kEpochs) - 1}, "damaged, the year"},
        {"cut inside the last epoch line",
         [&](Slice& s, bool) {
             // Twenty characters end the line before its seconds are complete, and nothing follows
             // it.
             ep(s, -1).resize(20);
             s.lines.resize(s.epochs.back() + 1);
             return lineno(s, -1);
         },
         {static_cast<int>(kEpochs) - 1},
         "epoch line cut short, the file ends here",
         true},
        {"cut inside a record",
         [&](Slice& s, bool) {
             // Keeps the last epoch line and up to eleven lines after it, at least two fewer than
             // the slice has, and cuts the last of them. The satellites before the cut are still
             // delivered, which the partial epoch of this row stands for.
             s.lines.resize(std::min(s.epochs.back() + 12, s.lines.size() - 2));
             s.lines.back().resize(20);
             return 0L;
         },
         {},
         "the file ends inside an epoch (",
         true,
         static_cast<int>(kEpochs) - 1},
        // the line the file ends at is named: a cut file is told from one that is no RINEX
        {"cut inside the header",
         [&](Slice& s, bool) {
             s.lines.resize(s.header / 2);
             return static_cast<long>(s.lines.size());
         },
         {-1},
         "the file ends there and holds no RINEX header (no END OF HEADER line)",
         true},
        // ends as a whole file does, the span's rest missing
        {"cut between two epochs",
         [&](Slice& s, bool) {
             // The file now ends cleanly after epoch 7. That something is missing can be told only
             // from the run's end, which is set further down.
             s.lines.resize(s.epochs[8]);
             return static_cast<long>(s.lines.size());
         },
         {8, 9, 10, 11},
         "the file ends here, before the span's end: no epoch from",
         true},
        {"cut after the header",
         [&](Slice& s, bool) {
             s.lines.resize(s.header);
             return static_cast<long>(s.lines.size());
         },
         {-1},
         "the file ends at its header, it holds no epoch record",
         true},
        {"zero bytes",
         [&](Slice& s, bool) {
             s.lines.clear();
             return 0L;
         },
         {-1},
         "is empty",
         true},
        {"two files joined, the second with its types in another order",
         [&](Slice& s, bool v3) {
             // the second header lists the GPS (version 2: all) types
             // backwards, and its records hold them so
             std::vector<std::string> head(s.lines.begin(), s.lines.begin() + static_cast<long>(s.header));
             std::vector<std::string> types;
             const char* label = v3 ? "SYS / # / OBS TYPES" : "# / TYPES OF OBSERV";
             size_t first = 0, n = 0;
             for (size_t i = 0; i < head.size(); i++) {
                 // Collects the type list with its continuation lines. Version 3 skips the other
                 // systems until the GPS line is reached; the test below stops at the next line
                 // that begins with a system letter.
                 if (head[i].find(label) == std::string::npos || (v3 && head[i][0] != 'G' && types.empty())) continue;
                 if (v3 && !types.empty() && head[i][0] != ' ') break;
                 if (types.empty()) {
                     first = i;
                     n = static_cast<size_t>(std::stoi(head[i].substr(v3 ? 3 : 0, v3 ? 3 : 6)));
                 }
                 std::istringstream w(head[i].substr(v3 ? 7 : 6, v3 ? 53 : 54));
                 for (std::string t; w >> t;) types.push_back(t);
             }
             EXPECT_EQ(types.size(), n);
             std::vector<std::string> rev(types.rbegin(), types.rend());
             // Types to a line and columns to a type, 13 by 4 in version 3 and 9 by 6 in version
             // 2, so that the rewritten list wraps as the format wants and the header keeps its
             // number of lines.
             const size_t per = v3 ? 13 : 9, w = v3 ? 4 : 6;
             for (size_t l = 0; l * per < n; l++) {
                 std::string body = l == 0 ? (v3 ? "G" + std::string(2, ' ') + head[first].substr(3, 3) : head[first].substr(0, 6))
                                           : std::string(v3 ? 6 : 6, ' ');
                 for (size_t k = l * per; k < n && k < (l + 1) * per; k++)
                     body += v3 ? " " + rev[k] : std::string(w - rev[k].size(), ' ') + rev[k];
                 body.resize(60, ' ');
                 head[first + l] = body + label;
             }
             auto reversed = [&](const std::string& rec, size_t at, size_t lines_per) {
                 (void)lines_per;
                 std::string f = rec.substr(0, at);
                 // A record may end early when its last types were not observed. It is filled with
                 // blanks to n fields first, so that those empty fields move to the front when the
                 // order is reversed.
                 std::string padded = rec;
                 padded.resize(at + 16 * n, ' ');
                 for (size_t k = n; k-- > 0;) f += padded.substr(at + 16 * k, 16);
                 return f;
             };
             std::vector<std::string> out(s.lines.begin(), s.lines.begin() + static_cast<long>(s.epochs[6]));
             // The second header begins right after the records of epoch 5, and this line is the
             // one the message has to name.
             const long named = static_cast<long>(out.size()) + 1;
             out.insert(out.end(), head.begin(), head.end());
             // The epochs after the second header hold their values in its order. If the reader
             // kept the first list, the numbers would come out under wrong types; read correctly,
             // the dumps equal the undamaged ones.
             for (size_t i = s.epochs[6]; i < s.lines.size(); i++) {
                 const std::string& l = s.lines[i];
                 if (v3) {
                     out.push_back(!l.empty() && l[0] == 'G' ? reversed(l, 3, 1) : l);
                     continue;
                 }
                 // version 2: an epoch line, then each satellite's values
                 // on ceil(n / 5) lines
                 out.push_back(l);
                 // The walk takes one line for the epoch record itself, so it relies on the epochs
                 // of this slice having at most 12 satellites.
                 const int nsat = std::stoi(l.substr(29, 3));
                 const size_t lines = (n + 4) / 5;
                 for (int k = 0; k < nsat; k++) {
                     std::string all;
                     for (size_t m = 0; m < lines; m++) {
                         std::string part = s.lines[i + 1 + static_cast<size_t>(k) * lines + m];
                         // Each line is filled to 80 columns before joining, so that field k of
                         // the satellite begins at 16 * k across the line breaks.
                         part.resize(80, ' ');
                         all += part;
                     }
                     const std::string r = reversed(all, 0, lines);
                     for (size_t m = 0; m < lines; m++) out.push_back(r.substr(m * 80, std::min<size_t>(80, r.size() - m * 80)));
                 }
                 // Steps over the value lines just rewritten; the loop's own increment then passes
                 // the epoch line.
                 i += static_cast<size_t>(nsat) * lines;
             }
             s.lines = out;
             return named;
         },
         {},
         "a second header (two files joined), read as the header of the epochs after it"},
        {"CRLF line ends", [&](Slice&, bool) { return -1L; }, {}, nullptr},
        {"an event between epochs: a header line follows",
         [&](Slice& s, bool v3) {
             // Flag 4 with a count of 1: a single header line follows, which belongs to the event
             // and must not be taken for a satellite record.
             s.lines.insert(s.lines.begin() + static_cast<long>(s.epochs[5]),
                            {std::string(v3 ? ">                              4  1" : "                            4  1"),
                             obsfx::hline("a comment between epochs", "COMMENT").substr(0, 80)});
             return 0L;
         },
         {},
         nullptr},
        {"an observation value x.xxx",
         [&](Slice& s, bool v3) {
             // the first value of the epoch's first GPS satellite
             size_t l = s.epochs[5] + 1;
             while (v3 && s.lines[l][0] != 'G') l++;
             // The text has the point where the format wants it but letters for digits, so the
             // value fails as a number and not for its columns. It is left out alone, the rest of
             // the epoch staying as it was.
             put(s.lines[l], v3 ? 4 : 1, "         x.xxx");
             return static_cast<long>(l) + 1;
         },
         {},
         "observation value \"         x.xxx\" (columns",
         false,
         5},
        {"a byte-order mark",
         [&](Slice& s, bool) {
             // The three bytes stand before the version number and would shift the first header
             // line if they were not taken off.
             s.lines[0] = "\xEF\xBB\xBF" + s.lines[0];
             return 0L;
         },
         {},
         "starts with a byte-order mark, read without it"},
    };

    struct Source {
        const char* what;
        bool v3;
        std::string gz, file, station;
        int mjd;
        double first, step;
        std::vector<obsfx::Sat> sats;
        const char* freq;
    };
    const Source sources[] = {
        {"ESBC, RINEX 3.05", true, obsfx::esbc_source(), "esbc1770.20o", "ESBC", obsfx::kEsbcMjd, 0.0, 30.0,
         obsfx::esbc_sats(), obsfx::kEsbcFreq},
        {"UPC2, RINEX 2.11", false, upc, "upc20770.10o", "UPC2", 55273, 18000.0, 1.0, obsfx::gps(32), "GPS:L1_L2"},
    };
    for (const Source& src : sources) {
        obsfx::Config fx{src.sats, src.freq, src.freq};
        // a run's span of the slice's epochs
        fx.d->sw_post = true;
        // The run is told to end one step after the last epoch of the slice. The row that cuts the
        // file between two epochs needs this to report that epochs of the span are missing.
        fx.d->end_mjd = src.mjd;
        fx.d->end_sod = src.first + src.step * static_cast<double>(kEpochs);
        // the file's first 512 kB hold the slice
        std::string text(512 * 1024, '\0');
        {
            gzFile gz = gzopen(src.gz.c_str(), "rb");
            ASSERT_NE(gz, nullptr) << src.gz;
            // The text ends wherever the buffer is full, most likely inside a line. That does no
            // harm as long as twelve epochs come before it, which the check of the slice makes
            // sure of.
            const int n = gzread(gz, text.data(), static_cast<unsigned>(text.size()));
            gzclose(gz);
            ASSERT_GT(n, 0) << src.gz;
            text.resize(static_cast<size_t>(n));
        }
        const Slice intact = slice_of(text, src.v3, kEpochs);
        ASSERT_EQ(intact.epochs.size(), kEpochs);
        // every epoch of the slice read from the file as written
        auto read_all = [&](const std::string& file_text, std::string& out, std::vector<std::string>& problems) {
            fx.write_obs(src.file, file_text);
            ScopedFatalThrow guard;
            testing::internal::CaptureStdout();
            std::vector<std::string> dumps;
            try {
                auto r = std::make_unique<RnxobsFile>(src.station);
                r->v_openRnx(std::to_string(src.mjd) + ":" + std::to_string(src.first));
                // One request more than there are epochs, so that the reader meets the end of the
                // file and says what it has to say there. A run that gets through therefore gives
                // 13 dumps.
                for (size_t k = 0; k <= kEpochs; k++) {
                    int mjd = src.mjd;
                    double sod = src.first + src.step * static_cast<double>(k);
                    r->v_readEpoch(mjd, sod);
                    dumps.push_back(dump(*r, *fx.d));
                }
                // The summary is taken while the file is still open, before the reader closes it.
                problems = r->v_inputProblems();
                r->v_closeRnx();
            } catch (const FatalExit&) {
                dumps.push_back("the run ended");
            }
            out = testing::internal::GetCapturedStdout();
            return dumps;
        };
        std::string out;
        std::vector<std::string> problems;
        const std::vector<std::string> want = read_all(join(intact.lines), out, problems);
        // The undamaged slice may draw warnings of its own, so a row that expects no message is
        // judged by having the same number of them and not by having none.
        const std::string intact_out = out;
        auto warnings = [](const std::string& t) {
            size_t n = 0;
            for (size_t p = t.find("WARNING"); p != std::string::npos; p = t.find("WARNING", p + 1)) n++;
            return n;
        };
        ASSERT_EQ(want.size(), kEpochs + 1);
        // A lost epoch is recognised by its empty dump, so no epoch of the reference may be empty
        // to begin with.
        for (size_t k = 0; k < kEpochs; k++) ASSERT_FALSE(want[k].empty()) << src.what << ", epoch " << k;
        EXPECT_TRUE(problems.empty()) << out;
        for (const EpochDamage& row : rows) {
            SCOPED_TRACE(std::string(src.what) + ": " + row.name);
            Slice s = intact;
            // The return value has three meanings: a line number from 1, 0 when no line is to be
            // named, and -1 for the row that leaves the lines alone and has them written with
            // CRLF.
            const long named = row.apply(s, src.v3);
            const std::vector<std::string> got =
                read_all(join(s.lines, named < 0 ? "\r\n" : "\n"), out, problems);
            if (got.size() != kEpochs + 1) {
                ADD_FAILURE() << "the run ended\n" << out;
                continue;
            }
            std::vector<bool> lost(kEpochs, false);
            for (int k : row.lost) {
                if (k < 0)
                    lost.assign(kEpochs, true);
                else
                    lost[static_cast<size_t>(k)] = true;
            }
            for (size_t k = 0; k < kEpochs; k++) {
                // The epoch with a single damaged value, or cut within its records, is neither
                // lost nor unchanged. It is checked on its own below.
                if (static_cast<int>(k) == row.partial) continue;
                EXPECT_EQ(got[k], lost[k] ? "" : want[k]) << "epoch " << k << "\n" << out;
            }
            if (row.partial >= 0) {
                // every satellite as intact but the one damaged or cut
                const std::string& part = got[static_cast<size_t>(row.partial)];
                EXPECT_FALSE(part.empty());
                std::istringstream lines(part);
                // Counts the satellite lines that do not occur word for word in the undamaged
                // dump. A satellite cut off altogether has no line here and is not counted; at
                // most one may differ.
                int changed = 0;
                for (std::string l; std::getline(lines, l);)
                    changed += want[static_cast<size_t>(row.partial)].find(l + "\n") == std::string::npos;
                EXPECT_LE(changed, 1) << part;
            }
            if (!row.said) {
                EXPECT_EQ(warnings(out), warnings(intact_out)) << out;
                continue;
            }
            // When no line is named the text stops after the file name, since messages about the
            // file as a whole continue there directly.
            const std::string where = "file obs/" + src.file + (named > 0 ? ", line " + std::to_string(named) + ": " : "");
            bool named_so = false;  // one line names the file, the line and the reason
            std::istringstream said(out);
            for (std::string l; std::getline(said, l) && !named_so;) {
                const size_t at = l.find(where);
                // The reason is looked for behind the place in the same output line, so a place
                // from one message and a reason from another do not pass.
                named_so = at != std::string::npos && l.find(row.said, at) != std::string::npos;
            }
            EXPECT_TRUE(named_so) << "want: " << where << "..." << row.said << "\ngot:\n" << out;
            // left out and counted: the count of the file's skipped records
            if (row.partial >= 0 && !row.cut) {
                EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [&](const std::string& p) {
                    return p.find(": 1 observation value not a number left out (the first at line " +
                                  std::to_string(named) + ")") != std::string::npos;
                })) << out;
            }
            // The count is checked where whole epochs were skipped. A cut file has lost its epochs
            // without any record to skip, and rows that lose nothing have nothing to compare.
            if (row.cut || row.lost.empty()) continue;
            long counted = 0;
            for (const std::string& p : problems) {
                // A summary reads like "obs/name: 2 damaged epoch records", so the number begins
                // two characters after the colon. Epochs out of time and damaged ones are added
                // together, because a row may cause either kind.
                const size_t c = p.find(": ");
                if (c != std::string::npos && (p.find(" out of time skipped") != std::string::npos ||
                                               p.find(" damaged epoch record") != std::string::npos))
                    counted += std::atol(p.c_str() + c + 2);
            }
            // A run of three misdated lines has to count as 3. The row with the deleted epoch line
            // sets its own number, because its two lost epochs make one damaged record.
            EXPECT_EQ(counted, row.counted >= 0 ? row.counted : static_cast<long>(row.lost.size())) << out;
        }
    }
}

}  // namespace
