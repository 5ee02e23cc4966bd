// Text as an outside ambiguity log, read by the three readers over a run of
// epochs. A log the readers refuse (its interval) ends in a thrown fatal
// stop, not a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Config/Station.h"
#include "Config/Utils/Fatal.h"
#include "Observations/AmbLogReaders.h"
#include "obs_config.h"
#include "scratch_folder.h"

namespace {

std::string g_log;

void setup() {
    const std::string& folder = fuzzscratch::Folder("amb_log_fuzz");
    const char* dir = folder.c_str();
    g_log = folder + "/amb.log";
    std::freopen("/dev/null", "w", stdout);  // the readers' console lines
    obsfx::fill_config(dir, {{"G05", "GPS"}, {"R03", "GLS"}, {"E11", "GAL"}, {"C20", "BD3"}},
                       "GPS:L1_L2_L5 GLS:G1_G2 GAL:E1_E5a BD3:B1_B3", "GPS:L1_L2 GLS:G1_G2 GAL:E1_E5a BD3:B1_B3",
                       "PHASE+CODE", "IF");
    felmar::set_fatal_handler(&felmar::throw_on_fatal);
}

template <class Read>
void run(const Read& read) {
    felmar::Station sta("ABCD"), other("EFGH");
    std::snprintf(sta.qclogfile, sizeof(sta.qclogfile), "%s", g_log.c_str());
    for (int i = 0; i < 4; i++)
        for (double& v : sta.sat[i].obs) v = 2.0e7;
    try {
        // a day in 30 s steps, around the test data's dates
        for (int k = 0; k < 20; k++)
            if (read(sta, other, 59025, 30.0 * k)) break;
    } catch (const felmar::FatalExit&) {
    }
    if (sta.logfp) std::fclose(sta.logfp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    {
        std::ofstream out(g_log, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    using felmar::Station;
    run([](Station& s, Station&, int mjd, double sod) { return felmar::readlogfile(s, mjd, sod, 30.0); });
    run([](Station& s, Station& o, int mjd, double sod) { return felmar::read_amblog(s, o, mjd, sod, 30.0); });
    run([](Station& s, Station& o, int mjd, double sod) { return felmar::read_amblog_new(s, o, mjd, sod, 30.0); });
    return 0;
}
