// A post-processing PPP run of the built program: one filter per station,
// its parameter table at the reset and the sizes in the statistics log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config_fixture.h"
#include "test_services.h"

namespace {

TEST(FelmarPppRun, FilterResetPrintsItsParameterTable) {
    fixture::Config fx;
    // A short span keeps the run quick.
    fx.cfg["common"]["time"] = "2023 1 1 0 0 0 300 ! five minutes";
    std::string cfg = fx.write();
    auto r = testsupport::Run("cd '" + fx.dir.str() + "' && '" + std::string(FELMAR_BIN) + "' -mode ppp '" + cfg +
                              "' -post");
    ASSERT_EQ(r.status, 0) << r.out;
    const char* names[] = {"STAP_X_000", "STAP_Y_000", "STAP_Z_000", "SATCLK_000", "SATCLK_001",
                           "SATCLK_002", "RECCLK_G_000", "RECCLK_E_000", "RECCLK_C_000", "ZTD:60_000"};
    size_t at = 0;
    for (size_t i = 0; i < std::size(names); i++) {
        char head[64];
        std::snprintf(head, sizeof(head), "]:%02zu name: %16s ind: %02zu std:", i, names[i], i);
        size_t p = r.out.find(head, at);
        ASSERT_NE(p, std::string::npos) << head << "\n" << r.out;
        EXPECT_NE(r.out.find("[m_srif_reset,", at), std::string::npos);
        at = p + std::strlen(head);
    }
    EXPECT_EQ(r.out.find(" name: ", at + 1), std::string::npos) << "one table only: no second reset";
    EXPECT_NE(r.out.find("GNSS PROCESS DONE!"), std::string::npos) << r.out;
    std::string stat = fixture::slurp(fx.at("trace/felmar.stat"));
    EXPECT_NE(stat.find("np(10),ni(0),npi(10),nc(0),imtx(10)"), std::string::npos) << stat;
    EXPECT_NE(stat.find("infs("), std::string::npos) << stat;
    EXPECT_NE(stat.find("),Hk("), std::string::npos) << stat;
}

}  // namespace
