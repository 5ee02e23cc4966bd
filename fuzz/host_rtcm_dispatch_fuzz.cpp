// Frames from a byte stream (with their CRCs made right) into the three host
// dispatchers, and each decoded ephemeris through its time completion, repeat
// key and navigation record text.
#include <cstddef>
#include <cstdint>

#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmDispatch.h"
#include "rtcm3_crc_fix.h"

namespace {

void run(const uint8_t *data, size_t size)
{
    gnss::Time ref = gnss::Time::FromCivil(2024, 3, 13, 10, 0, 0, 0, utils::Location::UTC());
    gnss::Rtcm3RawBufDecoder dec;
    dec.OutputWarning = false;
    dec.OnErr = [](int, const utils::Error &) { return true; };
    dec.OnRtcmBuf = [&](gnss::ByteSpan f) {
        auto [e, pos] = gnss::DecodeRtcmEph(f, 24);
        if (e) {
            if (pos > 0 && pos > int64_t(f.size()) * 8) __builtin_trap();
            e->RefUtcTime = ref;
            e->DecodeEphTime();
            (void)e->MakeUUID();
            (void)e->GetRinexStr();
            (void)e->CompareLatest(*e);
        }
        (void)gnss::DecodeRtcmPack(f, 24);
        auto [m, r] = gnss::DecodeRtcmMsm(f, 24);
        if (m && r >= 0) (void)m->ProcObs();
    };
    dec.InputBuf(gnss::ByteSpan(data, size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> fixed = fuzzcrc::with_valid_crcs(data, size);
    run(fixed.data(), fixed.size());
    return 0;
}
