// Bytes one at a time into the receiver-format stream decoders (observation
// and ephemeris streams of RTCM 3), once as they are and once with every
// frame's CRC made right, on a configured GPS/GLONASS/Galileo/BDS run.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Codecs/BinaryDecoders.h"
#include "Config/Utils/Clock.h"
#include "decoder_support.h"
#include "rtcm3_crc_fix.h"

using namespace felmar;

namespace {

void check(const StreamDecoder &d, int r, bool eph_only)
{
    if (r != SD_NONE && r != SD_OBS && r != SD_EPH) __builtin_trap();
    if (eph_only && r == SD_OBS) __builtin_trap();
    if (r == SD_EPH && d.m_getType() == ' ') __builtin_trap();
}

void feed(const uint8_t *data, size_t size)
{
    BinaryObsDecoder obs("FUZZ", "rtcm3");
    BinaryEphDecoder eph("RTCM3");
    for (size_t i = 0; i < size; i++) {
        int r = obs.m_inputData(data[i]);
        check(obs, r, false);
        if (obs.m_getObsPack()->size() > 1) __builtin_trap();
        if (r == SD_OBS && obs.m_getObsPack()->count("FUZZ") != 1) __builtin_trap();
        check(eph, eph.m_inputData(data[i]), true);
    }
    // the input ends: what the held bytes still give
    for (int r; (r = obs.m_finish()) != SD_NONE;) check(obs, r, false);
    for (int r; (r = eph.m_finish()) != SD_NONE;) check(eph, r, true);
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
