/*
 * Writes artificial one-degree grid files from simple formulas, loads them with Tropo_vmf1 and
 * compares interpolated values, zenith delays and mapping functions with independently coded
 * expressions. The fixture shares two loaded models among its tests, while tests that count grid
 * evaluations or race threads build their own, so that the cache starts empty. Further tests
 * damage or shorten a file and check which line is named, and whether the constructor or the later
 * station call refuses it. The last group handles the process-wide instance: the test that expects
 * it to be null must run before the one that creates it.
 */
#include "Models/Tropo_vmf1.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "gunzip.h"
#include "test_services.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kD2R = kPi / 180.0;

// 44 numbers of one grid line: lat, lon, then p, T, Q (g/kg), dT (K/km) x 5
// coefficients, undulation, grid height, ah*1000, aw*1000, lambda, Tm x 5.
struct Line {
    // Groups of five start at indices 2 (p), 7 (T), 12 (Q), 17 (dT), 24 (ah), 29 (aw), 34 (lambda)
    // and 39 (Tm); undulation is 22 and grid height 23. Within a group the order is mean, annual
    // cosine, annual sine, semi-annual cosine, semi-annual sine.
    double v[44] = {};
};
using Field = std::function<Line(double lat, double lon)>;

// The default is a whole grid, 180 rows of 360 columns; a smaller count gives a file cut short.
// Entry n stands on file line n + 2, because lines count from 1 and the header takes the first.
void write_grid(const std::string& path, const Field& f, int lines = 64800) {
    FILE* fp = std::fopen(path.c_str(), "w");
    // ASSERT leaves write_grid alone; the calling test runs on without the file.
    ASSERT_NE(fp, nullptr);
    std::fprintf(fp, "%%  lat    lon   p:a0    A1   B1   A2   B2  T:a0 ...\n");
    for (int n = 0; n < lines; ++n) {
        // n / 360 is integer division, so rows run from north to south and columns eastward. For n
        // = 461 this gives latitude 88.5 and longitude 101.5.
        double lat = 89.5 - n / 360, lon = 0.5 + n % 360;
        Line l = f(lat, lon);
        l.v[0] = lat;
        l.v[1] = lon;
        // With %.10g the numbers come out as short text such as " 100.5" or " 100000", which the
        // damage test searches for and replaces.
        for (int i = 0; i < 44; ++i) std::fprintf(fp, " %.10g", l.v[i]);
        std::fprintf(fp, "\n");
    }
    std::fclose(fp);
}

// Constant fields: p 1000 hPa, T 288.15 K, Q 10 g/kg, dT -6.5 K/km, undulation
// 10 m, grid height 100 m, ah 0.0012, aw 0.0005, lambda 3, Tm 280 K.
Line constant_line(double, double) {
    // Line zeroes its array, so the seasonal coefficients stay 0 and the epoch has no influence on
    // this grid.
    Line l;
    // The file holds pressure in Pa; results come back in hPa.
    l.v[2] = 100000;
    l.v[7] = 288.15;
    l.v[12] = 10;
    l.v[17] = -6.5;
    l.v[22] = 10;
    l.v[23] = 100;
    l.v[24] = 1.2;
    l.v[29] = 0.5;
    l.v[34] = 3;
    l.v[39] = 280;
    return l;
}

// Linear in latitude and longitude (degrees of the cell centre), with
// seasonal pressure terms.
double tm_of(double lat, double lon) { return 250 + 0.1 * lat + 0.05 * lon; }
double la_of(double lat, double lon) { return 2.0 + 0.01 * lat - 0.002 * lon; }
double ah_of(double lat, double lon) { return 1.1 + 0.001 * lat + 0.0005 * lon; }
// Keeps the constant grid's temperature, humidity and lapse rate, and varies what the
// interpolation tests look at.
Line linear_line(double lat, double lon) {
    Line l = constant_line(lat, lon);
    l.v[3] = 1000;  // annual cosine, Pa
    l.v[6] = 500;   // semi-annual sine, Pa
    l.v[22] = 5 + 0.1 * lon;
    l.v[24] = ah_of(lat, lon);
    l.v[34] = la_of(lat, lon);
    l.v[39] = tm_of(lat, lon);
    return l;
}

class TropoGrid : public ::testing::Test {
protected:
    // Runs once for the whole suite, since each model has to parse 64800 lines. The loading output
    // is kept in s_out so that a test can assert that it is empty.
    static void SetUpTestSuite() {
        s_dir = new testsupport::TempDir();
        write_grid(s_dir->str() + "/const.grd", constant_line);
        write_grid(s_dir->str() + "/linear.grd", linear_line);
        testing::internal::CaptureStdout();
        s_const = new Tropo_vmf1(s_dir->str() + "/const.grd");
        s_linear = new Tropo_vmf1(s_dir->str() + "/linear.grd");
        s_out = new std::string(testing::internal::GetCapturedStdout());
    }
    static void TearDownTestSuite() {
        delete s_const;
        delete s_linear;
        delete s_dir;
        delete s_out;
    }
    static testsupport::TempDir* s_dir;
    static Tropo_vmf1* s_const;
    static Tropo_vmf1* s_linear;
    static std::string* s_out;
};
testsupport::TempDir* TropoGrid::s_dir = nullptr;
Tropo_vmf1* TropoGrid::s_const = nullptr;
Tropo_vmf1* TropoGrid::s_linear = nullptr;
std::string* TropoGrid::s_out = nullptr;

TEST_F(TropoGrid, WholeGridsLoadSilently) {
    EXPECT_EQ(s_const->badGridLines(), 0);
    EXPECT_EQ(s_linear->badGridLines(), 0);
    EXPECT_EQ(*s_out, "");
}

TEST_F(TropoGrid, ConstantFieldsGiveClosedFormValues) {
    struct Case {
        double lat, lon, h;
    };
    // Besides ordinary sites, the list covers a longitude west of the first column, a height below
    // the grid level and a latitude within half a degree of the pole.
    const Case cases[] = {{47.3, 11.2, 600}, {-33.9, 151.2, 110}, {0.0, -0.2, -50}, {89.7, 200, 2000}};
    for (const auto& c : cases) {
        double site[3] = {c.lat * kD2R, c.lon * kD2R, c.h};
        double ah, aw, zhd, zwd;
        s_const->tropvmf1(59000, 3600.0, &ah, &aw, site, &zhd, &zwd);
        // Gives the intermediate values behind the delays of the call just made, which tropvmf1
        // does not return itself.
        Tropo_vmf1::Result r = s_const->lastResult();

        // Height above the grid point: ellipsoidal height minus undulation minus grid height. For
        // h = 600 it is 490 m, which gives T = 15 - 3.185 = 11.815 degrees C and a pressure of
        // about 943.9 hPa.
        double redh = c.h - 10 - 100;
        double T = 288.15 - 0.0065 * redh - 273.15;
        // Virtual temperature, with 10 g/kg entering as 0.01: 288.15 becomes about 289.90 K.
        double Tv = 288.15 * (1 + 0.6077 * 0.01);
        double p = 1000 * std::exp(-9.80665 * 0.028965 * redh / (8.3143 * Tv));
        // Vapour pressure at grid level is about 15.98 hPa; it falls with the pressure ratio to
        // the power lambda + 1, here 4. At 490 m above the grid that leaves about 12.68 hPa.
        double e = 0.01 * 100000 / (0.622 + 0.378 * 0.01) / 100 * std::pow(p / 1000, 4);
        EXPECT_NEAR(r.p, p, 1e-9) << c.lat;
        EXPECT_NEAR(r.T, T, 1e-9) << c.lat;
        EXPECT_NEAR(r.dT, -6.5, 1e-12) << c.lat;
        EXPECT_NEAR(r.e, e, 1e-9) << c.lat;
        EXPECT_NEAR(r.Tm, 280, 1e-12);
        EXPECT_NEAR(r.la, 3, 1e-12);
        EXPECT_NEAR(r.undu, 10, 1e-12);
        EXPECT_NEAR(ah, 0.0012, 1e-15);
        EXPECT_NEAR(aw, 0.0005, 1e-15);
        // Saastamoinen and Askne-Nordius.
        double lat = c.lat * kD2R;
        EXPECT_NEAR(zhd, 0.0022768 * p / (1 - 0.00266 * std::cos(2 * lat) - 0.00000028 * c.h), 1e-12);
        double k2p = 64.79 - 77.604 * 18.0152 / 28.9644;
        // The divisor 4 is again lambda + 1, 280 is Tm, and 8.3143 / 0.028965 is the specific gas
        // constant of dry air.
        EXPECT_NEAR(zwd, 1e-6 * (k2p + 377600 / 280.0) * (8.3143 / 0.028965) / 4 / 9.80665 * e, 1e-12);
        // Plausible sizes: about 2.3 m and 0.1 m at sea level.
        EXPECT_GT(zhd, 1.5);
        EXPECT_LT(zhd, 2.5);
        EXPECT_GT(zwd, 0.02);
        EXPECT_LT(zwd, 0.4);
    }
}

TEST_F(TropoGrid, LinearFieldsInterpolateBilinearly) {
    struct Case {
        double lat, lon;
        double tm, la, ah;  // expected
    };
    const Case cases[] = {
        // Inside the grid a bilinear field is reproduced exactly.
        {47.3, 11.2, tm_of(47.3, 11.2), la_of(47.3, 11.2), ah_of(47.3, 11.2)},
        {-33.9, 151.2, tm_of(-33.9, 151.2), la_of(-33.9, 151.2), ah_of(-33.9, 151.2)},
        {10.0, 200.5, tm_of(10.0, 200.5), la_of(10.0, 200.5), ah_of(10.0, 200.5)},
        {-89.4, 359.4, tm_of(-89.4, 359.4), la_of(-89.4, 359.4), ah_of(-89.4, 359.4)},
        // West of 0.5 E the eastern neighbour is column 1 (0.5 E), weight 0.3.
        {20.0, -0.2, 0.7 * tm_of(20, 359.5) + 0.3 * tm_of(20, 0.5), 0.7 * la_of(20, 359.5) + 0.3 * la_of(20, 0.5),
         0.7 * ah_of(20, 359.5) + 0.3 * ah_of(20, 0.5)},
        {20.0, 359.8, 0.7 * tm_of(20, 359.5) + 0.3 * tm_of(20, 0.5), 0.7 * la_of(20, 359.5) + 0.3 * la_of(20, 0.5),
         0.7 * ah_of(20, 359.5) + 0.3 * ah_of(20, 0.5)},
        // Within half a degree of a pole: the single cell of the row.
        {89.7, 11.2, tm_of(89.5, 11.5), la_of(89.5, 11.5), ah_of(89.5, 11.5)},
        {90.0, 0.0, tm_of(89.5, 0.5), la_of(89.5, 0.5), ah_of(89.5, 0.5)},
        {-90.0, 11.2, tm_of(-89.5, 11.5), la_of(-89.5, 11.5), ah_of(-89.5, 11.5)},
    };
    for (const auto& c : cases) {
        double lat = c.lat * kD2R, lon = c.lon * kD2R, h = 300;
        double p, T, dT, Tm, e, ah, aw, la, undu;
        // The second 1 is the flag that switches the seasonal terms off. The height of 300 m has
        // no effect on the three values checked, as they are interpolated without a height
        // reduction.
        s_linear->gpt2_1w(59000.25, &lat, &lon, &h, 1, 1, &p, &T, &dT, &Tm, &e, &ah, &aw, &la, &undu);
        EXPECT_NEAR(Tm, c.tm, 1e-10) << c.lat << "," << c.lon;
        EXPECT_NEAR(la, c.la, 1e-12) << c.lat << "," << c.lon;
        // The file stores ah times 1000, and the model hands it back unscaled.
        EXPECT_NEAR(ah, c.ah / 1000, 1e-15) << c.lat << "," << c.lon;
    }
}

TEST_F(TropoGrid, SiteThatIsNotANumberGivesZeros) {
    double lat = NAN, lon = 0.2, h = 100;
    // Starting from 1 shows that the zeros are really written and not merely left over.
    double p = 1, T = 1, dT = 1, Tm = 1, e = 1, ah = 1, aw = 1, la = 1, undu = 1;
    s_const->gpt2_1w(59000, &lat, &lon, &h, 1, 0, &p, &T, &dT, &Tm, &e, &ah, &aw, &la, &undu);
    EXPECT_EQ(p, 0.0);
    EXPECT_EQ(Tm, 0.0);
    EXPECT_EQ(ah, 0.0);
}

TEST_F(TropoGrid, SeasonalTermsFollowTheEpoch) {
    // At the grid height above the geoid the pressure is the grid pressure.
    double lat = 47.3 * kD2R, lon = 11.2 * kD2R;
    // The undulation at 11.2 E is 6.12 m, so h = 106.12 makes the height difference zero and the
    // exponential factor 1.
    double undu = 5 + 0.1 * 11.2, h = undu + 100;
    // At the first epoch t is 0 and p is 1010 hPa. An eighth of a year later the annual cosine
    // gives 7.07 and the semi-annual sine its full 5, so p is about 1012.07 hPa.
    for (double mjd : {51544.5, 51544.5 + 365.25 / 8, 59000.3}) {
        double t = (mjd - 51544.5) / 365.25;
        double p, T, dT, Tm, e, ah, aw, la, un;
        s_linear->gpt2_1w(mjd, &lat, &lon, &h, 1, 0, &p, &T, &dT, &Tm, &e, &ah, &aw, &la, &un);
        EXPECT_NEAR(p, (100000 + 1000 * std::cos(2 * kPi * t) + 500 * std::sin(4 * kPi * t)) / 100, 1e-6) << mjd;
        s_linear->gpt2_1w(mjd, &lat, &lon, &h, 1, 1, &p, &T, &dT, &Tm, &e, &ah, &aw, &la, &un);
        EXPECT_NEAR(p, 1000.0, 1e-6) << "constant flag drops the seasons";
    }
}

TEST_F(TropoGrid, CacheHitsWithinTheSecondAndTwoAndAHalfCentimetres) {
    // A model of its own starts with no cached site and a zero counter; the shared ones already
    // carry both from other tests.
    Tropo_vmf1 model(s_dir->str() + "/linear.grd");
    // On the equator at 0 E a height change moves X alone.
    double site[3] = {0.0, 0.0, 100.0};
    double ah0, aw0, zhd0, zwd0, ah, aw, zhd, zwd;
    model.tropvmf1(59000, 10.2, &ah0, &aw0, site, &zhd0, &zwd0);
    EXPECT_EQ(model.gridEvaluations(), 1);

    model.tropvmf1(59000, 10.7, &ah, &aw, site, &zhd, &zwd);
    EXPECT_EQ(model.gridEvaluations(), 1) << "same whole second: hit";
    EXPECT_EQ(ah, ah0);
    EXPECT_EQ(aw, aw0);
    EXPECT_EQ(zhd, zhd0);
    EXPECT_EQ(zwd, zwd0);

    // 2 cm higher is a hit; the delays use the given height, the rest is cached.
    double up2[3] = {0.0, 0.0, 100.02};
    model.tropvmf1(59000, 10.9, &ah, &aw, up2, &zhd, &zwd);
    EXPECT_EQ(model.gridEvaluations(), 1);
    EXPECT_EQ(ah, ah0);
    // The wet delay has no height term of its own, so it repeats exactly. The hydrostatic one has
    // -0.00000028 * h in its denominator: 2 cm move it by roughly 1.3e-8 m, which is nonzero yet
    // below the 1e-7 bound.
    EXPECT_EQ(zwd, zwd0);
    EXPECT_NE(zhd, zhd0);
    EXPECT_NEAR(zhd, zhd0, 1e-7);

    model.tropvmf1(59000, 11.0, &ah, &aw, site, &zhd, &zwd);
    EXPECT_EQ(model.gridEvaluations(), 2) << "next second: recomputed";

    double up3[3] = {0.0, 0.0, 100.03};
    // The distance counts from the site that was last computed, at 100.00 m, not from the 100.02 m
    // of the earlier hit.
    model.tropvmf1(59000, 11.0, &ah, &aw, up3, &zhd, &zwd);
    EXPECT_EQ(model.gridEvaluations(), 3) << "3 cm away: recomputed";

    // Another day at the same second of day is another key.
    model.tropvmf1(59001, 11.0, &ah, &aw, up3, &zhd, &zwd);
    EXPECT_EQ(model.gridEvaluations(), 4);
}

TEST_F(TropoGrid, ConcurrentCallersGetSerialResults) {
    Tropo_vmf1 model(s_dir->str() + "/linear.grd");
    const double sites[3][3] = {{0.8, 0.2, 500}, {-0.6, 2.6, 20}, {0.1, 4.0, 1500}};
    double want[3][4];
    // Serial reference values. The three sites use different seconds as well as different places,
    // so no two of them can share a cache entry.
    for (int s = 0; s < 3; ++s)
        model.tropvmf1(59000, 100.0 + s, &want[s][0], &want[s][1], sites[s], &want[s][2], &want[s][3]);
    std::vector<std::thread> th;
    // Worker threads count mismatches here, and the one assertion is made after the join.
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t) {
        th.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Adding t makes the threads start on different sites, so they keep replacing each
                // other's cached result. Any mix of two sites would break the exact comparison.
                int s = (i + t) % 3;
                double r[4];
                model.tropvmf1(59000, 100.0 + s, &r[0], &r[1], sites[s], &r[2], &r[3]);
                for (int k = 0; k < 4; ++k)
                    if (r[k] != want[s][k]) ++bad;
            }
        });
    }
    for (auto& x : th) x.join();
    EXPECT_EQ(bad.load(), 0);
}

// The continued fraction normalised to 1 at the zenith.
double marini(double a, double b, double c, double s) {
    return (1 + a / (1 + b / (1 + c))) / (s + a / (s + b / (s + c)));
}

TEST(TropoMapping, Vmf1WithHeightCorrection) {
    const double ah = 0.00127, aw = 0.00058;
    struct Case {
        double latDeg, h, elevDeg, mjd;
    };
    // The set covers the zenith with and without height, low elevations, a southern site with its
    // own constants, and the equator, where 1 - cos(lat) is 0 and ch reduces to 0.062.
    const Case cases[] = {
        {47.0, 0, 90, 59000},   {47.0, 2000, 90, 59000}, {47.0, 0, 10, 59000},
        {47.0, 1500, 5, 59100}, {-35.0, 800, 15, 59000}, {0.0, 0, 30, 44266},
    };
    for (const auto& c : cases) {
        double lat = c.latDeg * kD2R, elev = c.elevDeg * kD2R, s = std::sin(elev);
        // Days counted from 28 January 1980; MJD 44266 gives exactly 0. Whole years need not be
        // removed, because the value only enters a cosine of period 365.25.
        double doy = c.mjd - 44239 + 1 - 28;
        // Southern latitudes get a phase of half a year, since their seasons are opposite.
        double phase = lat < 0 ? kPi : 0, c11 = lat < 0 ? 0.007 : 0.005, c10 = lat < 0 ? 0.002 : 0.001;
        double ch = 0.062 + ((std::cos(doy / 365.25 * 2 * kPi + phase) + 1) * c11 / 2 + c10) * (1 - std::cos(lat));
        // The height term applies to the hydrostatic function alone and takes h in km. At the
        // zenith it is 1 - 1 = 0, which is why the 2000 m case still has to give 1.
        double wantH = marini(ah, 0.0029, ch, s) + (1 / s - marini(2.53e-5, 5.49e-3, 1.14e-3, s)) * c.h / 1000;
        double wantW = marini(aw, 0.00146, 0.04391, s);
        double mfh, mfw;
        // vmf1_ht wants the zenith distance, hence pi/2 minus the elevation.
        Tropo_vmf1::vmf1_ht(ah, aw, c.mjd, lat, c.h, kPi / 2 - elev, &mfh, &mfw);
        EXPECT_NEAR(mfh, wantH, 1e-12) << c.latDeg << " " << c.elevDeg;
        EXPECT_NEAR(mfw, wantW, 1e-12) << c.latDeg << " " << c.elevDeg;
        if (c.elevDeg == 90) {
            EXPECT_NEAR(mfh, 1.0, 1e-14);
            EXPECT_NEAR(mfw, 1.0, 1e-14);
        }
    }
    // At 5 degrees the functions are near 10.
    double mfh, mfw;
    Tropo_vmf1::vmf1_ht(ah, aw, 59000, 0.8, 0, 85 * kD2R, &mfh, &mfw);
    EXPECT_GT(mfh, 9.5);
    EXPECT_LT(mfh, 11.0);
    EXPECT_GT(mfw, mfh);
}

TEST_F(TropoGrid, MappingFunctionCallWithAndWithoutHydrostaticOutput) {
    double site[3] = {0.8, 0.2, 350};
    double mfh = -1;
    // tropmf returns the wet function and writes the hydrostatic one through the pointer, which
    // may be null.
    double w1 = s_const->tropmf(59000, 600.0, 0.0012, 0.0005, site, 12 * kD2R, &mfh);
    double w2 = s_const->tropmf(59000, 600.0, 0.0012, 0.0005, site, 12 * kD2R, nullptr);
    double h, w;
    // tropmf takes elevation and a day with seconds, while vmf1_ht takes zenith distance and a
    // fractional day. The results must match to the last bit, so this line has to keep the same
    // arithmetic.
    Tropo_vmf1::vmf1_ht(0.0012, 0.0005, 59000 + 600.0 / 86400, 0.8, 350, kPi / 2 - 12 * kD2R, &h, &w);
    EXPECT_EQ(w1, w);
    EXPECT_EQ(w2, w);
    EXPECT_EQ(mfh, h);
}

TEST(TropoFormulas, SignTakesTheSignOfTheSecond) {
    EXPECT_EQ(Tropo_vmf1::sign(2.5, -0.1), -2.5);
    // A second argument of zero counts as positive, and the sign of the first is dropped.
    EXPECT_EQ(Tropo_vmf1::sign(-2.5, 0.0), 2.5);
    EXPECT_EQ(Tropo_vmf1::sign(-2.5, 3.0), 2.5);
}

// A grid cut short or with damaged lines is said at reading; its values there
// are zeros, so a site whose values come from such a line is refused (once
// a dry, airless atmosphere 0.3 m off on a real station-day), and sites
// elsewhere are served.
TEST(TropoGridFile, ShortOrDamagedGridIsReportedAndRefusedWhereASiteNeedsIt) {
    testsupport::TempDir dir;
    std::string path = dir.str() + "/short.grd";
    write_grid(path, constant_line, 720);
    {
        std::ifstream in(path);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto line_at = [&](int n) {  // start of file line n (the header is line 1)
            size_t pos = 0;
            for (int i = 1; i < n; ++i) pos = all.find('\n', pos) + 1;
            return pos;
        };
        // row 1, column 5 (4.5 E, line 6): a word where a number belongs
        size_t pos = line_at(6);
        // pos is the blank that opens the line; the two searches step to the blank before the
        // third number, the pressure. The 7 characters replaced are that blank and 100000.
        size_t field = all.find(' ', all.find(' ', pos + 1) + 1);
        all.replace(field, 7, " 10x0 ");
        // row 2, column 101 (100.5 E, line 462): another place's longitude
        pos = line_at(462);
        all.replace(all.find(" 100.5 ", pos), 7, " 101.5 ");
        // row 1, column 201 (200.5 E, line 202): a pressure no atmosphere has
        pos = line_at(202);
        all.replace(all.find(" 100000 ", pos), 8, " 1e30 ");
        // The temporary stream closes at the end of this statement, so the damaged text is on disk
        // before the model reads it.
        std::ofstream(path) << all;
    }
    testing::internal::CaptureStdout();
    Tropo_vmf1 model(path);
    std::string out = testing::internal::GetCapturedStdout();
    // 64080 lines beyond the cut plus the 3 damaged ones make the 64083 of the message.
    EXPECT_EQ(model.badGridLines(), 64800 - 720 + 3);
    EXPECT_NE(out.find("file = " + path + ",64083 of 64800 grid lines missing or damaged, their values are 0!"),
              std::string::npos)
        << out;

    // Asks gpt2_1w directly, which yields zeros for damaged lines without refusing. At h = 110 the
    // site is at grid level, so an intact line gives 1000 hPa.
    auto at = [&](double latDeg, double lonDeg) {
        double lat = latDeg * kD2R, lon = lonDeg * kD2R, h = 110;
        double p, T, dT, Tm, e, ah, aw, la, undu;
        model.gpt2_1w(59000, &lat, &lon, &h, 1, 1, &p, &T, &dT, &Tm, &e, &ah, &aw, &la, &undu);
        return std::vector<double>{p, Tm, e, ah};
    };
    EXPECT_NEAR(at(89.5, 100.5)[0], 1000.0, 1e-9);  // row 1, intact
    EXPECT_EQ(at(89.5, 4.5)[1], 0.0);               // the damaged line gives zeros
    EXPECT_NEAR(at(89.5, 5.5)[0], 1000.0, 1e-9);    // and shifts no line after it
    for (double v : at(-40.5, 20.5)) EXPECT_EQ(v, 0.0);

    struct Case {
        const char* name;
        double lat, lon;   // degrees
        const char* said;  // nullptr: served
    } cases[] = {
        {"four whole lines", 89.0, 50.2, nullptr},
        {"the last whole row", 88.6, 359.9, nullptr},
        {"one of four damaged", 89.0, 4.7,
         "line = 6,station = ABCD,the GPT2w grid line of 89.5 4.5 (latitude, longitude) that the troposphere of the "
         "station at 89.0000 4.7000 needs is damaged: it does not hold 44 numbers!"},
        {"the single cell near the pole", 89.8, 4.6, "line = 6,station = ABCD,"},
        {"another place's line", 88.7, 100.6,
         "line = 462,station = ABCD,the GPT2w grid line of 88.5 100.5 (latitude, longitude) that the troposphere of "
         "the station at 88.7000 100.6000 needs is damaged: it does not hold the latitude and longitude of its "
         "place!"},
        {"a value out of physical range", 89.0, 200.7,
         "line = 202,station = ABCD,the GPT2w grid line of 89.5 200.5 (latitude, longitude) that the troposphere of "
         "the station at 89.0000 200.7000 needs is damaged: its value 3 of 44 (pressure, Pa) is 1e+30, outside what "
         "it can be (30000 to 120000)!"},
        {"beyond the cut", -40.3, 20.2,
         "line = 46461,station = ABCD,the GPT2w grid line of -39.5 19.5 (latitude, longitude) that the troposphere "
         "of the station at -40.3000 20.2000 needs is missing: the file ends after line 721!"},
        // rows 2 (whole) and 3 (missing): of the four lines the first missing one is named
        {"the cut's edge", 88.0, 10.0, "line = 731,station = ABCD,"},
    };
    felmar::ScopedFatalThrow guard;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double site[3] = {c.lat * kD2R, c.lon * kD2R, 100}, ah, aw, zhd = -1, zwd = -1;
        testing::internal::CaptureStdout();
        // A served site must also print nothing, so damage that it does not touch stays silent
        // after loading.
        if (c.said) {
            EXPECT_THROW(model.tropvmf1(59000, 0.0, &ah, &aw, site, &zhd, &zwd, "ABCD"), felmar::FatalExit);
            out = testing::internal::GetCapturedStdout();
            EXPECT_NE(out.find("]:file = " + path + "," + c.said), std::string::npos) << out;
        } else {
            model.tropvmf1(59000, 0.0, &ah, &aw, site, &zhd, &zwd, "ABCD");
            out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(out, "");
            EXPECT_GT(zhd, 2.0);
            EXPECT_GT(zwd, 0.0);
        }
    }

    // An empty file or one without a grid line: every line missing, the run
    // ends naming the file.
    for (const char* text : {"", "header only\n", "header\nnot a grid line\n"}) {
        const std::string empty = dir.str() + "/empty.grd";
        std::ofstream(empty) << text;
        testing::internal::CaptureStdout();
        // Here the constructor itself ends the run, whereas a grid with some good lines is merely
        // reported. The guard declared before the station cases is still in force.
        EXPECT_THROW(Tropo_vmf1 bad(empty), felmar::FatalExit) << text;
        out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("file = " + empty + ",no GPT2w grid line could be read (empty or not a grid)!"),
                  std::string::npos)
            << out;
    }
}

// A line lost or given twice shifts every line after it to another place:
// the station's line was refused as out of its place, or the grid read as
// none, far from the damage; the first damaged line names it.
TEST(TropoGridFile, ALineGivenTwiceIsNamedWhereTheShiftStarts) {
    testsupport::TempDir dir;
    const std::string path = dir.str() + "/twice.grd";
    // Writes a fresh grid on every call, so the damage of one case does not carry over to the
    // next.
    auto with_twice = [&](int line) {  // file line `line` (the header is line 1) given twice
        write_grid(path, constant_line, 720);
        std::ifstream in(path);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t pos = 0;
        for (int i = 1; i < line; ++i) pos = all.find('\n', pos) + 1;
        // The copy goes in front of the original, so the first line out of place is the one after
        // `line`.
        all.insert(pos, all.substr(pos, all.find('\n', pos) + 1 - pos));
        std::ofstream(path) << all;
    };
    struct {
        const char* what;
        int line;
        bool none;  // no line reads: refused at reading
        const char* says;
    } cases[] = {
        {"the header", 1, true, ",line = 2,the grid's first damaged line: damaged: it does not hold 44 numbers"},
        {"a grid line", 100, false,
         ",line = 101,the grid's first damaged line: damaged: it does not hold the latitude and longitude of its "
         "place"},
    };
    felmar::ScopedFatalThrow guard;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        with_twice(c.line);
        testing::internal::CaptureStdout();
        if (c.none) {
            EXPECT_THROW(Tropo_vmf1 bad(path), felmar::FatalExit);
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_NE(out.find("]:file = " + path + c.says), std::string::npos) << out;
            continue;
        }
        Tropo_vmf1 model(path);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("]:file = " + path + c.says), std::string::npos) << out;
        // a station after the shift is refused at its own line, the first damaged one named with it
        double site[3] = {88.7 * kD2R, 100.6 * kD2R, 100}, ah, aw, zhd = -1, zwd = -1;
        testing::internal::CaptureStdout();
        EXPECT_THROW(model.tropvmf1(59000, 0.0, &ah, &aw, site, &zhd, &zwd, "ABCD"), felmar::FatalExit);
        out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("]:file = " + path + c.says), std::string::npos) << out;
        EXPECT_NE(out.find("]:file = " + path + ",line = 102,station = ABCD,"), std::string::npos) << out;
    }
}

TEST(TropoGridFile, MissingEntryOrFileIsFatal) {
    felmar::ScopedFatalThrow guard;
    testing::internal::CaptureStdout();
    EXPECT_THROW(Tropo_vmf1("/nonexistent/gpt2_1w.grd"), felmar::FatalExit);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Tropo_vmf1,"), std::string::npos) << out;
    EXPECT_NE(out.find("file = /nonexistent/gpt2_1w.grd,can't open file to read!"), std::string::npos) << out;

    testing::internal::CaptureStdout();
    EXPECT_THROW(Tropo_vmf1::s_getInstance({{"leapsc", "x"}}), felmar::FatalExit);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("***ERROR(readCommFil):file_table not exist gptgrd_w item"), std::string::npos) << out;
    // A failed attempt must leave no instance behind. This holds only while no earlier test in the
    // process has created one.
    EXPECT_EQ(Tropo_vmf1::mInstance, nullptr);

    // The configuration's tables file is the default.
    auto& ft = felmar::settings_rw().file_table;
    auto saved = ft;
    ft.erase("gptgrd_w");
    testing::internal::CaptureStdout();
    EXPECT_THROW(Tropo_vmf1::s_getInstance(), felmar::FatalExit);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("file_table not exist gptgrd_w item"), std::string::npos) << out;
    ft = saved;
}

TEST(TropoGridFile, InstanceIsCreatedOnceFromTheTablesFile) {
    testsupport::TempDir dir;
    write_grid(dir.str() + "/g.grd", constant_line);
    auto& ft = felmar::settings_rw().file_table;
    auto saved = ft;
    ft["gptgrd_w"] = dir.str() + "/g.grd";
    std::vector<std::thread> th;
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates under them.
    std::vector<Tropo_vmf1*> got(4, nullptr);
    for (int i = 0; i < 4; ++i) th.emplace_back([&, i] { got[i] = Tropo_vmf1::s_getInstance(); });
    for (auto& t : th) t.join();
    // Restored after the joins, because s_getInstance reads the table inside the threads.
    ft = saved;
    ASSERT_NE(got[0], nullptr);
    // Four simultaneous first calls must end up with the same object.
    for (auto* p : got) EXPECT_EQ(p, got[0]);
    EXPECT_EQ(Tropo_vmf1::mInstance, got[0]);
    double site[3] = {0.8, 0.2, 110}, ah, aw, zhd, zwd;
    got[0]->tropvmf1(59000, 0.0, &ah, &aw, site, &zhd, &zwd);
    EXPECT_NEAR(ah, 0.0012, 1e-15);
}

// The resampled real grid, when present: plausible values at a mid-latitude site.
TEST(TropoGridFile, RealGridGivesPlausibleDelays) {
    std::string gz = testsupport::SharedData("models/gpt2w-1deg/gpt2_1w_from_5w.grd.gz");
    REQUIRE_SHARED_DATA(gz);
    testsupport::TempDir dir;
    std::string path = dir.str() + "/gpt2_1w.grd";
    // ASSERT stops the test here if unpacking fails, before a missing file could end the run in
    // the constructor.
    ASSERT_TRUE(testsupport::Gunzip(gz, path)) << gz;
    Tropo_vmf1 model(path);
    EXPECT_EQ(model.badGridLines(), 0);
    // Esbjerg, 2020-06-25.
    double site[3] = {55.4915 * kD2R, 8.4642 * kD2R, 60.0}, ah, aw, zhd, zwd;
    model.tropvmf1(59025, 43200.0, &ah, &aw, site, &zhd, &zwd);
    // The bounds are wide on purpose: they test plausibility for a site at 60 m height, not exact
    // values of the grid.
    EXPECT_NEAR(zhd, 2.29, 0.05);
    EXPECT_GT(zwd, 0.03);
    EXPECT_LT(zwd, 0.3);
    EXPECT_NEAR(ah, 0.00123, 0.0001);
    EXPECT_NEAR(aw, 0.00057, 0.0001);
}

}  // namespace
