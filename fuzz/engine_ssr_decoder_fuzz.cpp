// Bytes one at a time into the RTCM SSR decoder, once as given and once with
// the frame CRCs made right so that mutations reach the SSR messages. Sets
// must name a kind and hold issues only at configured satellites, biases
// must reach the stores as finite values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Codecs/SsrDecoders.h"
#include "Config/Settings.h"
#include "Config/Utils/Clock.h"
#include "Models/IfpbAdapter.h"
#include "Models/UpdAdapter.h"
#include "decoder_support.h"
#include "rtcm3_crc_fix.h"

using namespace felmar;

namespace {

void feed(const std::vector<uint8_t> &bytes, IfpbAdapter &ifpb)
{
    RtcmSsrDecoder d("rtcm3");
    for (uint8_t b : bytes) {
        int r = d.m_inputData(b);
        if (r != SD_NONE && r != SD_SSR && r != SD_BIAS) __builtin_trap();
        if (r != SD_SSR) continue;
        if (d.m_getType() != 'A' && d.m_getType() != 'O' && d.m_getType() != 'C') __builtin_trap();
        SSRORB o = d.m_getSsrOrbit();
        SSRCLK c = d.m_getSsrClk();
        for (int k = settings().nprn; k < SD_MAXSAT; k++)
            if (o.iod[k] != -1 || c.iod[k] != -1) __builtin_trap();
    }
    std::lock_guard<std::mutex> lock(ifpb.m_mutex);
    for (const auto &[sat, rec] : ifpb.m_ifpbs)
        if (!std::isfinite(rec.value)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ManualClock clock(1710324000);
    static UpdAdapter upd;
    static IfpbAdapter ifpb;
    static const bool configured = [] {
        dectest::ConfigureRun();
        Deploy &d = settings_rw();
        d.satellites.assign(d.nprn, Satellite());
        for (auto &s : d.satellites) s.wavelen_map = {{"L1", 0.19}, {"L2", 0.24}};  // L5 missing on purpose
        d.nfreq_used[0] = 3;
        std::snprintf(d.freq_used[0][0], 4, "L1");
        std::snprintf(d.freq_used[0][1], 4, "L2");
        std::snprintf(d.freq_used[0][2], 4, "L5");
        std::snprintf(d.dcbtype, sizeof(d.dcbtype), "codebias");
        SsrSetDecoder::s_bindStores(&upd, &ifpb);
        return true;
    }();
    (void)configured;
    ScopedClock scope(&clock);
    feed(std::vector<uint8_t>(data, data + size), ifpb);
    feed(fuzzcrc::with_valid_crcs(data, size), ifpb);
    return 0;
}
