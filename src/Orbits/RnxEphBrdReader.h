// The post-processing feeder of broadcast ephemeris: reads the day's RINEX
// navigation file (version 2 single-system, version 3 mixed or single) and
// pushes every accepted record into every registered adapter.
#pragma once

#include <string>

#include "Orbits/OrbitClkReader.h"

namespace felmar {

class RnxEphBrdReader : public OrbitClkReader {
public:
    RnxEphBrdReader();
    ~RnxEphBrdReader() override;
    bool v_isOpen() override;
    void v_openRnxEph(std::string daytime) override;
    void v_closeRnxEph() override;

    // Reads m_fileName; sys is the system of a version-2 file ('M' for mixed).
    // A file that cannot be opened is fatal.
    void m_readRnxnav(char sys);

    char m_ionLabel[7][2][5];
    double m_ionCorr[7][2][4];
    char m_fileName[1024];
    // Where the name came from, for a refusal to open it ("" when set by hand).
    std::string m_namedBy;
    int m_startMjd = 0;  // 0: no limit on that side
    int m_endMjd = 0;
    double m_version = 0.0;
    char m_timeLabel[7][2][5];
    double m_timeCorr[7][2][4];
    int m_leapSeconds = 0;
    bool m_open = false;

    // Counts of the last reading, for the run report.
    int m_nread = 0;     // records pushed
    int m_nskipped = 0;  // records dropped (health, date, window, malformed)
    int m_ndamaged = 0;  // of them malformed (a field missing or not a number)
    long m_firstDamaged = 0;  // the first one's first line
};

// Two-digit years: 80-99 are 19xx, 00-79 20xx.
int widen_nav_year(int yr);

}  // namespace felmar
