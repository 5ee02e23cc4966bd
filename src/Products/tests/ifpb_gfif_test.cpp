#include "Products/Ifpb_gfif.h"

#include <gtest/gtest.h>

#include <erfa.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Config/Utils/Fatal.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/KvContainer.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/Patterns.h"
#include "Models/CelestialEnv.h"
#include "Orbits/OrbitClkAdapter.h"
#include "hmw_fixture.h"

using namespace felmar;
using namespace hmwfx;

namespace {

constexpr int kDay = 59976;  // 2023-02-01, inside the ephemeris excerpt

// GPS on three frequencies in the given observed order, L5 the extra one;
// Galileo on two.
void configure3(const std::string& dir, const std::vector<std::string>& order = {"L1", "L2", "L5"}) {
    configure(3, 1, dir);
    Deploy& d = settings_rw();
    const int g = row_of('G');
    d.nfreq_obs[g] = d.nfreq_used[g] = 3;
    for (int j = 0; j < 3; j++) {
        std::snprintf(d.freq_obs[g][j], 4, "%s", order[static_cast<size_t>(j)].c_str());
        std::snprintf(d.freq_used[g][j], 4, "%s", order[static_cast<size_t>(j)].c_str());
    }
    d.extra_freqs['G'] = {"L5"};
    for (int i = 0; i < 3; i++)
        for (const char* f : {"L1", "L2", "L5"}) d.satellites[static_cast<size_t>(i)].wavelen_map[f] = kLight / freqbytp(i, f);
}

int slot(const char* name) {
    const Deploy& d = settings();
    for (int j = 0; j < 3; j++)
        if (std::strcmp(d.freq_obs[row_of('G')][j], name) == 0) return j;
    return -1;
}

// The bias in metres that a phase offset of e cycles on L5 makes.
double ifpb_of(int i, double e) {
    const double fa = freqbytp(i, "L1"), fc = freqbytp(i, "L5");
    return -(fc * fc / (fa * fa - fc * fc)) * (kLight / fc) * e;
}

struct Net {
    testsupport::TempDir dir;
    std::unique_ptr<Ifpb_gfif> f;
    std::mt19937 rng{4};
    int epoch = 0;

    explicit Net(int nsta, const std::vector<std::string>& order = {"L1", "L2", "L5"}) {
        configure3(dir.str(), order);
        std::vector<Station> st;
        for (int k = 0; k < nsta; k++) st.push_back(station("S" + std::to_string(100 + k), 40.0 + 0.4 * k, 116.0));
        f = std::make_unique<Ifpb_gfif>(st, 30.0);
        for (int i = 0; i < 4; i++) place(st[0], i, 50.0 + 5 * i, 70.0 * i);
    }
    // One epoch: every station observes every satellite with the L5 offset
    // e(i) cycles plus noise; bad(k) adds a jump to a station's L5.
    template <class E, class B>
    void step(E e, B bad, double noise = 0.0005) {
        const Deploy& d = settings();
        std::normal_distribution<double> n(0.0, noise);
        f->m_mjd = kMjd;
        f->m_sod = 30.0 * epoch;
        for (size_t k = 0; k < f->m_stations.size(); k++) {
            Station& st = f->m_stations[k];
            for (int i = 0; i < d.nprn; i++) {
                const int r = row_of(d.cprn[i][0]);
                const double rho = 2.1e7 + 50.0 * epoch + 1000.0 * k + 3000.0 * i;
                for (int j = 0; j < d.nfreq_obs[r]; j++) {
                    const char* name = d.freq_obs[r][j];
                    const double lam = kLight / freqbytp(i, name);
                    double v = rho / lam + 100.0 + 7 * j + n(rng) / lam;
                    if (r == row_of('G') && std::strcmp(name, "L5") == 0) v += e(i) + bad(static_cast<int>(k));
                    st.sat[i].obs[j] = v;
                    st.sat[i].obs[4 + j] = rho;
                }
            }
        }
        f->v_onPrepare();
        for (Station& st : f->m_stations) f->m_azel(st);
        f->m_updateIfpb(f->m_ifpbs);
        f->v_onFinish();
        epoch++;
    }
    t_ifpb& rec(const char* s) { return f->m_ifpbs[s]; }
};

auto none = [](int) { return 0.0; };

}  // namespace

// A ramp in the third frequency's phase bias is tracked from the second
// epoch, whatever the position of that frequency in the observed list.
TEST(IfpbGfif, TracksAnInjectedRamp) {
    const std::vector<std::vector<std::string>> orders = {{"L1", "L2", "L5"}, {"L1", "L5", "L2"}, {"L5", "L1", "L2"}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order[0] + order[1] + order[2]);
        Net net(12, order);
        auto ramp = [&](int i, int ep) { return (0.002 + 0.001 * i) * ep; };  // cycles per epoch
        for (int ep = 0; ep < 60; ep++) {
            net.step([&](int i) { return ramp(i, ep); }, none);
            for (int i = 0; i < 3; i++) {
                const t_ifpb& r = net.rec(settings().cprn[i].c_str());
                if (ep == 0) {
                    EXPECT_FALSE(r.valid);  // nothing stored yet
                    continue;
                }
                ASSERT_TRUE(r.valid) << ep;
                EXPECT_NEAR(r.value, ifpb_of(i, ramp(i, ep) - ramp(i, 0)), 0.002) << ep;
                EXPECT_EQ(r.t0, mjd2time(kMjd, 30.0));
                EXPECT_EQ(r.time, mjd2time(kMjd, 30.0 * ep));
            }
            // two frequencies only: never estimated
            EXPECT_FALSE(net.rec("E01").valid);
        }
    }
}

// The acceptance ratio, slips and the end of an arc.
TEST(IfpbGfif, AcceptanceSlipsAndArcs) {
    struct Case {
        const char* name;
        int nsta;
        int bad;        // stations with a 2 m jump at epoch 2
        bool slipped;   // the jumping stations flag a slip on one frequency
        bool valid;     // G01 estimated at epoch 2
    } cases[] = {
        {"3 stations, 1 rejected", 3, 1, false, false},
        {"10 stations, 3 rejected", 10, 3, false, true},
        {"3 stations, the jump flagged", 3, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Net net(c.nsta);
        const double jump = 2.0 / (kLight / freqbytp(0, "L5")) / 0.5;  // well beyond 0.5 m in the combination
        net.step(none, none);
        net.step(none, none);
        const int64_t t0 = net.rec("G01").t0;
        EXPECT_NE(t0, 0);
        if (c.slipped)
            for (int k = 0; k < c.bad; k++) net.f->m_stations[static_cast<size_t>(k)].sat[0].arcflag[slot("L2")] = 1;
        net.step(none, [&](int k) { return k < c.bad ? jump : 0.0; });
        EXPECT_EQ(net.rec("G01").valid, c.valid);
        EXPECT_EQ(net.rec("G01").t0 != 0, c.valid);
        // the next epoch differences against the jumped phases: all agree again
        net.step(none, [&](int k) { return k < c.bad ? jump : 0.0; });
        EXPECT_TRUE(net.rec("G01").valid);
        // an ended arc starts again from 0 at this epoch
        if (!c.valid) {
            EXPECT_EQ(net.rec("G01").t0, mjd2time(kMjd, 90.0));
            EXPECT_NEAR(net.rec("G01").value, 0.0, 0.002);
        } else {
            EXPECT_EQ(net.rec("G01").t0, t0);
        }
    }
}

// Nothing estimated in a whole post-processing run is a failure, not an
// empty product.
TEST(IfpbGfif, RunWithoutEstimatesFails) {
    Net net(4);
    settings_rw().extra_freqs.clear();  // no third frequency named
    for (int ep = 0; ep < 3; ep++) net.step(none, none);
    EXPECT_FALSE(net.rec("G01").valid);
    ScopedFatalThrow fatal;
    testing::internal::CaptureStderr();
    EXPECT_THROW(net.f->v_onTerminate(), FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("felmar: no inter-frequency phase bias was estimated"),
              std::string::npos);
}

// The daily product: one line per accepted satellite, the file switched with
// the day of year, the records in the store.
TEST(IfpbGfif, DailyProductAndStore) {
    Net net(6);
    const std::string patterns = net.dir.str() + "/patterns.txt";
    std::ofstream(patterns) << "ifpb ifpb_-YYYY--DDD-\n";
    cenv::setTableFile("qlbfln", patterns);
    Patterns::s_getInstance()->readFile();
    KvContainer::kvs.erase("IFPB_TAG");
    IfpbAdapter store;
    net.f->m_ifpbStore = &store;
    for (int ep = 0; ep < 3; ep++) {
        net.step([&](int) { return 0.01 * ep; }, none);
        net.f->v_onOutput();
    }
    // the next day
    net.epoch = 0;
    net.f->m_mjd = kMjd + 1;
    net.f->v_onOutput();
    const std::vector<std::string> l = lines_of(net.dir.str() + "/ifpb_2023001");
    ASSERT_EQ(l.size(), 6u);  // epochs 30 s and 60 s, G01..G03
    char sat[8];
    int mjd = 0, t0 = 0;
    double sod = 0, v = 0, ang = 0;
    ASSERT_EQ(std::sscanf(l[3].c_str(), "%7s %d %lf %lf %lf %d", sat, &mjd, &sod, &v, &ang, &t0), 6);
    EXPECT_STREQ(sat, "G01");
    EXPECT_EQ(l[3].substr(0, 23), "G01   59945      60.00 ");
    EXPECT_NEAR(v, ifpb_of(0, 0.02), 0.002);
    EXPECT_NEAR(ang, 0.0, 1e-9);  // not computed in this test: the record's 0
    EXPECT_EQ(t0, static_cast<int>(mjd2time(kMjd, 30.0)));
    t_ifpb got;
    ASSERT_TRUE(store.m_getIfpb("G03", got));
    EXPECT_NEAR(got.value, ifpb_of(2, 0.02), 0.002);
    EXPECT_FALSE(store.m_getIfpb("E01", got));
    EXPECT_EQ(KvContainer::getv("ifpb"), net.dir.str() + "/ifpb_2023002");
    // the new day's file, opened before its first line
    EXPECT_EQ(lines_of(net.dir.str() + "/ifpb_2023002").size(), 3u);
    EXPECT_EQ(lines_of(net.dir.str() + "/ifpb_2023001").size(), 6u);
}

// The sun-satellite-earth angle from a real JPL ephemeris excerpt against
// the Sun of the analytic Earth model in ERFA.
TEST(IfpbGfif, SunAngleAgainstAnIndependentSun) {
    const std::string eph = testsupport::SharedData("models/models-jpl-de-excerpts/lnxp2023.430");
    REQUIRE_SHARED_DATA(eph);
    struct Orbit : OrbitClkAdapter {
        int v_readOrbit(const char* s, int, double, double* pv) override {
            const int i = std::atoi(s + 1) - 1 + (s[0] == 'E' ? 3 : 0);
            const double a = 0.7 * i, r = 2.656e7;
            pv[0] = r * std::cos(a);
            pv[1] = r * std::sin(a) * 0.6;
            pv[2] = r * std::sin(a) * 0.8;
            return 1;
        }
    } orbit;
    testsupport::TempDir dir;
    configure3(dir.str());
    // the engine reads records 32576 bytes apart: the real ones, padded
    {
        std::ifstream in(eph, std::ios::binary);
        std::ofstream out(dir.str() + "/jpl.eph", std::ios::binary);
        std::vector<char> rec(8144), pad(32576 - 8144, 0);
        while (in.read(rec.data(), 8144)) {
            out.write(rec.data(), 8144);
            out.write(pad.data(), static_cast<std::streamsize>(pad.size()));
        }
    }
    cenv::setTableFile("jpleph", dir.str() + "/jpl.eph");
    settings_rw().sw_itrs = false;
    Ifpb_gfif f({station("S100")}, 30.0);
    f.m_orbAdapters = {&orbit};
    for (double sod : {0.0, 43200.0}) {
        f.m_mjd = kDay;
        f.m_sod = sod;
        f.m_angle_sun_c_e(f.m_ifpbs);
        // the Sun from the Earth: minus the Earth's heliocentric position
        double pvh[2][3], pvb[2][3];
        const double tt = (sod - 0.075 + 51.184) / 86400.0;
        eraEpv00(2400000.5 + kDay, tt, pvh, pvb);
        const double au = 149597870700.0;
        const double sun[3] = {-pvh[0][0] * au, -pvh[0][1] * au, -pvh[0][2] * au};
        for (int i = 0; i < 4; i++) {
            const std::string& id = settings().cprn[i];
            double r[6];
            orbit.v_readOrbit(id.c_str(), kDay, sod, r);
            const double e[3] = {r[0] - sun[0], r[1] - sun[1], r[2] - sun[2]};
            const double c = (r[0] * e[0] + r[1] * e[1] + r[2] * e[2]) /
                             std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]) /
                             std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
            EXPECT_NEAR(f.m_ifpbs[id].sunangle * 57.29577951308232, std::acos(c) * 57.29577951308232, 0.01) << id;
        }
    }
    cenv::setTableFile("jpleph", "");
}
