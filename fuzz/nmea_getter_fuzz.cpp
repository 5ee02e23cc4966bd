// Bytes into the NMEA getter's sentence assembly, cut into blocks at the
// fuzzer's choice: every sentence it passes on is a valid one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "gis/Nmea.h"
#include "plugs/gnssio/CommNMEAGetter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    gnssio::NmeaSentencePicker picker;
    size_t piece = size_t(data[0]) + 1;
    for (size_t p = 1; p < size; p += piece) {
        size_t n = std::min(piece, size - p);
        picker.Input(utils::ByteSpan(data + p, n), int(n), [](utils::ByteSpan s) {
            gis::NMEA m;
            std::string text(reinterpret_cast<const char *>(s.data()), s.size());
            if (text.empty() || text[0] != '$' || m.ParseText(text) != 0 || !m.IsOK) __builtin_trap();
        });
    }
    return 0;
}
