/*
 * Turns RTCM 3 SSR streams and compact short messages into orbit and clock correction sets and
 * into bias records. Bytes collect in the codec state until a frame is whole; m_take then decodes
 * it into the per-satellite ssr records, and a draining step moves what is marked new into the
 * base sets or the bias stores. Frames still held after a result are fetched through m_resume, and
 * at the end of the stream through m_finish. The store pointers are shared by all decoders of the
 * process, so they have to be bound before the first bias message for its results to be kept.
 */
#include "Codecs/SsrDecoders.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Codecs/Rtcm.h"
#include "Config/ObsSelect.h"
#include "Config/Settings.h"
#include "Config/Utils/BitFields.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Models/CodeBiasAdapter.h"
#include "Models/IfpbAdapter.h"
#include "Models/UpdAdapter.h"

namespace felmar {

namespace {

// kinds of ssr_t::iod
constexpr int K_ORBIT = 0, K_CLOCK = 1, K_CBIAS = 4, K_PBIAS = 5, K_IFPB = 6;
constexpr double CLIGHT = 299792458.0;

// Not owned: nothing here deletes the stores, so a bound object has to outlive its binding. The
// atomics cover the pointers only, not the objects behind them.
std::atomic<UpdAdapter*> g_upd{nullptr};
std::atomic<IfpbAdapter*> g_ifpb{nullptr};

// Slot of a frequency name among the system's "freqobs" names; -1 none.
int obs_slot(const Deploy& d, int row, const char* name) {
    if (row < 0 || row >= MAXSYS || !name || !name[0]) return -1;
    // At most four names are compared, however many the settings list. The slot found is the
    // column used in Upd_bias::sigval and sigstd.
    int n = d.nfreq_obs[row] < 4 ? d.nfreq_obs[row] : 4;
    for (int k = 0; k < n; k++)
        if (std::strcmp(d.freq_obs[row][k], name) == 0) return k;
    return -1;
}

// The satellite's carrier wavelength of a frequency name; 0 when unknown.
double wavelength(const Deploy& d, int n, const char* name) {
    if (n < 0 || n >= static_cast<int>(d.satellites.size()) || !name || !name[0]) return 0.0;
    const auto& m = d.satellites[n].wavelen_map;
    auto it = m.find(name);
    return it == m.end() ? 0.0 : it->second;
}

// Goes through GPS week and seconds of the week to the day number and the seconds of that day.
void mjd_of(gtime_t t, int* mjd, double* sod) {
    int week;
    double sow = time2gpst(t, &week);
    wksow2mjd(week, sow, mjd, sod);
}

}  // namespace

// A failed init_rtcm leaves m_rtcmOk false; the byte, held-frame and statistics methods test it
// before they touch the state.
SsrSetDecoder::SsrSetDecoder() : m_rtcm(new rtcm_t()) { m_rtcmOk = init_rtcm(m_rtcm.get()) == 1; }

SsrSetDecoder::~SsrSetDecoder() {
    if (m_rtcmOk) free_rtcm(m_rtcm.get());
}

void SsrSetDecoder::s_bindStores(UpdAdapter* upd, IfpbAdapter* ifpb) {
    g_upd = upd;
    g_ifpb = ifpb;
}
UpdAdapter* SsrSetDecoder::s_updStore() { return g_upd; }
IfpbAdapter* SsrSetDecoder::s_ifpbStore() { return g_ifpb; }

// Both sets are built from scratch and replace the members whole, so a satellite missing from this
// round falls back to the defaults of SSRORB or SSRCLK instead of keeping older values.
int SsrSetDecoder::m_setSsrData(ssr_t* ssr) {
    SSRORB orb;
    SSRCLK clk;
    bool tookOrb = false, tookClk = false;
    for (int sat = 1; sat <= MAXSAT_CODEC; sat++) {
        ssr_t& s = ssr[sat - 1];
        if (!s.update) continue;
        // Cleared before the index test, so a satellite outside the configured list is not looked
        // at again until a message updates it.
        s.update = 0;
        int n = m_satIndex(sat);
        if (n < 0) continue;
        char id[8] = {};
        satno2id(sat, id);
        // BDS satellites are matched by iodcrc, all others by iode. The short-message decoder
        // therefore fills both fields for BDS.
        const int iod = id[0] == 'C' ? s.iodcrc : s.iode;
        if (s.iod[K_ORBIT] != SSR_NONE) {
            s.iod[K_ORBIT] = SSR_NONE;
            // A set has one epoch: each satellite taken overwrites it, so the last one's t0 stands
            // for all. The clock set below works alike.
            orb.sow = time2gpst(s.t0[K_ORBIT], &orb.week);
            orb.iod[n] = iod;
            for (int k = 0; k < 3; k++) {
                // Columns 0 to 2 hold the offsets, 3 to 5 their rates.
                orb.orb[n][k] = s.orbit[k];
                orb.orb[n][3 + k] = s.orbit_rate[k];
            }
            tookOrb = true;
        }
        if (s.iod[K_CLOCK] != SSR_NONE) {
            s.iod[K_CLOCK] = SSR_NONE;
            clk.sow = time2gpst(s.t0[K_CLOCK], &clk.week);
            clk.iod[n] = iod;
            for (int k = 0; k < 3; k++) clk.clk[n][k] = s.clock[k];
            tookClk = true;
        }
    }
    // With nothing new, the earlier sets and m_type stay as they were.
    if (!tookOrb && !tookClk) return SD_NONE;
    if (tookOrb) m_ssrOrb = orb;
    if (tookClk) m_ssrClk = clk;
    m_type = tookOrb && tookClk ? 'A' : (tookOrb ? 'O' : 'C');
    return SD_SSR;
}

// ---------------------------------------------------------------------------

RtcmSsrDecoder::RtcmSsrDecoder(const std::string& format) {
    if (format != "rtcm3" && format != "RTCM3") {
        Logtrace::m_logPrint("[%s,%d]:type =%s,type unknown\n", "RtcmSsrDecoder", __LINE__, format.c_str());
        fatal_exit(1);
    }
}

// m_held gives -2 when no whole frame is left and 0 for a frame that produced nothing. The loop
// passes over the latter and stops at the first real result, leaving later frames held for the
// next call.
int SsrSetDecoder::m_resume() {
    for (int r; (r = m_held(false)) != -2;)
        if (r) return r;
    return SD_NONE;
}

// The same loop as m_resume, with the end flag handed to the framer.
int SsrSetDecoder::m_finish() {
    for (int r; (r = m_held(true)) != -2;)
        if (r) return r;
    return SD_NONE;
}

// The pointer leads into the owned codec state and is valid no longer than this decoder.
const hunt_stats_t* SsrSetDecoder::m_framing() const { return m_rtcmOk ? &m_rtcm->hunt.stats : nullptr; }

int RtcmSsrDecoder::m_inputData(uint8_t byte) {
    if (!m_rtcmOk) return SD_NONE;
    return m_take(input_rtcm3(m_rtcm.get(), byte));
}

int RtcmSsrDecoder::m_held(bool end) {
    if (!m_rtcmOk) return -2;
    int r = resume_rtcm3(m_rtcm.get(), end);
    // The -2 has to pass by m_take, which would turn it into SD_NONE; m_resume and m_finish would
    // then never leave their loops.
    return r == -2 ? -2 : m_take(r);
}

int RtcmSsrDecoder::m_take(int r) {
    if (r == RTCM_SSR) return m_setSsrData(m_rtcm->ssr);
    if (r == RTCM_BIAS) return m_setifpbData(m_rtcm->ssr);
    return SD_NONE;
}

// Works from the iod marks alone and does not look at update. Phase biases of all satellites are
// gathered first, because the combinations after the loop need two frequencies of the same
// satellite.
int RtcmSsrDecoder::m_setifpbData(ssr_t* ssr) {
    const Deploy& d = settings();
    const bool codebias = std::strstr(d.dcbtype, "codebias") != nullptr;
    Upd_bias upd;
    bool phaseTaken = false;
    for (int sat = 1; sat <= MAXSAT_CODEC; sat++) {
        ssr_t& s = ssr[sat - 1];
        int n = m_satIndex(sat);
        if (n < 0) continue;
        const int row = index_sys(false, n);
        char id[8] = {};
        satno2id(sat, id);

        if (s.iod[K_PBIAS] != SSR_NONE) {
            s.iod[K_PBIAS] = SSR_NONE;
            mjd_of(s.t0[K_PBIAS], &upd.mjd, &upd.sod);
            for (int code = 1; code <= MAXCODE_CODEC; code++) {
                const char* obs = code2obs(static_cast<uint8_t>(code));
                if (!obs || !obs[0]) continue;
                // The frequency name is "L" and the first character of the signal code: "1C" and
                // "1W" both give "L1". They share one slot, so the highest code number with a
                // usable value wins.
                char freq[4] = {'L', obs[0], 0, 0};
                int k = obs_slot(d, row, freq);
                // A deviation of exactly 0 means that the signal carries no phase bias.
                if (k < 0 || s.phase_bias_std[code - 1] == 0.0f) continue;
                double f = freqbytp(n, freq);
                if (!(f > 0.0)) continue;  // no frequency known: no cycles
                // Converts metres to cycles. With f = 1575.42e6 Hz, lam is about 0.1903 m, so a
                // bias of 0.0381 m becomes about 0.2 cycles.
                double lam = CLIGHT / f;
                upd.sigval[n][k] = s.phase_bias[code - 1] / lam;
                upd.sigstd[n][k] = s.phase_bias_std[code - 1] / lam;
                phaseTaken = true;
            }
        }

        if (s.iod[K_CBIAS] != SSR_NONE) {
            s.iod[K_CBIAS] = SSR_NONE;
            int week;
            double sow = time2gpst(s.t0[K_CBIAS], &week);
            std::string line;
            for (int code = 1; code <= MAXCODE_CODEC; code++) {
                const char* obs = code2obs(static_cast<uint8_t>(code));
                if (!obs || !obs[0]) continue;
                const double bias = s.code_bias[code - 1];
                // A bias of exactly 0 counts as absent. Without "codebias" in dcbtype nothing is
                // stored, yet the log lines below are still written, with an empty list.
                if (bias == 0.0 || !codebias) continue;
                CodeBiasAdapter::s_getInstance()->m_inputCodeBias(id, obs, bias);
                char item[48];
                std::snprintf(item, sizeof(item), "L%s %9.3lf ", obs, bias);
                line += item;
            }
            Logtrace::m_logPrint("[%s,%d]:[ CODEBIAS] %04d %13.3lf %s cbias: %-100s\n\n", "m_setifpbData", __LINE__,
                                 week, sow, id, line.c_str());
            Logtrace::m_logStat(false, "[ CODEBIAS] %04d %13.3lf %s cbias: %-100s\n\n", week, sow, id, line.c_str());
        }

        if (s.iod[K_IFPB] != SSR_NONE) {
            s.iod[K_IFPB] = SSR_NONE;
            int mjd;
            double sod;
            mjd_of(s.t0[K_IFPB], &mjd, &sod);
            const double t0sow = time2gpst(s.ifpb_time, nullptr);
            const double B = s.ifpb;
            Logtrace::m_logPrint("[%s,%d]:[     IFPB] %04d %13.3lf %s ifpb: %9.3lf t0:%13.3lf\n\n", "m_setifpbData",
                                 __LINE__, mjd, sod, id, B, t0sow);
            Logtrace::m_logStat(false, "[     IFPB] %04d %13.3lf %s ifpb: %9.3lf t0:%13.3lf\n\n", mjd, sod, id, B,
                                t0sow);
            double l1 = 0.0, l3 = 0.0;
            // The conversion needs the first and the third used frequency; with fewer than three,
            // l1 and l3 stay 0 and nothing is stored.
            if (row >= 0 && row < MAXSYS && d.nfreq_used[row] >= 3) {
                l1 = wavelength(d, n, d.freq_used[row][0]);
                l3 = wavelength(d, n, d.freq_used[row][2]);
            }
            // The squared wavelength ratio minus 1; the inner test keeps a missing l1 from being a
            // divisor. For l1 = 0.1903 and l3 = 0.2548 den is about 0.793, so B = 1 is stored as
            // about 0.321.
            const double den = (l3 / (l1 > 0.0 ? l1 : 1.0)) * (l3 / (l1 > 0.0 ? l1 : 1.0)) - 1.0;
            // a missing wavelength (or two equal ones) gives no finite value: nothing stored
            IfpbAdapter* store = g_ifpb;
            if (l1 > 0.0 && l3 > 0.0 && den != 0.0 && store) {
                t_ifpb rec;
                rec.valid = true;
                rec.value = l3 * B / den;
                // Whole seconds only; the fraction kept separately in gtime_t is dropped.
                rec.t0 = static_cast<int64_t>(s.ifpb_time.time);
                rec.time = static_cast<int64_t>(s.t0[K_IFPB].time);
                store->m_inputIfpb(id, rec);
            }
        }
    }

    if (phaseTaken) {
        Upd_comb ewl, wl;
        // Day 0 marks a combination no satellite has contributed to; such a one is not handed to
        // the store.
        ewl.mjd = wl.mjd = 0;
        const int nsat = d.nprn < SD_MAXSAT ? d.nprn : SD_MAXSAT;
        for (int n = 0; n < nsat; n++) {
            const int row = index_sys(false, n);
            if (row < 0 || row >= MAXSYS) continue;
            const char* sat = d.cprn[n].c_str();
            const int nu = d.nfreq_used[row];
            // A missing frequency becomes an empty name, for which obs_slot returns -1, so the
            // combination is skipped.
            const char* f1 = nu > 0 ? d.freq_used[row][0] : "";
            const char* f2 = nu > 1 ? d.freq_used[row][1] : "";
            const char* f3 = nu > 2 ? d.freq_used[row][2] : "";
            const int k1 = obs_slot(d, row, f1), k2 = obs_slot(d, row, f2), k3 = obs_slot(d, row, f3);
            if (k1 >= 0 && k2 >= 0 && upd.v_checkSatellite(sat, f1) && upd.v_checkSatellite(sat, f2)) {
                wl.mjd = upd.mjd;
                wl.sod = upd.sod;
                // First minus second frequency in cycles, not reduced to a fraction: 0.30 and
                // -0.90 give 1.20. The other combination is second minus third.
                wl.combval[n] = upd.sigval[n][k1] - upd.sigval[n][k2];
            }
            if (k2 >= 0 && k3 >= 0 && upd.v_checkSatellite(sat, f2) && upd.v_checkSatellite(sat, f3)) {
                ewl.mjd = upd.mjd;
                ewl.sod = upd.sod;
                ewl.combval[n] = upd.sigval[n][k2] - upd.sigval[n][k3];
            }
        }
        UpdAdapter* store = g_upd;
        if (store && ewl.mjd != 0) store->v_inputComb("comb", "ewl", ewl);
        if (store && wl.mjd != 0) store->v_inputComb("comb", "wl", wl);
    }
    return SD_BIAS;
}

// ---------------------------------------------------------------------------

namespace {
constexpr uint8_t BDS_SYNC = 0xD3;
// Three header bytes, at most 1023 message bytes (the largest 10-bit length) and three check
// bytes. The limit also bounds the copy in m_take.
constexpr int BDS_FRAME_MAX = 1029;
static_assert(BDS_FRAME_MAX <= RTCM_BUFF, "a frame fits the codec buffer");
}  // namespace

BdsShortMsgDecoder::BdsShortMsgDecoder() = default;

namespace {

// 0xD3, a 10-bit length, the message, CRC-24Q over all before it.
int bds_rule(const uint8_t* p, int n, int, void*) {
    if (p[0] != BDS_SYNC) return HUNT_SKIP;
    if (n < 3) return HUNT_MORE;
    // The length sits directly behind the sync byte, without the six reserved bits RTCM 3 has
    // there. len counts the three header bytes too: a length of 20 gives len 23 and a frame of 26
    // bytes.
    int len = static_cast<int>(getbitu(p, 8, 10)) + 3;
    if (n < len + 3) return HUNT_MORE;
    if (rtk_crc24q(p, len) != getbitu(p, len * 8, 24)) {
        std::printf("crc check error!\n");
        std::fflush(stdout);
        return HUNT_REFUSE;
    }
    return len + 3;
}

const hunt_rule_t kBdsRule = {bds_rule, 1, 0};

}  // namespace

int BdsShortMsgDecoder::m_inputData(uint8_t byte) {
    if (!m_rtcmOk) return SD_NONE;
    rtcm_t* r = m_rtcm.get();
    if (!hunt_push(&r->hunt, r->hunt_buf, RTCM_HUNT_BYTES, kBdsRule, byte)) return SD_NONE;
    int ret = m_held(false);
    // The -2 is internal to the held-frame loops; a caller feeding bytes sees 0 instead.
    return ret == -2 ? SD_NONE : ret;
}

int BdsShortMsgDecoder::m_held(bool end) {
    if (!m_rtcmOk) return -2;
    rtcm_t* r = m_rtcm.get();
    return hunt_frame(&r->hunt, r->hunt_buf, kBdsRule, end, [this](const uint8_t* f, int n) { return m_take(f, n); },
                      -2);
}

int BdsShortMsgDecoder::m_take(const uint8_t* frame, int len) {
    rtcm_t* r = m_rtcm.get();
    // m_decodeType1 reads the state's buffer, so the frame is copied there. frame_len leaves out
    // the check sum: 26 bytes give 23.
    std::memcpy(r->frame_buf, frame, static_cast<size_t>(len));
    r->frame_len = len - 3;
    r->frame_bytes = 0;
    int ret = m_decodeType1(r);
    // The result is not used: SD_SSR stands even if no satellite is in the configured list, and
    // the sets then keep their earlier content.
    if (ret == SD_SSR) m_setSsrData(r->ssr);
    return ret;
}

gtime_t BdsShortMsgDecoder::adjweek(rtcm_t* rtcm, double tow) {
    // the codec's own week placement: the same reference and half-week rule
    rtcm3_detail::adjweek(rtcm, tow);
    return rtcm->time;
}

int BdsShortMsgDecoder::m_decodeType1(rtcm_t* rtcm) {
    const uint8_t* b = rtcm->frame_buf;
    const int nbits = rtcm->frame_len * 8;  // message bits end at the check sum
    // The fixed part is 137 bits: 18 header, 2 type, 2 mode, 20 time, 32 GPS mask and 63 BDS mask
    // bits.
    if (nbits < 137 || getbitu(b, 18, 2) != 1) return SD_NONE;
    // Each message starts from empty records. The marks are set after the assignment, which would
    // overwrite them.
    for (int i = 0; i < MAXSAT_CODEC; i++) {
        ssr_t& s = rtcm->ssr[i];
        s = ssr_t();
        for (int& v : s.iod) v = SSR_NONE;
    }
    m_mode = static_cast<int>(getbitu(b, 20, 2));
    const gtime_t epoch = adjweek(rtcm, getbitu(b, 22, 20));

    // Mask bits are read in rising satellite number, which is also the order of the blocks that
    // follow.
    int gps[32], nGps = 0, bds[63], nBds = 0;
    for (int k = 1; k <= 32; k++)
        if (getbitu(b, 41 + k, 1)) gps[nGps++] = k;
    for (int k = 1; k <= 63; k++)
        if (getbitu(b, 73 + k, 1)) bds[nBds++] = k;

    // Fills one satellite's record. A number satno does not know is passed over; the callers have
    // moved the bit position on already, so the next block still lines up.
    auto store = [&](int sys, int prn, int iode, const double rac[3], double c0) {
        int sat = satno(sys, prn);
        if (!sat) return;
        ssr_t& s = rtcm->ssr[sat - 1];
        s.t0[K_ORBIT] = s.t0[K_CLOCK] = epoch;
        // The 1 only has to differ from SSR_NONE: it marks the kind as new for m_setSsrData.
        s.iod[K_ORBIT] = s.iod[K_CLOCK] = 1;
        s.iode = iode;
        if (sys == SYS_BDS) s.iodcrc = iode;
        for (int k = 0; k < 3; k++) s.orbit[k] = rac[k];
        s.clock[0] = c0;
        s.update = 1;
        char id[8] = {};
        satno2id(sat, id);
        Logtrace::m_logPrint(
            "[%s,%d]:decode %s success[t0 = %d iode = %d deph = %.3lf %.3lf %.3lf %.3lf %.3lf %.3lf clk = %.3lf]\n",
            "m_decodeType1", __LINE__, id, static_cast<int>(epoch.time), iode, rac[0], rac[1], rac[2],
            s.orbit_rate[0], s.orbit_rate[1], s.orbit_rate[2], c0);
    };

    int i = 137;
    for (int j = 0; j < nGps; j++) {
        if (i + 40 > nbits) return SD_SSR;  // a short message: the blocks that fit
        // A GPS block has 40 bits (8 + 9 + 6 + 7 + 10), with its own issue number. The corrections
        // are signed: a raw 100 in the 9-bit field is 1.6, a raw -10 in a 0.128 field is -1.28.
        int iode = static_cast<int>(getbitu(b, i, 8));
        double rac[3] = {getbits(b, i + 8, 9) * 0.016, getbits(b, i + 17, 6) * 0.128, getbits(b, i + 23, 7) * 0.128};
        double c0 = getbits(b, i + 30, 10) * 0.016;
        i += 40;
        store(SYS_GPS, gps[j], iode, rac, c0);
    }
    if (nBds > 0 && i + 8 <= nbits) {
        // All BDS blocks share this one issue number, sent once ahead of them.
        int iode = static_cast<int>(getbitu(b, i, 8));
        i += 8;
        for (int j = 0; j < nBds; j++) {
            const bool geo = bds[j] <= 5;
            // Numbers 1 to 5 have wider third and clock fields, so their blocks take 35 bits and
            // the others 32. A wrong width here would shift every later block.
            const int nc = geo ? 9 : 7, nk = geo ? 11 : 10;
            // A block that does not fit ends the reading; the satellites stored before it are
            // still reported.
            if (i + 9 + 6 + nc + nk > nbits) break;
            double rac[3] = {getbits(b, i, 9) * 0.016, getbits(b, i + 9, 6) * 0.128, getbits(b, i + 15, nc) * 0.128};
            double c0 = getbits(b, i + 15 + nc, nk) * 0.016;
            i += 15 + nc + nk;
            store(SYS_BDS, bds[j], iode, rac, c0);
        }
    }
    return SD_SSR;
}

}  // namespace felmar
