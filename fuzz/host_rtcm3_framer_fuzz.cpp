// Byte stream into both host RTCM 3 framers, as it is and with every frame's
// CRC made right. Every frame handed over must be whole: the length its head
// says and a matching CRC.
#include <cstddef>
#include <cstdint>

#include "gnss/Rtcm3Bits.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "rtcm3_crc_fix.h"

namespace {

void check_frame(gnss::ByteSpan f)
{
    if (f.size() < 6 || f[0] != 0xD3) __builtin_trap();
    size_t len = (size_t(f[1] & 0x03) << 8) | f[2];
    if (f.size() != len + 6) __builtin_trap();
    uint32_t crc = gnss::Crc24q(f.first(len + 3));
    uint32_t got = (uint32_t(f[len + 3]) << 16) | (uint32_t(f[len + 4]) << 8) | f[len + 5];
    if (crc != got) __builtin_trap();
}

void run(const uint8_t *data, size_t size)
{
    gnss::ByteSpan in(data, size);
    gnss::Time ref = gnss::Time::FromCivil(2024, 3, 13, 10, 0, 0, 0, utils::Location::UTC());

    size_t a = 0, b = 0;
    gnss::Rtcm3RawBufDecoder dec;
    dec.OutputWarning = false;
    dec.OnErr = [](int, const utils::Error &) { return true; };
    dec.OnRtcmBuf = [&](gnss::ByteSpan f) {
        check_frame(f);
        ++a;
        (void)dec.GetMsgID();
        (void)dec.GetMsmSyncFlag();
        (void)dec.DecodeTime(ref);
        (void)dec.GetRtcmMsgBuf();
    };
    dec.InputBuf(in);

    gnss::Rtcm3RawBuf raw;
    raw.OnRtcmBuf = [&](gnss::ByteSpan f) {
        check_frame(f);
        ++b;
        (void)raw.DecodeTime(ref);
    };
    raw.InputBlockBuf(in);

    // a frame cut elsewhere: the input checked as one frame
    gnss::Rtcm3RawBufDecoder one;
    one.OutputWarning = false;
    one.OnErr = [](int, const utils::Error &) { return true; };
    if (one.InputRtcmBuf(in, 0, size) == 1) check_frame(one.GetRawBuf());
    if (size > 4) (void)one.InputRtcmBuf(in, 2, size - 2);
    (void)a;
    (void)b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    run(data, size);
    std::vector<uint8_t> fixed = fuzzcrc::with_valid_crcs(data, size);
    run(fixed.data(), fixed.size());
    return 0;
}
