// The square-root information filter every estimator derives from: its
// parameter tables, the information array with the design matrix, and the
// fixed sequence of per-epoch hooks the epoch loop drives.
//
// State order: positions, satellite clocks, receiver clocks, troposphere,
// further-frequency code biases, station code biases (np fixed), slant
// ionosphere (ni), ambiguities (nc). m_infs is column-major with leading
// dimension nmtxY: R in the first imtx rows, z in column imtx, observation
// rows stacked below and removed by Householder triangularisation.
//
// A station copy's observation list of the epoch: obs_count entries, the
// O-C values in obs_values (m), their weights in obs_aux (1/m) and per entry
// three ints in obs_index: satellite index, frequency slot, kind (1 code,
// 2 phase, 3 the code that accompanies a three-frequency phase, 4 the
// three-frequency phase). Per satellite the models leave the range partials
// in los and the wet mapping function in trop[1]; azel[1] is the elevation.
// The list's arrays belong to the station's model (one per station, made
// and deleted by the filter) and hold two entries per satellite and slot.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Config/Station.h"
#include "Config/Utils/CallBackCenter.h"
#include "Config/Utils/SmoothAdapter.h"
#include "GnssAlgo/HMWfilter.h"
#include "GnssAlgo/SrifPamt.h"
#include "Observations/Rnxobs.h"

namespace felmar {

class OrbitClkAdapter;

// A station position that a receiver on the ground can have (m, earth-fixed).
bool prior_on_ground(const double xyz[3]);

class SrifFilter : public Callable {
public:
    SrifFilter(const std::vector<Station>& stations, double intv);
    virtual ~SrifFilter();
    SrifFilter(const SrifFilter&) = delete;
    SrifFilter& operator=(const SrifFilter&) = delete;

    virtual bool v_isInit() { return m_isInit; }
    virtual void v_setobs(std::map<std::string, Rnxobs*>& obs);
    virtual void v_onDataQC() {}
    // Periodic re-initialisation ("INST") and the wide-lane filters whose
    // fixes go to m_ambfix.
    virtual void v_onPrepare();
    virtual void v_onFinish();
    virtual void v_onFilterInit();
    virtual void v_onFilterEstimate();
    // Runs every station's model, drops stations with too few satellites and
    // forms the combinations.
    virtual void v_onObsUpdate();
    virtual void v_onTimeUpdate();
    // Removes ambiguities replaced or unobserved for more than 900 s, and
    // slant ionosphere parameters left without an ambiguity.
    virtual void v_onDelAmbt();
    // Creates the parameters of new arcs and inserts their columns.
    virtual void v_onAddAmbt();
    virtual void v_onAddObsMatrix();
    // Re-opens the daily files at a new day of year, then m_output.
    virtual void v_onOutput();
    // The wide-lane comparison lines of raw-observation filters.
    virtual void v_onEpochFinish();
    virtual void v_onSmooth() {}
    virtual void v_onTerminate() {}
    virtual void v_onSetAmat();
    // Slip event of a station: key satellite, '_', observation code; value
    // the station name. Raises the slip flags; other keys are ignored.
    virtual void v_reset_slip(EventArgs args);
    virtual void v_resolve_raw() {}
    virtual void v_resolve_if() {}

    // State index of the block's first matching parameter, -1 when none.
    int i_ip(int ista);
    // The formal 3D error (m) of station ista's position from the
    // information array: the root of the trace of its covariance; infinite
    // when the array cannot give one, -1 when the station has no position.
    double m_positionSigma(int ista);
    int i_is(int isat);
    int i_ic(int ista, int isys);
    int i_it(int ista);
    int i_id(int ista, int ifreq);
    int i_id2(int ista);

    void m_initf(SrifPamt* p, double xini, double sigma, int ind, int ista, int isys, int isat, int ifreq);
    void m_srif_reset();
    // Solves R x = z and applies x to every parameter; m_infs is unchanged.
    void m_solve_update();
    // Unweighted post-fit residuals of the stacked rows.
    void m_get_resi();
    // Dilution of precision of every station with position parameters; 0
    // when fewer than four usable satellites leave the geometry singular.
    void m_get_dop();
    // Linearisation values taken from outside the filter, span times.
    void m_xini_update();

    // Removes the n ionosphere or ambiguity parameters p[0..n-1] with the
    // ascending state indices d[] (m[d[i]] = 1, every other of the imtx
    // entries 0) by integrating them out of the information array; the
    // records are destroyed. The caller re-triangularises.
    void m_delpm(SrifPamt** p, int* d, int* m, int n);

    // The records of the epoch to every named and open channel.
    void m_output();

    // DIA outlier and slip detection on the phase residuals of the epoch.
    void m_onDia();
    void m_onDia_batch();
    void m_onDia_batch_rescheck();
    double m_sortRes(int n, double* values, int* order, int* rows, int* marked);
    void m_onDiaGenSen(int row, int k, double coef, double weight);
    void m_onDiaGenSen(int row, int k, double value);
    void m_onDiaUpInfs(int k, int* rows);
    double psig(int n, int* cols, int skip);

    // Replaces every station's observation list by the combinations of
    // "obscomb" and turns the slip flags into new-arc flags.
    int m_formcomb_obs();
    // Three-frequency phase combination of satellite isat, its extra-wide-lane
    // ambiguity removed; *weight receives the combination's weight.
    double m_form_AFIF(Station& st, int isat, double* weight);
    // Per system with more than two used frequencies: the coefficients that
    // keep the geometry, remove the first-order ionosphere and zero the
    // wavelength-weighted sum.
    std::map<char, std::vector<double>> m_get_AFIF_ccf();

    // Element (r, c) of the information array and of the design matrix.
    double& infs(int r, int c) { return m_infs[m_iptx[c] + r]; }
    double& hk(int r, int c) { return m_hk[m_iphk[c] + r]; }

    int nip = 0, nis = 0, nic = 0, nit = 0, nid = 0, nid2 = 0;
    int np = 0, ni = 0, npi = 0, nc = 0, imtx = 0;
    double (*m_arow)[20][2] = nullptr;
    int* m_narow = nullptr;
    double m_dt = 0.0;
    double m_tlast = -1.0;
    long long m_tinst = -1;
    bool m_isInit = false;
    double* m_infs = nullptr;
    double* m_hk = nullptr;
    double* m_resi = nullptr;
    double* m_resiw = nullptr;
    double* m_sqw = nullptr;
    int* m_iptx = nullptr;
    int* m_iphk = nullptr;
    int m_mjd = 0;
    double m_sod = 0.0;
    double m_interval = 0.0;
    double m_sig0 = 0.0;
    int nobs = 0;
    int (*m_obsidx)[4] = nullptr;
    SmoothAdapter m_sig0smooth;
    double m_sig0mean = 0.0;
    int m_nrowHk = 0;
    int nmtxX = 0;
    int nmtxY = 0;
    int m_soltype = 0;
    double m_ratio_n1 = 0.0, m_ratio_wl = 0.0, m_ratio_ewl = 0.0;
    int m_nfixed = 0;
    // Ambiguities a network estimator's fixing pass looked at (beside m_nfixed).
    int m_ncand = 0;
    // The epoch's last integer search: its candidates and how many of them
    // were fixed. Over the run: epochs with candidates, with all of them
    // fixed (the whole set passed the ratio test), with only a part fixed,
    // and the summed share fixed.
    int m_searchCand = 0, m_searchFixed = 0;
    long m_arEpochs = 0, m_fullFixed = 0, m_partFixed = 0;
    double m_fixShare = 0.0;
    int m_diaLimit = 1;
    // Running level of the phase w-tests DIA has seen (0: none yet).
    double m_diaNoise = 0.0;
    // Measurements refused for a residual beyond any physical size, and the
    // epochs that had an estimate.
    long m_nrefused = 0;
    long m_nsolved = 0;
    // Per station: the epochs whose estimate took its observations.
    std::vector<long> m_staSolved;
    // Per station, what became of its observations at the last epoch.
    // FewBeforeCheck: too few satellites modelled while the a-priori position
    // was not yet checked (modelled at that position, or not at all)
    enum class EpochFate { None, Estimated, FewSatellites, FewBeforeCheck, Refused };
    std::vector<EpochFate> m_staFate;
    // Per station: its a-priori position was checked against a code solution.
    std::vector<char> m_priorChecked;
    // a prior replaced, not yet handed to the station's input (whose data
    // check takes elevations from it)
    std::vector<char> m_priorMoved;
    // a prior replaced by the code solution at some epoch of the run
    std::vector<char> m_priorReplaced;
    // At a station's first epochs: its a-priori position against a code
    // solution of the epoch; one farther off than the ranges' noise is
    // replaced (said; the filter restarts when epochs were estimated), a
    // fixed one ends the run with status 1.
    void m_checkPrior(int s);
    std::vector<SrifPamt> m_pamts;
    std::list<SrifPamt*> m_ionpamts;
    std::list<SrifPamt*> m_ambpamts;
    std::vector<Station> m_stations;
    SrifPamt** m_pamtslot = nullptr;
    // Orbit and clock sources, in the run's configured order (not owned).
    std::vector<OrbitClkAdapter*> m_orbAdapters;
    std::vector<OrbitClkAdapter*> m_clkAdapters;
    std::map<std::string, std::map<std::string, std::map<std::string, double>>> m_ambfix;
    std::vector<std::vector<int>> m_slipsets;
    std::map<char, std::vector<double>> m_afifccf;
    // Wide-lane filters by kind ("ewl", "wl") and station name.
    std::map<std::string, std::map<std::string, std::unique_ptr<HMWfilter>>> m_hmw;

protected:
    // Releases the per-epoch arrays.
    void m_freeEpochArrays();
    // The linearisation values in state order into x0 and, when any station
    // has observations, fresh per-observation arrays for all their rows;
    // false when there are none (the arrays are then left as they were).
    bool m_startRows(std::vector<double>& x0);
    // One entry (state index e, coefficient) of design row r, the row's
    // count in ne; with v the O-C also loses coefficient x the linearisation
    // value x0[e]. Indices below 0 and entries beyond 20 are left out.
    void m_rowEntry(int r, int& ne, int e, double coef, double* v, const std::vector<double>& x0);
    // The coefficient of an ambiguity of system h in a phase row: kind 2 in
    // cycles of frequency f (raw) or metres, kind 4 the wide lane of the
    // three-frequency combination (f1 the system's first frequency).
    double m_ambCoef(int h, int kind, double f, double f1) const;
    // Makes room for n stacked observation rows; a message and status 1 when
    // the arrays cannot hold them.
    void m_checkRows(int n, const char* func);
    // Refuses the rows whose residual is beyond any physical size; true when
    // any were taken out (the update is then to be redone).
    bool m_refuseGross();
};

}  // namespace felmar
