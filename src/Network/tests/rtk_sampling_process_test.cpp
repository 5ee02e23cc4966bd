// Kinematic baselines at 30 s through bench/rtk-baseline.sh and the built
// felmar: the real UPC2-UPC1 hour thinned to 30 s, and rovers made from
// UPC1's own observations moved by a known vector (38 m, and 20 km with
// the troposphere the satellites' new elevations give), where the fixed
// solution must land on that vector. A data gap limit below the sampling
// started every ambiguity afresh at every epoch, so a kinematic rover never
// fixed. Skips without the shared data, fails so in CI.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "rtk_bench_support.h"
#include "test_services.h"

namespace {

const std::string kData = testsupport::SharedData("rtk-upc-2010077-gage");
const std::string kModels = testsupport::SharedData("models");

TEST(RtkSampling, KinematicBaselinesFixAt30sAndLandOnTheKnownVector) {
    REQUIRE_SHARED_DATA(kData + "/UPC10770.11o.gz", kData + "/UPC20770.11o.gz", kData + "/brdc0770.11n",
                        kModels + "/gpt2w-1deg", kModels + "/models-antex");
    struct Case {
        const char* what;
        const char* shift;  // empty: the real rover UPC2
        double rate;        // least share of fixed epochs after five minutes
        double bias;        // largest |mean error| of a component (mm)
        double spread;      // largest spread about the mean (mm)
    } cases[] = {
        // the header coordinates are good to 2 cm only (see the slow test)
        {"real pair", "", 0.85, 20.0, 20.0},
        {"moved 38 m", "30 -20 5", 0.95, 1.5, 1.5},
        // up: the troposphere mapping of the synthesis is not the engine's
        {"moved 20 km", "20000 0 -31.4", 0.95, 3.0, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir out;
        const std::string shift = *c.shift ? std::string(" SHIFT='") + c.shift + "'" : std::string();
        auto r = testsupport::Run("FELMAR='" + std::string(FELMAR_BIN) + "' MODELSDIR='" + kModels +
                                  "' MODE=K INTERVAL=30" + shift + " '" PROJECT_SOURCE_ROOT "/bench/rtk-baseline.sh' '" +
                                  kData + "' '" + out.str() + "' 2>&1");
        ASSERT_EQ(r.status, 0) << r.out;
        const rtkbench::Figures f = rtkbench::read(r.out);
        EXPECT_GE(f.after, 100) << r.out;
        EXPECT_GE(f.fixed, c.rate * f.after) << r.out;
        EXPECT_GE(f.first, 0) << r.out;
        EXPECT_LE(f.first, 120) << r.out;
        // every fixed epoch traced its integers, and none was contradicted
        EXPECT_GE(f.traced, f.fixed) << r.out;
        EXPECT_EQ(f.rejected, 0) << r.out;
        for (const char* what : {"east", "north", "up"}) {
            SCOPED_TRACE(what);
            EXPECT_LT(std::fabs(f.err.at(what).first), c.bias) << r.out;
            EXPECT_LT(f.err.at(what).second, c.spread) << r.out;
        }
    }
}

}  // namespace
