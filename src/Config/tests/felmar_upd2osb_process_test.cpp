// The bias conversion (mode 13, any word outside the mode table) of the
// built program: the day's wide-lane block and narrow-lane product with a
// SINEX-BIAS code-bias file give the bias log; uncombined products are
// refused with a message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config_fixture.h"
#include "test_services.h"

namespace {

using fixture::count_of;

struct Conv {
    fixture::Config fx;
    Conv() {
        fx.cfg["common"]["time"] = "2023 1 1 0 0 0 90";
        fx.cfg["common"]["freqobs"] = "GPS:L1_L2_L5 GAL:E1_E5a BDS:B1_B3 GLS:G1_G2";
        fx.cfg["common"]["freqused"] = "GPS:L1_L2 GAL:E1_E5a BDS:B1_B3 GLS:G1_G2";
        fx.object = " G01 GPS    X   CLK 0 30\n E11 GAL    X   CLK 0 30\n C20 BD3    X   CLK 0 30\n R05 GLS    X   CLK 0 30\n"
                    "-Satellite used\n+Station used\n ABCD K NONE CLK\n-Station used\n";
        std::ofstream(fx.at("corrDCB.txt"))
            << "+BIAS/SOLUTION\n*BIAS SVN_ PRN STATION__ OBS1 OBS2 BIAS_START____ BIAS_END______ UNIT "
               "__ESTIMATED_VALUE____\n"
               " DSB  G063 G01           C1W  C2W  2023:001:00000 2023:002:00000 ns                 1.0000      0.0100\n"
               " DSB  E201 E11           C1C  C5Q  2023:001:00000 2023:002:00000 ns                -0.5000      0.0100\n"
               "-BIAS/SOLUTION\n";
        std::ofstream(fx.at("external/snx_2023001_wl"))
            << "+BIAS/SOLUTION\n*BIAS\n"
               " UPD  G063 G01           2023:001:00000 2023:002:00000    c                0.3000      0.0010\n"
               " UPD  E201 E11           2023:001:00000 2023:002:00000    c               -0.1000      0.0010\n"
               " UPD  C020 C20           2023:001:00000 2023:002:00000    c                0.2000      0.0010\n"
               " UPD  R005 R05           2023:001:00000 2023:002:00000    c                0.2000      0.0010\n"
               "-BIAS/SOLUTION\n";
        std::string fcb;
        for (int e = 0; e < 4; e++)
            for (const char* s : {"G01", "E11", "C20", "R05"}) {
                char l[128];
                std::snprintf(l, sizeof l, "59945 %8.1lf %s   EWL:  999.000   WL:    0.100    NL:    0.250\n", 30.0 * e,
                              s);
                fcb += l;
            }
        std::ofstream(fx.at("external/fcb_2023001")) << fcb;
    }
    testsupport::RunResult run(const char* obscomb) {
        fx.cfg["common"]["obscomb"] = obscomb;
        const std::string cfg = fx.write();
        return testsupport::Run("cd '" + fx.dir.str() + "' && '" + std::string(FELMAR_BIN) + "' -mode upd2osb '" + cfg +
                                "' -post 2>&1");
    }
};

TEST(FelmarUpd2Osb, ConvertsTheDaysProducts) {
    Conv c;
    auto r = c.run("IF");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string log = fixture::slurp(c.fx.at("bias_2021354"));
    // three epochs (the end excluded) of G01 and E11; C20 has no DCB, R05 no
    // signal pair
    EXPECT_EQ(count_of(log, "\n"), 6u) << log;
    EXPECT_EQ(count_of(log, " G01   L1 (P+L): 1W    1.546 "), 3u) << log;
    EXPECT_EQ(count_of(log, "  L2 (P+L): 2W    2.546 "), 3u) << log;
    EXPECT_EQ(count_of(log, " E11   L1 (P+L): 1C "), 3u) << log;
    EXPECT_EQ(log.find("C20"), std::string::npos);
    EXPECT_EQ(log.find("R05"), std::string::npos);
    EXPECT_EQ(count_of(r.out, "]:[59945      0.0] [G01 B1(L1):    1.5457 B2(L2):    2.5457 b1(L1): "), 1u) << r.out;
    EXPECT_EQ(count_of(r.out, "obq\n"), 6u);
}

// A failed conversion says why once and leaves no output behind: without its
// products every epoch said "can't open file to read!" (3,601 lines an hour)
// and the run left an empty bias_2021354 and a code-bias listing.
TEST(FelmarUpd2Osb, NothingToConvertIsAFailure) {
    struct Case {
        const char* obscomb;
        const char* removed;  // a file of the set-up taken away
        const char* message;
    } cases[] = {
        {"UC_RAW", "", "no biases converted: \"obscomb\" names uncombined (RAW) products"},
        {"IF", "external/fcb_2023001", "products cannot be read: %D/external/fcb_2023001\n"},
        {"IF", "external/snx_2023001_wl", "products cannot be read: %D/external/snx_2023001_wl\n"},
        // the products read, but no satellite has a code bias
        {"IF", "corrDCB.txt", "no biases converted into bias_2021354"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.obscomb) + " " + k.removed);
        Conv c;
        if (*k.removed) {
            std::remove(c.fx.at(k.removed).c_str());
            if (std::string(k.removed) == "corrDCB.txt") std::ofstream(c.fx.at(k.removed)) << "";
        }
        auto r = c.run(k.obscomb);
        EXPECT_EQ(r.status, 1) << r.out;
        std::string message = k.message;
        if (message.find("%D") != std::string::npos) message.replace(message.find("%D"), 2, c.fx.dir.str());
        EXPECT_NE(r.out.find(message), std::string::npos) << r.out.substr(0, 3000);
        EXPECT_EQ(r.out.find("v_openUpd"), std::string::npos) << r.out.substr(0, 3000);
        EXPECT_FALSE(std::filesystem::exists(c.fx.at("bias_2021354")));
        EXPECT_FALSE(std::filesystem::exists(c.fx.at("cbias_2023001.bia")));
    }
}

}  // namespace
