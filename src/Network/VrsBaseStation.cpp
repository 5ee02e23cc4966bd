/*
 * Models a reference station's epoch, turns it into virtual observations for its requests and
 * tracks how long each phase has been held. The model computes ranges, angles and troposphere per
 * satellite and refines one receiver clock per system, which stays in the station for the next
 * epoch. Processing makes one virtual epoch per request and collects the encoded replies, which
 * the input method then queues with the engine or, in post-processing, discards. An observation of
 * 0.0 counts as missing throughout.
 */
#include "Network/VrsBaseStation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Config/ObsSelect.h"
#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/Qc.h"
#include "Models/Tropo_vmf1.h"
#include "Network/VrsEngine.h"
#include "Network/VrsGenerator.h"
#include "Network/VrsGeometry.h"
#include "Network/VrsObsPack.h"
#include "Network/VrsEncoder.h"

namespace felmar {

namespace {
constexpr double kDeg = 0.017453292519943295;
}

VrsBaseStation::VrsBaseStation() = default;

// Runs twice: the first pass improves the clock biases from the code residuals, and the second
// recomputes orbit times, ranges and residuals with them. The pack therefore ends up with the
// second pass's geometry.
void VrsBaseStation::m_gnssModel(VrsObsPack* pack) {
    const Deploy& d = settings();
    VrsEngine* engine = VrsEngine::s_getInstance();
    for (int i = 0; i < MAXSAT; i++) pack->elev[i] = pack->azim[i] = pack->range[i] = pack->tropo[i] = 0.0;
    double sblh[3];
    xyzblh(pack->xyz, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, sblh);
    double R[3][3];
    rot_enu2xyz(sblh[0], sblh[1], R);
    Tropo_vmf1* tropo = Tropo_vmf1::s_getInstance();
    static thread_local double residual[MAXSAT][4];
    // The static table survives from call to call, so the last epoch's residuals must be wiped.
    std::memset(residual, 0, sizeof(residual));
    const int nsat = std::min(d.nprn, MAXSAT);

    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < nsat; i++) {
            const int s = index_sys(false, i);
            if (s < 0) continue;
            const int nf = std::min(d.nfreq_obs[s], 4);
            double* o = pack->obs[i];
            bool phase = false;
            for (int k = 0; k < nf; k++) phase = phase || o[k] != 0.0;
            // Places 0 to 3 of a satellite hold phase and 4 to 7 code. Without a phase it is not
            // modelled, even if it has code.
            if (!phase) continue;
            double tau = 0.0;
            for (int k = 0; k < nf; k++)
                if (o[4 + k] != 0.0) {
                    // A first guess from the first code present: 21,000,000 m gives 0.070 s.
                    // Without code the iteration starts from zero travel time.
                    tau = o[4 + k] / kVrsC;
                    break;
                }
            pack->iode[i] = -2;
            double sat[6] = {0}, rho = 0.0;
            int mjd1 = pack->mjd;
            double sod1 = pack->sod;
            bool kept = false;
            for (int it = 1; it <= 10; it++) {
                // Signal transmission time: the receiver's time tag less its clock error and the
                // travel time.
                timinc(pack->mjd, pack->sod, -tau - clock_bias[s], mjd1, sod1);
                if (!engine->v_readOrbit(d.cprn[i].c_str(), mjd1, sod1, sat, &pack->iode[i])) break;
                rho = vrs_range(sat, pack->xyz);
                // 1e-9 s corresponds to about 0.3 m of range.
                if (std::fabs(rho / kVrsC - tau) <= 1e-9) {
                    kept = it < 10;  // a loop that needs its tenth evaluation drops the satellite
                    break;
                }
                tau = rho / kVrsC;
            }
            if (!kept) {
                // Phase and code are zeroed together, so the second pass and later users of the
                // pack see the satellite as not observed.
                for (int k = 0; k < 8; k++) o[k] = 0.0;
                continue;
            }
            pack->range[i] = rho;
            double dts = 0.0;
            engine->v_readClk(d.cprn[i].c_str(), mjd1, sod1, &dts);
            const double los[3] = {sat[0] - pack->xyz[0], sat[1] - pack->xyz[1], sat[2] - pack->xyz[2]};
            double enu[3];
            vrs_enu(R, los, enu);
            pack->azim[i] = std::atan2(enu[0], enu[1]);
            pack->elev[i] = std::atan(enu[2] / std::sqrt(enu[0] * enu[0] + enu[1] * enu[1]));
            double ah, aw, zhd, zwd, mfh;
            tropo->tropvmf1(pack->mjd, pack->sod, &ah, &aw, sblh, &zhd, &zwd, pack->name.c_str());
            const double mfw = tropo->tropmf(pack->mjd, pack->sod, ah, aw, sblh, pack->elev[i], &mfh);
            pack->tropo[i] = zhd * mfh + zwd * mfw;
            // Twice the product of satellite position and velocity over the speed of light, in
            // metres: the relativistic clock effect of an eccentric orbit.
            const double rel = 2.0 * (sat[0] * sat[3] + sat[1] * sat[4] + sat[2] * sat[5]) / kVrsC;
            for (int k = 0; k < nf; k++)
                if (o[4 + k] != 0.0)
                    residual[i][k] = o[4 + k] - ((clock_bias[s] - dts) * kVrsC + rho + pack->tropo[i] + rel);
        }
        for (int q = 0; q < d.nsys; q++) {
            const int s = static_cast<int>(std::strchr(SYS, d.system[q]) ? std::strchr(SYS, d.system[q]) - SYS : -1);
            if (s < 0) continue;
            const int nf = std::min(d.nfreq_obs[s], 4);
            double x[MAXSAT], w[MAXSAT];
            int flags[MAXSAT];
            int n = 0;
            for (int i = 0; i < nsat; i++) {
                if (d.cprn_type[i].empty() || d.cprn_type[i][0] != d.system[q]) continue;
                // Also leaves out satellites that were not modelled, whose elevation is still 0.
                if (!(pack->elev[i] > 12.0 * kDeg)) continue;
                int k = 0;
                while (k < nf && residual[i][k] == 0.0) k++;
                if (k == nf) continue;
                x[n] = residual[i][k];
                const double e = pack->elev[i];
                w[n] = e <= 30.0 * kDeg ? std::pow(2.0 * std::sin(e), 2) : 1.0;
                flags[n] = 0;
                n++;
            }
            if (n == 0) continue;
            int nflag = 0;
            double mean, sigma, sigmean;
            Qc::Qc_getWgtMean(true, x, flags, w, n, &nflag, &mean, &sigma, &sigmean, 50.0);
            // Outliers are removed round by round until the spread is at most 20 m, fewer than
            // three samples remain or a round flags nothing new. The last test prevents an endless
            // loop.
            while (n - nflag >= 3 && sigma > 20.0) {
                const int before = nflag;
                Qc::Qc_signRobust(n, x, flags, 30.0, &nflag, 3.0);
                if (nflag == before) break;
                Qc::Qc_getWgtMean(false, x, flags, w, n, &nflag, &mean, &sigma, &sigmean, 0.0);
            }
            Qc::Qc_getWgtMean(false, x, flags, w, n, &nflag, &mean, &sigma, &sigmean, 0.0);
            // The residuals already contain the present bias, so their mean is a correction to
            // add, not a new value: 300 m adds 1.0e-6 s. With fewer than three samples the old
            // bias stays.
            if (n - nflag >= 3) clock_bias[s] += mean / kVrsC;
        }
    }
}

// Each virtual epoch belongs to this loop and is deleted once file output and encoder have read
// it. Replies stay in the member list for m_inputObs to hand on or free.
int VrsBaseStation::m_process(VrsObsPack* pack, std::map<int, VrsRequest>& reqs) {
    const Deploy& d = settings();
    VrsEngine* engine = VrsEngine::s_getInstance();
    VrsEncoder encoder;
    int out = 0;
    for (auto& [id, request] : reqs) {
        VrsObsPack* v = VrsGenerator::s_genVirtualObs(engine, this, pack, &request);
        // counted are the epochs that went out: into the file, as a reply,
        // or (post-processing without files) those that hold observations
        bool held = false;
        if (d.sw_debug) held = request.m_outputObservation(v);
        if (!d.sw_post) {
            VrsReplyPack* reply = encoder.m_encodeReply(v, name, id);
            if (reply) replies.push_back(reply);
            held = held || reply != nullptr;
        } else if (!d.sw_debug) {
            for (int i = 0; i < MAXSAT && !held; i++)
                for (int k = 0; k < 8 && !held; k++) held = v->obs[i][k] != 0.0;
        }
        if (held) out++;
        delete v;
    }
    return out;
}

// Times are seconds since MJD 40587, the start of 1970. A lock begins anew on the first phase, on
// a reported slip or after a gap over 1.5 steps: at a 1 s step, one missed epoch is enough.
void VrsBaseStation::m_trackLock(VrsObsPack* pack, double step) {
    const double t = (pack->mjd - 40587) * 86400.0 + pack->sod;
    const double gap = 1.5 * std::max(step, 1e-3);
    for (int i = 0; i < MAXSAT; i++)
        for (int k = 0; k < 4; k++) {
            if (pack->obs[i][k] == 0.0) {
                pack->lock[i][k] = 0.0;
                continue;
            }
            double& since = lock_since[i][k];
            double& seen = phase_seen[i][k];
            if (since == 0.0 || pack->slip[i][k] || t - seen > gap) {
                since = t;
                // The restart is also marked as a slip in the pack, so users of the pack see a gap
                // as a break in the phase.
                pack->slip[i][k] = 1;
            }
            // An epoch that arrives late does not move the last time back, and its lock time is
            // cut at 0 instead of turning negative.
            seen = std::max(seen, t);
            pack->lock[i][k] = std::max(0.0, t - since);
        }
}

int VrsBaseStation::m_inputObs(VrsObsPack* pack) {
    const int out = m_process(pack, requests);
    if (settings().sw_post) {
        for (VrsReplyPack* r : replies) delete r;
    } else {
        std::list<VrsReplyPack*> queued(replies.begin(), replies.end());
        VrsEngine::s_getInstance()->m_inputReplyQueue(queued);
    }
    // The pointers have been deleted or passed to the engine by now; left here, they would be
    // deleted or queued again at the next epoch.
    replies.clear();
    return out;
}

}  // namespace felmar
