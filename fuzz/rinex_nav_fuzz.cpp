// Text as a RINEX 2/3 navigation file, read as mixed (version 3 names) and as
// a GPS-only version 2 file, every record handed to a recording adapter.
#include <cstring>

#include "Orbits/RnxEphBrdReader.h"
#include "orbit_files_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = orbfuzz::write_input("brdc1770.20p", data, size);
    for (char sys : {'M', 'G', 'R'}) {
        felmar::RnxEphBrdReader reader;
        orbtest::RecordingAdapter rec;
        reader.v_addOrbclkAdapter(&rec);
        std::snprintf(reader.m_fileName, sizeof(reader.m_fileName), "%s", path.c_str());
        try {
            reader.m_readRnxnav(sys);
        } catch (const felmar::FatalExit &) {
        }
        for (const auto &e : rec.gpsList)
            if (std::memchr(e.m_sat, 0, sizeof(e.m_sat)) == nullptr) __builtin_trap();
        for (const auto &e : rec.glsList)
            if (std::memchr(e.m_sat, 0, sizeof(e.m_sat)) == nullptr) __builtin_trap();
    }
    return 0;
}
