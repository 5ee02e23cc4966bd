// Byte stream into the NovAtel OEM4 or OEM3 decoder through the format
// dispatch, then the same bytes through the file form (which must agree).
// The first byte picks the family (bit 0) and the option text.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Codecs/Raw.h"
#include "raw_forms.h"
#include "Config/Utils/Clock.h"

namespace {

void check(const raw_t *raw, int ret)
{
    if (ret < -1 || ret > 9 || (ret > 3 && ret != 9)) __builtin_trap();
    if (raw->obs.n < 0 || raw->obs.n > MAXOBS_RAW) __builtin_trap();
    if (ret == 2 && (raw->eph_sat < 1 || raw->eph_sat > MAXSAT_CODEC || raw->eph_fnav < 0 || raw->eph_fnav > 1))
        __builtin_trap();
    if (raw->msg_bytes < 0 || raw->msg_bytes > RAW_MSG_BYTES) __builtin_trap();
    if (std::memchr(raw->msg_desc, 0, sizeof(raw->msg_desc)) == nullptr) __builtin_trap();
    for (int i = 0; i < raw->obs.n; i++)
        for (uint8_t lli : raw->obs.data[i].lli)
            if (lli & ~0x43) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static felmar::ManualClock clock(1710324000);
    static raw_t *raw = new raw_t;
    if (size < 1) return 0;
    static const char *const options[] = {"", "-EPHALL -GLOBIAS=2.5", "-GL2S -CL7D -RL2C -EL6B",
                                          "-GALFNAV -GL1L -JL1Z -CL1P"};
    const int format = data[0] & 1 ? RAW_OEM3 : RAW_OEM4;
    felmar::ScopedClock scope(&clock);
    run_raw_forms(raw, format, options[(data[0] >> 1) % 4], data + 1, size - 1, check);
    return 0;
}
