// The satellite and station tables of the object file, completed from the
// site, satellite-information and antenna tables.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Config/AntennaTables.h"
#include "Config/Deploy.h"
#include "Config/ObsSelect.h"
#include "Config/SiteInfo.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/NumberText.h"
#include "Config/Utils/Patterns.h"
#include "Config/Utils/TextUtils.h"

namespace felmar {

namespace {

AntennaTables g_files;
AntennaTables* g_tables = nullptr;

// Console with "[func,line]:", the statistics log without it.
void report(const char* func, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void report(const char* func, int line, const char* fmt, ...) {
    char msg[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);
    Logtrace::m_logPrint("[%s,%d]:%s", func, line, msg);
    Logtrace::m_logStatInfo("%s", msg);
}

#define FATAL_AT(func, ...)                    \
    do {                                       \
        report(func, __LINE__, __VA_ARGS__);   \
        fatal_exit(1);                         \
    } while (0)

// A NUL or control byte in a line of the object table ends the words
// sscanf sees: a satellite line's system word was lost there and the block
// name of the line before read for it.
void text_only(const char* func, const std::string& file, long lineno, const std::string& line) {
    for (size_t k = 0; k < line.size(); k++) {
        const unsigned char c = static_cast<unsigned char>(line[k]);
        if (c < 0x20 && c != '\t' && c != '\r')
            FATAL_AT(func, "file = %s,line = %ld,column = %zu,the line holds a control byte (0x%02x), not text\n",
                     file.c_str(), lineno, k + 1, c);
    }
}

void open_object(const char* func, const Deploy& d, std::ifstream& in) {
    auto it = d.file_table.find("object");
    if (it == d.file_table.end()) FATAL_AT(func, "key = %s,can't find the value for the key!\n", "object");
    in.open(it->second);
    // the name came from the tables file: a name damaged there is found there
    if (!in)
        FATAL_AT(func, "file = %s,key = object,named in %s,can't open file to read\n", it->second.c_str(),
                 d.tablesfile);
}

// What the k-th number of a station line (after its three words, the
// fourth word not counted) stands for.
std::string station_value(int k) {
    if (k < 14) return std::string(k % 2 == 0 ? "clock sigma " : "clock noise ") + std::to_string(k / 2 + 1);
    if (k == 14) return "cutoff";
    if (k == 15) return "ztd sigma";
    if (k == 16) return "ztd noise";
    if (k <= 18) return "value " + std::to_string(k + 1);
    if (k == 19) return "ion sigma";
    if (k == 20) return "ion noise";
    return std::string((k - 21) % 2 == 0 ? "code sigma " : "phase sigma ") + std::to_string((k - 21) / 2 + 1);
}

// A word where a station line holds a number would end its scan there and
// leave the rest of the line at its defaults in silence: such a line ends
// the run, naming the file, line, station and value.
void check_station_numbers(const char* func, const std::string& file, long lineno, const std::string& name,
                           const std::string& line) {
    numtext::Scanner words(std::string_view(line).substr(std::min<size_t>(5, line.size())));
    for (int at = 0;; at++) {
        const std::string_view w = words.word();
        if (w.empty()) break;
        if (at < 3 || at == 18) continue;
        const int k = at < 18 ? at - 3 : at - 4;
        if (k >= 35) break;
        double v = 0.0;
        if (!numtext::Scanner(w).real_word(v))
            FATAL_AT(func, "file = %s,line = %ld,station = %s,%s = %s,key = %s,takes a number\n", file.c_str(), lineno,
                     name.c_str(), station_value(k).c_str(), std::string(w).c_str(), station_value(k).c_str());
    }
}

// The code and phase sigmas (metres) a station line gives: a value in
// millimetres or centimetres weighted the phases against the codes by a
// thousand and moved the result by a metre in silence. A phase sigma of
// 0.1 mm to 0.1 m (half a wavelength), a code sigma of 1 cm to 100 m, the
// phase's below its code's; 0 is left to the check of the systems used.
void check_obs_sigmas(const char* func, const std::string& file, long lineno, const Station& st, int given) {
    constexpr double kPhase[2] = {1e-4, 0.1}, kCode[2] = {0.01, 100.0};
    for (int j = 0; j < 7; j++) {
        const bool code = 21 + 2 * j < given, phase = 22 + 2 * j < given;
        const double c = st.code_sigma[j], p = st.phase_sigma[j];
        const std::string n = std::to_string(j + 1);
        if (code && c != 0.0 && !(c >= kCode[0] && c <= kCode[1]))
            FATAL_AT(func, "file = %s,line = %ld,station = %s,code sigma %s = %g,key = code sigma %s,takes %g to %g m\n",
                     file.c_str(), lineno, st.name.c_str(), n.c_str(), c, n.c_str(), kCode[0], kCode[1]);
        if (phase && p != 0.0 && !(p >= kPhase[0] && p <= kPhase[1]))
            FATAL_AT(func,
                     "file = %s,line = %ld,station = %s,phase sigma %s = %g,key = phase sigma %s,takes %g to %g m\n",
                     file.c_str(), lineno, st.name.c_str(), n.c_str(), p, n.c_str(), kPhase[0], kPhase[1]);
        if (code && phase && c != 0.0 && p != 0.0 && !(p < c))
            FATAL_AT(func,
                     "file = %s,line = %ld,station = %s,phase sigma %s = %g,key = phase sigma %s,is not below its code "
                     "sigma %g: the two are in one unit, metres\n",
                     file.c_str(), lineno, st.name.c_str(), n.c_str(), p, n.c_str(), c);
    }
}

// Words longer than their field are cut to it.
void copy_word(char* dest, size_t size, const char* src) {
    size_t n = std::strlen(src);
    if (n > size - 1) n = size - 1;
    std::memcpy(dest, src, n);
    dest[n] = '\0';
}

bool file_exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

AntennaTables* set_antenna_tables(AntennaTables* t) {
    AntennaTables* prev = g_tables;
    g_tables = t;
    return prev;
}

AntennaTables& antenna_tables() { return g_tables ? *g_tables : g_files; }

// Start and end of the run as MJD with day fraction: the configured span in
// post-processing, the current time in real time.
static void table_epochs(const Deploy& d, double& t0, double& t1) {
    if (d.sw_post) {
        t0 = d.start_mjd + d.start_sod / 86400.0;
        t1 = d.end_mjd + d.end_sod / 86400.0;
    } else {
        int mjd;
        double sod;
        cur_time(mjd, sod);
        t0 = t1 = mjd + sod / 86400.0;
    }
}

void Deploy::m_parseSatelliteConfigures() {
    static const char* F = "m_parseSatelliteConfigures";
    std::ifstream in;
    open_object(F, *this, in);
    nprn = 0;
    nsys = 0;
    std::memset(system, 0, sizeof(system));
    satellites.clear();
    satellite_lines.clear();
    double t0, t1;
    table_epochs(*this, t0, t1);

    Satellite w;  // one work record: fields a short line does not reach stay as before
    std::string line;
    long lineno = 0;
    std::vector<long> lines;  // of each satellite taken, in the order of cprn
    std::map<std::string, long> leftOut;  // the line of each satellite left out
    while (std::getline(in, line)) {
        ++lineno;
        if (line.find("-Satellite used") != std::string::npos) break;
        if (line.empty() || line[0] != ' ') continue;
        text_only(F, file_table["object"], lineno, line);
        char w1[256], w2[256], w3[256], w4[256];
        double v[23];
        v[0] = w.aux_val0;
        v[1] = w.clk_sigma;
        for (int k = 0; k < 21; k++) v[2 + k] = w.aux_vals[k];
        int n = std::sscanf(line.c_str(),
                            "%255s%255s%255s%255s%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf",
                            w1, w2, w3, w4, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9],
                            &v[10], &v[11], &v[12], &v[13], &v[14], &v[15], &v[16], &v[17], &v[18], &v[19], &v[20],
                            &v[21], &v[22]);
        if (n < 1) continue;
        // an id with a letter for a digit was looked up in the satellite
        // table and refused there, naming that table
        if (std::strlen(w1) < 3 || !std::isupper(static_cast<unsigned char>(w1[0])) ||
            std::strspn(w1 + 1, "0123456789") != std::strlen(w1 + 1))
            FATAL_AT(F, "file = %s,line = %ld,cprn = %s,key = cprn,takes a system letter and its number\n",
                     file_table["object"].c_str(), lineno, w1);
        copy_word(w.cprn, sizeof(w.cprn), w1);
        if (n >= 2) copy_word(w.type, sizeof(w.type), w2);
        if (n >= 3) copy_word(w.word3, sizeof(w.word3), w3);
        if (n >= 4) copy_word(w.clkmode, sizeof(w.clkmode), w4);
        int nums = n > 4 ? n - 4 : 0;
        for (int k = 0; k < nums; k++) {
            double x = v[k];
            if (k >= 2 && k <= 7) x /= 1000.0;  // words 7 to 12
            if (k == 0)
                w.aux_val0 = x;
            else if (k == 1)
                w.clk_sigma = x;
            else
                w.aux_vals[k - 2] = x;
        }
        // A satellite twice is most often another one's id mistyped: taking
        // either line drops that other satellite in silence, so neither is
        // taken. One left out (no calibration of its own) counts too.
        long dup = 0;
        for (int i = 0; i < nprn; i++)
            if (cprn[i] == w.cprn) dup = lines[static_cast<size_t>(i)];
        if (auto o = leftOut.find(w.cprn); !dup && o != leftOut.end()) dup = o->second;
        if (dup)
            FATAL_AT(F, "file = %s,line = %ld,cprn = %s,exist the same satellite (the first at line %ld): a satellite "
                     "is given once, one of the two lines names another or is one too many\n",
                     file_table["object"].c_str(), lineno, w.cprn, dup);
        satellite_lines.emplace(w.cprn, lineno);
        // The per-satellite arrays hold MAXSAT entries.
        if (nprn >= MAXSAT) FATAL_AT(F, "cprn = %s,too many satellites (at most %d)\n", w.cprn, MAXSAT);
        char letter = csys_bytype(w.type);
        const char* pos = letter != ' ' ? std::strchr(SYS, letter) : nullptr;
        if (!pos)
            FATAL_AT(F, "file = %s,line = %ld,cprn = %s,system = %s,do not support system\n",
                     file_table["object"].c_str(), lineno, w.cprn, w.type);
        // Taken into the tables only once its antenna is known.
        cprn[nprn] = w.cprn;
        cprn_type[nprn] = getcprn_bytype(w.cprn, letter);
        copy_word(w.cprn_type, sizeof(w.cprn_type), cprn_type[nprn].c_str());
        int s = static_cast<int>(pos - SYS);
        // The metadata first: the frequencies of a GLONASS satellite need its
        // own channel, not the one of the line before.
        w.svn[0] = '\0';
        // the satellite table names its own file; the id came from this line
        if (!antenna_tables().rdSvnav(w.cprn, t0, w.type, w.info_value, w.glo_chan, w.slr, w.cospar, w.svn))
            FATAL_AT(F, "file = %s,line = %ld,cprn = %s,the satellite of this line is refused by the satellite table "
                     "(the line before says why)\n",
                     file_table["object"].c_str(), lineno, w.cprn);
        w.wavelen_map.clear();
        get_freq(&w, obscomb, nfreq_obs[s], freq_obs[s]);
        AntSatellites sats;
        for (int i = 0; i <= nprn; i++) {
            sats.cprn.push_back(cprn[i]);
            sats.sat.push_back(cprn_type[i]);
            sats.svn.push_back(i < nprn ? satellites[i].svn : w.svn);
        }
        if (!antenna_tables().getAnt(w.ant, w.cprn, nfreq_obs, freq_obs, t0, t1, w.type, w.cprn, w.pco, nullptr,
                                     sats)) {
            // a file or entry that does not read said why above: "not found" would send the user to look for it
            if (!w.ant.notfound)
                FATAL_AT(F, "ant = %s,cprn = %s,satellite antenna not read from the atx file: the line before says "
                         "why\n", w.type, w.cprn);
            // Another satellite's calibration (an entry of the same PRN) would
            // put its offsets into every range of this one.
            report(F, __LINE__,
                   "cprn = %s,svn = %s,ant = %s,no calibration of its own in the atx file, satellite left out\n",
                   w.cprn, w.svn[0] ? w.svn : "unknown", w.type);
            cprn[nprn].clear();
            cprn_type[nprn].clear();
            leftOut.emplace(w.cprn, lineno);
            continue;
        }
        if (!std::memchr(system, letter, nsys)) system[nsys++] = letter;
        nprn++;
        satellites.push_back(w);
        lines.resize(static_cast<size_t>(nprn));
        lines.back() = lineno;
    }
    nprn = static_cast<int>(satellites.size());
    if (nprn == 0)
        FATAL_AT(F, "file = %s,nrpn = %d,no selected satellite!\n", file_table["object"].c_str(), nprn);
    for (char pref : {'G', 'C', 'E', 'R'}) {
        const char* p = static_cast<const char*>(std::memchr(system, pref, nsys));
        if (!p) continue;
        int at = static_cast<int>(p - system);
        if (at > 0) std::swap(system[0], system[at]);
        break;
    }
    main_sys = static_cast<int>(std::strchr(SYS, system[0]) - SYS);
}

void Deploy::m_parseStationConfigures() {
    static const char* F = "m_parseStationConfigures";
    std::ifstream in;
    open_object(F, *this, in);
    std::string line;
    bool found = false;
    long lineno = 0;
    bool satellitesEnded = false;
    while (std::getline(in, line)) {
        ++lineno;
        if (line.find("+Station used") != std::string::npos) {
            found = true;
            break;
        }
        if (line.find("-Satellite used") != std::string::npos) {
            satellitesEnded = true;
            continue;
        }
        // a station line before its part's start (the two swapped) was passed
        // over in silence, and its station found missing elsewhere
        if (satellitesEnded && !line.empty() && line[0] == ' ' && line.find_first_not_of(' ') != std::string::npos)
            report(F, __LINE__, "file = %s,line = %ld,a line between -Satellite used and +Station used belongs to "
                   "no part, not read\n", file_table["object"].c_str(), lineno);
    }
    if (!found) FATAL_AT(F, "file = %s,line = %ld,no records for stations\n", file_table["object"].c_str(), lineno);
    const long partAt = lineno;
    double t0, t1;
    table_epochs(*this, t0, t1);
    nsta = 0;
    stations.clear();
    // The stations' ocean-loading tables come from the BLQ file the tables
    // name (an empty name: none); a named file that does not read ends the
    // run there.
    auto ocl = file_table.find("ocload");
    const bool ocean_named = ocl != file_table.end() && !ocl->second.empty();
    bool ended = false;
    while (std::getline(in, line)) {
        ++lineno;
        if (line.find("-Station used") != std::string::npos) {
            ended = true;
            break;
        }
        if (line.empty() || line[0] != ' ') continue;
        text_only(F, file_table["object"], lineno, line);
        Station st(line.substr(1, 4));
        check_station_numbers(F, file_table["object"], lineno, st.name, line);
        if (line.size() > 5) {
            char w1[256], w2[256], w3[256], w4[256];
            double v[35];
            int n = std::sscanf(line.c_str() + 5,
                                "%255s%255s%255s%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%255s"
                                "%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf",
                                w1, w2, w3, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9],
                                &v[10], &v[11], &v[12], &v[13], &v[14], w4, &v[15], &v[16], &v[17], &v[18], &v[19],
                                &v[20], &v[21], &v[22], &v[23], &v[24], &v[25], &v[26], &v[27], &v[28], &v[29],
                                &v[30], &v[31], &v[32], &v[33], &v[34]);
            if (n >= 1) copy_word(st.posmode, sizeof(st.posmode), w1);
            // the filters test the first letter: "Q" or "s" was no mode at
            // all and the station ran without a position
            if (n >= 1 && (std::strlen(w1) != 1 || !std::strchr("FKSDR", w1[0])))
                FATAL_AT(F, "file = %s,line = %ld,station = %s,position mode = %s,key = position mode,takes one of "
                            "F,K,S,D,R\n",
                         file_table["object"].c_str(), lineno, st.name.c_str(), w1);
            if (n >= 2) copy_word(st.word2, sizeof(st.word2), w2);
            if (n >= 3) copy_word(st.clkmode, sizeof(st.clkmode), w3);
            int read_nums = 0;
            if (n > 3) read_nums = n - 3 > 15 ? 15 : n - 3;
            if (n >= 19) copy_word(st.word4, sizeof(st.word4), w4);
            if (n > 19) read_nums = 15 + (n - 19);
            for (int k = 0; k < read_nums; k++) {
                double x = v[k];
                if (k < 14) {
                    (k % 2 == 0 ? st.clk_sigma : st.clk_noise)[k / 2] = x;
                } else if (k == 14) {
                    st.cutoff = x * 0.017453292519943295;
                } else if (k == 15) {
                    st.ztd_sigma = x;
                } else if (k == 16) {
                    st.ztd_noise = x;
                } else if (k <= 18) {
                    st.aux_val[k - 17] = x;
                } else if (k == 19) {
                    st.ion_sigma = x;
                } else if (k == 20) {
                    st.ion_noise = x;
                } else {
                    int j = k - 21;
                    (j % 2 == 0 ? st.code_sigma : st.phase_sigma)[j / 2] = x;
                }
            }
            check_obs_sigmas(F, file_table["object"], lineno, st, read_nums);
        }
        if (!read_siteinfo(&st))
            FATAL_AT(F, "file = %s,line = %ld,station = %s,read coordinate error!\n", file_table["object"].c_str(), lineno,
                     st.name.c_str());
        if (getIndexOfStation(stations, st.name) >= 0)
            FATAL_AT(F, "file = %s,line = %ld,station = %s,exist same station\n", file_table["object"].c_str(), lineno,
                     st.name.c_str());
        if (sw_post) {
            int y, m, dd, h, mi;
            double sec;
            mjd2date(start_mjd, start_sod, y, m, dd, h, mi, sec);
            std::string lower = st.name;
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string keys = "STANAM=" + lower;
            char logname[2048];
            Patterns::s_getInstance()->m_getPatternName(0, "log", keys.c_str(), y, m, dd, h, logname);
            std::string obs = m_stationObsFile(st.name, y, m, dd, h);
            std::string qc = std::string(qclogdir) + "/" + logname;
            if (obs.size() >= sizeof(st.obsfile) || qc.size() >= sizeof(st.qclogfile))
                FATAL_AT(F, "station = %s,observation or qclog file name too long\n", st.name.c_str());
            std::strcpy(st.obsfile, obs.c_str());
            std::strcpy(st.qclogfile, qc.c_str());
            if (!file_exists(obs)) report(F, __LINE__, "file = %s,can't find obs file\n", st.obsfile);
        }
        if (st.xyz[0] * st.xyz[1] * st.xyz[2] != 0.0) {
            const double at[3] = {st.xyz[0], st.xyz[1], st.xyz[2]};
            place_station(st, at, ocean_named);
        } else if (st.posmode[0] == 'F') {
            if (sw_post)
                report(F, __LINE__, "station = %s,fix mode for no coordinate station,will continue\n", st.name.c_str());
            else
                report(F, __LINE__, "station = %s,fix mode for no coordinate station\n", st.name.c_str());
            continue;
        }
        char antname[256] = {0};
        Antatx::s_antnamLine = 0;
        if (!antenna_tables().antnam(st.name.c_str(), st.anttype.c_str(), antname)) fatal_exit(1);
        // where the name looked for in the ANTEX file came from, when not the station table's own
        std::string named_by;
        if (Antatx::s_antnamLine > 0 && st.anttype != antname) {
            const auto names = file_table.find("antnam");
            named_by = " (the name the antenna-names file " +
                       (names != file_table.end() ? names->second : std::string("antnam")) + " gives at line " +
                       std::to_string(Antatx::s_antnamLine) + " to the station table's '" + st.anttype + "')";
        }
        st.anttype = antname;
        std::string bare = st.anttype;
        bare.erase(0, bare.find_first_not_of(" \t"));
        bare.erase(bare.find_last_not_of(" \t") + 1);
        Antatx& ant = antatx_table[st.anttype];
        if (!antenna_tables().getAnt(ant, "SITE", nfreq_used, freq_used, t0, t1, bare.c_str(), "", nullptr, st.pco,
                                     AntSatellites())) {
            if (ant.notfound)
                FATAL_AT(F, "ant = %s,sitename = %s,station antenna is not found in atx file%s\n", bare.c_str(),
                         st.name.c_str(), named_by.c_str());
            FATAL_AT(F, "ant = %s,sitename = %s,station antenna not read from the atx file: the line before says why\n",
                     bare.c_str(), st.name.c_str());
        }
        stations.push_back(st);
        nsta++;
    }
    // no end marker: the file cut inside the part, and the stations after the cut lost unseen
    if (!ended)
        report(F, __LINE__, "file = %s,line = %ld,the station part (+Station used at line %ld) ends without its "
               "-Station used line: the file is cut short here or the line lost\n",
               file_table["object"].c_str(), lineno, partAt);
    // a station line after the part's end (the two swapped) was passed over in silence
    while (ended && std::getline(in, line)) {
        ++lineno;
        if (!line.empty() && line[0] == ' ' && line.find_first_not_of(' ') != std::string::npos)
            report(F, __LINE__, "file = %s,line = %ld,a line after -Station used belongs to no part, not read\n",
                   file_table["object"].c_str(), lineno);
    }
    // the part's lines lost (the file cut, its end marker moved): the file and where the part starts
    if (sw_post && nsta == 0 && mode != 5)
        FATAL_AT(F, "file = %s,line = %ld,nsit = %d,no stations is selected: no station line after +Station used at "
                 "line %ld\n",
                 file_table["object"].c_str(), partAt, nsta, partAt);
    Log& log = Logtrace::s_defaultlogger;
    log.m_openLog("Stablh");
    for (const auto& st : stations)
        log.m_wtMsg("@Stablh %15.9lf %15.9lf %12.4lf %s\n", st.blh[1] * 57.29577951308232, st.blh[0] * 57.29577951308232,
                    st.blh[2], st.name.c_str());
    log.m_closeLog("Stablh");
}

}  // namespace felmar
