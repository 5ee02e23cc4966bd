// Integer ambiguity resolution of filters with raw (per-frequency)
// ambiguities, and the search and eligibility test every resolution shares.
// Levels run "ewl", "wl", then "n1" within an epoch; each fixes single
// differences against one reference satellite per system and adds the
// fixed integers as tight pseudo-observations before a re-solve.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "Config/Deploy.h"
#include "Config/UpdAmbconfig.h"
#include "GnssAlgo/SrifPamt.h"

namespace felmar {

class SrifFilter;
class Updc;

class SrifAmbfix_raw {
public:
    // Integer search with the ratio test against the F quantile of P and,
    // when the whole set fails, partial fixing by leaving out the
    // largest-variance ambiguities. Q is row-major with leading dimension
    // ld; fixval and fixflag are indexed by satellite (160 entries).
    static bool s_raw_ddsrch_lambda(double P, const double* Q, int ld, const double* a, const int* sats, int n,
                                    int* fixval, int* fixflag, double* ratio);

    static void s_raw_resolve_wl(const char* kind, SrifFilter* f, Updc* rec, int* refsat);
    static void s_raw_resolve_n1(SrifFilter* f, Updc* rec, int* refsat);
    static void s_raw_resolve_NL(SrifFilter* f, Updc* rec, int* refsat);

    static void s_raw_pickValid_s0(const char* kind, const Upd_ambconfig& sec, Updc* rec, bool lower, SrifFilter* f,
                                   int* refsat);
    // The forming steps: the double-difference covariance (m x m, leading
    // dimension ld), float values and satellites; returns m.
    static int s_raw_form_wl_vari(const char* kind, const Upd_ambconfig& sec, Updc* rec, SrifFilter* f, bool lower,
                                  const double* Qa, int na, const int* refsat, std::vector<double>& Q,
                                  std::vector<double>& a, std::vector<int>& sats, int& ld);
    static int s_raw_form_n1_vari(Updc* rec, SrifFilter* f, bool flag, const double* Qa, int na, const int* refsat,
                                  std::vector<double>& Q, std::vector<double>& a, std::vector<int>& sats, int& ld);
    static int s_raw_form_NL_vari(Updc* rec, SrifFilter* f, bool flag, const double* Qa, int na, const int* refsat,
                                  std::vector<double>& Q, std::vector<double>& a, std::vector<int>& sats, int& ld);
    static void s_raw_coninfs_wl(const char* kind, const Upd_ambconfig& sec, SrifFilter* f, Updc* rec,
                                 const int* fixval, const int* fixflag, const int* refsat);
    static void s_raw_coninfs_nl(SrifFilter* f, Updc* rec, const int* fixval, const int* fixflag, const int* refsat);
    static void s_raw_coninfs_NL(SrifFilter* f, Updc* rec, const int* fixval, const int* fixflag, const int* refsat);
    static void s_raw_update_record(const char* kind, SrifFilter* f, const double* a, const int* sats, int m,
                                    const int* fixval, const int* fixflag, const int* refsat);

    // Integer searches run since start (every ambslv_ call), for the
    // per-epoch cost figures.
    static std::atomic<long long> s_nsearch;
};

// Whether the satellite's ambiguity of the kind may take part: present in
// the state (each given slot, -1: not given), above the cut-off, fixed at
// the lower level (then the arc rule is skipped) or, unless the lower level
// is required, tracked for at least "minseccommon" seconds.
bool s_validamb_iar(const char* kind, SrifFilter* f, int isat, int f1, int f2, bool lower, const Upd_ambconfig& sec);
// The same test as the ionosphere-free resolution uses it: "wl" has no
// lower level there.
bool s_validamb_iar_if(const char* kind, SrifFilter* f, int isat, int f1, int f2, bool lower, const Upd_ambconfig& sec);

// Halves away from zero.
inline int amb_round(double v) { return static_cast<int>(v > 0.0 ? v + 0.5 : v - 0.5); }

namespace ambfix {

// Covariance block of the ambiguities (na x na, column-major) from the
// filter's square-root information; false when the normal matrix cannot be
// inverted.
bool amb_covariance(SrifFilter& f, std::vector<double>& Qa);
// The station's fixing-record map of a kind (created when missing).
std::map<std::string, double>& record_map(SrifFilter& f, const char* kind);
// Value of key in the station's map of the kind, 0 when missing.
double record_value(SrifFilter& f, const char* kind, const std::string& key);
// Whether the satellite is fixed (status above 1) at the kind.
bool record_fixed(SrifFilter& f, const char* kind, const std::string& sat);
// The combination record's value of a satellite (0 without such a record).
double comb_value(const Updc* rec, int isat);
// The record holds both codes of the section's pair for the satellite.
bool record_has(Updc* rec, const Upd_ambconfig& sec, int isat);
// The ambiguity parameter of (satellite, slot) of the filter's first
// station, or null.
SrifPamt* amb_param(SrifFilter& f, int isat, int slot);
// Marks the ambiguity parameters (current ones of their satellite and
// slot) that pass ok as candidates, all others not; in list order.
template <class Test>
std::vector<SrifPamt*> take_candidates(SrifFilter& f, const std::list<SrifPamt*>& pamts, Test ok) {
    std::vector<SrifPamt*> taken;
    for (SrifPamt* p : pamts) {
        p->candidate = 0;
        if (p->isys < 0 || p->isys >= MAXSYS || amb_param(f, p->isat, p->ifreq) != p || !ok(p)) continue;
        p->candidate = 1;
        taken.push_back(p);
    }
    return taken;
}
// The rows' start: empty outputs, ld = c, and a zero c x na difference
// matrix (column-major).
std::vector<double> start_rows(int c, int na, int& ld, std::vector<double>& a, std::vector<int>& sats);
// One pseudo-observation row: coefficients by state index and its value.
struct ConRow {
    std::vector<std::pair<int, double>> coef;
    double rhs = 0.0;
};
// Appends the rows below the triangle, triangularises and re-solves; fatal
// when they would not fit. soltype is set when rows were added.
void add_constraints(SrifFilter& f, const std::vector<ConRow>& rows, int soltype);
// Drops the reference rows of a c x c covariance (leading dimension c) and
// the float list; returns the remaining count.
int drop_references(std::vector<double>& Q, int c, std::vector<double>& a, std::vector<int>& sats, const int* refsat);
// System slot ("GRECBJS") of a configured satellite, -1 when none.
int sat_system(int isat);
// Start (fractional modified Julian day) of the latest of a satellite's
// ambiguity arcs in the given slots (-1: not used); 0 when none exists.
double arc_start(SrifFilter& f, int isat, int slot1, int slot2);
// Trace line of every integer fixed at the kind against its reference,
// with the arcs' starts: the same integer on the same arcs must come back
// at every later fix.
// slots gives the system's ambiguity slots of the kind (second -1: one).
void trace_fixes(SrifFilter& f, const char* kind, const int* fixval, const int* fixflag, const int* refsat,
                 const std::function<std::pair<int, int>(int sys)>& slots);

}  // namespace ambfix

}  // namespace felmar
