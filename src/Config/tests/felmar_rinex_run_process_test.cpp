// The built program in post-processing on a station's RINEX files: the
// inputs read every epoch of the grid and their quality control runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "config_fixture.h"
#include "test_services.h"

namespace {

std::string line60(const std::string& body, const std::string& label) {
    std::string l = body;
    l.resize(60, ' ');
    return l + label + "\n";
}

std::string fields(const std::vector<double>& v) {
    std::string out;
    char b[32];
    for (double x : v) {
        if (x == 0.0) {
            out += std::string(16, ' ');
            continue;
        }
        std::snprintf(b, sizeof(b), "%14.3f  ", x);
        out += b;
    }
    return out;
}

// Epochs 30 s apart (three by default) of G01, E11 and C20.
// the antenna's height of the fixture's station table (its _ENU up 0.1 m)
const char* const kDelta = "        0.1000        0.0000        0.0000";

std::string rinex3(int epochs = 3) {
    std::string h = line60("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
                    line60(kDelta, "ANTENNA: DELTA H/E/N") +
                    line60("G    6 C1C L1C C2W L2W C5Q L5Q", "SYS / # / OBS TYPES") +
                    line60("E    4 C1C L1C C5Q L5Q", "SYS / # / OBS TYPES") +
                    line60("C    4 C2I L2I C6I L6I", "SYS / # / OBS TYPES") + line60("", "END OF HEADER");
    for (int k = 0; k < epochs; k++) {
        char ep[64];
        std::snprintf(ep, sizeof(ep), "> 2023 01 01 00 %02d %10.7f  0  3\n", k / 2, 30.0 * (k % 2));
        double r = 2.1e7 + 100.0 * k;
        h += ep;
        h += "G01" + fields({r, r / 0.1903, r + 1, r / 0.2442, r + 2, r / 0.2548}) + "\n";
        h += "E11" + fields({r + 5, r / 0.1903, r + 6, r / 0.2548}) + "\n";
        h += "C20" + fields({r + 7, r / 0.1920, r + 8, r / 0.2363}) + "\n";
    }
    return h;
}

std::string rinex2(int epochs = 3) {
    std::string h = line60("     2.11           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
                    line60(kDelta, "ANTENNA: DELTA H/E/N") +
                    line60("     4    C1    L1    P2    L2", "# / TYPES OF OBSERV") + line60("", "END OF HEADER");
    for (int k = 0; k < epochs; k++) {
        char ep[64];
        std::snprintf(ep, sizeof(ep), " 23  1  1  0 %2d %10.7f  0  1G01\n", k / 2, 30.0 * (k % 2));
        double r = 2.1e7 + 100.0 * k;
        h += ep + fields({r, r / 0.1903, r + 1, r / 0.2442}) + "\n";
    }
    return h;
}

testsupport::RunResult run(fixture::Config& fx, const char* mode = "rtorb", const char* span = "120") {
    fx.cfg["common"]["time"] = std::string("2023 1 1 0 0 0 ") + span;
    std::string cfg = fx.write();
    return testsupport::Run("cd '" + fx.dir.str() + "' && '" + std::string(FELMAR_BIN) + "' -mode " + mode + " '" +
                            cfg + "' -post");
}

using fixture::count_of;

TEST(FelmarRinexRun, ReadsVersion3And2FilesOnTheGrid) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> console;
    } cases[] = {
        // files that cover the span: one that ends before it says so
        {"3.04", rinex3(4),
         {"[RNXOBS] ABCD L1 G C selected!", "[RNXOBS] ABCD L2 G W selected!", "[RNXOBS] ABCD L5 G Q selected!",
          "[RNXOBS] ABCD L1 E C selected!", "[RNXOBS] ABCD L5 E Q selected!", "[RNXOBS] ABCD L2 C I selected!",
          "[RNXOBS] ABCD L6 C I selected!"}},
        {"2.11", rinex2(4), {}},
    };
    for (auto& c : cases) {
        fixture::Config fx;
        std::ofstream(fx.at("obs/abcd0010.23o")) << c.text;
        auto r = run(fx);
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out;
        for (const auto& m : c.console) EXPECT_EQ(count_of(r.out, m), 1u) << c.name << ": " << m << "\n" << r.out;
        if (c.console.empty()) {
            EXPECT_EQ(r.out.find("selected"), std::string::npos) << r.out;
        }
        // epochs 0, 30, 60 and 90 s of the two-minute span
        EXPECT_EQ(count_of(r.out, "reading observation [59945"), 4u) << r.out;
        EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
        // the quality control saw the epochs: G01 starts with a new ambiguity
        std::string stat = testsupport::LogText(fx.at("trace/felmar.stat"));
        EXPECT_NE(stat.find("-[SLIP]-[59945      0.0] [ABCD G01 L1] reset as new ambiguity since gap"), std::string::npos)
            << c.name << "\n" << stat;
        EXPECT_EQ(stat.find("[59945     30.0] [ABCD G01 L1] reset"), std::string::npos) << c.name;
    }
}

TEST(FelmarRinexRun, MissingFileWarnsEveryEpoch) {
    fixture::Config fx;
    auto r = run(fx);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_of(r.out, "***WARNING(RnxobsFile):cant open file obs/abcd0010.23o to read!\n"), 4u) << r.out;
}

// A file cut inside its third epoch line: one warning naming the file and
// the line, the first two epochs read, nothing made of the cut line (it
// once read as an epoch at 6 s).
TEST(FelmarRinexRun, FileCutInsideAnEpochLineWarnsOnce) {
    struct Case {
        const char* name;
        std::string text;
        const char* cut;  // the third epoch line's start, cut after 20 columns
        int line;
    } cases[] = {{"3.04", rinex3(), "> 2023 01 01 00 01  0.0", 15}, {"2.11", rinex2(), " 23  1  1  0  1  0.0", 9}};
    for (auto& c : cases) {
        fixture::Config fx;
        const size_t at = c.text.find(c.cut);
        ASSERT_NE(at, std::string::npos) << c.name;
        std::ofstream(fx.at("obs/abcd0010.23o")) << c.text.substr(0, at + 20);
        auto r = run(fx);
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out;
        const std::string warn = "***WARNING(v_readEpoch):file obs/abcd0010.23o, line " + std::to_string(c.line) +
                                 ": epoch line cut short, the file ends here\n";
        EXPECT_EQ(count_of(r.out, warn), 1u) << c.name << "\n" << r.out;
        EXPECT_EQ(count_of(r.out, "WARNING"), 1u) << c.name << "\n" << r.out;
        EXPECT_EQ(count_of(r.out, "reading observation [59945"), 4u) << r.out;
    }
}

// Observations but neither orbits nor clocks of the day: a PPP run that
// writes the a-priori position would end with status 0; it says what is
// missing and fails.
TEST(FelmarRinexRun, PppWithoutTheDaysProductsFails) {
    fixture::Config fx;
    std::ofstream(fx.at("obs/abcd0010.23o")) << rinex3();
    auto r = run(fx, "ppp", "300");  // the fewest epochs a position takes
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("felmar: 3 observation epochs read but none could be estimated: missing product file "),
              std::string::npos)
        << r.out;
}

TEST(FelmarRinexRun, TooManySatellitesEndWithStatusOne) {
    fixture::Config fx;
    std::ofstream(fx.at("obs/abcd0010.23o"))
        << line60("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") + line60("", "END OF HEADER") +
               "> 2023 01 01 00 00  0.0000000  0161\n";
    auto r = run(fx);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("]:nprn = 161,MAXSAT = 160,staname = ABCD,station's satellite number is bigger than MAXSAT"),
              std::string::npos)
        << r.out;
    std::string stat = testsupport::LogText(fx.at("trace/felmar.stat"));
    EXPECT_NE(stat.find("exit by code\n"), std::string::npos) << stat;
}

}  // namespace
