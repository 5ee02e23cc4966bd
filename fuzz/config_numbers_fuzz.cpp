// Configuration values into the whole-word number reading of the engine's
// settings: every format the readers use, and what reads must round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Config/ConfigNumbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string v(reinterpret_cast<const char*>(data), size);
    int i[5] = {0};
    double f[4] = {0.0};
    const std::string time = felmar::config_numbers(v, "dddddff", {&i[0], &i[1], &i[2], &i[3], &i[4], &f[0], &f[1]});
    (void)felmar::config_numbers(v, "ffff", {&f[0], &f[1], &f[2], &f[3]});
    (void)felmar::config_numbers(v, "ff", {&f[0], &f[1]}, 1);
    (void)felmar::config_numbers(v, "d", {&i[0]});
    // a word taken as a number is a number as strtod reads it whole
    for (const std::string& w : felmar::config_words(v)) {
        double d = 0.0;
        if (felmar::config_double(w, d)) {
            char* end = nullptr;
            if (std::strtod(w.c_str(), &end) != d || *end != '\0') std::abort();
        }
    }
    (void)time;
    return 0;
}
