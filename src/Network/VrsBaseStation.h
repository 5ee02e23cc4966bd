// One reference station of the VRS engine: its position, its per-system
// receiver clocks of the epoch, and the virtual stations it serves.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "Network/VrsRequest.h"

namespace felmar {

struct VrsObsPack;
struct VrsReplyPack;

class VrsBaseStation {
public:
    VrsBaseStation();

    // Satellite geometry, slant troposphere and receiver clocks of the epoch.
    void m_gnssModel(VrsObsPack* pack);
    // Generates the attached requests' epochs and hands on the replies.
    // both return the virtual epochs that went out (file or reply)
    int m_inputObs(VrsObsPack* pack);
    int m_process(VrsObsPack* pack, std::map<int, VrsRequest>& requests);
    // The lock times of the station's phases at the pack's epoch: an arc
    // restarts at a slip or loss of lock, and after a gap of more than one
    // and a half input steps.
    void m_trackLock(VrsObsPack* pack, double step);

    std::string name;
    std::list<VrsReplyPack*> replies;
    double xyz[3] = {0.0, 0.0, 0.0};
    double clock_bias[7] = {0, 0, 0, 0, 0, 0, 0};
    double blh[3] = {0.0, 0.0, 0.0};
    double rotation[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::map<int, VrsRequest> requests;
    int64_t last_epoch = -1;
    // Per satellite and slot: start of the phase's arc and the last epoch it
    // was there, seconds since 1970 (GPS time); 0 = none yet.
    double lock_since[MAXSAT][4] = {};
    double phase_seen[MAXSAT][4] = {};
    int live_state = 0;
    int tick_start = 0, tick_end = 0, tick_used = 0;
};

}  // namespace felmar
