// The VRS post-processing inputs: the input as a per-baseline atmosphere file
// read forward over several epochs, and as the baselines and request files.
#include <cstddef>
#include <cstdint>

#include "Config/Settings.h"
#include "Network/AtomReader.h"
#include "Network/VrsEngine.h"
#include "orbit_files_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = orbfuzz::write_input("input.txt", data, size);
    felmar::Deploy &d = felmar::settings_rw();
    d.file_table["baselines"] = path;
    d.vrs_input = path;
    d.start_mjd = 59945;
    for (int kind : {1, 2}) {
        felmar::AtomReader r("AAAA", "BBBB", kind);
        r.path = path;
        for (double sod : {0.0, 30.0, 29.0, 90.0, 86400.0}) {
            r.m_readAtom(59945, sod);
            (void)r.m_inquire(59945, sod);
        }
    }
    static felmar::VrsEngine *e = new felmar::VrsEngine();  // one pool for the whole run
    try {
        e->m_parseInput();
        e->m_inputPostReq();
    } catch (const felmar::FatalExit &) {
    }
    e->req_station.clear();
    e->req_nearest.clear();
    e->nearest_reqs.clear();
    return 0;
}
