// Bytes one at a time into the RTCM 3 SSR stream decoder, once as they are
// and once with every frame's CRC made right: only the documented results,
// a set letter with every set, and issues only at configured satellites.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Codecs/RtcmSsrDecoder.h"
#include "Config/Settings.h"
#include "Config/Utils/Clock.h"
#include "decoder_support.h"
#include "rtcm3_crc_fix.h"

using namespace felmar;

namespace {

void feed(const uint8_t *data, size_t size)
{
    RtcmSsrDecoder d("RTCM3");
    const int nprn = settings().nprn;
    for (size_t i = 0; i < size; i++) {
        int r = d.m_inputData(data[i]);
        if (r != SD_NONE && r != SD_SSR && r != SD_BIAS) __builtin_trap();
        if (r != SD_SSR) continue;
        char t = d.m_getType();
        if (t != 'A' && t != 'O' && t != 'C') __builtin_trap();
        SSRORB o = d.m_getSsrOrbit();
        SSRCLK c = d.m_getSsrClk();
        for (int k = nprn; k < SD_MAXSAT; k++)
            if (o.iod[k] != -1 || c.iod[k] != -1) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ManualClock clock(1710324000);  // fixed engine clock: runs repeat
    static const bool configured = (dectest::ConfigureRun(), true);
    (void)configured;
    ScopedClock scope(&clock);
    feed(data, size);
    std::vector<uint8_t> fixed = fuzzcrc::with_valid_crcs(data, size);
    feed(fixed.data(), fixed.size());
    return 0;
}
