// One station epoch on its way through the VRS pipeline: the observations as
// read, the model values of the base station and, for a virtual epoch, the
// names of the stations its atmosphere came from.
#pragma once

#include <cstdint>
#include <string>

#include "Config/Deploy.h"

namespace felmar {

struct VrsObsPack {
    VrsObsPack();

    std::string name;  // station name (any length: a cut name would match no station)
    int mjd = 0;
    double sod = 0.0;
    int iode[MAXSAT];
    double obs[MAXSAT][8];  // phases of slots 1-4 (cycles), codes of slots 1-4 (m); 0 = none
    char code[MAXSAT][8][4];
    double snr[MAXSAT][4];
    int slip[MAXSAT][4];  // a new ambiguity on the slot at this epoch (the input's QC or loss of lock)
    int half[MAXSAT][4];  // the phase may carry a half-cycle ambiguity
    double lock[MAXSAT][4];  // seconds the slot's phase has been continuous; 0 = restarted now
    double xyz[3] = {0.0, 0.0, 0.0};
    double elev[MAXSAT], azim[MAXSAT], range[MAXSAT];
    int frame_size = 0, frame_bytes = 0, frame_bits = 0;
    int station_id = 0;
    uint8_t frame[4096];
    std::string master, aux1, aux2;
    int sys_flags[MAXSYS];
    double distance = 1.0e7;
    double tropo[MAXSAT];
};

}  // namespace felmar
