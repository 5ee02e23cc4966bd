// The daily bias, fractional-cycle and wide-lane files of the phase-bias
// readers: the input as each of the three files of one day, read whole.
// Nothing may crash or hang; a twin or a cut file is a fatal input error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "Config/Settings.h"
#include "Models/UpdAdapter.h"
#include "Models/UpdReader.h"
#include "orbit_files_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // day 59580 is 2022, day of year 1
    const std::string &path = orbfuzz::write_input("bias_2022001", data, size);
    const std::string dir = path.substr(0, path.rfind('/'));
    for (const char *name : {"/fcb_2022001", "/snx_2022001_wl"}) {
        std::ofstream out(dir + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    felmar::Deploy &d = felmar::settings_rw();
    std::snprintf(d.externaldir, sizeof d.externaldir, "%s", dir.c_str());
    felmar::UpdAdapter store;
    felmar::UpdBiasReader bias;
    felmar::UpdCombReader comb;
    felmar::UpdSnxwlReader snx;
    snx.m_name = "wl";
    for (felmar::UpdReader *r : {static_cast<felmar::UpdReader *>(&bias), static_cast<felmar::UpdReader *>(&comb),
                                 static_cast<felmar::UpdReader *>(&snx)}) {
        r->m_adapter = &store;
        try {
            r->v_openUpd("59580:0");
        } catch (const felmar::FatalExit &) {
        }
    }
    return 0;
}
