// Precise orbit and clock samples as the file readers hand them to the
// precise adapters.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace felmar {

// One precise orbit sample: epoch as written in the file, taken as GPS time.
struct SatPos {
    int32_t m_gpsweek = 0;
    double m_gpssow = 0.0;
    double m_pos[3] = {0.0, 0.0, 0.0};  // earth-fixed, m
};

// One set of per-satellite position series.
struct SatPos_T {
    double m_interval = 0.0;  // s; the gap test of the interpolation is built on it
    std::map<std::string, double> m_satval;
    std::map<std::string, std::vector<SatPos>> m_satpos;  // chronological per satellite
};

// One precise clock sample.
struct SatClk {
    int32_t m_gpsweek = 0;
    double m_gpssow = 0.0;
    double m_clkpoly[3] = {0.0, 0.0, 0.0};  // offset (s), drift (s/s), drift rate (s/s^2)
};

using SatClkSeries = std::map<std::string, std::vector<SatClk>>;

}  // namespace felmar
