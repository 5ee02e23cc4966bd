// The written RINEX 3.03 files pass the independent format checker
// (../shared/tools/rinex3_check.py): mandatory records, layouts, Doppler
// against the phase rate, epoch counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "rnxobs_writer_support.h"

using namespace felmar;

namespace {

TEST(RinexWriterChecked, DayFilesPassTheFormatChecker) {
    const std::string checker = std::string(PROJECT_SOURCE_ROOT) + "/../shared/tools/rinex3_check.py";
    REQUIRE_TOOL(std::filesystem::exists("/usr/bin/python3") && std::filesystem::exists(checker),
                 "python3 and ../shared/tools/rinex3_check.py");
    wrfx::WriterConfig cfg;
    std::vector<std::string> files;
    for (const char* name : {"QRST", "AB"}) {
        auto r = std::make_unique<Rnxobs>(name);
        r->m_rcvType = "RCV TYPE X";
        r->m_antType = "ANT TYPE Y";
        r->m_staXyz[0] = -2148744.0;
        // a day's end and the next day's start, 30 s apart
        double t = 0.0;
        for (int k = 0; k < 6; k++, t += 30.0) {
            wrfx::fill_epoch(*r, cfg.fx, t);
            if (k == 3) r->m_slipFlag[cfg.fx.index("G05")][0] = 1;
            int mjd = wrfx::kMjd + (k >= 3);
            double sod = k >= 3 ? 30.0 * (k - 3) : 86310.0 + 30.0 * k;
            r->v_outFileObs(mjd, sod);
        }
        std::string lower = name == std::string("AB") ? "  ab" : "qrst";
        files.push_back("obs/" + lower + "0050.20o");
        files.push_back("obs/" + lower + "0060.20o");
    }
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(std::filesystem::exists(f));
        auto res = testsupport::Run("/usr/bin/python3 '" + checker + "' '" + f + "'");
        EXPECT_EQ(res.status, 0) << res.out;
        EXPECT_NE(res.out.find("3 epochs"), std::string::npos) << res.out;
        EXPECT_NE(res.out.find("0 kinds of problem"), std::string::npos) << res.out;
        // Doppler of every cell with a phase at the previous epoch was checked
        EXPECT_EQ(res.out.find(" 0 Doppler cells"), std::string::npos) << res.out;
    }
}

}  // namespace
