/*
 * Keeps a square-root information filter over all stations: m_infs holds an upper triangular
 * matrix whose solution is a correction to each parameter's xini, with the right-hand side in
 * column imtx. v_onFilterInit sizes the arrays and m_srif_reset fills in the parameters, in a
 * column order that the i_* lookups and every loop over the state share. For an epoch, v_setobs
 * takes in the measurements, v_onTimeUpdate adds process noise, v_onAddObsMatrix places weighted
 * rows below the triangle, and v_onFilterEstimate folds them in and solves. np counts the fixed
 * parameters, npi adds the ionosphere ones, and imtx adds the ambiguities after those.
 */
#include "GnssAlgo/SrifFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Config/ObsSelect.h"
#include "Config/Settings.h"
#include "Config/Utils/CMat.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/Model.h"

namespace felmar {

namespace {

// A zero letter has to be caught first, because strchr would find the terminator of SYS and return
// an index past the last system. Callers treat -1 as "skip this system".
int row_of(char letter) {
    const char* p = letter ? std::strchr(SYS, letter) : nullptr;
    return p ? static_cast<int>(p - SYS) : -1;
}

// The number after ':' in a model text, 0 without one.
double span_of(const char* text) {
    const char* c = std::strchr(text, ':');
    return c ? std::atof(c + 1) : 0.0;
}

// An empty posmode matches no set. Without the first test strchr would match the terminator, and a
// station with no mode would count as every type.
bool is_type(const Station& s, const char* letters) { return s.posmode[0] && std::strchr(letters, s.posmode[0]); }

// An array of the filter that cannot be had ends the run.
[[noreturn]] void alloc_failed(int line, const char* what, int rows, int cols) {
    // A negative cols marks a one-dimensional array, which is logged by its row count alone.
    if (cols < 0)
        Logtrace::m_logPrint("[%s,%d]:nrow = %d,can't allocate memory for %s Filter!\n", "v_onFilterInit", line, rows,
                             what);
    else
        Logtrace::m_logPrint("[%s,%d]:row = %d,ncol = %d,can't allocate memory for %s Filter!\n", "v_onFilterInit",
                             line, rows, cols, what);
    fatal_exit(1);
}

// Elements are value-initialized, so numbers start at 0 and pointers at null. A null result means
// either a failed allocation or n = 0, so a caller that may ask for zero elements has to tell the
// two apart.
template <class T>
T* zeroed(size_t n) {
    return n ? new (std::nothrow) T[n]() : nullptr;
}

}  // namespace

// The stations are copied before the models are made, because each model is handed the address of
// the element inside m_stations. The model pointer in each copy belongs to the filter, and the
// destructor deletes it.
SrifFilter::SrifFilter(const std::vector<Station>& stations, double intv) : Callable(this) {
    m_stations = stations;
    m_interval = intv;
    m_dt = intv;
    m_tlast = -1.0;
    m_afifccf = m_get_AFIF_ccf();
    for (Station& s : m_stations) s.model = new GnssModelItrs(this, &s);
    for (const Station& s : m_stations) {
        // Indexing alone creates the three entries, so each station has them even before anything
        // is stored.
        auto& fix = m_ambfix[s.name];
        fix["ewl"];
        fix["wl"];
        fix["n1"];
    }
    for (const Station& s : m_stations)
        m_register(s.name + "_SLIP", [this](EventArgs a) { v_reset_slip(a); });
}

SrifFilter::~SrifFilter() {
    for (Station& s : m_stations) {
        delete s.model;
        s.model = nullptr;
    }
    for (SrifPamt* p : m_ambpamts) delete p;
    for (SrifPamt* p : m_ionpamts) delete p;
    m_ambpamts.clear();
    m_ionpamts.clear();
    m_freeEpochArrays();
    delete[] m_infs;
    delete[] m_hk;
    delete[] m_iptx;
    delete[] m_iphk;
    delete[] m_pamtslot;
}

// The pointers are set to null because this runs before each new set of rows and again in the
// destructor, and because m_get_resi, m_refuseGross and others test them for null.
void SrifFilter::m_freeEpochArrays() {
    delete[] m_arow;
    delete[] m_narow;
    delete[] m_resi;
    delete[] m_resiw;
    delete[] m_sqw;
    delete[] m_obsidx;
    m_arow = nullptr;
    m_narow = nullptr;
    m_resi = m_resiw = m_sqw = nullptr;
    m_obsidx = nullptr;
}

// Observations of all stations are cleared before the lookup, so a station without a record in
// this epoch is left with zeros and not with the values of the epoch before. Its own epoch time
// then stays as it was.
void SrifFilter::v_setobs(std::map<std::string, Rnxobs*>& obs) {
    const Deploy& d = settings();
    const int n = std::min(d.nprn, std::min(MAXSAT, MAXSAT_STA));
    for (size_t is = 0; is < m_stations.size(); is++) {
        Station& st = m_stations[is];
        for (int k = 0; k < n; k++) {
            StationSat& s = st.sat[k];
            std::memset(s.obs, 0, sizeof(s.obs));
            std::memset(s.obs_b, 0, sizeof(s.obs_b));
            std::memset(s.obs_c, 0, sizeof(s.obs_c));
        }
        auto it = obs.find(st.name);
        if (it == obs.end() || !it->second) continue;
        // the data check's elevations from the position that replaced the prior
        if (is < m_priorMoved.size() && m_priorMoved[is]) {
            for (int c = 0; c < 3; c++) it->second->m_staXyz[c] = st.xyz[c];
            m_priorMoved[is] = 0;
        }
        const Rnxobs& r = *it->second;
        for (int k = 0; k < n; k++) {
            std::memcpy(st.sat[k].obs, r.m_obs[k], sizeof(st.sat[k].obs));
            std::memcpy(st.sat[k].obs_b, r.m_dop[k], sizeof(st.sat[k].obs_b));
            std::memcpy(st.sat[k].obs_c, r.m_snr[k], sizeof(st.sat[k].obs_c));
        }
        st.epoch_mjd = r.m_mjd;
        st.epoch_sod = r.m_sod;
        // Each station with data overwrites the filter time, so the last one in station order sets
        // it. If none has data, the previous time stays.
        m_mjd = r.m_mjd;
        m_sod = r.m_sod;
    }
}

// Returns the column of the X component; Y and Z are the next two. As in the lookups below, the
// search stays inside one block because ista alone does not tell the kinds of parameter apart, and
// -1 means the parameter is not estimated.
int SrifFilter::i_ip(int ista) {
    for (int i = 0; i < nip; i++)
        if (m_pamts[i].ista == ista) return i;
    return -1;
}

int SrifFilter::i_is(int isat) {
    for (int i = nip; i < nip + nis; i++)
        if (m_pamts[i].isat == isat) return i;
    return -1;
}

int SrifFilter::i_ic(int ista, int isys) {
    for (int i = nip + nis; i < nip + nis + nic; i++)
        if (m_pamts[i].ista == ista && m_pamts[i].isys == isys) return i;
    return -1;
}

int SrifFilter::i_it(int ista) {
    int b = nip + nis + nic;
    for (int i = b; i < b + nit; i++)
        if (m_pamts[i].ista == ista) return i;
    return -1;
}

int SrifFilter::i_id(int ista, int ifreq) {
    int b = nip + nis + nic + nit;
    for (int i = b; i < b + nid; i++)
        if (m_pamts[i].ista == ista && m_pamts[i].ifreq == ifreq) return i;
    return -1;
}

int SrifFilter::i_id2(int ista) {
    int b = nip + nis + nic + nit + nid;
    for (int i = b; i < b + nid2; i++)
        if (m_pamts[i].ista == ista) return i;
    return -1;
}

// The diagonal entry is the inverse of the standard deviation, so a sigma of 0.5 gives 2.0. The
// right-hand side is left alone: the state is a correction to xini, and its a-priori value is
// zero.
void SrifFilter::m_initf(SrifPamt* p, double xini, double sigma, int ind, int ista, int isys, int isat, int ifreq) {
    p->ista = ista;
    p->isat = isat;
    p->ifreq = ifreq;
    p->ind = ind;
    p->isys = isys;
    p->xini = p->xest = xini;
    p->tspan0 = p->tspan1 = p->dx = 0.0;
    if (m_infs && ind >= 0 && ind < nmtxX && ind < nmtxY) infs(ind, ind) = 1.0 / sigma;
}

// Sets upper bounds for the matrix sizes from the settings and allocates once, so later steps only
// check against nmtxX, nmtxY and m_nrowHk. The old arrays are deleted first, so it can run again;
// it ends with m_srif_reset, which needs the arrays in place.
void SrifFilter::v_onFilterInit() {
    const Deploy& d = settings();
    const int S = static_cast<int>(m_stations.size());
    int g = 0;
    if (d.nsys == 1) {
        g = 32;
    } else {
        bool bds = false;
        for (int j = 0; j < d.nsys; j++) switch (d.system[j]) {
                case 'G':
                case 'E': g += 12; break;
                case 'R': g += 10; break;
                case 'J': g += 4; break;
                // C and B share one allowance of 30 satellites, so listing both letters does not
                // count it twice.
                case 'C':
                case 'B':
                    if (!bds) g += 30;
                    bds = true;
                    break;
                default: break;
            }
    }
    const int G = g * S;
    int f = 1;
    const bool raw = std::strstr(d.obscomb, "RAW") != nullptr;
    if (raw) {
        f = 0;
        for (int r = 0; r < MAXSYS; r++) f = std::max(f, d.nfreq_used[r]);
    } else if (std::strstr(d.obscomb, "AFIF")) {
        f = 2;
    }
    int npos = 0, ntrop = 0, nrclk = 0, ndcb = 0, nfurther = 0, nsclk = 0;
    for (const Station& s : m_stations) {
        if (!is_type(s, "FR")) npos += 3;
        if (!std::strstr(d.ztdmodel, "NONE")) ntrop++;
        if (std::strstr(s.clkmode, "CLK")) nrclk += d.nsys;
        if (std::strstr(d.p1p2_dcb, "DCB_EST")) ndcb += d.nsys;
        if (raw)
            for (int j = 0; j < d.nsys; j++) {
                int r = row_of(d.system[j]);
                if (r >= 0 && d.nfreq_used[r] > 2) nfurther++;
            }
    }
    for (int i = 0; i < std::min(d.nprn, static_cast<int>(d.satellites.size())); i++)
        if (std::strstr(d.satellites[i].clkmode, "CLK")) nsclk++;
    // Room for a code and a phase row per frequency and satellite. One station with a single
    // system and two raw frequencies gives 2 * 2 * 32 = 128.
    m_nrowHk = 2 * f * G;
    int base = nsclk + ntrop + nrclk + ndcb + npos + m_nrowHk + 5 + (f > 2 ? nfurther : 0);
    int h = raw ? base + G : base;
    nmtxX = h + (std::strstr(d.dia_mode, "search") ? S * d.nprn * f : 0);
    // Rows must hold the triangle and a full epoch of observations beneath it. With those 128
    // rows, raw mode, one receiver clock, one troposphere and three position parameters, and no
    // "search", h is 1 + 1 + 3 + 128 + 5 + 32 = 170, so nmtxX is 170 and nmtxY is 170 + 128 + 2 =
    // 300.
    nmtxY = h + m_nrowHk + 2;

    delete[] m_infs;
    delete[] m_iptx;
    delete[] m_hk;
    delete[] m_iphk;
    delete[] m_pamtslot;
    m_infs = zeroed<double>(static_cast<size_t>(nmtxY) * nmtxX);
    if (!m_infs) alloc_failed(__LINE__, "Infs", nmtxY, nmtxX);
    m_iptx = zeroed<int>(nmtxX);
    if (!m_iptx) alloc_failed(__LINE__, "iptx", nmtxX, -1);
    // Column c starts at c * nmtxY: the matrix is stored by columns, and nmtxY is the stride that
    // the CMat calls are given as well.
    for (int c = 0; c < nmtxX; c++) m_iptx[c] = c * nmtxY;
    // At least one row is asked for, because zeroed() returns null for a size of zero and that
    // would end the run when there are no stations.
    m_hk = zeroed<double>(static_cast<size_t>(std::max(m_nrowHk, 1)) * nmtxX);
    if (!m_hk) alloc_failed(__LINE__, "Hk", m_nrowHk, nmtxX);
    m_iphk = zeroed<int>(nmtxX);
    if (!m_iphk) alloc_failed(__LINE__, "iphk", nmtxX, -1);
    for (int c = 0; c < nmtxX; c++) m_iphk[c] = c * m_nrowHk;
    Logtrace::m_logStat(true, "infs(%d,%d),Hk(%d,%d)", nmtxY, nmtxX, m_nrowHk, nmtxX);
    // Five slots per station and satellite: 0 to 3 lead to the ambiguity of each frequency, 4 to
    // the ionosphere parameter. Without stations the size is zero, and the null result is
    // accepted.
    m_pamtslot = zeroed<SrifPamt*>(static_cast<size_t>(S) * MAXSAT * 5);
    if (!m_pamtslot && S > 0) alloc_failed(__LINE__, "pamtslot", S * MAXSAT * 5, -1);
    m_srif_reset();
    m_isInit = true;
}

// Puts the filter back to its a-priori state: parameters are appended block by block, with one
// diagonal entry each and no correlations. The order of the blocks below fixes the columns, so a
// change here needs the same change in the i_* lookups.
void SrifFilter::m_srif_reset() {
    const Deploy& d = settings();
    const int S = static_cast<int>(m_stations.size());
    if (m_infs) std::fill(m_infs, m_infs + static_cast<size_t>(nmtxX) * nmtxY, 0.0);
    for (SrifPamt* p : m_ambpamts) delete p;
    for (SrifPamt* p : m_ionpamts) delete p;
    m_ambpamts.clear();
    m_ionpamts.clear();
    m_pamts.clear();
    // The slots have to be emptied along with the deleted records, since v_onSetAmat follows any
    // slot that is not null.
    if (m_pamtslot) std::fill(m_pamtslot, m_pamtslot + static_cast<size_t>(S) * MAXSAT * 5, nullptr);
    np = ni = npi = nc = imtx = 0;
    nip = nis = nic = nit = nid = nid2 = 0;
    for (Station& st : m_stations)
        for (int k = 0; k < std::min(d.nprn, MAXSAT_STA); k++)
            for (int q = 0; q < 4; q++) st.sat[k].newamb[q] = st.sat[k].arcflag[q] = 1;

    // One record appended in state order, with its a-priori information.
    auto add = [&](const char* name, int ista, int isat, int ifreq, int ifreq2, int isys, int updv, double rw,
                   double map, double span, double sigma, double xini) {
        int ind = static_cast<int>(m_pamts.size());
        // One column beyond the last parameter has to stay free for the right-hand side, hence ind
        // + 1 against the column count.
        if (ind + 1 >= nmtxX || ind >= nmtxY) {
            Logtrace::m_logPrint("[%s,%d]:np = %d,ncol = %d,too many parameters for the filter arrays!\n",
                                 "m_srif_reset", __LINE__, ind + 1, nmtxX);
            fatal_exit(1);
        }
        SrifPamt p;
        std::snprintf(p.name, sizeof(p.name), "%s", name);
        p.ifreq2 = ifreq2;
        p.i_updv = updv;
        p.rwinv = 1.0 / rw;
        p.map = map;
        p.span = span;
        p.wavelen = 1.0;
        m_pamts.push_back(p);
        // Called on the stored element and not on the local p, because m_initf writes the indices,
        // the initial value and the matrix entry for exactly this ind.
        m_initf(&m_pamts.back(), xini, sigma, ind, ista, isys, isat, ifreq);
    };
    char name[64];
    const char* xyz = "XYZ";
    for (int s = 0; s < S; s++) {
        const Station& st = m_stations[s];
        if (!is_type(st, "KSD")) continue;
        // A span of 0 gets noise at every time update, and a positive one only when that many
        // seconds have passed. Mode S thus stays constant for the run, either through the duration
        // plus a minute or through a span of 9.0e9 s.
        double span = st.posmode[0] == 'S' ? (d.sw_post ? d.duration + 60.0 : 9.0e9) : 0.0;
        for (int c = 0; c < 3; c++) {
            std::snprintf(name, sizeof(name), "STAP_%c_%03d", xyz[c], s);
            add(name, s, -1, -1, -1, -1, 1, st.noise_xyz[c] * d.noisecoef[1], 1.0, span,
                st.sig_xyz[c] * d.noisecoef[0], st.xyz[c]);
            nip++;
        }
    }
    for (int i = 0; i < std::min(d.nprn, static_cast<int>(d.satellites.size())); i++) {
        const Satellite& sat = d.satellites[i];
        if (!std::strstr(sat.clkmode, "CLK")) continue;
        std::snprintf(name, sizeof(name), "SATCLK_%03d", i);
        // The map of 0 makes this clock white noise: v_onTimeUpdate then links the new value to
        // nothing from the epoch before and only applies the sigma. The receiver clocks below work
        // the same way.
        add(name, -1, i, -1, -1, d.cprn[i].empty() ? -1 : row_of(d.cprn[i][0]), 1, sat.clk_sigma, 0.0, 0.0,
            sat.clk_sigma, 0.0);
        nis++;
    }
    for (int s = 0; s < S; s++) {
        const Station& st = m_stations[s];
        if (is_type(st, "R") || !std::strstr(st.clkmode, "CLK")) continue;
        for (int j = 0; j < d.nsys; j++) {
            int r = row_of(d.system[j]);
            if (r < 0) continue;
            std::snprintf(name, sizeof(name), "RECCLK_%c_%03d", SYS[r], s);
            add(name, s, -1, -1, -1, r, 1, st.clk_noise[r], 0.0, 0.0, st.clk_sigma[r], 0.0);
            nic++;
        }
    }
    if (!std::strstr(d.ztdmodel, "NONE"))
        for (int s = 0; s < S; s++) {
            const Station& st = m_stations[s];
            // The model text is cut to 50 characters and the station number to three digits, so
            // the label always fits the 64 byte buffer.
            std::snprintf(name, sizeof(name), "%.50s_%03d", d.ztdmodel, s % 1000);
            add(name, s, -1, -1, -1, -1, 1, st.ztd_noise, 1.0, span_of(d.ztdmodel), st.ztd_sigma, 0.0);
            nit++;
        }
    if (!std::strstr(d.icb_dcb, "NONE"))
        for (int s = 0; s < S; s++) {
            if (is_type(m_stations[s], "R")) continue;
            for (int j = 0; j < d.nsys; j++) {
                int r = row_of(d.system[j]);
                if (r < 0) continue;
                // Only the third and fourth frequency get this bias, matching the q >= 2 test in
                // v_onSetAmat. i_updv is 0, so a time update leaves xini alone and carries the
                // whole correction in the matrix.
                for (int k = 2; k < std::min(d.nfreq_used[r], 4); k++) {
                    std::snprintf(name, sizeof(name), "TFDCB_%03d_%c_%s", s, SYS[r], d.freq_used[r][k]);
                    add(name, s, -1, k, -1, r, 0, d.icb_dcb_val[1], 1.0, span_of(d.icb_dcb), d.icb_dcb_val[0], 0.0);
                    nid++;
                }
            }
        }
    if (!std::strstr(d.p1p2_dcb, "NONE"))
        for (int s = 0; s < S; s++) {
            if (is_type(m_stations[s], "R")) continue;
            for (int j = 0; j < d.nsys; j++) {
                int r = row_of(d.system[j]);
                if (r < 0) continue;
                int fq[2] = {-1, -1};
                for (int m = 0; m < 2; m++) {
                    size_t len = std::strlen(d.freq_clkdatum[r][m]);
                    // The datum text is compared as a prefix, and the first frequency that begins
                    // with it wins. An empty text skips the search, leaves -1 and so ends the run
                    // below.
                    for (int k = 0; k < std::min(d.nfreq_used[r], 4) && len; k++)
                        if (std::strncmp(d.freq_used[r][k], d.freq_clkdatum[r][m], len) == 0) {
                            fq[m] = k;
                            break;
                        }
                }
                if (fq[0] < 0 || fq[1] < 0) {
                    Logtrace::m_logPrint("[%s,%d]:satclk combination dautm: fq1 = %d fq2 = %d\n", "m_srif_reset",
                                         __LINE__, fq[0], fq[1]);
                    fatal_exit(1);
                }
                std::snprintf(name, sizeof(name), "STADCB_%03d_%c_%s%s", s, SYS[r], d.freq_used[r][fq[0]],
                              d.freq_used[r][fq[1]]);
                add(name, s, -1, fq[0], fq[1], r, 1, d.p1p2_dcb_val[1], 1.0, span_of(d.p1p2_dcb), d.p1p2_dcb_val[1],
                    0.0);
                nid2++;
            }
        }
    // Only the fixed parameters exist at this point, so all three limits agree. They move apart
    // once ionosphere and ambiguity parameters are added behind them.
    np = npi = imtx = static_cast<int>(m_pamts.size());
    for (int i = 0; i < np; i++) {
        const SrifPamt& p = m_pamts[i];
        Logtrace::m_logPrint(
            "[%s,%d]:%02d name: %16s ind: %02d std: %13.3lf rw:%13.6lf map: %3.1lf span:%13.3lf  i_updv: %02d "
            "xini:%13.3lf xest:%13.3lf\n",
            "m_srif_reset", __LINE__, i, p.name, p.ind, 1.0 / infs(p.ind, p.ind), 1.0 / p.rwinv, p.map, p.span,
            p.i_updv, p.xini, p.xest);
    }
    Logtrace::m_logStat(true, "np(%d),ni(%d),npi(%d),nc(%d),imtx(%d)", np, ni, npi, nc, imtx);
}

// Gives the three-dimensional standard deviation of a station's position: the root of the three
// summed variances. It returns -1 if the position is not estimated and HUGE_VAL if the matrix
// cannot determine it. It reads only the upper triangle, so rows below must already be folded in.
double SrifFilter::m_positionSigma(int ista) {
    const int p = i_ip(ista);
    if (p < 0) return -1.0;
    if (!m_infs || p + 2 >= imtx) return HUGE_VAL;
    // row i of R^-1 solves y' R = e_i'; the variance is its squared length
    double sum = 0.0;
    std::vector<double> y(static_cast<size_t>(imtx), 0.0);
    for (int i = p; i < p + 3; i++) {
        // Forward substitution along the row. For R = [2 1; 0 4] and i = 0, y[0] = 1/2 and y[1] =
        // (0 - 1 * 0.5) / 4 = -0.125, so the variance is 0.25 + 0.015625 = 0.265625. Columns
        // before i are zero in the inverse and are skipped.
        for (int k = i; k < imtx; k++) {
            double t = k == i ? 1.0 : 0.0;
            for (int j = i; j < k; j++) t -= infs(j, k) * y[j];
            const double rkk = infs(k, k);
            if (rkk == 0.0 || !std::isfinite(rkk)) return HUGE_VAL;
            y[k] = t / rkk;
            sum += y[k] * y[k];
        }
        std::fill(y.begin(), y.end(), 0.0);
    }
    return std::isfinite(sum) ? std::sqrt(sum) : HUGE_VAL;
}

// Solves the triangle against column imtx and hands the corrections out to the records. xini is
// not changed, so calling it twice gives the same estimates.
void SrifFilter::m_solve_update() {
    if (!m_infs || imtx <= 0) return;
    std::vector<double> x(imtx);
    for (int i = 0; i < imtx; i++) x[i] = infs(i, imtx);
    CMat::CMat_SolveLinear(imtx, m_infs, nmtxY, x.data(), imtx);
    int i = 0;
    for (; i < np; i++) {
        m_pamts[i].dx = x[i];
        m_pamts[i].xest = m_pamts[i].xini + x[i];
    }
    // The index i runs on through x, so the ionosphere and ambiguity lists must be in column order
    // and together fill the columns from np to imtx - 1.
    for (SrifPamt* p : m_ionpamts) {
        p->dx = x[i];
        p->xest = p->xini + x[i];
        i++;
    }
    for (SrifPamt* p : m_ambpamts) {
        p->dx = x[i];
        p->xest = p->xini + x[i];
        i++;
    }
}

// Subtracts the solved state from the unweighted rows in hk, so residuals come out in the unit of
// the observations. It solves for itself because v_onFilterEstimate needs residuals before
// m_solve_update has run.
void SrifFilter::m_get_resi() {
    if (!m_resi || nobs < 1) return;
    std::vector<double> x(imtx);
    for (int i = 0; i < imtx; i++) x[i] = infs(i, imtx);
    if (imtx > 0) CMat::CMat_SolveLinear(imtx, m_infs, nmtxY, x.data(), imtx);
    for (int i = 0; i < nobs; i++) {
        double r = hk(i, imtx);
        for (int c = 0; c < imtx; c++) r -= hk(i, c) * x[c];
        m_resi[i] = r;
    }
}

// Collects the a-priori values in column order and makes zeroed arrays for all observations of the
// epoch. Without observations it returns before freeing anything; v_onAddObsMatrix then sets nobs
// to 0, which keeps the older arrays from being read as current.
bool SrifFilter::m_startRows(std::vector<double>& x0) {
    int n = 0;
    for (const Station& st : m_stations) n += std::max(st.obs_count, 0);
    x0.clear();
    x0.reserve(imtx);
    for (const SrifPamt& p : m_pamts) x0.push_back(p.xini);
    for (const SrifPamt* p : m_ionpamts) x0.push_back(p->xini);
    for (const SrifPamt* p : m_ambpamts) x0.push_back(p->xini);
    if (n == 0) return false;
    m_freeEpochArrays();
    m_narow = new int[n]();
    // Rows are stored sparsely: up to 20 pairs of column number and coefficient, with the count in
    // m_narow.
    m_arow = new double[n][20][2]();
    m_resi = new double[n]();
    m_resiw = new double[n]();
    m_obsidx = new int[n][4]();
    m_sqw = new double[n]();
    return true;
}

// Adds one coefficient to a sparse row. A negative column, which is what the lookups return for a
// parameter that is not estimated, is dropped without effect, so callers need not test for it.
void SrifFilter::m_rowEntry(int r, int& ne, int e, double coef, double* v, const std::vector<double>& x0) {
    if (e < 0 || ne >= 20) return;
    m_arow[r][ne][0] = e;
    m_arow[r][ne][1] = coef;
    ne++;
    // Takes the a-priori part out of the observation, since the state only holds corrections. A
    // value of 12.0 with coefficient 1 and xini 2.3 becomes 9.7.
    if (v && e < static_cast<int>(x0.size())) *v -= coef * x0[e];
}

// In raw mode a phase ambiguity is counted in cycles and scaled by the wavelength: 1575.42 MHz
// gives about 0.1903 m. For other kind 2 rows the factor is 1, so the ambiguity is in metres. Kind
// 4 scales by the first combination coefficient of the system, and a system without one gives 0.
double SrifFilter::m_ambCoef(int h, int kind, double f, double f1) const {
    constexpr double CLIGHT = 299792458.0;
    if (kind == 2) return std::strstr(settings().obscomb, "RAW") && f != 0.0 ? CLIGHT / f : 1.0;
    auto cc = m_afifccf.find(SYS[h]);
    const double a = cc != m_afifccf.end() && !cc->second.empty() ? cc->second[0] : 0.0;
    return f1 != 0.0 ? CLIGHT * a / f1 : 0.0;
}

// Builds the sparse design rows and reduces obs_values in place. A second call on the same values
// would subtract the a-priori part twice, so they must be filled anew before each call.
void SrifFilter::v_onSetAmat() {
    const Deploy& d = settings();
    std::vector<double> x0;
    if (!m_startRows(x0)) return;
    int r = 0;
    for (int s = 0; s < static_cast<int>(m_stations.size()); s++) {
        Station& st = m_stations[s];
        // The loop header advances r, so a row skipped by continue still takes its number with
        // zero entries. v_onAddObsMatrix counts the same way and relies on it.
        for (int j = 0; j < st.obs_count; j++, r++) {
            const int k = st.obs_index[3 * j], q = st.obs_index[3 * j + 1], kind = st.obs_index[3 * j + 2];
            const int h = k >= 0 && k < MAXSAT && !d.cprn[k].empty() ? row_of(d.cprn[k][0]) : -1;
            if (h < 0 || q < 0 || q > 3 || k >= MAXSAT_STA) continue;
            const StationSat& sat = st.sat[k];
            const double f = freqbytp(k, d.freq_used[h][q]), f1 = freqbytp(k, d.freq_used[h][0]);
            double* v = &st.obs_values[j];
            int ne = 0;
            auto add = [&](int e, double coef, bool subtract) {
                m_rowEntry(r, ne, e, coef, subtract ? v : nullptr, x0);
            };
            // Position and clock coefficients go in without subtracting xini; m_xini_update sets
            // those values from the stations and satellites instead.
            if (nip > 0) {
                int p = i_ip(s);
                if (p >= 0)
                    for (int c = 0; c < 3; c++) add(p + c, sat.los[c], false);
            }
            if (nis > 0) add(i_is(k), -1.0, false);
            if (nic > 0) {
                add(i_ic(s, h), 1.0, false);
                // The clock of another system is an offset to the main system's clock, so such a
                // row has a 1 in both columns.
                if (h != d.main_sys) add(i_ic(s, d.main_sys), 1.0, false);
            }
            if (nit > 0) add(i_it(s), sat.trop[1], true);
            if (kind == 1 && nid > 0 && q >= 2) add(i_id(s, q), 1.0, true);
            if (kind == 1 && nid2 > 0 && q < 2) add(i_id2(s), 1.0, true);
            SrifPamt** slot = m_pamtslot ? m_pamtslot + (static_cast<size_t>(s) * MAXSAT + k) * 5 : nullptr;
            // The ionosphere parameter refers to the first frequency and grows with the square of
            // the frequency ratio, delaying code and advancing phase. With 1575.42 and 1227.60 MHz
            // the factor is about 1.647, positive for code and negative for phase.
            if (slot && slot[4] && slot[4]->ind != -1 && f != 0.0)
                add(slot[4]->ind, (kind == 1 ? 1.0 : -1.0) * (f1 / f) * (f1 / f), true);
            if (kind == 2 || kind == 4) {
                // A phase row without its ambiguity would push the whole unknown into the other
                // parameters, so this ends the run instead of dropping the term.
                SrifPamt* amb = slot ? slot[q] : nullptr;
                if (!amb || amb->ind == -1)
                    Logtrace::s_fatal("v_onSetAmat", __LINE__, "[%d %8.1lf] sta = %s, cprn = %s, freq = %s, %s\n",
                                      m_mjd, m_sod, st.name.c_str(), d.cprn[k].c_str(), d.freq_used[h][q],
                                      kind == 2 ? "ambiguity error!" : "AFIF wide-lane ambiguity error!");
                add(amb->ind, m_ambCoef(h, kind, f, f1), true);
            }
            m_narow[r] = ne;
        }
    }
}

// Expands the sparse rows twice: weighted into m_infs beneath the triangle for the update, and
// unweighted into hk for the residuals. Observations of kind 3 are left out of both.
void SrifFilter::v_onAddObsMatrix() {
    if (!m_infs) return;
    v_onSetAmat();
    nobs = 0;
    int rows = 0;
    for (const Station& st : m_stations)
        for (int j = 0; j < st.obs_count; j++)
            if (st.obs_index[3 * j + 2] != 3) rows++;
    // Without usable rows nobs stays 0, so v_onFilterEstimate returns early, but the a-priori
    // values and time spans are still brought up to date.
    if (rows == 0 || !m_arow) {
        m_xini_update();
        return;
    }
    m_checkRows(rows, "v_onAddObsMatrix");
    const Deploy& d = settings();
    int r = 0;
    for (int s = 0; s < static_cast<int>(m_stations.size()); s++) {
        Station& st = m_stations[s];
        // r counts every observation, i only the kept ones. For kinds 1, 3, 2 the kept rows are r
        // = 0 and 2, stored as i = 0 and 1.
        for (int j = 0; j < st.obs_count; j++, r++) {
            const int k = st.obs_index[3 * j], q = st.obs_index[3 * j + 1], kind = st.obs_index[3 * j + 2];
            if (kind == 3) continue;
            const int i = nobs;
            m_obsidx[i][0] = k;
            m_obsidx[i][1] = kind;
            m_obsidx[i][2] = q;
            m_obsidx[i][3] = s;
            m_sqw[i] = st.obs_aux[j];
            // The rows may still hold numbers from an earlier epoch, so they are cleared up to and
            // including the right-hand side before the few entries are set.
            for (int c = 0; c <= imtx; c++) infs(imtx + i, c) = hk(i, c) = 0.0;
            SrifPamt** slot = m_pamtslot + (static_cast<size_t>(s) * MAXSAT + (k >= 0 && k < MAXSAT ? k : 0)) * 5;
            for (int e = 0; e < m_narow[r]; e++) {
                const int col = static_cast<int>(m_arow[r][e][0]);
                const double coef = m_arow[r][e][1];
                // The column tells where its record lives. With np = 5 and npi = 8, column 3 is
                // m_pamts[3], column 6 the ionosphere slot and column 9 the ambiguity of frequency
                // q.
                SrifPamt* p = col < np ? &m_pamts[col] : col < npi ? slot[4] : (q >= 0 && q < 4 ? slot[q] : nullptr);
                if (!p)
                    Logtrace::s_fatal("v_onAddObsMatrix", __LINE__, "null pointer for observation %s %s\n",
                                      st.name.c_str(), k >= 0 && k < MAXSAT ? d.cprn[k].c_str() : "");
                p->nuse++;
                if (k >= 0 && k < MAXSAT_STA) p->elesum += st.sat[k].azel[1];
                infs(imtx + i, col) = m_sqw[i] * coef;
                hk(i, col) = coef;
            }
            infs(imtx + i, imtx) = m_sqw[i] * st.obs_values[j];
            hk(i, imtx) = st.obs_values[j];
            nobs = i + 1;
        }
    }
    m_xini_update();
}

// Takes over the values that stations and satellites currently hold as the point the corrections
// refer to, then keeps the time spans. A span of 0 follows each epoch in which the parameter is
// used; a longer one is opened once here, and v_onTimeUpdate renews it.
void SrifFilter::m_xini_update() {
    const Deploy& d = settings();
    const double now = m_mjd + m_sod / 86400.0;
    if (nip > 0)
        for (int s = 0; s < static_cast<int>(m_stations.size()); s++) {
            int p = i_ip(s);
            if (p < 0) continue;
            for (int c = 0; c < 3; c++) m_pamts[p + c].xini = m_stations[s].xyz[c];
        }
    for (int k = 0; k < std::min(d.nprn, static_cast<int>(d.satellites.size())); k++) {
        int p = i_is(k);
        if (p >= 0) m_pamts[p].xini = d.satellites[k].clk;
    }
    if (d.main_sys >= 0 && d.main_sys < MAXSYS)
        for (int s = 0; s < static_cast<int>(m_stations.size()); s++) {
            int p = i_ic(s, d.main_sys);
            if (p >= 0) m_pamts[p].xini = m_stations[s].rclk[d.main_sys];
        }
    for (int i = 0; i < np; i++) {
        SrifPamt& p = m_pamts[i];
        if (p.tspan0 == 0.0) p.tspan0 = now;
        if (p.span == 0.0) {
            if (p.nuse > 0) p.tspan0 = p.tspan1 = now;
        } else if (p.tspan1 == 0.0) {
            p.tspan0 = now;
            // Spans are in seconds and times in days, so 7200 s ends about 0.0833 days later.
            p.tspan1 = now + p.span / 86400.0;
        }
    }
}

// Besides the n rows, one more row must exist, because v_onFilterEstimate clears up to and
// including row imtx + nobs. Column imtx must exist for the right-hand side.
void SrifFilter::m_checkRows(int n, const char* func) {
    if (imtx + n + 1 > nmtxY || n > m_nrowHk || imtx + 1 > nmtxX) {
        Logtrace::m_logPrint("[%s,%d]:nobs = %d,imtx = %d,rows = %d,too many observations for the filter arrays!\n",
                             func, __LINE__, n, imtx, nmtxY);
        fatal_exit(1);
    }
}

// Triangularizes the state and observation rows together, then checks the residuals. If
// m_refuseGross takes a row out, the matrix is restored and the update repeated, since a broken
// row has already mixed into the whole triangle. If no row is left, the a-priori matrix stays and
// m_soltype remains 0.
void SrifFilter::v_onFilterEstimate() {
    const Deploy& d = settings();
    m_soltype = 0;
    if (nobs < 1 || !m_infs) return;
    m_checkRows(nobs, "v_onFilterEstimate");
    // The array before the update: refused rows are taken out of this copy
    // and the update redone without them.
    // the stations with rows before any is refused
    m_staFate.resize(m_stations.size(), EpochFate::None);
    // Every station with rows starts as refused and is raised to estimated at the end if one of
    // its rows survived, so an early return leaves the right fate.
    for (int i = 0; i < nobs && m_obsidx; i++) {
        const int s = m_obsidx[i][3];
        if (s >= 0 && s < static_cast<int>(m_staFate.size())) m_staFate[static_cast<size_t>(s)] = EpochFate::Refused;
    }
    const int rows0 = imtx + nobs, cols = imtx + 1;
    std::vector<double> before(static_cast<size_t>(rows0) * cols);
    for (int r = 0; r < rows0; r++)
        for (int c = 0; c < cols; c++) before[static_cast<size_t>(r) * cols + c] = infs(r, c);
    for (;;) {
        CMat::CMat_Householder(m_infs, nmtxY, imtx, imtx + nobs, imtx + 1, d.sw_dia);
        for (int i = 0; i < nobs; i++) {
            // What the triangularization leaves in the right-hand column below the state is saved
            // and then cleared, so that only the triangle carries information on.
            if (m_resiw) m_resiw[i] = infs(imtx + i, imtx);
            infs(imtx + i, imtx) = 0.0;
        }
        m_get_resi();
        // Every pass takes out one row, so this ends.
        if (!m_refuseGross()) break;
        // Back to the array before the update with the kept rows packed.
        for (int r = 0; r < imtx; r++)
            for (int c = 0; c < cols; c++) infs(r, c) = before[static_cast<size_t>(r) * cols + c];
        for (int r = imtx; r <= rows0; r++)
            for (int c = 0; c < cols; c++) infs(r, c) = 0.0;
        // hk and m_sqw were packed by m_refuseGross and nobs is already smaller, so their product
        // gives the same weighted rows as before without the refused one.
        for (int i = 0; i < nobs; i++)
            for (int c = 0; c < cols; c++) infs(imtx + i, c) = m_sqw[i] * hk(i, c);
        if (nobs < 1) {
            m_get_resi();
            return;
        }
    }
    std::printf("imtx: %d nobs: %d %d - %d np: %d\n", imtx, nobs, nobs + imtx, nobs, np);
    m_nsolved++;
    {
        // a baseline's reference station is in every row of its rover
        std::vector<char> seen(m_stations.size(), 0);
        for (size_t s = 0; s < seen.size(); s++) seen[s] = nobs > 0 && m_stations[s].posmode[0] == 'R';
        for (int i = 0; i < nobs && m_obsidx; i++) {
            const int s = m_obsidx[i][3];
            if (s >= 0 && s < static_cast<int>(seen.size())) seen[s] = 1;
        }
        m_staSolved.resize(m_stations.size(), 0);
        for (size_t s = 0; s < seen.size(); s++) {
            m_staSolved[s] += seen[s];
            if (seen[s]) m_staFate[s] = EpochFate::Estimated;
        }
    }
    // Root mean square of the weighted residuals over the rows used, not over the degrees of
    // freedom. Weighted residuals of 0.6 and 0.8 give sqrt(1.0 / 2) = 0.707.
    m_sig0 = 0.0;
    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < nobs; i++) {
        if (!m_obsidx || m_obsidx[i][1] <= 0 || !m_resi || !m_sqw) continue;
        double w = m_resi[i] * m_sqw[i];
        sum += w * w;
        count++;
    }
    if (count) m_sig0 = std::sqrt(sum / count);
    if (d.sw_dia) m_onDia();
    // 2 stands for a solution with phase and 1 for one without; the 0 set at the start remains
    // when nothing was solved.
    m_soltype = std::strstr(d.obsused, "PHASE") ? 2 : 1;
    m_solve_update();
    m_get_dop();
    double mean = 0.0, sigma = 0.0;
    m_sig0smooth.m_smooth(m_sig0, mean, sigma);
    m_sig0mean = mean;
}

// Returns true if it removed a row, and the caller must then rebuild m_infs. It packs hk, m_obsidx
// and m_sqw and lowers nobs, but leaves m_resi as it is, because the next m_get_resi computes it
// afresh.
bool SrifFilter::m_refuseGross() {
    // No receiver, atmosphere or orbit error comes near a kilometre: such a
    // residual is a broken measurement or a slip the filter was not told of.
    constexpr double kGrossResidual = 1000.0;
    if (!m_resi || !m_obsidx || !m_sqw || nobs < 1) return false;
    const Deploy& d = settings();
    // One row per pass, the worst: a single broken row spreads kilometres
    // over the residuals of all others until it is out.
    int worst = -1;
    for (int i = 0; i < nobs; i++)
        if (m_obsidx[i][1] > 0 && std::fabs(m_resi[i]) > kGrossResidual &&
            (worst < 0 || std::fabs(m_resi[i]) > std::fabs(m_resi[worst])))
            worst = i;
    if (worst < 0) return false;
    int to = 0;
    for (int i = 0; i < nobs; i++) {
        const int kind = m_obsidx[i][1];
        if (i == worst) {
            const int k = m_obsidx[i][0], s = m_obsidx[i][3];
            const char* sat = k >= 0 && k < MAXSAT ? d.cprn[k].c_str() : "";
            const char* sta = s >= 0 && s < static_cast<int>(m_stations.size()) ? m_stations[s].name.c_str() : "";
            Logtrace::m_logPrint("[%s,%d]:[%d %8.1lf] %s %s %s residual %.1lf m refused: beyond any physical size\n",
                                 "m_refuseGross", __LINE__, m_mjd, m_sod, sta, sat, kind == 1 ? "code" : "phase",
                                 m_resi[i]);
            Logtrace::m_logtagTrace("GROSS", "[%d %8.1lf] %s %s %s residual %.1lf m refused\n", m_mjd, m_sod, sta, sat,
                                    kind == 1 ? "code" : "phase", m_resi[i]);
            m_nrefused++;
            continue;
        }
        // Moves later rows up by one, which is why the loop must run upward. With four rows and
        // worst = 1, rows 2 and 3 become 1 and 2, and nobs becomes 3.
        if (to != i) {
            for (int c = 0; c <= imtx; c++) hk(to, c) = hk(i, c);
            for (int c = 0; c < 4; c++) m_obsidx[to][c] = m_obsidx[i][c];
            m_sqw[to] = m_sqw[i];
        }
        to++;
    }
    if (to == nobs) return false;
    for (int i = to; i < nobs; i++)
        for (int c = 0; c <= imtx; c++) hk(i, c) = 0.0;
    nobs = to;
    return true;
}

// Computes the dilution of precision from the lines of sight alone, with equal weights and one
// common clock, so the filter's own matrix plays no part. The X parameter stands for its station,
// so each is handled once.
void SrifFilter::m_get_dop() {
    const Deploy& d = settings();
    for (int i = 0; i < np; i++) {
        if (!std::strstr(m_pamts[i].name, "STAP_X")) continue;
        const int s = m_pamts[i].ista;
        if (s < 0 || s >= static_cast<int>(m_stations.size())) continue;
        Station& st = m_stations[s];
        // Cleared first, so a station whose geometry cannot be solved shows zeros and not the
        // figures of an earlier epoch.
        for (double& v : st.dop) v = 0.0;
        double N[16] = {0.0};
        int used = 0;
        for (int k = 0; k < std::min(d.nprn, MAXSAT_STA); k++) {
            StationSat& sat = st.sat[k];
            if (!validSatObs(d.obsused, "SF", sat.omc, 0)) continue;
            const double a[4] = {sat.los[0], sat.los[1], sat.los[2], 1.0};
            for (int r = 0; r < 4; r++)
                for (int c = 0; c < 4; c++) N[c * 4 + r] += a[r] * a[c];
            used++;
        }
        // Fewer than four satellites cannot fix position and clock.
        if (used < 4 || !CMat::CMat_Inverse(N, 4, 4)) continue;
        const double q[4] = {N[0], N[5], N[10], N[15]};
        // Written as a negated >= so that a value that is not a number is refused together with
        // negative ones, before the square roots below.
        if (!(q[0] >= 0.0 && q[1] >= 0.0 && q[2] >= 0.0 && q[3] >= 0.0) || !std::isfinite(q[0] + q[1] + q[2] + q[3]))
            continue;
        // Local frame: L is the transpose of the station's east-north-up columns.
        double Ql[3][3] = {};
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                for (int m = 0; m < 3; m++)
                    for (int n = 0; n < 3; n++) Ql[r][c] += st.enu2xyz[m][r] * N[n * 4 + m] * st.enu2xyz[n][c];
        // In order: geometry, position, horizontal and vertical. Diagonal terms of 0.5, 0.6, 1.4
        // and 0.5 give sqrt(3.0) = 1.73 for the first and sqrt(2.5) = 1.58 for the second.
        st.dop[0] = std::sqrt(q[0] + q[1] + q[2] + q[3]);
        st.dop[1] = std::sqrt(q[0] + q[1] + q[2]);
        st.dop[2] = std::sqrt(std::max(Ql[0][0] + Ql[1][1], 0.0));
        st.dop[3] = std::sqrt(std::max(Ql[2][2], 0.0));
    }
}

// Stacks the old triangle and one noise equation per parameter over both old and new states, then
// eliminates the old ones. It solves first because noise_row needs the current dx. Ambiguities get
// no noise equation: they are constant in time, and their rows in the triangle do not touch the
// other columns and stay as they are.
void SrifFilter::v_onTimeUpdate() {
    if (!m_infs) return;
    m_solve_update();
    const double now = m_mjd + m_sod / 86400.0;
    // m_tlast is a day with its fraction, m_sod the seconds of the current day. With m_mjd =
    // 60000, m_tlast = 60000.5 and m_sod = 43230 the step is -43200 + 43230 = 30 s.
    m_dt = (m_mjd - m_tlast) * 86400.0 + m_sod;
    // The same epoch again: no time has passed, so no process noise is added
    // (its information would be infinite).
    if (m_dt > 0.0 && npi > 0) {
        // Columns are the npi old states, the npi new states, the ambiguities and the right-hand
        // side. The first npi rows take the old triangle, the next npi the noise equations.
        const int a = 2 * npi + 2, ncol = npi + imtx + 1;
        std::vector<double> B(static_cast<size_t>(a) * ncol, 0.0);
        auto b = [&](int r, int c) -> double& { return B[static_cast<size_t>(c) * a + r]; };
        for (int c = 0; c < npi; c++)
            for (int r = 0; r < npi; r++) b(r, c) = infs(r, c);
        // Ambiguity columns and the right-hand side move right by npi to make room for the new
        // states.
        for (int c = npi; c <= imtx; c++)
            for (int r = 0; r < npi; r++) b(r, npi + c) = infs(r, c);
        // Writes new - map * old = noise, divided by its sigma. With rw = 0.1, T = 4 and map = 1,
        // e is 10 / 2 = 5 and f is -5, so the value may change by 0.2.
        auto noise_row = [&](SrifPamt& p, int j, double T) {
            double e = p.rwinv / std::sqrt(T), f = -e * p.map, g = 0.0;
            if (p.i_updv == 1) {
                // Shifting xini by the current correction changes what the new state refers to,
                // and g moves the right-hand side by the same amount. For dx = 0.3 and f = -5, g
                // is -1.5 and xini grows by 0.3; leaving out either one would count the correction
                // wrongly.
                g = f * p.dx;
                p.xini += p.map * p.dx;
            }
            b(npi + j, j) = f;
            b(npi + j, npi + j) = e;
            b(npi + j, npi + imtx) = g;
        };
        for (int j = 0; j < np; j++) {
            SrifPamt& p = m_pamts[j];
            if (p.span == 0.0) {
                noise_row(p, j, m_dt);
                p.tspan0 = p.tspan1 = now;
                p.nuse = 0;
            } else if ((m_mjd - p.tspan1) * 86400.0 + m_sod < -0.025) {
                // The span has not ended, so the new value is tied to the old one with a sigma of
                // 0.00001. xini stays, and the correction carries over through the matrix.
                b(npi + j, j) = -100000.0;
                b(npi + j, npi + j) = 100000.0;
            } else {
                double len = (p.tspan1 - p.tspan0) * 86400.0;
                // The span is rounded to whole seconds, so 7199.9999 becomes 7200. A span of no
                // length uses the whole seconds of the time step, and a step of 0.5 s, which would
                // truncate to 0, falls back to m_dt itself.
                double T = len > 0 ? std::floor(len + 0.5) : -std::floor(-len + 0.5);
                if (std::fabs(len) < 0.025) T = std::trunc(m_dt);
                if (T <= 0.0) T = m_dt;
                noise_row(p, j, T);
                p.tspan0 = now;
                p.tspan1 = now + p.span / 86400.0;
                p.nuse = 0;
            }
        }
        int i = np;
        // Ionosphere parameters follow the fixed ones, so i starts at np, and they get noise at
        // every step whatever their span.
        for (SrifPamt* p : m_ionpamts) {
            noise_row(*p, i, m_dt);
            p->tspan0 = p->tspan1 = now;
            p->nuse = 0;
            i++;
        }
        // After this the first npi rows hold all that involves the old states and are dropped. The
        // next npi rows contain only new states, ambiguities and the right-hand side, and they
        // replace the top of the filter matrix.
        CMat::CMat_Householder(B.data(), a, ncol, 2 * npi, ncol, false);
        for (int c = 0; c <= imtx; c++)
            for (int r = 0; r < npi; r++) infs(r, c) = b(npi + r, npi + c);
    }
    // The stations get the moved a-priori position back even if no time has passed, and
    // m_xini_update later reads it from there, so the two copies must agree.
    if (nip > 0)
        for (int s = 0; s < static_cast<int>(m_stations.size()); s++) {
            int p = i_ip(s);
            if (p < 0) continue;
            for (int c = 0; c < 3; c++) m_stations[s].xyz[c] = m_pamts[p + c].xini;
        }
}

}  // namespace felmar
