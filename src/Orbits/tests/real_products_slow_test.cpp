// One real day (2020-06-25) of broadcast navigation, precise orbits and
// precise clocks, when the shared data folder holds it: the day loads, the
// merged navigation file reads back identically, broadcast orbits agree with
// the precise ones to the broadcast accuracy, and the precise series
// interpolate as an independent evaluation over the same samples does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Config/Controller.h"
#include "Config/Utils/MjdTime.h"
#include "Orbits/BrdOrbitClkAdapter.h"
#include "Orbits/RnxEphBrdReader.h"
#include "Orbits/Sp3ClkAdapter.h"
#include "Orbits/Sp3OrbReader.h"
#include "Orbits/Sp3OrbitAdapter.h"
#include "orbits_test_support.h"
#include "test_services.h"

using namespace felmar;

namespace {

// MJD 59025 is day 4 of GPS week 2111, so midnight is second 345600 of that week; the file names
// below and the clock search at the end depend on this.
constexpr int kMjd = 59025;

// Unpacks the archives into its own folder under the names the readers look for, then points the
// global settings there. A failed unpack clears ok and leaves the remaining archives packed, but
// files still lists all four paths for the data check.
struct RealDay {
    orbtest::Folder dir;
    bool ok = true;
    std::vector<std::string> files;
    RealDay() {
        const std::string base = testsupport::SharedData("esbc2020177/");
        // The new names carry the date: 1770.20 stands for day 177 of 2020, 21113 and 21114 for
        // days 3 and 4 of week 2111. The day before is there for orbits only, and the day after is
        // absent.
        const std::pair<const char*, const char*> copies[] = {
            {"ESBC00DNK_R_20201770000_01D_MN.rnx.gz", "brdm1770.20p"},
            {"GRG0MGXFIN_20201760000_01D_15M_ORB.SP3.gz", "tqz21113.sp3"},
            {"GRG0MGXFIN_20201770000_01D_15M_ORB.SP3.gz", "tqz21114.sp3"},
            {"GRG0MGXFIN_20201770000_01D_30S_CLK.CLK.gz", "tqz21114.clk"}};
        for (const auto& [from, to] : copies) {
            files.push_back(base + from);
            ok = ok && orbtest::gunzip(files.back(), dir.at(to));
        }
        Deploy& d = Controller::s_getInstance()->deploy;
        std::snprintf(d.broaddir, 256, "%s", dir.at("brdm1770.20p").c_str());
        std::snprintf(d.externaldir, 256, "%s", dir.path.c_str());
        std::snprintf(d.outdir, 256, "%s", dir.path.c_str());
        d.sw_post = true;
    }
};

// Seconds from midnight of kMjd, so samples out of the day before's file come out negative.
double sod_of(const SatPos& s) { return orbtest::seconds_from(kMjd, s); }

}  // namespace

TEST(RealDay, BroadcastDayLoadsAndTheMergedFileReadsBack) {
    orbtest::prepare_engine();
    RealDay day;
    // Comes before the check of ok, which alone cannot tell an absent archive from one that fails
    // to unpack.
    REQUIRE_SHARED_DATA(day.files);
    ASSERT_TRUE(day.ok);
    RnxEphBrdReader reader;
    BrdOrbitClkAdapter brd;
    reader.v_addOrbclkAdapter(&brd);
    reader.v_openRnxEph("59025:0");
    std::map<char, size_t> count;
    for (const auto& [id, l] : brd.m_gpsEphs) count[id[0]] += l.size();
    for (const auto& [id, l] : brd.m_glsEphs) count[id[0]] += l.size();
    for (auto [sys, n] : count) std::printf("records %c: %zu\n", sys, n);
    // Indexing the map creates a zero for a system without records, so such a system fails the
    // comparison and is named in the message.
    for (char sys : {'G', 'R', 'E', 'C', 'J'}) EXPECT_GT(count[sys], 10u) << sys;

    brd.v_openOutFile("59025:660", 3.1);
    brd.v_outFileEph();
    brd.v_closeOutFile();
    EXPECT_TRUE(std::filesystem::exists(day.dir.at("brdm177a00.20p")));
    RnxEphBrdReader back_reader;
    BrdOrbitClkAdapter back;
    back_reader.v_addOrbclkAdapter(&back);
    // The reader's fields are set by hand, without v_openRnxEph, so that it reads exactly the file
    // just written and not the one in the settings.
    std::snprintf(back_reader.m_fileName, sizeof(back_reader.m_fileName), "%s", brd.m_outName);
    back_reader.m_startMjd = kMjd;
    back_reader.m_endMjd = kMjd + 1;
    back_reader.m_readRnxnav('M');
    size_t compared = 0;
    for (const auto& [id, list] : brd.m_gpsEphs) {
        // A satellite lost on the way yields an empty list here and fails on size. Equal sizes are
        // also what lets b advance along with the loop below without running off its end.
        ASSERT_EQ(back.m_gpsEphs[id].size(), list.size()) << id;
        // Read back in file order, each placed in front: the reverse order.
        auto b = back.m_gpsEphs[id].rbegin();
        for (const GPSEPH& a : list) {
            ASSERT_EQ(a.m_tocMjd, b->m_tocMjd) << id;
            ASSERT_EQ(a.m_tocSod, b->m_tocSod) << id;
            ASSERT_EQ(a.m_iode, b->m_iode) << id;
            ASSERT_EQ(a.m_week, b->m_week) << id;
            // The 23 values starting at m_crs are compared as one run, so GPSEPH has to keep them
            // adjacent and all of type double. Field 0 in a failure message is m_crs itself.
            const double* fa = &a.m_crs;
            const double* fb = &b->m_crs;
            // The tolerance is relative: a value near 5000 may differ by 5e-8, while a stored 0
            // must come back as exactly 0.
            for (int k = 0; k < 23; k++) ASSERT_NEAR(fa[k], fb[k], std::fabs(fa[k]) * 1e-11) << id << " field " << k;
            ASSERT_NEAR(a.m_af0, b->m_af0, std::fabs(a.m_af0) * 1e-11);
            ++b;
            compared++;
        }
    }
    for (const auto& [id, list] : brd.m_glsEphs) {
        ASSERT_EQ(back.m_glsEphs[id].size(), list.size()) << id;
        // GLONASS lists come back in their original order, hence begin() here against rbegin()
        // above; exchanging the two would pair different records.
        auto b = back.m_glsEphs[id].begin();
        for (const GLSEPH& a : list) {
            ASSERT_EQ(a.m_toeMjd, b->m_toeMjd);
            ASSERT_EQ(a.m_toeSod, b->m_toeSod);
            ASSERT_EQ(a.m_iode, b->m_iode);
            for (int i = 0; i < 3; i++) ASSERT_NEAR(a.m_pos[i], b->m_pos[i], std::fabs(a.m_pos[i]) * 1e-11);
            ++b;
            compared++;
        }
    }
    // Without this floor, two empty maps would pass every loop above.
    EXPECT_GT(compared, 500u);
}

// Both kinds of orbit are evaluated every 900 s for each satellite of the precise product, and the
// distance between the two positions is gathered per system. The rms is held to a limit; the
// maximum is only printed.
TEST(RealDay, BroadcastAgreesWithPreciseOrbitsPerSystem) {
    orbtest::prepare_engine();
    RealDay day;
    REQUIRE_SHARED_DATA(day.files);
    ASSERT_TRUE(day.ok);
    RnxEphBrdReader nav;
    Sp3OrbReader sp3r;
    BrdOrbitClkAdapter brd;
    Sp3OrbitAdapter sp3;
    for (OrbitClkReader* r : {static_cast<OrbitClkReader*>(&nav), static_cast<OrbitClkReader*>(&sp3r)}) {
        r->v_addOrbclkAdapter(&brd);
        r->v_addOrbclkAdapter(&sp3);
    }
    nav.v_openRnxEph("59025:0");
    testing::internal::CaptureStdout();  // the day after is absent
    sp3r.v_openRnxEph("59025:0");
    testing::internal::GetCapturedStdout();
    std::map<char, double> sum2, worst;
    std::map<char, int> n;
    int ages = 0;
    // The last epoch is 84600 s, which makes 95 epochs per satellite at most.
    for (double sod = 0; sod < 86400.0 - 900.0; sod += 900.0) {
        for (const auto& [id, series] : sp3.m_satpos) {
            double p[6], b[6], clk, age, tgd;
            if (!sp3.v_readOrbit(id.c_str(), kMjd, sod, p)) continue;
            // Only records within their fit span: a station's file lacks the
            // records of satellites it did not see.
            int week, iode = -1;
            double sow;
            mjd2wksow(kMjd, sod, &week, &sow);
            if (id[0] == 'R') {
                // The order within the condition matters: age is looked at only after the call has
                // succeeded and filled it.
                if (!brd.m_gls2xyz("yyy", id.c_str(), week, sow, b, &clk, &age, &iode) || age > 0.25) continue;
            } else {
                // BeiDou time runs 14 s behind GPS time. At midnight 345600 becomes 345586, still
                // in the same week, so the week number needs no change on this day.
                if (id[0] == 'C') sow -= 14.0;
                if (!brd.m_brd2xyz("yyy", id.c_str(), week, sow, b, &clk, &age, &tgd, &iode) || age > 2.0) continue;
            }
            ages++;
            double d = std::sqrt(std::pow(p[0] - b[0], 2) + std::pow(p[1] - b[1], 2) + std::pow(p[2] - b[2], 2));
            char s = id[0];
            // C01 to C05 are geostationary and get the key 'g' with a wider limit, so their larger
            // errors do not enter the rms of the other BeiDou satellites: C03 counts under 'g',
            // C11 under 'C'.
            if (s == 'C' && std::atoi(id.c_str() + 1) <= 5) s = 'g';  // BDS GEO apart
            sum2[s] += d * d;
            worst[s] = std::max(worst[s], d);
            n[s]++;
        }
    }
    for (auto [s, cnt] : n) {
        // An entry of n exists only once a comparison has been counted, so cnt is at least 1 here.
        double rms = std::sqrt(sum2[s] / cnt);
        std::printf("broadcast - precise %c: %5d epochs, rms %7.3f m, max %7.3f m\n", s, cnt, rms, worst[s]);
        double limit = (s == 'g') ? 20.0 : (s == 'R') ? 10.0 : 5.0;
        EXPECT_LT(rms, limit) << s;
    }
    // The precise product of the day carries GPS, GLONASS and Galileo.
    for (char s : {'G', 'R', 'E'}) EXPECT_GT(n[s], 300) << s;
    EXPECT_GT(ages, 1000);
}

TEST(RealDay, PreciseOrbitsAndClocksLoadAndInterpolate) {
    orbtest::prepare_engine();
    RealDay day;
    REQUIRE_SHARED_DATA(day.files);
    ASSERT_TRUE(day.ok);
    Sp3OrbReader sp3r;
    Sp3ClkReader clkr;
    Sp3OrbitAdapter sp3;
    Sp3ClkAdapter clk;
    for (OrbitClkReader* r : {static_cast<OrbitClkReader*>(&sp3r), static_cast<OrbitClkReader*>(&clkr)}) {
        r->v_addOrbclkAdapter(&sp3);
        r->v_addOrbclkAdapter(&clk);
    }
    testing::internal::CaptureStdout();
    sp3r.v_openRnxEph("59025:0");
    clkr.v_openRnxEph("59025:0");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sp3.m_interval, 900.0);
    ASSERT_GT(sp3.m_satpos.size(), 50u);
    ASSERT_GT(clk.m_satclk.size(), 50u);

    // Mid-interval points against Lagrange over the same eleven samples; at
    // the start of the day those reach back into the day before's file.
    int checked = 0, from_day_before = 0;
    for (const auto& [id, v] : sp3.m_satpos) {
        // Two days at 15 min give 192 samples; a satellite with fewer than 150 is passed over.
        if (v.size() < 150) continue;
        for (double t : {450.0, 1350.0, 43650.0, 80550.0}) {
            double out[6];
            ASSERT_EQ(sp3.v_readOrbit(id.c_str(), kMjd, t, out), 1) << id << " " << t;
            // k becomes the first sample at or after t, and the window takes six samples before it
            // and five from it on. For t = 450 that is k at 900 s and a window from -4500 to 4500
            // s. The two assertions keep both ends inside the series; below 6 the unsigned k - 6
            // would wrap.
            size_t k = 0;
            while (k < v.size() && sod_of(v[k]) < t) k++;
            ASSERT_GE(k, 6u);
            ASSERT_LE(k + 5, v.size());
            std::vector<double> ts;
            for (size_t i = k - 6; i < k + 5; i++) ts.push_back(sod_of(v[i]));
            // Eleven unbroken samples span 9000 s; a single missing one makes it 9900 s.
            if (ts.back() - ts.front() > 10 * 900.0 + 1) continue;  // a gap: the window rules decide
            if (ts.front() < 0) from_day_before++;
            for (int c = 0; c < 3; c++) {
                std::vector<double> ys;
                for (size_t i = k - 6; i < k + 5; i++) ys.push_back(v[i].m_pos[c]);
                ASSERT_NEAR(out[c], orbtest::lagrange(ts, ys, t), 1e-3) << id << " " << t << " axis " << c;
            }
            checked++;
        }
    }
    EXPECT_GT(checked, 100);
    // Only t = 450 and t = 1350 can count here, their windows starting at -4500 and -3600 s, so
    // more than 25 satellites must reach into the day before.
    EXPECT_GT(from_day_before, 50);

    // Clocks: on a 30 s grid epoch and between two.
    const auto& g = clk.m_satclk["G05"];
    ASSERT_GT(g.size(), 2000u);
    double c;
    ASSERT_EQ(clk.v_readClk("G05", kMjd, 3600.0, &c), 1);
    // Looks for the sample at second 349200 of the week, 01:00 on day 4. The margin of 0.01 s
    // keeps a time stored a hair too low from being skipped.
    size_t i = 0;
    while (i < g.size() && g[i].m_gpssow < 4 * 86400.0 + 3600.0 - 0.01) i++;
    ASSERT_LT(i, g.size());
    EXPECT_NEAR(c, g[i].m_clkpoly[0], 1e-15);
    // 3615 s lies midway between the samples at 3600 and 3630 s, so linear interpolation gives
    // their plain mean.
    ASSERT_EQ(clk.v_readClk("G05", kMjd, 3615.0, &c), 1);
    EXPECT_NEAR(c, 0.5 * (g[i].m_clkpoly[0] + g[i + 1].m_clkpoly[0]), 1e-15);
}
