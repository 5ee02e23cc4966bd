// Real-time precise orbits from SP3 files that another process replaces: an
// orbit configuration names the current file; at every epoch it is read under
// the orbit lock and a newly named file goes to the adapters with a change
// report and the event "change_rtorbit". UltraDebug is the post-processing
// side: the ultra-rapid refresh run once per half hour.
#pragma once

#include <map>
#include <string>

#include "Orbits/Sp3OrbReader.h"

namespace felmar {

struct OrbConInfo {
    std::map<std::string, double> m_acraccu;  // accumulated radial differences (m)
};

class RtFtpOrbReader : public Sp3OrbReader {
public:
    RtFtpOrbReader();
    ~RtFtpOrbReader() override;
    bool v_isOpen() override { return false; }
    void v_openRnxEph(std::string daytime) override;
    void v_closeRnxEph() override {}

    // 1 read to its end with a new SP3 file named, 0 nothing new, -1 not opened.
    int m_readorbcfg(const std::string& path);
    bool b_process(const std::string& prev, const std::string& now);
    SatPos_T* m_readSp3(const std::string& path);  // the caller owns it; null when unreadable
    void m_acquireOrbitSig(const std::string& path);
    void m_getConnData(SatPos_T* before, SatPos_T* after, OrbConInfo* info);
    static void m_xyz2acr(const double* posvel, const double* in, double* out);
    static void m_acr2xyz(const double* posvel, const double* in, double* out);

    std::string m_logname = "RTORBIT_LOG";
    std::string m_sp3file;
    std::string m_orbitfile;
    std::string m_erpfile;
    std::string m_prevsp3file;
    double m_timelimit[7][2] = {};  // per system of "GRECBJS": start and end (MJD with fraction)
    double m_orbsig[MAXSP3SAT];
    OrbConInfo m_coninfo;

private:
    void m_report(int mjd, double sod);
};

class UltraDebug {
public:
    // "%04d%d_%02d_%02d": GPS week, day of week, hour, minute (0 or 30).
    static std::string m_getUltraEphemeris(int mjd, double sod);
    // At the first epoch of each half hour runs the engine in mode "rtorb" on
    // that half hour's ultra-rapid file and waits for it.
    void m_updateEphemeris(int mjd, double sod);
    // The argument vector of that run.
    static std::vector<std::string> m_command(const std::string& tag);

    std::string m_lasttag;
};

}  // namespace felmar
