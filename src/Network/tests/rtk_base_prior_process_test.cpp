// The base's position in the station table of the real UPC2-UPC1 run: what
// the rover's rests on, never replaced as a rover's far-off prior is. Its Y
// in kilometres (176 km off, still on the ground) ended the run as "none
// could be estimated", naming no line; each such base is refused naming the
// station table's line. Skips without the shared data, fails so in CI.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_services.h"

namespace fs = std::filesystem;

namespace {

const std::string kData = testsupport::SharedData("rtk-upc-2010077-gage");
const std::string kModels = testsupport::SharedData("models");

TEST(RtkBasePrior, ABasePositionTheObservationsContradictIsRefusedNamingItsLine) {
    REQUIRE_SHARED_DATA(kData + "/UPC10770.11o.gz", kData + "/UPC20770.11o.gz", kData + "/brdc0770.11n",
                        kModels + "/gpt2w-1deg", kModels + "/models-antex");
    testsupport::TempDir dir;
    const std::string out = dir.str() + "/out", run = out + "/run";
    auto set_up = testsupport::Run("HOURS=0.05 FELMAR='" + std::string(FELMAR_BIN) + "' MODELSDIR='" + kModels +
                                   "' '" PROJECT_SOURCE_ROOT "/bench/rtk-baseline.sh' '" + kData + "' '" + out +
                                   "' 2>&1");
    ASSERT_EQ(set_up.status, 0) << set_up.out;
    const std::string table = testsupport::FileText(run + "/tables/stacoo.txt");
    const std::string pos = " UPC1_POS    4789013.0077     176610.1555    4195034.8091";
    ASSERT_EQ(table.find(pos), table.find("\n", table.find("UPC2_ENU")) + 1) << table;  // line 4
    const struct {
        const char* name;
        const char* pos;  // UPC1's _POS line
        int status;
        const char* said;
    } cases[] = {
        {"intact", pos.c_str(), 0, nullptr},
        {"Y in kilometres", " UPC1_POS    4789013.0077     176.6101555    4195034.8091", 1,
         "station UPC1: its fixed a-priori position 4789013.008 176.610 4195034.809 (a baseline's reference) is "
         "176434."},
        {"100 m off", " UPC1_POS    4789113.0077     176610.1555    4195034.8091", 1,
         "(a baseline's reference) is 101.0 m from the code solution"},
        // off the ground: refused where it is read
        {"in kilometres", " UPC1_POS    4789.0130077     176.6101555    4195.0348091", 1,
         "line = 4,site file value: the _POS X Y Z is "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string changed = table;
        changed.replace(changed.find(pos), pos.size(), c.pos);
        fs::remove(run + "/tables/stacoo.txt");
        std::ofstream(run + "/tables/stacoo.txt") << changed;
        testsupport::RemoveTree(run + "/output");
        fs::create_directory(run + "/output");
        auto r = testsupport::Run("cd '" + run + "' && '" + std::string(FELMAR_BIN) +
                                  "' -mode rtk cfg.json -post -iar 2>&1");
        const std::string tail = r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
        EXPECT_EQ(r.status, c.status) << tail;
        if (!c.said) continue;
        const size_t at = r.out.find(c.said);
        ASSERT_NE(at, std::string::npos) << "want: " << c.said << "\ngot: " << tail;
        const std::string line = r.out.substr(r.out.rfind('\n', at) + 1, r.out.find('\n', at) - r.out.rfind('\n', at) - 1);
        EXPECT_NE(line.find(run + "/tables/stacoo.txt,line = 4"), std::string::npos) << line;
    }
}

}  // namespace
