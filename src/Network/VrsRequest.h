// One virtual reference station: who asked, where, and the station serving it.
// With "-debug" every generated epoch goes to the request's daily RINEX file.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Config/Deploy.h"

namespace felmar {

class Rnxobs;
struct VrsObsPack;

class VrsRequest {
public:
    VrsRequest();

    // Appends the virtual epoch to the request's observation file.
    // true when the epoch went into the file (one with no observation does not)
    bool m_outputObservation(VrsObsPack* pack);

    int id = -1;
    int station_id = -1;
    double blh[3] = {0.0, 0.0, 0.0};
    double xyz[3] = {0.0, 0.0, 0.0};
    double distance = 9.0e9;
    std::string name;
    std::string master;
    int entry = 0;  // its place in the request file (1 the first)

    // The writer is shared by every copy of the request: the engine copies its
    // stations each epoch, and one writer per request keeps the file's
    // loss-of-lock marks right and is released exactly once.
    struct Writer {
        std::mutex lock;
        std::unique_ptr<Rnxobs> rnx;
        Writer();
        ~Writer();
    };
    std::shared_ptr<Writer> writer;

    // Lock times of the virtual station's phases: its master's own, but
    // restarted when the request gets another master or when a phase comes
    // back after an epoch without it (the generated phase may then differ by
    // an ambiguity). Shared by every copy of the request.
    struct Locks {
        std::mutex lock;
        std::string master;
        double since[MAXSAT][4] = {};  // seconds since 1970 (GPS time), 0 = none
        double last[MAXSAT][4] = {};
    };
    std::shared_ptr<Locks> locks;
    // Sets out's lock times at its epoch from those of the master's pack;
    // step is the generation interval (s).
    void m_lockTimes(VrsObsPack* out, const VrsObsPack* base, double step);
};

}  // namespace felmar
