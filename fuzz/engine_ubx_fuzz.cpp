// Byte stream into the u-blox decoder through the format dispatch (framing,
// measurement epochs, tracking messages, time messages and the raw-subframe
// navigation data of every system). The first byte picks the option text;
// a NAV-TIMEGPS frame in the input sets the receiver time the tracking
// messages need.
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
    static const char *const options[] = {"", "-EPHALL", "-TADJ=0.1 -STD_SLIP=3", "-INVCP -TADJ=x -STD_SLIP="};
    felmar::ScopedClock scope(&clock);
    if (!init_raw(raw, RAW_UBX)) return 0;
    raw->describe = data[0] & 0x80;
    std::strcpy(raw->options, options[data[0] % 4]);
    auto take = [&](int ret) {
        if (ret != -1 && ret != 0 && ret != 1 && ret != 2 && ret != 3 && ret != 9) __builtin_trap();
        if (raw->obs.n < 0 || raw->obs.n > MAXOBS_RAW) __builtin_trap();
        if (ret == 2 && (raw->eph_sat < 1 || raw->eph_sat > MAXSAT_CODEC)) __builtin_trap();
        if (raw->msg_bytes < 0 || raw->msg_bytes > RAW_MSG_BYTES) __builtin_trap();
        if (std::memchr(raw->msg_desc, 0, sizeof(raw->msg_desc)) == nullptr) __builtin_trap();
    };
    for (size_t i = 1; i < size; i++) take(input_raw(raw, RAW_UBX, data[i]));
    // the input ends: what the held bytes still give
    for (int ret; (ret = resume_raw(raw, RAW_UBX, 1)) != -2;) take(ret);
    uint8_t cfg[200];
    char line[64];
    std::snprintf(line, sizeof(line), "CFG-USB %.*s", static_cast<int>(size < 40 ? size - 1 : 40),
                  reinterpret_cast<const char *>(data + 1));
    if (std::memchr(line, 0, sizeof(line)) && gen_ubx(line, cfg) > 138) __builtin_trap();
    free_raw(raw);
    return 0;
}
