#include "Models/UpdReader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Config/Settings.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/TextUtils.h"
#include "Models/CodeBiasAdapter.h"

namespace felmar {

namespace {

constexpr double CLIGHT = 299792458.0;

// Nothing but blanks and carriage returns (a tab is text).
bool blank_line(const std::string& line) { return line.find_first_not_of(" \r") == std::string::npos; }

int sys_row(const Deploy& d, int isat) {
    if (isat < 0 || isat >= MAXSAT || d.cprn_type[isat].empty()) return -1;
    return index_string(SYS, d.cprn_type[isat][0]);
}

// A line left out: said with its file and line (it once went to the trace
// file only, the biases of its satellite lost in silence).
void trace_short(const char* func, int line, const std::string& file, long lineNo, const std::string& text) {
    Logtrace::m_logTrace(4, "[%s,%d]: file = %s,line = %ld,%s,too few fields, line skipped\n", func, line,
                         file.c_str(), lineNo, text.c_str());
    Logtrace::m_logPrint("[%s,%d]:file = %s,line = %ld,too few fields or not numbers, line skipped: %s\n", func, line,
                         file.c_str(), lineNo, text.c_str());
}

// Slot of the first of the system's used frequencies that begins with name.
int used_slot(const Deploy& d, int row, const char* name) {
    size_t len = std::strlen(name);
    int n = std::min(d.nfreq_used[row], 4);
    for (int k = 0; k < n; k++)
        if (std::strncmp(d.freq_used[row][k], name, len) == 0) return k;
    return -1;
}

bool open_failed(std::ifstream& in, const char* path) {
    if (!in.fail() && !in.bad()) return false;
    Logtrace::m_logTrace(4, "[%s,%d]: file = %s,can't open file to read!\n", "v_openUpd", __LINE__, path);
    Logtrace::m_logPrint("[%s,%d]:file = %s,can't open file to read!\n", "v_openUpd", __LINE__, path);
    return true;
}

void reopen(std::ifstream& in, const char* path) {
    if (in.is_open()) in.close();
    in.clear();
    in.open(path);
}

}  // namespace

void upd_day_of_text(const std::string& text, int& year, int& doy) {
    int mjd = std::atoi(text.substr(0, text.find(':')).c_str());
    mjd2doy(mjd, year, doy);
}

UpdBiasReader::~UpdBiasReader() {
    if (m_in.is_open()) m_in.close();
}

void UpdBiasReader::v_openUpd(std::string day) {
    int year = 0, doy = 0;
    upd_day_of_text(day, year, doy);
    char path[1024];
    std::snprintf(path, sizeof(path), "%s/bias_%04d%03d", settings().externaldir, year, doy);
    reopen(m_in, path);
    if (open_failed(m_in, path)) return;
    m_path = path;
    m_readBiasUpd();
    m_open = true;
}

void UpdBiasReader::v_closeUpd() {
    if (m_in.is_open()) m_in.close();
    m_open = false;
}

void UpdBiasReader::m_readBiasUpd() {
    const Deploy& d = settings();
    Upd_bias rec;
    rec.m_reset();
    auto flush = [&]() {
        if (m_adapter) m_adapter->v_inputBias(rec);
        rec.m_reset();
    };
    std::string line;
    long ln = 0;
    while (std::getline(m_in, line) && ++ln) {
        if (blank_line(line)) continue;
        int mjd = 0;
        double sod = 0.0, cb1 = 0.0, pd1 = 0.0, cb2 = 0.0, pd2 = 0.0;
        char sat[64], f1[64], c1[64], f2[64], c2[64];
        int n = std::sscanf(line.c_str(), "%d%lf%63s%63s%*s%63s%lf%lf%63s%*s%63s%lf%lf", &mjd, &sod, sat, f1, c1,
                            &cb1, &pd1, f2, c2, &cb2, &pd2);
        if (n != 11) {
            trace_short("m_readBiasUpd", __LINE__, m_path, ln, line);
            continue;
        }
        if (rec.mjd != 0 && (mjd != rec.mjd || sod != rec.sod)) flush();
        int isat = pointer_string(d.nprn, d.cprn, sat);
        int row = sys_row(d, isat);
        if (isat < 0 || row < 0) continue;
        rec.mjd = mjd;
        rec.sod = sod;
        int k1 = used_slot(d, row, f1), k2 = used_slot(d, row, f2);
        if (k1 >= 0) rec.sigval[isat][k1] = pd1 / 1e9 * CLIGHT;
        if (k2 >= 0) rec.sigval[isat][k2] = pd2 / 1e9 * CLIGHT;
        CodeBiasAdapter* cb = CodeBiasAdapter::s_getInstance();
        cb->m_inputCodeBias(sat, c1, cb1 / 1e9 * CLIGHT);
        cb->m_inputCodeBias(sat, c2, cb2 / 1e9 * CLIGHT);
    }
    if (rec.mjd != 0) flush();
    m_in.close();
}

UpdCombReader::~UpdCombReader() {
    if (m_in.is_open()) m_in.close();
}

void UpdCombReader::v_openUpd(std::string day) {
    int year = 0, doy = 0;
    upd_day_of_text(day, year, doy);
    char path[1024];
    std::snprintf(path, sizeof(path), "%s/fcb_%04d%03d", settings().externaldir, year, doy);
    reopen(m_in, path);
    if (open_failed(m_in, path)) return;
    m_path = path;
    m_readBiasUpd();
    m_open = true;
}

void UpdCombReader::v_closeUpd() {
    if (m_in.is_open()) m_in.close();
    m_open = false;
}

void UpdCombReader::m_readBiasUpd() {
    const Deploy& d = settings();
    static const char* kKinds[3] = {"ewl", "wl", "n1"};
    Upd_comb rec[3];
    auto flush = [&]() {
        for (int j = 0; j < 3; j++) {
            if (m_adapter) m_adapter->v_inputComb("comb", kKinds[j], rec[j]);
            rec[j].m_reset();
        }
    };
    std::string line;
    long ln = 0;
    while (std::getline(m_in, line) && ++ln) {
        if (blank_line(line)) continue;
        int mjd = 0;
        double sod = 0.0, v[3] = {0.0, 0.0, 0.0};
        char sat[64];
        int n = std::sscanf(line.c_str(), "%d%lf%63s%*s%lf%*s%lf%*s%lf", &mjd, &sod, sat, &v[0], &v[1], &v[2]);
        if (n != 6) {
            trace_short("m_readBiasUpd", __LINE__, m_path, ln, line);
            continue;
        }
        if (rec[0].mjd != 0 && (mjd != rec[0].mjd || sod != rec[0].sod)) flush();
        int isat = pointer_string(d.nprn, d.cprn, sat);
        if (isat < 0) continue;
        for (int j = 0; j < 3; j++) {
            rec[j].mjd = mjd;
            rec[j].sod = sod;
            rec[j].combval[isat] = v[j];
        }
    }
    if (rec[0].mjd != 0) flush();
    m_in.close();
}

void UpdSnxwlReader::v_openUpd(std::string day) {
    int year = 0, doy = 0;
    upd_day_of_text(day, year, doy);
    char path[1024];
    std::snprintf(path, sizeof(path), "%s/snx_%04d%03d_%s", settings().externaldir, year, doy, m_name.c_str());
    Upd_comb rec = m_readUpd(path);
    if (m_adapter) m_adapter->v_inputComb("snx", m_name.c_str(), rec);
    m_open = true;
}

void UpdSnxwlReader::v_closeUpd() { m_open = false; }

Upd_comb UpdSnxwlReader::m_readUpd(const char* path) {
    const Deploy& d = settings();
    Upd_comb rec;
    std::ifstream in(path);
    if (!in.is_open()) {
        Logtrace::m_logPrint("[%s,%d]:file = %s, can't open file for Upd Snxwl\n", "m_readUpd", __LINE__, path);
        return rec;
    }
    std::string line;
    bool found = false;
    long ln = 0;
    while (std::getline(in, line) && ++ln)
        if (line.find("+BIAS/SOLUTION") != std::string::npos) {
            found = true;
            break;
        }
    // The line after the block start is the column header.
    if (!found || !std::getline(in, line) || line.find("-BIAS/SOLUTION") != std::string::npos) return rec;
    ++ln;
    while (std::getline(in, line) && ++ln) {
        if (line.find("-BIAS/SOLUTION") != std::string::npos) break;
        if (line.size() < 12) continue;
        char sat[64] = {0};
        if (std::sscanf(line.c_str() + 11, "%63s", sat) != 1) continue;
        int isat = pointer_string(d.nprn, d.cprn, sat);
        if (isat < 0) continue;
        int y0 = 0, d0 = 0, s0 = 0, y1 = 0, d1 = 0, s1 = 0;
        double val = 0.0, sd = 0.0;
        int n = line.size() > 25 ? std::sscanf(line.c_str() + 25, "%d:%d:%d %d:%d:%d%*s%lf%lf", &y0, &d0, &s0, &y1,
                                                &d1, &s1, &val, &sd)
                                 : 0;
        // A start date that names no day would end the run in the calendar
        // functions: such a line is as unusable as a short one.
        bool leap = (y0 % 4 == 0 && y0 % 100 != 0) || y0 % 400 == 0;
        if (n != 8 || y0 < 1 || d0 < 1 || d0 > (leap ? 366 : 365)) {
            trace_short("m_readUpd", __LINE__, path, ln, line);
            continue;
        }
        rec.combval[isat] = val;
        rec.combstd[isat] = sd;
        int month = 0, dom = 0;
        yeardoy2monthday(y0, d0, month, dom);
        rec.mjd = md_julday(y0, month, dom);
        rec.sod = s0;
    }
    return rec;
}

}  // namespace felmar
