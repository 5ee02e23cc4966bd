// PPP with integer ambiguity resolution on the real hour of CCJ2 (2021-210)
// with the day's OSB products, through bench/ppp-day.sh: the daily bias
// file made from the SINEX-BIAS file, wide lanes fixed by the
// Melbourne-Wuebbena filter, narrow lanes by the search, and the fixed
// records' ratios against the F quantile. Skips without the shared data,
// fails so in CI.
#include <gsl/gsl_cdf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sanitizers.h"
#include "test_services.h"

namespace {

namespace fs = std::filesystem;

const std::string kData = testsupport::SharedData("ppp-products-2021210-pride");
const std::string kModels = testsupport::SharedData("models");
const std::string kBias = kData + "/WUM0MGXRAP_20212100000_01D_01D_ABS.BIA.gz";

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

TEST(IarHour, NarrowLanesFixOnTheRealHourWithTheDaysPhaseBiases) {
    REQUIRE_SHARED_DATA(kData + "/ccj22100.21o", kBias, kModels + "/de-erfa", kModels + "/gpt2w-1deg");
    ASSERT_EQ(std::system("python3 -c 'import json' >/dev/null 2>&1"), 0) << "ppp-day.sh needs python3";
    testsupport::TempDir out;
    auto r = testsupport::Run("FELMAR='" + std::string(FELMAR_BIN) + "' MODELSDIR='" + kModels +
                              "' HOURS=1 SYSTEMS=G IAR_BIAS='" + kBias +
                              "' '" PROJECT_SOURCE_ROOT "/bench/ppp-day.sh' '" + kData + "' '" + out.str() + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;

    // The bias line of G01: the negated OSB of C1C, L1C, C2W and L2W.
    const std::string bias = testsupport::FileText(out.str() + "/run/external/bias_2021210");
    EXPECT_NE(bias.find(" 59424      0.0 G01 L1 (P+L): 1C      -9.787600       1.215400 L2 (P+L): 2W     -17.682600"
                        "       1.940994\n"),
              std::string::npos)
        << bias.substr(0, 400);

    // Fixed epochs are those whose every candidate ambiguity was fixed; an
    // epoch that fixed a subset (partial fixing) is counted apart, and so is
    // the mean share of the candidates fixed.
    int fixed = 0, total = 0, partly = 0;
    double share = 0.0;
    const size_t line = r.out.find("fixed epochs:");
    ASSERT_NE(line, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + line,
                          "fixed epochs: %d of %d (every candidate fixed), %d partly fixed; mean share of ambiguities "
                          "fixed %lf %%",
                          &fixed, &total, &partly, &share),
              4)
        << r.out.substr(line, 200);
    EXPECT_GE(total, 110);
    EXPECT_GT(fixed + partly, 10) << r.out;
    EXPECT_LE(fixed + partly, total);
    EXPECT_GT(share, 0.0);
    EXPECT_LE(share, 100.0);
    const std::string console = testsupport::FileText(out.str() + "/felmar.out");
    EXPECT_EQ(count(console, "adding n1 constraint"), fixed + partly);
    EXPECT_EQ(count(console, "adding wl constraint"), 0);  // the wide lanes come from the MW filter

    // Every fixed record: nfixed counts the reference too; its ratio passed
    // the quantile of the fixed differences.
    std::string pos;
    for (const auto& e : fs::directory_iterator(out.str() + "/run/output"))
        if (e.path().filename().string().rfind("pos_", 0) == 0) pos = testsupport::FileText(e.path());
    std::istringstream lines(pos);
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::vector<std::string> w;
        for (std::string x; f >> x;) w.push_back(x);
        if (w.size() < 10 || w[w.size() - 3] != "05") continue;
        const int nfixed = std::atoi(w[w.size() - 2].c_str());
        const double ratio = std::atof(w.back().c_str());
        ASSERT_GE(nfixed, 2) << line;
        EXPECT_GT(ratio, gsl_cdf_fdist_Pinv(0.99, nfixed - 1, nfixed - 1)) << line;
        seen++;
    }
    EXPECT_EQ(seen, fixed + partly) << "a fixed solution of the whole set or of a part";

    // The cost of the resolution stays far below a second per epoch.
    double mean = 0, maxms = 0, searches = 0;
    int maxs = 0;
    const size_t at = r.out.find("resolution per epoch:");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "resolution per epoch: %lf searches (max %d), %lf ms (max %lf)",
                          &searches, &maxs, &mean, &maxms),
              4);
    EXPECT_GT(searches, 0.0);
    EXPECT_LT(maxms, 1000.0 * testsupport::kWaitCeilingScale);  // wall time: a loaded machine is slower, never faster
    std::printf("%s", r.out.substr(r.out.find("final XYZ")).c_str());
}

TEST(IarHour, KinematicNarrowLaneFixesAreNotContradictedLater) {
    // Moving, the station's narrow lanes stay loose (sigmas of 0.2 to 1
    // cycle after 15 minutes); partial fixing found subsets of them near
    // integers by chance and fixed them, and half of those epochs fixed
    // integers that later fixes of the same arcs contradicted.
    REQUIRE_SHARED_DATA(kData + "/ccj22100.21o", kBias, kModels + "/de-erfa", kModels + "/gpt2w-1deg");
    testsupport::TempDir out;
    auto r = testsupport::Run("FELMAR='" + std::string(FELMAR_BIN) + "' MODELSDIR='" + kModels +
                              "' MODE=K HOURS=1 SYSTEMS=G IAR_BIAS='" + kBias +
                              "' '" PROJECT_SOURCE_ROOT "/bench/ppp-day.sh' '" + kData + "' '" + out.str() + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    int bad = -1, with = -1;
    const size_t at = r.out.find("fixes later rejected:");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "fixes later rejected: %d of %d", &bad, &with), 2) << r.out;
    EXPECT_EQ(bad, 0) << r.out;
}

}  // namespace
