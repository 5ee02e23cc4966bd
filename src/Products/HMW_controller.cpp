/*
 * Steps one HMW_smoother through the configured span, handing it all station inputs at every
 * epoch. The position in time is cur_mjd and cur_sod of the shared settings, set before the loop
 * and moved by timinc in each pass. Inputs are opened when found closed and closed at midnight, so
 * a new day opens them afresh. The smoother is finalized once after the loop.
 */
#include "Products/HMW_controller.h"

#include <cstdio>
#include <map>
#include <memory>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Observations/Rnxobs.h"
#include "Products/Upd_smoother.h"

namespace felmar {

long s_hmw_process(const HmwRunHooks& hooks) {
    Deploy& d = settings_rw();
    if (!d.sw_post) {
        std::fprintf(stderr, "felmar: mode hmw smooths observation files and needs -post\n");
        fatal_exit(1);
    }
    // The negated test also refuses a NaN; a zero step would never reach the end time.
    if (!(d.interval > 0.0)) {
        std::fprintf(stderr, "felmar: mode hmw needs a positive common interval, not %g\n", d.interval);
        fatal_exit(1);
    }
    if (hooks.makeup_orbclk) hooks.makeup_orbclk();
    // one input per station name: a later station of the same name replaces it
    std::map<std::string, std::unique_ptr<Rnxobs>> owned;
    for (const Station& st : d.stations) owned[st.name].reset(hooks.make_input(st.name));
    // Plain pointers for the smoother, null results left out so the loop can dereference untested;
    // owned keeps the objects alive.
    std::map<std::string, Rnxobs*> inputs;
    for (auto& [name, in] : owned)
        if (in) inputs[name] = in.get();

    auto smoother = std::make_unique<HMW_smoother>(d.stations);
    smoother->m_setUpdCommand(d.mw_configs);
    smoother->m_setupUpdAmbs();

    d.cur_mjd = d.start_mjd;
    d.cur_sod = d.start_sod;
    int lastday = -1;
    long epochs = 0;
    for (;;) {
        if (hooks.init_requires) hooks.init_requires(d.cur_mjd, d.cur_sod, d.cur_mjd != lastday);
        lastday = d.cur_mjd;
        for (auto& [name, in] : inputs) {
            if (!in->v_isOpen()) in->v_openRnx(toString<int>(d.cur_mjd) + ":" + toString<double>(d.cur_sod));
            int mjd = d.cur_mjd;
            double sod = d.cur_sod;
            in->v_readEpoch(mjd, sod);
            in->m_onDataQC();
            if (hooks.corrdcb) hooks.corrdcb(in);
        }
        Logtrace::m_logPrint("[%s,%d]:[%d %7.1lf] Epoch reading...\n", "s_hmw_process", 46, d.cur_mjd, d.cur_sod);
        smoother->m_process(inputs);
        epochs++;
        timinc(d.cur_mjd, d.cur_sod, d.interval, d.cur_mjd, d.cur_sod);
        if (d.cur_mjd != lastday)
            for (auto& [name, in] : inputs) in->v_closeRnx();
        // The end is exclusive and tested after the step: 0 to 90 s at 30 s processes 0, 30 and 60
        // and returns 3.
        if ((d.cur_mjd - d.end_mjd) * 86400.0 + d.cur_sod - d.end_sod >= 0) break;
    }
    smoother->m_upd_finalize();
    // Read after finalizing and before reset destroys the object that holds the count.
    const long written = smoother->m_written;
    smoother.reset();
    if (written == 0) {
        std::fprintf(stderr, "felmar: mode hmw wrote no smoothed arc in %ld epochs (no arc of any set-up lasted "
                             "beyond its mincommtime with an epoch above its elevation mask)\n", epochs);
        fatal_exit(1);
    }
    return epochs;
}

}  // namespace felmar
