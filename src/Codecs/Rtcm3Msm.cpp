// RTCM 3 Multiple Signal Messages (MSM1-7) into the observation store.
#include <cmath>
#include <cstring>

#include "Codecs/Rtcm.h"
#include "Config/Utils/BitFields.h"

using namespace felmar;
using namespace rtcm3_detail;

namespace {

// Negative powers of two: the raw integers are multiplied by these to get milliseconds, then by
// RANGE_MS to get a distance.
constexpr double P2_10 = 0.0009765625;
constexpr double P2_24 = 5.960464477539063e-08;
constexpr double P2_29 = 1.862645149230957e-09;
constexpr double P2_31 = 4.656612873077393e-10;
// Marks a fine value that was not sent. It lies far below the -1e12 that save_msm_obs tests
// against, so zero remains a usable fine value.
constexpr double ABSENT = -1e16;

}  // namespace

// MSM signal id - 1 -> observation code text; shared with the MSM encoders
const char *const msm_sig_gps[32] = {"",   "1C", "1P", "1W", "",   "",   "",   "2C", "2P", "2W", "",
                                     "",   "",   "",   "2S", "2L", "2X", "",   "",   "",   "",   "5I",
                                     "5Q", "5X", "",   "",   "",   "",   "",   "1S", "1L", "1X"};
const char *const msm_sig_glo[32] = {"", "1C", "1P", "", "", "", "", "2C", "2P", "", "", "", "", "", "", "",
                                     "", "",   "",   "", "", "", "", "",   "",   "", "", "", "", "", "", ""};
const char *const msm_sig_gal[32] = {"",   "1C", "1A", "1B", "1X", "1Z", "",   "6C", "6A", "6B", "6X",
                                     "6Z", "",   "7I", "7Q", "7X", "",   "8I", "8Q", "8X", "",   "5I",
                                     "5Q", "5X", "",   "",   "",   "",   "",   "",   "",   ""};
const char *const msm_sig_qzs[32] = {"",   "1C", "",   "",   "",   "",   "",   "",   "6S", "6L", "6X",
                                     "",   "",   "",   "2S", "2L", "2X", "",   "",   "",   "",   "5I",
                                     "5Q", "5X", "",   "",   "",   "",   "",   "1S", "1L", "1X"};
const char *const msm_sig_sbs[32] = {"", "1C", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                                     "", "",   "", "", "", "5I", "5Q", "5X", "", "", "", "", "", "", "", ""};
const char *const msm_sig_cmp[32] = {"",   "2I", "2Q", "2X", "1I", "1Q", "1X", "6I", "6Q", "6X", "",
                                     "",   "",   "7I", "7Q", "7X", "5I", "5Q", "5X", "",   "",   "",
                                     "",   "",   "",   "",   "",   "",   "",   "",   "",   ""};
const char *const msm_sig_irn[32] = {"", "", "", "", "", "", "", "", "", "", "", "", "", "", "",   "",
                                     "", "", "", "", "", "5A", "", "", "", "", "", "", "", "", "", ""};

// Ids are 1-based in the messages, so callers index the returned table with id - 1. An unknown
// system gives nullptr, which callers must test before indexing.
const char *const *msm_sig_table(int sys)
{
    switch (sys) {
    case SYS_GPS: return msm_sig_gps;
    case SYS_GLO: return msm_sig_glo;
    case SYS_GAL: return msm_sig_gal;
    case SYS_QZS: return msm_sig_qzs;
    case SYS_SBS: return msm_sig_sbs;
    case SYS_BDS: return msm_sig_cmp;
    case SYS_IRN: return msm_sig_irn;
    default: return nullptr;
    }
}

namespace {

// position of a system in msm_signals
int msm_sys_index(int sys)
{
    // These numbers pick the row of msm_signals that save_msm_obs fills, so changing one moves
    // that system's text to another row.
    switch (sys) {
    case SYS_GPS: return 0;
    case SYS_GLO: return 1;
    case SYS_GAL: return 2;
    case SYS_QZS: return 3;
    case SYS_SBS: return 4;
    case SYS_BDS: return 5;
    case SYS_IRN: return 6;
    default: return -1;
    }
}

// The two flags together select one of four layouts: neither is MSM4, ext alone MSM5, hires alone
// MSM6, both MSM7.
struct MsmLayout {
    bool ext;        // extended info and rough rates per satellite (MSM5, MSM7)
    bool hires;      // MSM6/7 cell widths
};

// Returns -1 for a message that is rejected, 0 when more messages of the same epoch follow and 1
// when the epoch is complete. Data is stored field by field: one field for all satellites or
// cells, then the next, so each loop must leave i exactly at the start of the following block.
int decode_msm_n(rtcm_t *rtcm, int sys, MsmLayout lay)
{
    msm_h_t h;
    int sync = 0, iod = 0, hsize = 0;
    int ncell = decode_msm_head(rtcm, sys, &sync, &iod, &h, &hsize);
    if (ncell < 0) return -1;
    const int nsat = h.nsat;
    // 8 bits of whole milliseconds plus 10 of fraction make 18; 4 bits of information and 14 of
    // rate make it 36.
    const int sat_bits = lay.ext ? 36 : 18;
    // Sums of the widths read below: 15+22+4+1+6 = 48 and 20+24+10+1+10 = 65, each with 15 more
    // for the fine rate. A changed field width must be changed here too.
    const int cell_bits = lay.hires ? (lay.ext ? 80 : 65) : (lay.ext ? 63 : 48);
    // Done once before any data is read, so the loops need no checks of their own. MSM7 with 10
    // satellites, 2 signals and 20 cells needs 213 + 360 + 1600 = 2173 bits, that is 272 bytes.
    if (hsize + nsat * sat_bits + ncell * cell_bits > rtcm->frame_len * 8) return -1;

    // 64 entries are enough for both uses: the satellite mask has 64 bits and decode_msm_head
    // refuses more than 64 cells.
    double r[64], rr[64], pr[64], cp[64], rrf[64], cnr[64];
    int lock[64], half[64];
    for (int j = 0; j < 64; j++) {
        r[j] = rr[j] = 0.0;
        pr[j] = cp[j] = rrf[j] = ABSENT;
        cnr[j] = 0.0;
        lock[j] = half[j] = 0;
    }
    const uint8_t *b = rtcm->frame_buf;
    int i = hsize;
    for (int j = 0; j < nsat; j++, i += 8) {
        uint32_t ms = getbitu(b, i, 8);
        // 255 means no rough range; r then stays 0, which later keeps range and phase of this
        // satellite from being stored.
        if (ms != 255) r[j] = ms * RANGE_MS;
    }
    if (lay.ext) i += 4 * nsat;  // extended satellite information, not used
    for (int j = 0; j < nsat; j++, i += 10) {
        uint32_t mod = getbitu(b, i, 10);
        // The fraction is in 1/1024 ms: 75 ms with a remainder of 512 makes 75.5 ms. It is added
        // only to a valid whole part, otherwise a bare fraction would pass for a range.
        if (r[j] != 0.0) r[j] += mod * P2_10 * RANGE_MS;
    }
    if (lay.ext) {
        for (int j = 0; j < nsat; j++, i += 14) {
            int v = getbits(b, i, 14);
            // The lowest value a signed field can hold means "not available"; the fine fields
            // below follow the same rule at their own widths.
            if (v != -8192) rr[j] = v * 1.0;
        }
    }
    if (lay.hires) {
        for (int j = 0; j < ncell; j++, i += 20) {
            int v = getbits(b, i, 20);
            if (v != -524288) pr[j] = v * P2_29 * RANGE_MS;
        }
        for (int j = 0; j < ncell; j++, i += 24) {
            int v = getbits(b, i, 24);
            if (v != -8388608) cp[j] = v * P2_31 * RANGE_MS;
        }
        for (int j = 0; j < ncell; j++, i += 10) lock[j] = static_cast<int>(getbitu(b, i, 10));
        for (int j = 0; j < ncell; j++, i += 1) half[j] = static_cast<int>(getbitu(b, i, 1));
        // Steps of 1/16 dB-Hz: 720 is 45.0.
        for (int j = 0; j < ncell; j++, i += 10) cnr[j] = getbitu(b, i, 10) * 0.0625;
    } else {
        for (int j = 0; j < ncell; j++, i += 15) {
            int v = getbits(b, i, 15);
            // One unit is 2^-24 ms of light travel, about 0.0179 m, so 1000 adds some 17.87 m to
            // the rough range.
            if (v != -16384) pr[j] = v * P2_24 * RANGE_MS;
        }
        for (int j = 0; j < ncell; j++, i += 22) {
            int v = getbits(b, i, 22);
            if (v != -2097152) cp[j] = v * P2_29 * RANGE_MS;
        }
        for (int j = 0; j < ncell; j++, i += 4) lock[j] = static_cast<int>(getbitu(b, i, 4));
        for (int j = 0; j < ncell; j++, i += 1) half[j] = static_cast<int>(getbitu(b, i, 1));
        for (int j = 0; j < ncell; j++, i += 6) cnr[j] = getbitu(b, i, 6) * 1.0;
    }
    if (lay.ext) {
        for (int j = 0; j < ncell; j++, i += 15) {
            int v = getbits(b, i, 15);
            // Fine rates are in 0.0001 m/s and are added to the satellite's whole metres per
            // second.
            if (v != -16384) rrf[j] = v * 0.0001;
        }
    }
    // The null rate arrays tell save_msm_obs to leave the Doppler alone for MSM4 and MSM6.
    save_msm_obs(rtcm, sys, &h, r, pr, cp, lay.ext ? rr : nullptr, lay.ext ? rrf : nullptr, cnr, lock, half);
    rtcm->epoch_done = !sync;
    return sync ? 0 : 1;
}

}  // namespace

// Reads the header and the three masks and returns the number of cells present, or -1. Bit
// positions count from the start of the frame, so the message number begins at 24 and the station
// id at 36. On success hsize is the position of the first satellite field.
int decode_msm_head(rtcm_t *rtcm, int sys, int *sync, int *iod, msm_h_t *h, int *hsize)
{
    // The fixed part ends with bit 192, so at least 193 bits, hence 25 bytes, are needed before
    // the masks may be read.
    if (rtcm->frame_len * 8 <= 192) return -1;
    // The counts nsat and nsig are built by increments below and must start at zero.
    std::memset(h, 0, sizeof(*h));
    const uint8_t *b = rtcm->frame_buf;
    int staid = static_cast<int>(getbitu(b, 36, 12));
    // GLONASS sends a time of day instead of a time of week, so the day rather than the week has
    // to be resolved from the codec's current time.
    if (sys == SYS_GLO) {
        double tod = getbitu(b, 51, 27) * 0.001;  // after the 3-bit day of week
        adjday_glot(rtcm, tod);
    } else {
        double tow = getbitu(b, 48, 30) * 0.001;
        if (sys == SYS_BDS) tow += 14.0;  // BDS time to GPS time
        adjweek(rtcm, tow);
    }
    *sync = static_cast<int>(getbitu(b, 78, 1));
    *iod = static_cast<int>(getbitu(b, 79, 3));
    h->time_s = static_cast<uint8_t>(getbitu(b, 82, 7));
    h->clk_str = static_cast<uint8_t>(getbitu(b, 89, 2));
    h->clk_ext = static_cast<uint8_t>(getbitu(b, 91, 2));
    h->smooth = static_cast<uint8_t>(getbitu(b, 93, 1));
    h->tint_s = static_cast<uint8_t>(getbitu(b, 94, 3));
    // Ids are collected in ascending order, the order in which the data blocks list their
    // satellites and signals.
    for (int id = 1; id <= 64; id++)
        if (getbitu(b, 96 + id, 1)) h->sats[h->nsat++] = static_cast<uint8_t>(id);
    for (int id = 1; id <= 32; id++)
        if (getbitu(b, 160 + id, 1)) h->sigs[h->nsig++] = static_cast<uint8_t>(id);
    if (!test_staid(rtcm, staid)) return -1;
    int cells = h->nsat * h->nsig;
    // Must come before the cell mask is read: it bounds cellmask here and the 64-entry arrays in
    // decode_msm_n.
    if (cells > 64) return -1;
    if (rtcm->frame_len * 8 < 193 + cells) return -1;
    int ncell = 0;
    // The mask runs satellite by satellite: signal k of satellite j is at k + j * nsig, and
    // save_msm_obs relies on that index.
    for (int k = 0; k < cells; k++) {
        h->cellmask[k] = static_cast<uint8_t>(getbitu(b, 193 + k, 1));
        ncell += h->cellmask[k];
    }
    *hsize = 193 + cells;
    if (rtcm->describe) {
        char tstr[64];
        time2str(rtcm->time, tstr, 2);
        desc_append(rtcm, " staid=%4d %s nsat=%2d nsig=%2d iod=%2d ncell=%2d sync=%d", staid, tstr, h->nsat,
                    h->nsig, *iod, ncell, *sync);
    }
    return ncell;
}

int decode_msm4(rtcm_t *rtcm, int sys) { return decode_msm_n(rtcm, sys, {false, false}); }
int decode_msm5(rtcm_t *rtcm, int sys) { return decode_msm_n(rtcm, sys, {true, false}); }
int decode_msm6(rtcm_t *rtcm, int sys) { return decode_msm_n(rtcm, sys, {false, true}); }
int decode_msm7(rtcm_t *rtcm, int sys) { return decode_msm_n(rtcm, sys, {true, true}); }

void save_msm_obs(rtcm_t *rtcm, int sys, const msm_h_t *h, const double *r, const double *pr,
                  const double *cp, const double *rr, const double *rrf, const double *cnr,
                  const int *lock, const int *half)
{
    const char *const *table = msm_sig_table(sys);
    int sysidx = msm_sys_index(sys);
    // Leaves the store untouched for a system without a table or a msm_signals row.
    if (!table || sysidx < 0) return;

    uint8_t code[32];
    int idx[32];
    char text[128];
    size_t len = 0;
    text[0] = '\0';
    for (int i = 0; i < h->nsig; i++) {
        const char *sig = table[h->sigs[i] - 1];
        code[i] = sig[0] ? obs2code(sig) : 0;
        idx[i] = code[i] ? code2idx(sys, code[i]) : -1;
        // snprintf returns the length it wanted to write, so len can pass the end of text. This
        // test then stops further writes and keeps sizeof(text) - len from wrapping round. A
        // result looks like "L1C,L2W,(20)", with bare ids for signals without a code.
        if (len < sizeof(text)) {
            int n = code[i] ? std::snprintf(text + len, sizeof(text) - len, "%sL%s", i ? "," : "", sig)
                            : std::snprintf(text + len, sizeof(text) - len, "%s(%d)", i ? "," : "", h->sigs[i]);
            len += n > 0 ? static_cast<size_t>(n) : 0;
        }
    }
    if (h->nsig > 0) std::snprintf(rtcm->msm_signals[sysidx], sizeof(rtcm->msm_signals[sysidx]), "%s", text);

    // one signal per slot: the highest priority wins, the lower id on a tie
    int best[NFREQ_CODEC] = {0, 0, 0, 0, 0};
    // Index of the signal now holding each slot, -1 for none. The initialiser names five slots;
    // with a larger NFREQ_CODEC the rest would become 0, which means signal 0.
    int owner[NFREQ_CODEC] = {-1, -1, -1, -1, -1};
    for (int i = 0; i < h->nsig; i++) {
        if (!code[i] || idx[i] < 0 || idx[i] >= NFREQ_CODEC) {
            idx[i] = -1;
            continue;
        }
        int pri = getcodepri(sys, code[i], rtcm->options);
        int k = idx[i];
        // With priorities 3, 5, 5 on one slot the second signal ousts the first and the third is
        // dropped. A priority of 0 never takes a slot, as best starts there.
        if (pri > best[k]) {
            if (owner[k] >= 0) idx[owner[k]] = -1;
            best[k] = pri;
            owner[k] = i;
        } else {
            idx[i] = -1;
        }
    }

    // Runs over the cells that are present, matching the order of pr, cp and the other cell
    // arrays.
    int cell = 0;
    for (int j = 0; j < h->nsat; j++) {
        int prn = h->sats[j];
        // SBAS id 1 stands for PRN 120.
        if (sys == SYS_SBS) prn += 119;
        int sat = satno(sys, prn);
        // With index -1 nothing is stored, but the satellite's cells are still counted below.
        int index = sat ? obsindex(rtcm, sat) : -1;
        bool freq_known = true;
        int fcn = 0;
        if (sat && sys == SYS_GLO) {
            // fcn_glo gives the channel number plus 7 and a negative value when it is unknown. The
            // range is then still stored, while the zero frequency makes phase and Doppler come
            // out as zero.
            int f = fcn_glo(sat, rtcm);
            if (f < 0)
                freq_known = false;
            else
                fcn = f - 7;
        }
        for (int k = 0; k < h->nsig; k++) {
            if (!h->cellmask[k + j * h->nsig]) continue;
            if (index >= 0 && idx[k] >= 0) {
                obsd_t &d = rtcm->obs.data[index];
                int s = idx[k];
                double freq = freq_known ? code2freq(sys, code[k], fcn) : 0.0;
                if (r[j] != 0.0 && pr[cell] > -1e12) d.range[s] = r[j] + pr[cell];
                // Metres become cycles through freq / c.
                if (r[j] != 0.0 && cp[cell] > -1e12) d.phase[s] = (r[j] + cp[cell]) * freq / SPEED_OF_LIGHT;
                // A growing range means a falling frequency, hence the minus: 100 m/s at 1575.42
                // MHz gives about -525.5 Hz.
                if (rr && rrf && rrf[cell] > -1e12)
                    d.doppler[s] = static_cast<float>(-(rr[j] + rrf[cell]) * freq / SPEED_OF_LIGHT);
                d.lli[s] = static_cast<uint8_t>(lossoflock(rtcm, sat, s, lock[cell]) + (half[cell] ? 3 : 0));
                // Stored in steps of 0.001 dB-Hz: 45.0 becomes 45000. The largest MSM value,
                // 63.9375, still fits 16 bits.
                d.snr[s] = static_cast<uint16_t>(std::floor(cnr[cell] / 0.001 + 0.5));
                d.code[s] = code[k];
            }
            // Advances for signals that were not stored too; otherwise every later cell would take
            // its neighbour's values.
            cell++;
        }
    }
}
