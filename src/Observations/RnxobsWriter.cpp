// RINEX 3.03 output of the observation epoch: one file per station and day in
// the output folder, a header when the file is new, one block per epoch.
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

#include "Config/Settings.h"
#include "Config/Utils/Clock.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Observations/Rnxobs.h"

namespace felmar {

namespace {

// Two-character types of the records and their header codes, by SYS row.
struct TypeRow {
    char sys;
    const char* codes;  // header codes, blank-separated, in column order
};
const TypeRow kTypes[] = {
    {'C', "C2I L2I D2I S2I C6I L6I D6I S6I C7I L7I D7I S7I C5I L5I D5I S5I"},
    {'G', "C1C L1C D1C S1C C2W L2W D2W S2W C5X L5X D5X S5X"},
    {'R', "C1C L1C D1C S1C C2C L2C D2C S2C"},
    {'E', "C1X L1X D1X S1X C5X L5X D5X S5X C7X L7X D7X S7X C6X L6X D6X S6X C8X L8X D8X S8X"},
    {'J', "C1C L1C D1C S1C C2X L2X D2X S2X C5Q L5Q D5Q S5Q"},
};

int n_codes(const TypeRow& t) { return static_cast<int>((std::strlen(t.codes) + 1) / 4); }

int sys_row(char c) {
    const char* p = c ? std::strchr(SYS, c) : nullptr;
    return p ? static_cast<int>(p - SYS) : -1;
}

std::string header_line(const std::string& body, const char* label) {
    std::string l = body.substr(0, 60);
    l.resize(60, ' ');
    return l + label + "\n";
}

// File names take only letters, digits, '-' and '_': a name from a received
// configuration must not lead the file out of the output folder.
bool usable_name(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
    return true;
}

// The files this process opened: the first open of a file replaces what an
// earlier run left there (appended, a re-run gave one header over both runs'
// epochs, the day over again after its end); a later open of the same file
// in this run goes on after what this run wrote.
bool first_open_in_run(const std::string& path) {
    static std::mutex lock;
    static std::set<std::string> opened;
    std::lock_guard<std::mutex> lk(lock);
    return opened.insert(path).second;
}

// F14.3 holds values above -1e9 and below 1e10; others are left blank.
bool fits_f14_3(double v) { return v > -999999999.9995 && v < 9999999999.9995; }

}  // namespace

void Rnxobs::m_initObsType(char types[MAXSYS][50][4], int counts[MAXSYS]) {
    for (int r = 0; r < MAXSYS; r++) counts[r] = 0;
    for (const TypeRow& t : kTypes) {
        const int r = sys_row(t.sys);
        counts[r] = n_codes(t);
        for (int k = 0; k < counts[r]; k++) {
            types[r][k][0] = t.codes[4 * k];
            types[r][k][1] = t.codes[4 * k + 1];
            types[r][k][2] = '\0';
        }
    }
}

void Rnxobs::v_outFileObs(int mjd, double sod) {
    if (mjd != m_lastOutMjd) {
        m_lastOutMjd = mjd;
        v_closeOutFile();
        char text[64];
        std::snprintf(text, sizeof(text), "%d:%g", mjd, sod);
        v_openOutFile(text, 3.1);
    }
    // the RINEX 2 records are never asked for: every file is opened as 3.03
    if (m_outFileOpen) m_outputObs_v3x(mjd, sod);
}

void Rnxobs::v_openOutFile(const std::string& text, double version) {
    v_closeOutFile();
    int mjd = std::atoi(text.c_str());
    size_t colon = text.find(':');
    double sod = colon == std::string::npos ? 0.0 : std::atof(text.c_str() + colon + 1);
    int year, doy;
    mjd2doy(mjd, year, doy);

    if (!usable_name(m_staname)) {
        std::printf("[Rnxobs::v_openOutFile,%d]: station name \"%s\" is not usable as a file name, no RINEX output\n",
                    __LINE__, m_staname.c_str());
        return;
    }
    std::string lower = m_staname;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // an unset output folder is the working folder, not the root
    const char* dir = settings().outdir[0] ? settings().outdir : ".";
    std::snprintf(m_outFile, sizeof(m_outFile), "%s%c%4s%03d0.%02do", dir, '/', lower.c_str(), doy, year - 2000);

    struct stat st;
    const bool existed = ::stat(m_outFile, &st) == 0 && st.st_size > 0;
    const bool first = first_open_in_run(m_outFile);
    m_outFp = std::fopen(m_outFile, first ? "w" : "a");
    if (m_outFp && first && existed)
        std::printf("[Rnxobs::v_openOutFile,%d]: %s replaces the file of an earlier run\n", __LINE__, m_outFile);
    if (!m_outFp) {
        std::printf("can't create logger file %s,please check the directory is exist!\n", m_outFile);
        fatal_exit(1);
    }
    m_outFileOpen = true;
    m_version = version;
    std::memset(m_outHadPhase, 0, sizeof(m_outHadPhase));
    if (first || !existed) v_outFileHeader(mjd, sod);
}

void Rnxobs::v_outFileHeader(int mjd, double sod) { m_outputHeader_v3x(mjd, sod); }

void Rnxobs::v_closeOutFile() {
    if (m_outFp) {
        std::fclose(m_outFp);
        m_outFp = nullptr;
    } else if (m_outFileOpen) {
        // an owner that routed the file through a log channel of that name
        Logtrace::s_defaultlogger.m_closeLog(m_outFile);
    }
    m_outFileOpen = false;
}

void Rnxobs::m_outputHeader_v3x(int mjd, double sod) {
    if (!m_outFp) return;
    const Deploy& d = settings();
    char b[256];
    std::string h = header_line("     3.03           OBSERVATION DATA    M", "RINEX VERSION / TYPE");

    char date[24];
    std::snprintf(b, sizeof(b), "%-20s%-20s%s", "Felmar", "", rinex_filedate(date));
    h += header_line(b, "PGM / RUN BY / DATE");
    h += header_line(m_staname, "MARKER NAME");
    h += header_line("", "OBSERVER / AGENCY");
    std::snprintf(b, sizeof(b), "%-20s%-20.20s%-20s", "", m_rcvType.c_str(), "");
    h += header_line(b, "REC # / TYPE / VERS");
    std::snprintf(b, sizeof(b), "%-20s%-20.20s", "", m_antType.c_str());
    h += header_line(b, "ANT # / TYPE");
    std::snprintf(b, sizeof(b), "%14.4f%14.4f%14.4f", m_staXyz[0], m_staXyz[1], m_staXyz[2]);
    h += header_line(b, "APPROX POSITION XYZ");
    std::snprintf(b, sizeof(b), "%14.4f%14.4f%14.4f", 0.0, 0.0, 0.0);
    h += header_line(b, "ANTENNA: DELTA H/E/N");

    for (const TypeRow& t : kTypes) {
        const int n = n_codes(t);
        std::string line;
        std::snprintf(b, sizeof(b), "%c  %3d", t.sys, n);
        line = b;
        for (int k = 0; k < n; k++) {
            if (k > 0 && k % 13 == 0) {
                h += header_line(line, "SYS / # / OBS TYPES");
                line = "      ";
            }
            line.append(" ").append(t.codes + 4 * k, 3);
        }
        h += header_line(line, "SYS / # / OBS TYPES");
    }
    if (d.interval > 0.0) {
        std::snprintf(b, sizeof(b), "%10.3f", d.interval);
        h += header_line(b, "INTERVAL");
    }
    int y, mo, dd, hh, mi;
    double sec;
    mjd2date(mjd, sod, y, mo, dd, hh, mi, sec);
    std::snprintf(b, sizeof(b), "%6d%6d%6d%6d%6d%13.7f%8s", y, mo, dd, hh, mi, sec, "GPS");
    h += header_line(b, "TIME OF FIRST OBS");
    // no phase alignment is applied to any system
    for (const TypeRow& t : kTypes) h += header_line(std::string(1, t.sys), "SYS / PHASE SHIFT");

    // GLONASS channels of the configured satellites
    std::string slots;
    int nglo = 0;
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        if (d.cprn[i].size() < 3 || d.cprn[i][0] != 'R') continue;
        int chan = i < static_cast<int>(d.satellites.size()) ? d.satellites[i].glo_chan : 0;
        std::snprintf(b, sizeof(b), "%s %2d ", d.cprn[i].substr(0, 3).c_str(), chan);
        slots += b;
        nglo++;
    }
    std::snprintf(b, sizeof(b), "%3d ", nglo);
    std::string line = b;
    for (size_t k = 0; k * 7 < slots.size() || k == 0; k++) {
        if (k > 0 && k % 8 == 0) {
            h += header_line(line, "GLONASS SLOT / FRQ #");
            line = "    ";
        }
        if (k * 7 < slots.size()) line += slots.substr(k * 7, 7);
    }
    h += header_line(line, "GLONASS SLOT / FRQ #");
    // code-phase biases unknown: codes with blank values
    std::string bis;
    for (const char* c : {"C1C", "C1P", "C2C", "C2P"}) bis += std::string(" ") + c + std::string(9, ' ');
    h += header_line(bis, "GLONASS COD/PHS/BIS");
    h += header_line("", "END OF HEADER");
    std::fwrite(h.data(), 1, h.size(), m_outFp);
    std::fflush(m_outFp);
}

void Rnxobs::m_outputObs_v3x(int mjd, double sod) {
    if (!m_outFp) return;
    const Deploy& d = settings();
    struct Table {
        char types[MAXSYS][50][4];
        int counts[MAXSYS];
        Table() { m_initObsType(types, counts); }
    };
    static const Table table;  // writers of several stations may run on several threads
    const auto& types = table.types;
    const auto& counts = table.counts;
    std::string body;
    int nsat = 0;
    unsigned char had[MAXSAT][4] = {};
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        if (d.cprn[i].empty()) continue;
        const int t = sys_row(d.cprn[i][0]);
        const int r = sys_row(d.cprn_type[i].empty() ? 0 : d.cprn_type[i][0]);
        if (t < 0 || r < 0 || counts[t] == 0) continue;
        double val[50];
        int lli[50] = {};
        bool set[50] = {};
        auto col = [&](char a, char b) {
            for (int k = 0; k < counts[t]; k++)
                if (types[t][k][0] == a && types[t][k][1] == b) return k;
            return -1;
        };
        auto put = [&](int k, double v) {
            if (k < 0 || v == 0.0 || !fits_f14_3(v)) return;
            val[k] = v;
            set[k] = true;
        };
        const int nused = std::min(d.nfreq_used[r], 4);
        for (int j = 0; j < nused; j++) {
            const char* pl = m_obsLabel[i][j];
            const char* cl = m_obsLabel[i][4 + j];
            const char band = cl[0] ? cl[1] : 0;
            int kp = pl[0] ? col(pl[0], pl[1]) : -1;
            if (kp >= 0 && m_obs[i][j] != 0.0 && fits_f14_3(m_obs[i][j])) {
                put(kp, m_obs[i][j]);
                had[i][j] = 1;
                // a new ambiguity, or the phase back after a gap: lock was lost
                lli[kp] = (m_slipFlag[i][j] || !m_outHadPhase[i][j]) ? 1 : 0;
            }
            if (cl[0]) put(col(cl[0], cl[1]), m_obs[i][4 + j]);
            if (band) {
                put(col('D', band), m_dop[i][j]);
                put(col('S', band), m_snr[i][j]);
            }
        }
        std::string line = d.cprn[i].substr(0, 3);
        bool any = false;
        char f[32];
        for (int k = 0; k < counts[t]; k++) {
            if (set[k]) {
                std::snprintf(f, sizeof(f), "%14.3f%c ", val[k], lli[k] ? '1' : ' ');
                line += f;
                any = true;
            } else {
                line += "                ";
            }
        }
        if (!any) continue;
        line.erase(line.find_last_not_of(' ') + 1);
        body += line + "\n";
        nsat++;
    }
    std::memcpy(m_outHadPhase, had, sizeof(m_outHadPhase));
    if (nsat == 0) return;
    int y, mo, dd, hh, mi;
    double sec;
    mjd2date(mjd, sod, y, mo, dd, hh, mi, sec);
    char head[96];
    std::snprintf(head, sizeof(head), "> %4d %02d %02d %02d %02d%11.7f  %d%3d\n", y, mo, dd, hh, mi, sec, 0, nsat);
    std::string out = head + body;
    std::fwrite(out.data(), 1, out.size(), m_outFp);
    std::fflush(m_outFp);
    m_outEpochs++;
}

}  // namespace felmar
