// What a satellite's signal bias read from a product can be: the one bound of
// the bias readers (SINEX-BIAS DSBs, the daily DCB files, the daily bias,
// fractional-cycle and wide-lane files), beside them. Chosen from the spread
// of real products with room, tight enough that a value four times that of
// the satellites beside it is refused:
//   code OSBs of a day (ns): GPS -22 to 21, GLONASS -10 to 16, Galileo -25
//   to 11, QZSS -7 to 5, BDS -149 to 124;
//   phase OSBs (ns): GPS -2.4 to 2.0, Galileo -3.4 to 1.9, BDS -7.3 to 2.2.
// A DSB is a difference of code OSBs of one satellite; the real ones stay
// inside the code range.
#pragma once

#include "Config/Utils/NumberText.h"

namespace felmar::bias_range {

struct Range {
    double lo, hi;
    bool holds(double x) const { return numtext::within(x, lo, hi); }
};

// A code bias (OSB or DSB) of a satellite of the system, in ns.
inline Range code_ns(char sys) {
    switch (sys) {
        case 'C': return {-200.0, 200.0};
        case 'E': return {-40.0, 40.0};
        default: return {-30.0, 30.0};
    }
}

// A phase bias (OSB, or the daily file's phase delay) of the system, in ns.
inline Range phase_ns(char sys) {
    switch (sys) {
        case 'C':
        case 'R': return {-10.0, 10.0};
        case 'E': return {-5.0, 5.0};
        default: return {-4.0, 4.0};
    }
}

// A fractional-cycle bias (the wide-lane, extra-wide-lane or narrow-lane
// fraction), in cycles: estimated within half a cycle.
inline constexpr Range kFractionCycles{-1.0, 1.0};

}  // namespace felmar::bias_range
