#include "Codecs/EnvelopeDecoders.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Codecs/Rtcm.h"
#include "Config/Utils/BitFields.h"
#include "Config/Utils/GnssTime.h"

namespace felmar {

namespace {
constexpr uint8_t SYNC = 0xEA;
constexpr int HEAD_EX = 9;     // sync, length, station, week
constexpr int HEAD_QUMA = 13;  // sync, length, station, six bytes
}  // namespace

EnvelopeDecoder::EnvelopeDecoder(bool checksum) : m_checksum(checksum), m_rtcm(new rtcm_t()) {
    m_rtcmOk = init_rtcm(m_rtcm.get()) == 1;
    hunt_reset(&m_hunt);
}

EnvelopeDecoder::~EnvelopeDecoder() {
    if (m_rtcmOk) free_rtcm(m_rtcm.get());
}

// 0xEA, a 16-bit length, the head, the RTCM bytes and, with check sum, the
// CRC-24Q in a 32-bit field. A length that leaves no room for the head or
// makes the envelope longer than ENVELOPE_MAX is refused.
int EnvelopeDecoder::s_rule(const uint8_t* p, int n, int, void* self) {
    auto* d = static_cast<EnvelopeDecoder*>(self);
    if (p[0] != SYNC) return HUNT_SKIP;
    if (n < 3) return HUNT_MORE;
    int field = (p[1] << 8) | p[2];
    int whole = d->m_checksum ? field + 7 : field;
    int head = d->m_checksum ? HEAD_EX : HEAD_QUMA;
    if (whole > ENVELOPE_MAX || whole < head + (d->m_checksum ? 4 : 0)) {
        d->m_tooLong++;
        return HUNT_REFUSE;
    }
    if (n < whole) return HUNT_MORE;
    if (d->m_checksum) {
        int len = field + 3;
        uint32_t crc = rtk_crc24q(p, len);
        uint32_t sent = (uint32_t(p[len]) << 24) | (uint32_t(p[len + 1]) << 16) | (uint32_t(p[len + 2]) << 8) |
                        p[len + 3];
        if (crc != sent) {
            std::printf("IODecode parity error:len = %d\n", len);
            std::fflush(stdout);
            d->m_badCrc++;
            return HUNT_REFUSE;
        }
    }
    return whole;
}

int EnvelopeDecoder::m_nextEnvelope(bool end) {
    const hunt_rule_t rule = {s_rule, 1, 0};
    int len = hunt_next(&m_hunt, m_huntBuf, rule, end, this);
    if (len <= 0) return SD_NONE;
    std::memcpy(m_frame, m_huntBuf + m_hunt.start, static_cast<size_t>(len));
    m_frameLen = m_checksum ? len - 4 : len;
    hunt_take(&m_hunt, len);
    // an envelope completing while held bytes remain: they are decoded first
    while (m_restPos < m_restLen || m_restEpoch) m_decodeRest();
    return m_decode();
}

int EnvelopeDecoder::m_inputData(uint8_t byte) {
    // a feeder that skipped m_resume: the held bytes go first
    int held = m_resume();
    const hunt_rule_t rule = {s_rule, 1, 0};
    if (!hunt_push(&m_hunt, m_huntBuf, static_cast<int>(sizeof(m_huntBuf)), rule, byte)) return held;
    if (held) return held;
    return m_nextEnvelope(false);
}

const hunt_stats_t* EnvelopeDecoder::m_innerFraming() const { return m_rtcmOk ? &m_rtcm->hunt.stats : nullptr; }

int EnvelopeDecoder::m_decode() {
    int head = m_checksum ? HEAD_EX : HEAD_QUMA;
    // a head cut short by its own length carries no station
    if (m_frameLen < head) {
        m_restPos = m_restLen = 0;
        return SD_NONE;
    }
    char id[5] = {};
    std::memcpy(id, m_frame + 3, 4);
    m_station = id;
    m_useStation(m_station);
    m_week = m_checksum ? (m_frame[7] << 8) | m_frame[8] : 0;
    m_restLen = m_frameLen - head;
    std::memcpy(m_rest, m_frame + head, static_cast<size_t>(m_restLen));
    m_restPos = 0;
    m_restEpoch = false;
    return m_decodeRest();
}

void EnvelopeDecoder::m_useStation(const std::string& station) {
    if (!m_rtcmOk || station == m_stateOf) return;
    rtcm_t* r = m_rtcm.get();
    constexpr size_t n = static_cast<size_t>(MAXSAT_CODEC) * NFREQ_CODEC;
    // a stream of ever new station names must not grow without end
    if (m_continuity.size() >= 4096) m_continuity.clear();
    Continuity& out = m_continuity[m_stateOf];
    out.phase.assign(&r->phase_memory[0][0], &r->phase_memory[0][0] + n);
    out.lock.assign(&r->lock_memory[0][0], &r->lock_memory[0][0] + n);
    out.loss.assign(&r->loss_count[0][0], &r->loss_count[0][0] + n);
    auto in = m_continuity.find(station);
    if (in != m_continuity.end() && in->second.phase.size() == n) {
        std::copy(in->second.phase.begin(), in->second.phase.end(), &r->phase_memory[0][0]);
        std::copy(in->second.lock.begin(), in->second.lock.end(), &r->lock_memory[0][0]);
        std::copy(in->second.loss.begin(), in->second.loss.end(), &r->loss_count[0][0]);
    } else {
        std::memset(r->phase_memory, 0, sizeof(r->phase_memory));
        std::memset(r->lock_memory, 0, sizeof(r->lock_memory));
        std::memset(r->loss_count, 0, sizeof(r->loss_count));
    }
    m_stateOf = station;
}

int EnvelopeDecoder::m_resume() {
    if (m_restPos < m_restLen || m_restEpoch) return m_decodeRest();
    return hunt_pending(&m_hunt) ? m_nextEnvelope(false) : SD_NONE;
}

int EnvelopeDecoder::m_finish() {
    m_innerEnd = true;
    for (;;) {
        if (m_restPos < m_restLen || m_restEpoch) {
            if (int r = m_decodeRest()) return r;
            continue;
        }
        if (m_hunt.start >= m_hunt.have) {
            // the RTCM frames the last envelopes left incomplete
            if (int r = m_decodeRest()) return r;
            return SD_NONE;
        }
        if (int r = m_nextEnvelope(true)) return r;
    }
}

int EnvelopeDecoder::m_decodeRest() {
    rtcm_t* rtcm = m_rtcm.get();
    if (!m_rtcmOk) {
        m_restPos = m_restLen;
        return SD_NONE;
    }
    for (;;) {
        int r;
        if (m_restPos < m_restLen) {
            r = input_rtcm3(rtcm, m_rest[m_restPos++]);
        } else {
            // frames the envelope's bytes hold beyond those the calls returned
            r = resume_rtcm3(rtcm, m_innerEnd);
            if (r == -2) break;
        }
        if (r == RTCM_OBS) {
            if (m_checksum) rtcm->time = gpst2time(m_week, time2gpst(rtcm->time, nullptr));
            m_setObsData(rtcm->obs, rtcm->time, m_station);
            m_restEpoch = true;
        } else if (r == RTCM_EPH) {
            if (m_setEphData(rtcm->nav, rtcm->eph_sat, rtcm->eph_fnav ? MAXSAT_CODEC : 0) != ' ') {
                // an epoch completed before it is reported by m_resume
                return SD_EPH;
            }
        }
    }
    bool epoch = m_restEpoch;
    m_restEpoch = false;
    return epoch ? SD_OBS : SD_NONE;
}

}  // namespace felmar
