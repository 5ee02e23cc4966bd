// A post-processing PPP run of the built program: one filter per station,
// its parameter table at the reset and the sizes in the statistics log.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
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
    // no observation file: the table is printed, the end says what was missing
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(fixture::kNoObservations), std::string::npos) << r.out;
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
    std::string stat = testsupport::LogText(fx.at("trace/felmar.stat"));
    EXPECT_NE(stat.find("np(10),ni(0),npi(10),nc(0),imtx(10)"), std::string::npos) << stat;
    EXPECT_NE(stat.find("infs("), std::string::npos) << stat;
    EXPECT_NE(stat.find("),Hk("), std::string::npos) << stat;
}

}  // namespace

namespace {

// Post-processing with refreshed real-time orbits: the ultra-rapid refresh
// program runs at the first epoch and at each new half hour, with its
// argument vector, whatever the configured folders hold.
TEST(FelmarPppRun, UltraRapidRefreshRunsOncePerHalfHour) {
    fixture::Config fx;
    fx.cfg["common"]["time"] = "2023 1 1 0 0 0 3900";
    fx.cfg["common"]["orbtype"][0] = "ORB_RTFTP";
    const std::string home = fx.at("home");
    const std::string prog = home + "/.FELMAR_POST/bin/utils/felmar";
    std::filesystem::create_directories(std::filesystem::path(prog).parent_path());
    std::ofstream(prog) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> \"$HOME/calls\"; done\n"
                           "echo >> \"$HOME/calls\"\n";
    std::filesystem::permissions(prog, std::filesystem::perms::owner_all);
    const std::string ext = fx.cfg["path"]["external"].asString();
    std::string cfg = fx.write();
    auto r = testsupport::Run("cd '" + fx.dir.str() + "' && HOME='" + home + "' '" + std::string(FELMAR_BIN) +
                              "' -mode ppp '" + cfg + "' -post");
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(fixture::kNoObservations), std::string::npos) << r.out;
    // 2023-01-01 is day 0 of GPS week 2243
    std::string want;
    for (const char* tag : {"22430_00_00", "22430_00_30", "22430_01_00"})
        want += std::string("-mode|rtorb|rtorb.json|") + ext + "/cne" + tag + ".sp3|" + ext + "/tqz" + tag +
                ".gnss|-itrs|\n";
    EXPECT_EQ(fixture::slurp(home + "/calls"), want) << r.out;
}

}  // namespace
