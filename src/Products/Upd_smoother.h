// Wide-lane smoothing of the Melbourne-Wuebbena type over every continuous
// arc of every station, satellite and smoothing set-up; each finished arc
// that qualifies becomes one line of its set-up's ambiguity file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Config/Station.h"
#include "Config/UpdAmbconfig.h"
#include "GnssAlgo/HMWfilter.h"

namespace felmar {

class Rnxobs;

// The smoothing records of one station: per configured satellite index, one
// record per set-up tag. Fields of SrifSatAmbd as used here: m_kind the tag,
// m_coef / m_ioncoef the combination coefficients, m_status the valid flag,
// m_count the counted epochs, m_sumWd / m_sumW the weighted sums, m_tStart /
// m_tLast the arc span, m_sumElev the elevation sum.
struct SrifAmbDesc {
    std::map<std::string, SrifSatAmbd> sats[MAXSAT_STA];
};

class HMW_smoother {
public:
    HMW_smoother() = default;
    explicit HMW_smoother(const std::vector<Station>& stations);

    void m_setUpdCommand(const std::map<std::string, Upd_ambconfig>& setups);
    // A malformed combination text, or one whose phase part sums to no
    // frequency, ends the run here, before any epoch.
    void m_setupUpdAmbs();
    void m_process(std::map<std::string, Rnxobs*>& inputs);
    // Writes every arc still valid: stations by name, satellites, tags.
    void m_upd_finalize();

    void m_upd_input(std::map<std::string, Rnxobs*>& inputs);
    void m_upd_resetamb();
    void m_upd_smooth();
    void m_upd_azel(Station& st);
    void m_upd_smamb(const Station& st, SrifSatAmbd& rec);
    bool m_upd_l1ionget(const Station& st, const SrifSatAmbd& rec, double& ion);
    void m_upd_setcoef(int isat, const std::string& text, double* coef);
    void m_upd_output(const SrifSatAmbd& rec);
    void m_upd_ep_finalize();

    // Arc lines written in this run.
    long m_written = 0;

    int m_mjd = 0;
    double m_sod = 0.0;
    std::map<std::string, Upd_ambconfig> m_setups;
    std::map<std::string, SrifAmbDesc> m_records;
    std::vector<Station> m_stations;

private:
    const Upd_ambconfig& setup_of(const std::string& tag) const;
    void restart(SrifSatAmbd& rec) const;
    std::map<std::string, bool> m_opened;  // ambiguity files opened in this run
};

}  // namespace felmar
