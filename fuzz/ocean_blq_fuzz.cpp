// Ocean-loading (BLQ) files into the stations' table reader: blocks found
// by name or position, rows of amplitudes and phases; nothing may crash or
// hang.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Config/Settings.h"
#include "Config/SiteInfo.h"
#include "orbit_files_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = orbfuzz::write_input("in.blq", data, size);
    felmar::settings_rw().file_table["ocload"] = path;
    const double rad = M_PI / 180.0;
    // the seed's stations, a pole and the antimeridian
    const struct {
        const char* name;
        double lat, lon;
    } at[] = {{"ONSA", 57.3953, 11.9255}, {"ACOR", 43.3644, 351.6011}, {"POLE", 90.0, 0.0}, {"ANTI", -0.5, 359.999}};
    double coef[6][11];
    for (const auto& p : at) {
        try {
            felmar::oceanload_coef(p.name, p.lat * rad, p.lon * rad, coef);
        } catch (const felmar::FatalExit&) {
        }
    }
    return 0;
}
