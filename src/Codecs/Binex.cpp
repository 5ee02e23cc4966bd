// BINEX records (big-endian, forward-readable): station metadata (0x00),
// broadcast ephemerides (0x01) and observation epochs (0x7F-05).
#include <cmath>
#include <cstring>

#include "Codecs/Raw.h"
#include "Codecs/ByteOrder.h"
#include "Codecs/RawDetail.h"
#include "Config/Utils/BitFields.h"
#include "Config/Utils/EarthGeom.h"
#include "Config/Utils/PathCmd.h"

using namespace felmar;
using namespace raw_detail;

namespace {

constexpr uint8_t BNXSYNC = 0xE2;
constexpr int MAXRECSIZE = 4097;
constexpr double SC2RAD = 3.1415926535898;

uint16_t U2(const uint8_t *p) { return be::u2(p); }
uint32_t U4(const uint8_t *p) { return be::u4(p); }
int32_t I4(const uint8_t *p) { return be::i4(p); }
float R4(const uint8_t *p) { return be::r4(p); }
double R8(const uint8_t *p) { return be::r8(p); }

// minutes and seconds since the GPS origin (as week and seconds of week, so
// that the seconds stay in the range the week form takes)
gtime_t since_origin(uint32_t minutes, double sec) {
    return gpst2time(static_cast<int>(minutes / 10080), (minutes % 10080) * 60.0 + sec);
}

bool record_id(uint8_t id) { return id <= 0x03 || (id >= 0x7D && id <= 0x7F); }

// Variable-length count at p: its byte count, or 0 when more than 'avail'
// bytes would be needed.
int count_bytes(const uint8_t *p, int avail, uint32_t *val) {
    *val = 0;
    for (int i = 0; i < 3; i++) {
        if (i >= avail) return 0;
        *val = (*val << 7) | (p[i] & 0x7Fu);
        if (!(p[i] & 0x80)) return i + 1;
    }
    if (avail < 4) return 0;
    *val = (*val << 8) | p[3];
    return 4;
}

int sisa_gal(double s) {
    if (s < 0.0) return static_cast<int>(std::trunc(-s)) - 1;
    if (s < 0.5) return static_cast<int>(std::trunc(s / 0.01));
    if (s < 1.0) return static_cast<int>(std::trunc((s - 0.5) / 0.02)) + 50;
    if (s < 2.0) return static_cast<int>(std::trunc((s - 1.0) / 0.04)) + 75;
    if (s <= 6.0) return static_cast<int>(std::trunc((s - 2.0) / 0.16)) + 100;
    return 255;  // also NaN
}

double bds_tgd(uint32_t v10) {
    if (v10 & 0x200u) return -static_cast<double>(~v10 & 0x1FFu) * 1e-10;
    return static_cast<double>(v10 & 0x1FFu) * 1e-10;
}

// ---- record 0x00: station metadata -------------------------------------------

bool text_field(uint8_t fid) {
    return fid <= 0x0C || (fid >= 0x0F && fid <= 0x1C) || (fid >= 0x20 && fid <= 0x22) || fid == 0x7F;
}

char *station_text(station_t *sta, uint32_t fid) {
    switch (fid) {
        case 0x08: return sta->name;
        case 0x09: return sta->marker;
        case 0x17: return sta->antdes;
        case 0x18: return sta->antsno;
        case 0x19: return sta->rectype;
        case 0x1A: return sta->recsno;
        case 0x1B: return sta->recver;
        default: return nullptr;
    }
}

int decode_bnx_00(raw_t *raw, const uint8_t *msg, int len) {
    // the header itself must be there; a shorter record is skipped
    if (len < 6) return 0;
    raw->time = since_origin(U4(msg), msg[4] * 0.25);
    desc_append(raw, " time=%s src=%d", time_str(raw->time, 0), msg[5]);
    if (len <= 6) return 0;
    const uint8_t *p = msg + 6, *end = msg + len;
    int ret = 0;
    while (p < end) {
        uint32_t fid;
        int n = count_bytes(p, static_cast<int>(end - p), &fid);
        if (n == 0) return ret;
        p += n;
        if (text_field(static_cast<uint8_t>(fid)) && fid <= 0x7F) {
            uint32_t cnt;
            int m = count_bytes(p, static_cast<int>(end - p), &cnt);
            // a text that would run past the message ends the walk
            if (m == 0 || cnt > static_cast<uint32_t>(end - p - m)) return ret;
            p += m;
            char str[64];
            int k = cnt < 63 ? static_cast<int>(cnt) : 63;
            std::memcpy(str, p, static_cast<size_t>(k));
            str[k] = '\0';
            p += cnt;
            desc_append(raw, " [%02x]%s", fid, str);
            if (char *dst = station_text(&raw->sta, fid)) std::memcpy(dst, str, static_cast<size_t>(k) + 1);
        } else if (fid == 0x1D || fid == 0x1E || fid == 0x1F) {
            if (fid != 0x1F) {
                uint32_t cnt;
                int m = count_bytes(p, static_cast<int>(end - p), &cnt);
                if (m == 0 || cnt > static_cast<uint32_t>(end - p - m)) return ret;
                p += m + cnt;
            }
            if (end - p < 24) return ret;
            double v[3] = {R8(p), R8(p + 8), R8(p + 16)};
            p += 24;
            desc_append(raw, " [%02x]%.3f/%.3f/%.3f", fid, v[0], v[1], v[2]);
            if (fid == 0x1D) {
                for (int i = 0; i < 3; i++) raw->sta.pos[i] = v[i];
            } else if (fid == 0x1E) {
                double pos[3] = {v[0] * M_PI / 180.0, v[1] * M_PI / 180.0, v[2]};
                pos2ecef(pos, raw->sta.pos);
            } else {
                raw->sta.del[0] = v[1];
                raw->sta.del[1] = v[2];
                raw->sta.del[2] = v[0];
                raw->sta.deltype = 0;
            }
        } else {
            trace(2, "BINEX 0x00: unsupported field fid=0x%02x\n", fid);
            return ret;
        }
        ret = RTCM_STATION;
    }
    return ret;
}

// ---- record 0x01: ephemerides ----------------------------------------------------

bool short_body(int sub, int len, int min, const char *fmt_len) {
    trace(4, "BINEX 0x01-%02X: len=%d\n", sub, len);
    if (len >= min) return false;
    trace(2, fmt_len, len);
    return true;
}

// Galileo I/NAV or F/NAV kept by the options
bool gal_kept(const raw_t *raw, bool fnav) {
    if (raw_option(raw, "-GALFNAV")) return fnav;
    if (raw_option(raw, "-GALINAV")) return !fnav;
    return true;
}

// the orbit block that GPS, Galileo and BDS records share: delta n, M0, e,
// root A, the six harmonic terms, Omega0, omega, i0, Omega dot and i dot
void orbit_block(eph_t &e, const uint8_t *p) {
    e.delta_n = R4(p) * SC2RAD;
    e.M0 = R8(p + 4);
    e.e = R8(p + 12);
    double sqrtA = R8(p + 20);
    e.A = sqrtA * sqrtA;
    e.cic = R4(p + 28);
    e.crc = R4(p + 32);
    e.cis = R4(p + 36);
    e.crs = R4(p + 40);
    e.cuc = R4(p + 44);
    e.cus = R4(p + 48);
    e.omega0 = R8(p + 52);
    e.omega = R8(p + 60);
    e.i0 = R8(p + 68);
    e.omega_dot = R4(p + 76) * SC2RAD;
    e.idot = R4(p + 80) * SC2RAD;
}

int decode_gps_gal(raw_t *raw, const uint8_t *b, int len, int sub) {
    const bool gps = sub == 0x01, v14 = sub == 0x14;
    const int min = gps || sub == 0x04 ? 127 : 135;
    if (short_body(sub, len, min,
                   gps ? "BINEX 0x01-01: length error len=%d\n"
                       : (v14 ? "BINEX 0x01-14: length error len=%d\n" : "BINEX 0x01-04: length error len=%d\n")))
        return -1;
    int prn = b[0] + 1;
    eph_t e{};
    e.sat = satno(gps ? SYS_GPS : SYS_GAL, prn);
    if (!e.sat) {
        trace(2, gps ? "BINEX 0x01-01: satellite error prn=%d\n"
                     : (v14 ? "BINEX 0x01-14: satellite error prn=%d\n" : "BINEX 0x01-04: satellite error prn=%d\n"),
              prn);
        return -1;
    }
    const int o = v14 ? 8 : 0;  // offset of the orbit fields in 0x14
    e.week = U2(b + 1);
    double tow = I4(b + 3);
    double toc = I4(b + 7);
    double toes = I4(b + (v14 ? 11 : 7));
    e.toe_sow = toes;
    e.toe = gpst2time(e.week, toes);
    e.toc = gpst2time(e.week, toc);
    e.ttr = in_week_of(e.toe, tow);
    orbit_block(e, b + 35 + o);
    e.health = U2(b + 123 + o);
    uint16_t flags = U2(b + 125 + o);
    int fnav = 0;
    if (gps) {
        e.tgd[0] = R4(b + 11);
        e.iodc = I4(b + 15);
        e.af2 = R4(b + 19);
        e.af1 = R4(b + 23);
        e.af0 = R4(b + 27);
        e.iode = I4(b + 31);
        e.ura_index = ura_index(R4(b + 119) * 0.1);
        e.code_flags = (flags >> 9) & 3;
        e.l2p_flag = (flags >> 8) & 1;
        e.fit = flags & 0xFF;
        const eph_t &old = raw->nav.eph[e.sat - 1];
        if (!raw_option(raw, "-EPHALL") && old.iode == e.iode && old.iodc == e.iodc) return 0;
    } else {
        e.tgd[0] = R4(b + (v14 ? 15 : 11));
        e.tgd[1] = R4(b + (v14 ? 19 : 15));
        e.iode = e.iodc = I4(b + (v14 ? 23 : 19));
        e.af2 = R4(b + (v14 ? 27 : 23));
        e.af1 = R4(b + (v14 ? 31 : 27));
        e.af0 = v14 ? R8(b + 35) : R4(b + 31);
        e.ura_index = sisa_gal(R4(b + 119 + o));
        e.code_flags = flags;
        fnav = (flags >> 8) & 1;
        if (!gal_kept(raw, fnav)) return 0;
        const eph_t &old = raw->nav.eph[e.sat - 1 + (fnav ? MAXSAT_CODEC : 0)];
        if (!raw_option(raw, "-EPHALL") && old.iode == e.iode && std::fabs(timediff(old.toe, e.toe)) < 1.0 &&
            std::fabs(timediff(old.toc, e.toc)) < 1.0)
            return 0;
    }
    return store_eph(raw, e, fnav);
}

int decode_bds(raw_t *raw, const uint8_t *b, int len) {
    if (short_body(0x05, len, 117, "BINEX 0x01-05: length error len=%d\n")) return -1;
    eph_t e{};
    e.sat = satno(SYS_BDS, b[0]);
    if (!e.sat) {
        trace(2, "BINEX 0x01-05: satellite error prn=%d\n", b[0]);
        return 0;
    }
    e.week = U2(b + 1);
    const int week = e.week + 1356;
    double toes = I4(b + 11);
    e.toe_sow = toes;
    e.toe = gpst2time(week, toes + 14.0);
    e.toc = gpst2time(week, toes + 14.0);
    e.ttr = in_week_of(e.toe, I4(b + 3) + 14.0);
    e.af2 = R4(b + 15);
    e.af1 = R4(b + 19);
    e.af0 = R4(b + 23);
    orbit_block(e, b + 27);
    uint16_t f1 = U2(b + 111);
    uint32_t f2 = U4(b + 113);
    e.iode = (f1 >> 6) & 0x1F;
    e.iodc = (f1 >> 1) & 0x1F;
    e.health = f1 & 1;
    e.l2p_flag = (f1 >> 11) & 7;
    e.ura_index = static_cast<int>(f2 & 0xF);
    e.tgd[0] = bds_tgd((f2 >> 4) & 0x3FF);
    e.tgd[1] = bds_tgd((f2 >> 14) & 0x3FF);
    e.code_flags = static_cast<int>((f2 >> 25) & 0x7F);
    const eph_t &old = raw->nav.eph[e.sat - 1];
    if (!raw_option(raw, "-EPHALL") && std::fabs(timediff(old.toe, e.toe)) < 1.0) return 0;
    return store_eph(raw, e, 0);
}

// Moscow time of day v as GPS time, on the calendar day of the current epoch
gtime_t glo_time(gtime_t now, double v) {
    double ep[6];
    time2epoch(now, ep);
    double d = ep[3] * 3600.0 + ep[4] * 60.0 + ep[5];
    double x = v - 10800.0;
    if (x < d - 43200.0)
        x += 86400.0;
    else if (x > d + 43200.0)
        x -= 86400.0;
    ep[3] = ep[4] = ep[5] = 0.0;
    return utc2gpst(timeadd(epoch2time(ep), x));
}

int decode_glo(raw_t *raw, const uint8_t *b, int len) {
    if (short_body(0x02, len, 119, "BINEX 0x01-02: length error len=%d\n")) return -1;
    int slot = b[0] + 1;
    geph_t g{};
    g.sat = satno(SYS_GLO, slot);
    if (!g.sat) {
        trace(2, "BINEX 0x01-02: satellite error prn=%d\n", slot);
        return -1;
    }
    if (raw->time.time == 0) return 0;
    double tod = U4(b + 3);
    g.toe = glo_time(raw->time, tod);
    g.iode = static_cast<int>(std::trunc(std::fmod(tod, 86400.0) / 900.0 + 0.5));
    g.taun = -R8(b + 7);
    g.gamn = R8(b + 15);
    g.tof = glo_time(raw->time, U4(b + 23));
    for (int i = 0; i < 3; i++) {
        g.pos[i] = R8(b + 27 + 24 * i) * 1000.0;
        g.vel[i] = R8(b + 35 + 24 * i) * 1000.0;
        g.acc[i] = R8(b + 43 + 24 * i) * 1000.0;
    }
    g.health = b[99] & 1;
    g.channel = static_cast<int8_t>(b[100]);
    g.age = b[101];
    g.dtaun = R8(b + 111);
    g.ura_index = 0;
    const geph_t &old = raw->nav.geph[slot - 1];
    if (!raw_option(raw, "-EPHALL") && std::fabs(timediff(old.toe, g.toe)) < 1.0 && old.health == g.health) return 0;
    raw->nav.geph[slot - 1] = g;
    raw->eph_sat = g.sat;
    raw->eph_fnav = 0;
    return RTCM_EPH;
}

int decode_sbas(raw_t *raw, const uint8_t *b, int len) {
    if (short_body(0x03, len, 98, "BINEX 0x01-03 length error: len=%d\n")) return -1;
    int prn = b[0];
    sbas_eph_t s{};
    s.sat = satno(SYS_SBS, prn);
    if (!s.sat) {
        trace(2, "BINEX 0x01-03 satellite error: prn=%d\n", prn);
        return -1;
    }
    s.t0 = gpst2time(U2(b + 1), U4(b + 3));
    s.af0 = R8(b + 7);
    s.tof = in_week_of(s.t0, U4(b + 19));
    for (int i = 0; i < 3; i++) {
        s.pos[i] = R8(b + 23 + 24 * i) * 1000.0;
        s.vel[i] = R8(b + 31 + 24 * i) * 1000.0;
        s.acc[i] = R8(b + 39 + 24 * i) * 1000.0;
    }
    s.health = b[95];
    s.ura_index = b[96];
    const sbas_eph_t &old = raw->nav.sbas_eph[prn - MINPRNSBS];
    if (!raw_option(raw, "-EPHALL") && std::fabs(timediff(old.t0, s.t0)) < 1.0 && old.ura_index == s.ura_index)
        return 0;
    raw->nav.sbas_eph[prn - MINPRNSBS] = s;
    raw->eph_sat = s.sat;
    raw->eph_fnav = 0;
    return RTCM_EPH;
}

int decode_bnx_01(raw_t *raw, const uint8_t *msg, int len) {
    if (len < 1) return -1;
    int sub = msg[0];
    const uint8_t *b = msg + 1;
    int blen = len - 1;
    int shown = sub == 0x01 || sub == 0x02 || sub == 0x04 ? b[0] + 1 : (sub == 0x00 ? 0 : b[0]);
    desc_append(raw, " subrec=%02X prn=%d", sub, shown);
    switch (sub) {
        case 0x00:
            trace(2, "BINEX 0x01-00: unsupported message\n");
            return 0;
        case 0x01: return decode_bnx_01_01(raw, b, blen);
        case 0x02: return decode_bnx_01_02(raw, b, blen);
        case 0x03: return decode_sbas(raw, b, blen);
        case 0x04: return decode_bnx_01_04(raw, b, blen);
        case 0x05: return decode_bds(raw, b, blen);
        case 0x06:
            if (short_body(0x06, blen, 127, "BINEX 0x01-06: length error len=%d\n")) return -1;
            trace(2, "BINEX 0x01-06: satellite error prn=%d\n", b[0]);
            return 0;
        case 0x07:
            if (short_body(0x07, blen, 114, "BINEX 0x01-07: length error len=%d\n")) return -1;
            trace(2, "BINEX 0x01-07: satellite error prn=%d\n", b[0]);
            return 0;
        case 0x14: return decode_gps_gal(raw, b, blen, 0x14);
        default: return 0;
    }
}

// ---- record 0x7F-05: observations -------------------------------------------------

const char *const sig_gps[32] = {"1C", "1C", "1P", "1W", "1Y", "1M", "1X", "1N", "",   "",   "2W",
                                 "2C", "2D", "2S", "2L", "2X", "2P", "2W", "2Y", "2M", "2N", "",
                                 "",   "5X", "5I", "5Q", "5X"};
const char *const sig_glo[32] = {"1C", "1C", "1P", "", "", "", "", "", "", "", "2C", "2C", "2P", "3X", "3I", "3Q",
                                 "3X"};
const char *const sig_gal[32] = {"1C", "1A", "1B", "1C", "1X", "1Z", "5X", "5I", "5Q", "5X", "7X", "7I",
                                 "7Q", "7X", "8X", "8L", "8Q", "8X", "6X", "6A", "6B", "6C", "6X", "6Z"};
const char *const sig_sbs[32] = {"1C", "1C", "", "", "", "", "5X", "5I", "5Q", "5X"};
const char *const sig_bds[32] = {"2X", "2I", "2Q", "2X", "7X", "7I", "7Q", "7X", "6X", "6I", "6Q", "6X",
                                 "1X", "1D", "1P", "1X", "5X", "5D", "5P", "5X", "7Z", "7D", "7P", "7Z"};

uint8_t signal_code(int sys, int idx) {
    const char *const *tab = sys == SYS_GPS   ? sig_gps
                             : sys == SYS_GLO ? sig_glo
                             : sys == SYS_GAL ? sig_gal
                             : sys == SYS_SBS ? sig_sbs
                             : sys == SYS_BDS ? sig_bds
                                              : nullptr;
    if (!tab || idx < 0 || idx >= 32 || !tab[idx] || !tab[idx][0]) return CODE_NONE;
    return obs2code(tab[idx]);
}

// signed value of the len bits at bit pos of p
int32_t sbits(const uint8_t *p, int pos, int len) { return getbits(p, pos, len); }

struct bnx_obs {
    uint8_t code;
    int slot, pri;
    bool slip;
    double range, cprange, dop, snr;
};

int decode_bnx_7f_05(raw_t *raw, const uint8_t *msg, int len) {
    trace(4, "decode_bnx_7f_05\n");
    static const int systems[7] = {SYS_GPS, SYS_GLO, SYS_SBS, SYS_GAL, SYS_BDS, SYS_QZS, SYS_IRN};
    raw->obs.n = 0;
    if (len < 8) return -1;
    const uint8_t *p = msg + 7, *end = msg + len;
    int nsat = (p[0] & 0x3F) + 1;
    uint8_t head = p[0];
    p++;
    if (head & 0x80) p += 3;
    if ((head & 0x40) && p < end) p += 1 + 4 * (p[0] >> 4);
    for (int i = 0; i < nsat; i++) {
        if (p + 2 > end) {
            trace(2, "BINEX 0x7F-05 length error: nsat=%2d len=%d\n", nsat, len);
            return -1;
        }
        int prn = p[0], nobs = (p[1] >> 4) & 0x7, sysidx = p[1] & 0x0F;
        p += 2;
        trace(5, "BINEX 0x7F-05 PRN=%3d SYS=%d NOBS=%d\n", prn, sysidx, nobs);
        if (sysidx > 6) return -1;
        int sys = systems[sysidx];
        int sat = satno(sys, prn);
        trace(5, "decode_bnx_7f_05_obs: sat=%2d nobs=%2d\n", sat, nobs);
        // systems without satellite numbers are read past, not the whole epoch lost
        if (!sat && sys != SYS_QZS && sys != SYS_IRN) return -1;

        bnx_obs o[8] = {};
        int channel = -10;
        double range0 = 0.0;
        for (int j = 0; j < nobs; j++) {
            // an observation needs at most 19 bytes; a record cut short ends here
            if (end - p < 1) {
                trace(2, "BINEX 0x7F-05 length error: nsat=%2d len=%d\n", nsat, len);
                return -1;
            }
            uint8_t b0 = *p++;
            int flags[4] = {0, 0, 0, 0};
            if (b0 & 0x80) {
                for (int k = 0; k < 4 && p < end; k++) {
                    uint8_t fb = *p++;
                    flags[fb & 3] = fb & 0x7F;
                    if (!(fb & 0x80)) break;
                }
            }
            bool wide = flags[0] & 0x40;
            if (end - p < 1 + (j == 0 ? 5 : wide ? 3 : 2) + 3) {
                trace(2, "BINEX 0x7F-05 length error: nsat=%2d len=%d\n", nsat, len);
                return -1;
            }
            double snr = *p++ * 0.4;
            double range;
            if (j == 0) {
                snr += sbits(p, 0, 2) * 0.1;
                range = getbitu(p, 2, 32) * 0.064 + getbitu(p, 34, 6) * 0.001;
                range0 = range;
                p += 5;
            } else if (wide) {
                snr += sbits(p, 0, 2) * 0.1;
                range = range0 + sbits(p, 4, 20) * 0.001;
                p += 3;
            } else {
                range = range0 + sbits(p, 0, 16) * 0.001;
                p += 2;
            }
            double ph;
            if (wide) {
                ph = sbits(p, 0, 24);
            } else {
                snr += sbits(p, 0, 2) * 0.1;
                ph = sbits(p, 2, 22);
            }
            p += 3;
            double unit = (flags[0] & 0x20) ? 0.0001 : 0.00002;
            double dop = 0.0;
            if (flags[0] & 0x04) {
                if (end - p < 3) {
                    trace(2, "BINEX 0x7F-05 length error: nsat=%2d len=%d\n", nsat, len);
                    return -1;
                }
                dop = sbits(p, 0, 24) / 256.0;
                p += 3;
            }
            if (flags[0] & 0x08) p += (flags[0] & 0x10) ? 2 : 1;
            if (flags[2]) {
                int c = (flags[2] >> 2) & 0xF;
                channel = c >= 8 ? c - 16 : c;
            }
            bnx_obs &x = o[j];
            x.code = signal_code(sys, b0 & 0x1F);
            x.slot = code2idx(sys, x.code);
            x.pri = getcodepri(sys, x.code, raw->options);
            x.slip = b0 & 0x20;
            x.range = range;
            x.cprange = range + ph * unit;
            x.dop = dop;
            x.snr = snr;
            trace(5, "(%d) CODE=%2d S=%d F=%02X %02X %02X %02X\n", j, x.code, x.slip, flags[0], flags[1], flags[2],
                  flags[3]);
            trace(5, "(%d) P=%13.3f L=%13.3f D=%7.1f SNR=%4.1f SCNT=%2d\n", j, x.range, x.cprange, x.dop, x.snr, 0);
        }
        if (p > end) {
            trace(2, "BINEX 0x7F-05 length error: nsat=%2d len=%d\n", nsat, len);
            return -1;
        }
        if (sys == SYS_GLO && sat && channel != -10 && raw->nav.glo_fcn[prn - 1] == 0)
            raw->nav.glo_fcn[prn - 1] = channel + 8;
        if (!sat || raw->obs.n >= MAXOBS_RAW) continue;

        obsd_t &d = raw->obs.data[raw->obs.n];
        d = obsd_t{};
        d.time = raw->time;
        d.sat = static_cast<uint8_t>(sat);
        d.rcv = 0;
        for (int s = 0; s < NFREQ_CODEC; s++) {
            int best = -1;
            for (int j = 0; j < nobs; j++)
                if (o[j].slot == s && (best < 0 || o[j].pri > o[best].pri)) best = j;
            if (best < 0) continue;
            const bnx_obs &x = o[best];
            d.phase[s] = code2freq(sys, x.code, channel) * x.cprange / CLIGHT;
            d.range[s] = x.range;
            d.doppler[s] = static_cast<float>(x.dop);
            d.snr[s] = snr_units(x.snr);
            d.code[s] = x.code;
            d.lli[s] = x.slip ? 1 : 0;
        }
        raw->obs.n++;
    }
    desc_append(raw, " nsat=%2d", nsat);
    return raw->obs.n > 0 ? RTCM_OBS : 0;
}

int decode_bnx_7f(raw_t *raw, const uint8_t *msg, int len) {
    // sub-record number, minutes and milliseconds
    if (len < 7) return -1;
    raw->time = since_origin(U4(msg + 1), U2(msg + 5) * 0.001);
    desc_append(raw, " subrec=%02X time%s", msg[0], time_str(raw->time, 3));
    switch (msg[0]) {
        case 0x00: trace(2, "BINEX 0x7f-00: unsupported message\n"); return 0;
        case 0x01: trace(2, "BINEX 0x7f-01: unsupported message\n"); return 0;
        case 0x02: trace(2, "BINEX 0x7f-02: unsupported message\n"); return 0;
        case 0x03: trace(2, "BINEX 0x7f-03: unsupported message\n"); return 0;
        case 0x04: trace(2, "BINEX 0x7f-04: unsupported message\n"); return 0;
        case 0x05: return decode_bnx_7f_05(raw, msg, len);
        default: return 0;
    }
}

}  // namespace

int decode_bnx_01_01(raw_t *raw, const uint8_t *buff, int len) { return decode_gps_gal(raw, buff, len, 0x01); }
int decode_bnx_01_02(raw_t *raw, const uint8_t *buff, int len) { return decode_glo(raw, buff, len); }
int decode_bnx_01_04(raw_t *raw, const uint8_t *buff, int len) { return decode_gps_gal(raw, buff, len, 0x04); }

int decode_bnx(raw_t *raw) {
    const uint8_t *buf = raw->msg_buf;
    uint32_t len;
    int n = count_bytes(buf + 2, 4, &len);
    int size = 2 + n + static_cast<int>(len);
    trace(5, "decode_bnx: rec=%02x len=%d\n", buf[1], static_cast<int>(len));
    unsigned recv, calc;
    if (size <= 128) {
        uint8_t cs = 0;
        for (int i = 1; i < size; i++) cs ^= buf[i];
        calc = cs;
        recv = buf[size];
    } else {
        calc = rtk_crc16(buf + 1, size - 1);
        recv = U2(buf + size);
    }
    if (calc != recv) {
        trace(2, "BINEX 0x%02X parity error CS=%X %X\n", buf[1], recv, calc);
        return -1;
    }
    if (raw->describe) std::snprintf(raw->msg_desc, sizeof(raw->msg_desc), "BINEX 0x%02X (%4d)", buf[1], size);
    const uint8_t *msg = buf + 2 + n;
    switch (buf[1]) {
        case 0x00: return decode_bnx_00(raw, msg, static_cast<int>(len));
        case 0x01: return decode_bnx_01(raw, msg, static_cast<int>(len));
        case 0x02: trace(2, "BINEX 0x02: unsupported message\n"); return 0;
        case 0x03: trace(2, "BINEX 0x03: unsupported message\n"); return 0;
        case 0x7D: trace(2, "BINEX 0x7d: unsupported message\n"); return 0;
        case 0x7E: trace(2, "BINEX 0x7e: unsupported message\n"); return 0;
        case 0x7F: return decode_bnx_7f(raw, msg, static_cast<int>(len));
        default: return 0;
    }
}

namespace {

// E2, a record id, the message length as a 1- to 4-byte count, the message,
// then the exclusive-or (records up to 128 bytes) or the CRC-16 of id to end.
int bnx_rule(const uint8_t *p, int n, int, void *) {
    if (p[0] != BNXSYNC) return HUNT_SKIP;
    if (n < 2) return HUNT_MORE;
    if (!record_id(p[1])) return HUNT_SKIP;
    uint32_t len;
    int m = count_bytes(p + 2, n - 2, &len);
    if (m == 0) return HUNT_MORE;
    int64_t size = 2 + m + static_cast<int64_t>(len);
    if (size > MAXRECSIZE) return HUNT_REFUSE;
    int total = static_cast<int>(size) + (size <= 128 ? 1 : 2);
    if (n < total) return HUNT_MORE;
    unsigned recv, calc;
    if (size <= 128) {
        uint8_t cs = 0;
        for (int i = 1; i < size; i++) cs ^= p[i];
        calc = cs;
        recv = p[size];
    } else {
        calc = rtk_crc16(p + 1, static_cast<int>(size) - 1);
        recv = U2(p + size);
    }
    return calc == recv ? total : HUNT_REFUSE;
}

int bnx_take(raw_t *raw, const uint8_t *, int len) {
    raw->msg_len = len - (len <= 129 ? 1 : 2);
    return decode_bnx(raw);
}

}  // namespace

const raw_framer_t bnx_framer = {{bnx_rule, 2, 0}, bnx_take, -1};

int input_bnx(raw_t *raw, uint8_t data) { return raw_frame_input(raw, bnx_framer, data); }

int input_bnxf(raw_t *raw, FILE *fp) { return raw_frame_file(raw, bnx_framer, fp); }
