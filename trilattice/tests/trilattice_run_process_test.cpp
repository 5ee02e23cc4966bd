// Whole runs of the program in scratch folders: golden outputs, edge cases,
// and the missing station file.
#include "test_services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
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
// expected from it, byte for byte. Stations that give no triangle still get
// their outputs, and the run says so with status 1; a blank line is skipped.
TEST(TrilatticeRunTest, GoldenOutputs) {
    struct Case {
        const char* name;
        int status;
        const char* err;  // what the run says, "" for nothing
    } cases[] = {
        {"single", 1, "trilattice: the 1 station(s) of xyzblhfile give no triangle"},
        {"three", 0, ""},
        {"samecell", 0, ""},
        {"blankline", 0, "trilattice: xyzblhfile: 1 blank line(s) skipped\n"},
        {"collinear", 1, "trilattice: the 4 station(s) of xyzblhfile give no triangle"},
        {"network", 0, ""},
        {"halfway", 0, ""},
        {"westhalf", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path src = fs::path(TRILATTICE_TEST_DATA) / c.name;
        ASSERT_TRUE(fs::exists(src / "xyzblhfile"));
        testsupport::TempDir dir;
        fs::copy_file(src / "xyzblhfile", dir.path() / "xyzblhfile");
        auto r = RunIn(dir);
        EXPECT_EQ(r.status, c.status) << r.out;
        if (*c.err == '\0')
            EXPECT_EQ(r.out, "");
        else
            EXPECT_EQ(r.out.rfind(c.err, 0), 0u) << r.out;
        for (const char* out : kOutputs) EXPECT_EQ(Slurp(dir.path() / out), Slurp(src / out)) << out;
        // Nothing else is written.
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
        EXPECT_EQ(files, 4u);
    }
}

// A blank line is no station: the outputs are those of the file without it.
TEST(TrilatticeRunTest, BlankLineChangesNothing) {
    const std::string with = Slurp(fs::path(TRILATTICE_TEST_DATA) / "blankline" / "xyzblhfile");
    std::string without;
    std::istringstream is(with);
    for (std::string l; std::getline(is, l);)
        if (!l.empty()) without += l + "\n";
    ASSERT_NE(with, without);
    testsupport::TempDir a, b;
    std::ofstream(a.path() / "xyzblhfile", std::ios::binary) << with;
    std::ofstream(b.path() / "xyzblhfile", std::ios::binary) << without;
    EXPECT_EQ(RunIn(a).status, 0);
    EXPECT_EQ(RunIn(b).status, 0);
    for (const char* out : kOutputs) EXPECT_EQ(Slurp(a.path() / out), Slurp(b.path() / out)) << out;
}

// A station file saved with CR LF line ends reads as the same stations.
TEST(TrilatticeRunTest, CrLfLineEndsChangeNothing) {
    const std::string lf = Slurp(fs::path(TRILATTICE_TEST_DATA) / "network" / "xyzblhfile");
    std::string crlf;
    for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    testsupport::TempDir a, b;
    std::ofstream(a.path() / "xyzblhfile", std::ios::binary) << lf;
    std::ofstream(b.path() / "xyzblhfile", std::ios::binary) << crlf;
    EXPECT_EQ(RunIn(a).status, 0);
    auto r = RunIn(b);
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* out : kOutputs) EXPECT_EQ(Slurp(a.path() / out), Slurp(b.path() / out)) << out;
}

// Input no network can come from: status 1 and a message naming the file and
// what is wrong with it; a bad line writes no output at all.
TEST(TrilatticeRunTest, BadStationFilesEndWithStatusOne) {
    std::string noise(4000, '\0');
    std::mt19937 rng(7);
    for (char& ch : noise) ch = static_cast<char>(rng() & 0xff);
    noise[0] = 'X';  // a first byte that is no blank
    const std::string two = "AAAA 29.7000 106.5000\nBBBB 29.8000 106.9000\n";
    const std::string rest = "BBBB 29.8000 106.9000\nCCCC 29.9000 106.7000\n";
    struct Case {
        const char* name;
        std::string input;
        const char* err;
        bool outputs;  // the three files written
    } cases[] = {
        {"empty", "", "trilattice: xyzblhfile holds no station\n", false},
        {"blank_lines_only", "\n   \n",
         "trilattice: xyzblhfile: 2 blank line(s) skipped\ntrilattice: xyzblhfile holds no station\n", false},
        {"random", noise, "trilattice: xyzblhfile line 1: ", false},
        {"nan", "AAAA nan     106.6227\n" + rest,
         "trilattice: xyzblhfile line 1: latitude (columns 6-12) \"nan    \" is not a finite number\n", false},
        {"inf", rest + "AAAA 29.7000 inf\n",
         "trilattice: xyzblhfile line 3: longitude (columns 14-21) \"inf\" is not a finite number\n", false},
        {"latitude_95", "AAAA 95.0000 106.6227\n" + rest,
         "trilattice: xyzblhfile line 1: latitude (columns 6-12) \"95.0000\" lies off the globe (-90 to 90 "
         "degrees)\n",
         false},
        {"longitude_200", "AAAA 29.7000 200.0000\n" + rest,
         "trilattice: xyzblhfile line 1: longitude (columns 14-21) \"200.0000\" lies off the globe (-180 to 180 "
         "degrees)\n",
         false},
        {"no_longitude", rest + "AAAA 29.7000\n",
         "trilattice: xyzblhfile line 3: longitude (columns 14-21) \"\" holds no number\n", false},
        {"two_stations", two,
         "trilattice: the 2 station(s) of xyzblhfile give no triangle: at least three stations in different 100 m "
         "cells and off one line are needed\n",
         true},
        {"collinear", "M001 29.1000 108.0000\nM002 29.5000 108.0000\nM003 29.9000 108.0000\n",
         "trilattice: the 3 station(s) of xyzblhfile give no triangle", true},
        // Fields that do not stand in their columns would read as other places
        // (a longitude of 6.8 for 106.8, three stations on one point, five-character
        // names cut to one): each names its line and writes nothing.
        {"short_fields", "S000 29.7 106.8 X Y Z\n" + rest,
         "trilattice: xyzblhfile line 1: latitude (columns 6-12) \"29.7 10\" is not one number alone in its "
         "columns (name in columns 1-4, latitude in 6-12, longitude in 14-21, blanks in 5, 13 and 22)\n",
         false},
        {"short_fields_last_line", rest + "S003 29.0 108 X Y Z\n",
         "trilattice: xyzblhfile line 3: latitude (columns 6-12) \"29.0 10\" is not one number alone", false},
        {"five_character_name", rest + "S0001 29.7238 106.8315 X Y Z\n",
         "trilattice: xyzblhfile line 3: column 5, after the name, holds \"1\", not a blank", false},
        {"latitude_into_column_13", "AAAA 29.72381106.8315\n" + rest,
         "trilattice: xyzblhfile line 1: column 13, between latitude and longitude, holds \"1\", not a blank",
         false},
        {"longitude_into_column_22", "AAAA 29.7238 106.83151\n" + rest,
         "trilattice: xyzblhfile line 1: column 22, after the longitude, holds \"1\", not a blank", false},
        {"letters_after_latitude", "AAAA 29.7x38 106.8315\n" + rest,
         "trilattice: xyzblhfile line 1: latitude (columns 6-12) \"29.7x38\" is not one number alone", false},
        {"tab_for_blank", "AAAA\t29.7238 106.8315\n" + rest,
         "trilattice: xyzblhfile line 1: a tab in column 5: the fields stand in fixed columns", false},
        {"blank_name", "     29.7238 106.8315\n" + rest, "trilattice: xyzblhfile line 1: name (columns 1-4) is blank",
         false},
        {"name_twice", rest + "BBBB 30.1000 107.2000\n",
         "trilattice: xyzblhfile line 3: station name \"BBBB\" stands on line 1 already\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        std::ofstream(dir.path() / "xyzblhfile", std::ios::binary) << c.input;
        auto r = RunIn(dir);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out.rfind(c.err, 0), 0u) << r.out;
        for (const char* out : kOutputs) EXPECT_EQ(fs::exists(dir.path() / out), c.outputs) << out;
    }
    // the bytes of a noisy line are shown escaped, never raw
    testsupport::TempDir dir;
    std::ofstream(dir.path() / "xyzblhfile", std::ios::binary) << "AAAA \x01\xff\x1b[2J 106.0\n";
    auto r = RunIn(dir);
    EXPECT_EQ(r.out, "trilattice: xyzblhfile line 1: latitude (columns 6-12) \"\\x01\\xff\\x1b[2J \" holds no number\n");
}

// The readable properties of the small cases, checked without the golden files.
TEST(TrilatticeRunTest, EdgeCaseShapes) {
    struct Case {
        const char* input;
        const char* stationline;  // exact content
        const char* triangles;    // exact content
        int gaussLines;
        int status;  // 1 where no triangle comes out
    };
    const Case cases[] = {
        {"AAAA 29.7605 106.6227\n", "", "", 2, 1},
        // three stations in three cells: triangle names follow the file order
        {"CCCC 29.9000 106.7000\nAAAA 29.7000 106.5000\nBBBB 29.8000 106.9000\n", nullptr,
         "ntriangles 1\nTriangle1: CCCC AAAA BBBB\n", 4, 0},
        // two stations in one 100 m cell: the later name wins at that corner; the
        // repeated vertex leaves a flat triangle (counted, not written) and a
        // baseline from the cell to itself (no second name)
        {"AAAA 29.7000 106.5000\nBBBB 29.9000 106.7000\nCCCC 29.8000 106.9000\n"
         "DDDD 29.9001 106.7001\n",
         "nbaseline 4\nRECORD1: AAAA CCCC\nRECORD2: DDDD AAAA\nRECORD3: DDDD \nRECORD4: DDDD CCCC\n",
         "ntriangles 2\nTriangle1: AAAA DDDD CCCC\n", 5, 0},
        // no trailing line feed on the last line
        {"AAAA 29.7605 106.6227", "", "", 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        testsupport::TempDir dir;
        std::ofstream(dir.path() / "xyzblhfile", std::ios::binary) << c.input;
        auto r = RunIn(dir);
        ASSERT_EQ(r.status, c.status) << r.out;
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
    // one station gives no triangle (status 1) but its plane coordinates
    ASSERT_EQ(RunIn(dir).status, 1);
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
        // the console line as before, then which file could not be read, and why
        EXPECT_EQ(r.out, std::string("读取文件失败\ntrilattice: cannot read ./xyzblhfile: ") +
                             (variant == 1 ? "Is a directory" : "No such file or directory") + "\n");
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
        EXPECT_EQ(entries, variant == 1 ? 1u : 0u);
    }
}

TEST(TrilatticeRunTest, ReplacesOldOutputs) {
    testsupport::TempDir dir;
    std::ofstream(dir.path() / "xyzblhfile") << "AAAA 29.7605 106.6227\n";
    for (const char* out : kOutputs) std::ofstream(dir.path() / out) << "stale content\nmore\n";
    ASSERT_EQ(RunIn(dir).status, 1);  // one station: no triangle
    EXPECT_EQ(Slurp(dir.path() / "stationline.txt"), "");
    EXPECT_EQ(Slurp(dir.path() / "GaussXY.txt").find("stale"), std::string::npos);
}

}  // namespace
