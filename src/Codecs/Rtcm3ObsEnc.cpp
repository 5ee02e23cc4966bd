// RTCM 3 legacy observation encoders: 1001-1004 (GPS and SBAS) and 1009-1012
// (GLONASS) from slots 0 and 1 of the observation store.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Codecs/Rtcm.h"
#include "Config/Utils/BitFields.h"

using namespace felmar;
using namespace rtcm3_detail;

namespace {

// The count field has 5 bits: more satellites would leave a header that does
// not match its blocks, so a message carries at most this many.
constexpr int MAX_LEGACY_SATS = 31;
constexpr double PR_UNIT = 0.02;
constexpr double PHR_UNIT = 0.0005;
constexpr double MAX_PR21 = 163.82;  // checked with a micrometre of slack for binary sums
constexpr int INVALID_PHR = -524288;
constexpr int INVALID_PR21 = -8192;

int rounded(double x) { return static_cast<int>(std::floor(x + 0.5)); }

struct SatFields {
    int code1 = 0, code2 = 0, amb = 0, lock1 = 0, lock2 = 0, cnr1 = 0, cnr2 = 0;
    int ppr1 = INVALID_PHR, pr21 = INVALID_PR21, ppr2 = INVALID_PHR;
    uint32_t pr1 = 0;
};

// Lock-time indicator of a lock time in seconds.
int lock_indicator(int t)
{
    if (t < 0) return 0;
    if (t < 24) return t;
    if (t < 72) return (t + 24) / 2;
    if (t < 168) return (t + 120) / 4;
    if (t < 360) return (t + 408) / 8;
    if (t < 744) return (t + 1176) / 16;
    if (t < 937) return (t + 3096) / 32;
    return 127;
}

// Phase-range minus pseudorange in cycles, folded into [-750, 750).
double fold_cycles(double x) { return x - 1500.0 * std::floor((x + 750.0) / 1500.0); }

bool is_code(uint8_t code, const char *const *list)
{
    const char *obs = code2obs(code);
    for (; *list; list++)
        if (std::strcmp(obs, *list) == 0) return true;
    return false;
}

int gps_l1_code(uint8_t c)
{
    static const char *const p[] = {"1P", "1W", "1Y", "1N", nullptr};
    return is_code(c, p) ? 1 : 0;
}

int gps_l2_code(uint8_t c)
{
    static const char *const d[] = {"2D", nullptr}, *const p[] = {"2P", "2Y", nullptr},
                             *const w[] = {"2W", "2N", nullptr};
    if (is_code(c, d)) return 2;
    if (is_code(c, p)) return 1;
    return is_code(c, w) ? 3 : 0;
}

// Lock times of slots 0 and 1, restarted by a first appearance or a slip.
void lock_times(rtcm_t *rtcm, const obsd_t &d, SatFields &f)
{
    int *out[2] = {&f.lock1, &f.lock2};
    for (int j = 0; j < 2; j++) {
        gtime_t &locked = rtcm->lock_start[d.sat - 1][j];
        if (locked.time == 0 || (d.lli[j] & 1)) locked = d.time;
        *out[j] = lock_indicator(static_cast<int>(timediff(d.time, locked)));
    }
}

// Field values of one satellite; lam1/lam2 are 0 when unknown, glo selects
// the GLONASS form (the range checked without the code).
SatFields gen_obs(rtcm_t *rtcm, const obsd_t &d, bool glo, double modulus, double lam1, double lam2, bool cnr,
                  bool dual)
{
    SatFields f;
    const double P1 = d.range[0], L1 = d.phase[0], P2 = d.range[1], L2 = d.phase[1];
    const bool c1 = d.code[0] != 0, c2 = d.code[1] != 0;
    if (P1 != 0.0 && (glo || c1)) {
        f.amb = static_cast<int>(std::floor(P1 / modulus));
        f.pr1 = static_cast<uint32_t>(rounded((P1 - f.amb * modulus) / PR_UNIT));
        const double R = f.pr1 * PR_UNIT + f.amb * modulus;
        if (L1 != 0.0 && c1 && lam1 > 0.0) f.ppr1 = rounded(fold_cycles(L1 - R / lam1) * lam1 / PHR_UNIT);
        if (dual) {
            if (P2 != 0.0 && c1 && c2 && std::fabs(P2 - R) <= MAX_PR21 + 1e-6) f.pr21 = rounded((P2 - R) / PR_UNIT);
            if (L2 != 0.0 && c1 && c2 && lam2 > 0.0) f.ppr2 = rounded(fold_cycles(L2 - R / lam2) * lam2 / PHR_UNIT);
        }
    }
    lock_times(rtcm, d, f);
    if (cnr) {
        // above 63.75 dB-Hz the 8-bit field would wrap to a weak signal
        f.cnr1 = std::min(rounded(d.snr[0] * 0.001 / 0.25), 255);
        f.cnr2 = std::min(rounded(d.snr[1] * 0.001 / 0.25), 255);
    }
    if (glo) {
        f.code1 = std::strcmp(code2obs(d.code[0]), "1P") == 0 ? 1 : 0;
        f.code2 = std::strcmp(code2obs(d.code[1]), "2P") == 0 ? 1 : 0;
    } else {
        f.code1 = gps_l1_code(d.code[0]);
        f.code2 = gps_l2_code(d.code[1]);
    }
    return f;
}

// Satellite id in the message, 0 when the record does not belong to it.
int legacy_id(const rtcm_t *rtcm, const obsd_t &d, bool glo, int *fcn)
{
    int prn;
    int sys = satsys(d.sat, &prn);
    if (glo) {
        if (sys != SYS_GLO) return 0;
        *fcn = fcn_glo(d.sat, rtcm);
        return *fcn >= 0 ? prn : 0;
    }
    if (sys == SYS_GPS) return prn;
    // SBAS ids above 63 (PRN 144 and up) would alias GPS ids in 6 bits
    if (sys == SYS_SBS && prn - 80 <= 63) return prn - 80;
    return 0;
}

int encode_head(int type, rtcm_t *rtcm, bool glo, int sync, int nsat)
{
    uint8_t *b = rtcm->frame_buf;
    int i = 24;
    setbitu(b, i, 12, static_cast<uint32_t>(type));
    setbitu(b, i + 12, 12, static_cast<uint32_t>(rtcm->station_id));
    i += 24;
    if (glo) {
        int week;
        double tow = time2gpst(timeadd(gpst2utc(rtcm->time), 10800.0), &week);
        setbitu(b, i, 27, static_cast<uint32_t>(rounded(std::fmod(tow, 86400.0) / 0.001)));
        i += 27;
    } else {
        int week;
        double tow = time2gpst(rtcm->time, &week);
        setbitu(b, i, 30, static_cast<uint32_t>(rounded(tow / 0.001)));
        i += 30;
    }
    setbitu(b, i, 1, static_cast<uint32_t>(sync));
    setbitu(b, i + 1, 5, static_cast<uint32_t>(nsat));
    setbitu(b, i + 6, 1, 0);  // divergence-free smoothing
    setbitu(b, i + 7, 3, 0);  // smoothing interval
    return i + 10;
}

}  // namespace

int encode_legacy_obs(rtcm_t *rtcm, int type, int sync)
{
    const bool glo = type >= 1009;
    const int kind = glo ? type - 1008 : type - 1000;  // 1: L1, 2: L1 full, 3: L1+L2, 4: full
    const bool dual = kind >= 3, full = kind % 2 == 0;
    int idx[MAX_LEGACY_SATS], ids[MAX_LEGACY_SATS], fcns[MAX_LEGACY_SATS];
    int n = 0;
    for (int k = 0; k < rtcm->obs.n && n < MAX_LEGACY_SATS; k++) {
        int fcn = 0;
        int id = legacy_id(rtcm, rtcm->obs.data[k], glo, &fcn);
        if (!id) continue;
        idx[n] = k;
        ids[n] = id;
        fcns[n++] = fcn;
    }
    uint8_t *b = rtcm->frame_buf;
    int i = encode_head(type, rtcm, glo, sync, n);
    for (int s = 0; s < n; s++) {
        const obsd_t &d = rtcm->obs.data[idx[s]];
        SatFields f;
        if (glo) {
            const int ch = fcns[s] - 7;
            const double f1 = 1602e6 + ch * 0.5625e6, f2 = 1246e6 + ch * 0.4375e6;
            f = gen_obs(rtcm, d, true, PRUNIT_GLO, SPEED_OF_LIGHT / f1, SPEED_OF_LIGHT / f2, full, dual);
        } else {
            f = gen_obs(rtcm, d, false, PRUNIT_GPS, SPEED_OF_LIGHT / FREQ_L1, SPEED_OF_LIGHT / FREQ_L2, full, dual);
        }
        setbitu(b, i, 6, static_cast<uint32_t>(ids[s]));
        setbitu(b, i + 6, 1, static_cast<uint32_t>(f.code1));
        i += 7;
        if (glo) {
            setbitu(b, i, 5, static_cast<uint32_t>(fcns[s]));
            setbitu(b, i + 5, 25, f.pr1);
            i += 30;
        } else {
            setbitu(b, i, 24, f.pr1);
            i += 24;
        }
        setbits(b, i, 20, f.ppr1);
        setbitu(b, i + 20, 7, static_cast<uint32_t>(f.lock1));
        i += 27;
        if (full) {
            setbitu(b, i, glo ? 7 : 8, static_cast<uint32_t>(f.amb));
            i += glo ? 7 : 8;
            setbitu(b, i, 8, static_cast<uint32_t>(f.cnr1));
            i += 8;
        }
        if (dual) {
            setbitu(b, i, 2, static_cast<uint32_t>(f.code2));
            setbits(b, i + 2, 14, f.pr21);
            setbits(b, i + 16, 20, f.ppr2);
            setbitu(b, i + 36, 7, static_cast<uint32_t>(f.lock2));
            i += 43;
            if (full) {
                setbitu(b, i, 8, static_cast<uint32_t>(f.cnr2));
                i += 8;
            }
        }
    }
    rtcm->frame_bits = i;
    return 1;
}
