// Life cycle of the RTCM codec state.
#include <cstdlib>
#include <cstring>

#include "Codecs/Rtcm.h"

// Brings an rtcm_t to an empty starting state with heap arrays for observations and ephemerides,
// and releases those arrays again. init_rtcm sets the array pointers to null without freeing them,
// so free_rtcm has to run before a struct that owns arrays is initialised again. The new arrays
// enter the struct after the whole allocation has succeeded; on failure the result is 0 with null
// pointers and zero counts, which free_rtcm accepts.
int init_rtcm(rtcm_t *rtcm)
{
    rtcm->station_id = rtcm->station_health = rtcm->sequence_no = 0;
    rtcm->describe = 0;
    rtcm->time = gtime_t{};
    rtcm->obs.n = 0;
    rtcm->epoch_done = 0;
    rtcm->eph_sat = 0;
    rtcm->text_msg[0] = '\0';
    rtcm->msg_desc[0] = '\0';
    // all seven signal lists, the NavIC one included, so none is left unterminated
    for (auto &s : rtcm->msm_signals) s[0] = '\0';
    rtcm->options[0] = '\0';
    clear_station(&rtcm->sta);
    rtcm->dgps = nullptr;

    for (auto &s : rtcm->ssr) {
        s = ssr_t{};
        for (int &iod : s.iod) iod = SSR_NONE;
    }
    std::memset(rtcm->phase_memory, 0, sizeof(rtcm->phase_memory));
    std::memset(rtcm->lock_memory, 0, sizeof(rtcm->lock_memory));
    std::memset(rtcm->loss_count, 0, sizeof(rtcm->loss_count));
    for (auto &row : rtcm->lock_start)
        for (auto &t : row) t = gtime_t{};
    rtcm->frame_bytes = rtcm->frame_bits = rtcm->frame_len = 0;
    rtcm->word = 0;
    hunt_reset(&rtcm->hunt);
    std::memset(rtcm->count_rtcm2, 0, sizeof(rtcm->count_rtcm2));
    std::memset(rtcm->count_rtcm3, 0, sizeof(rtcm->count_rtcm3));

    rtcm->obs.data = nullptr;
    rtcm->nav.eph = nullptr;
    rtcm->nav.geph = nullptr;
    rtcm->nav.n = rtcm->nav.ng = 0;
    std::memset(rtcm->nav.glo_fcn, 0, sizeof(rtcm->nav.glo_fcn));

    auto *obs = static_cast<obsd_t *>(std::malloc(sizeof(obsd_t) * MAXOBS_RTCM));
    // Each allocation is tried after the one before it succeeded; freeing the null ones on failure
    // does nothing.
    auto *eph = obs ? static_cast<eph_t *>(std::malloc(sizeof(eph_t) * NEPH_RTCM)) : nullptr;
    auto *geph = eph ? static_cast<geph_t *>(std::malloc(sizeof(geph_t) * NGEPH_RTCM)) : nullptr;
    if (!obs || !eph || !geph) {
        std::free(obs);
        std::free(eph);
        std::free(geph);
        return 0;
    }
    rtcm->obs.data = obs;
    rtcm->nav.eph = eph;
    rtcm->nav.geph = geph;
    rtcm->obs.n = 0;
    // These count slots, not received records: an ephemeris slot still without data has an issue
    // number of -1.
    rtcm->nav.n = NEPH_RTCM;
    rtcm->nav.ng = NGEPH_RTCM;
    for (int i = 0; i < MAXOBS_RTCM; i++) obs[i] = obsd_t{};
    for (int i = 0; i < NEPH_RTCM; i++) {
        eph[i] = eph_t{};
        eph[i].iode = eph[i].iodc = -1;
    }
    for (int i = 0; i < NGEPH_RTCM; i++) {
        geph[i] = geph_t{};
        geph[i].iode = -1;
    }
    return 1;
}

void free_rtcm(rtcm_t *rtcm)
{
    std::free(rtcm->obs.data);
    std::free(rtcm->nav.eph);
    std::free(rtcm->nav.geph);
    rtcm->obs.data = nullptr;
    rtcm->nav.eph = nullptr;
    rtcm->nav.geph = nullptr;
    rtcm->obs.n = rtcm->nav.n = rtcm->nav.ng = 0;
}
