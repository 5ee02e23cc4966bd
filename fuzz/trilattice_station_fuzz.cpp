// Station file text into trilattice's line checks and reader: every line the
// checks accept is projected, so values they let through must project.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Del.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<felmar::PointPP> stations;
    for (std::string line; std::getline(in, line);) {
        if (felmar::BlankStationLine(line)) continue;
        if (!felmar::StationLineFault(line).empty()) return 0;
        stations.push_back(felmar::ParseStationLine(line));
    }
    if (stations.empty()) return 0;
    const int l0 = felmar::CentralMeridian(stations);
    felmar::DEL del;
    const double e2 = felmar::FirstEccentricitySquared();
    for (auto& s : stations) {
        del.bl2Gaussxy(felmar::kPi * s.B / 180, felmar::kPi * s.L / 180, s.X, s.Y, felmar::kPi * l0 / 180, e2,
                       felmar::kSemiMajor, 0);
        (void)felmar::nin(s.X / 100);
        (void)felmar::nin(s.Y / 100);
    }
    return 0;
}
