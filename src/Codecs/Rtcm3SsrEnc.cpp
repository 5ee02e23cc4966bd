// RTCM 3 SSR encoders: orbit, clock, orbit and clock, URA, high-rate clock,
// code and phase biases of one system from the flagged SSR records, in the
// RTCM framing (subtype 0) or the IGS framing of 4076 (subtype above 0).
#include <cmath>
#include <cstdint>

#include "Codecs/Rtcm.h"
#include "Config/Utils/BitFields.h"

using namespace felmar;

namespace {

// Packs one SSR message of one system from rtcm->ssr into rtcm->frame_buf, starting at bit 24
// behind the room for the frame header. encode_ssr_message maps a message number or IGS subtype to
// kind and system, the numbered wrappers fix the kind, and both end in encode_ssr. That collects
// the satellites with update set, uses bias_modes and block_bits to count the whole blocks that
// fit, then writes the header with write_head and the blocks behind it. The update flags are read
// but not cleared. Kind values double as offsets from the RTCM base number: GPS orbit is 1056 + 1
// = 1057.
enum Kind { ORBIT = 1, CLOCK = 2, CBIAS = 3, COMBINED = 4, URA = 5, HRCLOCK = 6, PBIAS = 7 };
// record entry of each kind (orbit and orbit-and-clock share the orbit entry)
constexpr int kind_entry[8] = {0, 0, 1, 4, 0, 3, 2, 5};

// The largest payload the three-byte frame header can announce.
constexpr int MAX_BODY_BITS = (3 + 1023) * 8;

// Halves go up, also for negative values: 2.5 gives 3 and -2.5 gives -2. The scaled value must fit
// an int.
int rounded(double x) { return static_cast<int>(std::floor(x + 0.5)); }

struct SysInfo {
    int sys;
    int np, ni, nj, offp;  // RTCM framing: id, IODE, IOD CRC bits, PRN offset
    int igs_offp;
    // Adding the kind gives the message number, for kinds 1 to 6 only; phase bias has its own
    // number in pbias.
    int base;    // RTCM message number of orbit - 1
    int pbias;   // RTCM phase-bias message number, 0: none
    int group;   // IGS subtype group (subtype / 20)
    // Indexed by the 5-bit mode number; unassigned modes, including the tail the initialisers
    // leave out, are nullptr.
    const char *modes[32];
};

// The order matters: encode_ssr_message takes entry group - 1 for an IGS subtype, so GPS must stay
// first and SBAS sixth.
const SysInfo systems[] = {
    {SYS_GPS, 6, 8, 0, 0, 0, 1056, 11, 1,
     {"1C", "1P", "1W", "1S", "1L", "2C", "2D", "2S", "2L", "2X", "2P", "2W", nullptr, nullptr, "5I", "5Q"}},
    {SYS_GLO, 5, 8, 0, 0, 0, 1062, 0, 2, {"1C", "1P", "2C", "2P", "4A", "4B", "6A", "6B", "3I", "3Q"}},
    {SYS_GAL, 6, 10, 0, 0, 0, 1239, 12, 3,
     {"1A", "1B", "1C", nullptr, nullptr, "5I", "5Q", nullptr, "7I", "7Q", nullptr, "8L", "8Q", nullptr, "6A",
      "6B", "6C"}},
    {SYS_QZS, 4, 8, 0, 192, 192, 1245, 13, 4,
     {"1C", "1S", "1L", "2S", "2L", nullptr, "5I", "5Q", nullptr, "6S", "6L", nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, "6E"}},
    {SYS_BDS, 6, 10, 24, 1, 0, 1257, 14, 5,
     {"2I", "2Q", nullptr, "6I", "6Q", nullptr, "7I", "7Q", nullptr, "1D", "1P", nullptr, "5D", "5P", nullptr,
      "1A", nullptr, nullptr, "6A"}},
    {SYS_SBS, 6, 9, 24, 120, 119, 1251, 0, 6, {"1C", "5I", "5Q"}},
};

const SysInfo *sys_info(int sys)
{
    for (const SysInfo &s : systems)
        if (s.sys == sys) return &s;
    return nullptr;
}

// Rounds up to the next interval in the table: 7 s gives code 3, which decode_head reads as 10 s.
// Anything above 7200 gives 15.
int udint_code(double udi)
{
    static const double limits[15] = {1, 2, 5, 10, 15, 30, 60, 120, 240, 300, 600, 900, 1800, 3600, 7200};
    for (int i = 0; i < 15; i++)
        if (udi <= limits[i]) return i;
    return 15;
}

// Bias modes of one record taken for a message: the table's codes with a
// nonzero bias, in ascending mode order.
int bias_modes(const SysInfo &si, const ssr_t &ssr, bool phase, int *modes)
{
    // modes must have room for 32 entries. A bias of exactly 0 counts as absent and is not sent;
    // the decoders likewise leave 0 for a signal they did not receive.
    int n = 0;
    for (int m = 0; m < 32; m++) {
        if (!si.modes[m]) continue;
        int code = obs2code(si.modes[m]);
        if (!code) continue;
        double v = phase ? ssr.phase_bias[code - 1] : ssr.code_bias[code - 1];
        if (v != 0.0) modes[n++] = m;
    }
    return n;
}

// Field widths and PRN offset of the chosen framing, resolved once so that sizing and writing use
// the same values.
struct Layout {
    int np, ni, nj, offp;
    bool igs;
};

// Must agree bit for bit with what encode_ssr writes for the kind, because the frame limit is
// enforced with this number alone. Two GPS code biases take 6 + 5 + 2 x 19 = 49 bits.
int block_bits(int kind, const Layout &l, int nbias)
{
    switch (kind) {
    case ORBIT: return l.np + l.ni + l.nj + 121;
    case CLOCK: return l.np + 70;
    case COMBINED: return l.np + l.ni + l.nj + 191;
    case URA: return l.np + 6;
    case HRCLOCK: return l.np + 22;
    case CBIAS: return l.np + 5 + nbias * 19;
    default: return l.np + 22 + nbias * (l.igs ? 32 : 49);
    }
}

// Returns the bit position behind the header. It depends on kind, framing and system but not on
// the values, so encode_ssr can call it once to measure and again with the final count.
int write_head(rtcm_t *rtcm, const SysInfo &si, int kind, int subtype, int nsat, int sync, double udi, int iod,
               int refd)
{
    uint8_t *b = rtcm->frame_buf;
    const bool igs = subtype > 0;
    const bool orbit = kind == ORBIT || kind == COMBINED;
    int i = 24;
    if (igs) {
        setbitu(b, i, 12, 4076);
        setbitu(b, i + 12, 3, 1);
        setbitu(b, i + 15, 8, static_cast<uint32_t>(subtype));
        i += 23;
    } else {
        setbitu(b, i, 12, static_cast<uint32_t>(kind == PBIAS ? si.pbias : si.base + kind));
        i += 12;
    }
    int week;
    if (!igs && si.sys == SYS_GLO) {
        double tow = time2gpst(timeadd(gpst2utc(rtcm->time), 10800.0), &week);
        // GLONASS time is UTC plus three hours. The remainder is taken after rounding, so 86399.6
        // becomes 0 and not 86400.
        setbitu(b, i, 17, static_cast<uint32_t>(rounded(tow) % 86400));
        i += 17;
    } else {
        double tow = time2gpst(rtcm->time, &week);
        // Rounding can reach the end of the week: 604799.6 turns into 604800, which is sent as 0.
        setbitu(b, i, 20, static_cast<uint32_t>(rounded(tow) % 604800));
        i += 20;
    }
    setbitu(b, i, 4, static_cast<uint32_t>(udint_code(udi)));
    setbitu(b, i + 4, 1, static_cast<uint32_t>(sync));
    i += 5;
    // The RTCM framing has the datum bit before the IOD, the IGS framing after the solution id.
    // decode_head expects the same two places.
    if (!igs && orbit) setbitu(b, i++, 1, static_cast<uint32_t>(refd));
    setbitu(b, i, 4, static_cast<uint32_t>(iod));
    setbitu(b, i + 4, 16, 0);  // provider
    setbitu(b, i + 20, 4, 0);  // solution
    i += 24;
    if (igs && orbit) setbitu(b, i++, 1, static_cast<uint32_t>(refd));
    if (kind == PBIAS) {
        setbitu(b, i, 2, 0);  // dispersive bias and MW consistency
        i += 2;
    }
    const int ns = !igs && si.sys == SYS_QZS ? 4 : 6;
    setbitu(b, i, ns, static_cast<uint32_t>(nsat));
    return i + ns;
}

}  // namespace

// Returns 0 before touching the buffer if the system, the kind or an RTCM phase-bias message is
// not available. Otherwise it returns 1, also when no satellite is flagged and the message has an
// empty block list.
int encode_ssr(rtcm_t *rtcm, int kind, int sys, int subtype, int sync)
{
    const SysInfo *si = sys_info(sys);
    if (!si || kind < 1 || kind > 7) return 0;
    const bool igs = subtype > 0;
    if (kind == PBIAS && !igs && !si->pbias) return 0;
    const Layout l = igs ? Layout{6, 8, 0, si->igs_offp, true} : Layout{si->np, si->ni, si->nj, si->offp, false};
    // Interval and IOD are read from the entry of this kind, since a record keeps them separately
    // for each correction.
    const int entry = kind_entry[kind];

    // satellites taken, with the header values of the last one
    int sats[MAXSAT_CODEC], nsat = 0, iod = 0, refd = 0;
    double udi = 0.0;
    for (int sat = 1; sat <= MAXSAT_CODEC; sat++) {
        int prn;
        if (satsys(sat, &prn) != sys || !rtcm->ssr[sat - 1].update) continue;
        const ssr_t &s = rtcm->ssr[sat - 1];
        sats[nsat++] = sat;
        // The header has room for one set of values only, so each satellite overwrites them and
        // the last one counts.
        udi = s.udi[entry];
        iod = s.iod[entry];
        refd = s.refd;
    }
    // keep whole satellite blocks inside the largest frame
    const int hbits = write_head(rtcm, *si, kind, subtype, 0, sync, udi, iod, refd);
    // The first write_head call supplies the starting size, which already includes the 24 frame
    // header bits, as does MAX_BODY_BITS.
    int bits = hbits, taken = 0;
    // The largest count that 4 or 6 bits can hold.
    const int ns_max = (!igs && sys == SYS_QZS) ? 15 : 63;
    for (; taken < nsat && taken < ns_max; taken++) {
        int modes[32];
        const ssr_t &s = rtcm->ssr[sats[taken] - 1];
        int nb = (kind == CBIAS || kind == PBIAS) ? bias_modes(*si, s, kind == PBIAS, modes) : 0;
        int add = block_bits(kind, l, nb);
        // Stops at the first block that does not fit. A combined BDS message has a 92-bit header
        // and 231-bit blocks, so 35 satellites end at bit 8177 and a 36th would pass 8208.
        if (bits + add > MAX_BODY_BITS) break;
        bits += add;
    }
    uint8_t *b = rtcm->frame_buf;
    // Rewrites the header in place, now with the number of satellites that really follow.
    int i = write_head(rtcm, *si, kind, subtype, taken, sync, udi, iod, refd);
    for (int k = 0; k < taken; k++) {
        int prn;
        satsys(sats[k], &prn);
        const ssr_t &s = rtcm->ssr[sats[k] - 1];
        setbitu(b, i, l.np, static_cast<uint32_t>(prn - l.offp));
        i += l.np;
        if (kind == ORBIT || kind == COMBINED) {
            setbitu(b, i, l.ni, static_cast<uint32_t>(s.iode));
            i += l.ni;
            // The IGS framing and some RTCM systems have no CRC field, so nothing may be written
            // for it.
            if (l.nj) setbitu(b, i, l.nj, static_cast<uint32_t>(s.iodcrc));
            i += l.nj;
            // Each divisor is the scale the decoder multiplies by: an orbit[0] of 1.2345 is sent
            // as 12345.
            setbits(b, i, 22, rounded(s.orbit[0] / 1e-4));
            setbits(b, i + 22, 20, rounded(s.orbit[1] / 4e-4));
            setbits(b, i + 42, 20, rounded(s.orbit[2] / 4e-4));
            setbits(b, i + 62, 21, rounded(s.orbit_rate[0] / 1e-6));
            setbits(b, i + 83, 19, rounded(s.orbit_rate[1] / 4e-6));
            setbits(b, i + 102, 19, rounded(s.orbit_rate[2] / 4e-6));
            i += 121;
        }
        if (kind == CLOCK || kind == COMBINED) {
            setbits(b, i, 22, rounded(s.clock[0] / 1e-4));
            setbits(b, i + 22, 21, rounded(s.clock[1] / 1e-6));
            setbits(b, i + 43, 27, rounded(s.clock[2] / 2e-8));
            i += 70;
        }
        if (kind == URA) {
            setbitu(b, i, 6, static_cast<uint32_t>(s.ura));
            i += 6;
        }
        if (kind == HRCLOCK) {
            setbits(b, i, 22, rounded(s.hr_clock / 1e-4));
            i += 22;
        }
        if (kind == CBIAS || kind == PBIAS) {
            int modes[32];
            // Scans the unchanged record again, so the list is the one that was counted when the
            // block was sized.
            int nb = bias_modes(*si, s, kind == PBIAS, modes);
            // Five bits are enough, as the fullest table names 14 signals.
            setbitu(b, i, 5, static_cast<uint32_t>(nb));
            i += 5;
            if (kind == PBIAS) {
                // Inverse of the scaling in decode_ssr7: 90 degrees are sent as 128, and a rate is
                // multiplied by 8192 / 180.
                setbitu(b, i, 9, static_cast<uint32_t>(rounded(s.yaw / 180.0 * 256.0)));
                setbits(b, i + 9, 8, rounded(s.yaw_rate / 180.0 * 8192.0));
                i += 17;
            }
            for (int m = 0; m < nb; m++) {
                const int code = obs2code(si->modes[modes[m]]);
                setbitu(b, i, 5, static_cast<uint32_t>(modes[m]));
                i += 5;
                if (kind == CBIAS) {
                    setbits(b, i, 14, rounded(s.code_bias[code - 1] / 0.01));
                    i += 14;
                    continue;
                }
                setbitu(b, i, 7, 0);  // integer, wide-lane integer indicators, discontinuity counter
                setbits(b, i + 7, 20, rounded(s.phase_bias[code - 1] / 1e-4));
                i += 27;
                // Only the RTCM framing carries the deviation; it is the difference between 49 and
                // 32 bits in block_bits.
                if (!igs) {
                    setbitu(b, i, 17, static_cast<uint32_t>(rounded(s.phase_bias_std[code - 1] / 1e-4)));
                    i += 17;
                }
            }
        }
    }
    // Counts from the start of the frame, so the 24 header bits are included.
    rtcm->frame_bits = i;
    return 1;
}

int encode_ssr1(rtcm_t *rtcm, int sys, int subtype, int sync) { return encode_ssr(rtcm, ORBIT, sys, subtype, sync); }
int encode_ssr2(rtcm_t *rtcm, int sys, int subtype, int sync) { return encode_ssr(rtcm, CLOCK, sys, subtype, sync); }
int encode_ssr3(rtcm_t *rtcm, int sys, int subtype, int sync) { return encode_ssr(rtcm, CBIAS, sys, subtype, sync); }
int encode_ssr4(rtcm_t *rtcm, int sys, int subtype, int sync)
{
    return encode_ssr(rtcm, COMBINED, sys, subtype, sync);
}
int encode_ssr5(rtcm_t *rtcm, int sys, int subtype, int sync) { return encode_ssr(rtcm, URA, sys, subtype, sync); }
int encode_ssr6(rtcm_t *rtcm, int sys, int subtype, int sync)
{
    return encode_ssr(rtcm, HRCLOCK, sys, subtype, sync);
}
int encode_ssr7(rtcm_t *rtcm, int sys, int subtype, int sync) { return encode_ssr(rtcm, PBIAS, sys, subtype, sync); }

int encode_ssr_message(rtcm_t *rtcm, int type, int subtype, int sync)
{
    if (type == 4076) {
        // IGS subtypes: group (GPS 1 ... SBAS 6) x 20 + content
        static const int content_kind[8] = {0, ORBIT, CLOCK, COMBINED, HRCLOCK, CBIAS, PBIAS, URA};
        // Subtype 47 is group 2, content 7: GLONASS URA. Subtype 161 falls into group 8 and is
        // refused with 0.
        const int group = subtype / 20, content = subtype % 20;
        if (group < 1 || group > 6 || content < 1 || content > 7) return 0;
        return encode_ssr(rtcm, content_kind[content], systems[group - 1].sys, subtype, sync);
    }
    for (const SysInfo &s : systems) {
        // The second test keeps type 0 from matching the systems that have no phase-bias number.
        if (type == s.pbias && s.pbias) return encode_ssr(rtcm, PBIAS, s.sys, 0, sync);
        // The lower bound is exclusive because the ranges touch: 1062 is the high-rate clock of
        // GPS and at the same time the base of GLONASS, whose orbit message is 1063.
        if (type > s.base && type <= s.base + 6) return encode_ssr(rtcm, type - s.base, s.sys, 0, sync);
    }
    return 0;
}
