/*
 * Decides which observations of a satellite's row are usable, and maps satellites, system words
 * and station names to letters or indexes. The row tests share one notion of presence, a value
 * other than zero. The system look-ups and the frequency selection read the shared settings, so
 * these must be filled first.
 */
#include "Config/ObsSelect.h"

#include <cstring>

#include "Config/Settings.h"

namespace felmar {

namespace {

bool present(double v) { return !(v == 0.0); }

int sys_index(char c) {
    // strchr also finds the terminating null, so without the test a zero character would give an
    // index one past the last system.
    const char* p = c ? std::strchr(SYS, c) : nullptr;
    return p ? static_cast<int>(p - SYS) : -1;
}

}  // namespace

bool validSatObs(const char* kind, const char* comb, const double* row, int ifreq) {
    bool phase = std::strstr(kind, "PHASE") || std::strstr(kind, "GRAPHIC");
    bool code = std::strstr(kind, "CODE") != nullptr;
    if (!phase && !code) return false;
    // A kind naming both phase and code needs both slots: ifreq 1 asks for row[1] and row[5].
    if (std::strstr(comb, "RAW") || std::strstr(comb, "SF")) {
        if (ifreq < 0 || ifreq > 3) return false;
        if (phase && !present(row[ifreq])) return false;
        if (code && !present(row[ifreq + 4])) return false;
        return true;
    }
    // ifreq plays no part here, since the combination needs the first two slots of each requested
    // type.
    if (std::strstr(comb, "IF")) {
        if (phase && !(present(row[0]) && present(row[1]))) return false;
        if (code && !(present(row[4]) && present(row[5]))) return false;
        return true;
    }
    return false;
}

bool validSatObs(const char* kind, const char* comb, double (*obs)[8], int isat, int ifreq) {
    return validSatObs(kind, comb, obs[isat], ifreq);
}

// The results are frequency indexes, not row slots: pseudoranges only in slots 5 and 7 give first
// 1, second 3.
int getTwoIndexOfValidObs(const double* row, int& first, int& second) {
    first = second = -1;
    for (int k = 0; k < 4; k++) {
        if (!present(row[4 + k])) continue;
        if (first < 0) {
            first = k;
        } else {
            second = k;
            return 1;
        }
    }
    // Clears a lone hit too, so first is never set without second.
    first = second = -1;
    return 0;
}

int getNoZeroCount(const double* v, int n) {
    int c = 0;
    for (int i = 0; i < n; i++) c += present(v[i]);
    return c;
}

int fmr_hasobs(int isys, const double* v) { return fmr_sel_avaobs(isys, v) >= 0 ? 1 : 0; }

int fmr_sel_avaobs(int isys, const double* v) {
    if (isys < 0 || isys >= MAXSYS) return -1;
    int n = settings().nfreq_obs[isys];
    for (int i = 0; i < n && i < 4; i++)
        if (present(v[i])) return i;
    return -1;
}

char csys_bytype(const char* type) {
    static const struct {
        const char* word;
        char letter;
    } table[] = {{"GPS", 'G'}, {"GLS", 'R'}, {"QZS", 'J'}, {"GAL", 'E'},
                 {"BD2", 'B'}, {"BD3", 'C'}, {"BDS", 'C'}, {"LEO", 'L'}};
    for (const auto& t : table)
        if (std::strstr(type, t.word)) return t.letter;
    return ' ';
}

int index_sys(bool byId, int isat) {
    const Deploy& d = settings();
    const std::string& n = byId ? d.cprn[isat] : d.cprn_type[isat];
    return n.empty() ? -1 : sys_index(n[0]);
}

bool check_sys(int byId, int isat, int isys) {
    const Deploy& d = settings();
    if (isys < 0 || isys >= MAXSYS) return false;
    // With cprn "C20" and cprn_type "B20", a nonzero byId matches system C and zero matches B.
    // Other letters always come from cprn_type.
    const std::string& n = (byId && !d.cprn[isat].empty() && d.cprn[isat][0] == 'C') ? d.cprn[isat] : d.cprn_type[isat];
    return !n.empty() && SYS[isys] == n[0];
}

bool validConfig(const char* value) { return std::strstr(value, "NONE") == nullptr; }

// On duplicate names the first station wins.
int getIndexOfStation(const std::vector<Station>& stations, const std::string& name) {
    for (size_t i = 0; i < stations.size(); i++)
        if (stations[i].name == name) return static_cast<int>(i);
    return -1;
}

int pointer_station(const std::vector<Station>& stations, const std::string& name) {
    return getIndexOfStation(stations, name);
}

}  // namespace felmar
