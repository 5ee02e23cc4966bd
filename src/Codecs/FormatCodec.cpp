/*
 * Puts two kinds of decoder state, rtcm_t and raw_t, behind one byte-fed interface and picks the
 * wrapper from a numeric code. A format word becomes a code in format_code, and make_format_codec
 * turns that code into a codec. The caller then feeds bytes through m_input and drains further
 * frames through m_resume. Results stay in the wrapped state, so the references handed out by the
 * accessors live only as long as the codec.
 */
#include "Codecs/FormatCodec.h"

#include <cstdio>
#include <cstring>

#include "Codecs/Raw.h"
#include "Codecs/Rtcm.h"

namespace felmar {

namespace {

// RTCM 2 and RTCM 3 over rtcm_t
class RtcmCodec : public FormatCodec {
public:
    RtcmCodec(int version, bool all) : m_rtcm(new rtcm_t()), m_version(version) {
        m_ok = init_rtcm(m_rtcm.get()) == 1;
        if (all) std::snprintf(m_rtcm->options, sizeof(m_rtcm->options), "-EPHALL");
    }
    ~RtcmCodec() override {
        if (m_ok) free_rtcm(m_rtcm.get());
    }
    bool ok() const { return m_ok; }
    int m_input(uint8_t byte) override {
        // m_version selects the routine here and in m_resume. The two choices must agree, because
        // both routines work on the same m_rtcm and its frame search.
        return m_version == 2 ? input_rtcm2(m_rtcm.get(), byte) : input_rtcm3(m_rtcm.get(), byte);
    }
    int m_resume(bool end) override {
        return m_version == 2 ? resume_rtcm2(m_rtcm.get(), end) : resume_rtcm3(m_rtcm.get(), end);
    }
    const hunt_stats_t& m_framing() const override { return m_rtcm->hunt.stats; }
    const obs_t& m_obs() const override { return m_rtcm->obs; }
    gtime_t& m_time() override { return m_rtcm->time; }
    const nav_t& m_nav() const override { return m_rtcm->nav; }
    int m_ephSat() const override { return m_rtcm->eph_sat; }
    int m_ephOffset() const override { return m_rtcm->eph_fnav ? MAXSAT_CODEC : 0; }

private:
    std::unique_ptr<rtcm_t> m_rtcm;  // large: on the heap
    int m_version;
    bool m_ok = false;
};

// The receiver formats that keep their state in raw_t.
class RawCodec : public FormatCodec {
public:
    RawCodec(int code, bool all) : m_raw(new raw_t()), m_code(code) {
        m_ok = init_raw(m_raw.get(), code) == 1;
        if (all) std::snprintf(m_raw->options, sizeof(m_raw->options), "-EPHALL");
    }
    ~RawCodec() override { free_raw(m_raw.get()); }
    bool ok() const { return m_ok; }
    int m_input(uint8_t byte) override { return input_raw(m_raw.get(), m_code, byte); }
    int m_resume(bool end) override { return resume_raw(m_raw.get(), m_code, end); }
    const hunt_stats_t& m_framing() const override { return m_raw->hunt.stats; }
    const obs_t& m_obs() const override { return m_raw->obs; }
    // Returned by non-const reference, so a caller can correct the epoch time inside the codec
    // state itself.
    gtime_t& m_time() override { return m_raw->time; }
    const nav_t& m_nav() const override { return m_raw->nav; }
    int m_ephSat() const override { return m_raw->eph_sat; }
    int m_ephOffset() const override { return m_raw->eph_fnav ? MAXSAT_CODEC : 0; }

private:
    std::unique_ptr<raw_t> m_raw;  // large: on the heap
    int m_code;
    bool m_ok = false;
};

}  // namespace

int format_code(const char* word) {
    static const struct {
        const char* lower;
        const char* upper;
        int code;
    } table[] = {{"rtcm2", "RTCM2", 0}, {"rtcm3", "RTCM3", 1},     {"binex", "BINEX", 10},
                 {"ublox", "UBLOX", 4}, {"skytraq", "SKYTRAQ", 7}, {"rt17", "RT17", 11}};
    if (!word) return -1;
    for (const auto& t : table)
        if (std::strcmp(word, t.lower) == 0 || std::strcmp(word, t.upper) == 0) return t.code;
    return -1;
}

std::unique_ptr<FormatCodec> make_format_codec(int code, bool allEphemerides) {
    if (code == 0 || code == 1) {
        // Code 0 becomes version 2 and code 1 version 3. A codec whose init failed is destroyed at
        // the end of this block and the call goes on to nullptr, so a caller never receives a
        // half-built one.
        auto c = std::make_unique<RtcmCodec>(code == 0 ? 2 : 3, allEphemerides);
        if (c->ok()) return c;
    }
    if (code == RAW_RT17 || code == RAW_UBX || code == RAW_STQ || code == RAW_BINEX) {
        auto c = std::make_unique<RawCodec>(code, allEphemerides);
        if (c->ok()) return c;
    }
    return nullptr;
}

}  // namespace felmar
