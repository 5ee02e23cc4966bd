// Broadcast navigation messages (GPS/QZSS LNAV, Galileo I/NAV and F/NAV,
// BDS D1 and D2, GLONASS strings, NavIC) collected per satellite by the
// receiver decoders, turned into ephemerides, almanacs and ion/UTC arrays.
// Field positions are those of the systems' interface documents.
#include <cmath>

#include "Codecs/Raw.h"
#include "Config/Utils/BitFields.h"
#include "Config/Utils/PathCmd.h"

using namespace felmar;

namespace {

constexpr double SC2RAD = 3.1415926535898;  // the ICD value of pi

double p2(int n) {
    return std::ldexp(1.0, n);  // scales reach 2^-68
}

// a field split over two words: signed high part, unsigned low part
double merge_s(const uint8_t *b, int p1, int l1, int p2_, int l2) {
    // The high part carries the sign and the low part only adds to it: 0xFF over 0xFFFFFF in 8 and
    // 24 bits gives -1 * 2^24 + 16777215 = -1. Working in double avoids shifting a negative
    // integer.
    return getbits(b, p1, l1) * p2(l2) + getbitu(b, p2_, l2);
}
// For fields without a sign, whose top bit is plain magnitude. 0x80 over 24 zero bits gives
// 2147483648 here, where merge_s would give -2147483648.
double merge_u(const uint8_t *b, int p1, int l1, int p2_, int l2) {
    return getbitu(b, p1, l1) * p2(l2) + getbitu(b, p2_, l2);
}

// GLONASS sign and magnitude
double getbitg(const uint8_t *b, int pos, int len) {
    // len includes the sign bit. The five bits 10011 read as -3, not as the -13 that two's
    // complement would give, so getbits cannot replace this for GLONASS fields.
    double v = getbitu(b, pos + 1, len - 1);
    return getbitu(b, pos, 1) ? -v : v;
}

// week of toe/toc from the week and time of transmission
int toe_week(int week, double toe, double tow) {
    // A toe more than half a week from the transmission time lies across a week boundary. With tow
    // 597600 and toe 0, 0 < 295200 holds and toe falls in week + 1. A distance of exactly 302400 s
    // keeps the week.
    if (toe < tow - 302400.0) return week + 1;
    if (toe > tow + 302400.0) return week - 1;
    return week;
}

// The four alpha terms come first, then the four beta terms, each a signed 8-bit field. Only the
// bit positions differ between GPS and NavIC, so callers pass those in. A raw 44 in the fifth
// field gives 44 * 2^11 = 90112.
void klobuchar(const uint8_t *b, const int pos[8], double *ion) {
    static const int scale[8] = {-30, -27, -24, -24, 11, 14, 16, 16};
    for (int i = 0; i < 8; i++) ion[i] = getbits(b, pos[i], 8) * p2(scale[i]);
}

}  // namespace

// Joins a signed field split over three words whose middle part is always 22 bits wide. l1 + 22 +
// l3 may be at most 32, as in 2 + 22 + 8 for M0, or the final cast loses bits. The sum is built in
// 64 bits, and multiplying instead of shifting keeps a negative high part well defined.
int32_t getbits3(const uint8_t *buff, int p1, int l1, int p2_, int p3, int l3) {
    int64_t v = static_cast<int64_t>(getbits(buff, p1, l1)) * (int64_t{1} << (22 + l3)) +
                static_cast<int64_t>(getbitu(buff, p2_, 22)) * (int64_t{1} << l3) + getbitu(buff, p3, l3);
    return static_cast<int32_t>(v);
}

// ---- GPS / QZSS LNAV --------------------------------------------------------

int decode_frame_eph(const uint8_t *buff, eph_t *eph) {
    // Each subframe takes 30 bytes, that is ten words of 24 data bits. The bit positions below
    // therefore count without the parity bits.
    const uint8_t *s1 = buff, *s2 = buff + 30, *s3 = buff + 60;
    int id1 = getbitu(s1, 43, 3), id2 = getbitu(s2, 43, 3), id3 = getbitu(s3, 43, 3);
    if (id1 != 1 || id2 != 2 || id3 != 3) {
        trace(3, "decode_frame_eph error: id=%d %d %d\n", id1, id2, id3);
        return 0;
    }
    // Everything is gathered in a local record and copied out at the end, so a refused frame
    // leaves the caller's ephemeris as it was. The satellite number is not in these fields and is
    // not set here.
    eph_t e{};
    double tow = getbitu(s1, 24, 17) * 6.0;
    int week = getbitu(s1, 48, 10);
    e.code_flags = getbitu(s1, 58, 2);
    e.ura_index = getbitu(s1, 60, 4);
    e.health = getbitu(s1, 64, 6);
    // The issue of data has ten bits in two places. High bits 1 and low byte 0x2C give 0x12C =
    // 300, and only the low byte 0x2C is compared with the two IODE values further down.
    e.iodc = (getbitu(s1, 70, 2) << 8) | getbitu(s1, 168, 8);
    e.l2p_flag = getbitu(s1, 72, 1);
    int tgd = getbits(s1, 160, 8);
    // The raw value -128 means that no group delay is available, so it becomes zero instead of a
    // false delay of -2^-24 s.
    e.tgd[0] = tgd == -128 ? 0.0 : tgd * p2(-31);
    double toc = getbitu(s1, 176, 16) * 16.0;
    e.af2 = getbits(s1, 192, 8) * p2(-55);
    e.af1 = getbits(s1, 200, 16) * p2(-43);
    e.af0 = getbits(s1, 216, 22) * p2(-31);

    int iode2 = getbitu(s2, 48, 8);
    e.crs = getbits(s2, 56, 16) * p2(-5);
    // Angles and angular rates are sent in semicircles, so each of them needs SC2RAD after its
    // power of two. The harmonic corrections cuc, cus, cic and cis are already in radians and must
    // not get it.
    e.delta_n = getbits(s2, 72, 16) * p2(-43) * SC2RAD;
    e.M0 = merge_s(s2, 88, 8, 96, 24) * p2(-31) * SC2RAD;
    e.cuc = getbits(s2, 120, 16) * p2(-29);
    e.e = merge_u(s2, 136, 8, 144, 24) * p2(-33);
    e.cus = getbits(s2, 168, 16) * p2(-29);
    double sqrtA = merge_u(s2, 184, 8, 192, 24) * p2(-19);
    double toes = getbitu(s2, 216, 16) * 16.0;
    // A clear flag means the four-hour fit interval. A set flag means a longer one of unstated
    // length, stored as 0.
    e.fit = getbitu(s2, 232, 1) ? 0.0 : 4.0;

    e.cic = getbits(s3, 48, 16) * p2(-29);
    e.omega0 = merge_s(s3, 64, 8, 72, 24) * p2(-31) * SC2RAD;
    e.cis = getbits(s3, 96, 16) * p2(-29);
    e.i0 = merge_s(s3, 112, 8, 120, 24) * p2(-31) * SC2RAD;
    e.crc = getbits(s3, 144, 16) * p2(-5);
    e.omega = merge_s(s3, 160, 8, 168, 24) * p2(-31) * SC2RAD;
    e.omega_dot = getbits(s3, 192, 24) * p2(-43) * SC2RAD;
    int iode3 = getbitu(s3, 216, 8);
    e.idot = getbits(s3, 224, 14) * p2(-43) * SC2RAD;

    // The clock part comes from subframe 1 and the orbit from subframes 2 and 3. Unequal issue
    // numbers mean that they belong to different data sets, and mixing those would give a wrong
    // position without any other sign.
    if (iode2 != iode3 || iode3 != (e.iodc & 0xFF)) {
        trace(3, "decode_frame_eph error: iode=%d %d iodc=%d\n", iode2, iode3, e.iodc);
        return 0;
    }
    e.iode = iode3;
    e.A = sqrtA * sqrtA;
    // The message holds only ten bits of the week, 0 to 1023. It has to be completed before
    // toe_week steps it and before any time is built from it.
    week = adjgpsweek(week);
    e.ttr = gpst2time(week, tow);
    // The week sent belongs to the transmission time, so toe may need the next or the previous
    // one. toc is then placed in the same week as toe.
    int tw = toe_week(week, toes, tow);
    e.week = tw;
    e.toe = gpst2time(tw, toes);
    e.toc = gpst2time(tw, toc);
    e.toe_sow = toes;
    *eph = e;
    return 1;
}

// Type 0 adds an inclination reference of 0.30 semicircles, type 1 adds 0.25 and an eccentricity
// reference of 0.06, and other types add nothing. The inclination reference is added before SC2RAD
// because it is in semicircles too: a raw 0 of type 0 gives 0.30 * pi, or 54 degrees.
void decode_alm_sat(const uint8_t *buff, int type, alm_t *alm) {
    double i_ref = type == 0 ? 0.30 : type == 1 ? 0.25 : 0.0;
    double e_ref = type == 1 ? 0.06 : 0.0;
    alm->e = getbitu(buff, 56, 16) * p2(-21) + e_ref;
    alm->toa_sow = getbitu(buff, 72, 8) * 4096.0;
    alm->i0 = (getbits(buff, 80, 16) * p2(-19) + i_ref) * SC2RAD;
    alm->omega_dot = getbits(buff, 96, 16) * p2(-38) * SC2RAD;
    alm->health = getbitu(buff, 112, 8);
    double sqrtA = getbitu(buff, 120, 24) * p2(-11);
    alm->A = sqrtA * sqrtA;
    alm->omega0 = getbits(buff, 144, 24) * p2(-23) * SC2RAD;
    alm->omega = getbits(buff, 168, 24) * p2(-23) * SC2RAD;
    alm->M0 = getbits(buff, 192, 24) * p2(-23) * SC2RAD;
    // The clock offset has 11 bits, the upper 8 signed and the lower 3 further on in the page. An
    // upper part of -1 with lower bits 7 gives -8 + 7 = -1.
    alm->af0 = (getbits(buff, 216, 8) * 8 + static_cast<int>(getbitu(buff, 235, 3))) * p2(-20);
    alm->af1 = getbits(buff, 224, 11) * p2(-38);
    // A satellite page has the time of applicability but no week. Week and toa stay empty until
    // apply_alm_week fills them from the page that carries WNa.
    alm->week = 0;
    alm->toa = gtime_t{};
}

namespace {

// The almanac week WNa has 8 bits: the week of the current time within
// +-128 weeks of it.
int alm_week(int wna) {
    int now;
    time2gpst(utc2gpst(timeget()), &now);
    // The inner sum keeps the remainder in 0..255 even when now is smaller than wna, so w is first
    // the latest matching week not after now. For now = 2300 and wna = 250 it is 2298. For wna = 4
    // it is 2052, which is 248 weeks back, so the next line moves it to 2308.
    int w = now - ((now - wna) % 256 + 256) % 256;
    if (now - w >= 128) w += 256;
    return w;
}

void apply_alm_week(alm_t *alm, int first_sat, int nsat, int wna, double toas) {
    int week = alm_week(wna);
    for (int i = first_sat - 1; i < first_sat - 1 + nsat; i++) {
        // The week applies only to almanacs of the same reference time, so entries never filled or
        // left from another set keep theirs. Comparing doubles exactly works because both sides
        // are whole multiples of 4096 s.
        if (alm[i].sat != i + 1 || alm[i].toa_sow != toas) continue;
        alm[i].week = week;
        alm[i].toa = gpst2time(week, toas);
    }
}

// Looks at subframes 4 and 5, which lie at bytes 90 and 120, and skips one whose id does not match
// its place. The result is 1 as soon as one of them held a page handled here, so it does not mean
// that the almanac is complete.
int decode_almanacs(const uint8_t *buff, alm_t *alm) {
    int ret = 0;
    for (int k = 4; k <= 5; k++) {
        const uint8_t *u = buff + 30 * (k - 1);
        if (static_cast<int>(getbitu(u, 43, 3)) != k) continue;
        int data_id = getbitu(u, 48, 2), svid = getbitu(u, 50, 6);
        if (data_id == 1) {
            // Satellites 1 to 24 have their pages in subframe 5 and 25 to 32 in subframe 4. The
            // same page number in the other subframe is not taken as an almanac.
            if ((k == 5 && svid >= 1 && svid <= 24) || (k == 4 && svid >= 25 && svid <= 32)) {
                int sat = satno(SYS_GPS, svid);
                if (!sat) continue;
                alm[sat - 1].sat = sat;
                decode_alm_sat(u, 0, alm + sat - 1);
                ret = 1;
            } else if (k == 5 && svid == 51) {
                // This page dates almanacs stored earlier and must therefore come after them; one
                // that arrives later waits for the next such page. It also replaces the 8-bit
                // health from decode_alm_sat with 6-bit values, the one for PRN 24 starting at bit
                // 72 + 6 * 23 = 210.
                double toas = getbitu(u, 56, 8) * 4096.0;
                int wna = getbitu(u, 64, 8);
                for (int prn = 1; prn <= 24; prn++)
                    alm[satno(SYS_GPS, prn) - 1].health = getbitu(u, 72 + 6 * (prn - 1), 6);
                apply_alm_week(alm, 1, NSATGPS, wna, toas);
                ret = 1;
            } else if (k == 4 && svid == 63) {
                for (int prn = 25; prn <= 32; prn++)
                    alm[satno(SYS_GPS, prn) - 1].health = getbitu(u, 186 + 6 * (prn - 25), 6);
                ret = 1;
            }
        } else if (data_id == 3) {
            if (svid >= 1 && svid <= 9) {
                // QZSS satellites have no satellite numbers here: nothing to store
                int sat = satno(SYS_QZS, 192 + svid);
                // A satellite without a number has no slot in alm, since the slot is sat - 1.
                // Without this test the index would be -1.
                if (!sat) continue;
                alm[sat - 1].sat = sat;
                decode_alm_sat(u, svid <= 6 ? 1 : 2, alm + sat - 1);
                ret = 1;
            } else if (svid == 51) {
                ret = 1;
            }
        }
    }
    return ret;
}

// Returns the subframe that carries page 56 with the ionosphere and UTC terms, trying subframe 4
// first. In subframe 5 the page counts only when its data id is not 1. nullptr tells decode_frame
// that neither subframe has it.
const uint8_t *gps_ionutc_page(const uint8_t *buff) {
    const uint8_t *u4 = buff + 90, *u5 = buff + 120;
    if (getbitu(u4, 43, 3) == 4 && getbitu(u4, 50, 6) == 56) return u4;
    if (getbitu(u5, 48, 2) != 1 && getbitu(u5, 43, 3) == 5 && getbitu(u5, 50, 6) == 56) return u5;
    return nullptr;
}

}  // namespace

// A null pointer means that the product is not wanted. The wanted ones are decoded in a fixed
// order and the first one missing ends the call with 0, by which time earlier outputs may already
// have been written. A caller that can use partial data should ask for one product per call.
int decode_frame(const uint8_t *buff, eph_t *eph, alm_t *alm, double *ion, double *utc) {
    if (eph && !decode_frame_eph(buff, eph)) return 0;
    if (alm && !decode_almanacs(buff, alm)) return 0;
    if (ion) {
        const uint8_t *p = gps_ionutc_page(buff);
        if (!p) return 0;
        static const int pos[8] = {56, 64, 72, 80, 88, 96, 104, 112};
        klobuchar(p, pos, ion);
    }
    if (utc) {
        const uint8_t *p = gps_ionutc_page(buff);
        if (!p) return 0;
        // The slots hold A0, A1, reference time, reference week, current leap seconds, then the
        // week, day and value of the coming leap second. The other decoders fill the same order
        // where their message has the data. The weeks stay as short as they were sent, here 8
        // bits.
        utc[0] = merge_s(p, 144, 24, 168, 8) * p2(-30);
        utc[1] = getbits(p, 120, 24) * p2(-50);
        utc[2] = getbitu(p, 176, 8) * p2(12);
        utc[3] = getbitu(p, 184, 8);
        utc[4] = getbits(p, 192, 8);
        utc[5] = getbitu(p, 200, 8);
        utc[6] = getbitu(p, 208, 8);
        utc[7] = getbits(p, 216, 8);
    }
    return 1;
}

// ---- Galileo I/NAV and F/NAV ----------------------------------------------------

namespace {

// toe/toc week and transmission time of a Galileo ephemeris
void gal_times(eph_t &e, int wn, double tow, double toe, double toc) {
    e.ttr = gst2time(wn, tow);
    // dt is toe minus transmission time with both in week wn. With tow 600000 and toe 600 it is
    // -599400, below -302400, so toe belongs to wn + 1.
    double dt = timediff(gst2time(wn, toe), e.ttr);
    int tw = dt > 302400.0 ? wn - 1 : dt < -302400.0 ? wn + 1 : wn;
    e.toe = gst2time(tw, toe);
    e.toc = gst2time(tw, toc);
    // Galileo week 0 is GPS week 1024, so the stored week follows GPS numbering while tw above
    // stays in Galileo weeks.
    e.week = tw + 1024;
    e.toe_sow = toe;
}

void gal_utc(const uint8_t *b, int p, double *utc) {
    // p is the bit where the block starts, 6 in I/NAV word 6 and 48 in F/NAV page 4; the layout
    // from there on is the same. The message sends the leap seconds before the reference time,
    // hence the slot order 0, 1, 4, 2. The reference time comes in hours.
    utc[0] = getbits(b, p, 32) * p2(-30);
    utc[1] = getbits(b, p + 32, 24) * p2(-50);
    utc[4] = getbits(b, p + 56, 8);
    utc[2] = getbitu(b, p + 64, 8) * 3600.0;
    utc[3] = getbitu(b, p + 72, 8);
    utc[5] = getbitu(b, p + 80, 8);
    utc[6] = getbitu(b, p + 88, 3);
    utc[7] = getbits(b, p + 91, 8);
}

void gal_ion(const uint8_t *b, int p, double *ion) {
    // Three coefficients of the effective ionisation level, the first without a sign, then the
    // five regional storm flags kept together as one number. These are not Klobuchar terms, so the
    // array cannot go to a model that expects eight.
    ion[0] = getbitu(b, p, 11) * p2(-2);
    ion[1] = getbits(b, p + 11, 11) * p2(-8);
    ion[2] = getbits(b, p + 22, 14) * p2(-15);
    ion[3] = getbitu(b, p + 36, 5);
}

}  // namespace

int decode_gal_inav_eph(const uint8_t *buff, eph_t *eph) {
    const uint8_t *w[7];
    // Word k lies at byte 16 * k, so index and word type agree. Slots 0 and 6 are not read for the
    // ephemeris.
    for (int k = 0; k < 7; k++) w[k] = buff + 16 * k;
    int type[6], iod[5];
    for (int k = 1; k <= 5; k++) type[k] = getbitu(w[k], 0, 6);
    // Words 1 to 4 carry the issue number. Word 5, with the health, group delays and time, has
    // none, so its age cannot be checked against the others.
    for (int k = 1; k <= 4; k++) iod[k] = getbitu(w[k], 6, 10);
    if (type[1] != 1 || type[2] != 2 || type[3] != 3 || type[4] != 4 || type[5] != 5) {
        trace(3, "decode_gal_inav error: type=%d %d %d %d %d\n", type[1], type[2], type[3], type[4], type[5]);
        return 0;
    }
    if (iod[1] != iod[2] || iod[1] != iod[3] || iod[1] != iod[4]) {
        trace(3, "decode_gal_inav error: iod_nav=%d %d %d %d\n", iod[1], iod[2], iod[3], iod[4]);
        return 0;
    }
    eph_t e{};
    double toe = getbitu(w[1], 16, 14) * 60.0;
    e.M0 = getbits(w[1], 30, 32) * p2(-31) * SC2RAD;
    e.e = getbitu(w[1], 62, 32) * p2(-33);
    double sqrtA = getbitu(w[1], 94, 32) * p2(-19);
    e.omega0 = getbits(w[2], 16, 32) * p2(-31) * SC2RAD;
    e.i0 = getbits(w[2], 48, 32) * p2(-31) * SC2RAD;
    e.omega = getbits(w[2], 80, 32) * p2(-31) * SC2RAD;
    e.idot = getbits(w[2], 112, 14) * p2(-43) * SC2RAD;
    e.omega_dot = getbits(w[3], 16, 24) * p2(-43) * SC2RAD;
    e.delta_n = getbits(w[3], 40, 16) * p2(-43) * SC2RAD;
    e.cuc = getbits(w[3], 56, 16) * p2(-29);
    e.cus = getbits(w[3], 72, 16) * p2(-29);
    e.crc = getbits(w[3], 88, 16) * p2(-5);
    e.crs = getbits(w[3], 104, 16) * p2(-5);
    e.ura_index = getbitu(w[3], 120, 8);
    int svid = getbitu(w[4], 16, 6);
    e.cic = getbits(w[4], 22, 16) * p2(-29);
    e.cis = getbits(w[4], 38, 16) * p2(-29);
    double toc = getbitu(w[4], 54, 14) * 60.0;
    e.af0 = getbits(w[4], 68, 31) * p2(-34);
    e.af1 = getbits(w[4], 99, 21) * p2(-46);
    e.af2 = getbits(w[4], 120, 6) * p2(-59);
    // The first delay is for E1 and E5a, the second for E1 and E5b.
    e.tgd[0] = getbits(w[5], 47, 10) * p2(-32);
    e.tgd[1] = getbits(w[5], 57, 10) * p2(-32);
    int e5b_hs = getbitu(w[5], 67, 2), e1b_hs = getbitu(w[5], 69, 2);
    int e5b_dvs = getbitu(w[5], 71, 1), e1b_dvs = getbitu(w[5], 72, 1);
    int wn = getbitu(w[5], 73, 12);
    double tow = getbitu(w[5], 85, 20);

    e.sat = satno(SYS_GAL, svid);
    // The satellite number comes from word 4 of the message itself. A number that satno does not
    // know ends the decoding before *eph is touched.
    if (!e.sat) {
        trace(2, "decode_gal_inav svid error: svid=%d\n", svid);
        return 0;
    }
    e.iode = e.iodc = iod[1];
    e.A = sqrtA * sqrtA;
    // E5b status goes to bits 7-8 and its validity flag to bit 6, E1-B status to bits 1-2 and its
    // flag to bit 0. E5b status 1 alone gives 128; E1-B status 3 with its flag gives 7. Bits 3 to
    // 5 stay free for the E5a values that the F/NAV decoder puts there.
    e.health = (e5b_hs << 7) | (e5b_dvs << 6) | (e1b_hs << 1) | e1b_dvs;
    // The F/NAV decoder stores 256 here, so the source of an ephemeris can still be told after
    // decoding.
    e.code_flags = 512;
    gal_times(e, wn, tow, toe, toc);
    *eph = e;
    return 1;
}

int decode_gal_inav(const uint8_t *buff, eph_t *eph, double *ion, double *utc) {
    if (eph && !decode_gal_inav_eph(buff, eph)) return 0;
    if (ion) {
        // Word 5 is at byte 80 and word 6 at byte 96. Each product checks its own word type,
        // because with eph null nothing has looked at the types yet.
        if (getbitu(buff + 80, 0, 6) != 5) return 0;
        gal_ion(buff + 80, 6, ion);
    }
    if (utc) {
        if (getbitu(buff + 96, 0, 6) != 6) return 0;
        gal_utc(buff + 96, 6, utc);
    }
    return 1;
}

int decode_gal_fnav_eph(const uint8_t *buff, eph_t *eph) {
    const uint8_t *p[5];
    // Pages take 31 bytes each and are indexed from 1 to match their type; p[0] is never set.
    for (int k = 1; k <= 4; k++) p[k] = buff + 31 * (k - 1);
    int type[5], iod[5];
    for (int k = 1; k <= 4; k++) type[k] = getbitu(p[k], 0, 6);
    int svid = getbitu(p[1], 6, 6);
    // Page 1 has the satellite number ahead of the issue number, which moves the latter from bit 6
    // to bit 12.
    iod[1] = getbitu(p[1], 12, 10);
    for (int k = 2; k <= 4; k++) iod[k] = getbitu(p[k], 6, 10);
    if (type[1] != 1 || type[2] != 2 || type[3] != 3 || type[4] != 4) {
        trace(3, "decode_gal_fnav error: svid=%d type=%d %d %d %d\n", svid, type[1], type[2], type[3], type[4]);
        return 0;
    }
    if (iod[1] != iod[2] || iod[1] != iod[3] || iod[1] != iod[4]) {
        trace(3, "decode_gal_fnav error: svid=%d iod_nav=%d %d %d %d\n", svid, iod[1], iod[2], iod[3], iod[4]);
        return 0;
    }
    eph_t e{};
    double toc = getbitu(p[1], 22, 14) * 60.0;
    e.af0 = getbits(p[1], 36, 31) * p2(-34);
    e.af1 = getbits(p[1], 67, 21) * p2(-46);
    e.af2 = getbits(p[1], 88, 6) * p2(-59);
    e.ura_index = getbitu(p[1], 94, 8);
    // Only one group delay is read from this message, so tgd[1] keeps the zero of the empty
    // record.
    e.tgd[0] = getbits(p[1], 143, 10) * p2(-32);
    int e5a_hs = getbitu(p[1], 153, 2);
    int wn = getbitu(p[1], 155, 12);
    double tow = getbitu(p[1], 167, 20);
    int e5a_dvs = getbitu(p[1], 187, 1);
    e.M0 = getbits(p[2], 16, 32) * p2(-31) * SC2RAD;
    e.omega_dot = getbits(p[2], 48, 24) * p2(-43) * SC2RAD;
    e.e = getbitu(p[2], 72, 32) * p2(-33);
    double sqrtA = getbitu(p[2], 104, 32) * p2(-19);
    e.omega0 = getbits(p[2], 136, 32) * p2(-31) * SC2RAD;
    e.idot = getbits(p[2], 168, 14) * p2(-43) * SC2RAD;
    e.i0 = getbits(p[3], 16, 32) * p2(-31) * SC2RAD;
    e.omega = getbits(p[3], 48, 32) * p2(-31) * SC2RAD;
    e.delta_n = getbits(p[3], 80, 16) * p2(-43) * SC2RAD;
    e.cuc = getbits(p[3], 96, 16) * p2(-29);
    e.cus = getbits(p[3], 112, 16) * p2(-29);
    e.crc = getbits(p[3], 128, 16) * p2(-5);
    e.crs = getbits(p[3], 144, 16) * p2(-5);
    double toe = getbitu(p[3], 160, 14) * 60.0;
    e.cic = getbits(p[4], 16, 16) * p2(-29);
    e.cis = getbits(p[4], 32, 16) * p2(-29);

    e.sat = satno(SYS_GAL, svid);
    if (!e.sat) {
        trace(2, "decode_gal_fnav svid error: svid=%d\n", svid);
        return 0;
    }
    e.iode = e.iodc = iod[1];
    e.A = sqrtA * sqrtA;
    // The E5a status goes to bits 4-5 and its validity flag to bit 3, apart from the I/NAV bits.
    // Status 1 with the flag set gives 16 + 8 = 24.
    e.health = (e5a_hs << 4) | (e5a_dvs << 3);
    e.code_flags = 256;
    gal_times(e, wn, tow, toe, toc);
    *eph = e;
    return 1;
}

int decode_gal_fnav(const uint8_t *buff, eph_t *eph, double *ion, double *utc) {
    if (eph && !decode_gal_fnav_eph(buff, eph)) return 0;
    if (ion) {
        if (getbitu(buff, 0, 6) != 1) return 0;
        gal_ion(buff, 102, ion);
    }
    if (utc) {
        // The UTC block is in page 4 at byte 93, while the ionosphere block above comes from page
        // 1. Either can be asked for without the ephemeris.
        if (getbitu(buff + 93, 0, 6) != 4) return 0;
        gal_utc(buff + 93, 48, utc);
    }
    return 1;
}

// ---- BDS D1 and D2 ------------------------------------------------------------

namespace {

int bds_frn(const uint8_t *s) { return getbitu(s, 15, 3); }
// BDS subframes are kept with their parity, 300 bits in 38 bytes, so a field that crosses a 30-bit
// word is split around the parity bits. That is why so many fields below have two positions. Here
// 8 bits of 0x02 and 12 bits of 0x345 join to 0x2345 = 9029 s.
int bds_sow(const uint8_t *s) { return static_cast<int>((getbitu(s, 18, 8) << 12) | getbitu(s, 30, 12)); }

// toe/toc in GPS time from BDT week and seconds; toe_sow stays BDT
void bds_times(eph_t &e, int wn, double sow, double toe, double toc) {
    e.ttr = bdt2gpst(bdt2time(wn, sow));
    // wn belongs to the transmission time. With sow 18 and toe 601200, toe is over half a week
    // ahead and so lies in wn - 1. The week is chosen in BDT before the conversion to GPS time,
    // and e.week stays a BDT week.
    int tw = toe > sow + 302400.0 ? wn - 1 : toe < sow - 302400.0 ? wn + 1 : wn;
    e.toe = bdt2gpst(bdt2time(tw, toe));
    e.toc = bdt2gpst(bdt2time(tw, toc));
    e.week = tw;
    e.toe_sow = toe;
}

// UTC parameters of a subframe-5 page (D1 page 10, D2 page 102)
void bds_utc(const uint8_t *s5, int wn, double *utc) {
    utc[0] = merge_s(s5, 90, 22, 120, 10) * p2(-30);
    utc[1] = merge_s(s5, 130, 12, 150, 12) * p2(-50);
    // The reference time is not read from a field of its own: the page's seconds of week and the
    // week the caller passes take its place.
    utc[2] = bds_sow(s5);
    utc[3] = wn;
    utc[4] = merge_s(s5, 50, 2, 60, 6);
    utc[5] = getbitu(s5, 74, 8);
    utc[6] = getbitu(s5, 162, 8);
    utc[7] = getbits(s5, 66, 8);
}

}  // namespace

int decode_bds_d1_eph(const uint8_t *buff, eph_t *eph) {
    const uint8_t *s1 = buff, *s2 = buff + 38, *s3 = buff + 76;
    int frn1 = bds_frn(s1), frn2 = bds_frn(s2), frn3 = bds_frn(s3);
    if (frn1 != 1 || frn2 != 2 || frn3 != 3) {
        trace(3, "decode_bds_d1_eph error: frn=%d %d %d\n", frn1, frn2, frn3);
        return 0;
    }
    int sow1 = bds_sow(s1), sow2 = bds_sow(s2), sow3 = bds_sow(s3);
    // The three subframes must follow one another at 6 s steps. Otherwise parts of different
    // frames could be joined although their numbers 1, 2, 3 look right.
    if (sow2 != sow1 + 6 || sow3 != sow1 + 12) {
        trace(3, "decode_bds_d1_eph error: sow=%d %d %d\n", sow1, sow2, sow3);
        return 0;
    }
    eph_t e{};
    e.health = getbitu(s1, 42, 1);
    e.iodc = getbitu(s1, 43, 5);
    e.ura_index = getbitu(s1, 48, 4);
    int wn = getbitu(s1, 60, 13);
    double toc = merge_u(s1, 73, 9, 90, 8) * 8.0;
    // Group delays come in units of 0.1 ns, so a raw 25 becomes 2.5e-9 s.
    e.tgd[0] = getbits(s1, 98, 10) * 0.1e-9;
    e.tgd[1] = merge_s(s1, 108, 4, 120, 6) * 0.1e-9;
    e.af2 = getbits(s1, 214, 11) * p2(-66);
    e.af0 = merge_s(s1, 225, 7, 240, 17) * p2(-33);
    e.af1 = merge_s(s1, 257, 5, 270, 17) * p2(-50);
    e.iode = getbitu(s1, 287, 5);

    e.delta_n = merge_s(s2, 42, 10, 60, 6) * p2(-43) * SC2RAD;
    e.cuc = merge_s(s2, 66, 16, 90, 2) * p2(-31);
    e.M0 = merge_s(s2, 92, 20, 120, 12) * p2(-31) * SC2RAD;
    e.e = merge_u(s2, 132, 10, 150, 22) * p2(-33);
    e.cus = getbits(s2, 180, 18) * p2(-31);
    e.crc = merge_s(s2, 198, 4, 210, 14) * p2(-6);
    e.crs = merge_s(s2, 224, 8, 240, 10) * p2(-6);
    double sqrtA = merge_u(s2, 250, 12, 270, 20) * p2(-19);
    // toe has 17 bits in three pieces: 2 in subframe 2, then 10 and 5 in subframe 3, in units of 8
    // s. A top piece of 1 with the rest zero gives 32768 * 8 = 262144 s. The field needs both
    // subframes, which is one more reason for the sequence check above.
    double toe = (getbitu(s2, 290, 2) * p2(15) + getbitu(s3, 42, 10) * p2(5) + getbitu(s3, 60, 5)) * 8.0;
    e.i0 = merge_s(s3, 65, 17, 90, 15) * p2(-31) * SC2RAD;
    e.cic = merge_s(s3, 105, 7, 120, 11) * p2(-31);
    e.omega_dot = merge_s(s3, 131, 11, 150, 13) * p2(-43) * SC2RAD;
    e.cis = merge_s(s3, 163, 9, 180, 9) * p2(-31);
    e.idot = merge_s(s3, 189, 13, 210, 1) * p2(-43) * SC2RAD;
    e.omega0 = merge_s(s3, 211, 21, 240, 11) * p2(-31) * SC2RAD;
    e.omega = merge_s(s3, 251, 11, 270, 21) * p2(-31) * SC2RAD;

    // toc comes from subframe 1 and toe from subframes 2 and 3, so a difference shows a change of
    // data between them. Both are whole multiples of 8 s and compare exactly as doubles.
    if (toe != toc) {
        trace(3, "decode_bds_d1_eph error: toe=%.0f toc=%.0f\n", toe, toc);
        return 0;
    }
    e.A = sqrtA * sqrtA;
    // Records the message kind: D1 stores 1 here and D2 stores 2.
    e.l2p_flag = 1;
    bds_times(e, wn, sow1, toe, toc);
    *eph = e;
    return 1;
}

int decode_bds_d1(const uint8_t *buff, eph_t *eph, double *ion, double *utc) {
    if (eph && !decode_bds_d1_eph(buff, eph)) return 0;
    const uint8_t *s1 = buff, *s5 = buff + 38 * 4;
    if (ion) {
        // The eight terms are all in subframe 1 and have the same scales as in klobuchar. Two of
        // them are split around parity bits, so that function, with one position per term, cannot
        // read them.
        if (bds_frn(s1) != 1) return 0;
        ion[0] = getbits(s1, 126, 8) * p2(-30);
        ion[1] = getbits(s1, 134, 8) * p2(-27);
        ion[2] = getbits(s1, 150, 8) * p2(-24);
        ion[3] = getbits(s1, 158, 8) * p2(-24);
        ion[4] = merge_s(s1, 166, 6, 180, 2) * p2(11);
        ion[5] = getbits(s1, 182, 8) * p2(14);
        ion[6] = getbits(s1, 190, 8) * p2(16);
        ion[7] = merge_s(s1, 198, 4, 210, 4) * p2(16);
    }
    if (utc) {
        // The UTC page is page 10 of subframe 5. Subframe 1 is needed as well because the week is
        // taken from it.
        if (bds_frn(s1) != 1 || bds_frn(s5) != 5 || getbitu(s5, 43, 7) != 10) return 0;
        bds_utc(s5, getbitu(s1, 60, 13), utc);
    }
    return 1;
}

int decode_bds_d2_eph(const uint8_t *buff, eph_t *eph) {
    // The pages that carry ephemeris data. Page 2 is left out, so its slot may hold anything
    // without the set being refused.
    static const int slots[9] = {1, 3, 4, 5, 6, 7, 8, 9, 10};
    const uint8_t *p[11];
    for (int k = 1; k <= 10; k++) p[k] = buff + 38 * (k - 1);
    int pgn[9], sow[9];
    for (int j = 0; j < 9; j++) {
        pgn[j] = getbitu(p[slots[j]], 42, 4);
        sow[j] = bds_sow(p[slots[j]]);
    }
    bool pages_ok = true;
    for (int j = 0; j < 9; j++) pages_ok = pages_ok && pgn[j] == slots[j];
    if (!pages_ok) {
        trace(3, "decode_bds_d2 error: pgn=%d %d %d %d %d %d %d %d %d\n", pgn[0], pgn[1], pgn[2], pgn[3], pgn[4],
              pgn[5], pgn[6], pgn[7], pgn[8]);
        return 0;
    }
    // Pages of one subframe come 3 s apart. Page 3 is 6 s after page 1 because page 2 lies
    // between, and from there each step is 3 s: starting at 0 the times are 0, 6, 9 and so on up
    // to 27 for page 10.
    bool sow_ok = sow[1] == sow[0] + 6 && sow[2] == sow[0] + 9;
    for (int j = 3; j < 9; j++) sow_ok = sow_ok && sow[j] == sow[j - 1] + 3;
    if (!sow_ok) {
        trace(3, "decode_bds_d2 error: sow=%d %d %d %d %d %d %d %d %d\n", sow[0], sow[1], sow[2], sow[3], sow[4],
              sow[5], sow[6], sow[7], sow[8]);
        return 0;
    }
    eph_t e{};
    e.health = getbitu(p[1], 46, 1);
    e.iodc = getbitu(p[1], 47, 5);
    e.ura_index = getbitu(p[1], 60, 4);
    int wn = getbitu(p[1], 64, 13);
    double toc = merge_u(p[1], 77, 5, 90, 12) * 8.0;
    e.tgd[0] = getbits(p[1], 102, 10) * 0.1e-9;
    e.tgd[1] = getbits(p[1], 120, 10) * 0.1e-9;

    e.af0 = merge_s(p[3], 100, 12, 120, 12) * p2(-33);
    // A field may run over into the next page. The weight of each piece is two to the number of
    // bits behind it: 4 signed bits, then 6, then 12 give 2^18, 2^12 and 1. Only the first piece
    // is read as signed.
    e.af1 = (getbits(p[3], 132, 4) * p2(18) + getbitu(p[4], 46, 6) * p2(12) + getbitu(p[4], 60, 12)) * p2(-50);
    e.af2 = merge_s(p[4], 72, 10, 90, 1) * p2(-66);
    e.iode = getbitu(p[4], 91, 5);
    e.delta_n = getbits(p[4], 96, 16) * p2(-43) * SC2RAD;
    e.cuc = (getbits(p[4], 120, 14) * p2(4) + getbitu(p[5], 46, 4)) * p2(-31);
    // Two bits, a whole 22-bit word and eight bits make up the 32-bit angle.
    e.M0 = getbits3(p[5], 50, 2, 60, 90, 8) * p2(-31) * SC2RAD;
    e.cus = merge_s(p[5], 98, 14, 120, 4) * p2(-31);
    e.e = (getbitu(p[5], 124, 10) * p2(22) + getbitu(p[6], 46, 6) * p2(16) + getbitu(p[6], 60, 16)) * p2(-33);
    double sqrtA = (getbitu(p[6], 76, 6) * p2(26) + getbitu(p[6], 90, 22) * p2(4) + getbitu(p[6], 120, 4)) * p2(-19);
    e.cic = (getbits(p[6], 124, 10) * p2(8) + getbitu(p[7], 46, 6) * p2(2) + getbitu(p[7], 60, 2)) * p2(-31);
    e.cis = getbits(p[7], 62, 18) * p2(-31);
    double toe = merge_u(p[7], 80, 2, 90, 15) * 8.0;
    e.i0 = (getbits(p[7], 105, 7) * p2(25) + getbitu(p[7], 120, 14) * p2(11) + getbitu(p[8], 46, 5) * p2(6) +
            getbitu(p[8], 60, 6)) *
           p2(-31) * SC2RAD;
    e.crc = merge_s(p[8], 66, 16, 90, 2) * p2(-6);
    e.crs = getbits(p[8], 92, 18) * p2(-6);
    e.omega_dot =
        (getbits(p[8], 110, 2) * p2(22) + getbitu(p[8], 120, 19) * p2(3) + getbitu(p[9], 46, 3)) * p2(-43) * SC2RAD;
    e.omega0 = getbits3(p[9], 49, 3, 60, 90, 7) * p2(-31) * SC2RAD;
    e.omega =
        (getbits(p[9], 97, 15) * p2(17) + getbitu(p[9], 120, 12) * p2(5) + getbitu(p[10], 46, 5)) * p2(-31) * SC2RAD;
    e.idot = merge_s(p[10], 51, 1, 60, 13) * p2(-43) * SC2RAD;

    if (toe != toc) {
        trace(3, "decode_bds_d2 error: toe=%.0f toc=%.0f\n", toe, toc);
        return 0;
    }
    e.A = sqrtA * sqrtA;
    e.l2p_flag = 2;
    bds_times(e, wn, sow[0], toe, toc);
    *eph = e;
    return 1;
}

int decode_bds_d2(const uint8_t *buff, eph_t *eph, double *utc, int len) {
    if (eph && !decode_bds_d2_eph(buff, eph)) return 0;
    if (utc) {
        // the UTC page sits in the eleventh slot, past ten pages
        if (len < BDS_D2_UTC_BYTES) {
            trace(2, "decode_bds_d2 error: buffer of %d bytes has no UTC page\n", len);
            return 0;
        }
        const uint8_t *s1 = buff, *s5 = buff + 38 * 10;
        // Page 1 is checked as well as the UTC page 102, since the week passed on is read from
        // page 1 and eph may be null.
        if (bds_frn(s1) != 1 || getbitu(s1, 42, 4) != 1 || bds_frn(s5) != 5 || getbitu(s5, 43, 7) != 102) return 0;
        bds_utc(s5, getbitu(s1, 64, 13), utc);
    }
    return 1;
}

// ---- GLONASS strings -----------------------------------------------------------

int test_glostr(const uint8_t *buff) {
    static const uint8_t mask[8][11] = {
        {0x55, 0x55, 0x5A, 0xAA, 0xAA, 0xAA, 0xB5, 0x55, 0x6A, 0xD8, 0x08},
        {0x66, 0x66, 0x6C, 0xCC, 0xCC, 0xCC, 0xD9, 0x99, 0xB3, 0x68, 0x10},
        {0x87, 0x87, 0x8F, 0x0F, 0x0F, 0x0F, 0x1E, 0x1E, 0x3C, 0x70, 0x20},
        {0x07, 0xF8, 0x0F, 0xF0, 0x0F, 0xF0, 0x1F, 0xE0, 0x3F, 0x80, 0x40},
        {0xF8, 0x00, 0x0F, 0xFF, 0xF0, 0x00, 0x1F, 0xFF, 0xC0, 0x00, 0x80},
        {0x00, 0x00, 0x0F, 0xFF, 0xFF, 0xFF, 0xE0, 0x00, 0x00, 0x01, 0x00},
        {0xFF, 0xFF, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8},
    };
    // Each row of the mask picks the bits of one check sum. The low bit of the popcount is the
    // parity of a byte, and XOR over the 11 bytes gives that of the row. n counts the failed rows
    // with the overall one in row 7 included, so n == 2 with sum_all set means exactly one other
    // row failed.
    int n = 0, sum_all = 0;
    for (int i = 0; i < 8; i++) {
        int par = 0;
        for (int j = 0; j < 11; j++) par ^= __builtin_popcount(buff[j] & mask[i][j]) & 1;
        n += par;
        if (i == 7) sum_all = par;
    }
    // no error, or one check bit wrong (its sum and the overall sum)
    return n == 0 || (n == 2 && sum_all);
}

namespace {

// a Moscow time of day placed in the UTC day of the reception time, as GPS time
gtime_t glo_day_time(gtime_t tof_gps, double tod_moscow) {
    gtime_t t = gpst2utc(tof_gps);
    int week;
    // time2gpst serves only to split the UTC time into week and seconds; no leap seconds are
    // applied here.
    double s = time2gpst(t, &week);
    double d = std::fmod(s, 86400.0);
    // Moscow time is three hours ahead of UTC, so tk can be negative. The day nearest to the
    // reception is then chosen: received at 23:50 UTC, d = 85800, a Moscow time of 03:05 gives tk
    // = 300, which is below 42600 and becomes 86700, in the next day.
    double tk = tod_moscow - 10800.0;
    if (tk < d - 43200.0)
        tk += 86400.0;
    else if (tk > d + 43200.0)
        tk -= 86400.0;
    return utc2gpst(gpst2time(week, s - d + tk));
}

}  // namespace

int decode_glostr(const uint8_t *buff, geph_t *geph, double *utc) {
    // geph is input as well as output: its tof must hold the reception time before the call, since
    // the strings give only times of day and glo_day_time needs a day to place them in.
    if (geph) {
        const uint8_t *s[5];
        for (int k = 1; k <= 4; k++) s[k] = buff + 10 * (k - 1);
        int frn[5];
        for (int k = 1; k <= 4; k++) frn[k] = getbitu(s[k], 1, 4);
        int frn5 = getbitu(buff + 40, 1, 4);
        if (frn[1] != 1 || frn[2] != 2 || frn[3] != 3 || frn[4] != 4) {
            trace(3, "decode_glostr error: frn=%d %d %d %d %d\n", frn[1], frn[2], frn[3], frn[4], frn5);
            return 0;
        }
        geph_t g{};
        // Hours, minutes and a half-minute flag: 12, 34 and 1 give 43200 + 2040 + 30 = 45270 s of
        // the Moscow day.
        double tk = getbitu(s[1], 9, 5) * 3600.0 + getbitu(s[1], 14, 6) * 60.0 + getbitu(s[1], 20, 1) * 30.0;
        // Position, velocity and acceleration are sent in kilometres, and the factor 1e3 turns
        // them into metres. Each component of the state vector has its own string, at the same bit
        // positions.
        g.vel[0] = getbitg(s[1], 21, 24) * p2(-20) * 1e3;
        g.acc[0] = getbitg(s[1], 45, 5) * p2(-30) * 1e3;
        g.pos[0] = getbitg(s[1], 50, 27) * p2(-11) * 1e3;
        g.health = getbitu(s[2], 5, 1);
        int tb = getbitu(s[2], 9, 7);
        g.vel[1] = getbitg(s[2], 21, 24) * p2(-20) * 1e3;
        g.acc[1] = getbitg(s[2], 45, 5) * p2(-30) * 1e3;
        g.pos[1] = getbitg(s[2], 50, 27) * p2(-11) * 1e3;
        g.gamn = getbitg(s[3], 6, 11) * p2(-40);
        g.vel[2] = getbitg(s[3], 21, 24) * p2(-20) * 1e3;
        g.acc[2] = getbitg(s[3], 45, 5) * p2(-30) * 1e3;
        g.pos[2] = getbitg(s[3], 50, 27) * p2(-11) * 1e3;
        g.taun = getbitg(s[4], 5, 22) * p2(-30);
        g.dtaun = getbitg(s[4], 27, 5) * p2(-30);
        g.age = getbitu(s[4], 32, 5);
        g.ura_index = getbitu(s[4], 52, 4);
        int slot = getbitu(s[4], 70, 5);
        g.sat = satno(SYS_GLO, slot);
        if (!g.sat) {
            trace(2, "decode_glostr error: slot=%d\n", slot);
            return 0;
        }
        // tb counts quarter hours of the Moscow day and also serves as the issue number. 45 stands
        // for 45 * 900 = 40500 s, or 11:15.
        g.iode = tb;
        // The frequency channel is not read from these strings. The copy below overwrites the
        // caller's value with 0, so the caller has to set it after the call.
        g.channel = 0;
        g.tof = glo_day_time(geph->tof, tk);
        g.toe = glo_day_time(geph->tof, tb * 900.0);
        *geph = g;
    }
    if (utc) {
        const uint8_t *s5 = buff + 40;
        if (getbitu(s5, 1, 4) != 5) return 0;
        // sign and magnitude like every signed GLONASS field (string bits 69-38, 31-10)
        utc[0] = getbitg(s5, 16, 32) * p2(-31);
        utc[1] = getbitg(s5, 54, 22) * p2(-30);
        // String 5 supplies only the two time offsets. The other slots are cleared so that no
        // leap-second values from an earlier use remain.
        for (int i = 2; i < 8; i++) utc[i] = 0.0;
    }
    return 1;
}

// ---- NavIC ----------------------------------------------------------------------

int decode_irn_eph(const uint8_t *buff, eph_t *eph) {
    const uint8_t *s1 = buff, *s2 = buff + 37;
    if (getbitu(s1, 27, 2) != 0 || getbitu(s2, 27, 2) != 1) return 0;
    double towc1 = getbitu(s1, 8, 17), towc2 = getbitu(s2, 8, 17);
    // The count goes up by one with each 12 s subframe, so the two must be direct neighbours.
    if (towc2 != towc1 + 1) return 0;
    eph_t e{};
    int wn = getbitu(s1, 30, 10);
    e.af0 = getbits(s1, 40, 22) * p2(-31);
    e.af1 = getbits(s1, 62, 16) * p2(-43);
    e.af2 = getbits(s1, 78, 8) * p2(-55);
    e.ura_index = getbitu(s1, 86, 4);
    double toc = getbitu(s1, 90, 16) * 16.0;
    e.tgd[0] = getbits(s1, 106, 8) * p2(-31);
    e.delta_n = getbits(s1, 114, 22) * p2(-41) * SC2RAD;
    e.iode = e.iodc = getbitu(s1, 136, 8);
    e.health = getbitu(s1, 154, 2);
    e.cuc = getbits(s1, 156, 15) * p2(-28);
    e.cus = getbits(s1, 171, 15) * p2(-28);
    e.cic = getbits(s1, 186, 15) * p2(-28);
    e.cis = getbits(s1, 201, 15) * p2(-28);
    e.crc = getbits(s1, 216, 15) * p2(-4);
    e.crs = getbits(s1, 231, 15) * p2(-4);
    e.idot = getbits(s1, 246, 14) * p2(-43) * SC2RAD;
    double toe = getbitu(s2, 30, 16) * 16.0;
    e.M0 = getbits(s2, 46, 32) * p2(-31) * SC2RAD;
    e.e = getbitu(s2, 78, 32) * p2(-33);
    double sqrtA = getbitu(s2, 110, 32) * p2(-19);
    e.omega0 = getbits(s2, 142, 32) * p2(-31) * SC2RAD;
    e.omega = getbits(s2, 174, 32) * p2(-31) * SC2RAD;
    e.omega_dot = getbits(s2, 206, 22) * p2(-41) * SC2RAD;
    e.i0 = getbits(s2, 228, 32) * p2(-31) * SC2RAD;
    // Clock terms and toc come from subframe 1, toe from subframe 2. As for BDS, unequal times
    // mean that the two do not belong together.
    if (toe != toc) return 0;
    e.A = sqrtA * sqrtA;
    int week = adjgpsweek(wn);
    e.week = week;
    e.toe = e.toc = gpst2time(week, toe);
    e.toe_sow = toe;
    double tow = towc1 * 12.0;
    // Here the week is taken as that of toe and the transmission time is moved instead, the
    // reverse of the GPS case. With toe 600000 and tow 12, 12 < 297600 holds, so the transmission
    // lies in week + 1.
    int ttr_week = tow < toe - 302400.0 ? week + 1 : tow > toe + 302400.0 ? week - 1 : week;
    e.ttr = gpst2time(ttr_week, tow);
    *eph = e;
    return 1;
}

// Subframes 3 and 4 carry messages of changing type, told by the six bits at 30. The ionosphere
// terms may therefore stand in either, and subframe 3 is tried first. As in the other decoders,
// null skips a product and the first one missing ends the call with 0.
int decode_irn_nav(const uint8_t *buff, eph_t *eph, double *ion, double *utc) {
    if (eph && !decode_irn_eph(buff, eph)) return 0;
    const uint8_t *s3 = buff + 74, *s4 = buff + 111;
    int t3 = getbitu(s3, 30, 6), t4 = getbitu(s4, 30, 6);
    if (ion) {
        const uint8_t *s = t3 == 11 ? s3 : t4 == 11 ? s4 : nullptr;
        if (!s) return 0;
        static const int pos[8] = {174, 182, 190, 198, 206, 214, 222, 230};
        klobuchar(s, pos, ion);
    }
    if (utc) {
        const uint8_t *s = (t3 == 9 || t3 == 26) ? s3 : t4 == 9 ? s4 : nullptr;
        if (!s) return 0;
        utc[0] = getbits(s, 36, 16) * p2(-35);
        utc[1] = getbits(s, 52, 13) * p2(-51);
        // This quadratic term takes a ninth slot, so a caller's utc array needs nine doubles here,
        // where the other systems write eight.
        utc[8] = getbits(s, 65, 7) * p2(-68);
        utc[4] = getbits(s, 72, 8);
        utc[2] = getbitu(s, 80, 16) * 16.0;
        utc[3] = getbitu(s, 96, 10);
        utc[5] = getbitu(s, 106, 10);
        utc[6] = getbitu(s, 116, 4);
        utc[7] = getbits(s, 120, 8);
    }
    return 1;
}
