// The code-bias files: the input as a SINEX-BIAS file (DSB lines, windows and
// their chaining), as the monthly C1-P1 history file and as a daily DCB file.
#include <cstddef>
#include <cstdint>

#include "Config/Settings.h"
#include "Models/CorrDCB.h"
#include "orbit_files_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = orbfuzz::write_input("bias.txt", data, size);
    felmar::Deploy &d = felmar::settings_rw();
    d.file_table["corrDCB"] = path;
    d.file_table["corrp1c1"] = path;
    d.cur_mjd = 59424;
    felmar::CorrDCB_cor dcb;
    try {  // a twin or a cut file is a fatal input error
        dcb.m_readDcb();
    } catch (const felmar::FatalExit &) {
    }
    double v = 0;
    for (int i = 0; i < 9; i++) (void)dcb.inquireDCB(59424, 0, i, "C1C", "C2W", v);
    felmar::CorrC1P1 c1p1;
    for (int mjd : {59424, 40000}) try {
            c1p1.m_srch(mjd);
        } catch (const felmar::FatalExit &) {
        }
    try {
        (void)felmar::CorrCodeDcb::s_getInstance()->m_readDcb(path.c_str(), 0);
    } catch (const felmar::FatalExit &) {
    }
    return 0;
}
