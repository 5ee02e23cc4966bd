// The remainder of x / y as std::fmod gives it (both are exact), in a few
// instructions: the C library's loops over the bits of the quotient, which
// for the phase arguments of the tide and rotation models (hundreds of
// thousands of radians) is most of their cost.
#pragma once

#include <cmath>

namespace felmar {

inline double fmod_exact(double x, double y) {
    const double a = std::fabs(x);
    // not-a-number, infinities, y <= 0 and quotients past 2^52: the library's
    if (!(y > 0.0) || !(a < 0x1p52 * y)) return std::fmod(x, y);
    if (a < y) return x;
    // a / y is within 1 of the integer quotient q, and a - q y is a double
    double q = std::trunc(a / y);
    double r = std::fma(-q, y, a);
    if (r < 0.0) {
        q -= 1.0;
        r = std::fma(-q, y, a);
    } else if (r >= y) {
        q += 1.0;
        r = std::fma(-q, y, a);
    }
    return std::copysign(r, x);
}

}  // namespace felmar
