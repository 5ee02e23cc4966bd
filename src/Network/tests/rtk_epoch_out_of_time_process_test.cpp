// The real UPC2-UPC1 hour through bench/rtk-baseline.sh with epoch lines of
// the rover's RINEX 2 file out of time: one dated a day later (its
// 05:30:00), once held back as a later epoch, so the rover's half hour after
// it was lost with status 0 and no word; two written 15 minutes late, once
// taken and the 900 epochs after them skipped. Now each line is named and
// skipped alone. Skips without the shared data, fails so in CI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "test_services.h"

namespace fs = std::filesystem;

namespace {

const std::string kData = testsupport::SharedData("rtk-upc-2010077-gage");
const std::string kModels = testsupport::SharedData("models");

// The rover's lines changed, and what the reading says of the first: each
// is named and skipped alone, the hour's other epochs are estimated.
struct RoverCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> lines;  // as written, written instead
    const char* why;
    const char* count;
};

TEST(RtkEpochOutOfTime, TheRoversLinesOutOfTimeAreSkippedAlone) {
    REQUIRE_SHARED_DATA(kData + "/UPC10770.11o.gz", kData + "/UPC20770.11o.gz", kData + "/brdc0770.11n",
                        kModels + "/gpt2w-1deg", kModels + "/models-antex");
    const RoverCase cases[] = {
        {"a day later", {{" 10  3 18  5 30  0.0000000", " 10  3 19  5 30  0.0000000"}},
         "after the day of the file (2010 03 18)", "1 epoch line out of time skipped (line "},
        // once the 900 epochs up to them were skipped as "not after the epoch before it"
        {"two lines 15 minutes late",
         {{" 10  3 18  5 30  0.0000000", " 10  3 18  5 45  0.0000000"},
          {" 10  3 18  5 30  1.0000000", " 10  3 18  5 45  1.0000000"}},
         "ahead of the epochs after it", "2 epoch lines out of time skipped (lines "},
    };
    testsupport::TempDir dir;
    const std::string intact = testsupport::Run("gzip -dc '" + kData + "/UPC20770.11o.gz'").out;
    for (const RoverCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = dir.str() + "/" + std::to_string(&c - cases) + "/data",
                          out = dir.str() + "/" + std::to_string(&c - cases) + "/out";
        fs::create_directories(data);
        fs::copy_file(kData + "/UPC10770.11o.gz", data + "/UPC10770.11o.gz");
        fs::copy_file(kData + "/brdc0770.11n", data + "/brdc0770.11n");
        std::string rover = intact;
        long lineno = 0;
        for (const auto& [was, now] : c.lines) {
            const size_t at = rover.find(was);
            ASSERT_NE(at, std::string::npos);
            if (lineno == 0)
                lineno = static_cast<long>(std::count(rover.begin(), rover.begin() + static_cast<long>(at), '\n')) + 1;
            rover.replace(at, was.size(), now);
        }
        std::ofstream(data + "/UPC20770.11o") << rover;

        auto r = testsupport::Run("FELMAR='" + std::string(FELMAR_BIN) + "' MODELSDIR='" + kModels + "' '" PROJECT_SOURCE_ROOT
                                  "/bench/rtk-baseline.sh' '" + data + "' '" + out + "' 2>&1");
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string said = testsupport::FileText(out + "/felmar.out");
        const std::string named = "***WARNING(v_readEpoch):file obs/upc20770.10o, line " + std::to_string(lineno) +
                                  ": epoch \"" + c.lines[0].second.substr(1) + "\" skipped, " + c.why;
        EXPECT_NE(said.find(named), std::string::npos) << "want: " << named;
        // the script prints the file's count of them, and the warnings'
        const std::string count =
            "***WARNING(v_readEpoch):file obs/upc20770.10o: " + std::string(c.count) + std::to_string(lineno);
        EXPECT_NE(said.find(count), std::string::npos) << count;
        EXPECT_NE(r.out.find(count), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("warnings: "), std::string::npos) << r.out;
        // and the rover's summary: every epoch read estimated, those skipped counted
        const std::string n = std::to_string(3600 - c.lines.size());
        EXPECT_NE(r.out.find("station UPC2: " + n + " of " + n + " epochs read estimated (0 without satellite orbits or "
                             "clocks); " + std::to_string(c.lines.size()) + " epoch records of its files skipped"),
                  std::string::npos)
            << r.out;
        // the intact hour gives 3600 position records (05:00:00 to 05:59:59: the span ends at 06:00:00)
        int epochs = 0;
        const size_t e = r.out.find("epochs: ");
        ASSERT_NE(e, std::string::npos) << r.out;
        std::sscanf(r.out.c_str() + e, "epochs: %d", &epochs);
        EXPECT_EQ(epochs, 3600 - static_cast<int>(c.lines.size())) << r.out;
    }
}

// The real UPC2-UPC1 hour with its broadcast navigation file cut inside a
// record or with a record's number damaged: a cut file once ran with status 0
// and no word, float epochs up to 0.43 m off (the records after the cut were
// lost), and a damaged number was read as its leading digits. Now a cut file
// ends the run naming the file and its last line; a damaged record is left
// out and counted, naming its first line.
TEST(RtkBrokenNavigation, ACutFileIsRefusedAndADamagedRecordCounted) {
    REQUIRE_SHARED_DATA(kData + "/UPC10770.11o.gz", kData + "/UPC20770.11o.gz", kData + "/brdc0770.11n",
                        kModels + "/gpt2w-1deg", kModels + "/models-antex");
    const std::string nav = testsupport::FileText(kData + "/brdc0770.11n");
    // lines first to last (from 1), each with its end
    auto lines = [&](size_t first, size_t last) {
        size_t a = 0;
        for (size_t n = 1; n < first; n++) a = nav.find('\n', a) + 1;
        size_t b = a;
        for (size_t n = first; n <= last; n++) b = nav.find('\n', b) + 1;
        return nav.substr(a, b - a);
    };
    // G05's record of 14:00 begins at line 992, its record of 04:00 at 328
    ASSERT_EQ(lines(992, 992).substr(0, 16), " 5 10  3 18 14  ");
    ASSERT_EQ(lines(328, 328).substr(0, 16), " 5 10  3 18  4  ");
    std::string damaged = nav;
    const size_t at329 = lines(1, 328).size();
    damaged[at329 + 22 + 15] = 'x';  // the second number of the record's second line: "…E+02" written "…x+02"
    struct Case {
        const char* name;
        std::string text;
        int status;
        std::string message;
    } cases[] = {
        {"cut_after_a_records_fourth_line", lines(1, 995), 1,
         "***ERROR(m_readRnxnav):file = broad/brdc0770.10n,line = 995,the broadcast navigation file is cut short: "
         "it ends inside the record of G05, after 4 of its 8 lines"},
        {"cut_inside_a_line", lines(1, 994) + lines(995, 995).substr(0, 30), 1,
         "***ERROR(m_readRnxnav):file = broad/brdc0770.10n,line = 995,the broadcast navigation file is cut short: "
         "it ends inside the record of G05, after 4 of its 8 lines"},
        {"a_number_damaged", damaged, 0,
         "***WARNING(m_readRnxnav):file = broad/brdc0770.10n,1 damaged records left out (a field missing or not a "
         "number), the first at line 328"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string data = dir.str() + "/data", out = dir.str() + "/out";
        fs::create_directories(data);
        fs::copy_file(kData + "/UPC10770.11o.gz", data + "/UPC10770.11o.gz");
        fs::copy_file(kData + "/UPC20770.11o.gz", data + "/UPC20770.11o.gz");
        std::ofstream(data + "/brdc0770.11n", std::ios::binary) << c.text;
        auto r =
            testsupport::Run("FELMAR='" + std::string(FELMAR_BIN) + "' MODELSDIR='" + kModels +
                             "' '" PROJECT_SOURCE_ROOT "/bench/rtk-baseline.sh' '" + data + "' '" + out + "' 2>&1");
        EXPECT_EQ(r.status, c.status) << r.out;
        const std::string said = testsupport::FileText(out + "/felmar.out");
        EXPECT_NE(said.find(c.message), std::string::npos)
            << "want: " << c.message << "\ngot: " << said.substr(said.size() > 3000 ? said.size() - 3000 : 0);
    }
}

}  // namespace
