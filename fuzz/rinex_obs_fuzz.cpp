// Text as a daily RINEX 2/3 observation file, read epoch by epoch by both
// station readers (one attribute per system, one per satellite). An input
// error the readers call fatal is thrown here and caught: a clear stop, not
// a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Config/Utils/Fatal.h"
#include "Observations/RnxobsFile.h"
#include "Observations/RnxobsFile_sat.h"
#include "obs_config.h"
#include "scratch_folder.h"

namespace {

constexpr int kMjd = 59945;  // 2023-01-01: the file "obs/abcd0010.23o"
std::string g_file;

void setup()
{
    const char *dir = fuzzscratch::Folder("rinex_obs_fuzz").c_str();
    g_file = std::string(dir) + "/obs/abcd0010.23o";
    std::filesystem::create_directory(std::string(dir) + "/obs");
    std::freopen("/dev/null", "w", stdout);  // the readers' console lines
    obsfx::fill_config(dir,
                       {{"G01", "GPS"}, {"G05", "GPS"}, {"G12", "GPS"}, {"R03", "GLS"}, {"E11", "GAL"},
                        {"C20", "BD3"}, {"C06", "BD2"}, {"J02", "QZS"}},
                       "GPS:L1_L2 GLS:G1_G2 GAL:E1_E5a BD2:B1_B3 BD3:B1_B3 QZS:L1_L2",
                       "GPS:L1_L2 GLS:G1_G2 GAL:E1_E5a BD2:B1_B3 BD3:B1_B3 QZS:L1_L2", "PHASE+CODE", "IF");
    // the files are looked for under the scratch folder, not the working one
    felmar::Deploy &d = felmar::settings_rw();
    std::snprintf(d.obsdir, sizeof(d.obsdir), "%s/obs", dir);
    felmar::set_fatal_handler(&felmar::throw_on_fatal);
}

template <class R>
void read_all()
{
    try {
        R r("ABCD");
        r.v_openRnx(std::to_string(kMjd) + ":0");
        if (!r.v_isOpen()) return;
        // every 30 s of the first half hour, then one request a day later
        for (int k = 0; k <= 60; k++) {
            int mjd = kMjd + (k == 60 ? 1 : 0);
            double sod = k == 60 ? 0.0 : 30.0 * k;
            r.v_readEpoch(mjd, sod);
        }
        r.v_closeRnx();
    } catch (const felmar::FatalExit &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (setup(), true);
    (void)ready;
    {
        std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    read_all<felmar::RnxobsFile>();
    read_all<felmar::RnxobsFile_sat>();
    return 0;
}
