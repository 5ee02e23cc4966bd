// Bytes into the short-message SSR decoder, once as given and once with the
// check sums made right after every frame head that fits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Codecs/SsrDecoders.h"
#include "Config/Utils/Clock.h"
#include "decoder_support.h"
#include "rtcm3_crc_fix.h"

using namespace felmar;

namespace {

// 0xD3, a 10-bit length N, N + 3 bytes covered by the CRC-24Q after them
std::vector<uint8_t> fixed(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> v(data, data + size);
    size_t i = 0;
    while (i + 3 <= v.size()) {
        const size_t len = (size_t(v[i + 1]) << 2 | v[i + 2] >> 6) + 3;
        if (v[i] != 0xD3 || i + len + 3 > v.size()) {
            i++;
            continue;
        }
        const uint32_t c = fuzzcrc::crc24q(&v[i], len);
        v[i + len] = uint8_t(c >> 16);
        v[i + len + 1] = uint8_t(c >> 8);
        v[i + len + 2] = uint8_t(c);
        i += len + 3;
    }
    return v;
}

void feed(const std::vector<uint8_t> &bytes)
{
    BdsShortMsgDecoder d;
    for (uint8_t b : bytes) {
        int r = d.m_inputData(b);
        if (r != SD_NONE && r != SD_SSR) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ScopedClock scope(dectest::FuzzRun());
    feed(std::vector<uint8_t>(data, data + size));
    feed(fixed(data, size));
    return 0;
}
