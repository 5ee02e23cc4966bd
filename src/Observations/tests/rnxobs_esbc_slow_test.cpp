// The real ESBC station-day (RINEX 3.05, multi-GNSS, 30 s) read completely,
// as the epoch loop reads it. Skips when the shared data are absent.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "Observations/RnxobsFile.h"
#include "obs_fixture.h"

using namespace felmar;

namespace {

TEST(EsbcDay, EveryEpochReadWithTheConfiguredAttributes) {
    testsupport::TempDir dir;
    if (!obsfx::esbc_unpack(dir.str())) GTEST_SKIP() << "no ESBC data at " << obsfx::esbc_source();
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Deploy& d = obsfx::fill_config(dir.str(), obsfx::esbc_sats(), obsfx::kEsbcFreq, obsfx::kEsbcFreq, "PHASE+CODE", "IF");
    auto in = std::make_unique<RnxobsFile>("ESBC");
    int epochs = 0, with_data = 0, sum_sats = 0;
    std::map<char, int> per_system;
    testing::internal::CaptureStdout();
    auto t0 = std::chrono::steady_clock::now();
    for (double sod = 0.0; sod < 86400.0; sod += 30.0) {
        int mjd = obsfx::kEsbcMjd;
        double s = sod;
        if (!in->v_isOpen()) in->v_openRnx(std::to_string(mjd) + ":" + std::to_string(s));
        in->v_readEpoch(mjd, s);
        ASSERT_EQ(mjd, obsfx::kEsbcMjd);
        ASSERT_NEAR(s, sod, 0.01);
        epochs++;
        int n = 0;
        for (int i = 0; i < d.nprn; i++)
            if (in->m_obs[i][0] != 0.0 && in->m_obs[i][4] != 0.0) {
                n++;
                per_system[d.cprn_type[i][0]]++;
            }
        with_data += n > 0;
        sum_sats += n;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string console = testing::internal::GetCapturedStdout();
    std::filesystem::current_path(cwd);
    EXPECT_EQ(epochs, 2880);
    EXPECT_EQ(with_data, 2880);
    EXPECT_GT(sum_sats / 2880.0, 25.0);
    // the attributes the priority table picks from this receiver's types
    struct Pick {
        char sys;
        int slot;
        char attr;
        const char* line;
    } picks[] = {{'G', 0, 'C', "[RNXOBS] ESBC L1 G C selected!"}, {'G', 1, 'W', "[RNXOBS] ESBC L2 G W selected!"},
                 {'R', 0, 'P', "[RNXOBS] ESBC L1 R P selected!"}, {'R', 1, 'P', "[RNXOBS] ESBC L2 R P selected!"},
                 {'E', 0, 'C', "[RNXOBS] ESBC L1 E C selected!"}, {'E', 1, 'Q', "[RNXOBS] ESBC L5 E Q selected!"},
                 {'C', 0, 'I', "[RNXOBS] ESBC L2 C I selected!"}, {'C', 1, 'I', "[RNXOBS] ESBC L6 C I selected!"},
                 {'B', 0, 'I', "[RNXOBS] ESBC L2 B I selected!"}, {'B', 1, 'I', "[RNXOBS] ESBC L6 B I selected!"},
                 {'J', 0, 'C', "[RNXOBS] ESBC L1 J C selected!"}, {'J', 1, 'L', "[RNXOBS] ESBC L2 J L selected!"}};
    for (const auto& p : picks) {
        int row = static_cast<int>(std::strchr(SYS, p.sys) - SYS);
        EXPECT_EQ(in->m_attrChosen[row][p.slot], 1) << p.line;
        EXPECT_EQ(in->m_attr[row][p.slot], p.attr) << p.line;
        EXPECT_NE(console.find(p.line), std::string::npos) << p.line;
    }
    for (char c : std::string("GRECBJ")) EXPECT_GT(per_system[c], 0) << c;
    std::printf("ESBC day: %d epochs, %.1f satellites per epoch, read in %.3f s\n", epochs, sum_sats / 2880.0, secs);
    for (const auto& kv : per_system) std::printf("  %c: %d satellite-epochs\n", kv.first, kv.second);
    in.reset();
    obsfx::release_config();
}

}  // namespace
