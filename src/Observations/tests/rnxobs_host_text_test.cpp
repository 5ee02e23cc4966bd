// The RINEX 3.04 texts that the service host writes from RTCM (the golden
// conversions of a synthetic constellation by its per-satellite and its
// fixed-table writer) read back with the same values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Observations/RnxobsFile.h"
#include "obs_fixture.h"

using namespace felmar;

namespace {

constexpr int kMjd = 61362;  // 2026-11-18, day 322
const char* const kGolden[] = {PROJECT_SOURCE_ROOT "/mxo/gnss/tests/data/sv_fixture.rnx",
                               PROJECT_SOURCE_ROOT "/mxo/gnss/tests/data/wobs_fixture.rnx"};

// value of observation k of a satellite line (F14.3 plus two indicator columns)
double column(const std::string& line, int k) {
    std::string f = line.substr(3 + 16 * size_t(k), 14);
    return f.find_first_not_of(' ') == std::string::npos ? 0.0 : std::atof(f.c_str());
}

TEST(HostRinexText, GoldenConversionReadsBackWithItsValues) {
    for (const char* golden : kGolden) {
        SCOPED_TRACE(golden);
        std::string text = obsfx::slurp(golden);
        ASSERT_FALSE(text.empty()) << golden;
        obsfx::Config fx({{"G03", "GPS"}, {"G14", "GPS"}, {"G27", "GPS"}}, "GPS:L1_L2", "GPS:L1_L2");
        fx.write_obs("abcd3220.26o", text);
        testing::internal::CaptureStdout();
        auto r = std::make_unique<RnxobsFile>("ABCD");
        r->v_openRnx(std::to_string(kMjd) + ":43200");
        ASSERT_TRUE(r->v_isOpen());
        int checked = 0;
        for (int e = 0; e < 3; ++e) {
            int mjd = kMjd;
            double sod = 43200 + e;
            r->v_readEpoch(mjd, sod);
            EXPECT_DOUBLE_EQ(sod, 43200.0 + e);
            // this epoch's lines in the text
            std::istringstream in(text);
            std::string line;
            int seen = -1;
            while (std::getline(in, line)) {
                if (line[0] == '>') ++seen;
                if (seen != e || line[0] != 'G') continue;
                int i = fx.index(line.substr(0, 3));
                ASSERT_GE(i, 0) << line;
                // codes 1C, 2W, 2L in that order; the reader takes 1C and 2W
                EXPECT_DOUBLE_EQ(r->m_obs[i][0], column(line, 1)) << line;  // L1C
                EXPECT_DOUBLE_EQ(r->m_obs[i][4], column(line, 0)) << line;  // C1C
                EXPECT_DOUBLE_EQ(r->m_snr[i][0], column(line, 3)) << line;
                EXPECT_DOUBLE_EQ(r->m_obs[i][1], column(line, 5)) << line;  // L2W
                EXPECT_DOUBLE_EQ(r->m_obs[i][5], column(line, 4)) << line;  // C2W
                EXPECT_NE(r->m_obs[i][0], 0.0);
                ++checked;
            }
        }
        EXPECT_EQ(checked, 9);
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_NE(console.find("[RNXOBS] ABCD L2 G W selected!"), std::string::npos) << console;
    }
}

}  // namespace
