#include "Config/Utils/Taiutc.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/RunTables.h"

namespace felmar {

Taiutc* Taiutc::m_Instance = nullptr;

Taiutc* Taiutc::s_getInstance() {
    static std::mutex creating;
    std::lock_guard<std::mutex> lock(creating);
    if (!m_Instance) m_Instance = new Taiutc();
    return m_Instance;
}

Taiutc::Taiutc() { m_rdUtcFile(); }

void Taiutc::v_onRecall(const std::string& key) {
    if (key.find("leapsc") != std::string::npos) m_rdUtcFile();
}

void Taiutc::m_rdUtcFile() {
    const std::map<std::string, std::string>& files = run_tables().fileTable();
    auto it = files.find("leapsc");
    if (it == files.end()) {
        Logtrace::m_logTrace(4, "[%s,%d]: item = %s,file_table not exist key key\n", "m_rdUtcFile", __LINE__,
                             "leapsc");
        std::printf("***ERROR(readCommFil):file_table not exist leapsc item \n");
        fatal_exit(1);
    }
    const std::string path = it->second;
    std::ifstream in(path);
    if (!in) {
        Logtrace::m_logTrace(4, "[%s,%d]: file = %s,can't open file\n", "m_rdUtcFile", __LINE__, path.c_str());
        std::printf("***ERROR(rdUtcFile):no such file%s\n", path.c_str());
        fatal_exit(1);
    }
    m_taiutc.clear();
    m_mjds.clear();
    std::string line;
    while (std::getline(in, line))
        if (line.find("+leap sec") != std::string::npos) break;
    while (std::getline(in, line)) {
        if (line.find("-leap sec") != std::string::npos) break;
        int mjd, val;
        // Lines that do not start with two integers (blank lines, notes) are skipped.
        if (std::sscanf(line.c_str(), "%d %d", &mjd, &val) != 2) continue;
        m_taiutc.push_back(val);
        m_mjds.push_back(mjd);
    }
    // without rows every time would convert with TAI-UTC = 0
    if (m_mjds.empty()) {
        Logtrace::m_logTrace(4, "[%s,%d]: file = %s,no leap seconds\n", "m_rdUtcFile", __LINE__, path.c_str());
        std::printf("***ERROR(rdUtcFile):file = %s,no leap seconds: no row of MJD and TAI-UTC between \"+leap "
                    "sec\" and \"-leap sec\"\n",
                    path.c_str());
        fatal_exit(1);
    }
}

int Taiutc::m_getTaiutc(int mjd) const {
    if (m_mjds.empty()) return 0;
    if (mjd < m_mjds.front()) {
        Logtrace::m_logTrace(4, "[%s,%d]: mjd = %d,mjde = %d,epoch before table start\n", "m_getTaiutc", __LINE__,
                             mjd, m_mjds.front());
        Logtrace::m_logPrint("mjd = %d,mjde = %d,epoch before table start", mjd, m_mjds.front());
        fatal_exit(1);
    }
    if (mjd > m_mjds.back()) {
        Logtrace::m_logTrace(4, "[%s,%d]: mjd = %d,mjde = %d,epoch after table start\n", "m_getTaiutc", __LINE__,
                             mjd, m_mjds.back());
        Logtrace::m_logPrint("mjd = %d,mjde = %d,epoch after table start", mjd, m_mjds.back());
        fatal_exit(1);
    }
    size_t i = m_mjds.size() - 1;
    while (i > 0 && m_mjds[i] > mjd) --i;
    return m_taiutc[i];
}

}  // namespace felmar
