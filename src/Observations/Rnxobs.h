// One station's observation epoch: the base of the observation inputs
// (RINEX files and real-time streams).
#pragma once

#include <string>

namespace felmar {

constexpr int RNX_MAXSAT = 160;

class Rnxobs {
public:
    explicit Rnxobs(const std::string& staname) : m_staname(staname) {}
    virtual ~Rnxobs() = default;

    // In post-processing the text is the epoch text (day ":" seconds), in
    // real time the station's stream command.
    virtual void v_openRnx(const std::string&) {}
    virtual bool v_isOpen() { return m_open; }
    virtual void v_closeRnx() { m_open = false; }
    // May move the epoch to the one of the observations delivered.
    virtual void v_readEpoch(int&, double&) {}
    virtual void v_outFileObs(int, double) {}
    // Quality control of the epoch just read; raises "<station>_SLIP".
    virtual void m_onDataQC() {}

    std::string m_staname;
    std::string m_rcvtype;
    std::string m_anttype;
    double m_xyz[3] = {0.0, 0.0, 0.0};
    double m_obs[RNX_MAXSAT][8] = {};
    double m_obs_b[RNX_MAXSAT][4] = {};
    double m_obs_c[RNX_MAXSAT][4] = {};
    double m_elev[RNX_MAXSAT] = {};

protected:
    bool m_open = false;
};

}  // namespace felmar
