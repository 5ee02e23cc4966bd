// The baseline filter with integer ambiguity resolution: after each float
// estimate the kinds switched on are fixed between satellites, without
// phase-delay corrections (the receivers' own delays cancel between them),
// and the float information is put back for the next epoch.
#pragma once

#include "GnssAlgo/Ambfix/SrifAmbfix_if.h"
#include "GnssAlgo/Ambfix/SrifAmbfix_raw.h"
#include "Network/Srifrtk.h"

namespace felmar {

class Srifrtk_iar : public Srifrtk, public SrifAmbfix_if, public SrifAmbfix_raw {
public:
    using Srifrtk::Srifrtk;
    ~Srifrtk_iar() override = default;

    void v_onFilterEstimate() override;
    void v_resolve_raw() override;
    void v_resolve_if() override;
};

}  // namespace felmar
