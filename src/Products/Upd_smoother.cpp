/*
 * Turns raw phase and code observations into a weighted mean wide-lane value, in cycles, for one
 * station, satellite and set-up tag at a time. Set-ups must be given and the records built from
 * them before the first epoch. Each epoch then copies observations and slip flags into the
 * stations, closes arcs broken by a slip, adds the new values to the running sums in m_records,
 * and clears the flags. An arc reaches its file when a slip ends it or when the final pass runs
 * after the last epoch. Coefficient arrays hold four phase entries followed by four code entries,
 * indexed by the slot in freq_obs.
 */
#include "Products/Upd_smoother.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Config/Settings.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "Observations/Rnxobs.h"
#include "Products/SatAzel.h"

namespace felmar {

namespace {

constexpr double kLight = 299792458.0;
constexpr double kRad2Deg = 57.29577951308232;

// The row is the position of the id's first letter in SYS. An empty id or an unknown letter gives
// -1, which nslots turns into zero slots, so name lookups then fail instead of indexing with a
// negative row.
int sys_row(const std::string& id) {
    const char* p = id.empty() ? nullptr : std::strchr(SYS, id[0]);
    return p ? static_cast<int>(p - SYS) : -1;
}

// Capped at 4 because the coefficient and observation arrays keep four phase entries and put code
// at offset 4; a fifth slot would run into the code half.
int nslots(int row) { return row < 0 ? 0 : std::min(settings().nfreq_obs[row], 4); }

// The slot whose name starts with the given name, -1 when none does.
int slot_named(int row, const std::string& name) {
    // Only the length of the given name is compared, so a longer slot name that begins with it
    // matches too, and the first such slot wins.
    const Deploy& d = settings();
    for (int k = 0; k < nslots(row); k++)
        if (std::strncmp(d.freq_obs[row][k], name.c_str(), name.size()) == 0) return k;
    return -1;
}

double freq_of(int isat, int row, int k) { return freqbytp(isat, settings().freq_obs[row][k]); }

// Callers go on to cut fixed character positions out of the token, so they rely on this never
// returning.
[[noreturn]] void bad_token(int line, const std::string& tok) {
    Logtrace::m_logPrint("[%s,%d]:upd_comb_freq = %s, is malformed\n", "m_upd_setcoef", line, tok.c_str());
    fatal_exit(1);
}

}  // namespace

HMW_smoother::HMW_smoother(const std::vector<Station>& stations) : m_stations(stations) {}

void HMW_smoother::m_setUpdCommand(const std::map<std::string, Upd_ambconfig>& setups) { m_setups = setups; }

const Upd_ambconfig& HMW_smoother::setup_of(const std::string& tag) const {
    // Static because the function returns a reference: an unknown tag gets a default configuration
    // that outlives the call.
    static const Upd_ambconfig kNone;
    auto it = m_setups.find(tag);
    return it == m_setups.end() ? kNone : it->second;
}

void HMW_smoother::m_upd_setcoef(int isat, const std::string& text, double* coef) {
    // Cleared before the empty-text return below, so a system without a combination ends up with
    // all zeros, which m_upd_smamb treats as nothing to smooth.
    for (int k = 0; k < 8; k++) coef[k] = 0.0;
    const Deploy& d = settings();
    const int row = sys_row(d.cprn[isat]);
    if (text.empty()) return;
    size_t pos = 0;
    // With slots L1 and L2, "LL1:1.0_LL2:-1.0_PL1:0.5_PL2:0.5" gives 1, -1, 0, 0 for phase and
    // 0.5, 0.5, 0, 0 for code. A trailing underscore leaves an empty last token, which is refused
    // as malformed.
    for (;;) {
        const size_t end = text.find('_', pos);
        const std::string tok = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (tok.compare(0, 3, "PIF") == 0) {
            // "PIF(L1,L2)": the names stand in characters 5-6 and 8-9
            if (tok.size() < 9) bad_token(__LINE__, tok);
            const std::string a = tok.substr(4, 2), b = tok.substr(7, 2);
            const int ia = slot_named(row, a), ib = slot_named(row, b);
            if (ia < 0 || ib < 0) {
                Logtrace::m_logPrint("[%s,%d]:upd_comb_freq = %s %s, is not consistent with freq_obs\n",
                                     "m_upd_setcoef", 354, a.c_str(), b.c_str());
                fatal_exit(1);
            }
            // m_upd_l1ionget looks only at which code entries are non-zero and takes the
            // frequencies anew. Naming one frequency twice would leave a single entry, and its
            // count check would end the run.
            coef[4 + ia] = freq_of(isat, row, ia);
            coef[4 + ib] = -freq_of(isat, row, ib);
        } else {
            // "LL1:1.0": block letter, name, a separator, the coefficient
            if (tok.size() < 5) bad_token(__LINE__, tok);
            const std::string name = tok.substr(1, 2);
            const int k = slot_named(row, name);
            if (k < 0) {
                Logtrace::m_logPrint("[%s,%d]:upd_comb_freq = %s, is not consistent with freq_obs\n", "m_upd_setcoef",
                                     370, name.c_str());
                fatal_exit(1);
            }
            const char* num = tok.c_str() + 4;
            char* stop = nullptr;
            errno = 0;
            const double v = std::strtod(num, &stop);
            // The number must fill the rest of the token: "1.0x", an empty number, an overflow,
            // infinity and NaN are all refused.
            if (stop == num || *stop != '\0' || errno == ERANGE || !std::isfinite(v)) bad_token(__LINE__, tok);
            // P selects the code half; any other block letter counts as phase.
            coef[(tok[0] == 'P' ? 4 : 0) + k] = v;
        }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
}

// Callers write a valid arc first, since this drops its sums and its valid flag. The new arc
// starts at the current epoch, so m_mjd and m_sod must already be set.
void HMW_smoother::restart(SrifSatAmbd& rec) const {
    rec.m_status = 0;
    rec.m_count = 0;
    rec.m_sumWd = rec.m_sumW = rec.m_sumElev = 0.0;
    rec.m_tStart = rec.m_tLast = m_mjd + m_sod / 86400.0;
}

// Rebuilds every record from m_setups, so calling it in the middle of a run would discard the open
// arcs.
void HMW_smoother::m_setupUpdAmbs() {
    const Deploy& d = settings();
    const int nsat = std::min(d.nprn, MAXSAT_STA);
    m_records.clear();
    for (size_t s = 0; s < m_stations.size(); s++) {
        SrifAmbDesc desc;
        for (int i = 0; i < nsat; i++) {
            const char letter = d.cprn[i].empty() ? '\0' : d.cprn[i][0];
            for (const auto& [tag, cfg] : m_setups) {
                SrifSatAmbd rec;
                rec.m_kind = tag;
                rec.m_sat = i;
                rec.m_sta = static_cast<int>(s);
                rec.m_status = 0;
                rec.m_value = 0.0;
                auto mw = cfg.mw_freqs.find(letter);
                m_upd_setcoef(i, mw == cfg.mw_freqs.end() ? std::string() : mw->second, rec.m_coef);
                if (cfg.ion_switch) {
                    auto io = cfg.ion_freqs.find(letter);
                    m_upd_setcoef(i, io == cfg.ion_freqs.end() ? std::string() : io->second, rec.m_ioncoef);
                }
                // A combination without a phase frequency has no wavelength
                // to express its value in.
                bool any = false;
                // Combined frequency in hertz. GPS L1 minus L2 gives 1575.42 - 1227.60 = 347.82
                // MHz, a wavelength of about 0.862 m.
                double F = 0.0;
                const int row = sys_row(d.cprn[i]);
                for (int k = 0; k < 8; k++) any = any || rec.m_coef[k] != 0.0;
                for (int k = 0; k < 4; k++)
                    if (rec.m_coef[k] != 0.0) F += rec.m_coef[k] * freq_of(i, row, k);
                // A non-zero coefficient can only come from a text found in mw_freqs, so mw is a
                // valid iterator inside this branch.
                if (any && std::fabs(F) < 1e-3) {
                    Logtrace::m_logPrint("[%s,%d]:tag = %s, sat = %s, upd_comb_freq = %s, has no phase frequency\n",
                                         "m_setupUpdAmbs", __LINE__, tag.c_str(), d.cprn[i].c_str(),
                                         mw->second.c_str());
                    fatal_exit(1);
                }
                desc.sats[i][tag] = rec;
            }
        }
        m_records[m_stations[s].name] = std::move(desc);
    }
}

// Slips are handled before smoothing so that the slipped epoch opens the new arc instead of
// spoiling the mean of the old one.
void HMW_smoother::m_process(std::map<std::string, Rnxobs*>& inputs) {
    m_upd_input(inputs);
    m_upd_resetamb();
    m_upd_smooth();
    m_upd_ep_finalize();
}

void HMW_smoother::m_upd_input(std::map<std::string, Rnxobs*>& inputs) {
    const Deploy& d = settings();
    // Bounded by both array sizes, because the index runs over the input's arrays and the
    // station's alike.
    const int nsat = std::min({d.nprn, MAXSAT_STA, MAXSAT});
    for (Station& st : m_stations) {
        auto it = inputs.find(st.name);
        if (it == inputs.end() || !it->second) continue;
        const Rnxobs& in = *it->second;
        for (int i = 0; i < nsat; i++) {
            std::memcpy(st.sat[i].obs, in.m_obs[i], sizeof(st.sat[i].obs));
            for (int k = 0; k < 4; k++) st.sat[i].arcflag[k] = in.m_slipFlag[i][k];
        }
        st.epoch_mjd = in.m_mjd;
        st.epoch_sod = in.m_sod;
        // One epoch serves all stations: the last station with an input sets it, so the inputs
        // must stand at the same epoch.
        m_mjd = in.m_mjd;
        m_sod = in.m_sod;
    }
}

void HMW_smoother::m_upd_resetamb() {
    const Deploy& d = settings();
    const int nsat = std::min(d.nprn, MAXSAT_STA);
    for (const Station& st : m_stations) {
        auto desc = m_records.find(st.name);
        if (desc == m_records.end()) continue;
        for (int i = 0; i < nsat; i++) {
            const int n = nslots(sys_row(d.cprn[i]));
            for (int j = 0; j < n; j++) {
                if (!st.sat[i].arcflag[j]) continue;
                for (auto& [tag, rec] : desc->second.sats[i]) {
                    // Only a slip on a phase the set-up uses breaks its arc; a frequency that
                    // enters through code alone does not.
                    if (rec.m_coef[j] == 0.0) continue;
                    // When two used phases slip in the same epoch, the first writes and restarts
                    // the arc; the second finds the status 0 and writes nothing more.
                    if (rec.m_status) m_upd_output(rec);
                    restart(rec);
                }
            }
        }
    }
}

void HMW_smoother::m_upd_smooth() {
    const Deploy& d = settings();
    const int nsat = std::min(d.nprn, MAXSAT_STA);
    for (Station& st : m_stations) {
        // Elevations must be fresh before the records are updated, since they set the projection
        // of the antenna offsets and the weight.
        m_upd_azel(st);
        auto desc = m_records.find(st.name);
        if (desc == m_records.end()) continue;
        for (int i = 0; i < nsat; i++)
            for (auto& [tag, rec] : desc->second.sats[i]) m_upd_smamb(st, rec);
    }
}

// m_upd_input overwrites flags only for stations that have an input. Without this, a station
// missing its next input would keep an old flag and restart its arcs again.
void HMW_smoother::m_upd_ep_finalize() {
    for (Station& st : m_stations)
        for (StationSat& s : st.sat)
            for (int& f : s.arcflag) f = 0;
}

void HMW_smoother::m_upd_azel(Station& st) { sat_azel(st); }

// Returns false when a needed observation is missing, which costs only this epoch; a set-up that
// does not name exactly two code frequencies ends the run.
bool HMW_smoother::m_upd_l1ionget(const Station& st, const SrifSatAmbd& rec, double& ion) {
    const Deploy& d = settings();
    const int i = rec.m_sat, row = sys_row(d.cprn[i]);
    const StationSat& s = st.sat[i];
    for (int k = 0; k < 8; k++)
        if (rec.m_ioncoef[k] != 0.0 && s.obs[k] == 0.0) return false;
    int slots[4], n = 0;
    for (int k = 0; k < 4; k++)
        if (rec.m_ioncoef[4 + k] != 0.0) slots[n++] = k;
    if (n != 2) {
        Logtrace::m_logPrint("[%s,%d]:if count = %d, not equal with 2, please check `smooth/ion/value`\n",
                             "m_upd_l1ionget", 318, n);
        fatal_exit(1);
    }
    const double fa = freq_of(i, row, slots[0]), fb = freq_of(i, row, slots[1]), f0 = freq_of(i, row, 0);
    // Ionospheric term on the first slot's frequency, with the sign it has on phase. For L1 and L2
    // the factor is 3600 / 2329 = 1.546, so a code on L2 that is 1 m longer than on L1 gives
    // -1.546 m.
    ion = fb * fb / (fa * fa - fb * fb) * fa * fa / f0 / f0 * (s.obs[4 + slots[0]] - s.obs[4 + slots[1]]);
    return true;
}

void HMW_smoother::m_upd_smamb(const Station& st, SrifSatAmbd& rec) {
    const Deploy& d = settings();
    const int i = rec.m_sat, row = sys_row(d.cprn[i]);
    if (i < 0 || row < 0) return;
    const StationSat& s = st.sat[i];
    // Zero marks a missing observation. The epoch is skipped but the arc stays open.
    for (int k = 0; k < 8; k++)
        if (rec.m_coef[k] != 0.0 && s.obs[k] == 0.0) return;
    const Upd_ambconfig& cfg = setup_of(rec.m_kind);
    const Satellite* sat = i < static_cast<int>(d.satellites.size()) ? &d.satellites[i] : nullptr;
    const double el = s.azel[1];
    double F = 0.0, Phi = 0.0, P = 0.0;
    bool used = false;
    for (int m = 0; m < 4; m++) {
        const double a = rec.m_coef[m], b = rec.m_coef[4 + m];
        if (a == 0.0 && b == 0.0) continue;
        used = true;
        const double f = freq_of(i, row, m);
        double lam = 0.0;
        if (sat) {
            auto w = sat->wavelen_map.find(d.freq_obs[row][m]);
            if (w != sat->wavelen_map.end()) lam = w->second;
        }
        const double z = sat ? sat->pco[m][2] : 0.0;
        if (z == 0.0)
            Logtrace::m_logPrint("[%s,%d]:[%d %8.1lf] %s %s no pco correction for satellite frequency!\n",
                                 "m_upd_smamb", 232, m_mjd, m_sod, d.cprn[i].c_str(), d.freq_used[row][m]);
        // both phase centres lie nearer than centre of mass and marker
        const double U = st.pco[row][m][2];
        if (a != 0.0) {
            F += a * f;
            // The product f * lam is the speed of light, so one extra cycle on a phase with
            // coefficient 1 raises the final value by exactly 1.
            Phi += a * f * (lam * s.obs[m] + z + std::sin(el) * U);
        }
        if (b != 0.0) P += b * (s.obs[4 + m] + z + std::sin(el) * U);
    }
    if (!used || F == 0.0) return;
    // Metres divided by the combined wavelength give cycles. The range cancels when the code
    // coefficients sum to 1, as 0.5 and 0.5 do.
    double x = (Phi / F - P) / (kLight / F);
    if (cfg.ion_switch) {
        double I = 0.0;
        // Leaves before any sum is touched, so an epoch without the correction has no effect on
        // the arc.
        if (!m_upd_l1ionget(st, rec, I)) return;
        double k = 0.0;
        for (int m = 0; m < 4; m++)
            if (rec.m_coef[m] != 0.0) k += rec.m_coef[m] / (F * freq_of(i, row, m));
        const double f0 = freq_of(i, row, 0);
        // For L1 minus L2, f0 * f0 * k is -f1 / f2 = -1.283; an ionospheric term of -1 m therefore
        // lowers the value by 1.283 / 0.862 = 1.49 cycles.
        x -= f0 * f0 * k * I / (kLight / F);
    }
    double w = 1.0;
    // Full weight from 30 degrees up, 2 sin(el) below, which meets 1 at 30 degrees and is 0.68 at
    // 20. Under the cutoff the weight is almost nothing. An elevation of exactly 0 counts as not
    // computed and keeps weight 1.
    if (el != 0.0 && el * kRad2Deg < 30.0) w = el >= cfg.cutoff ? 2.0 * std::sin(el) : 1e-6;
    rec.m_sumW += w;
    rec.m_sumWd += w * x;
    rec.m_tLast = m_mjd + m_sod / 86400.0;
    if (el != 0.0 && el > cfg.cutoff) {
        rec.m_count++;
        rec.m_sumElev += el;
    }
    // The span is last minus first time, gaps included, and must exceed the minimum. At least one
    // epoch above the cutoff is also needed, which keeps the divisions by m_count in the output
    // defined.
    if ((rec.m_tLast - rec.m_tStart) * 86400.0 > cfg.minsec_analyse && rec.m_count > 0) rec.m_status = 1;
}

void HMW_smoother::m_upd_output(const SrifSatAmbd& rec) {
    const Deploy& d = settings();
    if (rec.m_sta < 0 || rec.m_sta >= static_cast<int>(m_stations.size()) || rec.m_count <= 0 || rec.m_sumW <= 0.0)
        return;
    const std::string path = std::string(d.outdir) + "/" + setup_of(rec.m_kind).smooth_outfile;
    Log& log = Logtrace::s_defaultlogger;
    // Keyed by path, so set-ups that share an output file open it once; a file that has
    // disappeared during the run is opened again.
    if (!m_opened[path] || !log.m_lexist(path.c_str())) {
        log.m_openLog(path.c_str());
        m_opened[path] = true;
    }
    const std::string& sat = d.cprn[rec.m_sat];
    // The value is the weighted mean, while the elevation is a plain mean over the counted epochs,
    // in degrees. Times are fractional MJD and the length is in hours.
    log.m_wtMsg("@%s  %s %s %c %s%8d%16.3lf%20.10lf%20.10lf%9.2lf%9.2lfh\n", path.c_str(),
                m_stations[rec.m_sta].name.c_str(), sat.c_str(), sat[0], rec.m_kind.c_str(), rec.m_count,
                rec.m_sumWd / rec.m_sumW, rec.m_tStart, rec.m_tLast, kRad2Deg * rec.m_sumElev / rec.m_count,
                (rec.m_tLast - rec.m_tStart) * 86400.0 / 3600.0);
    m_written++;
}

// Call once, after the last epoch: the status is left set, so a second call would write the same
// arcs again.
void HMW_smoother::m_upd_finalize() {
    const Deploy& d = settings();
    const int nsat = std::min(d.nprn, MAXSAT_STA);
    for (auto& [name, desc] : m_records)
        for (int i = 0; i < nsat; i++)
            for (auto& [tag, rec] : desc.sats[i])
                if (rec.m_status) m_upd_output(rec);
}

}  // namespace felmar
