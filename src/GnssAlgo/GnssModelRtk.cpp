// The baseline model: both receivers modelled in a reduced form, then the
// single differences rover minus base, which remove the satellite clock and
// orbit errors common to both.
#include <cmath>
#include <cstring>
#include <string>

#include "Config/ObsSelect.h"
#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/Model.h"
#include "GnssAlgo/ModelGeom.h"
#include "GnssAlgo/SrifFilter.h"
#include "Models/CelestialEnv.h"
#include "Models/Tropo_vmf1.h"
#include "Orbits/OrbitClkAdapter.h"

namespace felmar {

// Defined with the undifferenced model; the signature must stay identical there, or the link
// fails.
bool check_range(Station& st, bool rangeCheck, int* removed, double* rclk);

namespace {

constexpr double DEG = 57.29577951308232;
constexpr double ELEV_WEIGHT_LIMIT = 30.0 / 57.29577951308232;

int sys_of(const std::string& id) {
    if (id.empty()) return -1;
    const char* p = std::strchr(SYS, id[0]);
    return p ? static_cast<int>(p - SYS) : -1;
}

// Has to run for both receivers before either is modelled. m_model_check can return early without
// touching the slots, and m_formDifferences takes any nonzero residual with a positive weight as
// current, so values of the last epoch would be differenced.
void clear_slots(Station& st, const Deploy& d, int nsat) {
    for (int i = 0; i < nsat; i++) {
        StationSat& s = st.sat[i];
        s.azel[0] = s.azel[1] = 0.0;
        for (double& v : s.los) v = 0.0;
        s.windup[1] = 0.0;
        for (double& v : s.iono) v = 0.0;
        for (double& v : s.trop) v = 0.0;
        for (int k = 0; k < 8; k++) s.omc[k] = s.weight[k] = 0.0;
        s.model_h[0] = s.model_h[1] = 0.0;
        if (i >= static_cast<int>(d.satellites.size()) || d.satellites[i].clk == 0.0)
            for (double& v : s.obs) v = 0.0;
    }
}

}  // namespace

// Models rover and base one after the other with m_model_check, then lets m_formDifferences
// overwrite the rover's residuals with the differences. The argument has no effect, as the range
// check is on in each case. Without both stations nothing is touched.
void GnssModel_rtk::gnssModel(bool rangeCheck) {
    (void)rangeCheck;
    const Deploy& d = settings();
    const int nsat = std::min(d.nprn, MAXSAT_STA);
    if (!m_station || !m_base) return;
    clear_slots(*m_station, d, nsat);
    clear_slots(*m_base, d, nsat);
    int counts[2] = {0, 0};
    Station* both[2] = {m_station, m_base};
    for (int q = 0; q < 2; q++) {
        Station& st = *both[q];
        cenv::xyzblh(st.xyz, st.blh);
        rot_enu2xyz(st.blh[0], st.blh[1], st.enu2xyz);
        double A[MAXSYS][4][3] = {};
        for (int u = 0; u < MAXSYS; u++)
            for (int j = 0; j < std::min(d.nfreq_used[u], 4); j++)
                for (int k = 0; k < 3; k++) {
                    double e = 0.0;
                    for (int m = 0; m < 3; m++) e += st.enu2xyz[k][m] * (st.ecc_enu[m] + st.pco[u][j][m]);
                    // Marker plus eccentricity and phase centre offset, turned from east, north,
                    // up. This needs blh and enu2xyz of the same station, hence the order above.
                    A[u][j][k] = st.xyz[k] + e;
                }
        counts[q] = m_model_check(st, A);
    }
    m_formDifferences(counts[0], counts[1]);
}

// Pairs the residuals by satellite and frequency slot, and packs the differences into lists that
// the rover borrows from this model.
void GnssModel_rtk::m_formDifferences(int nRover, int nBase) {
    const Deploy& d = settings();
    const int nsat = std::min(d.nprn, MAXSAT_STA);
    Station& r = *m_station;
    Station& b = *m_base;
    // A difference needs an observation at both ends, so there cannot be more of them than the
    // smaller count; the larger one is ample room.
    const int cap = std::max(nRover, nBase);
    r.obs_count = 0;
    // With nothing modelled the pointers are null, so readers must go by obs_count.
    if (cap <= 0) {
        r.obs_values = nullptr;
        r.obs_aux = nullptr;
        r.obs_index = nullptr;
    } else {
        m_values.assign(cap, 0.0);
        m_weights.assign(cap, 0.0);
        m_index.assign(3 * static_cast<size_t>(cap), 0);
        r.obs_values = m_values.data();
        r.obs_aux = m_weights.data();
        r.obs_index = m_index.data();
    }
    int n = 0;
    auto put = [&](double v, double w, int i, int j, int kind) {
        if (n >= cap) return;  // never past the room the counts promised
        r.obs_values[n] = v;
        r.obs_aux[n] = w;
        r.obs_index[3 * n] = i;
        r.obs_index[3 * n + 1] = j;
        r.obs_index[3 * n + 2] = kind;
        n++;
    };
    for (int i = 0; i < nsat; i++) {
        const int s = sys_of(d.cprn[i]);
        if (s < 0) continue;
        StationSat& sr = r.sat[i];
        StationSat& sb = b.sat[i];
        for (int j = 0; j < std::min(d.nfreq_used[s], 4); j++) {
            // Zero residuals mean no observation. Positive weights are required because their
            // inverses are used as sigmas.
            if (sr.omc[j] != 0.0 && sb.omc[j] != 0.0 && sr.weight[j] > 0.0 && sb.weight[j] > 0.0) {
                // The variances of the two receivers add: sigmas of 0.003 and 0.004 m combine to
                // 0.005 m, a weight of 200.
                const double w = 1.0 / std::hypot(1.0 / sb.weight[j], 1.0 / sr.weight[j]);
                sr.weight[j] = w;
                sr.omc[j] -= sb.omc[j];
                put(sr.omc[j], w, i, j, 2);
            } else {
                // An observation without its partner is wiped on both sides, so that no
                // undifferenced value can pass for a difference.
                sr.omc[j] = sb.omc[j] = 0.0;
            }
            const int c = 4 + j;
            if (sr.omc[c] != 0.0 && sb.omc[c] != 0.0 && sr.weight[c] > 0.0 && sb.weight[c] > 0.0) {
                double scale = 1.0;
                auto it = d.noise_scale.find(std::string(1, SYS[s]) + d.freq_used[s][j]);
                if (it != d.noise_scale.end() && it->second != 0.0) scale = it->second;
                // The noise factor enters only here, since m_model_check weights codes by the
                // plain sigma. Sigmas of 0.3 and 0.4 m give a weight of 2, and a factor of 2
                // brings it to 1. A factor of zero is ignored to avoid the division.
                const double w = (1.0 / scale) / std::hypot(1.0 / sb.weight[c], 1.0 / sr.weight[c]);
                sr.weight[c] = w;
                sr.omc[c] -= sb.omc[c];
                put(sr.omc[c], w, i, j, 1);
            } else {
                sr.omc[c] = sb.omc[c] = 0.0;
            }
        }
    }
    r.obs_count = n;
    // Only the phase slots of the base are emptied; its code slots keep the undifferenced
    // residuals of the pairs formed.
    for (int i = 0; i < nsat; i++)
        for (int j = 0; j < 4; j++) b.sat[i].omc[j] = 0.0;
}

// Returns the number of observations modelled in the last pass, or 0 without orbits or
// observations. Tides, satellite attitude, antenna variations and wind-up are left out here.
// Residuals and weights stay in the station's slots, where m_formDifferences picks them up.
int GnssModel_rtk::m_model_check(Station& st, const double (*A)[4][3]) {
    Deploy& d = settings_rw();
    const int nsat = std::min(d.nprn, MAXSAT_STA);
    int mjd = st.epoch_mjd;
    double sod = st.epoch_sod;
    if (d.bdt_time) cenv::timinc(st.epoch_mjd, st.epoch_sod, 14.0, mjd, sod);
    OrbitClkAdapter* orb = m_filter && !m_filter->m_orbAdapters.empty() ? m_filter->m_orbAdapters[0] : nullptr;
    if (!orb) return 0;
    bool anyObs = false;
    for (int i = 0; i < nsat && !anyObs; i++)
        for (double v : st.sat[i].obs) anyObs = anyObs || v != 0.0;
    if (!anyObs) return 0;
    double ah = 0.0, aw = 0.0;
    Tropo_vmf1* trop = Tropo_vmf1::s_getInstance(d.file_table);
    trop->tropvmf1(mjd, sod, &ah, &aw, st.blh, &st.zhd, &st.zwd, st.name.c_str());
    double rclk[MAXSYS];
    for (int u = 0; u < MAXSYS; u++) rclk[u] = st.rclk[u] / geom::CLIGHT;
    int removed[MAXSAT_STA] = {};
    const double(*L)[3] = st.enu2xyz;
    int count = 0;
    for (int pass = 1; pass <= 11; pass++) {
        // Counted afresh in each pass, because satellites dropped or removed in between no longer
        // contribute.
        count = 0;
        for (int i = 0; i < nsat; i++) {
            const int s = sys_of(d.cprn[i]);
            if (s < 0 || removed[i] || i >= static_cast<int>(d.satellites.size())) continue;
            Satellite& sat = d.satellites[i];
            StationSat& ss = st.sat[i];
            const int F = std::min(d.nfreq_used[s], 4);
            bool any = false;
            for (int j = 0; j < F; j++) any = any || validSatObs(d.obsused, d.obscomb, ss.obs, j);
            if (!any) continue;
            auto drop = [&] {
                for (int k = 0; k < 8; k++) ss.obs[k] = ss.omc[k] = 0.0;
            };
            auto orbit = [&](int m1, double s1, double* pv) { return orb->v_readOrbit(sat.cprn, m1, s1, pv); };
            geom::LightTime lt;
            // Without a placing function the orbit position itself is the emission point, shared
            // by all frequencies.
            if (!geom::light_time(orbit, nullptr, mjd, sod, rclk[s], A[s][0], lt)) {
                drop();
                continue;
            }
            const double* r0 = lt.posvel;
            geom::partials(r0, A[s][0], lt.rho, nullptr, ss.los);
            double enu[3] = {};
            for (int k = 0; k < 3; k++)
                for (int m = 0; m < 3; m++) enu[k] += L[m][k] * (r0[m] - A[s][0][m]);
            const double az = std::atan2(enu[0], enu[1]);
            const double el = std::atan(enu[2] / std::sqrt(enu[0] * enu[0] + enu[1] * enu[1]));
            // A NaN angle compares false with the cutoff and needs its own test.
            if (std::isnan(az) || std::isnan(el) || el < st.cutoff) {
                Logtrace::m_logTrace(4, "[%s,%d]:[%d %8.1lf] [%s %s] remove the low elevation measurements %7.2lf\n",
                                     "m_model_check", __LINE__, mjd, sod, st.name.c_str(), sat.cprn, el * DEG);
                drop();
                continue;
            }
            ss.azel[0] = az;
            ss.azel[1] = el;
            double mfh = 0.0;
            const double mfw = trop->tropmf(mjd, sod, ah, aw, st.blh, el, &mfh);
            ss.trop[0] = mfh;
            ss.trop[1] = mfw;
            ss.trop[2] = mfh * st.zhd + mfw * st.zwd;
            const double we = el < ELEV_WEIGHT_LIMIT ? 2.0 * std::sin(el) : 1.0;
            for (int j = 0; j < F; j++) {
                const double f = sat.freq[j] != 0.0 ? sat.freq[j] : freqbytp(i, d.freq_used[s][j]);
                if (f == 0.0) continue;
                // The range is taken anew for each frequency because the receiver antenna point
                // differs, while the satellite end stays the same.
                const double rho = geom::range(r0, A[s][j]);
                const double rel = geom::relativity(r0, lt.posvel + 3, A[s][j], rho);
                const double code = geom::CLIGHT * (rclk[s] - sat.clk) + rho + ss.trop[2] + rel;
                if (ss.obs[j] != 0.0 && st.phase_sigma[s] > 0.0) {
                    // The phase is reduced by the same sum as the code, having no wind-up term
                    // here; the ambiguity stays in the residual.
                    ss.omc[j] = ss.obs[j] * geom::CLIGHT / f - code;
                    ss.weight[j] = we / st.phase_sigma[s];
                    count++;
                }
                if (ss.obs[4 + j] != 0.0 && st.code_sigma[s] > 0.0) {
                    ss.omc[4 + j] = ss.obs[4 + j] - code;
                    ss.weight[4 + j] = we / st.code_sigma[s];
                    count++;
                }
            }
        }
        if (pass == 11) break;
        // Each repeat follows a range check that may have removed satellites or changed the clocks
        // in rclk; the eleventh pass is left unchecked so that count matches the slots.
        if (!check_range(st, true, removed, rclk)) break;
    }
    return count;
}

// Indexing the map creates an empty entry per station name; m_setomc accepts only names registered
// this way.
ObsPrioriDetector::ObsPrioriDetector(const std::vector<Station>& stations) {
    for (const Station& s : stations) m_priorOmc[s.name];
}

// Stores one value per station, satellite and frequency, replacing an older one. Unknown stations,
// slots out of range and unknown systems are ignored silently, and the range test must come before
// cprn is indexed.
void ObsPrioriDetector::m_setomc(long t, const std::string& station, int isat, int ifreq, double value) {
    auto it = m_priorOmc.find(station);
    if (it == m_priorOmc.end()) return;
    const Deploy& d = settings();
    if (isat < 0 || isat >= MAXSAT || ifreq < 0 || ifreq > 3) return;
    const int s = sys_of(d.cprn[isat]);
    if (s < 0) return;
    t_priori_omc& rec = it->second[d.cprn[isat]][d.freq_used[s][ifreq]];
    rec.m_time = t;
    rec.m_value = value;
}

void ObsPrioriDetector::m_resetomc() {
    // Only the inner maps are emptied. Clearing the outer one would forget the stations, and
    // m_setomc would then discard each new value.
    for (auto& kv : m_priorOmc) kv.second.clear();
}

}  // namespace felmar
