/*
 * Checks how stored code biases are looked up, turned into differences and applied to the codes of
 * an epoch. A test puts biases in metres under satellite names, fills an epoch, runs one
 * correction and compares the slots. Lookups go by name, but differences and corrections go by
 * satellite index, so those tests call set_sats first and number their epochs in the same order.
 * Biases outlast a test, which is why satellite names are not shared between tests.
 */
#include "Models/CodeBiasAdapter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "Config/Utils/Fatal.h"
#include "Observations/Rnxobs.h"
#include "bias_test_support.h"

using namespace felmar;
using biastest::Epoch;

namespace {

// The store lives for the process: every test works on satellites of its own.
class CodeBiasTest : public biastest::BiasConfigTest {
protected:
    CodeBiasAdapter* cb = CodeBiasAdapter::s_getInstance();
    // Codes are given without the leading C that the epoch labels carry: "1C" here belongs to
    // "C1C" there.
    void put(const char* sat, std::initializer_list<std::pair<const char*, double>> codes) {
        for (const auto& c : codes) cb->m_inputCodeBias(sat, c.first, c.second);
    }
};

// A fallback replaces the asked code by one fixed code of the same system and band, and that code
// is looked up once. G31 asked for 1X is answered by 1W, but 5Q leads to 5X, which is not stored,
// and the search ends there.
TEST_F(CodeBiasTest, InquiryFallsBackOneStepByBand) {
    put("G31", {{"1W", 0.4}, {"2W", 0.7}});
    put("E31", {{"5Q", 0.2}, {"1C", 0.3}});
    put("E32", {{"1C", 0.9}});
    put("C31", {{"2I", 0.5}});
    put("J31", {{"1X", 0.6}});
    put("R31", {{"1P", 0.8}});
    struct Case {
        const char* sat;
        const char* code;
        bool fallback;
        bool found;
        double value;
    } cases[] = {
        {"G31", "1W", false, true, 0.4},  {"G31", "1X", true, true, 0.4},   {"G31", "1X", false, false, 0},
        {"G31", "1C", true, false, 0},    // C/A has no fallback
        {"G31", "2L", true, true, 0.7},   {"G31", "5Q", true, false, 0},    // 5X not stored
        {"E31", "5X", true, true, 0.2},   {"E31", "1X", true, true, 0.3},   {"E31", "7X", true, false, 0},
        {"E32", "5Q", true, false, 0},    // its own fallback: no loop
        {"C31", "2X", true, true, 0.5},   {"C31", "1X", true, false, 0},    // no B1 fallback
        {"J31", "1C", true, true, 0.6},   {"R31", "1C", true, true, 0.8},   {"R31", "2C", true, false, 0},
        {"G39", "1W", true, false, 0},    // no entry at all
        {"S31", "1C", true, false, 0},    // no entry: false before any table
    };
    for (const auto& c : cases) {
        // No stored value is -1.0, so a miss that wrote anything to the output would show.
        double v = -1.0;
        EXPECT_EQ(cb->m_inquireCodeBias(c.fallback, c.sat, c.code, &v), c.found) << c.sat << " " << c.code;
        EXPECT_EQ(v, c.found ? c.value : -1.0) << c.sat << " " << c.code << ": value, or the output untouched";
    }
    // A caller that only wants to know whether a bias exists may pass null.
    EXPECT_TRUE(cb->m_inquireCodeBias(true, "G31", "1X", nullptr));

    put("G31", {{"1W", -0.25}});
    double v = 0.0;
    EXPECT_TRUE(cb->m_inquireCodeBias(false, "G31", "1W", &v));
    EXPECT_EQ(v, -0.25) << "a second input replaces the first";
}

TEST_F(CodeBiasTest, FallbackForAnUnknownSystemEndsTheRun) {
    // The satellite needs an entry, since one without any is answered with false before its system
    // matters. With an entry but no fallback, a missing code is also just false; only the fallback
    // has to know the system.
    put("S32", {{"1C", 0.1}});
    double v = 0.0;
    EXPECT_FALSE(cb->m_inquireCodeBias(false, "S32", "1X", &v));
    // Makes the fatal exit throw, so the process survives and the state afterwards can be checked.
    ScopedFatalThrow guard;
    testing::internal::CaptureStdout();
    try {
        cb->m_inquireCodeBias(true, "S32", "1X", &v);
        ADD_FAILURE() << "no fatal exit";
    } catch (const FatalExit& e) {
        EXPECT_EQ(e.status, 1);
    }
    // Read after the catch, so the capture ends whether or not the call threw.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[m_inquireCodeBias,"), std::string::npos) << out;
    EXPECT_NE(out.find("unknown gnss system S"), std::string::npos) << out;
    // The lock was released on the way out.
    EXPECT_TRUE(cb->m_inquireCodeBias(true, "S32", "1C", &v));
}

TEST_F(CodeBiasTest, DifferentialCodeBiasInNanoseconds) {
    set_sats({"G41", "G42"});
    put("G41", {{"1C", 0.3}, {"1W", 0.1}});
    double out = 5.0;
    // The result is the second bias minus the first: 0.1 - 0.3 = -0.2 m, which is -0.667 ns.
    // Swapping the codes flips the sign, and 0 is returned when a bias is missing.
    EXPECT_EQ(cb->inquireDCB(59580, 0.0, 0, "C1C", "C1W", out), 1);
    EXPECT_NEAR(out, -0.2 / 299792458.0 * 1e9, 1e-12);
    EXPECT_NEAR(out, -0.667, 1e-3);
    EXPECT_EQ(cb->inquireDCB(59580, 0.0, 0, "C1W", "C1C", out), 1);
    EXPECT_NEAR(out, 0.667, 1e-3);
    EXPECT_EQ(cb->inquireDCB(59580, 0.0, 0, "C1C", "C2W", out), 0);
    EXPECT_EQ(cb->inquireDCB(59580, 0.0, 1, "C1C", "C1W", out), 0);
}

TEST_F(CodeBiasTest, CodeCorrectionAddsBiasesOrClearsTheSatellite) {
    set_sats({"G51", "E51", "C51", "G52"});
    put("G51", {{"1C", 0.3}, {"2W", 0.7}});
    put("E51", {{"1C", 0.2}, {"5Q", 0.1}});
    put("C51", {{"2I", 0.5}});
    // G52 has 1W but not 1C, and GPS 1C has no fallback, so the satellite must be cleared although
    // its 2W bias is known.
    put("G52", {{"1W", 0.1}, {"2W", 0.2}});
    auto e = std::make_unique<Epoch>();
    e->set(0, {"C1C", "C2W", "C5X"}, {2.0e7, 2.1e7, 0.0});  // no L5 code: never asked for
    e->set(1, {"C1X", "C5X"}, {2.2e7, 2.3e7});
    e->set(2, {"C2I", "C6I"}, {2.4e7, 2.5e7});
    e->set(3, {"C1C", "C2W", "C5Q"}, {2.6e7, 2.7e7, 2.8e7});
    testing::internal::CaptureStdout();
    cb->m_corrCodeBias(59580, 0.0, *e);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_DOUBLE_EQ(e->m_obs[0][4], 2.0e7 + 0.3);
    EXPECT_DOUBLE_EQ(e->m_obs[0][5], 2.1e7 + 0.7);
    EXPECT_EQ(e->m_obs[0][6], 0.0);
    EXPECT_EQ(e->m_obs[0][0], 1.0e8) << "phases are not corrected";
    EXPECT_DOUBLE_EQ(e->m_obs[1][4], 2.2e7 + 0.2) << "1X answered by 1C";
    EXPECT_DOUBLE_EQ(e->m_obs[1][5], 2.3e7 + 0.1) << "5X answered by 5Q";
    // One missing bias clears all eight slots, phases included, so no half-corrected satellite
    // stays in the epoch.
    for (int j = 0; j < 8; j++) {
        EXPECT_EQ(e->m_obs[2][j], 0.0) << "C51 has no 6I bias: cleared";
        EXPECT_EQ(e->m_obs[3][j], 0.0) << "G52 has no 1C bias: cleared";
    }
    EXPECT_NE(out.find("[m_corrCodeBias,"), std::string::npos) << out;
    EXPECT_NE(out.find("cprn = C51, obs-type = 6I no correction"), std::string::npos) << out;
    EXPECT_NE(out.find("cprn = G52, obs-type = 1C no correction"), std::string::npos) << out;
    // A satellite that was corrected must not be reported.
    EXPECT_EQ(out.find("G51"), std::string::npos) << out;
}

// The shift is 1C minus 1W, 0.3 - 0.1 = 0.2 m, and it goes to C1C and C2D alike. E61 has the same
// two biases and stays as it is, so the system decides there and not a missing value.
TEST_F(CodeBiasTest, C1P1CorrectionMovesCaCodesOntoTheP1Reference) {
    set_sats({"G61", "G62", "E61"});
    put("G61", {{"1C", 0.3}, {"1W", 0.1}});
    put("G62", {{"1C", 0.3}});
    put("E61", {{"1C", 0.3}, {"1W", 0.1}});
    auto e = std::make_unique<Epoch>();
    e->set(0, {"C1C", "C2D", "C5X"}, {2.0e7, 2.1e7, 2.2e7});
    e->set(1, {"C1C", "C2D"}, {2.3e7, 0.0});
    e->set(2, {"C1C", "C5Q"}, {2.4e7, 2.5e7});
    cb->m_corrC1P1(59580, 0.0, *e);
    EXPECT_DOUBLE_EQ(e->m_obs[0][4], 2.0e7 + 0.2);
    EXPECT_DOUBLE_EQ(e->m_obs[0][5], 2.1e7 + 0.2);
    EXPECT_EQ(e->m_obs[0][6], 2.2e7);
    EXPECT_EQ(e->m_obs[1][4], 2.3e7) << "no 1W: unchanged";
    EXPECT_EQ(e->m_obs[1][5], 0.0);
    EXPECT_EQ(e->m_obs[2][4], 2.4e7) << "only GPS";
}

// The third code is moved so that it fits the first two, which stay untouched. This takes three
// used frequencies, so the lists of GPS and Galileo are widened while QZSS keeps two.
TEST_F(CodeBiasTest, UncombinedModelCorrectsTheThirdCode) {
    auto& d = deploy();
    set_sats({"G71", "E71", "G72", "J71"});
    set_freqs(d.freq_used, d.nfreq_used, 'G', {"L1", "L2", "L5"});
    set_freqs(d.freq_obs, d.nfreq_obs, 'E', {"L1", "L5", "L7"});
    set_freqs(d.freq_used, d.nfreq_used, 'E', {"L1", "L5", "L7"});
    put("G71", {{"1W", 0.1}, {"2W", 0.5}, {"5X", 0.3}});
    put("E71", {{"1C", 0.1}, {"5Q", 0.2}, {"7Q", 0.4}});
    put("G72", {{"1W", 0.1}});
    put("J71", {{"1X", 0.1}, {"2X", 0.2}, {"5X", 0.3}});
    auto e = std::make_unique<Epoch>();
    e->set(0, {"C1C", "C2W", "C5X"}, {2.0e7, 2.1e7, 2.2e7});
    e->set(1, {"C1X", "C5X", "C7X"}, {2.3e7, 2.4e7, 2.5e7});
    e->set(2, {"C1C", "C2W", "C5X"}, {2.6e7, 2.7e7, 2.8e7});
    e->set(3, {"C1C", "C2X", "C5X"}, {2.9e7, 3.0e7, 0.0});
    // The list is static and may hold indices from another test.
    Epoch::checked.clear();
    cb->m_corrUncombinedModel(59580, 0.0, *e);

    // m12 and m13 are the second and third bias minus the first, in metres. For G71, g12 = 1.6469
    // and g13 = 1.7933, so the shift is 0.7933 / 0.6469 * 0.4 - 0.2 = 0.290 m, and the code drops
    // by that much. For E71 it is about -0.211 m, so the code grows.
    auto shift = [](double f1, double f2, double f3, double m12, double m13) {
        double g12 = (f1 * f1) / (f2 * f2), g13 = (f1 * f1) / (f3 * f3);
        return (g13 - 1.0) / (g12 - 1.0) * m12 - m13;
    };
    // GPS: C1C is taken as 1W; D12 = 0.4 m, D13 = 0.2 m.
    EXPECT_NEAR(e->m_obs[0][6], 2.2e7 - shift(1575.42, 1227.60, 1176.45, 0.4, 0.2), 1e-7);
    EXPECT_EQ(e->m_obs[0][4], 2.0e7);
    EXPECT_EQ(e->m_obs[0][5], 2.1e7);
    // Galileo: 1X-5X and 1X-7X missing, the 1C-5Q and 1C-7Q pairs serve.
    EXPECT_NEAR(e->m_obs[1][6], 2.5e7 - shift(1575.42, 1176.45, 1207.14, 0.1, 0.3), 1e-7);
    // G72 lacks both differences: the third slot is dropped and checked.
    EXPECT_EQ(e->m_obs[2][6], 0.0);
    EXPECT_EQ(e->m_obs[2][2], 0.0);
    EXPECT_EQ(e->m_obs[2][4], 2.6e7);
    EXPECT_EQ(e->m_obs[2][0], 1.0e8);
    ASSERT_EQ(Epoch::checked.size(), 1u);
    EXPECT_EQ(Epoch::checked[0], 2);
    // J71: two used frequencies only: untouched.
    EXPECT_EQ(e->m_obs[3][5], 3.0e7);
}

}  // namespace

namespace {

// The station epoch record itself, as the epoch loop corrects it.
TEST_F(CodeBiasTest, StationEpochRecordIsCorrectedInPlace) {
    set_sats({"G91", "E91", "G92"});
    put("G91", {{"1C", 0.3}, {"1W", 0.1}, {"2W", 0.7}});
    put("E91", {{"1C", 0.2}, {"5Q", 0.1}});
    put("G92", {{"2W", 0.2}});
    auto in = std::make_unique<Rnxobs>("ABCD");
    // Slots that get no value below must be zero.
    in->m_clearValues();
    auto label = [&](int i, int j, const char* t) { std::snprintf(in->m_obsLabel[i][j], 4, "%s", t); };
    label(0, 4, "C1C");
    label(0, 5, "C2W");
    label(1, 4, "C1X");
    label(1, 5, "C5X");
    label(2, 4, "C1C");
    label(2, 5, "C2W");
    double v[3][2] = {{2.0e7, 2.1e7}, {2.2e7, 2.3e7}, {2.4e7, 2.5e7}};
    for (int i = 0; i < 3; i++) {
        in->m_obs[i][0] = 1.0e8;
        in->m_obs[i][4] = v[i][0];
        in->m_obs[i][5] = v[i][1];
    }
    auto* cb = CodeBiasAdapter::s_getInstance();
    // The "codebias" step: C1-P1 first, then the stored biases.
    cb->m_corrC1P1(59580, 0.0, *in);
    // Checked between the steps because both add to the same slot: C1C gains 0.2 m here and 0.3 m
    // from the next call.
    EXPECT_DOUBLE_EQ(in->m_obs[0][4], 2.0e7 + 0.2);
    testing::internal::CaptureStdout();
    cb->m_corrCodeBias(59580, 0.0, *in);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(in->m_obs[0][4], 2.0e7 + 0.2 + 0.3);
    EXPECT_DOUBLE_EQ(in->m_obs[0][5], 2.1e7 + 0.7);
    EXPECT_DOUBLE_EQ(in->m_obs[1][4], 2.2e7 + 0.2);
    EXPECT_DOUBLE_EQ(in->m_obs[1][5], 2.3e7 + 0.1);
    // G92 has no 1C bias, so the whole satellite is cleared here as well.
    for (int j = 0; j < 8; j++) EXPECT_EQ(in->m_obs[2][j], 0.0);
    EXPECT_NE(out.find("cprn = G92, obs-type = 1C no correction"), std::string::npos) << out;
}

}  // namespace
