// RTCM 3 broadcast-ephemeris encoders: one record of the codec state's
// ephemeris stores, named by eph_sat, written from bit 24 of the frame buffer.
#include <cmath>
#include <cstdint>

#include "Codecs/Rtcm.h"
#include "Config/Utils/BitFields.h"

using namespace felmar;
using namespace rtcm3_detail;

namespace {

// Field writer: values are rounded to the nearest unit and written as their
// low bits, so a value outside its field never spills into the next one.
struct Writer {
    uint8_t *b;
    // Next bit to write; each field moves it on, so after the last one it is the message end
    // counted from the start of the buffer.
    int i;
    // Halves go up rather than away from zero: 2.5 gives 3, -2.5 gives -2.
    static int64_t round(double x) { return static_cast<int64_t>(std::floor(x + 0.5)); }
    Writer &bits(int n, int64_t v)
    {
        // Masking keeps negatives in two's complement, so -3 in 10 bits is stored as 1021. The
        // test for 64 avoids a full-width shift, which is undefined in C++.
        uint64_t m = n >= 64 ? ~0ull : ((1ull << n) - 1);
        uint64_t w = static_cast<uint64_t>(v) & m;
        for (int k = n; k > 0; k -= 32) {
            int len = k > 32 ? 32 : k;
            setbitu(b, i, len, static_cast<uint32_t>(w >> (k - len)));
            i += len;
        }
        return *this;
    }
    Writer &u(int n, int64_t v) { return bits(n, v); }
    // scaled: x / 2^-e
    Writer &f(int n, double x, int e) { return bits(n, round(std::ldexp(x, e))); }
    // semicircles / 2^-e
    Writer &sc(int n, double rad, int e) { return f(n, rad / SC2RAD, e); }
    // sign-magnitude of the rounded signed value
    Writer &sm(int n, double x, int e)
    {
        // Rounding comes before the sign test, so -0.2 units becomes zero with a clear sign bit,
        // not a negative zero.
        int64_t v = round(std::ldexp(x, e));
        bits(1, v < 0 ? 1 : 0);
        return bits(n - 1, v < 0 ? -v : v);
    }
};

// The store record for the ephemeris satellite when it belongs to the system
// and holds that satellite; nullptr otherwise.
const eph_t *select_eph(const rtcm_t *rtcm, int sys, bool fnav, int *prn)
{
    int sat = rtcm->eph_sat;
    if (satsys(sat, prn) != sys || !rtcm->nav.eph) return nullptr;
    // The store has two halves: F/NAV records sit MAXSAT_CODEC slots after the ordinary ones, so
    // both kinds can be held for one satellite.
    int slot = fnav ? sat - 1 + MAXSAT_CODEC : sat - 1;
    if (slot >= rtcm->nav.n) return nullptr;
    const eph_t *eph = &rtcm->nav.eph[slot];
    return eph->sat == sat ? eph : nullptr;
}

int encode_type1019(rtcm_t *rtcm)
{
    int prn;
    const eph_t *e = select_eph(rtcm, SYS_GPS, false, &prn);
    if (!e) return 0;
    int week;
    double toc = time2gpst(e->toc, &week);
    Writer w{rtcm->frame_buf, 24};
    // The order of the chained calls is the bit layout of the message. The week keeps its low 10
    // bits: 2300 is sent as 252.
    w.u(12, 1019).u(6, prn).u(10, e->week % 1024).u(4, e->ura_index).u(2, e->code_flags);
    w.sc(14, e->idot, 43).u(8, e->iode).u(16, Writer::round(toc / 16.0));
    w.f(8, e->af2, 55).f(16, e->af1, 43).f(22, e->af0, 31).u(10, e->iodc);
    w.f(16, e->crs, 5).sc(16, e->delta_n, 43).sc(32, e->M0, 31).f(16, e->cuc, 29);
    w.f(32, e->e, 33).f(16, e->cus, 29).f(32, std::sqrt(e->A), 19).u(16, Writer::round(e->toe_sow / 16.0));
    w.f(16, e->cic, 29).sc(32, e->omega0, 31).f(16, e->cis, 29).sc(32, e->i0, 31);
    w.f(16, e->crc, 5).sc(32, e->omega, 31).sc(24, e->omega_dot, 43).f(8, e->tgd[0], 31);
    // The last flag is inverted: a positive fit writes 0, otherwise 1.
    w.u(6, e->health).u(1, e->l2p_flag).u(1, e->fit > 0.0 ? 0 : 1);
    rtcm->frame_bits = w.i;
    return 1;
}

int encode_bds(rtcm_t *rtcm, int type)
{
    int prn;
    const eph_t *e = select_eph(rtcm, SYS_BDS, false, &prn);
    if (!e) return 0;
    int week;
    // The stored toc is in GPS time, 14 s ahead of BDS time, so it is converted before its seconds
    // of week are taken.
    double toc = time2bdt(gpst2bdt(e->toc), &week);
    Writer w{rtcm->frame_buf, 24};
    w.u(12, type).u(6, prn).u(13, e->week % 8192).u(4, e->ura_index).sc(14, e->idot, 43);
    w.u(5, e->iode).u(17, Writer::round(toc / 8.0)).f(11, e->af2, 66).f(22, e->af1, 50).f(24, e->af0, 33);
    w.u(5, e->iodc).f(18, e->crs, 6).sc(16, e->delta_n, 43).sc(32, e->M0, 31).f(18, e->cuc, 31);
    w.f(32, e->e, 33).f(18, e->cus, 31).f(32, std::sqrt(e->A), 19).u(17, Writer::round(e->toe_sow / 8.0));
    w.f(18, e->cic, 31).sc(32, e->omega0, 31).f(18, e->cis, 31).sc(32, e->i0, 31);
    w.f(18, e->crc, 6).sc(32, e->omega, 31).sc(24, e->omega_dot, 43);
    // Group delays go out in steps of 0.1 ns: 5.2e-9 s becomes 52.
    w.u(10, Writer::round(e->tgd[0] / 1e-10)).u(10, Writer::round(e->tgd[1] / 1e-10)).u(1, e->health);
    rtcm->frame_bits = w.i;
    return 1;
}

int encode_gal(rtcm_t *rtcm, int type)
{
    // Selects both the half of the store that is read and the layout of the closing status bits.
    const bool fnav = type == 1045;
    int prn;
    const eph_t *e = select_eph(rtcm, SYS_GAL, fnav, &prn);
    if (!e) return 0;
    int week;
    double toc = time2gpst(e->toc, &week);
    Writer w{rtcm->frame_buf, 24};
    // Galileo weeks start 1024 after GPS weeks, so 2300 is sent as 1276. Adding 4096 before the
    // second remainder keeps the result positive for weeks below 1024.
    w.u(12, type).u(6, prn).u(12, ((e->week - 1024) % 4096 + 4096) % 4096).u(10, e->iode).u(8, e->ura_index);
    w.sc(14, e->idot, 43).u(14, Writer::round(toc / 60.0)).f(6, e->af2, 59).f(21, e->af1, 46).f(31, e->af0, 34);
    w.f(16, e->crs, 5).sc(16, e->delta_n, 43).sc(32, e->M0, 31).f(16, e->cuc, 29);
    w.f(32, e->e, 33).f(16, e->cus, 29).f(32, std::sqrt(e->A), 19).u(14, Writer::round(e->toe_sow / 60.0));
    w.f(16, e->cic, 29).sc(32, e->omega0, 31).f(16, e->cis, 29).sc(32, e->i0, 31);
    w.f(16, e->crc, 5).sc(32, e->omega, 31).sc(24, e->omega_dot, 43).f(10, e->tgd[0], 32);
    const int h = e->health;
    if (fnav) {
        // F/NAV status sits in bits 3 to 5 of the health word: h = 24 writes 1, then 1. Seven zero
        // bits follow.
        w.u(2, (h >> 4) & 3).u(1, (h >> 3) & 1).u(7, 0);
    } else {
        w.f(10, e->tgd[1], 32).u(2, (h >> 7) & 3).u(1, (h >> 6) & 1).u(2, (h >> 1) & 3).u(1, h & 1);
    }
    rtcm->frame_bits = w.i;
    return 1;
}

int encode_type1020(rtcm_t *rtcm)
{
    int prn;
    int sat = rtcm->eph_sat;
    // GLONASS records are indexed by slot number, so prn is checked against ng before the array is
    // read.
    if (satsys(sat, &prn) != SYS_GLO || !rtcm->nav.geph || prn > rtcm->nav.ng) return 0;
    const geph_t *g = &rtcm->nav.geph[prn - 1];
    if (g->sat != sat) return 0;
    // Moscow time
    double tof[6], toe[6];
    time2epoch(timeadd(gpst2utc(g->tof), 10800.0), tof);
    time2epoch(timeadd(gpst2utc(g->toe), 10800.0), toe);
    const double y0[6] = {std::floor(tof[0] / 4.0) * 4.0, 1, 1, 0, 0, 0};
    // Day number within the four-year block, with 1 January of its first year as day 1: 5 March
    // 2023 counts from 2020 and gives 1160.
    const double nt = std::floor(timediff(epoch2time(tof), epoch2time(y0)) / 86400.0 + 1.0);
    Writer w{rtcm->frame_buf, 24};
    w.u(12, 1020).u(6, prn).u(5, g->channel + 7).u(4, 0);
    w.u(5, static_cast<int>(tof[3])).u(6, static_cast<int>(tof[4])).u(1, Writer::round(tof[5] / 30.0) & 1);
    // The reference time of day is sent in 15-minute units: 01:15 Moscow time is 4500 s, hence 5.
    w.u(1, g->health).u(1, 0).u(7, Writer::round((3600.0 * toe[3] + 60.0 * toe[4] + toe[5]) / 900.0));
    // Each axis is written as velocity, position, acceleration before the next axis starts; the
    // division turns metres into kilometres.
    for (int k = 0; k < 3; k++)
        w.sm(24, g->vel[k] / 1e3, 20).sm(27, g->pos[k] / 1e3, 11).sm(5, g->acc[k] / 1e3, 30);
    w.u(1, 0).sm(11, g->gamn, 40).u(3, 0).sm(22, g->taun, 30).sm(5, g->dtaun, 30).u(5, g->age);
    w.u(1, 0).u(4, 0).u(11, static_cast<int64_t>(nt)).u(2, 0).u(1, 0).u(11, 0).u(32, 0).u(5, 0).u(22, 0).u(1, 0);
    // These bits bring the message to 360, so frame_bits ends at 384, a whole byte.
    w.u(7, 0);
    rtcm->frame_bits = w.i;
    return 1;
}

}  // namespace

// Returns 1 once frame_bits is set. Each encoder returns 0 before writing a bit when the satellite
// has no matching record, so the buffer is then unchanged.
int encode_eph(rtcm_t *rtcm, int type)
{
    switch (type) {
    case 1019: return encode_type1019(rtcm);
    case 1020: return encode_type1020(rtcm);
    case 63:
    case 1042: return encode_bds(rtcm, type);
    case 1045:
    case 1046: return encode_gal(rtcm, type);
    default: return 0;  // 1041, 1044: NavIC and QZSS have no satellite numbers here
    }
}
