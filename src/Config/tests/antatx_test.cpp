/*
 * Checks the antenna calibration reader against small fixture files, damaged variants of them and
 * real calibration files. A test names its files in the global settings table, has a receiver or
 * satellite record loaded from them, and compares the stored offsets and patterns, or the console
 * and trace messages of a refusal. Loaded pairs of records then go through the interpolation that
 * adds receiver and satellite variations. The satellite table and the antenna-name table are
 * tested the same way. Settings and trace log are shared by the whole process, so the fixture
 * saves and resets what it changes around each test.
 */
#include "Config/Antatx.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "gunzip.h"
#include "test_services.h"

namespace {

using felmar::settings_rw;
using felmar::Logtrace;

// The interpolation takes radians, while the grids and the test tables are in degrees.
constexpr double kD2R = 3.14159265358979323846 / 180.0;
// Indices of the first dimension of the per-system arrays, in the order of "GRECBJS". BDS has two
// places, C and B, each with its own frequency list.
enum { G = 0, R = 1, E = 2, C = 3, B = 4 };

// Receiver and satellite frequency lists per system of "GRECBJS".
const int kCount[7] = {3, 2, 3, 3, 2, 0, 0};
// Indexed by system, then slot; the slot number is also the second index of the offsets and
// patterns. The same name can stand at different slots: L7 is slot 2 for E but slot 1 for B. Names
// past a system's count are empty.
const char kFreq[7][4][4] = {
    {"L1", "L2", "L5"}, {"L1", "L2"}, {"L1", "L5", "L7"}, {"L2", "L7", "L6"}, {"L2", "L7"}, {}, {},
};
// The full 20-column type field: antenna name padded to 16 characters, then the four of the
// radome.
const char* const kRecType = "TESTANT1        NONE";

// The lists are parallel, one satellite per position. C02 is paired with "B02", which puts one BDS
// satellite under the other BDS letter. G01 stands first, and the SVN test relies on that
// position.
AntSatellites configured() {
    AntSatellites s;
    s.cprn = {"G01", "G05", "E01", "C06", "R09", "C02"};
    s.sat = {"G01", "G05", "E01", "C06", "R09", "B02"};
    return s;
}

// A file that cannot be opened gives an empty string, so a wrong path shows up as text that is not
// found.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string fixture(const char* name) { return std::string(TEST_SOURCE_DIR) + "/tests/data/" + name; }

// Points the tables file at the fixtures and the trace log at a scratch file.
class AntatxTest : public ::testing::Test {
protected:
    // The file table is copied before its entries are replaced, as the settings outlive the test.
    // The trace log is opened before the records are made, so that messages from any later call
    // end up in the scratch file.
    void SetUp() override {
        auto& d = settings_rw();
        saved = d.file_table;
        d.file_table["antpcv"] = fixture("small.atx");
        d.file_table["satnav"] = fixture("satinfo.txt");
        d.file_table["antnam"] = fixture("antnames.txt");
        trace = dir.str() + "/trace.log";
        std::snprintf(d.tracefile, sizeof(d.tracefile), "%s", trace.c_str());
        d.sw_trace = true;
        d.tracelevel = 0;
        Logtrace::s_defaultlogger.m_openLog(d.tracefile);
        // The records live on the heap because of their size; see the note on it in the last test.
        rec = std::make_unique<Antatx>();
        sat = std::make_unique<Antatx>();
    }
    // Closes the log while the scratch folder still exists, since members are destroyed after
    // TearDown, and then puts the shared settings back for the next test.
    void TearDown() override {
        auto& d = settings_rw();
        Logtrace::s_defaultlogger.m_closeLog(trace.c_str());
        d.file_table = saved;
        d.tracefile[0] = '\0';
        d.sw_trace = false;
    }
    // A variant of the fixture in the scratch folder, used as the ANTEX file.
    void use_atx(const std::string& text) {
        // The counter gives each call a new file name, so the variants of one test do not
        // overwrite one another. TearDown restores the table entry.
        std::string p = dir.str() + "/variant" + std::to_string(++nvariant) + ".atx";
        std::ofstream(p) << text;
        settings_rw().file_table["antpcv"] = p;
    }
    // The whole log since SetUp; within a loop it also holds what earlier cases wrote.
    std::string traced() { return read_file(trace); }

    // Loads the receiver entry for 2020-01-01 (MJD 58849). An empty satellite number and a null
    // satellite array make it a receiver request; offsets come back in recoff. The result is 1
    // when the entry was taken and 0 otherwise.
    int load_receiver(double recoff[7][4][3]) {
        return rec->m_getAnt("SITE", kCount, kFreq, 58849.0, 58850.0, kRecType, "", nullptr, recoff);
    }

    testsupport::TempDir dir;
    std::map<std::string, std::string> saved;
    std::string trace;
    int nvariant = 0;
    std::unique_ptr<Antatx> rec, sat;
};

// Changes the first occurrence alone, which in the antenna fixture mostly means the receiver
// entry, as it comes before the satellites. A text that is not there fails the test, so an edit of
// the fixture cannot turn a damaged variant into an intact one unnoticed.
std::string replace_once(std::string s, const std::string& from, const std::string& to) {
    size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
}

TEST_F(AntatxTest, ReceiverEntryFillsSlotsAndOffsets) {
    double recoff[7][4][3] = {};
    ASSERT_EQ(load_receiver(recoff), 1);
    // The number of frequency blocks in the entry, not of slots filled: one BDS block serves two
    // systems.
    EXPECT_EQ(rec->nfreq, 4);
    EXPECT_EQ(rec->dazi, 90.0);
    EXPECT_EQ(rec->zen2, 10.0);
    EXPECT_EQ(rec->dzen, 5.0);
    struct Label {
        int s, k;
        const char* want;
    };
    // C02 fills slot "L2" of both BDS systems; L5 of GPS has no block.
    const Label labels[] = {{G, 0, "G01"}, {G, 1, "G02"}, {G, 2, ""}, {E, 0, "E01"}, {E, 1, ""},
                            {C, 0, "C02"}, {B, 0, "C02"}, {C, 1, ""}, {R, 0, ""}};
    for (const auto& l : labels) EXPECT_STREQ(rec->freq[l.s][l.k], l.want) << l.s << "," << l.k;

    // The third index is the row: row 0 is the NOAZI line and azimuth a is row a / 90 + 1, so 270
    // degrees is row 4. The last index is the column, zenith / 5, so 10 degrees is column 2. Files
    // hold millimetres, the record metres: 16.00 becomes 0.016.
    EXPECT_NEAR(rec->pcv[G][0][0][2], 0.003, 1e-15);  // NOAZI at 10 degrees
    EXPECT_NEAR(rec->pcv[G][0][4][2], 0.016, 1e-15);  // azimuth 270
    EXPECT_NEAR(rec->pcv[B][0][2][2], -0.006, 1e-15);

    // Offsets come back east, north, up; missing systems and slots fall back
    // to GPS slot j, then GPS slot 1.
    struct Off {
        int s, k;
        double e, n, u;
    };
    const Off offs[] = {
        {G, 0, 0.002, 0.001, 0.060}, {G, 1, 0.0025, 0.0015, 0.070}, {G, 2, 0.0025, 0.0015, 0.070},
        {E, 0, 0.004, 0.003, 0.080}, {E, 1, 0.0025, 0.0015, 0.070}, {E, 2, 0.0025, 0.0015, 0.070},
        {C, 0, 0.006, 0.005, 0.090}, {B, 0, 0.006, 0.005, 0.090},   {C, 1, 0.0025, 0.0015, 0.070},
        {R, 0, 0.002, 0.001, 0.060}, {R, 1, 0.0025, 0.0015, 0.070},
    };
    for (const auto& o : offs) {
        EXPECT_NEAR(recoff[o.s][o.k][0], o.e, 1e-15) << o.s << "," << o.k;
        EXPECT_NEAR(recoff[o.s][o.k][1], o.n, 1e-15) << o.s << "," << o.k;
        EXPECT_NEAR(recoff[o.s][o.k][2], o.u, 1e-15) << o.s << "," << o.k;
    }
}

TEST_F(AntatxTest, SatelliteEntryByValidityWindow) {
    AntSatellites sats = configured();
    struct Case {
        double start, end;
        int ok;
        double up;  // L1 offset z, m
    };
    // 2011-07-16 is MJD 55758; the first window ends 2019-12-31 23:59:59.9999999.
    const Case cases[] = {
        {57023.0, 57024.0, 1, 1.5},    // 2015
        {55758.02, 55759.0, 1, 1.5},   // 0.02 day after the start of the window
        {55758.005, 55759.0, 0, 0.0},  // within the 0.01-day margin
        {58848.0, 58849.0 - 0.005, 0, 0.0}, {58848.0, 58849.0 - 0.02, 1, 1.5},
        {59025.0, 59026.0, 1, 1.0},  // the second entry
    };
    // The margin works at both ends: 0.005 day inside the window is refused and 0.02 day inside is
    // accepted, at the start as at the end. The up offset, 1.5 m or 1.0 m, tells which of the two
    // G01 entries was taken.
    for (const auto& c : cases) {
        double satoff[4][3] = {};
        testing::internal::CaptureStdout();
        int ok = sat->m_getAnt("G01", kCount, kFreq, c.start, c.end, "BLOCK IIF", "G01", satoff, nullptr, sats);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.ok) << c.start;
        if (ok) {
            EXPECT_EQ(satoff[0][2], c.up) << c.start;
        } else {
            // Having the PRN in the file is not enough: without an entry valid for the time span
            // the answer is the same as for an unknown antenna.
            EXPECT_NE(out.find("no definition for antenna in atxfile"), std::string::npos) << out;
        }
    }

    // 2015: L1 and L2 from the file, L5 copied from L2 with its label left empty.
    double satoff[4][3] = {};
    ASSERT_EQ(sat->m_getAnt("G01", kCount, kFreq, 57023.0, 57024.0, "BLOCK IIF", "G01", satoff, nullptr, sats), 1);
    EXPECT_STREQ(sat->freq[G][0], "G01");
    EXPECT_STREQ(sat->freq[G][1], "G02");
    // The empty label marks slot 2 as not calibrated itself, although it holds the values copied
    // from slot 1. The interpolation goes by this label and adds no satellite term for such a
    // slot.
    EXPECT_STREQ(sat->freq[G][2], "");
    EXPECT_EQ(satoff[0][0], 0.394);
    EXPECT_EQ(satoff[1][2], 1.6);
    EXPECT_EQ(satoff[2][2], 1.6);
    EXPECT_EQ(sat->pcv[G][2][0][2], sat->pcv[G][1][0][2]);
    EXPECT_NEAR(sat->pcv[G][1][0][2], 0.009, 1e-15);

    // A satellite that is not configured: its blocks have no system.
    double none[4][3] = {{7, 7, 7}};
    ASSERT_EQ(sat->m_getAnt("E01", kCount, kFreq, 59025.0, 59026.0, "GALILEO-2", "E01", none, nullptr, AntSatellites()),
              1);
    EXPECT_STREQ(sat->freq[E][0], "");
    EXPECT_EQ(none[0][0], 7.0);
}

// An antenna file older than the data: the entries of a PRN carry no end of
// validity, so the PRN's first entry would give a 2020 satellite the offsets
// of the satellite that had the PRN in 2011. With the satellite's SVN only its
// own entry is taken; an SVN without an entry is no calibration at all.
TEST_F(AntatxTest, SatelliteEntryOfItsOwnSvn) {
    // Without its end of validity the first G01 entry covers 2020 too, so both entries match the
    // date asked for and the SVN alone can tell them apart.
    use_atx(replace_once(read_file(fixture("small.atx")),
                         "  2019    12    31    23    59   59.9999999                 VALID UNTIL         \n", ""));
    struct Case {
        const char* svn;
        int ok;
        double up;  // L1 offset z, m
    } cases[] = {
        {"", 1, 1.5},     // no SVN: the first entry of the PRN, another satellite's
        {"077", 1, 1.0},  // its own, though a block of the PRN comes first
        {"063", 1, 1.5},
        {"74", 0, 0.0},  // no entry of this SVN
        {"XYZ", 1, 1.5},  // not a number: as without an SVN
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.svn);
        AntSatellites sats = configured();
        // The SVN list runs parallel to cprn and needs the same length; position 0 is G01, the
        // satellite asked for. The other satellites keep an empty SVN.
        sats.svn.assign(sats.cprn.size(), "");
        sats.svn[0] = c.svn;
        double satoff[4][3] = {};
        testing::internal::CaptureStdout();
        const int ok = sat->m_getAnt("G01", kCount, kFreq, 59025.0, 59026.0, "BLOCK IIF", "G01", satoff, nullptr, sats);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.ok);
        // notfound separates "no calibration for this satellite" from the other reasons for a
        // result of 0, so a caller can treat the two differently.
        EXPECT_EQ(sat->notfound, c.ok == 0);
        EXPECT_DOUBLE_EQ(satoff[0][2], c.up);
        // The number is written with three digits in the message: "74" appears as 074.
        if (!ok) EXPECT_NE(out.find("no definition for antenna in atxfile (svn 074)"), std::string::npos) << out;
    }
    // a failure of another kind is not a missing calibration
    settings_rw().file_table["antpcv"] = "/nonexistent.atx";
    double satoff[4][3] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(sat->m_getAnt("G01", kCount, kFreq, 59025.0, 59026.0, "BLOCK IIF", "G01", satoff, nullptr, configured()),
              0);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(sat->notfound);
}

TEST_F(AntatxTest, AntnoneReadsNothing) {
    // The path leads nowhere, so success proves that ANTNONE is settled before the antenna file is
    // opened.
    settings_rw().file_table["antpcv"] = "/nonexistent.atx";
    // Filled with 9, so the zeros expected afterwards can only come from the call.
    double recoff[7][4][3];
    for (auto& a : recoff)
        for (auto& b : a)
            for (double& v : b) v = 9;
    ASSERT_EQ(rec->m_getAnt("SITE", kCount, kFreq, 58849.0, 58850.0, "ANTNONE", "", nullptr, recoff), 1);
    EXPECT_EQ(recoff[G][0][2], 0.0);
    EXPECT_EQ(recoff[E][2][0], 0.0);
    double out[7][4];
    // Neither record holds a pattern here; the sum must be written as zeros over the whole output,
    // which starts uninitialised.
    Antatx::s_getAntPcv(*rec, *sat, 0.3, 1.0, 0.1, out, kCount);
    for (auto& r : out)
        for (double v : r) EXPECT_EQ(v, 0.0);
}

// Receiver variations are bilinear in azimuth and zenith, satellite ones
// linear in nadir, and the two are added slot by slot.
TEST_F(AntatxTest, VariationsInterpolatedAndAdded) {
    // Both records have to be loaded before the interpolation, as each supplies one of the two
    // terms.
    double recoff[7][4][3];
    ASSERT_EQ(load_receiver(recoff), 1);
    double satoff[4][3];
    ASSERT_EQ(sat->m_getAnt("G01", kCount, kFreq, 57023.0, 57024.0, "BLOCK IIF", "G01", satoff, nullptr, configured()),
              1);
    struct Case {
        double zen, az, nad;  // degrees
        int s, k;
        double want;  // mm
    };
    // Worked through for the first row: at azimuth 0 the receiver values are 0, 2, 4 mm for zenith
    // 0, 5, 10, and at azimuth 90 they are 0, 4, 8. Zenith 7.5 gives 3 and 6, and azimuth 45,
    // halfway, gives 4.5. The satellite has 1, 2, 4 mm at nadir 0, 7, 14, so 10.5 gives 3. The sum
    // is 7.5 mm.
    const Case cases[] = {
        {7.5, 45, 10.5, G, 0, 4.5 + 3.0},
        {7.5, 45, 10.5, G, 1, 3.0 + 7.0},
        {7.5, 45, 10.5, G, 2, 4.5},  // receiver from GPS slot 0; satellite slot has no label
        {7.5, 45, 10.5, E, 0, 1.0},  // own Galileo grid, no satellite term for E
        {7.5, 45, 10.5, E, 1, 3.0},  // Galileo slot 1 from GPS slot 1
        {7.5, 45, 10.5, E, 2, 4.5},  // then GPS slot 0
        {7.5, 45, 10.5, C, 0, -3.0},
        {7.5, 45, 10.5, B, 0, -3.0},
        {5.0, -10, 0.0, G, 0, 8.0 + (2.0 - 8.0) * (80.0 / 90.0) + 1.0},  // -10 is 350
        {5.0, 350, 0.0, G, 0, 8.0 + (2.0 - 8.0) * (80.0 / 90.0) + 1.0},
        {30.0, 360, 20.0, G, 0, 4.0 + 4.0},  // zenith, nadir and azimuth at the grid ends
        {10.0, 315, 14.0, G, 0, 10.0 + 4.0},
        {2.5, 370, 7.0, G, 0, 0.5 * (2.0 + 2.0 / 9.0) + 2.0},  // 370 is 10
        {-1.0, 0, 3.5, G, 0, 0.0 + 1.5},                       // below ZEN1: first column
        {10.0, 180, 7.0, G, 1, 10.0 + 5.0},
    };
    for (const auto& c : cases) {
        double out[7][4];
        Antatx::s_getAntPcv(*rec, *sat, c.zen * kD2R, c.az * kD2R, c.nad * kD2R, out, kCount);
        // Expected values are written in millimetres and the output is in metres.
        EXPECT_NEAR(out[c.s][c.k], c.want * 1e-3, 1e-12)
            << "zen " << c.zen << " az " << c.az << " nad " << c.nad << " sys " << c.s << " slot " << c.k;
    }
    // Angles that are not numbers read the grid at 0.
    double nanOut[7][4], zeroOut[7][4];
    // A comparison with NaN is false, so such an angle could slip past a range test and become a
    // wild index. The result must equal that of angle 0.
    Antatx::s_getAntPcv(*rec, *sat, NAN, NAN, NAN, nanOut, kCount);
    Antatx::s_getAntPcv(*rec, *sat, 0.0, 0.0, 0.0, zeroOut, kCount);
    EXPECT_EQ(nanOut[G][0], zeroOut[G][0]);

    // Slots beyond the receiver's list stay zero.
    double out[7][4];
    Antatx::s_getAntPcv(*rec, *sat, 0.1, 0.2, 0.1, out, kCount);
    // GLONASS has two names in the list, so slot 2 lies beyond it; system 5 has none at all.
    EXPECT_EQ(out[R][2], 0.0);
    EXPECT_EQ(out[5][0], 0.0);
}

TEST_F(AntatxTest, ReadingFailuresReturnZeroWithBothMessages) {
    const std::string base = read_file(fixture("small.atx"));
    // Both texts are parts of messages for the same failure, one looked for on standard output and
    // one in the trace log.
    struct Case {
        const char* name;
        std::string text;
        const char* console;  // on standard output
        const char* traceText;
    };
    // Cuts the file just before the end line of the E01 block, so it stops inside the entry being
    // read.
    std::string truncated =
        base.substr(0, base.find("   E01                                                      END"));
    // each offset in metres passes its range: 0.06 m read as 0.06 mm
    std::string metres = base;
    // All four offset lines are changed, since the message concerns an entry in which no offset
    // reaches 1 mm. A single line in metres is a case of its own further down. The replacements
    // keep the width, as the fields are read by column.
    for (const auto& [mm, m] : {std::pair{"      1.00      2.00     60.00", "      0.00      0.00      0.06"},
                                {"      1.50      2.50     70.00", "      0.00      0.00      0.07"},
                                {"      3.00      4.00     80.00", "      0.00      0.00      0.08"},
                                {"      5.00      6.00     90.00", "      0.00      0.00      0.09"}})
        metres = replace_once(metres, mm, m);
    // The numbers in the messages follow from the grid line. DAZI 90 gives the NOAZI row plus
    // azimuths 0 to 360, 6 rows; DAZI 0.5 gives 1 + 721 = 722. ZEN 0 to 10 by 5 gives 3 columns,
    // and 0 to 90 by 2 gives 46, above the limit of 30. Line numbers count from the top of the
    // changed file, so a line inserted or removed shifts those after it.
    const Case cases[] = {
        {"relative",
         replace_once(base, "A                                                           PCV",
                      "R                                                           PCV"),
         "type = R,atxfile = ", "line = 2,should refer absolute antenna mode in atxfile"},
        {"no type line", replace_once(base, "PCV TYPE / REFANT", "COMMENT          "),
         "type =  ,atxfile = ", "should refer absolute antenna mode in atxfile"},
        {"lost row", replace_once(base, "   270.0    0.00    8.00   16.00\n", ""), "pcv lost", "pcv lost"},
        // a value garbled or cut off, once read as 0 mm
        {"value not a number",
         replace_once(base, "    90.0    0.00    4.00    8.00", "    90.0    0.00    4.x0    8.00"),
         "line 16: pcv grid row 3 of frequency G01 damaged, value 2 of its 3 is missing or not a number",
         "line 16: pcv grid row 3 of frequency G01 damaged"},
        {"row cut short", replace_once(base, "   180.0    0.00    6.00   12.00", "   180.0    0.00    6.00"),
         "line 17: pcv grid row 4 of frequency G01 damaged, value 3 of its 3 is missing or not a number",
         "line 17: pcv grid row 4 of frequency G01 damaged"},
        {"too many rows",
         replace_once(base, "    90.0                                                    DAZI",
                      "     0.5                                                    DAZI"),
         "lines 8 and 9: grid of 722 rows x 3 columns (DAZI, ZEN1 / ZEN2 / DZEN) exceeds 360 x 30", "exceeds 360 x 30"},
        {"too many columns", replace_once(base, "     0.0  10.0   5.0", "     0.0  90.0   2.0"), "exceeds 360 x 30",
         "exceeds 360 x 30"},
        {"spacing of a corrupt entry",
         replace_once(base, "    90.0                                                    DAZI",
                      "   1e-99                                                    DAZI"),
         "exceeds 360 x 30", "exceeds 360 x 30"},
        {"truncated", truncated, "file ends inside the antenna entry", "file ends inside the antenna entry"},
        // the entry's head and offsets: a value lost or garbled once gave
        // another grid, none, or an offset of 0 mm
        {"offset not a number", replace_once(base, "      1.00      2.00     60.00", "      1.00      2.00     6O.00"),
         "line 13: NORTH / EAST / UP line of frequency G01 damaged, a value missing or not a number",
         "line 13: NORTH / EAST / UP line of frequency G01 damaged"},
        {"offset missing", replace_once(base, "      1.00      2.00     60.00", "      1.00      2.00          "),
         "line 13: NORTH / EAST / UP line of frequency G01 damaged", "line 13: NORTH / EAST / UP"},
        {"azimuth step garbled",
         replace_once(base, "    90.0                                                    DAZI",
                      "    9x.0                                                    DAZI"),
         "line 8: DAZI line damaged, its value missing or not a number", "line 8: DAZI line damaged"},
        {"zenith spacing cut", replace_once(base, "     0.0  10.0   5.0", "     0.0  10.0     "),
         "line 9: ZEN1 / ZEN2 / DZEN line damaged, a value missing or not numbers",
         "line 9: ZEN1 / ZEN2 / DZEN line damaged"},
        {"offsets in metres", metres,
         "line 13: every NORTH / EAST / UP offset of the receiver antenna is under 1 mm (the largest 0.0",
         "they are written in metres, an offset is in millimetres"},
        {"frequency count garbled",
         replace_once(base, "     4                                                      #",
                      "     x                                                      #"),
         "line 10: # OF FREQUENCIES line damaged, its value missing or not a number",
         "line 10: # OF FREQUENCIES line damaged"},
        {"frequency missing",
         replace_once(base, "     4                                                      #",
                      "     5                                                      #"),
         "the entry ends after 4 frequencies, its # OF FREQUENCIES (line 10) announces 5",
         "the entry ends after 4 frequencies, its # OF FREQUENCIES (line 10) announces 5"},
        // one fewer: the last block was left out in silence
        {"frequency count one short",
         replace_once(base, "     4                                                      #",
                      "     3                                                      #"),
         "a frequency block beyond the 3 that its # OF FREQUENCIES (line 10) announces",
         "a frequency block beyond the 3 that its # OF FREQUENCIES (line 10) announces"},
        // a record given twice, once the first or the last taken in silence
        {"offset twice",
         replace_once(base, "      1.00      2.00     60.00                              NORTH / EAST / UP   \n",
                      "      1.00      2.00     60.00                              NORTH / EAST / UP   \n"
                      "      1.00      2.00     61.00                              NORTH / EAST / UP   \n"),
         "line 14: NORTH / EAST / UP a second time in the frequency block of line 12 (first at line 13)",
         "NORTH / EAST / UP a second time"},
        {"azimuth step twice",
         replace_once(base, "    90.0                                                    DAZI                \n",
                      "    90.0                                                    DAZI                \n"
                      "    45.0                                                    DAZI                \n"),
         "line 9: DAZI a second time in the antenna entry (first at line 8)", "DAZI a second time"},
        {"pattern row twice", replace_once(base, "    90.0    0.00    4.00    8.00\n",
                                           "    90.0    0.00    4.00    8.00\n    90.0    0.00    4.00    8.00\n"),
         "line 21: the frequency block of line 12 holds 7 pattern rows, its DAZI and ZEN1 / ZEN2 / DZEN give 6",
         "pcv lost"},
        // a grid or a code that reads as something else: the pattern or a
        // block was left out, or values past the grid ignored, in silence
        {"zenith grid deleted", replace_once(base, "     0.0  10.0   5.0                                        ZEN1 / ZEN2 / DZEN  \n", ""),
         "line 11: the antenna entry of line 6 has no ZEN1 / ZEN2 / DZEN line before its first frequency",
         "has no ZEN1 / ZEN2 / DZEN line"},
        {"zenith step zero", replace_once(base, "     0.0  10.0   5.0", "     0.0  10.0   0.0"),
         "line 9: ZEN1 / ZEN2 / DZEN of 0 10 0 is no grid", "is no grid"},
        {"zenith end short of the rows", replace_once(base, "     0.0  10.0   5.0", "     0.0   5.0   5.0"),
         "line 14: pcv grid row 1 of frequency G01 holds more than the 2 values its ZEN1 / ZEN2 / DZEN (line 9) give",
         "holds more than the 2 values"},
        {"zenith end past the rows", replace_once(base, "     0.0  10.0   5.0", "     0.0  15.0   5.0"),
         "line 14: pcv grid row 1 of frequency G01 damaged, value 4 of its 4 is missing or not a number (the 4 its "
         "ZEN1 / ZEN2 / DZEN at line 9 give)",
         "(the 4 its ZEN1 / ZEN2 / DZEN at line 9 give)"},
        {"offsets deleted", replace_once(base, "      1.50      2.50     70.00                              NORTH / EAST / UP   \n", ""),
         "line 28: the frequency block of line 21 has no NORTH / EAST / UP line", "has no NORTH / EAST / UP line"},
        {"frequency code garbled",
         replace_once(base, "   G02                                                      START",
                      "   G0x                                                      START"),
         "line 21: the frequency code \"   G0x    \" of START OF FREQUENCY is not a system letter and two digits",
         "is not a system letter and two digits"},
        // a digit of the code changed: read as a frequency the engine does
        // not use, the antenna was taken without its L2 calibration
        {"frequency code another digit",
         replace_once(base, "   G02                                                      START",
                      "   G12                                                      START"),
         "line 21: the frequency code G12 of START OF FREQUENCY is no frequency of its system",
         "is no frequency of its system"},
        // one offset in another unit, within each value's range
        {"east offset far from the others", replace_once(base, "      1.50      2.50     70.00", "      1.50     20.00     70.00"),
         "line 22: the east offset of frequency G02 lies 18.00 mm from that of line 13", "lies 18.00 mm"},
        {"ups far apart", replace_once(base, "      1.00      2.00     60.00", "      1.00      2.00    160.00"),
         "line 22: the up offset of frequency G02 is 90.00 mm from that of frequency G01 (line 13)", "90.00 mm"},
        {"one up in metres", replace_once(base, "      5.00      6.00     90.00", "      5.00      6.00      0.09"),
         "line 40: the up offset 0.09 mm is under 1 mm while that of line 31 is 80 mm: it is written in metres",
         "it is written in metres"},
        // cut: inside the header, or inside another entry than the one looked for
        {"cut in the header", base.substr(0, base.find("END OF HEADER") - 60),
         "the file ends inside its header (no END OF HEADER): cut short", "cut short"},
        {"cut before the entry",
         replace_once(base, "TESTANT1        NONE                                        TYPE",
                      "TESTANT2        NONE                                        TYPE")
             .substr(0, base.find("   G02                                                      START OF FREQUENCY")),
         "line 20: the file ends inside the antenna entry of line 5 (no END OF ANTENNA): cut short", "cut short"},
        {"no entry",
         replace_once(base, "TESTANT1        NONE                                        TYPE",
                      "TESTANT2        NONE                                        TYPE"),
         "no definition for antenna in atxfile", "no definition for antenna in atxfile"},
    };
    // Each case goes through the same receiver load; what differs is the file. The damage has to
    // lead to a result of 0 with a message, never to a partly filled record that is reported as
    // loaded.
    for (const auto& c : cases) {
        use_atx(c.text);
        double recoff[7][4][3];
        testing::internal::CaptureStdout();
        EXPECT_EQ(load_receiver(recoff), 0) << c.name;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.console), std::string::npos) << c.name << ": " << out;
        std::string tr = traced();
        EXPECT_NE(tr.find(c.traceText), std::string::npos) << c.name << ": " << tr;
        // Trace messages carry the name of the reading function, which is how they can be traced
        // back to it.
        EXPECT_NE(tr.find("[m_rdatx,"), std::string::npos) << c.name;
    }

    // A missing tables entry or file.
    auto& ft = settings_rw().file_table;
    // Two different failures: a table entry whose file is absent, and below, no table entry at
    // all. Both return 0 here, each with its own message.
    ft["antpcv"] = dir.str() + "/absent.atx";
    double recoff[7][4][3];
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_receiver(recoff), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("can't access to antpcv file"), std::string::npos);
    ft.erase("antpcv");
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_receiver(recoff), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("item = antpcv,file_table not exist key item"),
              std::string::npos);

    // A satellite's offsets in metres: 1.5 m read as 1.5 mm.
    use_atx(replace_once(replace_once(base, "    394.00      0.00   1500.00", "      0.39      0.00      1.50"),
                         "    394.00      0.00   1600.00", "      0.39      0.00      1.60"));
    // For satellites the limit is 5 mm instead of the receiver's 1 mm. Both blocks are changed,
    // and the largest value left, 1.60, is under the limit, so the entry is refused as written in
    // metres.
    double satoff[4][3] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(sat->m_getAnt("G01", kCount, kFreq, 57023.0, 57024.0, "BLOCK IIF", "G01", satoff, nullptr, configured()),
              0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("line 58: every NORTH / EAST / UP offset of the satellite antenna is under 5 mm (the largest "
                       "1.6): they are written in metres"),
              std::string::npos)
        << out;
}

// A record given twice in an entry the run does not read (here a
// satellite's, while the receiver's is looked up) was taken in silence by
// whichever run reads it next: every entry's structure is checked.
TEST_F(AntatxTest, RecordTwiceInAnEntryTheRunDoesNotReadIsRefused) {
    const std::string base = read_file(fixture("small.atx"));
    // Builds a line in the file's layout: the body padded to 60 columns, then the label. The
    // spaces at the end of the labels count, because the results are searched for in the fixture
    // as exact text.
    auto label = [](std::string body, const char* l) {
        body.resize(60, ' ');
        return body + l + "\n";
    };
    const std::string neu = label("    394.00      0.00   1500.00", "NORTH / EAST / UP   ");
    const std::string row = "   NOAZI    1.00    2.00    4.00\n";
    const std::string dazi = label("     0.0", "DAZI                ");
    // In this test the name sat means this search text and hides the fixture's satellite record.
    const std::string sat = "BLOCK IIF           G01                 G063";
    // the satellite entry of line 49: DAZI at 52, its G01 block at 57 (offsets 58, row 59, end 60)
    const size_t at = base.find(sat);
    ASSERT_NE(at, std::string::npos);
    // Inserts text right after the first copy of a line found from the satellite entry onwards.
    // The search starts there because the same line may also stand in the receiver entry before
    // it.
    auto after = [&](const std::string& line, const std::string& extra) {
        const size_t p = base.find(line, at);
        return base.substr(0, p + line.size()) + extra + base.substr(p + line.size());
    };
    // The last two cases damage the header instead of the satellite entry, and both repeat a line
    // with a different value.
    struct {
        const char* what;
        std::string text;
        const char* says;
    } cases[] = {
        {"offsets twice, the up other", after(neu, label("    394.00      0.00   1510.00", "NORTH / EAST / UP   ")),
         "line 59: NORTH / EAST / UP a second time in the frequency block of line 57 (first at line 58)"},
        {"a pattern row twice, a value other", after(row, "   NOAZI   10.00    2.00    4.00\n"),
         "line 61: the frequency block of line 57 holds 2 pattern rows, its DAZI (line 52) gives 1: a row given twice"},
        {"a block's end given again after the next block's start",
         after(label("   G02", "START OF FREQUENCY  "), label("   G01", "END OF FREQUENCY    ")),
         "line 63: NORTH / EAST / UP outside a frequency block of the antenna entry of line 49"},
        {"the azimuth step twice", after(dazi, label("     5.0", "DAZI                ")),
         "line 53: DAZI a second time in the antenna entry of line 49 (first at line 52)"},
        // the header's value lines: the last of two was taken in silence
        {"the version line twice, the version other", label("    14.0            M", "ANTEX VERSION / SYST") + base,
         "line 2: the header line ANTEX VERSION / SYST a second time with other values (first at line 1)"},
        {"the calibration type twice, the type other",
         std::string(base).insert(base.find("\nA ") + 1, label("R", "PCV TYPE / REFANT   ")),
         "line 3: the header line PCV TYPE / REFANT a second time with other values (first at line 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        use_atx(c.text);
        double recoff[7][4][3];
        testing::internal::CaptureStdout();
        // The receiver's own entry is intact in all the cases; the load is refused because of a
        // record elsewhere in the file.
        EXPECT_EQ(load_receiver(recoff), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }

    // an azimuth row given twice in another receiver's entry (a copy of the
    // first's, lines 5-48, after the file's last line): named at the copy
    const long last = std::count(base.begin(), base.end(), '\n');
    const size_t from = base.find("                                                            START OF ANTENNA");
    const size_t to = base.find("END OF ANTENNA", from);
    // Takes the entry up to and including the line break after its end label. The new type name
    // keeps it from being the entry looked up.
    std::string other = replace_once(base.substr(from, base.find('\n', to) + 1 - from), "TESTANT1", "TESTANT2");
    other = replace_once(other, "    90.0    0.00    4.00    8.00\n",
                         "    90.0    0.00    4.00    8.00\n    90.0    0.00    4.00    8.00\n");
    use_atx(base + other);
    double recoff[7][4][3];
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_receiver(recoff), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("line " + std::to_string(last + 13) + ": a pattern row of the frequency block of line " +
                       std::to_string(last + 8) + " stands where the row of azimuth 180 does (DAZI 90, line " +
                       std::to_string(last + 4) + ")"),
              std::string::npos)
        << out;
}

TEST_F(AntatxTest, LongLinesAndFrequenciesOutsideTheListAreHarmless) {
    std::string base = read_file(fixture("small.atx"));
    // A line of more than 3000 characters where a short one stood must neither overrun the
    // reader's line storage nor shift the lines after it.
    std::string text = replace_once(base, "TESTANT1                                                    SINEX CODE",
                                    std::string(3000, 'C') + "COMMENT");
    // A block whose code the lists lack (GPS L5) and one the engine does not know.
    std::string g05 =
        "   G05                                                      START OF FREQUENCY\n"
        "      9.00      9.00      9.00                              NORTH / EAST / UP\n"
        "   NOAZI    9.00    9.00    9.00\n"
        "   G05                                                      END OF FREQUENCY\n"
        "   S99                                                      START OF FREQUENCY\n"
        "   NOAZI    9.00    9.00    9.00\n"
        "   S99                                                      END OF FREQUENCY\n";
    // The announced count has to grow with the two added blocks, 4 + 2 = 6; a mismatch would be
    // refused before the point of this test is reached.
    text = replace_once(text, "     4                                                      #",
                        "     6                                                      #");
    // The added blocks go before G01, so the reader has to skip them and still find the right
    // block afterwards.
    text = replace_once(text, "   G01                                                      START",
                        g05 +
                            "   G01"
                            "                                                      START");
    use_atx(text);
    // GPS has two slots here, which leaves L5 out, and the other systems have none.
    const int counts[7] = {2, 0, 0, 0, 0, 0, 0};
    double recoff[7][4][3];
    ASSERT_EQ(rec->m_getAnt("SITE", counts, kFreq, 58849.0, 58850.0, kRecType, "", nullptr, recoff), 1);
    EXPECT_STREQ(rec->freq[G][0], "G01");
    EXPECT_STREQ(rec->freq[G][2], "");
    // The skipped G05 block has offsets of 9 mm; a zero in slot 2 shows that they were not stored.
    EXPECT_EQ(rec->pco[G][2][0], 0.0);
}

// A full-size receiver grid: 74 rows (DAZI 5) and 30 columns, value
// 100 x row + column in millimetres.
std::string full_grid_entry(int rowsWritten) {
    // Text padded to 60 columns and a label padded to 20: one 80-column line.
    auto lab = [](const std::string& text, const char* label) {
        char b[128];
        std::snprintf(b, sizeof(b), "%-60s%-20s\n", text.c_str(), label);
        return std::string(b);
    };
    // ZEN 0 to 87 by 3 gives 30 columns, the largest number the record takes. Offsets of exactly 0
    // load here, although small nonzero ones are refused as metres in the failure cases above.
    std::string s = lab("     1.4            M", "ANTEX VERSION / SYST") + lab("A", "PCV TYPE / REFANT") +
                    lab("", "END OF HEADER") + lab("", "START OF ANTENNA") +
                    lab("BIGANT          NONE", "TYPE / SERIAL NO") + lab("     5.0", "DAZI") +
                    lab("     0.0  87.0   3.0", "ZEN1 / ZEN2 / DZEN") + lab("     1", "# OF FREQUENCIES") +
                    lab("   G01", "START OF FREQUENCY") + lab("      0.00      0.00      0.00", "NORTH / EAST / UP");
    // Row 0 is NOAZI and row r is azimuth (r - 1) x 5, so the last of the 74 rows, number 73, is
    // azimuth 360. Fewer rows give an entry that is intact apart from its missing end of the grid.
    for (int r = 0; r < rowsWritten; ++r) {
        char head[16];
        if (r == 0)
            std::snprintf(head, sizeof(head), "   NOAZI");
        else
            std::snprintf(head, sizeof(head), "%8.1f", (r - 1) * 5.0);
        // Head and values are each eight characters wide, so the columns line up with the fields
        // the reader expects.
        std::string line = head;
        for (int c = 0; c < 30; ++c) {
            char v[16];
            // (100 r + c) / 200 mm: row and column read off a value, within
            // what a pattern can be
            std::snprintf(v, sizeof(v), "%8.3f", (100.0 * r + c) / 200.0);
            line += v;
        }
        s += line + "\n";
    }
    return s + lab("   G01", "END OF FREQUENCY") + lab("", "END OF ANTENNA");
}

TEST_F(AntatxTest, FullGridEdgesUseTheLastRowAndColumn) {
    const int counts[7] = {1, 0, 0, 0, 0, 0, 0};
    double recoff[7][4][3];
    // One row short: azimuth 360 is missing, and the entry is refused rather than filled up.
    use_atx(full_grid_entry(73));
    testing::internal::CaptureStdout();
    EXPECT_EQ(rec->m_getAnt("SITE", counts, kFreq, 58849.0, 58850.0, "BIGANT", "", nullptr, recoff), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("pcv lost"), std::string::npos);

    use_atx(full_grid_entry(74));
    ASSERT_EQ(rec->m_getAnt("SITE", counts, kFreq, 58849.0, 58850.0, "BIGANT", "", nullptr, recoff), 1);
    struct Case {
        double zen, az;
        double want;  // mm
    };
    // The values read as 100 x row + column. Zenith 85.5 is column 28.5 and azimuth 357.5 is row
    // 72.5, so 7250 + 28.5 = 7278.5. Zenith 89 is held at the last column, 29. Azimuth 360 uses
    // its own row, 73, giving 7329, while 720 wraps to azimuth 0 in row 1, giving 129.
    const Case cases[] = {
        {89.0, 360.0, 7329.0},                         // clamped zenith and azimuth 360: last column and row
        {87.0, 0.0, 129.0},    {85.5, 357.5, 7278.5},  // inside the grid: bilinear
        {1.5, 2.5, 150.5},     {90.0, 720.0, 129.0},   // 720 is 0
    };
    for (const auto& c : cases) {
        double out[7][4];
        Antatx::s_getAntPcv(*rec, *sat, c.zen * kD2R, c.az * kD2R, 0.0, out, counts);
        // Undoes the division by 200 used in writing the file and turns millimetres into metres.
        // The satellite record was not loaded, so it adds nothing.
        EXPECT_NEAR(out[G][0], c.want / 200.0 * 1e-3, 1e-12) << c.zen << " " << c.az;
    }
}

// Copies, moves and assignments carry every value of the grids (the storage
// copies only the pages that hold values), stay independent of the source,
// and an antenna without variations holds no storage at all.
TEST_F(AntatxTest, CopiesCarryTheGridsAndEmptyAntennasHoldNone) {
    const int counts[7] = {1, 0, 0, 0, 0, 0, 0};
    double recoff[7][4][3];
    use_atx(full_grid_entry(74));
    ASSERT_EQ(rec->m_getAnt("SITE", counts, kFreq, 58849.0, 58850.0, "BIGANT", "", nullptr, recoff), 1);
    double satoff[4][3];
    // The table entry is switched between the two loads: the receiver has the full grid and the
    // satellite comes from the small fixture.
    settings_rw().file_table["antpcv"] = fixture("small.atx");
    ASSERT_EQ(sat->m_getAnt("G01", kCount, kFreq, 57023.0, 57024.0, "BLOCK IIF", "G01", satoff, nullptr, configured()),
              1);

    // Compares a pair of records with rec and sat themselves, so it has to be called while those
    // two are unchanged. The comparison is byte by byte, not within a tolerance, because a copy
    // must give the very same numbers.
    auto same_everywhere = [&](const Antatx& r, const Antatx& s, const char* what) {
        // The steps of 2.75 and 7.25 degrees rarely hit a grid node, so neighbouring values take
        // part in most of the results.
        for (double zen = 0.0; zen <= 90.0; zen += 2.75)
            for (double az = 0.0; az < 360.0; az += 7.25) {
                double want[7][4], got[7][4];
                Antatx::s_getAntPcv(*rec, *sat, zen * kD2R, az * kD2R, zen / 7.0 * kD2R, want, kCount);
                Antatx::s_getAntPcv(r, s, zen * kD2R, az * kD2R, zen / 7.0 * kD2R, got, kCount);
                ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << what << " zen " << zen << " az " << az;
            }
        // The interpolation reads just some of the stored values; this compares the complete GPS
        // block, unused rows and columns included.
        EXPECT_EQ(std::memcmp(&r.pcv[G], &rec->pcv[G], sizeof(Antatx::PcvGrid::Slots)), 0) << what;
        EXPECT_EQ(std::memcmp(&s.pcv[G], &sat->pcv[G], sizeof(Antatx::PcvGrid::Slots)), 0) << what;
    };
    const Antatx recCopy(*rec), satCopy(*sat);
    same_everywhere(recCopy, satCopy, "copy");
    std::vector<Antatx> grown;  // moves on every growth
    // Even positions hold the receiver and odd ones the satellite, which is why 8 and 7 are picked
    // below.
    for (int i = 0; i < 9; ++i) grown.push_back(i % 2 ? *sat : *rec);
    same_everywhere(grown[8], grown[7], "moved");
    Antatx assigned;
    assigned = grown[0];
    same_everywhere(assigned, satCopy, "assigned");

    // A changed or reset source leaves its copies as they were.
    rec->pcv[G][0][3][5] += 1.0;
    // From here on the two originals differ from their copies, so the comparison above can no
    // longer be used.
    sat->m_resetMem();
    EXPECT_EQ(recCopy.pcv[G][0][3][5] + 1.0, rec->pcv[G][0][3][5]);
    EXPECT_NEAR(satCopy.pcv[G][1][0][2], 0.009, 1e-15);
    // A reset gives the storage back, and reading a grid without storage yields zeros instead of
    // failing.
    EXPECT_FALSE(sat->pcv.allocated());
    EXPECT_EQ(sat->pcv[G][1][0][2], 0.0);

    const Antatx none;
    EXPECT_FALSE(none.pcv.allocated());
    // Copying an empty record must not create storage either.
    EXPECT_FALSE(Antatx(none).pcv.allocated());
    double out[7][4];
    Antatx::s_getAntPcv(none, none, 0.3, 1.0, 0.1, out, kCount);
    for (auto& r : out)
        for (double v : r) EXPECT_EQ(v, 0.0);
}

TEST_F(AntatxTest, SatelliteInformationRecords) {
    struct Case {
        const char* prn;
        double mjd;
        int ok;
        const char* block;
        double real;
        int channel;
        const char* cospar;
        const char* svn;
        double slr0;
    };
    // G01 has two records, for different satellites at different times, so the date decides the
    // block type and SVN. The international number is rewritten: 2009-043A becomes 0904301, two
    // digits of the year, the launch number, and the letter as 01 for A; C gives 03, as in 0000703
    // for 2000-007C.
    const Case cases[] = {
        {"G01", 57023.5, 1, "BLOCK IIF", 1633.0, 0, "1103601", "063", 0.0123},
        {"G01", 59025.5, 1, "BLOCK III-A", 2161.0, 0, "2000101", "077", 0.1},
        {"G05", 59025.5, 1, "BLOCK IIR-M", 1608.0, 0, "0904301", "050", 0.0},
        {"R09", 59025.5, 1, "GLONASS-K1", 935.0, -2, "9901202", "702", 0.0},
        {"R10", 59025.5, 1, "GLONASS-M", 1415.0, -7, "0000703", "721", 0.0},
        {"C06", 59025.5, 1, "BDS 2~IGSO", 1200.0, 0, "1003601", "017", 0.0},
        {"E01", 59025.5, 1, "GALILEO-2", 1500.0, 0, "1603002", "210", 0.01 * -1},
        {"G01", 55758.0, 0, "", 0, 0, "", "", 0},  // window start is exclusive
        {"G09", 59025.5, 0, "", 0, 0, "", "", 0},
    };
    for (const auto& c : cases) {
        char block[64] = "", cospar[32] = "", svn[32] = "";
        // Start values that no case expects, here and for the channel, show an output that was not
        // written.
        double real = -1, slr[3] = {-1, -1, -1};
        int ch = 99;
        testing::internal::CaptureStdout();
        int ok = Antatx::s_rdSvnav(c.prn, c.mjd, block, &real, &ch, slr, cospar, svn);
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, c.ok) << c.prn << " " << c.mjd;
        if (!ok) {
            EXPECT_NE(out.find("satellite not found in svnav file"), std::string::npos) << out;
            EXPECT_NE(traced().find("[s_rdSvnav,"), std::string::npos);
            // The outputs are compared only for a record that was found.
            continue;
        }
        EXPECT_STREQ(block, c.block) << c.prn;
        EXPECT_EQ(real, c.real) << c.prn;
        EXPECT_EQ(ch, c.channel) << c.prn;
        EXPECT_STREQ(cospar, c.cospar) << c.prn;
        EXPECT_STREQ(svn, c.svn) << c.prn;
        EXPECT_NEAR(slr[0], c.slr0, 1e-12) << c.prn;
    }
    double real, slr[3];
    int ch;
    char block[64], cospar[32], svn[32];
    // The loop checks the first reflector component alone; the other two are checked here for one
    // record.
    ASSERT_EQ(Antatx::s_rdSvnav("G01", 57023.5, block, &real, &ch, slr, cospar, svn), 1);
    EXPECT_NEAR(slr[1], -0.0045, 1e-12);
    EXPECT_NEAR(slr[2], 0.5678, 1e-12);
}

// G05's satellite-table record on 2020-06-25 read from a table of text at
// path; what the reader printed.
std::string read_g05(const std::string& path, const std::string& text, int ok, const std::string& name, double* real) {
    // The stream is a temporary and closes at the end of this line, so the table is complete when
    // it is read. The settings keep pointing to it until the next change or TearDown.
    std::ofstream(path) << text;
    settings_rw().file_table["satnav"] = path;
    char block[64] = "", cospar[32] = "", svn[32] = "";
    double slr[3];
    int ch = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Antatx::s_rdSvnav("G05", 59025.5, block, real, &ch, slr, cospar, svn), ok) << name;
    return testing::internal::GetCapturedStdout();
}

// The satellite's line damaged, for other days, its id with a letter, or
// given twice saying otherwise: named with its line (the first of two was
// taken in silence, the others were "not found" naming no line).
TEST_F(AntatxTest, SatelliteInformationLineThatIsNotTakenIsNamed) {
    const std::string table = read_file(fixture("satinfo.txt"));
    const std::string g05 = "G05  050  BLOCK IIR-M           2009-043A  2009-08-17 00:00:00                       1608.0     0\n";
    // The cases edit this exact line; if the fixture's text changes, the test stops here and does
    // not run with tables that were never damaged.
    ASSERT_NE(table.find(g05), std::string::npos);
    // Puts other text in place of the satellite's line and leaves the rest of the table alone.
    auto with = [&](const std::string& line) { return replace_once(table, g05, line); };
    // The line is number 10 of the table, so a repeated one is 11. A second line that says the
    // same is accepted; one that differs is refused, as nothing tells which of the two holds.
    struct Case {
        const char* name;
        std::string text;
        int ok;
        const char* said;
    } cases[] = {
        {"id with a letter", with("G0x" + g05.substr(3)), 0, "line = 10,holds no satellite id (\"G0x\")"},
        {"cut short", with(g05.substr(0, 30) + "\n"), 0, "line = 10,the satellite's line does not read"},
        {"for other days", with(replace_once(g05, "2009-08-17", "2029-08-17")), 0,
         "line = 10,the satellite's line is for other days than the run's"},
        {"twice, the second otherwise", with(g05 + replace_once(g05, "1608.0", "1609.0")), 0,
         "line = 11,a second line of the satellite for the day (the first at line 10), which holds is not known"},
        {"twice alike", with(g05 + g05), 1, ""},
        {"its start in month 13", with(replace_once(g05, "2009-08-17", "2009-13-17")), 0,
         "line = 10,the satellite's line does not read"},
        {"twice, the first one column wider", with(replace_once(g05, "2009-08-17", "2009-08-170") + g05), 0,
         "line = 10,a line of the satellite that does not read (the one taken at line 11)"},
    };
    for (const auto& c : cases) {
        // The position of the case in the array gives the file its name, so each case has its own
        // table and the message can be matched with the path.
        const std::string p = dir.str() + "/satinfo-" + std::to_string(&c - cases) + ".txt";
        double real = -1;
        const std::string out = read_g05(p, c.text, c.ok, c.name, &real);
        if (c.ok) {
            EXPECT_EQ(real, 1608.0) << c.name;
            continue;
        }
        EXPECT_NE(out.find("cprn = G05,file = " + p + "," + c.said), std::string::npos) << c.name << "\n" << out;
    }
}

// A GLONASS satellite's frequency number outside the system's -7 to +6 (or
// missing) gives every phase of it a wrong wavelength: refused with its line
// (9 was taken, and the satellite's ambiguities deleted epoch after epoch).
TEST_F(AntatxTest, GlonassFrequencyNumberOutsideItsRangeIsRefused) {
    const std::string table = read_file(fixture("satinfo.txt"));
    const std::string r10 = "R10  721  GLONASS-M             2000-007C  2007-12-25 00:00:00                       1415.0    -7\n";
    ASSERT_NE(table.find(r10), std::string::npos);
    // frq is the last field as it stands in the file, six columns wide, or nothing for a missing
    // one. The limits themselves, -7 and 6, are accepted, and their neighbours -8 and 7 are
    // refused.
    struct Case {
        const char* frq;
        int ok;
        const char* said;
    } cases[] = {
        {"    -7", 1, ""},
        {"     6", 1, ""},
        {"     9", 0, "line = 12,the GLONASS frequency number 9 is none a satellite has (-7 to +6)"},
        {"    -8", 0, "line = 12,the GLONASS frequency number -8 is none a satellite has (-7 to +6)"},
        {"     7", 0, "line = 12,the GLONASS frequency number 7 is none a satellite has (-7 to +6)"},
        {"", 0, "line = 12,the GLONASS frequency number (missing) is none a satellite has (-7 to +6)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frq);
        const std::string p = dir.str() + "/satinfo-frq-" + std::to_string(&c - cases) + ".txt";
        // Drops the last seven characters, the six of the field and the line break, and puts the
        // new field and a line break in their place.
        std::ofstream(p) << replace_once(table, r10, r10.substr(0, r10.size() - 7) + c.frq + "\n");
        settings_rw().file_table["satnav"] = p;
        char block[64] = "", cospar[32] = "", svn[32] = "";
        double real = 0, slr[3];
        int ch = 99;
        testing::internal::CaptureStdout();
        EXPECT_EQ(Antatx::s_rdSvnav("R10", 59025.5, block, &real, &ch, slr, cospar, svn), c.ok);
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.ok) {
            EXPECT_EQ(ch, std::atoi(c.frq));
            continue;
        }
        EXPECT_NE(out.find("cprn = R10,file = " + p + "," + c.said), std::string::npos) << out;
    }
}

// The file's shape damaged (a part marker that reads otherwise, a header line
// lost or moved so a satellite's line stands among them, +PART 2 first) and
// another satellite's line damaged or given again otherwise: the line is named.
// The satellite's line taken as a header line was "not found", naming no line;
// the others were taken in silence.
TEST_F(AntatxTest, SatelliteInformationShapeAndOtherSatellitesLinesAreNamed) {
    const std::string table = read_file(fixture("satinfo.txt"));
    const std::string part1 = "+PART 1 satellites\n", comment = "comment line 5\n";
    const std::string g05 = "G05  050  BLOCK IIR-M           2009-043A  2009-08-17 00:00:00                       1608.0     0\n";
    ASSERT_NE(table.find(g05), std::string::npos);
    // Cuts the satellite's line out of the table with its line break, so it can be doubled or
    // replaced as a whole.
    const std::string r10 = table.substr(table.find("R10 "), table.find('\n', table.find("R10 ")) + 1 - table.find("R10 "));
    ASSERT_NE(table.find(part1), std::string::npos);
    ASSERT_NE(table.find(r10), std::string::npos);
    struct Case {
        const char* name;
        std::string text;
        int ok;
        const char* said;
    } cases[] = {
        {"marker slipped", replace_once(table, part1, "+PART10 satellites\n"), 0,
         "line = 2,a part marker that reads neither +PART 1 nor +PART 2"},
        {"marker with a letter", replace_once(table, part1, "+PART x satellites\n"), 0,
         "line = 2,a part marker that reads neither"},
        {"marker given again otherwise", replace_once(table, part1, "+PART10 satellites\n" + part1), 0,
         "line = 2,a part marker that reads neither"},
        {"second part first", replace_once(table, part1, "+PART 2 satellites\n"), 0,
         "line = 2,+PART 2 stands before the satellites' part"},
        {"header line lost", replace_once(table, comment, ""), 0,
         "line = 7,a satellite's line where the five header lines after +PART 1 (line 2) stand"},
        {"header line moved after the first satellite",
         replace_once(replace_once(table, comment, ""), "2019-12-31 23:59:59  1633.0     0\n",
                      "2019-12-31 23:59:59  1633.0     0\n" + comment),
         0, "line = 7,a satellite's line where the five header lines"},
        {"another satellite's line given again otherwise",
         replace_once(table, r10, replace_once(r10, "1415.0", "1416.0") + r10), 1,
         "line = 13,satellite = R10,a second line of the satellite for a time the line 12 holds"},
        {"another satellite's line damaged", replace_once(table, r10, replace_once(r10, "2007-12-25", "2007-19-25")),
         1, "line = 12,satellite = R10,the satellite's line does not read: left out"},
        // a year written over its lead blank reads as year 990
        {"the satellite's launch with digits slipped in", replace_once(table, "         2009-043A", "      2009000-043A"), 0,
         "line = 10,the satellite's line does not read"},
        {"the satellite's end before its start",
         replace_once(table, g05, replace_once(g05, "00:00:00" + std::string(21, ' '), "00:00:00 20990-12-31 00:00:00") +
                                      g05),
         0, "line = 10,a line of the satellite that does not read (the one taken at line 11)"},
        {"intact", table, 1, ""},
    };
    for (const auto& c : cases) {
        const std::string p = dir.str() + "/satshape-" + std::to_string(&c - cases) + ".txt";
        double real = -1;
        const std::string out = read_g05(p, c.text, c.ok, c.name, &real);
        // For the intact table the expected text is empty and this holds for any output; that case
        // is checked by the value below.
        EXPECT_NE(out.find(c.said), std::string::npos) << c.name << "\n" << out;
        if (c.ok) EXPECT_EQ(real, 1608.0) << c.name;
        if (c.ok && *c.said) EXPECT_NE(out.find("file = " + p + ","), std::string::npos) << c.name << "\n" << out;
    }
}

TEST_F(AntatxTest, FixedColumnPreparation) {
    struct Case {
        const char* line;
        const char* fmt;
        const char* want;
    };
    // The format's widths cut the line into fields and each kind is treated in its own way. A
    // blank inside a text field becomes a tilde. A number is filled with zeros from the left, with
    // the sign moved to the front: "  -5" becomes "-005". Two adjoining fields " 1.5" and " 2.0"
    // become "01.502.0", so that a later scan by width does not lose columns to skipped blanks.
    const Case cases[] = {
        {"AB CD  12", "%5s%*2c%2d", "AB~CD  12"},
        {"A B C  12", "%5s%*2c%2d", "A~B~C  12"},
        {"  -5x", "%4d%*c", "-005x"},
        {"    x", "%4d%*c", "0000x"},
        {" 1.5 2.0", "%4lf%4f", "01.502.0"},
        {"ab   cd", "%2s%3c%2s", "ab  "},  // a blank %c field ends the line at its last column
    };
    for (const auto& c : cases) {
        // Both arguments are copied into writable arrays, as the function changes the line in
        // place and takes the format as a plain character array.
        char line[64];
        std::snprintf(line, sizeof(line), "%s", c.line);
        char fmt[64];
        std::snprintf(fmt, sizeof(fmt), "%s", c.fmt);
        Antatx::s_checkdata(line, fmt);
        EXPECT_STREQ(line, c.want) << c.line << " | " << c.fmt;
        EXPECT_STREQ(fmt, c.fmt) << "the format is left as it was";
    }
    // While this object lives, a fatal error is thrown as FatalExit instead of ending the program,
    // which allows the test to look at the message.
    felmar::ScopedFatalThrow guard;
    char line[] = "abc";
    // A text field without a width leaves the column positions unknown, so the format is refused.
    char fmt[] = "%s";
    testing::internal::CaptureStdout();
    EXPECT_THROW(Antatx::s_checkdata(line, fmt), felmar::FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "***ERROR(checkdata): please make clear the length of the format s!"),
              std::string::npos);
}

TEST_F(AntatxTest, AntennaNameTable) {
    struct Case {
        const char* type;
        int ok;
        const char* want;
    };
    // An alias takes the name of the MAIN line above it, so two aliases of the same block give the
    // same result.
    const Case cases[] = {
        {"TESTALIAS", 1, "TESTANT1        NONE"}, {"TESTOLD", 1, "TESTANT1        NONE"},
        {"OTHERANT", 1, "OTHERANT        SCIS"},  // a MAIN line returns its own body
        {"OTHER-OLD", 1, "OTHERANT        SCIS"}, {"UNKNOWN", 0, ""},
    };
    for (const auto& c : cases) {
        // Starts empty, which shows that an unknown type leaves the caller's name alone.
        char name[64] = "";
        testing::internal::CaptureStdout();
        int ok = Antatx::s_antnam("ABCD", c.type, name);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.ok) << c.type;
        EXPECT_STREQ(name, c.want) << c.type;
        if (!ok) {
            EXPECT_NE(out.find("anttyp = UNKNOWN,sitname = ABCD,antenna unknown: no line of the antenna-names file " +
                               fixture("antnames.txt") + " holds the type 'UNKNOWN' that the station table gives"),
                      std::string::npos)
                << out;
            EXPECT_NE(traced().find("[s_antnam,"), std::string::npos);
        }
    }
}

// An alias before any MAIN line (the MAIN line lost, or swapped with the
// alias after it) names no antenna: once the empty name was taken.
TEST_F(AntatxTest, AntennaNameAliasBeforeAnyMainLineIsRefused) {
    for (const auto& [name, text] :
         {std::pair<std::string, std::string>{"main_lost", "     ASH701945E_M    SCIS\n"},
          {"swapped", "     ASH701945E_M    SCIS\nMAIN ASH701945E_M    SCIS\n"}}) {
        SCOPED_TRACE(name);
        const std::string p = dir.str() + "/" + name + ".txt";
        std::ofstream(p) << text;
        settings_rw().file_table["antnam"] = p;
        char got[64] = "";
        testing::internal::CaptureStdout();
        EXPECT_EQ(Antatx::s_antnam("ESBC", "ASH701945E_M    SCIS", got), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("file = " + p + ",line = 1,anttyp = ASH701945E_M    SCIS,sitename = ESBC,an alias line "
                           "before any MAIN line"),
                  std::string::npos)
            << out;
    }
}

// A file saved by an editor that starts it with a byte-order mark, or ends
// its lines with CR LF: its first MAIN line was read as another name.
TEST_F(AntatxTest, AntennaNameTableOfAnEditorsFile) {
    const std::string plain = "MAIN ASH701945E_M    SCIS\n     ASH701945E_M    SCIS\n";
    // The same table with each line break written as CR LF; the text is otherwise unchanged, so
    // both forms must give one answer.
    std::string crlf;
    for (char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"bom", "\xEF\xBB\xBF" + plain},
                                     {"crlf", crlf}, {"bom_crlf", "\xEF\xBB\xBF" + crlf}}) {
        SCOPED_TRACE(name);
        const std::string p = dir.str() + "/" + name + ".txt";
        // Binary mode keeps the bytes as they are; in text mode a platform may turn the line feed
        // into another sequence.
        std::ofstream(p, std::ios::binary) << text;
        settings_rw().file_table["antnam"] = p;
        char got[64] = "";
        testing::internal::CaptureStdout();
        EXPECT_EQ(Antatx::s_antnam("ESBC", "ASH701945E_M    SCIS", got), 1);
        testing::internal::GetCapturedStdout();
        // An exact comparison, so a carriage return left at the end of the name would show.
        EXPECT_STREQ(got, "ASH701945E_M    SCIS");
    }
}

TEST_F(AntatxTest, MissingTablesEntriesAreFatal) {
    // A missing table entry is fatal for these two functions, unlike for the antenna reader, which
    // returns 0. The guard turns the exit into an exception.
    felmar::ScopedFatalThrow guard;
    auto& ft = settings_rw().file_table;
    ft.erase("satnav");
    ft.erase("antnam");
    char b[64], c[32], s[32], n[64];
    double r, slr[3];
    int ch;
    testing::internal::CaptureStdout();
    EXPECT_THROW(Antatx::s_rdSvnav("G01", 57023.5, b, &r, &ch, slr, c, s), felmar::FatalExit);
    EXPECT_THROW(Antatx::s_antnam("ABCD", "TESTALIAS", n), felmar::FatalExit);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("item = satnav,file_table not exist key item"), std::string::npos) << out;
    EXPECT_NE(out.find("item = antnam,file_table not exist key item"), std::string::npos) << out;

    // Now the entries exist but their file does not: the functions return 0 and execution goes on.
    ft["satnav"] = dir.str() + "/none.txt";
    ft["antnam"] = dir.str() + "/none.txt";
    testing::internal::CaptureStdout();
    EXPECT_EQ(Antatx::s_rdSvnav("G01", 57023.5, b, &r, &ch, slr, c, s), 0);
    EXPECT_EQ(Antatx::s_antnam("ABCD", "TESTALIAS", n), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(",key = satnav,named in "), std::string::npos) << out;
    EXPECT_NE(out.find("can't accsss satnav file"), std::string::npos) << out;
    EXPECT_NE(out.find("can't access antnam file"), std::string::npos) << out;
}

// Every entry of a real file, when it is there.
void load_every_entry(const std::string& gz, const std::string& dir) {
    REQUIRE_SHARED_DATA(gz);
    std::string path = dir + "/real.atx";
    ASSERT_TRUE(testsupport::Gunzip(gz, path)) << gz;
    settings_rw().file_table["antpcv"] = path;

    // Types, serials and validity of the entries, and the satellite list.
    struct Entry {
        std::string type, serial;
        double from = 0, until = 1e10;
    };
    std::vector<Entry> entries;
    // Filled with each satellite met in the file, so that no block is left without a system for
    // want of configuration.
    AntSatellites sats;
    std::ifstream in(path);
    std::string line;
    // A small reader of its own collects what to ask for. It shares no code with the reader under
    // test, so an entry lost there is noticed here by the count at the end.
    while (std::getline(in, line)) {
        if (line.find("TYPE / SERIAL NO") != std::string::npos) {
            Entry e;
            // The type field is 20 columns wide; trailing blanks are removed, as the type is
            // handed on as a plain string.
            e.type = line.substr(0, 20);
            while (!e.type.empty() && e.type.back() == ' ') e.type.pop_back();
            std::string sn = line.substr(20, 3);
            // A satellite entry has a system letter and a digit at the start of the serial field.
            // A receiver's serial field does not pass this, so its serial stays empty, which is
            // the mark used further down.
            if (sn[0] != ' ' && line.substr(20, 20).find_first_not_of(' ') == 0 && sn.size() == 3 &&
                std::strchr("GRECJ", sn[0]) && std::isdigit(static_cast<unsigned char>(sn[1]))) {
                e.serial = sn;
                sats.cprn.push_back(sn);
                sats.sat.push_back(sn);
            }
            entries.push_back(e);
        } else if (line.find("VALID FROM") != std::string::npos || line.find("VALID UNTIL") != std::string::npos) {
            int y, m, d, h, mi;
            double s;
            std::sscanf(line.c_str(), "%d%d%d%d%d%lf", &y, &m, &d, &h, &mi, &s);
            // Day counts relative to MJD 0 are enough for a window inside the entry.
            double mjd = 367.0 * y - (7 * (y + (m + 9) / 12)) / 4 + (275 * m) / 9 + d - 678987 + h / 24.0;
            (line.find("VALID FROM") != std::string::npos ? entries.back().from : entries.back().until) = mjd;
        }
    }
    // Guards against a file that unpacked to nothing, for which the loop below would have nothing
    // to check.
    ASSERT_GT(entries.size(), 20u);
    const int counts[7] = {2, 2, 3, 2, 2, 0, 0};
    const char names[7][4][4] = {{"L1", "L2"}, {"L1", "L2"}, {"L1", "L5", "L7"}, {"L2", "L7"}, {"L2", "L7"}, {}, {}};
    auto t0 = std::chrono::steady_clock::now();
    int loaded = 0, receivers = 0, satellites = 0;
    // One record at a time; the report gives what a run keeping them all holds.
    for (const auto& e : entries) {
        // Open limits are brought into a usable range: an entry without validity lines gets 40000
        // to 70000 and is asked for at 55000. The middle of the window keeps clear of the margin
        // at its ends, and the span of 0.1 day stays short.
        double until = std::min(e.until, 70000.0), from = std::max(e.from, 40000.0);
        double mid = 0.5 * (from + until);
        // A new record for each entry, released at the end of the turn, so that values of one
        // antenna cannot pass for those of the next.
        auto a = std::make_unique<Antatx>();
        double satoff[4][3], recoff[7][4][3];
        int ok = e.serial.empty()
                     ? a->m_getAnt("SITE", counts, names, mid, mid + 0.1, e.type.c_str(), "", nullptr, recoff)
                     : a->m_getAnt(e.serial.c_str(), counts, names, mid, mid + 0.1, e.type.c_str(), e.serial.c_str(),
                                   satoff, nullptr, sats);
        EXPECT_EQ(ok, 1) << e.type << " " << e.serial;
        if (ok) {
            ++loaded;
            (e.serial.empty() ? receivers : satellites)++;
            // Which system is calibrated depends on the entry, so the up offsets of the first slot
            // are added over GPS, GLONASS, Galileo and BDS. At least one of them must be nonzero.
            EXPECT_GT(std::fabs(a->pco[0][0][2]) + std::fabs(a->pco[2][0][2]) + std::fabs(a->pco[3][0][2]) +
                          std::fabs(a->pco[1][0][2]),
                      0.0)
                << e.type << " " << e.serial;
        }
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    std::printf(
        "%s: %d entries (%d receivers, %d satellites) in %.3f s; %.2f MB per record, %.1f MB for all; max RSS %.1f "
        "MB\n",
        gz.substr(gz.rfind('/') + 1).c_str(), loaded, receivers, satellites, secs, sizeof(Antatx) / 1048576.0,
        loaded * sizeof(Antatx) / 1048576.0, ru.ru_maxrss / 1024.0);
    // Each entry counted by the small reader must have been loaded, and both kinds must have
    // occurred, or one branch of the call above went untested.
    EXPECT_EQ(loaded, static_cast<int>(entries.size()));
    EXPECT_GT(receivers, 0);
    EXPECT_GT(satellites, 0);
}

TEST_F(AntatxTest, RealFileLoadsEveryEntry) {
    load_every_entry(testsupport::SharedData("esbc2020177/antex-2020177-assembled.atx.gz"), dir.str());
}

TEST_F(AntatxTest, RealIgsFileLoadsEveryEntry) {
    load_every_entry(testsupport::SharedData("models/models-antex/igs05_1627.atx.gz"), dir.str());
}

// The earlier reader: a block belongs to the system of its code's letter
// (BDS to C alone), "01" of BDS is L2 when C has L2 and L1 otherwise, its
// own codes ("E5a"), unknown codes skipped, no fill of satellite slots.
std::string old_form_atx() {
    // Same layout as the fixture's lines: the body filled up to column 60, then the label.
    auto l = [](std::string body, const char* label) {
        body.resize(60, ' ');
        return body + label + "\n";
    };
    // One frequency block with a single NOAZI row, as DAZI is 0, and two columns for zenith 0 and
    // 5. The up offset is the block's mark: each block of an entry has another value, so an offset
    // found in a slot names the block it came from.
    auto block = [&](const char* code, double up) {
        char b[64];
        std::snprintf(b, sizeof(b), "      0.00      0.00 %9.2f", up);
        return l(std::string("   ") + code, "START OF FREQUENCY") + l(b, "NORTH / EAST / UP") +
               "   NOAZI    0.00    1.00\n" + l(std::string("   ") + code, "END OF FREQUENCY");
    };
    std::string t = l("     1.4            M", "ANTEX VERSION / SYST") + l("A", "PCV TYPE / REFANT") +
                    l("", "END OF HEADER");
    // The count of 5 matches the blocks appended next, among them a code of the earlier form and
    // one that neither reader is expected to store.
    t += l("", "START OF ANTENNA") + l("OLDANT          NONE", "TYPE / SERIAL NO") + l("     0.0", "DAZI") +
         l("     0.0   5.0   5.0", "ZEN1 / ZEN2 / DZEN") + l("     5", "# OF FREQUENCIES");
    t += block("C01", 10) + block("C02", 20) + block("E5a", 30) + block("X99", 40) + block("G01", 50);
    t += l("", "END OF ANTENNA");
    t += l("", "START OF ANTENNA") + l("BEIDOU-3M           C06                 C206", "TYPE / SERIAL NO") +
         l("     0.0", "DAZI") + l("     0.0   5.0   5.0", "ZEN1 / ZEN2 / DZEN") + l("     2", "# OF FREQUENCIES");
    // For the satellite the order and the values are chosen so that the two readers fill slot 1
    // from different blocks: 80 from C02 or 70 from C07.
    t += block("C07", 70) + block("C02", 80) + l("", "END OF ANTENNA");
    return t;
}

TEST_F(AntatxTest, EarlierReaderDiffers) {
    use_atx(old_form_atx());
    const AntSatellites sats = configured();
    // Calls either reader directly, without m_getAnt. The record's type and number are the search
    // key, so they are set after the reset and before the reader runs. The reset also allows the
    // same two records to be used again for the satellite.
    auto load = [&](Antatx& a, bool old, const char* type, const char* num, const int* cnt,
                    const char (*fq)[4][4]) {
        a.m_resetMem();
        std::snprintf(a.antype, sizeof(a.antype), "%s", type);
        std::snprintf(a.antnum, sizeof(a.antnum), "%s", num);
        return old ? a.m_rdatx_old(cnt, fq, 58849.0, 58850.0, sats) : a.m_rdatx(cnt, fq, 58849.0, 58850.0, sats);
    };
    // 2.3 MB a record: on the heap
    auto po = std::make_unique<Antatx>(), pn = std::make_unique<Antatx>();
    Antatx &o = *po, &n = *pn;
    ASSERT_EQ(load(o, true, "OLDANT", "", kCount, kFreq), 1);
    ASSERT_EQ(load(n, false, "OLDANT", "", kCount, kFreq), 1);
    // The list for C is L2, L7, L6, so slot 0 is L2. The earlier reader puts C01 there, 10 mm, and
    // the current one C02, 20 mm.
    EXPECT_DOUBLE_EQ(o.pco[C][0][2], 0.010) << "C01 is L2 when C has L2";
    EXPECT_DOUBLE_EQ(o.pco[C][1][2], 0.020) << "C02 is L7";
    EXPECT_DOUBLE_EQ(o.pco[B][0][2], 0.0) << "BDS blocks go to C alone";
    EXPECT_DOUBLE_EQ(o.pco[E][1][2], 0.030) << "E5a is L5";
    EXPECT_DOUBLE_EQ(o.pco[G][0][2], 0.050);
    EXPECT_STREQ(o.freq[C][0], "C01");
    EXPECT_DOUBLE_EQ(n.pco[C][0][2], 0.020) << "the current reader: C02 is L2, for C and B";
    EXPECT_DOUBLE_EQ(n.pco[B][0][2], 0.020);
    EXPECT_DOUBLE_EQ(n.pco[E][1][2], 0.0) << "E5a unknown to the current reader";
    for (int s = 0; s < 7; s++)
        for (int k = 0; k < 4; k++) {
            // These three systems have blocks of their own and are checked above; the remaining
            // ones must stay at zero in the earlier reader.
            if (s == C || s == E || s == G) continue;
            EXPECT_EQ(o.pco[s][k][2], 0.0) << "X99 and the rest: nothing stored " << s << k;
        }

    // Without L2 for C, C01 is L1.
    const int cnt[7] = {3, 2, 3, 2, 2, 0, 0};
    const char fq[7][4][4] = {{"L1", "L2", "L5"}, {"L1", "L2"}, {"L1", "L5", "L7"}, {"L1", "L7"}, {"L2", "L7"}, {}, {}};
    auto po1 = std::make_unique<Antatx>();
    Antatx& o1 = *po1;
    ASSERT_EQ(load(o1, true, "OLDANT", "", cnt, fq), 1);
    EXPECT_DOUBLE_EQ(o1.pco[C][0][2], 0.010);

    // A satellite: no fill of its uncalibrated slots.
    Antatx &os = *po, &ns = *pn;
    ASSERT_EQ(load(os, true, "BEIDOU-3M", "C06", kCount, kFreq), 1);
    ASSERT_EQ(load(ns, false, "BEIDOU-3M", "C06", kCount, kFreq), 1);
    // Slot 1 is L7. The earlier reader reaches it through C02, giving 80 mm; the current one
    // through C07, giving 70 mm.
    EXPECT_DOUBLE_EQ(os.pco[C][1][2], 0.080) << "C02 is L7; C07 is not in the earlier table";
    EXPECT_DOUBLE_EQ(os.pco[C][2][2], 0.0) << "no fill";
    EXPECT_DOUBLE_EQ(ns.pco[C][1][2], 0.070);
    // Slot 2, L6, has no block in this entry: the current reader copies slot 1 into it and the
    // earlier one leaves it at zero.
    EXPECT_DOUBLE_EQ(ns.pco[C][2][2], 0.070) << "the current reader fills from slot 1";

    // Its messages carry its own name.
    settings_rw().file_table.erase("antpcv");
    Antatx& none = *po1;
    testing::internal::CaptureStdout();
    // Both readers share the reason for this failure, so the function name in the trace is what
    // tells which of them reported it.
    EXPECT_EQ(load(none, true, "OLDANT", "", kCount, kFreq), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(traced().find("[m_rdatx_old,"), std::string::npos);
}

}  // namespace
