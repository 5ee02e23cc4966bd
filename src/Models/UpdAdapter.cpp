/*
 * Stores phase-delay records and finds the one nearest in time to an asked epoch. The two input
 * calls first drop entries too far behind the new record and then append a copy of it, and the
 * inquiries hand copies back. The record classes mark gaps with UPD_NOVALUE, which their satellite
 * checks test for. Each call on the store holds its one mutex to the end, so no list changes while
 * it is searched.
 */
#include "Models/UpdAdapter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Config/Settings.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/TextUtils.h"

namespace felmar {

Upd_sat::Upd_sat() {
    for (int& d : datum) d = -1;
    for (int i = 0; i < MAXSAT; i++) {
        upd[i] = UPD_NOVALUE;
        sigma[i] = 0.0;
        aux_a[i] = UPD_NOVALUE;
        aux_b[i] = 0.0;
    }
}

namespace {

int sat_index(const Deploy& d, const char* sat) {
    if (!sat) return -1;
    return pointer_string(d.nprn, d.cprn, sat);
}

// A result of -1 covers an index out of range and a slot without a system letter, so test it
// before using it as a table row.
int sys_row(const Deploy& d, int isat) {
    if (isat < 0 || isat >= MAXSAT || d.cprn_type[isat].empty()) return -1;
    return index_string(SYS, d.cprn_type[isat][0]);
}

// Nearest by absolute time difference; of equally near records the first wins.
template <class Rec>
const Rec* nearest(const std::list<Rec>& recs, int mjd, double sod) {
    // In seconds, about 104,000 days: a record farther from the asked time than this is not found.
    double best = 9.0e9;
    const Rec* hit = nullptr;
    for (const auto& r : recs) {
        double dist = std::fabs(timdif(r.mjd, r.sod, mjd, sod));
        if (dist < best) {
            best = dist;
            hit = &r;
        }
    }
    // Points into the list, so it is good only while the caller holds the store's lock; both
    // inquiries copy the record under it.
    return hit;
}

}  // namespace

bool Updc::v_checkSatellite(const char*, const char*) { return false; }

Upd_bias::Upd_bias() {
    kind = 2;
    m_reset();
}

// The constructor runs this too, so the settings must be loaded before a record is made. Entries
// past the configured satellite count are left as they were.
void Upd_bias::m_reset() {
    mjd = 0;
    sod = 0.0;
    for (int& r : refsat) r = -1;
    int n = std::min(settings().nprn, MAXSAT);
    for (int i = 0; i < n; i++)
        for (int k = 0; k < 4; k++) sigval[i][k] = sigstd[i][k] = UPD_NOVALUE;
}

bool Upd_bias::v_checkSatellite(const char* sat, const char* code) {
    const Deploy& d = settings();
    int i = sat_index(d, sat);
    int row = sys_row(d, i);
    if (i < 0 || row < 0 || !code) return false;
    // Only the length of code is compared, so a shorter code matches the first entry that begins
    // with it, and that entry alone decides.
    size_t len = std::strlen(code);
    for (int k = 0; k < 4; k++)
        if (std::strncmp(d.freq_obs[row][k], code, len) == 0) return sigval[i][k] != UPD_NOVALUE;
    return false;
}

Upd_comb::Upd_comb() {
    kind = 1;
    m_reset();
}

void Upd_comb::m_reset() {
    mjd = 0;
    sod = 0.0;
    for (int& r : refsat) r = -1;
    for (int i = 0; i < MAXSAT; i++) {
        combval[i] = combstd[i] = UPD_NOVALUE;
        combaux[i] = 0.0;
    }
}

bool Upd_comb::v_checkSatellite(const char* sat, const char*) {
    int i = sat_index(settings(), sat);
    if (i < 0) return false;
    return combval[i] != UPD_NOVALUE;
}

bool Upd_comb::m_validComb(char sys) {
    const Deploy& d = settings();
    for (int i = 0; i < MAXSAT; i++) {
        if (d.cprn_type[i].empty() || d.cprn_type[i][0] != sys) continue;
        if (v_checkSatellite(d.cprn[i].c_str(), "")) return true;
    }
    return false;
}

void UpdAdapter::v_inputBias(Upd_bias& rec) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_bias.begin(); it != m_bias.end();) {
        // Age is measured against the new record, not the clock: one exactly three days older
        // stays, and a late, older record removes nothing newer.
        if (timdif(rec.mjd, rec.sod, it->mjd, it->sod) > UPD_KEEP_SECONDS)
            it = m_bias.erase(it);
        else
            ++it;
    }
    m_bias.push_back(rec);
}

void UpdAdapter::v_inputComb(const char* source, const char* kind, Upd_comb& rec) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The subscripts create the source and kind on first input, which is why the lookups below use
    // find instead.
    auto& list = m_comb[source ? source : ""][kind ? kind : ""];
    // A list never loses its last record to pruning.
    for (auto it = list.begin(); it != list.end();) {
        if (timdif(rec.mjd, rec.sod, it->mjd, it->sod) > UPD_KEEP_SECONDS && list.size() != 1)
            it = list.erase(it);
        else
            ++it;
    }
    list.push_back(rec);
}

void UpdAdapter::m_inquireBias(int mjd, double sod, Upd_bias& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (const Upd_bias* r = nearest(m_bias, mjd, sod)) out = *r;
}

void UpdAdapter::m_inquireComb(int mjd, double sod, const char* source, const char* kind, Upd_comb& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto s = m_comb.find(source ? source : "");
    if (s == m_comb.end()) return;
    auto k = s->second.find(kind ? kind : "");
    if (k == s->second.end()) return;
    if (const Upd_comb* r = nearest(k->second, mjd, sod)) out = *r;
}

size_t UpdAdapter::m_countBias() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bias.size();
}

size_t UpdAdapter::m_countComb(const char* source, const char* kind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto s = m_comb.find(source ? source : "");
    if (s == m_comb.end()) return 0;
    auto k = s->second.find(kind ? kind : "");
    return k == s->second.end() ? 0 : k->second.size();
}

bool UpdAdapter::m_hasSource(const char* source) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stays true after the first input for a source, because pruning removes records but not map
    // entries.
    return m_comb.count(source ? source : "") != 0;
}

}  // namespace felmar
