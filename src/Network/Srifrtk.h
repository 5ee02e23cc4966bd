// The filter of one baseline: the rover's observations differenced against
// the base by the baseline model, a zenith troposphere for each of the two
// receivers, and a check of reported slips against the common change of
// all satellites' phase since the last epochs.
#pragma once

#include <vector>

#include "GnssAlgo/Model.h"
#include "GnssAlgo/SrifFilter.h"

namespace felmar {

class Srifrtk : public SrifFilter, public ObsPrioriDetector {
public:
    // stations: the rover first, the base second.
    Srifrtk(const std::vector<Station>& stations, double intv);
    ~Srifrtk() override = default;

    // The slip check, for a rover of fixed ('F') or static ('S') position.
    void v_onDataQC() override;
    void v_onSetAmat() override;
    // Slips of either receiver start the rover's between-receiver arc; the
    // rover's flags of the used frequencies are left 0 or 1.
    void v_reset_slip(EventArgs args) override;
    void v_resetSrif();

    // Clears the rover's slip flags whose phase moved with all others.
    void m_rchk_slip();

    // Flags cleared and kept by the slip check since the start, and the
    // epochs whose phases all jumped against the code (their flags kept).
    long m_nrecovered = 0;
    long m_nremained = 0;
    long m_njumps = 0;
};

}  // namespace felmar
