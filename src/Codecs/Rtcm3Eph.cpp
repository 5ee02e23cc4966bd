// RTCM 3 broadcast-ephemeris messages and the GLONASS day resolution.
#include <cmath>
#include <cstring>

#include "Codecs/Rtcm.h"
#include "Config/Utils/BitFields.h"

using namespace felmar;
using namespace rtcm3_detail;

namespace {

// Each P2_n is two to the power of minus n, the scale of a field's last bit: P2_5 is 1/32.
constexpr double P2_5 = 0.03125;
constexpr double P2_6 = 0.015625;
constexpr double P2_11 = 4.882812500000000e-04;
constexpr double P2_19 = 1.907348632812500e-06;
constexpr double P2_20 = 9.536743164062500e-07;
constexpr double P2_29 = 1.862645149230957e-09;
constexpr double P2_30 = 9.313225746154785e-10;
constexpr double P2_31 = 4.656612873077393e-10;
constexpr double P2_32 = 2.328306436538696e-10;
constexpr double P2_33 = 1.164153218269348e-10;
constexpr double P2_34 = 5.820766091346740e-11;
constexpr double P2_40 = 9.094947017729280e-13;
constexpr double P2_43 = 1.136868377216160e-13;
constexpr double P2_46 = 1.421085471520200e-14;
constexpr double P2_50 = 8.881784197001252e-16;
constexpr double P2_55 = 2.775557561562891e-17;
constexpr double P2_59 = 1.734723475976807e-18;
constexpr double P2_66 = 1.355252715606881e-20;

// Field reader that walks the frame.
struct Reader {
    const uint8_t *b;
    // Position in bits from the start of the frame. The decoders start it at 36, past the 24
    // header bits and the 12-bit message number.
    int i;
    // Each read moves the position on by its own width, so the order and widths of the calls are
    // the message layout: dropping or swapping one shifts the fields after it. There is no length
    // check here; the decoders compare frame_len with the message size before the first read.
    uint32_t u(int n)
    {
        uint32_t v = getbitu(b, i, n);
        i += n;
        return v;
    }
    int32_t s(int n)
    {
        int32_t v = getbits(b, i, n);
        i += n;
        return v;
    }
    // sign-magnitude, sign bit first
    double g(int n)
    {
        // The five bits 10011 give -3 here, where two's complement would give -13, so the GLONASS
        // fields sent this way must not go through s().
        uint32_t sign = getbitu(b, i, 1);
        double v = getbitu(b, i + 1, n - 1);
        i += n;
        return sign ? -v : v;
    }
    void skip(int n) { i += n; }
};

// The week sent is the week of sending, while toc and toe may lie in the
// week before or after it: an ephemeris sent in the last minutes of a week
// has them at the next week's start, one sent just after the turn may keep
// the last week's. Both are placed within half a week of the time the
// message came with, the stream's epoch, and the week goes with toe (BDS:
// its BDT week). Before any epoch, or with an epoch more than eight days
// from toc, the week stands as sent.
void near_epoch(const rtcm_t *rtcm, eph_t &eph, bool bds)
{
    // The test measures from toc, so both toc and toe must already be full times in GPST, the
    // scale of the stream's epoch.
    if (rtcm->time.time == 0 || std::fabs(timediff(eph.toc, rtcm->time)) >= 8 * 86400.0) return;
    auto near = [&](gtime_t t) {
        const double d = timediff(t, rtcm->time);
        // Takes off whole weeks until the difference lies from -302400 s up to, but not including,
        // +302400 s. With d = 604000, (604000 + 302400) / 604800 floors to 1, and one week less
        // leaves -800 s.
        return timeadd(t, -604800.0 * std::floor((d + 302400.0) / 604800.0));
    };
    // The two are moved separately, since they may lie on different sides of a week's turn. The
    // moves are whole weeks, so toe_sow stays valid.
    eph.toc = near(eph.toc);
    eph.toe = near(eph.toe);
    if (bds)
        time2bdt(gpst2bdt(eph.toe), &eph.week);
    else
        time2gpst(eph.toe, &eph.week);
}

// Replaces the stored record, clearing every field the message does not carry.
int store_eph(rtcm_t *rtcm, const eph_t &eph, int slot, int fnav)
{
    // The slot is the caller's choice, as Galileo has two per satellite. eph_sat and eph_fnav tell
    // the receiver of the result which record is new, and 2 reports a new ephemeris, against 0 for
    // one not stored and -1 for a message that can't be used.
    rtcm->nav.eph[slot] = eph;
    rtcm->eph_sat = eph.sat;
    rtcm->eph_fnav = fnav;
    return 2;
}

int decode_bds(rtcm_t *rtcm)
{
    // The fields below take 511 bits with the message number; with the 24 header bits that is 535,
    // which needs 67 bytes.
    if (rtcm->frame_len < 67) return -1;
    Reader r{rtcm->frame_buf, 36};
    eph_t eph{};
    int prn = static_cast<int>(r.u(6));
    int week = static_cast<int>(r.u(13));
    eph.ura_index = static_cast<int>(r.u(4));
    // Angles are sent in semicircles, and SC2RAD turns them into radians.
    eph.idot = r.s(14) * P2_43 * SC2RAD;
    eph.iode = static_cast<int>(r.u(5));
    double toc = r.u(17) * 8.0;
    eph.af2 = r.s(11) * P2_66;
    eph.af1 = r.s(22) * P2_50;
    eph.af0 = r.s(24) * P2_33;
    eph.iodc = static_cast<int>(r.u(5));
    eph.crs = r.s(18) * P2_6;
    eph.delta_n = r.s(16) * P2_43 * SC2RAD;
    eph.M0 = r.s(32) * P2_31 * SC2RAD;
    eph.cuc = r.s(18) * P2_31;
    eph.e = r.u(32) * P2_33;
    eph.cus = r.s(18) * P2_31;
    double sqrtA = r.u(32) * P2_19;
    eph.toe_sow = r.u(17) * 8.0;
    eph.cic = r.s(18) * P2_31;
    eph.omega0 = r.s(32) * P2_31 * SC2RAD;
    eph.cis = r.s(18) * P2_31;
    eph.i0 = r.s(32) * P2_31 * SC2RAD;
    eph.crc = r.s(18) * P2_6;
    eph.omega = r.s(32) * P2_31 * SC2RAD;
    eph.omega_dot = r.s(24) * P2_43 * SC2RAD;
    eph.tgd[0] = r.s(10) * 1e-10;
    eph.tgd[1] = r.s(10) * 1e-10;
    eph.health = static_cast<int>(r.u(1));
    if (rtcm->describe)
        desc_append(rtcm, " prn=%2d iode=%3d iodc=%3d week=%d toe=%6.0f toc=%6.0f svh=%02X", prn, eph.iode,
                    eph.iodc, week, eph.toe_sow, toc, eph.health);
    int sat = satno(SYS_BDS, prn);
    if (!sat) return -1;
    eph.sat = sat;
    // the sent week is placed in the 1024-week window around the present BDS week
    int ref_week;
    // The reference week comes from the system clock, not the stream, so it is there before any
    // epoch has been decoded; near_epoch then refines the result by the stream's time.
    time2bdt(gpst2bdt(now_gpst()), &ref_week);
    if (ref_week < 2) ref_week = 1;
    // With a present week of 1050, a sent 20 gives (1050 - 20 + 512) / 1024 = 1 and becomes 1044,
    // while a sent 1040 gives 0 and stays.
    week = week + 1024 * ((ref_week - week + 512) / 1024);
    eph.week = week;
    // BDS seconds count in BDT, so both times are changed to GPST before near_epoch compares them
    // with the epoch.
    eph.toe = bdt2gpst(bdt2time(week, eph.toe_sow));
    eph.toc = bdt2gpst(bdt2time(week, toc));
    near_epoch(rtcm, eph, true);
    eph.ttr = rtcm->time;
    eph.A = sqrtA * sqrtA;
    const eph_t &old = rtcm->nav.eph[sat - 1];
    // iode and iodc have five bits here and soon come round again, so toe must match as well
    // before a message counts as a repeat. This has to follow near_epoch, because the stored toe
    // has been through it too.
    if (!has_option(rtcm, "-EPHALL") && timediff(eph.toe, old.toe) == 0.0 && eph.iode == old.iode &&
        eph.iodc == old.iodc)
        return 0;
    return store_eph(rtcm, eph, sat - 1, 0);
}

int decode_gal(rtcm_t *rtcm, bool fnav)
{
    // Each option names the Galileo message to keep, so it turns away the other one: -GALINAV
    // drops F/NAV and -GALFNAV drops I/NAV.
    if (has_option(rtcm, fnav ? "-GALINAV" : "-GALFNAV")) return 0;
    // F/NAV ends at bit 513 and I/NAV, with its second group delay and second health pair, at bit
    // 526, hence 65 and 66 bytes.
    if (rtcm->frame_len < (fnav ? 65 : 66)) return -1;
    Reader r{rtcm->frame_buf, 36};
    eph_t eph{};
    int prn = static_cast<int>(r.u(6));
    int week = static_cast<int>(r.u(12));
    eph.iode = static_cast<int>(r.u(10));
    eph.ura_index = static_cast<int>(r.u(8));
    eph.idot = r.s(14) * P2_43 * SC2RAD;
    double toc = r.u(14) * 60.0;
    eph.af2 = r.s(6) * P2_59;
    eph.af1 = r.s(21) * P2_46;
    eph.af0 = r.s(31) * P2_34;
    eph.crs = r.s(16) * P2_5;
    eph.delta_n = r.s(16) * P2_43 * SC2RAD;
    eph.M0 = r.s(32) * P2_31 * SC2RAD;
    eph.cuc = r.s(16) * P2_29;
    eph.e = r.u(32) * P2_33;
    eph.cus = r.s(16) * P2_29;
    double sqrtA = r.u(32) * P2_19;
    eph.toe_sow = r.u(14) * 60.0;
    eph.cic = r.s(16) * P2_29;
    eph.omega0 = r.s(32) * P2_31 * SC2RAD;
    eph.cis = r.s(16) * P2_29;
    eph.i0 = r.s(32) * P2_31 * SC2RAD;
    eph.crc = r.s(16) * P2_5;
    eph.omega = r.s(32) * P2_31 * SC2RAD;
    eph.omega_dot = r.s(24) * P2_43 * SC2RAD;
    eph.tgd[0] = r.s(10) * P2_32;
    int hs_a = 0, dvs_a = 0, hs_b = 0, dvs_b = 0, hs_1 = 0, dvs_1 = 0;
    if (fnav) {
        hs_a = static_cast<int>(r.u(2));
        dvs_a = static_cast<int>(r.u(1));
        eph.health = hs_a * 16 + dvs_a * 8;
        eph.code_flags = 258;
    } else {
        eph.tgd[1] = r.s(10) * P2_32;
        hs_b = static_cast<int>(r.u(2));
        dvs_b = static_cast<int>(r.u(1));
        hs_1 = static_cast<int>(r.u(2));
        dvs_1 = static_cast<int>(r.u(1));
        // Each signal's status has its own bits, clear of those F/NAV uses (3 to 5). With hs_b =
        // 1, dvs_b = 0, hs_1 = 1 and dvs_1 = 1 the result is 128 + 2 + 1 = 131.
        eph.health = hs_b * 128 + dvs_b * 64 + hs_1 * 2 + dvs_1;
        eph.code_flags = 517;
    }
    // Galileo sends one issue number for orbit and clock, so it fills both fields.
    eph.iodc = eph.iode;
    if (rtcm->describe) {
        if (fnav)
            desc_append(rtcm, " prn=%2d iode=%3d week=%d toe=%6.0f toc=%6.0f hs=%d dvs=%d", prn, eph.iode, week,
                        eph.toe_sow, toc, hs_a, dvs_a);
        else
            desc_append(rtcm, " prn=%2d iode=%3d week=%d toe=%6.0f toc=%6.0f hs=%d %d dvs=%d %d", prn, eph.iode,
                        week, eph.toe_sow, toc, hs_b, hs_1, dvs_b, dvs_1);
    }
    int sat = satno(SYS_GAL, prn);
    if (!sat) return -1;
    eph.sat = sat;
    // Galileo week 0 is GPS week 1024, so a sent 1300 becomes 2324 and the GPS time functions can
    // be used from here on.
    eph.week = week + 1024;
    eph.toe = gpst2time(eph.week, eph.toe_sow);
    eph.toc = gpst2time(eph.week, toc);
    near_epoch(rtcm, eph, false);
    eph.ttr = rtcm->time;
    eph.A = sqrtA * sqrtA;
    // F/NAV records lie MAXSAT_CODEC slots above the I/NAV ones. Neither message overwrites the
    // other, and the repeat check below compares a message with its own kind.
    int slot = fnav ? sat - 1 + MAXSAT_CODEC : sat - 1;
    if (!has_option(rtcm, "-EPHALL") && rtcm->nav.eph[slot].iode == eph.iode) return 0;
    return store_eph(rtcm, eph, slot, fnav ? 1 : 0);
}

}  // namespace

int decode_type1019(rtcm_t *rtcm)
{
    // 24 header bits and 488 message bits fill exactly 64 bytes.
    if (rtcm->frame_len < 64) return -1;
    Reader r{rtcm->frame_buf, 36};
    eph_t eph{};
    int prn = static_cast<int>(r.u(6));
    int week = static_cast<int>(r.u(10));
    eph.ura_index = static_cast<int>(r.u(4));
    eph.code_flags = static_cast<int>(r.u(2));
    eph.idot = r.s(14) * P2_43 * SC2RAD;
    eph.iode = static_cast<int>(r.u(8));
    double toc = r.u(16) * 16.0;
    eph.af2 = r.s(8) * P2_55;
    eph.af1 = r.s(16) * P2_43;
    eph.af0 = r.s(22) * P2_31;
    eph.iodc = static_cast<int>(r.u(10));
    eph.crs = r.s(16) * P2_5;
    eph.delta_n = r.s(16) * P2_43 * SC2RAD;
    eph.M0 = r.s(32) * P2_31 * SC2RAD;
    eph.cuc = r.s(16) * P2_29;
    eph.e = r.u(32) * P2_33;
    eph.cus = r.s(16) * P2_29;
    double sqrtA = r.u(32) * P2_19;
    eph.toe_sow = r.u(16) * 16.0;
    eph.cic = r.s(16) * P2_29;
    eph.omega0 = r.s(32) * P2_31 * SC2RAD;
    eph.cis = r.s(16) * P2_29;
    eph.i0 = r.s(32) * P2_31 * SC2RAD;
    eph.crc = r.s(16) * P2_5;
    eph.omega = r.s(32) * P2_31 * SC2RAD;
    eph.omega_dot = r.s(24) * P2_43 * SC2RAD;
    eph.tgd[0] = r.s(8) * P2_31;
    eph.health = static_cast<int>(r.u(6));
    eph.l2p_flag = static_cast<int>(r.u(1));
    eph.fit = r.u(1) ? 0.0 : 4.0;
    int sys = SYS_GPS;
    // Numbers from 40 up carry SBAS satellites in this message: 40 stands for PRN 120 and the
    // highest, 63, for 143. The change must come before satno.
    if (prn >= 40) {
        sys = SYS_SBS;
        prn += 80;
    }
    if (rtcm->describe)
        desc_append(rtcm, " prn=%2d iode=%3d iodc=%3d week=%d toe=%6.0f toc=%6.0f svh=%02X", prn, eph.iode,
                    eph.iodc, week, eph.toe_sow, toc, eph.health);
    int sat = satno(sys, prn);
    if (!sat) return -1;
    eph.sat = sat;
    // Ten bits of week repeat every 1024 weeks, so the full week is needed before toe and toc can
    // be built.
    eph.week = adjgpsweek(week);
    eph.toe = gpst2time(eph.week, eph.toe_sow);
    eph.toc = gpst2time(eph.week, toc);
    near_epoch(rtcm, eph, false);
    eph.ttr = rtcm->time;
    eph.A = sqrtA * sqrtA;
    if (!has_option(rtcm, "-EPHALL") && rtcm->nav.eph[sat - 1].iode == eph.iode) return 0;
    return store_eph(rtcm, eph, sat - 1, 0);
}

int decode_type1042(rtcm_t *rtcm) { return decode_bds(rtcm); }
int decode_type63(rtcm_t *rtcm) { return decode_bds(rtcm); }
int decode_type1045(rtcm_t *rtcm) { return decode_gal(rtcm, true); }
int decode_type1046(rtcm_t *rtcm) { return decode_gal(rtcm, false); }

int decode_type1041(rtcm_t *rtcm)
{
    // Fields are picked by absolute bit position because just a few are wanted, for the
    // description; no ephemeris is stored.
    if (rtcm->frame_len < 64) return -1;
    const uint8_t *b = rtcm->frame_buf;
    int prn = static_cast<int>(getbitu(b, 36, 6));
    int week = static_cast<int>(getbitu(b, 42, 10));
    double toc = getbitu(b, 102, 16) * 16.0;
    int iode = static_cast<int>(getbitu(b, 148, 8));
    int svh = static_cast<int>(getbitu(b, 166, 2));
    double toe = getbitu(b, 304, 16) * 16.0;
    if (rtcm->describe)
        desc_append(rtcm, " prn=%2d iode=%3d week=%d toe=%6.0f toc=%6.0f svh=%02X", prn, iode, week, toe, toc, svh);
    return satno(SYS_IRN, prn) ? 0 : -1;  // NavIC has no satellite numbers
}

int decode_type1044(rtcm_t *rtcm)
{
    if (rtcm->frame_len < 64) return -1;
    const uint8_t *b = rtcm->frame_buf;
    // The four bits count from 192, so a sent 1 is PRN 193.
    int prn = static_cast<int>(getbitu(b, 36, 4)) + 192;
    double toc = getbitu(b, 40, 16) * 16.0;
    int iode = static_cast<int>(getbitu(b, 102, 8));
    double toe = getbitu(b, 270, 16) * 16.0;
    int week = static_cast<int>(getbitu(b, 470, 10));
    int svh = static_cast<int>(getbitu(b, 484, 6));
    int iodc = static_cast<int>(getbitu(b, 498, 10));
    if (rtcm->describe)
        desc_append(rtcm, " prn=%3d iode=%3d iodc=%3d week=%d toe=%6.0f toc=%6.0f svh=%02X", prn, iode, iodc, week,
                    toe, toc, svh);
    return satno(SYS_QZS, prn) ? 0 : -1;  // QZSS has no satellite numbers
}

// ---------------------------------------------------------------- GLONASS

gtime_t adjday_glot(rtcm_t *rtcm, double tod)
{
    if (rtcm->time.time == 0) rtcm->time = now_gpst();
    int week;
    // GLONASS time of day is UTC plus three hours, so the epoch is moved to that scale first. The
    // week and seconds here are plain day arithmetic on it, not true GPS time.
    double tow = time2gpst(timeadd(gpst2utc(rtcm->time), 10800.0), &week);
    double tod_p = std::fmod(tow, 86400.0);
    tow -= tod_p;
    // Picks the day that puts tod within twelve hours of the epoch. At tod_p = 86390 a tod of 5
    // becomes 86405, just after midnight; at tod_p = 10 a tod of 86395 becomes -5, the day before.
    if (tod < tod_p - 43200.0)
        tod += 86400.0;
    else if (tod > tod_p + 43200.0)
        tod -= 86400.0;
    // The result becomes the stream's epoch, so each call moves the reference that the next one is
    // resolved against.
    rtcm->time = utc2gpst(timeadd(gpst2time(week, tow + tod), -10800.0));
    return rtcm->time;
}

int decode_type1020(rtcm_t *rtcm)
{
    if (rtcm->frame_len < 48) return -1;
    Reader r{rtcm->frame_buf, 36};
    geph_t geph{};
    int prn = static_cast<int>(r.u(6));
    // Channels are sent with 7 added; fcn_glo adds it again when it answers from this record.
    int fcn = static_cast<int>(r.u(5)) - 7;
    r.skip(4);  // almanac health, its availability, P1
    double tk_h = r.u(5), tk_m = r.u(6), tk_s = r.u(1) * 30.0;
    int bn = static_cast<int>(r.u(1));
    r.skip(1);  // P2
    int tb = static_cast<int>(r.u(7));
    // GLONASS sends a state vector in kilometres, stored here in metres. These fields are
    // sign-magnitude, so they need g().
    geph.vel[0] = r.g(24) * P2_20 * 1e3;
    geph.pos[0] = r.g(27) * P2_11 * 1e3;
    geph.acc[0] = r.g(5) * P2_30 * 1e3;
    geph.vel[1] = r.g(24) * P2_20 * 1e3;
    geph.pos[1] = r.g(27) * P2_11 * 1e3;
    geph.acc[1] = r.g(5) * P2_30 * 1e3;
    geph.vel[2] = r.g(24) * P2_20 * 1e3;
    geph.pos[2] = r.g(27) * P2_11 * 1e3;
    geph.acc[2] = r.g(5) * P2_30 * 1e3;
    r.skip(1);  // P3
    geph.gamn = r.g(11) * P2_40;
    r.skip(3);  // P, ln
    geph.taun = r.g(22) * P2_30;
    geph.dtaun = r.g(5) * P2_30;
    geph.age = static_cast<int>(r.u(5));
    int sat = satno(SYS_GLO, prn);
    if (!sat) return -1;
    if (rtcm->describe)
        desc_append(rtcm, " prn=%2d tk=%02.0f:%02.0f:%02.0f frq=%2d bn=%d tb=%d", prn, tk_h, tk_m, tk_s, fcn, bn, tb);
    geph.sat = sat;
    geph.health = bn;
    // The message has no issue number, so the index of the 15-minute reference time takes its
    // place.
    geph.iode = tb;
    geph.channel = fcn;
    geph.ura_index = 0;

    // the frame carries only times of day: the day is that of the epoch it
    // came with, else of the clock (a recorded stream's day is not today's)
    if (rtcm->time.time == 0) rtcm->time = now_gpst();
    int week;
    // The days are resolved in UTC here, so the three hours come off tk and tb instead, which can
    // make them negative before the day is chosen.
    double tow = time2gpst(gpst2utc(rtcm->time), &week);
    double tod = std::fmod(tow, 86400.0);
    tow -= tod;
    double tof = tk_h * 3600.0 + tk_m * 60.0 + tk_s - 10800.0;
    if (tof < tod - 43200.0)
        tof += 86400.0;
    else if (tof > tod + 43200.0)
        tof -= 86400.0;
    geph.tof = utc2gpst(gpst2time(week, tow + tof));
    // With tb = 1, toe is 900 - 10800 = -9900 s. At tod = 75000 that is more than half a day back,
    // so a day is added: 76500 s, or 21:15 UTC, which is 00:15 in GLONASS time.
    double toe = tb * 900.0 - 10800.0;
    if (toe < tod - 43200.0)
        toe += 86400.0;
    else if (toe > tod + 43200.0)
        toe -= 86400.0;
    geph.toe = utc2gpst(gpst2time(week, tow + toe));

    // GLONASS records are indexed by prn, not by sat as in nav.eph; satno has already turned away
    // numbers it doesn't know.
    const geph_t &old = rtcm->nav.geph[prn - 1];
    // A change of health with the same toe is stored, so a satellite turning unhealthy between
    // reference times isn't taken for a repeat.
    if (!has_option(rtcm, "-EPHALL") && std::fabs(timediff(geph.toe, old.toe)) < 1.0 && geph.health == old.health)
        return 0;
    rtcm->nav.geph[prn - 1] = geph;
    rtcm->eph_sat = sat;
    rtcm->eph_fnav = 0;
    return 2;
}
