/*
 * Fixes the ambiguities of a filter that carries a separate parameter for each frequency, and
 * keeps the record of fixes for the ionosphere-free variant too. Each resolve step passes its own
 * forming and constraint functions to one template, which picks references, searches integers,
 * constrains the filter and rewrites the record. Levels build on each other: reference picking
 * looks at the record one level down, and the NL step subtracts the recorded wide lanes. Floats
 * are formed as between-satellite differences less the code differences, and the constraints add
 * those code differences back. Apart from the filter, the state carried between steps is the
 * caller's reference array.
 */
#include "GnssAlgo/Ambfix/SrifAmbfix_raw.h"

#include <cmath>
#include <cstring>

#include "Config/Settings.h"
#include "Config/Utils/CMat.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/SrifFilter.h"
#include "Models/UpdAdapter.h"

namespace felmar {

using namespace ambfix;

namespace {

constexpr double kLight = 299792458.0;
// In radians, about 0.5236, to match the elevations it is compared with.
constexpr double kDeg30 = 30.0 * 0.017453292519943295;

// Any kind other than "ewl" and "wl" falls through to the n1 section, and ratio_of follows the
// same rule, so a misspelt kind is treated as n1 without a message.
const Upd_ambconfig& section_of(const char* kind) {
    const Deploy& d = settings();
    if (std::strcmp(kind, "ewl") == 0) return d.amb_ewl;
    if (std::strcmp(kind, "wl") == 0) return d.amb_wl;
    return d.amb_n1;
}

// The level whose fixes guide the choice of a reference. "ewl" is the bottom level and gets null,
// which callers must test before using it as a record name.
const char* lower_of(const char* kind) {
    if (std::strcmp(kind, "wl") == 0) return "ewl";
    if (std::strcmp(kind, "n1") == 0) return "wl";
    return nullptr;
}

double& ratio_of(SrifFilter& f, const char* kind) {
    if (std::strcmp(kind, "ewl") == 0) return f.m_ratio_ewl;
    if (std::strcmp(kind, "wl") == 0) return f.m_ratio_wl;
    return f.m_ratio_n1;
}

// The reference row of every system with a reference; a system whose
// reference did not pass the forming tests breaks the invariant.
void check_references(const std::vector<int>& sats, const int* refsat) {
    // Without a reference row, between_satellites would leave the rows of that system
    // undifferenced while their floats are still differenced, and covariance and floats would no
    // longer match. The run is therefore stopped.
    const Deploy& d = settings();
    for (int k = 0; k < d.nsys && k < MAXSYS; k++) {
        const char* p = std::strchr(SYS, d.system[k]);
        if (!p) continue;
        const int g = static_cast<int>(p - SYS);
        if (refsat[g] == -1) continue;
        bool in = false;
        for (int s : sats) in = in || s == refsat[g];
        if (!in) {
            Logtrace::m_logPrint("[%s,%d]:src/GnssAlgo/Ambfix/SrifAmbfix_raw: ind_sys[isys] != -1\n",
                                 "check_references", __LINE__);
            fatal_exit(1);
        }
    }
}

// Qdd = T Qsd T' with T the identity and -1 at each row's reference row;
// rows whose satellite has no reference row are left as they are.
void between_satellites(std::vector<double>& Q, int c, const std::vector<int>& sats, const int* refsat) {
    // Row number of the reference for each row, or -1 if there is none. The reference points at
    // itself and is recognised by that below.
    std::vector<int> rho(c, -1);
    for (int i = 0; i < c; i++) {
        const int g = sat_system(sats[i]);
        for (int j = 0; j < c && g >= 0; j++)
            if (sats[j] == refsat[g]) rho[i] = j;
    }
    // Results go to a copy because later elements still need the original entries of the reference
    // rows and columns.
    std::vector<double> out(Q);
    auto q = [&](int i, int j) { return Q[static_cast<size_t>(i) * c + j]; };
    for (int i = 0; i < c; i++)
        for (int j = 0; j < c; j++) {
            // With variances 4 and 3 and covariance 1 between a satellite and its reference, the
            // differenced variance is 4 - 1 - 1 + 3 = 5. The reference's own row is not
            // differenced, and drop_references takes it out later.
            const bool ri = rho[i] >= 0 && rho[i] != i, rj = rho[j] >= 0 && rho[j] != j;
            double v = q(i, j);
            if (ri) v -= q(rho[i], j);
            if (rj) v -= q(i, rho[j]);
            if (ri && rj) v += q(rho[i], rho[j]);
            out[static_cast<size_t>(i) * c + j] = v;
        }
    Q.swap(out);
}

// Q = D Qa D' for D c x na (column-major), Q row-major c x c (symmetric).
void propagate(const std::vector<double>& D, int c, const double* Qa, int na, std::vector<double>& Q) {
    std::vector<double> DQ(static_cast<size_t>(c) * na, 0.0);
    Q.assign(static_cast<size_t>(c) * c, 0.0);
    // Leaves before the matrix product when a dimension is zero; Q has already been sized and
    // zeroed.
    if (c == 0 || na == 0) return;
    CMat::CMat_Matmul("NN", c, na, na, 1.0, D.data(), c, Qa, na, 0.0, DQ.data(), c);
    CMat::CMat_Matmul("NT", c, c, na, 1.0, DQ.data(), c, D.data(), c, 0.0, Q.data(), c);
}

// Factors in metres per cycle that turn a pair of ambiguities into the ionosphere-free one, a1l1 *
// N1 - a2l2 * N2. Both stay zero if the pair cannot be formed.
struct Ionfree {
    double a1l1 = 0.0, a2l2 = 0.0;
};

// alpha1 lambda1 and alpha2 lambda2 of the satellite's pair (f1, f2).
Ionfree ionfree(int isat, int g, int f1, int f2) {
    const Deploy& d = settings();
    const double F1 = freqbytp(isat, d.freq_used[g][f1]), F2 = freqbytp(isat, d.freq_used[g][f2]);
    Ionfree r;
    const double den = F1 * F1 - F2 * F2;
    // A missing frequency or two equal ones would divide by zero, so zero factors are returned
    // instead.
    if (F1 == 0.0 || F2 == 0.0 || den == 0.0) return r;
    // For 1575.42 and 1227.60 MHz the factors are about 0.48444 and 0.37748 m. Their difference,
    // 0.10695 m, is the narrow-lane wavelength.
    r.a1l1 = F1 * F1 / den * kLight / F1;
    r.a2l2 = F2 * F2 / den * kLight / F2;
    return r;
}

// Common run of one level: covariance, references, forming, search,
// constraints and record.
template <class Form, class Con>
void resolve(const char* func, int line, const char* kind, bool lower, SrifFilter* f, Updc* rec, int* refsat,
             const char* label, Form form, Con con) {
    int fixval[MAXSAT] = {0}, fixflag[MAXSAT] = {0};
    const Upd_ambconfig& sec = section_of(kind);
    std::vector<double> Qa, Q, a;
    std::vector<int> sats;
    int ld = 0, m = 0;
    const bool cov = amb_covariance(*f, Qa);
    SrifAmbfix_raw::s_raw_pickValid_s0(kind, sec, rec, lower, f, refsat);
    // Without a covariance m stays 0, so search and constraints are skipped, but the references
    // picked above still reach the record.
    if (cov) m = form(sec, Qa, Q, a, sats, ld);
    if (m > 0) {
        double ratio = 0.0;
        bool ok = SrifAmbfix_raw::s_raw_ddsrch_lambda(sec.success_rate, Q.data(), ld, a.data(), sats.data(), m, fixval,
                                                      fixflag, &ratio);
        // Written even when the search reports failure, so the stored ratio alone does not tell
        // that constraints were added.
        ratio_of(*f, kind) = ratio;
        f->m_searchCand = m;
        f->m_searchFixed = 0;
        if (ok)
            for (int i = 0; i < m; i++) f->m_searchFixed += fixflag[sats[i]] ? 1 : 0;
        if (ok) {
            if (label)
                Logtrace::m_logPrint("[%s,%d]:[%d %8.1lf] adding %s constraint %9.3lf\n", func, line, f->m_mjd,
                                     f->m_sod, label, ratio);
            else
                Logtrace::m_logPrint("[%s,%d]:[%d %8.1lf] adding N1 constraint %9.3lf\n", func, line, f->m_mjd,
                                     f->m_sod, ratio);
            con(sec, fixval, fixflag);
            // The n1 and NL steps share the kind "n1", so the function name tells them apart: n1
            // reports slot 0 alone, the others the frequency pair of the system. The name passed
            // by the caller is therefore more than log text.
            trace_fixes(*f, kind, fixval, fixflag, refsat, [&](int g) {
                return std::strcmp(func, "s_raw_resolve_n1") == 0 ? std::pair<int, int>{0, -1}
                                                                   : std::pair<int, int>{sec.comb[g][0], sec.comb[g][1]};
            });
        }
    }
    // Outside the success branch on purpose of the data flow: a failed or empty search must also
    // replace the old record, with floats or with references only.
    SrifAmbfix_raw::s_raw_update_record(kind, f, a.data(), sats.data(), m, fixval, fixflag, refsat);
}

}  // namespace

void SrifAmbfix_raw::s_raw_resolve_wl(const char* kind, SrifFilter* f, Updc* rec, int* refsat) {
    // Reduces the argument to one of two names, so anything that is not "ewl" runs as "wl" in the
    // section, record and constraint choice alike.
    const char* k = std::strcmp(kind, "ewl") == 0 ? "ewl" : "wl";
    resolve(
        "s_raw_resolve_wl", __LINE__, k, false, f, rec, refsat, k,
        [&](const Upd_ambconfig& sec, std::vector<double>& Qa, std::vector<double>& Q, std::vector<double>& a,
            std::vector<int>& sats,
            int& ld) { return s_raw_form_wl_vari(k, sec, rec, f, false, Qa.data(), f->nc, refsat, Q, a, sats, ld); },
        [&](const Upd_ambconfig& sec, int* fv, int* ff) { s_raw_coninfs_wl(k, sec, f, rec, fv, ff, refsat); });
}

// Works on slot 0 only and differences it directly between satellites, without using wide-lane
// values in the floats.
void SrifAmbfix_raw::s_raw_resolve_n1(SrifFilter* f, Updc* rec, int* refsat) {
    resolve(
        "s_raw_resolve_n1", __LINE__, "n1", true, f, rec, refsat, nullptr,
        [&](const Upd_ambconfig&, std::vector<double>& Qa, std::vector<double>& Q, std::vector<double>& a,
            std::vector<int>& sats,
            int& ld) { return s_raw_form_n1_vari(rec, f, true, Qa.data(), f->nc, refsat, Q, a, sats, ld); },
        [&](const Upd_ambconfig&, int* fv, int* ff) { s_raw_coninfs_nl(f, rec, fv, ff, refsat); });
}

// Needs the "wl" record to be filled first. It writes the same "n1" record as s_raw_resolve_n1, so
// whichever of the two runs later replaces the other's result.
void SrifAmbfix_raw::s_raw_resolve_NL(SrifFilter* f, Updc* rec, int* refsat) {
    resolve(
        "s_raw_resolve_NL", __LINE__, "n1", true, f, rec, refsat, nullptr,
        [&](const Upd_ambconfig&, std::vector<double>& Qa, std::vector<double>& Q, std::vector<double>& a,
            std::vector<int>& sats,
            int& ld) { return s_raw_form_NL_vari(rec, f, true, Qa.data(), f->nc, refsat, Q, a, sats, ld); },
        [&](const Upd_ambconfig&, int* fv, int* ff) { s_raw_coninfs_NL(f, rec, fv, ff, refsat); });
}

void SrifAmbfix_raw::s_raw_pickValid_s0(const char* kind, const Upd_ambconfig& sec, Updc* rec, bool lower,
                                        SrifFilter* f, int* refsat) {
    const Deploy& d = settings();
    const char* low = lower_of(kind);
    auto passes = [&](int s, int g) {
        return record_has(rec, sec, s) && s_validamb_iar(kind, f, s, sec.comb[g][0], sec.comb[g][1], lower, sec);
    };
    for (int k = 0; k < d.nsys && k < MAXSYS; k++) {
        const char* p = std::strchr(SYS, d.system[k]);
        if (!p) continue;
        const int g = static_cast<int>(p - SYS);
        // References are released in a pass of their own; one that still passes stays, whatever
        // its elevation, which keeps the differences on the same satellite from call to call.
        if (refsat[g] != -1 && !passes(refsat[g], g)) refsat[g] = -1;
    }
    for (int k = 0; k < d.nsys && k < MAXSYS; k++) {
        const char* p = std::strchr(SYS, d.system[k]);
        if (!p) continue;
        const int g = static_cast<int>(p - SYS);
        if (refsat[g] != -1) continue;
        int byElev = -1, preferred = -1;
        double best = 0.0;
        for (int s = 0; s < d.nprn && s < MAXSAT; s++) {
            if (sat_system(s) != g || !passes(s, g)) continue;
            const double el = f->m_stations[0].sat[s].azel[1];
            if (el > best) {
                best = el;
                byElev = s;
            }
            // A satellite already fixed one level down and above 30 degrees beats the plain
            // highest one. Each match overwrites the previous one, so the last in satellite order
            // is taken: with an unfixed satellite at 70 degrees and fixed ones at 45 and then 35,
            // the one at 35 becomes the reference.
            if (low && record_fixed(*f, low, d.cprn[s]) && el > kDeg30) preferred = s;
        }
        // Falls back to elevation, and to -1 if no satellite passed above the horizon.
        refsat[g] = preferred != -1 ? preferred : byElev;
    }
}

int SrifAmbfix_raw::s_raw_form_wl_vari(const char* kind, const Upd_ambconfig& sec, Updc* rec, SrifFilter* f, bool lower,
                                       const double* Qa, int na, const int* refsat, std::vector<double>& Q,
                                       std::vector<double>& a, std::vector<int>& sats, int& ld) {
    const auto taken = take_candidates(*f, f->m_ambpamts, [&](SrifPamt* p) {
        const int s = p->isat, g = p->isys, f1 = sec.comb[g][0], f2 = sec.comb[g][1];
        return record_has(rec, sec, s) && p->ifreq == f1 && refsat[g] != -1 &&
               s_validamb_iar(kind, f, s, f1, f2, lower, sec);
    });
    const int c = static_cast<int>(taken.size());
    std::vector<double> D = start_rows(c, na, ld, a, sats);
    if (c == 0) return 0;
    for (int i = 0; i < c; i++) {
        const int s = taken[i]->isat, g = taken[i]->isys;
        SrifPamt* q2 = amb_param(*f, s, sec.comb[g][1]);
        // Each row is first the difference of two frequencies of one satellite. The difference to
        // the reference follows in between_satellites, which is why the reference has to be among
        // the rows.
        D[static_cast<size_t>(taken[i]->ind - f->npi) * c + i] += 1.0;
        D[static_cast<size_t>(q2->ind - f->npi) * c + i] -= 1.0;
        sats.push_back(s);
    }
    check_references(sats, refsat);
    propagate(D, c, Qa, na, Q);
    between_satellites(Q, c, sats, refsat);
    for (int i = 0; i < c; i++) {
        const int s = sats[i], g = taken[i]->isys, r = refsat[g], f1 = sec.comb[g][0], f2 = sec.comb[g][1];
        const double xs = amb_param(*f, s, f1)->xest - amb_param(*f, s, f2)->xest;
        const double xr = amb_param(*f, r, f1)->xest - amb_param(*f, r, f2)->xest;
        // With 20.3 - 15.1 = 5.2 for the satellite, 2.0 for the reference and a code difference of
        // 0.2, the float is 5.2 - 2.0 - 0.2 = 3.0. For the reference itself it is zero.
        a.push_back(xs - xr - (comb_value(rec, s) - comb_value(rec, r)));
    }
    return drop_references(Q, c, a, sats, refsat);
}

int SrifAmbfix_raw::s_raw_form_n1_vari(Updc* rec, SrifFilter* f, bool, const double* Qa, int na, const int* refsat,
                                       std::vector<double>& Q, std::vector<double>& a, std::vector<int>& sats,
                                       int& ld) {
    const Upd_ambconfig& sec = settings().amb_n1;
    const auto taken = take_candidates(*f, f->m_ambpamts, [&](SrifPamt* p) {
        const int g = p->isys;
        // Has to be tested before the lookup below, which uses refsat[g] as a satellite number.
        if (p->ifreq != 0 || refsat[g] == -1) return false;
        // A reference without a slot-0 ambiguity leaves its system out.
        SrifPamt* pr = amb_param(*f, refsat[g], 0);
        return pr && pr->ind != -1 && record_has(rec, sec, p->isat) &&
               s_validamb_iar("n1", f, p->isat, 0, -1, true, sec);
    });
    const int c = static_cast<int>(taken.size());
    std::vector<double> D = start_rows(c, na, ld, a, sats);
    if (c == 0) return 0;
    for (int i = 0; i < c; i++) {
        const int s = taken[i]->isat, r = refsat[taken[i]->isys];
        SrifPamt* pr = amb_param(*f, r, 0);
        // The satellite difference goes straight into D, so neither a reference row nor
        // between_satellites is needed here. On the reference's own row the second assignment
        // overwrites the first, and that row is dropped at the end.
        D[static_cast<size_t>(taken[i]->ind - f->npi) * c + i] = 1.0;
        D[static_cast<size_t>(pr->ind - f->npi) * c + i] = -1.0;
        sats.push_back(s);
        a.push_back(taken[i]->xest - pr->xest - (comb_value(rec, s) - comb_value(rec, r)));
    }
    propagate(D, c, Qa, na, Q);
    return drop_references(Q, c, a, sats, refsat);
}

int SrifAmbfix_raw::s_raw_form_NL_vari(Updc* rec, SrifFilter* f, bool, const double* Qa, int na, const int* refsat,
                                       std::vector<double>& Q, std::vector<double>& a, std::vector<int>& sats,
                                       int& ld) {
    const Upd_ambconfig& sec = settings().amb_n1;
    const Deploy& d = settings();
    const auto taken = take_candidates(*f, f->m_ambpamts, [&](SrifPamt* p) {
        const int s = p->isat, g = p->isys, f1 = sec.comb[g][0];
        if (refsat[g] == -1 || p->ifreq != f1 || !record_has(rec, sec, s) ||
            !s_validamb_iar("n1", f, s, f1, -1, true, sec))
            return false;
        // The second frequency must exist as well, because its index is used below without a
        // further test.
        SrifPamt* q2 = amb_param(*f, s, sec.comb[g][1]);
        return q2 && q2->ind != -1;
    });
    const int c = static_cast<int>(taken.size());
    std::vector<double> D = start_rows(c, na, ld, a, sats);
    if (c == 0) return 0;
    for (int i = 0; i < c; i++) {
        const int s = taken[i]->isat, g = taken[i]->isys, f1 = sec.comb[g][0], f2 = sec.comb[g][1];
        const Ionfree w = ionfree(s, g, f1, f2);
        const double lnl = sec.nl[s];
        // Dividing by the wavelength here makes Q come out in narrow-lane cycles squared, so no
        // later rescaling is needed. A zero wavelength gives an empty row.
        D[static_cast<size_t>(taken[i]->ind - f->npi) * c + i] = lnl != 0.0 ? w.a1l1 / lnl : 0.0;
        D[static_cast<size_t>(amb_param(*f, s, f2)->ind - f->npi) * c + i] = lnl != 0.0 ? -w.a2l2 / lnl : 0.0;
        sats.push_back(s);
    }
    check_references(sats, refsat);
    propagate(D, c, Qa, na, Q);
    between_satellites(Q, c, sats, refsat);
    auto& wl = record_map(*f, "wl");
    for (int i = 0; i < c; i++) {
        const int s = sats[i], g = taken[i]->isys, r = refsat[g], f1 = sec.comb[g][0], f2 = sec.comb[g][1];
        const Ionfree w = ionfree(s, g, f1, f2);
        const double lnl = sec.nl[s], q = sec.ratio[g];
        // The satellite's own factors are applied to the reference too, and s_raw_coninfs_NL does
        // the same, so float and constraint describe one combination.
        const double dif = w.a1l1 * (amb_param(*f, s, f1)->xest - amb_param(*f, r, f1)->xest) -
                           w.a2l2 * (amb_param(*f, s, f2)->xest - amb_param(*f, r, f2)->xest);
        const double W = wl[d.cprn[s]] - wl[d.cprn[r]];
        // With the factors 0.48444 and 0.37748, ambiguity differences of 5 and 3 give about 1.2897
        // m, or 12.059 cycles. The wide lane is 2, and with a ratio of 1.28333 its share is 7.059,
        // which leaves 5, the first ambiguity.
        double v = (lnl != 0.0 ? dif / lnl : 0.0) - (q != 1.0 ? W / (q - 1.0) : 0.0);
        a.push_back(v - (comb_value(rec, s) - comb_value(rec, r)));
    }
    return drop_references(Q, c, a, sats, refsat);
}

namespace {

// Every fixed satellite that is not its system's reference, in list order.
template <class Row>
std::vector<ConRow> constraint_rows(const int* fixflag, const int* refsat, Row row) {
    std::vector<ConRow> rows;
    const Deploy& d = settings();
    for (int j = 0; j < d.nprn && j < MAXSAT; j++) {
        const int g = sat_system(j);
        // The system test must stand before refsat[g] is read. The reference is left out because a
        // row of it against itself would cancel.
        if (!fixflag[j] || g < 0 || refsat[g] == -1 || refsat[g] == j) continue;
        ConRow r;
        // A false return means a parameter is missing, and the fix is then left out without a
        // constraint.
        if (row(j, refsat[g], g, r)) rows.push_back(r);
    }
    return rows;
}

}  // namespace

void SrifAmbfix_raw::s_raw_coninfs_wl(const char* kind, const Upd_ambconfig& sec, SrifFilter* f, Updc* rec,
                                      const int* fixval, const int* fixflag, const int* refsat) {
    constexpr double w = 10000.0;
    auto rows = constraint_rows(fixflag, refsat, [&](int j, int r, int g, ConRow& row) {
        SrifPamt *j1 = amb_param(*f, j, sec.comb[g][0]), *j2 = amb_param(*f, j, sec.comb[g][1]);
        SrifPamt *r1 = amb_param(*f, r, sec.comb[g][0]), *r2 = amb_param(*f, r, sec.comb[g][1]);
        if (!j1 || !j2 || !r1 || !r2) return false;
        // The signs follow the double difference (j1 - j2) - (r1 - r2) used in s_raw_form_wl_vari.
        // Changing one side alone would tie the filter to another quantity.
        row.coef = {{j1->ind, w}, {j2->ind, -w}, {r1->ind, -w}, {r2->ind, w}};
        const double du = comb_value(rec, j) - comb_value(rec, r);
        // The right side is the offset from the initial values xini, not from the estimates. With
        // fix 3, du 0.2 and an initial double difference of 3.1 it is 0.1 * 10000 = 1000.
        row.rhs = w * (fixval[j] + du - ((j1->xini - j2->xini) - (r1->xini - r2->xini)));
        return true;
    });
    add_constraints(*f, rows, std::strcmp(kind, "ewl") == 0 ? 3 : 4);
}

void SrifAmbfix_raw::s_raw_coninfs_nl(SrifFilter* f, Updc* rec, const int* fixval, const int* fixflag,
                                      const int* refsat) {
    // Ten times the factor of the wide-lane rows, so a narrow-lane fix is held ten times tighter
    // in its own unit.
    constexpr double w = 100000.0;
    auto rows = constraint_rows(fixflag, refsat, [&](int j, int r, int, ConRow& row) {
        SrifPamt *pj = amb_param(*f, j, 0), *pr = amb_param(*f, r, 0);
        if (!pj || !pr) return false;
        row.coef = {{pj->ind, w}, {pr->ind, -w}};
        row.rhs = w * (fixval[j] + comb_value(rec, j) - comb_value(rec, r) - (pj->xini - pr->xini));
        return true;
    });
    add_constraints(*f, rows, 5);
}

void SrifAmbfix_raw::s_raw_coninfs_NL(SrifFilter* f, Updc* rec, const int* fixval, const int* fixflag,
                                      const int* refsat) {
    constexpr double w = 100000.0;
    const Deploy& d = settings();
    const Upd_ambconfig& sec = d.amb_n1;
    auto rows = constraint_rows(fixflag, refsat, [&](int j, int r, int g, ConRow& row) {
        const int f1 = sec.comb[g][0], f2 = sec.comb[g][1];
        SrifPamt *j1 = amb_param(*f, j, f1), *j2 = amb_param(*f, j, f2);
        SrifPamt *r1 = amb_param(*f, r, f1), *r2 = amb_param(*f, r, f2);
        if (!j1 || !j2 || !r1 || !r2) return false;
        const Ionfree c = ionfree(j, g, f1, f2);
        const double q = sec.ratio[g];
        const double W = record_value(*f, "wl", d.cprn[j]) - record_value(*f, "wl", d.cprn[r]);
        // Reverses the forming: wide-lane share, integer and code difference are summed in cycles
        // and turned into metres. With 7.059 + 5 and a wavelength of 0.10695 the target is about
        // 1.2897 m, the value the forming started from.
        const double V =
            ((q != 1.0 ? W / (q - 1.0) : 0.0) + fixval[j] + comb_value(rec, j) - comb_value(rec, r)) * sec.nl[j];
        row.coef = {{j1->ind, c.a1l1 * w}, {j2->ind, -c.a2l2 * w}, {r1->ind, -c.a1l1 * w}, {r2->ind, c.a2l2 * w}};
        // Target and initial value are both ionosphere-free metres, built with the same factors as
        // the coefficients above.
        row.rhs = w * (V - (c.a1l1 * j1->xini - c.a2l2 * j2->xini - (c.a1l1 * r1->xini - c.a2l2 * r2->xini)));
        return true;
    });
    add_constraints(*f, rows, 5);
}

void SrifAmbfix_raw::s_raw_update_record(const char* kind, SrifFilter* f, const double* a, const int* sats, int m,
                                         const int* fixval, const int* fixflag, const int* refsat) {
    const Deploy& d = settings();
    // Restarts with each call, so after several levels the count describes the last one recorded.
    f->m_nfixed = 0;
    auto& map = record_map(*f, kind);
    // Clears this level only; the records of the other levels stay readable for the steps that
    // build on them.
    map.clear();
    const double level = std::strcmp(kind, "ewl") == 0 ? 2.0 : std::strcmp(kind, "wl") == 0 ? 3.0 : 5.0;
    for (int g = 0; g < MAXSYS; g++) {
        if (refsat[g] == -1) continue;
        // The recorded values are relative to the reference, so its own value is zero. The "_ifab"
        // entry starts at 1.0, the mark of a value that is not fixed.
        map[d.cprn[refsat[g]]] = 0.0;
        map[d.cprn[refsat[g]] + "_ifab"] = 1.0;
    }
    bool marked[MAXSYS] = {false};
    for (int i = 0; i < m; i++) {
        const int s = sats[i], g = sat_system(s);
        // The float is stored first and survives when the satellite is not fixed; a fix overwrites
        // both value and mark below.
        map[d.cprn[s]] = a[i];
        map[d.cprn[s] + "_ifab"] = 1.0;
        if (!fixflag[s] || g < 0) continue;
        map[d.cprn[s]] = fixval[s];
        map[d.cprn[s] + "_ifab"] = level;
        f->m_nfixed++;
        // One fixed satellite is enough to raise the reference of its system to the fixed level.
        if (refsat[g] != -1) {
            map[d.cprn[refsat[g]]] = 0.0;
            map[d.cprn[refsat[g]] + "_ifab"] = level;
        }
        marked[g] = true;
    }
    // Adds one for each system with a fix, which stands for its reference: 4 fixes in one system
    // and 3 in another count as 7 + 2 = 9.
    for (bool b : marked) f->m_nfixed += b ? 1 : 0;
}

}  // namespace felmar
