// The last step of reading the configuration: allowed words, the summary in
// the trace log and the corrections of options that do not go together.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Config/ConfigNumbers.h"
#include "Config/Deploy.h"
#include "Config/Promode.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/Patterns.h"

namespace felmar {

namespace {

// A setting's word as the engine knows it: one of the words whole, "W:N"
// for a word written "W:" (N a number of seconds or minutes, 0 or more), or
// with joined set, several distinct words joined by "+". The engine tests
// its settings by containment, so "IFF" or "CONTT" would run as "IF" or
// "CONT" without a word said.
bool word_ok(const std::string& w, const std::vector<std::string>& words) {
    for (const std::string& k : words) {
        if (k.back() != ':') {
            if (w == k) return true;
            continue;
        }
        const std::string bare = k.substr(0, k.size() - 1);
        if (w == bare) return true;
        double n = 0;
        if (w.compare(0, k.size(), k) == 0 && config_double(w.substr(k.size()), n) && n >= 0) return true;
    }
    return false;
}

bool value_ok(const char* field, const std::vector<std::string>& words, bool joined) {
    const std::string v = field;
    if (!joined) return word_ok(v, words);
    std::set<std::string> seen;
    size_t a = 0;
    while (true) {
        const size_t b = v.find('+', a);
        const std::string w = v.substr(a, b == std::string::npos ? std::string::npos : b - a);
        if (!word_ok(w, words) || !seen.insert(w).second) return false;
        if (b == std::string::npos) return true;
        a = b + 1;
    }
}

std::string takes(const std::vector<std::string>& words, bool joined) {
    std::string t = joined ? "takes one or more of " : "takes one of ";
    for (size_t i = 0; i < words.size(); i++) {
        if (i) t += ",";
        t += words[i].back() == ':' ? words[i] + "N" : words[i];
        if (words[i].back() == ':') t += " or " + words[i].substr(0, words[i].size() - 1);
    }
    return joined ? t + " joined by \"+\"" : t;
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
        std::vector<std::string> words;
        const char* msg;
        bool joined = false;
    };
    // The first words of a message are those the checks have always said;
    // the list after them is what the key takes, exactly.
    std::vector<Rule> rules = {
        {obscomb, {"RAW", "UC_RAW", "IF", "AFIF", "IF_AFIF", "SF"},
         "cobs = %s,key = obscomb,only support RAW,IF and SF"},
        {obsused, {"PHASE", "CODE", "GRAPHIC"},
         "uobs = %s,key = obsused,only support the combination of PHASE,GRAPHIC and CODE", true},
        {refpoint, {"APC_ITRF", "CoM_ITRF"}, "refpoint = %s,key = refpoint,only support APC_ITRF and CoM_ITRF"},
        {ztdmodel, {"ZTD:", "ZTDSTO:", "ZTDNONE", "ZTD_NONE"},
         "ztdmod = %s,key = ztdmodel,only support ZTD:MINUTES,ZTDSTO and ZTDNONE"},
        {ztdpri, {"ZTD_VMF1", "ZTD_NONE", "ZTD_INTERP"},
         "ztdpri = %s,key = ztdpri,only support ZTD_VMF1,ZTD_INTERP, and ZTD_NONE"},
        {ionmodel, {"ION_NONE", "ION_EST"}, "ionmod = %s,key = ionmodel,only support ION_EST and ION_NONE"},
        {ionpri, {"ION_POSTBRD", "ION_POSTPRE", "ION_RTBRD", "ION_RTPRE", "ION_NONE", "ION_INTERP"},
         "ionpri = %s,key = ionpri,only support ION_POSTBRD,ION_POSTPRE,ION_RTBRD,ION_RTPRE and ION_NONE"},
        {ambmode, {"CONT", "INST:", "HOLD"}, "ambmod = %s,key = ambmode,only support CONT,INST and HOLD"},
        // attitude from the yaw models, or else from the attitude files
        {yawmodel, {"MODEL", "NONE"}, "yawmodel = %s,key = yawmodel"},
        {dcbtype, {"NONE", "codp", "hist", "snx", "trimodel", "codebias"}, "dcbtype = %s,key = dcbtype", true},
        {ifpb_cor, {"IFPB_NONE", "IFPB_COR"}, "ifpb_cor = %s,key = ifpb_cor"},
        {p1p2_dcb, {"NONE", "DCB_EST:"}, "p1p2_dcb = %s,key = p1p2_dcb"},
        {icb_dcb, {"NONE", "DCB_EST:"}, "icb_dcb = %s,key = icb_dcb"},
        {isb_dcb, {"NONE", "DCB_EST:"}, "isb_dcb = %s,key = isb_dcb"},
        {dia_mode, {"NONE", "batch", "rescheck", "search"}, "dia = %s,key = dia"},
    };
    for (int k = 0; k < 8; k++) {
        if (orbtype[k][0])
            rules.push_back({orbtype[k],
                             {"ORB_POSTBRD", "ORB_RTBRD", "ORB_RTPRE", "ORB_RTFTP", "ORB_POSTPRE", "ORB_POSTSSR"},
                             "orbtype = %s,key = orbtype"});
        if (clktype[k][0])
            rules.push_back({clktype[k], {"CLK_POSTBRD", "CLK_RTBRD", "CLK_RTPRE", "CLK_POSTPRE", "CLK_POSTSSR"},
                             "clktype = %s,key = clktype"});
    }
    char msg[2048];
    for (const auto& r : rules) {
        if (value_ok(r.field, r.words, r.joined)) continue;
        std::snprintf(msg, sizeof(msg), r.msg, r.field);
        // the value's file: a mode word damaged in the configuration was named by its key alone
        std::string text = std::string("file = ") + jsonfile + "," + msg + "," + takes(r.words, r.joined) + "\n";
        report(__LINE__, text.c_str());
        fatal_exit(1);
    }
    m_checkStationValues();
    m_checkSpanDays();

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
        std::snprintf(msg, sizeof(msg), "file = %s,threads = %d,key = threads,only support 1 to 1000 threads\n",
                      jsonfile, threads);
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

namespace {

// The modes whose filters read every station's observation files day by day.
bool reads_station_files(int mode) {
    return mode == 0 || mode == 2 || mode == 8 || mode == 9 || mode == 11;
}

}  // namespace

std::string Deploy::m_stationObsFile(const std::string& name, int y, int m, int d, int h) const {
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string keys = "STANAM=" + lower;
    Patterns* pat = Patterns::s_getInstance();
    char dir[2048], file[2048];
    std::snprintf(dir, sizeof(dir), "%s/", obsdir);
    pat->m_getPatternName(1, "rnxo", "", y, m, d, h, dir);
    pat->m_getPatternName(0, "rnxo", keys.c_str(), y, m, d, h, file);
    return std::string(dir) + file;
}

void Deploy::m_checkStationValues() const {
    // a sigma or noise below 0 has no meaning and a cutoff outside 0 to 90
    // degrees keeps every satellite or none
    constexpr double kDeg = 0.017453292519943295;
    char msg[512];
    for (const Station& st : stations) {
        const double cut = st.cutoff / kDeg;
        if (!std::isfinite(cut) || cut < 0 || cut > 90) {
            std::snprintf(msg, sizeof(msg),
                          "station = %s,cutoff = %g,key = cutoff,takes an elevation of 0 to 90 degrees\n",
                          st.name.c_str(), cut);
            report(__LINE__, msg, "m_checkStationValues");
            fatal_exit(1);
        }
        struct {
            const char* key;
            const double* v;
            int n;
        } values[] = {{"clock sigma", st.clk_sigma, 7}, {"clock noise", st.clk_noise, 7},
                      {"ztd sigma", &st.ztd_sigma, 1},  {"ztd noise", &st.ztd_noise, 1},
                      {"ion sigma", &st.ion_sigma, 1},  {"ion noise", &st.ion_noise, 1},
                      {"code sigma", st.code_sigma, 7}, {"phase sigma", st.phase_sigma, 7}};
        for (const auto& val : values)
            for (int k = 0; k < val.n; k++) {
                if (std::isfinite(val.v[k]) && val.v[k] >= 0) continue;
                std::snprintf(msg, sizeof(msg), "station = %s,%s = %g,key = %s,takes a number of 0 or more\n",
                              st.name.c_str(), val.key, val.v[k], val.key);
                report(__LINE__, msg, "m_checkStationValues");
                fatal_exit(1);
            }
    }
    for (const Satellite& sat : satellites) {
        if (std::isfinite(sat.clk_sigma) && sat.clk_sigma >= 0) continue;
        std::snprintf(msg, sizeof(msg), "satellite = %s,clock sigma = %g,key = clock sigma,takes a number of 0 or more\n",
                      sat.cprn, sat.clk_sigma);
        report(__LINE__, msg, "m_checkStationValues");
        fatal_exit(1);
    }
    m_checkDividingSigmas();
}

void Deploy::m_checkDividingSigmas() const {
    // The filter takes 1 / sigma as the information of a parameter's start
    // and of an observation, and 1 / (its random-walk sigma times the square
    // root of the step) as the information of each time step: a 0 gave
    // non-finite positions, or left the phases out; one far below anything
    // measured pins the parameter to its start value, or a clock to its
    // linearisation value. Only values the run divides by are checked: a
    // static position is held for the whole run and takes no step, a
    // satellite or receiver clock not estimated has none.
    constexpr double kLeast = 1e-6;
    char msg[512];
    auto refuse = [&](const std::string& who, const char* key, double v, const char* what) {
        std::snprintf(msg, sizeof(msg), "%s,%s = %g,key = %s,%s: a sigma the filter divides by takes %g or more\n",
                      who.c_str(), key, v, key, what, kLeast);
        report(__LINE__, msg, "m_checkStationValues");
        fatal_exit(1);
    };
    const bool phase = std::strstr(obsused, "PHASE") || std::strstr(obsused, "GRAPHIC");
    const bool code = std::strstr(obsused, "CODE") || std::strstr(obsused, "GRAPHIC");
    const bool ztd = !std::strstr(ztdmodel, "NONE");
    const bool ion = std::strstr(ionmodel, "ION_EST") != nullptr;
    bool clocked = false;  // a station with receiver clocks and code biases
    for (const Station& st : stations) {
        const std::string who = "station = " + st.name;
        const char m = st.posmode[0];
        if (m == 'K' || m == 'S' || m == 'D')
            for (int c = 0; c < 3; c++)
                if (!(st.sig_xyz[c] * noisecoef[0] >= kLeast)) {
                    char what[128];
                    std::snprintf(what, sizeof(what), "the a-priori position sigma (_SIG %g times noisecoef %g)",
                                  st.sig_xyz[c], noisecoef[0]);
                    refuse(who, st.sig_xyz[c] < kLeast ? "_SIG" : "noisecoef",
                           st.sig_xyz[c] < kLeast ? st.sig_xyz[c] : noisecoef[0], what);
                }
        if (m == 'K' || m == 'D')
            for (int c = 0; c < 3; c++)
                if (!(st.noise_xyz[c] * noisecoef[1] >= kLeast)) {
                    char what[160];
                    std::snprintf(what, sizeof(what),
                                  "the position's random-walk sigma (_SIG noise %g times the second noisecoef %g)",
                                  st.noise_xyz[c], noisecoef[1]);
                    refuse(who, st.noise_xyz[c] < kLeast ? "_SIG noise" : "noisecoef",
                           st.noise_xyz[c] < kLeast ? st.noise_xyz[c] : noisecoef[1], what);
                }
        // every station, the reference too, has its troposphere
        if (ztd && !(st.ztd_sigma >= kLeast))
            refuse(who, "ztd sigma", st.ztd_sigma, "the zenith delay's a-priori sigma");
        if (ztd && !(st.ztd_noise >= kLeast))
            refuse(who, "ztd noise", st.ztd_noise, "the zenith delay's random-walk sigma");
        if (ion && !(st.ion_sigma >= kLeast))
            refuse(who, "ion sigma", st.ion_sigma, "the slant ionosphere's a-priori sigma");
        // a 0 left the slant delay free at every epoch: 1.5 km off
        if (ion && !(st.ion_noise >= kLeast))
            refuse(who, "ion noise", st.ion_noise, "the slant ionosphere's process noise");
        if (m == 'R') continue;
        clocked = true;
        for (int k = 0; k < nsys && k < MAXSYS; k++) {
            const char* at = system[k] ? std::strchr(SYS, system[k]) : nullptr;
            if (!at) continue;
            const int r = static_cast<int>(at - SYS);
            const std::string n = std::to_string(r + 1);
            if (std::strstr(st.clkmode, "CLK") && !(st.clk_sigma[r] >= kLeast))
                refuse(who, ("clock sigma " + n).c_str(), st.clk_sigma[r], "the receiver clock's a-priori sigma");
            if (std::strstr(st.clkmode, "CLK") && !(st.clk_noise[r] >= kLeast))
                refuse(who, ("clock noise " + n).c_str(), st.clk_noise[r], "the receiver clock's process noise");
            if (phase && !(st.phase_sigma[r] >= kLeast))
                refuse(who, ("phase sigma " + n).c_str(), st.phase_sigma[r], "the phase sigma of the system");
            if (code && !(st.code_sigma[r] >= kLeast))
                refuse(who, ("code sigma " + n).c_str(), st.code_sigma[r], "the code sigma of the system");
        }
    }
    // An absent number of the first satellite line is 0 (later lines keep
    // the line before): an estimated clock takes it as its a-priori sigma and
    // its process noise.
    for (const Satellite& sat : satellites)
        if (std::strstr(sat.clkmode, "CLK") && !(sat.clk_sigma >= kLeast))
            refuse(std::string("satellite = ") + sat.cprn, "clock sigma", sat.clk_sigma,
                   "the satellite clock's a-priori sigma and process noise");
    // The code biases of the stations: p1p2_dcb's second number is both their
    // a-priori sigma and their random-walk sigma (the first is not read);
    // icb_dcb's two, for the frequencies after the first two.
    bool further = false;
    for (int k = 0; k < nsys && k < MAXSYS; k++) {
        const char* at = system[k] ? std::strchr(SYS, system[k]) : nullptr;
        if (at && nfreq_used[at - SYS] > 2) further = true;
    }
    struct Dcb {
        const char* key;
        const char* word;
        const double* val;
        bool built;
        int first;  // the first of the two numbers the filter divides by
    } dcbs[] = {{"p1p2_dcb", p1p2_dcb, p1p2_dcb_val, clocked, 1}, {"icb_dcb", icb_dcb, icb_dcb_val, clocked && further, 0}};
    for (const Dcb& b : dcbs) {
        if (!b.built || std::strstr(b.word, "NONE")) continue;
        for (int k = b.first; k < 2; k++) {
            if (b.val[k] >= kLeast) continue;
            std::snprintf(msg, sizeof(msg),
                          "%s = %s %g %g,key = %s,its %s number is the station code biases' %s: a sigma the filter "
                          "divides by takes %g or more\n",
                          b.key, b.word, b.val[0], b.val[1], b.key, k == 0 ? "first" : "second",
                          b.first == 1 ? "a-priori and random-walk sigma" : k == 0 ? "a-priori sigma" : "random-walk sigma",
                          kLeast);
            report(__LINE__, msg, "m_checkStationValues");
            fatal_exit(1);
        }
    }
}

void Deploy::m_checkSpanDays() const {
    // Each day of the span opens the stations' files of that day: a span
    // past the data would run on day after day opening none.
    if (!sw_post || !reads_station_files(mode) || stations.empty()) return;
    const int last = end_sod > 0 ? end_mjd : end_mjd - 1;
    for (int mjd = start_mjd + 1; mjd <= last; mjd++) {
        int y, m, dd, h, mi;
        double sec;
        mjd2date(mjd, 0.0, y, m, dd, h, mi, sec);
        std::string first;
        bool any = false;
        for (const Station& st : stations) {
            const std::string path = m_stationObsFile(st.name, y, m, dd, h);
            if (first.empty()) first = path;
            if (::access(path.c_str(), F_OK) == 0) {
                any = true;
                break;
            }
        }
        if (any) continue;
        char t0[32], msg[2048];
        std::snprintf(msg, sizeof(msg),
                      "file = %s,time = %s + %.0f s,key = time,the span reaches %04d-%02d-%02d where no station has "
                      "an observation file (%s): the span takes the days that have observations\n",
                      jsonfile, run_timefmt(start_mjd, start_sod, t0), duration, y, m, dd, first.c_str());
        report(__LINE__, msg, "m_checkSpanDays");
        fatal_exit(1);
    }
}

void Deploy::m_checkRunInputs() const {
    // the filter modes read every station's observations with the orbits and
    // clocks of the satellites; without one of them the loop runs empty
    const bool filters = mode == 0 || mode == 2 || mode == 3 || mode == 8 || mode == 9 || mode == 11;
    if (!filters) return;
    const char* name = str_promode.count(mode) ? str_promode.at(mode).c_str() : "";
    char msg[2048];
    // network RTK's stations, baselines and streams come from its Redis
    // channel: on files it only asked for the address
    if (mode == 3 && (sw_post || nrtk_url.empty())) {
        std::snprintf(msg, sizeof(msg),
                      "mode = nrtk,%s,network RTK runs in real time on the configuration of the Redis channel "
                      "-url HOST:PORT/CHANNEL, not on files; baselines on files run with -mode rtk\n",
                      sw_post ? "-post given" : "no -url given");
        report(__LINE__, msg, "m_checkRunInputs");
        fatal_exit(1);
    }
    // network RTK takes its stations from its channel at run time
    if (mode != 3 && nsta == 0) {
        std::snprintf(msg, sizeof(msg), "nsit = 0,no station is configured for observations,%s needs one\n", name);
        report(__LINE__, msg, "m_checkRunInputs");
        fatal_exit(1);
    }
    if (orbtype[0][0] == '\0') {
        std::snprintf(msg, sizeof(msg), "file = %s,orbtype = ,key = orbtype,no orbit input is configured,%s needs one\n",
                      jsonfile, name);
        report(__LINE__, msg, "m_checkRunInputs");
        fatal_exit(1);
    }
    if (clktype[0][0] == '\0') {
        std::snprintf(msg, sizeof(msg), "file = %s,clktype = ,key = clktype,no clock input is configured,%s needs one\n",
                      jsonfile, name);
        report(__LINE__, msg, "m_checkRunInputs");
        fatal_exit(1);
    }
}

}  // namespace felmar
