/*
 * Serves the phase bias record of a satellite at an epoch from a daily file. The reader walks its
 * file forward, handing the records of the asked epoch to the store, which keeps one record per
 * satellite behind a mutex and gives out copies. Open a day first, then read with epochs that do
 * not go back; the reader's stream itself has no lock.
 */
#include "Models/IfpbAdapter.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Config/Settings.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/Patterns.h"

namespace felmar {

void IfpbAdapter::m_inputIfpb(std::string sat, t_ifpb& rec) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ifpbs[sat] = rec;
}

bool IfpbAdapter::m_getIfpb(const std::string& sat, t_ifpb& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_ifpbs.find(sat);
    if (it == m_ifpbs.end()) return false;
    out = it->second;
    return true;
}

size_t IfpbAdapter::m_count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ifpbs.size();
}

bool IfpbReaderPost::v_isOpen() { return m_in.is_open(); }

void IfpbReaderPost::v_closeReader() {
    if (m_in.is_open()) m_in.close();
}

void IfpbReaderPost::v_openReader(std::string day) {
    v_closeReader();
    size_t colon = day.find(':');
    int mjd = std::atoi(day.substr(0, colon).c_str());
    // A day text such as "59000:43200" gives day 59000 and second 43200; without a colon the start
    // of the day is meant.
    double sod = colon == std::string::npos ? 0.0 : std::atof(day.c_str() + colon + 1);
    int year, month, dom, hour, minute;
    double sec;
    mjd2date(mjd, sod, year, month, dom, hour, minute, sec);
    char name[1024] = {0};
    Patterns::s_getInstance()->m_getPatternName(0, "ifpb", "", year, month, dom, hour, name);
    const std::string path = std::string(settings().externaldir) + "/" + name;
    m_in.clear();
    m_in.open(path);
    m_path = path;
    if (!m_in.is_open())
        Logtrace::m_logPrint("[%s,%d]:file = %s,can't open file to read!\n", "v_openReader", __LINE__, path.c_str());
}

void IfpbReaderPost::v_readIfpb(int mjd, double sod) {
    if (!m_in.is_open()) return;
    std::string line;
    while (true) {
        // Remembered before the read, so that a line of a later epoch can be put back. Asked for
        // second 30 with lines at 0, 30 and 60, the loop passes over 0, stores 30 and returns to
        // the start of 60.
        std::streampos pos = m_in.tellg();
        if (!std::getline(m_in, line)) return;
        t_ifpb rec;
        char sat[64];
        int lmjd = 0;
        long long t0 = 0;
        double lsod = 0.0;
        if (std::sscanf(line.c_str(), "%63s%d%lf%lf%lf%lld", sat, &lmjd, &lsod, &rec.value, &rec.sunangle, &t0) !=
            6) {
            // said with its file, not only traced: the satellite's value is lost
            if (line.find_first_not_of(" \t\r") != std::string::npos) {
                Logtrace::m_logTrace(4, "[%s,%d]: line = %s,too few fields, line skipped\n", "v_readIfpb", __LINE__,
                                     line.c_str());
                Logtrace::m_logPrint("[%s,%d]:file = %s,too few fields or not numbers, line skipped: %s\n",
                                     "v_readIfpb", __LINE__, m_path.c_str(), line.c_str());
            }
            continue;
        }
        double dt = timdif(lmjd, lsod, mjd, sod);
        if (dt > 0.01) {
            // A later epoch: the next call reads this line again.
            m_in.clear();
            m_in.seekg(pos);
            return;
        }
        if (dt > -0.01) {
            // The rest of the record keeps its defaults, and storing replaces the earlier record
            // whole, coefficients and stations included.
            rec.valid = true;
            rec.t0 = t0;
            rec.time = mjd2time(lmjd, lsod);
            if (m_adapter) m_adapter->m_inputIfpb(sat, rec);
        }
    }
}

}  // namespace felmar
