// Decompressing a gzip file in process (zlib), so tests on compressed inputs
// start no outside program.
#pragma once

#include <zlib.h>

#include <fstream>
#include <string>

namespace testsupport {

// false when the source is absent, unreadable or damaged.
inline bool Gunzip(const std::string& src, const std::string& dst) {
    gzFile in = gzopen(src.c_str(), "rb");
    if (!in) return false;
    std::ofstream out(dst, std::ios::binary);
    char buf[1 << 16];
    int n;
    while ((n = gzread(in, buf, sizeof(buf))) > 0) out.write(buf, n);
    const bool ok = n == 0;
    gzclose(in);
    return ok && out.good();
}

}  // namespace testsupport
