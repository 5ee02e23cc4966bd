// The last step of reading the configuration: allowed words, the summary in
// the trace log and the corrections of options that do not go together.
#include <sys/stat.h>

#include <cstring>

#include "Config/Deploy.h"
#include "Config/Promode.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"

namespace felmar {

namespace {

bool any_of(const char* field, std::initializer_list<const char*> ws) {
    for (const char* w : ws)
        if (std::strstr(field, w)) return true;
    return false;
}

bool dir_exists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void report(int line, const char* msg, const char* func = "m_checkConfigure") {
    Logtrace::m_logPrint("[%s,%d]:%s", func, line, msg);
    Logtrace::m_logStatInfo("%s", msg);
}

}  // namespace

bool Deploy::m_checkConfigure() {
    struct Rule {
        const char* field;
        std::initializer_list<const char*> words;
        const char* msg;
    };
    const Rule rules[] = {
        {obscomb, {"RAW", "IF", "SF"}, "cobs = %s,key = obscomb,only support RAW,IF and SF\n"},
        {obsused, {"PHASE", "CODE", "GRAPHIC"},
         "uobs = %s,key = obsused,only support the combination of PHASE,GRAPHIC and CODE\n"},
        {refpoint, {"APC_ITRF", "CoM_ITRF"}, "refpoint = %s,key = refpoint,only support APC_ITRF and CoM_ITRF\n"},
        {ztdmodel, {"ZTD"}, "ztdmod = %s,key = ztdmod,only support ZTD:MINUTES,ZTDSTO and ZTDNONE\n"},
        {ztdpri, {"ZTD_VMF1", "ZTD_NONE", "ZTD_INTERP"},
         "ztdpri = %s,key = ztdmod,only support ZTD_VMF1,ZTD_INTERP, and ZTD_NONE\n"},
        {ionmodel, {"ION_NONE", "ION_EST"}, "ionmod = %s,key = ionmodel,only support ION_EST and ION_NONE\n"},
        {ionpri, {"ION_POSTBRD", "ION_POSTPRE", "ION_RTBRD", "ION_RTPRE", "ION_NONE", "ION_INTERP"},
         "ionpri = %s,key = ionpri,only support ION_POSTBRD,ION_POSTPRE,ION_RTBRD,ION_RTPRE and ION_NONE\n"},
        {ambmode, {"CONT", "INST", "HOLD"}, "ambmod = %s,key = ambmode,only support CONT,INST and HOLD\n"},
    };
    char msg[2048];
    for (const auto& r : rules) {
        if (any_of(r.field, r.words)) continue;
        std::snprintf(msg, sizeof(msg), r.msg, r.field);
        report(__LINE__, msg);
        fatal_exit(1);
    }

    char t[32];
    Logtrace::m_logNoFormatTrace("%-20s: %s\n", "program", str_promode.at(mode).c_str());
    Logtrace::m_logNoFormatTrace("%-20s: %s\n", "post", sw_post ? "true" : "false");
    if (sw_post) {
        Logtrace::m_logNoFormatTrace("%-20s: %s\n", "obs start", run_timefmt(start_mjd, start_sod, t));
        Logtrace::m_logNoFormatTrace("%-20s: %s\n", "obs end", run_timefmt(end_mjd, end_sod, t));
    }
    Logtrace::m_logNoFormatTrace("%-20s: %lf\n", "intv", interval);
    Logtrace::m_logNoFormatTrace("%-20s: %s\n", "uobs opt", obsused);
    Logtrace::m_logNoFormatTrace("%-20s: %s\n", "comb opt", obscomb);
    Logtrace::m_logNoFormatTrace("%-20s: %s\n", "ionos opt", ionmodel);
    Logtrace::m_logNoFormatTrace("%-20s: %s\n", "ionpri opt", ionpri);
    Logtrace::m_logNoFormatTrace("%-20s: %s\n", "tropo opt", ztdmodel);
    Logtrace::m_logNoFormatTrace("%-20s: %s\n", "orbit opt", orbtype[0]);
    Logtrace::m_logNoFormatTrace("%-20s: %s\n", "clk opt", clktype[0]);
    Logtrace::m_logNoFormatTrace("%-20s: %s\n", "solution", sw_smooth ? "backward" : "forward");
    Logtrace::m_logNoFormatTrace("%-20s: %s\n", "amb mode", sw_iar ? "fix" : "float");
    if (!vrs_access.empty()) Logtrace::m_logNoFormatTrace("%-20s: %s\n", "vrs access", "****");

    if (std::strstr(obscomb, "IF") && std::strstr(ionmodel, "ION_EST")) {
        std::snprintf(msg, sizeof(msg),
                      "cobs = %s,ionmod = %s,ignoring the %s mode when use %s,reset the ionmod ION_NONE\n", obscomb,
                      ionmodel, obscomb, ionmodel);
        report(__LINE__, msg);
        std::strcpy(ionmodel, "ION_NONE");
    }
    // a gap limit below the sampling looks like a slip of the pen: said where
    // the detector restarts arcs, and the run goes on as configured
    if (te_gap_restarts(interval)) {
        std::snprintf(msg, sizeof(msg),
                      "turboedit gap = %g s,interval = %g s,key = turboedit,a gap limit (third value) below the "
                      "sampling interval restarts every arc at every epoch\n",
                      te_max_gap, interval);
        report(__LINE__, msg);
    }
    bool phase = std::strstr(obsused, "PHASE") || std::strstr(obsused, "GRAPHIC");
    if (phase && sw_dia && (sw_smooth || sw_qclog)) {
        report(__LINE__, "dia = true,smooth = true,dia should not be set when smooth or qclog is set,reset dia = false\n");
        sw_dia = false;
    } else if (!phase && sw_dia) {
        std::snprintf(msg, sizeof(msg),
                      "uobs = %s,dia = true,dia should not be set when phase is not used,reset the dia flag\n",
                      obsused);
        report(__LINE__, msg);
        sw_dia = false;
    }
    // The pool takes 1 to 1000 workers; say so here rather than fail later.
    if (sw_pthread && threads < 1) {
        std::snprintf(msg, sizeof(msg), "multi-thread = true,but maxthd is %d\n", threads);
        report(__LINE__, msg);
        fatal_exit(1);
    }
    // 0 or fewer workers is no setting, also where no pool is made
    if (threads < 1 || threads > 1000) {
        std::snprintf(msg, sizeof(msg), "threads = %d,key = threads,only support 1 to 1000 threads\n", threads);
        report(__LINE__, msg);
        fatal_exit(1);
    }
    if (!dir_exists(qclogdir)) {
        std::snprintf(msg, sizeof(msg), "dir = %s,qclog dir is not exist\n", qclogdir);
        report(__LINE__, msg);
    }
    if (!dir_exists(outdir)) {
        std::snprintf(msg, sizeof(msg), "dir = %s,output dir is not exist\n", outdir);
        report(__LINE__, msg);
    }
    return true;
}

void Deploy::m_checkRunInputs() const {
    // the filter modes read every station's observations with the orbits and
    // clocks of the satellites; without one of them the loop runs empty
    const bool filters = mode == 0 || mode == 2 || mode == 3 || mode == 8 || mode == 9 || mode == 11;
    if (!filters) return;
    const char* name = str_promode.count(mode) ? str_promode.at(mode).c_str() : "";
    char msg[512];
    // network RTK takes its stations from its channel at run time
    if (mode != 3 && nsta == 0) {
        std::snprintf(msg, sizeof(msg), "nsit = 0,no station is configured for observations,%s needs one\n", name);
        report(__LINE__, msg, "m_checkRunInputs");
        fatal_exit(1);
    }
    if (orbtype[0][0] == '\0') {
        std::snprintf(msg, sizeof(msg), "orbtype = ,key = orbtype,no orbit input is configured,%s needs one\n", name);
        report(__LINE__, msg, "m_checkRunInputs");
        fatal_exit(1);
    }
    if (clktype[0][0] == '\0') {
        std::snprintf(msg, sizeof(msg), "clktype = ,key = clktype,no clock input is configured,%s needs one\n", name);
        report(__LINE__, msg, "m_checkRunInputs");
        fatal_exit(1);
    }
}

}  // namespace felmar
