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
}

EnvelopeDecoder::~EnvelopeDecoder() {
    if (m_rtcmOk) free_rtcm(m_rtcm.get());
}

int EnvelopeDecoder::m_inputData(uint8_t byte) {
    // a feeder that skipped m_resume: the held bytes go first
    int held = m_resume();
    if (m_frameCount == 0) {
        if (byte != SYNC) return held;
        m_frame[0] = byte;
        m_frameCount = 1;
        m_frameLen = 0;
        return held;
    }
    m_frame[m_frameCount++] = byte;
    if (m_frameCount == 3) {
        int n = (m_frame[1] << 8) | m_frame[2];
        m_frameLen = m_checksum ? n + 3 : n;
    }
    if (m_frameCount > ENVELOPE_MAX) {
        m_frameCount = 0;
        m_tooLong++;
        return held;
    }
    if (m_frameCount < 3) return held;
    bool complete = m_checksum ? m_frameCount > m_frameLen + 3 : m_frameCount >= m_frameLen;
    if (!complete) return held;
    m_frameCount = 0;
    if (m_checksum) {
        uint32_t crc = rtk_crc24q(m_frame, m_frameLen);
        uint32_t sent = (uint32_t(m_frame[m_frameLen]) << 24) | (uint32_t(m_frame[m_frameLen + 1]) << 16) |
                        (uint32_t(m_frame[m_frameLen + 2]) << 8) | m_frame[m_frameLen + 3];
        if (crc != sent) {
            std::printf("IODecode parity error:len = %d\n", m_frameLen);
            std::fflush(stdout);
            m_badCrc++;
            return held;
        }
    }
    // an envelope completing while held bytes remain (only a very short one
    // can): the held bytes are decoded first
    while (m_restPos < m_restLen || m_restEpoch) m_decodeRest();
    int r = m_decode();
    return held ? held : r;
}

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
    if (m_restPos >= m_restLen && !m_restEpoch) return SD_NONE;
    return m_decodeRest();
}

int EnvelopeDecoder::m_decodeRest() {
    rtcm_t* rtcm = m_rtcm.get();
    if (!m_rtcmOk) {
        m_restPos = m_restLen;
        return SD_NONE;
    }
    while (m_restPos < m_restLen) {
        int r = input_rtcm3(rtcm, m_rest[m_restPos++]);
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
