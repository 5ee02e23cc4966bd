// The built program per mode: filters, orbit and clock sources and the
// ambiguity file on fixture configurations.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "config_fixture.h"
#include "test_services.h"

namespace {

testsupport::RunResult felmar(const std::string& args, const std::string& cwd) {
    return testsupport::Run("cd '" + cwd + "' && '" + std::string(FELMAR_BIN) + "' " + args);
}

using fixture::amb_section;

struct Short : fixture::Config {
    Short() { cfg["common"]["time"] = "2023 1 1 0 0 0 300"; }  // 10 epochs, the fewest a position takes
};

TEST(FelmarModes, PppReadsTheAmbiguityFileAndListsItsSources) {
    Short fx;
    Json::Value amb;
    amb["amb"]["ewl"] = amb_section("raw");
    amb["amb"]["wl"] = amb_section("raw");
    amb["amb"]["n1"] = amb_section("NL");
    amb["amb"]["osb_switch"] = "on";
    std::string cfg = fx.write();
    std::ofstream(fx.at("amb.json")) << Json::writeString(Json::StreamWriterBuilder(), amb);
    auto r = felmar("-mode ppp '" + cfg + "' -post -iar", fx.dir.str());
    // no observation file: the run ends saying so
    ASSERT_EQ(r.status, 1) << r.out.substr(0, 3000);
    EXPECT_NE(r.out.find(fixture::kNoObservations), std::string::npos) << r.out.substr(0, 3000);
    EXPECT_EQ(r.out.find("can't parse file updating"), std::string::npos) << r.out.substr(0, 3000);
    EXPECT_NE(r.out.find("orb readers: 0 : 2\n"), std::string::npos) << r.out.substr(0, 3000);
    EXPECT_NE(r.out.find("clk readers: 2 : 0\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nsp3clk:"), std::string::npos);
    EXPECT_NE(r.out.find("\nsp3orb:"), std::string::npos);
    EXPECT_NE(r.out.find("GNSS PROCESS DONE!"), std::string::npos);
}

TEST(FelmarModes, RtkBaselinesNeedTheirStations) {
    struct Case {
        const char* baselines;
        int status;
        const char* text;
    } cases[] = {
        // the filter is built; without observation files the run ends saying so
        {" ABCD ABCD K\n", 1, "processing for baselines ABCD-ABCD_K"},
        // and the object table, where a station line lost named no file
        {" ABCD WXYZ K\n", 1, "station WXYZ is not found in station list (the stations of the object table /"},
        // the baseline's line named: a name mistyped there named no file
        {"# rover base mode\n ABCD WXYZ K\n", 1, "baselines.txt,line = 2,station WXYZ is not found in station list"},
        // none: every epoch was read, nothing written, status 0
        {"", 1, "baselines.txt,key = baselines,the baseline table names no baseline"},
        {"#TRIANGLE ABCD ABCD ABCD\n", 1, "baselines.txt,key = baselines,the baseline table names no baseline"},
    };
    for (const auto& cs : cases) {
        Short fx;
        std::string cfg = fx.write();
        std::ofstream(fx.at("baselines.txt")) << cs.baselines;
        auto r = felmar("-mode rtk '" + cfg + "' -post", fx.dir.str());
        EXPECT_EQ(r.status, cs.status) << r.out.substr(0, 3000);
        EXPECT_NE(r.out.find(cs.text), std::string::npos) << r.out.substr(0, 3000);
        EXPECT_EQ(r.out.find("all readers all:0x"), std::string::npos) << r.out.substr(0, 3000);
    }
}

TEST(FelmarModes, UnknownOrbitTypeEndsTheRun) {
    Short fx;
    fx.cfg["common"]["orbtype"][0] = "ORB_SOMETHING";
    auto r = felmar("-mode ppp '" + fx.write() + "' -post", fx.dir.str());
    EXPECT_EQ(r.status, 1);
    // refused with the settings, before any source is made
    EXPECT_NE(r.out.find("orbtype = ORB_SOMETHING,key = orbtype,takes one of ORB_POSTBRD,"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("reading observation"), std::string::npos) << r.out;
}

}  // namespace
