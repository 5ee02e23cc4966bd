// Static float PPP of the real ESBC day (2020-177) through bench/ppp-day.sh:
// the final position against the station's reference coordinates, the
// convergence, and DIA on the same day with a slip put into one satellite's
// phases. Skips without the shared data, fails so in CI.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_services.h"

namespace {

namespace fs = std::filesystem;

const std::string kData = testsupport::SharedData("esbc2020177");
const std::string kModels = testsupport::SharedData("models");
const std::string kObs = "ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz";
// ITRF2014 at the epoch of the day (the data set's README).
const double kRef[3] = {3582104.764, 532590.179, 5232755.137};

void enu_of(const double* x, double* enu) {
    const double lat = std::atan2(kRef[2], std::hypot(kRef[0], kRef[1]) * (1 - 0.00669438));
    const double lon = std::atan2(kRef[1], kRef[0]);
    const double d[3] = {x[0] - kRef[0], x[1] - kRef[1], x[2] - kRef[2]};
    enu[0] = -std::sin(lon) * d[0] + std::cos(lon) * d[1];
    enu[1] = -std::sin(lat) * std::cos(lon) * d[0] - std::sin(lat) * std::sin(lon) * d[1] + std::cos(lat) * d[2];
    enu[2] = std::cos(lat) * std::cos(lon) * d[0] + std::cos(lat) * std::sin(lon) * d[1] + std::sin(lat) * d[2];
}

struct Epoch {
    double sod;
    double xyz[3];
};

std::vector<Epoch> positions(const std::string& out) {
    std::vector<Epoch> v;
    for (const auto& e : fs::directory_iterator(out + "/run/output")) {
        if (e.path().filename().string().rfind("pos_", 0) != 0) continue;
        std::ifstream in(e.path());
        std::string line;
        while (std::getline(in, line)) {
            int y, mo, d, h, mi;
            double s;
            char name[16];
            Epoch p;
            if (std::sscanf(line.c_str(), "%d%d%d%d%d%lf%15s%lf%lf%lf", &y, &mo, &d, &h, &mi, &s, name, &p.xyz[0],
                            &p.xyz[1], &p.xyz[2]) != 10)
                continue;
            p.sod = h * 3600 + mi * 60 + s;
            v.push_back(p);
        }
    }
    return v;
}

testsupport::RunResult bench(const std::string& data, const std::string& out, const std::string& extra) {
    return testsupport::Run("FELMAR='" + std::string(FELMAR_BIN) + "' MODELSDIR='" + kModels + "' EXTRA='" + extra +
                            "' '" PROJECT_SOURCE_ROOT "/bench/ppp-day.sh' '" + data + "' '" + out + "' 2>&1");
}

// The day's observations with one narrow-lane cycle (1 cycle on L1 and on
// L2) added to G29 from 08:37 on.
void write_slipped(const std::string& dir) {
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(kData))
        if (e.path().filename() != kObs) fs::create_symlink(e.path(), dir + "/" + e.path().filename().string());
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(popen(("gzip -dc '" + kData + "/" + kObs + "'").c_str(), "r"),
                                                       pclose);
    std::ofstream out(dir + "/ESBC00DNK_R_20201770000_01D_30S_MO.rnx");
    ASSERT_TRUE(in && out);
    std::vector<std::string> types;
    bool header = true, gps = false;
    double sod = 0.0;
    char buf[4096];
    while (std::fgets(buf, sizeof(buf), in.get())) {
        std::string l(buf);
        if (header) {
            if (l.find("SYS / # / OBS TYPES") != std::string::npos) {
                if (l[0] != ' ') gps = l[0] == 'G';
                std::istringstream ws(l.substr(7, 52));
                std::string t;
                while (gps && ws >> t) types.push_back(t);
            }
            if (l.find("END OF HEADER") != std::string::npos) header = false;
        } else if (l[0] == '>') {
            int y, mo, d, h, mi;
            double s;
            std::sscanf(l.c_str() + 1, "%d%d%d%d%d%lf", &y, &mo, &d, &h, &mi, &s);
            sod = h * 3600 + mi * 60 + s;
        } else if (l.rfind("G29", 0) == 0 && sod >= 31020.0) {
            for (const char* code : {"L1C", "L2W"})
                for (size_t i = 0; i < types.size(); i++) {
                    if (types[i] != code) continue;
                    const size_t at = 3 + 16 * i;
                    if (l.size() < at + 14) continue;
                    const std::string f = l.substr(at, 14);
                    if (f.find_first_not_of(' ') == std::string::npos) continue;
                    char v[32];
                    std::snprintf(v, sizeof(v), "%14.3f", std::atof(f.c_str()) + 1.0);
                    l.replace(at, 14, v);
                }
        }
        out << l;
    }
}

TEST(PppDay, StaticFloatSolutionConvergesAndDiaCatchesAnInjectedSlip) {
    REQUIRE_SHARED_DATA(kData + "/" + kObs, kModels + "/de-erfa", kModels + "/gpt2w-1deg");
    ASSERT_EQ(std::system("python3 -c 'import json' >/dev/null 2>&1"), 0) << "ppp-day.sh needs python3";
    testsupport::TempDir tmp;
    const std::string out = tmp.str() + "/plain";
    auto r = bench(kData, out, "");
    ASSERT_EQ(r.status, 0) << r.out;
    double fin[3];
    const size_t at = r.out.find("final XYZ: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "final XYZ: %lf %lf %lf", &fin[0], &fin[1], &fin[2]), 3);
    EXPECT_NE(r.out.find("wall s: "), std::string::npos);
    double enu[3];
    enu_of(fin, enu);
    std::printf("final E %.4f N %.4f U %.4f m\n", enu[0], enu[1], enu[2]);
    EXPECT_LT(std::sqrt(enu[0] * enu[0] + enu[1] * enu[1] + enu[2] * enu[2]), 0.10);
    EXPECT_TRUE(fs::exists(out + "/run/output/res_2020177"));
    const std::vector<Epoch> track = positions(out);
    ASSERT_GT(track.size(), 2000u);
    for (const Epoch& e : track) {
        if (e.sod < 7200.0) continue;
        double d[3];
        enu_of(e.xyz, d);
        ASSERT_LT(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 0.10) << "settled after two hours: " << e.sod;
    }

    const std::string data = tmp.str() + "/slipped";
    write_slipped(data);
    const std::string out2 = tmp.str() + "/dia";
    r = bench(data, out2, "-dia");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string stat = testsupport::LogText(out2 + "/run/trace/felmar.stat");
    EXPECT_NE(stat.find("[ESBC G29 0 "), std::string::npos) << stat;
    EXPECT_NE(stat.find("DIA batch detecting slip"), std::string::npos);
    EXPECT_TRUE(stat.find("[DIA reset value ESBC G29 L1") != std::string::npos ||
                stat.find("[DIA hold value ESBC G29 L1") != std::string::npos);
    const std::vector<Epoch> dia = positions(out2);
    ASSERT_EQ(dia.size(), track.size());
    for (size_t i = 0; i < dia.size(); i++) {
        if (dia[i].sod < 30000.0 || dia[i].sod > 33000.0) continue;
        const double d = std::sqrt(std::pow(dia[i].xyz[0] - track[i].xyz[0], 2) +
                                   std::pow(dia[i].xyz[1] - track[i].xyz[1], 2) +
                                   std::pow(dia[i].xyz[2] - track[i].xyz[2], 2));
        EXPECT_LT(d, 0.01) << "no jump at the slip: " << dia[i].sod;
    }
}

}  // namespace

namespace {

double error_3d(const testsupport::RunResult& r) {
    double fin[3];
    const size_t at = r.out.find("final XYZ: ");
    if (at == std::string::npos ||
        std::sscanf(r.out.c_str() + at, "final XYZ: %lf %lf %lf", &fin[0], &fin[1], &fin[2]) != 3)
        return 1e9;
    double enu[3];
    enu_of(fin, enu);
    std::printf("E %.4f N %.4f U %.4f m\n", enu[0], enu[1], enu[2]);
    return std::sqrt(enu[0] * enu[0] + enu[1] * enu[1] + enu[2] * enu[2]);
}

// Variants of the day (or of another variant in from) written by
// bench/ppp-variants.py into dir.
void variant(const std::string& kind, const std::string& dir, const std::string& from = kData) {
    auto r = testsupport::Run("/usr/bin/python3 '" PROJECT_SOURCE_ROOT "/bench/ppp-variants.py' " + kind + " '" +
                              from + "' '" + dir + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
}

#define REQUIRE_DATA() REQUIRE_SHARED_DATA(kData + "/" + kObs, kModels + "/de-erfa", kModels + "/gpt2w-1deg")

}  // namespace

// Clocks thinned to their 15-min samples (epochs without a sample within
// 30 s are not used), and the same samples interpolated back to 30 s: the
// float solution and DIA stay within centimetres. DIA once took clock noise
// for slips every few minutes and froze near its first-hour position, metres
// off. "jump": the thinned day with the receiver's codes jumping by 1 ms at
// 12:05, an epoch without a clock sample: the slips found there start new
// arcs at 12:15 (once they were lost and the codes gave residuals of
// hundreds of kilometres).
TEST(PppDay, SparseClocksFloatAndDia) {
    REQUIRE_DATA();
    testsupport::TempDir tmp;
    struct Case {
        const char* kind;
        const char* extra;
        double limit;
    } cases[] = {{"thin", "", 0.030},   {"thin", "-dia", 0.030}, {"interp", "", 0.040},
                 {"interp", "-dia", 0.040}, {"jump", "", 0.030}};
    for (const char* kind : {"thin", "interp"}) variant(kind, tmp.str() + "/" + kind);
    variant("jump", tmp.str() + "/jump", tmp.str() + "/thin");
    for (const Case& c : cases) {
        const std::string out = tmp.str() + "/" + c.kind + c.extra;
        auto r = bench(tmp.str() + "/" + c.kind, out, c.extra);
        ASSERT_EQ(r.status, 0) << c.kind << c.extra << "\n" << r.out;
        EXPECT_LT(error_3d(r), c.limit) << c.kind << c.extra << "\n" << r.out;
        const std::string console = testsupport::FileText(out + "/felmar.out");
        EXPECT_EQ(console.find("refused"), std::string::npos) << c.kind << c.extra << ": kilometre residuals";
        // the epochs the clock samples leave without a clock are said, not
        // only missing from the positions: all but those at a 15-min sample,
        // or (interpolated) the half-minutes after the last sample, 23:45
        const size_t said = console.find("epochs with observations had no satellite clock");
        ASSERT_NE(said, std::string::npos) << c.kind << c.extra;
        int none = 0, all = 0;
        const size_t from = console.rfind(":", said);
        ASSERT_EQ(std::sscanf(console.c_str() + from + 1, "%d of %d", &none, &all), 2);
        EXPECT_EQ(all, 2880);
        if (std::string(c.kind) == "interp") {
            EXPECT_EQ(none, 29);
        } else {
            EXPECT_GT(none, 2500) << c.kind;
            EXPECT_LT(none, 2880);
        }
        if (std::string(c.extra) == "-dia") {
            const std::string stat = testsupport::LogText(out + "/run/trace/felmar.stat");
            size_t n = 0;
            for (size_t at = stat.find("DIA batch detecting slip"); at != std::string::npos;
                 at = stat.find("DIA batch detecting slip", at + 1))
                n++;
            EXPECT_LT(n, 300u) << c.kind << ": slips found in clock noise";
        }
    }
}

// The day as RINEX 2.11 (upper-case short name) with SP3-c orbits whose GPS
// ids carry no system letter, a few hours with GLONASS, and a day whose own
// orbit file is missing.
TEST(PppDay, OlderFormatsGlonassAndMissingProducts) {
    REQUIRE_DATA();
    testsupport::TempDir tmp;
    const std::string v2 = tmp.str() + "/rinex2";
    variant("rinex2", v2);
    ASSERT_TRUE(fs::exists(v2 + "/ESBC1770.20O"));
    auto r = bench(v2, tmp.str() + "/out2", "");
    ASSERT_EQ(r.status, 0) << r.out;
    // the satellites without a calibration of their own in the day's antenna
    // file (its README lists them) are named, the others used
    EXPECT_NE(r.out.find("30 satellites"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("left out, no calibration of their own: G06 G08 G09 G10 G18 G24 G26 G27 G30 G32 \n"),
              std::string::npos)
        << r.out;
    EXPECT_LT(error_3d(r), 0.010) << r.out;

    r = testsupport::Run("HOURS=3 SYSTEMS=GR FELMAR='" + std::string(FELMAR_BIN) + "' MODELSDIR='" + kModels +
                         "' '" PROJECT_SOURCE_ROOT "/bench/ppp-day.sh' '" + kData + "' '" + tmp.str() + "/glo' 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" R01 "), std::string::npos) << r.out;
    const std::string sat = testsupport::FileText(tmp.str() + "/glo/run/tables/satnav.txt");
    EXPECT_NE(sat.find("R02"), std::string::npos);
    EXPECT_NE(sat.find("1000.0    -4"), std::string::npos) << "R02's channel from the header\n" << sat;
    const std::string res = testsupport::FileText(tmp.str() + "/glo/run/output/res_2020177");
    size_t newarcs = 0, rows = 0;
    std::istringstream in(res);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ESBC R", 0) != 0) continue;
        rows++;
        std::istringstream w(line);
        std::vector<std::string> f;
        for (std::string x; w >> x;) f.push_back(x);
        if (f.size() > 7 && f[7] == "1") newarcs++;
    }
    EXPECT_GT(rows, 500u);
    EXPECT_LT(newarcs * 20, rows) << "GLONASS arcs are not restarted every epoch";

    const std::string gap = tmp.str() + "/nosp3";
    fs::create_directories(gap);
    for (const auto& e : fs::directory_iterator(kData))
        if (e.path().filename().string().find("20201770000_01D_15M_ORB") == std::string::npos)
            fs::create_symlink(e.path(), gap + "/" + e.path().filename().string());
    r = bench(gap, tmp.str() + "/outgap", "");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("no SP3 orbit file for 2020-06-25"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("final XYZ"), std::string::npos) << r.out;
}
