// Ephemeris reading and interpolation: a generated file whose polynomials are
// known, the header and read failures, and the real files when present.
#include "Models/De405.h"
#include "celestial_test_support.h"
#include "test_services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using celestial_test::Capture;
using celestial_test::FatalCalled;
using felmar::De405;

const int kComps[13] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 3};

// Position (and velocity per second) of body b at jd from the known
// coefficients, with Chebyshev polynomials written as cos(j acos x).
void Expected(const celestial_test::DeSpec& s, int b, double jd, double* pv) {
    int r = static_cast<int>((jd - s.ss0) / s.ss2);
    if (r >= s.records) r = s.records - 1;
    const double t0 = (jd - (s.ss0 + r * s.ss2)) / s.ss2;
    const int na = s.triples[b][2], ncf = s.triples[b][1];
    int l = static_cast<int>(t0 * na);
    if (l >= na) l = na - 1;
    const double x = 2 * (t0 * na - l) - 1;
    const double th = std::acos(std::max(-1.0, std::min(1.0, x)));
    const double dxdt = 2.0 * na / (s.ss2 * 86400.0);
    for (int i = 0; i < kComps[b]; ++i) {
        double p = 0, v = 0;
        for (int j = 0; j < ncf; ++j) {
            const double c = celestial_test::Coefficient(r, b, l, i, j);
            p += c * std::cos(j * th);
            // T_j'(x) = j U_{j-1}(x) = j sin(j th) / sin(th); at the ends j^2 (sign (+-1)^(j+1))
            double d;
            if (std::fabs(std::sin(th)) > 1e-9)
                d = j * std::sin(j * th) / std::sin(th);
            else
                d = (x > 0 ? 1.0 : ((j % 2) ? 1.0 : -1.0)) * j * j;
            v += c * d;
        }
        pv[i] = p;
        pv[kComps[b] + i] = v * dxdt;
    }
}

class De405Generated : public ::testing::Test {
protected:
    void SetUp() override {
        spec = celestial_test::DefaultSpec();
        path = tmp.str() + "/gen.eph";
        celestial_test::WriteDe(path, spec);
        felmar::cenv::setTableFile("jpleph", path);
        eph = std::make_unique<De405>();
    }
    void TearDown() override { felmar::cenv::setTableFile("jpleph", ""); }

    testsupport::TempDir tmp;
    celestial_test::DeSpec spec;
    std::string path;
    std::unique_ptr<De405> eph;
};

TEST_F(De405Generated, BodiesFollowTheirPolynomialsAndTheEarthMoonSplit) {
    const double emrat = spec.emrat;
    const double dates[] = {spec.ss0, spec.ss0 + 0.37, spec.ss0 + 15.999, spec.ss0 + 16.0,
                            spec.ss0 + 33.25, spec.ss0 + 70.5, spec.ss0 + 95.9};
    for (double jd : dates) {
        SCOPED_TRACE(jd);
        double sun[6], emb[6], moon[6], mars[6];
        Expected(spec, 10, jd, sun);
        Expected(spec, 2, jd, emb);
        Expected(spec, 9, jd, moon);
        Expected(spec, 3, jd, mars);
        double earth[6], moonBary[6];
        for (int i = 0; i < 6; ++i) {
            earth[i] = emb[i] - moon[i] / (1 + emrat);
            moonBary[i] = earth[i] + moon[i];
        }
        struct Case {
            int target, centre;
            double want[6];
        };
        std::vector<Case> cases;
        auto add = [&](int t, int c, auto f) {
            Case k{t, c, {}};
            for (int i = 0; i < 6; ++i) k.want[i] = f(i);
            cases.push_back(k);
        };
        add(10, 3, [&](int i) { return moon[i]; });                 // geocentric Moon as stored
        add(3, 10, [&](int i) { return -moon[i]; });
        add(11, 3, [&](int i) { return sun[i] - earth[i]; });       // both barycentric
        add(3, 11, [&](int i) { return earth[i] - sun[i]; });
        add(13, 12, [&](int i) { return emb[i]; });                 // barycentre of the pair
        add(3, 12, [&](int i) { return earth[i]; });
        add(10, 12, [&](int i) { return moonBary[i]; });
        add(10, 11, [&](int i) { return moonBary[i] - sun[i]; });
        add(4, 3, [&](int i) { return mars[i] - earth[i]; });
        add(4, 13, [&](int i) { return mars[i] - emb[i]; });
        for (const auto& c : cases) {
            double out[6];
            eph->pleph(jd, c.target, c.centre, out);
            for (int i = 0; i < 6; ++i) {
                const double tol = i < 3 ? 1e-9 * 1.5e8 : 1e-12 * 1.5e8;
                EXPECT_NEAR(out[i], c.want[i], tol) << c.target << "/" << c.centre << " [" << i << "]";
            }
        }
    }
}

// A generated file in the standard layout serves every date as the engine's does.
TEST(De405Layouts, RecordsWithoutAGapAreRead) {
    testsupport::TempDir tmp;
    const auto spec = celestial_test::DefaultSpec();
    const std::string packed = tmp.str() + "/packed.eph";
    celestial_test::WriteDe(packed, spec, 8144);
    felmar::cenv::setTableFile("jpleph", packed);
    Capture cap;
    De405 e;
    felmar::cenv::setTableFile("jpleph", "");
    for (double jd : {spec.ss0, spec.ss0 + 33.25, spec.ss0 + 95.9}) {
        double out[6], want[6];
        ASSERT_TRUE(e.pleph(jd, 10, 3, out)) << e.problem();
        Expected(spec, 9, jd, want);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], want[i], 1e-9 * 1.5e8) << jd << " [" << i << "]";
    }
    EXPECT_EQ(cap.console(), "");
}

TEST_F(De405Generated, NutationsAndLibrations) {
    const double jd = spec.ss0 + 40.3;
    double nutWant[4], libWant[6];
    Expected(spec, 11, jd, nutWant);
    Expected(spec, 12, jd, libWant);
    double out[6];
    eph->pleph(jd, 14, 0, out);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], nutWant[i], 1e-15) << i;
    EXPECT_EQ(out[4], 0);
    eph->pleph(jd, 15, 0, out);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], libWant[i], 1e-15) << i;
}

TEST_F(De405Generated, EdgesOfTheSpan) {
    Capture cap;
    double out[6], want[6];
    // the last date of the file uses the last record at normalised time 1
    const double last = spec.ss0 + spec.ss2 * spec.records;
    Expected(spec, 9, last, want);
    eph->pleph(last, 10, 3, out);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], want[i], 1e-6) << i;
    EXPECT_EQ(cap.console(), "");

    // a date that is not a number (a receiver clock of NaN upstream) is refused too
    for (double jd : {spec.ss0 - 1.0, last + 0.001, std::nan("")}) {
        cap.clear();
        for (double& v : out) v = 42;
        EXPECT_FALSE(eph->pleph(jd, 11, 3, out));
        for (double v : out) EXPECT_EQ(v, 0);
        EXPECT_EQ(cap.console(), "Requested JED not within ephemeris limits.\n\n");
        EXPECT_EQ(eph->problem().find("the date is outside the file's span, JD "), 0u) << eph->problem();
    }
    EXPECT_TRUE(eph->pleph(last, 10, 3, out));
    EXPECT_EQ(eph->problem(), "");
    // same body as centre: zeros, nothing asked of the file
    cap.clear();
    eph->pleph(spec.ss0 - 100, 3, 3, out);
    for (double v : out) EXPECT_EQ(v, 0);
    EXPECT_EQ(cap.console(), "");
}

TEST(De405Split, IntegralAndNonNegativeFraction) {
    struct Case {
        double in, whole, frac;
    };
    const Case cases[] = {{2451545.25, 2451545, 0.25}, {-1.25, -2, 0.75}, {-3.0, -3, 0},
                          {0.0, 0, 0},                 {7.5, 7, 0.5}};
    for (const auto& c : cases) {
        double fr[2];
        De405::split(c.in, fr);
        EXPECT_EQ(fr[0], c.whole) << c.in;
        EXPECT_DOUBLE_EQ(fr[1], c.frac) << c.in;
    }
}

TEST(De405Failures, MissingKeyFileAndShortReads) {
    testsupport::TempDir tmp;
    {
        Capture cap;
        felmar::cenv::setTableFile("jpleph", "");
        EXPECT_THROW(De405 e, FatalCalled);
        EXPECT_EQ(cap.console(), "***ERROR(readCommFil):file_table not exist jpleph item \n");
        EXPECT_EQ(cap.stat(), "exit by code\n");
    }
    {
        Capture cap;
        const std::string missing = tmp.str() + "/none.eph";
        felmar::cenv::setTableFile("jpleph", missing);
        EXPECT_THROW(De405 e, FatalCalled);
        EXPECT_EQ(cap.console(), "ERROR(pleph): no jpl file " + missing + "\n");
    }
    // a file cut inside its last record: that record gives a message and zeros,
    // earlier ones still work
    {
        auto spec = celestial_test::DefaultSpec();
        const std::string p = tmp.str() + "/cut.eph";
        celestial_test::WriteDe(p, spec);
        std::filesystem::resize_file(p, 32576L * 4 + 1000);
        felmar::cenv::setTableFile("jpleph", p);
        Capture cap;
        De405 e;
        double out[6], want[6];
        EXPECT_FALSE(e.pleph(spec.ss0 + 80, 10, 3, out));
        for (double v : out) EXPECT_EQ(v, 0);
        EXPECT_NE(cap.console().find("short read"), std::string::npos) << cap.console();
        EXPECT_EQ(e.problem(), "record 4 is missing (the file is cut short)");
        // a run that needs that date ends naming the file, the date and the station
        cap.clear();
        EXPECT_THROW(e.refuse(spec.ss0 + 80, "ABCD"), FatalCalled);
        EXPECT_NE(cap.console().find("]:file = " + p + ",jd = "), std::string::npos) << cap.console();
        EXPECT_NE(cap.console().find(",station = ABCD,the Sun and Moon the run needs at that date are not in the JPL "
                                     "ephemeris file: record 4 is missing (the file is cut short)!\n"),
                  std::string::npos)
            << cap.console();
        EXPECT_EQ(cap.stat(), "exit by code\n");
        EXPECT_TRUE(e.pleph(spec.ss0 + 40, 10, 3, out));
        Expected(spec, 9, spec.ss0 + 40, want);
        EXPECT_NEAR(out[0], want[0], 1e-6);
    }
    // a header cut short, or with a block that does not fit a record: no date is served
    for (int variant = 0; variant < 2; ++variant) {
        auto spec = celestial_test::DefaultSpec();
        if (variant == 1) spec.triples[9][1] = 40;  // more coefficients than the polynomials hold
        const std::string p = tmp.str() + "/bad.eph";
        celestial_test::WriteDe(p, spec);
        if (variant == 0) std::filesystem::resize_file(p, 5000);
        felmar::cenv::setTableFile("jpleph", p);
        Capture cap;
        De405 e;
        EXPECT_NE(cap.console().find("not usable"), std::string::npos) << variant;
        double out[6] = {1, 1, 1, 1, 1, 1};
        e.pleph(spec.ss0 + 10, 10, 3, out);
        for (double v : out) EXPECT_EQ(v, 0);
    }
    felmar::cenv::setTableFile("jpleph", "");
}

// A record overwritten with zeros, text or a value that is not a number
// gives no bodies (the models once took what the polynomials made of it):
// the problem names the record and what is wrong with it; the records
// around it still serve.
TEST(De405File, DamagedRecordsAreNamedNotInterpolated) {
    testsupport::TempDir tmp;
    const auto spec = celestial_test::DefaultSpec();
    const double nan = std::nan("");
    std::string text;
    while (text.size() < 8144) text += "this is no ephemeris record, ";
    struct Case {
        const char* name;
        size_t at;  // bytes into record 4
        std::string bytes;
        const char* problem;
    } cases[] = {
        {"zeros", 0, std::string(8144, '\0'),
         "record 4 is damaged: its dates read JD 0 to 0, not JD 2451600.5 to 2451632.5 of its place in the file"},
        {"text", 0, text.substr(0, 8144), "record 4 is damaged: its dates read JD "},
        {"not a number", 254 * 8, std::string(reinterpret_cast<const char*>(&nan), 8),
         "record 4 is damaged: its value 255 is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = tmp.str() + "/damaged.eph";
        celestial_test::WriteDe(p, spec);
        {
            std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(De405::kRecordStride * 4 + c.at));
            f.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
        }
        felmar::cenv::setTableFile("jpleph", p);
        Capture cap;
        De405 e;
        double out[6] = {1, 1, 1, 1, 1, 1}, want[6];
        EXPECT_FALSE(e.pleph(spec.ss0 + 80, 10, 3, out));
        EXPECT_EQ(e.problem().rfind(c.problem, 0), 0u) << e.problem();
        EXPECT_THROW(e.refuse(spec.ss0 + 80, "ABCD"), FatalCalled);
        EXPECT_NE(cap.console().find("]:file = " + p + ",jd = 2451616.50000,station = ABCD,the Sun and Moon the run "
                                     "needs at that date are not in the JPL ephemeris file: " + e.problem() + "!\n"),
                  std::string::npos)
            << cap.console();
        EXPECT_TRUE(e.pleph(spec.ss0 + 40, 10, 3, out));
        Expected(spec, 9, spec.ss0 + 40, want);
        EXPECT_NEAR(out[0], want[0], 1e-6);
    }
    felmar::cenv::setTableFile("jpleph", "");
}

// ---- real files, when present ----

const std::string kData = testsupport::SharedData("models");

// Copies a standard-layout file (8144-byte records) into the engine's layout.
bool Pad(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::ofstream out(to, std::ios::binary);
    std::vector<char> rec(8144), pad(32576 - 8144, 0);
    while (in.read(rec.data(), 8144)) {
        out.write(rec.data(), 8144);
        out.write(pad.data(), static_cast<std::streamsize>(pad.size()));
    }
    return true;
}

// The standard layout (records 8144 bytes apart) and the engine's (32576)
// give the same bodies: the standard one was once read at the engine's
// stride and refused as cut short at its first needed record.
TEST(De405RealFiles, BothRecordLayoutsOfTheFittedFileAreRead) {
    const std::string packed = kData + "/de-erfa/de-erfa-2009-2023.8144",
                      spread = kData + "/de-erfa/de-erfa-2009-2023.32576";
    REQUIRE_SHARED_DATA(packed, spread);
    felmar::cenv::setTableFile("jpleph", spread);
    De405 a;
    felmar::cenv::setTableFile("jpleph", packed);
    Capture cap;
    De405 b;
    felmar::cenv::setTableFile("jpleph", "");
    // the first and last days of the span and the data sets' days
    for (double jd : {2455167.0, 2458837.3, 2459025.50059, 2459424.9, 2460095.9}) {
        SCOPED_TRACE(jd);
        double sa[6], sb[6], ma[6], mb[6];
        ASSERT_TRUE(a.sunAndMoon(jd, sa, ma)) << a.problem();
        ASSERT_TRUE(b.sunAndMoon(jd, sb, mb)) << b.problem();
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(sa[i], sb[i]);
            EXPECT_EQ(ma[i], mb[i]);
        }
    }
    EXPECT_EQ(cap.console(), "");
}

TEST(De405RealFiles, FittedFileAgreesWithRealExcerptAndPhysicalRanges) {
    const std::string fitted = kData + "/de-erfa/de-erfa-2009-2023.32576";
    REQUIRE_SHARED_DATA(fitted, kData + "/models-jpl-de-excerpts/lnxp2023.430",
                        kData + "/models-jpl-de-excerpts/lnxp2010.430");
    felmar::cenv::setTableFile("jpleph", fitted);
    De405 fit;
    testsupport::TempDir tmp;
    int compared = 0;
    // The fitted file was checked to 3 km (Sun) and 20 km (Moon) against the
    // 2023 excerpt; in 2010 its analytic source is a little further off.
    struct Excerpt {
        const char* name;
        double sunKm, moonKm;
    };
    for (const Excerpt& ex : {Excerpt{"lnxp2023.430", 3.0, 20.0}, Excerpt{"lnxp2010.430", 5.0, 20.0}}) {
        const char* excerpt = ex.name;
        SCOPED_TRACE(excerpt);
        const std::string real = kData + "/models-jpl-de-excerpts/" + excerpt;
        if (!std::filesystem::exists(real)) continue;
        const std::string padded = tmp.str() + "/" + excerpt;
        ASSERT_TRUE(Pad(real, padded));
        felmar::cenv::setTableFile("jpleph", padded);
        De405 de430;
        // the excerpt's data records, not the span its header claims
        const double first = de430.m_ss(0);
        const double last = first + de430.m_ss(2) * (std::filesystem::file_size(real) / 8144 - 2);
        const double a = std::max(first, fit.m_ss(0)), b = std::min(last, fit.m_ss(1));
        ASSERT_LT(a, b);
        double worstSun = 0, worstMoon = 0;
        for (double jd = a; jd <= b; jd += 0.37) {
            double s1[6], s2[6], m1[6], m2[6];
            de430.pleph(jd, 11, 3, s1);
            fit.pleph(jd, 11, 3, s2);
            de430.pleph(jd, 10, 3, m1);
            fit.pleph(jd, 10, 3, m2);
            ASSERT_GT(std::hypot(s1[0], s1[1], s1[2]), 1e8) << jd;
            worstSun = std::max(worstSun, std::hypot(s1[0] - s2[0], s1[1] - s2[1], s1[2] - s2[2]));
            worstMoon = std::max(worstMoon, std::hypot(m1[0] - m2[0], m1[1] - m2[1], m1[2] - m2[2]));
        }
        EXPECT_LT(worstSun, ex.sunKm);
        EXPECT_LT(worstMoon, ex.moonKm);
        RecordProperty(std::string("sun_km_") + excerpt, std::to_string(worstSun));
        RecordProperty(std::string("moon_km_") + excerpt, std::to_string(worstMoon));
        ++compared;
    }
    felmar::cenv::setTableFile("jpleph", "");
    EXPECT_GT(compared, 0);

    // a year of the fitted file: distances and the Earth's speed in their ranges
    for (double jd = 2459580.5; jd < 2459580.5 + 365; jd += 1.3) {
        double s[6], m[6];
        fit.pleph(jd, 3, 11, s);
        fit.pleph(jd, 10, 3, m);
        const double r = std::hypot(s[0], s[1], s[2]);
        const double v = std::hypot(s[3], s[4], s[5]);
        const double rm = std::hypot(m[0], m[1], m[2]);
        EXPECT_GT(r, 1.470e8);
        EXPECT_LT(r, 1.522e8);
        EXPECT_GT(v, 29.2);
        EXPECT_LT(v, 30.4);
        EXPECT_GT(rm, 356000);
        EXPECT_LT(rm, 407000);
    }
}

}  // namespace
