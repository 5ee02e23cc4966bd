// Navigation-message decoders on filled subframe buffers. The first byte
// picks the decoder and which outputs are asked for; the rest fills a buffer
// of exactly the per-satellite store size, so a read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Codecs/Raw.h"
#include "Config/Utils/Clock.h"

namespace {

void check_eph(const eph_t &e)
{
    if (e.sat < 0 || e.sat > MAXSAT_CODEC) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static felmar::ManualClock clock(1710324000);
    if (size < 1) return 0;
    felmar::ScopedClock scope(&clock);
    int choice = data[0] & 7, outs = data[0] >> 3;
    std::vector<uint8_t> buf(SUBFRAME_BYTES, 0);
    std::memcpy(buf.data(), data + 1, std::min(size - 1, buf.size()));
    eph_t eph{};
    geph_t geph{};
    std::vector<alm_t> alm(NALM_RAW);
    double ion[8] = {}, utc[9] = {};
    eph_t *pe = (outs & 1) ? &eph : nullptr;
    double *pi = (outs & 2) ? ion : nullptr;
    double *pu = (outs & 4) ? utc : nullptr;
    alm_t *pa = (outs & 8) ? alm.data() : nullptr;
    const uint8_t *b = buf.data();
    switch (choice) {
    case 0:
        decode_frame(b, pe, pa, pi, pu);
        break;
    case 1:
        decode_gal_inav(b, pe, pi, pu);
        break;
    case 2:
        decode_gal_fnav(b, pe, pi, pu);
        break;
    case 3:
        decode_bds_d1(b, pe, pi, pu);
        break;
    case 4: {
        decode_bds_d2(b, pe, pu, SUBFRAME_BYTES);
        // ten pages only: the UTC page must not be read
        std::vector<uint8_t> ten(buf.begin(), buf.begin() + 380);
        decode_bds_d2(ten.data(), pe, pu, static_cast<int>(ten.size()));
        break;
    }
    case 5:
        geph.tof = felmar::gpst2time(2305, 295200.0);
        decode_glostr(b, (outs & 1) ? &geph : nullptr, pu);
        if (geph.sat < 0 || geph.sat > MAXSAT_CODEC) __builtin_trap();
        break;
    case 6: {
        std::vector<uint8_t> str(buf.begin(), buf.begin() + 11);
        int r = test_glostr(str.data());
        if (r != 0 && r != 1) __builtin_trap();
        break;
    }
    default:
        decode_irn_nav(b, pe, pi, pu);
        break;
    }
    check_eph(eph);
    return 0;
}
