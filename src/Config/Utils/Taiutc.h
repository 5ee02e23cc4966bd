// TAI - UTC by modified Julian day, from the leap-second file of the tables
// file (key "leapsc"). One process-wide instance, created on first use.
#pragma once

#include <string>
#include <vector>

namespace felmar {

class Taiutc {
public:
    Taiutc();
    virtual ~Taiutc() = default;
    virtual void v_onRecall(const std::string& key);

    void m_rdUtcFile();
    int m_getTaiutc(int mjd) const;
    // Whether the table has a value for the day (m_getTaiutc ends the run
    // otherwise): outside input checks this first.
    bool m_covers(int mjd) const { return m_mjds.empty() || (mjd >= m_mjds.front() && mjd <= m_mjds.back()); }

    static Taiutc* s_getInstance();
    static Taiutc* m_Instance;

    std::vector<int> m_taiutc;  // TAI - UTC, seconds
    std::vector<int> m_mjds;    // start day of each value, ascending
    std::string m_path;         // the file they were read from
    int m_firstLine = 0, m_lastLine = 0;  // the lines of its first and last rows
};

}  // namespace felmar
