// Byte stream into the RTCM 2 decoder: 6-of-8 framing, word parity, the
// header checks and every message type. The first byte picks the codec
// time (unset, or mid-hour) and whether messages are described.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Codecs/Rtcm.h"
#include "Config/Utils/Clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static felmar::ManualClock clock(1710324000);  // fixed engine clock: runs repeat
    static rtcm_t *rtcm = new rtcm_t;              // large: allocated once
    if (size < 1) return 0;
    felmar::ScopedClock scope(&clock);
    if (!init_rtcm(rtcm)) return 0;
    rtcm->describe = data[0] & 1;
    if (data[0] & 2) rtcm->time = felmar::gpst2time(2305, 295200 + 1799.0);
    auto take = [&](int ret) {
        if (ret < -1 || ret > 9 || ret == 3 || ret == 4 || ret == 8) __builtin_trap();
        if (rtcm->obs.n < 0 || rtcm->obs.n > MAXOBS_RTCM) __builtin_trap();
        if (ret == 2 && (rtcm->eph_sat < 1 || rtcm->eph_sat > 32)) __builtin_trap();
        if (rtcm->frame_bytes < 0 || rtcm->frame_bytes > RTCM_BUFF) __builtin_trap();
        if (std::memchr(rtcm->text_msg, 0, sizeof(rtcm->text_msg)) == nullptr) __builtin_trap();
        if (std::memchr(rtcm->msg_desc, 0, sizeof(rtcm->msg_desc)) == nullptr) __builtin_trap();
    };
    for (size_t i = 1; i < size; i++) take(input_rtcm2(rtcm, data[i]));
    // the input ends: what the held bytes still give
    for (int ret; (ret = resume_rtcm2(rtcm, 1)) != -2;) take(ret);
    free_rtcm(rtcm);
    return 0;
}
