#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Config/Utils/Fatal.h"
#include "Models/UpdReader.h"
#include "Products/UpdWlsolver.h"
#include "Products/Upd_smoother.h"
#include "hmw_fixture.h"

using namespace felmar;
using namespace hmwfx;

namespace {

double wrap(double x) { return x - std::round(x); }

Upd_ambep arc(int nepoch, double value, double elev_deg, double t0 = 0.0, double t1 = 0.0) {
    Upd_ambep a;
    a.isat = 0;
    a.ista = 0;
    a.nepoch = nepoch;
    a.value = value;
    a.elevation = elev_deg * kDeg;
    a.t_first = t0;
    a.t_last = t1;
    return a;
}

// A network smoothed by the wide-lane smoother from observations that carry
// injected satellite and station delays, integers and noise; every station
// and satellite has two arcs with different integers.
struct Network {
    testsupport::TempDir dir;
    std::vector<Station> stations;
    std::vector<double> sat;                   // injected, by configured index
    std::map<std::string, double> sta;         // injected, by station
    long written = 0;

    Network(int nsta, int ngps, int ngal, std::map<std::string, Upd_ambconfig> setups, double noise = 0.02,
            unsigned seed = 11) {
        configure(ngps, ngal, dir.str());
        Deploy& d = settings_rw();
        d.mw_configs = setups;
        d.end_sod = 7200.0;
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> frac(-0.5, 0.5);
        std::uniform_int_distribution<int> integer(-20, 20);
        std::normal_distribution<double> unit(0.0, noise);
        for (int k = 0; k < nsta; k++) {
            char name[8];
            std::snprintf(name, sizeof name, "N%03d", k);
            stations.push_back(station(name, 40.0 + 0.3 * k, 116.0 + 0.2 * k));
            sta[name] = frac(rng);
        }
        for (int i = 0; i < d.nprn; i++) sat.push_back(frac(rng));
        for (int i = 0; i < d.nprn; i++) place(stations[0], i, 35.0 + 4.0 * i, 25.0 * i);
        std::map<std::string, std::unique_ptr<Rnxobs>> owned;
        std::map<std::string, Rnxobs*> inputs;
        std::map<std::string, std::vector<int>> ints;
        for (const Station& st : stations) {
            owned[st.name] = std::make_unique<Rnxobs>(st.name);
            inputs[st.name] = owned[st.name].get();
        }
        HMW_smoother sm(stations);
        sm.m_setUpdCommand(setups);
        sm.m_setupUpdAmbs();
        for (int e = 0; e < 240; e++) {
            for (const Station& st : stations) {
                Rnxobs& in = *owned[st.name];
                in.m_mjd = kMjd;
                in.m_sod = 30.0 * e;
                auto& n = ints[st.name];
                if (n.empty()) n.assign(static_cast<size_t>(d.nprn), 0);
                for (int i = 0; i < d.nprn; i++) {
                    for (int& f : in.m_slipFlag[i]) f = 0;
                    if (e == 0 || e == 120) {
                        in.m_slipFlag[i][0] = 1;
                        n[static_cast<size_t>(i)] = integer(rng);
                    }
                    observe(in, i, n[static_cast<size_t>(i)] + sat[static_cast<size_t>(i)] + sta[st.name] + unit(rng));
                }
            }
            sm.m_process(inputs);
        }
        sm.m_upd_finalize();
        written = sm.m_written;
    }
    std::string at(const std::string& f) const { return dir.str() + "/" + f; }
};

std::map<std::string, Upd_ambconfig> one(const std::string& tag = "wl") { return {{tag, setup("arcs", "upd")}}; }

}  // namespace

// Smoothed arcs of eight stations through the solver: the satellite values
// against the injected ones (up to the system's datum), the station values,
// and the block read back by the product reader with the same values.
TEST(ExtWlSolver, RecoversInjectedDelaysAndReadsBack) {
    Network net(8, 7, 5, one());
    const Deploy& d = settings();
    ASSERT_EQ(net.written, 2L * 8 * d.nprn);
    Upd_wlsolver solver(net.stations);
    testing::internal::CaptureStdout();
    const long values = solver.m_process();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(values, d.nprn);
    // the arcs merged into one ambiguity per station and satellite
    ASSERT_EQ(solver.m_ambs.size(), 8u);
    EXPECT_EQ(solver.m_ambs["N000"]["G01"].nepoch, 240);

    UpdSnxwlReader reader;
    Upd_comb back = reader.m_readUpd(net.at("upd").c_str());
    EXPECT_EQ(back.mjd, kMjd);
    for (char sys : {'G', 'E'}) {
        int ref = -1;
        for (int i = 0; i < d.nprn; i++)
            if (d.cprn[i][0] == sys && ref < 0) ref = i;
        for (int i = 0; i < d.nprn; i++) {
            if (d.cprn[i][0] != sys) continue;
            SCOPED_TRACE(d.cprn[i]);
            const double got = back.combval[i] - back.combval[ref];
            const double want = net.sat[static_cast<size_t>(i)] - net.sat[static_cast<size_t>(ref)];
            EXPECT_NEAR(wrap(got - want), 0.0, 0.02);
            if (i != ref) {
                EXPECT_GT(back.combstd[i], 0.0);
            }
            EXPECT_LT(back.combstd[i], 0.05);
        }
    }
    // station values: satellite plus station delay gives each ambiguity's
    // fraction
    std::ifstream in(net.at("upd"));
    std::string line;
    int stations = 0;
    while (std::getline(in, line)) {
        if (line.size() < 20 || line.substr(11, 1) != "G" || line[12] != ' ') continue;
        const std::string name = line.substr(15, 4);
        const double v = std::stod(line.substr(60, 21));
        const double want = net.sta[name] + net.sat[0] - back.combval[0];
        EXPECT_NEAR(wrap(v - want), 0.0, 0.02) << line;
        stations++;
    }
    EXPECT_EQ(stations, 8);
}

// The block's layout: header, combination columns on the first written
// satellite of each system, station lines, and a system without values.
TEST(ExtWlSolver, BlockLayout) {
    testsupport::TempDir dir;
    configure(3, 2, dir.str());
    Deploy& d = settings_rw();
    d.end_mjd = kMjd + 1;
    d.end_sod = 0.0;
    d.start_sod = 30.0;
    std::map<std::string, Upd_ambconfig> s = {{"a", setup("x", "blk")}, {"b", setup("y", "blk")}};
    s["b"].ion_switch = 1;
    Upd_wlsolver solver;
    solver.m_setups = s;
    Upd_sat sat;
    sat.upd[1] = 0.1234;  // G01 has no value: G02 carries the columns
    sat.sigma[1] = 0.005;
    sat.upd[2] = -0.25;
    sat.sigma[2] = 0.004;
    // Galileo without values
    std::map<std::string, Upd_sit> sit;
    sit["AB12"].upd[0] = 0.3;
    sit["AB12"].sigma[0] = 0.01;
    sit["CD34"];  // no values: no line
    solver.m_output("a", sat, sit);
    solver.m_output("b", sat, sit);
    const std::vector<std::string> l = lines_of(dir.str() + "/blk");
    ASSERT_EQ(l.size(), 12u);  // two blocks of six lines in one file
    EXPECT_EQ(l[0], "+BIAS/SOLUTION");
    EXPECT_EQ(l[1].substr(0, 26), "*BIAS SVN_ PRN STATION__ B");
    const std::string& g2 = l[2];
    EXPECT_EQ(g2.substr(0, 25), " UPD  G041 G02" + std::string(11, ' '));
    EXPECT_EQ(g2.substr(25, 29), "2023:001:00030 2023:002:00000");
    EXPECT_EQ(g2.substr(55, 4), "   c");
    EXPECT_EQ(g2.substr(60, 21), "               0.1234");
    EXPECT_EQ(g2.substr(82, 11), "     0.0050");
    ASSERT_EQ(g2.size(), 195u);
    EXPECT_EQ(g2.substr(94, 50), std::string(50 - std::strlen(kMw), ' ') + kMw);
    EXPECT_EQ(g2.substr(145), std::string(50, ' '));  // no ionosphere term in "a"
    EXPECT_EQ(l[3].size(), 93u);                       // G03: no columns
    EXPECT_EQ(l[4].substr(0, 25), " UPD  G    G   AB12      ");
    EXPECT_EQ(l[5], "-BIAS/SOLUTION");
    EXPECT_EQ(l[8].substr(145), std::string(40, ' ') + "PIF(L1,L2)");
    // the product reader takes the satellites and leaves the station lines
    UpdSnxwlReader reader;
    Upd_comb back = reader.m_readUpd((dir.str() + "/blk").c_str());
    EXPECT_DOUBLE_EQ(back.combval[1], 0.1234);
    EXPECT_DOUBLE_EQ(back.combval[2], -0.25);
    EXPECT_DOUBLE_EQ(back.combstd[2], 0.004);
    EXPECT_EQ(back.combval[3], UPD_NOVALUE);
    EXPECT_DOUBLE_EQ(back.sod, 30.0);
}

// Merging one station's arcs of one satellite.
TEST(ExtWlSolver, ArcMerging) {
    testsupport::TempDir dir;
    configure(1, 0, dir.str());
    Upd_wlsolver s;
    struct Case {
        const char* name;
        std::list<Upd_ambep> arcs;
        int valid;
        double value;
    } cases[] = {
        {"single arc kept", {arc(50, 3.37, 40, 1.0, 2.0)}, 1, 3.37},
        // the heavier arc is the reference; the other moves by whole cycles
        {"integer shift", {arc(30, 5.22, 45), arc(90, 1.20, 45)}, 1, (30 * 1.22 + 90 * 1.20) / 120},
        // 0.4 from an integer: shifted but weighed 1e-6
        {"off by more than 0.3", {arc(30, 2.60, 45), arc(90, 1.20, 45)}, 1, (1e-6 * 1.6 + 0.75 * 1.20) / (1e-6 + 0.75)},
        // below 30 degrees an arc weighs 2 sin(el) times its epoch share
        {"low arc", {arc(60, 0.10, 20), arc(60, 0.30, 60)}, 1,
         (0.5 * 2 * std::sin(20 * kDeg) * 0.10 + 0.5 * 0.30) / (0.5 * 2 * std::sin(20 * kDeg) + 0.5)},
        {"no epochs", {arc(0, 0.1, 45), arc(0, 0.2, 45)}, 0, 0.0},
        {"no arc", {}, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Upd_ambep m = s.m_getsmoothAmbs(c.arcs);
        EXPECT_EQ(m.valid, c.valid);
        if (!c.valid) continue;
        EXPECT_NEAR(m.value, c.value, 1e-9);
    }
    Upd_ambep one = s.m_getsmoothAmbs({arc(50, 3.37, 40, 1.0, 2.0)});
    EXPECT_EQ(one.nepoch, 50);
    EXPECT_NEAR(one.elevation, 40 * kDeg, 1e-12);
    EXPECT_DOUBLE_EQ(one.t_first, 1.0);
    EXPECT_DOUBLE_EQ(one.t_last, 2.0);
    Upd_ambep two = s.m_getsmoothAmbs({arc(10, 0.0, 20, 5.0, 6.0), arc(10, 0.0, 40, 3.0, 5.5)});
    EXPECT_DOUBLE_EQ(two.t_first, 3.0);
    EXPECT_DOUBLE_EQ(two.t_last, 6.0);
    EXPECT_NEAR(two.elevation, 30 * kDeg, 1e-12);
}

// Reading the ambiguity file, and the arcs that cover one epoch.
TEST(ExtWlSolver, AmbiguityFileAndEpochArcs) {
    testsupport::TempDir dir;
    configure(2, 0, dir.str());
    const std::string path = dir.str() + "/arcs";
    std::ofstream(path) << " AAAA  G01 G wl     120           1.250    59945.0000000000    59945.5000000000    "
                           "45.00     12.00h\n"
                           "\n   \n"
                           " AAAA  G01 G wl      60           1.300    59945.5000000000    59946.0000000000    "
                           "30.00     12.00h\n"
                           " AAAA  G02 G wl      60\n"  // short: skipped
                           " AAAA  G09 G wl      60           0.300    59945.0000000000    59946.0000000000    "
                           "30.00     24.00h\n"  // not configured
                           " ZZZZ  G01 G wl      60           0.300    59945.0000000000    59946.0000000000    "
                           "30.00     24.00h\n"  // station not in the run
                           " AAAA  G02 G wl      60             nan    59945.0000000000    59946.0000000000    "
                           "30.00     24.00h\n"  // no value: skipped
                           " AAAA  G02 G wl      -5           0.300    59945.0000000000    59946.0000000000    "
                           "30.00     24.00h\n";  // no epoch count: skipped
    Upd_wlsolver s({station("AAAA"), station("BBBB")});
    testing::internal::CaptureStdout();
    s.m_readAmbFile(path.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.m_skippedLines, 3);
    EXPECT_NE(out.find("line 5 does not hold the nine fields of an arc, skipped"), std::string::npos) << out;
    ASSERT_EQ(s.m_arcs.size(), 1u);
    const std::list<Upd_ambep>& a = s.m_arcs["AAAA"];
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a.front().nepoch, 120);
    EXPECT_EQ(a.front().ista, 0);
    EXPECT_NEAR(a.front().elevation, 45 * kDeg, 1e-12);
    EXPECT_EQ(a.back().isat, -1);
    // arcs never used by the merge
    EXPECT_EQ(s.m_alignAmbs(s.m_arcs)["AAAA"].size(), 1u);
    struct Case {
        double sod;
        double value;  // 0: none
    } cases[] = {{0.0, 0.0}, {3600.0, 1.25}, {43200.0, 0.0}, {50000.0, 1.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sod);
        UpdAmbMap m = s.m_getEpochAmb(kMjd, c.sod, s.m_arcs);
        ASSERT_EQ(m.size(), 1u);
        auto it = m["AAAA"].find("G01");
        EXPECT_EQ(it != m["AAAA"].end(), c.value != 0.0);
        if (it != m["AAAA"].end()) {
            EXPECT_DOUBLE_EQ(it->second.value, c.value);
        }
    }
    // a file that is not there ends the run
    ScopedFatalThrow fatal;
    testing::internal::CaptureStdout();
    EXPECT_THROW(s.m_readAmbFile((dir.str() + "/none").c_str()), FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "[m_readAmbFile,19]:file = " + dir.str() + "/none,can't open file to read!"),
              std::string::npos);
}

// The adjustment of one system: misfits left out, stations without values,
// and a normal matrix that cannot be inverted.
TEST(ExtWlSolver, SystemAdjustment) {
    testsupport::TempDir dir;
    configure(4, 0, dir.str());
    const std::vector<std::string> names = {"A", "B", "C"};
    auto amb_of = [](int ista, int isat, double v) {
        Upd_ambep a;
        a.ista = ista;
        a.isat = isat;
        a.value = v;
        return a;
    };
    {
        Upd_sat sat;
        sat.upd[0] = 0.0;
        sat.upd[1] = 0.2;
        sat.upd[2] = -0.1;  // G04 has no first value
        std::map<std::string, Upd_sit> sit;
        sit["A"].upd[0] = 0.1;
        sit["B"].upd[0] = -0.3;
        UpdAmbMap amb;
        // small misclosures of 0.01 cycles, one of 0.45
        amb["A"]["G01"] = amb_of(0, 0, 3.11);
        amb["A"]["G02"] = amb_of(0, 1, 7.31);
        amb["A"]["G03"] = amb_of(0, 2, 1.0 + 0.01);
        amb["B"]["G01"] = amb_of(1, 0, -0.3 + 2);
        amb["B"]["G02"] = amb_of(1, 1, -0.1 + 0.45);
        amb["B"]["G03"] = amb_of(1, 2, -0.4 - 5);
        amb["A"]["G04"] = amb_of(0, 3, 0.5);
        amb["C"]["G01"] = amb_of(2, 0, 0.2);  // C has no first value: skipped
        testing::internal::CaptureStdout();
        Upd_wlsolver::m_extractUpd('G', names, sat, sit, amb);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("res for B G02: 0.45"), std::string::npos) << out;
        EXPECT_EQ(sat.upd[3], UPD_NOVALUE);
        EXPECT_EQ(sit["C"].upd[0], UPD_NOVALUE);
        // every used ambiguity now fits its satellite and station values
        for (auto& [sta, m] : amb)
            for (auto& [id, a] : m) {
                if (sta == "C" || id == "G04" || (sta == "B" && id == "G02")) continue;
                EXPECT_NEAR(wrap(a.value - sat.upd[a.isat] - sit[sta].upd[0]), 0.0, 0.011) << sta << id;
            }
        EXPECT_GT(sat.sigma[0], 0.0);
        EXPECT_GT(sit["A"].sigma[0], 0.0);
    }
    {
        // G04 seen by station C only, which sees nothing else: that part of
        // the network has no datum
        Upd_sat sat;
        sat.upd[0] = 0.0;
        sat.upd[3] = 0.4;
        std::map<std::string, Upd_sit> sit;
        sit["A"].upd[0] = 0.1;
        sit["C"].upd[0] = 0.0;
        UpdAmbMap amb;
        amb["A"]["G01"] = amb_of(0, 0, 0.12);
        amb["C"]["G04"] = amb_of(2, 3, 0.42);
        testing::internal::CaptureStdout();
        Upd_wlsolver::m_extractUpd('G', names, sat, sit, amb);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("singular normal matrix, the first values are kept"), std::string::npos) << out;
        EXPECT_DOUBLE_EQ(sat.upd[0], 0.0);
        EXPECT_DOUBLE_EQ(sat.upd[3], 0.4);
        EXPECT_DOUBLE_EQ(sit["A"].upd[0], 0.1);
    }
}

// The epoch-wise solution over a whole day at 30 s: 2880 epochs, each with
// one line per satellite that has a value.
TEST(ExtWlSolver, EpochWiseSolutionOverADay) {
    Network net(6, 3, 0, one());
    Deploy& d = settings_rw();
    d.start_sod = 0.0;
    d.end_mjd = kMjd + 1;
    d.end_sod = 0.0;
    // arcs that cover the whole day
    std::ofstream out(net.at("arcs"));
    for (size_t k = 0; k < net.stations.size(); k++)
        for (int i = 0; i < d.nprn; i++) {
            char line[256];
            std::snprintf(line, sizeof line, " %s  %s G wl%8d%16.3lf%20.10lf%20.10lf%9.2lf%9.2lfh\n",
                          net.stations[k].name.c_str(), d.cprn[i].c_str(), 2880,
                          net.sat[static_cast<size_t>(i)] + net.sta[net.stations[k].name] + 3, kMjd - 0.5, kMjd + 1.5,
                          45.0, 48.0);
            out << line;
        }
    out.close();
    Upd_wlsolver solver(net.stations);
    testing::internal::CaptureStdout();
    const long epochs = solver.m_process_epoch();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(epochs, 2880);
    const std::vector<std::string> l = lines_of(net.at("upd"));
    ASSERT_EQ(l.size(), 2880u * 3);
    EXPECT_EQ(l[0].substr(0, 26), "59945     0.0 G01 L1-L2   ");
    EXPECT_EQ(l.back().substr(0, 22), "59945 86370.0 G03 L1-L");
    EXPECT_EQ(d.cur_mjd, kMjd + 1);
    EXPECT_DOUBLE_EQ(d.cur_sod, 0.0);
}
