// Text through the pump's widening into the three text-format decoders.
// Results stay within their codes and ids within their fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Codecs/BncDecoders.h"
#include "Codecs/SsDirectOut.h"
#include "Config/Settings.h"
#include "Config/Station.h"
#include "Config/Utils/Clock.h"
#include "decoder_support.h"

using namespace felmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ManualClock clock(1710324000);
    // Runs once per process, on the first input; the two stations then stay configured for every
    // later input.
    static const bool configured = [] {
        dectest::ConfigureRun();
        settings_rw().stations = {Station("ABCD"), Station("EFGH")};
        return true;
    }();
    (void)configured;
    ScopedClock scope(&clock);
    // New decoders for each input, so nothing held from one input changes the next; within an
    // input they live across pieces, so a record may straddle two.
    BncObsDecoder obs;
    BncEphDecoder eph;
    BncSsrDecoder ssr;
    // Room for two output bytes per input byte, the most a widening may write for a full piece.
    uint8_t wide[2 * SSDIRECT_READ];
    for (size_t i = 0; i < size; i += SSDIRECT_READ) {
        // The last piece may be short: with SSDIRECT_READ + 5 bytes, the second pass has n = 5.
        const int n = static_cast<int>(size - i < SSDIRECT_READ ? size - i : SSDIRECT_READ);
        int m = SsDirectOut::m_modifiedBncObsStream(data + i, n, wide);
        for (int k = 0; k < m; k++) {
            int r = obs.m_inputData(wide[k]);
            if (r != 0 && r != -1 && r != SD_OBS) __builtin_trap();
        }
        // Overwrites wide and m, so the loop above must have used them up first.
        m = SsDirectOut::m_modifiedBncEphStream(data + i, n, wide);
        for (int k = 0; k < m; k++) {
            int r = eph.m_inputData(wide[k]);
            // Unlike the other two decoders, -1 is not accepted here.
            if (r != 0 && r != SD_EPH) __builtin_trap();
            if (r == SD_EPH && std::strlen(eph.m_getGPSEph().m_sat) > 7) __builtin_trap();
        }
        m = SsDirectOut::m_modifiedBncSsrStream(data + i, n, wide);
        for (int k = 0; k < m; k++) {
            int r = ssr.m_inputData(wide[k]);
            if (r != 0 && r != -1 && r != SD_SSR) __builtin_trap();
        }
    }
    return 0;
}
