// Byte stream into the engine's RTCM 3 framer and decoders (observations,
// MSM, ephemerides, station data, SSR), with message descriptions on.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Codecs/Rtcm.h"
#include "Config/Utils/Clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static felmar::ManualClock clock(1710324000);  // fixed engine clock: runs repeat
    felmar::ScopedClock scope(&clock);
    auto rtcm = std::make_unique<rtcm_t>();
    std::memset(static_cast<void *>(rtcm.get()), 0, sizeof(rtcm_t));
    init_rtcm(rtcm.get());
    rtcm->describe = 1;
    for (size_t i = 0; i < size; i++) {
        int ret = input_rtcm3(rtcm.get(), data[i]);
        if (ret < -1 || ret > 20) __builtin_trap();  // outside the documented result codes
        if (rtcm->obs.n < 0 || rtcm->obs.n > MAXOBS_RTCM) __builtin_trap();
        if (std::memchr(rtcm->msg_desc, 0, sizeof(rtcm->msg_desc)) == nullptr) __builtin_trap();
    }
    free_rtcm(rtcm.get());
    return 0;
}
