// Byte stream into the engine's RTCM 3 framer and decoders (observations,
// MSM, ephemerides, station data, SSR), with message descriptions on: once
// as it is, once with every frame's CRC made right.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Codecs/Rtcm.h"
#include "Config/Utils/Clock.h"
#include "rtcm3_crc_fix.h"

namespace {

void feed(rtcm_t *rtcm, const uint8_t *data, size_t size)
{
    init_rtcm(rtcm);  // sets every field itself
    rtcm->describe = 1;
    auto take = [&](int ret) {
        if (ret < -1 || ret > 20) __builtin_trap();  // outside the documented result codes
        if (rtcm->obs.n < 0 || rtcm->obs.n > MAXOBS_RTCM) __builtin_trap();
        if (std::memchr(rtcm->msg_desc, 0, sizeof(rtcm->msg_desc)) == nullptr) __builtin_trap();
    };
    for (size_t i = 0; i < size; i++) take(input_rtcm3(rtcm, data[i]));
    // the input ends: what the held bytes still give
    for (int ret; (ret = resume_rtcm3(rtcm, 1)) != -2;) take(ret);
    free_rtcm(rtcm);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static felmar::ManualClock clock(1710324000);  // fixed engine clock: runs repeat
    static rtcm_t *rtcm = [] {  // large: allocated once
        auto *r = new rtcm_t;
        std::memset(static_cast<void *>(r), 0, sizeof(rtcm_t));
        return r;
    }();
    felmar::ScopedClock scope(&clock);
    feed(rtcm, data, size);
    std::vector<uint8_t> fixed = fuzzcrc::with_valid_crcs(data, size);
    feed(rtcm, fixed.data(), fixed.size());
    return 0;
}
