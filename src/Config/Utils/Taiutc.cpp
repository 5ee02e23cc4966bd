#include "Config/Utils/Taiutc.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/NumberText.h"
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

namespace {
// TAI-UTC was 10 s from 1972, the table's start, and only grows by leap
// seconds of +1 s; a last row (day 99999) may close the table with the last value.
constexpr int kFirstTaiutc = 10, kLastTaiutc = 100;
}  // namespace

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
    m_path = path;
    m_taiutc.clear();
    m_firstLine = m_lastLine = 0;
    m_mjds.clear();
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (line.find("+leap sec") != std::string::npos) break;
    }
    bool closed = false;
    int repeat_line = 0;  // a row that repeats TAI-UTC of the row before it
    std::string repeat_text;
    while (std::getline(in, line)) {
        ++n;
        if (line.find("-leap sec") != std::string::npos) {
            closed = true;
            break;
        }
        if (numtext::skip_blanks(line.data(), line.data() + line.size()) == line.data() + line.size()) continue;
        // a row is the day (MJD) from which TAI-UTC holds, then the whole
        // seconds; words after them (a date) are notes. A damaged row would
        // misdate every time after it.
        int mjd = 0, val = 0;
        numtext::Scanner row(line);
        const char* what = nullptr;
        if (!row.integer_word(mjd) || !row.integer_word(val))
            what = "not a day (MJD) and TAI-UTC in whole seconds";
        else if (repeat_line > 0) {
            // a row that repeats TAI-UTC can only be the table's end
            n = repeat_line;
            line = repeat_text;
            what = "TAI-UTC does not step by +1 s from the row before it (only the table's last row repeats it)";
        } else if (!m_mjds.empty() && mjd <= m_mjds.back())
            what = "its day is not after the day of the row before it";
        else if (!numtext::within(val, kFirstTaiutc, kLastTaiutc))
            what = "TAI-UTC outside what it can be (10 to 100 s)";
        else if (!m_mjds.empty() && val != m_taiutc.back() + 1 && val != m_taiutc.back())
            what = "TAI-UTC does not step by +1 s from the row before it";
        if (what) {
            Logtrace::m_logTrace(4, "[%s,%d]: file = %s,line = %d,leap-second row damaged\n", "m_rdUtcFile", __LINE__,
                                 path.c_str(), n);
            std::printf("***ERROR(rdUtcFile):file = %s,line = %d,leap-second row damaged: %s: %s\n", path.c_str(), n,
                        what, line.c_str());
            fatal_exit(1);
        }
        if (!m_mjds.empty() && val == m_taiutc.back()) {
            repeat_line = n;
            repeat_text = line;
        }
        if (m_mjds.empty()) m_firstLine = n;
        m_lastLine = n;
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
    // the table's last row is its end: a file cut after some rows would end
    // it early and refuse the days after
    if (!closed) {
        Logtrace::m_logTrace(4, "[%s,%d]: file = %s,cut short\n", "m_rdUtcFile", __LINE__, path.c_str());
        std::printf("***ERROR(rdUtcFile):file = %s,line = %d,the leap-second table is cut short: the file ends "
                    "there without its \"-leap sec\" line\n",
                    path.c_str(), n);
        fatal_exit(1);
    }
}

namespace {
std::string date_of(int mjd) {
    int y = 0, m = 0, d = 0, h = 0, mi = 0;
    double sec = 0;
    mjd2date(mjd, 0.0, y, m, d, h, mi, sec);
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
    return b;
}
}  // namespace

int Taiutc::m_getTaiutc(int mjd) const {
    if (m_mjds.empty()) return 0;
    // the first row is the table's start, its last row its end
    const bool before = mjd < m_mjds.front();
    if (before || mjd > m_mjds.back()) {
        const int edge = before ? m_mjds.front() : m_mjds.back();
        Logtrace::m_logTrace(4, "[%s,%d]: file = %s,mjd = %d,mjde = %d,epoch %s table %s\n", "m_getTaiutc", __LINE__,
                             m_path.c_str(), mjd, edge, before ? "before" : "after", before ? "start" : "end");
        // the row where the table stops is named: a row moved past its end marker ends it there
        Logtrace::m_logPrint("file = %s,mjd = %d,mjde = %d,the leap-second table %s at MJD %d (%s), %s the day MJD %d "
                             "(%s) the run needs: TAI-UTC of that day is not known (its %s row at line %d)\n",
                             m_path.c_str(), mjd, edge, before ? "starts" : "ends", edge, date_of(edge).c_str(),
                             before ? "after" : "before", mjd, date_of(mjd).c_str(), before ? "first" : "last",
                             before ? m_firstLine : m_lastLine);
        fatal_exit(1);
    }
    size_t i = m_mjds.size() - 1;
    while (i > 0 && m_mjds[i] > mjd) --i;
    return m_taiutc[i];
}

}  // namespace felmar
