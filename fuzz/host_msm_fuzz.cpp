// A frame body into the host's raw MSM4/5/7 decoders. The body is framed with
// a correct CRC here so the fuzzer spends its time inside the message. A
// decoded MSM4 or MSM7 that encodes must decode again, and its second
// encoding must equal the first.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gnss/Rtcm3Bits.h"
#include "gnss/RtcmRawMsm.h"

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

template <class M>
void run(const std::vector<uint8_t> &f)
{
    M m;
    if (m.DecodeMsm(f)) return;
    size_t n = 0;
    m.RangeObs([&](const gnss::RtcmRawSatSigObs &) { ++n; });
    if (n > 64) __builtin_trap();
    gnss::RtcmRawMsmObs obs;
    m.WriteToObs(obs);
    (void)m.CopyFromObs(obs);
    if (m.Kind() == 5) return;
    utils::BytesBuilder b1;
    if (m.EncodeMsm(b1, 0).second) return;
    M back;
    if (back.DecodeMsm(b1.Bytes())) __builtin_trap();
    utils::BytesBuilder b2;
    if (back.EncodeMsm(b2, 0).second) __builtin_trap();
    auto x = b1.Bytes(), y = b2.Bytes();
    if (x.size() != y.size() || !std::equal(x.begin(), x.end(), y.begin())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1023) return 0;  // a frame holds at most 1023 bytes
    auto f = frame_of(data, size);
    run<gnss::RtcmRawMsm4>(f);
    run<gnss::RtcmRawMsm5>(f);
    run<gnss::RtcmRawMsm7>(f);
    return 0;
}
