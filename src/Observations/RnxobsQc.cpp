// Epoch quality control of the observation record.
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "Config/Settings.h"
#include "Config/Utils/CallBackCenter.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/TextUtils.h"
#include "Observations/Rnxobs.h"

namespace felmar {

namespace {

constexpr double kR2D = 57.29577951308232;

// A result of -1 stands for no system; the two counts below turn it into 0, so loops over slots
// skip such a satellite. Their cap of 4 keeps j inside the four-slot arrays.
int row_of(const Deploy& d, int i) { return d.cprn_type[i].empty() ? -1 : index_string(SYS, d.cprn_type[i][0]); }

int nobs_of(const Deploy& d, int row) { return row < 0 ? 0 : std::min(d.nfreq_obs[row], 4); }
int nused_of(const Deploy& d, int row) { return row < 0 ? 0 : std::min(d.nfreq_used[row], 4); }

// A satellite above 7 degrees (elev_deg) with a slip flagged on any of its observed frequencies.
bool needs_slip_check(const Deploy& d, int row, const int (&flags)[4], double elev_deg) {
    // An elevation of 0, which stands for unknown, fails the 7 degree test, so such a satellite is
    // not sent to repair and keeps the flags the detector gave it.
    const int nobs = nobs_of(d, row);
    bool flagged = false;
    for (int j = 0; j < nobs; j++) flagged = flagged || flags[j];
    return nobs > 0 && elev_deg > 7.0 && flagged;
}

// Phases made continuous across repaired slips: the repaired cycles taken off.
void remove_repaired_cycles(const Deploy& d, int nsat, const int (*cycles)[4], double (*obs)[8]) {
    // With 5 cycles repaired, a phase of 1005.2 is delivered as 1000.2. A phase of 0 must stay 0,
    // since subtracting would turn a missing observation into a value.
    for (int i = 0; i < nsat; i++) {
        int row = row_of(d, i);
        for (int j = 0; j < nobs_of(d, row); j++)
            if (obs[i][j] != 0.0 && cycles[i][j] != 0) obs[i][j] -= cycles[i][j];
    }
}

}  // namespace

// Fills elev in radians. It stays 0 without a station position, a satellite position or a code in
// slot 0, and callers read that 0 as unknown. Satellite positions come from the shared settings,
// so they must be up to date for the epoch before quality control runs.
void Rnxobs::m_wl_azel(int, double, double* elev, double (*obs)[8]) {
    for (int i = 0; i < MAXSAT; i++) elev[i] = 0.0;
    if (m_staXyz[0] * m_staXyz[1] * m_staXyz[2] == 0.0) return;
    const Deploy& d = settings();
    double blh[3], rot[3][3];
    xyzblh(m_staXyz, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, blh);
    rot_enu2xyz(blh[0], blh[1], rot);
    for (int i = 0; i < d.nprn && i < MAXSAT && i < static_cast<int>(d.satellites.size()); i++) {
        const double* sat = d.satellites[i].posvel;
        if (obs[i][4] == 0.0 || sat[0] == 0.0) continue;
        double v[3] = {sat[0] - m_staXyz[0], sat[1] - m_staXyz[1], sat[2] - m_staXyz[2]}, enu[3];
        // Index k picks a column of rot, so this applies the transpose, which for a rotation is
        // the inverse: the earth-centred difference becomes east, north, up.
        for (int k = 0; k < 3; k++) enu[k] = v[0] * rot[0][k] + v[1] * rot[1][k] + v[2] * rot[2][k];
        elev[i] = std::atan(enu[2] / std::sqrt(enu[0] * enu[0] + enu[1] * enu[1]));
    }
}

// Checks the record's own epoch in a fixed order: elevations, slip detection, receiver reset or
// repair, feeding the fitter, events, smoothing. Repaired cycles come off the phases last, so that
// detector, fitter and smoother work on the phases as read. A flag still set after the repair step
// means a new ambiguity.
void Rnxobs::m_onDataQC() {
    const Deploy& d = settings();
    const char* sta = m_staname.c_str();
    const int nsat = std::min(d.nprn, MAXSAT);
    int mark[MAXSAT] = {0};
    double size[MAXSAT][4] = {};
    // A non-zero check[i][j] means size[i][j] holds a slip size in cycles for that slot;
    // check[i][4 + j] is the time difference that goes with it, logged as dt.
    int check[MAXSAT][8] = {};
    std::map<std::string, std::string> repairs, slips;
    int nmark = 0, nslip = 0, ngot = 0;

    m_wl_azel(m_mjd, m_sod, m_elev, m_obs);
    if (std::strstr(d.obscomb, "SF"))
        m_qcDetectSlip_Sf(m_mjd, m_sod, m_staname, m_obs, m_elev, m_qcSlip, m_slipFlag);
    else
        m_qcDetectSlip_Df(m_mjd, m_sod, m_staname, m_obs, m_elev, m_qcSlip, m_slipFlag);

    for (int i = 0; i < nsat; i++) {
        int row = row_of(d, i);
        // Elevations are kept in radians and converted here for the 7 degree limits.
        double e = m_elev[i] * kR2D, g = gap[i][0];
        if (needs_slip_check(d, row, m_slipFlag[i], e)) {
            mark[i] = 1;
            nmark++;
        }
        if (e > 7.0 && g < 30.0) ngot++;
        if (m_slipFlag[i][0] && g < 30.0) nslip++;
    }

    // Six or more satellites are needed before the share is trusted, which also rules out dividing
    // by zero. With 8 tracked, 5 slips give 0.625 and count as a reset, while 4 give exactly 0.5
    // and do not. A reset epoch skips the repair branch.
    if (ngot > 5 && static_cast<double>(nslip) / ngot > 0.5) {
        // Most tracked satellites slipping at once: the receiver reset its clock
        for (int i = 0; i < nsat; i++) {
            int row = row_of(d, i);
            for (int j = 0; j < nused_of(d, row); j++) {
                // Every used slot is flagged, including slots the detector found clean, so each
                // starts a new ambiguity below.
                m_slipFlag[i][j] = 1;
                Logtrace::m_logtagTrace("REPAIR",
                                        "[%d %8.1lf] %s %s %s reset receiver %13.3lf %8.2lf(elev) %d(dt) %d(nslip) "
                                        "%d(ngot)\n",
                                        m_mjd, m_sod, sta, d.cprn[i].c_str(), d.freq_used[row][j], 0.0,
                                        m_elev[i] * kR2D, static_cast<int>(gap[i][0]), nslip, ngot);
                m_resetObs(d.cprn[i], d.freq_obs[row][j]);
            }
        }
    } else if (d.sw_repslip && nmark > 0) {
        // The check has to see the fitter's series as they stood before this epoch, so it precedes
        // m_inputObs.
        const int64_t t = mjd2time(m_mjd, m_sod);
        m_checkSlip(t, m_obs, mark, m_elev, size, check);
        for (int i = 0; i < nsat; i++) {
            int row = row_of(d, i);
            double e = m_elev[i] * kR2D;
            const char* sat = d.cprn[i].c_str();
            for (int j = 0; j < nobs_of(d, row); j++) {
                if (!check[i][j]) continue;
                double x = size[i][j];
                // Less than 0.3 cycle is taken as a false alarm: the flag is withdrawn and the
                // ambiguity carries on.
                if (std::fabs(x) < 0.3) {
                    m_slipFlag[i][j] = 0;
                    Logtrace::m_logtagTrace("REPAIR", "[%d %8.1lf] %s %s %s cancel ambiguity\n", m_mjd, m_sod, sta, sat,
                                            d.freq_used[row][j]);
                    continue;
                }
                // The size must lie close to a whole number. 3.1 rounds to 3 and is repaired under
                // either limit; 3.2 is off by 0.2 and passes only with the wider 0.23. 0.4 rounds
                // to 0 and fails both, so n is never 0 in the repair branch.
                int n = static_cast<int>(std::lround(x));
                double limit = check[i][4 + j] <= 1 ? 0.15 : 0.23;
                if (std::fabs(x - n) < limit && std::fabs(x) < 1000.0) {
                    m_slipFlag[i][j] = 0;
                    if (d.sw_obssmooth) m_inputRepairSlip(i, j, n);
                    repairs[std::string(sat) + "_" + d.freq_obs[row][j]] = std::to_string(n);
                    // This entry comes with each repair, so the map holds at least two entries
                    // once something was repaired; the size test before the event relies on that.
                    repairs["stan"] = m_staname;
                    m_addslip(sat, d.freq_obs[row][j], n);
                    // Repairs add up over epochs: 2 cycles earlier and 3 now take 5 off each later
                    // phase until a new ambiguity starts.
                    m_repairCycles[i][j] += n;
                    Logtrace::m_logtagTrace("REPAIR", "[%d %8.1lf] %s %s %s repair ambiguity %d %8.2lf(elev)\n", m_mjd,
                                            m_sod, sta, sat, d.freq_used[row][j], n, e);
                } else {
                    Logtrace::m_logtagTrace("REPAIR",
                                            "[%d %8.1lf] %s %s %s undeal ambiguity %13.3lf %8.2lf(elev) %d(dt)\n",
                                            m_mjd, m_sod, sta, sat, d.freq_used[row][j], x, e, check[i][4 + j]);
                    // The flag stays set here, so the pass below reports the slot as a slip and
                    // zeroes its repaired cycles.
                    m_resetObs(sat, d.freq_obs[row][j]);
                }
            }
        }
    }
    // The fitter needs the preceding seconds of every series to measure a
    // slip: with "-repslip" it is fed every epoch, after the check.
    if (d.sw_repslip) m_inputObs(mjd2time(m_mjd, m_sod), m_obs);

    for (int i = 0; i < nsat; i++) {
        int row = row_of(d, i);
        for (int j = 0; j < nobs_of(d, row); j++) {
            if (!m_slipFlag[i][j]) continue;
            slips[d.cprn[i] + "_" + d.freq_obs[row][j]] = m_staname;
            // a new ambiguity starts: no repaired cycles carry over
            m_repairCycles[i][j] = 0;
        }
    }
    if (!slips.empty()) CallBackCenter::m_evoke(m_staname + "_SLIP", slips);
    if (repairs.size() > 1) CallBackCenter::m_evoke(m_staname + "_REPAIRSLIP", repairs);

    // Smoothing follows the repair because m_smooth is given the flags: a cancelled or repaired
    // slip reaches it as no slip.
    if (d.sw_obssmooth) {
        double smoothed[MAXSAT][4] = {};
        m_smooth(m_obs, m_snr, smoothed, m_slipFlag, m_elev);
        for (int i = 0; i < nsat; i++) {
            // Without an elevation (no station position or satellite orbit
            // yet) nothing can be smoothed: the codes stay as read rather
            // than the satellite being thrown away.
            if (m_elev[i] == 0.0) continue;
            for (int j = 0; j < 4; j++) m_obs[i][4 + j] = smoothed[i][j];
            // Smoothed codes replace the ones read, so the satellite is checked again for missing
            // or disagreeing codes before the filters get it.
            s_checkObs(i, m_obs[i], m_dop[i], m_snr[i]);
        }
    }

    // The filters see the phases continuous across repaired slips.
    remove_repaired_cycles(d, nsat, m_repairCycles, m_obs);
}

// Runs the same control on the caller's arrays and epoch. Unlike the version above, it attempts
// repair whatever sw_repslip says, has no receiver reset test and raises no events. The lock makes
// callers of this overload take turns, since they share m_elev, m_slipFlag and m_repairCycles.
void Rnxobs::m_onDataQC(int mjd, double sod, double (*obs)[8], double (*snr)[4]) {
    std::lock_guard<std::mutex> lock(m_qcMutex);
    const Deploy& d = settings();
    const char* sta = m_staname.c_str();
    const int nsat = std::min(d.nprn, MAXSAT);
    int mark[MAXSAT] = {0};
    double size[MAXSAT][4] = {};
    int check[MAXSAT][8] = {};
    int nmark = 0;

    m_wl_azel(mjd, sod, m_elev, obs);
    if (std::strstr(d.obscomb, "SF"))
        m_qcDetectSlip_Sf(mjd, sod, m_staname, obs, m_elev, m_qcSlip, m_slipFlag);
    else
        m_qcDetectSlip_Df(mjd, sod, m_staname, obs, m_elev, m_qcSlip, m_slipFlag);
    for (int i = 0; i < nsat; i++) {
        if (needs_slip_check(d, row_of(d, i), m_slipFlag[i], m_elev[i] * kR2D)) {
            mark[i] = 1;
            nmark++;
        }
    }
    const int64_t t = mjd2time(mjd, sod);
    if (nmark > 0) {
        m_checkSlip(t, obs, mark, m_elev, size, check);
        for (int i = 0; i < nsat; i++) {
            int row = row_of(d, i);
            double e = m_elev[i] * kR2D;
            const char* sat = d.cprn[i].c_str();
            for (int j = 0; j < nobs_of(d, row); j++) {
                if (!check[i][j]) continue;
                double x = size[i][j];
                if (std::fabs(x) < 0.3) {
                    m_slipFlag[i][j] = 0;
                    Logtrace::m_logStatInfo("[%d %7.1lf] %s %s %s cancel ambiguity\n", mjd, sod, sta, sat,
                                            d.freq_used[row][j]);
                    continue;
                }
                int n = static_cast<int>(std::lround(x));
                // The limits match the version above, so a change to one needs the same change in
                // the other.
                double limit = check[i][4 + j] <= 1 ? 0.15 : 0.23;
                if (std::fabs(x - n) < limit && std::fabs(x) < 1000.0) {
                    m_slipFlag[i][j] = 0;
                    if (d.sw_obssmooth) m_inputRepairSlip(i, j, n);
                    m_addslip(sat, d.freq_obs[row][j], n);
                    m_repairCycles[i][j] += n;
                    Logtrace::m_logStatInfo("[%d %7.1lf] %s %s %s repair ambiguity %d %8.2lf(elev)\n", mjd, sod, sta,
                                            sat, d.freq_used[row][j], n, e);
                } else {
                    Logtrace::m_logStatInfo("[%d %7.1lf] %s %s %s undeal ambiguity %13.3lf %8.2lf(elev) %d(dt)\n", mjd,
                                            sod, sta, sat, d.freq_used[row][j], x, e, check[i][4 + j]);
                    m_resetObs(sat, d.freq_obs[row][j]);
                    // No later pass over the flags clears the count in this version, so a slip
                    // that cannot be repaired must do it here.
                    m_repairCycles[i][j] = 0;
                }
            }
        }
    }
    // The fitter is fed on every call, after the check and before repaired cycles come off the
    // phases.
    m_inputObs(t, obs);
    if (d.sw_obssmooth) {
        double smoothed[MAXSAT][4] = {};
        m_smooth(obs, snr, smoothed, m_slipFlag, m_elev);
        for (int i = 0; i < nsat; i++) {
            for (int j = 0; j < 4; j++) obs[i][4 + j] = smoothed[i][j];
            // Codes, phases and signal strength belong to the caller, but Doppler is the record's
            // own, so a dropped slot also zeroes m_dop.
            s_checkObs(i, obs[i], m_dop[i], snr[i]);
        }
    }
    // This stays last: earlier, the smoother would get phases already shifted by repairs it is
    // told of through m_inputRepairSlip.
    remove_repaired_cycles(d, nsat, m_repairCycles, obs);
}

}  // namespace felmar
