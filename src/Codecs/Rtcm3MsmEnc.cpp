// RTCM 3 Multiple Signal Messages (MSM1-7) from the observation store.
//
// The codec state keeps, per satellite and slot, the whole-cycle offset taken
// off the phase-range (phase_memory, metres) and the time of its last reset
// (lock_start), from which the lock-time indicators are written; an encoding
// codec state is never fed to the decoder, whose legacy messages keep
// carrier-minus-code cycles in the same array.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Codecs/Rtcm.h"
#include "Config/Utils/BitFields.h"

namespace {

constexpr double CLIGHT = 299792458.0;
constexpr double RANGE_MS = CLIGHT * 0.001;
// Positive powers of two: metres divided by RANGE_MS and multiplied by these give field units.
constexpr double P2_24 = 16777216.0;
constexpr double P2_29 = 536870912.0;
constexpr double P2_31 = 2147483648.0;
// Just inside what the code field can hold: 15 bits at 2^-24 ms and 20 bits at 2^-29 ms both reach
// 2^-10 ms, or 292.77 m.
constexpr double MAX_FINE_PR = 292.7;
constexpr double MAX_FINE_CP = 1171.0;
constexpr double MAX_FINE_RATE = 1.6384;

int rounded(double x) { return static_cast<int>(std::floor(x + 0.5)); }

// The message number is this base plus the kind 1-7, so GPS MSM7 is 1077. Zero makes encode_msm
// give up before writing.
int msm_base(int sys) {
    switch (sys) {
        case SYS_GPS:
            return 1070;
        case SYS_GLO:
            return 1080;
        case SYS_GAL:
            return 1090;
        case SYS_SBS:
            return 1100;
        case SYS_QZS:
            return 1110;
        case SYS_BDS:
            return 1120;
        case SYS_IRN:
            return 1130;
        default:
            return 0;
    }
}

// MSM satellite id 1-64 of a satellite of the system, 0 when it has none
int msm_satid(int sys, int sat) {
    int prn;
    if (satsys(sat, &prn) != sys) return 0;
    if (sys == SYS_SBS) prn -= 119;
    // No satellite of these two systems gets an id, so their messages carry a header with empty
    // masks.
    if (sys == SYS_QZS || sys == SYS_IRN) return 0;
    return (prn >= 1 && prn <= 64) ? prn : 0;
}

// The 30-bit epoch field. GLONASS packs day of week and Moscow milliseconds of day: day 3 at 01:00
// is 3 * 2^27 + 3600000. The other systems send milliseconds of the week, BDS in its own time.
uint32_t epoch_field(int sys, gtime_t t) {
    int week;
    if (sys == SYS_GLO) {
        double tow = time2gpst(timeadd(gpst2utc(t), 10800.0), &week);
        double dow = std::floor(tow / 86400.0);
        double ms = std::floor(std::fmod(tow, 86400.0) * 1000.0 + 0.5);
        // 86399.9996 s rounds to 86400000 ms, which must become 0 on the next day, with Saturday
        // (6) going to Sunday (0).
        if (ms >= 86400000.0) {  // rounded up into the next day
            ms -= 86400000.0;
            dow = std::fmod(dow + 1.0, 7.0);
        }
        return (static_cast<uint32_t>(dow) << 27) + static_cast<uint32_t>(ms);
    }
    double tow = time2gpst(sys == SYS_BDS ? gpst2bdt(t) : t, &week);
    // The remainder handles the same rounding at the end of the week: 604799.9996 s is sent as 0.
    return static_cast<uint32_t>(std::floor(tow * 1000.0 + 0.5)) % 604800000u;
}

// Value of a signed field, or its invalid value when out of range or absent.
int fine_field(double x, double limit, double scale, int bits) {
    // For 15 bits the invalid value is -16384, leaving -16383 to 16383 for data.
    const int invalid = -(1 << (bits - 1));
    // Zero stands for "absent" throughout the working arrays, so it is written as the invalid
    // value.
    if (x == 0.0 || std::fabs(x) > limit) return invalid;
    int v = rounded(x * scale);
    return (v <= invalid || v > -invalid - 1) ? invalid : v;
}

// Working values of one message: build_cells fills them in and the write functions only read them.
// Satellite arrays follow satids, while pr to half follow the cell number minus 1. The arrays have
// no initial values; build_cells must run first.
struct MsmCells {
    int nsat = 0, nsig = 0, ncell = 0;
    int satids[64];
    int sigids[32];
    int cellno[64 * 32];  // cell number 1.. by (satellite, signal) index, 0 = none
    // Rough range in metres and rough rate in m/s, already rounded to the steps in which they are
    // sent.
    double rough[64], rate[64];
    // GLONASS channel plus 7, or 15 when the channel is unknown; 0 for other systems.
    int info[64];
    double pr[64], cp[64], rr[64], cnr[64];
    double lockms[64];  // lock time of the cell's phase, ms
    int half[64];
    bool more = false;  // satellites of the system left for a further message
};

// The division drops the kind, so 1071 to 1077 all give 107.
int msm_sys_of_type(int type) {
    switch (type / 10) {
        case 107:
            return SYS_GPS;
        case 108:
            return SYS_GLO;
        case 109:
            return SYS_GAL;
        case 110:
            return SYS_SBS;
        case 111:
            return SYS_QZS;
        case 112:
            return SYS_BDS;
        case 113:
            return SYS_IRN;
        default:
            return 0;
    }
}

// a satellite of the system with an MSM signal and an id above last
bool sats_left(const rtcm_t *rtcm, int sys, int last) {
    const int nobs = std::clamp(rtcm->obs.n, 0, MAXOBS_RTCM);
    for (int i = 0; i < nobs; i++) {
        const obsd_t &d = rtcm->obs.data[i];
        // last is never below 0, so this also skips satellites of other systems, whose id is 0.
        if (msm_satid(sys, d.sat) <= last) continue;
        for (int j = 0; j < NFREQ_CODEC; j++)
            if (to_sigid(sys, d.code[j])) return true;
    }
    return false;
}

int popcount32(uint32_t v) { return __builtin_popcount(v); }

// Masks, cell numbers and the working values of one message.
void build_cells(rtcm_t *rtcm, int sys, int first_id, MsmCells &m) {
    const int nobs = std::clamp(rtcm->obs.n, 0, MAXOBS_RTCM);
    // 65 entries let the ids 1-64 index the array directly.
    uint32_t sigs_of[65] = {};
    bool marked[65] = {};
    for (int i = 0; i < nobs; i++) {
        const obsd_t &d = rtcm->obs.data[i];
        int id = msm_satid(sys, d.sat);
        if (!id) continue;
        for (int j = 0; j < NFREQ_CODEC; j++) {
            int sig = to_sigid(sys, d.code[j]);
            if (!sig) continue;
            marked[id] = true;
            // Signals are merged by id, so two records of one satellite add up to one row.
            sigs_of[id] |= 1u << (sig - 1);
        }
    }
    // whole satellites in ascending id while nsat x nsig stays within 64 cells
    uint32_t sigmask = 0;
    int nsat = 0;
    // Ids up to first_id are skipped: they belong to earlier messages of the epoch.
    for (int id = first_id + 1; id <= 64; id++) {
        if (!marked[id]) continue;
        uint32_t next = sigmask | sigs_of[id];
        // Each added satellite may also bring new signals, so both factors are retested. Sixteen
        // satellites with the same 4 signals fill 64 cells and the 17th would make 68. The first
        // satellite always fits, with at most 32 signals, so a message never ends up empty while
        // satellites are waiting.
        if ((nsat + 1) * popcount32(next) > 64) {
            m.more = true;
            // Stopping here rather than trying later ids keeps the split clean: the next message
            // can start after the highest id of this one.
            break;
        }
        sigmask = next;
        m.satids[nsat++] = id;
    }
    m.nsat = nsat;
    for (int s = 1; s <= 32; s++)
        if (sigmask & (1u << (s - 1))) m.sigids[m.nsig++] = s;

    // Positions are stored plus 1, so that 0 means "not in this message".
    int satpos[65] = {}, sigpos[33] = {};
    for (int k = 0; k < m.nsat; k++) satpos[m.satids[k]] = k + 1;
    for (int k = 0; k < m.nsig; k++) sigpos[m.sigids[k]] = k + 1;
    std::memset(m.cellno, 0, sizeof(m.cellno));
    for (int i = 0; i < nobs; i++) {
        const obsd_t &d = rtcm->obs.data[i];
        int id = msm_satid(sys, d.sat);
        if (!id || !satpos[id]) continue;
        for (int j = 0; j < NFREQ_CODEC; j++) {
            int sig = to_sigid(sys, d.code[j]);
            if (sig) m.cellno[(satpos[id] - 1) * m.nsig + sigpos[sig] - 1] = 1;
        }
    }
    // Cells are numbered only after all are marked, because records may come in any order while
    // the message needs satellite order, then signal order.
    for (int c = 0; c < m.nsat * m.nsig; c++)
        if (m.cellno[c]) m.cellno[c] = ++m.ncell;

    for (int k = 0; k < 64; k++) {
        m.rough[k] = m.rate[k] = m.pr[k] = m.cp[k] = m.rr[k] = m.cnr[k] = m.lockms[k] = 0.0;
        m.info[k] = m.half[k] = 0;
    }
    // per record and slot: satellite position, signal id and frequency
    int satk[MAXOBS_RTCM], sigof[MAXOBS_RTCM][NFREQ_CODEC];
    double freqof[MAXOBS_RTCM][NFREQ_CODEC];
    for (int i = 0; i < nobs; i++) {
        const obsd_t &d = rtcm->obs.data[i];
        int id = msm_satid(sys, d.sat);
        // -1 covers satellites of other systems and those left for a later message; the passes
        // below skip them.
        satk[i] = (id && satpos[id]) ? satpos[id] - 1 : -1;
        if (satk[i] < 0) continue;
        int fcn = 0;
        bool known = true;
        if (sys == SYS_GLO) {
            int f = fcn_glo(d.sat, rtcm);
            known = f >= 0;
            fcn = f - 7;
            // Without a channel the frequency stays 0, so phase and rates are left out while the
            // code range is still sent.
            m.info[satk[i]] = known ? f : 15;
        }
        for (int j = 0; j < NFREQ_CODEC; j++) {
            sigof[i][j] = to_sigid(sys, d.code[j]);
            freqof[i][j] = (sigof[i][j] && known) ? code2freq(sys, d.code[j], fcn) : 0.0;
        }
    }
    // Rough values need a pass of their own: the next pass subtracts them from all signals of the
    // satellite. The first slot with a value sets them. A range of 22500000 m is 76853.17 steps of
    // 1/1024 ms, so rough is 76853 steps and the fine part about 49.05 m.
    for (int i = 0; i < nobs; i++) {
        const obsd_t &d = rtcm->obs.data[i];
        const int k = satk[i];
        if (k < 0) continue;
        for (int j = 0; j < NFREQ_CODEC; j++) {
            if (!sigof[i][j]) continue;
            if (m.rough[k] == 0.0 && d.range[j] != 0.0)
                m.rough[k] = rounded(d.range[j] / RANGE_MS * 1024.0) * RANGE_MS / 1024.0;
            if (m.rate[k] == 0.0 && d.doppler[j] != 0.0 && freqof[i][j] > 0.0)
                m.rate[k] = rounded(-d.doppler[j] * CLIGHT / freqof[i][j]);
        }
    }
    for (int i = 0; i < nobs; i++) {
        const obsd_t &d = rtcm->obs.data[i];
        const int k = satk[i];
        if (k < 0) continue;
        for (int j = 0; j < NFREQ_CODEC; j++) {
            if (!sigof[i][j]) continue;
            int c = m.cellno[k * m.nsig + sigpos[sigof[i][j]] - 1];
            if (!c) continue;
            double lam = freqof[i][j] > 0.0 ? CLIGHT / freqof[i][j] : 0.0;
            double fpr = d.range[j] != 0.0 ? d.range[j] - m.rough[k] : 0.0;
            double phr = (d.phase[j] != 0.0 && lam > 0.0) ? d.phase[j] * lam - m.rough[k] : 0.0;
            double frr = (d.doppler[j] != 0.0 && lam > 0.0) ? -d.doppler[j] * lam - m.rate[k] : 0.0;

            // These references reach into the codec state and outlive the call: offset and lock
            // start must carry over from epoch to epoch for the phase to stay continuous.
            double &offset = rtcm->phase_memory[d.sat - 1][j];
            gtime_t &locked = rtcm->lock_start[d.sat - 1][j];
            // A new offset is taken on a reported loss of lock, or when phase and code have
            // drifted apart further than the fine field can hold.
            if ((d.lli[j] & 1) || std::fabs(phr - offset) > MAX_FINE_CP) {
                // The offset is a whole number of cycles, so the fractional phase survives. With
                // lam 0.19 m and phr 5000 m it is 26316 cycles or 5000.04 m, leaving -0.04 m to
                // send.
                offset = lam > 0.0 ? rounded(phr / lam) * lam : 0.0;
                // Restarting the lock time makes the indicator drop, which tells the receiver that
                // the ambiguity has changed.
                locked = d.time;
            } else if (locked.time == 0) {
                locked = d.time;
            }
            double fcp = phr - offset;
            if (fpr != 0.0) m.pr[c - 1] = fpr;
            if (fcp != 0.0) m.cp[c - 1] = fcp;
            if (frr != 0.0) m.rr[c - 1] = frr;
            // Held at zero in case the epoch lies before the stored start.
            m.lockms[c - 1] = std::max(0.0, timediff(d.time, locked) * 1000.0);
            m.half[c - 1] = (d.lli[j] >> 1) & 1;
            m.cnr[c - 1] = d.snr[j] * 0.001;
        }
    }
}

// Declared ahead because encode_msm_head calls it before its definition.
int write_head(rtcm_t *rtcm, int kind, int sys, int sync, const MsmCells &m);

// Lock-time indicator of MSM1-5 (4 bits): 0 below 32 ms, i for at least
// 2^(i+4) ms, 15 from 524288 ms on.
uint32_t lock_indicator4(double ms) {
    // 100 ms passes 32 and 64 but not 128, so the result is 2.
    uint32_t i = 0;
    while (i < 15 && ms >= std::ldexp(32.0, static_cast<int>(i))) i++;
    return i;
}

// Lock-time indicator of MSM6-7 (10 bits, extended range and resolution):
// milliseconds below 64 ms, then 32 steps per doubling (2^(k+1) ms apart
// from 2^(k+6) ms), 704 from 2^26 ms on.
uint32_t lock_indicator10(double ms) {
    // Written as a negation so that NaN also gives 0.
    if (!(ms >= 1.0)) return 0;
    if (ms < 64.0) return static_cast<uint32_t>(ms);
    for (int k = 0; k < 20; k++) {
        const double lo = std::ldexp(1.0, k + 6);
        // For 100 ms, k is 0 and lo is 64: (100 + 64) / 2 = 82. The steps join without gaps,
        // ending at 703 just below 2^26 ms.
        if (ms < 2.0 * lo) return static_cast<uint32_t>((ms + lo * (k + 1)) / std::ldexp(1.0, k + 1));
    }
    return 704;
}

// Header and masks with the working values of the cells; the bit position
// after the masks, 0 for a system without MSM numbers.
int encode_msm_head(int kind, rtcm_t *rtcm, int sys, int sync, int first_id, MsmCells &m) {
    if (!msm_base(sys)) return 0;
    build_cells(rtcm, sys, first_id, m);
    return write_head(rtcm, kind, sys, sync, m);
}

int write_head(rtcm_t *rtcm, int kind, int sys, int sync, const MsmCells &m) {
    uint8_t *b = rtcm->frame_buf;
    // The first 24 bits belong to the transport header, so the message starts behind them.
    int i = 24;
    setbitu(b, i, 12, static_cast<uint32_t>(msm_base(sys) + kind));
    setbitu(b, i + 12, 12, static_cast<uint32_t>(rtcm->station_id));
    setbitu(b, i + 24, 30, epoch_field(sys, rtcm->time));
    // Also set when satellites remain for a further message; otherwise a receiver would close the
    // epoch after this one.
    setbitu(b, i + 54, 1, (sync || m.more) ? 1 : 0);
    setbitu(b, i + 55, 3, static_cast<uint32_t>(rtcm->sequence_no) & 7u);
    setbitu(b, i + 58, 7, 0);  // reserved
    setbitu(b, i + 65, 2, 0);  // clock steering
    setbitu(b, i + 67, 2, 0);  // external clock
    setbitu(b, i + 69, 1, 0);  // smoothing
    setbitu(b, i + 70, 3, 0);  // smoothing interval
    i += 73;
    // The satellite mask begins at bit 97, the position decode_msm_head and gen_rtcm3_msm read as
    // 96 + id.
    for (int id = 1; id <= 64; id++) {
        bool on = false;
        for (int k = 0; k < m.nsat; k++) on = on || m.satids[k] == id;
        setbitu(b, i++, 1, on ? 1 : 0);
    }
    for (int s = 1; s <= 32; s++) {
        bool on = false;
        for (int k = 0; k < m.nsig; k++) on = on || m.sigids[k] == s;
        setbitu(b, i++, 1, on ? 1 : 0);
    }
    for (int c = 0; c < m.nsat * m.nsig; c++) setbitu(b, i++, 1, m.cellno[c] ? 1 : 0);
    return i;
}

int write_sat_data(uint8_t *b, int i, int kind, const MsmCells &m) {
    auto units = [&](int k) -> int {
        double r = m.rough[k];
        // A missing range or one beyond 255 ms gives -1, written as 255 with a zero fraction.
        if (r <= 0.0 || r > 255.0 * RANGE_MS) return -1;
        return rounded(r / RANGE_MS * 1024.0);
    };
    // MSM1 to MSM3 send only the fraction of a millisecond, so a receiver has to know the whole
    // part already.
    if (kind >= 4)
        for (int k = 0; k < m.nsat; k++, i += 8) {
            int u = units(k);
            setbitu(b, i, 8, u < 0 ? 255u : static_cast<uint32_t>(u >> 10));
        }
    const bool ext = kind == 5 || kind == 7;
    if (ext)
        for (int k = 0; k < m.nsat; k++, i += 4) setbitu(b, i, 4, static_cast<uint32_t>(m.info[k]));
    for (int k = 0; k < m.nsat; k++, i += 10) {
        int u = units(k);
        // 76853 steps split into 76853 >> 10 = 75 whole milliseconds and the low 10 bits, 53.
        setbitu(b, i, 10, u < 0 ? 0u : static_cast<uint32_t>(u & 0x3FF));
    }
    if (ext)
        for (int k = 0; k < m.nsat; k++, i += 14) {
            int v = static_cast<int>(m.rate[k]);
            // Rates beyond 8191 m/s go out as the field's invalid value.
            setbits(b, i, 14, std::abs(v) > 8191 ? -8192 : v);
        }
    return i;
}

int write_sig_data(uint8_t *b, int i, int kind, const MsmCells &m) {
    const int n = m.ncell;
    const bool hires = kind >= 6;
    // MSM1 carries code only, MSM2 phase only, and MSM3 upward both.
    const bool has_pr = kind != 2;
    const bool has_cp = kind >= 2;
    const bool has_cnr = kind >= 4;
    const bool has_rate = kind == 5 || kind == 7;
    // one signed block of fine values over the cells
    auto block = [&](const double *x, double limit, double scale, int bits) {
        // i is captured by reference, so each block starts where the last one ended, and the order
        // of the calls below is the order in the message.
        for (int c = 0; c < n; c++, i += bits) setbits(b, i, bits, fine_field(x[c], limit, scale, bits));
    };
    // The scale turns metres into field units: 49.05 m at 2^-24 ms per unit is 2745.
    if (has_pr) {
        if (hires)
            block(m.pr, MAX_FINE_PR, P2_29 / RANGE_MS, 20);
        else
            block(m.pr, MAX_FINE_PR, P2_24 / RANGE_MS, 15);
    }
    if (has_cp) {
        if (hires)
            block(m.cp, MAX_FINE_CP, P2_31 / RANGE_MS, 24);
        else
            block(m.cp, MAX_FINE_CP, P2_29 / RANGE_MS, 22);
        // Lock time and half-cycle flags describe the phase, so they are sent only with it.
        const int lockbits = hires ? 10 : 4;
        for (int c = 0; c < n; c++, i += lockbits)
            setbitu(b, i, lockbits, hires ? lock_indicator10(m.lockms[c]) : lock_indicator4(m.lockms[c]));
        for (int c = 0; c < n; c++, i += 1) setbitu(b, i, 1, static_cast<uint32_t>(m.half[c]));
    }
    if (has_cnr)
        for (int c = 0; c < n; c++) {
            // ratios beyond the field are held at its top rather than wrapped
            if (hires) {
                // 45.25 dB-Hz becomes 724 in steps of 1/16.
                setbitu(b, i, 10, static_cast<uint32_t>(std::min(std::max(rounded(m.cnr[c] * 16.0), 0), 1023)));
                i += 10;
            } else {
                setbitu(b, i, 6, static_cast<uint32_t>(std::min(std::max(rounded(m.cnr[c]), 0), 63)));
                i += 6;
            }
        }
    if (has_rate) block(m.rr, MAX_FINE_RATE, 10000.0, 15);
    return i;
}

}  // namespace

// Reverse lookup in the decoder's tables, giving 1-32, or 0 for a code the system cannot send.
int to_sigid(int sys, uint8_t code) {
    const char *obs = code2obs(code);
    if (!obs || !*obs) return 0;
    if (sys == SYS_GPS) {
        // The GPS table has no entries for these codes, so they share the 1P and 2P ids and come
        // back from a decoder as those.
        if (!std::strcmp(obs, "1Y") || !std::strcmp(obs, "1M") || !std::strcmp(obs, "1N")) obs = "1P";
        if (!std::strcmp(obs, "2D") || !std::strcmp(obs, "2Y") || !std::strcmp(obs, "2M") || !std::strcmp(obs, "2N"))
            obs = "2P";
    }
    const char *const *table = msm_sig_table(sys);
    if (!table) return 0;
    for (int k = 0; k < 32; k++)
        if (table[k][0] && !std::strcmp(table[k], obs)) return k + 1;
    return 0;
}

int encode_msm(rtcm_t *rtcm, int kind, int sys, int sync, int first_id) {
    if (kind < 1 || kind > 7) return 0;
    // A start id out of range falls back to the first satellite.
    if (first_id < 0 || first_id > 64) first_id = 0;
    MsmCells m;
    int i = encode_msm_head(kind, rtcm, sys, sync, first_id, m);
    if (!i) return 0;
    // Without satellites the message ends after its masks and still counts as a success.
    if (m.nsat > 0) {
        i = write_sat_data(rtcm->frame_buf, i, kind, m);
        i = write_sig_data(rtcm->frame_buf, i, kind, m);
    }
    rtcm->frame_bits = i;
    return 1;
}

// These wrappers pass no start id and so use the default from the declaration.
int encode_msm1(rtcm_t *rtcm, int sys, int sync) { return encode_msm(rtcm, 1, sys, sync); }
int encode_msm2(rtcm_t *rtcm, int sys, int sync) { return encode_msm(rtcm, 2, sys, sync); }
int encode_msm3(rtcm_t *rtcm, int sys, int sync) { return encode_msm(rtcm, 3, sys, sync); }
int encode_msm4(rtcm_t *rtcm, int sys, int sync) { return encode_msm(rtcm, 4, sys, sync); }
int encode_msm5(rtcm_t *rtcm, int sys, int sync) { return encode_msm(rtcm, 5, sys, sync); }
int encode_msm6(rtcm_t *rtcm, int sys, int sync) { return encode_msm(rtcm, 6, sys, sync); }
int encode_msm7(rtcm_t *rtcm, int sys, int sync) { return encode_msm(rtcm, 7, sys, sync); }

// Splits one epoch over as many frames as its satellites need, appends them to frames and returns
// how many were added. Twenty GPS satellites with 4 signals each give two frames, of 16 and 4
// satellites.
int gen_rtcm3_msm(rtcm_t *rtcm, int type, int sync, std::vector<std::vector<uint8_t>> &frames) {
    const int sys = msm_sys_of_type(type);
    int added = 0;
    int first = 0;
    while (first < 64 && gen_rtcm3(rtcm, type, first, sync)) {
        // The bytes are copied because the next round reuses frame_buf.
        frames.emplace_back(rtcm->frame_buf, rtcm->frame_buf + rtcm->frame_bytes);
        added++;
        // carry on after the highest satellite of this frame while some remain
        int last = 0;
        // The highest id is read back from the satellite mask of the finished frame, as
        // build_cells keeps its own list to itself.
        for (int id = 1; id <= 64; id++)
            if (getbitu(rtcm->frame_buf, 96 + id, 1)) last = id;
        // An empty mask ends the loop, since first could not advance; so does having no higher
        // satellite left.
        if (last == 0 || !sats_left(rtcm, sys, last)) break;
        first = last;
    }
    return added;
}
