// Navigation data of the UBX raw-subframe messages: GPS LNAV subframes,
// Galileo I/NAV pages, BDS D1 subframes and D2 pages, GLONASS strings and SBAS
// messages, collected per satellite until an ephemeris or parameter set is
// complete.
#include <cstdio>
#include <cstring>

#include "Codecs/ByteOrder.h"
#include "Codecs/Raw.h"
#include "Config/Utils/BitFields.h"

using namespace felmar;

namespace {

// With this option set, the decoders skip the comparison with the stored ephemeris, so a repeated
// broadcast is reported again instead of giving 0.
bool ephall(const raw_t *raw) { return raw_option(raw, "-EPHALL"); }

bool same_time(gtime_t a, gtime_t b) { return timediff(a, b) == 0.0; }

// data word k of the message (32-bit little-endian from payload byte off)
uint32_t data_word(const raw_t *raw, int off, int k) { return le::u4(raw->msg_buf + 6 + off + 4 * k); }

// UBX gnssId to system; SYS_NONE for 4 and above 6
int ubx_sys(int gnss) {
    switch (gnss) {
        case 0: return SYS_GPS;
        case 1: return SYS_SBS;
        case 2: return SYS_GAL;
        case 3: return SYS_BDS;
        case 5: return SYS_QZS;
        case 6: return SYS_GLO;
        default: return SYS_NONE;
    }
}

// These PRNs are the geostationary satellites, which send D2 pages. decode_cnav reads all other
// PRNs as D1, which fills the same store with a different slot layout.
bool bds_geo(int prn) { return (prn >= 1 && prn <= 5) || (prn >= 59 && prn <= 63); }

}  // namespace

int ubx_sys_of(int gnss_id) { return ubx_sys(gnss_id); }

int ubx_satno(int sys, int sv) {
    if (sys == SYS_QZS) return satno(SYS_QZS, sv + 192);  // no QZSS numbers here: 0
    return satno(sys, sv);
}

// utc[3] and utc[5] arrive as weeks cut to 8 bits and are moved to the 256-week block nearest a
// reference. At week 2305 a utc[3] of 255 first becomes 2304 + 255 = 2559, which is past 2432, so
// 2303 results. utc[5] is resolved against that result and not against the receiver week, so
// utc[3] must come first: 250 then gives 2048 + 250 = 2298.
void adj_utcweek(gtime_t time, double *utc) {
    int week;
    time2gpst(time, &week);
    int wt = static_cast<int>(utc[3]) + week / 256 * 256;
    if (wt < week - 127)
        wt += 256;
    else if (wt > week + 127)
        wt -= 256;
    utc[3] = wt;
    int wl = static_cast<int>(utc[5]) + wt / 256 * 256;
    if (wl < wt - 127)
        wl += 256;
    else if (wl > wt + 127)
        wl -= 256;
    utc[5] = wl;
}

int decode_eph(raw_t *raw, int sat) {
    eph_t eph{};
    if (!decode_frame(raw->subframes[sat - 1], &eph, nullptr, nullptr, nullptr)) return 0;
    const eph_t &old = raw->nav.eph[sat - 1];
    // A set counts as a repeat only if both issue numbers and both times match, so a new toe under
    // an old issue number is still stored.
    if (!ephall(raw) && eph.iode == old.iode && eph.iodc == old.iodc && same_time(eph.toe, old.toe) &&
        same_time(eph.toc, old.toc))
        return 0;
    return raw_store_eph(raw, sat, eph);
}

int decode_ionutc(raw_t *raw, int sat) {
    double ion[8] = {}, utc[8] = {};
    if (!decode_frame(raw->subframes[sat - 1], nullptr, nullptr, ion, utc)) return 0;
    // The stored parameters are replaced only after a successful decode, so a failed one leaves
    // the previous set in place.
    adj_utcweek(raw->time, utc);
    std::memcpy(raw->nav.ion_gps, ion, sizeof(ion));
    std::memcpy(raw->nav.utc_gps, utc, sizeof(utc));
    return 9;
}

int decode_nav(raw_t *raw, int sat, int off) {
    if (raw->msg_len < 48 + off) return -1;
    if ((data_word(raw, off, 0) >> 24) == 0x8B) return 0;  // CNAV: not decoded
    uint8_t sub[30];
    // Each 30-bit word has its 24 data bits above 6 parity bits. Dropping the parity packs ten
    // words into 30 bytes, which puts the subframe ID at bit 24 + 19 = 43.
    for (int k = 0; k < 10; k++) setbitu(sub, 24 * k, 24, (data_word(raw, off, k) >> 6) & 0xFFFFFF);
    int id = static_cast<int>(getbitu(sub, 43, 3));
    if (id < 1 || id > 5) return -1;
    uint8_t *slot = raw->subframes[sat - 1] + (id - 1) * 30;
    std::memcpy(slot, sub, 30);
    if (id == 3) return decode_eph(raw, sat);
    if (id == 4 || id == 5) {
        int ret = decode_ionutc(raw, sat);
        // Subframes 4 and 5 change content from page to page. Clearing the slot after each try
        // keeps an old page from being decoded again together with a later subframe.
        std::memset(slot, 0, 30);
        return ret;
    }
    return 0;
}

int decode_enav(raw_t *raw, int sat, int off) {
    // eight words hold both halves of the page (the receivers send eight)
    if (raw->msg_len < 40 + off) return -1;
    uint8_t page[32];
    for (int k = 0; k < 8; k++) setbitu(page, 32 * k, 32, data_word(raw, off, k));
    // The even half must start at bit 0 and the odd half at bit 128. The first bit of each half
    // tells which one it is, so halves in the wrong order are refused.
    if (getbitu(page, 0, 1) != 0 || getbitu(page, 128, 1) != 1) return -1;
    if (getbitu(page, 1, 1) || getbitu(page, 129, 1)) return 0;  // alert page
    // The check covers 114 + 82 = 196 bits. Four zero bits in front fill them up to 25 whole bytes
    // and do not change a CRC that starts from zero.
    uint8_t crc_buf[25] = {};
    int p = 4;
    for (int i = 0; i < 114; i++, p++) setbitu(crc_buf, p, 1, getbitu(page, i, 1));
    for (int i = 128; i < 210; i++, p++) setbitu(crc_buf, p, 1, getbitu(page, i, 1));
    if (rtk_crc24q(crc_buf, 25) != getbitu(page, 210, 24)) return -1;
    int type = static_cast<int>(getbitu(page, 2, 6));
    if (type > 6) return 0;
    uint8_t *store = raw->subframes[sat - 1];
    uint8_t *w = store + type * 16;
    // A 128-bit data word is split over the page: 112 bits follow the two flag bits of the even
    // half and the last 16 start at bit 130 in the odd half.
    for (int i = 0; i < 14; i++) w[i] = static_cast<uint8_t>(getbitu(page, 2 + 8 * i, 8));
    w[14] = static_cast<uint8_t>(getbitu(page, 130, 8));
    w[15] = static_cast<uint8_t>(getbitu(page, 138, 8));
    // Word type 5 alone starts a decode, which draws on the words stored before it; the other
    // types just fill their 16-byte slots.
    if (type != 5) return 0;
    eph_t eph{};
    double ion[4] = {}, utc[8] = {};
    if (!decode_gal_inav(store, &eph, ion, utc)) return 0;
    // The satellite named inside the words must be the one in the message header. This is checked
    // before anything in nav changes.
    if (eph.sat != sat) return -1;
    eph.code_flags |= 1;  // I/NAV E1-B
    adj_utcweek(raw->time, utc);
    std::memcpy(raw->nav.ion_gal, ion, sizeof(ion));
    std::memcpy(raw->nav.utc_gal, utc, sizeof(utc));
    const eph_t &old = raw->nav.eph[sat - 1];
    if (!ephall(raw) && eph.iode == old.iode && same_time(eph.toe, old.toe) && same_time(eph.toc, old.toc))
        return 0;
    return raw_store_eph(raw, sat, eph);
}

int decode_cnav(raw_t *raw, int sat, int off) {
    if (raw->msg_len < 48 + off) return -1;
    uint8_t sub[38] = {};
    // Ten full 30-bit words, parity included, make 300 bits or 37.5 bytes, hence the 38-byte
    // slots.
    for (int k = 0; k < 10; k++) setbitu(sub, 30 * k, 30, data_word(raw, off, k) & 0x3FFFFFFF);
    int id = static_cast<int>(getbitu(sub, 15, 3));
    if (id < 1 || id > 5) return -1;
    int prn;
    satsys(sat, &prn);
    uint8_t *store = raw->subframes[sat - 1];
    eph_t eph{};
    if (!bds_geo(prn)) {  // D1
        std::memcpy(store + (id - 1) * 38, sub, 38);
        if (id == 5) {
            double ion[8] = {}, utc[8] = {};
            if (!decode_bds_d1(store, nullptr, ion, utc)) return 0;
            std::memcpy(raw->nav.ion_bds, ion, sizeof(ion));
            std::memcpy(raw->nav.utc_bds, utc, sizeof(utc));
            return 9;
        }
        if (id != 3 || !decode_bds_d1(store, &eph, nullptr, nullptr)) return 0;
    } else if (id == 1) {  // D2 subframe 1: ten pages make the ephemeris
        int page = static_cast<int>(getbitu(sub, 42, 4));
        if (page < 1 || page > 10) return 0;
        std::memcpy(store + (page - 1) * 38, sub, 38);
        if (page != 10 || !decode_bds_d2(store, &eph, nullptr, SUBFRAME_BYTES)) return 0;
    } else if (id == 5) {
        if (getbitu(sub, 43, 7) != 102) return 0;
        // The ten ephemeris pages take bytes 0 to 379, so this page gets the eleventh slot at 10 *
        // 38 = 380.
        std::memcpy(store + 380, sub, 38);
        double utc[8] = {};
        if (!decode_bds_d2(store, nullptr, utc, SUBFRAME_BYTES)) return 0;
        std::memcpy(raw->nav.utc_bds, utc, sizeof(utc));
        return 9;
    } else {
        return 0;
    }
    // The toe alone decides here: other changes under the same toe are not reported.
    if (!ephall(raw) && same_time(eph.toe, raw->nav.eph[sat - 1].toe)) return 0;
    return raw_store_eph(raw, sat, eph);
}

int decode_gnav(raw_t *raw, int sat, int off, int freq_id) {
    if (raw->msg_len < 24 + off) return -1;
    uint8_t str[16];
    for (int k = 0; k < 4; k++) {
        uint32_t w = data_word(raw, off, k);
        for (int j = 0; j < 4; j++) str[4 * k + j] = static_cast<uint8_t>(w >> (24 - 8 * j));
    }
    if (!test_glostr(str)) return -1;
    int m = static_cast<int>(getbitu(str, 1, 4));
    if (m < 1 || m > 15) return -1;
    uint8_t *store = raw->subframes[sat - 1];
    // Bytes 12 and 13 of the message mark the frame, and their copy is kept behind the fifteen
    // 10-byte strings, at byte 150. Without the reset, string 4 could be combined with strings 1
    // to 3 of another frame.
    if (std::memcmp(store + 150, str + 12, 2) != 0) {  // new frame: strings 1-4 of the old one go
        std::memset(store, 0, 40);
        std::memcpy(store + 150, str + 12, 2);
    }
    std::memcpy(store + (m - 1) * 10, str, 10);
    int prn;
    satsys(sat, &prn);
    if (m == 4) {
        if (raw->time.time == 0) return 0;  // no receiver time yet: the day is not known
        geph_t geph{};
        geph.tof = raw->time;
        if (!decode_glostr(store, &geph, nullptr) || geph.sat != sat) return 0;
        // The frequency number is sent with an offset of 7, so 4 means channel -3.
        geph.channel = freq_id - 7;
        if (!ephall(raw) && geph.iode == raw->nav.geph[prn - 1].iode) return 0;
        raw->nav.geph[prn - 1] = geph;
        raw->eph_sat = sat;
        raw->eph_fnav = 0;
        return 2;
    }
    if (m == 5) {
        double utc[8] = {};
        if (!decode_glostr(store, nullptr, utc)) return 0;
        std::memcpy(raw->nav.utc_glo, utc, sizeof(utc));
        return 9;
    }
    return 0;
}

int decode_snav(raw_t *raw, int prn, int off) {
    if (raw->msg_len < 40 + off) return -1;
    int week;
    // The message is dated one second before the receiver time, so at second 0 of a week it
    // belongs to second 604799 of the week before.
    double tow = time2gpst(timeadd(raw->time, -1.0), &week);
    raw->sbas_msg.week = week;
    raw->sbas_msg.tow = static_cast<int>(tow);
    raw->sbas_msg.prn = static_cast<uint8_t>(prn);
    uint8_t buf[32];
    for (int k = 0; k < 8; k++) {
        uint32_t w = data_word(raw, off, k);
        for (int j = 0; j < 4; j++) buf[4 * k + j] = static_cast<uint8_t>(w >> (24 - 8 * j));
    }
    std::memcpy(raw->sbas_msg.msg, buf, 29);
    // A message without its CRC has 226 bits, which is 28 bytes and 2 bits; the other six bits of
    // the last byte are cleared.
    raw->sbas_msg.msg[28] &= 0xC0;
    return 3;
}

int decode_rxmsfrb(raw_t *raw) {
    const uint8_t *p = raw->msg_buf + 6;
    if (raw->describe) std::snprintf(raw->msg_desc, sizeof(raw->msg_desc), "UBX RXM-SFRB  (%4d): prn=%2d", raw->msg_len, p[1]);
    // ten words end at payload 41: the frame has 50 bytes with its check sum
    if (raw->msg_len < 50) return -1;
    int prn = p[1];
    if (prn >= 120) return satno(SYS_SBS, prn) ? 3 : -1;
    int sat = satno(SYS_GPS, prn);
    if (!sat) return -1;
    uint8_t sub[30];
    // The data bits sit at the bottom of these words with no parity below them, so the shift by 6
    // used in decode_nav would lose data here.
    for (int k = 0; k < 10; k++) setbitu(sub, 24 * k, 24, le::u4(p + 2 + 4 * k) & 0xFFFFFF);
    int id = static_cast<int>(getbitu(sub, 43, 3));
    if (id < 1 || id > 5) return 0;
    std::memcpy(raw->subframes[sat - 1] + (id - 1) * 30, sub, 30);
    if (id == 3) return decode_eph(raw, sat);
    if (id == 4) return decode_ionutc(raw, sat);
    return 0;
}

int decode_sfrbx(raw_t *raw, bool trk) {
    const uint8_t *p = raw->msg_buf + 6;
    // The first data word starts at payload byte 13 in the TRK form and at byte 8 in the RXM form,
    // and the TRK identifiers sit one byte later.
    int off = trk ? 13 : 8;
    int gnss = trk ? p[1] : p[0], sv = trk ? p[2] : p[1], freq_id = trk ? p[4] : p[3];
    if (raw->describe)
        std::snprintf(raw->msg_desc, sizeof(raw->msg_desc), trk ? "UBX TRK-SFRBX (%4d): sys=%d prn=%3d"
                                                                : "UBX RXM-SFRBX (%4d): sys=%d prn=%3d",
                      raw->msg_len, gnss, sv);
    if (raw->msg_len < off + 8) return -1;  // the header itself is cut short
    int sys = ubx_sys(gnss);
    if (sys == SYS_NONE) return -1;
    int sat = ubx_satno(sys, sv);
    // In the RXM form, GLONASS number 255 means that the slot is not known yet, which is a normal
    // state and not an error.
    if (!sat) return (!trk && sys == SYS_GLO && sv == 255) ? 0 : -1;
    switch (sys) {
        case SYS_GPS: return decode_nav(raw, sat, off);
        case SYS_SBS: return decode_snav(raw, sv, off);
        case SYS_GLO: return decode_gnav(raw, sat, off, freq_id);
        case SYS_GAL: return decode_enav(raw, sat, off);
        case SYS_BDS: return decode_cnav(raw, sat, off);
        default: return -1;
    }
}
