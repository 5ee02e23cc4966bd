// Melbourne-Wübbena wide-lane smoothing of one station and wide-lane kind,
// per satellite and continuous arc, with the fixing of the smoothed values
// close to an integer once the system's common fractional part is removed.
#pragma once

#include <map>
#include <string>

#include "Config/Station.h"
#include "Config/UpdAmbconfig.h"

namespace felmar {

// One satellite's arc record; the phase-delay smoother keeps the same type.
struct SrifSatAmbd {
    std::string m_kind;
    double m_coef[8] = {};     // phase slots 0-3, then code slots 0-3
    double m_ioncoef[8] = {};  // same layout; only non-zero matters
    int m_status = 0;          // 0 none, 1 smoothed, 2 fixed "ewl", 3 fixed "wl"
    int m_sat = -1;
    int m_sta = -1;            // station index (the wide-lane smoother's records)
    int m_count = 0;
    int m_smoothMode = 1;      // 1 weighted mean, 0 latest value
    int m_updated = 0;
    double m_value = 999.0;
    double m_sumWd = 0.0, m_sumW = 0.0, m_sumWdd = 0.0, m_ref = 0.0;
    double m_tStart = 0.0, m_tLast = 0.0;  // fractional modified Julian day
    double m_sumElev = 0.0;
    double m_epochValue = 999.0;
    double m_epochWeight = 0.0;
    double mean() const { return m_sumW > 0.0 ? m_sumWd / m_sumW + m_ref : 999.0; }
};

class UpdAdapter;

class HMWfilter {
public:
    // The run's phase-delay store the fix corrects with (set by the run
    // control); none: no corrections.
    static UpdAdapter* s_updAdapter;

    HMWfilter(const std::string& station, const std::string& kind, const Upd_ambconfig& config);

    void m_process(Station& st);
    void m_wl_resetAmbs(Station& st);
    void m_init_amb(SrifSatAmbd& rec, int isat);
    // Parses a combination text ("PIF(L1,L2)", "PL1:1.0", "LL2:-1.0", terms
    // joined by '_') into the 8 coefficients; a bad text is fatal.
    void m_wl_setcoef(int isat, const std::string& text, double* coef);
    void m_wl_azel(const Station& st);
    void m_wl_smamb(const Station& st, SrifSatAmbd& rec);
    bool m_wl_l1ionget(const Station& st, const SrifSatAmbd& rec, double* ion);
    void m_wl_ambiguity_fix();
    void m_wl_delete_ambs();
    void m_wl_smoothObs(const Station& st);
    void m_wl_output(const Station& st) { (void)st; }

    int m_mjd = 0;
    double m_sod = 0.0;
    std::string m_station;
    std::string m_kind;
    const Upd_ambconfig& m_config;
    double m_elev[160] = {};
    double m_azim[160] = {};
    double m_sysFrac[7] = {999.0, 999.0, 999.0, 999.0, 999.0, 999.0, 999.0};
    std::map<std::string, SrifSatAmbd> m_ambs;
};

// Nearest integer, halves away from zero.
double hmw_nint(double x);

}  // namespace felmar
