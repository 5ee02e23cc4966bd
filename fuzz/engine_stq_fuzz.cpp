// Byte stream into the SkyTraq decoder through the format dispatch (framing,
// epoch and raw measurements, extended raw measurements, GPS subframes,
// GLONASS strings and channels, BDS subframes, acknowledgements). The first
// byte picks the option text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Codecs/Raw.h"
#include "Config/Utils/Clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static felmar::ManualClock clock(1710324000);  // fixed engine clock: runs repeat
    static raw_t *raw = new raw_t;                 // large: allocated once
    if (size < 1) return 0;
    static const char *const options[] = {"", "-EPHALL", "-INVCP", "-EPHALL -INVCP"};
    felmar::ScopedClock scope(&clock);
    if (!init_raw(raw, RAW_STQ)) return 0;
    raw->describe = data[0] & 0x80;
    std::strcpy(raw->options, options[data[0] % 4]);
    auto take = [&](int ret) {
        if (ret != -1 && ret != 0 && ret != 1 && ret != 2 && ret != 9) __builtin_trap();
        if (raw->obs.n < 0 || raw->obs.n > MAXOBS_RAW) __builtin_trap();
        if (ret == 1 && raw->obs.n < 1) __builtin_trap();
        if (ret == 2 && (raw->eph_sat < 1 || raw->eph_sat > MAXSAT_CODEC)) __builtin_trap();
        if (std::memchr(raw->msg_desc, 0, sizeof(raw->msg_desc)) == nullptr) __builtin_trap();
    };
    for (size_t i = 1; i < size; i++) take(input_raw(raw, RAW_STQ, data[i]));
    // the input ends: what the held bytes still give
    for (int ret; (ret = resume_raw(raw, RAW_STQ, 1)) != -2;) take(ret);
    uint8_t cmd[32];
    char line[64];
    std::snprintf(line, sizeof(line), "%.*s", static_cast<int>(size - 1 < 60 ? size - 1 : 60),
                  reinterpret_cast<const char *>(data + 1));
    if (gen_stq(line, cmd) > 22) __builtin_trap();
    free_raw(raw);
    return 0;
}
