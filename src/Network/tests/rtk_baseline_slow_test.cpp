// The real 38 m baseline UPC2-UPC1 (2010-03-18, one hour at 1 Hz, broadcast
// orbits) through bench/rtk-baseline.sh and the built felmar in mode rtk:
// the fixing rate and the rover against the known coordinates of the
// observation headers, static and kinematic. Skips without the shared
// data, fails so in CI.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <string>

#include "test_services.h"

namespace {

const std::string kData = testsupport::SharedData("rtk-upc-2010077-gage");
const std::string kModels = testsupport::SharedData("models");

struct Figures {
    int fixed = 0, after = 0, first = -1;
    // mean and spread about it (mm) of the fixed epochs' errors by component
    std::map<std::string, std::pair<double, double>> err;
};

Figures read(const std::string& out) {
    Figures f;
    size_t at = out.find("after 300 s: fixed");
    if (at != std::string::npos) std::sscanf(out.c_str() + at, "after 300 s: fixed %d of %d", &f.fixed, &f.after);
    at = out.find("first fixed epoch after:");
    if (at != std::string::npos) std::sscanf(out.c_str() + at, "first fixed epoch after: %d", &f.first);
    for (const char* c : {"length", "east", "north", "up"}) {
        const std::string key = std::string("error fixed ") + c + ": mean";
        at = out.find(key);
        double m = 1e9, r = 1e9;
        if (at != std::string::npos) std::sscanf(out.c_str() + at + key.size(), "%lf sd %lf", &m, &r);
        f.err[c] = {m, r};
    }
    return f;
}

TEST(RtkBaseline, RealShortBaselineFixesAndMatchesTheKnownGeometry) {
    REQUIRE_SHARED_DATA(kData + "/UPC10770.11o.gz", kData + "/UPC20770.11o.gz", kData + "/brdc0770.11n",
                        kModels + "/gpt2w-1deg", kModels + "/models-antex");
    struct Case {
        const char* mode;
        double rate;    // least share of fixed epochs after five minutes
        double spread;  // largest spread about the mean of a component (mm)
    } cases[] = {{"S", 0.98, 5.0}, {"K", 0.95, 8.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        testsupport::TempDir out;
        auto r = testsupport::Run("FELMAR='" + std::string(FELMAR_BIN) + "' MODELSDIR='" + kModels + "' MODE=" +
                                  c.mode + " '" PROJECT_SOURCE_ROOT "/bench/rtk-baseline.sh' '" + kData + "' '" +
                                  out.str() + "' 2>&1");
        ASSERT_EQ(r.status, 0) << r.out;
        std::printf("%s", r.out.c_str());
        const Figures f = read(r.out);
        // After five minutes every epoch fixed but those after the rover's
        // receiver clock reset at 05:27:29 (its phases 5 ms off the code:
        // every arc starts again); the first fix within two minutes.
        EXPECT_GE(f.after, 3290) << r.out;
        EXPECT_GE(f.fixed, c.rate * f.after) << r.out;
        EXPECT_GE(f.first, 0) << r.out;
        EXPECT_LE(f.first, 120) << r.out;
        // Fixed epochs: millimetre repeatability, and within 2 cm of the
        // header coordinates (their own accuracy is not stated; the float
        // solution ends 1.1 cm from them, the fixed sits 1.6 cm short).
        for (const auto& [what, mr] : f.err) {
            SCOPED_TRACE(what);
            EXPECT_LT(std::fabs(mr.first), 20.0) << r.out;
            EXPECT_LT(mr.second, c.spread) << r.out;
        }
    }
}

}  // namespace
