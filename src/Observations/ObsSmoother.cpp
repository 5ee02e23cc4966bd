/*
 * Smooths pseudoranges with carrier phases, separately for each satellite and pair of observed
 * frequencies. Construction prepares an accumulator and coefficients per pair. Epoch by epoch,
 * m_smooth then averages the difference between code and a phase combination and rebuilds the code
 * from that average and the current phases. m_inputRepairSlip adjusts the stored offsets so that
 * an average survives a phase jump of known size. The settings must be filled before construction,
 * since m_smooth passes over pairs without coefficients.
 */
#include "Observations/ObsSmoother.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Config/Settings.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/TextUtils.h"

namespace felmar {

namespace {

constexpr double kLight = 299792458.0;
constexpr double kR2D = 57.29577951308232;

int row_of(const Deploy& d, int i) { return d.cprn_type[i].empty() ? -1 : index_string(SYS, d.cprn_type[i][0]); }

// A fourth observed frequency is refused when the record is built.
int observed_count(const Deploy& d, int row) { return row < 0 ? 0 : std::min(d.nfreq_obs[row], 3); }

// Part of the key in both tables; the name of the lower frequency index comes first wherever it is
// built.
std::string pair_key(const char* a, const char* b) { return std::string(a) + "_" + b; }

double wavelength(int i, const char* name) {
    Deploy& d = settings_rw();
    if (i < 0 || i >= static_cast<int>(d.satellites.size())) return 0.0;
    return d.satellites[i].wavelen_map[name];
}

}  // namespace

ObsSmoother::ObsSmoother() { m_build(); }

ObsSmoother::ObsSmoother(const std::string& staname) : station(staname) { m_build(); }

void ObsSmoother::m_build() {
    const Deploy& d = settings();
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        int row = row_of(d, i);
        int c = observed_count(d, row);
        for (int a = 0; a < c; a++)
            for (int b = a + 1; b < c; b++) {
                const char* na = d.freq_obs[row][a];
                const char* nb = d.freq_obs[row][b];
                ObsMPV m;
                m.ia = a;
                m.ib = b;
                mpv_table[d.cprn[i]][pair_key(na, nb)] = m;
                double fa = freqbytp(i, na), fb = freqbytp(i, nb);
                double fa2 = fa * fa, fb2 = fb * fb, w = fa2 - fb2;
                std::vector<double> k(3, 0.0);
                // For GPS L1/L2, with frequencies as 77 to 60, this gives 9529 / 2329 = 4.0915,
                // 7200 / 2329 = 3.0915 and 11858 / 2329 = 5.0915. Equal frequencies would divide
                // by zero and keep the zeros.
                if (w != 0.0) k = {(fa2 + fb2) / w, 2.0 * fb2 / w, 2.0 * fa2 / w};
                coef_table[d.cprn[i] + "_" + pair_key(na, nb)] = k;
            }
    }
    min_elev_deg = 7.0;
}

// Phases are read from obs columns 0 to 3 in cycles, codes from 4 to 7 in metres, elev in radians.
// Entries of out without a smoothed value are not written, so the caller's earlier contents remain
// there.
void ObsSmoother::m_smooth(double (*obs)[8], double (*)[4], double (*out)[4], int (*flags)[4], const double* elev) {
    const Deploy& d = settings();
    struct Slot {
        int a = 0, b = 0;
        double weight = 0.0, sa = 0.0, sb = 0.0;
    };
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        int row = row_of(d, i);
        int c = observed_count(d, row);
        if (c < 2) continue;
        Slot slot[6];  // room for every pair of four frequencies
        const double e = elev[i];
        int p = 0;
        for (int a = 0; a < c; a++) {
            // The slot number advances even when a pair is skipped, so with three frequencies
            // slots 0, 1 and 2 stand for pairs 0-1, 0-2 and 1-2. The choice of the third frequency
            // below depends on this.
            for (int b = a + 1; b < c; b++, p++) {
                const char* na = d.freq_obs[row][a];
                const char* nb = d.freq_obs[row][b];
                ObsMPV& m = mpv_table[d.cprn[i]][pair_key(na, nb)];
                // A flag on either frequency restarts the pair's average. Missing data or a low
                // elevation only skip the epoch and keep the sums.
                if (flags[i][a] || flags[i][b]) {
                    m.sum_a = m.sum_b = m.wsum_a = m.wsum_b = m.corr_a = m.corr_b = 0.0;
                }
                double la = wavelength(i, na), lb = wavelength(i, nb);
                double La = obs[i][a], Lb = obs[i][b], Pa = obs[i][a + 4], Pb = obs[i][b + 4];
                if (La == 0.0 || Lb == 0.0 || Pa == 0.0 || Pb == 0.0 || !(e * kR2D > min_elev_deg)) continue;
                auto kit = coef_table.find(d.cprn[i] + "_" + pair_key(na, nb));
                if (kit == coef_table.end()) continue;
                const std::vector<double>& K = kit->second;
                // Range and first-order ionosphere cancel in both combinations (1 - K[0] + K[1] =
                // 0 for the range), leaving code noise, multipath and a constant from the
                // ambiguities, which can be averaged.
                double xa = Pa - K[0] * la * La + K[1] * lb * Lb;
                double xb = Pb - K[2] * la * La + K[0] * lb * Lb;
                // The weight joins 1 without a step at 30 degrees, where 2 sin(e) = 1; at 15
                // degrees it is about 0.27.
                double w = e * kR2D < 30.0 ? std::pow(2.0 * std::sin(e), 2) : 1.0;
                m.wsum_a += w;
                m.sum_a += (m.corr_a + xa) * w;
                m.wsum_b += w;
                m.sum_b += (m.corr_b + xb) * w;
                slot[p].a = a;
                slot[p].b = b;
                slot[p].weight = m.wsum_a;
                // Replaces this epoch's xa by its average, with the slip offset taken out again.
                // In the first epoch of an arc the two agree, and the smoothed code equals the raw
                // one.
                slot[p].sa = Pa - (xa - (m.sum_a / m.wsum_a - m.corr_a));
                slot[p].sb = Pb - (xb - (m.sum_b / m.wsum_b - m.corr_b));
            }
        }
        // The pair that has run longest (the first of the four slots on ties)
        int best = 0;
        for (int s = 1; s < 4; s++)
            if (slot[s].weight > slot[best].weight) best = s;
        int a = slot[best].a, b = slot[best].b;
        if (slot[best].sa != 0.0) out[i][a] = slot[best].sa;
        if (slot[best].sb != 0.0) out[i][b] = slot[best].sb;
        // The three indices add up to 3, so this is the frequency outside the best pair: pair 0-1
        // leaves 2. With no usable slot a and b are both 0, k is 3 and nothing is filled in.
        int k = 3 - a - b;
        const Slot* from = nullptr;
        double v = 0.0;
        if (k == 0) {
            from = &slot[0];
            v = slot[0].sa;
        } else if (k == 1) {
            from = &slot[0];
            v = slot[0].sb;
        } else if (k == 2) {
            from = &slot[1];
            v = slot[1].sb;
        }
        if (from && k < c && from->sa != 0.0 && from->sb != 0.0) out[i][k] = v;
    }
}

// Here n is the number of cycles by which the phase of ifreq is higher from now on. The offsets
// cancel the resulting step in xa and xb, so the average runs on without a reset. Pairs with no
// sums yet have nothing to carry over.
void ObsSmoother::m_inputRepairSlip(int isat, int ifreq, int n) {
    const Deploy& d = settings();
    if (isat < 0 || isat >= d.nprn || isat >= MAXSAT) return;
    int row = row_of(d, isat);
    if (row < 0) return;
    for (auto& kv : mpv_table[d.cprn[isat]]) {
        ObsMPV& m = kv.second;
        if (m.wsum_a == 0.0 || m.wsum_b == 0.0 || (ifreq != m.ia && ifreq != m.ib)) continue;
        double fa = freqbytp(isat, d.freq_obs[row][m.ia]), fb = freqbytp(isat, d.freq_obs[row][m.ib]);
        double w = fa * fa - fb * fb;
        if (w == 0.0) continue;
        double k0 = (fa * fa + fb * fb) / w;
        if (ifreq == m.ia) {
            // One cycle on GPS L1 paired with L2 lowers xa by 4.0915 * 0.1903 = 0.779 m and xb by
            // 5.0915 * 0.1903 = 0.969 m; the offsets grow by as much.
            m.corr_a += k0 * (kLight / fa) * n;
            m.corr_b += (2.0 * fa * fa / w) * (kLight / fa) * n;
        } else {
            // The second frequency enters xa and xb with the opposite sign, hence the subtraction.
            m.corr_a -= (2.0 * fb * fb / w) * (kLight / fb) * n;
            m.corr_b -= k0 * (kLight / fb) * n;
        }
    }
}

}  // namespace felmar
