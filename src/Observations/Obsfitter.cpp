/*
 * Measures carrier phase slips by comparing a new phase with a curve through its recent history.
 * m_inputObs stores the phases; m_checkSlip picks the systems that have flagged satellites, and
 * m_fit_and_update differences each candidate with an unflagged reference, fits a quadratic and
 * reports observed minus predicted. A phase stored for t before m_checkSlip runs on t becomes part
 * of the fit that predicts it. After a repair m_addslip shifts the history to the new level, while
 * m_resetObs discards it.
 */
#include "Observations/Obsfitter.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/CMat.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/TextUtils.h"

namespace felmar {

namespace {

constexpr double kR2D = 57.29577951308232;

int row_of_letter(char c) { return index_string(SYS, c); }

int row_of(const Deploy& d, int i) { return d.cprn_type[i].empty() ? -1 : row_of_letter(d.cprn_type[i][0]); }

bool of_system(const Deploy& d, int i, char sys) { return !d.cprn_type[i].empty() && d.cprn_type[i][0] == sys; }

}  // namespace

void Obsfitter::m_inputObs(int64_t t, double (*obs)[8]) {
    const Deploy& d = settings();
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        int row = row_of(d, i);
        if (row < 0) continue;
        for (int f = 0; f < d.nfreq_obs[row] && f < 4; f++) {
            if (obs[i][f] == 0.0) continue;
            PhaseSeries& s = series[d.cprn[i]][d.freq_obs[row][f]];
            // The series is ordered by time, so both prunings take from the front. They run only
            // when this pair receives a value; a satellite out of view keeps its old points, which
            // m_fit_checkinte later rejects as not recent.
            s[t] = obs[i][f];
            for (auto it = s.begin(); it != s.end() && t - it->first > max_age;) it = s.erase(it);
            while (static_cast<int>(s.size()) > max_points) s.erase(s.begin());
        }
    }
}

// Requires one point no older than recent_span and strictly more than min_points points: with
// min_points at 10, ten points fail and eleven pass.
bool Obsfitter::m_fit_checkinte(int64_t t, PhaseSeries& values) {
    if (values.empty()) return false;
    bool recent = false;
    for (const auto& p : values)
        if (static_cast<double>(t - p.first - recent_span) < 0.01) recent = true;
    if (!recent) return false;
    return static_cast<int>(values.size()) > min_points;
}

// Returns the index of the highest usable satellite, or -1. Only flagged satellites are tested and
// only unflagged ones qualify here, so a satellite is never its own reference. best_elev starts at
// 0, which excludes satellites at or below the horizon.
int Obsfitter::m_fit_find_ref(char sys, int64_t t, const int* flags, int ifreq, double (*obs)[8],
                              const double* elev) {
    const Deploy& d = settings();
    int row = row_of_letter(sys);
    if (row < 0 || ifreq < 0 || ifreq >= 4) return -1;
    const char* fname = d.freq_obs[row][ifreq];
    int best = -1;
    double best_elev = 0.0;
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        if (!of_system(d, i, sys) || flags[i] != 0 || obs[i][ifreq] == 0.0) continue;
        auto s = series.find(d.cprn[i]);
        if (s == series.end()) continue;
        auto f = s->second.find(fname);
        if (f == s->second.end() || !m_fit_checkinte(t, f->second)) continue;
        if (elev[i] > best_elev) {
            best_elev = elev[i];
            best = i;
        }
    }
    return best;
}

// The receiver clock error is common to both satellites and cancels in the difference. Only shared
// epochs survive: times 0, 30, 60 for isat and 0, 60 for iref give 0 and 60. The sign, isat minus
// iref, must match that of sdv in m_fit_and_update.
PhaseSeries Obsfitter::m_fit_form_sd(int isat, int iref, int ifreq) {
    const Deploy& d = settings();
    PhaseSeries out;
    int row = row_of(d, isat);
    if (row < 0 || ifreq < 0 || ifreq >= 4) return out;
    const char* fname = d.freq_obs[row][ifreq];
    auto a = series.find(d.cprn[isat]);
    auto b = series.find(d.cprn[iref]);
    if (a == series.end() || b == series.end()) return out;
    auto fa = a->second.find(fname);
    auto fb = b->second.find(fname);
    if (fa == a->second.end() || fb == b->second.end()) return out;
    for (const auto& p : fa->second) {
        auto q = fb->second.find(p.first);
        if (q != fb->second.end()) out[p.first] = p.second - q->second;
    }
    return out;
}

FitResult Obsfitter::m_fit(PhaseSeries& values, int ncoef) {
    FitResult r;
    r.ncoef = ncoef;
    r.t_first = 9000000000LL;
    r.t_ref = 0;
    if (values.empty()) return r;
    r.t_first = values.begin()->first;
    r.t_ref = values.rbegin()->first;
    const int n = static_cast<int>(values.size());
    // Four coefficients at most; a fit needs as many points as coefficients.
    if (ncoef < 1 || ncoef > 4 || n < ncoef) return r;
    r.fitted = true;
    std::vector<double> N(static_cast<size_t>(ncoef) * ncoef, 0.0), b(ncoef, 0.0);
    for (const auto& p : values) {
        // Counting x from the last point makes coef[0] the curve's value there and keeps the
        // powers small; a raw time near 1.7e9 to the fourth power is about 8e36, far beyond the
        // digits a double holds.
        double x = static_cast<double>(p.first - r.t_ref), a[4], w = 1.0;
        a[0] = 1.0;
        for (int k = 1; k < ncoef; k++) a[k] = a[k - 1] * x;
        for (int j = 0; j < ncoef; j++) {
            b[j] += w * a[j] * p.second;
            for (int k = 0; k < ncoef; k++) N[j + k * ncoef] += w * a[j] * a[k];
        }
    }
    if (!CMat::CMat_Inverse(N.data(), ncoef, ncoef)) {
        r.fitted = false;
        return r;
    }
    for (int j = 0; j < ncoef; j++) {
        r.coef[j] = 0.0;
        for (int k = 0; k < ncoef; k++) r.coef[j] += N[j + k * ncoef] * b[k];
    }
    r.stable = true;
    // With n equal to ncoef the curve passes through the points and n - ncoef would be a zero
    // divisor, so the fit stays stable without a sigma.
    if (n > ncoef) {
        std::vector<double> v;
        v.reserve(n);
        for (const auto& p : values) {
            double x = static_cast<double>(p.first - r.t_ref), poly = 0.0, xp = 1.0;
            for (int k = 0; k < ncoef; k++) {
                poly += r.coef[k] * xp;
                xp *= x;
            }
            v.push_back(poly - p.second);
            // a point far off either side of the curve makes the fit unfit
            // for an integer repair
            if (std::fabs(v.back()) > 0.25) r.stable = false;
        }
        // Sigma can fail a fit whose single points pass. Four points, three coefficients and
        // residuals 0.08, -0.24, 0.24, -0.08 give sqrt(0.128 / 1), about 0.36.
        r.sigma = std::sqrt(dot(n, v.data(), v.data()) / (n - ncoef));
        if (r.sigma > 0.25) r.stable = false;
    }
    return r;
}

void Obsfitter::m_fit_and_update(char sys, int64_t t, double (*obs)[8], const int* flags, const double* elev,
                                 double (*slip)[4], int (*check)[8]) {
    const Deploy& d = settings();
    int mjd;
    double sod;
    time2mjd(t, mjd, sod);
    int row = row_of_letter(sys);
    if (row < 0 || d.nfreq_obs[row] < 1) return;
    const char* sta = station.c_str();
    for (int f = 0; f < d.nfreq_obs[row] && f < 4; f++) {
        int ref = m_fit_find_ref(sys, t, flags, f, obs, elev);
        if (ref == -1) continue;
        const char* fname = d.freq_obs[row][f];
        for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
            if (!of_system(d, i, sys) || flags[i] == 0 || obs[i][f] == 0.0) continue;
            double edeg = elev[i] * kR2D;
            // Written as a negation so that a NaN elevation is skipped too.
            if (!(edeg > min_elev_deg)) continue;
            const char* sat = d.cprn[i].c_str();
            PhaseSeries sd = m_fit_form_sd(i, ref, f);
            FitResult fit;
            // The check is made on the differences as well, since two long series may share few
            // epochs.
            if (m_fit_checkinte(t, sd)) fit = m_fit(sd, 3);
            if (!fit.fitted) {
                const char* fmt = "[%d %8.1lf] %s %s %s unset fit %d(count) \n";
                Logtrace::m_logtagTrace("SLIP", fmt, mjd, sod, sta, sat, fname, static_cast<int>(sd.size()));
                Logtrace::m_logPrint("[%s,%d]:[%d %8.1lf] %s %s %s unset fit %d(count) \n", "m_fit_and_update",
                                     __LINE__, mjd, sod, sta, sat, fname, static_cast<int>(sd.size()));
            } else if (!fit.stable) {
                Logtrace::m_logtagTrace("SLIP", "[%d %8.1lf] %s %s %s unstable fit esig = %9.4lf elev = %8.2lf\n",
                                        mjd, sod, sta, sat, fname, fit.sigma, edeg);
                Logtrace::m_logPrint("[%s,%d]:[%d %8.1lf] %s %s %s unstable fit esig = %9.4lf elev = %8.2lf\n",
                                     "m_fit_and_update", __LINE__, mjd, sod, sta, sat, fname, fit.sigma, edeg);
            } else {
                // The curve is extended dt seconds past the last shared epoch. Coefficients 100,
                // 0.5 and 0.01 with dt 30 predict 100 + 15 + 9 = 124; an observed difference of
                // 127.02 then gives a slip of 3.02.
                int dt = static_cast<int>(t - fit.t_ref);
                double pred = fit.coef[0] + fit.coef[1] * dt + fit.coef[2] * dt * dt;
                double sdv = obs[i][f] - obs[ref][f];
                // Tells a tested slip of zero from an untested entry, which is zero as well.
                // Columns 0 to 3 hold this mark per frequency, columns 4 to 7 the matching dt.
                check[i][f] = 1;
                check[i][f + 4] = dt;
                slip[i][f] = sdv - pred;
                Logtrace::m_logtagTrace("SLIP",
                                        "[%d %8.1lf] %s %s %s %18.3lf(obs) %18.3lf(pred) %5.3lf(dif) %8.2lf(elev) "
                                        "%d(dt)\n",
                                        mjd, sod, sta, sat, fname, sdv, pred, sdv - pred, edeg, dt);
                Logtrace::m_logPrint("[%s,%d]:[%d %8.1lf] %s %s %s %18.3lf(obs) %18.3lf(pred) %5.3lf(dif) "
                                     "%8.2lf(elev) %d(dt)\n",
                                     "m_fit_and_update", __LINE__, mjd, sod, sta, sat, fname, sdv, pred, sdv - pred,
                                     edeg, dt);
            }
        }
    }
}

void Obsfitter::m_checkSlip(int64_t t, double (*obs)[8], const int* flags, const double* elev, double (*slip)[4],
                            int (*check)[8]) {
    const Deploy& d = settings();
    // The parameters are plain pointers to rows, so the sizes are spelled out and the caller's
    // arrays need MAXSAT rows.
    std::memset(slip, 0, sizeof(double) * MAXSAT * 4);
    std::memset(check, 0, sizeof(int) * MAXSAT * 8);
    for (int s = 0; s < d.nsys && s < MAXSYS; s++) {
        char sys = d.system[s];
        bool wanted = false;
        for (int i = 0; i < d.nprn && i < MAXSAT && !wanted; i++)
            wanted = of_system(d, i, sys) && flags[i] != 0 && elev[i] * kR2D > min_elev_deg;
        if (wanted) m_fit_and_update(sys, t, obs, flags, elev, slip, check);
    }
}

// Shifts the stored history by the same sign as slip: with a slip of 3.02, adding 3 cycles leaves
// a misfit of 0.02. Values already stored from after the slip would be shifted too, so the call
// belongs before their m_inputObs. An unknown satellite or frequency is ignored.
void Obsfitter::m_addslip(const std::string& sat, const std::string& freq, int cycles) {
    auto s = series.find(sat);
    if (s == series.end()) return;
    auto f = s->second.find(freq);
    if (f == s->second.end()) return;
    for (auto& p : f->second) p.second += static_cast<double>(cycles);
}

// An empty series fails m_fit_checkinte, so the pair is neither tested nor used as reference until
// more than min_points new values are stored.
void Obsfitter::m_resetObs(const std::string& sat, const std::string& freq) { series[sat][freq].clear(); }

}  // namespace felmar
