// Byte stream, with every frame's CRC made right, into the host's RTCM 3 to
// WObs epoch decoder; each epoch re-encoded as MSM4 and handed (as a copy)
// to the WObs RINEX 3 writer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gnss/WObsRinex.h"
#include "gnss/WObsRtcm.h"
#include "rtcm3_crc_fix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> in = fuzzcrc::with_valid_crcs(data, size);
    gnss::WObsEpochRtcmDecoder d;
    gnss::WObsRinex w;
    w.HeadCacheNum = 3;
    size_t text = 0;
    w.RinexOutputFn = [&](gnss::GnssWObsEpoch &, const std::string &t) { text += t.size(); };
    d.OutputMessageFunc = [](const std::string &, const std::vector<utils::Any> &) {};
    d.CopyRoughR = size % 2 == 0;
    gnss::EncodeVars v;
    v.CreateTransVars();
    v.BD3_enable = true;
    v.BuilderResetFlag = 1;
    d.OnEpochFunc = [&](gnss::GnssWObsEpoch &e, int) {
        auto copy = gnss::NewGnssWObsEpoch();
        copy->CopyFrom(e);
        gnss::WObsEpochEncodRtcmMsm4(e, v, nullptr, [&](uint16_t, gnss::ByteSpan f) { text += f.size(); });
        w.InputWObs(std::move(copy));
    };
    d.InputBuf(gnss::ByteSpan(in.data(), in.size()));
    d.InputDone();
    w.ProcessCache();
    (void)w.GetRinexHeader();
    (void)text;
    return 0;
}
