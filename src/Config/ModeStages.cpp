#include "Config/ModeStages.h"

#include <cstdio>

#include "Config/Controller.h"
#include "Config/Utils/Fatal.h"
#include "Network/VrsEngine.h"
#include "Orbits/OrbitClkAdapter.h"
#include "Orbits/RtFtpOrbReader.h"
#include "Products/HMW_controller.h"
#include "Products/Upd2Osb.h"
#include "Products/UpdWlsolver.h"

namespace felmar {

void stage_hmw_process() {
    Controller* c = Controller::s_getInstance();
    HmwRunHooks hooks;
    hooks.makeup_orbclk = [c] { c->m_makeupOrbitClk(); };
    hooks.init_requires = [c](int mjd, double sod, bool newday) { c->m_initRequires(mjd, sod, newday); };
    hooks.corrdcb = [c](Rnxobs* in) { c->m_corrdcb(in); };
    hooks.make_input = [c](const std::string& name) {
        for (const Station& st : c->deploy.stations)
            if (st.name == name) return c->m_makeInput(InputKind::File, st);
        return c->m_makeInput(InputKind::File, Station(name));
    };
    s_hmw_process(hooks);
}
void stage_vrs_service() { VrsEngine::s_getInstance()->m_service(); }
void stage_extwl_process() {
    Deploy& d = Controller::s_getInstance()->deploy;
    if (d.mw_configs.empty()) {
        std::fprintf(stderr, "felmar: mode extwl found no smoothing set-up in %s\n", d.m_mwfile);
        fatal_exit(1);
    }
    long values = 0;
    {
        Upd_wlsolver solver(d.stations);
        values = solver.m_process();
    }
    if (values == 0) {
        std::fprintf(stderr, "felmar: mode extwl determined no satellite wide-lane phase delay (a satellite pair "
                             "needs smoothed arcs of more than 4 stations)\n");
        fatal_exit(1);
    }
}
void stage_upd2osb(bool raw) {
    Upd2Osb conv;
    const std::string missing = raw ? "" : Upd2Osb::s_missingProducts();
    if (!missing.empty()) {
        std::fprintf(stderr,
                     "felmar: no biases converted: the span's wide-lane and narrow-lane products cannot be read: %s\n",
                     missing.c_str());
        fatal_exit(1);
    }
    if (raw) {
        conv.m_raw_dual2osb();
        std::fprintf(stderr, "felmar: no biases converted: \"obscomb\" names uncombined (RAW) products\n");
        fatal_exit(1);
    }
    if (conv.m_if_dual2osb() == 0) {
        Upd2Osb::s_removeOutputs();  // a failed run leaves no empty output behind
        std::fprintf(stderr,
                     "felmar: no biases converted into bias_2021354: no satellite had a wide-lane delay "
                     "(snx_YYYYDDD_wl), a narrow-lane delay (fcb_YYYYDDD) and a code bias at any epoch\n");
        fatal_exit(1);
    }
}
void stage_ultra_refresh(int mjd, double sod) {
    static UltraDebug refresh;  // one for the whole run: it remembers the half hour
    refresh.m_updateEphemeris(mjd, sod);
}
// With "-sav", at every full minute: the merged navigation file of the
// quarter hour and, for SSR-corrected sources, the SSR text file, from every
// adapter of the run. The records follow the layouts of RINEX 3.04, and the
// header says so.
void stage_orbclk_products(const std::string& epoch) {
    for (auto& [kind, adapter] : Controller::s_getInstance()->orbclk_adapters) {
        if (!adapter) continue;
        adapter->v_openOutFile(epoch, 3.04);
        adapter->v_outFileEph();
        adapter->v_closeOutFile();
    }
}

}  // namespace felmar
