/*
 * Picks an ephemeris issue number by system letter: the transmitted one, or a slot counted from
 * the time.
 */
#include "Config/Utils/EphAode.h"

#include <cmath>

#include "Config/Utils/Taiutc.h"

namespace felmar {

namespace {
int round_away(double q) { return static_cast<int>(q > 0 ? q + 0.5 : q - 0.5); }
}  // namespace

int genAode(char sys, int mjd, double sod, double toe, int iode, GPSEPH* /*eph*/) {
    switch (sys) {
        case 'G':
        case 'E':
        case 'J':
            return iode;
        case 'C':
            // A toe of 7200 s is slot 4 and returns 5.
            return round_away(std::fmod(toe, 86400.0) / 1800.0) + 1;
        case 'R': {
            int leap = Taiutc::s_getInstance()->m_getTaiutc(mjd);
            // With a leap value of 37, sod 918 becomes 900; three hours more make 11700 s, quarter
            // 13.
            double x = 19.0 - leap + sod;
            x -= std::trunc(x / 86400.0) * 86400.0;
            if (x < 0) x += 86400.0;
            return round_away(std::fmod(x + 10800.0, 86400.0) / 900.0);
        }
        default:
            return -1;
    }
}

}  // namespace felmar
