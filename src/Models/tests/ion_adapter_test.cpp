// Ionosphere adapters: pierce-point geometry against ERFA's geodetic
// conversion, the broadcast model against hand-computed values, and the file
// members on small fixtures written here.
#include "Models/IonAdapter.h"
#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Patterns.h"
#include "celestial_test_support.h"
#include "test_services.h"

#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace {

using celestial_test::Capture;
using celestial_test::FatalCalled;
using namespace felmar;

constexpr double kShell = 6821000.0;

// Scales a to length 1. The length is taken before u is written; a zero vector would divide by
// zero, so callers pass positions or non-zero differences.
void Unit(const double* a, double* u) {
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (int i = 0; i < 3; ++i) u[i] = a[i] / n;
}

// Receiver on the WGS 84 surface at geodetic (lat, lon), satellite at an
// azimuth/elevation and range from it.
void Geometry(double lat, double lon, double az, double el, double range, double* rec, double* sat) {
    // ERFA takes longitude before latitude, in radians; 1 selects WGS 84 and 50.0 is the height in
    // metres.
    eraGd2gc(1, lon, lat, 50.0, rec);
    const double e[3] = {-std::sin(lon), std::cos(lon), 0};
    const double n[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    const double u[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    // e, n and u are the local east, north and up unit vectors. Azimuth runs from north towards
    // east: at elevation 0, azimuth 0 points along n and azimuth pi/2 along e, while elevation
    // pi/2 leaves just u.
    for (int i = 0; i < 3; ++i)
        sat[i] = rec[i] + range * (std::cos(el) * std::sin(az) * e[i] + std::cos(el) * std::cos(az) * n[i] +
                                   std::sin(el) * u[i]);
}

TEST(IonPiercePoint, LiesOnTheShellAlongTheLineOfSight) {
    struct Case {
        double lat, lon, az, el;
    };
    const Case cases[] = {{0.7, 0.3, 1.0, 0.5}, {-0.4, 2.5, 3.0, 0.15}, {1.2, -1.0, 5.5, 1.3}, {0.1, 4.0, 0.2, 0.9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lat);
        double rec[3], sat[3], ipp[3];
        Geometry(c.lat, c.lon, c.az, c.el, 2.2e7, rec, sat);
        cmptIpp(rec, sat, ipp);
        // the point on the line of sight at the shell radius, by the quadratic
        double los[3];
        for (int i = 0; i < 3; ++i) los[i] = sat[i] - rec[i];
        double u[3];
        Unit(los, u);
        // With u of length 1, |rec + t u| = kShell becomes t^2 + 2bt + cc = 0. The receiver is
        // inside the shell, so cc is negative and the two roots have opposite signs; the plus sign
        // picks the crossing on the satellite's side.
        const double b = rec[0] * u[0] + rec[1] * u[1] + rec[2] * u[2];
        const double cc = rec[0] * rec[0] + rec[1] * rec[1] + rec[2] * rec[2] - kShell * kShell;
        const double t = -b + std::sqrt(b * b - cc);
        double p[3];
        for (int i = 0; i < 3; ++i) p[i] = rec[i] + t * u[i];
        double elong, phi, h;
        ASSERT_EQ(eraGc2gd(1, p, &elong, &phi, &h), 0);
        // ERFA gives longitudes between -pi and pi, while cmptIpp counts from 0 to 2 pi. The case
        // at 4.0 rad comes back near -2.28 and is shifted to 4.0 again.
        if (elong < 0) elong += 2 * M_PI;
        EXPECT_NEAR(ipp[0], phi, 1e-9);
        EXPECT_NEAR(ipp[1], elong, 1e-9);
        EXPECT_GE(ipp[1], 0);
        double pu[3];
        Unit(p, pu);
        // The expected zenith angle is measured at the pierce point, between the geocentric radial
        // and the line of sight, not at the receiver.
        const double z = std::acos(pu[0] * u[0] + pu[1] * u[1] + pu[2] * u[2]);
        EXPECT_NEAR(ipp[2], z, 1e-9);
    }
    // straight overhead: zenith angle 0 and the point on the same radial
    const double rec[3] = {1113194.0, 6313757.0, 0.0};
    const double sat[3] = {rec[0] * 4, rec[1] * 4, 0};
    double ipp[3];
    cmptIpp(rec, sat, ipp);
    // The limit is looser here because an angle near 0 is badly determined by its cosine: an error
    // of 1e-15 in the cosine already means about 4.5e-8 rad.
    EXPECT_NEAR(ipp[2], 0, 1e-7);
    EXPECT_NEAR(ipp[0], 0, 1e-12);
    EXPECT_NEAR(ipp[1], std::atan2(rec[1], rec[0]), 1e-12);
}

TEST(IonNone, OnlyThePiercePoint) {
    IonNoneAdapter a;
    EXPECT_FALSE(a.v_isOpen());
    a.v_openIon("59000:0");
    EXPECT_TRUE(a.v_isOpen());
    // The 9s in ipp make an output that is never written show up in the comparison below.
    double rec[3], sat[3], ipp[3] = {9, 9, 9}, want[3];
    Geometry(0.5, 0.5, 1, 0.7, 2e7, rec, sat);
    cmptIpp(rec, sat, want);
    // Null is accepted for the two contents, the third value and the last output; the pierce point
    // is still delivered and the call counts as a success.
    EXPECT_EQ(a.v_interpIon(59000, 0, "G01", rec, sat, nullptr, nullptr, nullptr, ipp, nullptr), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ipp[i], want[i]);
    double s = 5, v = 5, t = 5;
    // With real pointers the three values are set to 0, not left at the caller's 5.
    EXPECT_EQ(a.v_interpIon(59000, 0, "G01", rec, sat, &s, &v, &t, ipp, nullptr), 1);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(t, 0);
    a.v_closeIon();
    EXPECT_FALSE(a.v_isOpen());
}

// Turns GPS week and seconds of week into a gtime_t by counting from 1980-01-06, whose Unix time
// is 315964800, without leap seconds. Gps(2100, 1000) gives 1586045800. Truncation and floor agree
// only for sow >= 0, so negative seconds would break the split between time and sec.
gtime_t Gps(int week, double sow) {
    gtime_t t;
    t.time = 315964800 + static_cast<int64_t>(week) * 604800 + static_cast<int64_t>(sow);
    t.sec = sow - std::floor(sow);
    return t;
}

TEST(IonBrd, KlobucharModel) {
    const double ion[8] = {1.1176e-8, -7.4506e-9, -5.9605e-8, 1.1921e-7, 1.1674e5, -2.2938e5, -1.3107e5, 1.0486e6};
    const double zero[8] = {};
    const double dflt[8] = {9.313e-9, 1.49e-8, -5.96e-8, -1.192e-7, 88060, 49150, -131100, -327700};
    const double pos[3] = {0.7, 0.3, 100}, azel[2] = {1.0, 0.5};
    struct Case {
        const double* coef;
        double sow;
        const double* pos;
        const double* azel;
        double want;
    };
    // Positions are latitude, longitude in radians and height in metres; azel is azimuth, then
    // elevation.
    const double pos2[3] = {-0.5, -2.0, 10}, azel2[2] = {4.0, 0.2};
    // The seconds of week decide the local time at the pierce point, which selects the day or
    // night branch. The first case falls close to the model's 14:00 peak. The third is about 03:30
    // local: 5 ns times the speed of light is 1.499 m, and the slant factor 1 + 16 (0.53 -
    // 0.159)^3 = 1.816 makes it 2.722 m.
    const Case cases[] = {
        {ion, 345600 + 50400 - 43200 * 0.1, pos, azel, 6.869997699563345},
        {ion, 345600 + 50400, pos, azel, 6.412939779884943},
        {ion, 86400 * 2 + 3600 * 2, pos, azel, 2.7221360999951636},  // night: the constant term only
        {zero, 345600 + 45000, pos2, azel2, 3.9312400620192194},     // defaults
    };
    for (const auto& c : cases) EXPECT_NEAR(IonBrdAdapter::ionmodel(Gps(2100, c.sow), c.coef, c.pos, c.azel), c.want, 1e-9) << c.sow;
    // An all-zero coefficient set is replaced by the defaults. At 1000 s of the week it is about
    // 16:00 local time at this pierce point, so the cosine term is active and the default values
    // enter the result.
    EXPECT_DOUBLE_EQ(IonBrdAdapter::ionmodel(Gps(2100, 1000), zero, pos2, azel2),
                     IonBrdAdapter::ionmodel(Gps(2100, 1000), dflt, pos2, azel2));
    // A satellite below the horizon, or a receiver 1500 m below the ellipsoid, gives a delay of 0
    // and no error.
    const double down[2] = {1.0, -0.01}, low[3] = {0.7, 0.3, -1500};
    EXPECT_EQ(IonBrdAdapter::ionmodel(Gps(2100, 1000), ion, pos, down), 0);
    EXPECT_EQ(IonBrdAdapter::ionmodel(Gps(2100, 1000), ion, low, azel), 0);
}

TEST(IonBrd, ContentForGpsOnly) {
    IonBrdAdapter a;  // no coefficients: the model's defaults
    double rec[3], sat[3];
    Geometry(0.6, 1.9, 2.0, 0.6, 2.1e7, rec, sat);
    double s = -1, v = -1, t = -1, ipp[3];
    ASSERT_EQ(a.v_interpIon(59000, 40000, "G05", rec, sat, &s, &v, &t, ipp, nullptr), 1);
    EXPECT_GT(s, 1);   // some TEC units by day
    EXPECT_LT(s, 200);
    // The model yields a slant value; the vertical one is derived from it with the zenith angle at
    // the pierce point.
    EXPECT_NEAR(v, s * std::cos(ipp[2]), 1e-12);
    EXPECT_EQ(t, 0);
    // the delay the content came from, at the receiver's azimuth and elevation
    double elong, phi, h;
    eraGc2gd(1, rec, &elong, &phi, &h);
    // The azimuth and elevation are simply those handed to Geometry above, so the check does not
    // depend on the adapter's own derivation of them.
    const double pos[3] = {phi, elong < 0 ? elong + 2 * M_PI : elong, h}, azel[2] = {2.0, 0.6};
    gtime_t tt;
    // MJD 40587 is 1970-01-01, which makes this 18413 days and 40000 s of Unix time.
    tt.time = static_cast<int64_t>(59000 - 40587) * 86400 + 40000;
    const double none[8] = {};
    const double d = IonBrdAdapter::ionmodel(tt, none, pos, azel);
    // Delay is 40.28 * TEC / f^2, and 1 TEC unit is 1e16 electrons per square metre. At 1.57542
    // GHz one metre of delay is therefore about 6.16 units.
    EXPECT_NEAR(s, d / 40.28 * 1.57542e9 * 1.57542e9 / 1e16, 1e-6 * s);
    // Satellites of other systems still return 1, so a caller cannot tell from the return value
    // that no correction was applied.
    for (const char* other : {"R05", "E11", "C20"}) {
        ASSERT_EQ(a.v_interpIon(59000, 40000, other, rec, sat, &s, &v, &t, ipp, nullptr), 1);
        EXPECT_EQ(s, 0) << other;
        EXPECT_EQ(v, 0) << other;
    }
}

// ---- files ----

class IonFiles : public ::testing::Test {
protected:
    // Both settings outlive the test object, so TearDown has to undo them; IonNames at the end
    // needs the pattern source to be null again to reach the naming table.
    void SetUp() override {
        felmar::cenv::setExternalDir(tmp.str());
        felmar::cenv::setPatternSource(&Pattern);
        Geometry(0.6, 1.9, 2.0, 0.9, 2.1e7, rec, sat);
    }
    void TearDown() override {
        felmar::cenv::setExternalDir("");
        felmar::cenv::setPatternSource(nullptr);
    }
    // Stands in for the naming table: keyword "ion" with keys "IONO=codg" on 2020-05-31 becomes
    // ion-IONO=codg-20200531.inx. It is static so that its address can be installed as a plain
    // function pointer. Names of 64 characters or more would be cut.
    static std::string Pattern(const std::string& kw, const std::string& keys, int y, int m, int d, int) {
        char b[64];
        std::snprintf(b, sizeof b, "%s-%s-%04d%02d%02d.inx", kw.c_str(), keys.c_str(), y, m, d);
        return b;
    }
    testsupport::TempDir tmp;
    // One geometry serves the station-file tests; what it supplies there is the zenith angle,
    // since the delays come from the files.
    double rec[3], sat[3];
};

// MJD 59000 is 2020-05-31, day of year 152.
TEST_F(IonFiles, FixedDelaysPerStation) {
    // The file name carries the station in lower case although the adapter is given "BJFS"; the
    // lines inside carry it in upper case. The last column is the slant delay in metres.
    std::ofstream(tmp.path() / "ion_2020152_bjfs")
        << "# slant delays\n"
           "  ION BJFS G01 59000 0.0 a b c d e 1.50\n"
           "  ION WUHN G02 59000 30.0 a b c d e 9.99\n"
           "  ION BJFS G02 59000 30.0 a b c d e 2.00\n"
           "  ION BJFS G03 59000 30.0 a b c d e 2.50\n"
           "  ION BJFS G02 59000 60.0 a b c d e 3.00\n";
    IonFixAdapter a("BJFS");
    a.v_openIon("59000:0");
    EXPECT_TRUE(a.v_isOpen());
    const double f = 1.57542e9;
    struct Q {
        double sod;
        const char* sat;
        int ok;
        double delay;
    };
    // The 30 s lookup for G02 must skip the WUHN line and its 9.99. A time of 30.005 still matches
    // the 30.0 s lines. The last two queries fail for different reasons: G05 has no line at all,
    // and 90 s is after the last epoch.
    const Q queries[] = {{0.0, "G01", 1, 1.50}, {30.0, "G02", 1, 2.00}, {30.005, "G03", 1, 2.50},
                         {60.0, "G02", 1, 3.00}, {60.0, "G05", 0, 0},  {90.0, "G01", 0, 0}};
    for (const auto& q : queries) {
        SCOPED_TRACE(q.sod);
        Capture cap;
        double s = -1, v = -1, t = -1, ipp[3];
        EXPECT_EQ(a.v_interpIon(59000, q.sod, q.sat, rec, sat, &s, &v, &t, ipp, nullptr), q.ok);
        // A delay of 2.00 m comes out as about 12.32 TEC units. A failed lookup has to overwrite
        // the -1 with 0, because q.delay is 0 there.
        EXPECT_NEAR(s, q.delay / 40.28 * f * f / 1e16, 1e-9);
        EXPECT_NEAR(v, s * std::cos(ipp[2]), 1e-12);
        EXPECT_EQ(t, 0);
        // The warning must appear exactly when the lookup fails; a successful one may not print
        // it.
        EXPECT_EQ(cap.console().find("no ionosphere correction") != std::string::npos, q.ok == 0) << cap.console();
    }
    a.v_closeIon();
    EXPECT_FALSE(a.v_isOpen());
}

TEST_F(IonFiles, FixedDelaysMissingFileAndUnsafeName) {
    std::filesystem::create_directories(tmp.path() / "sub");
    // This file exists so that a name such as "../x" is seen to be rejected for its form and not
    // for lack of a file.
    std::ofstream(tmp.path() / "ion_2020152_x") << "  ION x    G01 59000 0.0 a b c d e 1.50\n";
    for (const char* name : {"NONE", "../x", "sub/../x", ""}) {
        SCOPED_TRACE(name);
        Capture cap;
        IonFixAdapter a(name);
        a.v_openIon("59000:0");
        // Being open says only that v_openIon has run, not that there is data: each lookup
        // afterwards returns 0 with a content of 0. "NONE" is an acceptable name without a file,
        // while the other three are turned down as names.
        EXPECT_TRUE(a.v_isOpen());
        double s = -1, ipp[3];
        EXPECT_EQ(a.v_interpIon(59000, 0, "G01", rec, sat, &s, nullptr, nullptr, ipp, nullptr), 0);
        EXPECT_EQ(s, 0);
        EXPECT_NE(cap.console().find(std::string(name) == "NONE" ? "can't open ion file to read!"
                                                                 : "not a usable station name"),
                  std::string::npos)
            << cap.console();
    }
}

TEST_F(IonFiles, VtecTable) {
    std::filesystem::create_directories(tmp.path() / "ion");
    // Here the columns are two leading words, satellite, MJD, seconds of day, one more number and
    // the delay in metres. The unreadable third line must not stop the 60 s line after it from
    // being found.
    std::ofstream(tmp.path() / "ion" / "ionambcon_2020152_bjfs")
        << "x y G01 59000 30.0 0.7 1.25\n"
           "x y G02 59000 30.0 0.8 2.50\n"
           "broken line\n"
           "x y G01 59000 60.0 0.9 3.75\n";
    IonVtecAdapter a("bjfs");
    a.v_openIon("59000:0");
    EXPECT_TRUE(a.v_isOpen());
    const double f = 1.57542e9;
    double s, v, t, ipp[3], fifth;
    ASSERT_EQ(a.v_interpIon(59000, 30.0, "G02", rec, sat, &s, &v, &t, ipp, &fifth), 1);
    EXPECT_NEAR(s, 2.50 / 40.28 * f * f / 1e16, 1e-9);
    EXPECT_NEAR(v, s * std::cos(ipp[2]), 1e-12);
    // The last output receives 0.05 with a successful lookup; the file has no such value.
    EXPECT_EQ(fifth, 0.05);
    // 60.4 is cut to 60 and matches, whereas 61.0 below has no line.
    ASSERT_EQ(a.v_interpIon(59000, 60.4, "G01", rec, sat, &s, &v, &t, ipp, &fifth), 1);  // whole seconds
    EXPECT_NEAR(s, 3.75 / 40.28 * f * f / 1e16, 1e-9);
    EXPECT_EQ(a.v_interpIon(59000, 61.0, "G01", rec, sat, &s, &v, &t, ipp, &fifth), 0);
    EXPECT_EQ(a.v_interpIon(59000, 30.0, "G07", rec, sat, &s, &v, &t, ipp, &fifth), 0);
    EXPECT_EQ(s, 0);

    // Unlike the fixed-delay adapter, this one treats a missing table or a rejected name as fatal
    // when opening, so no lookup can follow.
    for (const char* name : {"none", "../ion/x"}) {
        Capture cap;
        IonVtecAdapter b(name);
        EXPECT_THROW(b.v_openIon("59000:0"), FatalCalled) << name;
        EXPECT_FALSE(cap.console().empty());
    }
}

// A small IONEX file: rows 60..20 by -10, columns 100..140 by 10, maps every
// 7200 s; value of map m, row r, column c = 100 m + 10 r + c (in 0.1 TECU).
std::string Ionex(int maps, double interval, double lat2 = 20, bool rms = true) {
    char b[256];
    std::string s;
    auto label = [&](const std::string& body, const char* lab) {
        // IONEX lines have the data in columns 1 to 60 and the label from column 61; the padding
        // keeps the label in place whatever the body's length.
        std::snprintf(b, sizeof b, "%-60s%-20s\n", body.c_str(), lab);
        s += b;
    };
    label("     1.0            IONOSPHERE MAPS     GPS", "IONEX VERSION / TYPE");
    label("  2020     5    31     0     0     0", "EPOCH OF FIRST MAP");
    std::snprintf(b, sizeof b, "  2020     5    31 %5d     0     0", static_cast<int>((maps - 1) * interval / 3600));
    label(b, "EPOCH OF LAST MAP");
    std::snprintf(b, sizeof b, "%6d", static_cast<int>(interval));
    label(b, "INTERVAL");
    std::snprintf(b, sizeof b, "%6d", maps);
    label(b, "# OF MAPS IN FILE");
    std::snprintf(b, sizeof b, "    60.0%6.1f -10.0", lat2);
    label(b, "LAT1 / LAT2 / DLAT");
    label("   100.0 140.0  10.0", "LON1 / LON2 / DLON");
    // These biases are in nanoseconds. The station entry shares the block with the satellites and
    // must not be taken for one of them.
    label("DIFFERENTIAL CODE BIASES", "START OF AUX DATA");
    label("   G01    -1.500     0.010", "PRN / BIAS / RMS");
    label("   G02     2.250     0.010", "PRN / BIAS / RMS");
    label("   BJFS    1.000     0.010", "STATION / BIAS / RMS");
    label("DIFFERENTIAL CODE BIASES", "END OF AUX DATA");
    label("", "END OF HEADER");
    // From 60 to 20 by -10 gives 5 rows; -700 gives 77.
    const int nlat = static_cast<int>((lat2 - 60) / -10 + 1);
    // TEC maps come first, then RMS maps of the same layout filled with the constant 5, so an RMS
    // map read as TEC would spoil the expected values.
    for (int kind = 0; kind < (rms ? 2 : 1); ++kind) {
        for (int m = 0; m < maps; ++m) {
            std::snprintf(b, sizeof b, "%6d", m + 1);
            label(b, kind == 0 ? "START OF TEC MAP" : "START OF RMS MAP");
            const int secs = static_cast<int>(m * interval);
            std::snprintf(b, sizeof b, "  2020     5    31 %5d %5d     0", secs / 3600, secs % 3600 / 60);
            label(b, "EPOCH OF CURRENT MAP");
            for (int r = 0; r < nlat; ++r) {
                std::snprintf(b, sizeof b, "  %6.1f 100.0 140.0  10.0 450.0", 60.0 - 10 * r);
                label(b, "LAT/LON1/LON2/DLON/H");
                std::string vals;
                for (int c = 0; c < 5; ++c) {
                    std::snprintf(b, sizeof b, "%5d", kind == 0 ? 100 * m + 10 * r + c : 5);
                    vals += b;
                }
                s += vals + "\n";
            }
            std::snprintf(b, sizeof b, "%6d", m + 1);
            label(b, kind == 0 ? "END OF TEC MAP" : "END OF RMS MAP");
        }
    }
    label("", "END OF FILE");
    return s;
}

// Receiver and satellite whose pierce point lies near geodetic (lat, lon) degrees.
void Toward(double latDeg, double lonDeg, double* rec, double* sat) {
    const double lat = latDeg * M_PI / 180, lon = lonDeg * M_PI / 180;
    double p[3];
    // The height of 450 km only fixes the direction; receiver and satellite are then placed along
    // the same radial from the Earth's centre.
    eraGd2gc(1, lon, lat, 450e3, p);
    double u[3];
    Unit(p, u);
    for (int i = 0; i < 3; ++i) {
        rec[i] = u[i] * 6378000.0;
        sat[i] = u[i] * 26000000.0;
    }
    // The shift tilts the line of sight a little, so the zenith angle is not 0 and the pierce
    // point misses the requested position slightly. Callers needing exact numbers must use the ipp
    // they get back.
    rec[2] -= 3000.0;  // not quite overhead
}

TEST_F(IonFiles, IonexInterpolationAndBounds) {
    const std::string name = "ion-IONO=codg-20200531.inx";
    std::ofstream(tmp.path() / name) << Ionex(3, 7200);
    IonPostAdapter a;
    a.v_openIon("59000:0");
    ASSERT_TRUE(a.v_isOpen());
    EXPECT_EQ(a.nmaps(), 3);
    EXPECT_EQ(a.nlat(), 5);
    EXPECT_EQ(a.nlon(), 5);

    struct Q {
        double lat, lon, sod;
    };
    // At latitude 33, longitude 101 and 3600 s, row is 2.7, column 0.1 and map 0.5, giving (50 +
    // 27 + 0.1) / 10 = 7.71 units. The last query is one second before the final map, the latest
    // whole second that still has a map on either side.
    for (const Q& q : {Q{45, 117, 0}, Q{33, 101, 3600}, Q{55.5, 139, 10000}, Q{21, 125, 14399}}) {
        SCOPED_TRACE(q.lat);
        double r[3], s[3];
        Toward(q.lat, q.lon, r, s);
        double st = -1, vt = -1, third = 0, ipp[3];
        Capture cap;
        ASSERT_EQ(a.v_interpIon(59000, q.sod, "G02", r, s, &st, &vt, &third, ipp, nullptr), 1) << cap.console();
        const double lat = ipp[0] * 180 / M_PI, lon = ipp[1] * 180 / M_PI;
        // the grid is linear in row, column and map, so the interpolation is exact
        const double row = (lat - 60) / -10, col = (lon - 100) / 10, map = q.sod / 7200;
        EXPECT_NEAR(vt, (100 * map + 10 * row + col) / 10, 1e-9);
        // The grid holds vertical content, so here the slant value is the derived one, the reverse
        // of the station-file adapters.
        EXPECT_NEAR(st, vt / std::cos(ipp[2]), 1e-12);
        // The satellite's bias is returned as a length: 2.25 ns is about 0.675 m.
        EXPECT_NEAR(third, 299792458.0 * 2.25e-9, 1e-12);
    }
    struct Bad {
        double lat, lon, sod;
        int mjd;
        const char* warning;
    };
    // There are two separate refusals: one for latitudes near the poles or a time outside the
    // file's day, the other for a position or time that has no complete grid cell around it.
    const Bad bad[] = {
        {88.5, 120, 3600, 59000, "out range of ionex map!"},
        {-88.0, 120, 3600, 59000, "out range of ionex map!"},
        {45, 120, 3600, 59001, "out range of ionex map!"},       // another day
        {45, 120, 14400, 59000, "incorrect ippLat/Lon"},          // the last map has no successor
        {15, 120, 3600, 59000, "incorrect ippLat/Lon"},           // beyond the last row
        {45, 141, 3600, 59000, "incorrect ippLat/Lon"},           // beyond the last column
        {45, 95, 3600, 59000, "incorrect ippLat/Lon"},            // before the first column
    };
    for (const auto& q : bad) {
        SCOPED_TRACE(q.warning);
        double r[3], s[3];
        Toward(q.lat, q.lon, r, s);
        double st = -1, vt = -1, third = 0, ipp[3];
        Capture cap;
        EXPECT_EQ(a.v_interpIon(q.mjd, q.sod, "G09", r, s, &st, &vt, &third, ipp, nullptr), 0);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(vt, 0);
        EXPECT_EQ(third, 0);  // no bias for that satellite: left as it was
        EXPECT_NE(cap.console().find(q.warning), std::string::npos) << cap.console();
    }
}

// A map row with a value garbled, cut off or 9999 (none) once gave what
// atoi made of it, a row cut short took the next line's numbers: the row is
// left out, counted with its first line named, and the maps around it
// serve; a file cut inside a map is said.
TEST_F(IonFiles, IonexDamagedRowsAreLeftOutAndCounted) {
    const std::string path = (tmp.path() / "ion-IONO=codg-20200531.inx").string();
    std::string text = Ionex(3, 7200);
    auto line_at = [&](int n) {  // start of line n (from 1)
        size_t at = 0;
        for (int i = 1; i < n; i++) at = text.find('\n', at) + 1;
        return at;
    };
    // The two ASSERTs check that the line numbers still hit the intended rows; a change to the
    // layout in Ionex stops the test here instead of damaging some other line.
    ASSERT_EQ(text.compare(line_at(19), 25, "   10   11   12   13   14"), 0);
    // The first two edits keep the length, and the third removes characters but no line end, so
    // line_at stays right throughout.
    text.replace(line_at(19) + 5, 5, "   1x");                // map 1, row 2
    text.replace(line_at(25), 5, " 9999");                    // map 1, row 5
    ASSERT_EQ(text.compare(line_at(36), 25, "  130  131  132  133  134"), 0);
    text.erase(line_at(36) + 20, 5);                          // map 2, row 4
    // Opens the adapter and expects the warning to name both the file and the given text.
    auto open_saying = [&](IonPostAdapter& adapter, const std::string& said) {
        Capture cap;
        adapter.v_openIon("59000:0");
        EXPECT_NE(cap.console().find("***WARNING(IonPostAdapter):file = " + path + "," + said), std::string::npos)
            << cap.console();
    };
    std::ofstream(path) << text;
    IonPostAdapter a;
    open_saying(a, "3 map rows damaged (a value missing, not a number or 9999) left out, the first at line 19");
    double r[3], s[3], st = -1, ipp[3];
    // Latitude 45 is row 1.5 counted from 0, between the second and third rows, and 100 s needs
    // map 1, whose second row was left out. The lookup must fail and not interpolate from a gap.
    Toward(45, 117, r, s);  // rows 2 and 3 of maps 1 and 2
    {
        Capture cap;
        EXPECT_EQ(a.v_interpIon(59000, 100, "G01", r, s, &st, nullptr, nullptr, ipp, nullptr), 0);
        EXPECT_NE(cap.console().find("incorrect ippLat/Lon"), std::string::npos);
    }
    // 10000 s lies between maps 2 and 3; map 2 lost its fourth row only, so the first two rows are
    // intact and the lookup works.
    Toward(55.5, 139, r, s);  // rows 1 and 2 of maps 2 and 3
    EXPECT_EQ(a.v_interpIon(59000, 10000, "G01", r, s, &st, nullptr, nullptr, ipp, nullptr), 1);

    std::ofstream(path) << Ionex(3, 7200).substr(0, line_at(30));
    IonPostAdapter b;
    open_saying(b, "line = 29,the file ends inside a map: the rest of the map and the maps after it are missing");

    // header lines that do not read: the file is refused, the line named
    for (auto [from, to, line] : {std::tuple<const char*, const char*, int>{"  7200", "  72x0", 4},
                                  {"    60.0  20.0 -10.0", "    60.0  20.0      ", 6},
                                  {"  2020     5    31     0     0     0", "  2020     5    3l     0     0     0", 2}}) {
        std::string t = Ionex(3, 7200);
        // Each replacement has the same length as the original and hits the first occurrence, so
        // columns stay aligned and just the named header line is damaged.
        t.replace(t.find(from), std::strlen(from), to);
        std::ofstream(path) << t;
        Capture cap;
        IonPostAdapter c;
        c.v_openIon("59000:0");
        EXPECT_NE(cap.console().find("***ERROR(IonPostAdapter):file = " + path + ",line = " + std::to_string(line) +
                                     ",ionex header line damaged (a value missing or not a number), file refused"),
                  std::string::npos)
            << cap.console();
        // A damaged header leaves no maps at all, in contrast to a damaged row, which costs only
        // that row.
        EXPECT_EQ(c.nmaps(), 0);
    }
}

TEST_F(IonFiles, IonexRefusals) {
    const std::string path = (tmp.path() / "ion-IONO=codg-20200531.inx").string();
    {
        // a grid with more rows than the maps hold is refused, not written past them
        std::ofstream(path) << Ionex(2, 7200, -700);
        Capture cap;
        IonPostAdapter a;
        a.v_openIon("59000:0");
        EXPECT_NE(cap.console().find("does not fit"), std::string::npos);
        EXPECT_EQ(a.nmaps(), 0);
        double r[3], s[3], st, ipp[3];
        Toward(45, 117, r, s);
        // After a refusal the adapter can still be asked; it answers 0 because it has no maps.
        EXPECT_EQ(a.v_interpIon(59000, 100, "G01", r, s, &st, nullptr, nullptr, ipp, nullptr), 0);
    }
    {
        // 13 maps fit a day at 7200 s; a 14th is fatal
        std::ofstream(path) << Ionex(14, 7200, 20, false);
        Capture cap;
        IonPostAdapter a;
        // The limit is 86400 / 7200 + 1 = 13, counting the maps at both ends of the day. The block
        // after this one opens exactly 13 to check the boundary from the other side.
        EXPECT_THROW(a.v_openIon("59000:0"), FatalCalled);
        EXPECT_NE(cap.console().find("ERROR(rdinxfl):too map maps in ionex!"), std::string::npos);
    }
    {
        std::ofstream(path) << Ionex(13, 7200, 20, false);
        IonPostAdapter a;
        a.v_openIon("59000:0");
        EXPECT_EQ(a.nmaps(), 13);
    }
    {
        std::filesystem::remove(path);
        Capture cap;
        IonPostAdapter a;
        // A missing IONEX file is fatal, whereas the grid that does not fit above merely leaves
        // the adapter empty.
        EXPECT_THROW(a.v_openIon("59000:0"), FatalCalled);
        EXPECT_NE(cap.console().find("***ERROR(IonPostAdapter):can't open ion post file " + path), std::string::npos);
    }
    const double v[4] = {1, 2, 3, 4};
    // The first fraction weights v[0] and v[1] by 0.25 and v[2] and v[3] by 0.75; the second
    // splits each pair in halves. The sum is 0.125 + 0.25 + 1.125 + 1.5 = 3.
    EXPECT_DOUBLE_EQ(IonPostAdapter::fpIntp(0.25, 0.5, v), 0.75 * 0.5 * 4 + 0.25 * 0.5 * 2 + 0.75 * 0.5 * 3 + 0.25 * 0.5 * 1);
}

}  // namespace

// Without a test's own naming function the IONEX name comes from the run's
// file-naming table ("ion" and the caller's IONO key).
TEST(IonNames, TheFileNamingTableNamesTheIonexFile) {
    testsupport::TempDir tmp;
    // Starts from fresh settings, so that the table entry below is not mixed with what earlier
    // tests configured.
    felmar::drop_settings();
    felmar::Deploy& d = felmar::settings_rw();
    // The parts between dashes are filled in and the rest is literal: codg, day 152, "0.", year 20
    // and "i" give codg1520.20i.
    std::ofstream(tmp.path() / "qlbfln.txt") << "ion -IONO--DDD-0.-YY-i\n";
    d.file_table["qlbfln"] = (tmp.path() / "qlbfln.txt").string();
    delete felmar::Patterns::m_Instance;
    felmar::Patterns::m_Instance = nullptr;
    felmar::cenv::setExternalDir(tmp.str());
    // 2020-05-31 is day 152
    std::ofstream(tmp.path() / "codg1520.20i") << "     1.0            IONOSPHERE MAPS     GPS                 IONEX VERSION / TYPE\n"
                                                  "                                                            END OF HEADER\n";
    IonPostAdapter a;
    a.v_openIon("59000:0");
    EXPECT_TRUE(a.v_isOpen());
    // a day without its file names the file the table gives
    felmar::ScopedFatalThrow guard;
    testing::internal::CaptureStdout();
    EXPECT_THROW(a.v_openIon("59001:0"), felmar::FatalExit);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find((tmp.path() / "codg1530.20i").string()), std::string::npos) << out;
    // There is no fixture here, so the directory, the naming instance and the settings are reset
    // by hand; otherwise later tests would look in a removed directory.
    felmar::cenv::setExternalDir("");
    delete felmar::Patterns::m_Instance;
    felmar::Patterns::m_Instance = nullptr;
    felmar::drop_settings();
}
