// Mode extnl of the built program: the network estimator with one station
// filter per network station, its fixing-rate lines every output epoch, its
// daily product and residual histograms in the output folder, and a run
// that determined nothing ending with a message and status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config_fixture.h"
#include "test_services.h"

namespace {

using fixture::count_of;

TEST(FelmarExtnl, EveryOutputEpochRunsTheEstimatorAndWritesItsFiles) {
    struct Case {
        const char* obscomb;
        std::vector<std::string> lines;  // rate lines per epoch
        std::vector<std::string> hist;   // histogram files
    } cases[] = {
        {"IF", {"nl"}, {"upd_res_G_n1", "upd_res_E_n1", "upd_res_C_n1"}},
        {"UC_RAW", {"ewl", "wl", "nl"}, {"upd_res_G_ewl", "upd_res_G_wl", "upd_res_C_n1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.obscomb);
        fixture::Config fx;
        fx.cfg["common"]["time"] = "2023 1 1 0 0 0 300 ! five minutes";
        fx.cfg["common"]["interval"] = "60";
        fx.cfg["common"]["obscomb"] = c.obscomb;
        // three network stations and one the network leaves out
        fx.object = " G01 GPS    X   CLK 0 30\n"
                    " E11 GAL    X   CLK 0 30\n"
                    " C20 BD3    X   CLK 0 30\n"
                    "-Satellite used\n"
                    "+Station used\n"
                    " ABCD F NONE CLK\n"
                    " EFGH S NONE CLK\n"
                    " IJKL K NONE CLK\n"
                    " MNOP R NONE CLK\n"
                    "-Station used\n";
        for (const char* s : {"EFGH", "IJKL", "MNOP"})
            fx.stacoo += fixture::Config::site_lines(s, -2148744.0, 4426641.0, 4044656.0, "TRIMBLE NETR9",
                                                      "TRM59800.00     NONE");
        const std::string cfg = fx.write();
        auto r = testsupport::Run("cd '" + fx.dir.str() + "' && '" + std::string(FELMAR_BIN) + "' -mode extnl '" + cfg +
                                  "' -post 2>&1");
        // without observations nothing is determined: said, and status 1
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("no phase delay was determined in this run (3 station filters; a satellite pair needs "
                             "ambiguities of more than 4 stations): " +
                             fx.at("output/fcb_2023001") + " is empty"),
                  std::string::npos)
            << r.out;
        // one station filter per F, S or K station: their parameter tables
        EXPECT_EQ(count_of(r.out, " name:     RECCLK_G_000 ind: "), 3u) << r.out;
        // 00:00 to 00:04 at 60 s (the end excluded): five output epochs
        for (const std::string& l : c.lines)
            EXPECT_EQ(count_of(r.out, "]:" + l + " fixing rate: 0 0 "), 5u) << l << "\n" << r.out;
        EXPECT_TRUE(std::filesystem::exists(fx.at("output/fcb_2023001"))) << r.out;
        for (const std::string& h : c.hist) {
            const std::string text = fixture::slurp(fx.at("output/" + h));
            EXPECT_EQ(text.substr(0, 7), " 0.020\n") << h;
            EXPECT_EQ(count_of(text, "  000000000\n"), 100u) << h;
        }
    }
}

}  // namespace
