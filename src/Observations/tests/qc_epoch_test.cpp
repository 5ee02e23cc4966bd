// The epoch quality control on synthetic station series: new ambiguities,
// receiver resets, slip repair and code smoothing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "Config/Utils/CallBackCenter.h"
#include "Observations/Rnxobs.h"
#include "obs_fixture.h"
#include "station_series.h"

using namespace felmar;

namespace {

// The Modified Julian Date of 2023-01-01. The expected log lines below spell it out as "[59945",
// so another day here means editing those strings too.
constexpr int kMjd = 59945;

// Ids run G01, G02 and so on in list order, so the satellite numbered nn sits at index nn - 1: the
// tests address G05 as index 4, G07 as 6 and G08 as 7.
std::vector<obsfx::Sat> gps(int n) {
    std::vector<obsfx::Sat> s;
    for (int k = 1; k <= n; k++) {
        char id[16];
        std::snprintf(id, sizeof(id), "G%02d", k);
        s.push_back({id, "GPS"});
    }
    return s;
}

// The satellite-frequency keys flagged as new ambiguities.
std::set<std::string> flagged(const Rnxobs& r, const Deploy& d) {
    // The labels come from frequency row 0 whatever the satellite, which holds because these
    // configurations are GPS alone. The keys look like "G05_L1", the same form as the argument
    // keys of the slip events, so flags and events can be compared as sets.
    std::set<std::string> out;
    for (int i = 0; i < d.nprn; i++)
        for (int j = 0; j < d.nfreq_obs[0]; j++)
            if (r.m_slipFlag[i][j]) out.insert(d.cprn[i] + "_" + d.freq_obs[0][j]);
    return out;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Everything the quality control raises, by event name and epoch.
struct Heard {
    // The callbacks registered below hold the address of this object, so a Heard has to stay where
    // it was built, neither copied nor moved, while events can still be raised.
    Callable sub{this};
    // The test sets this before each quality control call. The callbacks file what they hear under
    // it, so a stale value would put an event at the wrong epoch.
    int epoch = 0;
    // An entry appears when an event arrives, so an empty map means silence. A second event of the
    // same name in one epoch replaces the first, and reading a name with [] adds an empty entry
    // for it.
    std::map<std::string, std::map<int, EventArgs>> got;
    explicit Heard(const std::string& station) {
        for (const char* e : {"_SLIP", "_REPAIRSLIP"}) {
            std::string name = station + e;
            // The name is captured by value because the loop's string is gone by the time the
            // event is raised.
            sub.m_register(name, [this, name](EventArgs a) { got[name][epoch] = a; });
        }
    }
};

// Elevations in degrees, by satellite index. The expected log lines repeat them: index 0 is G01
// with "70.00(elev)", index 4 is G05 with "60.00(elev)".
const std::vector<double> kElev8 = {70, 50, 40, 30, 60, 25, 20, 15};

// Runs 70 epochs of 30 s and compares the whole history of flags at once. The long absence of G07
// makes both its frequencies new ambiguities on return, the short one of G08 does not, and the
// slip of G05 on L1 flags L2 as well because slip repair is off here.
TEST(EpochQc, NewAmbiguitiesOfASeriesWithSlipsAndGaps) {
    obsfx::Config fx(gps(8), "GPS:L1_L2", "GPS:L1_L2");
    obsfx::StationSeries s(kElev8);
    Rnxobs r("STA1");
    Heard heard("STA1");
    std::map<int, std::set<std::string>> seen;
    for (int k = 0; k < 70; k++) {
        heard.epoch = k;
        double t = 30.0 * k;
        if (k == 10) s.phase_extra[4][0] = 5.0;  // G05 slips on L1
        if (k == 20) s.gaps[6] = true;           // G07 gone for 1260 s
        if (k == 62) s.gaps.erase(6);
        if (k == 30) s.gaps[7] = true;  // G08 gone for 120 s
        if (k == 34) s.gaps.erase(7);
        s.fill(r, kMjd, t, t);
        r.m_onDataQC();
        auto f = flagged(r, *fx.d);
        // Epochs without a flag are left out of the map, so the comparison with the expected map
        // also proves that the other 67 epochs raised none.
        if (!f.empty()) seen[k] = f;
    }
    std::set<std::string> all;
    for (int i = 1; i <= 8; i++)
        for (const char* f : {"_L1", "_L2"}) all.insert("G0" + std::to_string(i) + f);
    std::map<int, std::set<std::string>> expect = {
        {0, all}, {10, {"G05_L1", "G05_L2"}}, {62, {"G07_L1", "G07_L2"}}};
    EXPECT_EQ(seen, expect);
    // the filters hear the same keys, each with the station
    std::map<int, std::set<std::string>> events;
    for (const auto& [k, args] : heard.got["STA1_SLIP"])
        for (const auto& [key, value] : args) {
            events[k].insert(key);
            EXPECT_EQ(value, "STA1") << key;
        }
    EXPECT_EQ(events, expect);
    EXPECT_TRUE(heard.got["STA1_REPAIRSLIP"].empty());
    std::string st = fx.stat();
    // G07 returns at epoch 62, which is 62 * 30 = 1860 s of the day; the slip of G05 at epoch 10
    // gives the 300.0 of the next check.
    EXPECT_NE(st.find("[59945   1860.0] [STA1 G07 L1] reset as new ambiguity since gap"), std::string::npos) << st;
    EXPECT_NE(st.find("[59945    300.0] [STA1 G05 L1 L2] new ambiguity"), std::string::npos);
    EXPECT_EQ(st.find("REPAIR"), std::string::npos);
    // without "-repslip" the fitter is never fed
    EXPECT_TRUE(r.series.empty());
}

// The cases bracket the decision: 4 of 6 jumping satellites make a reset, 3 of 6 do not, and 5 of
// 5 do not either although the whole sky jumps. A reset flags both frequencies of each tracked
// satellite, so 6 satellites with 4 jumps give 12 flags; without a reset 3 jumps give 6.
TEST(EpochQc, ReceiverResetWhenMostTrackedSatellitesSlip) {
    struct Case {
        int nsat, njump;
        bool reset;
    } cases[] = {{8, 8, true}, {6, 4, true}, {6, 3, false}, {5, 5, false}};
    for (const auto& c : cases) {
        obsfx::Config fx(gps(c.nsat), "GPS:L1_L2", "GPS:L1_L2");
        obsfx::StationSeries s(std::vector<double>(kElev8.begin(), kElev8.begin() + c.nsat));
        Rnxobs r("STA1");
        for (int k = 0; k <= 20; k++) {
            double t = 5.0 * k;
            // The step is the speed of light times 1 ms, in metres, and goes into the codes while
            // the phases run on. It comes at the last epoch, so the flags read after the loop are
            // those of the jump.
            if (k == 20)  // a millisecond clock step in the codes of njump satellites
                for (int i = 0; i < c.njump; i++) s.code_extra[i] = 299792.458;
            s.fill(r, kMjd, t, t);
            r.m_onDataQC();
        }
        std::string st = fx.stat();
        auto f = flagged(r, *fx.d);
        if (c.reset) {
            EXPECT_EQ(f.size(), static_cast<size_t>(2 * c.nsat)) << c.nsat << "/" << c.njump;
            EXPECT_EQ(count_of(st, "reset receiver"), static_cast<size_t>(2 * c.nsat)) << st;
            char line[160];
            std::snprintf(line, sizeof(line),
                          "-[REPAIR]-[59945    100.0] STA1 G01 L1 reset receiver         0.000    70.00(elev) 5(dt) "
                          "%d(nslip) %d(ngot)",
                          c.njump, c.nsat);
            EXPECT_NE(st.find(line), std::string::npos) << line << "\n" << st;
        } else {
            EXPECT_EQ(f.size(), static_cast<size_t>(2 * c.njump)) << c.nsat << "/" << c.njump;
            EXPECT_EQ(count_of(st, "reset receiver"), 0u);
        }
    }
}

TEST(EpochQc, UnknownStationPositionNeverDeclaresAReset) {
    obsfx::Config fx(gps(8), "GPS:L1_L2", "GPS:L1_L2");
    obsfx::StationSeries s(kElev8);
    // A station at the origin leaves the elevations at 0. The same jump of eight satellites that
    // counts as a reset in the test above must then be flagged satellite by satellite, 8 * 2 = 16
    // flags, with no reset reported.
    for (double& x : s.sta) x = 0.0;
    Rnxobs r("STA1");
    for (int k = 0; k <= 20; k++) {
        if (k == 20)
            for (int i = 0; i < 8; i++) s.code_extra[i] = 299792.458;
        s.fill(r, kMjd, 5.0 * k, 5.0 * k);
        r.m_onDataQC();
    }
    for (int i = 0; i < 8; i++) EXPECT_EQ(r.m_elev[i], 0.0);
    EXPECT_EQ(flagged(r, *fx.d).size(), 16u);  // TurboEdit still flags
    EXPECT_EQ(fx.stat().find("reset receiver"), std::string::npos);
}

struct RepairCase {
    const char* name;
    double slip;     // cycles on L1 of G05
    int missing;     // epochs G05 is absent right before the slip
    double code;     // m added to G05's codes at the slip
    const char* l1;  // what happens to L1
    int cycles;      // repaired cycles
};

TEST(EpochQc, RepairCancelOrGiveUpByTheFittedSlipSize) {
    // The distance to a whole number decides, and the tolerance widens with time: 2.1 is repaired
    // as 2 at 1 s, 2.2 is refused at 1 s but accepted when two epochs are missing and 3 s have
    // passed. A code jump without a phase jump raises the alarm, which the fit then cancels.
    const RepairCase cases[] = {
        {"whole cycles", 3.0, 0, 0.0, "repair", 3},
        {"2.1 at 1 s", 2.1, 0, 0.0, "repair", 2},
        {"2.2 at 1 s", 2.2, 0, 0.0, "undeal", 0},
        {"2.2 at 3 s", 2.2, 2, 0.0, "repair", 2},
        {"-2.5", -2.5, 0, 0.0, "undeal", 0},
        {"beyond 1000 cycles", 1500.0, 0, 0.0, "undeal", 0},
        {"code jump only", 0.0, 0, -5.0 * 0.862, "cancel", 0},
    };
    for (const auto& c : cases) {
        obsfx::Config fx(gps(8), "GPS:L1_L2", "GPS:L1_L2");
        fx.d->sw_repslip = true;
        obsfx::StationSeries s(kElev8), clean(kElev8);
        Rnxobs r("STA1");
        Heard heard("STA1");
        const int g05 = 4;
        double delivered[30] = {}, expected[30] = {};
        for (int k = 0; k < 30; k++) {
            double t = k;
            heard.epoch = k;
            // With missing = 2 the satellite is absent at epochs 18 and 19, so 3 s lie between its
            // last phase at 17 and the slip at 20.
            if (k == 20 - c.missing && c.missing) s.gaps[g05] = true;
            if (k == 20) {
                s.gaps.erase(g05);
                s.phase_extra[g05][0] = c.slip;
                s.code_extra[g05] = c.code;
            }
            s.fill(r, kMjd, 3600.0 + t, t);
            r.m_onDataQC();
            delivered[k] = r.m_obs[g05][0];
            // The reference never passes through quality control: it holds the phase G05 would
            // have without the slip, at the same time.
            Rnxobs ref("REF");
            clean.fill(ref, kMjd, 3600.0 + t, t);
            expected[k] = ref.m_obs[g05][0];
            if (k == 20) {
                auto f = flagged(r, *fx.d);
                bool l1 = f.count("G05_L1") > 0;
                EXPECT_EQ(l1, std::string(c.l1) == "undeal") << c.name;
                EXPECT_EQ(f.count("G05_L2"), 0u) << c.name << ": L2 did not move, the alarm is cancelled";
                EXPECT_EQ(f.size(), l1 ? 1u : 0u) << c.name;
            }
        }
        std::string st = fx.stat();
        const char* head = "-[REPAIR]-[59945   3620.0] STA1 G05 ";
        auto& slip = heard.got["STA1_SLIP"];
        auto& repair = heard.got["STA1_REPAIRSLIP"];
        EXPECT_EQ(slip.size(), std::string(c.l1) == "undeal" ? 2u : 1u) << c.name;  // the first epoch, and G05
        if (std::string(c.l1) == "undeal") {
            EXPECT_EQ(slip[20], (EventArgs{{"G05_L1", "STA1"}})) << c.name;
        }
        if (std::string(c.l1) == "repair") {
            EXPECT_EQ(repair.size(), 1u) << c.name;
            EXPECT_EQ(repair[20], (EventArgs{{"G05_L1", std::to_string(c.cycles)}, {"stan", "STA1"}})) << c.name;
        } else {
            EXPECT_TRUE(repair.empty()) << c.name;
        }
        EXPECT_NE(st.find(std::string(head) + "L2 cancel ambiguity"), std::string::npos) << c.name << "\n" << st;
        if (std::string(c.l1) == "repair") {
            char line[128];
            std::snprintf(line, sizeof(line), "%sL1 repair ambiguity %d    60.00(elev)", head, c.cycles);
            EXPECT_NE(st.find(line), std::string::npos) << c.name << "\n" << st;
            // The whole cycles are taken off and the fraction stays: a slip of 2.1 repaired by 2
            // leaves the delivered phase 0.1 cycles above the undisturbed one for the rest of the
            // series.
            EXPECT_EQ(r.m_repairCycles[g05][0], c.cycles);
            // the filters see the phase without the jump, from the slip on
            for (int k = 20; k < 30; k++) EXPECT_NEAR(delivered[k], expected[k] + (c.slip - c.cycles), 1e-6) << c.name << k;
            // the fitter's history follows the raw phases
            EXPECT_NEAR(r.series["G05"]["L1"].rbegin()->second, expected[29] + c.slip, 1e-6);
        } else if (std::string(c.l1) == "undeal") {
            EXPECT_NE(st.find(std::string(head) + "L1 undeal ambiguity"), std::string::npos) << c.name << "\n" << st;
            EXPECT_EQ(r.m_repairCycles[g05][0], 0);
            EXPECT_NEAR(delivered[29], expected[29] + c.slip, 1e-6);
        } else {
            EXPECT_NE(st.find(std::string(head) + "L1 cancel ambiguity"), std::string::npos) << c.name << "\n" << st;
            EXPECT_NEAR(delivered[29], expected[29], 1e-6);
        }
        // the fit lines come with the measurement
        EXPECT_NE(st.find("-[SLIP]-[59945   3620.0] STA1 G05 L1 "), std::string::npos) << c.name;
    }
}

// The code noise has an amplitude of 0.8 m, and from epoch 40 on the smoothed codes have to lie
// within 0.1 m of the true range. Slots 0 to 3 of a satellite hold phases, 4 to 7 codes.
TEST(EpochQc, SmoothedCodesAreDeliveredAndCleaned) {
    obsfx::Config fx(gps(3), "GPS:L1_L2", "GPS:L1_L2");
    fx.d->sw_obssmooth = true;
    obsfx::StationSeries s({60.0, 40.0, 5.0});
    Rnxobs r("STA1");
    double worst = 0.0;
    for (int k = 0; k < 60; k++) {
        double t = 30.0 * k;
        s.fill(r, kMjd, t, t, 0.8);
        r.m_onDataQC();
        if (k == 0) {
            EXPECT_NEAR(r.m_obs[0][4], s.range(0, 0.0) + 0.8 * std::sin(2.3 * 0), 1e-6);  // first epoch: the raw code
        }
        if (k >= 40)
            for (int i = 0; i < 2; i++)
                for (int j = 0; j < 2; j++) worst = std::max(worst, std::fabs(r.m_obs[i][4 + j] - s.range(i, t)));
        // below 7 degrees nothing is smoothed, and the check clears the satellite
        for (int j = 0; j < 8; j++) ASSERT_EQ(r.m_obs[2][j], 0.0) << k;
    }
    EXPECT_LT(worst, 0.1);
}

TEST(EpochQc, SmoothingKeepsTheCodesOfSatellitesWithoutElevation) {
    obsfx::Config fx(gps(2), "GPS:L1_L2", "GPS:L1_L2");
    fx.d->sw_obssmooth = true;
    obsfx::StationSeries s({60.0, 40.0});
    for (int k = 0; k < 3; k++) fx.d->satellites[1].posvel[k] = 0.0;  // no orbit for G02
    Rnxobs r("STA1");
    s.fill(r, kMjd, 0.0, 0.0, 0.8);
    double raw[8];
    // Quality control works on the stored observations in place, so the raw values are copied
    // first. The comparison afterwards is exact: a satellite at elevation 0 must come through
    // untouched.
    std::memcpy(raw, r.m_obs[1], sizeof(raw));
    r.m_onDataQC();
    EXPECT_EQ(r.m_elev[1], 0.0);
    for (int j = 0; j < 8; j++) EXPECT_EQ(r.m_obs[1][j], raw[j]) << j;
    EXPECT_NE(r.m_obs[0][4], 0.0);
}

}  // namespace

namespace {

TEST(EpochQc, ArrayFormRepairsWithoutEventsAndTakesTheCyclesOff) {
    obsfx::Config fx(gps(8), "GPS:L1_L2", "GPS:L1_L2");
    obsfx::StationSeries s(kElev8), clean(kElev8);
    Rnxobs r("STA1");
    Heard heard("STA1");
    const int g05 = 4;
    for (int k = 0; k < 25; k++) {
        if (k == 20) s.phase_extra[g05][0] = 3.0;
        s.fill(r, kMjd, 3600.0 + k, k);
        double obs[MAXSAT][8], snr[MAXSAT][4] = {};
        // The array form gets a copy, and the repaired phase is looked for in that copy. From
        // epoch 20 on it has to equal the undisturbed phase, the 3 cycles being gone.
        std::memcpy(obs, r.m_obs, sizeof(obs));
        // no "-repslip" needed: the array form repairs whenever a satellite is marked
        r.m_onDataQC(kMjd, 3600.0 + k, obs, snr);
        Rnxobs ref("REF");
        clean.fill(ref, kMjd, 3600.0 + k, k);
        EXPECT_NEAR(obs[g05][0], ref.m_obs[g05][0], 1e-6) << k;
    }
    EXPECT_EQ(r.m_repairCycles[g05][0], 3);
    // Nothing above has indexed the map, so it is empty unless a slip or repair event was really
    // raised.
    EXPECT_TRUE(heard.got.empty());
    std::string st = fx.stat();
    EXPECT_NE(st.find(" LOCAL] [59945  3620.0] STA1 G05 L1 repair ambiguity 3    60.00(elev)"), std::string::npos) << st;
    EXPECT_EQ(st.find("[REPAIR]"), std::string::npos);
}

}  // namespace
