// A feeder of orbit and clock sources: reads daily files or streams and pushes
// every record into every registered adapter. It never owns the adapters.
#pragma once

#include <string>
#include <vector>

#include "Orbits/OrbitClkAdapter.h"

namespace felmar {

class OrbitClkReader {
public:
    OrbitClkReader() = default;
    OrbitClkReader(const OrbitClkReader&) = delete;
    OrbitClkReader& operator=(const OrbitClkReader&) = delete;
    virtual ~OrbitClkReader() = default;

    virtual void v_addOrbclkAdapter(OrbitClkAdapter* adapter) {
        if (adapter) m_orbclkAdapters.push_back(adapter);
    }
    virtual bool v_isOpen() { return false; }
    // Day text: modified Julian day, ':', seconds of day.
    virtual void v_openRnxEph(std::string) {}
    virtual void v_closeRnxEph() {}

    std::vector<OrbitClkAdapter*> m_orbclkAdapters;
};

}  // namespace felmar
