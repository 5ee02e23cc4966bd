/*
 * Computes ocean-loading displacement at one epoch by spreading a station's few constituents over
 * a dense set of tidal lines. hardisp calls ADMINT once per component; ADMINT divides the
 * constituents by the matching lines' reference amplitudes, sorts these complex admittances by
 * frequency with SHELLS, fits them with SPLINE in separate long-period, diurnal and semidiurnal
 * bands, and samples them with EVAL at the lines. Line frequencies and phases come from Doodson
 * arguments kept per thread and recomputed when the epoch changes; a generation counter tells the
 * line cache when its entries are stale. hardisp then sums the cosines.
 */
#include "Models/OceanLoading.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "Models/ModelsEnv.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDtr = 0.01745329252;
// Must not exceed the number of entries in kLineDoodson and kLineAmp, since the loops index both
// up to this count.
constexpr int kNumLines = 342;
constexpr int kMaxConstituents = 20;

#include "Models/OceanLoadingTables.inc"

// The 11 constituents of a station table, in column order.
const int kConstituents[11][6] = {
    {2, 0, 0, 0, 0, 0}, {2, 2, -2, 0, 0, 0}, {2, -1, 0, 1, 0, 0}, {2, 2, 0, 0, 0, 0},
    {1, 1, 0, 0, 0, 0}, {1, -1, 0, 0, 0, 0}, {1, 1, -2, 0, 0, 0}, {1, -2, 0, 1, 0, 0},
    {0, 2, 0, 0, 0, 0}, {0, 1, 0, -1, 0, 0}, {0, 0, 2, 0, 0, 0},
};

// Doodson arguments of the last epoch; per thread so that concurrent callers
// never see each other's epoch.
struct DoodsonState {
    double epoch = 0.0;  // fractional MJD
    double d[6] = {0, 0, 0, 0, 0, 0};
    double dd[6] = {0, 0, 0, 0, 0, 0};
    unsigned generation = 0;  // counts recomputations
};
thread_local DoodsonState t_doodson;

// Frequency and phase of each table line under the current arguments: the
// three components of one epoch share them.
struct LineCache {
    // All bits set differs from the counter's starting zero, so the first lookup clears the flags
    // before f or p is read.
    unsigned generation = ~0u;
    bool have[kNumLines] = {};
    double f[kNumLines], p[kNumLines];
};
thread_local LineCache t_lines;

void line_freq_phase(int mjd, double sod, int line, double& f, double& p);

}  // namespace

// Slope at the end point of the parabola through it and two neighbours, whose offsets from it are
// (x1, u1) and (x2, u2). For u = 2x + x*x the offsets (1, 3) and (2, 8) give (3 - 2) / (1 - 0.5) =
// 2. The offsets must be nonzero and distinct.
double Q(double u1, double x1, double u2, double x2) {
    return (u1 / (x1 * x1) - u2 / (x2 * x2)) / (1.0 / x1 - 1.0 / x2);
}

// Solves the tridiagonal system for the second derivatives by forward elimination and back
// substitution. x must be strictly ascending, and a is scratch space for |nn| values. With three
// points or fewer the result is all zeros, which makes EVAL interpolate linearly.
void SPLINE(int nn, const double x[], const double u[], double s[], double a[]) {
    int n = std::abs(nn);
    if (n <= 3) {
        for (int i = 0; i < n; ++i) s[i] = 0.0;
        return;
    }
    // 1-based indexing as in the formulas.
    const double* X = x - 1;
    const double* U = u - 1;
    double* S = s - 1;
    double* A = a - 1;
    double q1 = Q(U[2] - U[1], X[2] - X[1], U[3] - U[1], X[3] - X[1]);
    double qn = Q(U[n - 1] - U[n], X[n - 1] - X[n], U[n - 2] - U[n], X[n - 2] - X[n]);
    // The given end slopes are read here, before S[1] and S[2] are overwritten with right-hand
    // sides.
    if (nn <= 0) {
        q1 = S[1];
        qn = S[2];
    }
    S[1] = 6.0 * ((U[2] - U[1]) / (X[2] - X[1]) - q1);
    int n1 = n - 1;
    for (int i = 2; i <= n1; ++i) {
        S[i] = (U[i - 1] / (X[i] - X[i - 1]) - U[i] * (1.0 / (X[i] - X[i - 1]) + 1.0 / (X[i + 1] - X[i])) +
                U[i + 1] / (X[i + 1] - X[i])) *
               6.0;
    }
    S[n] = 6.0 * (qn + (U[n1] - U[n]) / (X[n] - X[n1]));
    A[1] = 2.0 * (X[2] - X[1]);
    // Row 1 is already eliminated here: with h1 and h2 the first two intervals, its factor h1 / (2
    // h1) = 0.5 turns the diagonal 2 (h1 + h2) into 1.5 h1 + 2 h2.
    A[2] = 1.5 * (X[2] - X[1]) + 2.0 * (X[3] - X[2]);
    S[2] = S[2] - 0.5 * S[1];
    for (int i = 3; i <= n1; ++i) {
        double c = (X[i] - X[i - 1]) / A[i - 1];
        A[i] = 2.0 * (X[i + 1] - X[i - 1]) - c * (X[i] - X[i - 1]);
        S[i] = S[i] - c * S[i - 1];
    }
    double c = (X[n] - X[n1]) / A[n1];
    A[n] = (2.0 - c) * (X[n] - X[n1]);
    S[n] = S[n] - c * S[n1];
    S[n] = S[n] / A[n];
    // Runs downwards from n - 1 because each value needs the finished one above it.
    for (int j = 1; j <= n1; ++j) {
        int i = n - j;
        S[i] = (S[i] - (X[i + 1] - X[i]) * S[i + 1]) / A[i];
    }
}

// Outside the nodes the end value is held rather than extrapolated, so a line beyond the outermost
// constituent takes that constituent's admittance. An empty band gives 0, a single node its own
// value.
double EVAL(double y, int nn, const double x[], const double u[], const double s[]) {
    if (nn <= 0) return 0.0;
    if (y <= x[0]) return u[0];
    if (y >= x[nn - 1]) return u[nn - 1];
    int k1 = 0, k2 = 1;
    for (int k = 1; k < nn; ++k) {
        if (x[k - 1] < y && x[k] >= y) {
            k1 = k - 1;
            k2 = k;
        }
    }
    double dy = x[k2] - y;
    double dy1 = y - x[k1];
    double dk = x[k2] - x[k1];
    double deli = 1.0 / (6.0 * dk);
    double ff1 = s[k1] * dy * dy * dy;
    double ff2 = s[k2] * dy1 * dy1 * dy1;
    double f1 = (ff1 + ff2) * deli;
    double f2 = dy1 * ((u[k2] / dk) - (s[k2] * dk) / 6.0);
    double f3 = dy * ((u[k1] / dk) - (s[k1] * dk) / 6.0);
    return f1 + f2 + f3;
}

// Exchange sort over shrinking gaps: each gap is passed over until no pair is swapped, and the
// last gap of 1 leaves x fully ordered. k moves along with x so that callers can reorder parallel
// arrays.
void SHELLS(double x[], int k[], int n) {
    for (int i = 0; i < n; ++i) k[i] = i;
    int igap = n;
    while (igap > 1) {
        igap /= 2;
        int imax = n - igap;
        int iex;
        do {
            iex = 0;
            for (int i = 0; i < imax; ++i) {
                int ipl = i + igap;
                // Equal values must not be swapped, or the pass would count a swap every time and
                // never end.
                if (x[i] <= x[ipl]) continue;
                double sv = x[i];
                int ik = k[i];
                x[i] = x[ipl];
                k[i] = k[ipl];
                x[ipl] = sv;
                k[ipl] = ik;
                ++iex;
            }
        } while (iex > 0);
    }
}

// Avoids a cosine per sample through cos((i+1)w) = 2 cos(w) cos(iw) - cos((i-1)w). scr needs 3 *
// nf values, for each harmonic the current sample, the one before it and 2 cos(w); the start
// values are those of samples 0 and -1.
void RECURS(double x[], int n, const double hc[], int nf, const double om[], double scr[]) {
    for (int i = 0; i < nf; ++i) {
        scr[3 * i] = hc[2 * i];
        scr[3 * i + 1] = hc[2 * i] * std::cos(om[i]) - hc[2 * i + 1] * std::sin(om[i]);
        scr[3 * i + 2] = 2.0 * std::cos(om[i]);
    }
    for (int i = 0; i < n; ++i) {
        x[i] = 0.0;
        for (int j = 0; j < nf; ++j) {
            x[i] += scr[3 * j];
            double sc = scr[3 * j];
            scr[3 * j] = scr[3 * j + 2] * sc - scr[3 * j + 1];
            scr[3 * j + 1] = sc;
        }
    }
}

namespace {

// Recomputes the Doodson arguments when the epoch moved by more than 1 ms.
void refresh_doodson(int mjd, double sod) {
    DoodsonState& st = t_doodson;
    if (std::fabs(86400.0 * (mjd - st.epoch) + sod) > 0.001) {
        st.epoch = mjd + sod / 86400.0;
        double dtai = models_env::taiutc(mjd);
        // UTC plus TAI-UTC plus 32.184 s is TT, counted in Julian centuries from J2000 (MJD
        // 51544.5).
        double t = (mjd - 51544.5 + (dtai + 32.184 + sod) / 86400.0) / 36525.0;
        // Delaunay arguments (degrees).
        double f1 =
            134.9634025100 + t * (477198.8675605000 + t * (0.0088553333 + t * (0.0000143431 + t * (-0.0000000680))));
        double f2 =
            357.5291091806 + t * (35999.0502911389 + t * (-0.0001536667 + t * (0.0000000378 + t * (-0.0000000032))));
        double f3 =
            93.2720906200 + t * (483202.0174577222 + t * (-0.0035420000 + t * (-0.0000002881 + t * (0.0000000012))));
        double f4 =
            297.8501954694 + t * (445267.1114469445 + t * (-0.0017696111 + t * (0.0000018314 + t * (-0.0000000088))));
        double f5 =
            125.0445550100 + t * (-1934.1362619722 + t * (0.0020756111 + t * (0.0000021394 + t * (-0.0000000165))));
        // The first argument follows the time of day in UTC, not TT, as it carries the Earth's
        // rotation.
        st.d[0] = 360.0 * sod / 86400.0 - f4;
        st.d[1] = f3 + f5;
        st.d[2] = st.d[1] - f4;
        st.d[3] = st.d[1] - f1;
        st.d[4] = -f5;
        st.d[5] = st.d[2] - f2;
        // Rates in cycles per day.
        double fd1 = 0.0362916471 + 0.0000000013 * t;
        double fd2 = 0.0027377786;
        double fd3 = 0.0367481951 - 0.0000000005 * t;
        double fd4 = 0.0338631920 - 0.0000000003 * t;
        double fd5 = -0.0001470938 + 0.0000000003 * t;
        // The first multiplier therefore sets the band: {2,0,0,0,0,0} has the frequency 2 * (1 -
        // 0.033863192) = 1.932273616 cycles per day near J2000.
        st.dd[0] = 1.0 - fd4;
        st.dd[1] = fd3 + fd5;
        st.dd[2] = st.dd[1] - fd4;
        st.dd[3] = st.dd[1] - fd1;
        st.dd[4] = -fd5;
        st.dd[5] = st.dd[2] - fd2;
        // Marks the frequencies and phases held in t_lines as stale.
        ++st.generation;
    }
}

void combine(const int idood[6], double& freq, double& phase) {
    const DoodsonState& st = t_doodson;
    freq = 0.0;
    phase = 0.0;
    for (int i = 0; i < 6; ++i) {
        freq += idood[i] * st.dd[i];
        phase += idood[i] * st.d[i];
    }
    phase = std::fmod(phase, 360.0);
    if (phase < 0.0) phase += 360.0;
}

}  // namespace

void TDFRPH(int mjd, double sod, const int idood[6], double& freq, double& phase) {
    refresh_doodson(mjd, sod);
    combine(idood, freq, phase);
}

namespace {

void line_freq_phase(int mjd, double sod, int line, double& f, double& p) {
    refresh_doodson(mjd, sod);
    LineCache& c = t_lines;
    if (c.generation != t_doodson.generation) {
        std::fill(std::begin(c.have), std::end(c.have), false);
        c.generation = t_doodson.generation;
    }
    if (!c.have[line]) {
        combine(kLineDoodson[line], c.f[line], c.p[line]);
        c.have[line] = true;
    }
    f = c.f[line];
    p = c.p[line];
}

}  // namespace

// Constituents may come in any order. amp, f and p need room for kNumLines values, and nout tells
// how many were filled.
void ADMINT(int mjd, double sod, const double ampin[], const int idtin[][6], const double phin[], double amp[],
            double f[], double p[], int nin, int& nout) {
    double rl[kMaxConstituents], aim[kMaxConstituents], rf[kMaxConstituents];
    double scr[kMaxConstituents];
    int key[kMaxConstituents];
    double zdi[kMaxConstituents], zdr[kMaxConstituents], di[kMaxConstituents], dr[kMaxConstituents],
        sdi[kMaxConstituents], sdr[kMaxConstituents];
    int k = 0, nlp = 0, ndi = 0, nsd = 0;

    for (int ll = 0; ll < nin; ++ll) {
        int kk = 0;
        for (; kk < kNumLines; ++kk) {
            int i = 0;
            while (i < 6 && kLineDoodson[kk][i] == idtin[ll][i]) ++i;
            if (i == 6) break;
        }
        // A constituent without a matching line is dropped, as is any beyond the array size.
        if (kk == kNumLines || k >= kMaxConstituents) continue;
        // Real and imaginary parts of the admittance: the observed amplitude relative to the
        // line's own, so that it varies smoothly with frequency. The line's sign is left out here
        // and comes back through kLineAmp in the final amplitude.
        rl[k] = ampin[ll] * std::cos(kDtr * phin[ll]) / std::fabs(kLineAmp[kk]);
        aim[k] = ampin[ll] * std::sin(kDtr * phin[ll]) / std::fabs(kLineAmp[kk]);
        double fr, pr;
        TDFRPH(mjd, sod, kLineDoodson[kk], fr, pr);
        rf[k] = fr;
        ++k;
    }

    SHELLS(rf, key, k);
    for (int i = 0; i < k; ++i) {
        // The bands are counted on sorted frequencies, so each one is a contiguous run and the
        // counts serve as offsets into rf, rl and aim.
        if (rf[i] < 0.5) ++nlp;
        if (rf[i] < 1.5 && rf[i] > 0.5) ++ndi;
        if (rf[i] < 2.5 && rf[i] > 1.5) ++nsd;
        // rf is already sorted, so rl and then aim are brought into the same order through key,
        // with scr as the temporary.
        scr[i] = rl[key[i]];
    }
    for (int i = 0; i < k; ++i) {
        rl[i] = scr[i];
        scr[i] = aim[key[i]];
    }
    for (int i = 0; i < k; ++i) aim[i] = scr[i];

    // With the three long-period columns of a station table matched, nlp is 3 and this band is
    // interpolated linearly; the four diurnal and four semidiurnal ones get a real cubic.
    if (nlp != 0) {
        SPLINE(nlp, rf, rl, zdr, scr);
        SPLINE(nlp, rf, aim, zdi, scr);
    }
    SPLINE(ndi, rf + nlp, rl + nlp, dr, scr);
    SPLINE(ndi, rf + nlp, aim + nlp, di, scr);
    SPLINE(nsd, rf + nlp + ndi, rl + nlp + ndi, sdr, scr);
    SPLINE(nsd, rf + nlp + ndi, aim + nlp + ndi, sdi, scr);

    int j = 0;
    for (int i = 0; i < kNumLines; ++i) {
        int species = kLineDoodson[i][0];
        // Without long-period constituents their lines are skipped, so j can lag behind i and the
        // outputs stay packed.
        if (species == 0 && nlp == 0) continue;
        line_freq_phase(mjd, sod, i, f[j], p[j]);
        // Species-dependent shifts bring the argument to the phase convention of the Greenwich
        // lags: half a turn for long-period lines, a quarter turn for diurnal ones.
        if (species == 0) p[j] += 180.0;
        if (species == 1) p[j] += 90.0;
        double sf = f[j];
        double re = 0.0, am = 0.0;
        if (species == 0) {
            re = EVAL(sf, nlp, rf, rl, zdr);
            am = EVAL(sf, nlp, rf, aim, zdi);
        } else if (species == 1) {
            re = EVAL(sf, ndi, rf + nlp, rl + nlp, dr);
            am = EVAL(sf, ndi, rf + nlp, aim + nlp, di);
        } else if (species == 2) {
            re = EVAL(sf, nsd, rf + nlp + ndi, rl + nlp + ndi, sdr);
            am = EVAL(sf, nsd, rf + nlp + ndi, aim + nlp + ndi, sdi);
        }
        // Amplitude may be negative, since it keeps the sign of kLineAmp; the cosine sum relies on
        // that sign.
        amp[j] = kLineAmp[i] * std::sqrt(re * re + am * am);
        p[j] += std::atan2(am, re) / kDtr;
        if (p[j] > 180.0) p[j] -= 360.0;
        ++j;
    }
    nout = j;
}

int hardisp(int mjd, double sod, const double tamp[6][11], int irnt, double samp, double dxyz[3]) {
    constexpr int kBlock = 600;
    double tph[3][11];
    // Radians to degrees with the sign reversed, turning lags into the leads ADMINT works with.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 11; ++c) tph[r][c] = tamp[r + 3][c] * -57.29577951308232;

    double amp[3][kNumLines], ph[3][kNumLines], f[kNumLines];
    int nout = 0;
    // f and nout are rewritten at each pass with the same values, because the three components
    // share constituents and epoch.
    for (int r = 0; r < 3; ++r) ADMINT(mjd, sod, tamp[r], kConstituents, tph[r], amp[r], f, ph[r], 11, nout);

    if (nout > 0) {
        for (int i = 0; i < nout; ++i) {
            for (int r = 0; r < 3; ++r) ph[r][i] *= kDtr;
            // Cycles per day to radians per sample of samp seconds: 2 pi / 86400 is pi / 43200.
            f[i] = f[i] * samp * kPi / 43200.0;
        }
    }

    int stored = 0;
    int first = 1;
    while (true) {
        int last = std::min(first + kBlock - 1, irnt);
        int np = last - first + 1;
        double res[3] = {0, 0, 0};  // up, south, west
        if (np > 0) {
            if (np != 1 || stored > 0) {
                models_env::fatal("K = %d,memory is overwritted!please check hardisp!\n", 3);
            }
            for (int r = 0; r < 3; ++r) {
                // One sample is the sum of the cosine terms, in the order the
                // recursion adds them; its other terms serve later samples only.
                double sum = 0.0;
                for (int i = 0; i < nout; ++i) sum += amp[r][i] * std::cos(ph[r][i]);
                res[r] = sum;
            }
            // Rows are up, west, south: east = -west, north = -south.
            dxyz[0] = -res[1];
            dxyz[1] = -res[2];
            dxyz[2] = res[0];
            stored = 3;
        }
        // With irnt of 1 the first block holds the single sample and the function returns here;
        // with irnt of 0 or less np was not positive, so nothing was written.
        if (first + kBlock - 1 >= irnt) return 0;
        for (int i = 0; i < nout; ++i)
            for (int r = 0; r < 3; ++r) ph[r][i] = std::fmod(ph[r][i] + np * f[i], 2.0 * kPi);
        first = last + 1;
    }
}
