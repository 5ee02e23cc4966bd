// The base station's epoch model and the virtual observation synthesis on
// satellites held still at chosen elevations: the per-system receiver clock,
// the satellites that stay in the epoch, and the real-time close-request rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Models/Tropo_vmf1.h"
#include "Network/VrsEngine.h"
#include "Network/VrsGenerator.h"
#include "Network/VrsObsPack.h"
#include "Orbits/BrdOrbitClkAdapter.h"
#include "test_services.h"
#include "vrs_network_support.h"

namespace {

using namespace felmar;

constexpr double kDeg = 0.017453292519943295;
constexpr double kC = 299792458.0;

// Satellites fixed in space at chosen elevation and azimuth over the station;
// those not listed have no orbit.
class StillSky : public BrdOrbitClkAdapter {
public:
    std::map<std::string, std::array<double, 3>> pos;
    int v_readOrbit(const char* cprn, int, double, double* pv, int* iode) override {
        for (int k = 0; k < 6; k++) pv[k] = 0.0;
        auto it = pos.find(cprn);
        if (it == pos.end()) return 0;
        for (int k = 0; k < 3; k++) pv[k] = it->second[k];
        if (iode) *iode = 7;
        return 1;
    }
    int v_readOrbit(const char* cprn, int mjd, double sod, double* pv) override {
        return v_readOrbit(cprn, mjd, sod, pv, nullptr);
    }
    int v_readClk(const char*, int, double, double* clk, int*) override {
        *clk = 0.0;
        return 1;
    }
    int v_readClk(const char* c, int m, double s, double* clk) override { return v_readClk(c, m, s, clk, nullptr); }
};

class VrsModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        drop_settings();
        Deploy& d = settings_rw();
        d.sw_post = true;
        d.nprn = 6;
        for (int i = 0; i < 6; i++) {
            char id[8];
            std::snprintf(id, sizeof(id), "G%02d", i + 1);
            d.cprn[i] = id;
            d.cprn_type[i] = "GPS";
        }
        std::strcpy(d.system, "G");
        d.nsys = 1;
        d.nfreq_obs[0] = 2;
        std::strcpy(d.freq_obs[0][0], "L1");
        std::strcpy(d.freq_obs[0][1], "L2");
        grid();
        engine = new VrsEngine();
        engine->brd_adapter = sky = new StillSky();
        const double blh[3] = {41.4 * kDeg, 2.1 * kDeg, 100.0};
        blhxyz(blh, 0.0, 0.0, sta);
        rot_enu2xyz(blh[0], blh[1], R);
    }
    void TearDown() override {
        delete engine;
        drop_settings();
    }
    static void grid() { vrsnet::install_constant_grid(); }
    // A satellite 20000 km away at the elevation and azimuth (degrees).
    void place(int i, double elev, double azim) {
        const double e = elev * kDeg, a = azim * kDeg, r = 2.0e7;
        const double enu[3] = {r * std::cos(e) * std::sin(a), r * std::cos(e) * std::cos(a), r * std::sin(e)};
        std::array<double, 3> p;
        for (int k = 0; k < 3; k++) p[k] = sta[k] + R[k][0] * enu[0] + R[k][1] * enu[1] + R[k][2] * enu[2];
        sky->pos[settings().cprn[i]] = p;
    }
    // The station's pack with code = range + offset and phase on L1 and L2.
    VrsObsPack* pack(double offset, bool with_code = true) {
        VrsObsPack* p = new VrsObsPack();
        p->name = "MMMM";
        p->mjd = 59945;
        p->sod = 3600.0;
        for (int k = 0; k < 3; k++) p->xyz[k] = sta[k];
        for (auto& [id, s] : sky->pos) {
            const int i = std::atoi(id.c_str() + 1) - 1;
            const double dx = s[0] - sta[0], dy = s[1] - sta[1], dz = s[2] - sta[2];
            const double rho = std::sqrt(dx * dx + dy * dy + dz * dz);
            p->obs[i][0] = rho / 0.19;
            p->obs[i][1] = rho / 0.24;
            if (with_code) p->obs[i][4] = p->obs[i][5] = rho + offset;
        }
        return p;
    }
    double clock_after(double offset) {
        VrsBaseStation st;
        for (int k = 0; k < 3; k++) st.xyz[k] = sta[k];
        VrsObsPack* p = pack(offset);
        st.m_gnssModel(p);
        delete p;
        return st.clock_bias[0];
    }
    VrsEngine* engine = nullptr;
    StillSky* sky = nullptr;
    double sta[3], R[3][3];
};

TEST_F(VrsModelTest, ReceiverClockNeedsThreeSatellitesAboveTwelveDegrees) {
    const struct {
        std::vector<std::pair<double, double>> sats;  // elevation, azimuth
        bool estimated;
    } cases[] = {
        {{{60, 0}, {40, 90}, {25, 200}}, true},
        {{{60, 0}, {40, 90}, {11.9, 200}}, false},  // the third is too low
        {{{60, 0}, {40, 90}}, false},
        {{{60, 0}, {40, 90}, {25, 200}, {12.1, 300}, {70, 150}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sats.size());
        sky->pos.clear();
        int i = 0;
        for (auto [e, a] : c.sats) place(i++, e, a);
        const double base = clock_after(0.0);
        const double moved = clock_after(30.0);  // 30 m more on every code: 100 ns
        if (c.estimated)
            EXPECT_NEAR((moved - base) * kC, 30.0, 1e-3);
        else
            EXPECT_EQ(moved, 0.0);
    }
}

TEST_F(VrsModelTest, SatellitesWithoutOrbitAreDroppedAndPhaseOnlyOnesModelled) {
    place(0, 60, 0);
    place(1, 30, 120);
    VrsObsPack* p = pack(0.0);
    p->obs[2][0] = 1.0e8;  // G03 has phase but no orbit
    p->obs[1][4] = p->obs[1][5] = 0.0;  // G02: phase only
    VrsBaseStation st;
    for (int k = 0; k < 3; k++) st.xyz[k] = sta[k];
    st.m_gnssModel(p);
    EXPECT_EQ(p->obs[2][0], 0.0);
    EXPECT_NEAR(p->range[1], 2.0e7, 30.0);  // with the earth-rotation term
    EXPECT_NEAR(p->elev[1], 30.0 * kDeg, 1e-6);
    EXPECT_EQ(p->iode[1], 7);
    EXPECT_GT(p->tropo[1], p->tropo[0]);  // lower, longer path
    delete p;
}

TEST_F(VrsModelTest, RealTimeCloseRequestGetsTheMastersOwnObservations) {
    place(0, 60, 0);
    place(1, 30, 120);
    VrsObsPack* p = pack(0.0);
    VrsBaseStation st;
    for (int k = 0; k < 3; k++) st.xyz[k] = sta[k];
    st.m_gnssModel(p);
    settings_rw().sw_post = false;
    VrsRequest r;
    r.name = "NEAR";
    const double blh[3] = {41.41 * kDeg, 2.1 * kDeg, 100.0};
    blhxyz(blh, 0.0, 0.0, r.xyz);
    xyzblh(r.xyz, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, r.blh);
    const struct {
        double distance;
        bool copy;
    } cases[] = {{1999.9, true}, {2000.0, false}, {10.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        r.distance = c.distance;
        VrsObsPack* v = VrsGenerator::s_genVirtualObs(engine, &st, p, &r);
        if (c.copy) {
            EXPECT_EQ(v->obs[0][0], p->obs[0][0]);
            EXPECT_EQ(v->master, "MMMM");
            for (int f : v->sys_flags) EXPECT_EQ(f, 1);
            EXPECT_EQ(v->xyz[0], sta[0]);
        } else {
            // generated at the request's place (real time has no ephemeris
            // snapshot here, so no satellite is moved): no atmosphere flags,
            // but the master whose observations were moved
            EXPECT_EQ(v->xyz[0], r.xyz[0]);
            EXPECT_EQ(v->sys_flags[0], 0);
            EXPECT_EQ(v->master, "MMMM");
            EXPECT_EQ(v->aux1 + v->aux2, "");
        }
        delete v;
    }
    // post-processing ignores the minimum distance
    settings_rw().sw_post = true;
    r.distance = 10.0;
    VrsObsPack* v = VrsGenerator::s_genVirtualObs(engine, &st, p, &r);
    EXPECT_GT(std::fabs(v->obs[0][0] - p->obs[0][0]), 100.0);
    delete v;
    delete p;
}

}  // namespace
