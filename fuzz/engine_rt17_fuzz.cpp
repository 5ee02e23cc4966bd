// Byte stream into the RT17 decoder through the format dispatch (framing,
// page assembly, observations, ephemerides, GSOF records, the week). The first
// byte picks the option text.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Codecs/Raw.h"
#include "Config/Utils/Clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static felmar::ManualClock clock(1710324000);  // fixed engine clock: runs repeat
    static raw_t *raw = new raw_t;                 // large: allocated once
    if (size < 1) return 0;
    static const char *const options[] = {"", "-WEEK=2100", "-EPHALL", "-WEEK=x -EPHALL"};
    felmar::ScopedClock scope(&clock);
    if (!init_raw(raw, RAW_RT17)) return 0;
    raw->describe = 1;
    std::strcpy(raw->options, options[data[0] % 4]);
    auto take = [&](int ret) {
        if (ret != -1 && ret != 0 && ret != 1 && ret != 2 && ret != 5 && ret != 9) __builtin_trap();
        if (raw->obs.n < 0 || raw->obs.n > MAXOBS_RAW) __builtin_trap();
        if (ret == 2 && (raw->eph_sat < 1 || raw->eph_sat > 32)) __builtin_trap();
        if (std::memchr(raw->msg_desc, 0, sizeof(raw->msg_desc)) == nullptr) __builtin_trap();
        if (std::memchr(raw->sta.recsno, 0, sizeof(raw->sta.recsno)) == nullptr) __builtin_trap();
    };
    for (size_t i = 1; i < size; i++) take(input_raw(raw, RAW_RT17, data[i]));
    // the input ends: what the held bytes still give
    for (int ret; (ret = resume_raw(raw, RAW_RT17, 1)) != -2;) take(ret);
    free_raw(raw);
    return 0;
}
