// Bytes into the NMEA sentence decoder; every sentence it completes is read
// as a record and written back out, and the whole input is read as one text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gis/Nmea.h"

namespace {

void use(std::string_view text)
{
    gis::NMEA n;
    if (n.ParseText(text) != 0) return;
    (void)n.GetTime();
    (void)n.GetLat();
    (void)n.GetLng();
    (void)n.GetHeight();
    (void)n.GetPosiBLH();
    (void)n.GetEcefXyz();
    n.CheckLngLatDDMM();
    std::string out = n.Encode();
    gis::NMEA back;
    (void)back.ParseText(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    gis::NmeaDecoder dec;
    dec.OnNmea = [](gis::NmeaDecoder &d, const std::string &text) {
        (void)d.CheckIsGGA();
        (void)d.CheckValid();
        (void)d.CheckValid2();
        use(text);
    };
    for (size_t i = 0; i < size; i++) {
        if (dec.InputByte(data[i]) == 1) {
            gis::NmeaDecoder copy = dec;
            copy.Repair();
            (void)copy.CheckValid();
        }
    }
    use(std::string_view(reinterpret_cast<const char *>(data), size));
    return 0;
}
