// Byte stream into the Hemisphere frame assembler and the bin16 page
// writers, as it is, with every frame's trailer made right, and with the
// trailer check off. Every frame handed over must be whole, and a page
// must write into both observation models without fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gnss/GnssSVEpoch.h"
#include "gnss/HemiBin.h"
#include "gnss/WObs.h"

namespace {

// the right sum and CR LF after every "$BIN" head whose data fits
std::vector<uint8_t> with_valid_sums(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> v(data, data + size);
    size_t i = 0;
    while (i + 8 <= v.size()) {
        if (std::memcmp(&v[i], "$BIN", 4) != 0) {
            i++;
            continue;
        }
        size_t n = size_t(v[i + 6]) | (size_t(v[i + 7]) << 8);
        if (i + n + 12 > v.size()) {
            i++;
            continue;
        }
        uint16_t s = gnss::HemiDataSum(gnss::ByteSpan(&v[i + 8], n));
        v[i + 8 + n] = uint8_t(s);
        v[i + 9 + n] = uint8_t(s >> 8);
        v[i + 10 + n] = '\r';
        v[i + 11 + n] = '\n';
        i += n + 12;
    }
    return v;
}

void page(gnss::ByteSpan f)
{
    gnss::HemiBin16Message m;
    if (m.Decode(f)) return;
    (void)m.IsEndPage();
    for (int i = 0; i < 16; i++) {
        (void)m.GetSignalType(i);
        (void)m.GetSNR(i);
        (void)m.GetTrackTime(i);
        (void)m.GetWObsSigID(i);
        (void)m.GetDoppler(i);
        auto [ph, err] = m.GetPhRng(i);
        if (!err && !std::isfinite(ph)) __builtin_trap();
    }
    gnss::GnssSVEpoch sv;
    (void)m.WriteGnssSV(sv, nullptr, nullptr);
    (void)sv.String();
    gnss::GnssWObsEpoch wo;
    (void)m.WriteWObsEx(wo, [](uint8_t, uint16_t sat, uint8_t) { return sat <= 64; });
    (void)wo.String();
}

void run(const uint8_t *data, size_t size, bool check)
{
    gnss::HemiBinDecoder d;
    d.CheckSum = check;
    d.OnBinPack = [&](uint16_t id, gnss::ByteSpan f) {
        if (f.size() < 12 || std::memcmp(f.data(), "$BIN", 4) != 0) __builtin_trap();
        size_t n = size_t(f[6]) | (size_t(f[7]) << 8);
        if (f.size() != n + 12 || n > gnss::kHemiMaxDataLen) __builtin_trap();
        if (check) {
            uint16_t s = gnss::HemiDataSum(f.subspan(8, n));
            if (f[8 + n] != uint8_t(s) || f[9 + n] != uint8_t(s >> 8) || f[10 + n] != '\r' || f[11 + n] != '\n')
                __builtin_trap();
        }
        if (id == gnss::kHemiBin16Id) page(f);
    };
    d.InputBuf(gnss::ByteSpan(data, size));
    (void)d.StatusString();
    d.InputDone();
    if (!d.cache.empty() || d.decodeStep != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    run(data, size, true);
    run(data, size, false);
    std::vector<uint8_t> fixed = with_valid_sums(data, size);
    run(fixed.data(), fixed.size(), true);
    return 0;
}
