// Byte stream, with every frame's CRC made right, through the read that the
// converters make of a whole recording before converting it: station and
// antenna records, GLONASS channels, ephemeris weeks, the span of the
// epochs and the date taken from them, and the antenna field of the header.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gnss/GnssSVRinex.h"
#include "gnss/RtcmFileScan.h"
#include "rtcm3_crc_fix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> in = fuzzcrc::with_valid_crcs(data, size);
    gnss::RtcmFileScanner scan;
    // in two pieces: a frame may span them
    const size_t half = in.size() / 2;
    scan.Input(utils::ByteSpan(in.data(), half));
    scan.Input(utils::ByteSpan(in.data() + half, in.size() - half));
    gnss::RtcmFileScan r = scan.Finish();
    bool byClock = false;
    (void)r.RefTime(&byClock);
    (void)gnss::RinexAntennaType(r.info.AntType);
    (void)gnss::RinexMarkerName(r.info, "fuzz");
    return 0;
}
