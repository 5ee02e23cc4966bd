// Satellite attitude: the quaternion store and its file reader (also on the
// real attitude product), and the yaw-attitude models on synthetic orbits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/Patterns.h"
#include "Models/Eclipse.h"
#include "Models/YawAttitudeAdapter.h"
#include "gunzip.h"
#include "test_services.h"

using namespace felmar;

namespace {

// Radians per degree: multiplying turns degrees into radians, dividing does the reverse.
constexpr double RAD = M_PI / 180.0;

// Settings with the satellites, the product folder and an "att" pattern.
struct AttConfig {
    testsupport::TempDir dir;
    explicit AttConfig(const std::vector<std::string>& sats, const char* att = "att COM-WWWWD-.OBX") {
        // Settings are process-wide, so what an earlier test left is dropped before the satellites
        // and the product folder are set.
        drop_settings();
        Deploy& d = settings_rw();
        d.nprn = 0;
        for (const auto& s : sats) d.cprn[d.nprn++] = s;
        std::snprintf(d.externaldir, sizeof(d.externaldir), "%s", dir.str().c_str());
        std::ofstream(dir.str() + "/qlbfln.txt") << att << "\n";
        d.file_table["qlbfln"] = dir.str() + "/qlbfln.txt";
        // The pattern singleton may already exist from an earlier test. Deleting it makes the next
        // s_getInstance build a new one, after file_table points to this pattern file.
        delete Patterns::m_Instance;
        Patterns::m_Instance = nullptr;
    }
    // Clears both globals again, so that a later test doesn't inherit this satellite list or paths
    // into this test's folder.
    ~AttConfig() {
        delete Patterns::m_Instance;
        Patterns::m_Instance = nullptr;
        drop_settings();
    }
    std::string path(const std::string& name) const { return dir.str() + "/" + name; }
};

// Takes the scalar part first, as the attitude file does, and stores it last, as t_QuaterAttitude
// does. With the defaults it is the identity rotation.
t_QuaterAttitude rec(int mjd, double sod, double w = 1, double x = 0, double y = 0, double z = 0) {
    t_QuaterAttitude r;
    r.mjd = mjd;
    r.sod = sod;
    r.q[0] = x;
    r.q[1] = y;
    r.q[2] = z;
    r.q[3] = w;
    return r;
}

// Compares the nine dot products with the identity matrix. That alone would also accept a mirrored
// set of axes, so the cross product of x and y must give z as well.
void expect_orthonormal(const double* x, const double* y, const double* z, double tol) {
    const double* a[3] = {x, y, z};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(dot(3, a[i], a[j]), i == j ? 1.0 : 0.0, tol) << i << "," << j;
    double c[3];
    cross(x, y, c);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(c[k], z[k], tol) << "right-handed";
}

TEST(Attitude, SearchServesTheFirstRecordNotEarlierThanTheEpoch) {
    AttConfig cfg({"G01"});
    YawAttitudeAdapter store;
    const int day = 59424;
    // Records are added in time order, as the search requires. Their seconds of day all differ, so
    // the cases below can tell from sod alone which record was served.
    store.v_inputData("G01", rec(day - 1, 86390.0, 1, 0, 0, 0));
    store.v_inputData("G01", rec(day, 0.0, 0, 1, 0, 0));
    store.v_inputData("G01", rec(day, 30.0, 0, 0, 1, 0));
    struct Case {
        const char* name;
        int mjd;
        double sod;
        double want_sod;
        bool rot;
    } cases[] = {
        {"0.005 s after a record", day, 0.005, 0.0, true},
        {"0.02 s after a record: the next", day, 0.02, 30.0, true},
        {"between records: the later", day, 10.0, 30.0, true},
        {"after the last: the last", day, 30.02, 30.0, true},
        {"400 s after the last", day, 430.0, 30.0, false},
        {"across the day boundary", day - 1, 86395.0, 0.0, true},
    };
    // The search and the 300 s limit are checked apart. At second 430 the last record, at 30, is
    // still found, but it is 400 s away and gives no axes. At 86395 of the previous day the record
    // at 86390 is 5 s too early, so second 0 of the next day serves.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store.m_search_att(c.mjd, c.sod, "G01").sod, c.want_sod);
        double x[3], y[3], z[3];
        EXPECT_EQ(store.m_quater2rot(c.mjd, c.sod, "G01", x, y, z), c.rot);
    }
    // a day without its own records yet: the previous day's last is 20 s away
    YawAttitudeAdapter late;
    // The distance has to be taken across midnight: 86400 + 10 - 86390 = 20 s, well within the
    // limit.
    late.v_inputData("G01", rec(day - 1, 86390.0));
    double x[3], y[3], z[3];
    EXPECT_TRUE(late.m_quater2rot(day, 10.0, "G01", x, y, z));
    EXPECT_FALSE(late.m_quater2rot(day, 10.0, "G02", x, y, z)) << "no list";
    // A satellite without records gets a default record, recognisable by day 0.
    EXPECT_EQ(late.m_search_att(day, 10.0, "G02").mjd, 0);
}

TEST(Attitude, QuaternionGivesTheBodyAxesAndEulerAngles) {
    YawAttitudeAdapter store;
    store.v_inputData("E11", rec(59424, 0.0));
    double x[3], y[3], z[3];
    ASSERT_TRUE(store.m_quater2rot(59424, 0.0, "E11", x, y, z));
    // Exact comparison is possible here: for the identity quaternion each product is 0, so no
    // rounding enters.
    const double id[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(x[k], id[0][k]);
        EXPECT_EQ(y[k], id[1][k]);
        EXPECT_EQ(z[k], id[2][k]);
    }
    // 90 degrees about z: the x axis becomes the rows' (0, -1, 0)
    const double h = std::sqrt(0.5);
    // Stored under another satellite on purpose. For two records of the same epoch the search
    // returns the first, so a second one for E11 would not be seen.
    store.v_inputData("E12", rec(59424, 0.0, h, 0, 0, h));
    ASSERT_TRUE(store.m_quater2rot(59424, 0.0, "E12", x, y, z));
    // With w = z = sqrt(0.5), the element is 2 * (0 - w * z) = -1, and y[0] is the same product
    // with a plus sign.
    EXPECT_NEAR(x[1], -1.0, 1e-15);
    EXPECT_NEAR(y[0], 1.0, 1e-15);
    expect_orthonormal(x, y, z, 1e-12);
    double a1, a2, a3;
    // Eigen's constructor takes w, x, y, z, unlike the array in t_QuaterAttitude, which ends with
    // w.
    YawAttitudeAdapter::m_quaterniond2EulerAngle(Eigen::Quaterniond(h, 0, 0, h), a1, a2, a3);
    EXPECT_NEAR(a1, 0.0, 1e-15);
    EXPECT_NEAR(a2, 0.0, 1e-15);
    EXPECT_NEAR(a3, M_PI / 2, 1e-15);
    // the pitch saturates at +-90 degrees instead of leaving asin's domain
    YawAttitudeAdapter::m_quaterniond2EulerAngle(Eigen::Quaterniond(h, 0, h + 1e-9, 0), a1, a2, a3);
    // Here 2 * w * y is about 1 + 1.4e-9, just past asin's domain. The result comes from the
    // saturating branch, so it can be compared exactly.
    EXPECT_EQ(a2, M_PI / 2);
}

TEST(Attitude, ReaderTakesTheDataBlockOfConfiguredSatellites) {
    AttConfig cfg({"G01", "E11"});
    const int day = md_julday(2021, 7, 29);  // GPS week 2168, day 4
    std::ofstream(cfg.path("COM21684.OBX")) << "%=ORBEX header\n"
                                               "## 2021 07 29 00 00 00.0 1\n"  // before the block: ignored
                                               " ATT G01 4 1 0 0 0\n"
                                               "+EPHEMERIS/DATA\n"
                                               "*comment\n"
                                               "## 2021 07 29 00 00 59.9 3\n"
                                               " ATT G01 4 0.5 0.5 0.5 0.5\n"
                                               " ATT G02 4 1 0 x 0\n"  // damaged: counted
                                               " ATT E11 4 0 0 0 1\n"
                                               "a stray line\n"
                                               "## 2021 07 29 00 15 00.0 2\n"
                                               " ATT G01 4 1 0 0 0\n";  // cut: one of two present
    YawAttitudeAdapter store;
    RinexAttReader r(&store);
    EXPECT_FALSE(r.v_isOpen());
    // The log messages go to standard output, so the capture has to start before the file is
    // opened.
    testing::internal::CaptureStdout();
    r.v_open(std::to_string(day) + ":0");
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.v_isOpen());
    EXPECT_EQ(r.m_fp, nullptr) << "closed after reading";
    // the damaged record and the cut are said, once left out in silence
    EXPECT_NE(said.find("file = " + cfg.path("COM21684.OBX") +
                        ",line = 12,the file ends inside an epoch: 1 of its 2 records are missing"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("file = " + cfg.path("COM21684.OBX") + ",1 damaged attitude lines left out (a field missing "
                        "or not a number), the first at line 8"),
              std::string::npos)
        << said;
    // The records at 59 s and 900 s. The G01 record ahead of the data block would have made it
    // three.
    EXPECT_EQ(store.m_count("G01"), 2u);
    // The G02 line is also the damaged one. It counts as damaged although G02 isn't configured,
    // because the line is parsed before the satellite is looked up.
    EXPECT_EQ(store.m_count("G02"), 0u) << "not configured";
    EXPECT_EQ(store.m_count("E11"), 1u);
    // Asking for second 0 returns the first record of the day, so its stored time shows how 59.9
    // was cut.
    const t_QuaterAttitude g = store.m_search_att(day, 0.0, "G01");
    EXPECT_EQ(g.sod, 59.0) << "whole seconds";
    EXPECT_EQ(g.q[3], 0.5);
    const t_QuaterAttitude e = store.m_search_att(day, 0.0, "E11");
    EXPECT_EQ(e.q[2], 1.0) << "the file's last component is z";
    EXPECT_EQ(e.q[3], 0.0) << "the file's first component is the scalar";
    r.v_close();
    EXPECT_FALSE(r.v_isOpen());

    // missing file: a message, still closed (retried at the next epoch)
    testing::internal::CaptureStdout();
    // The next day's name ends in 5 instead of 4, and no such file has been written yet.
    r.v_open(std::to_string(day + 1) + ":0");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r.v_isOpen());
    EXPECT_NE(out.find("[v_open,33]:file = " + cfg.path("COM21685.OBX") + ", can't open attitude file to read"),
              std::string::npos)
        << out;
    // a file without the data block: open with nothing read, and said
    std::ofstream(cfg.path("COM21685.OBX")) << "## 2021 07 30 00 00 00.0 1\n ATT G01 4 1 0 0 0\n";
    testing::internal::CaptureStdout();
    // The same reader tries the same day again after the failed open, now that the file exists.
    r.v_open(std::to_string(day + 1) + ":0");
    EXPECT_NE(testing::internal::GetCapturedStdout().find(cfg.path("COM21685.OBX") +
                                                          ",holds no +EPHEMERIS/DATA block: no attitude read"),
              std::string::npos);
    EXPECT_TRUE(r.v_isOpen());
    // Unchanged: the epoch in the second file lies outside any data block, so its G01 record isn't
    // taken.
    EXPECT_EQ(store.m_count("G01"), 2u);
}

TEST(Attitude, RealTimeRunsDropRecordsTheComingEpochsCannotUse) {
    AttConfig cfg({"G01"});
    const int day = md_julday(2021, 7, 29);
    // Has to follow the construction of cfg, which drops all settings.
    settings_rw().sw_post = false;
    YawAttitudeAdapter store;
    // A full previous day at 900 s spacing, from second 0 to 85500, added directly to the store.
    for (int k = 0; k < 96; k++) store.v_inputData("G01", rec(day - 1, 900.0 * k));
    std::ofstream(cfg.path("COM21684.OBX")) << "+EPHEMERIS/DATA\n## 2021 07 29 00 00 00.0 1\n ATT G01 4 1 0 0 0\n";
    RinexAttReader r(&store);
    r.v_open(std::to_string(day) + ":0");
    // 2 hours before midnight: 22:00 (k = 88) and later stay
    EXPECT_EQ(store.m_count("G01"), 9u);
    // Asking for the start of the previous day returns the oldest record left, 88 * 900 = 79200.
    // It is exactly 7200 s before the file's first epoch and so is kept; with it remain 8 old
    // records and the new one.
    EXPECT_EQ(store.m_search_att(day - 1, 0.0, "G01").sod, 79200.0);
    // post-processing keeps everything
    settings_rw().sw_post = true;
    YawAttitudeAdapter all;
    for (int k = 0; k < 96; k++) all.v_inputData("G01", rec(day - 1, 900.0 * k));
    RinexAttReader p(&all);
    p.v_open(std::to_string(day) + ":0");
    // The 96 old records and the one from the file.
    EXPECT_EQ(all.m_count("G01"), 97u);
}

TEST(Attitude, RealAttitudeFileGivesEarthPointingAxes) {
    const std::string obx = testsupport::SharedData("ppp-products-2021210-pride/COM21684.OBX.gz");
    const std::string eph = testsupport::SharedData("ppp-products-2021210-pride/COM21684.EPH.gz");
    REQUIRE_SHARED_DATA(obx, eph);
    // the satellites of the orbit file's first epoch
    AttConfig cfg({});
    ASSERT_TRUE(testsupport::Gunzip(obx, cfg.path("COM21684.OBX")));
    ASSERT_TRUE(testsupport::Gunzip(eph, cfg.path("eph.sp3")));
    std::ifstream in(cfg.path("eph.sp3"));
    std::string line;
    std::map<std::string, std::vector<double>> pos;
    int epochs = 0;
    while (std::getline(in, line)) {
        // Epoch lines start with an asterisk. The second one ends the loop, so the positions
        // belong to the first epoch alone.
        if (line.rfind("*", 0) == 0 && ++epochs > 1) break;
        if (epochs == 1 && line.size() > 46 && line[0] == 'P') {
            double x, y, z;
            // A zero x coordinate is taken as no position. Kilometres are turned into metres in
            // the next step.
            if (std::sscanf(line.c_str() + 4, "%lf%lf%lf", &x, &y, &z) == 3 && x != 0.0)
                pos[line.substr(1, 3)] = {x * 1e3, y * 1e3, z * 1e3};
        }
    }
    // Makes sure that the loop over the satellites below has something to check.
    ASSERT_GT(pos.size(), 80u);
    Deploy& d = settings_rw();
    // Has to happen before the reader opens the file, because records of satellites that aren't
    // configured are thrown away while reading.
    for (const auto& p : pos) d.cprn[d.nprn++] = p.first;
    const int day = md_julday(2021, 7, 29);
    YawAttitudeAdapter store;
    RinexAttReader r(&store);
    r.v_open(std::to_string(day) + ":0");
    ASSERT_TRUE(r.v_isOpen());
    int checked = 0;
    double worst = 0.0;
    for (const auto& p : pos) {
        double x[3], y[3], z[3];
        // A satellite may be in the orbit file but have no attitude record near the epoch. It is
        // passed over here, and the count after the loop limits how many may be.
        if (!store.m_quater2rot(day, 0.0, p.first.c_str(), x, y, z)) continue;
        // One record each 900 s over a day of 86400 s.
        ASSERT_EQ(store.m_count(p.first.c_str()), 96u) << p.first;
        expect_orthonormal(x, y, z, 1e-9);
        const double n = std::sqrt(dot(3, p.second.data(), p.second.data()));
        // Cosine of the angle between the body z axis and the direction from the satellite to the
        // earth's centre, hence the minus sign.
        const double c = -dot(3, z, p.second.data()) / n;
        // Rounding can lift the cosine slightly above 1, for which acos gives NaN; min prevents
        // that.
        worst = std::max(worst, std::acos(std::min(1.0, c)) / RAD);
        checked++;
        // 15-minute records: the later record serves, so 200 s before one is
        // fine and 300 s after one (600 s before the next) is not
        EXPECT_TRUE(store.m_quater2rot(day, 1600.0, p.first.c_str(), x, y, z));
        // The record at 900 is exactly 300 s back, but the search picks the later one at 1800, 600
        // s ahead, and that fails the limit.
        EXPECT_FALSE(store.m_quater2rot(day, 1200.0, p.first.c_str(), x, y, z));
        // The last record is at 85500 and no later one follows, so it is the one found; 301 s
        // after it is just over the limit.
        EXPECT_FALSE(store.m_quater2rot(day, 86400.0 - 900.0 + 301.0, p.first.c_str(), x, y, z));
    }
    EXPECT_GT(checked, 80);
    EXPECT_LT(worst, 0.01) << "the body z axis points at the earth's centre (degrees)";
}

// A circular orbit in the x-y plane with the sun at elevation beta above it;
// orbit noon at u = 0.
struct Orbit {
    double a = 26560e3, beta = 0.0;
    // Kepler's law for a circular orbit, sqrt(GM / a^3). The default radius gives about 0.00836
    // degrees per second.
    double rate() const { return std::sqrt(3.986004418e14 / (a * a * a)); }  // rad/s
    // Fills position and velocity in metres and metres per second. The sun stays fixed in the x-z
    // plane, so at t = 0 the satellite is at its closest to the sun's direction, and half a
    // revolution later it is at midnight.
    void state(double t, double* xv, double* sun) const {
        const double u = rate() * t;
        xv[0] = a * std::cos(u);
        xv[1] = a * std::sin(u);
        xv[2] = 0.0;
        xv[3] = -a * rate() * std::sin(u);
        xv[4] = a * rate() * std::cos(u);
        xv[5] = 0.0;
        sun[0] = 1.496e11 * std::cos(beta * RAD);
        sun[1] = 0.0;
        sun[2] = 1.496e11 * std::sin(beta * RAD);
    }
};

// Yaw angle of the x axis from the velocity, about the radial direction.
double yaw_of(const double* x, const double* xv) {
    double v[3], r[3], len, c[3];
    unit_vector(3, xv + 3, v, &len);
    unit_vector(3, xv, r, &len);
    cross(v, x, c);
    return std::atan2(dot(3, c, r), dot(3, v, x)) / RAD;
}

// Times are in seconds, angles in degrees and rates in degrees per second.
struct Track {
    std::vector<double> t, yaw, nominal;
    double max_rate = 0.0, max_nominal_rate = 0.0;
};

// Axes every 10 s from t0 to t1 of one satellite, with their nominal yaw.
Track fly(Eclipse& ecl, const Orbit& o, const char* cprn, const char* blk, double t0, double t1, int mjd0 = 59424) {
    Track tr;
    // These live outside the loop because each call receives the axes left by the previous one.
    double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3];
    for (double t = t0; t <= t1; t += 10.0) {
        double xv[6], sun[3];
        o.state(t, xv, sun);
        // Copies, taken before the turn model runs, so that working out the nominal axes leaves
        // the tracked ones untouched.
        double nx[3] = {x[0], x[1], x[2]}, ny[3] = {y[0], y[1], y[2]}, nz[3];
        // A new object for each step: the nominal axes can't depend on earlier epochs, and ecl's
        // windows and reference epoch aren't disturbed.
        Eclipse nominal;  // nominal axes: an unknown block keeps them
        nominal.rot_scfix2j2000(mjd0, t, cprn, "NONE", xv, sun, nx, ny, nz);
        ecl.rot_scfix2j2000(mjd0, t, cprn, blk, xv, sun, x, y, z);
        // A yaw turn is a rotation about z, so both results must share that axis.
        for (int k = 0; k < 3; k++) EXPECT_NEAR(z[k], nz[k], 1e-12) << "z never changes";
        expect_orthonormal(x, y, z, 1e-9);
        tr.t.push_back(t);
        tr.yaw.push_back(yaw_of(x, xv));
        tr.nominal.push_back(yaw_of(nx, xv));
    }
    auto step = [](double a, double b) {
        // Takes the shorter way round the circle. From 179 to -179 degrees: -358 + 540 = 182, less
        // 180 is 2, so 0.2 degrees per second over the 10 s step and not 35.8.
        double d = std::fmod(b - a + 540.0, 360.0) - 180.0;
        return std::fabs(d) / 10.0;
    };
    for (size_t i = 1; i < tr.t.size(); i++) {
        tr.max_rate = std::max(tr.max_rate, step(tr.yaw[i - 1], tr.yaw[i]));
        tr.max_nominal_rate = std::max(tr.max_nominal_rate, step(tr.nominal[i - 1], tr.nominal[i]));
    }
    return tr;
}

struct YawCase {
    const char* name;
    const char* cprn;
    const char* blk;
    double beta;
    double from_deg, to_deg;  // orbit angle span around noon (0) or midnight (180)
    double rate_limit;        // deg/s the turn never exceeds
};

// Close to noon and midnight the nominal yaw turns at up to about the orbit rate divided by
// tan(beta). For beta = 0.5 that is 0.00836 / 0.00873, or about 0.96 degrees per second, far above
// the 0.2 expected of the first case.
TEST(YawModels, TurnsNearNoonAndMidnightKeepTheBlocksYawRate) {
    const YawCase cases[] = {
        {"IIR-M noon", "G05", "BLOCK IIR-M", 0.5, -30, 30, 0.2},
        {"IIR-M midnight", "G05", "BLOCK IIR-M", -0.5, 150, 210, 0.2},
        {"IIF noon", "G01", "BLOCK IIF", 0.8, -30, 30, 0.11},
        {"IIF shadow", "G01", "BLOCK IIF", 3.0, 150, 210, 0.11},
        {"IIA shadow", "G04", "BLOCK IIA", 3.0, 150, 210, 0.1233},
        {"GLONASS-M noon", "R01", "GLONASS-M", 0.5, -30, 30, 0.25},
        {"GLONASS-M shadow", "R01", "GLONASS-M", 1.0, 150, 210, 0.25},
        {"Galileo FOC noon", "E11", "GALILEO-2", 1.0, -30, 30, 0.2},
        {"Galileo FOC midnight", "E11", "GALILEO-2", -2.0, 150, 210, 0.2},
        {"Galileo IOV noon", "E12", "GALILEO-1", 1.0, -30, 30, 0.2},
        {"BDS-3 MEO noon", "C20", "BEIDOU-3M-CAST", 1.0, -30, 30, 0.2},
        {"BDS-3 IGSO midnight", "C38", "BEIDOU-3I-CAST", 1.0, 150, 210, 0.2},
    };
    for (const YawCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own settings and its own Eclipse, so the satellite has index 0 in the
        // window table.
        drop_settings();
        Deploy& d = settings_rw();
        d.nprn = 1;
        d.cprn[0] = c.cprn;
        Orbit o;  // the orbit radius of each constellation
        if (c.cprn[0] == 'R') o.a = 25510e3;
        if (c.cprn[0] == 'E') o.a = 29600e3;
        if (c.cprn[0] == 'C') o.a = std::string(c.cprn) == "C38" ? 42164e3 : 27906e3;
        o.beta = c.beta;
        const double w = o.rate() / RAD;  // deg/s
        Eclipse ecl;
        // Dividing by the orbit rate turns the angle span into seconds from noon: -30 degrees at
        // the default radius is about -3590 s.
        const Track tr = fly(ecl, o, c.cprn, c.blk, c.from_deg / w, c.to_deg / w);
        // Guards the test itself: if nominal steering stayed below the limit, the next check would
        // pass without any turn model at work.
        EXPECT_GT(tr.max_nominal_rate, c.rate_limit) << "nominal steering would turn faster";
        // the hand-back to nominal yaw at a window end may step a little faster
        EXPECT_LE(tr.max_rate, c.rate_limit * 1.1 + 0.005);
        EXPECT_GE(ecl.m_nwin[0], 1) << "a turn window was recorded";
        // the turn ends back on nominal yaw
        EXPECT_NEAR(std::remainder(tr.yaw.back() - tr.nominal.back(), 360.0), 0.0, 0.5);
    }
}

TEST(YawModels, WindowsAreRecordedForwardOnlyAndKeepTheirSpan) {
    drop_settings();
    Deploy& d = settings_rw();
    d.nprn = 2;
    d.cprn[0] = "G05";
    d.cprn[1] = "G01";
    Orbit o;
    o.beta = 0.5;
    const double w = o.rate() / RAD;
    Eclipse ecl;
    double xv[6], sun[3], x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3];
    // Half a degree of orbit before noon, which is already inside the turn.
    o.state(-0.5 / w, xv, sun);
    ecl.rot_scfix2j2000(59424, 100.0, "G05", "BLOCK IIR-M", xv, sun, x, y, z);
    EXPECT_DOUBLE_EQ(ecl.m_refEpoch, 59424 + 100.0 / 86400.0) << "the first call sets the reference";
    EXPECT_EQ(ecl.m_nwin[0], 1);
    // Window times are in seconds after the reference epoch, so the first call itself is at 0 and
    // must lie between start and end.
    const double start = ecl.m_start[0][0], end = ecl.m_end[0][0];
    EXPECT_LT(start, 0.0) << "model time 0 lies inside the turn";
    EXPECT_GT(end, 0.0);
    // a second station at the same epoch, then an earlier transmission epoch
    ecl.rot_scfix2j2000(59424, 100.0, "G05", "BLOCK IIR-M", xv, sun, x, y, z);
    ecl.rot_scfix2j2000(59424, 99.93, "G05", "BLOCK IIR-M", xv, sun, x, y, z);
    EXPECT_EQ(ecl.m_nwin[0], 1);
    // going back in time records nothing new even near a later noon
    o.state(-1.0 / w, xv, sun);
    // The first call for G01, a day later, records its window. The following call goes back to
    // second 50 of the first day and must leave the count at 1.
    ecl.rot_scfix2j2000(59424, 100.0 + 86400.0, "G01", "BLOCK IIF", xv, sun, x, y, z);
    ecl.rot_scfix2j2000(59424, 50.0, "G01", "BLOCK IIF", xv, sun, x, y, z);
    EXPECT_EQ(ecl.m_nwin[1], 1);
    // an IIR outside any window keeps the nominal axes
    o.state(60.0 / w, xv, sun);
    double nx[3] = {1, 0, 0}, ny[3] = {0, 1, 0}, nz[3];
    // A separate object with an unknown block supplies the nominal axes for comparison, 60 degrees
    // past noon.
    Eclipse().rot_scfix2j2000(59424, 100.0 + 60.0 / w, "G05", "NONE", xv, sun, nx, ny, nz);
    ecl.rot_scfix2j2000(59424, 100.0 + 60.0 / w, "G05", "BLOCK IIR-M", xv, sun, x, y, z);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(x[k], nx[k], 1e-12);
}

TEST(YawModels, ShadowRecoveryOfIIAAndTheNominalIIFAfterTheShadow) {
    drop_settings();
    Deploy& d = settings_rw();
    d.nprn = 2;
    d.cprn[0] = "G04";
    d.cprn[1] = "G01";
    Orbit o;
    o.beta = 3.0;
    const double w = o.rate() / RAD;
    Eclipse ecl;
    // Both tracks share one Eclipse and start at the same time. The reference epoch set by the
    // first therefore also fits the second, and G04 and G01 use rows 0 and 1 of the table.
    const Track iia = fly(ecl, o, "G04", "BLOCK IIA", 160.0 / w, 220.0 / w);
    const Track iif = fly(ecl, o, "G01", "BLOCK IIF", 160.0 / w, 220.0 / w);
    // model time runs from the first call, the start of both tracks
    auto dev_at = [](const Track& tr, double t_model) {
        // Samples are 10 s apart, so at most one lies less than 5 s from the wanted time. If none
        // does, the result is -1.
        for (size_t i = 0; i < tr.t.size(); i++)
            if (std::fabs((tr.t[i] - tr.t[0]) - t_model) < 5.0)
                return std::fabs(std::remainder(tr.yaw[i] - tr.nominal[i], 360.0));
        return -1.0;
    };
    const double dev_iia = dev_at(iia, ecl.m_end[0][0] + 1000.0);
    const double dev_iif = dev_at(iif, ecl.m_end[1][0] + 1000.0);
    std::printf("deviation from nominal 1000 s after the shadow: IIA %.3f, IIF %.3f deg\n", dev_iia, dev_iif);
    EXPECT_GT(dev_iia, 1.0) << "still turning back";
    // Catches the -1 of a time that wasn't found, which would otherwise pass the upper limit
    // below.
    EXPECT_GE(dev_iif, 0.0);
    EXPECT_LT(dev_iif, 1e-6) << "nominal";
}

TEST(YawModels, GeostationaryBdsFliesOrbitNormal) {
    drop_settings();
    Orbit o;
    o.a = 42164e3;
    o.beta = 10.0;
    Eclipse ecl;
    for (double t : {0.0, 20000.0, 43000.0}) {
        double xv[6], sun[3], x[3] = {}, y[3] = {}, z[3];
        o.state(t, xv, sun);
        ecl.rot_scfix2j2000(59424, t, "C01", "BEIDOU-2G", xv, sun, x, y, z);
        double v[3], len;
        unit_vector(3, xv + 3, v, &len);
        // The x axis follows the velocity, without any yaw towards the sun, although beta is 10
        // degrees.
        for (int k = 0; k < 3; k++) EXPECT_NEAR(x[k], v[k], 1e-12);
        // The orbit lies in the x-y plane, so its normal is the z direction; either sign is
        // accepted.
        EXPECT_NEAR(std::fabs(y[2]), 1.0, 1e-12) << "y along the orbit normal";
        expect_orthonormal(x, y, z, 1e-12);
    }
    // The other tests see the first modelled call set this value, so 0 shows that the satellite
    // took another path.
    EXPECT_EQ(ecl.m_refEpoch, 0.0) << "no turn model ran";
}

TEST(YawModels, LongRunsKeepABoundedWindowTable) {
    drop_settings();
    Deploy& d = settings_rw();
    d.nprn = 1;
    d.cprn[0] = "E11";
    Orbit o;
    o.a = 29600e3;
    o.beta = 1.0;
    // Seconds for one revolution, about 50700 at this radius, so 80 revolutions cover some 47
    // days.
    const double period = 2 * M_PI / o.rate();
    Eclipse ecl;
    double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3];
    // a noon and a midnight a revolution for 80 revolutions: 160 windows
    for (int rev = 0; rev < 80; rev++)
        for (double u : {0.0, 180.0}) {
            const double t = rev * period + u / 360.0 * period;
            double xv[6], sun[3];
            o.state(t, xv, sun);
            // The time is split into whole days and seconds of day, because it runs far beyond one
            // day.
            ecl.rot_scfix2j2000(59424 + static_cast<int>(t / 86400), std::fmod(t, 86400.0), "E11", "GALILEO-2", xv,
                                sun, x, y, z);
        }
    EXPECT_LE(ecl.m_nwin[0], Eclipse::kWindows);
    // The table may hold up to two windows fewer than its capacity, but must not have been emptied
    // to make room.
    EXPECT_GE(ecl.m_nwin[0], Eclipse::kWindows - 2);
    // the newest window is the last one recorded
    const double t_last = 79 * period + 0.5 * period;
    // The window starts 10 degrees of orbit before midnight, about 1408 s at this rate. The first
    // call was at t = 0, so t_last can be compared with the model time directly.
    EXPECT_NEAR(ecl.m_start[0][ecl.m_nwin[0] - 1], t_last - 10.0 / (o.rate() / RAD), 1.0);
}

}  // namespace
