// The integer search with its validation, the eligibility test and the
// helpers the raw and ionosphere-free resolutions share.
#include <gsl/gsl_cdf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Config/Settings.h"
#include "Config/Utils/CMat.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Lambda.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/Ambfix/SrifAmbfix_raw.h"
#include "GnssAlgo/SrifFilter.h"
#include "Models/UpdAdapter.h"

namespace felmar {

// Decides which float ambiguities may be fixed, searches their integers and carries the result
// back into the filter. A resolution screens satellites by cut-off, lower-level fix and arc
// length, takes the covariance from the square-root information, drops the reference rows and
// searches the rest. A set counts as fixed after passing both a ratio test and a success
// probability. The constraint rows are then merged into the information array and the state is
// solved again. Fixing records live in the filter under its first station's name, and a later
// level reads there what a lower one fixed. The counter below is shared by all filters.
std::atomic<long long> SrifAmbfix_raw::s_nsearch{0};

namespace {

// Best candidate into a, its ratio s2 / s1 (infinite for s1 = 0); false when
// the search fails.
bool search(int n, std::vector<double>& Q, std::vector<double>& a, double& ratio) {
    double s[2] = {0.0, 0.0};
    // Relaxed order is enough: the value is a pure count and orders no other memory. It is raised
    // before the call, so failed searches count too.
    SrifAmbfix_raw::s_nsearch.fetch_add(1, std::memory_order_relaxed);
    if (ambslv_(n, Q.data(), a.data(), nullptr, s) != 0) return false;
    ratio = s[0] == 0.0 ? std::numeric_limits<double>::infinity() : s[1] / s[0];
    return true;
}

// For the usual P above 0.5 the quantile grows as k shrinks: with P = 0.95 it is about 3.0 for k =
// 10, 5.1 for k = 5 and 161 for k = 1. Small subsets therefore need a much larger ratio.
double threshold(double P, int k) { return gsl_cdf_fdist_Pinv(P, k, k); }

// Lower bound of the probability that the search's integers are right:
// integer bootstrapping of the decorrelated ambiguities. The ratio alone
// passes floats that lie near integers by chance, however loose they are
// (one ambiguity of a cycle's sigma 0.02 cycles off an integer has a ratio
// of 2300), and partial fixing searches every subset for such a ratio.
double success_rate(int n, const std::vector<double>& Q) {
    const size_t nn = static_cast<size_t>(n) * n;
    std::vector<double> L(nn), D(n), Z(nn);
    // A failed reduction counts as probability 0, so the set is rejected for every positive P.
    if (lambda_reduction(n, Q.data(), L.data(), D.data(), Z.data()) != 0) return 0.0;
    double p = 1.0;
    // Each factor is the chance that a normal error of variance d stays within half a cycle. A
    // sigma of 0.1 cycles gives 0.9999994, a sigma of one cycle only 0.38, so one loose ambiguity
    // pulls the whole product down.
    for (double d : D) p *= std::erf(0.5 / std::sqrt(2.0 * d));
    return p;
}

// The tests run from hard exclusions (not in the state, below the cut-off) to the lower level and
// last the arc length. wl_has_lower is the one difference between the two public variants.
bool valid_common(const char* kind, SrifFilter* f, int isat, int f1, int f2, bool lower, const Upd_ambconfig& sec,
                  bool wl_has_lower) {
    SrifPamt* p1 = nullptr;
    SrifPamt* p2 = nullptr;
    if (f1 != -1) {
        p1 = ambfix::amb_param(*f, isat, f1);
        if (!p1 || p1->ind == -1) return false;
    }
    if (f2 != -1) {
        p2 = ambfix::amb_param(*f, isat, f2);
        if (!p2 || p2->ind == -1) return false;
    }
    if (f->m_stations.empty() || isat < 0 || isat >= MAXSAT_STA) return false;
    if (sec.cutoff > f->m_stations[0].sat[isat].azel[1]) return false;
    // Stays null for "ewl", and for "wl" without a lower level. Both then go straight to the arc
    // rule, whatever lower says.
    const char* low = nullptr;
    if (std::strcmp(kind, "wl") == 0 && wl_has_lower) low = "ewl";
    if (std::strcmp(kind, "n1") == 0) low = "wl";
    if (low) {
        if (ambfix::record_fixed(*f, low, settings().cprn[isat])) return true;
        if (lower) return false;
    }
    const double L = sec.minsec_lambda;
    // Arc times are in days. Rounding to whole seconds keeps a 300 s arc from failing a 300 s
    // limit because the difference came out as 299.999999.
    auto span = [](double t0, double t1) { return static_cast<double>(amb_round((t1 - t0) * 86400.0)); };
    if (p1 && p2) {
        // Both arcs must overlap long enough: 0 to 600 s and 400 to 900 s share only 200 s and
        // fail a limit of 300. Disjoint arcs give a negative span.
        if (L > span(std::max(p1->tspan0, p2->tspan0), std::min(p1->tspan1, p2->tspan1))) return false;
        if (L > span(p1->tspan0, p1->tspan1)) return false;
        return !(L > span(p2->tspan0, p2->tspan1));
    }
    if (p1) return !(L > span(p1->tspan0, p1->tspan1));
    if (p2) return !(L > span(p2->tspan0, p2->tspan1));
    return true;
}

}  // namespace

// Tries the whole set, then leaves out one ambiguity, then two and so on, and stops at the first
// count whose best subset passes, so as few as possible are lost. On failure all flags are 0 and
// fixval is untouched; fixval is only meaningful where the flag is 1. ratio may be null. The
// satellites in sats must be distinct, because subsets are formed by satellite number.
bool SrifAmbfix_raw::s_raw_ddsrch_lambda(double P, const double* Q, int ld, const double* a, const int* sats, int n,
                                         int* fixval, int* fixflag, double* ratio) {
    for (int i = 0; i < MAXSAT; i++) fixflag[i] = 0;
    auto report = [&](double r) {
        if (ratio) *ratio = r;
    };
    if (n < 1) {
        report(0.0);
        return false;
    }
    // Bounds the work: only the m loosest ambiguities may be left out, a third of the set rounded
    // up but at least 8, and no more than n. n = 30 gives 10, n = 12 gives 8 (at most 255 subsets)
    // and n = 5 gives 5.
    const int m = std::min(std::max(8, (n + 2) / 3), n);
    std::vector<double> Qc(static_cast<size_t>(n) * n), cand(a, a + n);
    std::vector<std::pair<double, int>> vs(n);
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) Qc[static_cast<size_t>(i) * n + j] = Q[static_cast<size_t>(i) * ld + j];
        vs[i] = {Q[static_cast<size_t>(i) * ld + i], sats[i]};
    }
    const std::vector<double> Qfull(Qc);  // the search works in place
    double full = 0.0;
    if (!search(n, Qc, cand, full)) {
        report(0.0);
        return false;
    }
    // A set whose integers are right with less than the configured
    // probability is not fixed, whatever its ratio.
    if (full > threshold(P, n) && success_rate(n, Qfull) >= P) {
        for (int i = 0; i < n; i++) {
            fixval[sats[i]] = amb_round(cand[i]);
            fixflag[sats[i]] = 1;
        }
        report(full);
        return true;
    }
    // Exchange sort: fixes the order of equal variances.
    for (int i = 0; i < n - 1; i++)
        for (int j = i + 1; j < n; j++)
            if (vs[i].first > vs[j].first) std::swap(vs[i], vs[j]);
    std::vector<int> pool(m);
    for (int c = 0; c < m; c++) pool[c] = vs[n - 1 - c].second;
    double last = full;
    std::vector<int> comb(m + 1), excl(n), bestExcl(n);
    std::vector<double> bestCand;
    for (int e = 1; e <= m && n - e >= 1; e++) {
        // All subsets of this round have n - e members, so one threshold serves them all.
        const double Tk = threshold(P, n - e);
        double best = 0.0;
        bool found = false;
        comb[0] = -1;
        while (chos(e, m, comb.data())) {
            std::vector<int> keep;
            for (int i = 0; i < n; i++) {
                bool out = false;
                for (int j = 0; j < e && !out; j++) out = sats[i] == pool[comb[j]];
                excl[i] = out ? 1 : 0;
                if (!out) keep.push_back(i);
            }
            const int k = static_cast<int>(keep.size());
            if (k < 1) continue;
            std::vector<double> Qr(static_cast<size_t>(k) * k), ar(k);
            for (int i = 0; i < k; i++) {
                ar[i] = a[keep[i]];
                for (int j = i; j < k; j++) {
                    const double v = Q[static_cast<size_t>(keep[i]) * ld + keep[j]];
                    // Both halves are filled from one element, which makes the reduced matrix
                    // exactly symmetric.
                    Qr[static_cast<size_t>(i) * k + j] = Qr[static_cast<size_t>(j) * k + i] = v;
                }
            }
            double r = 0.0;
            // Tested before the search, so hopeless subsets cost no search and cannot win on a
            // chance ratio.
            if (success_rate(k, Qr) < P) continue;
            if (!search(k, Qr, ar, r)) continue;
            // Strictly greater: among equal ratios the first subset stays.
            if (r > best) {
                best = r;
                found = true;
                bestExcl = excl;
                bestCand = ar;
            }
        }
        // On failure the caller gets the best ratio of the last round tried, which is 0 when no
        // subset there reached a search.
        last = best;
        if (found && best > Tk) {
            for (int i = 0, j = 0; i < n; i++) {
                if (bestExcl[i]) continue;
                // bestCand holds only the kept ambiguities, so j advances just for those while i
                // runs over the full list.
                fixval[sats[i]] = amb_round(bestCand[j++]);
                fixflag[sats[i]] = 1;
            }
            report(best);
            return true;
        }
    }
    report(last);
    return false;
}

bool s_validamb_iar(const char* kind, SrifFilter* f, int isat, int f1, int f2, bool lower, const Upd_ambconfig& sec) {
    return valid_common(kind, f, isat, f1, f2, lower, sec, true);
}

// For "wl" the lower flag has no effect here; the arc rule decides alone.
bool s_validamb_iar_if(const char* kind, SrifFilter* f, int isat, int f1, int f2, bool lower,
                       const Upd_ambconfig& sec) {
    return valid_common(kind, f, isat, f1, f2, lower, sec, false);
}

namespace ambfix {

int sat_system(int isat) {
    const Deploy& d = settings();
    // The empty test is needed: the first character of an empty string is the terminator, which
    // strchr would find at the end of SYS and turn into a slot past the last system.
    if (isat < 0 || isat >= MAXSAT || d.cprn_type[isat].empty()) return -1;
    const char* p = std::strchr(SYS, d.cprn_type[isat][0]);
    return p ? static_cast<int>(p - SYS) : -1;
}

// The table holds five slots per satellite, so satellite 3, slot 2 is entry 17.
SrifPamt* amb_param(SrifFilter& f, int isat, int slot) {
    if (!f.m_pamtslot || isat < 0 || isat >= MAXSAT || slot < 0 || slot > 4) return nullptr;
    return f.m_pamtslot[static_cast<size_t>(isat) * 5 + slot];
}

// The whole normal matrix is inverted and the ambiguity block, starting at state npi, is cut out
// afterwards. This way the block includes the uncertainty of the other states. On failure Qa is
// all zeros.
bool amb_covariance(SrifFilter& f, std::vector<double>& Qa) {
    const int n = f.imtx, na = f.nc, a0 = f.npi;
    Qa.assign(static_cast<size_t>(na) * na, 0.0);
    if (n < 1 || na < 1 || !f.m_infs) return false;
    // The information array is triangular: a parameter it does not determine
    // has a diagonal that vanishes against its column. N = R'R is then singular
    // too, but rounding in the factorisation of N may hide that (it did on one
    // machine's BLAS kernels, and the search ran on a made-up covariance).
    for (int i = 0; i < n; i++) {
        double col = 0.0;
        for (int r = 0; r <= i; r++) col = std::max(col, std::fabs(f.infs(r, i)));
        // Written as a negated comparison so that NaN and an all-zero column fail too. A column
        // whose largest element is 1e6 needs a diagonal above 1e-4.
        if (!(std::fabs(f.infs(i, i)) > 1e-10 * col)) return false;
    }
    std::vector<double> N(static_cast<size_t>(n) * n, 0.0);
    CMat::CMat_Matmul("TN", n, n, n, 1.0, f.m_infs, f.nmtxY, f.m_infs, f.nmtxY, 0.0, N.data(), n);
    if (!CMat::CMat_Inverse(N.data(), n, n)) return false;
    for (int j = 0; j < na; j++)
        for (int i = 0; i < na; i++) Qa[static_cast<size_t>(j) * na + i] = N[static_cast<size_t>(a0 + j) * n + a0 + i];
    return true;
}

std::map<std::string, double>& record_map(SrifFilter& f, const char* kind) {
    const std::string sta = f.m_stations.empty() ? std::string() : f.m_stations[0].name;
    return f.m_ambfix[sta][kind];
}

// Looks up with find, so unlike record_map a query never creates an entry. A stored 0 and a
// missing key look the same.
double record_value(SrifFilter& f, const char* kind, const std::string& key) {
    if (f.m_stations.empty()) return 0.0;
    auto s = f.m_ambfix.find(f.m_stations[0].name);
    if (s == f.m_ambfix.end()) return 0.0;
    auto k = s->second.find(kind);
    if (k == s->second.end()) return 0.0;
    auto v = k->second.find(key);
    return v == k->second.end() ? 0.0 : v->second;
}

bool record_fixed(SrifFilter& f, const char* kind, const std::string& sat) {
    if (f.m_stations.empty()) return false;
    auto s = f.m_ambfix.find(f.m_stations[0].name);
    if (s == f.m_ambfix.end()) return false;
    auto k = s->second.find(kind);
    if (k == s->second.end() || k->second.find(sat) == k->second.end()) return false;
    // The status sits in the same map under the satellite name plus "_ifab". The plain entry must
    // exist as well, and a status of exactly 1 is not fixed.
    auto v = k->second.find(sat + "_ifab");
    return v != k->second.end() && v->second > 1.0;
}

double comb_value(const Updc* rec, int isat) {
    if (!rec || rec->kind != 1 || isat < 0 || isat >= MAXSAT) return 0.0;
    return rec->combval[isat];
}

bool record_has(Updc* rec, const Upd_ambconfig& sec, int isat) {
    // Without a record there is nothing to restrict, so every satellite passes.
    if (!rec) return true;
    const int g = sat_system(isat);
    if (g < 0 || sec.comb[g][0] < 0 || sec.comb[g][1] < 0) return false;
    const Deploy& d = settings();
    const char* sat = d.cprn[isat].c_str();
    return rec->v_checkSatellite(sat, d.freq_obs[g][sec.comb[g][0]]) &&
           rec->v_checkSatellite(sat, d.freq_obs[g][sec.comb[g][1]]);
}

void add_constraints(SrifFilter& f, const std::vector<ConRow>& rows, int soltype) {
    const int n = f.imtx, K = static_cast<int>(rows.size());
    // The rows go below the n-row triangle of the same array. With nmtxY = 100 and n = 90, 8 rows
    // fit and 9 end the program.
    if (K + n + 1 >= f.nmtxY) {
        Logtrace::m_logStatInfo("s_raw_coninfs_wl ERROR: nobs(%d) imtx(%d) nmtxY(%d)\n", K, n, f.nmtxY);
        fatal_exit(1);
    }
    if (K == 0) return;
    for (int i = 0; i < K; i++) {
        for (int c = 0; c <= n; c++) f.infs(n + i, c) = 0.0;
        // Added rather than assigned, so a state listed twice in a row gets the sum of its
        // coefficients.
        for (const auto& [col, v] : rows[i].coef) f.infs(n + i, col) += v;
        f.infs(n + i, n) = rows[i].rhs;
    }
    f.m_soltype = soltype;
    // Column n, the right-hand side, is transformed with the rest; otherwise triangle and right
    // side would no longer belong together for the solve.
    CMat::CMat_Householder(f.m_infs, f.nmtxY, n, n + K, n + 1, false);
    // The rows below hold only the constraint residuals now.
    for (int i = 0; i < K; i++)
        for (int c = 0; c <= n; c++) f.infs(n + i, c) = 0.0;
    f.m_solve_update();
}

double arc_start(SrifFilter& f, int isat, int slot1, int slot2) {
    double t = 0.0;
    for (int sl : {slot1, slot2}) {
        if (sl < 0) continue;
        const SrifPamt* p = amb_param(f, isat, sl);
        if (p) t = std::max(t, p->tspan0);
    }
    return t;
}

void trace_fixes(SrifFilter& f, const char* kind, const int* fixval, const int* fixflag, const int* refsat,
                 const std::function<std::pair<int, int>(int sys)>& slots) {
    const Deploy& d = settings();
    for (int j = 0; j < d.nprn && j < MAXSAT; j++) {
        const int g = sat_system(j);
        // References are skipped, since their difference to themselves carries no integer, as are
        // systems without a reference.
        if (!fixflag[j] || g < 0 || refsat[g] == -1 || refsat[g] == j) continue;
        const auto [s1, s2] = slots(g);
        Logtrace::m_logTrace(2, "[%s,%d]:[%d %8.1lf] fixed %s %s %s %d arcs %.8lf %.8lf\n", "trace_fixes", __LINE__,
                             f.m_mjd, f.m_sod, kind, d.cprn[j].c_str(), d.cprn[refsat[g]].c_str(), fixval[j],
                             arc_start(f, j, s1, s2), arc_start(f, refsat[g], s1, s2));
    }
}

std::vector<double> start_rows(int c, int na, int& ld, std::vector<double>& a, std::vector<int>& sats) {
    ld = c;
    a.clear();
    sats.clear();
    return std::vector<double>(static_cast<size_t>(c) * na, 0.0);
}

// The result is packed to the top left but keeps leading dimension c. With c = 4 and the reference
// at index 1, rows 0, 2, 3 remain, m is 3 and old element (2,3) moves to (1,2), stored at 1*4+2.
// Callers must go on indexing with c, not m.
int drop_references(std::vector<double>& Q, int c, std::vector<double>& a, std::vector<int>& sats, const int* refsat) {
    std::vector<int> keep;
    for (int i = 0; i < c; i++) {
        const int g = sat_system(sats[i]);
        if (g < 0 || refsat[g] != sats[i]) keep.push_back(i);
    }
    const int m = static_cast<int>(keep.size());
    std::vector<double> out(static_cast<size_t>(c) * c, 0.0), av(m);
    std::vector<int> sv(m);
    for (int i = 0; i < m; i++) {
        av[i] = a[keep[i]];
        sv[i] = sats[keep[i]];
        for (int j = 0; j < m; j++) out[static_cast<size_t>(i) * c + j] = Q[static_cast<size_t>(keep[i]) * c + keep[j]];
    }
    Q.swap(out);
    a.swap(av);
    sats.swap(sv);
    return m;
}

}  // namespace ambfix

}  // namespace felmar
