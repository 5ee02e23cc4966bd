// The undifferenced filter with integer ambiguity resolution: after the
// float estimate of each epoch it fixes what it can and leaves the fixed
// solution in the estimates for the epoch's outputs. The information array
// it carries on is the float one; fixes never become lasting constraints.
#pragma once

#include "GnssAlgo/Ambfix/SrifAmbfix_if.h"
#include "GnssAlgo/Ambfix/SrifAmbfix_raw.h"
#include "GnssAlgo/SrifFilter.h"

namespace felmar {

class UpdAdapter;
class Updc;

class SrifFilter_iar : public SrifFilter, public SrifAmbfix_if, public SrifAmbfix_raw {
public:
    using SrifFilter::SrifFilter;
    ~SrifFilter_iar() override = default;

    void v_onFilterEstimate() override;
    void v_resolve_raw() override;
    void v_resolve_if() override;

    // The run's phase-delay store (not owned); without it every step runs
    // without a correction record.
    UpdAdapter* m_updstore = nullptr;

private:
    // The correction record of a kind ("ewl", "wl", "n1"), or null.
    Updc* m_makeRecord(const char* kind);
};

}  // namespace felmar
