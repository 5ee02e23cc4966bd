/*
 * Fixes the ambiguities of an ionosphere-free filter to integers and feeds the fixes back as tight
 * constraints. Both resolve steps run one template: take the covariance, choose a reference
 * satellite per system, form between-satellite differences, search integers, add constraints and
 * rewrite the record of the level. The narrow lane reads the wide-lane record while forming and
 * while constraining, so the wide-lane step has to come first. Fix values and flags are indexed by
 * satellite, while floats, covariance rows and the satellite list are indexed by candidate row.
 * The caller's reference array is updated in place.
 */
#include "GnssAlgo/Ambfix/SrifAmbfix_if.h"

#include <cmath>
#include <cstring>

#include "Config/Settings.h"
#include "Config/Utils/CMat.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/Ambfix/SrifAmbfix_raw.h"
#include "GnssAlgo/SrifFilter.h"
#include "Models/UpdAdapter.h"

namespace felmar {

using namespace ambfix;

namespace {

// The covariance, references, forming, search, constraints and record of
// one step; slot 1 for the wide lane, 0 for the narrow lane.
template <class Form, class Con>
void resolve(const char* func, int line, const char* kind, const Upd_ambconfig& sec, double& ratio_out, SrifFilter* f,
             Updc* rec, int* refsat, Form form, Con con) {
    // Indexed by satellite and zeroed here, because the constraint step scans all satellites and
    // one that never reached the search must read as not fixed.
    int fixval[MAXSAT] = {0}, fixflag[MAXSAT] = {0};
    std::vector<double> W, Q, a;
    std::vector<int> sats;
    int ld = 0, c = 0;
    const bool cov = amb_covariance(*f, W);
    // References are chosen even when there is no covariance, since the record update at the end
    // writes them in any case.
    SrifAmbfix_if::s_if_pickValid_s0(kind, sec, rec, std::strcmp(kind, "n1") == 0, f, refsat);
    if (cov) c = form(W, Q, a, sats, ld);
    if (c > 0) {
        double ratio = 0.0;
        const bool ok = SrifAmbfix_raw::s_raw_ddsrch_lambda(sec.success_rate, Q.data(), ld, a.data(), sats.data(), c,
                                                            fixval, fixflag, &ratio);
        // Stored whether or not the search succeeds. With no candidates this block is skipped and
        // the filter keeps the ratio and search counts it already had.
        ratio_out = ratio;
        // Sigma is the root of the diagonal of Q. The stride is ld, the row count before the
        // references were dropped: with ld 6 and c 5, the diagonal of row 2 is Q[14], not Q[12].
        for (int i = 0; i < c; i++)
            Logtrace::m_logTrace(2, "[%s,%d]:[%d %8.1lf] search %s %s float %.3lf sigma %.3lf fixed %d %d\n", func, line,
                                 f->m_mjd, f->m_sod, kind, settings().cprn[sats[i]].c_str(), a[i],
                                 std::sqrt(Q[static_cast<size_t>(i) * ld + i]), fixflag[sats[i]], fixval[sats[i]]);
        f->m_searchCand = c;
        f->m_searchFixed = 0;
        if (ok)
            for (int i = 0; i < c; i++) f->m_searchFixed += fixflag[sats[i]] ? 1 : 0;
        if (ok) {
            Logtrace::m_logPrint("[%s,%d]:[%d %8.1lf] adding %s constraint %9.3lf\n", func, line, f->m_mjd, f->m_sod,
                                 kind, ratio);
            con(fixval, fixflag);
            const int slot = std::strcmp(kind, "wl") == 0 ? 1 : 0;
            trace_fixes(*f, kind, fixval, fixflag, refsat, [slot](int) { return std::pair<int, int>{slot, -1}; });
        }
    }
    // Runs with c equal to 0 as well, which clears the old record of this level so that fixes of
    // an earlier call do not linger.
    SrifAmbfix_if::s_if_update_record(kind, f, a.data(), sats.data(), c, fixval, fixflag, refsat);
}

// Candidates of a slot: the current parameter of the slot, a system with a
// reference, the record's codes of the section's pair, eligibility.
std::vector<SrifPamt*> candidates(SrifFilter* f, Updc* rec, const Upd_ambconfig& sec, const char* kind, int slot,
                                  bool lower, const int* refsat) {
    // The reference test comes before the lookup because refsat[g] serves as a satellite index. A
    // reference without a usable parameter in the slot takes its whole system out, so the forming
    // steps can use the reference parameter without a null test.
    return take_candidates(*f, f->m_ambpamts, [&](SrifPamt* p) {
        const int g = p->isys;
        if (p->ifreq != slot || refsat[g] == -1) return false;
        SrifPamt* pr = amb_param(*f, refsat[g], slot);
        return pr && pr->ind != -1 && record_has(rec, sec, p->isat) &&
               s_validamb_iar_if(kind, f, p->isat, slot, -1, lower, sec);
    });
}

// Q = D W D' with +1 at the candidate's column and -1 at its reference's
// (the -1 wins on the reference's own row).
void single_differences(SrifFilter* f, const std::vector<SrifPamt*>& taken, int slot, const double* W, int na,
                        const int* refsat, std::vector<double>& Q) {
    const int c = static_cast<int>(taken.size());
    std::vector<double> D(static_cast<size_t>(c) * na, 0.0), DW(static_cast<size_t>(c) * na, 0.0);
    for (int i = 0; i < c; i++) {
        SrifPamt* pr = amb_param(*f, refsat[taken[i]->isys], slot);
        // Filter indices are shifted by npi to give ambiguity columns, and D is column-major with
        // c rows. With c 4, ind - npi 3 and i 1 the element is 3 * 4 + 1 = 13.
        D[static_cast<size_t>(taken[i]->ind - f->npi) * c + i] = 1.0;
        D[static_cast<size_t>(pr->ind - f->npi) * c + i] = -1.0;
    }
    Q.assign(static_cast<size_t>(c) * c, 0.0);
    CMat::CMat_Matmul("NN", c, na, na, 1.0, D.data(), c, W, na, 0.0, DW.data(), c);
    CMat::CMat_Matmul("NT", c, c, na, 1.0, DW.data(), c, D.data(), c, 0.0, Q.data(), c);
}

}  // namespace

void SrifAmbfix_if::s_if_resolve_wl(SrifFilter* f, Updc* rec, int* refsat) {
    const Upd_ambconfig& sec = settings().amb_wl;
    resolve(
        "s_if_resolve_wl", __LINE__, "wl", sec, f->m_ratio_wl, f, rec, refsat,
        [&](std::vector<double>& W, std::vector<double>& Q, std::vector<double>& a, std::vector<int>& sats, int& ld) {
            return s_if_form_wl_vari(rec, f, W.data(), f->nc, refsat, Q, a, sats, ld);
        },
        [&](int* fv, int* ff) { s_if_coninfs_wl("wl", f, rec, fv, ff, refsat); });
}

// Uses the "wl" record that s_if_resolve_wl leaves behind. Its values are relative to the
// wide-lane reference, which cancels when two satellites of a system are subtracted, so the narrow
// lane may work with a different reference.
void SrifAmbfix_if::s_if_resolve_n1(SrifFilter* f, Updc* rec, int* refsat) {
    const Upd_ambconfig& sec = settings().amb_n1;
    resolve(
        "s_if_resolve_n1", __LINE__, "n1", sec, f->m_ratio_n1, f, rec, refsat,
        [&](std::vector<double>& W, std::vector<double>& Q, std::vector<double>& a, std::vector<int>& sats, int& ld) {
            return s_if_form_nl_vari(rec, f, W.data(), f->nc, refsat, Q, a, sats, ld);
        },
        [&](int* fv, int* ff) { s_if_coninfs_n1("n1", f, rec, fv, ff, refsat); });
}

void SrifAmbfix_if::s_if_pickValid_s0(const char* kind, const Upd_ambconfig& sec, Updc* rec, bool lower, SrifFilter* f,
                                      int* refsat) {
    const Deploy& d = settings();
    const int slot = std::strcmp(kind, "wl") == 0 ? 1 : 0;
    auto passes = [&](int s) { return record_has(rec, sec, s) && s_validamb_iar_if(kind, f, s, slot, -1, lower, sec); };
    for (int k = 0; k < d.nsys && k < MAXSYS; k++) {
        const char* p = std::strchr(SYS, d.system[k]);
        if (!p) continue;
        const int g = static_cast<int>(p - SYS);
        // A reference that still passes is kept even if another satellite now stands higher. Only
        // a failing one is released, and the second loop then looks for its successor.
        if (refsat[g] != -1 && !passes(refsat[g])) refsat[g] = -1;
    }
    for (int k = 0; k < d.nsys && k < MAXSYS; k++) {
        const char* p = std::strchr(SYS, d.system[k]);
        if (!p) continue;
        const int g = static_cast<int>(p - SYS);
        if (refsat[g] != -1) continue;
        // Starting at zero with a strict comparison rules out satellites at or below the horizon
        // and lets the first of two equal elevations win. If none qualifies, the system stays at
        // -1 and is left out of the forming.
        double best = 0.0;
        for (int s = 0; s < d.nprn && s < MAXSAT; s++) {
            if (sat_system(s) != g || !passes(s)) continue;
            const double el = f->m_stations[0].sat[s].azel[1];
            if (el > best) {
                best = el;
                refsat[g] = s;
            }
        }
    }
}

int SrifAmbfix_if::s_if_form_wl_vari(Updc* rec, SrifFilter* f, const double* W, int na, const int* refsat,
                                     std::vector<double>& Q, std::vector<double>& a, std::vector<int>& sats, int& ld) {
    const auto taken = candidates(f, rec, settings().amb_wl, "wl", 1, false, refsat);
    const int m = static_cast<int>(taken.size());
    ld = m;
    a.clear();
    sats.clear();
    if (m == 0) return 0;
    single_differences(f, taken, 1, W, na, refsat, Q);
    for (SrifPamt* p : taken) {
        const int r = refsat[p->isys];
        sats.push_back(p->isat);
        // Pushed in the order of taken, so entry i belongs to row i of Q. With estimates 12.40 and
        // 5.10 and codes 0.30 and 0.05 the float is 7.30 - 0.25 = 7.05 cycles.
        a.push_back(p->xest - amb_param(*f, r, 1)->xest - (comb_value(rec, p->isat) - comb_value(rec, r)));
    }
    // The reference's own float is zero by construction and holds nothing to search, so its row
    // has to go before the search.
    return drop_references(Q, m, a, sats, refsat);
}

int SrifAmbfix_if::s_if_form_nl_vari(Updc* rec, SrifFilter* f, const double* W, int na, const int* refsat,
                                     std::vector<double>& Q, std::vector<double>& a, std::vector<int>& sats, int& ld) {
    const Deploy& d = settings();
    const Upd_ambconfig& sec = d.amb_n1;
    const auto taken = candidates(f, rec, sec, "n1", 0, true, refsat);
    const int m = static_cast<int>(taken.size());
    ld = m;
    a.clear();
    sats.clear();
    if (m == 0) return 0;
    single_differences(f, taken, 0, W, na, refsat, Q);
    for (SrifPamt* p : taken) {
        const int s = p->isat, r = refsat[p->isys];
        const double lnl = sec.nl[s], q = sec.ratio[p->isys];
        const double wl = record_value(*f, "wl", d.cprn[s]) - record_value(*f, "wl", d.cprn[r]);
        // Metres become narrow-lane cycles, then the wide-lane share is taken off. With a
        // difference of 1.0 m, lnl 0.1, wl 2 and q 1.25 this gives 10 - 2 / 0.25 = 2. A zero
        // wavelength or a ratio of 1 drops its term instead of dividing by zero.
        const double v =
            (lnl != 0.0 ? (p->xest - amb_param(*f, r, 0)->xest) / lnl : 0.0) - (q != 1.0 ? wl / (q - 1.0) : 0.0);
        sats.push_back(s);
        a.push_back(v - (comb_value(rec, s) - comb_value(rec, r)));
    }
    const int c = drop_references(Q, m, a, sats, refsat);
    // Metres squared to narrow-lane cycles squared.
    for (int i = 0; i < c; i++)
        for (int j = 0; j < c; j++) {
            // Must follow the drop, because sats now names the kept rows while Q still has stride
            // m. A variance of 0.0004 with both wavelengths 0.1 becomes 0.04, a sigma of 0.2
            // cycles.
            const double li = sec.nl[sats[i]], lj = sec.nl[sats[j]];
            if (li != 0.0 && lj != 0.0) Q[static_cast<size_t>(i) * m + j] /= li * lj;
        }
    return c;
}

void SrifAmbfix_if::s_if_coninfs_wl(const char*, SrifFilter* f, Updc* rec, const int* fixval, const int* fixflag,
                                    const int* refsat) {
    constexpr double w = 10000.0;
    const Deploy& d = settings();
    std::vector<ConRow> rows;
    for (int j = 0; j < d.nprn && j < MAXSAT; j++) {
        const int g = sat_system(j);
        if (!fixflag[j] || g < 0 || refsat[g] == -1 || refsat[g] == j) continue;
        SrifPamt *pj = amb_param(*f, j, 1), *pr = amb_param(*f, refsat[g], 1);
        if (!pj || !pr) continue;
        const double du = comb_value(rec, j) - comb_value(rec, refsat[g]);
        // The right side is measured from xini, and du puts back the code difference removed in
        // the forming. With fix 7, du 0.25 and an xini difference of 7.0 it is 0.25 * 10000 =
        // 2500. Scaling both sides by w raises the weight of the row without moving its solution.
        rows.push_back({{{pj->ind, w}, {pr->ind, -w}}, (fixval[j] + du - (pj->xini - pr->xini)) * w});
    }
    add_constraints(*f, rows, 4);
}

void SrifAmbfix_if::s_if_coninfs_n1(const char*, SrifFilter* f, Updc* rec, const int* fixval, const int* fixflag,
                                    const int* refsat) {
    constexpr double w = 10000.0;
    const Deploy& d = settings();
    const Upd_ambconfig& sec = d.amb_wl;
    std::vector<ConRow> rows;
    for (int j = 0; j < d.nprn && j < MAXSAT; j++) {
        const int g = sat_system(j);
        if (!fixflag[j] || g < 0 || refsat[g] == -1 || refsat[g] == j) continue;
        const int r = refsat[g];
        SrifPamt *pj = amb_param(*f, j, 0), *pr = amb_param(*f, r, 0);
        if (!pj || !pr) continue;
        const double du = comb_value(rec, j) - comb_value(rec, r), q = sec.ratio[g];
        const double wl = record_value(*f, "wl", d.cprn[j]) - record_value(*f, "wl", d.cprn[r]);
        // Back to metres, the unit of slot 0. With wl 2, q 1.25, fix 2, du 0.5 and a wavelength of
        // 0.1 the target is (8 + 2 + 0.5) * 0.1 = 1.05 m.
        const double v = ((q != 1.0 ? wl / (q - 1.0) : 0.0) + fixval[j] + du) * sec.nl[j];
        rows.push_back({{{pj->ind, w}, {pr->ind, -w}}, (v - (pj->xini - pr->xini)) * w});
    }
    add_constraints(*f, rows, 5);
}

void SrifAmbfix_if::s_if_update_record(const char* kind, SrifFilter* f, const double* a, const int* sats, int c,
                                       const int* fixval, const int* fixflag, const int* refsat) {
    SrifAmbfix_raw::s_raw_update_record(kind, f, a, sats, c, fixval, fixflag, refsat);
}

}  // namespace felmar
