// Byte stream into the BINEX decoder through the format dispatch, then the
// same bytes through the file form (which must agree with it). The first
// byte picks the option text.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Codecs/Raw.h"
#include "raw_forms.h"
#include "Config/Utils/Clock.h"

namespace {

void check(const raw_t *raw, int ret)
{
    if (ret < -1 || ret > 5 || ret == 3 || ret == 4) __builtin_trap();
    if (raw->obs.n < 0 || raw->obs.n > MAXOBS_RAW) __builtin_trap();
    if (ret == 2 && (raw->eph_sat < 1 || raw->eph_sat > MAXSAT_CODEC)) __builtin_trap();
    if (raw->msg_bytes < 0 || raw->msg_bytes > RAW_MSG_BYTES) __builtin_trap();
    if (std::memchr(raw->msg_desc, 0, sizeof(raw->msg_desc)) == nullptr) __builtin_trap();
    for (const char *s : {raw->sta.name, raw->sta.marker, raw->sta.antdes, raw->sta.antsno, raw->sta.rectype,
                          raw->sta.recver, raw->sta.recsno})
        if (std::memchr(s, 0, 64) == nullptr) __builtin_trap();
    for (int g : raw->nav.glo_fcn)
        if (g < 0 || g > 15) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static felmar::ManualClock clock(1710324000);
    static raw_t *raw = new raw_t;
    if (size < 1) return 0;
    static const char *const options[] = {"", "-EPHALL", "-GALINAV", "-GALFNAV -GL1N -EL1X"};
    felmar::ScopedClock scope(&clock);
    run_raw_forms(raw, RAW_BINEX, options[data[0] % 4], data + 1, size - 1, check);
    return 0;
}
