// SSR streams in RTCM 3: the codec's per-satellite SSR records become the
// orbit and clock sets (SD_SSR) of the satellites corrected since the last
// set. Bias messages are reported as SD_BIAS.
#pragma once

#include <memory>
#include <string>

#include "Codecs/StreamDecoder.h"

struct rtcm_t;

namespace felmar {

class RtcmSsrDecoder : public StreamDecoder {
public:
    // "rtcm3" or "RTCM3"; any other word ends the process.
    explicit RtcmSsrDecoder(const std::string& format);
    ~RtcmSsrDecoder() override;
    int m_inputData(uint8_t byte) override;

protected:
    // SD_SSR when a set was produced, else 0.
    int m_setSsrData(ssr_t* ssr);

private:
    std::unique_ptr<rtcm_t> m_rtcm;
};

}  // namespace felmar
