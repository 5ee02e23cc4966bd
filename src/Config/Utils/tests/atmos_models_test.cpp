// Broadcast ionosphere, troposphere, mapping, antenna and sun/moon models:
// their limits, defaults and values a user can check by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "Config/Utils/AtmosModels.h"
#include "Config/Utils/EarthGeom.h"

using namespace felmar;

namespace {

constexpr double D2R = M_PI / 180.0;

gtime_t at(double y, double m, double d, double h) {
    const double ep[] = {y, m, d, h, 0, 0};
    return epoch2time(ep);
}

TEST(AtmosModels, BroadcastIonosphere) {
    const double zero[8] = {0}, pos[3] = {30 * D2R, 0.0, 100.0}, azel[2] = {0.0, 30 * D2R};
    // 14:00 local time at longitude 0: near the daily maximum
    const double noon = ionmodel(at(2024, 3, 20, 14), zero, pos, azel);
    const double night = ionmodel(at(2024, 3, 20, 2), zero, pos, azel);
    // Zero coefficients taken literally would leave noon at the night value of about 2.65 m, so a
    // result above 3 shows that the defaults were used.
    EXPECT_GT(noon, 3.0) << "defaults used";
    EXPECT_LT(noon, 30.0);
    EXPECT_GT(noon, night);
    // night: the constant 5 ns times the slant factor
    const double F = 1.0 + 16.0 * std::pow(0.53 - 30.0 / 180.0, 3.0);
    // F is 1 + 16 * 0.3633^3 = 1.767 at 30 degrees elevation, which makes the delay about 2.65 m.
    EXPECT_NEAR(night, CLIGHT * F * 5e-9, 1e-9);
    const double low[3] = {0.5, 0.1, -1500.0}, down[2] = {0.0, -0.1};
    // A position far below the ground and a satellite below the horizon must each give exactly
    // zero.
    EXPECT_EQ(ionmodel(at(2024, 3, 20, 14), zero, low, azel), 0.0);
    EXPECT_EQ(ionmodel(at(2024, 3, 20, 14), zero, pos, down), 0.0);
}

TEST(AtmosModels, IonosphereMappingAndPiercePoint) {
    const double up[3] = {0.5, 0.1, 400000.0}, ground[3] = {0.5, 0.1, 0.0};
    const double zenith[2] = {0.0, M_PI / 2}, low[2] = {0.0, 10 * D2R};
    // At 400 km the receiver is above the layer, so even a low satellite gets no slant factor.
    EXPECT_EQ(ionmapf(up, low), 1.0);
    EXPECT_NEAR(ionmapf(ground, zenith), 1.0, 1e-12);
    EXPECT_GT(ionmapf(ground, low), 2.5);
    double pp[2];
    const double f = ionppp(ground, zenith, 6378137.0, 350000.0, pp);
    EXPECT_NEAR(f, 1.0, 1e-12);
    EXPECT_NEAR(pp[0], 0.5, 1e-12);
    EXPECT_NEAR(pp[1], 0.1, 1e-12);
    const double north[2] = {0.0, 30 * D2R};
    ionppp(ground, north, 6378137.0, 350000.0, pp);
    // At 30 degrees elevation the point lies about 4.8 degrees, or 0.084 rad, north of the
    // receiver; azimuth 0 leaves the longitude alone.
    EXPECT_GT(pp[0], 0.5) << "looking north moves the point north";
    EXPECT_NEAR(pp[1], 0.1, 1e-12);
}

TEST(AtmosModels, Troposphere) {
    const double azel[2] = {0.0, M_PI / 2};
    const double sea[3] = {45 * D2R, 0, 0.0}, below[3] = {45 * D2R, 0, -50.0}, high[3] = {45 * D2R, 0, 12000.0};
    const gtime_t t = at(2024, 1, 1, 0);
    const double z = tropmodel(t, sea, azel, 0.0);
    EXPECT_NEAR(z, 2.3, 0.05) << "dry zenith delay at sea level";
    // Heights below zero count as sea level, so the two results match exactly.
    EXPECT_EQ(tropmodel(t, below, azel, 0.7), tropmodel(t, sea, azel, 0.7));
    EXPECT_EQ(tropmodel(t, high, azel, 0.7), 0.0);
    EXPECT_GT(tropmodel(t, sea, azel, 0.7), z) << "humidity adds the wet part";
    double w;
    EXPECT_NEAR(tropmapf(t, sea, azel, &w), 1.0, 1e-3);
    EXPECT_NEAR(w, 1.0, 1e-3);
    const double el5[2] = {0.0, 5 * D2R};
    const double m5 = tropmapf(t, sea, el5, &w);
    EXPECT_GT(m5, 9.0);
    // A flat atmosphere would give 1 / sin 5 deg = 11.47; the Earth's curvature keeps the factor
    // lower.
    EXPECT_LT(m5, 11.5);
    EXPECT_GT(w, m5) << "the wet factor is larger at low elevation";
    const double space[3] = {0, 0, 25000.0};
    EXPECT_EQ(tropmapf(t, space, el5, &w), 0.0);
    // The wet factor is an output too and must be cleared, not left at its last value.
    EXPECT_EQ(w, 0.0);
}

TEST(AtmosModels, AntennaOffsetsAndVariations) {
    pcv_t p;
    for (int f = 0; f < NFREQPCV; f++) {
        p.off[f][2] = 0.1;
        // A linear table makes each expected value readable from its grid index.
        for (int k = 0; k < 19; k++) p.var[f][k] = 0.001 * k;
    }
    const double del[3] = {0, 0, 0.5}, azel[2] = {0.0, 60 * D2R};
    double d[NFREQPCV];
    antmodel(&p, del, azel, 0, d);
    // The 0.1 antenna offset and the 0.5 in del add up to 0.6 along the vertical.
    EXPECT_NEAR(d[0], -0.6 * std::sin(60 * D2R), 1e-12) << "offset projection alone";
    antmodel(&p, del, azel, 1, d);
    EXPECT_NEAR(d[0], -0.6 * std::sin(60 * D2R) + 0.006, 1e-12) << "zenith 30 deg is the 7th value";
    const double az45[2] = {0.0, 57.5 * D2R};
    antmodel(&p, del, az45, 1, d);
    // Elevation 57.5 is zenith angle 32.5; at 5 degrees per step that is index 6.5, halfway
    // between 0.006 and 0.007.
    EXPECT_NEAR(d[4], -0.6 * std::sin(57.5 * D2R) + 0.0065, 1e-12) << "interpolated";
    antmodel_s(&p, 2.5 * D2R, d);
    // This grid has 1-degree steps, so 2.5 degrees falls halfway between 0.002 and 0.003.
    EXPECT_NEAR(d[0], 0.0025, 1e-12);
    antmodel_s(&p, 30 * D2R, d);
    EXPECT_NEAR(d[0], 0.018, 1e-12) << "beyond the grid: the last value";
}

TEST(AtmosModels, SunAndMoon) {
    const double erpv[4] = {0, 0, 0, 0};
    double sun[3], moon[3], gmst;
    sunmoonpos(at(2024, 3, 20, 12), erpv, sun, moon, &gmst);
    const double rs = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    const double rm = std::sqrt(moon[0] * moon[0] + moon[1] * moon[1] + moon[2] * moon[2]);
    // The distance to the Sun varies by about 1.7 percent over the year, within the 2 percent
    // allowed.
    EXPECT_NEAR(rs / 1.496e11, 1.0, 0.02);
    EXPECT_GT(rm, 3.5e8);
    EXPECT_LT(rm, 4.1e8);
    // equinox noon over Greenwich: the sun stands over the equator near longitude 0
    EXPECT_GT(sun[0] / rs, 0.99);
    // Some nine hours after the equinox the declination is about 0.15 degrees, a sine near 0.0026.
    EXPECT_LT(std::fabs(sun[2] / rs), 0.01);
    EXPECT_GE(gmst, 0.0);
    EXPECT_LT(gmst, 2 * M_PI);
}

}  // namespace
