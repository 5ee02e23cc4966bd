// Corrections of an input's epoch: the fixed order, the code-bias model
// choice, IFPB, OSB, the BDS-2 code bias and the receiver system bias; and the
// BDS/GLONASS issue numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Config/Utils/CallBackCenter.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/Taiutc.h"
#include "Models/UpdAdapter.h"
#include "Observations/BdsCorr.h"
#include "Orbits/EphRecords.h"
#include "engine_setup.h"
#include "recording_makers.h"
#include "test_services.h"

using namespace felmar;

namespace {

constexpr double kLight = 299792458.0;
constexpr int kMjd = 59945;
constexpr double kSod = 3600.0;
// Elevations in the epoch record are in radians, while bds_code_cor takes degrees. The divisor is
// the number of degrees in one radian, so this lands on the 45-degree table values 0.03, 0.045 and
// 0.005.
const double kDeg45 = 45.0 / 57.29577951308232;

std::vector<std::string> g_seen;  // what the recording models saw, in order

// Code-bias model: notes its word and what it sees, then adds 1 m to every
// pseudorange present.
void code_model(const char* word, int, double, Rnxobs& in) {
    // Slots 0 to 3 of a row hold phases in cycles and slots 4 to 7 the pseudoranges in metres. The
    // note is taken before the 1 m is added, so it shows the values as the model received them.
    g_seen.push_back(std::string("code:") + word + " C11c1=" + std::to_string(in.m_obs[1][4]) +
                     " G01p1=" + std::to_string(in.m_obs[0][0]));
    // Zero marks an absent value and must stay zero. Adding to it would turn a missing pseudorange
    // into a 1 m one.
    for (auto& row : in.m_obs)
        for (int k = 4; k < 8; k++)
            if (row[k] != 0) row[k] += 1.0;
}

// check_model is handed just one satellite's row, so it reaches the other rows of the epoch
// through this pointer. SetUp sets it and TearDown clears it; a null value merely shortens the
// note.
Rnxobs* g_input = nullptr;  // the epoch being corrected

// Re-check after IFPB removed a frequency: notes the row and, from the whole
// epoch, the BDS-2 code and the GPS phase that OSB changes later.
void check_model(int isat, double* row, double*, double*) {
    g_seen.push_back("check:" + std::to_string(isat) + " p3=" + std::to_string(row[2]) +
                     (g_input ? " C11c1=" + std::to_string(g_input->m_obs[1][4]) +
                                    " G01p1=" + std::to_string(g_input->m_obs[0][0])
                              : std::string()));
}

// Prepares one epoch of station ABCD with four satellites (rows 0 to 3: G01, C11, C25, G02), with
// the recording models in place of the real ones. Tests change settings or stored biases, run one
// or more correction steps and compare slots.
class Corrections : public setup::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_seen.clear();
        // Index 0 is GPS. A satellite typed with 'C' takes its frequencies from index 3 and one
        // typed with 'B' from index 4, so C11 (typed B11) has three frequencies here and C25 two.
        setup::freqs(d(), 0, {"L1", "L2", "L5"}, {"L1", "L2", "L5"});
        setup::freqs(d(), 3, {"L2", "L6"}, {"L2", "L6"});
        setup::freqs(d(), 4, {"L2", "L7", "L6"}, {"L2", "L7", "L6"});
        setup::sats(d(), {{"G01", "G01", "GPS-IIF"},
                          {"C11", "B11", "BEIDOU-2M"},
                          {"C25", "C25", "BEIDOU-3M"},
                          {"G02", "G02", "GPS-IIF"}});
        // The biases are given in metres and the phases are in cycles, so the IFPB and OSB steps
        // need these wavelengths. L1 is about 0.1903 m and L5 about 0.2548 m.
        for (int i : {0, 3}) {
            d().satellites[i].wavelen_map["L1"] = kLight / 1575.42e6;
            d().satellites[i].wavelen_map["L5"] = kLight / 1176.45e6;
        }
        d().cur_mjd = kMjd;
        d().cur_sod = kSod;
        std::strcpy(d().dcbtype, "codp");
        std::strcpy(d().ifpb_cor, "IFPB_COR");
        d().osb_switch = true;
        in = std::make_unique<Rnxobs>("ABCD");
        fill(*in);
        g_input = in.get();
    }
    void TearDown() override {
        g_input = nullptr;
        EngineTest::TearDown();
    }
    // Resets every slot, so a case in a loop can start from the same raw values after an earlier
    // case has corrected the record in place.
    static void fill(Rnxobs& r) {
        r.m_rcvType = "UB4B0 firmware 2";
        double g01[8] = {1000, 2000, 3000, 0, 2e7, 2e7 + 1, 2e7 + 2, 0};
        double c11[8] = {1, 1, 1, 0, 2.1e7, 2.1e7, 2.1e7, 0};
        double c25[8] = {5, 5, 0, 0, 2.2e7, 2.2e7, 0, 0};
        double g02[8] = {500, 600, 700, 0, 2.3e7, 2.3e7, 2.3e7, 0};
        std::memcpy(r.m_obs[0], g01, sizeof g01);
        std::memcpy(r.m_obs[1], c11, sizeof c11);
        std::memcpy(r.m_obs[2], c25, sizeof c25);
        std::memcpy(r.m_obs[3], g02, sizeof g02);
        r.m_elev[0] = 0.5;
        r.m_elev[1] = kDeg45;
        r.m_elev[2] = 0.3;
        r.m_elev[3] = 0.4;
    }
    // An IFPB record of G01 age seconds before the epoch.
    void ifpb(const char* sat, double value, int64_t arc, int64_t age) {
        // The arc start and the record time are separate: a change of arc is what raises a slip
        // event, while the age against the current epoch decides whether the value may be used.
        t_ifpb r;
        r.valid = true;
        r.value = value;
        r.t0 = arc;
        r.time = mjd2time(kMjd, kSod) - age;
        c->ifpb_adapter.m_inputIfpb(sat, r);
    }
    void osb() {
        Upd_bias b;
        b.mjd = kMjd;
        b.sod = kSod;
        b.sigval[0][0] = 0.1;   // G01 L1
        b.sigval[0][2] = 0.02;  // G01 L5; L2 keeps 999.0
        c->upd_adapter->v_inputBias(b);
    }
    // The order matters for the golden values: m_corrdcb covers code model, BDS-2 bias, IFPB and
    // OSB, and the receiver system bias follows.
    void correct(Rnxobs& r) {
        c->m_corrdcb(&r);
        c->m_corSysbias(&r);
    }
    static SourceMakers models() {
        SourceMakers m;
        m.code_bias = &code_model;
        m.check_obs = &check_model;
        return m;
    }
    rec::Scope makers{models()};  // one per test, whatever SetUp runs again
    std::unique_ptr<Rnxobs> in;
};

// Traced for G01: L1 gains 0.1 / 0.1903 = 0.5255 cycles from OSB; L5 gains 0.1556 from IFPB and
// 0.02 / 0.2548 = 0.0785 from OSB, 0.2341 in all. The C25 codes get +1 m from the model and -0.4 m
// from the receiver bias, hence 22000000.6.
TEST_F(Corrections, FixedOrderGolden) {
    ifpb("G01", 0.05, 1000, 100);  // G02 has none: its third frequency goes
    osb();
    correct(*in);
    // The code model runs first and sees raw values; the IFPB re-check sees
    // the BDS-2 bias applied (through the code model's +1) but no OSB yet.
    const std::vector<std::string> order = {"code:codp C11c1=21000000.000000 G01p1=1000.000000", "check:3 p3=0.000000 C11c1=21000001.030000 G01p1=1000.000000"};
    EXPECT_EQ(g_seen, order);
    const double golden[4][8] = {
        {1000.5255035468571, 2000, 3000.2341324526524, 0, 2e7 + 1, 2e7 + 2, 2e7 + 3, 0},
        {1, 1, 1, 0, 21000001.03, 21000001.045, 21000001.005, 0},
        {5, 5, 0, 0, 22000000.6, 22000000.6, 0, 0},
        {500, 600, 0, 0, 2.3e7 + 1, 2.3e7 + 1, 0, 0},
    };
    // The tolerance leaves room for rounding: near 2e7 neighbouring doubles are about 4e-9 apart.
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 8; k++) EXPECT_NEAR(in->m_obs[i][k], golden[i][k], 1e-7) << "sat " << i << " slot " << k;
}

// The choice follows the program's own order of words, not their order in the setting: "snx codp"
// picks codp although snx stands first. At most one model runs, so the pseudoranges never get the
// 1 m twice.
TEST_F(Corrections, FirstCodeModelWordWins) {
    struct Case {
        const char* dcbtype;
        const char* word;  // nullptr: no model
    } cases[] = {{"snx codp", "codp"}, {"hist", "hist"}, {"snx", "snx"}, {"trimodel", "trimodel"},
                 {"codebias", "codebias"}, {"trimodel+codebias", "trimodel"}, {"NONE", nullptr}};
    for (const auto& cs : cases) {
        // No IFPB record is stored here, so the re-check also writes to this list. Counting must
        // therefore look at the "code:" entries alone.
        g_seen.clear();
        std::strcpy(d().dcbtype, cs.dcbtype);
        fill(*in);
        c->m_corrdcb(in.get());
        size_t codes = 0;
        for (const auto& s : g_seen)
            if (s.rfind("code:", 0) == 0) {
                codes++;
                // Cuts the word out of the note: in "code:codp C11c1=..." the blank is at position
                // 9, so 9 - 5 = 4 characters from position 5 give "codp".
                EXPECT_EQ(s.substr(5, s.find(' ') - 5), cs.word) << cs.dcbtype;
            }
        EXPECT_EQ(codes, cs.word ? 1u : 0u) << cs.dcbtype;
        // Without a model the BDS step still runs.
        EXPECT_NEAR(in->m_obs[1][4], 2.1e7 + (cs.word ? 1 : 0) + 0.03, 1e-7) << cs.dcbtype;
    }
}

// A record is usable below 300 s of age. From 300 s on, or without a record, the third GPS
// frequency loses both phase and code and the row is re-checked; with two GPS frequencies, or with
// the correction off, nothing is touched.
TEST_F(Corrections, InterFrequencyPhaseBiasByAge) {
    d().osb_switch = false;
    std::strcpy(d().dcbtype, "NONE");
    // With r = 1575.42 / 1176.45 = 1.33913, r^2 - 1 is 0.79327; times 0.05 m and divided by
    // 0.25483 m this gives 0.15565 cycles.
    const double corr = 0.1556481566933244;  // (r^2 - 1) * 0.05 / lambda3
    struct Case {
        const char* name;
        int64_t age;  // -1: no record
        int gps_freqs;
        const char* ifpb_cor;
        double p3, c3;
        bool checked;
    } cases[] = {
        {"fresh", 100, 3, "IFPB_COR", 3000 + corr, 2e7 + 2, false},
        {"299 s", 299, 3, "IFPB_COR", 3000 + corr, 2e7 + 2, false},
        {"300 s", 300, 3, "IFPB_COR", 0, 0, true},
        {"missing", -1, 3, "IFPB_COR", 0, 0, true},
        {"two GPS frequencies", 300, 2, "IFPB_COR", 3000, 2e7 + 2, false},
        {"off", 300, 3, "IFPB_NONE", 3000, 2e7 + 2, false},
    };
    for (const auto& cs : cases) {
        // Restores settings, frequency lists and a fresh epoch, so the overrides of a case have to
        // come after it. The test framework calls SetUp and TearDown around the loop as well; both
        // must stand being repeated.
        SetUp();
        d().osb_switch = false;
        std::strcpy(d().dcbtype, "NONE");
        std::strcpy(d().ifpb_cor, cs.ifpb_cor);
        if (cs.gps_freqs == 2) setup::freqs(d(), 0, {"L1", "L2"}, {"L1", "L2", "L5"});
        if (cs.age >= 0) ifpb("G01", 0.05, 1000, cs.age);
        c->m_corrifpb(in.get());
        EXPECT_NEAR(in->m_obs[0][2], cs.p3, 1e-9) << cs.name;
        EXPECT_NEAR(in->m_obs[0][6], cs.c3, 1e-9) << cs.name;
        EXPECT_EQ(in->m_obs[0][0], 1000) << cs.name;
        bool checked = false;
        // G02 has no record either and leaves its own "check:3" notes, so the search is limited to
        // satellite index 0.
        for (const auto& s : g_seen) checked = checked || s.rfind("check:0 ", 0) == 0;
        EXPECT_EQ(checked, cs.checked) << cs.name;
        TearDown();
    }
}

// The event is tied to the bias arc, not to each station's epoch: the first input corrected after
// a new arc start raises it, and a second station using the same arc raises none.
TEST_F(Corrections, NewBiasArcRaisesOneSlipEventForTheFirstInput) {
    std::vector<std::string> events;
    Callable ears(this);
    for (const char* st : {"ABCD", "EFGH"})
        ears.m_register(std::string(st) + "_SLIP", [&events, st](EventArgs a) {
            for (auto& [k, v] : a) events.push_back(std::string(st) + ":" + k + "=" + v);
        });
    Rnxobs second("EFGH");
    fill(second);
    ifpb("G01", 0.05, 1000, 10);
    c->m_corrifpb(in.get());
    c->m_corrifpb(&second);
    EXPECT_EQ(events, std::vector<std::string>{"ABCD:G01_L5=ABCD"});
    events.clear();
    fill(*in);
    c->m_corrifpb(in.get());  // same arc: nothing
    EXPECT_TRUE(events.empty());
    // The arc start moves from 1000 to 2000, which counts as a new arc and raises the event once
    // more.
    ifpb("G01", 0.06, 2000, 5);
    c->m_corrifpb(in.get());
    c->m_corrifpb(&second);
    EXPECT_EQ(events, std::vector<std::string>{"ABCD:G01_L5=ABCD"});

    std::strcpy(d().ifpb_cor, "IFPB_NONE");
    events.clear();
    // Yet another arc start, but with IFPB switched off it must pass without an event.
    ifpb("G01", 0.06, 3000, 5);
    c->m_corrifpb(in.get());
    EXPECT_TRUE(events.empty());
}

TEST_F(Corrections, ObservableSpecificBiasLeavesMissingValuesAndAbsentPhases) {
    osb();
    in->m_obs[0][2] = 0;  // L5 phase absent
    c->m_corrosb(in.get());
    // 0.1 m over the L1 wavelength of 0.1903 m is 0.5255 cycles, added to the phase.
    EXPECT_NEAR(in->m_obs[0][0], 1000.5255035468571, 1e-9);
    EXPECT_EQ(in->m_obs[0][1], 2000);  // 999.0: no value
    EXPECT_EQ(in->m_obs[0][2], 0);
    EXPECT_EQ(in->m_obs[0][4], 2e7);  // codes untouched
    // The record is already corrected. If the switch were ignored, this second call would add the
    // bias again and give about 1001.051.
    d().osb_switch = false;
    c->m_corrosb(in.get());
    EXPECT_NEAR(in->m_obs[0][0], 1000.5255035468571, 1e-9);
    // Nothing stored: the record keeps its 999.0 values.
    Controller::s_destroyInstance();
    // Destroying the instance leaves the fixture's pointer dangling, so it is fetched anew before
    // SetUp and the next correction use it.
    c = Controller::s_getInstance();
    SetUp();
    c->m_corrosb(in.get());
    EXPECT_EQ(in->m_obs[0][0], 1000);
}

// The receiver type matches by its beginning, ignoring case: "ub4b0-extra" counts, while "XUB4B0"
// and the shorter "UB4B" do not. The correction is -0.4 m on the codes of satellites typed 'C';
// phases stay.
TEST_F(Corrections, ReceiverSystemBiasByReceiverType) {
    struct Case {
        const char* rcv;
        bool corrected;
    } cases[] = {{"UB4B0", true}, {"ub4b0-extra", true}, {"XUB4B0", false}, {"UB4B", false}, {"TRIMBLE NETR9", false}};
    // Four frequencies let the loop below check all four code slots; fill leaves slots 6 and 7 of
    // C25 empty, so they are set by hand.
    setup::freqs(d(), 3, {"L2", "L6", "L5", "L7"}, {"L2", "L6", "L5", "L7"});
    for (const auto& cs : cases) {
        fill(*in);
        in->m_rcvType = cs.rcv;
        in->m_obs[2][6] = 2.2e7;
        in->m_obs[2][7] = 2.2e7;
        c->m_corSysbias(in.get());
        for (int k = 4; k < 8; k++) EXPECT_DOUBLE_EQ(in->m_obs[2][k], 2.2e7 - (cs.corrected ? 0.4 : 0)) << cs.rcv;
        EXPECT_EQ(in->m_obs[2][0], 5) << cs.rcv;
        EXPECT_EQ(in->m_obs[1][4], 2.1e7) << cs.rcv;  // BDS-2 labelled 'B'
        EXPECT_EQ(in->m_obs[0][4], 2e7) << cs.rcv;
    }
    in->m_rcvType = "UB4B0";
    // An absent code must stay 0 and not become -0.4, which later steps could take for a
    // measurement.
    in->m_obs[2][5] = 0;
    c->m_corSysbias(in.get());
    EXPECT_EQ(in->m_obs[2][5], 0);
}

// Elevations are in degrees here. Values outside 0 to 90 take the table's end entries, so 95
// equals 90 and -3 equals 0. For blocks without a table the output array is left as it was, which
// the preset 7 reveals.
TEST(BdsCodeBias, TableByBlockFrequencyAndElevation) {
    const char names[3][4] = {"L2", "L7", "L6"};
    struct Case {
        const char* block;
        double elev;
        double out[3];
    } cases[] = {
        {"BEIDOU-2M", 45, {0.03, 0.045, 0.005}},   {"BEIDOU-2M", 90, {0.92, 0.64, 0.47}},
        {"BEIDOU-2M", 95, {0.92, 0.64, 0.47}},     {"BEIDOU-2M", 0, {-0.13, -0.12, -0.22}},
        {"BEIDOU-2M", -3, {-0.13, -0.12, -0.22}},  {"BEIDOU-2I", 65, {0.185, 0.15, 0.095}},
        {"BEIDOU-2G", 45, {7, 7, 7}},              {"BEIDOU-3M", 45, {7, 7, 7}},
    };
    for (const auto& cs : cases) {
        double out[3] = {7, 7, 7};
        bds_code_cor(cs.block, 3, names, cs.elev, out);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(out[k], cs.out[k], 1e-12) << cs.block << " " << cs.elev << " " << k;
    }
    const char four[4][4] = {"L2", "L7", "L6", "L5"};
    double out[4];
    // Turns the fatal exit into an exception, so the error path can be tested without ending the
    // test program.
    ScopedFatalThrow guard;
    testing::internal::CaptureStdout();
    EXPECT_THROW(bds_code_cor("BEIDOU-2M", 4, four, 30, out), FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("***ERROR(bds_code_cor):the number of frequency is more than 3!"),
              std::string::npos);
}

// The correction needs a 'C' satellite numbered up to 18, an IGSO or MEO block of BDS-2 and a
// nonzero elevation. An elevation of exactly 0 gives no correction, although the table itself
// holds -0.13 for it.
TEST_F(Corrections, BdsCodeBiasOnlyForBds2IgsoAndMeoUpToC18) {
    struct Case {
        const char* cprn;
        const char* typed;
        const char* block;
        double elev;
        bool corrected;
    } cases[] = {
        {"C11", "B11", "BEIDOU-2M", kDeg45, true}, {"C18", "C18", "BEIDOU-2I", kDeg45, true},
        {"C19", "B19", "BEIDOU-2M", kDeg45, false}, {"C01", "B01", "BEIDOU-2G", kDeg45, false},
        {"C11", "B11", "BEIDOU-2M", 0.0, false},    {"G11", "G11", "BEIDOU-2M", kDeg45, false},
    };
    for (const auto& cs : cases) {
        setup::sats(d(), {{"G01", "G01", "GPS-IIF"}, {cs.cprn, cs.typed, cs.block}});
        setup::freqs(d(), 0, {"L1", "L2"}, {"L2", "L7", "L6"});
        setup::freqs(d(), 3, {"L2", "L7", "L6"}, {"L2", "L7", "L6"});
        fill(*in);
        in->m_obs[1][5] = 0;  // an absent pseudorange stays absent
        in->m_elev[1] = cs.elev;
        cor_BDScodebias(in.get());
        // Character 8 of the block name is the orbit letter: 'M' in "BEIDOU-2M" expects +0.03 m at
        // 45 degrees, 'I' expects -0.05 m.
        EXPECT_NEAR(in->m_obs[1][4], 2.1e7 + (cs.corrected ? (cs.block[8] == 'M' ? 0.03 : -0.05) : 0), 1e-7)
            << cs.cprn << cs.block;
        EXPECT_EQ(in->m_obs[1][5], 0) << cs.cprn;
        EXPECT_EQ(in->m_obs[1][0], 1) << cs.cprn;
    }
}

TEST_F(Corrections, FourObservedBdsFrequenciesCorrectTheFirstThree) {
    setup::freqs(d(), 4, {"L2", "L7", "L6", "L5"}, {"L2", "L7", "L6", "L5"});
    // The fourth code is absent after fill. It gets a value so that its staying unchanged shows
    // the step stops after three frequencies, where bds_code_cor given four would end in a fatal
    // error.
    in->m_obs[1][7] = 2.1e7;
    std::string out;
    ASSERT_FALSE(console([&] { cor_BDScodebias(in.get()); }, out)) << out;
    EXPECT_NEAR(in->m_obs[1][4], 2.1e7 + 0.03, 1e-7);
    EXPECT_NEAR(in->m_obs[1][6], 2.1e7 + 0.005, 1e-7);
    EXPECT_EQ(in->m_obs[1][7], 2.1e7);
}

// BDS numbers half hours of the day from toe, rounded, plus one: 899 s gives 1, 900 s gives 2,
// 84600 s gives 48. GLONASS numbers quarter hours of UTC + 3 h: 18 s less 18 leap seconds plus
// 10800 s is 10800 / 900 = 12, and 75618 s wraps to 0. GPS, Galileo and QZSS keep the given issue;
// other systems yield -1.
TEST_F(Corrections, IssueNumbersBySystem) {
    testsupport::TempDir dir;
    std::ofstream(dir.str() + "/leap.txt") << "+leap sec\n 57754 37\n 99999 37\n-leap sec\n";
    d().file_table["leapsc"] = dir.str() + "/leap.txt";
    // The leap second table is held by a single instance. Dropping it makes the next use read the
    // file written above; it is dropped again at the end so later tests don't inherit this table.
    delete Taiutc::m_Instance;
    Taiutc::m_Instance = nullptr;
    struct Case {
        char sys;
        double sod, toe;
        int iode, want;
    } cases[] = {
        {'C', 0, 0, 9, 1},         {'C', 0, 899, 9, 1},      {'C', 0, 900, 9, 2},
        {'C', 0, 86400 * 3 + 3600, 9, 3}, {'C', 0, 84600, 9, 48},
        {'R', 18, 0, 9, 12},       {'R', 75618, 0, 9, 0},    {'R', 0, 0, 9, 12},
        {'G', 0, 0, -5, -5},       {'E', 0, 0, 77, 77},      {'J', 0, 0, 3, 3},
        {'S', 0, 0, 3, -1},        {'I', 0, 0, 3, -1},
    };
    for (const auto& cs : cases)
        EXPECT_EQ(genAode(cs.sys, kMjd, cs.sod, cs.toe, cs.iode, nullptr), cs.want) << cs.sys << " " << cs.sod << " " << cs.toe;
    delete Taiutc::m_Instance;
    Taiutc::m_Instance = nullptr;
}

// Bitwise CRC-24Q, independent of the library's table.
uint32_t crc24q(const uint8_t* p, int n) {
    uint32_t crc = 0;
    for (int i = 0; i < n; i++) {
        // Places the byte in the top 8 bits of the 24-bit register, so the most significant bit is
        // processed first.
        crc ^= static_cast<uint32_t>(p[i]) << 16;
        for (int b = 0; b < 8; b++) {
            crc <<= 1;
            // The polynomial includes bit 24, so the XOR also clears the bit just shifted out and
            // the register stays within 24 bits.
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

TEST(BdsIode, CrcOverThePackedParameters) {
    double p[18] = {};
    // 52 bytes are 416 bits: 411 bits of packed parameters (0 to 410) and 5 of padding.
    uint8_t buf[52] = {};
    EXPECT_EQ(bds_iode_crc(p), static_cast<int>(crc24q(buf, 52)));
    // One LSB of IDOT is the 14th bit; -1 LSB of a0 sets its 24 bits (47..70).
    p[0] = 3.1415926535897932 * std::ldexp(1.0, -43);
    // As a two's complement number, -1 is all ones, so this one parameter checks both the sign
    // handling and the limits of its field.
    p[3] = -std::ldexp(1.0, -33);
    // Bit 13 counted from 0 lies in byte 1 at position 5, and 0x80 >> 5 is 0x04. The factor pi in
    // p[0] is there because the angle is given in radians and packed in semicircles.
    buf[1] = 0x04;
    for (int b = 47; b <= 70; b++) buf[b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
    EXPECT_EQ(bds_iode_crc(p), static_cast<int>(crc24q(buf, 52)));
    // Omega-dot fills the last 24 bits before the 5 padding bits.
    double q[18] = {};
    q[17] = 3.1415926535897932 * std::ldexp(1.0, -43);
    uint8_t last[52] = {};
    // Bit 410 is byte 51, position 2: 0x80 >> 2 = 0x20. A shift of the last field by a single bit
    // would change the checksum.
    last[51] = 0x20;  // bit 410
    EXPECT_EQ(bds_iode_crc(q), static_cast<int>(crc24q(last, 52)));
}

}  // namespace
