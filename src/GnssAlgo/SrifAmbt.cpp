// Parameters whose number changes from epoch to epoch: one slant ionosphere
// delay per station and satellite and one ambiguity per arc, their columns
// inserted into and integrated out of the information array, and the slip
// events that start new arcs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Config/ObsSelect.h"
#include "Config/Settings.h"
#include "Config/Utils/CMat.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "GnssAlgo/SrifFilter.h"

namespace felmar {

namespace {

constexpr double CLIGHT = 299792458.0;
// An arc unobserved for longer than this ends.
constexpr double kArcGap = 900.0;

// Gives the position of the satellite's system letter in SYS, or -1 for an index out of range, an
// unnamed satellite or a letter that SYS lacks.
int sys_of(const Deploy& d, int k) {
    if (k < 0 || k >= MAXSAT || d.cprn[k].empty()) return -1;
    const char* p = std::strchr(SYS, d.cprn[k][0]);
    return p ? static_cast<int>(p - SYS) : -1;
}

// Callers check the size before they write to infs, so a state that outgrows the array stops the
// run instead of overrunning it.
[[noreturn]] void too_large(const char* func, int line, int need, int cap) {
    Logtrace::s_fatal(func, line, "imtx is bigger than ntmx %d > %d\n\n", need, cap);
}

}  // namespace

// The columns of infs are np parameters, then ni ionosphere delays, then nc ambiguities, with the
// right-hand side in column imtx; npi = np + ni is the first ambiguity column. Each station and
// satellite has five pointers: 0 to 3 hold the ambiguity of a slot, 4 the ionosphere delay. The
// ionosphere goes first because inserting it shifts the ambiguity columns and imtx, on which the
// second half builds.
void SrifFilter::v_onAddAmbt() {
    if (!m_infs || !m_pamtslot) return;
    const Deploy& d = settings();
    const double now = m_mjd + m_sod / 86400.0;
    const int S = static_cast<int>(m_stations.size());
    const int nsat = std::min(d.nprn, MAXSAT_STA);
    auto slot = [&](int s, int k) { return m_pamtslot + (static_cast<size_t>(s) * MAXSAT + k) * 5; };
    auto valid = [&](int k, int q) { return k >= 0 && k < nsat && q >= 0 && q < 4; };

    // The added marks tell which slots got an ambiguity in this call. A mark left from an earlier
    // epoch would block a new arc here and seed a running one again.
    for (Station& st : m_stations) {
        for (int k = 0; k < nsat; k++)
            for (int q = 0; q < 4; q++) st.sat[k].added[q] = 0;
    }

    // Slant ionosphere: one per station and observed satellite.
    if (!std::strstr(d.ionmodel, "NONE")) {
        std::vector<SrifPamt*> made;
        for (int s = 0; s < S; s++) {
            Station& st = m_stations[s];
            for (int j = 0; j < st.obs_count; j++) {
                const int k = st.obs_index[3 * j];
                if (k < 0 || k >= nsat) continue;
                SrifPamt** sl = slot(s, k);
                // A satellite can have several observation rows; the pointer stored at its first
                // row makes the later ones stop here.
                if (sl[4] && sl[4]->ind != -1) continue;
                auto* p = new SrifPamt();
                p->ista = s;
                p->isat = k;
                p->ifreq = p->ifreq2 = -1;
                p->isys = sys_of(d, k);
                // New delays go behind the existing ones: with np = 10 and ni = 3, two new delays
                // get columns 13 and 14, and the first ambiguity moves from 13 to 15.
                p->ind = npi + static_cast<int>(made.size());
                p->rwinv = st.ion_noise != 0.0 ? 1.0 / st.ion_noise : 0.0;
                p->tspan0 = p->tspan1 = now;
                std::snprintf(p->name, sizeof(p->name), "ION_%03d_%s", s, d.cprn[k].c_str());
                made.push_back(p);
                m_ionpamts.push_back(p);
                sl[4] = p;
            }
        }
        const int N = static_cast<int>(made.size());
        if (N > 0) {
            // The right-hand side needs a column too, so imtx + N must stay below nmtxX, not just
            // reach it.
            if (imtx + N >= nmtxX) too_large("v_onAddAmbt", __LINE__, imtx + N + 1, nmtxX);
            for (int r = imtx; r < imtx + N; r++)
                for (int c = 0; c <= imtx + N; c++) infs(r, c) = 0.0;
            // Ambiguities and the right-hand side move N columns right and
            // their ambiguity rows N rows down.
            for (int c = imtx; c >= npi; c--) {
                // Columns are taken from right to left so that column c + N has been read before
                // it is overwritten. With imtx = 20 and N = 2 the right-hand side goes from 20 to
                // 22 first.
                for (int r = 0; r < npi; r++) infs(r, c + N) = infs(r, c);
                for (int r = imtx - 1; r >= npi; r--) infs(r + N, c + N) = infs(r, c);
            }
            for (int j = 0; j < N; j++) {
                const int c = npi + j;
                for (int r = 0; r < imtx + N; r++) infs(r, c) = 0.0;
                for (int cc = 0; cc <= imtx + N; cc++) infs(c, cc) = 0.0;
                const double sig = m_stations[made[j]->ista].ion_sigma;
                // The a-priori information is 1/sigma with a zero right-hand side, which pulls the
                // delay towards zero; a sigma of 0 stands for no prior information.
                infs(c, c) = sig != 0.0 ? 1.0 / sig : 0.0;
            }
            imtx += N;
            ni += N;
            npi = np + ni;
            // The counts and the stored indices must follow the shift before the ambiguities below
            // take their columns from imtx.
            for (SrifPamt* p : m_ambpamts) p->ind += N;
        }
    }

    // Ambiguities: a new one for every phase observation of a slot whose
    // arc is to start, whether or not the slot still holds the old one.
    const bool raw = std::strstr(d.obscomb, "RAW") != nullptr;
    std::vector<SrifPamt*> made;
    for (int s = 0; s < S; s++) {
        Station& st = m_stations[s];
        for (int j = 0; j < st.obs_count; j++) {
            const int k = st.obs_index[3 * j], q = st.obs_index[3 * j + 1], kind = st.obs_index[3 * j + 2];
            // Kinds 2 and 4 are the phase rows; code rows carry no ambiguity.
            if ((kind != 2 && kind != 4) || !valid(k, q)) continue;
            StationSat& sat = st.sat[k];
            if (!sat.newamb[q] || sat.added[q]) continue;
            const int h = sys_of(d, k);
            if (h < 0) continue;
            auto* p = new SrifPamt();
            p->ista = s;
            p->isat = k;
            p->ifreq = q;
            p->ifreq2 = -1;
            p->isys = h;
            p->ind = imtx + static_cast<int>(made.size());
            p->tspan0 = p->tspan1 = now;
            if (kind == 2) {
                const double f = raw ? freqbytp(k, d.freq_used[h][q]) : 0.0;
                // With raw phases the ambiguity is in cycles, for example 299792458 / 1575.42e6 =
                // 0.1903 m each. Otherwise the factor is 1 and the ambiguity is in metres.
                p->wavelen = raw && f != 0.0 ? CLIGHT / f : 1.0;
                std::snprintf(p->name, sizeof(p->name), "AMB_%03d_%s_%s", s, d.cprn[k].c_str(), d.freq_used[h][q]);
            } else {
                auto cc = m_afifccf.find(SYS[h]);
                // The first three-frequency coefficient times the first wavelength is the length
                // of one wide-lane cycle in that combination, because the coefficients cancel a
                // cycle count common to the three phases.
                const double a = cc != m_afifccf.end() && !cc->second.empty() ? cc->second[0] : 0.0;
                const double f1 = freqbytp(k, d.freq_used[h][0]);
                p->wavelen = f1 != 0.0 ? CLIGHT * a / f1 : 1.0;
                std::snprintf(p->name, sizeof(p->name), "AMB_%03d_%s_WL_%s_%s", s, d.cprn[k].c_str(),
                              d.freq_used[h][0], d.freq_used[h][1]);
            }
            made.push_back(p);
            m_ambpamts.push_back(p);
            // The slot now points to the new arc. A replaced ambiguity stays in m_ambpamts with
            // its column until v_onDelAmbt sees that the slot no longer holds it.
            slot(s, k)[q] = p;
            sat.added[q] = 1;
        }
    }
    // Observed now; a new arc starts from phase minus code of its slot.
    for (int s = 0; s < S; s++) {
        Station& st = m_stations[s];
        for (int j = 0; j < st.obs_count; j++) {
            const int k = st.obs_index[3 * j], q = st.obs_index[3 * j + 1], kind = st.obs_index[3 * j + 2];
            if (!valid(k, q)) continue;
            SrifPamt* p = slot(s, k)[q];
            if (!p) continue;
            // Any observation of the slot, code included, renews the time from which v_onDelAmbt
            // measures the gap.
            p->tspan1 = now;
            if (!st.sat[k].added[q] || p->wavelen == 0.0) continue;
            const double v = st.obs_values[j] / p->wavelen;
            // Phase rows add and code rows subtract, so the order of the rows does not matter.
            // Phase 12.50 m and code 12.31 m at 0.19 m per cycle give a start value of 1 cycle.
            p->xini += (kind == 2 || kind == 4) ? v : -v;
        }
    }
    const int M = static_cast<int>(made.size());
    if (M == 0) return;
    if (imtx + M >= nmtxX) too_large("v_onAddAmbt", __LINE__, imtx + M + 1, nmtxX);
    // The right-hand side must move before the loop below clears column imtx, which becomes the
    // first new ambiguity.
    for (int r = 0; r < imtx; r++) infs(r, imtx + M) = infs(r, imtx);
    for (int j = 0; j < M; j++) {
        const int c = imtx + j;
        for (int cc = 0; cc <= imtx + M; cc++) infs(c, cc) = 0.0;
        for (int r = 0; r <= imtx + M; r++) infs(r, c) = 0.0;
        // This tiny information keeps the new column from being singular and hardly constrains the
        // value.
        infs(c, c) = 1.0e-4;
    }
    nc += M;
    imtx += M;
}

// Collects the ambiguities that were replaced or not seen for too long, then the ionosphere delays
// left without an ambiguity, and has m_delpm integrate them out together.
void SrifFilter::v_onDelAmbt() {
    if (nc == 0 || !m_infs || !m_pamtslot) return;
    const Deploy& d = settings();
    auto slot = [&](int s, int k) { return m_pamtslot + (static_cast<size_t>(s) * MAXSAT + k) * 5; };
    std::vector<int> mark(static_cast<size_t>(imtx), 0);
    std::vector<std::pair<int, SrifPamt*>> gone;
    int pos = 0;
    for (SrifPamt* p : m_ambpamts) {
        // The list order is the column order, so the position gives the column; it is counted
        // before any skip to stay in step.
        const int ind = npi + pos++;
        if (p->ista < 0 || p->isat < 0 || p->ifreq < 0 || p->ifreq > 3) continue;
        SrifPamt*& here = slot(p->ista, p->isat)[p->ifreq];
        // (now - last observation) in seconds; a millisecond of slack keeps
        // the day-fraction rounding from deleting an arc at exactly 900 s
        const double unseen = (m_mjd - p->tspan1) * 86400.0 + m_sod;
        // An arc stays only while its slot still points to it; a replaced one goes at once,
        // however recent.
        if (here == p && unseen <= kArcGap + 1e-3) continue;
        const char* fq = p->isys >= 0 ? d.freq_used[p->isys][p->ifreq] : "";
        Logtrace::m_logPrint("[%s,%d]:%d %8.1lf] sta = %s cprn = %s freq = %s delete ambiguity!\n", "v_onDelAmbt",
                             __LINE__, m_mjd, m_sod, m_stations[p->ista].name.c_str(), d.cprn[p->isat].c_str(), fq);
        // Only a timed-out arc clears the slot and asks for a new ambiguity at the next phase. For
        // a replaced arc the slot belongs to its successor and must be left alone.
        if (here == p) {
            m_stations[p->ista].sat[p->isat].newamb[p->ifreq] = 1;
            here = nullptr;
        }
        mark[ind] = 1;
        gone.emplace_back(ind, p);
    }
    pos = 0;
    for (SrifPamt* p : m_ionpamts) {
        const int ind = np + pos++;
        if (p->ista < 0 || p->isat < 0) continue;
        SrifPamt** sl = slot(p->ista, p->isat);
        const int nf = p->isys >= 0 ? std::min(d.nfreq_used[p->isys], 4) : 0;
        bool keep = false;
        // The delay stays while at least one slot of the satellite has an ambiguity that is not
        // marked for removal, so the ambiguities have to be judged first.
        for (int q = 0; q < nf && !keep; q++) keep = sl[q] && !(sl[q]->ind >= 0 && sl[q]->ind < imtx && mark[sl[q]->ind]);
        if (keep) continue;
        sl[4] = nullptr;
        Logtrace::m_logPrint("[%s,%d]:%d %8.1lf] sta = %s cprn = %s delete ionosphere!\n", "v_onDelAmbt", __LINE__,
                             m_mjd, m_sod, m_stations[p->ista].name.c_str(), d.cprn[p->isat].c_str());
        mark[ind] = 1;
        gone.emplace_back(ind, p);
    }
    if (gone.empty()) return;
    std::sort(gone.begin(), gone.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SrifPamt*> p;
    std::vector<int> ind;
    for (auto& g : gone) {
        ind.push_back(g.first);
        p.push_back(g.second);
    }
    m_delpm(p.data(), ind.data(), mark.data(), static_cast<int>(p.size()));
    // m_delpm puts the kept columns back in their old order, which breaks the triangular shape;
    // this restores it for the reduced size.
    CMat::CMat_Householder(m_infs, nmtxY, imtx, imtx, imtx + 1, false);
}

// Takes n parameters out of the state without losing what they tell about the others. On entry m
// must have a 1 for exactly the columns listed in d; it is overwritten. The objects in p are freed
// here.
void SrifFilter::m_delpm(SrifPamt** p, int* d, int* m, int n) {
    const int k = imtx;
    if (n <= 0 || k <= 0) return;
    auto swap_cols = [&](int a, int b) {
        for (int r = 0; r < k; r++) std::swap(infs(r, a), infs(r, b));
    };
    // The removed columns to the front, remembering where every column went.
    std::vector<int> perm(static_cast<size_t>(k));
    // perm[i] is the original column now standing at position i. For m = 0 1 0 1 the swaps below
    // give perm = 1 3 2 0, with the removed columns 1 and 3 in front.
    for (int i = 0; i < k; i++) perm[i] = i;
    for (int i = 0; i < k; i++) {
        if (m[i] == 1) continue;
        int j = i + 1;
        while (j < k && m[j] == 0) j++;
        if (j >= k) continue;
        swap_cols(i, j);
        std::swap(perm[i], perm[j]);
        m[i] = 1;
        m[j] = 0;
    }
    // Rows n.. now carry the information of the kept parameters with the
    // removed ones integrated out.
    CMat::CMat_Householder(m_infs, nmtxY, k, k, k + 1, false);
    // Swaps the columns back to their original places, so that d, which holds original indices,
    // can be used again and the kept parameters keep their order.
    for (int i = 0; i < k; i++)
        for (int j = i + 1; j < k; j++)
            if (perm[j] == i) {
                swap_cols(i, j);
                std::swap(perm[i], perm[j]);
                break;
            }
    std::vector<char> removed(static_cast<size_t>(k + 1), 0);
    for (int i = 0; i < n; i++)
        if (d[i] >= 0 && d[i] < k) removed[d[i]] = 1;
    int to = 0;
    for (int c = 0; c <= k; c++) {
        if (removed[c]) continue;
        // Drops the first n rows, which belong to the removed parameters, and closes the column
        // gaps. The target is never right of or below the source, so no value is overwritten
        // before it is read.
        for (int r = n; r < k; r++) infs(r - n, to) = infs(r, c);
        to++;
    }
    for (int c = 0; c <= k; c++)
        for (int r = k - n; r < k; r++) infs(r, c) = 0.0;
    // The right-hand side now stands in column k - n; what lies behind it is left over from the
    // larger array.
    for (int c = k - n + 1; c <= k; c++)
        for (int r = 0; r <= k; r++) infs(r, c) = 0.0;

    int nion = 0, namb = 0;
    for (int i = 0; i < n; i++) {
        auto ion = std::find(m_ionpamts.begin(), m_ionpamts.end(), p[i]);
        if (ion != m_ionpamts.end()) {
            m_ionpamts.erase(ion);
            nion++;
            delete p[i];
            continue;
        }
        auto amb = std::find(m_ambpamts.begin(), m_ambpamts.end(), p[i]);
        if (amb != m_ambpamts.end()) {
            m_ambpamts.erase(amb);
            namb++;
            delete p[i];
        }
    }
    ni -= nion;
    npi = np + ni;
    nc -= namb;
    imtx = k - n;
    int at = np;
    // Renumbers by list position, which is valid because erasing from the lists kept their order.
    for (SrifPamt* q : m_ionpamts) q->ind = at++;
    for (SrifPamt* q : m_ambpamts) q->ind = at++;
}

// Sets only the slip flag; m_formcomb_obs later turns it into a request for a new ambiguity.
void SrifFilter::v_reset_slip(EventArgs args) {
    const Deploy& d = settings();
    for (const auto& [key, sta] : args) {
        // "G05_L1C": satellite, underscore, observation code
        if (key.size() < 5 || key[3] != '_') {
            Logtrace::m_logTrace(TRACE_ERROR, "[%s,%d]:key = %s,malformed slip key ignored\n", "v_reset_slip",
                                 __LINE__, key.c_str());
            continue;
        }
        const std::string name = key.substr(0, 3), code = key.substr(4, 3);
        int k = -1;
        for (int i = 0; i < std::min(d.nprn, MAXSAT_STA); i++)
            if (d.cprn[i] == name) {
                k = i;
                break;
            }
        const int h = k >= 0 ? sys_of(d, k) : -1;
        int c = -1;
        for (int q = 0; h >= 0 && q < 4 && c < 0; q++) {
            const size_t len = std::strlen(d.freq_obs[h][q]);
            if (len == 0) continue;
            // Either text may be the shorter one: a configured L1 matches the key's L1C, and a key
            // ending in L1 matches a configured L1C. The first matching slot wins.
            if (code.compare(0, len, d.freq_obs[h][q]) == 0 || std::strncmp(d.freq_obs[h][q], code.c_str(), code.size()) == 0)
                c = q;
        }
        if (k < 0 || c < 0) {
            Logtrace::m_logTrace(TRACE_ERROR, "[%s,%d]:key = %s,slip of an unknown satellite or code ignored\n",
                                 "v_reset_slip", __LINE__, key.c_str());
            continue;
        }
        const int s = getIndexOfStation(m_stations, sta);
        if (s < 0) continue;
        m_stations[s].sat[k].arcflag[c] = 1;
    }
}

}  // namespace felmar
