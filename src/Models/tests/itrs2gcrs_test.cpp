// Terrestrial-to-celestial rotation: the IERS sub-daily models against their
// published test cases, the rotation against ERFA's own compositions, the
// derivatives against finite differences, and the zonal table reading.
#include "Models/Itrs2gcrs.h"
#include "celestial_test_support.h"
#include "test_services.h"

#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using celestial_test::Capture;
using felmar::Itrs2gcrs;

const std::string kZonal = TEST_SOURCE_DIR "/tests/data/ut1zonal2010.txt";

// A constant TAI-UTC of 37 s keeps these tests independent of the leap-second table. GPS time
// trails TAI by 19 s, so here UTC = GPS - 18 s on whatever day a test picks.
int Leap37(int) { return 37; }

// The table paths and the TAI-UTC source are set through free functions and outlive the object
// under test, so the fixture sets them before a test and puts them back afterwards.
class Itrs2gcrsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both keys get the same file: IERS2010 looks up ut1t10, while IERS2003 and IERS1996 look
        // up ut1t03. Results under different conventions therefore rest on the same zonal rows.
        felmar::cenv::setTableFile("ut1t10", kZonal);
        felmar::cenv::setTableFile("ut1t03", kZonal);
        felmar::cenv::setTaiutcSource(&Leap37);
    }
    void TearDown() override {
        felmar::cenv::setTableFile("ut1t10", "");
        felmar::cenv::setTableFile("ut1t03", "");
        felmar::cenv::setTaiutcSource(nullptr);
    }
};

TEST_F(Itrs2gcrsTest, PublishedTestCasesOfTheSubDailyModels) {
    double l, lp, f, d, om;
    // The argument is in Julian centuries from MJD 51544.5: 0.07995893223819302 x 36525 = 2920.5
    // days, which is MJD 54465.0. The five angles come back in radians.
    Itrs2gcrs::FUNDARG(0.07995893223819302, &l, &lp, &f, &d, &om);
    EXPECT_NEAR(l, 2.291187512612069099, 1e-10);
    EXPECT_NEAR(lp, 6.212931111003726414, 1e-10);
    EXPECT_NEAR(f, 3.658025792050572989, 1e-10);
    EXPECT_NEAR(d, 4.554139562402433228, 1e-10);
    EXPECT_NEAR(om, -0.5167379217231804489, 1e-10);  // the remainder keeps its sign

    Itrs2gcrs z;
    double dut, dlod, domega;
    z.RG_ZONT2("IERS2010", 0.07995893223819302, &dut, &dlod, &domega);
    EXPECT_NEAR(dut, 7.983287678576557467e-02, 1e-14);
    EXPECT_NEAR(dlod, 5.035331113978199288e-05, 1e-15);
    // The value is of order 4e-14, so the bound has to be this small to test about ten digits; a
    // bound like the one for dut would pass even for zero.
    EXPECT_NEAR(domega, -4.249711616463017e-14, 1e-24);

    const double hWant[12] = {15.35873641938967360, 9.784941251812741214, -5.520740128266865554,
                              3.575314211234633888, -13.93717453496387648, -9.167400321705855504,
                              5.532815475865292321, 9.558741883500834646, -10.22541212627272600,
                              0.8367570529461261231, 1.946355176475630611, -13.55702062247304696};
    double h[12];
    Itrs2gcrs::CNMTX(54964.0, h);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(h[i], hWant[i], 1e-10) << i;

    double eop[3];
    Itrs2gcrs::ORTHO_EOP(47100.0, eop);
    // ORTHO_EOP gives the pole in microarcseconds and UT1 in microseconds. The sums in
    // ModelTermsAddUpInUt1AndPole scale all three by 1e-6 for that reason.
    EXPECT_NEAR(eop[0], -162.8386373279636530, 1e-9);
    EXPECT_NEAR(eop[1], 117.7907525842668974, 1e-9);
    EXPECT_NEAR(eop[2], -23.39092370609808214, 1e-9);

    double pm[2];
    Itrs2gcrs::PMSDNUT2(54335.0, pm);
    EXPECT_NEAR(pm[0], 24.83144238273364834, 1e-6);
    EXPECT_NEAR(pm[1], -14.09240692041837661, 1e-6);

    struct Ut {
        double mjd, dut1, dlod;
    };
    // Two epochs with opposite signs in both outputs, so a lost sign or a constant result cannot
    // pass.
    for (const Ut& c : {Ut{44239.1, 2.441143834386761746, -14.78971247349449492},
                        Ut{55227.4, -2.655705844335680244, 27.39445826599846967}}) {
        double u, lod;
        Itrs2gcrs::UTLIBR(c.mjd, &u, &lod);
        EXPECT_NEAR(u, c.dut1, 1e-7) << c.mjd;
        EXPECT_NEAR(lod, c.dlod, 1e-6) << c.mjd;
    }
}

// Results of one itrs2gcrs call. The scalars start from marker values: gmst = -99 and mjdUt1 = 0
// survive when the call does not write them, and tests check for exactly that. The matrices start
// uninitialized.
struct Out {
    double rot[3][3], drot[3][3], dxp[3][3], dyp[3][3];
    int mjdUt1 = 0;
    double sodUt1 = 0, gmst = -99, xp = 0, yp = 0;
};

// Takes the epoch as GPS day and seconds of day, dut in seconds and the pole in arcseconds. With
// the defaults of zero, the returned UT1 and pole hold the model terms alone.
Out Rotate(Itrs2gcrs& t, const char* conv, int mjd, double sod, double dut = 0, double xp = 0, double yp = 0) {
    Out o;
    const double pole[2] = {xp, yp};
    t.itrs2gcrs(conv, mjd, sod, dut, pole, o.rot, o.drot, o.dxp, o.dyp, &o.mjdUt1, &o.sodUt1, &o.gmst, &o.xp,
                &o.yp);
    return o;
}

// ERFA's matrices turn celestial into terrestrial vectors and rot does the reverse. The inverse of
// a rotation is its transpose, so [i][j] is held against [j][i].
double MaxDiffT(const double a[3][3], const double b[3][3]) {  // |a - b^T|
    double m = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m = std::max(m, std::fabs(a[i][j] - b[j][i]));
    return m;
}

// The same TT, UT1 and pole through ERFA's own composition, transposed.
TEST_F(Itrs2gcrsTest, AgreesWithErfaCompositions) {
    // One object serves every epoch and convention below, so anything it keeps between calls must
    // not leak from one convention or day into the next.
    Itrs2gcrs t;
    struct Epoch {
        int mjd;
        double sod, dut, xp, yp;
    };
    // The third epoch crosses midnight in TT: 86399 + 51.184 = 86450.184 s, which is 50.184 s into
    // MJD 59581. The first crosses the other way, since 0 s GPS is 18 s before midnight in UTC.
    const Epoch epochs[] = {{58849, 0.0, 0, 0, 0},        {59000, 43210.5, -0.17, 0.12, 0.35},
                            {59580, 86399.0, 0.05, -0.02, 0.41}, {60310, 12345.678, 0, 0.2, 0.3}};
    for (const auto& e : epochs) {
        SCOPED_TRACE(e.mjd);
        int mt;
        double st;
        // TT - GPS is fixed: 19 s from GPS to TAI plus 32.184 s from TAI to TT gives 51.184 s.
        felmar::cenv::timinc(e.mjd, e.sod, 51.184, mt, st);
        // ERFA takes a Julian date in two parts. Keeping the day and the fraction apart saves the
        // digits that a single double near 2.4 million would lose.
        const double tt1 = mt + 2400000.5, tt2 = st / 86400.0;
        // The convention is found as a substring, and IERS2010 wins when IERS2003 is named too.
        // The second and third strings cover these two rules.
        for (const char* conv : {"IERS2010", "use IERS2010 here", "IERS2010 IERS2003", "IERS2003"}) {
            SCOPED_TRACE(conv);
            const Out o = Rotate(t, conv, e.mjd, e.sod, e.dut, e.xp, e.yp);
            // UT1 and pole are taken from the call's own output, so this test judges the
            // composition of the matrices and not the sub-daily terms, which
            // ModelTermsAddUpInUt1AndPole covers.
            const double ut1 = o.mjdUt1 + 2400000.5, ut2 = o.sodUt1 / 86400.0;
            const double xr = o.xp * Itrs2gcrs::kArcsec, yr = o.yp * Itrs2gcrs::kArcsec;
            double c2t[3][3];
            const bool is2010 = std::string(conv).find("IERS2010") != std::string::npos;
            if (is2010) {
                eraC2t06a(tt1, tt2, ut1, ut2, xr, yr, c2t);
                EXPECT_DOUBLE_EQ(o.gmst, eraGmst06(ut1, ut2, tt1, tt2));
            } else {
                eraC2t00a(tt1, tt2, ut1, ut2, xr, yr, c2t);
                EXPECT_DOUBLE_EQ(o.gmst, eraGmst00(ut1, ut2, tt1, tt2));
            }
            // An error of 1e-12 rad moves a point on the Earth's surface by about 6 micrometres.
            EXPECT_LT(MaxDiffT(o.rot, c2t), 1e-12);
        }
        // The 1996 models: equinox-based composition, GMST left as given.
        const Out o = Rotate(t, "IERS1996", e.mjd, e.sod, e.dut, e.xp, e.yp);
        const double ut1 = o.mjdUt1 + 2400000.5, ut2 = o.sodUt1 / 86400.0;
        double npb[3][3], rpom[3][3], c2t[3][3];
        eraPnm80(tt1, tt2, npb);
        // The third argument, the TIO locator s', is set to zero here, so the polar motion matrix
        // holds the two pole angles alone.
        eraPom00(o.xp * Itrs2gcrs::kArcsec, o.yp * Itrs2gcrs::kArcsec, 0.0, rpom);
        eraC2teqx(npb, eraGst94(ut1, ut2), rpom, c2t);
        EXPECT_LT(MaxDiffT(o.rot, c2t), 1e-12);
        EXPECT_EQ(o.gmst, -99);
    }
}

// The precession-nutation matrix comes from nodes: over a day and across
// its ends, on and between nodes, the rotation keeps to the one computed
// in full at each epoch within the rounding of the matrices themselves.
TEST_F(Itrs2gcrsTest, NodesKeepTheRotationOfTheDirectComputation) {
    // The constructor argument false switches the nodes off, which makes this object compute the
    // precession-nutation matrix in full at every call and serve as the reference.
    Itrs2gcrs nodes, direct(false);
    double worst[3] = {0, 0, 0};
    const char* convs[3] = {"IERS2010", "IERS2003", "IERS1996"};
    for (int c = 0; c < 3; ++c)
        for (double sod = -1800.0; sod < 88200.0; sod += 97.3) {
            // Carries seconds outside the day into the neighbouring MJD: sod = -1800 becomes day
            // 59024 with s = 84600. The scan thus runs from half an hour before the day to half an
            // hour after it.
            const int mjd = 59025 + (sod < 0 ? -1 : sod >= 86400 ? 1 : 0);
            const double s = sod - (mjd - 59025) * 86400.0;
            const Out a = Rotate(nodes, convs[c], mjd, s, 0.1, 0.2, 0.3);
            const Out b = Rotate(direct, convs[c], mjd, s, 0.1, 0.2, 0.3);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    worst[c] = std::max(worst[c], std::fabs(a.rot[i][j] - b.rot[i][j]));
                    // Elements of drot are smaller than those of rot by the Earth rate. Dividing
                    // by it brings both to order one, so a single bound fits both.
                    worst[c] = std::max(worst[c], std::fabs(a.drot[i][j] - b.drot[i][j]) / Itrs2gcrs::kEarthRate);
                }
        }
    // The bound is only four to five times the double precision step at 1.0 (2.2e-16), so it
    // leaves room for rounding but not for a visible interpolation error.
    for (int c = 0; c < 3; ++c) EXPECT_LT(worst[c], 1e-15) << convs[c];
    // On a node the matrix is the node's own (TT = GPS time + 51.184 s).
    const Out a = Rotate(nodes, "IERS2010", 59025, 2 * Itrs2gcrs::kNodeStep - 51.184);
    const Out b = Rotate(direct, "IERS2010", 59025, 2 * Itrs2gcrs::kNodeStep - 51.184);
    // A byte comparison allows no rounding at all, so on a node the stored matrix must pass
    // through unchanged.
    EXPECT_EQ(std::memcmp(a.rot, b.rot, sizeof a.rot), 0);
}

TEST_F(Itrs2gcrsTest, ModelTermsAddUpInUt1AndPole) {
    Itrs2gcrs t;
    const int mjd = 59000;
    const double sod = 3600.0;
    const Out o = Rotate(t, "IERS2010", mjd, sod);
    // UTC = GPS - (37 - 19) s; the model terms are evaluated at TT
    int mt;
    double st;
    felmar::cenv::timinc(mjd, sod, 51.184, mt, st);
    const double mjdTt = mt + st / 86400.0;
    double eop[3], pm[2], dutLib, dlodLib, dut, dlod, dom;
    Itrs2gcrs::ORTHO_EOP(mjdTt, eop);
    Itrs2gcrs::PMSDNUT2(mjdTt, pm);
    Itrs2gcrs::UTLIBR(mjdTt, &dutLib, &dlodLib);
    t.RG_ZONT2("IERS2010", (mjdTt - 51544.5) / 36525, &dut, &dlod, &dom);
    // The day difference is added in seconds, so the value stays right if UT1 falls on another day
    // than the GPS epoch. Here UTC is 3600 - 18 = 3582 s.
    const double ut1MinusUtc = (o.mjdUt1 - mjd) * 86400.0 + o.sodUt1 - (sod - 18.0);
    // The zonal dut is already in seconds, while the other two terms are in microseconds and need
    // the factor 1e-6.
    EXPECT_NEAR(ut1MinusUtc, eop[2] * 1e-6 + dut + dutLib * 1e-6, 1e-9);
    EXPECT_NEAR(o.xp, (eop[0] + pm[0]) * 1e-6, 1e-15);
    EXPECT_NEAR(o.yp, (eop[1] + pm[1]) * 1e-6, 1e-15);
    EXPECT_GT(std::fabs(dut), 1e-4);  // the zonal term is not negligible

    // Given values add on top.
    const Out o2 = Rotate(t, "IERS2010", mjd, sod, 0.25, 0.1, -0.2);
    EXPECT_NEAR(o2.xp - o.xp, 0.1, 1e-15);
    EXPECT_NEAR(o2.yp - o.yp, -0.2, 1e-15);
    EXPECT_NEAR((o2.mjdUt1 - o.mjdUt1) * 86400.0 + o2.sodUt1 - o.sodUt1, 0.25, 1e-9);
}

TEST_F(Itrs2gcrsTest, DerivativesMatchFiniteDifferencesAndEarthRate) {
    Itrs2gcrs t;
    const int mjd = 59580;
    const double sod = 40000.0, xp = 0.15, yp = 0.3;
    const Out o = Rotate(t, "IERS2010", mjd, sod, 0, xp, yp);
    // A point on the equator moves at the Earth rate times its distance from the axis.
    const double p[3] = {6378137.0 * std::cos(0.7), 6378137.0 * std::sin(0.7), 0};
    double v[3];
    for (int i = 0; i < 3; ++i) v[i] = o.drot[i][0] * p[0] + o.drot[i][1] * p[1] + o.drot[i][2] * p[2];
    // With the Earth rate near 7.292e-5 rad/s the expected speed is about 465 m/s. Rotating the
    // velocity into the celestial frame does not change its length, so the norm can be compared
    // directly.
    EXPECT_NEAR(std::hypot(v[0], v[1], v[2]), Itrs2gcrs::kEarthRate * 6378137.0, 1e-3);

    // A central difference over half a second each way. Its own error is about w^3 h^2 / 6 =
    // 1.6e-14 per second, far below the 2e-11 allowed for drot.
    const double h = 0.5;
    const Out a = Rotate(t, "IERS2010", mjd, sod + h, 0, xp, yp);
    const Out b = Rotate(t, "IERS2010", mjd, sod - h, 0, xp, yp);
    // The step is in arcseconds, so dxp and dyp are checked as derivatives per arcsecond, with
    // elements up to about 4.8e-6, and not per radian.
    const double dp = 0.01;
    const Out xa = Rotate(t, "IERS2010", mjd, sod, 0, xp + dp, yp);
    const Out xb = Rotate(t, "IERS2010", mjd, sod, 0, xp - dp, yp);
    const Out ya = Rotate(t, "IERS2010", mjd, sod, 0, xp, yp + dp);
    const Out yb = Rotate(t, "IERS2010", mjd, sod, 0, xp, yp - dp);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(o.drot[i][j], (a.rot[i][j] - b.rot[i][j]) / (2 * h), 2e-11) << i << j;
            EXPECT_NEAR(o.dxp[i][j], (xa.rot[i][j] - xb.rot[i][j]) / (2 * dp), 1e-13) << i << j;
            EXPECT_NEAR(o.dyp[i][j], (ya.rot[i][j] - yb.rot[i][j]) / (2 * dp), 1e-13) << i << j;
        }
}

TEST_F(Itrs2gcrsTest, UnknownConventionsAfterTheTableIsRefused) {
    Itrs2gcrs t;
    // This call loads the zonal table first. On a fresh object an unknown convention already fails
    // at the table reading, as the WGS case of MissingTableIsFatal shows, and the refusal tested
    // here would not be reached.
    Rotate(t, "IERS2010", 59000, 0);
    Capture cap;
    Out o;
    // Marks the matrix so that the check on rot[1][2] can tell an untouched output from a written
    // one.
    for (auto& row : o.rot)
        for (double& x : row) x = 7;
    const double pole[2] = {0, 0};
    t.itrs2gcrs("IERS2020", 59000, 0, 0, pole, o.rot, o.drot, o.dxp, o.dyp, &o.mjdUt1, &o.sodUt1, &o.gmst,
                &o.xp, &o.yp);
    EXPECT_NE(cap.console().find("IERS2020"), std::string::npos);
    EXPECT_EQ(o.rot[1][2], 7);
    EXPECT_EQ(o.mjdUt1, 0);
}

TEST_F(Itrs2gcrsTest, ZonalTableReading) {
    testsupport::TempDir tmp;
    std::ifstream in(kZonal);
    std::string header, line, rows;
    std::vector<std::string> data;
    bool dashes = false;
    while (std::getline(in, line)) {
        // The header runs up to and including the dashed line; what follows counts as data. Both
        // parts are kept so that the variants below differ from the real file in their rows alone.
        if (!dashes) {
            header += line + "\n";
            dashes = line.find("--------") != std::string::npos;
        } else {
            data.push_back(line);
        }
    }
    ASSERT_EQ(data.size(), 62u);
    // blank lines between rows; then 3 further rows that must not be stored
    std::string spaced = header, extra = header;
    for (const auto& d : data) spaced += d + "\n\n   \n";
    for (const auto& d : data) extra += d + "\n";
    // Coefficients of 999 with nonzero multipliers would shift the sums grossly, so storing even
    // one of the three rows would break the comparison with ref.
    extra += " 63   1   0   0   0   0  999.0 999.0 999.0 999.0 999.0 999.0\n"
             " 64   2   0   0   0   0  999.0 999.0 999.0 999.0 999.0 999.0\n"
             " 65   0   1   0   0   0  999.0 999.0 999.0 999.0 999.0 999.0\n";
    double ref[3];
    {
        Itrs2gcrs t;
        t.RG_ZONT2("IERS2010", 0.2, &ref[0], &ref[1], &ref[2]);
    }
    for (const std::string* text : {&spaced, &extra}) {
        const std::string p = tmp.str() + "/zonal.txt";
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before the table is read.
        std::ofstream(p) << *text;
        felmar::cenv::setTableFile("ut1t10", p);
        // A new object for each text: the table is loaded at the first RG_ZONT2 call and kept, so
        // a reused object would not look at the new file.
        Itrs2gcrs t;
        double got[3];
        t.RG_ZONT2("IERS2010", 0.2, &got[0], &got[1], &got[2]);
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(got[i], ref[i]) << i;
    }
    // the table is read once: a later change of the file is not seen
    {
        const std::string p = tmp.str() + "/once.txt";
        std::ofstream(p) << spaced;
        felmar::cenv::setTableFile("ut1t03", p);
        Itrs2gcrs t;
        double got[3];
        t.RG_ZONT2("IERS2003", 0.2, &got[0], &got[1], &got[2]);
        std::ofstream(p) << header;  // now empty of rows
        t.RG_ZONT2("IERS2010", 0.2, &got[0], &got[1], &got[2]);
        EXPECT_DOUBLE_EQ(got[0], ref[0]);
    }
}

// A row of the series damaged or lost (a file cut short) once left its term
// out of UT1 in silence: the run ends naming the file and the line.
TEST_F(Itrs2gcrsTest, ZonalTableDamagedOrCutEndsTheRunNamingFileAndLine) {
    testsupport::TempDir tmp;
    std::ifstream in(kZonal);
    std::vector<std::string> lines;  // the file's, from line 1
    for (std::string l; std::getline(in, l);) lines.push_back(l + "\n");
    ASSERT_EQ(lines.size(), 65u);
    // Lines are counted from 1, so line = 0 replaces nothing and just cuts the file: text(43, 0,
    // "") keeps 3 header lines and 40 rows.
    auto text = [&](size_t keep, int line, const std::string& row) {  // the first keep lines, one replaced
        std::string t;
        for (size_t i = 0; i < keep; ++i) t += static_cast<int>(i) + 1 == line ? row : lines[i];
        return t;
    };
    struct Case {
        const char* name;
        std::string table;
        const char* said;  // after "file = PATH,"
    } cases[] = {
        {"a value not a number", text(65, 10, "  7   0   0   2   2   1    -0.4x07     0.0000  0.0 0.0 0.0 0.0\n"),
         "line = 10,zonal tide row damaged: not its number, 5 multipliers and 6 coefficients as numbers"},
        {"a value missing", text(65, 20, lines[19].substr(0, 60) + "\n"), "line = 20,zonal tide row damaged"},
        {"a multiplier not a whole number", text(65, 30, " 27   1.5 0   0   0   0   0.1 0.0 0.0 0.0 0.0 0.0\n"),
         "line = 30,zonal tide row damaged"},
        {"cut after 40 rows", text(43, 0, ""),
         "line = 43,the zonal tide table is cut short: the file ends there, after 40 of its 62 rows"},
        {"no row", text(3, 0, ""), "line = 3,the zonal tide table is cut short: the file ends there, after 0 of its"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = tmp.str() + "/zonal.txt";
        std::ofstream(p) << c.table;
        felmar::cenv::setTableFile("ut1t10", p);
        Capture cap;
        Itrs2gcrs t;
        double a, b, d;
        // In the tests the fatal end arrives as an exception, so the loop can go on to the next
        // case and the console text can still be examined.
        EXPECT_THROW(t.RG_ZONT2("IERS2010", 0.1, &a, &b, &d), celestial_test::FatalCalled);
        EXPECT_NE(cap.console().find("***ERROR(RG_ZONT2):file = " + p + "," + c.said), std::string::npos)
            << cap.console();
    }
}

TEST_F(Itrs2gcrsTest, FirstReadHappensOnceAcrossThreads) {
    // The object is new in each round, because only the first call on it reads the table and can
    // bring the threads into competition.
    for (int round = 0; round < 5; ++round) {
        Itrs2gcrs t;
        double results[8][3];
        std::vector<std::thread> threads;
        // Each thread writes to its own row of results, so the object t is the only thing they
        // share.
        for (int k = 0; k < 8; ++k)
            threads.emplace_back([&, k] { t.RG_ZONT2("IERS2010", 0.1, &results[k][0], &results[k][1], &results[k][2]); });
        for (auto& th : threads) th.join();
        Itrs2gcrs ref;
        double want[3];
        ref.RG_ZONT2("IERS2010", 0.1, &want[0], &want[1], &want[2]);
        for (int k = 0; k < 8; ++k)
            for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(results[k][i], want[i]);
    }
    EXPECT_EQ(Itrs2gcrs::s_getInstance(), Itrs2gcrs::s_getInstance());
}

TEST_F(Itrs2gcrsTest, MissingTableIsFatal) {
    struct Case {
        const char* conv;
        const char* key;
        const char* path;
        const char* console;
    };
    // An empty path counts as a missing setting, while a path that cannot be opened is named in
    // the message. WGS matches no key, so the message has an empty name although both tables are
    // set.
    const Case cases[] = {
        {"IERS2010", "ut1t10", "", "***ERROR(readCommFil):file_table not exist config item \n"},
        {"IERS1996", "ut1t03", "/nonexistent/zonal", "ERROR(RG_ZONT2):no such file /nonexistent/zonal\n"},
        {"WGS", "ut1t10", nullptr, "ERROR(RG_ZONT2):no such file \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conv);
        if (c.path != nullptr) felmar::cenv::setTableFile(c.key, c.path);
        Capture cap;
        Itrs2gcrs t;
        double a, b, d;
        EXPECT_THROW(t.RG_ZONT2(c.conv, 0.1, &a, &b, &d), celestial_test::FatalCalled);
        EXPECT_EQ(cap.console(), c.console);
        // Puts both table paths back, since a case may have replaced one and the next case must
        // fail for its own reason alone.
        SetUp();
    }
}

// Without a replaced source, TAI-UTC comes from the engine's leap-second table.
TEST(Itrs2gcrsLeapTable, UtcFromTheEngineTable) {
    testsupport::TempDir tmp;
    const std::string leap = tmp.str() + "/leap.sec";
    // MJD 59000 lies between the entries at 57754 and 73000, which gives 37 s.
    std::ofstream(leap) << "+leap sec\n 57204 36\n 57754 37\n 73000 37\n-leap sec\n";
    felmar::cenv::setTableFile("leapsc", leap);
    felmar::cenv::setTableFile("ut1t10", kZonal);
    Itrs2gcrs t;
    const Out o = Rotate(t, "IERS2010", 59000, 1000.0);
    int mt;
    double st;
    felmar::cenv::timinc(59000, 1000.0, 51.184, mt, st);
    double eop[3], dutLib, dlodLib, dut, dlod, dom;
    const double mjdTt = mt + st / 86400.0;
    Itrs2gcrs::ORTHO_EOP(mjdTt, eop);
    Itrs2gcrs::UTLIBR(mjdTt, &dutLib, &dlodLib);
    t.RG_ZONT2("IERS2010", (mjdTt - 51544.5) / 36525, &dut, &dlod, &dom);
    // UTC = GPS + 19 - 37 (the last entry only closes the table)
    const double ut1MinusGps = (o.mjdUt1 - 59000) * 86400.0 + o.sodUt1 - 1000.0;
    EXPECT_NEAR(ut1MinusGps, -18.0 + eop[2] * 1e-6 + dut + dutLib * 1e-6, 1e-9);
    felmar::cenv::setTableFile("ut1t10", "");
}

}  // namespace
