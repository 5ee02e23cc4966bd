// Byte stream into both host RTCM 3 framers, as it is and with every frame's
// CRC made right, the input then ended. Every frame handed over must be
// whole: the length its head says and a matching CRC; and every frame a
// scan that searches again after each refused preamble finds must be handed
// over.
#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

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

// every whole frame: a candidate at each 0xD3, its reserved bits, length
// and CRC checked, the search going on after the preamble of a refused one
// and after the end of a frame taken
std::vector<std::pair<size_t, size_t>> scan(gnss::ByteSpan in)
{
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t i = 0; i + 3 <= in.size();) {
        if (in[i] != 0xD3 || (in[i + 1] & 0xFC)) {
            ++i;
            continue;
        }
        size_t len = (size_t(in[i + 1] & 0x03) << 8) | in[i + 2];
        size_t end = i + len + 6;
        if (end > in.size()) {
            ++i;
            continue;
        }
        uint32_t crc = gnss::Crc24q(in.subspan(i, len + 3));
        uint32_t got = (uint32_t(in[end - 3]) << 16) | (uint32_t(in[end - 2]) << 8) | in[end - 1];
        if (crc != got) {
            ++i;
            continue;
        }
        out.emplace_back(i, len + 6);
        i = end;
    }
    return out;
}

// the frames a framer handed over, by their bytes
using Seen = std::multiset<std::vector<uint8_t>>;

void expect_all(gnss::ByteSpan in, const std::vector<std::pair<size_t, size_t>> &ref, Seen seen)
{
    for (const auto &[at, len] : ref) {
        auto it = seen.find(std::vector<uint8_t>(in.begin() + at, in.begin() + at + len));
        if (it == seen.end()) __builtin_trap();
        seen.erase(it);
    }
}

void run(const uint8_t *data, size_t size)
{
    gnss::ByteSpan in(data, size);
    gnss::Time ref = gnss::Time::FromCivil(2024, 3, 13, 10, 0, 0, 0, utils::Location::UTC());

    size_t a = 0, b = 0;
    Seen seenDec, seenRaw;
    gnss::Rtcm3RawBufDecoder dec;
    dec.OutputWarning = false;
    dec.OnErr = [](int, const utils::Error &) { return true; };
    dec.OnRtcmBuf = [&](gnss::ByteSpan f) {
        check_frame(f);
        ++a;
        seenDec.emplace(f.begin(), f.end());
        (void)dec.GetMsgID();
        (void)dec.GetMsmSyncFlag();
        (void)dec.DecodeTime(ref);
        (void)dec.GetRtcmMsgBuf();
    };
    dec.InputBuf(in);
    (void)dec.Finish();

    gnss::Rtcm3RawBuf raw;
    raw.OnRtcmBuf = [&](gnss::ByteSpan f) {
        check_frame(f);
        ++b;
        seenRaw.emplace(f.begin(), f.end());
        (void)raw.DecodeTime(ref);
    };
    raw.InputBlockBuf(in);
    (void)raw.Finish();
    const auto whole = scan(in);
    expect_all(in, whole, std::move(seenDec));
    expect_all(in, whole, std::move(seenRaw));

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
