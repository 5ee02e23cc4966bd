// The real UPC2-UPC1 hour through bench/rtk-baseline.sh with one epoch line
// of the rover's RINEX 2 file dated a day later (its 05:30:00): the reading
// once held that line back as a later epoch, so the rover's half hour after
// it was lost with status 0 and no word. Now the line is named and skipped
// alone. Skips without the shared data, fails so in CI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_services.h"

namespace fs = std::filesystem;

namespace {

const std::string kData = testsupport::SharedData("rtk-upc-2010077-gage");
const std::string kModels = testsupport::SharedData("models");

std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RtkEpochOutOfTime, TheRoversLineDatedADayLaterIsSkippedAlone) {
    REQUIRE_SHARED_DATA(kData + "/UPC10770.11o.gz", kData + "/UPC20770.11o.gz", kData + "/brdc0770.11n",
                        kModels + "/gpt2w-1deg", kModels + "/models-antex");
    testsupport::TempDir dir;
    const std::string data = dir.str() + "/data", out = dir.str() + "/out";
    fs::create_directories(data);
    fs::copy_file(kData + "/UPC10770.11o.gz", data + "/UPC10770.11o.gz");
    fs::copy_file(kData + "/brdc0770.11n", data + "/brdc0770.11n");
    std::string rover = testsupport::Run("gzip -dc '" + kData + "/UPC20770.11o.gz'").out;
    const std::string line = " 10  3 18  5 30  0.0000000";
    const size_t at = rover.find(line);
    ASSERT_NE(at, std::string::npos);
    const long lineno = static_cast<long>(std::count(rover.begin(), rover.begin() + static_cast<long>(at), '\n')) + 1;
    rover.replace(at, line.size(), " 10  3 19  5 30  0.0000000");
    std::ofstream(data + "/UPC20770.11o") << rover;

    auto r = testsupport::Run("FELMAR='" + std::string(FELMAR_BIN) + "' MODELSDIR='" + kModels +
                              "' '" PROJECT_SOURCE_ROOT "/bench/rtk-baseline.sh' '" + data + "' '" + out + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string said = slurp(out + "/felmar.out");
    const std::string named = "***WARNING(v_readEpoch):file obs/upc20770.10o, line " + std::to_string(lineno) +
                              ": epoch \"10  3 19  5 30  0.0000000\" skipped, after the day of the file (2010 03 18)";
    EXPECT_NE(said.find(named), std::string::npos) << "want: " << named;
    EXPECT_NE(said.find("***WARNING(v_readEpoch):file obs/upc20770.10o: 1 epoch line out of time skipped (line " +
                        std::to_string(lineno) + ")"),
              std::string::npos);
    // the intact hour gives 3599 position records (05:00:00 to 05:59:58)
    int epochs = 0;
    const size_t e = r.out.find("epochs: ");
    ASSERT_NE(e, std::string::npos) << r.out;
    std::sscanf(r.out.c_str() + e, "epochs: %d", &epochs);
    EXPECT_EQ(epochs, 3598) << r.out;
}

}  // namespace
