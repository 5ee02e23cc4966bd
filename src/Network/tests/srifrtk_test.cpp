// The baseline filter: the prior O-C slip check, the slip events of both
// receivers, the design rows of the differenced observations, and on a
// simulated baseline the fixed solution beside an unchanged float filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/CallBackCenter.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/KvContainer.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Network/Srifrtk.h"
#include "Network/Srifrtk_iar.h"
#include "test_services.h"

using namespace felmar;

namespace {

constexpr double kLight = 299792458.0;
constexpr double F1 = 1575.42e6, F2 = 1227.60e6;
// About 0.1903 m and 0.2442 m.
constexpr double L1 = kLight / F1, L2 = kLight / F2;
constexpr double DEG = 0.017453292519943295;
constexpr int NS = 8;
constexpr int MJD = 59580;

class RtkTest : public ::testing::Test {
protected:
    // Settings and key-value store are shared by the whole process, so both are saved complete
    // before the first change and put back in TearDown. A test may then alter them freely, but
    // should do so before it builds a filter.
    void SetUp() override {
        saved = settings();
        savedKv = KvContainer::kvs;
        KvContainer::kvs.clear();
        Deploy& d = settings_rw();
        d.nsys = 1;
        std::snprintf(d.system, sizeof(d.system), "G");
        d.main_sys = 0;
        // Counts left over from other settings would bring in further systems or frequencies, so
        // they are cleared before the first system gets its two.
        for (int r = 0; r < MAXSYS; r++) d.nfreq_used[r] = d.nfreq_obs[r] = 0;
        d.nfreq_used[0] = d.nfreq_obs[0] = 2;
        // The names are filled in for a second system too. It stays out of use while nsys is 1;
        // the GLONASS test then has to raise only the counts.
        for (int s : {0, 1}) {
            std::snprintf(d.freq_used[s][0], 4, "L1");
            std::snprintf(d.freq_used[s][1], 4, "L2");
            std::snprintf(d.freq_obs[s][0], 4, "L1");
            std::snprintf(d.freq_obs[s][1], 4, "L2");
        }
        d.extra_freqs.clear();
        std::snprintf(d.obscomb, sizeof(d.obscomb), "RAW");
        std::snprintf(d.obsused, sizeof(d.obsused), "PHASE+CODE");
        std::snprintf(d.ztdmodel, sizeof(d.ztdmodel), "ZTD");
        std::snprintf(d.ionmodel, sizeof(d.ionmodel), "ION_NONE");
        std::snprintf(d.p1p2_dcb, sizeof(d.p1p2_dcb), "NONE");
        std::snprintf(d.icb_dcb, sizeof(d.icb_dcb), "NONE");
        std::snprintf(d.ambmode, sizeof(d.ambmode), "CONT");
        d.dia_mode[0] = '\0';
        d.sw_dia = false;
        d.sw_post = true;
        d.sw_iar = true;
        d.sw_smooth = false;
        d.sw_orbclksav = false;
        d.osb_switch = false;
        d.duration = 86400.0;
        d.noisecoef[0] = d.noisecoef[1] = 1.0;
        d.outdir[0] = '\0';
        d.nprn = NS;
        for (int k = 0; k < NS; k++) {
            // Satellite index k is G01 to G08, so index 2 in a test reads G03 in the messages.
            char id[8];
            std::snprintf(id, sizeof(id), "G%02d", k + 1);
            d.cprn[k] = d.cprn_type[k] = id;
        }
        d.satellites.clear();
        // Ambiguity resolution is off by default and a test turns on the steps it wants. The 300 s
        // are the shortest tracking before a first try, which is 10 epochs at 30 s.
        for (Upd_ambconfig* c : {&d.amb_ewl, &d.amb_wl, &d.amb_n1}) {
            c->resolution = false;
            c->upd_switch = false;
            c->cutoff = 10.0 * DEG;
            c->minsec_lambda = 300.0;
            c->success_rate = 0.99;
            c->comb[0][0] = 0;
            c->comb[0][1] = 1;
            std::snprintf(c->amb_type, sizeof(c->amb_type), "raw");
        }
        stat = dir.str() + "/stat.log";
        std::snprintf(d.statfile, sizeof(d.statfile), "%s", stat.c_str());
        Logtrace::s_defaultlogger.m_openLog(d.statfile);
    }
    // The log is closed before the temporary directory that holds it is removed with the fixture's
    // members.
    void TearDown() override {
        Logtrace::s_defaultlogger.m_closeLog(stat.c_str());
        KvContainer::kvs = savedKv;
        settings_rw() = saved;
    }

    // A station at (1000, 2000, 3000) m with a loose 10 m sigma. The rotation from local to
    // Earth-fixed axes is the identity, so offsets read the same in both.
    static Station station(const char* name, const char* mode) {
        Station s(name);
        std::snprintf(s.posmode, sizeof(s.posmode), "%s", mode);
        std::snprintf(s.clkmode, sizeof(s.clkmode), "CLK");
        for (int c = 0; c < 3; c++) {
            s.xyz[c] = s.xyz_ref[c] = 1000.0 * (c + 1);
            s.sig_xyz[c] = 10.0;
            s.noise_xyz[c] = 1.0;
            s.enu2xyz[c][c] = 1.0;
        }
        s.clk_sigma[0] = s.clk_noise[0] = 9000.0;
        s.clk_sigma[1] = s.clk_noise[1] = 9000.0;
        return s;
    }
    // The order matters: index 0 is the rover and index 1 the base throughout these tests.
    static std::vector<Station> pair(const char* roverMode) {
        return {station("ROVR", roverMode), station("BASE", "R")};
    }
    // Closing the log brings buffered lines to the file before it is read; it is opened again
    // because the test and TearDown go on using it.
    std::string statText() {
        Logtrace::s_defaultlogger.m_closeLog(stat.c_str());
        std::ifstream in(stat);
        std::stringstream ss;
        ss << in.rdbuf();
        Logtrace::s_defaultlogger.m_openLog(stat.c_str());
        return ss.str();
    }

    testsupport::TempDir dir;
    std::string stat;
    Deploy saved;
    std::map<std::string, std::string> savedKv;
};

// One epoch of the slip check: the rover's L1 O-C per satellite (0: none),
// elevations, and the flags raised before it.
void check_epoch(Srifrtk& f, double sod, const std::vector<double>& omc, const std::vector<double>& elev,
                 const std::vector<int>& flagged) {
    // An omc of 0 means no observation. Vectors shorter than NS are filled up with that, or with
    // 60 degrees for the elevation. Flags of the preceding call are wiped, so only the satellites
    // in flagged enter the check with one.
    f.m_mjd = MJD;
    f.m_sod = sod;
    Station& r = f.m_stations[0];
    for (int k = 0; k < NS; k++) {
        r.sat[k].omc[0] = k < static_cast<int>(omc.size()) ? omc[k] : 0.0;
        r.sat[k].azel[1] = k < static_cast<int>(elev.size()) ? elev[k] : 60.0 * DEG;
        r.sat[k].arcflag[0] = 0;
    }
    for (int k : flagged) r.sat[k].arcflag[0] = 1;
    f.v_onDataQC();
}

TEST_F(RtkTest, SlipCheckClearsFlagsThatMovedWithTheOthers) {
    const double base[NS] = {3.1, -7.2, 12.5, 0.4, -2.2, 8.8, 5.5, -1.1};
    struct Case {
        const char* name;
        const char* mode;
        double dt;                   // seconds since the stored values
        std::vector<double> change;  // per satellite since then (m)
        int nsat;                    // satellites observed at both epochs
        bool cleared;
        // Expected counts of flags taken back and of flags examined but kept. Both stay 0 where
        // the check declines to judge.
        long recovered, remained;
    } cases[] = {
        {"common metre", "S", 1.0, std::vector<double>(NS, 1.0), NS, true, 1, 0},
        {"fixed rover", "F", 1.0, std::vector<double>(NS, 1.0), NS, true, 1, 0},
        {"kinematic rover unchecked", "K", 1.0, std::vector<double>(NS, 1.0), NS, false, 0, 0},
        {"one wavelength more", "S", 1.0, {1.0, 1.0, 1.0 + L1, 1.0, 1.0, 1.0, 1.0, 1.0}, NS, false, 0, 1},
        {"within 0.6 wavelengths", "S", 1.0, {1.0, 1.0, 1.0 + 0.5 * L1, 1.0, 1.0, 1.0, 1.0, 1.0}, NS, true, 1, 0},
        {"stored 119 s ago", "S", 119.0, std::vector<double>(NS, 1.0), NS, true, 1, 0},
        {"stored 120 s ago", "S", 120.0, std::vector<double>(NS, 1.0), NS, false, 0, 0},
        {"a single sample", "S", 1.0, std::vector<double>(NS, 1.0), 1, false, 0, 0},
        {"scattered changes", "S", 1.0, {1.0, 1.1, 1.0, 0.9, 1.05, 0.95, 1.1, 0.9}, NS, false, 0, 0},
        // a receiver clock reset: the phases 5 ms away from the code
        {"all phases 1500 km off", "S", 1.0, std::vector<double>(NS, -1.5e6), NS, false, 0, 0},
    };
    // The limit is 0.6 wavelengths, 0.114 m on L1, from the mean change, in which the flagged
    // satellite counts too. One wavelength more on G03 gives a mean of 1.024 m and a distance of
    // 0.167 m: the flag stays. Half a wavelength gives 1.012 m and 0.083 m: it goes. In the
    // scattered case G03 moved by exactly the mean of 1.0 m, yet its flag stays because the others
    // disagree among themselves.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Srifrtk f(pair(c.mode), 1.0);
        const int flagged = c.nsat == 1 ? 0 : 2;
        std::vector<double> now(NS, 0.0), before(NS, 0.0);
        for (int k = 0; k < c.nsat; k++) {
            const int s = c.nsat == 1 ? flagged : k;
            before[s] = base[s];
            now[s] = base[s] + c.change[s];
        }
        // The first epoch only stores values; the second, dt later, is compared with them.
        check_epoch(f, 100.0, before, {}, {});
        check_epoch(f, 100.0 + c.dt, now, {}, {flagged});
        EXPECT_EQ(f.m_stations[0].sat[flagged].arcflag[0] == 0, c.cleared);
        EXPECT_EQ(f.m_nrecovered, c.recovered);
        EXPECT_EQ(f.m_nremained, c.remained);
        // Only the 1500 km case counts as a jump of the whole receiver: 5 ms times the speed of
        // light is about 1499 km.
        EXPECT_EQ(f.m_njumps, std::fabs(c.change[2]) > 1000.0 ? 1 : 0);
        // the flag of a satellite without a sample of its own stays
        check_epoch(f, 100.0 + c.dt + 1.0, now, {}, {});
        Station& r = f.m_stations[0];
        r.sat[7].omc[0] = 0.0;
        r.sat[7].arcflag[0] = 1;
        f.v_onDataQC();
        EXPECT_EQ(r.sat[7].arcflag[0], 1);
    }
}

TEST_F(RtkTest, ACheckedFlagLeavesItsArcRunningUnlessItHasNoAmbiguity) {
    // The combinations turn the flags into new arcs before the check runs:
    // a cleared flag takes that back where the ambiguity is still there.
    Srifrtk f(pair("S"), 1.0);
    testing::internal::CaptureStdout();
    f.m_mjd = MJD;
    f.v_onFilterInit();
    testing::internal::GetCapturedStdout();
    auto* amb = new SrifPamt();
    amb->isat = 2;
    amb->ifreq = 0;
    f.m_ambpamts.push_back(amb);
    // The rover's parameters lie five to a satellite: the ambiguities by frequency from offset 0,
    // the ionosphere at offset 4. Satellite 2 on the first frequency is therefore 2 * 5 + 0. G04
    // gets no entry on purpose.
    f.m_pamtslot[static_cast<size_t>(2) * 5] = amb;
    std::vector<double> before(NS), now(NS);
    for (int k = 0; k < NS; k++) {
        before[k] = 0.5 * k + 1.0;
        now[k] = before[k] + 0.7;
    }
    check_epoch(f, 1.0, before, {}, {});
    Station& r = f.m_stations[0];
    // Stands for what the combinations did before the check: both arcs are marked as new. The
    // common change of 0.7 m clears both flags, but only G03 has an ambiguity to go on with.
    for (int k : {2, 3}) r.sat[k].newamb[0] = 1;
    f.m_mjd = MJD;
    f.m_sod = 2.0;
    for (int k = 0; k < NS; k++) r.sat[k].omc[0] = now[k];
    r.sat[2].arcflag[0] = r.sat[3].arcflag[0] = 1;
    f.v_onDataQC();
    EXPECT_EQ(f.m_nrecovered, 2);
    EXPECT_EQ(r.sat[2].newamb[0], 0);  // its ambiguity carries on
    EXPECT_EQ(r.sat[3].newamb[0], 1);  // none to carry on: the arc starts
}

TEST_F(RtkTest, SlipCheckMeanWeighsSatellitesBelowThirtyDegreesLess) {
    // Three high satellites moved 1.00 m, two low ones 1.06 m (the second
    // flagged): the low pair weighs (2 sin e)^2 each at 20 degrees, 1 at 30.
    struct Case {
        double low;
        const char* mean;
    } cases[] = {{20.0, "mean =    1.014"}, {30.0, "mean =    1.024"}};
    // At 20 degrees the weight is (2 sin 20)^2 = 0.468, so the mean is 1 + 0.06 * 0.936 / 3.936 =
    // 1.014. At 30 degrees each of the five weighs 1 and it is 1 + 0.12 / 5 = 1.024. Both figures
    // need the flagged satellite to be part of the mean.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.low);
        Srifrtk f(pair("S"), 1.0);
        const std::vector<double> elev = {80 * DEG, 70 * DEG, 60 * DEG, c.low * DEG, c.low * DEG};
        check_epoch(f, 10.0, {1.0, 2.0, 3.0, 4.0, 5.0}, elev, {});
        check_epoch(f, 11.0, {2.0, 3.0, 4.0, 5.06, 6.06}, elev, {4});
        // Its 1.06 m is at most 0.046 m from the mean, well inside 0.114 m.
        EXPECT_EQ(f.m_stations[0].sat[4].arcflag[0], 0);
        const std::string st = statText();
        EXPECT_NE(st.find("-[SLIP]-recover ambiguity [59580     11.0] [ROVR-BASE G05 L1] [" + std::string(c.mean) +
                          " priori_residual=    1.060"),
                  std::string::npos)
            << st;
    }
}

TEST_F(RtkTest, SlipCheckStoresThePhaseWithoutTheAtmosphereEstimates) {
    settings_rw().nprn = 1;
    Srifrtk f(pair("S"), 1.0);
    testing::internal::CaptureStdout();
    f.m_mjd = MJD;
    f.m_sod = 0.0;
    f.v_onFilterInit();
    testing::internal::GetCapturedStdout();
    ASSERT_GE(f.i_it(0), 0);
    ASSERT_GE(f.i_it(1), 0);
    f.m_pamts[f.i_it(0)].xest = 0.10;
    f.m_pamts[f.i_it(1)].xest = 0.05;
    // The settings exclude an ionosphere parameter, so one is put by hand into the slot of G01,
    // offset 4.
    auto* ion = new SrifPamt();
    ion->ista = 0;
    ion->isat = 0;
    ion->xest = 0.3;
    f.m_ionpamts.push_back(ion);
    f.m_pamtslot[4] = ion;
    Station& r = f.m_stations[0];
    r.sat[0].trop[1] = 2.0;
    f.m_stations[1].sat[0].trop[1] = 2.1;
    r.sat[0].omc[0] = 5.0;
    r.sat[0].omc[1] = 6.0;
    r.sat[0].azel[1] = 50.0 * DEG;
    f.m_sod = 30.0;
    f.m_rchk_slip();
    const auto& got = f.m_priorOmc["ROVR"]["G01"];
    ASSERT_EQ(got.size(), 2u);
    // The rover's delay 2.0 * 0.10 is taken off, the base's 2.1 * 0.05 added back, and the
    // ionosphere of 0.3 m removed, which leaves 4.605 m. On L2 the ionosphere grows by (F1/F2)^2 =
    // 1.647 to 0.494 m, leaving 5.411 m.
    EXPECT_NEAR(got.at("L1").m_value, 5.0 - 0.2 + 0.105 - 0.3, 1e-12);
    EXPECT_NEAR(got.at("L2").m_value, 6.0 - 0.2 + 0.105 - (F1 / F2) * (F1 / F2) * 0.3, 1e-12);
    EXPECT_EQ(got.at("L1").m_time, static_cast<long>(mjd2time(MJD, 30.0)));
    // a reset empties the store with the parameters
    f.v_resetSrif();
    EXPECT_TRUE(f.m_priorOmc["ROVR"].empty());
    // The entries of the two stations themselves remain; the reset empties what the rover's holds.
    EXPECT_EQ(f.m_priorOmc.size(), 2u);
}

TEST_F(RtkTest, SlipEventsOfEitherReceiverRestartTheRoversArcs) {
    Srifrtk f(pair("S"), 1.0);
    Station& r = f.m_stations[0];
    Station& b = f.m_stations[1];
    r.sat[3].arcflag[1] = 7;  // a flag of a used frequency: normalised to 1
    r.sat[4].arcflag[2] = 5;  // beyond the used frequencies: left alone
    // The event's name begins with the station's. A slip at the base is entered at the rover,
    // since the differenced observation carries one ambiguity for both receivers; the base's own
    // flags stay 0.
    CallBackCenter::m_evoke("BASE_SLIP", {{"G02_L1C", "BASE"}});
    EXPECT_EQ(r.sat[1].arcflag[0], 1);
    EXPECT_EQ(b.sat[1].arcflag[0], 0);
    // The event named G02 only, yet G04's odd flag value was brought to 1 as well: handling an
    // event normalises the used frequencies of the other satellites too.
    EXPECT_EQ(r.sat[3].arcflag[1], 1);
    EXPECT_EQ(r.sat[4].arcflag[2], 5);
    // L2W is matched by its band to the second used frequency. The unknown satellite X99 must pass
    // without effect.
    CallBackCenter::m_evoke("ROVR_SLIP", {{"G06_L2W", "ROVR"}, {"X99_L1C", "ROVR"}});
    EXPECT_EQ(r.sat[5].arcflag[1], 1);
    for (int k = 0; k < NS; k++)
        for (int j = 0; j < 2; j++) {
            SCOPED_TRACE(k * 10 + j);
            EXPECT_TRUE(r.sat[k].arcflag[j] == 0 || r.sat[k].arcflag[j] == 1);
            EXPECT_EQ(b.sat[k].arcflag[j], 0);
        }
}

TEST_F(RtkTest, AFilterWithoutTwoStationsModelsAndChecksNothing) {
    testing::internal::CaptureStdout();
    Srifrtk f({station("ROVR", "S")}, 1.0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("stations = 1,a baseline needs a rover and a base: nothing is modelled"), std::string::npos)
        << out;
    EXPECT_EQ(f.m_stations[0].model, nullptr);
    Station& r = f.m_stations[0];
    r.sat[0].omc[0] = 1.0;
    r.sat[0].arcflag[0] = 1;
    // With omc and flag set, a check that did run would store the phase, so the empty store below
    // shows that it returned early.
    f.v_onDataQC();
    f.v_onSetAmat();
    EXPECT_EQ(r.sat[0].arcflag[0], 1);
    EXPECT_TRUE(f.m_priorOmc["ROVR"].empty());
    // Slip events are still taken in with a single station.
    CallBackCenter::m_evoke("ROVR_SLIP", {{"G02_L1C", "ROVR"}});
    EXPECT_EQ(r.sat[1].arcflag[0], 1);
}

// The rover's list of one epoch, kept alive by the caller.
struct ObsList {
    std::vector<double> values, weights;
    std::vector<int> index;
    // Kind 1 is code with a sigma of 0.3 m, kind 2 phase with 3 mm; the weight is the reciprocal
    // of the sigma, not of its square. The index holds three integers per observation: satellite,
    // frequency slot, kind.
    void add(int k, int slot, int kind, double v) {
        values.push_back(v);
        weights.push_back(kind == 1 ? 1.0 / 0.3 : 1.0 / 0.003);
        index.insert(index.end(), {k, slot, kind});
    }
    // The station receives bare pointers into the vectors, so it has to be attached again after a
    // later add, which may move the storage.
    void attach(Station& s) {
        s.obs_values = values.data();
        s.obs_aux = weights.data();
        s.obs_index = index.data();
        s.obs_count = static_cast<int>(values.size());
    }
};

TEST_F(RtkTest, DesignRowsCarryBothReceiversZenithDelaysAndTheReferenceClock) {
    Deploy& d = settings_rw();
    d.nsys = 2;
    std::snprintf(d.system, sizeof(d.system), "GR");
    d.nfreq_used[1] = d.nfreq_obs[1] = 2;
    // R01 takes the place of G02 at index 1, which gives one satellite of each system.
    d.cprn[1] = d.cprn_type[1] = "R01";
    Srifrtk f(pair("K"), 1.0);
    testing::internal::CaptureStdout();
    f.m_mjd = MJD;
    f.v_onFilterInit();
    testing::internal::GetCapturedStdout();
    const int pos = f.i_ip(0), cg = f.i_ic(0, 0), cr = f.i_ic(0, 1), zr = f.i_it(0), zb = f.i_it(1);
    ASSERT_TRUE(pos >= 0 && cg >= 0 && cr >= 0 && zr >= 0 && zb >= 0);
    EXPECT_EQ(f.i_ip(1), -1);  // the base: no position, no clock
    EXPECT_EQ(f.i_ic(1, 0), -1);
    // The a-priori values must differ from 0, or the reduction of the O-C checked at the end would
    // not show.
    f.m_pamts[zr].xini = 0.10;
    f.m_pamts[zb].xini = 0.04;
    Station& r = f.m_stations[0];
    Station& b = f.m_stations[1];
    for (int k : {0, 1}) {
        for (int c = 0; c < 3; c++) r.sat[k].los[c] = 0.1 * (c + 1) + k;
        r.sat[k].trop[1] = 1.5 + k;
        b.sat[k].trop[1] = 1.6 + k;
    }
    ObsList list;
    list.add(0, 0, 1, 2.0);  // G01 code L1
    list.add(1, 1, 2, 3.0);  // R01 phase L2
    list.attach(r);
    // Ambiguities are made only where an arc is marked as new, so the marks have to stand before
    // v_onAddAmbt runs.
    for (int q = 0; q < 4; q++) r.sat[0].newamb[q] = r.sat[1].newamb[q] = 1;
    f.v_onAddAmbt();
    // The observations are set back to their starting values, so the expected O-C below begin from
    // 2.0 and 3.0 whatever the step before did to them.
    list.values = {2.0, 3.0};
    list.attach(r);
    SrifPamt* amb = f.m_pamtslot[static_cast<size_t>(1) * 5 + 1];
    ASSERT_NE(amb, nullptr);
    amb->xini = 12.0;
    f.v_onSetAmat();

    // Collects a sparse row by column and sums entries that share one, so the comparison does not
    // depend on how the row was put together.
    auto row = [&](int i) {
        std::map<int, double> m;
        for (int e = 0; e < f.m_narow[i]; e++) m[static_cast<int>(f.m_arow[i][e][0])] += f.m_arow[i][e][1];
        return m;
    };
    const double fr = freqbytp(1, "L2");
    // The rover's zenith delay enters with its mapping value and the base's with the opposite
    // sign. The code row has no ambiguity. The GLONASS phase carries the reference clock and its
    // own system's clock parameter, both with 1, and the ambiguity in cycles with the wavelength
    // as coefficient.
    std::map<int, double> code = {{pos, 0.1}, {pos + 1, 0.2}, {pos + 2, 0.3}, {cg, 1.0}, {zr, 1.5}, {zb, -1.6}};
    std::map<int, double> phase = {{pos, 1.1},  {pos + 1, 1.2}, {pos + 2, 1.3},          {cg, 1.0},
                                   {cr, 1.0},   {zr, 2.5},      {zb, -2.6},              {amb->ind, kLight / fr}};
    for (auto [i, want] : {std::pair{0, code}, std::pair{1, phase}}) {
        SCOPED_TRACE(i);
        const auto got = row(i);
        ASSERT_EQ(got.size(), want.size());
        for (auto [col, coef] : want) EXPECT_NEAR(got.at(col), coef, 1e-12) << col;
    }
    // the atmosphere and the ambiguity are taken out of the O-C, nothing else
    EXPECT_NEAR(r.obs_values[0], 2.0 - 1.5 * 0.10 + 1.6 * 0.04, 1e-12);
    EXPECT_NEAR(r.obs_values[1], 3.0 - 2.5 * 0.10 + 2.6 * 0.04 - kLight / fr * 12.0, 1e-9);
}

TEST_F(RtkTest, AMissingAmbiguityEndsTheRunNamingTheObservation) {
    struct Case {
        int kind;
        const char* text;
    } cases[] = {
        {2, "[v_onSetAmat,171]:[59580     12.0] sta = ROVR, cprn = G03, freq = L2, ambiguity error!\n"},
        {4, "[v_onSetAmat,186]:[59580     12.0] sta = ROVR, cprn = G03, freq = L2, AFIF wide-lane ambiguity error!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Srifrtk f(pair("K"), 1.0);
        testing::internal::CaptureStdout();
        f.m_mjd = MJD;
        f.m_sod = 12.0;
        f.v_onFilterInit();
        // v_onAddAmbt is left out deliberately, so G03 on L2 has no ambiguity when its row is
        // formed.
        ObsList list;
        list.add(2, 1, c.kind, 1.0);
        list.attach(f.m_stations[0]);
        // Turns the end of the run into an exception, which keeps the test process alive. The
        // message must name the epoch, station, satellite and frequency.
        ScopedFatalThrow fatal;
        EXPECT_THROW(f.v_onSetAmat(), FatalExit);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
        EXPECT_NE(statText().find("exit by code"), std::string::npos);
    }
}

// A static baseline at 30 s: the rover 0.6 m off its a-priori position,
// between-receiver clock noise, integer double differences behind
// between-receiver ambiguities with receiver fractions. Both filters see the
// same epochs through the hooks the epoch loop drives.
class BaselineSim {
public:
    explicit BaselineSim(unsigned seed) : rng(seed) {
        for (int k = 0; k < NS; k++) {
            // Integers plus one fraction common to the satellites of a frequency, as a receiver
            // adds it. It cancels between satellites: G01 has -4.63 and G02 -2.63, a difference of
            // 2.
            n1[k] = (k * 13) % 11 - 5 + 0.37;
            n2[k] = (k * 7) % 9 - 4 - 0.21;
        }
    }
    void epoch(std::vector<Srifrtk*> filters, int e) {
        std::normal_distribution<double> unit(0.0, 1.0);
        // Clock and noise are drawn once, before the loop over the filters. Drawing them inside
        // would give each filter other observations and make the comparison of their matrices
        // meaningless.
        const double dt = 30.0 * unit(rng);
        // Four draws per satellite: the code on L1, the phases on L1 and L2, the code on L2.
        std::vector<double> noise;
        for (int i = 0; i < 4 * NS; i++) noise.push_back(unit(rng));
        for (Srifrtk* f : filters) {
            f->m_mjd = MJD;
            f->m_sod = 30.0 * e;
            if (f->v_isInit())
                f->v_onTimeUpdate();
            else
                f->v_onFilterInit();
            Station& r = f->m_stations[0];
            Station& b = f->m_stations[1];
            // The lists live as long as the simulation because the stations keep pointers into
            // them. When the outer vector grows, the lists are moved and their buffers stay where
            // they are.
            lists.emplace_back();
            ObsList& list = lists.back();
            for (int k = 0; k < NS; k++) {
                // Elevations run from 0.3 rad (17 degrees) for G01 to 1.14 rad (65 degrees) for
                // G08 at the start. They stay above the 10 degree cutoff, and G08 is the highest
                // throughout.
                const double az = 0.8 * k + 0.004 * e, el = 0.3 + 0.12 * k + 0.002 * e;
                const double u[3] = {std::cos(el) * std::sin(az), std::cos(el) * std::cos(az), std::sin(el)};
                StationSat& s = r.sat[k];
                s.azel[1] = el;
                s.trop[1] = 1.0 / std::sin(el);
                // The two receivers see nearly the same mapping, so the data hold the difference
                // of the zenith delays far better than either one.
                b.sat[k].trop[1] = 1.0 / std::sin(el) + 1e-4;
                double geo = dt;
                for (int c = 0; c < 3; c++) {
                    s.los[c] = -u[c];
                    geo += -u[c] * (truth[c] - r.xyz[c]);
                }
                const double n = noise[4 * k];
                for (int j = 0; j < 2; j++) {
                    // Phases take slots 0 and 1 of omc with 3 mm noise, codes slots 4 and 5 with
                    // 0.3 m.
                    s.omc[j] = geo + (j ? L2 * n2[k] : L1 * n1[k]) + 0.003 * noise[4 * k + 1 + j];
                    s.omc[4 + j] = geo + 0.3 * (j ? noise[4 * k + 3] : n);
                    list.add(k, j, 2, s.omc[j]);
                    list.add(k, j, 1, s.omc[4 + j]);
                }
            }
            list.attach(r);
            // The order is needed: the check may clear slip marks before ambiguities are made from
            // them, and the design rows end the run if a phase has no ambiguity yet. Ambiguities
            // are removed last, after the estimate has used them.
            f->v_onDataQC();
            f->v_onAddAmbt();
            f->v_onAddObsMatrix();
            f->v_onFilterEstimate();
            f->v_onFinish();
            f->v_onDelAmbt();
        }
    }
    // Distance in space between the estimated coordinates and the true ones, in metres. The
    // a-priori position starts 0.58 m away.
    double error(Srifrtk& f) {
        const int p = f.i_ip(0);
        double s = 0.0;
        for (int c = 0; c < 3; c++) s += std::pow(f.m_pamts[p + c].xest - truth[c], 2);
        return std::sqrt(s);
    }
    // Reads imtx rows and one column more, so the right-hand side is compared together with the
    // matrix.
    static std::vector<double> triangle(SrifFilter& f) {
        std::vector<double> t;
        for (int c = 0; c <= f.imtx; c++)
            for (int r = 0; r < f.imtx; r++) t.push_back(f.infs(r, c));
        return t;
    }

    std::mt19937 rng;
    double truth[3] = {1000.4, 1999.7, 3000.3};
    double n1[NS] = {}, n2[NS] = {};
    std::vector<ObsList> lists;
};

TEST_F(RtkTest, SimulatedBaselineFixesBetweenSatellitesAndTheFloatFilterCarriesOn) {
    struct Case {
        const char* name;
        bool wl, n1;
        int soltype;
    } cases[] = {
        {"wide lane, then L1", true, true, 5},
        {"wide lane only", true, false, 4},
        {"resolution off", false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The resolution switches are set before the two filters are built.
        Deploy& d = settings_rw();
        d.amb_wl.resolution = c.wl;
        d.amb_n1.resolution = c.n1;
        Srifrtk flt(pair("S"), 30.0);
        Srifrtk_iar fix(pair("S"), 30.0);
        BaselineSim sim(5);
        int fixedEpochs = 0;
        testing::internal::CaptureStdout();
        for (int e = 0; e < 60; e++) {
            sim.epoch({&flt, &fix}, e);
            // Compared bit for bit after every epoch: the integer constraints may shape the fixed
            // solution but must not get back into the float filter it continues from.
            ASSERT_EQ(BaselineSim::triangle(flt), BaselineSim::triangle(fix)) << e;
            if (fix.m_soltype == 5) fixedEpochs++;
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(flt.m_soltype, 2);
        EXPECT_EQ(fix.m_soltype, c.soltype);
        if (c.soltype == 5) {
            // tracked for 300 s before the first try: fixed from then on
            EXPECT_GE(fixedEpochs, 45);
            // the two zenith delays leave the height a little free
            EXPECT_LT(sim.error(fix), 0.01);
            EXPECT_GT(sim.error(flt), 2.0 * sim.error(fix));
            EXPECT_EQ(fix.m_nfixed, NS);  // seven differences and the reference
            // the fixed L1 differences against the highest satellite
            const auto& rec = fix.m_ambfix["ROVR"]["n1"];
            // G08 is the highest and so the reference. Its integer is -2 and G01's is -5, so the
            // record for G01 must read -3; the common fraction 0.37 drops out.
            for (int k = 0; k < NS - 1; k++)
                EXPECT_EQ(rec.at(settings().cprn[k]), std::lround(sim.n1[k] - sim.n1[NS - 1])) << k;
            EXPECT_NE(out.find("adding wl constraint"), std::string::npos);
        } else if (c.soltype == 2) {
            EXPECT_EQ(out.find("constraint"), std::string::npos);
            // With resolution off both filters do the same arithmetic, so the errors are equal
            // exactly and no tolerance is needed.
            EXPECT_EQ(sim.error(fix), sim.error(flt));
        }
    }
}

}  // namespace
