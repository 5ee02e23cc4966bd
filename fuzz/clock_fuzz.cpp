// Text as a precise clock file, its series handed to a clock adapter.
#include "Orbits/Sp3ClkAdapter.h"
#include "orbit_files_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = orbfuzz::write_input("small.clk", data, size);
    felmar::Sp3ClkReader reader;
    felmar::Sp3ClkAdapter clocks;
    reader.v_addOrbclkAdapter(&clocks);
    try {
        reader.m_readPostClk(path);
        double clk = 0.0;
        (void)clocks.v_readClk("G01", 59025, 0.0, &clk);
    } catch (const felmar::FatalExit &) {
    }
    return 0;
}
