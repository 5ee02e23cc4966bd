// The real ESBC day through bench/ppp-day.sh with one input changed as users
// meet them: a header position hundreds of metres off, a cutoff that leaves
// few epochs, the day's orbit file ending before the observations. Each run
// says what became of the day's epochs; none ends with status 0 and a
// position metres off or half the day gone without a word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "test_services.h"

namespace fs = std::filesystem;

namespace {

const std::string kObs = "ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz";
const std::string kSp3 = "GRG0MGXFIN_20201770000_01D_15M_ORB.SP3.gz";
// ITRF2014 at the epoch of the day (the data set's README).
const double kRef[3] = {3582104.764, 532590.179, 5232755.137};

// The day's folder with one file replaced by text (under the name given).
void day_with(const std::string& data, const std::string& dir, const std::string& replaced, const std::string& name,
              const std::string& text) {
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(data))
        if (e.path().filename() != replaced) fs::create_symlink(e.path(), dir + "/" + e.path().filename().string());
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
}

// The header's APPROX POSITION XYZ moved by dx metres in X.
std::string moved_header(std::string obs, double dx) {
    const size_t at = obs.find("APPROX POSITION XYZ");
    const size_t line = obs.rfind('\n', at) + 1;
    char x[16];
    std::snprintf(x, sizeof x, "%14.4f", std::atof(obs.substr(line, 14).c_str()) + dx);
    return obs.replace(line, 14, x);
}

// The header's APPROX POSITION XYZ written as the given text (three fields).
std::string header_at(std::string obs, double x, double y, double z) {
    const size_t at = obs.find("APPROX POSITION XYZ");
    const size_t line = obs.rfind('\n', at) + 1;
    char xyz[64];
    std::snprintf(xyz, sizeof xyz, "%14.4f%14.4f%14.4f", x, y, z);
    return obs.replace(line, 42, xyz);
}

double error_mm(const std::string& out) {
    double x[3];
    const size_t at = out.find("final XYZ: ");
    if (at == std::string::npos || std::sscanf(out.c_str() + at, "final XYZ: %lf %lf %lf", &x[0], &x[1], &x[2]) != 3)
        return 1e12;
    return 1e3 * std::sqrt(std::pow(x[0] - kRef[0], 2) + std::pow(x[1] - kRef[1], 2) + std::pow(x[2] - kRef[2], 2));
}

TEST(FelmarRealDayEpochs, FarPriorFewEpochsAndEarlyOrbitEndAreSaid) {
    const std::string data = testsupport::SharedData("esbc2020177"), models = testsupport::SharedData("models");
    REQUIRE_SHARED_DATA(data + "/" + kObs, data + "/" + kSp3, models + "/de-erfa", models + "/gpt2w-1deg");
    testsupport::TempDir dir;
    const std::string obs = testsupport::Run("gzip -dc '" + data + "/" + kObs + "'").out;
    const std::string sp3 = testsupport::Run("gzip -dc '" + data + "/" + kSp3 + "'").out;
    ASSERT_NE(obs.find("  3582105.2910   532589.7313  5232754.8054"), std::string::npos);
    const size_t noon = sp3.find("*  2020  6 25 12  0  0.00000000");
    const size_t last = sp3.find("*  2020  6 25 11 45  0.00000000");
    ASSERT_NE(noon, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    // inside the 11:45 record: 30 satellite lines and 20 characters of the next
    size_t inside = last;
    for (int l = 0; l < 31; l++) inside = sp3.find('\n', inside) + 1;
    inside += 20;
    const std::string rnx = "ESBC00DNK_R_20201770000_01D_30S_MO.rnx", orb = "GRG0MGXFIN_20201770000_01D_15M_ORB.SP3";
    day_with(data, dir.str() + "/x200", kObs, rnx, moved_header(obs, 200.0));
    day_with(data, dir.str() + "/x500", kObs, rnx, moved_header(obs, 500.0));
    // priors the code solution contradicts, however far: each replaced by
    // it and leaving no trace (kilometres for metres, 1 1 1 and 0 0 0 ended
    // with NaN or "none could be estimated"; the far side of the earth and
    // 180 degrees of longitude moved the result by 1.27 m and 17 mm)
    const double ax = 3582105.2910, ay = 532589.7313, az = 5232754.8054;
    day_with(data, dir.str() + "/km", kObs, rnx, header_at(obs, ax / 1000, ay / 1000, az / 1000));
    day_with(data, dir.str() + "/one", kObs, rnx, header_at(obs, 1, 1, 1));
    day_with(data, dir.str() + "/zero", kObs, rnx, header_at(obs, 0, 0, 0));
    day_with(data, dir.str() + "/half", kObs, rnx, header_at(obs, ax / 2, ay / 2, az / 2));
    day_with(data, dir.str() + "/far", kObs, rnx, header_at(obs, -ax, -ay, -az));
    day_with(data, dir.str() + "/lon180", kObs, rnx, header_at(obs, -ax, -ay, az));
    day_with(data, dir.str() + "/sp3noon", kSp3, orb, sp3.substr(0, noon));
    day_with(data, dir.str() + "/sp3inside", kSp3, orb, sp3.substr(0, inside));

    // Orbits that end early: the epochs left without one are counted and the
    // file named, or (a reader that refuses the cut) the run ends naming it.
    const std::string orbit_end = "epochs with observations had no satellite orbit from the orbit source: not "
                                  "estimated: $RUN/external/tqz21114.sp3, whose records end at 2020-06-25 11:45:00";
    struct Case {
        const char* name;
        const char* folder;  // the changed day, empty for the intact one
        const char* env;
        int status;
        std::vector<std::string> said;  // in the script's output or felmar.out; $RUN the run folder
        double max_mm;                  // the final position's error, 0: none checked
    } cases[] = {
        {"intact", "", "", 0, {"]:station ESBC: 2766 of 2880 epochs read estimated (29 without satellite orbits"}, 10},
        // once status 0 and 2.53 m off from 6 epochs
        {"header_x200", "x200", "", 0,
         {"]:station ESBC: a-priori position 3582305.291 532589.731 5232754.805 is 199.7 m from the code solution "
          "of its first epoch 2020-06-25/00:05:30",
          "]:station ESBC: 2755 of 2880 epochs read estimated"},
         10},
        // once status 1, "none could be estimated"
        {"header_x500", "x500", "", 0,
         {"]:station ESBC: a-priori position 3582605.291 532589.731 5232754.805 is 499.7 m from the code solution"},
         10},
        // fixed coordinates are the user's: not replaced, the run ends
        {"fixed_x200", "x200", "MODE=F", 1,
         {"felmar: station ESBC: its fixed a-priori position 3582305.291 532589.731 5232754.805 is 199.7 m from the "
          "code solution of its observations at 2020-06-25/00:05:30"},
         0},
        // the epochs before the replacement: once counted as "fewer than 5 satellites"
        {"header_km", "km", "", 0,
         {"]:station ESBC: a-priori position 3582.105 532.590 5232.755 is 6357353.6 m from the code solution",
          " before the code solution that replaced its a-priori position"},
         10},
        {"header_1_1_1", "one", "", 0, {"]:station ESBC: a-priori position 1.000 1.000 1.000 is "}, 10},
        {"header_0_0_0", "zero", "", 0, {"]:station ESBC: a-priori position 0.000 0.000 0.000 is "}, 10},
        {"header_half_radius", "half", "", 0, {"]:station ESBC: a-priori position 1791052.6"}, 10},
        {"header_far_side", "far", "", 0,
         {"]:station ESBC: a-priori position -3582105.291 -532589.731 -5232754.805",
          " before the code solution that replaced its a-priori position"},
         10},
        {"header_lon180", "lon180", "", 0, {"]:station ESBC: a-priori position -3582105.291 -532589.731 5232754.805"},
         10},
        // once status 0 from 59 epochs, 0.34 m off
        {"cutoff45", "", "CUTOFF=45", 1,
         {"felmar: station ESBC: only 59 of its 2851 epochs with observations, orbits and clocks were estimated "
          "(a-priori position 3582105.291 532589.731 5232754.805, formal error 0.338 m): under a tenth"},
         0},
        // once status 0 with a warning, 68 mm off: under half of the epochs
        // and a formal error beyond 2 cm is no result
        {"cutoff35", "", "CUTOFF=35", 1,
         {"felmar: station ESBC: only 383 of its 2851 epochs with observations, orbits and clocks were estimated "
          "(a-priori position 3582105.291 532589.731 5232754.805, formal error 0.026 m): under half, and their "
          "formal error is beyond 0.02 m: no result"},
         0},
        {"cutoff30", "", "CUTOFF=30", 0,
         {"felmar: warning: station ESBC: only 564 of its 2851 epochs with observations, orbits and clocks were "
          "estimated"},
         50},
        // once status 0, the day ending at 11:39:30 without a word
        {"sp3_cut_noon", "sp3noon", "", -1, {orbit_end}, 10},
        {"sp3_cut_inside_record", "sp3inside", "", -1, {orbit_end}, 10},
    };
    // each row a whole day's script; four run at once, each in its own folder
    struct Ran {
        testsupport::RunResult r;
        std::string all;
    };
    auto day = [&](const Case& c) {
        const std::string out = dir.str() + "/out-" + c.name;
        Ran d;
        d.r = testsupport::Run(std::string(c.env) + " FELMAR='" + FELMAR_BIN + "' MODELSDIR='" + models +
                               "' '" PROJECT_SOURCE_ROOT "/bench/ppp-day.sh' '" +
                               (*c.folder ? dir.str() + "/" + c.folder : data) + "' '" + out + "' 2>&1");
        d.all = d.r.out + fixture::slurp(out + "/felmar.out");
        testsupport::RemoveTree(out);  // a day's run folder is large
        return d;
    };
    const size_t n = sizeof(cases) / sizeof(cases[0]);
    std::vector<Ran> ran(n);
    for (size_t first = 0; first < n; first += 4) {
        std::vector<std::future<Ran>> batch;
        for (size_t i = first; i < std::min(n, first + 4); ++i)
            batch.push_back(std::async(std::launch::async, day, std::cref(cases[i])));
        for (size_t i = first; i < std::min(n, first + 4); ++i) ran[i] = batch[i - first].get();
    }
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string run = dir.str() + "/out-" + c.name + "/run";
        const testsupport::RunResult& r = ran[i].r;
        const std::string& all = ran[i].all;
        const std::string tail = all.substr(all.size() > 3000 ? all.size() - 3000 : 0);
        if (c.status < 0 && r.status != 0) {
            // refused at the start: the cut file is named
            EXPECT_NE(all.find("tqz21114.sp3"), std::string::npos) << tail;
            continue;
        }
        EXPECT_EQ(r.status, c.status < 0 ? 0 : c.status) << tail;
        for (std::string s : c.said) {
            for (size_t p; (p = s.find("$RUN")) != std::string::npos;) s.replace(p, 4, run);
            EXPECT_NE(all.find(s), std::string::npos) << "want: " << s << "\ngot: " << tail;
        }
        if (c.max_mm > 0) {
            EXPECT_LT(error_mm(r.out), c.max_mm) << tail;
        }
    }
}

}  // namespace
