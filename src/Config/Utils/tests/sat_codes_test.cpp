/*
 * Pins down the mappings between satellite numbers, system/PRN pairs, satellite text ids, signal
 * codes, frequency indexes and carrier frequencies, then the priority and screening decisions
 * built on them. Most tests walk a table of inputs with expected results, and the failing row is
 * streamed into the message. Round trips over whole number ranges back up the hand-picked edges.
 * The priority table is process-wide state, so tests that read or change it run in a fixture that
 * saves and restores it, which keeps their order irrelevant.
 */
#include "Config/Utils/SatCodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

namespace {

// Drives the frequency/index cross-check below; a system left out of this list is not covered by
// that check.
constexpr int kSystems[] = {SYS_GPS, SYS_SBS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_BDS, SYS_IRN};

// Restores the process-wide priority table after a test changes it.
class CodePriTable : public ::testing::Test {
protected:
    // The byte count comes from saved_, so its three dimensions must stay equal to those of
    // codepris. If the text length of 16 changed in only one of them, the copy would restore a
    // partial or shifted table.
    void SetUp() override { std::memcpy(saved_, codepris, sizeof saved_); }
    void TearDown() override { std::memcpy(codepris, saved_, sizeof saved_); }
    char saved_[NSYSPRI][MAXFREQIDX][16];
};

// testsnr takes its elevation in radians, while the cases are written in degrees.
double deg(double d) { return d * M_PI / 180.0; }

}  // namespace

TEST(SatNumbers, SystemAndPrnToNumber) {
    struct Case {
        int sys, prn, sat;
    };
    // The blocks follow each other without gaps: GPS 1-32, GLONASS 33-59, Galileo 60-95, BeiDou
    // 96-158, SBAS 159-197. SBAS PRNs start at 120, so PRN 158 gives 159 + (158 - 120) = 197. QZSS
    // and IRNSS have no numbers here and give 0, as does a mask with two systems.
    const Case cases[] = {
        {SYS_GPS, 1, 1},     {SYS_GPS, 32, 32},   {SYS_GPS, 33, 0},    {SYS_GPS, 0, 0},
        {SYS_GPS, -1, 0},    {SYS_GLO, 1, 33},    {SYS_GLO, 27, 59},   {SYS_GLO, 28, 0},
        {SYS_GAL, 1, 60},    {SYS_GAL, 36, 95},   {SYS_GAL, 37, 0},    {SYS_BDS, 1, 96},
        {SYS_BDS, 63, 158},  {SYS_BDS, 64, 0},    {SYS_SBS, 119, 0},   {SYS_SBS, 120, 159},
        {SYS_SBS, 158, 197}, {SYS_SBS, 159, 0},   {SYS_SBS, 1, 0},     {SYS_QZS, 1, 0},
        {SYS_QZS, 193, 0},   {SYS_IRN, 1, 0},     {SYS_NONE, 1, 0},    {SYS_GPS | SYS_GLO, 1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(satno(c.sys, c.prn), c.sat) << c.sys << "/" << c.prn;
}

TEST(SatNumbers, EveryNumberRoundTripsThroughSystemAndText) {
    std::set<std::string> ids;
    for (int sat = 1; sat <= MAXSAT; sat++) {
        // A value no satellite has, so a satsys that left prn unwritten would fail the round trip
        // through satno.
        int prn = -5;
        int sys = satsys(sat, &prn);
        ASSERT_NE(sys, SYS_NONE) << sat;
        EXPECT_EQ(satno(sys, prn), sat);
        EXPECT_EQ(satsys(sat, nullptr), sys);
        char id[8] = "junk";
        satno2id(sat, id);
        EXPECT_EQ(satid2no(id), sat) << id;
        ids.insert(id);
    }
    // The set drops duplicates, so a full count proves that no two satellites share a text id.
    EXPECT_EQ(ids.size(), static_cast<size_t>(MAXSAT));
    EXPECT_EQ(MAXSAT, 197);
}

TEST(SatNumbers, NumberToSystemEdges) {
    struct Case {
        int sat, sys, prn;
    };
    const Case cases[] = {
        {158, SYS_BDS, 63}, {159, SYS_SBS, 120}, {197, SYS_SBS, 158}, {33, SYS_GLO, 1},
        {95, SYS_GAL, 36},  {198, SYS_NONE, 0},  {0, SYS_NONE, 0},    {-3, SYS_NONE, 0},
    };
    for (const auto& c : cases) {
        // Starts at -1 because an invalid number must set the PRN to 0, not merely leave it alone.
        int prn = -1;
        EXPECT_EQ(satsys(c.sat, &prn), c.sys) << c.sat;
        EXPECT_EQ(prn, c.prn) << c.sat;
    }
}

TEST(SatNumbers, TextForms) {
    struct Case {
        const char* id;
        int sat;
    };
    // After "S" the number is the PRN less 100: "S20" is PRN 120, satellite 159. A bare number is
    // read as a GPS or an SBAS PRN, never as a satellite number: "33" gives 0 although satellite
    // 33 exists, and "158" gives 197.
    const Case cases[] = {
        {"G05", 5},  {"G32", 32},  {"G33", 0},  {"R01", 33}, {"R27", 59}, {"R28", 0},
        {"E36", 95}, {"E37", 0},   {"C01", 96}, {"C63", 158}, {"C64", 0}, {"S20", 159},
        {"S19", 0},  {"S58", 197}, {"S59", 0},  {"120", 159}, {"  120", 159}, {"158", 197},
        {"7", 7},    {"33", 0},    {"119", 0},  {"J01", 0},  {"I05", 0},  {"", 0},
        {"G", 0},    {"X12", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(satid2no(c.id), c.sat) << '"' << c.id << '"';
    EXPECT_EQ(satid2no(nullptr), 0);

    struct Back {
        int sat;
        const char* id;
    };
    // SBAS is written as the bare PRN, "120" and not "S20", so text read in the second form does
    // not come back unchanged. Invalid numbers must overwrite the buffer with an empty string.
    const Back back[] = {{159, "120"}, {96, "C01"}, {1, "G01"}, {59, "R27"}, {60, "E01"},
                         {0, ""},      {198, ""},   {-1, ""}};
    for (const auto& b : back) {
        char id[8] = "junk";
        satno2id(b.sat, id);
        EXPECT_STREQ(id, b.id) << b.sat;
    }
}

TEST(SignalCodes, TableAndTexts) {
    std::set<std::string> seen;
    // Code 0 stands for "no code" and has an empty text, so the walk starts at 1. The length is
    // asserted first because an empty text would make the lookup back meaningless.
    for (int c = 1; c <= MAXCODE; c++) {
        const char* obs = code2obs(static_cast<uint8_t>(c));
        ASSERT_EQ(std::strlen(obs), 2u) << c;
        EXPECT_EQ(obs2code(obs), c) << obs;
        seen.insert(obs);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(MAXCODE));
    EXPECT_STREQ(code2obs(1), "1C");
    EXPECT_STREQ(code2obs(40), "2I");
    EXPECT_STREQ(code2obs(68), "4X");
    EXPECT_STREQ(code2obs(0), "");
    EXPECT_STREQ(code2obs(69), "");
    EXPECT_STREQ(code2obs(255), "");
    for (const char* bad : {"1c", "", "9Z", "1C ", "L1C"}) EXPECT_EQ(obs2code(bad), 0) << bad;
    EXPECT_EQ(obs2code(nullptr), 0);
}

TEST(SignalCodes, FrequencyIndexes) {
    struct Case {
        int sys;
        const char* obs;
        int idx;
    };
    // The index is a slot within one system, not the band digit: band 5 is slot 2 for GPS, 1 for
    // SBAS, 3 for BeiDou and 0 for IRNSS. GLONASS bands 4 and 6 share slots 0 and 1 with bands 1
    // and 2. A system mask with two bits has no slot.
    const Case cases[] = {
        {SYS_GPS, "1C", 0}, {SYS_GPS, "2W", 1}, {SYS_GPS, "5Q", 2}, {SYS_GPS, "6C", -1},
        {SYS_SBS, "1C", 0}, {SYS_SBS, "5I", 1}, {SYS_SBS, "2W", -1},
        {SYS_GLO, "1C", 0}, {SYS_GLO, "4A", 0}, {SYS_GLO, "2P", 1}, {SYS_GLO, "6A", 1},
        {SYS_GLO, "3I", 2}, {SYS_GLO, "5X", -1},
        {SYS_GAL, "1C", 0}, {SYS_GAL, "7Q", 1}, {SYS_GAL, "5Q", 2}, {SYS_GAL, "6C", 3},
        {SYS_GAL, "8Q", 4}, {SYS_GAL, "2X", -1},
        {SYS_QZS, "1C", 0}, {SYS_QZS, "2L", 1}, {SYS_QZS, "5X", 2}, {SYS_QZS, "6L", 3},
        {SYS_BDS, "1P", 0}, {SYS_BDS, "2I", 1}, {SYS_BDS, "7I", 2}, {SYS_BDS, "5X", 3},
        {SYS_BDS, "6I", 4}, {SYS_BDS, "8X", 5}, {SYS_BDS, "4A", -1},
        {SYS_IRN, "5A", 0}, {SYS_IRN, "9A", 1}, {SYS_IRN, "1C", -1},
        {SYS_NONE, "1C", -1}, {SYS_GPS | SYS_GAL, "1C", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(code2idx(c.sys, obs2code(c.obs)), c.idx) << c.sys << " " << c.obs;
    }
    EXPECT_EQ(code2idx(SYS_GPS, 0), -1);
    EXPECT_EQ(code2idx(SYS_GPS, 69), -1);
}

TEST(SignalCodes, CarrierFrequencies) {
    struct Case {
        int sys;
        const char* obs;
        int fcn;
        double hz;
    };
    // GLONASS bands 1 and 2 depend on the channel: 1602 MHz - 7 * 0.5625 MHz = 1598.0625 MHz, and
    // 1246 MHz + 1 * 0.4375 MHz = 1246.4375 MHz. Channels run from -7 to 6, and one outside gives
    // 0 even for band 3, whose frequency is not computed from the channel.
    const Case cases[] = {
        {SYS_GPS, "1C", 0, 1575.42e6},   {SYS_GPS, "2W", 0, 1227.60e6},  {SYS_GPS, "5X", 0, 1176.45e6},
        {SYS_GPS, "6C", 0, 0.0},         {SYS_SBS, "5I", 0, 1176.45e6},
        {SYS_GLO, "1C", 7, 0.0},         {SYS_GLO, "1C", -7, 1598.0625e6}, {SYS_GLO, "1C", 6, 1605.375e6},
        {SYS_GLO, "2P", -7, 1242.9375e6}, {SYS_GLO, "2P", 1, 1246.4375e6}, {SYS_GLO, "3I", 3, 1202.025e6},
        {SYS_GLO, "3I", -8, 0.0},        {SYS_GLO, "4A", 0, 1600.995e6}, {SYS_GLO, "6A", 0, 1248.06e6},
        {SYS_GAL, "1C", 0, 1575.42e6},   {SYS_GAL, "6C", 0, 1278.75e6},  {SYS_GAL, "7Q", 0, 1207.14e6},
        {SYS_GAL, "8Q", 0, 1191.795e6},  {SYS_QZS, "6L", 0, 1278.75e6},
        {SYS_BDS, "1P", 0, 1575.42e6},   {SYS_BDS, "2I", 0, 1561.098e6}, {SYS_BDS, "5P", 0, 1176.45e6},
        {SYS_BDS, "6I", 0, 1268.52e6},   {SYS_BDS, "7I", 0, 1207.14e6},  {SYS_BDS, "8X", 0, 1191.795e6},
        {SYS_IRN, "5A", 0, 1176.45e6},   {SYS_IRN, "9A", 0, 2492.028e6},
        {SYS_NONE, "1C", 0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(code2freq(c.sys, obs2code(c.obs), c.fcn), c.hz) << c.sys << " " << c.obs;
    }
    // a band has a frequency exactly where it has an index
    for (int sys : kSystems) {
        for (int code = 1; code <= MAXCODE; code++) {
            // Channel 0 is valid for GLONASS, so a zero frequency here can only mean that the band
            // is unknown for the system.
            bool has_freq = code2freq(sys, static_cast<uint8_t>(code), 0) > 0.0;
            bool has_idx = code2idx(sys, static_cast<uint8_t>(code)) >= 0;
            EXPECT_EQ(has_freq, has_idx) << sys << " " << code2obs(static_cast<uint8_t>(code));
        }
    }
}

TEST_F(CodePriTable, DefaultPriorities) {
    struct Case {
        int sys;
        const char* obs;
        const char* opt;
        int pri;
    };
    // A priority is 14 less the position of the tracking letter in its row, and 0 when the letter
    // is absent. An option such as "-GL1W" names system, band and letter: 1W rises to 15, 1C drops
    // to 0, and 2W keeps its table value of 12 because band 2 is not named. Words for other
    // systems, unknown words and the incomplete "-GL" change nothing.
    const Case cases[] = {
        {SYS_GPS, "1C", nullptr, 14}, {SYS_GPS, "1P", nullptr, 13}, {SYS_GPS, "1L", nullptr, 7},
        {SYS_GPS, "1X", nullptr, 0},  {SYS_GPS, "2X", nullptr, 5},  {SYS_GPS, "6C", nullptr, 0},
        {SYS_GAL, "6Z", nullptr, 10}, {SYS_QZS, "5Z", nullptr, 9},  {SYS_SBS, "1C", nullptr, 14},
        {SYS_IRN, "9X", nullptr, 11}, {SYS_BDS, "2I", nullptr, 14}, {SYS_BDS, "2Q", nullptr, 13},
        // option words: final answer for the band they name
        {SYS_BDS, "2Q", "-CL2Q", 15}, {SYS_BDS, "2I", "-CL2Q", 0},  {SYS_BDS, "7I", "-CL2Q", 14},
        {SYS_GPS, "1W", "-GL1W", 15}, {SYS_GPS, "1C", "-GL1W", 0},  {SYS_GPS, "2W", "-GL1W", 12},
        {SYS_GPS, "1C", "-EL1X", 14}, {SYS_GAL, "1X", "-EL1X", 15}, {SYS_GLO, "2C", "-XX -RL2C", 15},
        {SYS_GPS, "1C", "-GL", 14},   {SYS_QZS, "1L", "-JL1L -JL1C", 15},
        {SYS_GPS | SYS_GLO, "1C", nullptr, 0}, {SYS_NONE, "1C", nullptr, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getcodepri(c.sys, obs2code(c.obs), c.opt), c.pri)
            << c.sys << " " << c.obs << " " << (c.opt ? c.opt : "(none)");
    }
}

TEST_F(CodePriTable, BdsRowGivesEveryExistingSignalAPriority) {
    // tracking letters that exist per BDS band; each must survive signal selection
    const char* const bands[][2] = {{"1", "IQXDPAN"}, {"2", "IQX"}, {"7", "IQXDPZ"},
                                    {"5", "DPX"},     {"6", "IQXA"}, {"8", "DPX"}};
    for (const auto& b : bands) {
        for (const char* l = b[1]; *l; l++) {
            // Joins band digit and letter into a code text, so {"2", "IQX"} checks 2I, 2Q and 2X.
            // A letter without a signal code stops the test instead of being looked up as code 0.
            const char obs[3] = {b[0][0], *l, '\0'};
            uint8_t code = obs2code(obs);
            ASSERT_NE(code, 0) << obs;
            EXPECT_GT(getcodepri(SYS_BDS, code, nullptr), 0) << obs;
        }
    }
}

TEST_F(CodePriTable, SetPriorityChangesMaskedRowsOnly) {
    // The new string replaces the row for index 0 in both masked systems: X comes first with 14, C
    // second with 13, and P, no longer listed, falls to 0.
    setcodepri(SYS_GPS | SYS_GAL, 0, "XC");
    EXPECT_EQ(getcodepri(SYS_GPS, obs2code("1X"), nullptr), 14);
    EXPECT_EQ(getcodepri(SYS_GPS, obs2code("1C"), nullptr), 13);
    EXPECT_EQ(getcodepri(SYS_GPS, obs2code("1P"), nullptr), 0);
    EXPECT_EQ(getcodepri(SYS_GAL, obs2code("1X"), nullptr), 14);
    EXPECT_EQ(getcodepri(SYS_GLO, obs2code("1C"), nullptr), 14);  // untouched row
    EXPECT_STREQ(codepris[2][0], "XC");

    setcodepri(SYS_ALL, 7, "Q");  // index outside the table: nothing
    setcodepri(SYS_ALL, -1, "Q");
    EXPECT_STREQ(codepris[0][0], "XC");
    // Index 6 is the last valid one. A row holds 16 characters including the terminator, so 15 of
    // the 23 letters remain.
    setcodepri(SYS_BDS, 6, "ABCDEFGHIJKLMNOPQRSTUVW");  // cut to the row's capacity
    EXPECT_EQ(std::strlen(codepris[5][6]), 15u);
}

TEST(Screening, SatelliteExclusion) {
    prcopt_t gps_only;
    gps_only.navsys = SYS_GPS;
    prcopt_t forced = gps_only;
    // exsats is indexed by satellite number less one, so entry 4 is satellite 5 and entry 32 is
    // satellite 33.
    forced.exsats[4] = 2;   // G05 always used
    forced.exsats[5] = 1;   // G06 always excluded
    forced.exsats[32] = 2;  // R01 used though not in the mask
    struct Case {
        int sat;
        double var;
        int svh;
        const prcopt_t* opt;
        int excluded;
    };
    // The variance limit is inclusive: 90000.0 passes and 90000.1 does not. A forced satellite
    // skips the variance, system and positive health checks, but a negative health value still
    // excludes it. Numbers outside 1-197 are excluded before any option could help.
    const Case cases[] = {
        {1, 1.0, 0, nullptr, 0},     {1, 1.0, -1, nullptr, 1},     {1, 1.0, 1, nullptr, 1},
        {1, 90000.0, 0, nullptr, 0}, {1, 90000.1, 0, nullptr, 1},  {40, 1.0, 0, &gps_only, 1},
        {3, 1.0, 0, &gps_only, 0},   {5, 1e9, 7, &forced, 0},      {5, 1.0, -1, &forced, 1},
        {6, 1.0, 0, &forced, 1},     {33, 1.0, 0, &forced, 0},     {0, 1.0, 0, &forced, 1},
        {198, 1.0, 0, &forced, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(satexclude(c.sat, c.var, c.svh, c.opt), c.excluded) << c.sat << " " << c.svh;
    }
}

TEST(Screening, SnrMaskInterpolatesOverElevation) {
    snrmask_t m;
    m.ena[0] = 1;
    for (int i = 0; i < 9; i++) m.mask[2][i] = 10.0 * (i + 1);  // 10 at 5 deg ... 90 at 85 deg
    struct Case {
        double el_deg, min_snr;
    };
    // The nodes lie at 5, 15 ... 85 degrees with linear steps between them: 12.5 degrees is 0.75
    // of the way from 10 to 20, hence 17.5. Below 5 and above 85 degrees the end values hold.
    const Case cases[] = {{0.0, 10.0}, {5.0, 10.0}, {10.0, 15.0}, {12.5, 17.5}, {45.5, 50.5},
                          {80.0, 85.0}, {85.0, 90.0}, {90.0, 90.0}, {-10.0, 10.0}};
    for (const auto& c : cases) {
        // A result of 1 means the signal is rejected. Testing 0.01 to either side brackets the
        // threshold without relying on exact equality of interpolated doubles.
        EXPECT_EQ(testsnr(0, 2, deg(c.el_deg), c.min_snr - 0.01, &m), 1) << c.el_deg;
        EXPECT_EQ(testsnr(0, 2, deg(c.el_deg), c.min_snr + 0.01, &m), 0) << c.el_deg;
    }
    EXPECT_EQ(testsnr(1, 2, deg(45), 0.0, &m), 0);  // not enabled for the base station
    EXPECT_EQ(testsnr(0, 5, deg(45), 0.0, &m), 0);  // slot outside 0-4
    EXPECT_EQ(testsnr(0, -1, deg(45), 0.0, &m), 0);
    EXPECT_EQ(testsnr(0, 0, deg(45), -1.0, &m), 1);  // slot 0 mask all zero: only negative SNR fails
}
