// Byte stream, with every frame's CRC made right, into the host's RTCM 3 to
// per-satellite epoch decoder, each epoch on to the RINEX 3 writer and back
// into raw MSM epochs for re-encoding: the path of the conversion entry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/GnssSVRinex.h"
#include "rtcm3_crc_fix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> in = fuzzcrc::with_valid_crcs(data, size);
    gnss::GnssSVEpochRtcmDecoder d;
    gnss::GnssSVRinex w;
    w.HeadCacheNum = 3;
    size_t text = 0;
    w.RinexOutputFn = [&](gnss::GnssSVEpoch &, const std::string &t) { text += t.size(); };
    d.OutputMessageFunc = [](const std::string &, const std::vector<utils::Any> &) {};
    d.OnEpochFunc = [&](gnss::GnssSVEpoch &e, int) {
        gnss::RtcmRawObsEpoch raw;
        gnss::GnssSvEpoch2RtcmEpoch(e, raw, nullptr, gnss::OnSingalConvert2RtcmQrvAlg,
                                    [](const utils::Error &) {});
        w.InputEpoch(e);
    };
    d.InputBuf(gnss::ByteSpan(in.data(), in.size()));
    d.InputDone();
    w.ProcessCache();
    (void)w.GetRinexHeader();
    (void)text;
    return 0;
}
