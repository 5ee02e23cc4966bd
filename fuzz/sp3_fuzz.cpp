// Text as an SP3 orbit file: the header and span, then every epoch into the
// position set.
#include "Orbits/Sp3OrbReader.h"
#include "orbit_files_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = orbfuzz::write_input("small.sp3", data, size);
    felmar::Sp3OrbReader reader;
    try {
        felmar::SatPos_T set;
        reader.m_readSp3File(path, set);
    } catch (const felmar::FatalExit &) {
    }
    return 0;
}
