/*
 * Loads daily attitude files and answers which body axes a satellite has at an epoch. Opening a
 * day runs the whole load in one call: the file name is built from the day text, the header is
 * skipped, the epoch blocks go into the store and the file is closed. The store keeps one list per
 * satellite in order of arrival, and its search relies on that order being time order. Store
 * methods that touch the lists lock the same mutex, and lookups hand out copies, so a later drop
 * can't invalidate a result.
 */
#include "Models/YawAttitudeAdapter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Config/Settings.h"
#include "Config/Utils/TextUtils.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/Patterns.h"
#include "Models/LeftOutLines.h"

namespace felmar {

namespace {

constexpr size_t kMaxLine = 1023;

// in doubles: days of a corrupt record would overflow an int difference
double seconds_after(int mjd1, double sod1, int mjd2, double sod2) {
    // Example: second 0 of day 59424 against second 86390 of day 59423 gives 86400 + 0 - 86390 =
    // 10 s.
    return (double(mjd1) - double(mjd2)) * 86400.0 + sod1 - sod2;
}

bool configured(const char* cprn) {
    const Deploy& d = settings();
    for (int i = 0; i < d.nprn && i < MAXSAT; i++)
        if (d.cprn[i] == cprn) return true;
    return false;
}

}  // namespace

YawAttitudeAdapter* YawAttitudeAdapter::s_getInstance() {
    static YawAttitudeAdapter store;
    return &store;
}

// Appends without sorting or looking for duplicates, so records of one satellite must arrive in
// ascending time for the binary search to work.
void YawAttitudeAdapter::v_inputData(const char* cprn, const t_QuaterAttitude& rec) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records[cprn].push_back(rec);
}

t_QuaterAttitude YawAttitudeAdapter::m_search_att(int mjd, double sod, const char* cprn) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_records.find(cprn);
    // The empty test also protects the search below: size() - 1 of an empty vector would wrap to a
    // huge index.
    if (it == m_records.end() || it->second.empty()) return {};
    const std::vector<t_QuaterAttitude>& v = it->second;
    size_t lo = 0, hi = v.size() - 1;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        // A record 0.005 s before the epoch gives -0.005 and still serves it; one 0.02 s before is
        // passed over. If all records are too early, lo ends on the last index.
        if (seconds_after(v[mid].mjd, v[mid].sod, mjd, sod) < -0.01)
            lo = mid + 1;
        else
            hi = mid;
    }
    return v[lo];
}

bool YawAttitudeAdapter::m_quater2rot(int mjd, double sod, const char* cprn, double* xa, double* ya,
                                      double* za) const {
    // m_count and m_search_att each take the lock themselves, so this method must not hold it: a
    // std::mutex can't be locked twice by one thread.
    if (m_count(cprn) == 0) return false;
    const t_QuaterAttitude r = m_search_att(mjd, sod, cprn);
    if (std::fabs(seconds_after(mjd, sod, r.mjd, r.sod)) > 300.0) return false;
    const double x = r.q[0], y = r.q[1], z = r.q[2], w = r.q[3];
    // The axes are the rows of the quaternion's rotation matrix. Nothing is normalised here, so
    // they are unit vectors just as far as the stored quaternion is one.
    xa[0] = 1 - 2 * (y * y + z * z);
    xa[1] = 2 * (x * y - w * z);
    xa[2] = 2 * (x * z + w * y);
    ya[0] = 2 * (x * y + w * z);
    ya[1] = 1 - 2 * (x * x + z * z);
    ya[2] = 2 * (y * z - w * x);
    za[0] = 2 * (x * z - w * y);
    za[1] = 2 * (y * z + w * x);
    za[2] = 1 - 2 * (x * x + y * y);
    return true;
}

void YawAttitudeAdapter::m_quaterniond2EulerAngle(const Eigen::Quaterniond& q, double& a1, double& a2,
                                                  double& a3) {
    const double w = q.w(), x = q.x(), y = q.y(), z = q.z();
    a1 = std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y));
    const double s = 2 * (w * y - z * x);
    // Rounding can push s slightly past 1, where asin would return NaN; the pitch is then set to
    // 90 degrees with the sign of s.
    a2 = std::fabs(s) >= 1 ? std::copysign(M_PI / 2, s) : std::asin(s);
    a3 = std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z));
}

void YawAttitudeAdapter::m_dropBefore(int mjd, double sod) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_records) {
        std::vector<t_QuaterAttitude>& v = entry.second;
        // k counts the outdated records at the front, which is enough because the list is in time
        // order. A record exactly 7200 s old stays.
        size_t k = 0;
        while (k < v.size() && seconds_after(v[k].mjd, v[k].sod, mjd, sod) < -7200.0) k++;
        // the last record still serves any later epoch
        if (k == v.size() && k > 0) k--;
        v.erase(v.begin(), v.begin() + static_cast<long>(k));
    }
}

size_t YawAttitudeAdapter::m_count(const char* cprn) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_records.find(cprn);
    return it == m_records.end() ? 0 : it->second.size();
}

void RinexAttReader::v_open(std::string day) {
    const size_t colon = day.find(':');
    // Without a colon, substr takes the whole text as the day and the seconds become 0.
    const int mjd = std::atoi(day.substr(0, colon).c_str());
    const double sod = colon == std::string::npos ? 0.0 : std::atof(day.c_str() + colon + 1);
    int year, month, dom, hour, minute;
    double sec;
    mjd2date(mjd, static_cast<int>(sod), year, month, dom, hour, minute, sec);
    char name[1024] = {0}, path[1536];
    Patterns::s_getInstance()->m_getPatternName(0, "att", "", year, month, dom, hour, name);
    std::snprintf(path, sizeof(path), "%s/%s", settings().externaldir, name);
    m_fp = std::fopen(path, "r");
    if (!m_fp) {
        // The attitude test matches this message with the literal 33, so the number must not
        // follow the line. After this return the reader isn't marked open.
        Logtrace::m_logPrint("[%s,%d]:file = %s, can't open attitude file to read\n", "v_open", 33, path);
        return;
    }
    m_path = path;
    m_lineNo = 0;
    m_readHeader();
    // The header scan has then run to the end of the file, so m_readBlock finds nothing, yet the
    // day still counts as open.
    if (!m_block)
        Logtrace::m_logPrint("[%s,%d]:file = %s,holds no +EPHEMERIS/DATA block: no attitude read\n", "v_open",
                             __LINE__, path);
    m_readBlock();
    std::fclose(m_fp);
    m_fp = nullptr;
    m_open = true;
}

void RinexAttReader::v_close() {
    if (m_fp) std::fclose(m_fp);
    m_fp = nullptr;
    m_open = false;
}

bool RinexAttReader::next(std::string& line) {
    if (!m_fp || !read_capped_line(m_fp, line, kMaxLine)) return false;
    ++m_lineNo;
    return true;
}

void RinexAttReader::m_readHeader() {
    std::string line;
    m_block = false;
    while (next(line))
        if (line.find("+EPHEMERIS/DATA") != std::string::npos) {
            m_block = true;
            return;
        }
}

void RinexAttReader::m_readBlock() {
    std::string line;
    bool first_epoch = true;
    int mjd0 = 0;
    double sod0 = 0.0;
    // epoch and record lines that do not read are left out, counted; a file
    // that ends inside an epoch is said (both once went unnoticed)
    LeftOutLines damaged;
    while (next(line)) {
        if (line.find("-EPHEMERIS/DATA") != std::string::npos) break;
        // Also skips the records that follow a damaged epoch line; they aren't added to the
        // damaged count.
        if (line.compare(0, 2, "##") != 0) continue;
        int y, m, d, h, mi, n;
        double s;
        // The skipped "##" isn't counted by sscanf, so a complete epoch line yields 7.
        if (std::sscanf(line.c_str(), "%*s%d%d%d%d%d%lf%d", &y, &m, &d, &h, &mi, &s, &n) != 7 || m < 1 || m > 12 ||
            d < 1 || d > 31 || !std::isfinite(s)) {
            damaged.add(m_lineNo);
            continue;
        }
        t_QuaterAttitude rec;
        rec.mjd = md_julday(y, m, d);
        // Fractions are cut, not rounded: 0 h 0 min 59.9 s is stored as 59.
        rec.sod = std::trunc(h * 3600.0 + mi * 60.0 + s);
        if (first_epoch) {
            mjd0 = rec.mjd;
            sod0 = rec.sod;
            first_epoch = false;
        }
        int k = 0;
        // Damaged and unconfigured records advance k too, so k < n after the loop means that the
        // lines ran out.
        for (; k < n && next(line); k++) {
            char cprn[64];
            double q0, q1, q2, q3;
            if (std::sscanf(line.c_str(), "%*s%63s%*d%lf%lf%lf%lf", cprn, &q0, &q1, &q2, &q3) != 5) {
                damaged.add(m_lineNo);
                continue;
            }
            if (!m_store || !configured(cprn)) continue;
            // The file gives the scalar part first, while the store keeps it last.
            rec.q[0] = q1;
            rec.q[1] = q2;
            rec.q[2] = q3;
            rec.q[3] = q0;
            m_store->v_inputData(cprn, rec);
        }
        if (k < n)
            Logtrace::m_logPrint("[%s,%d]:file = %s,line = %ld,the file ends inside an epoch: %d of its %d records "
                                 "are missing\n",
                                 "m_readBlock", __LINE__, m_path.c_str(), m_lineNo, n - k, n);
    }
    if (damaged.count > 0)
        Logtrace::m_logPrint("[%s,%d]:file = %s,%ld damaged attitude lines left out (a field missing or not a "
                             "number), the first at line %ld\n",
                             "m_readBlock", __LINE__, m_path.c_str(), damaged.count, damaged.first);
    // a long real-time run keeps only what the coming epochs can still use
    if (m_store && !first_epoch && !settings().sw_post) m_store->m_dropBefore(mjd0, sod0);
}

}  // namespace felmar
