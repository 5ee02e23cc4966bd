// Whole runs of the program in scratch folders: golden outputs, edge cases,
// and the missing station file.
#include "test_services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

testsupport::RunResult RunIn(const testsupport::TempDir& dir) {
    return testsupport::Run("cd '" + dir.str() + "' && '" TRILATTICE_BIN "'");
}

const char* const kOutputs[] = {"GaussXY.txt", "stationline.txt", "outtriangles.txt"};

// Each folder under tests/data holds an "xyzblhfile" and the three outputs
// expected from it, byte for byte.
TEST(TrilatticeRunTest, GoldenOutputs) {
    const char* cases[] = {"single", "three", "samecell", "blankline", "collinear",
                           "network", "halfway", "empty", "westhalf"};
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        const fs::path src = fs::path(TRILATTICE_TEST_DATA) / c;
        ASSERT_TRUE(fs::exists(src / "xyzblhfile"));
        testsupport::TempDir dir;
        fs::copy_file(src / "xyzblhfile", dir.path() / "xyzblhfile");
        auto r = RunIn(dir);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        for (const char* out : kOutputs) EXPECT_EQ(Slurp(dir.path() / out), Slurp(src / out)) << out;
        // Nothing else is written.
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
        EXPECT_EQ(files, 4u);
    }
}

// The readable properties of the small cases, checked without the golden files.
TEST(TrilatticeRunTest, EdgeCaseShapes) {
    struct Case {
        const char* input;
        const char* stationline;  // exact content
        const char* triangles;    // exact content
        int gaussLines;
    };
    const Case cases[] = {
        {"AAAA 29.7605 106.6227\n", "", "", 2},
        // three stations in three cells: triangle names follow the file order
        {"CCCC 29.9000 106.7000\nAAAA 29.7000 106.5000\nBBBB 29.8000 106.9000\n", nullptr,
         "ntriangles 1\nTriangle1: CCCC AAAA BBBB\n", 4},
        // two stations in one 100 m cell: the later name wins at that corner; the
        // repeated vertex leaves a flat triangle (counted, not written) and a
        // baseline from the cell to itself (no second name)
        {"AAAA 29.7000 106.5000\nBBBB 29.9000 106.7000\nCCCC 29.8000 106.9000\n"
         "DDDD 29.9001 106.7001\n",
         "nbaseline 4\nRECORD1: AAAA CCCC\nRECORD2: DDDD AAAA\nRECORD3: DDDD \nRECORD4: DDDD CCCC\n",
         "ntriangles 2\nTriangle1: AAAA DDDD CCCC\n", 5},
        {"", "", "", 1},
        // no trailing line feed on the last line
        {"AAAA 29.7605 106.6227", "", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        testsupport::TempDir dir;
        std::ofstream(dir.path() / "xyzblhfile", std::ios::binary) << c.input;
        auto r = RunIn(dir);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string g = Slurp(dir.path() / "GaussXY.txt");
        EXPECT_EQ(std::count(g.begin(), g.end(), '\n'), c.gaussLines);
        EXPECT_NE(g.find("Grid  "), std::string::npos);
        const std::string lines = Slurp(dir.path() / "stationline.txt");
        if (c.stationline != nullptr) {
            EXPECT_EQ(lines, c.stationline);
        } else {
            EXPECT_EQ(lines.rfind("nbaseline 3\nRECORD1: ", 0), 0u) << lines;
            EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4);
        }
        EXPECT_EQ(Slurp(dir.path() / "outtriangles.txt"), c.triangles);
    }
}

TEST(TrilatticeRunTest, GaussLineLayout) {
    testsupport::TempDir dir;
    std::ofstream(dir.path() / "xyzblhfile") << "AAAA 29.7605 106.6227\n";
    ASSERT_EQ(RunIn(dir).status, 0);
    // name, two blanks, km with six significant digits, two blanks, ..., two blanks.
    const std::string g = Slurp(dir.path() / "GaussXY.txt");
    std::istringstream is(g);
    std::string l1, l2;
    std::getline(is, l1);
    std::getline(is, l2);
    EXPECT_EQ(l1.substr(l1.size() - 2), "  ");
    EXPECT_EQ(l1.substr(0, 6), "AAAA  ");
    EXPECT_EQ(l2.substr(0, 6), "Grid  ");
    // The station is 4 m from the Grid point: the same northing, eastings within 0.01 km.
    double n1, e1, n2, e2;
    std::istringstream(l1.substr(4)) >> n1 >> e1;
    std::istringstream(l2.substr(4)) >> n2 >> e2;
    EXPECT_EQ(n1, n2);
    EXPECT_NEAR(e1, e2, 0.01);
    EXPECT_GT(n1, 3000);
    EXPECT_LT(n1, 4000);
}

TEST(TrilatticeRunTest, MissingOrUnreadableStationFile) {
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant);
        testsupport::TempDir dir;
        if (variant == 1) fs::create_directory(dir.path() / "xyzblhfile");  // not a file we can read
        auto r = RunIn(dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "读取文件失败\n");
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
        EXPECT_EQ(entries, variant == 1 ? 1u : 0u);
    }
}

TEST(TrilatticeRunTest, ReplacesOldOutputs) {
    testsupport::TempDir dir;
    std::ofstream(dir.path() / "xyzblhfile") << "AAAA 29.7605 106.6227\n";
    for (const char* out : kOutputs) std::ofstream(dir.path() / out) << "stale content\nmore\n";
    ASSERT_EQ(RunIn(dir).status, 0);
    EXPECT_EQ(Slurp(dir.path() / "stationline.txt"), "");
    EXPECT_EQ(Slurp(dir.path() / "GaussXY.txt").find("stale"), std::string::npos);
}

}  // namespace
