// Text into the engine's number readers: every value and every stop must be
// strtod's and strtol's, and the field reader sscanf's, whatever the bytes.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Config/Utils/NumberText.h"

namespace {

bool same(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace felmar::numtext;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string c = text.substr(0, text.find('\0'));  // what the C readers see
    const char* b = c.c_str();
    const char* e = b + c.size();
    for (const char* p = b; p <= e; p += 7) {
        char* end = nullptr;
        const double want = std::strtod(p, &end);
        double got = 0.0;
        const char* stop = read_double(p, e, got);
        if ((end == p) != (stop == nullptr)) std::abort();
        if (stop && (stop != end || !same(got, want))) std::abort();

        errno = 0;
        const long lw = std::strtol(p, &end, 10);
        int gi = 0;
        const char* istop = read_int(p, e, gi);
        const bool fits = end != p && errno == 0 && lw >= INT32_MIN && lw <= INT32_MAX;
        if (fits != (istop != nullptr)) std::abort();
        if (istop && (istop != end || gi != lw)) std::abort();
    }
    // a line field by field: the word as sscanf's "%s", the number after it
    // as strtol reads it there
    Scanner sc(c);
    const std::string_view w = sc.word();
    char word[4096];
    if (c.size() < sizeof word) {
        int used = 0;
        const int n = std::sscanf(b, "%4095s%n", word, &used);
        if ((n == 1) != !w.empty()) std::abort();
        if (n == 1) {
            if (w != word) std::abort();
            char* end = nullptr;
            errno = 0;
            const long lw = std::strtol(b + used, &end, 10);
            int i = 0;
            const bool fits = end != b + used && errno == 0 && lw >= INT32_MIN && lw <= INT32_MAX;
            if (sc.integer(i) != fits || (fits && i != lw)) std::abort();
        }
    }
    (void)field_double(c, 3, 14);
    return 0;
}
