// Mutated frames almost never keep a valid CRC-24Q, so the decoders behind a
// framer would see only the seeds. This copy of the input gets the right CRC
// after every frame head whose payload fits, so mutations reach them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzcrc {

inline uint32_t crc24q(const uint8_t *p, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= uint32_t(p[i]) << 16;
        for (int b = 0; b < 8; b++) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

inline std::vector<uint8_t> with_valid_crcs(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> v(data, data + size);
    size_t i = 0;
    while (i + 3 <= v.size()) {
        if (v[i] != 0xD3 || (v[i + 1] & 0xFC) != 0) {
            i++;
            continue;
        }
        size_t len = (size_t(v[i + 1]) << 8 | v[i + 2]);
        if (i + len + 6 > v.size()) {
            i++;
            continue;
        }
        uint32_t c = crc24q(&v[i], len + 3);
        v[i + len + 3] = uint8_t(c >> 16);
        v[i + len + 4] = uint8_t(c >> 8);
        v[i + len + 5] = uint8_t(c);
        i += len + 6;
    }
    return v;
}

}  // namespace fuzzcrc
