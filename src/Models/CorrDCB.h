// Differential code biases of the satellites: the SINEX-BIAS reader with its
// chaining of code pairs per validity window (CorrDCB_cor), the code biases
// derived from them for the code-bias store and their daily listing, and the
// two older correctors: the monthly C1-P1 table (CorrC1P1) and the daily
// P1-C1/P2-C2 DCB files (CorrCodeDcb).
//
// Epoch corrections take the epoch type as a template argument (the
// members m_obs[MAXSAT][8], m_obsLabel[MAXSAT][8][4], m_c1ForcedP1,
// m_c2ForcedP2, m_attr, m_attrChosen and the static s_checkObs), as the
// code-bias store does, so this layer needs no observation code.
#pragma once

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Config/Deploy.h"
#include "Config/Settings.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"

namespace felmar {

// One validity window of one satellite.
struct ShiftPairs {
    std::vector<std::string> codes;                          // in the order first met
    // A bias between two codes without a pair of their own follows by chaining, since the shared
    // code cancels: with "C1C-C1W" at 1 ns and "C1W-C2W" at 2 ns, C1C minus C2W is 3 ns. Reading a
    // pair backwards changes its sign.
    std::map<std::string, double> pairs;                     // "A-B": bias(A) - bias(B), ns
    std::map<std::string, std::vector<std::string>> links;   // code -> codes it shares a pair with
};

// The three epoch corrections ignore their date arguments and take each bias through dcb(), which
// is given no date either. They work on the satellite's index in the settings list, not on its
// number. Applying the two that change observations twice would shift the codes twice, because the
// labels stay as they were.
class CorrDCB_cor {
public:
    // the one instance; users create it when null (s_instance does that)
    static CorrDCB_cor* m_Instance;
    static CorrDCB_cor* s_instance();

    std::map<std::string, ShiftPairs> windows[MAXSAT];  // "start-end" (days) -> window
    double lastRead = 0.0;

    static bool getDCBbyTag(std::map<std::string, double>& pairs, std::string a, std::string b, double& out);
    static bool iterate(std::map<std::string, double>& pairs, std::map<std::string, std::vector<std::string>> links,
                        std::vector<std::string>& visited, std::string a, std::string b, double& out);
    void m_readDcb();
    // 1 with out = code1 - code2 (ns) when found, else 0
    int inquireDCB(int mjd, double sod, int isat, const char* code1, const char* code2, double& out);
    // once per day of wall-clock time: read, derive, store and list
    void m_updateCodeBias();
    // the daily listing m_updateCodeBias writes: cbias_YYYYDDD.bia
    static std::string s_listingName(int mjd);

    template <class Epoch>
    void m_corrUncombinedModel(int mjd, double sod, Epoch& obs);
    template <class Epoch>
    void m_corrC1P1(int mjd, double sod, Epoch& obs);
    template <class Epoch>
    void m_corrTgd(int mjd, double sod, int isat, int mode, const Epoch& obs, double* out);

private:
    // True with ns = bias(a) - bias(b) in nanoseconds. The signs in the corrections below rest on
    // this order of the two codes.
    bool dcb(int isat, const std::string& a, const std::string& b, double& ns);
};

// The C1-P1 biases of GPS satellites 1 to 40 from the monthly history file.
class CorrC1P1 {
public:
    CorrC1P1();
    virtual ~CorrC1P1() = default;
    // Makes the next m_corrC1P1 search the history again, whatever its date. The table itself
    // keeps its values until then.
    virtual void v_onRecall(std::string) { m_loaded = -1; }
    static CorrC1P1* s_getInstance();

    void m_srch(int mjd);
    double* m_getBias() { return m_table; }
    int m_loadedDate() const { return m_loaded; }
    template <class Epoch>
    void m_corrC1P1(int mjd, double sod, Epoch& obs);

private:
    // The MJD the table belongs to, or -1 when a search is due.
    int m_loaded = -1;
    // Indexed by GPS number minus one, unlike the satellite tables that follow the settings list.
    // Large negative values, below about -9.9e7, mean no bias.
    double m_table[MAXSAT];
    // Epoch of the last search, which m_corrC1P1 uses to hold off the next one.
    int m_lastMjd = -1;
    double m_lastSod = -1.0;
};

// The daily P1-C1 (column 0) and P2-C2 (column 1) DCB files.
class CorrCodeDcb {
public:
    static CorrCodeDcb* s_getInstance();
    static bool m_isOepn() { return false; }
    static void m_closeDcb() {}
    void m_openDcb(int mjd, double sod);
    bool m_readDcb(const char* file, int column);
    bool m_getCodeDcb(int isat, int column, double& out) const;
    template <class Epoch>
    void m_corrDcb(Epoch* obs);

private:
    CorrCodeDcb();
    int m_loadedMjd = -1;
    double m_loadedSod = 0.0;
    // Indexed by the satellite's place in the settings list, then by column; 999.0 marks a missing
    // bias.
    double m_table[MAXSAT][4];
};

namespace dcb_detail {
constexpr double CLIGHT = 299792458.0;
inline double ns2m(double ns) { return ns / 1e9 * CLIGHT; }
inline int sys_row(char s) {
    // strchr also finds the terminating zero, so without the test of s an empty satellite name
    // would get a row just past the last system.
    const char* p = std::strchr(SYS, s);
    return s && p ? static_cast<int>(p - SYS) : -1;
}
// the first of the system's used names containing tag, -1 when none
inline int first_with(const Deploy& d, int row, const char* tag) {
    for (int k = 0; k < d.nfreq_used[row]; k++)
        if (std::strstr(d.freq_used[row][k], tag)) return k;
    return -1;
}
}  // namespace dcb_detail

// Corrects the third code so that it agrees with a range and an ionosphere delay taken from the
// first two. Satellites of systems with other than three used frequencies, or without a third
// code, are passed over; one whose biases can't be found loses its third frequency.
template <class Epoch>
void CorrDCB_cor::m_corrUncombinedModel(int, double, Epoch& obs) {
    using namespace dcb_detail;
    const Deploy& d = settings();
    for (int i = 0; i < std::min(d.nprn, MAXSAT); i++) {
        const char s = d.cprn[i].empty() ? '\0' : d.cprn[i][0];
        const int row = sys_row(s);
        if (row < 0 || d.nfreq_used[row] != 3 || obs.m_obs[i][6] == 0.0) continue;
        std::string t1 = obs.m_obsLabel[i][4], t2 = obs.m_obsLabel[i][5], t3 = obs.m_obsLabel[i][6];
        // GPS C1C is looked up as C1W, which is the level m_corrC1P1 above brings such a code to.
        // The local copy changes, not the label in the epoch.
        if (s == 'G' && t1.size() >= 3 && t1[2] == 'C') t1[2] = 'W';
        double d12 = 0.0, d13 = 0.0;
        bool has12 = dcb(i, t1, t2, d12), has13 = dcb(i, t1, t3, d13);
        // Tries the pairs in the order given and stops at the first one found, so the order is a
        // preference. The bias found then stands in for that of the codes really observed.
        auto try_pairs = [&](std::initializer_list<std::pair<const char*, const char*>> ps, double& out) {
            for (const auto& p : ps)
                if (dcb(i, p.first, p.second, out)) return true;
            return false;
        };
        if (!has12) {
            switch (s) {
                case 'B':
                case 'C': has12 = try_pairs({{"C2I", "C6I"}}, d12); break;
                case 'E': has12 = try_pairs({{"C1X", "C5X"}, {"C1C", "C5Q"}}, d12); break;
                case 'G': has12 = try_pairs({{"C1W", "C2W"}}, d12); break;
                case 'J': has12 = try_pairs({{"C1X", "C2X"}}, d12); break;
                case 'R': has12 = try_pairs({{"C1C", "C2P"}}, d12); break;
                default: break;
            }
        }
        if (!has13) {
            switch (s) {
                case 'B': has13 = try_pairs({{"C2I", "C7I"}}, d13); break;
                case 'C': has13 = try_pairs({{"C2I", "C5X"}, {"C2I", "C5P"}}, d13); break;
                case 'E':
                    // The name of the third used frequency decides which Galileo pairs may stand
                    // in. With neither L7 nor L6 in it there is no substitute, and the third
                    // frequency is dropped below.
                    if (std::strstr(d.freq_used[row][2], "L7"))
                        has13 = try_pairs({{"C1X", "C7X"}, {"C1C", "C7Q"}}, d13);
                    else if (std::strstr(d.freq_used[row][2], "L6"))
                        has13 = try_pairs({{"C1X", "C6X"}, {"C1C", "C6C"}}, d13);
                    break;
                case 'G': has13 = try_pairs({{"C1W", "C5X"}, {"C1W", "C5Q"}}, d13); break;
                case 'J': has13 = try_pairs({{"C1X", "C5X"}, {"C1X", "C5Q"}}, d13); break;
                default: break;
            }
        }
        if (has12 && has13) {
            const double f1 = freqbytp(i, d.freq_used[row][0]), f2 = freqbytp(i, d.freq_used[row][1]),
                         f3 = freqbytp(i, d.freq_used[row][2]);
            const double g12 = (f1 / f2) * (f1 / f2), g13 = (f1 / f3) * (f1 / f3);
            // The first two codes put their own biases into range and ionosphere, which leaves
            // (g13-1)/(g12-1)*d12 - d13 on the third. For GPS L1, L2, L5 the factor is
            // 0.7933/0.6469 = 1.226, so d12 = 2 ns and d13 = 1 ns take off 1.452 ns, about 0.435
            // m.
            obs.m_obs[i][6] -= (g13 - 1) / (g12 - 1) * ns2m(d12) - ns2m(d13);
        } else {
            // An uncorrected third code would disagree with the other two, so slots 2 and 6, both
            // of the third frequency, are emptied and the satellite is checked again with what
            // remains.
            obs.m_obs[i][2] = 0.0;
            obs.m_obs[i][6] = 0.0;
            Epoch::s_checkObs(i, obs.m_obs[i], obs.m_dop[i], obs.m_snr[i]);
        }
    }
}

// Brings GPS C1C and C2D codes to the level of C1W and C2W. A missing bias leaves the code as it
// is, without a message.
template <class Epoch>
void CorrDCB_cor::m_corrC1P1(int, double, Epoch& obs) {
    using namespace dcb_detail;
    const Deploy& d = settings();
    const int row = sys_row('G');
    for (int i = 0; i < std::min(d.nprn, MAXSAT); i++) {
        if (d.cprn[i].empty() || d.cprn[i][0] != 'G') continue;
        for (int k = 0; k < std::min(d.nfreq_obs[row], 4); k++) {
            double& v = obs.m_obs[i][4 + k];
            if (v == 0.0) continue;
            double x = 0.0;
            const char* label = obs.m_obsLabel[i][4 + k];
            if (std::strstr(label, "C1C") && dcb(i, "C1C", "C1W", x)) {
                v -= ns2m(x);
                if (v == 0.0) continue;
            }
            // C2D is formed as C1C plus the P2-P1 difference, so it differs from C2W by the same
            // amount as C1C from C1W, and the L1 pair serves here too.
            if (std::strstr(label, "C2D") && dcb(i, "C1C", "C1W", x)) v -= ns2m(x);
        }
    }
}

// Fills out[k], in metres, for up to four observed frequencies, as reference bias minus code bias.
// The reference is C6I for BeiDou in mode 1, otherwise the ionosphere-free combination of the two
// clock datum frequencies. An unknown satellite or system returns before out is touched; later
// failures leave zeros.
template <class Epoch>
void CorrDCB_cor::m_corrTgd(int, double, int isat, int mode, const Epoch& obs, double* out) {
    using namespace dcb_detail;
    const Deploy& d = settings();
    if (isat < 0 || isat >= std::min(d.nprn, MAXSAT) || d.cprn[isat].empty()) return;
    const char s = d.cprn[isat][0];
    const int row = sys_row(s);
    if (row < 0) return;
    const int n = std::min(d.nfreq_obs[row], 4);
    for (int k = 0; k < n; k++) out[k] = 0.0;
    // candidate tracking attributes per frequency name
    std::map<std::string, std::string> cand;
    switch (s) {
        case 'G': cand = {{"L1", "W"}, {"L2", "W"}, {"L5", "QX"}}; break;
        case 'R': cand = {{"L1", "CP"}, {"L2", "CP"}}; break;
        case 'C': cand = {{"L2", "I"}, {"L6", "I"}, {"L7", "I"}, {"L1", "X"}}; break;
        case 'E': cand = {{"L1", "CX"}, {"L5", "QX"}, {"L6", "C"}, {"L7", "QX"}, {"L8", "QX"}}; break;
        default: break;
    }
    std::map<std::string, double> value;  // by frequency name, ns
    auto code = [](const std::string& f, char attr) {
        char c[4] = {'C', f.size() > 1 ? f[1] : '?', attr, 0};
        return std::string(c);
    };
    if (s == 'C' && mode == 1) {
        double x = 0.0;
        value["L6"] = 0.0;
        if (dcb(isat, "C6I", "C2I", x)) value["L2"] = x;
        if (dcb(isat, "C6I", "C7I", x)) value["L7"] = x;
    } else {
        const std::string a = d.freq_clkdatum[row][0], b = d.freq_clkdatum[row][1];
        const double fa = freqbytp(isat, a.c_str()), fb = freqbytp(isat, b.c_str());
        if (fa == 0.0 || fb == 0.0) return;
        const double g = (fa / fb) * (fa / fb);
        // Puts the attribute chosen for the slot ahead of the standard ones so that it is tried
        // first. One already in the list keeps its place: with "QX" and X chosen, Q is still tried
        // before X.
        auto front = [&](const std::string& f, int slot) {
            if (slot < 0 || slot >= 4 || !obs.m_attrChosen[row][slot]) return;
            const char at = obs.m_attr[row][slot];
            std::string& l = cand[f];
            if (l.find(at) == std::string::npos) l.insert(l.begin(), at);
        };
        // The result may be -1 or above 3; front() turns both away before indexing the attribute
        // arrays.
        auto slot_of = [&](const std::string& f) {
            for (int k = 0; k < d.nfreq_obs[row]; k++)
                if (f == d.freq_obs[row][k]) return k;
            return -1;
        };
        front(a, slot_of(a));
        front(b, slot_of(b));
        for (int k = 0; k < n; k++)
            if (!(s == 'G' && std::string(d.freq_obs[row][k]) == "L1")) front(d.freq_obs[row][k], k);
        std::string ca;
        double D = 0.0;
        bool found = false;
        // The attribute of the first datum frequency ranks above that of the second: all partners
        // of one code are tried before the next code. The code that matched is kept in ca, because
        // the other frequencies must be tied to that same code.
        for (char p : cand[a]) {
            for (char q : cand[b])
                if (dcb(isat, code(a, p), code(b, q), D)) {
                    ca = code(a, p);
                    found = true;
                    break;
                }
            if (found) break;
        }
        if (!found) return;
        // With D = bias(a) - bias(b), the two values cancel in the ionosphere-free combination
        // (g*a - b)/(g - 1). For GPS L1/L2, g = 1.6469, so D = 1 ns gives 1.546 ns on L1 and 2.546
        // ns on L2.
        value[a] = D / (g - 1);
        value[b] = g * D / (g - 1);
        for (auto& [f, attrs] : cand) {
            if (f == a || f == b) continue;
            for (char t : attrs) {
                double x = 0.0;
                if (dcb(isat, ca, code(f, t), x)) {
                    // value[a] leads from ca to the reference and x from this code to ca, so their
                    // sum leads from this code to the reference.
                    value[f] = value[a] + x;
                    break;
                }
            }
        }
    }
    for (int k = 0; k < n; k++) {
        auto it = value.find(d.freq_obs[row][k]);
        if (it != value.end()) {
            // A frequency without a value keeps the zero set above and is reported, so a zero in
            // out can mean either no bias or none found.
            out[k] = ns2m(it->second);
            continue;
        }
        std::printf("[%s,%d]:cprn = %s,freq = %s,no dcb correction for this frequency\n", "m_corrTgd", __LINE__,
                    d.cprn[isat].c_str(), d.freq_obs[row][k]);
        Logtrace::m_logStatInfo("cprn = %s,freq = %s,no dcb correction for this frequency\n", d.cprn[isat].c_str(),
                                d.freq_obs[row][k]);
    }
}

template <class Epoch>
void CorrC1P1::m_corrC1P1(int mjd, double sod, Epoch& obs) {
    using namespace dcb_detail;
    const Deploy& d = settings();
    auto month_len = [](int y, int m) {
        static const int kLen[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // The modulo keeps the index in range, so month 0 counts as December.
        return m == 2 && leap ? 29 : kLen[(m - 1 + 12) % 12];
    };
    bool search = m_loaded == -1;
    if (!search) {
        int y, doy, mo, dom;
        mjd2doy(m_loaded, y, doy);
        yeardoy2monthday(y, doy, mo, dom);
        // A table is kept until the epoch is more than one month length past its date: one dated 1
        // January is searched again from 2 February. The 300 s pause spares repeated searches when
        // no newer month turns up, but doesn't apply while nothing is loaded.
        search = mjd - m_loaded > month_len(y, mo) && timdif(mjd, sod, m_lastMjd, m_lastSod) > 300.0;
    }
    if (search) {
        m_srch(mjd);
        m_lastMjd = mjd;
        m_lastSod = sod;
        Logtrace::m_logStatInfo("mjd_chk = %d,sod_chk = %lf,mjd_sav = %d,got c1p1 information\n", mjd, sod, m_loaded);
    }
    bool any = false;
    for (double v : m_table) any = any || v > -9.999e7;
    if (!any) {
        Logtrace::m_logTrace(4, "[%s,%d]: mjd = %d,sod = %lf,no corrc1p1 correction\n", "m_corrC1P1", __LINE__, mjd,
                             sod);
        std::printf("***WARNING(m_corrC1P1):No CorrC1P1 Correction!\n");
        return;
    }
    const int row = sys_row('G');
    const int i1 = first_with(d, row, "L1"), i2 = first_with(d, row, "L2");
    for (int i = 0; i < std::min(d.nprn, MAXSAT); i++) {
        if (d.cprn[i].empty() || d.cprn[i][0] != 'G') continue;
        // An empty first code skips the satellite altogether, its second code included; written
        // this way, the test also skips a value that is not a number.
        if (!(std::fabs(obs.m_obs[i][4]) > 1e-15)) continue;
        const int n = std::atoi(d.cprn[i].c_str() + 1);
        if (n < 1 || n > MAXSAT) continue;
        const double b = m_table[n - 1];
        if (!(b > -9.9e7)) continue;
        // Light takes 3.335641 ns per metre, so the division turns nanoseconds into metres. Slot 4
        // is corrected when L1 is the first used frequency, and slot 5 likewise when L2 is the
        // second.
        if (std::strcmp(obs.m_obsLabel[i][4], "C1C") == 0 && i1 == 0 && !obs.m_c1ForcedP1)
            obs.m_obs[i][4] += b / 3.335641;
        if (std::strcmp(obs.m_obsLabel[i][5], "C2D") == 0 && i2 == 1 && !obs.m_c2ForcedP2)
            obs.m_obs[i][5] += b / 3.335641;
    }
}

template <class Epoch>
void CorrCodeDcb::m_corrDcb(Epoch* obs) {
    using namespace dcb_detail;
    const Deploy& d = settings();
    for (int i = 0; i < std::min(d.nprn, MAXSAT); i++) {
        const int row = d.cprn[i].empty() ? -1 : sys_row(d.cprn[i][0]);
        if (row < 0) continue;
        const int i1 = first_with(d, row, "L1"), i2 = first_with(d, row, "L2");
        for (int k = 0; k < std::min(d.nfreq_used[row], 4); k++) {
            const char* label = obs->m_obsLabel[i][4 + k];
            // Codes with attribute P or W are already at the level these biases lead to.
            if (std::strlen(label) >= 3 && (label[2] == 'P' || label[2] == 'W')) continue;
            double& v = obs->m_obs[i][4 + k];
            // the column of the frequency's own DCB: P1-C1 for the first L1
            // name, P2-C2 for the first L2 name, whatever their order
            const int col = k == i1 ? 0 : k == i2 ? 1 : -1;
            if (v == 0.0 || col < 0 || m_table[i][col] == 999.0) continue;
            if (k == i1 && !obs->m_c1ForcedP1) v += ns2m(m_table[i][col]);
            if (k == i2 && !obs->m_c2ForcedP2) v += ns2m(m_table[i][col]);
        }
    }
}

}  // namespace felmar
