/*
 * Turns one ambiguity per station and satellite into starting phase delays, first for the
 * satellites and then for the stations. Differencing two satellites at one station removes what
 * the station adds, so the common fraction over many stations gives a pair value. The pairs are
 * chained into approximate satellite values, which m_alignfcb adjusts together. The station step
 * subtracts these satellite values from the ambiguities, so it has to run second. Values are in
 * cycles, and UPD_NOVALUE marks what could not be determined through both steps.
 */
#include "Products/UpdWlsolver.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/CMat.h"
#include "Config/Utils/Lambda.h"
#include "Config/Utils/Qc.h"

namespace felmar {

double Upd_wlsolver::s_tick = 0.02;

// Adding half a cycle towards the sign and cutting off gives 2.5 -> 3 and -2.5 -> -3. The fraction
// therefore lies between -0.5 and 0.5 with both ends possible: 0.5 leaves -0.5, and -0.5 leaves
// 0.5.
double upd_round(double x) { return x > 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5); }
double upd_frac(double x) { return x - upd_round(x); }

// The marker has to be in place from the start, because the later steps test upd for equality with
// UPD_NOVALUE and would take any other number for a real delay.
Upd_sit::Upd_sit() {
    for (int i = 0; i < MAXSYS; i++) {
        upd[i] = UPD_NOVALUE;
        sigma[i] = 0.0;
        aux_a[i] = UPD_NOVALUE;
        aux_b[i] = 0.0;
    }
}

namespace {

constexpr int kMaxPairs = 12720;  // all pairs of 160 satellites
constexpr double kRad2Deg = 57.29577951308232;

// An empty satellite name yields '\0', which matches no system, since the loops over the system
// letters stop at that character.
char sys_of(const Deploy& d, int i) { return d.cprn[i].empty() ? '\0' : d.cprn[i][0]; }

// system slot in "GRECBJS", -1 for others
int sys_slot(char s) {
    static const char* kOrder = "GRECBJS";
    for (int i = 0; kOrder[i]; i++)
        if (kOrder[i] == s) return i;
    return -1;
}

// Marks only the satellites of the failed system; the arrays are shared by all systems, so values
// already found for the others must survive.
void fail_system(const Deploy& d, char sys, double* upd, double* sig) {
    for (int i = 0; i < d.nprn; i++)
        if (sys_of(d, i) == sys) upd[i] = sig[i] = UPD_NOVALUE;
}

// the common fraction of a sample and its rejected count
void common_fraction(std::vector<double>& x, std::vector<double>& w, double& value, int& rejected) {
    // Only the value and the rejected count leave this helper; the flags and both sigmas are
    // dropped. Callers make sure the sample is not empty.
    const int n = static_cast<int>(x.size());
    std::vector<int> flags(n, 0);
    double sigma = 0.0, sigmean = 0.0;
    Qc::Qc_proxEstFrc(1, x.data(), w.data(), flags.data(), n, &rejected, &value, &sigma, &sigmean);
}

}  // namespace

// Works system by system: form satellite pairs over the stations, sort them by support, chain them
// into approximate values, then adjust. A system without usable pairs leaves its part of the
// result as constructed.
Upd_sat Upd_wlsolver::m_getInitialSatUpd(const std::string& kind, UpdAmbMap& amb) {
    const Deploy& d = settings();
    Upd_sat out;
    std::vector<int> known(MAXSAT, 0);
    std::vector<double> val(MAXSAT, 0.0);
    const bool ifKind = kind.find("IF") != std::string::npos;
    for (int s = 0; d.system[s] && s < MAXSYS; s++) {
        const char sys = d.system[s];
        const int slot = sys_slot(sys);
        std::vector<UpdPair> pairs;
        std::vector<double> dv;
        // Without "IF" in the kind no pairs are formed at all, and system 'R' never gets any, so
        // both cases end at the empty-list break below.
        for (int i = 0; i < d.nprn && ifKind && sys != 'R'; i++) {
            if (sys_of(d, i) != sys) continue;
            for (int k = i + 1; k < d.nprn; k++) {
                if (sys_of(d, k) != sys) continue;
                std::vector<double> x, w;
                for (auto& [sta, sats] : amb) {
                    auto a = sats.find(d.cprn[i]), b = sats.find(d.cprn[k]);
                    if (a == sats.end() || b == sats.end() || a->second.valid < 1 || b->second.valid < 1) continue;
                    // The difference stands for first minus second, and that sign holds through to
                    // the adjustment. Only the fraction is kept, because the whole cycles differ
                    // from station to station.
                    x.push_back(upd_frac(a->second.value - b->second.value));
                    const double el = std::min(a->second.elevation, b->second.elevation);
                    // The lower of the two elevations, in radians, sets the weight. At 20 degrees
                    // it is sin(20)^2 = 0.117; from 30 degrees on it is 1.
                    w.push_back(el * kRad2Deg < 30
                                    ? std::sin(el) * std::sin(el)
                                    : 1.0);
                }
                // At least five stations must see both satellites, and at least five must remain
                // after rejection. With 7 stations and 3 rejected, 4 are left and the pair is
                // dropped.
                if (x.size() <= 4 || static_cast<int>(pairs.size()) >= kMaxPairs) continue;
                double value = 0.0;
                int rejected = 0;
                common_fraction(x, w, value, rejected);
                const int kept = static_cast<int>(x.size()) - rejected;
                if (kept > 4) {
                    pairs.push_back({i, k, kept});
                    dv.push_back(value);
                }
            }
        }
        // best-supported first, by exchange
        const int np0 = static_cast<int>(pairs.size());
        // pairs and dv run in parallel, so both are swapped together. The order matters later: the
        // first pair seeds the chain and also decides the reference satellite in m_alignfcb.
        for (int p = 0; p + 1 < np0; p++)
            for (int q = p + 1; q < np0; q++)
                if (pairs[q].support > pairs[p].support) {
                    std::swap(pairs[p], pairs[q]);
                    std::swap(dv[p], dv[q]);
                }
        std::vector<int> used(pairs.size(), 0);
        // Each round either joins pairs to known satellites, seeds the system, or removes one
        // pair, so the loop ends once every remaining pair is used or none exists.
        for (;;) {
            if (pairs.empty()) break;
            bool progress = false;
            for (size_t p = 0; p < pairs.size(); p++) {
                if (used[p]) continue;
                const int a = pairs[p].first, c = pairs[p].second;
                if (known[a] && known[c]) {
                    // Both ends are known, so the pair closes a loop and only its whole cycles can
                    // be wrong. With val[a] = 0.4, val[c] = -0.4 and dv = -0.2 the rounded
                    // misclosure is -1, and dv becomes 0.8, which is val[a] - val[c].
                    dv[p] -= upd_round(val[c] + dv[p] - val[a]);
                } else if (known[a]) {
                    val[c] = upd_frac(val[a] - dv[p]);
                    known[c] = 1;
                    dv[p] = upd_round(val[c]) + dv[p];
                } else if (known[c]) {
                    val[a] = upd_frac(val[c] + dv[p]);
                    known[a] = 1;
                    dv[p] -= upd_round(val[a]);
                } else {
                    continue;
                }
                used[p] = 1;
                progress = true;
            }
            bool all_used = true;
            for (int u : used) all_used = all_used && u;
            if (all_used) {
                // All systems share out.upd and out.sigma, each call filling its own satellites. A
                // failed adjustment returns -1, which is then stored as the datum.
                const int ref = m_alignfcb(dv.data(), pairs.data(), static_cast<int>(pairs.size()), val.data(), out.upd,
                                           out.sigma, sys, kind);
                if (slot >= 0) out.datum[slot] = ref;
                break;
            }
            if (progress) continue;
            if (linit(known.data(), sys, 0)) {
                // nothing known yet: the best pair seeds the system
                for (size_t p = 0; p < pairs.size(); p++) {
                    if (used[p]) continue;
                    used[p] = 1;
                    // The pair value is first minus second, so fixing the first at zero makes the
                    // second -dv. All other satellites of the system are chained to this choice.
                    val[pairs[p].first] = 0.0;
                    val[pairs[p].second] = -dv[p];
                    known[pairs[p].first] = known[pairs[p].second] = 1;
                    break;
                }
                continue;
            }
            // a pair that cannot join the tree leaves the list
            for (size_t p = 0; p < pairs.size(); p++) {
                // Only pairs with neither end known are left here, so they form a group apart from
                // the seeded one. One is removed per round from all three parallel lists, and
                // satellites seen only in such pairs end as undetermined.
                if (used[p]) continue;
                pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(p));
                dv.erase(dv.begin() + static_cast<std::ptrdiff_t>(p));
                used.erase(used.begin() + static_cast<std::ptrdiff_t>(p));
                break;
            }
        }
    }
    return out;
}

// Least-squares adjustment of corrections to init, repeated while pair values need whole-cycle
// shifts or pairs are rejected. d is changed in place. upd is filled only when a pass needs no
// more changes; a refusal marks the whole system instead.
int Upd_wlsolver::m_alignfcb(double* d, UpdPair* pairs, int npair, const double* init, double* upd, double* sig,
                             char sys, const std::string& /*kind*/) {
    const Deploy& cfg = settings();
    int b = -1, n = 0;
    for (int i = 0; i < cfg.nprn; i++)
        if (sys_of(cfg, i) == sys) {
            // Parameter k stands for configured satellite b + k, so the satellites of a system
            // must stand next to each other in the configured list.
            if (b < 0) b = i;
            n++;
        }
    std::vector<int> rejected(static_cast<size_t>(std::max(npair, 0)), 0);
    auto refuse = [&](const char* msg) {
        std::printf("%s\n", msg);
        fail_system(cfg, sys, upd, sig);
        return -1;
    };
    // Shifts and rejections carry over from pass to pass, while the normal equations are built
    // anew. If the eleventh pass still wants a change, the system is refused.
    for (int pass = 1;; pass++) {
        std::vector<double> N(static_cast<size_t>(n) * n, 0.0), f(static_cast<size_t>(n), 0.0);
        int refpair = -1;
        for (int j = 0; j < npair && n > 0; j++) {
            if (rejected[j]) continue;
            const int a = pairs[j].first, c = pairs[j].second, p = a - b, q = c - b;
            if (p < 0 || q < 0 || p >= n || q >= n) continue;  // not of this system's block
            if (refpair < 0) refpair = j;
            // Support counts squared: a pair kept by 10 stations weighs 100, one kept by 5 weighs
            // 25.
            const double W = double(pairs[j].support) * pairs[j].support;
            // What the pair value demands beyond the approximate values: the correction of the
            // first satellite minus that of the second should equal G.
            const double G = init[c] + d[j] - init[a];
            // column-major
            N[p + p * n] += W;
            N[p + q * n] -= W;
            N[q + p * n] -= W;
            N[q + q * n] += W;
            f[p] += W * G;
            f[q] -= W * G;
        }
        if (n == 0 || refpair < 0) return refuse("***ERROR(m_alginFcb):Reference satellite has no observations!");
        const int refsat = pairs[refpair].first, refpar = refsat - b;
        std::vector<int> unobserved(static_cast<size_t>(n), 0);
        bool refset = false;
        for (int k = 0; k < n; k++) {
            if (std::fabs(N[k + k * n]) < 1e-5) {
                // A satellite without pairs would leave a zero row and make the matrix singular.
                // The large diagonal holds its correction at zero, and the flag later turns its
                // result into UPD_NOVALUE.
                N[k + k * n] = 1e10;
                unobserved[k] = 1;
            } else if (k == refpar) {
                // Pair differences do not change when all satellites move together, so one has to
                // be held. The large weight keeps the reference practically at its approximate
                // value.
                N[k + k * n] += 1e10;
                refset = true;
            }
        }
        if (!refset) return refuse("***ERROR(m_alginFcb):Reference satellite has no observations!");
        if (CMat::CMat_Inverse(N.data(), n, n) == 0) return refuse("***ERROR(m_alginFcb):singular for norm!");
        std::vector<double> u(static_cast<size_t>(n));
        for (int k = 0; k < n; k++) {
            double e = 0.0;
            for (int j = 0; j < n; j++) e += N[k + j * n] * f[j];
            u[k] = init[b + k] + e;
            sig[b + k] = unobserved[k] ? UPD_NOVALUE : std::sqrt(N[k + k * n]);
        }
        bool shifted = false;
        std::vector<double> r(static_cast<size_t>(std::max(npair, 0)), 0.0);
        for (int j = 0; j < npair; j++) {
            if (rejected[j]) continue;
            const int p = pairs[j].first - b, q = pairs[j].second - b;
            if (p < 0 || q < 0 || p >= n || q >= n) continue;
            r[j] = d[j] - u[p] + u[q];
            if (std::fabs(r[j]) > 0.6) {
                // A residual of 0.97 means the pair value is one cycle too high, so 1 is taken off
                // and the pass is repeated. The message shows the shifted value beside the
                // residual from before the shift.
                d[j] -= upd_round(r[j]);
                shifted = true;
                std::printf("Rever Fcb: %d %s %s %lf %lf\n", j + 1, cfg.cprn[pairs[j].first].c_str(),
                            cfg.cprn[pairs[j].second].c_str(), d[j], r[j]);
            }
        }
        // A wrong whole cycle pulls the solution and spoils the residuals of good pairs, so
        // outliers are judged only in a pass without shifts.
        if (shifted) {
            if (pass >= 11) return refuse("***ERROR(m_alginFcb):Iteration exceed threshold:10!");
            continue;
        }
        bool rejectedAny = false;
        for (int j = 0; j < npair; j++) {
            if (rejected[j]) continue;
            const int p = pairs[j].first - b, q = pairs[j].second - b;
            if (p < 0 || q < 0 || p >= n || q >= n) continue;
            if (std::fabs(r[j]) > 0.3) {
                // Rejection is final for this call. If it hits the pair that gave the reference,
                // the next pass takes the reference from the next remaining pair.
                rejected[j] = 1;
                rejectedAny = true;
                std::printf("%d Outlier Fcb: %s %s %lf %lf\n", j + 1, cfg.cprn[pairs[j].first].c_str(),
                            cfg.cprn[pairs[j].second].c_str(), d[j], r[j]);
            }
        }
        if (rejectedAny) {
            if (pass >= 11) return refuse("***ERROR(m_alginFcb):Iteration exceed threshold:10!");
            continue;
        }
        for (int k = 0; k < n; k++) upd[b + k] = unobserved[k] ? UPD_NOVALUE : u[k];
        return refsat;
    }
}

std::map<std::string, Upd_sit> Upd_wlsolver::m_getInitialStaUpd(Upd_sat& sat, UpdAmbMap& amb) {
    const Deploy& d = settings();
    std::map<std::string, Upd_sit> out;
    for (auto& [sta, sats] : amb) {
        Upd_sit rec;
        for (int s = 0; d.system[s] && s < MAXSYS; s++) {
            const char sys = d.system[s];
            const int slot = sys_slot(sys);
            std::vector<double> x, w;
            for (auto& [name, a] : sats) {
                if (name.empty() || name[0] != sys || a.valid < 1) continue;
                int i = -1;
                for (int k = 0; k < d.nprn; k++)
                    if (d.cprn[k] == name) i = k;
                if (i < 0 || sat.upd[i] == UPD_NOVALUE) continue;
                // With the satellite delay removed, the ambiguities of one station should share a
                // single fraction, which is the station's own delay.
                x.push_back(upd_frac(a.value - sat.upd[i]));
                w.push_back(1.0);
            }
            if (x.empty() || slot < 0) continue;
            double value = 0.0;
            int rejected = 0;
            common_fraction(x, w, value, rejected);
            // At most 40 percent may be rejected: 2 of 5 passes, 3 of 5 does not. One single
            // satellite is enough for a value.
            if (double(rejected) / double(x.size()) <= 0.4) rec.upd[slot] = value;
        }
        // Every station of the input gets a record, even when none of its systems could be
        // determined.
        out[sta] = rec;
    }
    return out;
}

}  // namespace felmar
