// Message builders for fixtures, from the public RTCM 3 field tables.
#pragma once

#include <cmath>
#include <vector>

#include "rtcm_fixture_support.h"

namespace msgs {

using fixture::BitWriter;
using namespace felmar;

constexpr double C = 299792458.0;
constexpr double F1 = 1.57542e9;
constexpr double F2 = 1.2276e9;
// Pi cut to 13 decimals, as the GPS interface definition fixes it for semicircle angles; M_PI
// would differ in the last digits.
constexpr double PI_SC = 3.1415926535898;

inline double p2(int e) { return std::ldexp(1.0, e); }

// Members hold raw field values, not metres or cycles; msg1004 writes them without scaling.
struct GpsSat {
    int prn, code1;
    uint32_t pr1;
    int ppr1, lock1, amb, cnr1;
    int code2, pr21, ppr2, lock2, cnr2;
};

// The header takes 64 bits and a satellite 125, or 74 when dual is false, which selects 1002 and
// ignores the second-signal members. Two dual satellites make 314 bits. The count field has 5
// bits, so at most 31 satellites fit.
inline BitWriter msg1004(int staid, uint32_t tow_ms, int sync, const std::vector<GpsSat> &sats, bool dual = true)
{
    BitWriter w;
    w.u(12, dual ? 1004 : 1002).u(12, staid).u(30, tow_ms).u(1, sync).u(5, sats.size()).u(1, 0).u(3, 0);
    for (const auto &s : sats) {
        w.u(6, s.prn).u(1, s.code1).u(24, s.pr1).s(20, s.ppr1).u(7, s.lock1).u(8, s.amb).u(8, s.cnr1);
        if (dual) w.u(2, s.code2).s(14, s.pr21).s(20, s.ppr2).u(7, s.lock2).u(8, s.cnr2);
    }
    return w;
}

struct GloSat {
    int slot, code1, fcn;
    uint32_t pr1;
    int ppr1, lock1, amb, cnr1;
    int code2, pr21, ppr2, lock2, cnr2;
};

inline BitWriter msg1012(int staid, uint32_t tod_ms, int sync, const std::vector<GloSat> &sats)
{
    BitWriter w;
    w.u(12, 1012).u(12, staid).u(27, tod_ms).u(1, sync).u(5, sats.size()).u(1, 0).u(3, 0);
    for (const auto &s : sats) {
        // Unlike 1004, the range has 25 bits and the ambiguity 7. fcn is written unsigned with no
        // offset added, so callers pass it already in the field's coding.
        w.u(6, s.slot).u(1, s.code1).u(5, s.fcn).u(25, s.pr1).s(20, s.ppr1).u(7, s.lock1).u(7, s.amb).u(8, s.cnr1);
        w.u(2, s.code2).s(14, s.pr21).s(20, s.ppr2).u(7, s.lock2).u(8, s.cnr2);
    }
    return w;
}

inline uint8_t code(const char *t) { return obs2code(t); }

inline double tow_of(gtime_t t, int *week = nullptr)
{
    // time2gpst gets a local to write to, so callers that don't need the week can leave the
    // pointer null.
    int w;
    double s = time2gpst(t, &w);
    if (week) *week = w;
    return s;
}


// Raw field values that fit together. toc and toe count 16 s steps, so 18450 is 295200 s, or 10:00
// on the fourth day of the week, the hour of Codec's default clock. iode equals the low byte of
// iodc (333 & 0xFF = 77); change them together.
struct Gps1019 {
    int prn = 5, week = 257, ura = 2, code = 1, idot = 100, iode = 77, toc = 18450, af2 = -3, af1 = -1234,
        af0 = 123456, iodc = 333, crs = -300, deln = 10000, M0 = -123456789, cuc = -500;
    uint32_t e = 12345678;
    int cus = 600;
    // Unsigned because the value exceeds the largest 32-bit int; the field uses all 32 bits.
    uint32_t sqrtA = 2701970227u;
    int toe = 18450, cic = -7, OMG0 = 987654321, cis = 8, i0 = 654321987, crc = 900, omg = -111111111,
        OMGd = -22222, tgd = -5, svh = 0, l2p = 1, fit = 0;
};

inline BitWriter msg1019(const Gps1019 &g)
{
    BitWriter w;
    w.u(12, 1019).u(6, g.prn).u(10, g.week).u(4, g.ura).u(2, g.code).s(14, g.idot).u(8, g.iode).u(16, g.toc);
    w.s(8, g.af2).s(16, g.af1).s(22, g.af0).u(10, g.iodc).s(16, g.crs).s(16, g.deln).s(32, g.M0).s(16, g.cuc);
    w.u(32, g.e).s(16, g.cus).u(32, g.sqrtA).u(16, g.toe).s(16, g.cic).s(32, g.OMG0).s(16, g.cis).s(32, g.i0);
    w.s(16, g.crc).s(32, g.omg).s(24, g.OMGd).s(8, g.tgd).u(6, g.svh).u(1, g.l2p).u(1, g.fit);
    return w;
}

// Same epoch as Gps1019 in this message's units: 36900 steps of 8 s are again 295200 s, and the
// BeiDou week is 1356 behind the full GPS week (2305 - 1356 = 949).
struct Bds1042 {
    int prn = 11, week = 949, ura = 1, idot = -50, aode = 7, toc = 36900, a2 = 3, a1 = -4000, a0 = 70000, aodc = 9,
        crs = 1000, deln = 2000, M0 = 1000000, cuc = -3000;
    uint32_t e = 5000000;
    int cus = 3000;
    uint32_t sqrtA = 3400000000u;
    int toe = 36900, cic = 11, OMG0 = -5000000, cis = -12, i0 = 300000000, crc = -600, omg = 777, OMGd = -9000,
        tgd1 = 120, tgd2 = -30, svh = 1;
};

// type changes only the message number, so the same layout can be sent under another one.
inline BitWriter msg1042(const Bds1042 &g, int type = 1042)
{
    BitWriter w;
    w.u(12, type).u(6, g.prn).u(13, g.week).u(4, g.ura).s(14, g.idot).u(5, g.aode).u(17, g.toc);
    w.s(11, g.a2).s(22, g.a1).s(24, g.a0).u(5, g.aodc).s(18, g.crs).s(16, g.deln).s(32, g.M0).s(18, g.cuc);
    w.u(32, g.e).s(18, g.cus).u(32, g.sqrtA).u(17, g.toe).s(18, g.cic).s(32, g.OMG0).s(18, g.cis).s(32, g.i0);
    // The fields end at bit 511; the seven zeros bring the payload to 518 bits, hence 65 bytes
    // instead of 64.
    w.s(18, g.crc).s(32, g.omg).s(24, g.OMGd).s(10, g.tgd1).s(10, g.tgd2).u(1, g.svh).u(7, 0);
    return w;
}

// Serves both 1045 and 1046. Times count minutes: 4920 * 60 = 295200 s, the epoch of the other
// ephemerides.
struct Gal104x {
    int prn = 12, week = 1281, iodnav = 100, sisa = 107, idot = 40, toc = 4920, af2 = 1, af1 = -70, af0 = 900000,
        crs = 5, deln = 6, M0 = 7, cuc = 8;
    uint32_t e = 9;
    int cus = 10;
    uint32_t sqrtA = 2852000000u;
    int toe = 4920, cic = 11, OMG0 = 12, cis = 13, i0 = 14, crc = 15, omg = 16, OMGd = 17, bgd_a = -20,
        bgd_b = 25;
    int hs_a = 2, dvs_a = 1, hs_b = 1, dvs_b = 1, hs_1 = 3, dvs_1 = 0;
};

inline BitWriter msg104x(const Gal104x &g, bool fnav)
{
    BitWriter w;
    w.u(12, fnav ? 1045 : 1046).u(6, g.prn).u(12, g.week).u(10, g.iodnav).u(8, g.sisa).s(14, g.idot).u(14, g.toc);
    w.s(6, g.af2).s(21, g.af1).s(31, g.af0).s(16, g.crs).s(16, g.deln).s(32, g.M0).s(16, g.cuc).u(32, g.e);
    w.s(16, g.cus).u(32, g.sqrtA).u(14, g.toe).s(16, g.cic).s(32, g.OMG0).s(16, g.cis).s(32, g.i0).s(16, g.crc);
    w.s(32, g.omg).s(24, g.OMGd).s(10, g.bgd_a);
    // The signal health members differ by form: F/NAV reads the _a pair, I/NAV the _b and _1 pairs
    // plus bgd_b. The closing zeros fill whole bytes, 62 for 1045 and 63 for 1046.
    if (fnav)
        w.u(2, g.hs_a).u(1, g.dvs_a).u(7, 0);
    else
        w.s(10, g.bgd_b).u(2, g.hs_b).u(1, g.dvs_b).u(2, g.hs_1).u(1, g.dvs_1).u(2, 0);
    return w;
}


// 1020 with fixed orbit values
inline BitWriter msg1020(int slot, int fcn7, int tk_h, int tk_m, int bn, int tb)
{
    BitWriter w;
    w.u(12, 1020).u(6, slot).u(5, fcn7).u(1, 0).u(1, 0).u(2, 0).u(5, tk_h).u(6, tk_m).u(1, 0).u(1, bn).u(1, 0);
    w.u(7, tb);
    // Each line is one axis as velocity, position, acceleration. GLONASS codes signed fields as
    // sign and magnitude, so s() would give wrong negative values here. Positions count 2^-11 km:
    // 12000000 is 5859.375 km.
    w.sm(24, -100000).sm(27, 12000000).sm(5, 3);
    w.sm(24, 200000).sm(27, -8000000).sm(5, -2);
    w.sm(24, -300).sm(27, 5000000).sm(5, 0);
    w.u(1, 0).sm(11, -5).u(2, 0).u(1, 0).sm(22, -300000).sm(5, 7).u(5, 3);
    // Brings the message to its full 360 bits, 45 bytes.
    w.zeros(97);
    return w;
}

// MSM1-7 of any system: kind = type % 10. Per-satellite and per-cell values
// are given in field units; cells are the set bits of the mask in order.
struct Msm {
    int type = 1074, staid = 1;
    uint32_t epoch = 0;  // time of week in ms, or for GLONASS day of week << 27 | time of day in ms
    int sync = 0, iods = 0;
    std::vector<int> sats, sigs;  // ids in ascending order
    // If given, it needs nsat * nsig entries of 0 or 1, since msm() indexes it without a bounds
    // check and sums the entries as the cell count.
    std::vector<int> mask;        // nsat * nsig, satellite-major; empty = all set
    std::vector<int> ms, ext, mod, rate;
    // Indexed by set cell, not by mask position: with two satellites, two signals and mask {1, 0,
    // 1, 1}, pr[1] belongs to the second satellite's first signal.
    std::vector<int64_t> pr, cp, rrf;
    std::vector<int> lock, half, cnr;
};

inline BitWriter msm(const Msm &m)
{
    int kind = m.type % 10;
    bool ext = kind == 5 || kind == 7, hires = kind >= 6;
    BitWriter w;
    w.u(12, m.type).u(12, m.staid).u(30, m.epoch).u(1, m.sync).u(3, m.iods).u(7, 0).u(2, 0).u(2, 0).u(1, 0).u(3, 0);
    // Mask bits go out by ascending id while the satellite data below follows vector order, so
    // unsorted ids would attach values to the wrong satellite. Ids must also be distinct and
    // within 1-64, because the cell count comes from the vector sizes.
    for (int id = 1; id <= 64; id++) {
        bool on = false;
        for (int s : m.sats) on = on || s == id;
        w.u(1, on);
    }
    for (int id = 1; id <= 32; id++) {
        bool on = false;
        for (int s : m.sigs) on = on || s == id;
        w.u(1, on);
    }
    size_t cells = m.sats.size() * m.sigs.size();
    int ncell = 0;
    for (size_t k = 0; k < cells; k++) {
        int bit = m.mask.empty() ? 1 : m.mask[k];
        w.u(1, bit);
        ncell += bit;
    }
    // Kinds 1 to 3 end after the header and masks.
    if (kind < 4) return w;
    // Vectors may be shorter than the satellite or cell count; missing entries take the default,
    // so a test sets only what it checks.
    auto at = [](const std::vector<int> &v, size_t i, int def) { return i < v.size() ? v[i] : def; };
    auto at64 = [](const std::vector<int64_t> &v, size_t i, int64_t def) { return i < v.size() ? v[i] : def; };
    size_t ns = m.sats.size();
    // The default of 70 light milliseconds is about 20985 km, a plausible satellite range.
    for (size_t j = 0; j < ns; j++) w.u(8, at(m.ms, j, 70));
    if (ext)
        for (size_t j = 0; j < ns; j++) w.u(4, at(m.ext, j, 0));
    for (size_t j = 0; j < ns; j++) w.u(10, at(m.mod, j, 0));
    if (ext)
        for (size_t j = 0; j < ns; j++) w.s(14, at(m.rate, j, 0));
    size_t nc = static_cast<size_t>(ncell);
    // Each field is written for all cells before the next field starts, so these loops can't be
    // merged into one per cell. A cell takes 48 bits in MSM4 and 80 in MSM7; an MSM4 with one
    // satellite and one signal has 236 bits, sent as 30 bytes.
    for (size_t k = 0; k < nc; k++) w.s(hires ? 20 : 15, at64(m.pr, k, 0));
    for (size_t k = 0; k < nc; k++) w.s(hires ? 24 : 22, at64(m.cp, k, 0));
    for (size_t k = 0; k < nc; k++) w.u(hires ? 10 : 4, at(m.lock, k, 1));
    for (size_t k = 0; k < nc; k++) w.u(1, at(m.half, k, 0));
    // The default of 40 means 40 dB-Hz in the 6-bit field but only 2.5 in the 10-bit one, which
    // counts sixteenths.
    for (size_t k = 0; k < nc; k++) w.u(hires ? 10 : 6, at(m.cnr, k, 40));
    if (ext)
        for (size_t k = 0; k < nc; k++) w.s(15, at64(m.rrf, k, 0));
    return w;
}

}  // namespace msgs
