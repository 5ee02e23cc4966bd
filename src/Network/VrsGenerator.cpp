// The master station's observations moved to the virtual position: geometry,
// relativistic path delay and the interpolated atmosphere of that position.
#include "Network/VrsGenerator.h"

#include <cmath>
#include <cstring>

#include "Config/ObsSelect.h"
#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/MjdTime.h"
#include "Network/VrsBaseStation.h"
#include "Network/VrsEngine.h"
#include "Network/VrsGeometry.h"
#include "Network/VrsObsPack.h"
#include "Network/VrsRequest.h"

namespace felmar {

namespace {
constexpr double kDeg = 0.017453292519943295;
}

// Returns a new pack that the caller owns, made in one of two ways. In real time a request nearer
// than m_minDistance gets a copy of the master's epoch: with the limit at 2000 m, a request at
// 1500 m is copied and one at exactly 2000 m is generated. In post-processing an epoch is never
// copied.
VrsObsPack* VrsGenerator::s_genVirtualObs(VrsEngine* engine, VrsBaseStation* station, VrsObsPack* pack,
                                          VrsRequest* request) {
    const Deploy& d = settings();
    if (!d.sw_post && request->distance < engine->m_minDistance()) {
        VrsObsPack* out = new VrsObsPack();
        out->name = request->name;
        out->mjd = pack->mjd;
        out->sod = pack->sod;
        std::memcpy(out->obs, pack->obs, sizeof(out->obs));
        std::memcpy(out->code, pack->code, sizeof(out->code));
        std::memcpy(out->snr, pack->snr, sizeof(out->snr));
        std::memcpy(out->slip, pack->slip, sizeof(out->slip));
        std::memcpy(out->half, pack->half, sizeof(out->half));
        // The copied observations are not moved, so they must go out with the master's coordinates
        // and not the requested ones.
        for (int k = 0; k < 3; k++) out->xyz[k] = pack->xyz[k];
        out->station_id = request->station_id;
        out->distance = request->distance;
        out->master = pack->name;
        for (int& f : out->sys_flags) f = 1;
        request->m_lockTimes(out, pack, d.interval);
        return out;
    }
    VrsIntAtom atm;
    if (!s_genDDAtom_linear(pack->mjd, pack->sod, engine, pack, request, atm)) {
        // A failed interpolation still yields an epoch. The reset drops whatever the failed call
        // left in atm, and the non-zero flag 2 lets the satellites through the flag test of
        // s_genObservation_raw, while their systems end with sys_flags 0.
        atm = VrsIntAtom();
        for (int i = 0; i < d.nprn && i < MAXSAT; i++) atm.flag[i] = 2;
    }
    return s_genObservation_raw(engine, station, pack, request, &atm);
}

VrsObsPack* VrsGenerator::s_genObservation_raw(VrsEngine* engine, VrsBaseStation* station, VrsObsPack* pack,
                                               VrsRequest* request, VrsIntAtom* atm) {
    const Deploy& d = settings();
    VrsObsPack* out = new VrsObsPack();
    out->name = request->name;
    out->mjd = pack->mjd;
    out->sod = pack->sod;
    for (int k = 0; k < 3; k++) out->xyz[k] = request->xyz[k];
    out->station_id = request->station_id;
    out->distance = request->distance;
    // the station whose observations were moved, whether or not an
    // atmosphere was interpolated
    out->master = pack->name;
    out->aux1 = atm->aux1;
    out->aux2 = atm->aux2;
    double R[3][3];
    rot_enu2xyz(request->blh[0], request->blh[1], R);
    // Kept per thread, so concurrent calls do not overwrite each other. Old values survive between
    // calls, but the last loop reads an entry only where this call produced a phase, hence after
    // filling it.
    static thread_local double satpos[MAXSAT][6];
    const int nsat = std::min(d.nprn, MAXSAT);
    for (int i = 0; i < nsat; i++) {
        const int s = index_sys(false, i);
        if (s < 0) continue;
        const int nf = std::min(d.nfreq_obs[s], 4);
        const double* o = pack->obs[i];
        // In obs, slots 0 to 3 hold phases in cycles and 4 to 7 the codes in metres, with 0.0 for
        // a missing value. A satellite with codes alone is dropped.
        bool phase = false;
        for (int k = 0; k < nf; k++) phase = phase || o[k] != 0.0;
        if (!phase || !atm->flag[i]) continue;
        // First guess of the travel time from the first code present: 24000 km gives about 0.08 s.
        // Without a code the iteration starts from zero.
        double tau = 0.0;
        for (int k = 0; k < nf; k++)
            if (o[4 + k] != 0.0) {
                tau = o[4 + k] / kVrsC;
                break;
            }
        double* S = satpos[i];
        double rho_v = 0.0;
        bool have = true;
        // The virtual receiver observes at the master's true reception epoch:
        // without the master's clock offset the satellite would sit a clock
        // offset's motion away, a range-rate times offset error (0.8 m per
        // millisecond) that no differencing removes.
        const double bias = station ? station->clock_bias[s] : 0.0;
        // Travel time and satellite position depend on each other, so they are iterated. At about
        // 4 km/s, the 1e-9 s tolerance leaves some 4 micrometres of satellite motion.
        for (int it = 1; it <= 10; it++) {
            int mjd1;
            double sod1;
            timinc(pack->mjd, pack->sod, -tau - bias, mjd1, sod1);
            if (!engine->v_readOrbit(d.cprn[i].c_str(), mjd1, sod1, S, &pack->iode[i])) {
                have = false;
                break;
            }
            rho_v = vrs_range(S, request->xyz);
            if (std::fabs(rho_v / kVrsC - tau) <= 1e-9) break;
            tau = rho_v / kVrsC;
        }
        if (!have) continue;
        const double rv = vrs_shapiro(S, request->xyz, rho_v);
        const double rm = vrs_shapiro(S, station->xyz, pack->range[i]);
        if (vrs_elevation(R, request->xyz, S) < 10.0 * kDeg) continue;
        const char cs = SYS[s];
        // The frequency atm->ion refers to; it has to agree with the one used by the
        // interpolation.
        const char* ref = (cs == 'B' || cs == 'C') ? "L2" : (std::strchr("EGJR", cs) ? "L1" : d.freq_obs[s][0]);
        const double fref = freqbytp(i, ref);
        const double drho = rv - rm;
        for (int k = 0; k < nf; k++) {
            const double fk = freqbytp(i, d.freq_obs[s][k]);
            if (!(fk > 0.0)) continue;
            // Ionospheric delay grows with the inverse square of frequency. For GPS L2 against L1,
            // g is (1575.42 / 1227.60)^2, about 1.647, so 1 m of ion adds 1.647 m to the code and
            // takes about 6.74 cycles from the phase.
            const double g = (fref / fk) * (fref / fk);
            if (o[4 + k] != 0.0) {
                out->obs[i][4 + k] = o[4 + k] + drho + atm->ztd[i] + g * atm->ion[i];
                std::memcpy(out->code[i][4 + k], pack->code[i][4 + k], 4);
                out->snr[i][k] = pack->snr[i][k];
            }
            if (o[k] != 0.0) {
                out->obs[i][k] = o[k] + (drho + atm->ztd[i] - g * atm->ion[i]) / (kVrsC / fk);
                std::memcpy(out->code[i][k], pack->code[i][k], 4);
                out->snr[i][k] = pack->snr[i][k];
                out->slip[i][k] = pack->slip[i][k];
                out->half[i][k] = pack->half[i][k];
            }
        }
        out->sys_flags[s] = atm->flag[i] != 2 ? 1 : 0;
    }
    for (int i = 0; i < nsat; i++) {
        const int s = index_sys(false, i);
        if (s < 0) continue;
        const int nf = std::min(d.nfreq_obs[s], 4);
        bool phase = false;
        for (int k = 0; k < nf; k++) phase = phase || out->obs[i][k] != 0.0;
        if (!phase) continue;
        // The height part of the troposphere is the same at every frequency, so code and phase
        // lose the same dT, the phase after division by its wavelength. A phase present here
        // passed the fk > 0 test above, so that division is defined.
        const double dT = s_modTropAccHeight_exp(pack->mjd, pack->sod, i, request->xyz, pack->xyz, satpos[i]);
        for (int k = 0; k < nf; k++) {
            if (out->obs[i][4 + k] != 0.0) out->obs[i][4 + k] -= dT;
            if (out->obs[i][k] != 0.0) out->obs[i][k] -= dT / (kVrsC / freqbytp(i, d.freq_obs[s][k]));
        }
    }
    request->m_lockTimes(out, pack, d.interval);
    return out;
}

}  // namespace felmar
