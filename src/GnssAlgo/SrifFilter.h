// The base of every estimator: one epoch runs through the fixed sequence of
// virtual hooks driven by the epoch loop.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Config/Station.h"
#include "Config/Utils/CallBackCenter.h"
#include "Observations/Rnxobs.h"

namespace felmar {

class OrbitClkAdapter;

class SrifFilter : public Callable {
public:
    SrifFilter(const std::vector<Station>& stations, double intv) : Callable(this), m_stations(stations), m_intv(intv) {
        for (const auto& s : m_stations)
            m_register(s.name + "_SLIP", [this](EventArgs a) { v_reset_slip(a); });
    }
    virtual ~SrifFilter() = default;

    virtual bool v_isInit() { return m_init; }
    virtual void v_setobs(std::map<std::string, Rnxobs*>&) {}
    virtual void v_onDataQC() {}
    virtual void v_onPrepare() {}
    virtual void v_onFinish() {}
    virtual void v_onFilterInit() { m_init = true; }
    virtual void v_onFilterEstimate() {}
    virtual void v_onObsUpdate() {}
    virtual void v_onTimeUpdate() {}
    virtual void v_onDelAmbt() {}
    virtual void v_onAddAmbt() {}
    virtual void v_onAddObsMatrix() {}
    virtual void v_onOutput() {}
    virtual void v_onEpochFinish() {}
    virtual void v_onSmooth() {}
    virtual void v_onTerminate() {}
    virtual void v_reset_slip(EventArgs) {}

    std::vector<Station> m_stations;
    double m_intv;
    bool m_init = false;
    // Orbit and clock sources, in the run's configured order (not owned).
    std::vector<OrbitClkAdapter*> m_orbAdapters;
    std::vector<OrbitClkAdapter*> m_clkAdapters;
};

}  // namespace felmar
