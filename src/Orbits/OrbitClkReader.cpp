#include "Orbits/OrbitClkReader.h"

#include <cstdio>
#include <cstdlib>

namespace felmar {

void OrbitClkReader::v_setOrbclkAdapter(OrbitClkAdapter* adapter) {
    if (!adapter) return;
    m_orbclkAdapters.assign(1, adapter);
}

void OrbitClkReader::v_addOrbclkAdapter(OrbitClkAdapter* adapter) {
    if (adapter) m_orbclkAdapters.push_back(adapter);
}

void OrbitClkReader::v_setOrbclkAdapter(std::vector<OrbitClkAdapter*> adapters) {
    m_orbclkAdapters = std::move(adapters);
}

void OrbitClkReader::v_resetOrbclkAdapter() { m_orbclkAdapters.clear(); }

bool OrbitClkReader::v_isOpen() {
    std::printf("***(ERROR):Base Class is not implement!\n");
    std::fflush(stdout);
    return false;
}

void OrbitClkReader::v_openRnxEph(std::string) {
    std::printf("***(ERROR):Base Class is not implement!\n");
    std::fflush(stdout);
}

void OrbitClkReader::v_closeRnxEph() {}

std::string OrbitClkReader::v_endsBefore(int, double) const { return std::string(); }

void split_daytime(const std::string& daytime, int& mjd, double& sod) {
    mjd = std::atoi(daytime.c_str());
    sod = 0.0;
    size_t c = daytime.find(':');
    if (c != std::string::npos) sod = std::atof(daytime.c_str() + c + 1);
}

}  // namespace felmar
