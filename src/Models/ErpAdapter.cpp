/*
 * Turns tabulated pole coordinates and UT1-UTC into values at one epoch, from two kinds of source.
 * The post-processing class keeps its file open and holds two neighbouring daily records, m_first
 * and m_second; a later epoch moves this pair forward through the file, so epochs must not go back
 * unless a recall reopens the table. Damaged input ends the run there. The real-time class instead
 * reads two records once at load, closes the file, and answers zeros when it has no usable pair.
 */
#include "Models/ErpAdapter.h"

#include "Config/Utils/NumberText.h"
#include "Models/CelestialEnv.h"
#include "Models/Itrs2gcrs.h"

#include <cmath>
#include <cstring>

namespace felmar {

ErpPostAdapter::ErpPostAdapter() { v_acqData("polut1"); }

ErpPostAdapter::~ErpPostAdapter() {
    if (m_fp != nullptr) std::fclose(m_fp);
}

void ErpPostAdapter::v_acqData(const char* key) {
    std::string path;
    if (!cenv::tableFile(key, path)) {
        cenv::trace(4, "[%s,%d]: item = %s,file_table not exist item\n", "v_acqData", __LINE__, key);
        cenv::console("***ERROR(Erp):file_table not exist polut1 item \n");
        cenv::fatal();
    }
    if (m_fp != nullptr) std::fclose(m_fp);
    m_fp = std::fopen(path.c_str(), "r");
    if (m_fp == nullptr) {
        cenv::trace(4, "[%s,%d]: file = %s,can't open file\n", "v_acqData", __LINE__, path.c_str());
        cenv::console("***ERROR(Erp):no such file %s\n", path.c_str());
        cenv::fatal();
    }
    m_path = path;
    char line[1024];
    m_mjdBeg = m_mjdEnd = 0;
    m_line = 1;
    // the head's first and last day bound every epoch served: one that does
    // not read would serve none, naming nothing
    if (std::fgets(line, sizeof line, m_fp) == nullptr || std::sscanf(line, "%d%d", &m_mjdBeg, &m_mjdEnd) != 2 ||
        m_mjdEnd < m_mjdBeg)
        refuse("its head line does not hold the first and the last day (MJD) of the table");
    m_interval = 1.0;
    m_scale = 1e-6;
    // Zero marks that no pair of records is loaded, which makes the next v_polut1 read two; the
    // zero m_lastDay lets the first record be of whatever day the table starts with.
    m_jdsi = 0;
    m_lastDay = 0;
    char* skipped = std::fgets(line, sizeof line, m_fp);  // the column line
    m_line = 2;
    (void)skipped;
}

namespace {
constexpr double kMaxPole = 1.0, kMaxUt1Utc = 1.0;
}  // namespace

void ErpPostAdapter::refuse(const char* what) const {
    cenv::trace(4, "[%s,%d]: file = %s,line = %d,%s\n", "v_polut1", __LINE__, m_path.c_str(), m_line, what);
    cenv::console("***ERROR(Erp):file = %s,line = %d,%s\n", m_path.c_str(), m_line, what);
    cenv::fatal();
}

void ErpPostAdapter::v_onRecall(std::string key) {
    if (key != "polut1") return;
    if (m_fp != nullptr) {
        std::fclose(m_fp);
        m_fp = nullptr;
    }
    v_acqData("polut1");
}

// Next record line, the day after the one before (blank lines are passed
// over). A line that does not hold the day and three numbers, or holds
// another day, would shift every value after it: the run ends naming it.
// False at the end of the file.
bool ErpPostAdapter::readRecord(double* day, double* v) {
    char line[1024];
    while (m_fp != nullptr && std::fgets(line, sizeof line, m_fp) != nullptr) {
        ++m_line;
        const char* p = line;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
        if (*p == '\0') continue;
        // four words, each a number to its end ("30100x" is none)
        double f[4];
        numtext::Scanner words(line);
        bool whole = true;
        for (double& x : f) whole = whole && words.real_word(x);
        if (!whole) refuse("record damaged: it does not hold the day (MJD), x, y and UT1-UTC as numbers");
        const double d = f[0], a = f[1], b = f[2], c = f[3];
        // the pole wanders within a second of arc; UT1-UTC is kept within a
        // second by the leap seconds
        if (!numtext::within(a * m_scale, -kMaxPole, kMaxPole) ||
            !numtext::within(b * m_scale, -kMaxPole, kMaxPole) ||
            !numtext::within(c * m_scale, -kMaxUt1Utc, kMaxUt1Utc))
            refuse("record damaged: x, y (arcsec) or UT1-UTC (s) outside what they can be (-1 to 1)");
        // Zero means no record came before, so there is nothing to compare. After day 59000 the
        // next must be 59001 within 0.001 day.
        if (m_lastDay != 0 && std::fabs(d - (m_lastDay + m_interval)) > 0.001)
            refuse("record out of place: it is not of the day after the record before it");
        m_lastDay = d;
        if (day != nullptr) *day = d;
        // Values go out unscaled, in the table's units; v_polut1 applies m_scale once after
        // interpolating, so 123456 becomes 0.123456.
        v[0] = a;
        v[1] = b;
        v[2] = c;
        return true;
    }
    return false;
}

void ErpPostAdapter::v_polut1(double t, double* out) {
    if (t < m_mjdBeg || t > m_mjdEnd) {
        cenv::trace(4, "[%s,%d]: fjd = %lf,input beyond table time\n", "v_polut1", __LINE__, t);
        cenv::console("***ERROR(table_linear_interpolate): input beyond table time\n");
        cenv::fatal();
    }
    if (m_jdsi == 0) {
        // a table without records serves no epoch
        if (!readRecord(&m_jdsi, m_first)) cutShort();
        std::memcpy(m_second, m_first, sizeof m_first);
        // A lone record is enough when its day has reached the head's last day: readRecord then
        // leaves m_second as the copy of m_first made above, and interpolation gives that
        // constant.
        if (!readRecord(nullptr, m_second) && m_jdsi < m_mjdEnd) cutShort();
    }
    double f;
    for (;;) {
        f = t - m_jdsi;
        if (f < -0.001) {
            cenv::trace(4, "[%s,%d]: fjd = %lf,jdsi = %lf,epoch before jdstart time\n", "v_polut1", __LINE__, t,
                        m_jdsi);
            cenv::console("***ERROR(polut1_linear_interpolate):epoch before jdsi!\n");
            cenv::fatal();
        }
        // An epoch on the second record's day stays in this pair, so the table's last day needs no
        // record after it. With m_jdsi 59000, t = 59001.0 gives f = 1 and stops with q = 1, while
        // t = 59001.5 moves the pair on and ends with f = 0.5.
        if (f - m_interval <= 0.001) break;
        m_jdsi += m_interval;
        std::memcpy(m_first, m_second, sizeof m_first);
        // the head promises records up to its last day
        if (!readRecord(nullptr, m_second)) cutShort();
    }
    const double q = f / m_interval;
    for (int i = 0; i < 3; ++i) out[i] = (m_first[i] + (m_second[i] - m_first[i]) * q) * m_scale;
}

void ErpPostAdapter::cutShort() const {
    char what[160];
    std::snprintf(what, sizeof what, "the table is cut short: the file ends there, before the last day %d its head "
                  "line gives", m_mjdEnd);
    refuse(what);
}

void ErpRtAdapter::v_acqData(const char* path) {
    std::FILE* fp = std::fopen(path, "r");
    if (fp == nullptr) {
        cenv::trace(4, "[%s,%d]: file = %s,can't open file to read\n", "v_acqData", __LINE__, path);
        cenv::console("***ERROR(f_acqerp):can not open %s file to read!\n", path);
        return;
    }
    char line[1024];
    bool found = false;
    while (std::fgets(line, sizeof line, fp) != nullptr)
        if (std::strstr(line, "MJD") != nullptr) {
            found = true;
            break;
        }
    if (!found) {
        // m_mjd1 at zero is enough to make v_polut1 answer zeros, whatever m_mjd2 holds.
        m_mjd1 = m_x1 = m_y1 = m_u1 = m_x2 = m_y2 = m_u2 = 0;
        std::fclose(fp);
        return;
    }
    double rec[2][4] = {};
    bool ok[2] = {false, false};
    if (std::fgets(line, sizeof line, fp) != nullptr)  // units
        for (int k = 0; k < 2; ++k)
            ok[k] = std::fgets(line, sizeof line, fp) != nullptr &&
                    std::sscanf(line, "%lf %lf %lf %lf", &rec[k][0], &rec[k][1], &rec[k][2], &rec[k][3]) == 4;
    std::fclose(fp);
    double u[2] = {};
    for (int k = 0; k < 2; ++k) {
        if (!ok[k]) {
            rec[k][0] = 0;  // a record that does not read leaves no bracket
            continue;
        }
        // T is in Julian centuries from J2000.0 (MJD 51544.5), after a shift of 51.184 s; a
        // century has 36525 days.
        const double T = (rec[k][0] + 0.0005924074074074074 - 51544.5) / 36525.0;
        double dut, dlod, domega;
        Itrs2gcrs::s_getInstance()->RG_ZONT2("IERS2010", T, &dut, &dlod, &domega);
        // With the tide part taken off, the smoother remainder is what gets interpolated. UT1-UTC
        // is in seconds from here on, while x and y keep the file's units until v_polut1 scales
        // them by 1e-6.
        u[k] = rec[k][3] * 1e-7 - dut;
    }
    m_mjd1 = rec[0][0];
    m_x1 = rec[0][1];
    m_y1 = rec[0][2];
    m_u1 = u[0];
    m_mjd2 = rec[1][0];
    m_x2 = rec[1][1];
    m_y2 = rec[1][2];
    m_u2 = u[1];
}

void ErpRtAdapter::v_polut1(double t, double* out) {
    out[0] = out[1] = out[2] = 0;
    // Epochs after the second record give zeros. One before the first is not cut off: q turns
    // negative and the line through both records is extended backwards.
    if (m_mjd1 == 0 || m_mjd2 == 0 || t > m_mjd2) return;
    const double span = m_mjd2 - m_mjd1;
    // Two records of the same day would divide by zero; q = 0 then takes the first.
    const double q = span != 0 ? (t - m_mjd1) / span : 0.0;
    out[0] = (m_x1 + (m_x2 - m_x1) * q) * 1e-6;
    out[1] = (m_y1 + (m_y2 - m_y1) * q) * 1e-6;
    out[2] = m_u1 + (m_u2 - m_u1) * q;
}

}  // namespace felmar
