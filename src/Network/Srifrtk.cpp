/*
 * Builds the equation rows of a two-station baseline filter and decides which reported phase slips
 * really happened. Slips reported for the second station are charged to the first, which alone
 * carries arcs. The slip check then compares the phase residuals with values stored at earlier
 * epochs, takes their common change and clears the flags whose phase moved with it. The row setup
 * reads the parameter slots, where a phase row needs its ambiguity. With a station count other
 * than two, the check and the row setup do nothing.
 */
#include "Network/Srifrtk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/Qc.h"
#include "GnssAlgo/Ambfix/SrifAmbfix_raw.h"

namespace felmar {

namespace {

constexpr double CLIGHT = 299792458.0;
constexpr double DEG30 = 30.0 * 0.017453292519943295;
// Stored residuals older than this are no reference for the change.
constexpr long kPriorAge = 120;
constexpr double kMeanFloor = 0.08;
constexpr double kRobustAbove = 0.15;
constexpr double kDecideBelow = 0.05;
// In wavelengths, below one cycle so that a single-cycle slip stands out. At 1575.42 MHz the
// wavelength is 0.190 m and the limit 0.114 m.
constexpr double kKeepWavelengths = 0.6;
// The receiver clocks follow the code every epoch: a common phase change
// this large is the phase jumping against the code, which kept arcs could
// not follow (every code row would be refused as a gross residual).
constexpr double kPhaseJump = 1000.0;

// A negative system index gives 0, so loops over it do not run. The cap of 4 matches the four
// frequency places per satellite in the residual table.
int used_freqs(const Deploy& d, int h) { return h < 0 ? 0 : std::min(d.nfreq_used[h], 4); }

// A negative index means the parameter is not estimated; 0.0 makes its term drop out of the
// residual.
double xest_at(const std::vector<SrifPamt>& p, int i) { return i >= 0 ? p[i].xest : 0.0; }

}  // namespace

Srifrtk::Srifrtk(const std::vector<Station>& stations, double intv)
    : SrifFilter(stations, intv), ObsPrioriDetector(stations) {
    // Models already attached are deleted and nulled first, so with a wrong station count no
    // station keeps one.
    for (Station& s : m_stations) {
        delete s.model;
        s.model = nullptr;
    }
    if (m_stations.size() == 2) {
        m_stations[0].model = new GnssModel_rtk(this, &m_stations[0], &m_stations[1]);
    } else {
        Logtrace::m_logPrint("[%s,%d]:stations = %d,a baseline needs a rover and a base: nothing is modelled\n",
                             "Srifrtk", __LINE__, static_cast<int>(m_stations.size()));
    }
}

void Srifrtk::v_onDataQC() {
    if (m_stations.size() != 2) return;
    const char mode = m_stations[0].posmode[0];
    if (mode == 'F' || mode == 'S') m_rchk_slip();
}

void Srifrtk::v_resetSrif() {
    m_srif_reset();
    m_resetomc();
}

// The events are renamed in a copy and passed to the base class, so a slip of either receiver
// flags the rover's arc.
void Srifrtk::v_reset_slip(EventArgs args) {
    if (m_stations.size() != 2) {
        SrifFilter::v_reset_slip(args);
        return;
    }
    // The base carries no arcs of its own: its slips break the rover's
    // between-receiver ambiguities.
    EventArgs copy(args);
    for (auto& kv : copy)
        if (kv.second == m_stations[1].name) kv.second = m_stations[0].name;
    SrifFilter::v_reset_slip(copy);
    const Deploy& d = settings();
    Station& rov = m_stations[0];
    for (int k = 0; k < std::min(d.nprn, MAXSAT_STA); k++) {
        const int n = used_freqs(d, ambfix::sat_system(k));
        // Other nonzero values become 1, so later tests need only tell flagged from unflagged.
        for (int f = 0; f < n; f++) rov.sat[k].arcflag[f] = rov.sat[k].arcflag[f] != 0 ? 1 : 0;
    }
}

// Each obs_index triple holds satellite, frequency place and row kind. The add helper passes the
// address of the row's value for terms to be subtracted and null for position and clock terms.
void Srifrtk::v_onSetAmat() {
    const Deploy& d = settings();
    if (m_stations.size() != 2) return;
    // Arrays for the rows of both stations; only the rover has a list.
    std::vector<double> x0;
    if (!m_startRows(x0)) return;
    Station& rov = m_stations[0];
    const Station& bas = m_stations[1];
    const int pos = i_ip(0), ztdr = i_it(0), ztdb = i_it(1);
    for (int j = 0; j < rov.obs_count; j++) {
        const int k = rov.obs_index[3 * j], q = rov.obs_index[3 * j + 1], kind = rov.obs_index[3 * j + 2];
        const int h = k < MAXSAT_STA ? ambfix::sat_system(k) : -1;
        // Such rows are skipped before the system or the frequency place is used as an array
        // index.
        if (h < 0 || q < 0 || q > 3) continue;
        const StationSat& sat = rov.sat[k];
        const double f = freqbytp(k, d.freq_used[h][q]), f1 = freqbytp(k, d.freq_used[h][0]);
        double* v = &rov.obs_values[j];
        int ne = 0;
        auto add = [&](int e, double coef, bool subtract) { m_rowEntry(j, ne, e, coef, subtract ? v : nullptr, x0); };
        if (pos >= 0)
            for (int c = 0; c < 3; c++) add(pos + c, sat.los[c], false);
        add(i_is(k), -1.0, false);
        add(i_ic(0, h), 1.0, false);
        // A satellite outside the main system gets 1 on its own clock column and 1 on the main
        // one, so its own column holds only the offset between the two. A main-system row has the
        // single entry.
        if (h != d.main_sys) add(i_ic(0, d.main_sys), 1.0, false);
        add(ztdr, sat.trop[1], true);
        // The row is rover minus base, so the base's zenith delay enters with the opposite sign
        // and its own mapping factor.
        add(ztdb, -bas.sat[k].trop[1], true);
        if (kind == 1) {
            auto ex = d.extra_freqs.find(SYS[h]);
            // A frequency listed as extra gets a bias column of its own; the others share one.
            const bool own = ex != d.extra_freqs.end() &&
                             std::find(ex->second.begin(), ex->second.end(), d.freq_used[h][q]) != ex->second.end();
            add(own ? i_id(0, q) : i_id2(0), 1.0, true);
        }
        SrifPamt** slot = m_pamtslot ? m_pamtslot + static_cast<size_t>(k) * 5 : nullptr;
        // The delay in slot 4 refers to the system's first frequency and scales with the squared
        // frequency ratio. For 1575.42 and 1227.60 MHz the factor is 1.647, positive for code
        // (kind 1) and negative for phase.
        if (slot && slot[4] && slot[4]->ind != -1 && f != 0.0)
            add(slot[4]->ind, (kind == 1 ? 1.0 : -1.0) * (f1 / f) * (f1 / f), true);
        if (kind == 2 || kind == 4) {
            SrifPamt* amb = slot ? slot[q] : nullptr;
            // The ambiguity's index is read right after this test, so a phase row cannot go on
            // without one.
            if (!amb || amb->ind == -1)
                Logtrace::s_fatal("v_onSetAmat", kind == 2 ? 171 : 186,
                                  "[%d %8.1lf] sta = %s, cprn = %s, freq = %s, %s\n", m_mjd, m_sod, rov.name.c_str(),
                                  d.cprn[k].c_str(), d.freq_used[h][q],
                                  kind == 2 ? "ambiguity error!" : "AFIF wide-lane ambiguity error!");
            add(amb->ind, m_ambCoef(h, kind, f, f1), true);
        }
        m_narow[j] = ne;
    }
}

// Samples of all systems and frequencies are pooled, because a receiver clock change moves them by
// the same number of metres. A flag is cleared only if its own change agrees with that common one;
// the residuals are stored at the end whatever the decision.
void Srifrtk::m_rchk_slip() {
    const Deploy& d = settings();
    Station& rov = m_stations[0];
    const Station& bas = m_stations[1];
    const int nsat = std::min(d.nprn, MAXSAT_STA);
    const double Zr = xest_at(m_pamts, i_it(0)), Zb = xest_at(m_pamts, i_it(1));
    const long now = static_cast<long>(mjd2time(m_mjd, m_sod));
    auto slot = [&](int k) { return m_pamtslot ? m_pamtslot + static_cast<size_t>(k) * 5 : nullptr; };

    // Phase O-C with the atmosphere of the last estimate taken out.
    std::vector<double> r(static_cast<size_t>(nsat) * 4, 0.0);
    for (int k = 0; k < nsat; k++) {
        const int h = ambfix::sat_system(k);
        SrifPamt** sl = slot(k);
        const double I = sl && sl[4] ? sl[4]->xest : 0.0;
        const double f1 = h >= 0 ? freqbytp(k, d.freq_used[h][0]) : 0.0;
        for (int j = 0; j < used_freqs(d, h); j++) {
            const double omc = rov.sat[k].omc[j];
            const double fj = freqbytp(k, d.freq_used[h][j]);
            // Zero marks a missing value throughout this method. A nonzero r therefore also
            // guarantees a nonzero frequency for the division further down.
            if (omc == 0.0 || fj == 0.0) continue;
            r[k * 4 + j] = omc - Zr * rov.sat[k].trop[1] + Zb * bas.sat[k].trop[1] - (f1 / fj) * (f1 / fj) * I;
        }
    }

    // Changes since the stored values, system by system.
    struct Sample {
        int k, j;
    };
    std::vector<Sample> at;
    std::vector<double> x, w;
    auto& store = m_priorOmc[rov.name];
    for (int u = 0; u < d.nsys; u++) {
        const char* p = std::strchr(SYS, d.system[u]);
        // strchr also finds the terminating zero, so an empty system letter needs its own test.
        if (!p || !d.system[u]) continue;
        const int h = static_cast<int>(p - SYS);
        for (int j = 0; j < used_freqs(d, h); j++)
            for (int k = 0; k < nsat; k++) {
                if (ambfix::sat_system(k) != h || r[k * 4 + j] == 0.0) continue;
                auto s = store.find(d.cprn[k]);
                if (s == store.end()) continue;
                auto v = s->second.find(d.freq_used[h][j]);
                if (v == s->second.end() || std::labs(now - v->second.m_time) >= kPriorAge) continue;
                const double e = rov.sat[k].azel[1];
                // at, x and w grow together: at[i] tells which satellite and frequency x[i]
                // belongs to.
                at.push_back({k, j});
                x.push_back(r[k * 4 + j] - v->second.m_value);
                // Low satellites count less. The weight is 0.12 at 10 degrees and reaches 1 at 30,
                // where the two branches meet without a step.
                w.push_back(e <= DEG30 ? 4.0 * std::sin(e) * std::sin(e) : 1.0);
            }
    }

    const int n = static_cast<int>(x.size());
    if (n > 0) {
        std::vector<int> flags(n, 0);
        int nflag = 0;
        double mean = 0.0, sig = 999.0, sigmean = 999.0;
        Qc::Qc_getWgtMean(true, x.data(), flags.data(), w.data(), n, &nflag, &mean, &sig, &sigmean, kMeanFloor);
        // A few real slips can inflate the weighted sigma and hide the common change. Centre and
        // spread are then taken robustly; 0.6745 turns a median absolute deviation of normal
        // errors into a sigma, so 0.020 m becomes 0.030 m. A sigma of 0.10 triggers neither this
        // step nor a decision, and the flags stay.
        if (n - nflag > 2 && sig > kRobustAbove) {
            mean = Qc::Qc_mad(x.data(), n, flags.data(), 0.5, 1);
            std::vector<double> dev(n);
            for (int i = 0; i < n; i++) dev[i] = std::fabs(x[i] - mean);
            sig = Qc::Qc_mad(dev.data(), n, flags.data(), 0.5, 1) / 0.6745;
        }
        if (sig < kDecideBelow && std::fabs(mean) >= kPhaseJump) {
            m_njumps++;
            Logtrace::m_logtagTrace("SLIP",
                                    "[%d %8.1lf] [%s-%s] common phase change %.3lf m against the code: slips kept\n",
                                    m_mjd, m_sod, rov.name.c_str(), bas.name.c_str(), mean);
        } else if (sig < kDecideBelow) {
            std::vector<char> cleared(nsat, 0);
            for (int i = 0; i < n; i++) {
                const int k = at[i].k, j = at[i].j, h = ambfix::sat_system(k);
                // Unflagged samples have already served the mean; only reported slips are judged.
                if (!rov.sat[k].arcflag[j]) continue;
                const double fj = freqbytp(k, d.freq_used[h][j]);
                const bool same = std::fabs(x[i] - mean) < kKeepWavelengths * CLIGHT / fj;
                if (same) {
                    rov.sat[k].arcflag[j] = 0;
                    cleared[k] = 1;
                    m_nrecovered++;
                } else {
                    m_nremained++;
                }
                Logtrace::m_logtagTrace("SLIP",
                                        "%s ambiguity [%d %8.1lf] [%s-%s %s %s] [mean = %8.3lf priori_residual= %8.3lf "
                                        "sig=%8.3lf nx=%02d del=%02d\n",
                                        same ? "recover" : "remain ", m_mjd, m_sod, rov.name.c_str(),
                                        bas.name.c_str(), d.cprn[k].c_str(), d.freq_used[h][j], mean, x[i], sig, n,
                                        nflag);
            }
            // The combinations already turned the flags into new arcs: an arc
            // that still has its ambiguity and no flag left carries on.
            const bool useIF = std::strstr(d.obscomb, "IF") != nullptr;
            for (int k = 0; k < nsat; k++) {
                if (!cleared[k]) continue;
                SrifPamt** sl = slot(k);
                const int F = used_freqs(d, ambfix::sat_system(k));
                bool any = false;
                for (int j = 0; j < F; j++) any = any || rov.sat[k].arcflag[j] != 0;
                for (int q = 0; q < F && sl; q++) {
                    const bool flagged = useIF ? any : rov.sat[k].arcflag[q] != 0;
                    // An ionosphere-free ambiguity depends on both frequencies, so one remaining
                    // flag blocks both of its slots. If place 0 was cleared and place 1 was not,
                    // nothing is reset with IF, while without it slot 0 carries on.
                    if ((!useIF || q < 2) && sl[q] && !flagged) rov.sat[k].newamb[q] = 0;
                }
            }
        }
    }

    // Storing comes after the comparison, which needs the old values. It also runs after a common
    // jump, so the next epoch is compared with the phase behind the jump.
    for (int k = 0; k < nsat; k++)
        for (int j = 0; j < 4; j++)
            if (r[k * 4 + j] != 0.0) m_setomc(now, rov.name, k, j, r[k * 4 + j]);
}

}  // namespace felmar
