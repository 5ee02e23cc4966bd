// The observation epoch record: construction, the observation check and the
// GGA sentence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Observations/Rnxobs.h"
#include "obs_fixture.h"

using namespace felmar;

namespace {

// Checks an epoch record without reading an observation file: its construction and destruction,
// then the two static functions that screen one satellite's observations and build a GGA sentence.
// Each test sets up an obsfx::Config first, because the station's systems and frequencies come
// from there and not from arguments. The observation check is driven by a table whose rows are
// copied into that configuration and into working arrays, which the check edits in place. The
// sentence is taken apart again by small parsing helpers and compared with approximate
// coordinates.
TEST(RnxobsRecord, FreshRecordIsEmptyAndThePlainInputOperationsDoNothing) {
    obsfx::Config fx({{"G01", "GPS"}, {"E11", "GAL"}}, "GPS:L1_L2 GAL:E1_E5a", "GPS:L1_L2 GAL:E1_E5a");
    auto r = std::make_unique<Rnxobs>("ABCD");
    EXPECT_EQ(r->m_staname, "ABCD");
    EXPECT_EQ(r->m_lastOutMjd, -1);
    EXPECT_DOUBLE_EQ(r->m_version, 2.11);
    EXPECT_FALSE(r->v_isOutFileOpen());
    for (int i = 0; i < MAXSAT; i++) {
        for (int k = 0; k < 8; k++) ASSERT_EQ(r->m_obs[i][k], 0.0);
        for (int k = 0; k < 4; k++) {
            ASSERT_EQ(r->m_dop[i][k], 0.0);
            ASSERT_EQ(r->m_snr[i][k], 0.0);
            ASSERT_EQ(r->m_slipFlag[i][k], 0);
            // Sigma starts at 999.0 and not at zero, so clearing a record by zero bytes alone
            // would break this.
            ASSERT_EQ(r->m_qcSlip[i][k].gf_rate.sigma, 999.0);
        }
        ASSERT_EQ(r->m_obsLabel[i][0][0], '\0');
    }
    // Nonzero inputs, so that a read which overwrote them would show up in the comparisons below.
    int mjd = 59000;
    double sod = 30.0;
    r->v_openRnx("59000:30");
    r->v_readEpoch(mjd, sod);
    EXPECT_EQ(r->v_closeRnx(), 0);
    EXPECT_FALSE(r->v_isOpen());
    EXPECT_EQ(mjd, 59000);
    EXPECT_EQ(sod, 30.0);
    EXPECT_EQ(r->m_mjd, 0);
    // the bases know the station
    EXPECT_EQ(r->Obsfitter::station, "ABCD");
    // Both bases have a member of this name, so it has to be qualified to be reached through the
    // record.
    EXPECT_EQ(r->ObsSmoother::station, "ABCD");
}

// The channel is opened by hand here, so the record must be given both the file name and the open
// flag to know that it has one to close. The path is kept in a separate string because m_outFile
// is gone once the record is destroyed.
TEST(RnxobsRecord, DestroyingARecordClosesItsOutputChannel) {
    obsfx::Config fx({{"G01", "GPS"}}, "GPS:L1_L2", "GPS:L1_L2");
    std::string path = fx.dir.str() + "/abcd0010.23o";
    auto r = std::make_unique<Rnxobs>("ABCD");
    std::snprintf(r->m_outFile, sizeof(r->m_outFile), "%s", path.c_str());
    Logtrace::s_defaultlogger.m_openLog(r->m_outFile);
    r->m_outFileOpen = true;
    EXPECT_TRUE(r->v_isOutFileOpen());
    ASSERT_TRUE(Logtrace::s_defaultlogger.m_lexist(path.c_str()));
    r.reset();
    EXPECT_FALSE(Logtrace::s_defaultlogger.m_lexist(path.c_str()));
}

// Galileo observes four frequencies but uses only two, which shows that the limit of three applies
// to the observed list.
TEST(RnxobsRecord, FourObservedFrequenciesAreRefusedAtStart) {
    obsfx::Config fx({{"G01", "GPS"}, {"E11", "GAL"}}, "GPS:L1_L2 GAL:E1_E5a_E5b_E6", "GPS:L1_L2 GAL:E1_E5a");
    // While the guard is in scope a fatal exit arrives as a FatalExit exception, which the test
    // can catch.
    ScopedFatalThrow guard;
    testing::internal::CaptureStdout();
    EXPECT_THROW(Rnxobs("ABCD"), FatalExit);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("system = E,nfreq = 4,at most 3 observed frequencies"), std::string::npos) << out;
    EXPECT_NE(fx.stat().find("exit by code"), std::string::npos);
}

// One row of the check. Values 0 to 3 are phases and 4 to 7 the codes of the same slots, so slot j
// owns j and 4 + j. The result is true where the check cleared everything the satellite had;
// dropping one slot of three, or finding nothing to begin with, gives false.
struct CheckCase {
    const char* name;
    const char* obscomb;
    const char* obsused;
    int nused, nobs;
    double in[8];
    double out[8];
    bool result;
};

TEST(RnxobsRecord, ObservationCheckTable) {
    const double c = 22000000.0;
    // The code rows place the limit between 40 and 60 m. With codes c, c + 10 and c + 200 the
    // first two agree and slot 2 is 190 m from its nearest neighbour, so only slot 2 goes. With c,
    // c + 100 and c + 200 no pair agrees and all are cleared.
    const CheckCase cases[] = {
        // single frequency: code wanted
        {"SF phase without code", "SF", "CODE", 1, 1, {100, 0, 0, 0, 0, 0, 0, 0}, {0}, true},
        {"SF nothing", "SF", "CODE", 1, 1, {0}, {0}, false},
        {"SF code only", "SF", "CODE", 1, 1, {0, 0, 0, 0, c, 0, 0, 0}, {0, 0, 0, 0, c, 0, 0, 0}, false},
        {"SF phase wanted, code only", "SF", "PHASE", 1, 1, {0, 0, 0, 0, c, 0, 0, 0}, {0}, true},
        // two used frequencies
        {"codes 40 m apart kept", "IF", "CODE", 2, 2, {1, 2, 0, 0, c, c + 40, 0, 0}, {1, 2, 0, 0, c, c + 40, 0, 0}, false},
        {"codes 60 m apart cleared", "IF", "CODE", 2, 2, {1, 2, 0, 0, c, c + 60, 0, 0}, {0}, true},
        {"one code missing", "IF", "CODE", 2, 2, {1, 2, 0, 0, c, 0, 0, 0}, {0}, true},
        {"third code 60 m off drops slot 2", "IF", "CODE", 2, 3, {1, 2, 3, 0, c, c + 10, c + 60, 0},
         {1, 2, 0, 0, c, c + 10, 0, 0}, false},
        // 0.01 is not missing: judged as a code 22000 km off
        {"0.01 second code", "IF", "CODE", 2, 2, {1, 2, 0, 0, c, 0.01, 0, 0}, {0}, true},
        // ... and not present: one code left among three
        {"0.01 third code dropped", "IF", "CODE", 3, 3, {1, 2, 3, 0, c, c + 10, 0.01, 0}, {1, 2, 0, 0, c, c + 10, 0, 0},
         false},
        {"0.01 with one code", "IF", "CODE", 3, 3, {1, 2, 0, 0, c, 0.01, 0, 0}, {0}, true},
        // three used frequencies
        {"three codes, slot 2 off", "IF", "CODE", 3, 3, {1, 2, 3, 0, c, c + 10, c + 200, 0},
         {1, 2, 0, 0, c, c + 10, 0, 0}, false},
        {"three codes all apart", "IF", "CODE", 3, 3, {1, 2, 3, 0, c, c + 100, c + 200, 0}, {0}, true},
        {"one of three codes", "IF", "CODE", 3, 3, {1, 2, 3, 0, c, 0, 0, 0}, {0}, true},
        // phases
        {"dual phase one missing", "IF", "PHASE", 2, 2, {1, 0, 0, 0, c, c, 0, 0}, {0}, true},
        {"dual phase third missing", "IF", "PHASE", 2, 3, {1, 2, 0, 0, c, c, c, 0}, {1, 2, 0, 0, c, c, 0, 0}, false},
        {"three phases, slot without code dropped", "IF", "PHASE", 3, 3, {1, 2, 3, 0, c, c, 0, 0},
         {1, 2, 0, 0, c, c, 0, 0}, false},
        {"three phases, one left", "IF", "PHASE", 3, 3, {1, 0, 0, 0, c, c, c, 0}, {0}, true},
        // both branches: the phase step sees what the code step left
        {"code step clears, phase step sees nothing", "IF", "PHASE+CODE", 2, 2, {1, 2, 0, 0, c, c + 60, 0, 0}, {0},
         true},
    };
    obsfx::Config fx({{"G01", "GPS"}}, "GPS:L1_L2_L5", "GPS:L1_L2");
    for (const auto& k : cases) {
        // Every row sets all four settings, so nothing carries over from the row before.
        std::snprintf(fx.d->obscomb, sizeof(fx.d->obscomb), "%s", k.obscomb);
        std::snprintf(fx.d->obsused, sizeof(fx.d->obsused), "%s", k.obsused);
        fx.d->nfreq_used[0] = k.nused;
        fx.d->nfreq_obs[0] = k.nobs;
        double obs[8], dop[4], snr[4];
        for (int j = 0; j < 8; j++) obs[j] = k.in[j];
        for (int j = 0; j < 4; j++) {
            // Doppler and strength are nonzero wherever the slot has a phase or a code, so a zero
            // afterwards can only mean that the check cleared it.
            bool has = k.in[j] != 0.0 || k.in[4 + j] != 0.0;
            dop[j] = has ? 5.0 + j : 0.0;
            snr[j] = has ? 40.0 + j : 0.0;
        }
        bool r = Rnxobs::s_checkObs(0, obs, dop, snr);
        EXPECT_EQ(r, k.result) << k.name;
        // Exact comparison is right here, since a value is either left untouched or set to zero.
        for (int j = 0; j < 8; j++) EXPECT_EQ(obs[j], k.out[j]) << k.name << " value " << j;
        for (int j = 0; j < 4; j++) {
            // A slot must lose Doppler and strength together with its last phase or code, and keep
            // them otherwise.
            bool kept = k.out[j] != 0.0 || k.out[4 + j] != 0.0;
            EXPECT_EQ(dop[j] != 0.0, kept) << k.name << " doppler " << j;
            EXPECT_EQ(snr[j] != 0.0, kept) << k.name << " snr " << j;
        }
    }
}

// Latitude and longitude in degrees and minutes of a GGA sentence.
double gga_degrees(const std::string& f, int degdigits) {
    // With two degree digits "3352.8" gives 33 + 52.8 / 60 = 33.88; longitudes have three degree
    // digits.
    return std::atof(f.substr(0, degdigits).c_str()) + std::atof(f.substr(degdigits).c_str()) / 60.0;
}

// Empty fields are kept, also after a trailing comma, so that field numbers stay fixed.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t a = 0;
    for (;;) {
        size_t b = s.find(',', a);
        out.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
        if (b == std::string::npos) break;
        a = b + 1;
    }
    return out;
}

TEST(RnxobsRecord, GgaSentenceOfAPosition) {
    obsfx::Config fx({{"G01", "GPS"}}, "GPS:L1_L2", "GPS:L1_L2");
    // A single zero coordinate is enough for an empty sentence.
    const double zero[3] = {0, 0, 0}, one_zero[3] = {4000000.0, 0.0, 4000000.0};
    EXPECT_EQ(Rnxobs::s_genGGAReq(zero), "");
    EXPECT_EQ(Rnxobs::s_genGGAReq(one_zero), "");
    // about 33.9 S, 151.2 E and 40.0 N, 105.3 W
    struct Case {
        double xyz[3];
        double lat, lon;
        const char *ns, *ew;
    } cases[] = {
        {{-4646000.0, 2553000.0, -3534000.0}, -33.88, 151.21, "S", "E"},
        {{-1288000.0, -4720000.0, 4080000.0}, 40.01, -105.26, "N", "W"},
    };
    for (const auto& c : cases) {
        std::string s = Rnxobs::s_genGGAReq(c.xyz);
        ASSERT_GE(s.size(), 5u);
        EXPECT_EQ(s.substr(0, 7), "$GPGGA,");
        EXPECT_EQ(s.substr(s.size() - 2), "\r\n");
        size_t star = s.find('*');
        ASSERT_NE(star, std::string::npos);
        unsigned sum = 0;
        // The checksum is the exclusive or of the characters between '$' and '*', both left out.
        for (size_t k = 1; k < star; k++) sum ^= static_cast<unsigned char>(s[k]);
        EXPECT_EQ(std::strtoul(s.substr(star + 1, 2).c_str(), nullptr, 16), sum);
        // Cut before the star, or the last field would carry the checksum.
        auto f = split(s.substr(0, star));
        ASSERT_GE(f.size(), 15u) << s;
        EXPECT_EQ(f[3], c.ns);
        EXPECT_EQ(f[5], c.ew);
        // The hemisphere letter holds the sign, so magnitudes are compared. The coordinates are
        // rounded, hence the tolerance of 0.05 degrees, about 5.5 km in latitude.
        EXPECT_NEAR(gga_degrees(f[2], 2), std::fabs(c.lat), 0.05) << s;
        EXPECT_NEAR(gga_degrees(f[4], 3), std::fabs(c.lon), 0.05) << s;
        EXPECT_EQ(f[6], "1");
        EXPECT_EQ(f[7], "08");
        EXPECT_EQ(f[8], "1.0");
        EXPECT_EQ(f[9], "0.000");
        EXPECT_EQ(f[13], "1.0");
        EXPECT_EQ(f[14], "");
    }
}

}  // namespace
