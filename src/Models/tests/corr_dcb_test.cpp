/*
 * Checks the readers of code differences and the corrections made from them. Three sources are
 * covered: SINEX-BIAS files (CorrDCB_cor), daily files with one value per satellite (CorrCodeDcb)
 * and the monthly C1-P1 table (CorrC1P1). A test sets the satellites, writes a small text into the
 * scratch folder, hands over its path, reads it, and then asks for a difference or corrects an
 * epoch. Files hold nanoseconds and epochs metres, so most expected values carry a factor of 1e-9
 * * 299792458. CorrCodeDcb is one object for the process and keeps its values between tests.
 */
#include "Models/CorrDCB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "Config/Utils/Clock.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Frequency.h"
#include "Models/CodeBiasAdapter.h"
#include "bias_test_support.h"
#include "gunzip.h"

using namespace felmar;

namespace {

// the epoch the corrections see, with the forced-code flags and attributes
struct Ep : biastest::Epoch {
    // With m_c1ForcedP1 set, the monthly correction leaves the first code alone and still corrects
    // C2D.
    bool m_c1ForcedP1 = false, m_c2ForcedP2 = false;
    char m_attr[MAXSYS][4] = {};
    int m_attrChosen[MAXSYS][4] = {};
};

// one SINEX-BIAS solution line of a satellite: DSB, blank station field
std::string Dsb(const char* prn, const char* a, const char* b, const char* start, const char* end, double v,
                const char* kind = "DSB", const char* station = "         ") {
    char line[160];
    // The widths place the fields in the columns named by the header line in Snx. Tests that
    // damage a line swap in text of equal length, so the other columns stay put.
    std::snprintf(line, sizeof line, " %-4s G063 %-3s %s %-4s %-4s %s %s ns   %21.4f      0.0010\n", kind, prn,
                  station, a, b, start, end, v);
    return line;
}

std::string Snx(const std::string& body) {
    return "%=BIA 1.00 TST 2021:210:00000 TST 2021:210:00000 2021:211:00000 D 00010\n"
           "+BIAS/SOLUTION\n"
           "*BIAS SVN_ PRN STATION__ OBS1 OBS2 BIAS_START____ BIAS_END______ UNIT __ESTIMATED_VALUE____ _STD_DEV___\n" +
           body + "-BIAS/SOLUTION\n%=ENDBIA\n";
}

const char* kT0 = "2021:210:00000";
const char* kT1 = "2021:211:00000";
constexpr int kMjd210 = 59424;  // 2021-07-29

class CorrDcbTest : public biastest::BiasConfigTest {
protected:
    void SetUp() override {
        // The base goes first: it saves the configuration before cur_mjd is changed, so TearDown
        // brings the old day back.
        BiasConfigTest::SetUp();
        deploy().cur_mjd = kMjd210;
        c.lastRead = 0.0;
    }
    void load(const std::string& body) {
        write("test.bia", Snx(body));
        deploy().file_table["corrDCB"] = dir.str() + "/test.bia";
        c.m_readDcb();
    }
    // Fails the test if the pair is not found, and then returns 0.
    double dcb(const char* a, const char* b, int sat = 0, int mjd = kMjd210) {
        double v = 0.0;
        EXPECT_EQ(c.inquireDCB(mjd, 0.0, sat, a, b, v), 1) << a << "-" << b;
        return v;
    }
    CorrDCB_cor c;
};

}  // namespace

// Differences are linked through shared codes: C1C to C2W is 0.5 - 1.2 = -0.7, and a pair walked
// backwards changes sign. The station line offers 5.0 for that same pair, so -0.7 also shows that
// it was not used.
TEST_F(CorrDcbTest, PairsReversedAndChained) {
    load(Dsb("G01", "C1C", "C1W", kT0, kT1, 0.5) + Dsb("G01", "C1W", "C2W", kT0, kT1, -1.2) +
         Dsb("G01", "C2W", "C5X", kT0, kT1, 2.0) +
         Dsb("G01", "C1C", "", kT0, kT1, 7.0, "OSB") +                                        // OSB: skipped
         Dsb("G01", "C1C", "C2W", kT0, kT1, 5.0, "DSB", "ESBC00DNK") +                        // station: skipped
         Dsb("G99", "C1C", "C1W", kT0, kT1, 1.0));                                             // not configured
    EXPECT_NEAR(dcb("C1C", "C2W"), -0.7, 1e-12);
    EXPECT_NEAR(dcb("C2W", "C1C"), 0.7, 1e-12);
    EXPECT_NEAR(dcb("C1W", "C1C"), -0.5, 1e-12);
    EXPECT_NEAR(dcb("C1C", "C5X"), 0.5 - 1.2 + 2.0, 1e-12);  // three links
    double v = -1;
    // A code against itself is found with 0 and needs no line.
    EXPECT_EQ(c.inquireDCB(kMjd210, 0, 0, "C2W", "C2W", v), 1);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(c.inquireDCB(kMjd210, 0, 0, "C1C", "C7Q", v), 0);
    EXPECT_EQ(c.inquireDCB(kMjd210, 0, 1, "C1C", "C1W", v), 0);  // G02 has nothing
    ASSERT_EQ(c.windows[0].size(), 1u);
    // The key is the first and last day as MJD; all lines taken share it, hence one window.
    EXPECT_EQ(c.windows[0].begin()->first, "59424-59425");

    // a file that cannot be opened keeps what was read
    deploy().file_table["corrDCB"] = dir.str() + "/missing.bia";
    testing::internal::CaptureStdout();
    c.m_readDcb();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("***(ERROR):can't open file to read "), std::string::npos);
    EXPECT_NEAR(dcb("C1C", "C2W"), -0.7, 1e-12);
}

// A satellite's bias line with a field missing or not a number once
// vanished in silence (or gave day 2 for "2x0"): left out, counted and the
// first named; the lines around it serve.
TEST_F(CorrDcbTest, DamagedBiasLinesAreLeftOutAndCounted) {
    std::string bad_value = Dsb("G01", "C1W", "C2W", kT0, kT1, -1.2);
    // The fourth decimal field gets a letter O in place of a zero, which a lenient number parser
    // would read as -1.2.
    bad_value.replace(bad_value.find("-1.2000"), 7, "-1.2O00");
    std::string bad_day = Dsb("G01", "C1C", "C5X", kT0, kT1, 2.0);
    bad_day.replace(bad_day.find("2021:210"), 8, "2021:2x0");
    testing::internal::CaptureStdout();
    load(Dsb("G01", "C1C", "C1W", kT0, kT1, 0.5) + bad_value + bad_day + Dsb("G01", "C2W", "C2L", kT0, kT1, 1.0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("***WARNING(m_readDcb):file = " + dir.str() + "/test.bia,2 satellite DSB lines damaged (a "
                       "field missing, not a number or outside what it can be) left out, the first at line 5"),
              std::string::npos)
        << out;
    EXPECT_NEAR(dcb("C1C", "C1W"), 0.5, 1e-12);
    double v = 0;
    // The lines left link C1C with C1W and C2W with C2L. Nothing joins the two groups, so no chain
    // can stand in for the lost pair.
    EXPECT_EQ(c.inquireDCB(kMjd210, 0, 0, "C1W", "C2W", v), 0);
    EXPECT_EQ(c.inquireDCB(kMjd210, 0, 0, "C1C", "C5X", v), 0);

    // the daily files of one value per satellite
    set_sats({"G01", "G02"});
    write("P1C1.DCB", "G01   -1.000   0.010\nG02    0.5x0   0.010\n");
    testing::internal::CaptureStdout();
    // Reading still succeeds when a line is left out; the damage shows only in the warning.
    ASSERT_TRUE(CorrCodeDcb::s_getInstance()->m_readDcb((dir.str() + "/P1C1.DCB").c_str(), 0));
    const std::string daily = testing::internal::GetCapturedStdout();
    EXPECT_NE(daily.find("***WARNING(m_readDcb):file = " + dir.str() + "/P1C1.DCB,1 satellite lines damaged (the "
                         "value missing, not a number or outside what it can be) left out, the first at line 2"),
              std::string::npos)
        << daily;
}

// Values no code difference can be, a satellite's pair twice in one window
// (either way round) and a SINEX-BIAS file cut before its end marker, in the
// DSB reader and the daily DCB files: once taken, the first line of a twin
// kept and the part before a cut used in silence. A value out of range is
// left out, said with its line and counted; a twin or a cut ends the run
// naming the lines.
TEST_F(CorrDcbTest, ValuesThatCannotBeTwinsAndCutFilesAreSaid) {
    // G01 C1W-C2W of a real day's DCBs is near -8 ns: four times it cannot be
    const std::string c1c = Dsb("G01", "C1C", "C1W", kT0, kT1, 0.5), p1p2 = Dsb("G01", "C1W", "C2W", kT0, kT1, -8.0);
    std::string in_cyc = p1p2;
    // Four characters replace four, so the value keeps its column and only the unit differs.
    in_cyc.replace(in_cyc.find(" ns "), 4, " cyc");
    // the monthly C1-P1 table: G01 -0.123 ns and 0.456 ns per PRN number after it
    auto month = [](int m, double g40 = 18.24) {
        std::string b = " h 2021 " + std::to_string(m) + " 1\n";
        for (int l = 0; l < 8; l++) {
            b += "LABEL LABEL LABEL";
            for (int k = 0; k < 5; k++) {
                const int sat = l * 5 + k + 1;
                char v[32];
                // The default for G40, 18.24, is 0.456 * 40 and fits the rule of the others; 72.96
                // is four times that.
                std::snprintf(v, sizeof v, "%.3fD+00,", sat == 1 ? -0.123 : sat == 40 ? g40 : 0.456 * sat);
                b += v;
            }
            b += "\n";
        }
        return b;
    };
    enum Reader { Sinex, Daily, Monthly };
    struct Case {
        const char* name;
        Reader reader;
        std::string text;
        std::string said;
        bool ends = false;
    } cases[] = {
        {"DSB x4", Sinex, Snx(c1c + Dsb("G01", "C1W", "C2W", kT0, kT1, -32.0)),
         "test.bia,line = 5,DSB C1W-C2W of G01 is -32.0000 ns, outside what it can be (-30 to 30 ns), line left out"},
        {"DSB of BDS x4", Sinex, Snx(c1c + Dsb("C20", "C2I", "C7I", kT0, kT1, -230.0)),
         "test.bia,line = 5,DSB C2I-C7I of C20 is -230.0000 ns, outside what it can be (-200 to 200 ns)"},
        {"DSB in cycles", Sinex, Snx(c1c + in_cyc),
         "test.bia,line = 5,DSB C1W-C2W of G01 is -8.0000 cyc, outside what it can be (-30 to 30 ns)"},
        {"DSB twice", Sinex, Snx(c1c + p1p2 + Dsb("G01", "C1W", "C2W", kT0, kT1, -7.9)),
         "test.bia,line = 6,satellite G01's DSB C1W-C2W twice from 2021:210:00000 to 2021:211:00000 (first at line "
         "5)",
         true},
        {"DSB twice the other way round", Sinex, Snx(c1c + p1p2 + Dsb("G01", "C2W", "C1W", kT0, kT1, 8.0)),
         "test.bia,line = 6,satellite G01's DSB C2W-C1W twice from 2021:210:00000 to 2021:211:00000 (first at line "
         "5)",
         true},
        {"DSB cut before the end marker", Sinex, Snx(c1c + p1p2).substr(0, Snx(c1c + p1p2).find("-BIAS")),
         "test.bia,line = 5,cut short: the file ends inside its BIAS/SOLUTION block (no -BIAS/SOLUTION line)", true},
        {"daily DCB x4", Daily, "G01   -1.000   0.010\nG02   -46.000   0.010\n",
         "P1C1.DCB,line = 2,DCB of G02 is -46, outside what it can be (-30 to 30 ns), line left out"},
        {"daily DCB twice", Daily, "G01   -1.000   0.010\nG02    0.500   0.010\nG01   -1.100   0.010\n",
         "P1C1.DCB,line = 3,satellite G01 twice (first at line 1)", true},
        {"C1-P1 value x4", Monthly, month(6) + month(7, 72.96),
         "c1p1.txt,1 C1-P1 lines damaged (a value missing, not a number or outside what it can be) left out, the "
         "first at line 18"},
        {"C1-P1 block twice", Monthly, month(6) + month(7) + month(7, 18.0),
         "c1p1.txt,line = 19,the C1-P1 block of 2021 7 1 twice (first at line 10)", true},
        {"C1-P1 block cut", Monthly, month(6) + month(7).substr(0, 200),
         "c1p1.txt,line = 13,cut short: the file ends inside the C1-P1 block of line 10, after 2 of its 8 lines",
         true},
    };
    ScopedFatalThrow fatal;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // New readers for each case, so the values of one cannot answer for another. The daily
        // reader is shared and keeps its state.
        CorrDCB_cor r;
        CorrC1P1 monthly;
        testing::internal::CaptureStdout();
        bool ended = false;
        try {
            if (k.reader == Sinex) {
                write("test.bia", k.text);
                deploy().file_table["corrDCB"] = dir.str() + "/test.bia";
                r.m_readDcb();
            } else if (k.reader == Daily) {
                write("P1C1.DCB", k.text);
                CorrCodeDcb::s_getInstance()->m_readDcb((dir.str() + "/P1C1.DCB").c_str(), 0);
            } else {
                write("c1p1.txt", k.text);
                deploy().file_table["corrp1c1"] = dir.str() + "/c1p1.txt";
                // The search reads the table and picks the block for the day; 59424 is 29 July, so
                // July's is due.
                monthly.m_srch(kMjd210);
            }
        } catch (const FatalExit& e) {
            ended = true;
            EXPECT_EQ(e.status, 1);
        }
        // Outside the try block, so the capture is also closed after a fatal exit.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ended, k.ends) << out;
        EXPECT_NE(out.find(k.said), std::string::npos) << "want: " << k.said << "\ngot: " << out;
        // A reader that ended the run has no values to ask for.
        if (k.ends) continue;
        EXPECT_NE(out.find(",1 "), std::string::npos) << "counted: " << out;
        double v = 0;
        if (k.reader == Monthly) {
            // July's table, G40 (the line left out) without a value, never June's
            EXPECT_EQ(monthly.m_loadedDate(), kMjd210 - 28);
            EXPECT_EQ(monthly.m_getBias()[0], -0.123);
            // An entry without a value holds a large negative number and not 0, which would pass
            // for a real bias.
            EXPECT_LT(monthly.m_getBias()[39], -9.9e7);
        } else if (k.reader == Sinex) {
            // the line beside it serves, the one left out gives nothing
            EXPECT_EQ(r.inquireDCB(kMjd210, 0, 0, "C1C", "C1W", v), 1);
            EXPECT_EQ(v, 0.5);
            EXPECT_EQ(r.inquireDCB(kMjd210, 0, 0, "C1W", "C2W", v), 0);
            // Index 3 is C20 in the fixture's satellite list.
            EXPECT_EQ(r.inquireDCB(kMjd210, 0, 3, "C2I", "C7I", v), 0);
        } else {
            EXPECT_TRUE(CorrCodeDcb::s_getInstance()->m_getCodeDcb(0, 0, v));
            EXPECT_EQ(v, -1.0);
        }
    }
}

// The window whose start is nearest to the day is taken. Day 59423 matches the first window
// exactly. Day 59464 is 41 days from the first start and 40 from the second, so the second serves
// although it ended long before.
TEST_F(CorrDcbTest, WindowsByDistanceOfTheirStart) {
    load(Dsb("G01", "C1C", "C1W", "2021:209:00000", kT0, 1.0) + Dsb("G01", "C1C", "C1W", kT0, kT1, 2.0) +
         Dsb("G02", "C1C", "C1W", kT0, "0000:000:00000", 3.0));
    EXPECT_EQ(dcb("C1C", "C1W", 0, kMjd210), 2.0);
    EXPECT_EQ(dcb("C1C", "C1W", 0, kMjd210 - 1), 1.0);
    EXPECT_EQ(dcb("C1C", "C1W", 0, kMjd210 + 40), 2.0);  // the end is not consulted
    // An end time of all zeros means open, kept as the largest int.
    EXPECT_EQ(c.windows[1].begin()->first, "59424-2147483647");
}

// One difference is split into two biases whose ionosphere-free combination is zero. With D = 1 ns
// = 0.2998 m and g = 1.6469, 1W is D / (g - 1) = 0.4634 m and 2W is g times that, 0.7632 m. 1C
// adds its 0.3 ns to 1W: 0.4634 + 0.0899 = 0.5533 m.
TEST_F(CorrDcbTest, CodeBiasesFromDcbsAndTheirListing) {
    set_sats({"G05", "E12", "C25"});
    load(Dsb("G05", "C1W", "C2W", kT0, kT1, 1.0) + Dsb("G05", "C1W", "C1C", kT0, kT1, 0.3) +
         Dsb("E12", "C1C", "C7Q", kT0, kT1, 0.4));  // no Galileo base pair: nothing for E12
    // The reader goes by the wall clock to decide when to read again, so the test sets the time
    // itself.
    ManualClock clock(1627560000);  // 2021-07-29
    ScopedClock scope(&clock);
    testsupport::TempCwd cwd;  // the daily listings are written into the working folder
    c.m_updateCodeBias();
    CodeBiasAdapter* store = CodeBiasAdapter::s_getInstance();
    const double f1 = freqbytp(0, "L1"), f2 = freqbytp(0, "L2");
    const double g = (f1 / f2) * (f1 / f2);
    double b1w = 0, b2w = 0, b1c = 0;
    ASSERT_TRUE(store->m_inquireCodeBias(false, "G05", "1W", &b1w));
    ASSERT_TRUE(store->m_inquireCodeBias(false, "G05", "2W", &b2w));
    ASSERT_TRUE(store->m_inquireCodeBias(false, "G05", "1C", &b1c));
    EXPECT_NEAR(g, 1.64694, 1e-5);
    EXPECT_NEAR(b1w, 0.4634, 1e-4);
    EXPECT_NEAR(b2w, 0.7632, 1e-4);
    EXPECT_NEAR(b2w - b1w, 1e-9 * 299792458, 1e-9);
    EXPECT_NEAR(b1c, 0.5533, 1e-4);
    EXPECT_FALSE(store->m_inquireCodeBias(false, "E12", "7Q", &b1c));

    // The name carries year and day of year of cur_mjd.
    std::ifstream in(cwd.str() + "/cbias_2021210.bia");
    ASSERT_TRUE(in) << "no listing";
    std::string l1, l2, line;
    std::getline(in, l1);
    std::getline(in, l2);
    EXPECT_EQ(l1, "# UNIT : m");
    EXPECT_EQ(l2.rfind("# Observation Signal BIAS reading from " + dir.str() + "/test.bia generated by FELMAR PROGRAM",
                       0),
              0u)
        << l2;
    bool g05 = false;
    while (std::getline(in, line))
        if (line.rfind("G05 : ", 0) == 0) {
            g05 = true;
            char want[128];
            // Built from the stored values, so the listing must agree with the store to three
            // decimals, with its codes in this order.
            std::snprintf(want, sizeof want, "G05 :  [1C %8.3lf]  [1W %8.3lf]  [2W %8.3lf] ", b1c, b1w, b2w);
            EXPECT_EQ(line, want);
        }
    EXPECT_TRUE(g05);

    // within a day of wall-clock time nothing is read again
    load(Dsb("G05", "C1W", "C2W", kT0, kT1, 5.0));
    c.lastRead = 0;
    clock.set(1627560000);
    c.m_updateCodeBias();
    const double once = c.lastRead;
    clock.advance(3600);
    // The processing day moves on while the clock gains only an hour. lastRead must stay the same,
    // so a new day alone does not cause a reading.
    deploy().cur_mjd = kMjd210 + 1;
    c.m_updateCodeBias();
    EXPECT_EQ(c.lastRead, once);
}

TEST_F(CorrDcbTest, RealSinexBiasFileLoads) {
    const std::string gz = testsupport::SharedData("ppp-products-2021210-pride/COM21684.BIA.gz");
    REQUIRE_SHARED_DATA(gz);
    const std::string path = dir.str() + "/COM21684.BIA";
    ASSERT_TRUE(testsupport::Gunzip(gz, path));
    set_sats({"G01", "G02", "E01", "C20", "R01"});
    deploy().file_table["corrDCB"] = path;
    c.m_readDcb();
    // the file holds observable-specific biases only: no code differences
    for (int i = 0; i < 5; i++) EXPECT_TRUE(c.windows[i].empty()) << i;
}

TEST_F(CorrDcbTest, ThirdFrequencyAndC1P1Corrections) {
    set_sats({"G05", "G06", "E12"});
    set_freqs(deploy().freq_used, deploy().nfreq_used, 'G', {"L1", "L2", "L5"});
    set_freqs(deploy().freq_obs, deploy().nfreq_obs, 'G', {"L1", "L2", "L5"});
    // The model takes C1C as C1W: the expected shift uses 1.0 and 2.0 ns as they stand, and the
    // 0.3 ns of C1C-C1W does not enter. It comes to 1.2262 * 1.0 - 2.0 = -0.774 ns, so the third
    // code grows by 0.232 m.
    load(Dsb("G05", "C1W", "C2W", kT0, kT1, 1.0) + Dsb("G05", "C1W", "C5Q", kT0, kT1, 2.0) +
         Dsb("G05", "C1C", "C1W", kT0, kT1, 0.3));
    Ep e;
    e.set(0, {"C1C", "C2W", "C5Q"}, {2.0e7, 2.0e7, 2.0e7});
    e.set(1, {"C1C", "C2W", "C5Q"}, {2.1e7, 2.1e7, 2.1e7});  // no DCBs at all
    biastest::Epoch::checked.clear();
    c.m_corrUncombinedModel(kMjd210, 0, e);
    const double f1 = freqbytp(0, "L1"), f2 = freqbytp(0, "L2"), f3 = freqbytp(0, "L5");
    const double g12 = (f1 / f2) * (f1 / f2), g13 = (f1 / f3) * (f1 / f3), m = 1e-9 * 299792458;
    EXPECT_NEAR(e.m_obs[0][6], 2.0e7 - ((g13 - 1) / (g12 - 1) * 1.0 * m - 2.0 * m), 1e-6);
    EXPECT_EQ(e.m_obs[0][4], 2.0e7);  // the first two codes stay
    EXPECT_EQ(e.m_obs[1][6], 0.0);
    EXPECT_EQ(e.m_obs[1][2], 0.0);
    // Only G06, whose third frequency was dropped, is handed to the check.
    EXPECT_EQ(biastest::Epoch::checked, std::vector<int>{1});

    Ep p;
    p.set(0, {"C1C", "C2W", "C5Q"}, {2.0e7, 2.0e7, 2.0e7});
    c.m_corrC1P1(kMjd210, 0, p);
    // The file gives C1C minus C1W, so subtracting it, 0.090 m, turns C1C into C1W.
    EXPECT_NEAR(p.m_obs[0][4], 2.0e7 - 0.3 * m, 1e-6);
    EXPECT_EQ(p.m_obs[0][5], 2.0e7);  // C2W untouched
}

TEST_F(CorrDcbTest, MonthlyC1P1Table) {
    set_sats({"G01", "G40", "G41", "R01"});
    // an impossible year first: skipped, never overflowing the day count
    std::string hist = " h 2147483647 12 1\n";
    // November holds zeros only, so a reader that picked its block would leave the codes unchanged
    // and fail below.
    for (int month : {11, 12}) {
        hist += " h 2020 " + std::to_string(month) + " 1\n";
        for (int l = 0; l < 8; l++) {
            hist += "LABEL LABEL LABEL";
            for (int k = 0; k < 5; k++) {
                const int sat = l * 5 + k + 1;
                char v[32];
                std::snprintf(v, sizeof v, "%.3fD+00,", month == 11 ? 0.0 : (sat == 1 ? -0.123 : 0.0456e1 * sat));
                hist += v;
            }
            hist += "\n";
        }
    }
    write("c1p1.txt", hist);
    deploy().file_table["corrp1c1"] = dir.str() + "/c1p1.txt";
    CorrC1P1 t;
    const int dec1 = 59184;  // 2020-12-01
    Ep e;
    e.set(0, {"C1C", "C2D"}, {2.0e7, 2.1e7});
    e.set(1, {"C1C", "C2D"}, {2.0e7, 2.1e7});
    e.set(2, {"C1C", "C2D"}, {2.0e7, 2.1e7});
    e.set(3, {"C1C", "C2D"}, {2.0e7, 2.1e7});
    set_freqs(deploy().freq_used, deploy().nfreq_used, 'G', {"L1", "L2"});
    t.m_corrC1P1(dec1 + 30, 0, e);  // 31 December: the December block
    EXPECT_EQ(t.m_loadedDate(), dec1);
    // 3.335641 is the number of nanoseconds light needs for a metre. The table value is added:
    // -0.123 ns lowers both C1C and C2D by 0.037 m, and the 18.24 ns of G40 raise them by 5.468 m.
    EXPECT_NEAR(e.m_obs[0][4], 2.0e7 - 0.123 / 3.335641, 1e-9);  // Fortran exponent read
    EXPECT_NEAR(e.m_obs[0][5], 2.1e7 - 0.123 / 3.335641, 1e-9);
    EXPECT_NEAR(e.m_obs[1][4], 2.0e7 + 0.456 * 40 / 3.335641, 1e-9);
    EXPECT_EQ(e.m_obs[2][4], 2.0e7);  // G41: no entry
    EXPECT_EQ(e.m_obs[3][4], 2.0e7);  // GLONASS never
    // C1 already forced to P1: only C2D changes
    Ep f;
    f.m_c1ForcedP1 = true;
    f.set(0, {"C1C", "C2D"}, {2.0e7, 2.1e7});
    t.m_corrC1P1(dec1 + 30, 0, f);
    EXPECT_EQ(f.m_obs[0][4], 2.0e7);
    EXPECT_NE(f.m_obs[0][5], 2.1e7);
}

TEST_F(CorrDcbTest, DailyDcbFilesFollowTheirFrequencies) {
    set_sats({"G01", "G02"});
    write("P1C1.DCB", "G01   -1.000   0.010\nG02    0.500   0.010\nR01 9 9\n");
    write("P2C2.DCB", "G01    2.000   0.010\n");
    CorrCodeDcb* d = CorrCodeDcb::s_getInstance();
    // The second argument is the frequency the file belongs to: 0 for L1 with P1-C1, 1 for L2 with
    // P2-C2.
    ASSERT_TRUE(d->m_readDcb((dir.str() + "/P1C1.DCB").c_str(), 0));
    ASSERT_TRUE(d->m_readDcb((dir.str() + "/P2C2.DCB").c_str(), 1));
    // A missing file gives false and leaves the values of that frequency in place; the L1
    // correction below still uses the -1.0 read before.
    EXPECT_FALSE(d->m_readDcb((dir.str() + "/none").c_str(), 0));
    double v = 0;
    EXPECT_TRUE(d->m_getCodeDcb(0, 1, v));
    EXPECT_EQ(v, 2.0);
    // G02 is not in the P2C2 file, and its L1 value must not be given out instead.
    EXPECT_FALSE(d->m_getCodeDcb(1, 1, v));
    const double m = 1e-9 * 299792458;
    // L2 configured before L1: the L1 slot takes P1-C1, the L2 slot P2-C2
    set_freqs(deploy().freq_used, deploy().nfreq_used, 'G', {"L2", "L1"});
    Ep e;
    e.set(0, {"C2C", "C1C"}, {2.1e7, 2.0e7});
    e.set(1, {"C2W", "C1C"}, {0.0, 2.0e7});
    d->m_corrDcb(&e);
    // The value is chosen by frequency and not by slot: C1C in the second slot gets the L1 value,
    // -1.0 ns or -0.300 m, and C2C in the first gets 2.0 ns or 0.600 m.
    EXPECT_NEAR(e.m_obs[0][5], 2.0e7 - 1.0 * m, 1e-6);
    EXPECT_NEAR(e.m_obs[0][4], 2.1e7 + 2.0 * m, 1e-6);
    EXPECT_EQ(e.m_obs[1][4], 0.0);  // zero stays, and a W code is never corrected
    EXPECT_NEAR(e.m_obs[1][5], 2.0e7 + 0.5 * m, 1e-6);
}
