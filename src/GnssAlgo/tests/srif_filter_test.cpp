/*
 * Tests SrifFilter from its parameter layout to its estimates, comparing the numbers with small
 * dense reference solutions computed here: batch least squares, a covariance Kalman filter and an
 * inverted normal matrix. The fixture configures a small GPS filter, step_to initialises it or
 * carries it to an epoch, and measure loads one station's observation list and runs design rows,
 * estimate and finish in that order. The state under test is the parameter list m_pamts and the
 * square-root information array m_infs. Further tests cover array sizing, observation hand-over,
 * station rejection, dilution of precision, slip events and fatal configuration errors.
 */
#include "GnssAlgo/SrifFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/Model.h"
#include "algo_test_support.h"

using namespace felmar;
using algotest::slurp;

namespace {

// One station 'K' with a receiver clock, GPS only, troposphere in 120 s
// spans, no code biases; the statistics log in a scratch folder.
class SrifTest : public algotest::DeployTest {
protected:
    void SetUp() override {
        DeployTest::SetUp();
        Deploy& d = deploy();
        // The assignments below come after this call, so their values win wherever both set the
        // same field.
        algotest::small_filter(d, 8);
        d.satellites.clear();
        std::snprintf(d.ztdmodel, sizeof(d.ztdmodel), "ZTD:120");
        d.dia_mode[0] = '\0';
        std::snprintf(d.freq_clkdatum[0][0], 4, "L1");
        std::snprintf(d.freq_clkdatum[0][1], 4, "L2");
    }
    // The type decides which parameters a station receives, as the layout test shows: 'K' and 'S'
    // get coordinates, 'F' and 'R' do not, and 'R' has no receiver clock either.
    static Station station(const char* name, const char* type) {
        Station s(name);
        std::snprintf(s.posmode, sizeof(s.posmode), "%s", type);
        std::snprintf(s.clkmode, sizeof(s.clkmode), "CLK");
        s.xyz[0] = 4000000.0;
        s.xyz[1] = 1000000.0;
        s.xyz[2] = 4800000.0;
        for (int c = 0; c < 3; c++) {
            // Sigmas are a-priori standard deviations; noises are per square root of a second, so
            // 1e-3 over 30 s adds a variance of 1e-6 * 30 = 3e-5.
            s.sig_xyz[c] = 10.0;
            s.noise_xyz[c] = 1e-3;
        }
        s.clk_sigma[0] = 100.0;
        s.clk_noise[0] = 1000.0;
        s.ztd_sigma = 0.2;
        s.ztd_noise = 1e-4;
        return s;
    }
    // Runs f's initialisation or time update at the epoch, as the loop does.
    // A station near the origin: the comparisons then see the corrections
    // themselves, not the last bits of Earth-sized coordinates.
    static Station near_origin() {
        // Near 4800000 neighbouring doubles lie about 9e-10 apart, as large as the 1e-9 tolerance
        // of the comparisons; near 3000 the gap is about 5e-13.
        Station s = station("AAAA", "K");
        s.xyz[0] = 1000.0;
        s.xyz[1] = 2000.0;
        s.xyz[2] = 3000.0;
        return s;
    }
    // Sets the epoch first, because both branches work from m_mjd and m_sod. The first call on a
    // filter initialises it; later ones apply the time update.
    static void step_to(SrifFilter& f, int mjd, double sod) {
        f.m_mjd = mjd;
        f.m_sod = sod;
        if (f.v_isInit())
            f.v_onTimeUpdate();
        else
            f.v_onFilterInit();
    }
};

TEST_F(SrifTest, ResetBuildsTheBlocksInStateOrder) {
    Deploy& d = deploy();
    d.nsys = 2;
    std::snprintf(d.system, sizeof(d.system), "GE");
    // Galileo occupies slot 2 of the per-system arrays although it is the second letter of the
    // system string, which is why isys is 2 for its parameters below.
    d.nfreq_used[2] = 3;
    std::snprintf(d.freq_used[2][0], 4, "L1");
    std::snprintf(d.freq_used[2][1], 4, "L5");
    // The third Galileo frequency lies outside the clock pair L1/L5, so it brings a TFDCB
    // parameter for each station except the 'R' one.
    std::snprintf(d.freq_used[2][2], 4, "L7");
    std::snprintf(d.freq_clkdatum[2][0], 4, "L1");
    std::snprintf(d.freq_clkdatum[2][1], 4, "L5");
    std::snprintf(d.p1p2_dcb, sizeof(d.p1p2_dcb), "DCB_EST:3600");
    std::snprintf(d.icb_dcb, sizeof(d.icb_dcb), "ICB");
    d.icb_dcb_val[0] = 5.0;
    d.icb_dcb_val[1] = 0.5;
    d.p1p2_dcb_val[1] = 2.0;
    d.nprn = 2;
    d.cprn[0] = "G01";
    d.cprn[1] = "E11";
    // The second satellite keeps an empty clock mode, so a single SATCLK parameter is expected.
    d.satellites.resize(2);
    std::snprintf(d.satellites[0].clkmode, 5, "CLK");
    d.satellites[0].clk_sigma = 30.0;
    std::vector<Station> st = {station("AAAA", "K"), station("BBBB", "S"), station("CCCC", "F"), station("DDDD", "R")};
    SrifFilter f(st, 30.0);
    testing::internal::CaptureStdout();
    f.v_onFilterInit();
    std::string out = testing::internal::GetCapturedStdout();

    // Blocks follow each other as coordinates, satellite clocks, receiver clocks, troposphere,
    // TFDCB and STADCB: 6 + 1 + 6 + 4 + 3 + 6 = 26. Within the clock and STADCB blocks the station
    // runs slowest and the system fastest.
    const char* names[] = {"STAP_X_000", "STAP_Y_000", "STAP_Z_000", "STAP_X_001", "STAP_Y_001", "STAP_Z_001",
                           "SATCLK_000", "RECCLK_G_000", "RECCLK_E_000", "RECCLK_G_001", "RECCLK_E_001",
                           "RECCLK_G_002", "RECCLK_E_002", "ZTD:120_000", "ZTD:120_001", "ZTD:120_002",
                           "ZTD:120_003", "TFDCB_000_E_L7", "TFDCB_001_E_L7", "TFDCB_002_E_L7",
                           "STADCB_000_G_L1L2", "STADCB_000_E_L1L5", "STADCB_001_G_L1L2", "STADCB_001_E_L1L5",
                           "STADCB_002_G_L1L2", "STADCB_002_E_L1L5"};
    ASSERT_EQ(f.m_pamts.size(), std::size(names));
    for (size_t i = 0; i < std::size(names); i++) {
        EXPECT_STREQ(f.m_pamts[i].name, names[i]);
        EXPECT_EQ(f.m_pamts[i].ind, static_cast<int>(i));
        EXPECT_EQ(f.m_pamts[i].xest, f.m_pamts[i].xini);
    }
    EXPECT_EQ(f.nip, 6);
    EXPECT_EQ(f.nis, 1);
    EXPECT_EQ(f.nic, 6) << "the 'R' station has no receiver clock";
    EXPECT_EQ(f.nit, 4) << "every station type has troposphere";
    EXPECT_EQ(f.nid, 3);
    EXPECT_EQ(f.nid2, 6);
    // Without ionosphere or ambiguity parameters the running totals npi and imtx equal np.
    EXPECT_EQ(f.np, 26);
    EXPECT_EQ(f.imtx, 26);
    EXPECT_EQ(f.npi, 26);

    // Per-block values.
    const SrifPamt& sx = f.m_pamts[3];
    EXPECT_EQ(sx.span, 86400.0 + 60.0) << "static station held for the run";
    // A span of 0 means no holding period: the kinematic coordinate takes process noise at each
    // step forward in time.
    EXPECT_EQ(f.m_pamts[0].span, 0.0);
    EXPECT_EQ(f.m_pamts[0].xini, 4000000.0);
    EXPECT_DOUBLE_EQ(1.0 / f.m_pamts[0].rwinv, 1e-3);
    // The array holds inverse sigmas on its diagonal, not inverse variances, so 1 / infs gives
    // back the 10 m directly.
    EXPECT_DOUBLE_EQ(1.0 / f.infs(0, 0), 10.0);
    // A map of 0 makes the clock forget its previous value at a time update, which is the
    // white-noise model.
    EXPECT_EQ(f.m_pamts[7].map, 0.0);
    EXPECT_EQ(f.m_pamts[7].isys, 0);
    EXPECT_EQ(f.m_pamts[8].isys, 2);
    EXPECT_EQ(f.m_pamts[13].span, 120.0);
    // Index 17 is the first TFDCB parameter; 2 is the slot of L7 among Galileo's used frequencies,
    // and its 5.0 sigma comes from icb_dcb_val[0].
    EXPECT_EQ(f.m_pamts[17].ifreq, 2);
    EXPECT_EQ(f.m_pamts[17].i_updv, 0);
    EXPECT_DOUBLE_EQ(1.0 / f.infs(17, 17), 5.0);
    EXPECT_EQ(f.m_pamts[21].ifreq, 0);
    EXPECT_EQ(f.m_pamts[21].ifreq2, 1);
    EXPECT_EQ(f.m_pamts[21].span, 3600.0);
    EXPECT_EQ(f.infs(0, 1), 0.0) << "no correlation at the start";

    // Look-ups: first record of the owner, -1 otherwise.
    EXPECT_EQ(f.i_ip(1), 3);
    EXPECT_EQ(f.i_ip(2), -1);
    EXPECT_EQ(f.i_is(0), 6);
    EXPECT_EQ(f.i_is(1), -1);
    // Station 1, system slot 2: receiver clocks start at 7 with two per station, so 7 + 2 + 1 =
    // 10.
    EXPECT_EQ(f.i_ic(1, 2), 10);
    EXPECT_EQ(f.i_ic(3, 0), -1);
    EXPECT_EQ(f.i_it(3), 16);
    EXPECT_EQ(f.i_id(1, 2), 18);
    EXPECT_EQ(f.i_id2(2), 24);
    EXPECT_EQ(f.i_id2(3), -1);

    // One console line per parameter, in this form.
    EXPECT_NE(out.find("[m_srif_reset,"), std::string::npos);
    EXPECT_NE(out.find("]:00 name:       STAP_X_000 ind: 00 std:        10.000 rw:     0.001000 map: 1.0 "
                       "span:        0.000  i_updv: 01 xini:  4000000.000 xest:  4000000.000\n"),
              std::string::npos)
        << out;
    size_t lines = 0;
    // Restarts one character after the last hit, so each occurrence is counted once and the loop
    // ends at npos.
    for (size_t p = out.find(" name: "); p != std::string::npos; p = out.find(" name: ", p + 1)) lines++;
    EXPECT_EQ(lines, std::size(names));
    std::string log = slurp(stat);
    EXPECT_NE(log.find("np(26),ni(0),npi(26),nc(0),imtx(26)"), std::string::npos) << log;
    // Two systems: 12 + 12 satellites per station, one frequency.
    EXPECT_EQ(f.m_nrowHk, 2 * 1 * 24 * 4);
    char dims[64];
    std::snprintf(dims, sizeof(dims), "infs(%d,%d),Hk(%d,%d)", f.nmtxY, f.nmtxX, f.m_nrowHk, f.nmtxX);
    EXPECT_NE(log.find(dims), std::string::npos) << log;

    // A second reset gives the same blocks.
    testing::internal::CaptureStdout();
    // The reset has to clear the old blocks before building; appending would give 52 parameters.
    f.m_srif_reset();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(f.m_pamts.size(), std::size(names));
    EXPECT_STREQ(f.m_pamts[25].name, names[25]);
}

TEST_F(SrifTest, SizingByConfiguredSystems) {
    struct Case {
        const char* systems;
        const char* obscomb;
        // Satellites reserved per station. The number is not a sum over systems: one system alone
        // reserves 32, two of them together 24 or 30, and no system gives 0.
        int g;
        // Frequencies or combinations per satellite: 1 for IF, 2 for AFIF and, for RAW, the
        // largest number of used frequencies, here Galileo's 3.
        int f;
    } cases[] = {
        {"G", "IF", 32, 1},  {"R", "IF", 32, 1},      {"GE", "IF", 24, 1},   {"CB", "IF", 30, 1},
        {"GRECBJ", "IF", 68, 1}, {"GE", "AFIF", 24, 2}, {"GE", "RAW", 24, 3}, {"", "IF", 0, 1},
    };
    for (const auto& c : cases) {
        Deploy& d = deploy();
        d.nsys = static_cast<int>(std::strlen(c.systems));
        std::snprintf(d.system, sizeof(d.system), "%s", c.systems);
        std::snprintf(d.obscomb, sizeof(d.obscomb), "%s", c.obscomb);
        std::snprintf(d.ztdmodel, sizeof(d.ztdmodel), "NONE");
        d.nfreq_used[2] = 3;  // Galileo: three used frequencies
        std::vector<Station> st = {station("AAAA", "K"), station("BBBB", "K")};
        for (auto& s : st) s.clkmode[0] = '\0';
        SrifFilter f(st, 30.0);
        testing::internal::CaptureStdout();
        f.v_onFilterInit();
        testing::internal::GetCapturedStdout();
        int G = c.g * 2;
        // Phase and code for each satellite and frequency. For "GE" with RAW and two stations, G
        // is 48 and the rows are 2 * 3 * 48 = 288.
        EXPECT_EQ(f.m_nrowHk, 2 * c.f * G) << c.systems << " " << c.obscomb;
        // Continuing with RAW: 6 + 288 + 5 = 299, then 299 + 48 + 2 = 349 columns and 349 + 288 +
        // 2 = 639 rows. The leading 6 is the three coordinates of both stations, so a change of
        // the station setup above alters it.
        int base = 6 + f.m_nrowHk + 5;
        EXPECT_EQ(f.nmtxX, std::strstr(c.obscomb, "RAW") ? base + G + (c.f > 2 ? 2 : 0) : base) << c.systems;
        EXPECT_EQ(f.nmtxY, f.nmtxX + f.m_nrowHk + 2);
        EXPECT_EQ(f.np, 6) << "troposphere NONE and no clocks";
    }
}

TEST_F(SrifTest, MissingClockDatumCodeEndsTheRun) {
    Deploy& d = deploy();
    std::snprintf(d.p1p2_dcb, sizeof(d.p1p2_dcb), "DCB_EST");
    // L5 is not among the used GPS frequencies of this setup, so the search for the second datum
    // code ends with -1 while the first is found in slot 0.
    std::snprintf(d.freq_clkdatum[0][1], 4, "L5");
    SrifFilter f({station("AAAA", "K")}, 30.0);
    // While this guard lives, a fatal end arrives as a FatalExit exception, which lets the test go
    // on and read the message.
    ScopedFatalThrow guard;
    testing::internal::CaptureStdout();
    EXPECT_THROW(f.v_onFilterInit(), FatalExit);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("satclk combination dautm: fq1 = 0 fq2 = -1"), std::string::npos) << out;
}

TEST_F(SrifTest, ObservationHandOverClearsStationsWithoutInput) {
    Deploy& d = deploy();
    d.nprn = 3;
    SrifFilter f({station("AAAA", "K"), station("BBBB", "K")}, 30.0);
    // Fills both stations with a marker value of 9.0, so that a zero found later proves the
    // hand-over cleared it.
    for (auto& s : f.m_stations)
        for (int k = 0; k < 3; k++) s.sat[k].obs[4] = s.sat[k].obs_b[0] = 9.0;
    auto in = std::make_unique<Rnxobs>("AAAA");
    in->m_mjd = 59580;
    in->m_sod = 30.0;
    // Satellite 1: slot 0 holds the phase and slot 4 the code, as in the station's own record.
    // Satellites 0 and 2 stay at zero in the input.
    in->m_obs[1][4] = 2.2e7;
    in->m_obs[1][0] = 1.1e8;
    in->m_dop[1][0] = -1234.5;
    in->m_snr[1][0] = 45.0;
    // Keyed by station name and holding plain pointers; the unique_ptr keeps the input alive. BBBB
    // has no entry and must therefore be cleared.
    std::map<std::string, Rnxobs*> obs{{"AAAA", in.get()}};
    f.v_setobs(obs);
    EXPECT_EQ(f.m_stations[0].sat[1].obs[4], 2.2e7);
    EXPECT_EQ(f.m_stations[0].sat[1].obs[0], 1.1e8);
    EXPECT_EQ(f.m_stations[0].sat[1].obs_b[0], -1234.5);
    EXPECT_EQ(f.m_stations[0].sat[1].obs_c[0], 45.0);
    EXPECT_EQ(f.m_stations[0].epoch_sod, 30.0);
    EXPECT_EQ(f.m_stations[0].sat[0].obs[4], 0.0);
    for (int k = 0; k < 3; k++) EXPECT_EQ(f.m_stations[1].sat[k].obs[4], 0.0) << "no input: cleared";
    EXPECT_EQ(f.m_mjd, 59580);
    EXPECT_EQ(f.m_sod, 30.0);

    std::map<std::string, Rnxobs*> none;
    f.v_setobs(none);
    EXPECT_EQ(f.m_stations[0].sat[1].obs[4], 0.0);
    EXPECT_EQ(f.m_sod, 30.0) << "an empty map keeps the filter's epoch";
}

// Synthetic epochs: rows a (x, y, z, clock, troposphere) with weights, the
// observed value from a true state; the filter gets O-C against its
// linearisation values as the models would give them.
struct Row {
    double a[5];
    double y;
    double w;
};

// The generator is passed by reference, so successive epochs differ while a fixed seed repeats the
// whole run. Filter and reference must be given the same returned rows, since a second call would
// draw new noise.
std::vector<Row> epoch_rows(std::mt19937& rng, const double truth[5]) {
    // Elevations of 0.2 to 1.5 rad keep the troposphere factor 1 / sin(e) bounded, at about 5 at
    // the low end.
    std::uniform_real_distribution<double> u(-1.0, 1.0), el(0.2, 1.5);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<Row> rows;
    for (int k = 0; k < 8; k++) {
        Row r;
        double e = el(rng), az = u(rng) * M_PI;
        // The three position partials are the negative unit vector towards the satellite, so their
        // squares sum to 1.
        r.a[0] = -std::cos(e) * std::sin(az);
        r.a[1] = -std::cos(e) * std::cos(az);
        r.a[2] = -std::sin(e);
        r.a[3] = 1.0;
        r.a[4] = 1.0 / std::sin(e);
        // Even rows act like coarse codes with sigma 0.5 and weight 2, odd rows like precise data
        // with sigma 0.01 and weight 100.
        double sigma = k % 2 ? 0.01 : 0.5;
        r.w = 1.0 / sigma;
        r.y = 0.0;
        for (int c = 0; c < 5; c++) r.y += r.a[c] * truth[c];
        r.y += sigma * noise(rng);
        rows.push_back(r);
    }
    return rows;
}

// The epoch's observation list of the filter's station, as the models would
// leave it: code rows of satellites 0..n-1 with their partials and wet
// mapping functions, the O-C against the position and clock linearisation
// values. Then the design rows, the estimate and the end of the epoch.
struct ObsList {
    std::vector<double> values, weights;
    std::vector<int> index;
};

// Passes one epoch through the filter. The parameters must exist already, because the O-C is
// formed from their current xini; a time update can move that value for the coordinates, so it is
// read anew at each call.
void measure(SrifFilter& f, const std::vector<Row>& rows) {
    // Static because the station keeps raw pointers to these vectors after the function returns.
    // The next call overwrites the contents.
    static ObsList list;
    Station& st = f.m_stations[0];
    const int n = static_cast<int>(rows.size());
    list.values.assign(n, 0.0);
    list.weights.assign(n, 0.0);
    list.index.assign(3 * n, 0);
    for (int i = 0; i < n; i++) {
        const Row& r = rows[i];
        for (int c = 0; c < 3; c++) st.sat[i].los[c] = r.a[c];
        st.sat[i].trop[1] = r.a[4];
        st.sat[i].azel[1] = 0.5;
        double v = r.y;
        for (int c = 0; c < 4; c++) v -= r.a[c] * f.m_pamts[c].xini;
        list.values[i] = v;
        list.weights[i] = r.w;
        list.index[3 * i] = i;
        // Kind 1 marks a code, so no ambiguity is looked up for the row; the frequency slot stays
        // 0.
        list.index[3 * i + 2] = 1;
    }
    st.obs_count = n;
    st.obs_values = list.values.data();
    st.obs_aux = list.weights.data();
    st.obs_index = list.index.data();
    // The order matters: the design rows must be stacked before the estimate uses them, and the
    // finish releases them afterwards.
    f.v_onAddObsMatrix();
    testing::internal::CaptureStdout();
    f.v_onFilterEstimate();
    testing::internal::GetCapturedStdout();
    f.v_onFinish();
    st.obs_count = 0;
}

// Small dense helpers of the reference filters (row-major, n x n).
using Mat = std::vector<std::vector<double>>;
Mat zeros(int n) { return Mat(n, std::vector<double>(n, 0.0)); }
// Gaussian elimination with row pivoting, then back substitution. Both arguments are copies, so a
// caller can reuse its matrix for several right-hand sides. The matrix must be regular, as the
// pivots are divided by.
std::vector<double> solve(Mat A, std::vector<double> b) {
    int n = static_cast<int>(b.size());
    for (int i = 0; i < n; i++) {
        int piv = i;
        for (int r = i + 1; r < n; r++)
            if (std::fabs(A[r][i]) > std::fabs(A[piv][i])) piv = r;
        // Matrix row and right-hand side have to be swapped together, or the equations would no
        // longer match.
        std::swap(A[i], A[piv]);
        std::swap(b[i], b[piv]);
        for (int r = i + 1; r < n; r++) {
            double m = A[r][i] / A[i][i];
            for (int c = i; c < n; c++) A[r][c] -= m * A[i][c];
            b[r] -= m * b[i];
        }
    }
    std::vector<double> x(n);
    for (int i = n - 1; i >= 0; i--) {
        double s = b[i];
        for (int c = i + 1; c < n; c++) s -= A[i][c] * x[c];
        x[i] = s / A[i][i];
    }
    return x;
}

TEST_F(SrifTest, StaticEpochsMatchBatchWeightedLeastSquares) {
    SrifFilter f({near_origin()}, 30.0);
    testing::internal::CaptureStdout();
    step_to(f, 59580, 0.0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(f.np, 5);
    const double x0[5] = {1000.0, 2000.0, 3000.0, 0.0, 0.0};
    const double truth[5] = {1000.0 + 1.2, 2000.0 - 0.7, 3000.0 + 2.1, 15.0, 0.08};
    const double sig[5] = {10.0, 10.0, 10.0, 100.0, 0.2};
    std::mt19937 rng(7);
    Mat N = zeros(5);
    std::vector<double> b(5, 0.0);
    // The a-priori sigmas enter as information, for example 1 / 10² = 0.01 for a coordinate and 1
    // / 0.2² = 25 for the troposphere. The vector b stays zero, since the prior expects no
    // correction to x0.
    for (int c = 0; c < 5; c++) N[c][c] = 1.0 / (sig[c] * sig[c]);
    for (int e = 0; e < 6; e++) {
        auto rows = epoch_rows(rng, truth);
        for (const Row& r : rows) {
            double v = r.y;
            for (int c = 0; c < 5; c++) v -= r.a[c] * x0[c];
            for (int i = 0; i < 5; i++) {
                // The weight is an inverse sigma, so it appears squared in the normal equations.
                b[i] += r.w * r.w * r.a[i] * v;
                for (int j = 0; j < 5; j++) N[i][j] += r.w * r.w * r.a[i] * r.a[j];
            }
        }
        f.m_mjd = 59580;
        f.m_sod = e * 30.0;
        // With no step_to in the loop even the clock is one constant, leaving 48 rows for five
        // unknowns.
        measure(f, rows);  // no time update: one batch over all epochs
    }
    auto x = solve(N, b);
    for (int c = 0; c < 5; c++) {
        // The tolerance is absolute for corrections below 1 and relative above, so the clock
        // correction of about 15 may differ by about 1.5e-8.
        EXPECT_NEAR(f.m_pamts[c].dx, x[c], 1e-9 * std::max(1.0, std::fabs(x[c]))) << c;
        EXPECT_NEAR(f.m_pamts[c].xest - f.m_pamts[c].xini, f.m_pamts[c].dx, 1e-12);
    }
    EXPECT_EQ(f.m_soltype, 2);
    EXPECT_GT(f.m_sig0, 0.0);
    // Solving twice gives the same estimates.
    double before = f.m_pamts[4].xest;
    f.m_solve_update();
    EXPECT_EQ(f.m_pamts[4].xest, before);
}

TEST_F(SrifTest, TimeUpdatesMatchACovarianceKalmanFilter) {
    SrifFilter f({near_origin()}, 30.0);
    const double x0[5] = {1000.0, 2000.0, 3000.0, 0.0, 0.0};
    const double truth[5] = {1000.0 + 1.2, 2000.0 - 0.7, 3000.0 + 2.1, 15.0, 0.08};
    const double sig[5] = {10.0, 10.0, 10.0, 100.0, 0.2};
    const double rw[5] = {1e-3, 1e-3, 1e-3, 1000.0, 1e-4};
    // The zero for the clock removes its old estimate and its correlations at each time update.
    const double map[5] = {1.0, 1.0, 1.0, 0.0, 1.0};
    // Reference: corrections d = X - x0 with covariance P.
    std::vector<double> d(5, 0.0);
    Mat P = zeros(5);
    for (int c = 0; c < 5; c++) P[c][c] = sig[c] * sig[c];
    std::mt19937 rng(11);
    double ztd_start = 0.0;  // seconds of the troposphere span start
    for (int e = 0; e < 12; e++) {
        double sod = e * 30.0;
        testing::internal::CaptureStdout();
        step_to(f, 59580, sod);
        testing::internal::GetCapturedStdout();
        if (e > 0) {
            // Process noise: random walk over 30 s, white-noise clock, the
            // troposphere held inside its 120 s span and stepped at its end.
            Mat Q = zeros(5);
            // Variance grows linearly with time: 1e-6 * 30 = 3e-5 for a coordinate, while the
            // clock's 1e6 * 30 = 3e7 leaves it practically free.
            for (int c = 0; c < 3; c++) Q[c][c] = rw[c] * rw[c] * 30.0;
            Q[3][3] = rw[3] * rw[3] * 30.0;
            // The 0.025 s margin absorbs rounding of the epoch time. With 30 s steps the condition
            // holds at epochs 4 and 8, at 120 s and 240 s, and the start of the span moves along.
            // A step adds 1e-8 * 120 = 1.2e-6.
            if (sod - ztd_start >= 120.0 - 0.025) {
                Q[4][4] = rw[4] * rw[4] * 120.0;
                ztd_start = sod;
            } else {
                Q[4][4] = 1e-10;
            }
            for (int i = 0; i < 5; i++) {
                // The mapping has to precede the noise; in the other order the zero of the clock
                // would wipe out the variance just added.
                d[i] *= map[i];
                for (int j = 0; j < 5; j++) P[i][j] *= map[i] * map[j];
            }
            for (int i = 0; i < 5; i++) P[i][i] += Q[i][i];
        }
        auto rows = epoch_rows(rng, truth);
        // Sequential scalar updates of the reference filter.
        for (const Row& r : rows) {
            // The reference measures against the fixed x0 throughout, so d is the full correction
            // and not a change since the last epoch.
            double v = r.y;
            for (int c = 0; c < 5; c++) v -= r.a[c] * x0[c];
            std::vector<double> Pa(5, 0.0);
            for (int i = 0; i < 5; i++)
                for (int j = 0; j < 5; j++) Pa[i] += P[i][j] * r.a[j];
            // Starts from the variance of the observation itself; the loop adds the part coming
            // from the state. Rows have independent noise, which is what allows them to be
            // processed one at a time.
            double s = 1.0 / (r.w * r.w), pred = 0.0;
            for (int i = 0; i < 5; i++) {
                s += r.a[i] * Pa[i];
                pred += r.a[i] * d[i];
            }
            // Pa / s is the gain. Pa and pred were formed from the state before this row, so
            // updating d and P afterwards cannot disturb them.
            for (int i = 0; i < 5; i++) d[i] += Pa[i] / s * (v - pred);
            for (int i = 0; i < 5; i++)
                for (int j = 0; j < 5; j++) P[i][j] -= Pa[i] * Pa[j] / s;
        }
        f.m_mjd = 59580;
        f.m_sod = sod;
        measure(f, rows);
        for (int c = 0; c < 5; c++)
            EXPECT_NEAR(f.m_pamts[c].xest - x0[c], d[c], 1e-9 * std::max(1.0, std::fabs(d[c])))
                << "epoch " << e << " parameter " << f.m_pamts[c].name;
    }
    // Station coordinates follow the position estimates' linearisation values.
    testing::internal::CaptureStdout();
    step_to(f, 59580, 360.0);
    testing::internal::GetCapturedStdout();
    for (int c = 0; c < 3; c++) EXPECT_EQ(f.m_stations[0].xyz[c], f.m_pamts[c].xini);
    EXPECT_EQ(f.m_pamts[3].xini, 0.0) << "white noise keeps its linearisation value";
}

TEST_F(SrifTest, RepeatedEpochAndEmptyFilterLeaveTheInformationAlone) {
    SrifFilter f({station("AAAA", "K")}, 30.0);
    testing::internal::CaptureStdout();
    step_to(f, 59580, 0.0);
    testing::internal::GetCapturedStdout();
    std::mt19937 rng(3);
    const double truth[5] = {4000000.0, 1000000.0, 4800000.0, 1.0, 0.1};
    measure(f, epoch_rows(rng, truth));
    // Copies the complete array after the measurement; the size_t cast makes the product of the
    // two dimensions be computed in the wider type.
    std::vector<double> before(f.m_infs, f.m_infs + static_cast<size_t>(f.nmtxX) * f.nmtxY);
    step_to(f, 59580, 0.0);  // the same epoch again: no time has passed
    EXPECT_EQ(f.m_dt, 0.0);
    // Exact equality is intended: with no time passed nothing may be recomputed, not even with a
    // rounding difference.
    for (size_t i = 0; i < before.size(); i++) ASSERT_EQ(f.m_infs[i], before[i]) << i;
    for (int c = 0; c < 5; c++) EXPECT_TRUE(std::isfinite(f.m_pamts[c].xest));

    // No parameters at all: nothing to update, no rows to stack.
    Deploy& d = deploy();
    // No system, no troposphere, a fixed position and no receiver clock leave no source of
    // parameters, so np becomes 0.
    d.nsys = 0;
    std::snprintf(d.ztdmodel, sizeof(d.ztdmodel), "NONE");
    Station fixed = station("BBBB", "F");
    fixed.clkmode[0] = '\0';
    SrifFilter g({fixed}, 30.0);
    testing::internal::CaptureStdout();
    step_to(g, 59580, 0.0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find(" name: "), std::string::npos);
    EXPECT_NE(slurp(stat).find("np(0),ni(0),npi(0),nc(0),imtx(0)"), std::string::npos);
    // The second call takes the time-update branch with an empty state, then the estimate runs
    // without rows; m_soltype must stay 0.
    step_to(g, 59580, 30.0);
    g.v_onFilterEstimate();
    EXPECT_EQ(g.m_soltype, 0);
}

TEST_F(SrifTest, DesignRowsFollowTheObservationKinds) {
    Deploy& d = deploy();
    std::snprintf(d.obscomb, sizeof(d.obscomb), "RAW");
    std::snprintf(d.ztdmodel, sizeof(d.ztdmodel), "NONE");
    SrifFilter f({near_origin()}, 30.0);
    testing::internal::CaptureStdout();
    step_to(f, 59580, 0.0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(f.np, 4);  // X, Y, Z, receiver clock
    // A slant ionosphere and an L2 ambiguity of satellite 0.
    auto* ion = new SrifPamt();
    // The arguments after the pointer are linearisation value 2.0, sigma 10.0 and state index 4;
    // the expected O-C values below contain that 2.0.
    f.m_initf(ion, 2.0, 10.0, 4, 0, 0, 0, -1);
    f.m_ionpamts.push_back(ion);
    auto* amb = new SrifPamt();
    f.m_initf(amb, 10.0, 100.0, 5, 0, 0, 0, 1);
    f.m_ambpamts.push_back(amb);
    // The counts are kept by hand because the pointers were pushed directly: npi = 4 + 1 = 5 ends
    // the ionosphere block and imtx = 5 + 1 = 6 ends the ambiguities.
    f.ni = f.nc = 1;
    f.npi = 5;
    f.imtx = 6;
    // Each satellite has five places in this table: the ionosphere is stored at 4 and an ambiguity
    // at its frequency slot, here 1 for L2.
    f.m_pamtslot[0 * 5 + 4] = ion;
    f.m_pamtslot[0 * 5 + 1] = amb;

    Station& st = f.m_stations[0];
    st.sat[0].los[0] = 0.3;
    st.sat[0].los[1] = -0.4;
    st.sat[0].los[2] = -0.8;
    std::vector<double> values = {100.0, 200.0, 300.0}, weights = {2.0, 50.0, 2.0};
    std::vector<int> index = {0, 0, 1, 0, 1, 2, 0, 0, 3};  // L1 code, L2 phase, companion code
    st.obs_count = 3;
    st.obs_values = values.data();
    st.obs_aux = weights.data();
    st.obs_index = index.data();
    f.v_onAddObsMatrix();

    const double f1 = 1.57542e9, f2 = 1.2276e9, g = (f1 / f2) * (f1 / f2);
    EXPECT_EQ(f.nobs, 2) << "the companion code gets a design row but no stacked row";
    // Three coordinates, the clock and the ionosphere make five entries; the phase has its
    // ambiguity as a sixth.
    ASSERT_EQ(f.m_narow[0], 5);
    ASSERT_EQ(f.m_narow[1], 6);
    EXPECT_EQ(f.m_narow[2], 5);
    // An entry is a pair of parameter index and coefficient; the receiver clock is parameter 3.
    EXPECT_EQ(f.m_arow[0][3][0], 3.0);  // receiver clock
    EXPECT_EQ(f.m_arow[0][3][1], 1.0);
    EXPECT_EQ(f.m_arow[0][4][1], 1.0) << "first-frequency code: ionosphere coefficient exactly 1";
    // The ionosphere advances the phase, hence the minus sign; for L2 the factor g is about 1.647.
    EXPECT_DOUBLE_EQ(f.m_arow[1][4][1], -g);
    EXPECT_DOUBLE_EQ(f.m_arow[1][5][1], 299792458.0 / f2) << "RAW: ambiguity in cycles";
    // O-C reduced by the ionosphere and ambiguity linearisation values only.
    EXPECT_DOUBLE_EQ(values[0], 100.0 - 2.0);
    // The list is changed in place, since the station points into this vector: 200 + 1.6469 * 2 -
    // 0.2442 * 10 is about 200.852.
    EXPECT_DOUBLE_EQ(values[1], 200.0 + g * 2.0 - 299792458.0 / f2 * 10.0);
    EXPECT_DOUBLE_EQ(values[2], 300.0 + 2.0) << "only kind 1 takes the ionosphere with a plus sign";
    // Stacked rows: weighted in the information array, plain in the design matrix.
    EXPECT_DOUBLE_EQ(f.infs(f.imtx + 1, 5), 50.0 * 299792458.0 / f2);
    EXPECT_DOUBLE_EQ(f.hk(1, 5), 299792458.0 / f2);
    EXPECT_DOUBLE_EQ(f.infs(f.imtx, 0), 2.0 * 0.3);
    EXPECT_DOUBLE_EQ(f.hk(0, f.imtx), values[0]);
    // Here the kind comes before the frequency slot, the reverse of the order in obs_index.
    EXPECT_EQ(f.m_obsidx[1][1], 2);
    EXPECT_EQ(f.m_obsidx[1][2], 1);
    // Just the stacked rows count as use: code and phase for the ionosphere, phase for the
    // ambiguity. The companion code is left out although its row contains the ionosphere.
    EXPECT_EQ(ion->nuse, 2);
    EXPECT_EQ(amb->nuse, 1);

    testing::internal::CaptureStdout();
    f.v_onFilterEstimate();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("imtx: 6 nobs: 2 8 - 2 np: 4\n"), std::string::npos) << out;
    f.v_onFinish();
    EXPECT_EQ(f.m_arow, nullptr);

    // A phase without its ambiguity ends the run (the finish released the
    // station's list, so it is handed over again).
    index = {0, 0, 2};
    st.obs_count = 1;
    st.obs_values = values.data();
    st.obs_aux = weights.data();
    st.obs_index = index.data();
    ScopedFatalThrow guard;
    testing::internal::CaptureStdout();
    EXPECT_THROW(f.v_onAddObsMatrix(), FatalExit);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("sta = AAAA, cprn = G01, freq = L1, ambiguity error!"), std::string::npos) << out;
    st.obs_count = 0;
}

TEST_F(SrifTest, TooManyRowsForTheArraysEndTheRun) {
    SrifFilter f({station("AAAA", "K")}, 30.0);
    testing::internal::CaptureStdout();
    step_to(f, 59580, 0.0);
    testing::internal::GetCapturedStdout();
    // One more than the arrays can take. The count is forced without any such rows, so the check
    // must come before the rows are used.
    f.nobs = f.m_nrowHk + 1;
    ScopedFatalThrow guard;
    testing::internal::CaptureStdout();
    EXPECT_THROW(f.v_onFilterEstimate(), FatalExit);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("too many observations for the filter arrays"), std::string::npos) << out;
}

TEST_F(SrifTest, DestroyedFilterNoLongerHearsSlipEvents) {
    struct Counting : SrifFilter {
        using SrifFilter::SrifFilter;
        // Replaces the filter's own slip handling with a counter, so the event arguments have no
        // other effect here.
        void v_reset_slip(EventArgs) override { heard++; }
        int heard = 0;
    };
    auto a = std::make_unique<Counting>(std::vector<Station>{station("AAAA", "K")}, 30.0);
    Counting b(std::vector<Station>{station("AAAA", "K")}, 30.0);
    // The event name is the station name plus "_SLIP". Both filters have a station AAAA, so one
    // event reaches both.
    CallBackCenter::m_evoke("AAAA_SLIP", EventArgs{{"G01", "1"}});
    EXPECT_EQ(a->heard, 1);
    EXPECT_EQ(b.heard, 1);
    // From here on the callback of the destroyed filter must be gone, otherwise the next event
    // would call into freed memory.
    a.reset();
    CallBackCenter::m_evoke("AAAA_SLIP", EventArgs{});
    EXPECT_EQ(b.heard, 2);
}

}  // namespace

namespace {

TEST_F(SrifTest, DilutionOfPrecisionPerStationFromItsOwnSatellites) {
    Station a = near_origin(), b = near_origin();
    b.name = "BBBB";
    // East, north, up columns of a station at latitude 0, longitude 0.
    for (Station* s : {&a, &b}) {
        // The columns are east (0,1,0), north (0,0,1) and up (1,0,0) in Earth-fixed axes, which is
        // why the horizontal and vertical checks below use Q entries 1, 2 and 0.
        double rot[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
        std::memcpy(s->enu2xyz, rot, sizeof(rot));
    }
    SrifFilter f({a, b}, 30.0);
    testing::internal::CaptureStdout();
    step_to(f, 59580, 0.0);
    testing::internal::GetCapturedStdout();
    // Station 0: five satellites; station 1: three (too few).
    const double los[5][3] = {{0, 0, -1}, {-0.7, 0, -0.7}, {0.7, 0, -0.7}, {0, -0.7, -0.7}, {0, 0.6, -0.8}};
    for (int k = 0; k < 5; k++) {
        // Both stations get the five directions, but station 1 has O-C values for three
        // satellites. A satellite therefore counts by its phase and code O-C and not by its
        // direction.
        for (int c = 0; c < 3; c++) f.m_stations[0].sat[k].los[c] = f.m_stations[1].sat[k].los[c] = los[k][c];
        f.m_stations[0].sat[k].omc[0] = f.m_stations[0].sat[k].omc[4] = 0.1;
        if (k < 3) f.m_stations[1].sat[k].omc[0] = f.m_stations[1].sat[k].omc[4] = 0.1;
    }
    f.m_get_dop();
    // Reference: invert the normal matrix by elimination.
    Mat N = zeros(4);
    for (const auto& l : los) {
        double v[4] = {l[0], l[1], l[2], 1.0};
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) N[r][c] += v[r] * v[c];
    }
    Mat Q = zeros(4);
    for (int c = 0; c < 4; c++) {
        std::vector<double> e(4, 0.0);
        // Solving for a unit vector yields one column of the inverse, so four solves give the
        // whole cofactor matrix.
        e[c] = 1.0;
        auto x = solve(N, e);
        for (int r = 0; r < 4; r++) Q[r][c] = x[r];
    }
    const double* dop = f.m_stations[0].dop;
    // The order in dop is geometry with the clock, position, horizontal, vertical.
    EXPECT_NEAR(dop[0], std::sqrt(Q[0][0] + Q[1][1] + Q[2][2] + Q[3][3]), 1e-12);
    EXPECT_NEAR(dop[1], std::sqrt(Q[0][0] + Q[1][1] + Q[2][2]), 1e-12);
    // Here east is y, north z and up x.
    EXPECT_NEAR(dop[2], std::sqrt(Q[1][1] + Q[2][2]), 1e-12);
    EXPECT_NEAR(dop[3], std::sqrt(Q[0][0]), 1e-12);
    for (int i = 0; i < 4; i++) EXPECT_EQ(f.m_stations[1].dop[i], 0.0) << "three satellites: no DOP";
}

}  // namespace

namespace {

// A model that leaves L1/L2 phase and code O-C for a chosen set of satellites.
class ChosenSatellites : public Model {
public:
    // The base class receives the filter and the station; the satellite indices are kept for
    // gnssModel.
    ChosenSatellites(SrifFilter* f, Station* s, std::vector<int> sats) : Model(f, s), m_sats(std::move(sats)) {}
    void gnssModel(bool) override {
        Station& st = *m_station;
        m_allocList(st, MAXSAT_STA);
        int n = 0;
        for (int k : m_sats) {
            for (int j : {0, 1, 4, 5}) {
                // O-C values must not be zero, because zero means absent; the k + 1 keeps
                // satellite 0 present. For satellite 2 and j = 5 the entry is a code of 2.5 with
                // index triple 2, 1, 1.
                st.sat[k].omc[j] = j < 4 ? 0.01 * (k + 1) : 0.5 + k;
                st.sat[k].weight[j] = j < 4 ? 50.0 : 1.0;
                st.obs_values[n] = st.sat[k].omc[j];
                st.obs_aux[n] = st.sat[k].weight[j];
                st.obs_index[3 * n] = k;
                st.obs_index[3 * n + 1] = j % 4;
                st.obs_index[3 * n + 2] = j < 4 ? 2 : 1;
                n++;
            }
        }
        st.obs_count = n;
    }
    std::vector<int> m_sats;
};

TEST_F(SrifTest, AStationNeedsFiveSatellitesOfOneSystem) {
    Deploy& d = deploy();
    algotest::add_galileo_e1e5a(d);
    d.nprn = 10;
    d.satellites.assign(10, Satellite());
    for (int k = 0; k < 10; k++) {
        // Indices 0 to 4 become G01 to G05 and 5 to 9 become E01 to E05.
        d.cprn[k] = d.cprn_type[k] = (k < 5 ? "G0" : "E0") + std::to_string(k % 5 + 1);
        d.satellites[k].if_alpha = 2.5457;
        d.satellites[k].if_beta = 1.5457;
        d.satellites[k].clk = 1e-5;
    }
    struct Case {
        const char* name;
        std::vector<int> sats;
        // Two ionosphere-free entries per kept satellite. Eight satellites split four and four
        // give none, while seven including five GPS give 14: once one system reaches five, the
        // satellites of the other stay too.
        int entries;
    } cases[] = {
        {"four of each system", {0, 1, 2, 3, 5, 6, 7, 8}, 0},
        {"five GPS and two Galileo", {0, 1, 2, 3, 4, 5, 6}, 14},
        {"five Galileo only", {5, 6, 7, 8, 9}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SrifFilter f({station("AAAA", "K")}, 30.0);
        Station& st = f.m_stations[0];
        // The model built with the filter is freed before its pointer is replaced. The new one is
        // never deleted by the test.
        delete st.model;
        st.model = new ChosenSatellites(&f, &st, c.sats);
        f.v_onObsUpdate();
        EXPECT_EQ(st.obs_count, c.entries);
        for (int k = 0; k < 10; k++) {
            const bool kept = c.entries > 0 && std::find(c.sats.begin(), c.sats.end(), k) != c.sats.end();
            // A rejected station must also have its O-C values cleared, not just its list emptied,
            // since other steps such as the dilution of precision look at omc.
            EXPECT_EQ(st.sat[k].omc[0] != 0.0, kept) << k;
            EXPECT_EQ(st.sat[k].omc[4] != 0.0, kept) << k;
        }
    }
    // a station whose a-priori X, Y or Z is exactly 0 is not modelled at all
    Station zero = station("AAAA", "K");
    zero.xyz[1] = 0.0;
    SrifFilter f({zero}, 30.0);
    Station& st = f.m_stations[0];
    delete st.model;
    st.model = new ChosenSatellites(&f, &st, {0, 1, 2, 3, 4});
    f.v_onObsUpdate();
    // Had the chosen model run, this value would be 0.01, although five satellites of one system
    // are available.
    EXPECT_EQ(st.sat[0].omc[0], 0.0);
}

TEST_F(SrifTest, SingularGeometryHasNoDilutionOfPrecision) {
    SrifFilter f({near_origin()}, 30.0);
    testing::internal::CaptureStdout();
    step_to(f, 59580, 0.0);
    testing::internal::GetCapturedStdout();
    Station& st = f.m_stations[0];
    // five satellites, but all in one plane through the station: the normal
    // matrix of position and clock is singular
    const double los[5][3] = {{0, 0, -1}, {-0.6, 0, -0.8}, {0.6, 0, -0.8}, {0.8, 0, -0.6}, {-0.8, 0, -0.6}};
    for (int k = 0; k < 5; k++) {
        for (int c = 0; c < 3; c++) st.sat[k].los[c] = los[k][c];
        st.sat[k].omc[0] = st.sat[k].omc[4] = 0.1;
    }
    // Non-zero markers, so that the zeros checked below must have been written by the call.
    for (double& v : st.dop) v = 7.0;
    f.m_get_dop();
    for (int i = 0; i < 4; i++) EXPECT_EQ(st.dop[i], 0.0) << i;
    // one satellite out of the plane makes it regular
    st.sat[4].los[1] = -0.5;
    st.sat[4].los[2] = -0.3;
    f.m_get_dop();
    EXPECT_GT(st.dop[0], 1.0);
    EXPECT_TRUE(std::isfinite(st.dop[0]));
}

TEST_F(SrifTest, AnEpochBeforeTheLastAddsNoProcessNoise) {
    SrifFilter f({station("AAAA", "K")}, 30.0);
    testing::internal::CaptureStdout();
    step_to(f, 59580, 60.0);
    testing::internal::GetCapturedStdout();
    std::mt19937 rng(5);
    const double truth[5] = {4000000.0, 1000000.0, 4800000.0, 1.0, 0.1};
    f.m_mjd = 59580;
    f.m_sod = 60.0;
    measure(f, epoch_rows(rng, truth));
    std::vector<double> before(f.m_infs, f.m_infs + static_cast<size_t>(f.nmtxX) * f.nmtxY);
    // The step is -30 s, for which a variance of noise² times time would be negative, so the
    // information array has to stay exactly as it was.
    step_to(f, 59580, 30.0);  // time going back
    EXPECT_LT(f.m_dt, 0.0);
    for (size_t i = 0; i < before.size(); i++) ASSERT_EQ(f.m_infs[i], before[i]) << i;
    for (const SrifPamt& p : f.m_pamts) EXPECT_TRUE(std::isfinite(p.xest)) << p.name;
}

}  // namespace
