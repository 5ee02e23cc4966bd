// Bytes one at a time into the 0xEA envelope decoders (with and without
// check sum), held results drained as the pump drains them. A second pass
// wraps the input's RTCM bytes (CRCs made right) into valid envelopes of
// input-chosen sizes, so mutations reach the RTCM decoding behind them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Codecs/EnvelopeDecoders.h"
#include "Config/Utils/Clock.h"
#include "decoder_support.h"
#include "rtcm3_crc_fix.h"

using namespace felmar;

namespace {

void drain(StreamDecoder &d, int r)
{
    for (int guard = 0; r != SD_NONE; r = d.m_resume()) {
        if (r != SD_OBS && r != SD_EPH) __builtin_trap();
        if (d.m_getObsPack()->size() > 1) __builtin_trap();
        if (++guard > 4096) __builtin_trap();  // a held result must run out
    }
}

void feed(const std::vector<uint8_t> &bytes)
{
    RtcmExObsDecoder ex;
    RtcmQUMAObsDecoder quma;
    for (uint8_t b : bytes) {
        drain(ex, ex.m_inputData(b));
        drain(quma, quma.m_inputData(b));
    }
    // the input ends: what the held bytes still give, one result a call
    for (StreamDecoder *d : {static_cast<StreamDecoder *>(&ex), static_cast<StreamDecoder *>(&quma)}) {
        int guard = 0;
        for (int r; (r = d->m_finish()) != SD_NONE;) {
            if (r != SD_OBS && r != SD_EPH) __builtin_trap();
            if (++guard > 1 << 20) __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ScopedClock scope(dectest::FuzzRun());
    feed(std::vector<uint8_t>(data, data + size));
    if (size < 2) return 0;
    // first byte: piece size; the rest as RTCM split into envelopes
    const size_t piece = 1 + data[0] * 8u;
    std::vector<uint8_t> rtcm = fuzzcrc::with_valid_crcs(data + 1, size - 1), wrapped;
    for (size_t i = 0; i < rtcm.size(); i += piece) {
        std::vector<uint8_t> part(rtcm.begin() + static_cast<long>(i),
                                  rtcm.begin() + static_cast<long>(std::min(rtcm.size(), i + piece)));
        auto a = dectest::EnvelopeEx(i % 2 ? "STA2" : "STA1", 2300, part);
        auto b = dectest::EnvelopeQuma("QUMA", part);
        wrapped.insert(wrapped.end(), a.begin(), a.end());
        wrapped.insert(wrapped.end(), b.begin(), b.end());
    }
    feed(wrapped);
    return 0;
}
