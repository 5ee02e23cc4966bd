#include "algo_test_support.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "Config/Utils/Logtrace.h"

using namespace felmar;

namespace algotest {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void gps_list(Deploy& d, int n) {
    d.nprn = n;
    for (int k = 0; k < n; k++) {
        char id[8];
        std::snprintf(id, sizeof(id), "G%02d", k + 1);
        d.cprn[k] = d.cprn_type[k] = id;
    }
}

void gps_l1l2_if(Deploy& d) {
    d.nsys = 1;
    std::snprintf(d.system, sizeof(d.system), "G");
    d.main_sys = 0;
    for (int r = 0; r < MAXSYS; r++) d.nfreq_used[r] = 0;
    d.nfreq_used[0] = 2;
    std::snprintf(d.freq_used[0][0], 4, "L1");
    std::snprintf(d.freq_used[0][1], 4, "L2");
    std::snprintf(d.obscomb, sizeof(d.obscomb), "IF");
    std::snprintf(d.obsused, sizeof(d.obsused), "PHASE+CODE");
}

void small_filter(Deploy& d, int n) {
    gps_l1l2_if(d);
    gps_list(d, n);
    std::snprintf(d.p1p2_dcb, sizeof(d.p1p2_dcb), "NONE");
    std::snprintf(d.icb_dcb, sizeof(d.icb_dcb), "NONE");
    d.sw_dia = false;
    d.noisecoef[0] = d.noisecoef[1] = 1.0;
    d.sw_post = true;
    d.duration = 86400.0;
}

void undifferenced_model(Deploy& d) {
    gps_l1l2_if(d);
    std::snprintf(d.refpoint, sizeof(d.refpoint), "NONE");
    std::snprintf(d.yawmodel, sizeof(d.yawmodel), "MODEL");
    d.sw_itrs = true;
}

void l1l2_satellites(Deploy& d, int n, double f1, double f2) {
    constexpr double C = 299792458.0;
    d.satellites.assign(n, Satellite());
    for (int k = 0; k < n; k++) {
        Satellite& s = d.satellites[k];
        std::snprintf(s.cprn, sizeof(s.cprn), "%s", d.cprn[k].c_str());
        std::snprintf(s.cprn_type, sizeof(s.cprn_type), "%s", d.cprn[k].c_str());
        s.freq[0] = f1;
        s.freq[1] = f2;
        s.wavelen_map["L1"] = C / f1;
        s.wavelen_map["L2"] = C / f2;
    }
}

void DeployTest::SetUp() {
    Deploy& d = deploy();
    saved = d;
    stat = dir.str() + "/stat.log";
    std::snprintf(d.statfile, sizeof(d.statfile), "%s", stat.c_str());
    Logtrace::s_defaultlogger.m_openLog(d.statfile);
}

void DeployTest::TearDown() {
    Logtrace::s_defaultlogger.m_closeLog(stat.c_str());
    deploy() = saved;
}

}  // namespace algotest
