// The bench's day scripts on real station files: bench/rinex-rover.py
// thinning a RINEX 2.11 file of the layout many receivers write (ids with a
// blank, no blank between them, continuation lines, an event record) cut
// from the shared ESBC day, and a RINEX 3 hour, keeping epoch flags and
// epochs a millisecond off the grid; bench/rtk-baseline.sh taking the
// sampling of its files when INTERVAL is not given, and the UPC hour thinned
// to 30 s fixing through it; bench/ppp-day.sh picking clock and orbit files
// by the days their records cover and taking a relative models folder; both
// day scripts keeping files they did not write. Skips without the shared
// data, fails so in CI.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "rtk_bench_support.h"
#include "test_services.h"

namespace {

namespace fs = std::filesystem;

const std::string kEsbc = testsupport::SharedData("esbc2020177/ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz");
const std::string kUpc = testsupport::SharedData("rtk-upc-2010077-gage");
const std::string kModels = testsupport::SharedData("models");
const std::string kEsbcDir = testsupport::SharedData("esbc2020177");
const std::string kPy = "/usr/bin/python3 '" PROJECT_SOURCE_ROOT;

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The ESBC fixture (30 s) and the same data thinned to EVERY as the rover
// script must write it.
void cut(const fs::path& dir, int every, const std::string& name = "esbc1770.20o") {
    auto r = testsupport::Run(kPy + "/tests/support/rinex2_cut.py' '" + kEsbc + "' '" + (dir / name).string() + "' '" +
                              (dir / "expected").string() + "' --epochs 6 --every " + std::to_string(every));
    ASSERT_EQ(r.status, 0) << r.out;
    // more than twelve satellites in an epoch: continuation lines
    ASSERT_NE(r.out.find("at most 29 satellites"), std::string::npos) << r.out;
}

// Two stations of the fixture (the second the same file under another name)
// and a navigation file.
void two_stations(const fs::path& dir) {
    cut(dir, 60);
    std::string other = slurp(dir / "esbc1770.20o");
    other.replace(other.find("ESBC00DNK"), 4, "ESBD");
    std::ofstream(dir / "esbd1770.20o") << other;
    fs::copy_file(kUpc + "/brdc0770.11n", dir / "brdc1770.20n");
}

void replace_first(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

TEST(BenchThinning, Rinex2OfReceiverLayoutKeepsEverySatelliteAndValue) {
    REQUIRE_SHARED_DATA(kEsbc);
    for (int every : {30, 60, 90}) {
        SCOPED_TRACE(every);
        testsupport::TempDir dir;
        cut(dir.path(), every);
        const std::string got = (dir.path() / "got").string();
        auto r = testsupport::Run(kPy + "/bench/rinex-rover.py' '" + (dir.path() / "esbc1770.20o").string() + "' '" +
                                  got + "' --every " + std::to_string(every));
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(slurp(got), slurp(dir.path() / "expected")) << r.out;
    }
}

// A RINEX 3 hour thinned to the minute: every epoch line keeps its layout
// (flag in column 32, the count in 33-35), as the independent checker reads it.
TEST(BenchThinning, Rinex3ThinnedToTheMinuteStaysValid) {
    const std::string ccj2 = testsupport::SharedData("ppp-products-2021210-pride/ccj22100.21o");
    REQUIRE_SHARED_DATA(ccj2);
    testsupport::TempDir dir;
    const std::string got = dir.str() + "/ccj22100.21o";
    auto r = testsupport::Run(kPy + "/bench/rinex-rover.py' '" + ccj2 + "' '" + got + "' --every 60");
    ASSERT_EQ(r.status, 0) << r.out;
    auto check = testsupport::Run("/usr/bin/python3 '" PROJECT_SOURCE_ROOT "/../shared/tools/rinex3_check.py' '" + got +
                                  "'");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("60 epochs"), std::string::npos) << check.out;
    EXPECT_NE(slurp(got).find("\n> 2021 07 29 00 01 00.0000000  0 25\n"), std::string::npos);
}

// A power failure (flag 1) keeps its flag, and an epoch tagged a millisecond
// before the grid is on it, in RINEX 2 and 3; a power failure in the epochs
// left out goes with the next epoch kept.
TEST(BenchThinning, KeepsEpochFlagsAndEpochsAMillisecondOffTheGrid) {
    const std::string ccj2 = testsupport::SharedData("ppp-products-2021210-pride/ccj22100.21o");
    REQUIRE_SHARED_DATA(kEsbc, ccj2);
    struct Case {
        int every;
        // RINEX 2: the same epoch lines changed in the input and in the
        // fixture's expected output, the flag of the 00:01:00 epoch as wanted
        const char* flag2;
        // RINEX 3: epoch lines the thinned hour holds
        std::vector<std::string> lines3;
    } cases[] = {
        {30, "0", {"> 2021 07 29 00 00 30.0000000  1 25", "> 2021 07 29 00 00 59.9990000  0 25"}},
        {60, "1", {"> 2021 07 29 00 00 59.9990000  1 25", "> 2021 07 29 00 02 00.0000000  0 25"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.every);
        testsupport::TempDir dir;
        cut(dir.path(), c.every);
        const fs::path in = dir.path() / "esbc1770.20o", want = dir.path() / "expected";
        std::string text = slurp(in), expected = slurp(want);
        replace_first(text, " 20  6 25  0  0 30.0000000  0", " 20  6 25  0  0 30.0000000  1");
        replace_first(text, " 20  6 25  0  1  0.0000000  0", " 20  6 25  0  0 59.9990000  0");
        if (c.every == 30) replace_first(expected, " 20  6 25  0  0 30.0000000  0", " 20  6 25  0  0 30.0000000  1");
        replace_first(expected, " 20  6 25  0  1  0.0000000  0", std::string(" 20  6 25  0  0 59.9990000  ") + c.flag2);
        std::ofstream(in) << text;
        const std::string got = dir.str() + "/got";
        auto r = testsupport::Run(kPy + "/bench/rinex-rover.py' '" + in.string() + "' '" + got + "' --every " +
                                  std::to_string(c.every));
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(slurp(got), expected) << r.out;

        std::string hour = slurp(ccj2);
        replace_first(hour, "\n> 2021 07 29 00 00 30.0000000  0 25\n", "\n> 2021 07 29 00 00 30.0000000  1 25\n");
        replace_first(hour, "\n> 2021 07 29 00 01 00.0000000  0 25\n", "\n> 2021 07 29 00 00 59.9990000  0 25\n");
        const fs::path in3 = dir.path() / "ccj22100.21o";
        std::ofstream(in3) << hour;
        const std::string got3 = dir.str() + "/got3";
        r = testsupport::Run(kPy + "/bench/rinex-rover.py' '" + in3.string() + "' '" + got3 + "' --every " +
                             std::to_string(c.every));
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(std::to_string(3600 / c.every) + " epochs"), std::string::npos) << r.out;
        const std::string thinned = slurp(got3);
        for (const std::string& l : c.lines3) EXPECT_NE(thinned.find("\n" + l + "\n"), std::string::npos) << l;
    }
}

TEST(BenchThinning, BrokenEpochIsNamedNotATraceback) {
    REQUIRE_SHARED_DATA(kEsbc);
    testsupport::TempDir dir;
    cut(dir.path(), 60);
    const fs::path in = dir.path() / "esbc1770.20o";
    std::string text = slurp(in);
    struct Case {
        const char* what;
        std::string from, to;  // the first occurrence replaced
        const char* message;
    } cases[] = {
        // the second continuation line of the first epoch lost
        {"list cut short", "\n                                R10R11R12R17R18\n", "\n",
         "29 satellites announced, the list ends after 24"},
        {"count unreadable", "  0 29E 1", "  0 2xE 1", "number of satellites does not read"},
        {"file ends in an epoch", "", "", "the file ends inside the epoch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = text;
        if (c.from.empty())
            bad = text.substr(0, text.size() - 200);
        else
            bad.replace(bad.find(c.from), c.from.size(), c.to);
        std::ofstream(in) << bad;
        auto r = testsupport::Run(kPy + "/bench/rinex-rover.py' '" + in.string() + "' '" +
                                  (dir.path() / "got").string() + "' --every 60");
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Traceback"), std::string::npos) << r.out;
    }
}

// An epoch line of no possible date (month 13): the sampling that
// rtk-baseline.sh measures passes over it, a rover moved from the file
// copies it for the engine to name and skip, and the script names it where
// it would take the run's day from it; none ends in a traceback.
TEST(BenchThinning, AnEpochOfNoPossibleDateIsNoTraceback) {
    REQUIRE_SHARED_DATA(kEsbc, kUpc + "/brdc0770.11n", kModels + "/gpt2w-1deg", kModels + "/models-antex");
    testsupport::TempDir dir;
    cut(dir.path(), 60);
    const fs::path in = dir.path() / "esbc1770.20o";
    std::string text = slurp(in);
    replace_first(text, " 20  6 25  0  0 30.0000000", " 20 13 25  0  0 30.0000000");
    std::ofstream(in) << text;
    auto s = testsupport::Run(kPy + "/bench/rinexepochs.py' sampling '" + in.string() + "'");
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_NE(s.out.find("30"), std::string::npos) << s.out;
    EXPECT_EQ(s.out.find("Traceback"), std::string::npos) << s.out;
    auto m = testsupport::Run(kPy + "/bench/rinex-rover.py' '" + in.string() + "' '" + (dir.path() / "got").string() +
                              "' --nav '" + kUpc + "/brdc0770.11n' --shift 1 0 0 --name SYN1");
    EXPECT_EQ(m.status, 0) << m.out;
    EXPECT_NE(m.out.find("has no possible date, copied unmoved"), std::string::npos) << m.out;
    EXPECT_EQ(m.out.find("Traceback"), std::string::npos) << m.out;
    EXPECT_NE(slurp(dir.path() / "got").find("\n 20 13 25  0  0 30.0000000"), std::string::npos);
    // rtk-baseline.sh takes the run's day from the rover's first epoch: that
    // one of no possible date ends it with a reason
    testsupport::TempDir data, out;
    two_stations(data.path());
    std::string rover = slurp(data.path() / "esbd1770.20o");
    replace_first(rover, " 20  6 25  0  0  0.0000000", " 20 13 25  0  0  0.0000000");
    std::ofstream(data.path() / "esbd1770.20o") << rover;
    auto b = testsupport::Run("FELMAR=/bin/true MODELSDIR='" + kModels + "' INTERVAL=60 '" PROJECT_SOURCE_ROOT
                              "/bench/rtk-baseline.sh' '" + data.str() + "' '" + out.str() + "'");
    EXPECT_NE(b.status, 0) << b.out;
    EXPECT_NE(b.out.find("the first epoch of ESBD is dated 2020 13 25, no possible date"), std::string::npos) << b.out;
    EXPECT_EQ(b.out.find("Traceback"), std::string::npos) << b.out;
}

// The configuration the script writes for two stations of the fixture,
// felmar replaced by a program that writes nothing.
TEST(RtkBaselineScript, ProcessesAtTheSamplingOfItsFiles) {
    REQUIRE_SHARED_DATA(kEsbc, kUpc + "/brdc0770.11n", kModels + "/gpt2w-1deg", kModels + "/models-antex");
    struct Case {
        const char* interval;  // empty: not given
        const char* want;      // "interval" of the configuration
        const char* gap;       // the TurboEdit line with its gap limit
    } cases[] = {{"", "30", "2.0 3.0 60 0.72"}, {"60", "60", "2.0 3.0 120 0.72"}, {"1", "1", "2.0 3.0 20 0.72"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        testsupport::TempDir data, out;
        two_stations(data.path());
        const std::string env = *c.interval ? std::string(" INTERVAL=") + c.interval : std::string();
        auto r = testsupport::Run("FELMAR=/bin/true MODELSDIR='" + kModels + "'" + env + " '" PROJECT_SOURCE_ROOT
                                  "/bench/rtk-baseline.sh' '" + data.str() + "' '" + out.str() + "'");
        // nothing ran, so nothing to report: a failure, but after the setup
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("no position file written"), std::string::npos) << r.out;
        const std::string cfg = slurp(out.path() / "run" / "cfg.json");
        EXPECT_NE(cfg.find(std::string("\"interval\": \"") + c.want + "\""), std::string::npos) << cfg;
        EXPECT_NE(cfg.find(std::string("\"turboedit\": \"") + c.gap + "\""), std::string::npos) << cfg;
        if (std::string(c.interval) == "60") {
            // both stations thinned to the minute, every satellite kept
            EXPECT_EQ(slurp(out.path() / "data" / "esbc1770.20o"), slurp(data.path() / "expected"));
        }
    }
}

// The UPC pair thinned to 30 s with the day's navigation file, into dir.
void upc_at_thirty_seconds(const fs::path& dir) {
    for (const char* s : {"UPC1", "UPC2"}) {
        auto r = testsupport::Run(kPy + "/bench/rinex-rover.py' '" + kUpc + "/" + s + "0770.11o.gz' '" + dir.string() +
                                  "/" + s + "0770.11o' --every 30");
        ASSERT_EQ(r.status, 0) << r.out;
    }
    fs::copy_file(kUpc + "/brdc0770.11n", dir / "brdc0770.11n");
}

// The UPC hour thinned to 30 s beforehand, as files of a 30 s station come,
// and run without INTERVAL: the rover fixes as at INTERVAL=30.
TEST(RtkBaselineScript, ThirtySecondFilesFixWithoutAnInterval) {
    REQUIRE_SHARED_DATA(kUpc + "/UPC10770.11o.gz", kUpc + "/UPC20770.11o.gz", kUpc + "/brdc0770.11n",
                        kModels + "/gpt2w-1deg", kModels + "/models-antex");
    testsupport::TempDir data, out;
    upc_at_thirty_seconds(data.path());
    auto r = testsupport::Run("FELMAR='" + std::string(FELMAR_BIN) + "' MODELSDIR='" + kModels +
                              "' MODE=K '" PROJECT_SOURCE_ROOT "/bench/rtk-baseline.sh' '" + data.str() + "' '" +
                              out.str() + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("sampling interval of the files: 30 s"), std::string::npos) << r.out;
    const rtkbench::Figures f = rtkbench::read(r.out);
    EXPECT_GE(f.after, 100) << r.out;
    EXPECT_GE(f.fixed, 0.85 * f.after) << r.out;
    EXPECT_GE(f.first, 0) << r.out;
    EXPECT_LE(f.first, 120) << r.out;
    EXPECT_EQ(f.rejected, 0) << r.out;
}

const std::string kClk = kEsbcDir + "/GRG0MGXFIN_20201770000_01D_30S_CLK.CLK.gz";
const std::string kSp3a = kEsbcDir + "/GRG0MGXFIN_20201760000_01D_15M_ORB.SP3.gz";
const std::string kSp3b = kEsbcDir + "/GRG0MGXFIN_20201770000_01D_15M_ORB.SP3.gz";
const std::string kAtx = kEsbcDir + "/antex-2020177-assembled.atx.gz";

// The fixture's day with its antenna file and products of several days named
// for their first one, as weekly or multi-day files come: a clock file of
// days 176-178 (the first 200 records of the real day 177, re-dated to each
// day) and the two real SP3 days as one file.
void ppp_day_data(const fs::path& data) {
    cut(data, 60);
    fs::copy_file(kAtx, data / "antex.atx.gz");
    const std::string d = data.string(), clk = kClk, sp3a = kSp3a, sp3b = kSp3b;
    auto r = testsupport::Run("zcat '" + clk +
                              "' | awk '!h { print; if ($0 ~ /END OF HEADER/) h = 1; next } /^AS / { "
                              "r[n++] = $0 } "
                              "n >= 200 { exit } END { for (d = 24; d <= 26; d++) for (i = 0; i < n; "
                              "i++) "
                              "print substr(r[i], 1, 16) sprintf(\"%2d\", d) substr(r[i], 19) }' > '" +
                              d + "/GRG0MGXFIN_20201760000_03D_30S_CLK.CLK' && { zcat '" + sp3a +
                              "' | sed -n '1,/^\\*/p' | sed '$d' | "
                              "sed '1s/^\\(.\\{32\\}\\).\\{7\\}/\\1    192/'; zcat '" +
                              sp3a +
                              "' | sed -n '/^\\*/,$p' | grep -v '^EOF'; "
                              "zcat '" +
                              sp3b + "' | sed -n '/^\\*/,$p'; } > '" + d + "/GRG0MGXFIN_20201760000_02D_15M_ORB.SP3'");
    ASSERT_EQ(r.status, 0) << r.out;
}

// The products of ppp_day_data; felmar replaced by a program that writes
// nothing.
TEST(PppDayScript, PicksClockAndOrbitFilesByTheDaysOfTheirRecords) {
    REQUIRE_SHARED_DATA(kEsbc, kClk, kSp3a, kSp3b, kAtx, kModels + "/gpt2w-1deg", kModels + "/de-erfa");
    testsupport::TempDir data, out;
    ppp_day_data(data.path());
    const std::string d = data.str();
    auto r = testsupport::Run("FELMAR=/bin/true MODELSDIR='" + kModels +
                              "' HOURS=1 '" PROJECT_SOURCE_ROOT "/bench/ppp-day.sh' '" + d + "' '" + out.str() + "'");
    EXPECT_EQ(r.out.find("no clock file"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("no SP3 orbit file"), std::string::npos) << r.out;
    const fs::path ext = out.path() / "run" / "external";
    // GPS week 2111: day 4 is 2020-06-25, the processed day
    struct Want {
        const char* file;
        const char* first;  // its first record
        int records;        // its records ("AS " lines or epochs)
    } wants[] = {
        {"tqz21113.clk", "AS E01  2020  6 24  0  0  0.000000", 200},
        {"tqz21114.clk", "AS E01  2020  6 25  0  0  0.000000", 200},
        {"tqz21115.clk", "AS E01  2020  6 26  0  0  0.000000", 200},
        {"tqz21113.sp3", "*  2020  6 24  0  0  0.00000000", 96},
        {"tqz21114.sp3", "*  2020  6 25  0  0  0.00000000", 96},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.file);
        const std::string text = slurp(ext / w.file);
        const bool sp3 = fs::path(w.file).extension() == ".sp3";
        const std::string mark = sp3 ? "\n*" : "\nAS ";
        int n = 0;
        for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos; ++at) ++n;
        EXPECT_EQ(n, w.records) << r.out;
        const size_t first = text.find(mark);
        ASSERT_NE(first, std::string::npos) << r.out;
        EXPECT_EQ(text.substr(first + 1, std::strlen(w.first)), w.first);
        // every record of the file is of its day
        const std::string day = std::string(w.first).substr(sp3 ? 3 : 8, 10);
        for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos; ++at)
            ASSERT_EQ(text.substr(at + mark.size() + (sp3 ? 2 : 5), 10), day);
    }
    // the SP3 header names the day's own span: first epoch, count, week and second
    const std::string own = slurp(ext / "tqz21114.sp3");
    EXPECT_EQ(own.substr(0, 39), "#cP2020  6 25  0  0  0.00000000      96");
    EXPECT_EQ(own.substr(own.find('\n') + 1, 23), "## 2111 345600.00000000");
    EXPECT_NE(own.find("59025 0.0000000000000"), std::string::npos);
}

// A relative MODELSDIR is the models folder seen from where the script
// starts, as DATADIR and OUTDIR are, though felmar runs in OUTDIR/run: every
// table the configuration names is there for it.
TEST(PppDayScript, ARelativeModelsFolderIsTakenFromWhereTheScriptStarts) {
    REQUIRE_SHARED_DATA(kEsbc, kClk, kSp3a, kSp3b, kAtx, kModels + "/gpt2w-1deg", kModels + "/de-erfa",
                        kModels + "/models-oceanload-blq");
    testsupport::TempDir data, out;
    ppp_day_data(data.path());
    const fs::path models = fs::canonical(kModels);
    auto r = testsupport::Run(
        "cd '" + models.parent_path().string() + "' && FELMAR=/bin/true MODELSDIR=" + models.filename().string() +
        " HOURS=1 '" PROJECT_SOURCE_ROOT "/bench/ppp-day.sh' '" + data.str() + "' '" + out.str() + "'");
    const fs::path run = out.path() / "run";
    Json::Value tables;
    std::ifstream in(run / "tables" / "tables.json");
    std::string why;
    ASSERT_TRUE(in && Json::parseFromStream(Json::CharReaderBuilder(), in, &tables, &why)) << why << r.out;
    for (const char* key : {"jpleph", "ocload", "gptgrd_w", "antpcv"}) {
        SCOPED_TRACE(key);
        const fs::path file = tables["files"][key][0].asString();
        EXPECT_TRUE(fs::is_regular_file(run / file)) << file << "\n" << r.out;
    }
}

// A record line whose date does not read in a product file of several
// days (the SP3 of days 176-177, the clocks of 176-178): the splitter once
// stopped there and dropped the rest of the file in silence (18 h of orbits);
// now it names the file and the line, status 1, and felmar does not run.
TEST(PppDayScript, ARecordOfNoReadableDateInAFileOfSeveralDaysIsNamed) {
    REQUIRE_SHARED_DATA(kEsbc, kClk, kSp3a, kSp3b, kAtx, kModels + "/gpt2w-1deg", kModels + "/de-erfa");
    struct Case {
        const char* file;
        const char* was;
        const char* now;
        const char* what;
    } cases[] = {
        {"GRG0MGXFIN_20201760000_02D_15M_ORB.SP3", "*  2020  6 25  6  0  0.00000000", "*  2020  6 2x  6  0  0.00000000",
         "SP3"},
        {"GRG0MGXFIN_20201760000_03D_30S_CLK.CLK", "AS G05  2020  6 25", "AS G05  2020  6 2x", "clock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        testsupport::TempDir data, out;
        ppp_day_data(data.path());
        const fs::path f = data.path() / c.file;
        std::string text = slurp(f);
        const size_t at = text.find(c.was);
        ASSERT_NE(at, std::string::npos);
        const long line = static_cast<long>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n')) + 1;
        text.replace(at, std::strlen(c.was), c.now);
        std::ofstream(f) << text;
        auto r = testsupport::Run("FELMAR=/bin/false MODELSDIR='" + kModels + "' HOURS=1 '" PROJECT_SOURCE_ROOT
                                  "/bench/ppp-day.sh' '" + data.str() + "' '" + out.str() + "'");
        EXPECT_EQ(r.status, 1) << r.out;
        const std::string want = f.string() + ": line " + std::to_string(line) + ": a " + c.what +
                                 " record line whose date does not read (1 such lines): the file holds records of";
        EXPECT_NE(r.out.find(want), std::string::npos) << "want: " << want << "\ngot: " << r.out;
        EXPECT_EQ(r.out.find("Traceback"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("felmar failed"), std::string::npos) << r.out;
    }
}

// The day scripts read their inputs first and write only into folders and
// files of their own: a file of the user's in OUTDIR/run or OUTDIR/data, or
// an OUTDIR/felmar.out of the user's, stays, and
// the run stops before anything is written there. Their own folders are
// written again (felmar replaced by a program that writes nothing).
TEST(DayScripts, KeepFilesTheyDidNotWrite) {
    REQUIRE_SHARED_DATA(kEsbc, kClk, kSp3a, kSp3b, kAtx, kUpc + "/brdc0770.11n", kModels + "/gpt2w-1deg",
                        kModels + "/de-erfa", kModels + "/models-antex");
    testsupport::TempDir pppdata, rtkdata;
    ppp_day_data(pppdata.path());
    two_stations(rtkdata.path());
    struct Case {
        const char* script;
        const testsupport::TempDir& data;
        const char* env;
        const char* keep;  // the file in OUTDIR before the run
    } cases[] = {
        {"ppp-day.sh", pppdata, "HOURS=1", "run/keep"},
        {"rtk-baseline.sh", rtkdata, "", "run/keep"},
        {"rtk-baseline.sh", rtkdata, "INTERVAL=60", "data/keep"},
        {"rtk-baseline.sh", rtkdata, "INTERVAL=60", "run/keep"},
        {"ppp-day.sh", pppdata, "HOURS=1", "felmar.out"},
        {"rtk-baseline.sh", rtkdata, "", "felmar.out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " " + c.env + " " + c.keep);
        testsupport::TempDir out;
        fs::create_directories((out.path() / c.keep).parent_path());
        std::ofstream(out.path() / c.keep) << "mine\n";
        const std::string line = std::string("FELMAR=/bin/true MODELSDIR='") + kModels + "' " + c.env + " '" +
                                 PROJECT_SOURCE_ROOT + "/bench/" + c.script + "' '" + c.data.str() + "' '" + out.str() +
                                 "'";
        auto r = testsupport::Run(line);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("a day script did not write: nothing removed"), std::string::npos) << r.out;
        EXPECT_EQ(slurp(out.path() / c.keep), "mine\n") << r.out;
        EXPECT_FALSE(fs::exists(out.path() / "run" / "cfg.json")) << r.out;
        EXPECT_FALSE(fs::exists(out.path() / "data" / "esbc1770.20o")) << r.out;
        // once moved away, the script's own folders are written twice over
        fs::remove(out.path() / c.keep);
        for (int k = 0; k < 2; k++) {
            r = testsupport::Run(line);
            EXPECT_EQ(r.out.find("did not write"), std::string::npos) << r.out;
            EXPECT_TRUE(fs::exists(out.path() / "run" / "cfg.json")) << r.out;
        }
    }
}

// What the day scripts take from the observation header into the engine's
// tables is read before anything is written, and a refused run leaves no
// OUTDIR: a header without ANTENNA: DELTA H/E/N (the table said 0 0 0, 213
// mm off), a GLONASS frequency number no satellite has (taken), one given
// twice otherwise (the engine reads neither, the table took one), a
// navigation record's number out of range, a folder of one station for
// the baseline (its run folder was written before the refusal).
TEST(DayScripts, HeaderRecordsOfTheTablesAreReadBeforeAnythingIsWritten) {
    REQUIRE_SHARED_DATA(kEsbc, kClk, kSp3a, kSp3b, kAtx, kUpc + "/brdc0770.11n", kModels + "/gpt2w-1deg",
                        kModels + "/de-erfa", kModels + "/models-antex");
    testsupport::TempDir data, rtkdata, out;
    ppp_day_data(data.path());
    const fs::path obs = data.path() / "esbc1770.20o";
    const std::string header = slurp(obs);
    const size_t end = header.find("                                                            END OF HEADER");
    ASSERT_NE(end, std::string::npos);
    const size_t delta = header.find("ANTENNA: DELTA H/E/N");
    ASSERT_NE(delta, std::string::npos);
    auto lines_before = [&](size_t at) { return std::count(header.begin(), header.begin() + static_cast<long>(at), '\n'); };
    const std::string end_line = std::to_string(lines_before(end) + 1);
    auto slot = [](const std::string& pairs) {
        std::string l = pairs;
        l.resize(60, ' ');
        return l + "GLONASS SLOT / FRQ #\n";
    };
    const std::string without_delta =
        std::string(header).erase(header.rfind('\n', delta) + 1, header.find('\n', delta) - header.rfind('\n', delta));
    const std::string frq9 = std::string(header).insert(end, slot("  1 R01  9"));
    const std::string twice = std::string(header).insert(end, slot("  1 R01  1") + slot("  1 R01  2"));
    // a GLONASS navigation record with the frequency number 9 (line 5), the
    // header without its GLONASS record
    const std::string nav = std::string("     3.04           N: GNSS NAV DATA    M: MIXED") + std::string(12, ' ') +
                            "RINEX VERSION / TYPE\n" + std::string(60, ' ') + "END OF HEADER\n" +
                            "R01 2020 06 25 00 15 00-1.500000000000E-05 9.094947017729E-13 8.637000000000E+04\n"
                            "     1.200000000000E+04 2.224800000000E+00 1.000000000000E-09 0.000000000000E+00\n"
                            "    -1.800000000000E+04 2.781000000000E+00-2.000000000000E-09 9.000000000000E+00\n"
                            "     1.400000000000E+04 1.668600000000E+00 2.800000000000E-09 0.000000000000E+00\n";
    struct Case {
        const char* name;
        std::string obs;        // the observation file's text
        const char* nav;        // a navigation file's text, "" for none
        int status;  // -1: the run goes on (to the program that writes nothing)
        std::string said;
        bool early = true;  // refused before OUTDIR is made (the navigation file is read with the tables)
    } cases[] = {
        {"no DELTA H/E/N", without_delta, "", 1,
         "esbc1770.20o: line " + std::to_string(lines_before(end)) +
             ": the header has no ANTENNA: DELTA H/E/N line (the header ends there)"},
        {"frequency number 9", frq9, "", 1,
         "esbc1770.20o: line " + end_line + ": GLONASS SLOT / FRQ # gives R01 the frequency number 9, none a "
         "satellite has (-7 to +6)"},
        {"R01 twice otherwise", twice, "", -1,
         "esbc1770.20o: line " + std::to_string(lines_before(end) + 2) + ": a second GLONASS SLOT / FRQ # of R01 (2, "
         "the first at line " + end_line + ": 1); neither is read"},
        {"navigation record's number 9", header, nav.c_str(), 1,
         "brdc1770.20g: line 5: the GLONASS record of R01 gives the frequency number 9, none a satellite has (-7 to "
         "+6)",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(obs) << c.obs;
        fs::remove(data.path() / "brdc1770.20g");
        if (*c.nav) std::ofstream(data.path() / "brdc1770.20g") << c.nav;
        const fs::path to = out.path() / (std::to_string(&c - cases) + "-out");
        auto r = testsupport::Run("FELMAR=/bin/true MODELSDIR='" + kModels + "' HOURS=1 SYSTEMS=GR '" PROJECT_SOURCE_ROOT
                                  "/bench/ppp-day.sh' '" + data.str() + "' '" + to.string() + "'");
        if (c.status >= 0) EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        if (c.status > 0) {
            if (c.early) EXPECT_FALSE(fs::exists(to)) << r.out;
            continue;
        }
        // neither number taken: R01 left out of the satellite table, as the engine reads neither
        EXPECT_NE(r.out.find("no GLONASS frequency channel (observation header or navigation file) for R01"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(slurp(to / "run" / "tables" / "satnav.txt").find("\nR01 "), std::string::npos);
    }
    // no observation file, and the baseline of a folder of one station
    fs::remove(obs);
    auto r = testsupport::Run("FELMAR=/bin/true MODELSDIR='" + kModels + "' HOURS=1 '" PROJECT_SOURCE_ROOT
                              "/bench/ppp-day.sh' '" + data.str() + "' '" + out.str() + "/none'");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("no observation file in "), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(out.path() / "none")) << r.out;
    cut(rtkdata.path(), 60);
    fs::copy_file(kUpc + "/brdc0770.11n", rtkdata.path() / "brdc1770.20n");
    r = testsupport::Run("FELMAR=/bin/true MODELSDIR='" + kModels + "' '" PROJECT_SOURCE_ROOT "/bench/rtk-baseline.sh' '" +
                         rtkdata.str() + "' '" + out.str() + "/rtk'");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("need two observation files and a navigation file in " + rtkdata.str() + " (it holds 1 and 1)"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(out.path() / "rtk")) << r.out;
}

// TAI-UTC of the table a script wrote for the engine, on an MJD: the value
// of the last row at or before it, -1 without one.
int tai_utc(const std::string& table, int mjd) {
    std::istringstream in(table);
    std::string line;
    int value = -1, m = 0, v = 0;
    while (std::getline(in, line))
        if (std::sscanf(line.c_str(), "%d %d", &m, &v) == 2 && m <= mjd) value = v;
    return value;
}

// The leap-second table the scripts give the engine is the real one, so UTC
// is dated right on days before the last leap second too.
TEST(DayScripts, WriteTheRealLeapSecondTable) {
    REQUIRE_SHARED_DATA(kEsbc, kClk, kSp3a, kSp3b, kAtx, kUpc + "/brdc0770.11n", kModels + "/gpt2w-1deg",
                        kModels + "/de-erfa", kModels + "/models-antex");
    testsupport::TempDir pppdata, rtkdata;
    ppp_day_data(pppdata.path());
    two_stations(rtkdata.path());
    struct Case {
        const char* command;  // before DATADIR OUTDIR
        const testsupport::TempDir& data;
        const char* table;  // in OUTDIR
    } cases[] = {
        {"HOURS=1 '" PROJECT_SOURCE_ROOT "/bench/ppp-day.sh'", pppdata, "run/tables/leapsec.txt"},
        {"'" PROJECT_SOURCE_ROOT "/bench/rtk-baseline.sh'", rtkdata, "run/tables/leapsec.txt"},
        {"'" PROJECT_SOURCE_ROOT "/samples/vrs/vrs-config.sh' post", rtkdata, "tables/leapsec.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        testsupport::TempDir out;
        testsupport::Run("FELMAR=/bin/true MODELSDIR='" + kModels + "' " + c.command + " '" + c.data.str() + "' '" +
                         out.str() + "'");
        const std::string table = slurp(out.path() / c.table);
        EXPECT_EQ(tai_utc(table, 41317), 10) << table;  // 1972-01-01
        EXPECT_EQ(tai_utc(table, 53005), 32) << table;  // 2004-01-01
        EXPECT_EQ(tai_utc(table, 57199), 35) << table;  // 2015-06-26, before that year's leap second
        EXPECT_EQ(tai_utc(table, 57205), 36) << table;  // 2015-07-02
        EXPECT_EQ(tai_utc(table, 59025), 37) << table;  // the ESBC day
    }
}

// Without ambiguity resolution the RTK script reports its figures and ends
// well: there are no fixes to check, and no trace of them (the UPC hour
// thinned to 30 s).
TEST(RtkBaselineScript, WithoutResolutionEndsWithItsFigures) {
    REQUIRE_SHARED_DATA(kUpc + "/UPC10770.11o.gz", kUpc + "/UPC20770.11o.gz", kUpc + "/brdc0770.11n",
                        kModels + "/gpt2w-1deg", kModels + "/models-antex");
    testsupport::TempDir data, out;
    upc_at_thirty_seconds(data.path());
    auto r = testsupport::Run("IAR=0 FELMAR='" + std::string(FELMAR_BIN) + "' MODELSDIR='" + kModels + "' '" +
                              PROJECT_SOURCE_ROOT "/bench/rtk-baseline.sh' '" + data.str() + "' '" + out.str() + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("epochs: 120, fixed epochs: 0 of 120"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("error float length: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Traceback"), std::string::npos) << r.out;
}

// A compressed input cut short is named by the scripts that read it, not
// met with a traceback.
TEST(BenchScripts, ACompressedInputCutShortIsNamed) {
    REQUIRE_SHARED_DATA(kUpc + "/UPC10770.11o.gz", kUpc + "/UPC20770.11o.gz", kUpc + "/brdc0770.11n",
                        kModels + "/gpt2w-1deg", kModels + "/models-antex");
    testsupport::TempDir data, out;
    for (const char* s : {"UPC10770.11o.gz", "UPC20770.11o.gz"}) fs::copy_file(kUpc + "/" + s, data.path() / s);
    fs::copy_file(kUpc + "/brdc0770.11n", data.path() / "brdc0770.11n");
    const fs::path cut = data.path() / "UPC20770.11o.gz";
    fs::resize_file(cut, fs::file_size(cut) / 2);
    const std::string env = "FELMAR=/bin/true MODELSDIR='" + kModels + "' ";
    const std::string inout = " '" + data.str() + "' '" + out.str() + "/o'";
    const char* commands[] = {
        "'" PROJECT_SOURCE_ROOT "/samples/vrs/vrs-config.sh' post",
        "'" PROJECT_SOURCE_ROOT "/bench/rtk-baseline.sh'",
        "INTERVAL=30 '" PROJECT_SOURCE_ROOT "/bench/rtk-baseline.sh'",
    };
    for (const char* c : commands) {
        SCOPED_TRACE(c);
        testsupport::RemoveTree(out.path() / "o");
        auto r = testsupport::Run(env + c + inout);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(cut.string() + ": compressed file cut short or damaged"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Traceback"), std::string::npos) << r.out;
    }
    auto r = testsupport::Run(kPy + "/bench/rinex-rover.py' '" + cut.string() + "' '" + out.str() + "/x' --every 30");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(cut.string() + ": compressed file cut short or damaged"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Traceback"), std::string::npos) << r.out;
}

// The day scripts, the bias script and the README's VRS block on inputs a
// user gets wrong: a damaged, missing or cut record of the observation
// header or of the bias file, a compressed file under a plain name, a
// setting that does not read. Each once ended in a traceback naming no file,
// in a result made of what was left (a satellite's biases dropped in
// silence), or went on to felmar after a failed step; now each is one line
// naming the file and line or the variable, status 1, and nothing made.
TEST(BenchScripts, BrokenInputsAndSettingsAreNamedNotATraceback) {
    const std::string bia =
        testsupport::SharedData("ppp-products-2021210-pride/WUM0MGXRAP_20212100000_01D_01D_ABS.BIA.gz");
    REQUIRE_SHARED_DATA(kEsbc, kEsbcDir, kModels, bia, kUpc + "/UPC10770.11o.gz", kUpc + "/UPC20770.11o.gz",
                        kUpc + "/brdc0770.11n");
    testsupport::TempDir dir;
    // the ESBC day's products beside an observation file of its first 3000 lines
    const std::string obs = testsupport::Run("gzip -dc '" + kEsbc + "' | head -3000").out;
    ASSERT_NE(obs.find("  3582105.2910   532589.7313  5232754.8054                  APPROX POSITION XYZ"),
              std::string::npos);
    auto esbc_with = [&](const std::string& name, const std::string& text, bool gzipped = false) {
        const fs::path d = dir.path() / ("esbc-" + std::to_string(std::hash<std::string>()(name + text)));
        fs::create_directories(d);
        for (const auto& e : fs::directory_iterator(kEsbcDir))
            if (e.path().filename().string().find("_MO.rnx") == std::string::npos)
                fs::create_symlink(e.path(), d / e.path().filename());
        std::ofstream(d / (gzipped ? "plain.txt" : name), std::ios::binary) << text;
        if (gzipped) testsupport::Run("gzip -c '" + (d / "plain.txt").string() + "' > '" + (d / name).string() + "'");
        fs::remove(d / "plain.txt");
        return d.string();
    };
    auto changed = [&](const std::string& from, const std::string& to) {
        std::string t = obs;
        if (to.empty()) {
            const size_t at = t.find(from);
            t.erase(at, t.find('\n', at) + 1 - at);
        } else {
            replace_first(t, from, to);
        }
        return t;
    };
    const std::string rnx = "ESBC00DNK_R_20201770000_01D_30S_MO.rnx";
    const std::string ppp =
        "FELMAR=/bin/true MODELSDIR='" + kModels + "' HOURS=1 '" PROJECT_SOURCE_ROOT "/bench/ppp-day.sh' '";
    // the bias file: a value written x.xxx (line 71, G01's L1C), cut at line 200, G05 without its phases
    const std::string bias = testsupport::Run("gzip -dc '" + bia + "'").out;
    ASSERT_NE(
        bias.find("\n OSB  G063 G01           L1C       2021:210:00000 2021:210:86400 ns   -.121539951624478E+01"),
        std::string::npos);
    auto bias_file = [&](const std::string& name, std::string text) {
        const std::string p = dir.str() + "/" + name;
        std::ofstream(p) << text;
        return p;
    };
    std::string bias_x = bias;
    replace_first(bias_x, "L1C       2021:210:00000 2021:210:86400 ns   -.121539951624478E+01",
                  "L1C       2021:210:00000 2021:210:86400 ns   x.xxx");
    size_t at200 = 0;
    for (int n = 0; n < 199; n++) at200 = bias.find('\n', at200) + 1;
    std::string bias_g05;
    {
        std::istringstream in(bias);
        for (std::string l; std::getline(in, l);)
            if (!(l.compare(0, 4, " OSB") == 0 && l.substr(11, 3) == "G05" && l[25] == 'L')) bias_g05 += l + "\n";
    }
    // the antenna's eccentricity line given twice (the last once won)
    std::string hen_twice = obs;
    {
        const size_t at = hen_twice.find("        0.2160        0.0000        0.0000");
        ASSERT_NE(at, std::string::npos);
        const size_t end = hen_twice.find('\n', at) + 1;
        hen_twice.insert(end, hen_twice.substr(at, end - at));
    }
    // two observation files of one station-day: the first by name was taken, naming neither
    const std::string two_obs = esbc_with(rnx, obs);
    std::ofstream(fs::path(two_obs) / "esbc1770.20o") << obs;
    // the day's antenna file with a VALID FROM that does not read as a date (once a traceback)
    const fs::path bad_atx = dir.path() / "bad-atx";
    fs::create_directories(bad_atx);
    for (const auto& e : fs::directory_iterator(kEsbcDir))
        if (e.path().extension() != ".gz" || e.path().stem().extension() != ".atx")
            fs::create_symlink(e.path(), bad_atx / e.path().filename());
    std::string atx = testsupport::Run("gzip -dc '" + kAtx + "'").out;
    const size_t valid = atx.find("VALID FROM");
    ASSERT_NE(valid, std::string::npos);
    const size_t valid_start = atx.rfind('\n', valid) + 1;
    const long valid_line = static_cast<long>(std::count(atx.begin(), atx.begin() + static_cast<long>(valid), '\n')) + 1;
    atx.replace(valid_start + 3, 1, "x");
    std::ofstream(bad_atx / "antex.atx") << atx;
    // the two UPC files of one marker: the rover's replaced by the base's
    const fs::path one_marker = dir.path() / "one-marker";
    fs::create_directories(one_marker);
    fs::copy_file(kUpc + "/UPC10770.11o.gz", one_marker / "UPC10770.11o.gz");
    fs::copy_file(kUpc + "/UPC10770.11o.gz", one_marker / "UPC20770.11o.gz");
    fs::copy_file(kUpc + "/brdc0770.11n", one_marker / "brdc0770.11n");
    const std::string osb = kPy + "/bench/osb-bias.py' '";
    const std::string out = dir.str() + "/out";
    const std::string upc = " '" + kUpc + "' '" + out + "'";
    struct Case {
        const char* name;
        std::string command;  // $OUT is the output folder, not made before
        int status;
        std::string message;
    } cases[] = {
        {"approx_position_29x0", ppp + esbc_with(rnx, changed("  3582105.2910", "  35821x5.2910")) + "' '" + out + "'",
         1, ": line 10: APPROX POSITION XYZ does not hold 3 numbers: '  35821x5.2910   532589.7313  5232754.8054'"},
        {"delta_hen_0.2x60", ppp + esbc_with(rnx, changed("        0.2160", "        0.2x60")) + "' '" + out + "'", 1,
         ": line 9: ANTENNA: DELTA H/E/N does not hold 3 numbers: '        0.2x60        0.0000        0.0000'"},
        {"no_approx_position", ppp + esbc_with(rnx, changed("APPROX POSITION XYZ", "")) + "' '" + out + "'", 1,
         "/" + rnx + ": line 54: the header has no APPROX POSITION XYZ line (the header ends there)"},
        // millimetres for metres: once run with status 0, 215.8 m off
        {"delta_h_in_millimetres", ppp + esbc_with(rnx, changed("        0.2160", "      216.0000")) + "' '" + out + "'",
         1,
         ": line 9: ANTENNA: DELTA H/E/N is 216 0 0 m, outside what an antenna's eccentricity can be (height -5 to 30 "
         "m, east and north within 5 m)"},
        {"delta_hen_twice", ppp + esbc_with(rnx, hen_twice) + "' '" + out + "'", 1,
         ": line 10: ANTENNA: DELTA H/E/N a second time (first at line 9): a record that comes once"},
        {"two_observation_files", ppp + two_obs + "' '" + out + "'", 1,
         "2 observation files in " + two_obs + ": " + two_obs + "/" + rnx + " " + two_obs + "/esbc1770.20o"},
        {"antex_valid_from_damaged", ppp + bad_atx.string() + "' '" + out + "'", 1,
         bad_atx.string() + "/antex.atx: line " + std::to_string(valid_line) +
             ": VALID FROM does not read as a date (year, month, day, hour, minute, second)"},
        // once a StopIteration traceback
        {"rtk_two_files_of_one_marker",
         "FELMAR=/bin/true MODELSDIR='" + kModels + "' '" PROJECT_SOURCE_ROOT "/bench/rtk-baseline.sh' '" +
             one_marker.string() + "' '" + out + "'",
         1,
         one_marker.string() + "/UPC10770.11o.gz, line 7 and " + one_marker.string() +
             "/UPC20770.11o.gz, line 7 both hold station UPC1 (MARKER NAME"},
        {"gzip_named_o", ppp + esbc_with("esbc1770.20o", obs, true) + "' '" + out + "'", 1,
         "/esbc1770.20o: a compressed file under a plain name (name it .gz or .Z)"},
        {"hours_abc",
         "HOURS=abc " + ppp.substr(0, ppp.find(" HOURS=1")) + " '" PROJECT_SOURCE_ROOT "/bench/ppp-day.sh' '" +
             kEsbcDir + "' '" + out + "'",
         1, "HOURS=abc: not a number greater than 0"},
        {"rtk_mode_x",
         "MODE=X FELMAR=/bin/true MODELSDIR='" + kModels + "' '" PROJECT_SOURCE_ROOT "/bench/rtk-baseline.sh'" + upc, 1,
         "MODE=X: not one of S|K"},
        {"rtk_interval_letters",
         "INTERVAL=3O FELMAR=/bin/true MODELSDIR='" + kModels + "' '" PROJECT_SOURCE_ROOT "/bench/rtk-baseline.sh'" +
             upc,
         1, "INTERVAL=3O: not a number greater than 0"},
        {"osb_value_damaged", osb + bias_file("x.bia", bias_x) + "' '" + out + "'", 1,
         "x.bia: 1 bias records damaged (not \"OSB SVN PRN OBS START END ns VALUE STD\" with numbers), the first at "
         "line 71"},
        {"osb_cut_at_line_200", osb + bias_file("cut.bia", bias.substr(0, at200)) + "' '" + out + "'", 1,
         "cut.bia: cut short: the file ends at line 199 inside its BIAS/SOLUTION block"},
        {"osb_satellite_without_its_phases", osb + bias_file("g05.bia", bias_g05) + "' '" + out + "'", 0,
         "1 satellites left out, without both code and phase biases of their pair: G05 (no L1/L2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::RemoveTree(out);
        auto r = testsupport::Run(c.command);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << "want: " << c.message << "\ngot: " << r.out;
        EXPECT_EQ(r.out.find("Traceback"), std::string::npos) << r.out;
        // a refused setting makes no folder
        if (c.status != 0 && std::string(c.name).find("hours") != std::string::npos) EXPECT_FALSE(fs::exists(out));
    }
}

// The README's VRS post block run as a user's shell runs it, a second time
// into the folder of the first: the script refuses the folder (felmar wrote
// its output there), and the block stops there instead of running felmar on
// the first run's configuration and reporting success.
TEST(BenchScripts, TheReadmesVrsBlockStopsAtAFailedStep) {
    REQUIRE_SHARED_DATA(kUpc + "/UPC10770.11o.gz", kUpc + "/UPC20770.11o.gz", kUpc + "/brdc0770.11n",
                        kModels + "/gpt2w-1deg");
    const std::string readme = slurp(PROJECT_SOURCE_ROOT "/README.md");
    size_t at = readme.find("<!-- vrs-post:commands -->");
    ASSERT_NE(at, std::string::npos);
    at = readme.find('\n', readme.find("```", at)) + 1;
    std::string block = readme.substr(at, readme.find("```", at) - at);
    testsupport::TempDir dir;
    const std::string out = dir.str() + "/vrs-post";
    auto swap = [&](const std::string& from, const std::string& to) {
        for (size_t p = 0; (p = block.find(from, p)) != std::string::npos; p += to.size())
            block.replace(p, from.size(), to);
    };
    swap("../shared/data/rtk-upc-2010077-gage", "'" + kUpc + "'");
    swap("build/sample-run/vrs-post", "'" + out + "'");
    swap("$PWD/build/bin", fs::path(FELMAR_BIN).parent_path().string());
    std::ofstream(dir.path() / "block.sh")
        << "cd '" PROJECT_SOURCE_ROOT "'\nexport MODELSDIR='" + kModels + "'\n" + block;
    auto first = testsupport::Run("bash '" + dir.str() + "/block.sh'");
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_NE(first.out.find("virtual stations: 1 requested"), std::string::npos) << first.out;
    auto again = testsupport::Run("bash '" + dir.str() + "/block.sh'");
    EXPECT_NE(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("output"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("virtual stations:"), std::string::npos) << again.out;
}

}  // namespace
