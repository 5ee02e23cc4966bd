#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "Config/Settings.h"
#include "GnssAlgo/Model.h"
#include "GnssAlgo/SrifFilter.h"

using namespace felmar;

namespace {

class BaselineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Deploy& d = settings_rw();
        saved = d;
        d.nprn = 4;
        for (int k = 0; k < 4; k++) d.cprn[k] = d.cprn_type[k] = "G0" + std::to_string(k + 1);
        for (int r = 0; r < MAXSYS; r++) d.nfreq_used[r] = 0;
        d.nfreq_used[0] = 2;
        std::snprintf(d.freq_used[0][0], 4, "L1");
        std::snprintf(d.freq_used[0][1], 4, "L2");
        d.noise_scale.clear();
        d.noise_scale["GL2"] = 2.0;
    }
    void TearDown() override { settings_rw() = saved; }
    Deploy saved;
};

TEST_F(BaselineTest, SingleDifferencesAreRoverMinusBase) {
    Station rover("ROV1"), base("BAS1");
    // satellite, slot 0-7 (phase 0-3, code 4-7): O-C and weight per station
    for (int i = 0; i < 4; i++)
        for (int j : {0, 1, 4, 5}) {
            rover.sat[i].omc[j] = 1.0 + i + 0.1 * j;
            rover.sat[i].weight[j] = j < 4 ? 100.0 : 2.0;
            base.sat[i].omc[j] = 0.5 + 0.2 * i - 0.05 * j;
            base.sat[i].weight[j] = j < 4 ? 50.0 : 1.0;
        }
    rover.sat[2].omc[5] = 0.0;  // code L2 at the base only
    base.sat[3].omc[1] = 0.0;   // phase L2 at the rover only
    GnssModel_rtk m(nullptr, &rover, &base);
    m.m_formDifferences(15, 15);

    ASSERT_EQ(rover.obs_count, 14);
    int n = 0;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 2; j++)
            for (int kind : {2, 1}) {
                const int slot = kind == 2 ? j : 4 + j;
                if ((i == 2 && slot == 5) || (i == 3 && slot == 1)) continue;
                SCOPED_TRACE(i * 10 + slot);
                const double rv = 1.0 + i + 0.1 * slot, bv = 0.5 + 0.2 * i - 0.05 * slot;
                EXPECT_NEAR(rover.obs_values[n], rv - bv, 1e-12);
                const double w = kind == 2 ? 1.0 / std::hypot(1.0 / 50.0, 1.0 / 100.0)
                                           : (j == 1 ? 0.5 : 1.0) / std::hypot(1.0, 0.5);
                EXPECT_NEAR(rover.obs_aux[n], w, 1e-12);
                EXPECT_EQ(rover.obs_index[3 * n], i);
                EXPECT_EQ(rover.obs_index[3 * n + 1], j);
                EXPECT_EQ(rover.obs_index[3 * n + 2], kind);
                n++;
            }
    // values seen at one station only are cleared at both
    EXPECT_EQ(base.sat[2].omc[5], 0.0);
    EXPECT_EQ(rover.sat[3].omc[1], 0.0);
    // the base keeps its code O-C but no phase O-C
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) EXPECT_EQ(base.sat[i].omc[j], 0.0);
        EXPECT_NE(base.sat[i].omc[4], 0.0);
    }

    // no room promised: the list stays empty
    GnssModel_rtk none(nullptr, &rover, &base);
    none.m_formDifferences(0, 0);
    EXPECT_EQ(rover.obs_count, 0);
    EXPECT_EQ(rover.obs_values, nullptr);
}

TEST_F(BaselineTest, PriorOmcStore) {
    std::vector<Station> st = {Station("ROV1"), Station("BAS1")};
    ObsPrioriDetector det(st);
    det.m_setomc(100, "ROV1", 1, 1, 0.3);
    det.m_setomc(130, "ROV1", 1, 1, 0.4);
    det.m_setomc(130, "XXXX", 1, 1, 0.4);  // unknown station: ignored
    EXPECT_EQ(det.m_priorOmc.size(), 2u);
    const t_priori_omc& r = det.m_priorOmc["ROV1"]["G02"]["L2"];
    EXPECT_EQ(r.m_time, 130);
    EXPECT_DOUBLE_EQ(r.m_value, 0.4);
    EXPECT_EQ(det.m_priorOmc["ROV1"]["G02"].size(), 1u);
    det.m_resetomc();
    EXPECT_EQ(det.m_priorOmc.size(), 2u);
    EXPECT_TRUE(det.m_priorOmc["ROV1"].empty());
}

}  // namespace

namespace {

// Without orbits the undifferenced model only prepares the epoch: a satellite
// without a clock loses its observations, the list stays empty and the
// geophysical models are never opened.
TEST_F(BaselineTest, UndifferencedModelWithoutOrbitsOrClocks) {
    Deploy& d = settings_rw();
    d.satellites.assign(4, Satellite());
    for (int k = 0; k < 4; k++) d.satellites[k].clk = k == 1 ? 0.0 : 1e-5;
    Station s("STA1");
    s.xyz[0] = 3582104.764;
    s.xyz[1] = 532590.179;
    s.xyz[2] = 5232755.137;
    for (int k = 0; k < 4; k++) {
        s.sat[k].obs[0] = 1.2e8;
        s.sat[k].obs[4] = 2.2e7;
        s.sat[k].omc[0] = 5.0;  // stale from the last epoch
        s.sat[k].windup[0] = 3.25;
    }
    SrifFilter f({s}, 30.0);
    Station& st = f.m_stations[0];
    ASSERT_NE(st.model, nullptr);
    st.model->gnssModel(true);
    EXPECT_EQ(st.obs_count, 0);
    EXPECT_NE(st.obs_values, nullptr);
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(st.sat[k].omc[0], 0.0);
        EXPECT_EQ(st.sat[k].obs[0] != 0.0, k != 1);
        EXPECT_EQ(st.sat[k].windup[0], 3.25);  // kept for phase continuity
    }
    EXPECT_NEAR(st.blh[0], 55.49 / 57.29577951308232, 0.01);
    EXPECT_NEAR(st.blh[2], 60.0, 30.0);
    // the local up axis points along the geodetic normal
    EXPECT_NEAR(st.enu2xyz[2][2], std::sin(st.blh[0]), 1e-12);

    // a station of type 'D' is not modelled and loses its position
    std::snprintf(st.posmode, sizeof(st.posmode), "D");
    f.v_onObsUpdate();
    EXPECT_EQ(st.xyz[0], 0.0);
    EXPECT_EQ(st.obs_count, 0);
}

}  // namespace
