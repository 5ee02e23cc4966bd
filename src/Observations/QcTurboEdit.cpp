/*
 * Finds where a station's phase ambiguities restart by comparing each epoch with state the caller
 * keeps in its QcSlip records. One method follows phase minus code in slot 0; the other tests
 * frequency pairs and settles one flag per frequency from their votes. Both clear the flags,
 * compare with the stored epoch and only then overwrite it, so epochs must come in time order with
 * the same records.
 */
#include "Observations/QcTurboEdit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Config/Settings.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"

namespace felmar {

namespace {

constexpr double kLight = 299792458.0;
constexpr double kR2D = 57.29577951308232;

// An empty type is caught first: strchr finds the terminator for a zero character, which would
// give a row past the last system.
int row_of(const Deploy& d, int i) {
    if (d.cprn_type[i].empty()) return -1;
    const char* p = std::strchr(SYS, d.cprn_type[i][0]);
    return p ? static_cast<int>(p - SYS) : -1;
}

// The records hold at most three frequencies' pairs; a fourth observed
// frequency is refused when the record is built.
int observed_count(const Deploy& d, int row) { return row < 0 ? 0 : std::min(d.nfreq_obs[row], 3); }

}  // namespace

int turboedit_key(int64_t unix_seconds) { return static_cast<int>(unix_seconds - 946684800LL); }

// A restart is flagged on all used frequencies, though only slot 0 is tested. A satellite without
// phase keeps its old record, so the next dt spans the whole outage.
void QcTurboEdit::m_qcDetectSlip_Sf(int mjd, double sod, const std::string& staname, double (*obs)[8], const double*,
                                    QcSlip (*slip)[4], int (*flags)[4]) {
    const Deploy& d = settings();
    std::memset(flags, 0, sizeof(int) * MAXSAT * 4);
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        if (obs[i][0] == 0.0) continue;
        int row = row_of(d, i);
        if (row < 0 || d.nfreq_obs[row] < 1) continue;
        QcSlip& r = slip[i][0];
        double f = freqbytp(i, d.freq_obs[row][0]);
        if (f == 0.0) continue;
        double lam = kLight / f;
        double dt = (mjd - r.mjd) * 86400.0 + sod - r.sod;
        double g = obs[i][0] - obs[i][4] / lam;
        int nused = std::min(d.nfreq_used[row], 4);
        if (d.te_gap_restarts(dt)) {
            for (int k = 0; k < nused; k++) flags[i][k] = 1;
            Logtrace::m_logtagTrace("SLIP", "[%d %8.1lf] [%s %s] reset as new ambiguity since gap\n", mjd, sod,
                                    staname.c_str(), d.cprn[i].c_str());
        } else if (std::fabs(g - r.lg) > d.te_sf_threshold * std::sqrt(dt)) {
            // The limit grows with the square root of the interval: after 30 s it is about 5.5
            // times te_sf_threshold.
            for (int k = 0; k < nused; k++) flags[i][k] = 1;
        }
        r.lg = g;
        r.mjd = mjd;
        r.sod = sod;
        gap[i][0] = dt;
    }
}

void QcTurboEdit::m_qcDetectSlip_Df(int mjd, double sod, const std::string& staname, double (*obs)[8],
                                    const double* elev, QcSlip (*slip)[4], int (*flags)[4]) {
    const Deploy& d = settings();
    std::memset(flags, 0, sizeof(int) * MAXSAT * 4);
    double lgap[MAXSAT][4] = {};
    const int64_t now = mjd2time(mjd, sod);
    const int key_now = turboedit_key(now);
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        int row = row_of(d, i);
        int n = observed_count(d, row);
        if (n < 1) continue;
        const char* sat = d.cprn[i].c_str();
        const char (*name)[4] = d.freq_obs[row];
        int counter[4] = {0, 0, 0, 0};
        const double e = elev ? elev[i] : 0.0;
        // Data gaps per frequency
        for (int f = 0; f < n; f++) {
            if (obs[i][f] == 0.0) continue;
            // The time is kept per frequency, so one that drops out restarts alone. A fresh record
            // has day 0 and thus shows a gap of billions of seconds.
            if (d.te_gap_restarts((mjd - slip[i][f].last_mjd) * 86400.0 + sod - slip[i][f].last_sod)) {
                flags[i][f] = 1;
                counter[f]++;
                Logtrace::m_logtagTrace("SLIP", "[%d %8.1lf] [%s %s %s] reset as new ambiguity since gap\n", mjd, sod,
                                        staname.c_str(), sat, name[f]);
            }
        }
        // MW and geometry-free tests per frequency pair
        int l = 0;
        // With three frequencies the pairs run (0,1), (0,2), (1,2) into slots 0, 1, 2. l advances
        // before a pair can be skipped, so each pair keeps its slot.
        for (int a = 0; a < n; a++) {
            for (int b = a + 1; b < n; b++) {
                l++;
                QcSlip& r = slip[i][l - 1];
                double La = obs[i][a], Lb = obs[i][b], Pa = obs[i][a + 4], Pb = obs[i][b + 4];
                if (La == 0.0 || Lb == 0.0 || Pa == 0.0 || Pb == 0.0) continue;
                r.gf_rate.m_remove([key_now](int key) { return key < key_now - 301; });
                double fa = freqbytp(i, name[a]), fb = freqbytp(i, name[b]);
                if (fa == 0.0 || fb == 0.0 || fa == fb) continue;
                double gf = kLight / fa * La - kLight / fb * Lb;
                // Wide-lane phase minus narrow-lane code, in wide-lane cycles: geometry, clocks
                // and first-order ionosphere cancel, leaving the wide-lane ambiguity plus noise.
                double mw = (La - Lb) - ((Pa * fa / fb + Pb) / (fa / fb + 1.0)) / (kLight / (fa - fb));
                double dd = std::fabs((mjd - r.mjd) * 86400.0 + sod - r.sod);
                lgap[i][l - 1] = dd;
                if (d.te_gap_restarts(dd)) {
                    r.nmw = 0;
                    r.mw_mean = 0.0;
                    r.gf_rate.m_reset();
                } else {
                    double dgf = gf - r.gf;
                    double rate = r.gf_rate.count > 0 ? r.gf_rate.mean : 0.0;
                    // Over short steps the change expected from the mean rate is taken out: at
                    // 0.001 m/s and 5 s, 5 mm.
                    double dgfc = dd < 10.0 ? dgf - dd * rate : dgf;
                    double tmw = l == 3 ? 0.8 : d.te_df_threshold1;
                    // With a known rate the limit rises from half of te_df_threshold2 at dd = 0 to
                    // about 0.82 of it at 60 s.
                    double tgf = rate != 0.0 ? d.te_df_threshold2 * (1.0 - 0.5 * std::exp(-dd / 60.0)) : 0.15;
                    // Below 30 degrees noisier code widens the limit, at 10 degrees by about 2.9,
                    // up to 10 cycles. The factor is 1 at 30 degrees, so there is no jump.
                    if (e != 0.0 && e * kR2D < 30.0) tmw = std::min(tmw / (2.0 * std::sin(e)), 10.0);
                    double dmw = std::fabs(mw - r.mw_mean);
                    if (dmw > tmw || std::fabs(dgfc) > tgf) {
                        // A failed pair cannot tell which of its frequencies slipped, so both are
                        // marked and the counters decide later.
                        flags[i][a] = flags[i][b] = 1;
                        counter[a]++;
                        counter[b]++;
                        r.nmw = 0;
                        r.mw_mean = 0.0;
                        r.gf_rate.m_reset();
                        if (e == 0.0 || e * kR2D >= 7.0)
                            Logtrace::m_logtagTrace("SLIP",
                                                    "[%d %8.1lf] [%s %s %s %s] new ambiguity: (c)%6.2lf vs (m)%6.2lf(mw) "
                                                    "(c)%6.2lf vs (m)%6.2lf(dtec) %7.2lf(elev) %8.1lf(dt)\n",
                                                    mjd, sod, staname.c_str(), sat, name[a], name[b], dmw, tmw,
                                                    std::fabs(dgfc), tgf, e * kR2D, dd);
                    } else {
                        counter[a]--;
                        counter[b]--;
                        // a repeated epoch (no time elapsed) gives no rate
                        if (std::fmod(sod, 30.0) == 0.0 && dd > 0.0) {
                            double m, s;
                            r.gf_rate.m_smooth(key_now, dgf / dd, m, s);
                        }
                    }
                }
                r.mjd = mjd;
                r.gf = gf;
                r.sod = sod;
                // After a reset nmw is 0, so the mean restarts at this epoch's value.
                r.mw_mean = (r.nmw * r.mw_mean + mw) / (r.nmw + 1);
                r.nmw++;
            }
        }
        // One decision per frequency from the pair results
        bool any = flags[i][0] || flags[i][1] || flags[i][2] || flags[i][3];
        int negative = -1;
        for (int f = 0; f < n && negative < 0; f++)
            if (counter[f] < 0) negative = f;
        // If only pair (0,1) fails among three, the counters are 0, 0, -2: the flags stay as set,
        // since the counters alone would drop both. If (0,1) and (0,2) fail, they are 2, 0, 0 and
        // only frequency 0 is flagged.
        if (any && negative >= 0) {
            Logtrace::m_logtagTrace("SLIP", "[%d %8.1lf] [%s %s %s] detect inconsistent ambiguity\n", mjd, sod,
                                    staname.c_str(), sat, name[negative]);
        } else {
            for (int f = 0; f < 4; f++) flags[i][f] = 0;
            for (int f = 0; f < n; f++)
                if (counter[f] > 0) flags[i][f] = 1;
        }
        // Stored after the gap test above, which needs the previous phase's time.
        for (int f = 0; f < n; f++)
            if (obs[i][f] != 0.0) {
                slip[i][f].last_mjd = mjd;
                slip[i][f].last_sod = sod;
            }
    }
    // Replaces the whole table, so a pair not tested this epoch reads 0.
    std::memcpy(gap, lgap, sizeof(gap));
}

}  // namespace felmar
