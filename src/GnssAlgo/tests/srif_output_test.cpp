// The filter's daily files and its SP3 and clock products: record forms,
// the re-opening at a new day, and products that the engine's own readers
// take back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/KvContainer.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/SrifFilter.h"
#include "Orbits/Sp3ClkAdapter.h"
#include "Orbits/Sp3OrbReader.h"
#include "Orbits/Sp3OrbitAdapter.h"
#include "algo_test_support.h"

using namespace felmar;
using algotest::slurp;

namespace {

namespace fs = std::filesystem;

// The search resumes one character after each hit, so overlapping matches are counted too.
// Patterns that begin with "\n" therefore count lines starting with the text, but miss one on the
// very first line.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

// A circular orbit of 12 h per satellite, phase by satellite number.
class CircleOrbit : public OrbitClkAdapter {
public:
    // The position comes in metres and depends only on satellite and time, so the products test
    // can call it directly for its expected values. cprn + 1 skips the system letter: "G02" gives
    // a phase of 0.6 rad. Since 0.5² + 0.866² is almost 1, the radius stays close to a.
    static void at(const char* cprn, int mjd, double sod, double* x) {
        const double t = (mjd - 59025) * 86400.0 + sod, w = 2.0 * M_PI / 43200.0, a = 26560.0e3;
        const double p = w * t + 0.3 * std::atoi(cprn + 1);
        x[0] = a * std::cos(p);
        x[1] = a * std::sin(p) * 0.5;
        x[2] = a * std::sin(p) * 0.866;
    }
    // Velocities are set to zero, not derived from the orbit; only the position is meaningful. The
    // return value 1 reports success.
    int v_readOrbit(const char* cprn, int mjd, double sod, double* pv) override {
        at(cprn, mjd, sod, pv);
        pv[3] = pv[4] = pv[5] = 0.0;
        return 1;
    }
};

// Sets up a three-satellite configuration that writes into a directory of its own. The key-value
// store and the default logger are global, so each test starts with an empty store and has to
// close its channels afterwards. A test that needs other switches sets them before it constructs
// its filter.
class OutputTest : public algotest::DeployTest {
protected:
    void SetUp() override {
        DeployTest::SetUp();
        Deploy& d = deploy();
        savedKv = KvContainer::kvs;
        KvContainer::kvs.clear();
        out = dir.str() + "/output";
        std::filesystem::create_directory(out);
        std::snprintf(d.outdir, sizeof(d.outdir), "%s", out.c_str());
        d.file_table.erase("qlbfln");  // the built-in daily names
        algotest::small_filter(d, 3);
        d.satellites.assign(3, Satellite());
        // Only the first satellite gets a clock mode here, which is why the filter ends up with a
        // single satellite clock parameter (nis is 1) and clock records can appear for G01 alone.
        std::snprintf(d.satellites[0].clkmode, 5, "CLK");
        d.satellites[0].clk_sigma = 30.0;
        std::snprintf(d.ztdmodel, sizeof(d.ztdmodel), "NONE");
        std::snprintf(d.ionmodel, sizeof(d.ionmodel), "ION_NONE");
        d.sw_smooth = false;
        d.sw_orbclksav = false;
    }
    void TearDown() override {
        // Open files are found through the values in the key-value store, so this sweep must run
        // before the saved store is put back. Values that name no open channel, such as the day
        // number "177", are passed over.
        Log& log = Logtrace::s_defaultlogger;
        for (const auto& [k, v] : KvContainer::kvs)
            if (log.m_lexist(v.c_str())) log.m_closeLog(v.c_str());
        KvContainer::kvs = savedKv;
        DeployTest::TearDown();
    }
    // A priori and reference coordinates are equal, so any offset in the output comes from the
    // parameter values a test sets itself.
    static Station station(const char* name) {
        Station s(name);
        std::snprintf(s.posmode, sizeof(s.posmode), "K");
        std::snprintf(s.clkmode, sizeof(s.clkmode), "CLK");
        s.xyz[0] = s.xyz_ref[0] = 3582104.764;
        s.xyz[1] = s.xyz_ref[1] = 532590.179;
        s.xyz[2] = s.xyz_ref[2] = 5232755.137;
        for (int c = 0; c < 3; c++) {
            s.sig_xyz[c] = 10.0;
            s.noise_xyz[c] = 1.0;
            s.enu2xyz[c][c] = 1.0;  // local frame = terrestrial axes
        }
        s.clk_sigma[0] = s.clk_noise[0] = 9000.0;
        return s;
    }
    // Initialises the filter and drops what it prints. Googletest permits one stdout capture at a
    // time, so this must not be called inside another capture.
    static void start(SrifFilter& f) {
        testing::internal::CaptureStdout();
        f.v_onFilterInit();
        testing::internal::GetCapturedStdout();
    }
    // Plays one epoch without any estimation: the time is set, the output step runs on whatever
    // state the test has placed in the filter, and the console text is returned.
    static std::string output(SrifFilter& f, int mjd, double sod) {
        f.m_mjd = mjd;
        f.m_sod = sod;
        testing::internal::CaptureStdout();
        f.v_onOutput();
        return testing::internal::GetCapturedStdout();
    }
    std::map<std::string, std::string> savedKv;
    std::string out;
};

TEST_F(OutputTest, DailyRecordsAndTheNewDay) {
    SrifFilter f({station("AAAA")}, 30.0);
    start(f);
    ASSERT_EQ(f.nip, 3);
    ASSERT_EQ(f.nis, 1);
    const double dx[3] = {0.01, -0.02, 0.03};
    for (int c = 0; c < 3; c++) f.m_pamts[c].xest = f.m_stations[0].xyz_ref[c] + dx[c];
    // The use count of the Z parameter governs the three offset columns. With 1 they show 1.000,
    // -2.000 and 3.000 cm; after it is set to 0 below, all three print as zero although the
    // estimates are unchanged.
    f.m_pamts[2].nuse = 1;
    // A reference, not a copy: later changes to clk act on the filter's own parameter. The
    // estimate is in metres, so the speed of light times 1e-6 comes out as 1e-6 s in the clock
    // record.
    SrifPamt& clk = f.m_pamts[f.i_is(0)];
    clk.xest = 299792458.0 * 1e-6;
    clk.nuse = 8;
    f.m_stations[0].sat[0].omc[4] = 1.0;
    f.m_stations[0].sat[2].omc[4] = 2.0;
    f.m_stations[0].dop[1] = 1.5;
    f.m_sig0 = 0.8;
    f.m_soltype = 2;
    // MJD 59025 is 25 June 2020, day 177 of the year, and 86370 s is 23:59:30, the last 30 s epoch
    // of that day.
    const std::string console = output(f, 59025, 86370.0);
    EXPECT_EQ(KvContainer::getv("SRIF_OUTPUT"), "177");
    const std::string day1 = out + "/pos_2020177";
    EXPECT_EQ(KvContainer::getv("pos"), day1);
    // the channel takes the text after the name and one blank
    const char* line =
        " 2020  6 25 23 59 30.0  AAAA  3582104.774   532590.159  5232755.167    0.000    0.000    0.000        "
        "1.000       -2.000        3.000   4  2  0  0  0  0  0  1.50 0.800 02 00     0.000\n";
    // Comparing the whole file, not searching in it, also proves that the position file has no
    // header and holds exactly one record.
    EXPECT_EQ(slurp(day1), line);
    EXPECT_NE(console.find("AAAA 3582104.7740  532590.1590 5232755.1670"), std::string::npos) << console;
    std::string c1 = slurp(out + "/clk_2020177");
    EXPECT_NE(c1.find("END OF HEADER"), std::string::npos);
    EXPECT_NE(c1.find("AS G01  2020  6 25 23 59 30.000000  1    1.000000000000e-06\r\n"), std::string::npos) << c1;
    EXPECT_EQ(slurp(out + "/res_2020177"), "TIM 2020 06 25 23 59 30  59025 86370.0     0.800\n");

    // 00:00:00 of the next day: new files before that epoch's records; a
    // clock with 7 observations and a Z coordinate without rows.
    clk.nuse = 7;
    f.m_pamts[2].nuse = 0;
    output(f, 59026, 0.0);
    EXPECT_EQ(KvContainer::getv("SRIF_OUTPUT"), "178");
    EXPECT_EQ(slurp(day1), line) << "the old day's file is left as it was";
    const std::string pos2 = slurp(out + "/pos_2020178");
    // rfind with start position 0 can match only at the beginning, so this is a prefix test: the
    // new file opens with the midnight record.
    EXPECT_EQ(pos2.rfind(" 2020  6 26  0  0  0.0  AAAA", 0), 0u) << pos2;
    EXPECT_NE(pos2.find("    0.000    0.000    0.000        0.000        0.000        0.000 "), std::string::npos)
        << pos2;
    const std::string c2 = slurp(out + "/clk_2020178");
    EXPECT_NE(c2.find("END OF HEADER"), std::string::npos) << "a new file with its header";
    EXPECT_EQ(c2.find("AS G01"), std::string::npos) << "seven observations are not enough";
    clk.nuse = 8;
    output(f, 59026, 59.6);
    EXPECT_NE(slurp(out + "/res_2020178").find("TIM 2020 06 26 00 00 60  59026    59.6"), std::string::npos);
    // One record from two epochs: midnight had 7 observations and was left out, this epoch has 8
    // and was written.
    EXPECT_EQ(count(slurp(out + "/clk_2020178"), "AS G01"), 1);
}

// A run 36 km off with a sigma of 381 km: every field still stands apart
// (once "2.02381191.831"); an epoch without an estimate writes no record.
TEST_F(OutputTest, WideValuesStandApartAndEpochsWithoutEstimateWriteNothing) {
    SrifFilter f({station("AAAA")}, 30.0);
    start(f);
    for (int c = 0; c < 3; c++) f.m_pamts[c].xest = f.m_stations[0].xyz_ref[c] + 36000.0 * (c + 1);
    f.m_pamts[2].nuse = 1;
    f.m_stations[0].sat[0].omc[4] = 1.0;
    f.m_stations[0].dop[1] = 2.02;
    f.m_sig0 = 381191.831;
    f.m_soltype = 2;
    output(f, 59025, 0.0);
    const std::string pos = slurp(out + "/pos_2020177");
    std::istringstream words(pos);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    // Splitting at blanks would join two fields that touch, so the count drops below 28 if any
    // column overflows into its neighbour. Words 0 to 5 are the date and time, 6 the station, 7 to
    // 9 the coordinates and 13 to 15 the offsets.
    ASSERT_EQ(w.size(), 28u) << pos;
    EXPECT_EQ(w[7], "3618104.764");
    EXPECT_EQ(w[13], "3600000.000") << "east in centimetres";
    EXPECT_EQ(w[23], "2.02");
    EXPECT_EQ(w[24], "381191.831");
    const std::string res = slurp(out + "/res_2020177");
    // Solution type 0 stands for an epoch without an estimate. Both files must stay identical to
    // the copies read before this call.
    f.m_soltype = 0;
    output(f, 59025, 30.0);
    EXPECT_EQ(slurp(out + "/pos_2020177"), pos);
    EXPECT_EQ(slurp(out + "/res_2020177"), res);
}

// With smoothing on, the position, residual and clock files of the day get the suffix "_forward",
// while the products keep their plain names. Those carry GPS week and weekday: MJD 59025 is 14781
// days after the GPS epoch, that is week 2111, day 4.
TEST_F(OutputTest, SmoothedRunsMarkTheDailyFilesOnly) {
    Deploy& d = deploy();
    d.sw_smooth = true;
    d.sw_orbclksav = true;
    d.orbclksav_intv = 300;
    SrifFilter f({station("AAAA")}, 30.0);
    start(f);
    output(f, 59025, 0.0);
    EXPECT_TRUE(std::filesystem::exists(out + "/pos_2020177_forward"));
    EXPECT_TRUE(std::filesystem::exists(out + "/res_2020177_forward"));
    EXPECT_TRUE(std::filesystem::exists(out + "/clk_2020177_forward"));
    EXPECT_TRUE(std::filesystem::exists(out + "/fmr21114.sp3"));
    EXPECT_TRUE(std::filesystem::exists(out + "/fmr21114.clk"));
}

// Two station filters write one product file: each epoch once, on the
// product interval only; the engine's SP3 and clock readers take it back.
TEST_F(OutputTest, ProductsOncePerEpochReadBackByTheEngine) {
    Deploy& d = deploy();
    d.sw_orbclksav = true;
    d.orbclksav_intv = 300;
    // Both filters hold a pointer to this one object. It is declared before them and so outlives
    // them.
    CircleOrbit orbit;
    SrifFilter a({station("AAAA")}, 30.0), b({station("BBBB")}, 30.0);
    for (SrifFilter* f : {&a, &b}) {
        start(*f);
        f->m_orbAdapters.push_back(&orbit);
    }
    // Clock in seconds: a separate offset per satellite, so that mixed-up satellites would show,
    // plus a drift of 1e-9 s per second, so that a value taken at the wrong time would show as
    // well.
    auto clock = [](int k, double sod) { return 1.0e-4 * (k + 1) + 1.0e-9 * sod; };
    for (double sod = 0.0; sod < 86400.0; sod += 30.0) {
        for (int k = 0; k < 3; k++) d.satellites[k].clk = clock(k, sod);
        // Both filters are run at all 2880 epochs of the day. Of these, 86400 / 300 = 288 lie on
        // the product grid, and the counts below would double if the second filter repeated an
        // epoch.
        output(a, 59025, sod);
        output(b, 59025, sod);
    }
    const std::string sp3 = slurp(out + "/fmr21114.sp3");
    EXPECT_EQ(sp3.rfind("#dP2020  6 25  0  0  0.00000000      96", 0), 0u);
    EXPECT_EQ(count(sp3, "\n*  "), 288);
    EXPECT_EQ(count(sp3, "\nPG01"), 288);
    EXPECT_EQ(count(sp3, "999999.999999\n"), 3 * 288) << "the SP3 value of a clock not given";
    EXPECT_EQ(count(sp3, "*   2020  6 25  0  0 30.00000000"), 0) << "30 s is not on the 300 s grid";
    const std::string clk = slurp(out + "/fmr21114.clk");
    EXPECT_EQ(count(clk, "AS G02 "), 288);
    EXPECT_NE(clk.find("   300.00"), std::string::npos);

    // Back through the readers under the engine's product names.
    const std::string ext = dir.str() + "/external";
    std::filesystem::create_directory(ext);
    std::filesystem::copy_file(out + "/fmr21114.sp3", ext + "/tqz21114.sp3");
    std::filesystem::copy_file(out + "/fmr21114.clk", ext + "/tqz21114.clk");
    std::snprintf(d.externaldir, sizeof(d.externaldir), "%s", ext.c_str());
    Sp3OrbReader orbr;
    Sp3OrbitAdapter orbs;
    Sp3ClkReader clkr;
    Sp3ClkAdapter clks;
    // The readers hand their data to the attached adapters, and the checks below query the
    // adapters, not the readers.
    orbr.v_addOrbclkAdapter(&orbs);
    clkr.v_addOrbclkAdapter(&clks);
    testing::internal::CaptureStdout();
    orbr.v_openRnxEph("59025:43200");
    clkr.v_openRnxEph("59025:43200");
    testing::internal::GetCapturedStdout();
    // 3600 s falls on a product epoch, while 43215 s and 80000 s lie 15 s and 200 s after one, so
    // interpolation between the records is tested too.
    for (double sod : {3600.0, 43215.0, 80000.0})
        for (int k = 0; k < 3; k++) {
            double pv[6] = {0}, want[3], c = 0.0;
            ASSERT_EQ(orbs.v_readOrbit(d.cprn[k].c_str(), 59025, sod, pv), 1) << sod;
            CircleOrbit::at(d.cprn[k].c_str(), 59025, sod, want);
            for (int i = 0; i < 3; i++) EXPECT_NEAR(pv[i], want[i], 0.01) << d.cprn[k] << " " << sod;
            // within 30 s after a clock sample
            const double t = 300.0 * std::floor(sod / 300.0) + 20.0;
            ASSERT_EQ(clks.v_readClk(d.cprn[k].c_str(), 59025, t, &c), 1) << t;
            // In 20 s the clock drifts by 2e-8 s, far above the tolerance, so simply returning the
            // last sample would fail.
            EXPECT_NEAR(c, clock(k, t), 1e-13) << d.cprn[k] << " " << t;
        }
}

// Raw-observation filters compare their wide-lane estimates with the
// smoothed Melbourne-Wuebbena values against the highest satellite.
TEST_F(OutputTest, RawFiltersCompareWideLanesAtTheEndOfTheEpoch) {
    Deploy& d = deploy();
    std::snprintf(d.obscomb, sizeof(d.obscomb), "RAW");
    d.amb_wl.comb[0][0] = 0;
    d.amb_wl.comb[0][1] = 1;
    SrifFilter f({station("AAAA")}, 30.0);
    start(f);
    f.m_mjd = 59025;
    f.m_sod = 600.0;
    // Owns the parameters that the filter's slots merely point to. It is declared after f and
    // destroyed before it, so the slots have to be cleared before the test ends.
    std::vector<std::unique_ptr<SrifPamt>> keep;
    // Rows are satellites, columns the two frequencies of the wide lane. The loop stops at two
    // satellites, so the third row is never used and G03 has no ambiguities.
    const double amb[3][2] = {{10.0, 7.0}, {20.5, 15.0}, {0.0, 0.0}};
    for (int k = 0; k < 2; k++)
        for (int q = 0; q < 2; q++) {
            keep.push_back(std::make_unique<SrifPamt>());
            SrifPamt* p = keep.back().get();
            p->xest = amb[k][q];
            p->tspan0 = 59025.0;
            p->tspan1 = 59025.0 + 600.0 / 86400.0;
            // Each satellite has five consecutive slots, one per frequency: G02 on its second
            // frequency sits in slot 1 * 5 + 1 = 6.
            f.m_pamtslot[k * 5 + q] = p;
        }
    f.m_stations[0].sat[0].azel[1] = 0.5;
    f.m_stations[0].sat[1].azel[1] = 0.9;  // the reference
    f.m_stations[0].sat[2].azel[1] = 1.2;  // higher, but without ambiguities
    auto hmw = std::make_unique<HMWfilter>("AAAA", "wl", d.amb_wl);
    // The smoothed value is the weighted sum over the weights plus the reference value: 4 / 2 + 1
    // = 3 for G01 and 1 / 1 = 1 for G02.
    hmw->m_ambs["G01"].m_sumWd = 4.0;
    hmw->m_ambs["G01"].m_sumW = 2.0;
    hmw->m_ambs["G01"].m_ref = 1.0;
    hmw->m_ambs["G02"].m_sumWd = 1.0;
    hmw->m_ambs["G02"].m_sumW = 1.0;
    f.m_hmw["wl"]["AAAA"] = std::move(hmw);
    const fs::path cwd = fs::current_path();
    // The working directory belongs to the whole process. It is moved so that files opened by a
    // relative name land in the test's directory, and restored before the checks.
    fs::current_path(dir.str());
    testing::internal::CaptureStdout();
    f.v_onEpochFinish();
    const std::string text = testing::internal::GetCapturedStdout();
    fs::current_path(cwd);
    for (int i = 0; i < 160 * 5; i++) f.m_pamtslot[i] = nullptr;  // the slots do not own them
    EXPECT_TRUE(Logtrace::s_defaultlogger.m_lexist("xif_log"));
    // This channel is closed by hand because TearDown finds only channels whose names are values
    // in the key-value store.
    Logtrace::s_defaultlogger.m_closeLog("xif_log");
    // G01: (10 - 7) - (20.5 - 15) = -2.5; (4 / 2 + 1) - 1 = 2
    EXPECT_NE(text.find("[59025    600.0] G01   -2.5000(est)     2.0000(mw smooth)     28.65(elev) 000600"),
              std::string::npos)
        << text;
    // The reference satellite is listed as well; differenced against itself, it gives zero in both
    // columns.
    EXPECT_NE(text.find("] G02    0.0000(est)     0.0000(mw smooth)"), std::string::npos) << text;
    EXPECT_EQ(text.find("] G03 "), std::string::npos) << text;
}

}  // namespace
