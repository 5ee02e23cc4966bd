// Life cycle of the raw receiver state and the dispatch by format code.
#include "Codecs/Raw.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Codecs/RawDetail.h"
#include "Config/Utils/PathCmd.h"

namespace raw_detail {

void desc_append(raw_t *raw, const char *fmt, ...) {
    if (!raw->describe) return;
    size_t len = std::strlen(raw->msg_desc);
    if (len + 1 >= sizeof(raw->msg_desc)) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(raw->msg_desc + len, sizeof(raw->msg_desc) - len, fmt, ap);
    va_end(ap);
}

gtime_t in_week_of(gtime_t ref, double t) {
    int w;
    double s = felmar::time2gpst(ref, &w);
    if (t < s - 302400.0)
        t += 604800.0;
    else if (t > s + 302400.0)
        t -= 604800.0;
    return felmar::gpst2time(w, t);
}

}  // namespace raw_detail

namespace {

void release_arrays(raw_t *raw) {
    std::free(raw->obs.data);
    std::free(raw->nav.eph);
    std::free(raw->nav.almanac);
    std::free(raw->nav.geph);
    std::free(raw->nav.sbas_eph);
    raw->obs.data = nullptr;
    raw->nav.eph = nullptr;
    raw->nav.almanac = nullptr;
    raw->nav.geph = nullptr;
    raw->nav.sbas_eph = nullptr;
    raw->obs.n = raw->nav.n = raw->nav.na = raw->nav.ng = raw->nav.ns = 0;
}

}  // namespace

int init_raw(raw_t *raw, int format) {
    raw->time = gtime_t{};
    for (auto &row : raw->obs_time)
        for (auto &t : row) t = gtime_t{};
    raw->eph_sat = raw->eph_fnav = 0;
    std::memset(&raw->sbas_msg, 0, sizeof(raw->sbas_msg));
    raw->msg_desc[0] = '\0';
    clear_station(&raw->sta);

    std::memset(raw->subframes, 0, sizeof(raw->subframes));
    std::memset(raw->lock_time, 0, sizeof(raw->lock_time));
    std::memset(raw->half_cycle, 0, sizeof(raw->half_cycle));
    raw->msg_bytes = raw->msg_len = raw->iod = raw->describe = 0;
    std::memset(raw->msg_buf, 0, sizeof(raw->msg_buf));
    raw->options[0] = '\0';
    raw->format = -1;
    raw->receiver_data = nullptr;
    hunt_reset(&raw->hunt);

    // a state that never saw init_raw may hold garbage pointers: start clean
    raw->obs.data = nullptr;
    raw->nav.eph = nullptr;
    raw->nav.almanac = nullptr;
    raw->nav.geph = nullptr;
    raw->nav.sbas_eph = nullptr;
    std::memset(raw->nav.glo_fcn, 0, sizeof(raw->nav.glo_fcn));

    raw->obs.data = static_cast<obsd_t *>(std::malloc(sizeof(obsd_t) * MAXOBS_RAW));
    raw->nav.eph = static_cast<eph_t *>(std::malloc(sizeof(eph_t) * NEPH_RAW));
    raw->nav.almanac = static_cast<alm_t *>(std::malloc(sizeof(alm_t) * NALM_RAW));
    raw->nav.geph = static_cast<geph_t *>(std::malloc(sizeof(geph_t) * NGEPH_RAW));
    raw->nav.sbas_eph = static_cast<sbas_eph_t *>(std::malloc(sizeof(sbas_eph_t) * NSEPH_RAW));
    if (!raw->obs.data || !raw->nav.eph || !raw->nav.almanac || !raw->nav.geph || !raw->nav.sbas_eph) {
        trace(3, "free_raw:\n");
        release_arrays(raw);
        raw->receiver_data = nullptr;
        return 0;
    }
    raw->obs.n = 0;
    raw->nav.n = NEPH_RAW;
    raw->nav.ng = NGEPH_RAW;
    raw->nav.ns = NSEPH_RAW;
    raw->nav.na = NALM_RAW;
    for (int i = 0; i < MAXOBS_RAW; i++) raw->obs.data[i] = obsd_t{};
    for (int i = 0; i < NEPH_RAW; i++) {
        raw->nav.eph[i] = eph_t{};
        raw->nav.eph[i].iode = raw->nav.eph[i].iodc = -1;
    }
    for (int i = 0; i < NGEPH_RAW; i++) {
        raw->nav.geph[i] = geph_t{};
        raw->nav.geph[i].iode = -1;
    }
    for (int i = 0; i < NALM_RAW; i++) {
        raw->nav.almanac[i] = alm_t{};
        raw->nav.almanac[i].health = -1;
    }
    for (int i = 0; i < NSEPH_RAW; i++) raw->nav.sbas_eph[i] = sbas_eph_t{};

    raw->format = format;
    if (format == RAW_RT17 && !init_rt17(raw)) {
        release_arrays(raw);
        raw->receiver_data = nullptr;
        return 0;
    }
    return 1;
}

void free_raw(raw_t *raw) {
    trace(3, "free_raw:\n");
    release_arrays(raw);
    if (raw->format == RAW_RT17) free_rt17(raw);
    raw->receiver_data = nullptr;
}

int input_raw(raw_t *raw, int format, uint8_t data) {
    switch (format) {
        case RAW_UBX:
            return input_ubx(raw, data);
        case RAW_STQ:
            return input_stq(raw, data);
        case RAW_OEM4:
            return input_oem4(raw, data);
        case RAW_OEM3:
            return input_oem3(raw, data);
        case RAW_BINEX:
            return input_bnx(raw, data);
        case RAW_RT17:
            return input_rt17(raw, data);
        default:
            return 0;
    }
}

int resume_raw(raw_t *raw, int format, int end) {
    const raw_framer_t *f = raw_framer_of(format);
    return f ? raw_frame_resume(raw, *f, end != 0) : -2;
}

int input_rawf(raw_t *raw, int format, FILE *fp) {
    switch (format) {
        case RAW_UBX:
            return input_ubxf(raw, fp);
        case RAW_STQ:
            return input_stqf(raw, fp);
        case RAW_OEM4:
            return input_oem4f(raw, fp);
        case RAW_OEM3:
            return input_oem3f(raw, fp);
        case RAW_BINEX:
            return input_bnxf(raw, fp);
        case RAW_RT17:
            return input_rt17f(raw, fp);
        default:
            return -2;
    }
}

bool raw_option(const raw_t *raw, const char *word) { return std::strstr(raw->options, word) != nullptr; }

int raw_store_eph(raw_t *raw, int sat, eph_t &eph) {
    eph.sat = sat;
    raw->nav.eph[sat - 1] = eph;
    raw->eph_sat = sat;
    raw->eph_fnav = 0;
    return 2;
}

const raw_framer_t *raw_framer_of(int format) {
    switch (format) {
        case RAW_UBX: return &ubx_framer;
        case RAW_STQ: return &stq_framer;
        case RAW_OEM4: return &oem4_framer;
        case RAW_OEM3: return &oem3_framer;
        case RAW_BINEX: return &bnx_framer;
        case RAW_RT17: return &rt17_framer;
        default: return nullptr;
    }
}

int raw_frame_resume(raw_t *raw, const raw_framer_t &framer, bool end) {
    return hunt_frame(&raw->hunt, raw->hunt_buf, framer.rule, end, [&](const uint8_t *f, int n) {
        std::memcpy(raw->msg_buf, f, static_cast<size_t>(n));
        raw->msg_bytes = 0;
        return framer.decode(raw, raw->msg_buf, n);
    }, -2);
}

int raw_frame_input(raw_t *raw, const raw_framer_t &framer, uint8_t data) {
    if (!hunt_push(&raw->hunt, raw->hunt_buf, RAW_HUNT_BYTES, framer.rule, data)) return 0;
    uint64_t refused = raw->hunt.stats.refused;
    int ret = raw_frame_resume(raw, framer, false);
    // a byte that only ended a refused candidate says so, as a bad message did
    if (ret == -2) return raw->hunt.stats.refused > refused ? framer.refused_result : 0;
    return ret;
}

int raw_frame_file(raw_t *raw, const raw_framer_t &framer, FILE *fp) {
    // the byte form over the file, so that both give the same results
    const uint64_t frames = raw->hunt.stats.frames;
    for (int i = 0; i < 4096; i++) {
        int c = std::fgetc(fp);
        if (c == EOF) return raw_frame_resume(raw, framer, true);
        int ret = raw_frame_input(raw, framer, static_cast<uint8_t>(c));
        if (ret != 0 || frames != raw->hunt.stats.frames) return ret;
    }
    return 0;
}

int raw_tokens(const char *text, char *work, size_t work_size, char **tok, int max_tok) {
    std::snprintf(work, work_size, "%s", text ? text : "");
    int n = 0;
    char *save = nullptr;
    for (char *q = strtok_r(work, " ", &save); q && n < max_tok; q = strtok_r(nullptr, " ", &save)) tok[n++] = q;
    return n;
}
