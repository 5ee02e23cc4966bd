// Network estimation of satellite phase delays (mode extnl). The estimator
// observes nothing itself: it runs one float filter per usable station and,
// at every output epoch, collects their ambiguities kind by kind, solves one
// phase delay per satellite, stores it, fixes the station ambiguities
// against it (holding the wide lanes for the rest of the epoch) and writes
// the daily product and the residual histograms.
//
// The two variants differ in where the ambiguities come from:
// Upd_network_if reads ionosphere-free (slot 0, metres) and, with "AFIF",
// wide-lane (slot 1, cycles) parameters; Upd_network_raw reads one
// ambiguity per used frequency (slot k, cycles).
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GnssAlgo/SrifFilter.h"
#include "Models/UpdAdapter.h"

namespace felmar {

class Upd_network : public SrifFilter {
public:
    // Receives each station filter as it is built; the receiver owns it.
    // Without one the estimator owns its station filters.
    using Adopt = std::function<void(SrifFilter*)>;

    Upd_network(const std::vector<Station>& stations, double intv);
    ~Upd_network() override;

    void v_onFilterInit() override { m_isInit = true; }
    void v_onEpochFinish() override { m_process(); }
    // A post-processing run that determined no phase delay at all ends with
    // a message and status 1: its product file is empty.
    void v_onTerminate() override;

    // One output epoch: collect, solve, store, fix and constrain per kind,
    // restore the station filters, write the product.
    void m_process();

    // Fixes the kind's station ambiguities against the stored phase delays
    // (and holds the wide lanes); prints the fixing-rate line.
    virtual void m_constraint_add(const std::string& kind) = 0;
    // One pseudo-observation per fixed ambiguity of the kind.
    virtual void m_constraint_infs(const std::string& kind, SrifFilter* sf) = 0;

    // The daily product lines of one output epoch.
    void m_output(std::map<std::string, Upd_comb>& results);
    // Rewrites the residual histogram files.
    void m_epoch_output_res(const int (&hist)[3][7][100]);
    // The product record of a solution at the estimator's epoch.
    Upd_comb m_upd2comb(const Upd_sat& sol, Upd_comb unused = Upd_comb());
    // Position of text in the list, -1 when absent.
    static int m_index_list(const std::list<std::string>& list, const std::string& text);

    std::list<SrifFilter*> station_filters;
    std::list<std::string> kinds;
    Upd_comb work_combs[2];
    int res_hist[3][7][100];
    // The run's phase-delay store (not owned); the estimator's own one
    // until the engine sets it.
    UpdAdapter* m_updstore = nullptr;

protected:
    // Construction steps 3 to 6 (the variant fills kinds first).
    void m_initUpdInnerFilter(const Adopt& adopt);
    // The fixing-off collection of a kind that feeds the solution.
    virtual void m_collect_for_solution(const std::string& kind, const std::list<std::string>& names,
                                        UpdAmbMap& coll, SrifFilter* sf) = 0;

    // One satellite ready to be fixed: its datum value (ambiguity minus the
    // product) and weight.
    struct Candidate {
        int isat = 0;
        double d = 0.0;
        double w = 1.0;
        double upd = 0.0;
    };
    // How a collection fixes: the ambiguity table kind it writes, the
    // threshold on the fractional residual, the level it writes, whether it
    // writes "_full", and its histogram block.
    struct FixRule {
        std::string kind;
        double threshold = 0.0;
        double level = 0.0;
        bool full = false;
        int block = 0;
    };
    // Forms the record of one satellite of system slot s; false to skip it.
    using Former = std::function<bool(int isat, int s, Upd_ambep& rec)>;
    // The collection skeleton shared by every kind: counters and the kind's
    // table reset, records per used system and satellite, and with fix the
    // candidates against the stored product and the fixing pass per system.
    // pair_needed: a system whose pair in *pairs is not configured is skipped.
    void m_collect(const std::list<std::string>& names, UpdAmbMap& coll, SrifFilter* sf, bool fix,
                   const FixRule& rule, const Upd_ambconfig* pairs, const Former& form);
    void m_fixing_pass(SrifFilter* sf, const FixRule& rule, int s, const std::vector<Candidate>& cands);
    // Runs collect over every station filter with fixing on, sums the
    // counters and prints the rate line.
    void m_rate(const char* label, int line, const std::function<void(SrifFilter*)>& per_filter);
    // The pseudo-observations of m_constraint_infs: for each satellite the
    // table holds at a level of at least threshold, terms gives the
    // constrained parameters (state index, coefficient) and the current
    // linearised value x0 of their combination; false skips the satellite.
    using Terms = std::function<bool(int isat, std::vector<std::pair<int, double>>& coef, double& x0)>;
    void m_hold(SrifFilter* sf, const std::string& kind, double threshold, const Terms& terms);
    // The level the station filter's table of kind holds for a satellite
    // name; false when the name is not in it.
    static bool m_fixedLevel(SrifFilter* sf, const std::string& kind, const std::string& sat, double& level,
                             double& value);
    // The estimator's station names in station order.
    std::list<std::string> m_names() const;
    // The block of the kind in res_hist: its position in kinds.
    int m_block(const std::string& kind) const;

    // The information array of each station filter: n(n+1) numbers.
    std::vector<std::vector<double>> m_saveInfs() const;
    void m_restoreInfs(const std::vector<std::vector<double>>& saved);
    // Collects, solves, stores and fixes one kind; results gets its record.
    void m_solveKind(const std::string& kind, std::map<std::string, Upd_comb>& results,
                     const std::function<void(const std::list<std::string>&, UpdAmbMap&, SrifFilter*)>& collect,
                     const Upd_comb* published);

    // Product lines written since the start.
    long m_lines = 0;

private:
    std::unique_ptr<UpdAdapter> m_ownstore;
    std::vector<std::unique_ptr<SrifFilter>> m_owned;
};

// Mean elevation (radians) and span (seconds) of an ambiguity parameter.
double upd_mean_elevation(const SrifPamt* p);
double upd_span_seconds(const SrifPamt* p);
// A record's value, elevation and span from one parameter.
void upd_record_of(const SrifPamt* p, Upd_ambep& rec);
// The common span of two parameters.
void upd_common_span(const SrifPamt* a, const SrifPamt* b, Upd_ambep& rec);

}  // namespace felmar
