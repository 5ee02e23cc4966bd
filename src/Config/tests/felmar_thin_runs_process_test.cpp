// Runs of the real ESBC hour that rest on almost nothing: a span or interval
// that leaves a handful of epochs, an interval off the file's sampling, a
// static position whose formal error is beyond its bound. Each ended with
// status 0 and a position metres off, and said nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config_fixture.h"
#include "test_services.h"

namespace {

TEST(FelmarThinRuns, ARunOnAlmostNothingIsRefusedOrEndsWithStatusOne) {
    const std::string data = testsupport::SharedData("esbc2020177"), models = testsupport::SharedData("models");
    REQUIRE_SHARED_DATA(data, models);
    testsupport::TempDir dir;
    const std::string base = dir.str() + "/base", run = base + "/run";
    auto set_up = testsupport::Run("HOURS=1 FELMAR='" + std::string(FELMAR_BIN) + "' MODELSDIR='" + models + "' '" +
                                   PROJECT_SOURCE_ROOT "/bench/ppp-day.sh' '" + data + "' '" + base + "'");
    ASSERT_EQ(set_up.status, 0) << set_up.out;
    Json::Value cfg;
    {
        std::ifstream in(run + "/cfg.json");
        std::stringstream text;
        text << in.rdbuf();
        std::string errs;
        Json::CharReaderBuilder rb;
        std::istringstream is(text.str());
        ASSERT_TRUE(Json::parseFromStream(rb, is, &cfg, &errs)) << errs;
    }
    struct Case {
        const char* time;
        const char* interval;
        int status;
        std::vector<std::string> said;  // lines, or parts of lines, of the console
    } cases[] = {
        // the hour at its sampling: a result, its formal error within the bound, nothing said
        {"2020 6 25 0 0 0 3600", "30", 0,
         {"station ESBC: static position from 120 epochs estimated, formal error 0.0"}},
        // three epochs (HOURS=0.02): 1,097 mm with status 0; two of a day, two of a minute
        {"2020 6 25 0 0 0 72", "30", 1,
         {"interval = 30,key = interval,the span of \"time\" (72 s) holds 3 epochs at this interval, a position needs "
          "at least 10"}},
        {"2020 6 25 0 0 0 86400", "43200", 1, {"(86400 s) holds 2 epochs at this interval"}},
        {"2020 6 25 0 0 0 60", "30", 1, {"(60 s) holds 2 epochs at this interval"}},
        // 24 epochs of the day, each arc restarted: 2,164.6 mm
        {"2020 6 25 0 0 0 86400", "3600", 1,
         {"felmar: station ESBC: static position from 24 epochs estimated, formal error ",
          "(3D; a static run's bound 0.10 m, at least 10 epochs): beyond the bound, no result"}},
        // off the 30 s sampling: one epoch of the hour, 2,620.2 mm
        {"2020 6 25 0 0 0 3600", "60.5", 1,
         {"felmar: warning: station ESBC: interval = 60.5 s,key = interval,misses the sampling of obs/esbc1770.20o "
          "(30 s)",
          "felmar: station ESBC: static position from 1 epoch estimated",
          "too few epochs for the filter to converge, no result"}},
        {"2020 6 25 0 0 0 86400", "3600.5", 1, {"misses the sampling of obs/esbc1770.20o (30 s)", "no result"}},
        // below the sampling, the filter stepping between the data's epochs: 30 s as 0.030 moved 22.1 mm in
        // silence; a divisor of it, as a multiple is, named with both values
        {"2020 6 25 0 0 0 3600", "0.030", 1,
         {"felmar: file = thin.json,key = interval,interval = 0.03 s is shorter than the sampling of every "
          "observation file (obs/esbc1770.20o: 30 s, the finest)"}},
        {"2020 6 25 0 0 0 3600", "5", 1, {"key = interval,interval = 5 s is shorter than the sampling"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.time) + " at " + c.interval);
        cfg["common"]["time"] = c.time;
        cfg["common"]["interval"] = c.interval;
        std::ofstream(run + "/thin.json") << Json::writeString(Json::StreamWriterBuilder(), cfg);
        auto r = testsupport::Run("cd '" + run + "' && '" + std::string(FELMAR_BIN) +
                                  "' -mode ppp thin.json -post -orbclksav 300 2>&1");
        EXPECT_EQ(r.status, c.status) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
        for (const std::string& s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << s;
        if (c.status == 0) EXPECT_EQ(r.out.find("\nfelmar: "), std::string::npos);
    }
}

}  // namespace
