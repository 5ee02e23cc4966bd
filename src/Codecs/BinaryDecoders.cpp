#include "Codecs/BinaryDecoders.h"

#include "Config/Utils/Logtrace.h"

namespace felmar {

namespace {

std::unique_ptr<FormatCodec> open_codec(const char* cls, int line, const std::string& format, bool all, int* code) {
    *code = format_code(format.c_str());
    if (*code < 0) {
        Logtrace::m_logPrint("[%s,%d]:type = %s,type unknown!\n", cls, line, format.c_str());
        fatal_exit(1);
    }
    // the receiver codecs run without the repeat option
    auto codec = make_format_codec(*code, all && *code <= 1);
    if (!codec) {
        Logtrace::m_logPrint("[%s,%d]:type = %s,no decoder for this format in this build!\n", cls, line,
                             format.c_str());
        fatal_exit(1);
    }
    return codec;
}

}  // namespace

BinaryObsDecoder::BinaryObsDecoder(const std::string& station, const std::string& format)
    : m_station(station), m_codec(open_codec("BinaryObsDecoder", __LINE__, format, false, &m_code)) {}

BinaryObsDecoder::~BinaryObsDecoder() = default;

int BinaryObsDecoder::m_inputData(uint8_t byte) { return m_take(m_codec->m_input(byte)); }

// Held frames: one a call; a frame that reports nothing does not end the
// walk, so 0 means the held bytes are done with.
int BinaryObsDecoder::m_resume() {
    for (int ret; (ret = m_codec->m_resume(false)) != -2;)
        if (int r = m_take(ret)) return r;
    return SD_NONE;
}

int BinaryObsDecoder::m_finish() {
    for (int ret; (ret = m_codec->m_resume(true)) != -2;)
        if (int r = m_take(ret)) return r;
    return SD_NONE;
}

int BinaryObsDecoder::m_take(int ret) {
    if (ret == RTCM_OBS) return m_setObsData(m_codec->m_obs(), m_codec->m_time(), m_station);
    if (ret == RTCM_EPH)
        return m_setEphData(m_codec->m_nav(), m_codec->m_ephSat(), m_codec->m_ephOffset()) != ' ' ? SD_EPH : SD_NONE;
    return SD_NONE;
}

BinaryEphDecoder::BinaryEphDecoder(const std::string& format)
    : m_codec(open_codec("BinaryEphDecoder", __LINE__, format, true, &m_code)) {}

BinaryEphDecoder::~BinaryEphDecoder() = default;

int BinaryEphDecoder::m_inputData(uint8_t byte) { return m_take(m_codec->m_input(byte)); }

int BinaryEphDecoder::m_resume() {
    for (int ret; (ret = m_codec->m_resume(false)) != -2;)
        if (int r = m_take(ret)) return r;
    return SD_NONE;
}

int BinaryEphDecoder::m_finish() {
    for (int ret; (ret = m_codec->m_resume(true)) != -2;)
        if (int r = m_take(ret)) return r;
    return SD_NONE;
}

int BinaryEphDecoder::m_take(int ret) {
    if (ret != RTCM_EPH) return SD_NONE;
    return m_setEphData(m_codec->m_nav(), m_codec->m_ephSat(), m_codec->m_ephOffset()) != ' ' ? SD_EPH : SD_NONE;
}

}  // namespace felmar
