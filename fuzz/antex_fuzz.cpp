// ANTEX files into the engine's receiver and satellite antenna readers, the
// current and the earlier form: nothing may crash, hang or overrun a grid.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "Config/Antatx.h"
#include "Config/Settings.h"
#include "orbit_files_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = orbfuzz::write_input("in.atx", data, size);
    felmar::settings_rw().file_table["antpcv"] = path;
    static const int cnt[7] = {3, 2, 3, 3, 2, 1, 0};
    static const char fq[7][4][4] = {{"L1", "L2", "L5"}, {"L1", "L2"}, {"L1", "L5", "L7"}, {"L2", "L7", "L6"},
                                     {"L2", "L7"},       {"L1"},       {}};
    AntSatellites sats;
    sats.cprn = {"G01", "C06", "E01"};
    sats.sat = {"G01", "C06", "E01"};
    sats.svn = {"063", "", "210"};  // G01 and E01 take only their own SVN's entry
    static auto a = std::make_unique<Antatx>();  // 2.3 MB
    for (const char* num : {"", "C06", "G01"})
        for (bool old : {false, true}) {
            a->m_resetMem();
            std::snprintf(a->antype, sizeof(a->antype), "%s", *num ? "BLOCK" : "TESTANT1");
            std::snprintf(a->antnum, sizeof(a->antnum), "%s", num);
            try {  // an impossible calendar date is a fatal input error
                if (old)
                    (void)a->m_rdatx_old(cnt, fq, 58849.0, 58850.0, sats);
                else
                    (void)a->m_rdatx(cnt, fq, 58849.0, 58850.0, sats);
            } catch (const felmar::FatalExit&) {
            }
        }
    return 0;
}
