// Precise orbits (SP3) and clocks (RINEX clock): the window interpolation
// against an independent Lagrange evaluation, the window rules at gaps and
// edges, the daily files around a day, and the clock answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <cmath>
#include <cstring>
#include <string>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/MjdTime.h"
#include "Orbits/Sp3ClkAdapter.h"
#include "Orbits/Sp3OrbReader.h"
#include "Orbits/Sp3OrbitAdapter.h"
#include "orbits_test_support.h"
#include "sanitizers.h"

using namespace felmar;

namespace {

// Every fixture time below is in seconds counted from 00:00 of this day. As it is day 4 of its GPS
// week, 00:00 is second 4 * 86400 = 345600 of week 2111, the start that the hand-written headers
// and the clock stamps expect.
constexpr int kMjd = 59025;  // 2020-06-25: GPS week 2111, day 4

// A smooth orbit, metres, at seconds from kMjd 00:00.
void truth(double t, double* p) {
    // w is one turn in 43082 s, close to half a sidereal day, and inc is in radians. The 3000 m
    // and 1500 m terms at two and three times that rate take the path off a plain circle, yet it
    // stays smooth enough for eleven samples 900 s apart to reproduce it within centimetres.
    const double R = 26560e3, w = 2 * M_PI / 43082.0, inc = 0.96;
    p[0] = R * std::cos(w * t) + 3000.0 * std::sin(2 * w * t);
    p[1] = R * std::sin(w * t) * std::cos(inc);
    p[2] = R * std::sin(w * t) * std::sin(inc) - 1500.0 * std::cos(3 * w * t);
}

// Builds one record the way a reader would hand it over, stamped with GPS week and second of week.
// timinc first carries whole days into m, so t = 87300 becomes day 59026 at 900 s and then second
// 432900 of week 2111.
SatPos sample(double t) {
    SatPos s;
    int m;
    double sd;
    timinc(kMjd, 0.0, t, m, sd);
    mjd2wksow(m, sd, &s.m_gpsweek, &s.m_gpssow);
    truth(t, s.m_pos);
    return s;
}

// The numbers in missing are sample indices, not times. A left-out sample does not move the later
// ones: with step 900 and {10, 11, 12} the vector goes straight from 8100 s to 11700 s, so vector
// positions and sample numbers differ after a gap.
SatPos_T series(double t0, double step, int n, const std::vector<int>& missing = {}) {
    SatPos_T set;
    // The nominal step travels with the set because the adapter judges gaps against it; the
    // samples alone do not tell it what spacing to expect.
    set.m_interval = step;
    auto& v = set.m_satpos["G05"];
    for (int i = 0; i < n; i++) {
        bool skip = false;
        for (int m : missing) skip |= m == i;
        if (!skip) v.push_back(sample(t0 + i * step));
    }
    return set;
}

// Goes back from week and second of week to seconds from kMjd, the inverse of the stamping in
// sample(). Records of the day before come out negative.
double sod_of(const SatPos& s) { return orbtest::seconds_from(kMjd, s); }

}  // namespace

// Checks the adapter twice at each midpoint: against the polynomial through the eleven samples it
// should have picked, and against the orbit itself. The first catches a window chosen one sample
// off, which the looser second check could let pass.
TEST(Sp3Interpolation, MidIntervalAgreesWithLagrangeOverTheSameSamples) {
    orbtest::prepare_engine();
    Sp3OrbitAdapter sp3;
    SatPos_T set = series(0.0, 900.0, 96);
    sp3.v_inputSp3(&set);
    const auto& v = set.m_satpos["G05"];
    // k runs from 1 to 94, so each t lies between two samples. At k = 1 and k = 94 the full window
    // does not fit and the shift inwards is exercised.
    for (int k = 1; k < 95; k++) {
        double t = k * 900.0 - 450.0;  // between samples k-1 and k
        double out[6];
        ASSERT_EQ(sp3.v_readOrbit("G05", kMjd, t, out), 1) << t;
        // The eleven samples around the request: six before it, five after
        // (shifted inwards at the ends of the series).
        int s = std::clamp(k - 6, 0, 96 - 11);
        // Sample times are read back from the stored stamps rather than computed as i * 900, so
        // the reference works on the same values as the adapter. For k = 20, s is 14 and the
        // window is samples 14 to 24 around t = 17550.
        std::vector<double> ts;
        for (int i = s; i < s + 11; i++) ts.push_back(sod_of(v[i]));
        for (int c = 0; c < 3; c++) {
            std::vector<double> ys;
            for (int i = s; i < s + 11; i++) ys.push_back(v[i].m_pos[c]);
            EXPECT_NEAR(out[c], orbtest::lagrange(ts, ys, t), 1e-3) << "axis " << c << " at " << t;
            // A central difference over exactly one second, so the difference in metres is already
            // the rate in m/s and needs no division.
            double vel = (orbtest::lagrange(ts, ys, t + 0.5) - orbtest::lagrange(ts, ys, t - 0.5));
            EXPECT_NEAR(out[3 + c], vel, 1e-3) << "rate " << c << " at " << t;
        }
        double p[3];
        truth(t, p);
        // The tolerance is 5 cm here because this compares with the true orbit and includes the
        // interpolation error, which is largest where the window is shifted at the ends. The 1 mm
        // check above compares two evaluations of the same polynomial.
        for (int c = 0; c < 3; c++) EXPECT_NEAR(out[c], p[c], 0.05);
    }
}

// Pins down when an answer is given at all. Eleven samples are needed, a request may lie at most
// about 1 s outside them, and a gap before the request moves the window forward while a gap after
// it makes the request fail.
TEST(Sp3Interpolation, WindowRules) {
    orbtest::prepare_engine();
    double out[6];
    struct Case {
        const char* what;
        SatPos_T set;
        double t;
        int ok;
    };
    // The times are chosen against the sample numbers. Without samples 10 to 12 the data jump from
    // 8100 s to 11700 s. A request at 13950 has only samples 13, 14 and 15 before it on its side
    // of the gap, so the window becomes 13 to 23. At 11000 that window would start 700 s late.
    // Without 8 to 10 in a series of 20, just nine samples (11 to 19) follow the gap, too few for
    // a window.
    std::vector<Case> cases = {
        {"10 samples never answer", series(0, 900, 10), 4000, 0},
        {"11 samples answer in the middle", series(0, 900, 11), 4000, 1},
        {"11 samples answer at the start", series(0, 900, 11), 0, 1},
        {"11 samples answer at the end", series(0, 900, 11), 9000, 1},
        {"0.5 s before the first", series(3600, 900, 20), 3599.5, 1},
        {"1.5 s before the first", series(3600, 900, 20), 3598.5, 0},
        {"0.5 s after the last (velocity point falls 0.501 s out)", series(0, 900, 20), 17100.5, 1},
        {"1.5 s after the last", series(0, 900, 20), 17101.5, 0},
        {"three missing samples before the request: the window slides", series(0, 900, 40, {10, 11, 12}), 13950, 1},
        {"slid window just after the gap start", series(0, 900, 40, {10, 11, 12}), 12100, 1},
        {"slid window would start more than 1 s after the request", series(0, 900, 40, {10, 11, 12}), 11000, 0},
        {"a gap after the request fails", series(0, 900, 40, {20, 21, 22}), 16650, 0},
        {"slid window leaves no sample after it", series(0, 900, 20, {8, 9, 10}), 10350, 0},
    };
    // Each case gets its own adapter, so no samples of an earlier case can answer. The out array
    // is shared, and what an earlier success wrote stays in it until the next call.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sp3OrbitAdapter sp3;
        sp3.v_inputSp3(&c.set);
        EXPECT_EQ(sp3.v_readOrbit("G05", kMjd, c.t, out), c.ok);
        if (c.ok) {
            double p[3];
            truth(c.t, p);
            // One metre is enough here: the case is about whether an answer is given, and windows
            // at an edge or beside a gap interpolate less well than centred ones.
            EXPECT_NEAR(out[0], p[0], 1.0);
        } else {
            // A failed request must set the rate to zero itself. As out may still hold the rates
            // of the case before, a call that returned early without writing would be noticed.
            EXPECT_EQ(out[3], 0.0);
        }
    }
    // Interval 0: every step is a gap.
    SatPos_T zero = series(0, 900, 20);
    // Only the nominal interval is changed; the samples are still 900 s apart and would answer at
    // 4000 s with the right value in place.
    zero.m_interval = 0;
    Sp3OrbitAdapter z;
    z.v_inputSp3(&zero);
    EXPECT_EQ(z.v_readOrbit("G05", kMjd, 4000, out), 0);
    // A zero position in the window.
    SatPos_T hole = series(0, 900, 20);
    // Sample 8 stands at 7200 s. The request at 7000 s takes samples 2 to 12, so the zeroed
    // position falls inside the window. SP3 marks an absent orbit by a zero position, and one such
    // point would pull the polynomial towards the Earth's centre.
    for (double& c : hole.m_satpos["G05"][8].m_pos) c = 0;
    Sp3OrbitAdapter h;
    h.v_inputSp3(&hole);
    EXPECT_EQ(h.v_readOrbit("G05", kMjd, 7000, out), 0);
    // On a sample epoch the sample itself comes back.
    SatPos_T set = series(0, 900, 30);
    Sp3OrbitAdapter on;
    on.v_inputSp3(&set);
    int iode = 42;
    // 9000 s is sample 10 exactly. The iode goes in as 42 and must come back as 42: a precise
    // orbit has no issue number, and the adapter leaves the caller's value alone.
    ASSERT_EQ(on.v_readOrbit("G05", kMjd, 9000.0, out, &iode), 1);
    EXPECT_EQ(iode, 42);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(out[c], set.m_satpos["G05"][10].m_pos[c], 1e-6);
    // Between 0.999 s and 1 s after the last sample: position written, result 0.
    EXPECT_EQ(on.v_readOrbit("G05", kMjd, 29 * 900.0 + 0.9995, out), 0);
    EXPECT_NE(out[0], 0.0);
    EXPECT_EQ(out[3], 0.0);
    // A new set replaces the whole store.
    SatPos_T other;
    // The new set holds the same samples under another satellite. G05 must be gone afterwards,
    // which shows that input replaces the store and does not merge into it.
    other.m_interval = 900;
    other.m_satpos["G07"] = set.m_satpos["G05"];
    on.v_inputSp3(&other);
    EXPECT_EQ(on.v_readOrbit("G05", kMjd, 9000.0, out), 0);
    EXPECT_EQ(on.v_readOrbit("G07", kMjd, 9000.0, out), 1);
    // A null set is ignored, so G07 still answers afterwards.
    on.v_inputSp3(nullptr);
    EXPECT_EQ(on.v_readOrbit("G07", kMjd, 9000.0, out), 1);
    EXPECT_EQ(on.m_orbKind, 2);
    EXPECT_EQ(on.m_clkKind, 0);
}

TEST(Sp3Interpolation, OrbitFrameRoundTrip) {
    // Position in metres followed by velocity in m/s. The two are not at right angles, so the
    // frame has to be built with cross products for the round trip to close.
    double pv[6] = {15600e3, -7540e3, 20140e3, 1200.0, 3300.0, -500.0};
    double d[3] = {0.3, -1.2, 0.7}, acr[3], back[3];
    Sp3OrbitAdapter::m_xyz2acr(pv, d, acr);
    Sp3OrbitAdapter::m_acr2xyz(pv, acr, back);
    // Going to the satellite frame and back must return the vector itself, which holds only if
    // both functions use the same axes, order and signs for the same state.
    for (int i = 0; i < 3; i++) EXPECT_NEAR(back[i], d[i], 1e-12);
    // The along-track component is the projection on the velocity direction.
    double vn = std::sqrt(1200.0 * 1200 + 3300.0 * 3300 + 500.0 * 500);
    // Index 1 is the along-track component. With these numbers the product is 360 - 3960 - 350 =
    // -3950 and the speed about 3546.8 m/s, so it is near -1.114.
    EXPECT_NEAR(acr[1], (0.3 * 1200 - 1.2 * 3300 - 0.7 * 500) / vn, 1e-12);
    double t[4] = {-2, -1, 1, 3}, y[4];
    // A cubic through four nodes is reproduced exactly. The function takes no target time and
    // evaluates at t = 0, so the answer is the constant term 2, and callers have to pass times
    // relative to the epoch they want. The y values are -12, -2.5, 4.5 and 15.5.
    for (int i = 0; i < 4; i++) y[i] = 2 + 3 * t[i] - t[i] * t[i] + 0.5 * t[i] * t[i] * t[i];
    EXPECT_NEAR(Sp3OrbitAdapter::m_interppol(t, y, 4), 2.0, 1e-12);
}

// ---- SP3 files ----

namespace {

// Writes a whole SP3 file as text, header and records, for one day. The header announces nep
// epochs even when skip leaves some out, so a skipped epoch looks like one lost from the data. The
// ids vector serves both the header and the records, which keeps the two in step.
std::string sp3_file(int mjd, int nsat, double step, int nep, const std::vector<int>& skip = {}, bool two_digit = false,
                     bool blank_letter = false) {
    int y, mo, d, h, mi;
    double sec;
    mjd2date(mjd, 0, y, mo, d, h, mi, sec);
    int week;
    double sow;
    mjd2wksow(mjd, 0, &week, &sow);
    char b[256];
    std::string s;
    std::snprintf(b, sizeof(b), "#dP%4d %2d %2d  0  0  0.00000000 %6d ORBIT IGS14 FIT  TST\n", y, mo, d, nep);
    s += b;
    std::snprintf(b, sizeof(b), "## %4d %15.8f %14.8f %5d 0.0000000000000\n", week, sow, step, mjd);
    s += b;
    std::vector<std::string> ids;
    for (int i = 0; i < nsat; i++) {
        // The first 40 satellites are G01 to G40 and the rest start again at E01, so index 84 is
        // E45. This gives files larger than one system's numbering would hold.
        std::snprintf(b, sizeof(b), "%c%02d", i < 40 ? 'G' : 'E', i < 40 ? i + 1 : i - 39);
        ids.push_back(b);
    }
    // Blanks the letter of the first satellite in the header and in its records alike, since both
    // are printed from this list.
    if (blank_letter && !ids.empty()) ids[0][0] = ' ';
    // Seventeen ids fit on a line, so 20 satellites take two lines and 85 take five. The max keeps
    // one id line even for an empty list.
    for (int line = 0; line * 17 < std::max(nsat, 1); line++) {
        std::string l = line == 0 ? "+  " : "+     ";
        if (line == 0) {
            std::snprintf(b, sizeof(b), "%3d   ", nsat);
            l += b;
        } else {
            // Continuation lines carry no count, but these blanks keep the ids starting in the
            // tenth column as on the first line. The reader takes ids by position, and a shift
            // would garble them.
            l += "   ";
        }
        // Slots past the last satellite are filled with a blank-padded zero, as SP3 lays down for
        // unused places.
        for (int k = 0; k < 17; k++) l += line * 17 + k < nsat ? ids[line * 17 + k] : "  0";
        s += l + "\n";
    }
    s += "%c M  cc GPS ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc\n";
    s += "/* synthetic\n";
    for (int e = 0; e < nep; e++) {
        bool sk = false;
        for (int k : skip) sk |= k == e;
        // A skipped epoch loses its epoch line and its records together; the later epochs keep
        // their own times.
        if (sk) continue;
        // This time is counted from kMjd and not from the file's own day, so files of neighbouring
        // days continue one and the same orbit and a window may span midnight between them.
        double t = (mjd - kMjd) * 86400.0 + e * step;
        int m;
        double sd;
        // Carries past midnight: with step 900, epoch 96 is written as 00:00 of the next day,
        // which is how a file of 97 epochs repeats the first epoch of its successor.
        timinc(mjd, 0.0, e * step, m, sd);
        mjd2date(m, sd, y, mo, d, h, mi, sec);
        std::snprintf(b, sizeof(b), "*  %4d %2d %2d %2d %2d %11.8f\n", two_digit ? y % 100 : y, mo, d, h, mi, sec);
        s += b;
        for (int i = 0; i < nsat; i++) {
            double p[3];
            // Satellite i runs i * 60 s ahead on the same path, so the positions differ between
            // satellites and a mix-up would be seen. G01 follows truth() without a shift.
            truth(t + i * 60.0, p);
            // The second satellite has no orbit at the third epoch, in the SP3 way of writing
            // zeros. Tests that count G02 records expect one fewer per file because of this.
            if (i == 1 && e == 2) p[0] = p[1] = p[2] = 0;
            // SP3 positions are in kilometres, hence the division; six decimals keep them to the
            // millimetre. The fixed widths matter to the tests that damage a record at a given
            // column.
            std::snprintf(b, sizeof(b), "P%3s%14.6f%14.6f%14.6f %13.6f\n", ids[i].c_str(), p[0] / 1000, p[1] / 1000,
                          p[2] / 1000, 123.456);
            s += b;
        }
    }
    s += "EOF\n";
    return s;
}

// Points the engine's external data folder at a fresh folder, which is where v_openRnxEph looks
// for the daily files. The setting is global, so the object has to outlive the reads that depend
// on it.
struct ExtDir {
    orbtest::Folder dir;
    ExtDir() { std::snprintf(settings_rw().externaldir, 256, "%s", dir.path.c_str()); }
    // Uses the engine's own naming function, so a fixture lands under the very name the reader
    // will ask for.
    std::string name(int mjd, const char* ext) const { return daily_product_name(dir.path.c_str(), "tqz", mjd, ext); }
};

}  // namespace

TEST(Sp3Files, ThreeDaysAroundTheDay) {
    orbtest::prepare_engine();
    ExtDir ext;
    // MJD 59000 is 14756 days after the GPS epoch, exactly 2108 weeks, so the name ends in week
    // 2108 and day 0. By the same rule kMjd gives 21114.
    EXPECT_EQ(ext.name(59000, ".sp3"), ext.dir.at("tqz21080.sp3"));
    // The first file holds the next midnight too: the repeated epoch is kept once.
    for (int day : {kMjd - 1, kMjd, kMjd + 1})
        orbtest::write_file(ext.name(day, ".sp3"), sp3_file(day, 3, 900, day == kMjd - 1 ? 97 : 96));
    Sp3OrbReader reader;
    Sp3OrbitAdapter sp3;
    // The adapter must be attached before the files are opened: opening reads them and passes the
    // joined samples on to the adapters registered by then.
    reader.v_addOrbclkAdapter(&sp3);
    reader.v_openRnxEph("59025:30");
    EXPECT_TRUE(reader.v_isOpen());
    EXPECT_EQ(sp3.m_interval, 900.0);
    const auto& g1 = sp3.m_satpos["G01"];
    // The three files hold 97, 96 and 96 epochs, 289 in all. Midnight of kMjd stands in the first
    // and the second, and keeping it twice would put two equal times into a window and divide by
    // zero.
    ASSERT_EQ(g1.size(), 3u * 96);
    for (size_t i = 1; i < g1.size(); i++)
        ASSERT_GT(sod_of(g1[i]), sod_of(g1[i - 1]) + 899.0) << "file order, no repeated epoch";
    EXPECT_EQ(sod_of(g1.front()), -86400.0);
    // The zero position at the third epoch of each file is missing.
    EXPECT_EQ(sp3.m_satpos["G02"].size(), 3u * 96 - 3);
    // At the end of the day the window reaches into the next day's file.
    double out[6], p[3];
    // The day's own last sample is at 85500 s. The five samples after 86200 s run from 86400 s to
    // 90000 s and come entirely from the next day's file.
    ASSERT_EQ(sp3.v_readOrbit("G01", kMjd, 86200.0, out), 1);
    truth(86200.0, p);
    EXPECT_NEAR(out[0], p[0], 0.05);
    ASSERT_EQ(sp3.v_readOrbit("G01", kMjd, 300.0, out), 1);

    // Without the next day's file the last quarter hour fails.
    std::remove(ext.name(kMjd + 1, ".sp3").c_str());
    // Closing and opening again reads the folder afresh. The samples of the removed file must not
    // linger in the adapter, which the failing request at 86200 s confirms.
    reader.v_closeRnxEph();
    EXPECT_FALSE(reader.v_isOpen());
    testing::internal::CaptureStdout();
    reader.v_openRnxEph("59025:0");
    std::string con = testing::internal::GetCapturedStdout();
    // An absent neighbouring file is named on the console but does not end the run; the days that
    // could be read are still used.
    EXPECT_NE(con.find("file = " + ext.name(kMjd + 1, ".sp3") + ",can't open file to read!"), std::string::npos);
    // Without the next day the samples end at 85500 s, so 86200 s is 700 s outside and fails.
    // 85000 s still lies between samples and is answered from the last eleven.
    EXPECT_EQ(sp3.v_readOrbit("G01", kMjd, 86200.0, out), 0);
    EXPECT_EQ(sp3.v_readOrbit("G01", kMjd, 85000.0, out), 1);
}

// Reads each file twice: rdsp3h for the header alone, then m_readSp3File for the records, so a
// header that reads well but leads to wrong records is caught too.
TEST(Sp3Files, HeaderAndEpochEdgeCases) {
    orbtest::prepare_engine();
    ExtDir ext;
    Sp3OrbReader reader;
    int m0, m1, n;
    double s0, s1, intv;
    char ids[MAXSP3SAT][5];
    struct {
        const char* what;
        int nsat;
        int nep;
        std::vector<int> skip;
        bool two_digit;
        bool blank;
        int lost;
    } cases[] = {
        {"32 satellites on two id lines", 32, 5, {}, false, false, 0},
        {"one epoch missing", 3, 6, {3}, false, false, 1},
        {"two-digit years read the same", 3, 5, {}, true, false, 0},
        {"blank system letter is GPS", 3, 5, {}, false, true, 0},
        {"85 satellites", 85, 4, {}, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = ext.dir.at("case.sp3");
        orbtest::write_file(path, sp3_file(kMjd, c.nsat, 900, c.nep, c.skip, c.two_digit, c.blank));
        FILE* fp = std::fopen(path.c_str(), "r");
        ASSERT_NE(fp, nullptr);
        m1 = 0;
        s1 = 0;
        reader.rdsp3h(fp, &m0, &s0, &m1, &s1, &intv, &n, ids);
        std::fclose(fp);
        EXPECT_EQ(n, c.nsat);
        EXPECT_EQ(intv, 900.0);
        EXPECT_EQ(m0, kMjd);
        // The last epoch expected for the file follows from the announced count: six epochs at 900
        // s end at 4500 s, also when one in the middle is missing.
        EXPECT_EQ(s1, (c.nep - 1) * 900.0);
        // The blank system letter must come back filled in as G, and so the same satellite is
        // found under one name in both the header and the store.
        EXPECT_STREQ(ids[0], "G01");
        // The last id proves that the continuation lines are read to their end: 32 satellites end
        // on the second line at G32, and 85 fill five lines up to E45.
        EXPECT_STREQ(ids[c.nsat - 1], c.nsat > 40 ? "E45" : (c.nsat == 32 ? "G32" : "G03"));
        testing::internal::CaptureStdout();
        SatPos_T set;
        ASSERT_TRUE(reader.m_readSp3File(path, set));
        std::string con = testing::internal::GetCapturedStdout();
        size_t lost = 0;
        // Counts the messages by searching on from the last hit. Each missing epoch has to be
        // reported once, and a complete file must report none.
        for (size_t p = con.find("epoch lost"); p != std::string::npos; p = con.find("epoch lost", p + 1)) lost++;
        EXPECT_EQ(lost, static_cast<size_t>(c.lost));
        EXPECT_EQ(set.m_satpos["G01"].size(), static_cast<size_t>(c.nep - c.lost));
        // The lookup of G01 just before would itself create an entry if it were absent, so an id
        // stored under another spelling makes this count one too high.
        EXPECT_EQ(set.m_satpos.size(), static_cast<size_t>(c.nsat));
    }
    // A single epoch line contributes nothing.
    std::string path = ext.dir.at("one.sp3");
    orbtest::write_file(path, sp3_file(kMjd, 3, 900, 1));
    SatPos_T set;
    reader.m_readSp3File(path, set);
    EXPECT_TRUE(set.m_satpos["G01"].empty());
    // Too many satellites ends the run.
    orbtest::write_file(path, sp3_file(kMjd, 161, 900, 1));
    FILE* fp = std::fopen(path.c_str(), "r");
    // While this object lives, a fatal error is thrown as FatalExit instead of ending the process,
    // so the test can look at the message and go on.
    ScopedFatalThrow fatal;
    testing::internal::CaptureStdout();
    EXPECT_THROW(reader.rdsp3h(fp, &m0, &s0, &m1, &s1, &intv, &n, ids), FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR(rdsp3):too many satellites!"), std::string::npos);
    // The file belongs to the caller; rdsp3h leaves by an exception here, and the handle still has
    // to be closed.
    std::fclose(fp);
}

// ---- clocks ----

namespace {

// The three coefficients are offset, drift and drift rate in seconds and powers of 1/s. They are
// applied as off + drift * dt + rate * dt * dt, without a factor of one half, as the G03 row of
// the answers table shows.
SatClk clk_at(double sod, double off, double drift = 0, double rate = 0) {
    SatClk c;
    mjd2wksow(kMjd, sod, &c.m_gpsweek, &c.m_gpssow);
    c.m_clkpoly[0] = off;
    c.m_clkpoly[1] = drift;
    c.m_clkpoly[2] = rate;
    return c;
}

}  // namespace

// A corrupt year in an epoch line (found by fuzzing): the reader used to step
// through every 900 s of the centuries in between. It now jumps the gap and
// still reads the epochs on both sides.
TEST(Sp3Files, EpochCenturiesAheadIsReachedWithoutSteppingThere) {
    orbtest::prepare_engine();
    ExtDir ext;
    std::string text = sp3_file(kMjd, 3, 900, 3);
    // The search from the end finds the third epoch line. The year is replaced by one of equal
    // length, so the columns stay as they were and only the date changes.
    size_t last = text.rfind("*  2020");
    ASSERT_NE(last, std::string::npos);
    text.replace(last, 7, "*  2420");
    std::string path = ext.dir.at("far.sp3");
    orbtest::write_file(path, text);
    Sp3OrbReader reader;
    SatPos_T set;
    testing::internal::CaptureStdout();
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(reader.m_readSp3File(path, set));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string con = testing::internal::GetCapturedStdout();
    EXPECT_LT(secs, 5.0 * testsupport::kWaitCeilingScale);
    // The whole gap is reported by one message instead of one per missing epoch; at 900 s, four
    // centuries would be about 14 million of them.
    EXPECT_NE(con.find("epochs lost after:"), std::string::npos) << con.substr(0, 500);
    const auto& g01 = set.m_satpos["G01"];
    ASSERT_EQ(g01.size(), 3u) << "the two 2020 epochs and the far one";
    // Four hundred years are about 20871 weeks, so the bound of 20800 holds only if the far epoch
    // kept its own date.
    EXPECT_GT(g01.back().m_gpsweek - g01.front().m_gpsweek, 400 * 52);
}

TEST(PreciseClock, Answers) {
    orbtest::prepare_engine();
    Sp3ClkAdapter a;
    SatClkSeries s;
    // The slope doubles after 30 s, which tells the intervals apart. At 45 s the answer lies
    // halfway between 2e-4 and 4e-4; at -20 s the first slope is carried backwards to 1e-4 -
    // 6.67e-5 = 3.33e-5.
    s["G01"] = {clk_at(0, 1e-4), clk_at(30, 2e-4), clk_at(60, 4e-4)};
    s["G02"] = {clk_at(0, 1e-4), clk_at(300, 2e-4), clk_at(600, 3e-4)};
    // Only the first sample has a drift. At 20 s the polynomial gives 1e-4 + 2e-8 + 4e-10, while a
    // line to the next sample would give about 3.7e-4, so the row shows that a drift in the record
    // takes precedence over interpolation.
    s["G03"] = {clk_at(0, 1e-4, 1e-9, 1e-12), clk_at(30, 5e-4)};
    s["G04"] = {clk_at(100, 7e-5)};
    // The adapter answers from this store by satellite name; asking for G09, which is not in it,
    // must fail and set the clock to zero.
    a.v_inputClk(&s);
    struct {
        const char* what;
        const char* sat;
        double sod;
        int ok;
        double clk;
    } table[] = {
        {"midpoint", "G01", 45, 1, 3e-4},
        {"on a sample: the slope from the one before", "G01", 60, 1, 4e-4},
        {"on the first sample", "G01", 0, 1, 1e-4},
        {"20 s before the first: extrapolated", "G01", -20, 1, 1e-4 - 20 * 1e-4 / 30},
        {"0.5 s after the last fails", "G01", 60.5, 0, 0},
        {"300 s file: 10 s after a sample", "G02", 310, 1, 2e-4 + 10 * 1e-4 / 300},
        {"300 s file: on a grid epoch answers that sample", "G02", 300, 1, 2e-4},
        {"300 s file: on the last grid epoch", "G02", 600, 1, 3e-4},
        {"300 s file: 100 s after a sample fails", "G02", 400, 0, 0},
        {"drift of the sample before is used, not the next one", "G03", 20, 1, 1e-4 + 20e-9 + 400e-12},
        {"a single sample: its offset", "G04", 110, 1, 7e-5},
        {"no series", "G09", 0, 0, 0},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.what);
        // Starting from 9 shows that a failed request writes zero and does not merely leave the
        // value. The iode is preset in the same way and has to stay untouched.
        double c = 9;
        int iode = 5;
        EXPECT_EQ(a.v_readClk(t.sat, kMjd, t.sod, &c, &iode), t.ok);
        EXPECT_NEAR(c, t.clk, 1e-15);
        EXPECT_EQ(iode, 5);
    }
    double drift = 9;
    // The drift is answered as zero with success, even for a satellite without any series, so a
    // caller cannot tell from this result whether a clock exists.
    EXPECT_EQ(a.v_readClkDrift("G77", kMjd, 0, &drift), 1);
    EXPECT_EQ(drift, 0.0);
    EXPECT_EQ(a.m_clkKind, 2);
    // The console is captured because only the result matters here: a clock adapter has no orbit
    // to give and answers 0.
    testing::internal::CaptureStdout();
    double x[6] = {0};
    EXPECT_EQ(a.v_readOrbit("G01", kMjd, 0, x), 0);
    testing::internal::GetCapturedStdout();
}

TEST(PreciseClock, ClockFiles) {
    orbtest::prepare_engine();
    ExtDir ext;
    std::string head =
        "     3.00           C                                       RINEX VERSION / TYPE\n"
        "     1    AS                                                # / TYPES OF DATA\n"
        "                                                            END OF HEADER\n";
    // Values come in pairs of a quantity and its sigma, two to a line, so the coefficients are
    // values 1, 3 and 5. The records also vary the exponent letter (D or E), the year's digits and
    // a blank in the satellite number. The AR and XX lines are no satellite clocks and are passed
    // over without being counted as skipped.
    std::string body =
        "AR ESBC 2020 06 25 00 00  0.000000  1   -1.234567890123E-07\n"
        "AS G01  2020 06 25 00 00  0.000000  1    1.000000000000D-04\n"
        "AS G01  2020 06 25 00 00 30.000000  2    2.000000000000E-04  1.0E-11\n"
        "AS G 2  2020 06 25 00 00  0.000000  4    3.000000000000E-04  1.0E-11\n"
        "    2.000000000000E-10  1.0E-13\n"
        "AS R05    20 06 25 00 00  0.000000  6    4.000000000000E-04  1.0E-11\n"
        "    1.000000000000D-10  1.0E-13  3.000000000000E-15  1.0E-16\n"
        "AS G12345678 2020 06 25 00 00  0.000000  1    1.0E-04\n"
        "AS G03  2020 06 25 00 00  0.000000  1    1.0000x0000000E-04\n"
        "XX G01  2020 06 25 00 00 45.000000  1    9.9E-04\n";
    orbtest::write_file(ext.name(kMjd, ".clk"), head + body);
    Sp3ClkReader reader;
    Sp3ClkAdapter a;
    Sp3OrbitAdapter other;  // takes no clocks
    // An adapter that takes no clocks is registered first on purpose of the check below: its
    // refusal must not keep the series from the adapter after it.
    reader.v_addOrbclkAdapter(&other);
    reader.v_addOrbclkAdapter(&a);
    testing::internal::CaptureStdout();
    reader.v_openRnxEph("59025:0");
    std::string con = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(reader.v_isOpen());
    EXPECT_EQ(reader.m_nskipped, 2) << con;  // G12345678 and G03's garbled value
    ASSERT_EQ(a.m_satclk["G01"].size(), 2u);
    EXPECT_DOUBLE_EQ(a.m_satclk["G01"][0].m_clkpoly[0], 1e-4);
    // Day 4 of the week plus 30 s, that is 345630. The second record must keep its own time and
    // not that of the record before it.
    EXPECT_EQ(a.m_satclk["G01"][1].m_gpssow, 4 * 86400.0 + 30);
    ASSERT_EQ(a.m_satclk["G02"].size(), 1u);
    // Taken from the continuation line. The 1.0E-11 at the end of the first line is the sigma of
    // the offset and must not be read as the drift.
    EXPECT_DOUBLE_EQ(a.m_satclk["G02"][0].m_clkpoly[1], 2e-10);
    ASSERT_EQ(a.m_satclk["R05"].size(), 1u);
    EXPECT_EQ(a.m_satclk["R05"][0].m_gpsweek, 2111) << "two-digit year";
    EXPECT_DOUBLE_EQ(a.m_satclk["R05"][0].m_clkpoly[1], 1e-10);
    EXPECT_DOUBLE_EQ(a.m_satclk["R05"][0].m_clkpoly[2], 3e-15);
    // Only G01, G02 and R05 are stored. A skipped record must not leave an empty series behind,
    // since the store is looked up by name.
    EXPECT_EQ(a.m_satclk.size(), 3u);
    // the record left out is named by its file and line
    EXPECT_NE(con.find("***WARNING(m_readPostClk):file = " + ext.name(kMjd, ".clk") +
                       ",line = 11,record skipped (its satellite id is no system letter and two digits): AS "
                       "G12345678"),
              std::string::npos)
        << con;
    EXPECT_NE(con.find(",line = 12,record skipped: AS G03"), std::string::npos) << con;

    // Truncated continuation line: what was read so far is handed over.
    std::string cut = ext.dir.at("cut.clk");
    // G08 announces four values, but the file ends after its first two. The half-read record is
    // dropped, while G07, complete before it, is kept.
    orbtest::write_file(cut, head + "AS G07  2020 06 25 00 00  0.000000  1    1.0E-04\n"
                                    "AS G08  2020 06 25 00 00  0.000000  4    1.0E-04  1.0E-11\n");
    testing::internal::CaptureStdout();
    reader.m_readPostClk(cut);
    con = testing::internal::GetCapturedStdout();
    EXPECT_NE(con.find("***ERROR(m_readPostClk):format error!File: " + cut + ",line = 5,the record announces 4 "
                       "values and the file ends before the line of the values after its second"),
              std::string::npos)
        << con;
    // The earlier file's G01, G02 and R05 are gone: even an incomplete file replaces the whole
    // store once anything is handed over.
    EXPECT_EQ(a.m_satclk.size(), 1u);
    EXPECT_EQ(a.m_satclk.count("G07"), 1u);

    // Missing file and missing header end keep the store.
    testing::internal::CaptureStdout();
    reader.m_readPostClk(ext.dir.at("none.clk"));
    orbtest::write_file(ext.dir.at("nohead.clk"), "AS G01  2020 06 25 00 00  0.000000  1    1.0E-04\n");
    // Without END OF HEADER the reader takes no record, although the line itself is a valid one.
    // Nothing is handed over, so G07 from the file before stays.
    reader.m_readPostClk(ext.dir.at("nohead.clk"));
    con = testing::internal::GetCapturedStdout();
    EXPECT_NE(con.find("***ERROR(m_readPostClk):s_openPostclk file error,cant open " + ext.dir.at("none.clk")),
              std::string::npos);
    EXPECT_NE(con.find("***ERROR(m_readPostClk):read post clk file error!File: " + ext.dir.at("nohead.clk")),
              std::string::npos);
    EXPECT_EQ(a.m_satclk.count("G07"), 1u);

    // Counts no clock record has, or more values announced than stand
    // (the next line is the next satellite's record): fatal, naming the
    // record's line, not the next satellite's.
    ScopedFatalThrow fatal;
    // Ends just before the value count, so each case below can append its own count and values.
    const std::string g08 = "AS G08  2020 06 25 00 00  0.000000  ";
    const std::string g09 = "AS G09  2020 06 25 00 00  0.000000  2    1.0E-04  1.0E-11\n";
    struct Count {
        const char* name;
        // The first case has a continuation line and fails on the count 3 itself. In the other
        // three the next line is G09's record; taking it as a continuation would read its text as
        // values and lose that satellite's clock.
        std::string body, message;
    } counts[] = {
        {"three", g08 + "3    1.0E-04  1.0E-11\n    2.0E-10\n",
         ",line = 4,the record announces 3 values: a clock record holds 1, 2, 4 or 6"},
        {"three_of_two", g08 + "3    1.0E-04  1.0E-11\n" + g09,
         ",line = 4,the record announces 3 values, a line holds 2, and the next line (5) is another record"},
        {"four_of_two", g08 + "4    1.0E-04  1.0E-11\n" + g09,
         ",line = 4,the record announces 4 values, a line holds 2, and the next line (5) is another record"},
        {"six_of_two", g08 + "6    1.0E-04  1.0E-11\n" + g09,
         ",line = 4,the record announces 6 values, a line holds 2, and the next line (5) is another record"},
    };
    for (const Count& c : counts) {
        SCOPED_TRACE(c.name);
        orbtest::write_file(cut, head + c.body);
        testing::internal::CaptureStdout();
        EXPECT_THROW(reader.m_readPostClk(cut), FatalExit);
        con = testing::internal::GetCapturedStdout();
        EXPECT_NE(con.find("***ERROR(m_readPostClk):format error!File: " + cut + c.message), std::string::npos) << con;
        // The message has to point at G08 alone. Quoting the following record would send the user
        // to a line that is in order.
        EXPECT_EQ(con.find("AS G09"), std::string::npos) << con;
    }
}

// The record forms the engine's own orbit and clock products are written in.
// A header value given twice with other values says two things of one
// station or file: refused naming the second line; the same line twice alike
// is read as once.
TEST(PreciseClock, HeaderValueTwiceWithOtherValuesIsRefused) {
    orbtest::prepare_engine();
    ExtDir ext;
    // Being the first line of each file, this makes the repeated lines stand at 2 and 3, the
    // numbers the messages quote.
    const std::string version = "     3.00           C                                       RINEX VERSION / TYPE\n";
    const std::string ohi3 = "OHI3 66008M006            1525809321 -2432478745 -5676166243SOLN STA NAME / NUM\n";
    const std::string leap = "    18                                                      LEAP SECONDS\n";
    const std::string rest = "                                                            END OF HEADER\n"
                             "AS G01  2020 06 25 00 00  0.000000  1    1.000000000000E-04\n";
    // In the first case only the X coordinate differs, 15258093210 against 1525809321. The last
    // case repeats the same numbers under the name MAW1: station lines are compared per station,
    // so this is no repetition.
    struct {
        const char* what;
        std::string head;
        const char* says;  // empty: read
    } cases[] = {
        {"a station's line twice, a coordinate other",
         version + "OHI3 66008M006           15258093210 -2432478745 -5676166243SOLN STA NAME / NUM\n" + ohi3,
         ",line = 3,the header line SOLN STA NAME / NUM of OHI3 a second time with other values (first at line 2)"},
        {"the leap seconds twice, the count other", version + leap + "    19" + leap.substr(6),
         ",line = 3,the header line LEAP SECONDS a second time with other values (first at line 2)"},
        {"a station's line twice alike", version + ohi3 + ohi3, ""},
        {"two stations", version + ohi3 + "MAW1" + ohi3.substr(4), ""},
    };
    ScopedFatalThrow fatal;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = ext.dir.at("head.clk");
        orbtest::write_file(path, c.head + rest);
        Sp3ClkReader reader;
        Sp3ClkAdapter a;
        reader.v_addOrbclkAdapter(&a);
        testing::internal::CaptureStdout();
        // An empty text marks a file that must be read. The same flag decides below whether the
        // message or the stored clock is checked.
        if (*c.says) {
            EXPECT_THROW(reader.m_readPostClk(path), FatalExit);
        } else {
            reader.m_readPostClk(path);
        }
        const std::string con = testing::internal::GetCapturedStdout();
        if (*c.says) {
            EXPECT_NE(con.find("***ERROR(m_readPostClk):file = " + path + c.says), std::string::npos) << con;
        } else {
            EXPECT_EQ(a.m_satclk["G01"].size(), 1u) << con;
        }
    }
}

TEST(PreciseClock, EngineProductRecordsReadBack) {
    orbtest::prepare_engine();
    ExtDir ext;
    // These lines end in a carriage return and a newline, while the SP3 text uses a newline alone;
    // both readers have to cope with what they get here.
    std::string clk =
        "     3.00           C                                       RINEX VERSION / TYPE\r\n"
        "                                                            END OF HEADER\r\n";
    std::string sp3 = "#dP2020  6 25  0  0  0.00000000      96 ORBIT IGS14 FIT  TQZ\n"
                      "## 2111 345600.00000000   300.00000000 59025 0.0000000000000\n"
                      "+    2   G01R02  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0\n";
    char b[256];
    for (int e = 0; e < 12; e++) {
        double sod = e * 300.0;
        // The epoch line has one blank more before the year than the one in sp3_file and gives the
        // seconds twelve columns, so the reader cannot depend on the exact column of the year.
        std::snprintf(b, sizeof(b), "*   %4d%3d%3d%3d%3d%12.8lf\n", 2020, 6, 25, e / 12, (e * 5) % 60, 0.0);
        sp3 += b;
        for (const char* id : {"G01", "R02"}) {
            double p[3];
            // R02 is taken 999 s further along the path, so records exchanged between the two
            // satellites would not match.
            truth(sod + (id[0] == 'R' ? 999 : 0), p);
            std::snprintf(b, sizeof(b), "P%s%14.6lf%14.6lf%14.6lf%14.6lf\n", id, p[0] / 1000, p[1] / 1000, p[2] / 1000,
                          999.0);
            sp3 += b;
            std::snprintf(b, sizeof(b), "AS %3s%6d%3d%3d%3d%3d%10.6lf%3d%22.12e\r\n", id, 2020, 6, 25, e / 12,
                          (e * 5) % 60, 0.0, 1, 1e-4 + e * 1e-9);
            clk += b;
        }
    }
    orbtest::write_file(ext.name(kMjd, ".sp3"), sp3 + "EOF\n");
    orbtest::write_file(ext.name(kMjd, ".clk"), clk);
    Sp3OrbReader orb;
    Sp3ClkReader clr;
    Sp3OrbitAdapter o;
    Sp3ClkAdapter c;
    orb.v_addOrbclkAdapter(&o);
    clr.v_addOrbclkAdapter(&c);
    testing::internal::CaptureStdout();
    orb.v_openRnxEph("59025:0");
    clr.v_openRnxEph("59025:0");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(o.m_satpos["G01"].size(), 12u);
    ASSERT_EQ(o.m_satpos["R02"].size(), 12u);
    EXPECT_EQ(o.m_interval, 300.0);
    double p[3];
    truth(600.0, p);
    // Index 2 is the epoch at 600 s. Six decimals of a kilometre round to half a millimetre at
    // most, which the tolerance of 1 mm covers.
    EXPECT_NEAR(o.m_satpos["G01"][2].m_pos[0], p[0], 1e-3);
    ASSERT_EQ(c.m_satclk["R02"].size(), 12u);
    double v;
    ASSERT_EQ(c.v_readClk("R02", kMjd, 900.0, &v), 1);
    // 900 s is the fourth record, e = 3, and is answered without interpolation. The next request,
    // 10 s later, adds a thirtieth of the 1e-9 step, about 3.3e-11 s.
    EXPECT_NEAR(v, 1e-4 + 3e-9, 1e-16);
    ASSERT_EQ(c.v_readClk("G01", kMjd, 910.0, &v), 1);
    EXPECT_NEAR(v, 1e-4 + 3e-9 + 10 * 1e-9 / 300, 1e-16);
    double out[6];
    // The window for 1650 s is samples 0 to 10, just inside the twelve that the file holds.
    EXPECT_EQ(o.v_readOrbit("G01", kMjd, 1650.0, out), 1);
}

// Epoch lines that cannot be on any calendar (found by fuzzing) and a header
// interval far below any real one: the reader never steps without end; an
// interval it ends with what it could read, an epoch line it names.
// Orbit lines with a field missing or not a number are left out and counted
// with the first one named (they were left out in silence); the day's own
// orbit or clock file holding another
// day's records ends the run naming the file, its span and the day (it once
// left the day without orbits, said as epochs without clocks).
TEST(Sp3Files, DamagedLinesAreCountedAndAnotherDaysFileIsRefused) {
    orbtest::prepare_engine();
    ExtDir ext;
    std::string text = sp3_file(kMjd, 3, 900, 96);
    // Works on the current text each time. Both edits below leave the newlines in place, so line
    // numbers stay valid after the first one.
    auto line_at = [&](int n) {  // start of line n (from 1)
        size_t at = 0;
        for (int i = 1; i < n; i++) at = text.find('\n', at) + 1;
        return at;
    };
    // epoch 5: G02 (line 28) cut after its x
    const size_t g02 = line_at(28);
    ASSERT_EQ(text.compare(g02, 4, "PG02"), 0);
    // A record is one letter, three characters of id and fourteen columns per coordinate, so the
    // first 18 characters end with x. The rest goes up to the newline, which stays.
    text.erase(g02 + 18, text.find('\n', g02) - g02 - 18);
    // epoch 20: G03 (line 89) with a letter ending its z: no number, not
    // the number before the letter
    const size_t g03 = line_at(89);
    ASSERT_EQ(text.compare(g03, 4, "PG03"), 0);
    // Column 46 is the blank after z, which proves that column 45 is the last digit of z. A parser
    // that stops at the first odd character would accept the shortened number there.
    ASSERT_EQ(text[g03 + 46], ' ');
    text[g03 + 45] = 'x';
    const std::string path = ext.dir.at("damaged.sp3");
    orbtest::write_file(path, text);
    {
        Sp3OrbReader reader;
        SatPos_T set;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(reader.m_readSp3File(path, set));
        const std::string con = testing::internal::GetCapturedStdout();
        EXPECT_NE(con.find("***WARNING(v_openRnxEph):file = " + path + ",2 damaged lines left out (a field missing, "
                           "not a number or outside what it can be), the first at line 28: " + text.substr(g02, 18)),
                  std::string::npos)
            << con;
        EXPECT_EQ(set.m_satpos["G01"].size(), 96u);
        // Both losses count for G02: its zero position at epoch 2 is a normal absence and not
        // among the two damaged lines, while the cut at epoch 5 is.
        EXPECT_EQ(set.m_satpos["G02"].size(), 94u);  // epochs 2 (zero) and 5
        EXPECT_EQ(set.m_satpos["G03"].size(), 95u);  // epoch 20
    }

    // The second case reaches the run's day with one epoch only, the midnight that ends the day
    // before. That shared epoch must not be enough for the file to pass as the day's own.
    struct Case {
        const char* what;
        int day;  // of the records under the day's name
        int epochs;
        const char* span;
    } cases[] = {
        {"five days before", kMjd - 5, 96, "from 2020-06-20 00:00:00 to 2020-06-20 23:45:00!"},
        {"the day before's, up to the day's first epoch", kMjd - 1, 97,
         "from 2020-06-24 00:00:00 to 2020-06-25 00:00:00!"},
        {"the day after", kMjd + 1, 96, "from 2020-06-26 00:00:00 to 2020-06-26 23:45:00!"},
    };
    ScopedFatalThrow fatal;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        orbtest::write_file(ext.name(kMjd - 1, ".sp3"), sp3_file(kMjd - 1, 3, 900, 97));
        // Another day's records are written under the run's day name, as happens when a file is
        // copied or renamed wrongly. The file of the day before is in order, so the refusal can
        // only concern this one.
        orbtest::write_file(ext.name(kMjd, ".sp3"), sp3_file(c.day, 3, 900, c.epochs));
        Sp3OrbReader reader;
        Sp3OrbitAdapter sp3;
        reader.v_addOrbclkAdapter(&sp3);
        testing::internal::CaptureStdout();
        EXPECT_THROW(reader.v_openRnxEph("59025:0"), FatalExit);
        const std::string con = testing::internal::GetCapturedStdout();
        EXPECT_NE(con.find("***ERROR(v_openRnxEph):file = " + ext.name(kMjd, ".sp3") +
                           ",the SP3 file of the run's day 2020-06-25 holds records of another day: " + c.span),
                  std::string::npos)
            << con;
    }
    // a clock file of five days before under the day's name
    orbtest::write_file(ext.name(kMjd, ".clk"),
                        "     3.00           C                                       RINEX VERSION / TYPE\n"
                        "                                                            END OF HEADER\n"
                        "AS G01  2020 06 20 00 00  0.000000  1    1.000000000000E-04\n"
                        "AS G01  2020 06 20 00 00 30.000000  1    1.000000000000E-04\n");
    // The clock reader applies the same rule as the orbit reader, and names the span from the
    // first to the last record, here 30 s.
    Sp3ClkReader clocks;
    testing::internal::CaptureStdout();
    EXPECT_THROW(clocks.v_openRnxEph("59025:0"), FatalExit);
    const std::string con = testing::internal::GetCapturedStdout();
    EXPECT_NE(con.find("***ERROR(m_readPostClk):file = " + ext.name(kMjd, ".clk") +
                       ",the clock file of the run's day 2020-06-25 holds records of another day: from 2020-06-20 "
                       "00:00:00 to 2020-06-20 00:00:30!"),
              std::string::npos)
        << con;
}

// The day's file cut short inside the run's span left the epochs after the
// cut without orbits, said only as such: PPP rested on the hour's first half
// and moved 175 mm. Cut after the span it is said and read.
TEST(Sp3Files, DaysFileCutShortInsideTheRunIsRefused) {
    orbtest::prepare_engine();
    ExtDir ext;
    // A reference to the global settings, so the changes in the loop reach the reader. The copy
    // below puts them back at the end; otherwise later tests would run with this test's span.
    Deploy& d = settings_rw();
    const Deploy keep = d;
    // 96 epochs announced, the first 4 held (to 00:45, its last line 21)
    std::string text = sp3_file(kMjd, 3, 900, 96);
    // Cuts exactly before the 01:00 epoch line. Five header lines and four epochs of four lines
    // each leave 21 lines, the number the message gives.
    text.resize(text.find("*  2020  6 25  1  0"));
    // What counts is the run's last epoch, its end less one interval. For an end at 3600 s that is
    // 3570 s, after the file's last record at 2700 s. For 2730 s it is 2700 s itself, which the
    // file still holds.
    struct {
        const char* what;
        int end_mjd;
        double end_sod;  // the run's end (its last epoch 30 s before)
        bool refused;
    } cases[] = {
        {"a run of an hour", kMjd, 3600.0, true},
        {"a run to 00:45:30, its last epoch on the file's last", kMjd, 2730.0, false},
        {"a run of the whole day", kMjd + 1, 0.0, true},
    };
    ScopedFatalThrow fatal;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        orbtest::write_file(ext.name(kMjd, ".sp3"), text);
        d.sw_post = true;
        d.interval = 30.0;
        d.end_mjd = c.end_mjd;
        d.end_sod = c.end_sod;
        Sp3OrbReader reader;
        Sp3OrbitAdapter sp3;
        reader.v_addOrbclkAdapter(&sp3);
        testing::internal::CaptureStdout();
        if (c.refused) {
            EXPECT_THROW(reader.v_openRnxEph("59025:0"), FatalExit);
        } else {
            reader.v_openRnxEph("59025:0");
        }
        const std::string con = testing::internal::GetCapturedStdout();
        const std::string says = "***ERROR(v_openRnxEph):file = " + ext.name(kMjd, ".sp3") +
                                 ",line = 21,the SP3 file of the run's day is cut short there: its header announces 96 "
                                 "epochs, it holds 4, and its records end at 2020-06-25 00:45:00";
        // Compares in both directions: the message must appear for a refused file and must be
        // absent for the one that is read.
        EXPECT_EQ(con.find(says) != std::string::npos, c.refused) << con;
        if (!c.refused) EXPECT_EQ(sp3.m_satpos["G01"].size(), 4u);
    }
    d = keep;
}

// A header or epoch line damaged so that the records are read against the
// wrong satellites or epochs, or not at all, is named by its line: a file
// of the days around the run's day that read nothing moved PPP in silence.
TEST(Sp3Files, DamagedHeaderAndEpochLinesAreNamed) {
    orbtest::prepare_engine();
    ExtDir ext;
    // lines: 1 #d, 2 ##, 3-4 the ids (20), 5 %c, 6 /*, 7 the first epoch, 28 the second
    auto edited = [](int line, const char* op) {
        std::vector<std::string> ls;
        std::string text = sp3_file(kMjd, 20, 900, 4), out;
        for (size_t at = 0; at < text.size();) {
            size_t nl = text.find('\n', at);
            ls.push_back(text.substr(at, nl - at + 1));
            at = nl + 1;
        }
        // A copy and not a reference, because the insertions below move the elements of the
        // vector.
        const std::string l = ls[line - 1];
        if (std::string(op) == "delete") ls.erase(ls.begin() + line - 1);
        if (std::string(op) == "twice") ls.insert(ls.begin() + line, l);
        if (std::string(op) == "twice-after-next") ls.insert(ls.begin() + line + 1, l);
        if (std::string(op) == "cut-after") ls.resize(line);
        if (std::string(op) == "x10") ls[line - 1] = "+  200" + l.substr(6);
        // The interval occupies columns 24 to 37 of the ## line. The replacement has the same
        // fourteen characters, so the fields behind it do not shift.
        if (std::string(op) == "interval x10") ls[line - 1] = l.substr(0, 24) + " 9000.00000000" + l.substr(38);
        if (std::string(op) == "interval letters") ls[line - 1] = l.substr(0, 24) + " 900.00000000x" + l.substr(38);
        // Overwrites the two columns of the month, turning a blank and 6 into 6x; the day and the
        // time after it stay readable.
        if (std::string(op) == "day letters") ls[line - 1] = l.substr(0, 8) + "6x" + l.substr(10);
        if (std::string(op) == "thrice, the first other") {
            ls.insert(ls.begin() + line - 1, l);
            ls.insert(ls.begin() + line - 1, l.substr(0, 10) + "X" + l.substr(11));
        }
        if (std::string(op) == "three accuracy lines")
            for (const char* acc : {"++         5  5  5\n", "++         4  5  5\n", "++         5  5  5\n"})
                ls.insert(ls.begin() + line, acc);
        for (const auto& x : ls) out += x;
        return out;
    };
    struct {
        const char* what;
        int line;
        const char* op;
        bool refused;
        const char* says;
    } cases[] = {
        {"the ## line deleted", 2, "delete", true, ",line = 2,SP3 header damaged: its second line is not the \"##\""},
        {"the count beyond what a file holds", 3, "x10", true, ",line = 3,SP3 header damaged: it announces 200"},
        {"an id line given again", 3, "twice-after-next", true,
         ",line = 3,SP3 header damaged: it announces 20 satellites but lists 37, the first beyond the count at line 5"},
        {"an epoch line given twice", 28, "twice", true,
         ",line = 29,the epoch of 2020-06-25 00:15:00 is given twice (first at line 28)"},
        {"cut after the header", 6, "cut-after", false, "holds 0, its last line is line 6"},
        {"cut after the first line", 1, "cut-after", true, ",line = 1,the SP3 file ends inside its header"},
        // the interval the grid is stepped by: epochs read on another grid were lost in silence
        {"the interval ten times its value", 2, "interval x10", true,
         ",line = 28,the epoch of 2020-06-25 00:15:00 is not on the grid of the header's interval of 9000 s (line 2)"},
        {"the interval not a number", 2, "interval letters", true,
         ",line = 2,SP3 header damaged: the epoch interval \" 900.00000000x\" is not a number of seconds"},
        {"cut after the ## line", 2, "cut-after", true,
         ",line = 2,the SP3 file ends inside its header (no satellite count after the \"##\" line)"},
        // records never go under an epoch line they do not follow: the epoch
        // left out moved every orbit interpolated across it (29 mm of PPP)
        {"the first epoch line deleted", 7, "delete", true,
         ",line = 7,a satellite record before the first epoch line: it belongs to no epoch"},
        {"an epoch line that does not read", 28, "day letters", true,
         ",line = 28,the epoch line \"*  2020 6x 25  0 15  0.00000000\" does not read as a date: the records after it "
         "belong to no epoch"},
        {"the last epoch line that does not read", 70, "day letters", true, ",line = 70,the epoch line"},
        // lines no value is read from, by their number: once taken in silence with other values
        {"a %c line three times, one other", 5, "thrice, the first other", true,
         ",line = 7,SP3 header damaged: a third \"%c\" line (the first at line 5), a header holds two"},
        {"three accuracy lines for two id lines", 4, "three accuracy lines", true,
         ",line = 7,SP3 header damaged: accuracy line 3 (\"++\", the first at line 5) of a header that lists its "
         "satellites on 2 lines"},
        {"an epoch line deleted: its records join the epoch before", 28, "delete", true,
         ",line = 28,satellite G01 twice in the epoch of 2020-06-25 00:00:00 (first at line 8)"},
    };
    ScopedFatalThrow fatal;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = ext.dir.at("damaged.sp3");
        orbtest::write_file(path, edited(c.line, c.op));
        Sp3OrbReader reader;
        SatPos_T set;
        testing::internal::CaptureStdout();
        if (c.refused) {
            EXPECT_THROW(reader.m_readSp3File(path, set), FatalExit);
        } else {
            EXPECT_TRUE(reader.m_readSp3File(path, set));
        }
        const std::string con = testing::internal::GetCapturedStdout();
        EXPECT_NE(con.find("file = " + path), std::string::npos) << con;
        // Checked for refused and accepted files alike: a file that is read in spite of its damage
        // still has to say what is wrong with it.
        EXPECT_NE(con.find(c.says), std::string::npos) << con;
    }
}

TEST(Sp3Files, CorruptEpochsAndIntervalEndTheGrid) {
    orbtest::prepare_engine();
    ExtDir ext;
    // The first three rows spoil the last epoch line, the other two the interval in the header.
    // The g01 number is the expected count of G01 records; 0 leaves it open, with at most three
    // allowed.
    struct {
        const char* what;
        const char* from;
        const char* to;
        size_t g01;
    } cases[] = {
        {"year beyond the int day range", "*  2020", "*  33333320", 2},
        {"negative year", "*  2020", "* -2020", 2},
        {"not-a-number seconds", " 0.00000000\n", " nan\n", 2},
        {"interval of a microsecond", " 900.00000000", "   0.00000100", 0},
        {"interval of 10 ms: the lost epochs are counted", " 900.00000000", "   0.01000000", 3},
    };
    ScopedFatalThrow fatal;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = sp3_file(kMjd, 3, 900, 3);
        // Epoch-line patterns start with * or have 0 as their second character and are searched
        // from the end, which hits the third epoch. The interval is searched from the start, where
        // the ## line holds it.
        size_t at = c.from[0] == '*' || c.from[1] == '0' ? text.rfind(c.from) : text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::strlen(c.from), c.to);
        std::string path = ext.dir.at("bad.sp3");
        orbtest::write_file(path, text);
        Sp3OrbReader reader;
        SatPos_T set;
        testing::internal::CaptureStdout();
        if (c.from[0] == '*' || c.from[1] == '0') {
            // the last epoch line (14): its records would belong to no epoch
            EXPECT_THROW(reader.m_readSp3File(path, set), FatalExit);
            const std::string con = testing::internal::GetCapturedStdout();
            EXPECT_NE(con.find("***ERROR(rdsp3h):file = " + path + ",line = 14,the epoch line"), std::string::npos)
                << con;
            continue;
        }
        EXPECT_TRUE(reader.m_readSp3File(path, set));
        std::string con = testing::internal::GetCapturedStdout();
        // A tiny interval makes almost every grid step a lost epoch. The console output has to
        // stay bounded all the same.
        EXPECT_LT(std::count(con.begin(), con.end(), '\n'), 1100);
        // At 10 ms the 1800 s between the first and last epoch hold 180001 grid points, of which
        // three are present and 179998 lost. The closing line covers 178999 of them in one count,
        // and the remaining 999 fit under the limit on console lines.
        if (c.g01 == 3) EXPECT_NE(con.find("178999 more epochs lost in"), std::string::npos) << con.substr(con.size() - 300);
        EXPECT_LE(set.m_satpos["G01"].size(), 3u);
        if (c.g01) EXPECT_EQ(set.m_satpos["G01"].size(), c.g01);
    }
}
