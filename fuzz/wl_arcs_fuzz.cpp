// Text as a smoothing set-up's combination (first line) and as a smoothed
// wide-lane ambiguity file (the rest), read by the smoother's set-up and by
// the wide-lane solver, which then solves and writes its block. Refused
// texts end in a thrown fatal stop, not a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Config/Utils/Fatal.h"
#include "Products/UpdWlsolver.h"
#include "Products/Upd_smoother.h"
#include "hmw_fixture.h"
#include "scratch_folder.h"

namespace {

std::string g_dir;

void setup() {
    g_dir = fuzzscratch::Folder("wl_arcs_fuzz");
    std::freopen("/dev/null", "w", stdout);  // console lines
    hmwfx::configure(6, 2, g_dir);
    felmar::settings_rw().mw_configs = {{"wl", hmwfx::setup("arcs", "upd")}};
    felmar::set_fatal_handler(&felmar::throw_on_fatal);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t nl = text.find('\n');
    const std::string comb = text.substr(0, nl);
    {
        std::ofstream out(g_dir + "/arcs", std::ios::binary | std::ios::trunc);
        if (nl != std::string::npos) out << text.substr(nl + 1);
    }
    const std::vector<felmar::Station> stations = {hmwfx::station("N000"), hmwfx::station("N001"),
                                                   hmwfx::station("N002")};
    try {
        felmar::HMW_smoother sm(stations);
        felmar::Upd_ambconfig c = hmwfx::setup("arcs", "upd");
        c.mw_freqs['G'] = comb;
        c.ion_switch = 1;
        c.ion_freqs['E'] = comb;
        sm.m_setUpdCommand({{"wl", c}});
        sm.m_setupUpdAmbs();
    } catch (const felmar::FatalExit&) {
    }
    try {
        felmar::Upd_wlsolver solver(stations);
        solver.m_process();
        solver.m_getEpochAmb(59945, 43200.0, solver.m_arcs);
    } catch (const felmar::FatalExit&) {
    }
    return 0;
}
