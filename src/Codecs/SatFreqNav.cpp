// Carrier frequency of a satellite's signal, GLONASS channels from the
// navigation store of the codecs.
#include "Codecs/CodecRecords.h"
#include "Config/Utils/SatCodes.h"

double sat2freq(int sat, uint8_t code, const nav_t* nav) {
    int prn = 0;
    const int sys = satsys(sat, &prn);
    if (sys == SYS_NONE) return 0.0;
    if (sys != SYS_GLO) return code2freq(sys, code, 0);
    if (!nav) return 0.0;
    for (int i = 0; nav->geph && i < nav->ng; i++) {
        if (nav->geph[i].sat == sat) return code2freq(SYS_GLO, code, nav->geph[i].channel);
    }
    // the channel table holds channel + 8; 0 or less means unknown
    if (prn < 1 || prn > NGEPH_RTCM || nav->glo_fcn[prn - 1] <= 0) return 0.0;
    return code2freq(SYS_GLO, code, nav->glo_fcn[prn - 1] - 8);
}
