// The real 38 m baseline UPC2-UPC1 (2010-03-18, one hour at 1 Hz, broadcast
// orbits) through bench/rtk-baseline.sh and the built felmar in mode rtk:
// the fixing rate and the rover against the known coordinates of the
// observation headers and against the geometry that the phases themselves
// give to dd_baseline.py (a double-difference solver written apart from the
// engine), static and kinematic. Skips without the shared data, fails so in
// CI.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <string>

#include "rtk_bench_support.h"
#include "test_services.h"

namespace {

const std::string kData = testsupport::SharedData("rtk-upc-2010077-gage");
const std::string kModels = testsupport::SharedData("models");

// The reference solver's rover offsets from its header position (mm), as
// the mean of its L1 and L2 solutions (the engine weighs both alike).
std::map<std::string, double> reference() {
    auto r = testsupport::Run("/usr/bin/python3 '" PROJECT_SOURCE_ROOT "/src/Network/tests/dd_baseline.py' '" + kData +
                              "/brdc0770.11n' '" + kData + "/UPC10770.11o.gz' '" + kData + "/UPC20770.11o.gz' 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    std::printf("%s", r.out.c_str());
    std::map<std::string, double> ref;
    for (const char* freq : {"L1", "L2"}) {
        const size_t at = r.out.find(std::string(freq) + " fixed:");
        double len = 1e9, e = 1e9, n = 1e9, u = 1e9, rms = 1e9, frac = 1e9;
        if (at != std::string::npos)
            std::sscanf(r.out.c_str() + at + 9, " length %lf east %lf north %lf up %lf rms %lf frac %lf", &len, &e, &n,
                        &u, &rms, &frac);
        // its ambiguities must be plainly integer and its residuals at the
        // millimetre level, or it is no reference
        EXPECT_LT(frac, 0.1) << r.out;
        EXPECT_LT(rms, 0.006) << r.out;
        ref["length"] += len / 2;
        ref["east"] += e / 2;
        ref["north"] += n / 2;
        ref["up"] += u / 2;
    }
    return ref;
}

TEST(RtkBaseline, RealShortBaselineFixesAndMatchesTheKnownGeometry) {
    REQUIRE_SHARED_DATA(kData + "/UPC10770.11o.gz", kData + "/UPC20770.11o.gz", kData + "/brdc0770.11n",
                        kModels + "/gpt2w-1deg", kModels + "/models-antex");
    const std::map<std::string, double> ref = reference();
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
        const rtkbench::Figures f = rtkbench::read(r.out);
        // After five minutes every epoch fixed but those after the rover's
        // receiver clock reset at 05:27:29 (its phases 5 ms off the code:
        // every arc starts again); the first fix within two minutes.
        EXPECT_GE(f.after, 3290) << r.out;
        EXPECT_GE(f.fixed, c.rate * f.after) << r.out;
        EXPECT_GE(f.first, 0) << r.out;
        EXPECT_LE(f.first, 120) << r.out;
        // Fixed epochs: millimetre repeatability and within 3 mm of the
        // reference solution. The header coordinates are not that good: the
        // reference puts the rover 14 mm (L1) and 19 mm (L2) short of them,
        // and the 5 mm between its two frequencies are the unmodelled phase
        // centres of the two "Unknown" antennas; so only 2 cm against them.
        for (const auto& [what, mr] : f.err) {
            SCOPED_TRACE(what);
            EXPECT_LT(std::fabs(mr.first), 20.0) << r.out;
            EXPECT_LT(std::fabs(mr.first - ref.at(what)), 3.0) << r.out;
            EXPECT_LT(mr.second, c.spread) << r.out;
        }
    }
}

}  // namespace
