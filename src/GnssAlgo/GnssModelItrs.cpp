// The undifferenced observation model: every observation of one station on
// its own, in the terrestrial frame, with precise orbits, the epoch's
// satellite clocks and the full set of corrections.
#include <cmath>
#include <cstring>
#include <string>

#include "Config/ObsSelect.h"
#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/Qc.h"
#include "GnssAlgo/Model.h"
#include "GnssAlgo/ModelGeom.h"
#include "GnssAlgo/SrifFilter.h"
#include "Models/CelestialEnv.h"
#include "Models/De405.h"
#include "Models/IonAdapter.h"
#include "Models/Eclipse.h"
#include "Models/Itrs2gcrs.h"
#include "Models/TideDisplace.h"
#include "Models/Tropo_vmf1.h"
#include "Models/YawAttitudeAdapter.h"
#include "Orbits/OrbitClkAdapter.h"

namespace felmar {

namespace {

constexpr double DEG = 57.29577951308232;
// Upper bound on the modelling passes: the check runs after passes 1 to 10, and pass 11 ends the
// loop whatever it finds.
constexpr int MAXPASS = 11;
// 30 degrees in radians, where 2 sin(el) reaches exactly 1, so the weight has no step at the
// limit.
constexpr double ELEV_WEIGHT_LIMIT = 30.0 / 57.29577951308232;
// Seconds, about 30 m of range; a smaller mean residual leaves a receiver clock that is already
// set as it is.
constexpr double CLOCK_ALIGN = 1e-7;
constexpr double OMEGA_E = 7.2921151467e-5;  // rad/s

// The position of the first letter in SYS is the system index used by the per-system arrays. An
// empty id or an unknown letter gives -1, which callers must test before indexing.
int sys_of(const std::string& id) {
    if (id.empty()) return -1;
    const char* p = std::strchr(SYS, id[0]);
    return p ? static_cast<int>(p - SYS) : -1;
}

// Built on the first call and kept until the process ends, so later passes and stations share one
// set of tables.
De405* planets() {
    // the constructor opens the file of the tables
    static De405* eph = new De405();
    return eph;
}

}  // namespace

// Has external linkage, outside the unnamed namespace, because the baseline model calls it too.
bool check_range(Station& st, bool rangeCheck, int* removed, double* rclk);

// Eight entries per satellite: four phases and four codes. The index list holds three integers per
// entry (satellite slot, frequency, kind). The station only borrows the buffers of this model, so
// its pointers hold until the next assign or the end of the model object.
void Model::m_allocList(Station& st, int nsat) {
    const size_t n = static_cast<size_t>(nsat) * 8;
    m_values.assign(n, 0.0);
    m_weights.assign(n, 0.0);
    m_index.assign(3 * n, 0);
    st.obs_values = m_values.data();
    st.obs_aux = m_weights.data();
    st.obs_index = m_index.data();
    st.obs_count = 0;
}

// Resets the station's slots, places the receiver antennas, then repeats a full modelling pass
// until m_checkrange asks for no further one. A repeat is needed because the receiver clock enters
// the reception time, and with it the satellite position and the range, not just the clock term.
// Results go both to the satellite slots (omc, weight) and to the packed lists of the station.
void GnssModelItrs::gnssModel(bool rangeCheck) {
    Deploy& d = settings_rw();
    Station& st = *m_station;
    const int nsat = std::min(d.nprn, MAXSAT_STA);

    int mjd = st.epoch_mjd;
    double sod = st.epoch_sod;
    // BDT runs 14 s behind GPS time, so the epoch is moved to the GPS scale for orbits and models;
    // the station's own epoch stays unchanged.
    if (d.bdt_time) cenv::timinc(st.epoch_mjd, st.epoch_sod, 14.0, mjd, sod);

    // Only windup[1] is cleared. windup_first and windup[0] keep their contents from earlier
    // epochs and are handed to phase_windup_itrs again below.
    for (int i = 0; i < nsat; i++) {
        StationSat& s = st.sat[i];
        s.azel[0] = s.azel[1] = 0.0;
        for (int k = 0; k < 3; k++) s.los[k] = 0.0;
        s.windup[1] = 0.0;
        for (double& v : s.iono) v = 0.0;
        for (double& v : s.trop) v = 0.0;
        for (int k = 0; k < 8; k++) s.omc[k] = s.weight[k] = 0.0;
        s.model_h[0] = s.model_h[1] = 0.0;
        // A satellite clock of exactly zero means no clock. Zeroing the observations here keeps
        // such a satellite from being modelled with a false clock.
        const bool noclk = i >= static_cast<int>(d.satellites.size()) || d.satellites[i].clk == 0.0;
        if (noclk)
            for (double& v : s.obs) v = 0.0;
    }

    cenv::xyzblh(st.xyz, st.blh);
    rot_enu2xyz(st.blh[0], st.blh[1], st.enu2xyz);
    const double(*L)[3] = st.enu2xyz;

    // Antenna position per system and frequency, without tides: the phase centre offset differs
    // between them, so each gets its own point. The columns of L are the east, north and up axes.
    double A[MAXSYS][4][3] = {};
    for (int u = 0; u < MAXSYS; u++)
        for (int j = 0; j < std::min(d.nfreq_used[u], 4); j++) {
            double enu[3];
            for (int k = 0; k < 3; k++) enu[k] = st.ecc_enu[k] + st.pco[u][j][k];
            for (int k = 0; k < 3; k++) A[u][j][k] = st.xyz[k] + L[k][0] * enu[0] + L[k][1] * enu[1] + L[k][2] * enu[2];
        }


    double rclk[MAXSYS] = {};
    const int ref = d.main_sys >= 0 ? d.main_sys : 0;
    // Station clocks are in metres, rclk in seconds. The reference system carries the full clock
    // and the others an offset to it: 299792.458 m and 2.99792458 m give 0.001 s and 0.00100001 s.
    auto clocks = [&] {
        for (int u = 0; u < MAXSYS; u++)
            rclk[u] = u == ref ? st.rclk[ref] / geom::CLIGHT : (st.rclk[ref] + st.rclk[u]) / geom::CLIGHT;
    };
    clocks();

    // Done before the early returns below, so that a station without orbits or observations still
    // ends with valid pointers and a count of zero.
    m_allocList(st, std::max(nsat, 1));
    int removed[MAXSAT_STA] = {};
    OrbitClkAdapter* orb = m_filter && !m_filter->m_orbAdapters.empty() ? m_filter->m_orbAdapters[0] : nullptr;
    if (!orb) return;
    bool anyObs = false;
    for (int i = 0; i < nsat && !anyObs; i++)
        for (double v : st.sat[i].obs) anyObs = anyObs || v != 0.0;
    if (!anyObs) return;
    // without orbits nothing is modelled, so the geophysical models (and their
    // data files) are not even opened
    double ah = 0.0, aw = 0.0;
    // Yields the coefficients ah and aw for the mapping functions and stores the zenith delays in
    // the station; tropmf needs both for each satellite.
    Tropo_vmf1* trop = Tropo_vmf1::s_getInstance(d.file_table);
    trop->tropvmf1(mjd, sod, &ah, &aw, st.blh, &st.zhd, &st.zwd, st.name.c_str());

    // Orbits given for the centre of mass need the satellite antenna offset added; otherwise the
    // orbit position itself serves on each frequency.
    const bool withPco = std::strstr(d.refpoint, "CoM_ITRF") != nullptr;
    const bool yawModel = std::strstr(d.yawmodel, "MODEL") != nullptr;
    static const Antatx noVariations;  // a receiver without calibration
    auto rit = d.antatx_table.find(st.anttype);
    const Antatx& recAnt = rit != d.antatx_table.end() ? rit->second : noVariations;

    // The lists are refilled from entry 0 in each pass, so entries of a satellite removed after
    // the previous pass do not survive.
    for (int pass = 1; pass <= MAXPASS; pass++) {
        int n = 0;
        double R[MAXSYS][3][3] = {}, P[MAXSYS][4][3] = {}, sunE[MAXSYS][3] = {};
        for (int ii = 0; ii < d.nsys && d.system[ii]; ii++) {
            const int u = sys_of(std::string(1, d.system[ii]));
            if (u < 0) continue;
            int mu = mjd;
            double su = sod;
            // Reception time is the time tag minus the receiver clock. As the clock differs
            // between systems, so do the earth rotation, the sun and the tides computed from it.
            cenv::timinc(mjd, sod, -rclk[u], mu, su);
            double drot[3][3], dxp[3][3], dyp[3][3], gmst = 0.0, xp = 0.0, yp = 0.0, sut1 = 0.0;
            int mut1 = 0;
            const double pole[2] = {0.0, 0.0};
            Itrs2gcrs::s_getInstance()->itrs2gcrs("IERS2010", mu, su, 0.0, pole, R[u], drot, dxp, dyp, &mut1, &sut1,
                                                  &gmst, &xp, &yp);
            const double jd = mu + 2400000.5 + (su - geom::TAU0 + 51.184) / 86400.0;
            double sun[6] = {}, moon[6] = {};
            // zeros in place of the bodies would put the tides and the attitude
            // wrong; a date that is not a number (its clock gone bad) drops the
            // system further on
            if (!planets()->sunAndMoon(jd, sun, moon) && std::isfinite(jd))
                planets()->refuse(jd, st.name.c_str());
            for (int k = 0; k < 6; k++) {
                // The ephemeris works in kilometres, the rest of the model in metres.
                sun[k] *= 1000.0;
                moon[k] *= 1000.0;
            }
            // the sun in the terrestrial frame (R' x) for the nominal attitude
            for (int k = 0; k < 3; k++) {
                sunE[u][k] = 0.0;
                for (int m = 0; m < 3; m++) sunE[u][k] += R[u][m][k] * sun[m];
            }
            for (int j = 0; j < std::min(d.nfreq_used[u], 4); j++) {
                double dx[3] = {};
                tide_displace_itrs(mu, su, A[u][j], sun, moon, R[u], L, st.blh[0], st.blh[1], xp, yp, st.ocean, dx);
                // The tide is added to the fixed A, never to the P of an earlier pass, so repeated
                // passes do not pile it up.
                for (int k = 0; k < 3; k++) P[u][j][k] = A[u][j][k] + dx[k];
            }
        }

        for (int i = 0; i < nsat; i++) {
            const int s = sys_of(d.cprn[i]);
            // removed outlives the pass: once the range check has rejected a satellite, no later
            // pass brings it back.
            if (s < 0 || removed[i] || i >= static_cast<int>(d.satellites.size())) continue;
            Satellite& sat = d.satellites[i];
            StationSat& ss = st.sat[i];
            const int F = std::min(d.nfreq_used[s], 4);
            bool any = false;
            for (int j = 0; j < F; j++) any = any || validSatObs(d.obsused, d.obscomb, ss.obs, j);
            if (!any) continue;
            // Clears the observations as well as the residuals, so the satellite is lost for this
            // epoch and not just for this pass.
            auto drop = [&] {
                for (int k = 0; k < 8; k++) ss.obs[k] = ss.omc[k] = 0.0;
            };

            bool haveAxes = true;
            double rj[4][3] = {};
            // Written by orbit and read by place, so that the attitude belongs to the same instant
            // as the orbit state. This relies on orbit being called before place.
            int tm = mjd;  // transmission epoch of the light-time pass
            double ts = sod;
            // Turns an orbit state into the emission point of each frequency, kept in rj, and
            // hands back that of the first one for the light-time solution. After the last call
            // rj, the axes and haveAxes describe the final transmission epoch.
            auto place = [&](const double* pv, double* r0) {
                if (yawModel) {
                    // The turn laws need the orbit plane: the earth-fixed velocity
                    // plus earth rotation gives the inertial one in these axes,
                    // so the axes come out terrestrial.
                    const double xv[6] = {pv[0], pv[1], pv[2], pv[3] - OMEGA_E * pv[1], pv[4] + OMEGA_E * pv[0],
                                          pv[5]};
                    Eclipse::s_getInstance()->rot_scfix2j2000(tm, ts, sat.cprn, sat.type, xv, sunE[s], sat.axes[0],
                                                              sat.axes[1], sat.axes[2]);
                    haveAxes = true;
                } else {
                    haveAxes = YawAttitudeAdapter::s_getInstance()->m_quater2rot(tm, ts, sat.cprn, sat.axes[0],
                                                                                 sat.axes[1], sat.axes[2]);
                }
                for (int j = 0; j < F; j++)
                    for (int k = 0; k < 3; k++) {
                        rj[j][k] = pv[k];
                        if (withPco && haveAxes)
                            rj[j][k] += sat.axes[0][k] * sat.pco[j][0] + sat.axes[1][k] * sat.pco[j][1] +
                                        sat.axes[2][k] * sat.pco[j][2];
                    }
                for (int k = 0; k < 3; k++) r0[k] = rj[0][k];
            };
            auto orbit = [&](int m1, double s1, double* pv) {
                tm = m1;
                ts = s1;
                return orb->v_readOrbit(sat.cprn, m1, s1, pv);
            };
            geom::LightTime lt;
            // Only the first frequency is solved for light time; the others reuse its transmission
            // epoch with their own antenna points at both ends.
            if (!geom::light_time(orbit, place, mjd, sod, rclk[s], P[s][0], lt)) {
                drop();
                continue;
            }
            // Missing attitude rejects the satellite even when no antenna offset is applied,
            // because the wind-up below needs the axes too.
            if (!haveAxes) {
                Logtrace::m_logTrace(4, "[%s,%d]:cprn = %s, no attitude defined in the record file\n", "gnssModel",
                                     __LINE__, sat.cprn);
                Logtrace::m_logStat(true, "cprn = %s, no attitude defined in the record file\n", sat.cprn);
                drop();
                continue;
            }
            double rho[4] = {};
            for (int j = 0; j < F; j++) rho[j] = geom::range(rj[j], P[s][j]);
            // The line of sight is terrestrial here, as are the station
            // coordinates: the partials are -e with or without "-itrs" (turned
            // by R^T they belong to another frame and left a static position
            // about 1 m off).
            geom::partials(rj[0], P[s][0], rho[0], nullptr, ss.los);

            double los0[3], enu[3] = {};
            for (int k = 0; k < 3; k++) los0[k] = rj[0][k] - P[s][0][k];
            for (int k = 0; k < 3; k++)
                for (int m = 0; m < 3; m++) enu[k] += L[m][k] * los0[m];
            // Clockwise from north, since east is the first argument. Multiplying by L transposed
            // has turned the terrestrial vector into east, north, up.
            const double az = std::atan2(enu[0], enu[1]);
            const double el = std::atan(enu[2] / std::sqrt(enu[0] * enu[0] + enu[1] * enu[1]));
            // NaN must be tested by itself: the comparison with the cutoff is false for it and
            // would let the satellite through.
            if (std::isnan(az) || std::isnan(el) || el < st.cutoff) {
                Logtrace::m_logTrace(4, "[%s,%d]:[%d %8.1lf] [%s %s] remove the low elevation measurements %7.2lf\n",
                                     "gnssModel", __LINE__, mjd, sod, st.name.c_str(), sat.cprn, el * DEG);
                Logtrace::m_logStat(true, "[%d %8.1lf] [%s %s] remove the low elevation measurements %7.2lf\n", mjd,
                                    sod, st.name.c_str(), sat.cprn, el * DEG);
                drop();
                continue;
            }
            ss.azel[0] = az;
            ss.azel[1] = el;
            double nadir[4] = {};
            for (int j = 0; j < F; j++) {
                double lj[3];
                for (int k = 0; k < 3; k++) lj[k] = rj[j][k] - P[s][j][k];
                const double c = dot(3, rj[j], lj) / (std::sqrt(dot(3, rj[j], rj[j])) * std::sqrt(dot(3, lj, lj)));
                // Rounding can push the cosine just past 1 when the station lies straight below
                // the satellite, and acos would then return NaN.
                nadir[j] = std::acos(std::max(-1.0, std::min(1.0, c)));
            }
            double mfh = 0.0;
            const double mfw = trop->tropmf(mjd, sod, ah, aw, st.blh, el, &mfh);
            ss.trop[0] = mfh;
            ss.trop[1] = mfw;
            // Slant delay in metres: with both mapping factors 2, a dry zenith delay of 2.3 m and
            // a wet one of 0.1 m give 4.8 m. The factors are also kept separately in trop[0] and
            // trop[1].
            ss.trop[2] = mfh * st.zhd + mfw * st.zwd;
            // the null ionosphere: the pierce point only, no delay
            cmptIpp(P[s][0], rj[0], ss.iono);
            phase_windup_itrs(ss.windup_first, R[s], L, sat.axes[0], sat.axes[1], sat.axes[2], los0, ss.windup[0],
                              ss.windup[1]);

            double pcv[Antatx::kSys][Antatx::kSlots] = {};
            Antatx::s_getAntPcv(recAnt, sat.ant, M_PI / 2.0 - el, az, nadir[0], pcv, d.nfreq_used);
            // Low satellites are weighted down by 2 sin(el): 0.35 at 10 degrees, 1 from 30 degrees
            // upwards.
            const double we = el < ELEV_WEIGHT_LIMIT ? 2.0 * std::sin(el) : 1.0;
            const double dts = sat.clk;
            for (int j = 0; j < F; j++) {
                // A frequency stored with the satellite takes precedence over the table value; if
                // neither is known, both phase and code of this slot stay at zero.
                const double f = sat.freq[j] != 0.0 ? sat.freq[j] : freqbytp(i, d.freq_used[s][j]);
                if (f == 0.0) continue;
                const double rel = geom::relativity(rj[j], lt.posvel + 3, P[s][j], rho[j]);
                const double code = geom::CLIGHT * (rclk[s] - dts) + rho[j] + ss.trop[2] + rel + pcv[s][j];
                // Wind-up is in cycles and affects the phase alone: half a cycle at 1575.42 MHz
                // adds 0.095 m.
                const double phase = code + geom::CLIGHT * ss.windup[1] / f;
                // Phases come in cycles and are scaled by the wavelength to metres. The integer
                // ambiguity is not modelled and so remains in the residual.
                if (ss.obs[j] != 0.0) ss.omc[j] = ss.obs[j] * geom::CLIGHT / f - phase;
                if (ss.obs[4 + j] != 0.0) ss.omc[4 + j] = ss.obs[4 + j] - code;
            }
            for (int j = 0; j < F; j++) {
                // A residual of exactly zero stands for no observation, and a sigma that is not
                // positive leaves that kind of observation of the whole system out of the lists.
                if (ss.omc[j] != 0.0 && st.phase_sigma[s] > 0.0) {
                    ss.weight[j] = we / st.phase_sigma[s];
                    st.obs_values[n] = ss.omc[j];
                    st.obs_aux[n] = ss.weight[j];
                    st.obs_index[3 * n] = i;
                    st.obs_index[3 * n + 1] = j;
                    // Kind 2 marks a phase, kind 1 a code.
                    st.obs_index[3 * n + 2] = 2;
                    n++;
                }
                if (ss.omc[4 + j] != 0.0 && st.code_sigma[s] > 0.0) {
                    double scale = 1.0;
                    // Keyed by system letter followed by frequency name. A factor of 2 doubles the
                    // code sigma and so halves the weight.
                    auto sc = d.noise_scale.find(std::string(1, SYS[s]) + d.freq_used[s][j]);
                    if (sc != d.noise_scale.end()) scale = sc->second;
                    ss.weight[4 + j] = we / (st.code_sigma[s] * scale);
                    st.obs_values[n] = ss.omc[4 + j];
                    st.obs_aux[n] = ss.weight[4 + j];
                    st.obs_index[3 * n] = i;
                    st.obs_index[3 * n + 1] = j;
                    st.obs_index[3 * n + 2] = 1;
                    n++;
                }
            }
        }
        st.obs_count = n;
        // Leaving before the check keeps the lists consistent: a clock shift or removal after the
        // final pass would no longer be reflected in them.
        if (pass == MAXPASS) break;
        if (!m_checkrange(rangeCheck, removed, rclk)) break;
    }
}

bool GnssModelItrs::m_checkrange(bool rangeCheck, int* removed, double* rclk) {
    return check_range(*m_station, rangeCheck, removed, rclk);
}

// Returns true when the caller must model again with the updated removed and rclk. With rangeCheck
// it rejects satellites flagged by the quality control; without it, it only aligns the reference
// clock to the mean code residual.
bool check_range(Station& st, bool rangeCheck, int* removed, double* rclk) {
    const Deploy& d = settings();
    const int nsat = std::min(d.nprn, MAXSAT_STA);
    const int ref = d.main_sys >= 0 ? d.main_sys : 0;
    auto recompute = [&] {
        for (int u = 0; u < MAXSYS; u++)
            rclk[u] = u == ref ? st.rclk[ref] / geom::CLIGHT : (st.rclk[ref] + st.rclk[u]) / geom::CLIGHT;
    };
    // The observation itself is kept, unlike a drop during modelling; the flag in removed is what
    // keeps the satellite out.
    auto clear = [&](int i) {
        for (int k = 0; k < 8; k++) st.sat[i].omc[k] = 0.0;
        removed[i] = 1;
    };
    if (rangeCheck) {
        int flags[MAXSAT] = {};
        const bool r = Qc::Qc_detectRangeOmc(&st, flags);
        if (!r) return false;
        // rclk is a copy in seconds and has to be rebuilt from the station clocks before it is
        // tested and used again.
        recompute();
        for (int u = 0; u < MAXSYS; u++) {
            // A NaN clock would spread to each range of its system, so the satellites go and the
            // clock restarts from zero. A NaN in the reference clock reaches all systems, as it is
            // part of each sum.
            if (!std::isnan(rclk[u])) continue;
            Logtrace::m_logTrace(4, "[%s,%d]:[%d %8.1lf] Nan rclock for Station %s Constellation %s\n",
                                 "m_checkrange", __LINE__, d.cur_mjd, d.cur_sod, st.name.c_str(),
                                 std::string(1, SYS[u]).c_str());
            for (int i = 0; i < nsat; i++)
                if (sys_of(d.cprn[i]) == u) clear(i);
            st.rclk[u] = 0.0;
            rclk[u] = 0.0;
        }
        for (int i = 0; i < nsat; i++) {
            if (!flags[i]) continue;
            Logtrace::m_logTrace(4, "[%s,%d]:[%d %8.1lf] Remove observation for Station %s Satellite %s\n",
                                 "m_checkrange", __LINE__, d.cur_mjd, d.cur_sod, st.name.c_str(), d.cprn[i].c_str());
            clear(i);
        }
        return true;
    }
    bool moved = false;
    for (int ii = 0; ii < d.nsys && d.system[ii]; ii++) {
        const int u = sys_of(std::string(1, d.system[ii]));
        if (u < 0) continue;
        double sum = 0.0;
        int n = 0;
        for (int i = 0; i < nsat; i++) {
            if (sys_of(d.cprn[i]) != u || st.sat[i].azel[1] < st.cutoff) continue;
            const double* oc = st.sat[i].omc + 4;
            // With a single frequency the first code is taken as it is, ionospheric delay
            // included.
            if (std::strstr(d.obscomb, "SF")) {
                if (oc[0] != 0.0) {
                    sum += oc[0];
                    n++;
                }
                continue;
            }
            int k = -1, a = -1;
            if (!getTwoIndexOfValidObs(st.sat[i].omc, k, a) || k < 0 || a < 0) continue;
            if (oc[k] == 0.0 || oc[a] == 0.0) continue;
            const double fk = freqbytp(i, d.freq_used[u][k]), fa = freqbytp(i, d.freq_used[u][a]);
            if (fk == 0.0 || fa == 0.0 || fk == fa) continue;
            // Ionosphere-free combination: 1575.42 and 1227.60 MHz give al = 1.647 and factors
            // 2.546 and -1.546. They sum to 1, so a clock error passes through unchanged. Equal
            // frequencies were skipped above because al - 1 would be zero.
            const double al = (fk / fa) * (fk / fa);
            sum += al / (al - 1.0) * oc[k] - 1.0 / (al - 1.0) * oc[a];
            n++;
        }
        // Only the reference system may move the clock; the offsets of the others are relative to
        // it and follow through recompute.
        if (u != ref || n == 0) continue;
        const double mean = sum / n;
        // A mean of 45 m exceeds the 30 m limit and is added to the clock, which lowers the next
        // residuals by about as much. A mean of 5 m is left alone unless the clock is still zero,
        // that is, not yet set.
        if (std::fabs(mean) / geom::CLIGHT > CLOCK_ALIGN || st.rclk[ref] == 0.0) {
            st.rclk[ref] += mean;
            moved = true;
        }
    }
    if (moved) recompute();
    return moved;
}

}  // namespace felmar
