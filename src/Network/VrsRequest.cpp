/*
 * Checks whether a requested position lies on the earth and within a station's reach, and keeps
 * the state a request carries from epoch to epoch. The checks give their reasons as text for
 * messages. The file writer and the lock-time table sit behind shared pointers, each with its own
 * mutex, so copies of a request work on the same state.
 */
#include "Network/VrsRequest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Config/Utils/Coordinates.h"
#include "Network/VrsGeometry.h"

#include "Network/VrsObsPack.h"
#include "Observations/Rnxobs.h"

namespace felmar {

// The height is set even when the result is false, so it can go into the message; non-finite
// coordinates leave it untouched.
bool vrs_on_earth(const double* xyz, double* height) {
    for (int k = 0; k < 3; k++)
        if (!std::isfinite(xyz[k])) return false;
    double p[3] = {xyz[0], xyz[1], xyz[2]}, blh[3];
    xyzblh(p, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, blh);
    if (height) *height = blh[2];
    return blh[2] >= kVrsLowestHeight && blh[2] <= kVrsHighestHeight;
}

std::string vrs_place_text(double height) {
    if (!std::isfinite(height)) return "the earth's centre";
    char b[64];
    std::snprintf(b, sizeof(b), "a height of %.0f m", height);
    return b;
}

std::string vrs_off_earth_text(double height) {
    char b[64];
    std::snprintf(b, sizeof(b), " is no place on the earth (%.0f to %.0f m)", kVrsLowestHeight, kVrsHighestHeight);
    return vrs_place_text(height) + b;
}

// An empty string means within reach, the limit itself included.
std::string vrs_out_of_reach(const char* which, const std::string& station, double d) {
    if (d <= kVrsServeReach) return "";
    char b[256];
    std::snprintf(b, sizeof(b), "its %s %s is %.0f km away, farther than a station serves (%.0f km)", which,
                  station.c_str(), d / 1000.0, kVrsServeReach / 1000.0);
    return b;
}

VrsRequest::VrsRequest() : writer(std::make_shared<Writer>()), locks(std::make_shared<Locks>()) {}

VrsRequest::Writer::Writer() = default;
VrsRequest::Writer::~Writer() = default;

bool VrsRequest::m_outputObservation(VrsObsPack* pack) {
    if (!writer) writer = std::make_shared<Writer>();
    std::lock_guard<std::mutex> lk(writer->lock);
    // The first epoch creates the writer, so later changes to name or xyz don't reach it.
    if (!writer->rnx) {
        writer->rnx = std::make_unique<Rnxobs>(name);
        for (int i = 0; i < 3; i++) writer->rnx->m_staXyz[i] = xyz[i];
    }
    Rnxobs& w = *writer->rnx;
    w.m_mjd = pack->mjd;
    w.m_sod = pack->sod;
    std::memcpy(w.m_obs, pack->obs, sizeof(w.m_obs));
    std::memcpy(w.m_obsLabel, pack->code, sizeof(w.m_obsLabel));
    std::memcpy(w.m_snr, pack->snr, sizeof(w.m_snr));
    std::memcpy(w.m_slipFlag, pack->slip, sizeof(w.m_slipFlag));
    std::memset(w.m_dop, 0, sizeof(w.m_dop));  // virtual epochs carry no Doppler
    // The writer's epoch count tells whether this epoch was written.
    const long before = w.m_outEpochs;
    w.v_outFileObs(pack->mjd, pack->sod);
    return w.m_outEpochs > before;
}

void VrsRequest::m_lockTimes(VrsObsPack* out, const VrsObsPack* base, double step) {
    if (!locks) locks = std::make_shared<Locks>();
    std::lock_guard<std::mutex> lk(locks->lock);
    const double t = (out->mjd - 40587) * 86400.0 + out->sod;
    const bool moved = locks->master != base->name;
    locks->master = base->name;
    // With a step of 1 s the gap is 1.5 s: consecutive epochs pass, one missed epoch (2 s)
    // restarts the arc.
    const double gap = 1.5 * std::max(step, 1e-3);
    for (int i = 0; i < MAXSAT; i++)
        for (int k = 0; k < 4; k++) {
            double& since = locks->since[i][k];
            double& last = locks->last[i][k];
            // since and last stay as they are, so the gap shows when the signal returns.
            if (out->obs[i][k] == 0.0) {
                out->lock[i][k] = 0.0;
                continue;
            }
            if (moved || since == 0.0 || out->slip[i][k] || t - last > gap) {
                since = t;
                out->slip[i][k] = 1;
            }
            last = std::max(last, t);
            // A master's lock of 500 s on an arc begun 3 s ago gives 3 s; an epoch older than the
            // arc's start gives 0.
            out->lock[i][k] = std::max(0.0, std::min(base->lock[i][k], t - since));
        }
}

}  // namespace felmar
