// A frame body into the host's MSM4/5/7 and 1004 decoders with observables,
// for every system, then the observation processing and signal statistics.
// The body is framed with a correct CRC here.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gnss/Rtcm3Bits.h"
#include "gnss/RtcmMsm.h"

namespace {

std::vector<uint8_t> frame_of(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> f(size + 3);
    f[0] = 0xD3;
    f[1] = uint8_t((size >> 8) & 0x03);
    f[2] = uint8_t(size & 0xFF);
    std::copy(data, data + size, f.begin() + 3);
    uint32_t c = gnss::Crc24q(f);
    f.push_back(uint8_t(c >> 16));
    f.push_back(uint8_t(c >> 8));
    f.push_back(uint8_t(c));
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1023) return 0;  // a frame holds at most 1023 bytes
    auto f = frame_of(data, size);
    // the system from the message number, as the stream decoders pick it
    uint8_t sys = gnss::SYS_GPS;
    if (size >= 2) {
        int id = (data[0] << 4) | (data[1] >> 4);
        sys = id >= 1080 && id < 1090 ? gnss::SYS_GLO
            : id >= 1090 && id < 1100 ? gnss::SYS_GAL
            : id >= 1110 && id < 1120 ? gnss::SYS_QZS
            : id >= 1120 && id < 1130 ? gnss::SYS_BDS
                                      : gnss::SYS_GPS;
    }
    for (int kind : {4, 5, 7, 0}) {
        gnss::RtcmMsm m;
        m.SetSystem(sys);
        int64_t end = kind == 4   ? m.DecodeMsm4(f)
                      : kind == 5 ? m.DecodeMsm5(f)
                      : kind == 7 ? m.DecodeMsm7(f)
                                  : m.DecodeRTK1004(f);
        if (end < 0) continue;
        if (end > int64_t(f.size()) * 8) __builtin_trap();  // decoded past the frame
        (void)m.ProcObs();
        m.Proc4SNR([](const std::string &) {});
        (void)m.CheckSatIdsInvalid();
        std::map<uint8_t, std::map<uint8_t, int>> stat;
        m.StatBySNR(stat, 30.0);
        std::map<uint8_t, std::map<uint8_t, double>> snr;
        m.WriteSNR2Map(snr);
        for (int p = 0; p < 3; p++) (void)m.GetObsV(p);
    }
    return 0;
}
