// RTCM 3 encoder entry: writes one message payload from bit 24 of the frame
// buffer for the frame builder. The station position messages are written
// here with 1033; MSM1-7 come from Rtcm3MsmEnc.cpp, ephemerides from
// Rtcm3EphEnc.cpp, legacy observations from Rtcm3ObsEnc.cpp and SSR from
// Rtcm3SsrEnc.cpp.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Codecs/Rtcm.h"
#include "Config/Settings.h"
#include "Config/Utils/BitFields.h"

namespace {

// A 38-bit coordinate in 0.1 mm, rounded down: the upper 32 bits signed, then
// the lower 6. A coordinate that is a whole number of 0.1 mm (one decoded from
// a message) may divide to just below that number in binary; the small
// allowance keeps it from losing 0.1 mm on the way back.
void set_38bits(uint8_t *buf, int pos, double value_m)
{
    double v = std::floor(value_m / 0.0001 + 1e-6);
    double hi = std::floor(v / 64.0);
    setbits(buf, pos, 32, static_cast<int32_t>(hi));
    setbitu(buf, pos + 32, 6, static_cast<uint32_t>(v - hi * 64.0));
}

int encode_arp(rtcm_t *rtcm, int type)
{
    uint8_t *b = rtcm->frame_buf;
    int i = 24;
    setbitu(b, i, 12, static_cast<uint32_t>(type));
    setbitu(b, i + 12, 12, static_cast<uint32_t>(rtcm->station_id));
    setbitu(b, i + 24, 6, 0);   // ITRF realisation year
    setbitu(b, i + 30, 1, 1);   // GPS
    setbitu(b, i + 31, 1, 1);   // GLONASS
    setbitu(b, i + 32, 1, 0);   // Galileo
    setbitu(b, i + 33, 1, 0);   // reference-station indicator
    set_38bits(b, i + 34, rtcm->sta.pos[0]);
    setbitu(b, i + 72, 1, 1);   // single receiver oscillator
    setbitu(b, i + 73, 1, 0);
    set_38bits(b, i + 74, rtcm->sta.pos[1]);
    setbitu(b, i + 112, 2, 0);  // quarter-cycle indicator
    set_38bits(b, i + 114, rtcm->sta.pos[2]);
    i += 152;
    if (type == 1006) {
        double h = rtcm->sta.hgt;
        uint32_t hv = (h >= 0.0 && h <= 6.5535) ? static_cast<uint32_t>(std::floor(h / 0.0001 + 0.5)) : 0;
        setbitu(b, i, 16, hv);
        i += 16;
    }
    rtcm->frame_bits = i;
    return 1;
}

// A counted station text: its length, at most 31, then that many characters.
int set_text(uint8_t *b, int i, const char *text)
{
    int n = static_cast<int>(strnlen(text, 31));
    setbitu(b, i, 8, static_cast<uint32_t>(n));
    i += 8;
    for (int k = 0; k < n; k++, i += 8) setbitu(b, i, 8, static_cast<uint8_t>(text[k]));
    return i;
}

int encode_type1033(rtcm_t *rtcm)
{
    uint8_t *b = rtcm->frame_buf;
    const station_t &sta = rtcm->sta;
    int i = 24;
    setbitu(b, i, 12, 1033);
    setbitu(b, i + 12, 12, static_cast<uint32_t>(rtcm->station_id));
    i = set_text(b, i + 24, sta.antdes);
    setbitu(b, i, 8, static_cast<uint32_t>(sta.antsetup));
    i = set_text(b, i + 8, sta.antsno);
    i = set_text(b, i, sta.rectype);
    i = set_text(b, i, sta.recver);
    i = set_text(b, i, sta.recsno);
    rtcm->frame_bits = i;
    return 1;
}

}  // namespace

int encode_rtcm3(rtcm_t *rtcm, int type, int subtype, int sync)
{
    int ret = 0;
    switch (type) {
    case 1005:
    case 1006: ret = encode_arp(rtcm, type); break;
    case 1033: ret = encode_type1033(rtcm); break;
    case 1001:
    case 1002:
    case 1003:
    case 1004:
    case 1009:
    case 1010:
    case 1011:
    case 1012: ret = encode_legacy_obs(rtcm, type, sync); break;
    case 63:
    case 1019:
    case 1020:
    case 1041:
    case 1042:
    case 1044:
    case 1045:
    case 1046: ret = encode_eph(rtcm, type); break;
    default:
        // MSM1-7 of the seven systems; the subtype is the satellite id after
        // which a split message continues (0 for the first)
        if (type >= 1071 && type <= 1137 && type % 10 >= 1 && type % 10 <= 7) {
            static const int sys_of[] = {SYS_GPS, SYS_GLO, SYS_GAL, SYS_SBS, SYS_QZS, SYS_BDS, SYS_IRN};
            ret = encode_msm(rtcm, type % 10, sys_of[type / 10 - 107], sync, subtype);
            break;
        }
        ret = encode_ssr_message(rtcm, type, subtype, sync);
        if (!ret) return 0;
    }
    if (ret > 0 && type >= 1001 && type <= 1263) rtcm->count_rtcm3[type - 1000]++;
    return ret;
}

int fcn_glo(int sat, const rtcm_t *rtcm)
{
    int prn;
    if (satsys(sat, &prn) != SYS_GLO) return -1;
    // the engine configuration goes before channels learned from the stream
    if (const felmar::Deploy *d = felmar::live_settings()) {
        char id[8];
        std::snprintf(id, sizeof(id), "R%02d", prn);
        for (const felmar::Satellite &s : d->satellites)
            if (std::strcmp(s.cprn, id) == 0) return s.glo_chan + 7;
    }
    const geph_t *geph = rtcm->nav.geph;
    if (geph && rtcm->nav.ng >= prn && geph[prn - 1].sat == sat) return geph[prn - 1].channel + 7;
    if (rtcm->nav.glo_fcn[prn - 1] > 0) return rtcm->nav.glo_fcn[prn - 1] - 1;
    return -1;
}
