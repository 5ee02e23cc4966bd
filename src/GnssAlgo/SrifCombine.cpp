// Observation combinations of the filter: raw, ionosphere-free and the
// three-frequency combination with the extra-wide-lane ambiguity removed.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Config/Settings.h"
#include "Config/Utils/CMat.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/TextUtils.h"
#include "GnssAlgo/Model.h"
#include "GnssAlgo/SrifFilter.h"
#include "Models/CelestialEnv.h"

namespace felmar {

namespace {

constexpr double CLIGHT = 299792458.0;

int sys_of(const std::string& id) {
    if (id.empty()) return -1;
    const char* p = std::strchr(SYS, id[0]);
    return p ? static_cast<int>(p - SYS) : -1;
}

// Weight of a linear combination from the weights (1/sigma) of its terms; a
// term with no weight has no known sigma and makes the combination unusable.
double comb_weight(const double* c, const double* w, int n) {
    double v = 0.0;
    for (int k = 0; k < n; k++) {
        // A term with coefficient 0 is skipped before its weight is looked at, so a missing weight
        // there does no harm.
        if (c[k] == 0.0) continue;
        if (w[k] <= 0.0) return 0.0;
        // c/w is the coefficient times sigma. Coefficients 2.546 and -1.546 with both weights
        // 333.3 (3 mm) give a sigma of 8.9 mm and a weight of about 112.
        v += (c[k] / w[k]) * (c[k] / w[k]);
    }
    return v > 0.0 ? 1.0 / std::sqrt(v) : 0.0;
}

}  // namespace

// Solves three conditions for each system with three frequencies: the coefficients add up to 1,
// which keeps the geometry, the first-order ionosphere cancels, and so does a cycle count common
// to the three phases. What remains of the ambiguities are differences between frequencies.
std::map<char, std::vector<double>> SrifFilter::m_get_AFIF_ccf() {
    const Deploy& d = settings();
    std::map<char, std::vector<double>> out;
    for (int i = 0; i < d.nsys && d.system[i]; i++) {
        const int s = sys_of(std::string(1, d.system[i]));
        if (s < 0 || d.nfreq_used[s] <= 2) continue;
        if (!d.freq_used[s][0][0] || !d.freq_used[s][1][0] || !d.freq_used[s][2][0]) continue;
        double f[3], lam[3];
        for (int k = 0; k < 3; k++) {
            f[k] = freqbysys(s, 0, d.freq_used[s][k]);
            lam[k] = f[k] != 0.0 ? CLIGHT / f[k] : 0.0;
        }
        if (f[0] == 0.0 || f[1] == 0.0 || f[2] == 0.0) continue;
        // column-major rows (1,1,1), (1,f1²/f2²,f1²/f3²), (λ1,λ2,λ3)
        double A[9] = {1.0, 1.0, lam[0], 1.0, f[0] * f[0] / (f[1] * f[1]), lam[1],
                       1.0, f[0] * f[0] / (f[2] * f[2]), lam[2]};
        const double b[3] = {1.0, 0.0, 0.0};
        double x[3] = {0.0, 0.0, 0.0};
        // A system whose matrix cannot be inverted gets no entry, and m_form_AFIF then returns 0
        // with weight 0.
        if (!CMat::CMat_Inverse(A, 3, 3)) continue;
        CMat::CMat_Matmul("NN", 3, 1, 3, 1.0, A, 3, b, 3, 0.0, x, 3);
        out[SYS[s]] = {x[0], x[1], x[2]};
    }
    return out;
}

// Combines the three phase residuals and takes out the extra-wide-lane part, which leaves one
// wide-lane ambiguity of length c[0] times the first wavelength. The fixed value counts as exact,
// so the weight comes from the phases alone.
double SrifFilter::m_form_AFIF(Station& st, int isat, double* weight) {
    const Deploy& d = settings();
    const int s = sys_of(d.cprn[isat]);
    *weight = 0.0;
    auto it = s >= 0 ? m_afifccf.find(SYS[s]) : m_afifccf.end();
    if (it == m_afifccf.end() || it->second.size() < 3) return 0.0;
    const double* c = it->second.data();
    const StationSat& sat = st.sat[isat];
    double v = c[0] * sat.omc[0] + c[1] * sat.omc[1] + c[2] * sat.omc[2];
    // The subscripts would insert a zero for a satellite without a fix; m_formcomb_obs checks for
    // the entry before it calls.
    const double ewl = m_ambfix[st.name]["ewl"][d.cprn[isat]];
    const double f2 = freqbytp(isat, d.freq_used[s][1]);
    const double f3 = freqbytp(isat, d.freq_used[s][2]);
    // With E = N2 - N3 and the wavelength terms summing to zero, the ambiguity part is c0 λ1 (N1 -
    // N3) + c1 λ2 E, or equally c0 λ1 (N1 - N2) - c2 λ3 E. The wide-lane's second slot decides
    // which form applies, and the E term is removed with the opposite sign.
    if (d.amb_wl.comb[s][1] == 2) {
        if (f2 != 0.0) v -= (CLIGHT / f2) * c[1] * ewl;
    } else if (f3 != 0.0) {
        v += (CLIGHT / f3) * c[2] * ewl;
    }
    *weight = comb_weight(c, sat.weight, 3);
    return v;
}

// Replaces the station's observation rows by combined ones, computed from the omc array and not
// from the rows themselves, so they can be overwritten in place. With RAW the rows stay as they
// are. Slot 0 is the ionosphere-free ambiguity, slot 1 the three-frequency one.
int SrifFilter::m_formcomb_obs() {
    const Deploy& d = settings();
    // This is also true for AFIF, since that text contains IF; the ionosphere-free rows are then
    // formed as well.
    const bool useIF = std::strstr(d.obscomb, "IF") != nullptr;
    const bool useAFIF = std::strstr(d.obscomb, "AFIF") != nullptr;
    const bool raw = std::strstr(d.obscomb, "RAW") != nullptr;
    const int nsat = std::min(d.nprn, MAXSAT_STA);
    // The two slots of the ionosphere-free pair of system s.
    auto if_pair = [&](int s, int F, int& a, int& b) {
        a = 0;
        b = 1;
        // With more than two frequencies the pair that defines the clocks is used if both its
        // signals are found among the used ones; otherwise the first two slots stay.
        if (F > 2 && d.nfreq_clkdatum[s] == 2) {
            int pa = pointer_charstr(4, 4, &d.freq_used[s][0][0], d.freq_clkdatum[s][0]);
            int pb = pointer_charstr(4, 4, &d.freq_used[s][0][0], d.freq_clkdatum[s][1]);
            if (pa >= 0 && pb >= 0 && pa < F && pb < F) {
                a = pa;
                b = pb;
            }
        }
    };
    for (Station& st : m_stations) {
        // Slip flags become new arcs whether or not the epoch can be used
        // (too few satellites, no clocks): the arc then starts at the
        // satellite's next used epoch instead of being lost.
        for (int i = 0; i < nsat; i++) {
            const int s = sys_of(d.cprn[i]);
            if (s < 0) continue;
            const int F = std::min(d.nfreq_used[s], 4);
            StationSat& sat = st.sat[i];
            if (!useIF) {
                for (int f = 0; f < F; f++)
                    if (sat.arcflag[f]) sat.newamb[f] = 1;
                continue;
            }
            if (F < 2) continue;
            int a, b;
            if_pair(s, F, a, b);
            // A slip on one frequency breaks the whole combination, so either flag of the pair
            // starts a new arc.
            if (sat.arcflag[a] || sat.arcflag[b]) sat.newamb[0] = 1;
            if (useAFIF && (sat.arcflag[0] || sat.arcflag[1] || sat.arcflag[2])) sat.newamb[1] = 1;
        }
        if (st.obs_count <= 0 || !st.obs_values || !st.obs_aux || !st.obs_index) continue;
        int n = 0;
        auto put = [&](double v, double w, int i, int slot, int kind) {
            st.obs_values[n] = v;
            st.obs_aux[n] = w;
            st.obs_index[3 * n] = i;
            st.obs_index[3 * n + 1] = slot;
            st.obs_index[3 * n + 2] = kind;
            n++;
        };
        for (int i = 0; i < nsat; i++) {
            const int s = sys_of(d.cprn[i]);
            if (s < 0) continue;
            const int F = std::min(d.nfreq_used[s], 4);
            StationSat& sat = st.sat[i];
            if (!useIF || F < 2) continue;
            int a, b;
            if_pair(s, F, a, b);
            // the satellite's own factors, else the system's nominal ones
            double alpha = 0.0, beta = 0.0;
            if (i < static_cast<int>(d.satellites.size())) {
                alpha = d.satellites[i].if_alpha;
                beta = d.satellites[i].if_beta;
            }
            if (alpha == 0.0 && beta == 0.0) {
                const double fa = freqbytp(i, d.freq_used[s][a]), fb = freqbytp(i, d.freq_used[s][b]);
                if (fa == 0.0 || fb == 0.0 || fa == fb) continue;
                // For 1575.42 and 1227.60 MHz e is 1.647, which gives alpha = 2.546 and beta =
                // 1.546; their difference is 1, so the geometry keeps its scale.
                const double e = (fa / fb) * (fa / fb);
                alpha = e / (e - 1.0);
                beta = 1.0 / (e - 1.0);
            }
            const double cf[2] = {alpha, -beta};
            double ifcode = 0.0, ifcodew = 0.0;
            bool haveCode = false;
            // A residual of exactly 0 marks an absent observation. Phases are in 0 to 3 and the
            // codes of the same slots in 4 to 7.
            if (sat.omc[a] != 0.0 && sat.omc[b] != 0.0) {
                const double wl[2] = {sat.weight[a], sat.weight[b]};
                if (!raw) put(alpha * sat.omc[a] - beta * sat.omc[b], comb_weight(cf, wl, 2), i, 0, 2);
                // a code combination built from an absent code (0) would be
                // garbage, so it is only formed with both codes present
                if (sat.omc[4 + a] != 0.0 && sat.omc[4 + b] != 0.0) {
                    const double wc[2] = {sat.weight[4 + a], sat.weight[4 + b]};
                    ifcode = alpha * sat.omc[4 + a] - beta * sat.omc[4 + b];
                    ifcodew = comb_weight(cf, wc, 2);
                    haveCode = true;
                    if (!raw) put(ifcode, ifcodew, i, 0, 1);
                }
            }
            if (!useAFIF) continue;
            auto& ewl = m_ambfix[st.name]["ewl"];
            // The first test must come first, as it keeps the subscript from adding an _ifab entry
            // for a satellite without a fix. v_onPrepare stores 2.0 there for an extra-wide-lane
            // value it accepted.
            if (ewl.find(d.cprn[i]) == ewl.end() || !(ewl[d.cprn[i] + "_ifab"] > 1.0)) continue;
            if (F < 3 || sat.omc[0] == 0.0 || sat.omc[1] == 0.0 || sat.omc[2] == 0.0) continue;
            double w = 0.0;
            const double v = m_form_AFIF(st, i, &w);
            if (raw) continue;
            put(v, w, i, 1, 4);
            // The same ionosphere-free code is entered again under slot 1, so that v_onAddAmbt can
            // start the wide-lane ambiguity from phase minus code as well.
            if (haveCode) put(ifcode, ifcodew, i, 1, 3);
        }
        if (!raw) st.obs_count = n;
    }
    return 0;
}

// Runs the wide-lane filters and leaves their accepted values in m_ambfix, where the combinations
// of v_onObsUpdate look them up; it has to come first for them to be of the same epoch.
void SrifFilter::v_onPrepare() {
    const Deploy& d = settings();
    if (std::strstr(d.ambmode, "INST")) {
        const char* colon = std::strchr(d.ambmode, ':');
        // The number behind the colon is the time between filter resets: INST:3600 resets once the
        // difference reaches 3600. Without a colon it is 0, and a reset follows at each later call
        // unless time runs backwards.
        const double period = colon ? std::atof(colon + 1) : 0.0;
        const long long t = cenv::mjd2time(m_mjd, m_sod);
        if (m_tinst == -1) {
            m_tinst = t;
        } else if (static_cast<double>(t - m_tinst) >= period) {
            m_srif_reset();
            m_tinst = t;
        }
    }
    for (const char* kind : {"ewl", "wl"}) {
        const Upd_ambconfig& sec = std::strstr(kind, "ewl") ? d.amb_ewl : d.amb_wl;
        if (!sec.resolution || !std::strstr(sec.amb_type, "mw")) continue;
        auto& filters = m_hmw[kind];
        // The filters are made once and kept, because they carry their state from epoch to epoch.
        if (filters.empty())
            for (const Station& st : m_stations) filters[st.name] = std::make_unique<HMWfilter>(st.name, kind, sec);
        for (Station& st : m_stations) {
            auto it = filters.find(st.name);
            if (it == filters.end()) continue;
            HMWfilter& h = *it->second;
            h.m_process(st);
            auto& fix = m_ambfix[st.name][kind];
            // Starting from an empty map drops satellites whose value no longer has an accepted
            // status.
            fix.clear();
            for (const auto& kv : h.m_ambs) {
                const SrifSatAmbd& r = kv.second;
                if (r.m_status <= 1) continue;
                // Value, quality and time span share one map of numbers, told apart by key: G05,
                // G05_ifab, G05_ptime0 and G05_ptime1.
                fix[kv.first] = r.m_value;
                fix[kv.first + "_ifab"] = std::strcmp(kind, "ewl") == 0 ? 2.0 : 3.0;
                fix[kv.first + "_ptime0"] = r.m_tStart;
                fix[kv.first + "_ptime1"] = r.m_tLast;
            }
        }
    }
}

// Fills the residuals of each station, drops stations with too few satellites and then forms the
// combinations for the whole network.
void SrifFilter::v_onObsUpdate() {
    const Deploy& d = settings();
    const int nsat = std::min(d.nprn, MAXSAT_STA);
    m_staFate.assign(m_stations.size(), EpochFate::None);
    for (size_t is = 0; is < m_stations.size(); is++) {
        Station& st = m_stations[is];
        // Residuals of the last epoch are wiped first, so a station that is not modelled below
        // counts as having no observations.
        for (int i = 0; i < nsat; i++)
            for (int k = 0; k < 8; k++) st.sat[i].omc[k] = 0.0;
        if (st.posmode[0] == 'D') {
            st.xyz[0] = st.xyz[1] = st.xyz[2] = 0.0;
        } else if (st.posmode[0] == 'R' && !st.model) {
            m_checkPrior(static_cast<int>(is));  // a reference: never replaced, refused when far off
        } else if (st.model) {
            // a prior that is no place on the ground (0 0 0, kilometres for
            // metres) is modelled only once the code solution replaced it
            m_checkPrior(static_cast<int>(is));
            const bool checked = is < m_priorChecked.size() && m_priorChecked[is];
            // The product is zero as soon as one coordinate is zero, so such a position is not
            // modelled even if it was checked.
            if (st.xyz[0] * st.xyz[1] * st.xyz[2] != 0.0 && (checked || prior_on_ground(st.xyz)))
                st.model->gnssModel(!d.sw_qclog);
        }
        int count[MAXSYS] = {};
        for (int i = 0; i < nsat; i++) {
            const int s = sys_of(d.cprn[i]);
            if (s < 0) continue;
            for (int f = 0; f < std::min(d.nfreq_used[s], 4); f++)
                if (st.sat[i].omc[f] != 0.0) {
                    count[s]++;
                    break;
                }
        }
        bool enough = false;
        // The five satellites must belong to one system; four of one and four of another are not
        // enough.
        for (int s = 0; s < MAXSYS; s++) enough = enough || count[s] >= 5;
        if (!enough) {
            // the epochs before the prior's check: a replaced prior says why they were few
            const bool unchecked = st.model && is < m_priorChecked.size() && !m_priorChecked[is];
            m_staFate[is] = unchecked ? EpochFate::FewBeforeCheck : EpochFate::FewSatellites;
            // With no rows left the station is passed over when combinations are formed, but its
            // slip flags are still turned into new arcs.
            st.obs_count = 0;
            for (int i = 0; i < nsat; i++)
                for (int k = 0; k < 8; k++) st.sat[i].omc[k] = 0.0;
        }
    }
    m_formcomb_obs();
}

}  // namespace felmar
