/*
 * Turns the phase and code of an epoch into one wide-lane value per satellite, in cycles, averages
 * it over the arc and rounds the averages that lie near an integer. m_process sets the order: arcs
 * with a flagged phase restart first, elevations follow because the smoothing weights need them,
 * then come smoothing, the optional fixing and the removal of stale arcs. The records in m_ambs
 * carry their sums from epoch to epoch, keyed by satellite id, while status and value are rebuilt
 * at each smoothing. m_sysFrac also persists, which keeps a system's fraction continuous.
 */
#include "GnssAlgo/HMWfilter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/Qc.h"
#include "Config/Utils/TextUtils.h"
#include "Models/CelestialEnv.h"
#include "Models/UpdAdapter.h"

namespace felmar {

namespace {

constexpr double CLIGHT = 299792458.0;
constexpr double ELEV30 = 30.0 / 57.29577951308232;
constexpr double MAX_GAP = 1200.0;

// The position of the id's first letter in SYS is the index into the per-system tables
// (nfreq_used, freq_used, m_sysFrac), so the order of SYS matters; -1 means an empty id or an
// unknown letter.
int sys_of(const std::string& id) {
    if (id.empty()) return -1;
    const char* p = std::strchr(SYS, id[0]);
    return p ? static_cast<int>(p - SYS) : -1;
}

// The search stops at four slots because the coefficient arrays hold four phase and four code
// entries.
int slot_of(int s, const std::string& name) {
    const Deploy& d = settings();
    for (int k = 0; k < std::min(d.nfreq_used[s], 4); k++)
        if (name == d.freq_used[s][k]) return k;
    return -1;
}

double freq_of(int isat, int s, int k) { return freqbytp(isat, settings().freq_used[s][k]); }

}  // namespace

double hmw_nint(double x) { return x > 0.0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5); }

UpdAdapter* HMWfilter::s_updAdapter = nullptr;

HMWfilter::HMWfilter(const std::string& station, const std::string& kind, const Upd_ambconfig& cfg)
    : m_station(station), m_kind(kind), m_config(cfg) {}

void HMWfilter::m_process(Station& st) {
    m_mjd = st.epoch_mjd;
    m_sod = st.epoch_sod;
    m_wl_resetAmbs(st);
    m_wl_azel(st);
    for (auto& kv : m_ambs) m_wl_smamb(st, kv.second);
    if (settings().sw_iar) m_wl_ambiguity_fix();
    m_wl_delete_ambs();
}

// Clears all eight coefficients first, so an empty text or unknown system leaves zeros, and
// m_wl_smamb then gives no value for that record. Empty terms, such as after a trailing '_', are
// skipped, and a frequency named twice for the same observation type keeps its last value.
void HMWfilter::m_wl_setcoef(int isat, const std::string& text, double* coef) {
    for (int k = 0; k < 8; k++) coef[k] = 0.0;
    const int s = sys_of(settings().cprn[isat]);
    if (s < 0 || text.empty()) return;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('_', pos);
        if (end == std::string::npos) end = text.size();
        const std::string term = text.substr(pos, end - pos);
        pos = end + 1;
        if (term.empty()) continue;
        if (term.compare(0, 3, "PIF") == 0) {
            if (term.size() < 9)
                FELMAR_FATAL("upd_comb_freq term = %s, too short for two frequencies\n", term.c_str());
            const std::string a = term.substr(4, 2), b = term.substr(7, 2);
            const int ia = slot_of(s, a), ib = slot_of(s, b);
            if (ia < 0 || ib < 0)
                FELMAR_FATAL("upd_comb_freq = %s %s, is not consistent with freq_obs\n", a.c_str(), b.c_str());
            coef[4 + ia] = freq_of(isat, s, ia);
            coef[4 + ib] = -freq_of(isat, s, ib);
            continue;
        }
        if (term.size() < 5) FELMAR_FATAL("upd_comb_freq term = %s, too short for a frequency and value\n", term.c_str());
        const std::string name = term.substr(1, 2);
        const int k = slot_of(s, name);
        if (k < 0) FELMAR_FATAL("upd_comb_freq = %s, is not consistent with freq_obs\n", name.c_str());
        // The value starts after the colon at offset 4, and the first letter picks the half of the
        // array: with L2 in slot 1, "LL2:-1.0" sets coef[1] to -1 and "PL2:0.5" sets coef[5] to
        // 0.5.
        coef[(term[0] == 'P' ? 4 : 0) + k] = std::strtod(term.c_str() + 4, nullptr);
    }
}

void HMWfilter::m_init_amb(SrifSatAmbd& rec, int isat) {
    const Deploy& d = settings();
    // Replacing the whole record drops the sums, the count and the old status, so nothing from
    // before a cycle slip enters the new arc's mean.
    rec = SrifSatAmbd();
    rec.m_kind = m_kind;
    rec.m_sat = isat;
    rec.m_tStart = rec.m_tLast = d.cur_mjd + d.cur_sod / 86400.0;
    rec.m_smoothMode = 1;  // every section smooths by the weighted mean
    const char sys = d.cprn[isat].empty() ? '?' : d.cprn[isat][0];
    auto it = m_config.mw_freqs.find(sys);
    m_wl_setcoef(isat, it != m_config.mw_freqs.end() ? it->second : std::string(), rec.m_coef);
    if (m_config.ion_switch) {
        auto io = m_config.ion_freqs.find(sys);
        m_wl_setcoef(isat, io != m_config.ion_freqs.end() ? io->second : std::string(), rec.m_ioncoef);
    }
}

void HMWfilter::m_wl_resetAmbs(Station& st) {
    const Deploy& d = settings();
    const int nsat = std::min(d.nprn, MAXSAT_STA);
    for (int i = 0; i < nsat; i++) {
        const std::string& id = d.cprn[i];
        const int s = sys_of(id);
        auto it = m_ambs.find(id);
        if (it != m_ambs.end()) {
            // A flag restarts the arc only on a phase slot that the combination uses and that has
            // an observation now; one on another frequency leaves the sums alone.
            const int n = s >= 0 ? std::min(d.nfreq_used[s], 4) : 0;
            for (int k = 0; k < n; k++)
                if (it->second.m_coef[k] != 0.0 && st.sat[i].arcflag[k] && st.sat[i].obs[k] != 0.0) {
                    m_init_amb(it->second, i);
                    break;
                }
            continue;
        }
        m_init_amb(m_ambs[id], i);
    }
}

void HMWfilter::m_wl_azel(const Station& st) {
    const Deploy& d = settings();
    // Zero stands for an unknown elevation, and m_wl_smamb tests for it, so satellites skipped
    // below must not keep the angle of an earlier epoch.
    for (int i = 0; i < 160; i++) m_elev[i] = m_azim[i] = 0.0;
    if (st.xyz[0] * st.xyz[1] * st.xyz[2] == 0.0) return;
    double blh[3], L[9];
    cenv::xyzblh(st.xyz, blh);
    cenv::rot_enu2xyz(blh[0], blh[1], L);
    const int nsat = std::min({d.nprn, 160, static_cast<int>(d.satellites.size())});
    for (int i = 0; i < nsat; i++) {
        const double* r = d.satellites[i].posvel;
        if (r[0] == 0.0 || r[1] == 0.0 || r[2] == 0.0) continue;
        const double v[3] = {r[0] - st.xyz[0], r[1] - st.xyz[1], r[2] - st.xyz[2]};
        // L turns east-north-up into earth-fixed axes; summing over its first index applies the
        // transpose, which goes the other way.
        double enu[3] = {};
        for (int k = 0; k < 3; k++)
            for (int m = 0; m < 3; m++) enu[k] += L[3 * m + k] * v[m];
        m_azim[i] = std::atan2(enu[0], enu[1]);
        m_elev[i] = std::atan(enu[2] / std::sqrt(enu[0] * enu[0] + enu[1] * enu[1]));
    }
}

// Returns false when an observation the combination needs is missing; the caller then leaves
// before touching the sums. The coefficients only mark which slots take part, and exactly two code
// slots must be marked.
bool HMWfilter::m_wl_l1ionget(const Station& st, const SrifSatAmbd& rec, double* ion) {
    const Deploy& d = settings();
    const int i = rec.m_sat, s = sys_of(d.cprn[i]);
    for (int k = 0; k < 8; k++)
        if (rec.m_ioncoef[k] != 0.0 && st.sat[i].obs[k] == 0.0) return false;
    int slots[4], n = 0;
    for (int k = 0; k < 4; k++)
        if (rec.m_ioncoef[4 + k] != 0.0) slots[n++] = k;
    if (n != 2) FELMAR_FATAL("if count = %d, not equal with 2, please check `smooth/ion/value`\n", n);
    // The result is the ionospheric delay on slot 0 with its sign reversed. With GPS L1 and L2 and
    // a 2 m delay on L1, L2 has 3.294 m, the factor is 1.546, and 1.546 * (2 - 3.294) gives -2 m.
    const double fa = freq_of(i, s, slots[0]), fb = freq_of(i, s, slots[1]), g = freq_of(i, s, 0);
    *ion = fb * fb / (fa * fa - fb * fb) * fa * fa / (g * g) * (st.sat[i].obs[4 + slots[0]] - st.sat[i].obs[4 + slots[1]]);
    return true;
}

void HMWfilter::m_wl_smamb(const Station& st, SrifSatAmbd& rec) {
    const Deploy& d = settings();
    // Clearing the epoch's results before the early returns keeps a satellite without usable data
    // out of the fixing, which takes positive status only; the arc's sums stay as they were.
    rec.m_status = 0;
    rec.m_updated = 0;
    rec.m_epochValue = 999.0;
    rec.m_value = 999.0;
    const int i = rec.m_sat, s = sys_of(d.cprn[i]);
    if (i < 0 || i >= MAXSAT_STA || s < 0) return;
    const StationSat& ss = st.sat[i];
    for (int k = 0; k < 8; k++)
        if (rec.m_coef[k] != 0.0 && ss.obs[k] == 0.0) return;
    const Satellite* sat = i < static_cast<int>(d.satellites.size()) ? &d.satellites[i] : nullptr;
    const double e = m_elev[i];
    double F = 0.0, P = 0.0, C = 0.0;
    bool used = false;
    for (int k = 0; k < 4; k++) {
        const double a = rec.m_coef[k], b = rec.m_coef[4 + k];
        if (a == 0.0 && b == 0.0) continue;
        used = true;
        const double f = freq_of(i, s, k);
        double lam = 0.0;
        if (sat) {
            auto it = sat->wavelen_map.find(d.freq_used[s][k]);
            if (it != sat->wavelen_map.end()) lam = it->second;
        }
        const double o = sat ? sat->pco[k][2] : 0.0;
        if (o == 0.0)
            Logtrace::m_logPrint("[%s,%d]:[%d %8.1lf] %s %s no pco correction for satellite frequency!\n",
                                 "m_wl_smamb", __LINE__, m_mjd, m_sod, d.cprn[i].c_str(), d.freq_used[s][k]);
        // both phase centres lie nearer than centre of mass and marker
        const double dk = st.pco[s][k][2];
        if (a != 0.0) {
            F += a * f;
            P += (lam * ss.obs[k] + o + std::sin(e) * dk) * a * f;
        }
        if (b != 0.0) C += (ss.obs[4 + k] + o + std::sin(e) * dk) * b;
    }
    if (!used || F == 0.0) return;
    // P / F is the wide-lane phase in metres and CLIGHT / F its wavelength, so v is in cycles.
    // With coefficients 1 and -1 on GPS L1 and L2, F is 347.82 MHz and the wavelength about 0.862
    // m.
    double v = (P / F - C) / (CLIGHT / F);
    if (m_config.ion_switch) {
        double I = 0.0;
        if (!m_wl_l1ionget(st, rec, &I)) return;
        double S = 0.0;
        for (int k = 0; k < 4; k++)
            if (rec.m_coef[k] != 0.0) S += rec.m_coef[k] / F / freq_of(i, s, k);
        const double g = freq_of(i, s, 0);
        v -= g * g * S * I / (CLIGHT / F);
    }
    double w = 1.0;
    // The weight reaches 1 at 30 degrees without a jump, since 2 sin(30°) is 1; at 20 degrees it
    // is about 0.47. Below the cutoff it is tiny but not zero, so the mean stays defined.
    if (e != 0.0 && e < ELEV30) w = e < m_config.cutoff ? 1e-6 : std::pow(2.0 * std::sin(e), 2);
    const double dv = v - rec.m_ref;
    rec.m_sumW += w;
    rec.m_sumWd += w * dv;
    rec.m_sumWdd += w * dv * dv;
    rec.m_updated = 1;
    rec.m_epochWeight = w;
    rec.m_tLast = m_mjd + m_sod / 86400.0;
    // Epochs at or below the cutoff, or with unknown elevation, enter the sums but do not count
    // towards the smoothing time or the mean elevation.
    if (e != 0.0 && e > m_config.cutoff) {
        rec.m_count++;
        rec.m_sumElev += e;
    }
    rec.m_epochValue = v;
    // The comparison is strict: at a 30 s interval and a 600 s minimum, 20 counted epochs are not
    // enough and the 21st gives the first usable value.
    if (rec.m_count * d.interval > m_config.minsec_analyse) {
        rec.m_status = 1;
        rec.m_value = rec.m_smoothMode == 0 ? v : rec.mean();
    }
}

// Works system by system on records with a smoothed value, estimating their common fraction
// robustly before rounding. When phase-delay corrections are in use, satellites that fail the
// combination's check are left out, and the same correction is subtracted both here and in the
// final value.
void HMWfilter::m_wl_ambiguity_fix() {
    const Deploy& d = settings();
    Upd_comb comb;
    bool haveComb = false;
    UpdAdapter* upd = s_updAdapter;
    if (m_config.upd_switch && upd) {
        upd->m_inquireComb(m_mjd, m_sod, m_config.upd_type, m_kind.c_str(), comb);
        haveComb = true;
    }
    const int nsat = std::min(d.nprn, MAXSAT_STA);
    for (int ii = 0; ii < d.nsys && d.system[ii]; ii++) {
        const int K = sys_of(std::string(1, d.system[ii]));
        if (K < 0) continue;
        std::vector<SrifSatAmbd*> recs;
        std::vector<double> x, w;
        for (int i = 0; i < nsat; i++) {
            if (sys_of(d.cprn[i]) != K) continue;
            auto it = m_ambs.find(d.cprn[i]);
            if (it == m_ambs.end() || it->second.m_status <= 0) continue;
            if (haveComb && !comb.v_checkSatellite(d.cprn[i].c_str(), "")) continue;
            SrifSatAmbd& r = it->second;
            recs.push_back(&r);
            x.push_back(r.m_value - (haveComb ? comb.combval[i] : 0.0));
            double wt = 1.0;
            if (r.m_count > 0) {
                const double m = r.m_sumElev / r.m_count;
                if (m < ELEV30) wt = std::pow(2.0 * std::sin(m), 2);
            }
            w.push_back(wt);
        }
        if (recs.empty()) continue;
        const int n = static_cast<int>(recs.size());
        std::vector<int> flags(n, 0);
        int nflag = 0;
        double f = 0.0, sig = 0.0, sigm = 0.0;
        Qc::Qc_proxEstFrc(0, x.data(), w.data(), flags.data(), n, &nflag, &f, &sig, &sigm);
        const double p = m_sysFrac[K] == 999.0 ? f : m_sysFrac[K];
        // Shifting by whole cycles keeps the fraction near its last value: with 0.48 before and
        // -0.49 now, the difference -0.97 rounds to -1 and 0.51 is stored. The start value 999
        // makes the first estimate stand unshifted.
        m_sysFrac[K] = f - hmw_nint(f - p);
        // Rounding needs more than half of the satellites unflagged and a small scatter; otherwise
        // the values stay smoothed, with the fraction still in them.
        if (static_cast<double>(n - nflag) / n > 0.5 && sig < 0.25) {
            for (int k = 0; k < n; k++) {
                if (flags[k]) continue;
                SrifSatAmbd& r = *recs[k];
                const double xx = r.mean() - m_sysFrac[K] - (haveComb ? comb.combval[r.m_sat] : 0.0);
                // Unflagged satellites lose the fraction even if they are not fixed. With a mean
                // of 7.62 and a fraction of 0.55 the value becomes 7.07, and a decision limit of
                // 0.2 then fixes it to 7.
                r.m_value = xx;
                if (std::fabs(xx - hmw_nint(xx)) < m_config.decision[0]) {
                    r.m_value = hmw_nint(xx);
                    r.m_status = m_kind == "ewl" ? 2 : 3;
                }
            }
        }
    }
}

void HMWfilter::m_wl_delete_ambs() {
    const double now = m_mjd + m_sod / 86400.0;
    for (auto it = m_ambs.begin(); it != m_ambs.end();) {
        // A day number near 60000 resolves about 0.6 microseconds in a double, so the small margin
        // keeps an arc that is exactly MAX_GAP old.
        if ((now - it->second.m_tLast) * 86400.0 > MAX_GAP + 1e-6)
            it = m_ambs.erase(it);
        else
            ++it;
    }
}

// Adds the epoch to the sums with the time and elevations of the last m_process, which already
// smooths once itself.
void HMWfilter::m_wl_smoothObs(const Station& st) {
    for (auto& kv : m_ambs) m_wl_smamb(st, kv.second);
}

}  // namespace felmar
