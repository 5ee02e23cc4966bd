// Frequency lists and observation-noise scales of the configuration.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Config/ConfigNumbers.h"
#include "Config/Deploy.h"
#include "Config/Settings.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/TextUtils.h"

namespace felmar {

namespace {

// Splits on whitespace, so runs of blanks count as one separator. Empty text gives an empty list,
// and the parsers below then touch none of their slots.
std::vector<std::string> words(const char* text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// Cuts the part after the colon at underscores: "GPS:L1_L2" gives "L1" and "L2". Without a colon
// the whole group is cut, so a bare "GPS" gives the one name "GPS".
std::vector<std::string> names_of(const std::string& group) {
    size_t colon = group.find(':');
    std::string rest = colon == std::string::npos ? group : group.substr(colon + 1);
    std::vector<std::string> out;
    size_t a = 0;
    // The bound is <= because a may equal the length after a trailing underscore. That pass finds
    // no name, sets a past the end and stops the loop.
    while (a <= rest.size()) {
        size_t b = rest.find('_', a);
        if (b == std::string::npos) b = rest.size();
        // Empty pieces are dropped, so "L1__L2" still counts as two names.
        if (b > a) out.push_back(rest.substr(a, b - a));
        a = b + 1;
    }
    return out;
}

bool has(const std::string& s, const char* w) { return s.find(w) != std::string::npos; }

// System letter of a frequency-list group.
char freq_system(const std::string& g) {
    // The search covers the whole group, names after the colon included, and the first match wins.
    if (has(g, "GPS")) return 'G';
    if (has(g, "GLS")) return 'R';
    if (has(g, "GAL")) return 'E';
    // CPS and CMS are taken as system words here but not in value_system, so a value list has to
    // write BDS or BD3 for the same letter.
    if (has(g, "BDS") || has(g, "CPS") || has(g, "CMS")) return 'C';
    if (has(g, "BD2")) return 'B';
    if (has(g, "BD3")) return 'C';
    if (has(g, "QZS")) return 'J';
    return 0;
}

// System letter of a value-list group.
char value_system(const std::string& g) {
    if (has(g, "GPS")) return 'G';
    if (has(g, "GLS")) return 'R';
    if (has(g, "GAL")) return 'E';
    if (has(g, "BD2")) return 'B';
    if (has(g, "BDS") || has(g, "BD3")) return 'C';
    if (has(g, "QZS")) return 'J';
    return 0;
}

std::string band_of(const std::string& n) {
    // The order of the tests matters for the names found by substring: E5a and E5b must be tried
    // before the bare E5, which they both contain. So E5a gives L5, E5b gives L7 and E5 gives L8.
    // A name that matches nothing, such as L7, comes back unchanged, and m_parseFrequency decides
    // whether to take it.
    if (has(n, "L1") || has(n, "G1") || has(n, "E1") || n == "B1c") return "L1";
    if (has(n, "L2") || has(n, "G2") || has(n, "E2") || n == "B1") return "L2";
    if (has(n, "L5") || has(n, "E5a") || n == "B2a") return "L5";
    if (has(n, "E6") || has(n, "LEX") || n == "B3") return "L6";
    if (has(n, "E5b") || n == "B2b") return "L7";
    if (has(n, "E5") || n == "B2") return "L8";
    return n;
}

// The letter must be one that SYS holds. Callers refuse a letter of 0 first, since strchr would
// find the terminator for it and give an index behind the last system.
int slot_of(char letter) { return static_cast<int>(std::strchr(SYS, letter) - SYS); }

// the key a message names, when the caller gave one
std::string key_part(const char* key) { return key && *key ? std::string(",key = ") + key : std::string(); }

// The file a key of it came from (the configuration unless said): the key
// alone named no file.
std::string file_part(const char* key, const char* file = nullptr) {
    const char* f = file && *file ? file : settings().jsonfile;
    return key && *key && *f ? std::string(" (file = ") + f + ")" : std::string();
}

// The file goes to the log line alone; the status and trace lines carry just the group and key.
// Nothing after a call runs, so callers need no return of their own.
[[noreturn]] void unknown_system(const char* func, int line, const std::string& group, const char* key = nullptr,
                                const char* file = nullptr) {
    const std::string k = key_part(key);
    Logtrace::m_logPrint("[%s,%d]:freq = %s%s: unknown GNSS system%s\n", func, line, group.c_str(), k.c_str(),
                         file_part(key, file).c_str());
    Logtrace::m_logStatInfo("freq = %s%s: unknown GNSS system\n", group.c_str(), k.c_str());
    Logtrace::m_logTrace(4, "[%s,%d]: freq = %s%s: unknown GNSS system\n", func, line, group.c_str(), k.c_str());
    fatal_exit(1);
}

// Serves each refusal of a frequency or value text, not just lengths: the caller passes the broken
// rule in what. User text travels as a %s argument, so a percent sign in it does no harm.
[[noreturn]] void too_long(const char* func, int line, const char* what, const char* text, const char* key = nullptr,
                          const char* file = nullptr) {
    const std::string k = key_part(key);
    Logtrace::m_logPrint("[%s,%d]:freq = %s%s,%s%s\n", func, line, text, k.c_str(), what, file_part(key, file).c_str());
    Logtrace::m_logStatInfo("freq = %s%s,%s\n", text, k.c_str(), what);
    fatal_exit(1);
}

// Orders one system's names by carrier frequency, highest first.
void order_names(int slot, char names[4][4], int n) {
    // Room for four carriers, so callers must keep n at 4 or below.
    double f[4];
    // Slot 1 takes two fixed carriers, 1.602 GHz for a name with L1 and 1.246 GHz for the rest.
    // The other slots ask freqbysys.
    for (int k = 0; k < n; k++)
        f[k] = slot == 1 ? (std::strstr(names[k], "L1") ? 1.602e9 : 1.246e9) : freqbysys(slot, -1, names[k]);
    // Exchange sort on at most four entries. A carrier and its name move together, so f[k] keeps
    // describing names[k]. For slot 1, L2 then L1 starts as 1.246e9, 1.602e9 and ends as L1, L2.
    for (int p = 0; p < n - 1; p++)
        for (int q = p + 1; q < n; q++)
            if (f[q] > f[p]) {
                std::swap(f[p], f[q]);
                char t[4];
                std::memcpy(t, names[p], 4);
                std::memcpy(names[p], names[q], 4);
                std::memcpy(names[q], t, 4);
            }
}

}  // namespace

void order_freq_names(int slot, char names[4][4], int n) { order_names(slot, names, n); }

// Each group fills the slot of its system and sets its count. Slots the text does not name keep
// their former names and counts, and a system given twice keeps the later list, its count
// included.
void Deploy::m_parseFrequency(char names[MAXSYS][4][4], int counts[MAXSYS], const char* text, const char* key,
                              const char* file) {
    auto groups = words(text);
    if (groups.size() > 7) too_long("m_parseFrequency", __LINE__, "at most 7 systems", text, key, file);
    for (const auto& g : groups) {
        char letter = freq_system(g);
        if (!letter) unknown_system("m_parseFrequency", __LINE__, g, key, file);
        int slot = slot_of(letter);
        auto ns = names_of(g);
        // Each slot has four rows of names, so a fifth must be refused before the loop writes.
        if (ns.size() > 4) too_long("m_parseFrequency", __LINE__, "at most 4 frequencies per system", g.c_str(), key, file);
        for (size_t k = 0; k < ns.size(); k++) {
            // The length is checked on the name as written, before band_of shortens it: "L1C"
            // passes and is stored as L1.
            if (ns[k].size() > 3) too_long("m_parseFrequency", __LINE__, "at most 3 characters per name", g.c_str(), key, file);
            std::string b = band_of(ns[k]);
            // a name that reduces to no carrier band would be compared as
            // written and match no observation
            if (b != "L1" && b != "L2" && b != "L5" && b != "L6" && b != "L7" && b != "L8")
                too_long("m_parseFrequency", __LINE__,
                         ("\"" + ns[k] + "\" is no carrier band the engine knows (L1,L2,L5,L6,L7,L8 or a system's "
                                          "own band name)")
                             .c_str(),
                         g.c_str(), key, file);
            // Clearing all 4 bytes and copying at most 3 leaves a terminator whatever stood there
            // before.
            std::memset(names[slot][k], 0, 4);
            std::memcpy(names[slot][k], b.c_str(), b.size() < 3 ? b.size() : 3);
        }
        // A group with a colon but no names, such as "GPS:", gives a count of 0 and so switches
        // the system off in this list.
        counts[slot] = static_cast<int>(ns.size());
    }
}

// Keeps the text after the colon unsplit, one entry per system letter. The map is emptied first.
// BDS and BD3 share the letter C, so the later of the two replaces the earlier.
void Deploy::m_parseFreqValue(const char* text, std::map<char, std::string>& values) {
    values.clear();
    for (const auto& g : words(text)) {
        char letter = value_system(g);
        if (!letter) unknown_system("m_parseFreqValue", __LINE__, g);
        size_t colon = g.find(':');
        values[letter] = colon == std::string::npos ? g : g.substr(colon + 1);
    }
}

// Pairs values with frequencies by position, so freq_used must be filled already and still be in
// the order the user wrote. Run after m_sortOrderofFreq, a value could land on another frequency.
void Deploy::m_parseObsNoiseScal(const char* text, std::map<std::string, double>& scale) {
    auto groups = words(text);
    // the key and its file are named: the value alone sent the user looking
    const char* key = "noisebyfreq";
    if (groups.size() > 7) too_long("m_parseObsNoiseScal", __LINE__, "at most 7 systems", text, key);
    for (const auto& g : groups) {
        char letter = value_system(g);
        if (!letter) unknown_system("m_parseObsNoiseScal", __LINE__, g, key);
        int slot = slot_of(letter);
        auto vs = names_of(g);
        if (vs.size() > 4) too_long("m_parseObsNoiseScal", __LINE__, "at most 4 values per system", g.c_str(), key);
        for (size_t j = 0; j < vs.size(); j++) {
            // a scale that is no number would be 0: a weight without bounds
            double v = 0;
            // Written as !(v > 0) so that a NaN is refused as well as 0 and negative numbers.
            if (!config_double(vs[j], v) || !(v > 0))
                too_long("m_parseObsNoiseScal", __LINE__,
                         ("\"" + vs[j] + "\" is no scale: takes numbers above 0").c_str(), g.c_str(), key);
            // The map key is the system letter followed by the band. With L1 and L2 in use,
            // "GPS:1.0_1.5" stores 1.0 under GL1 and 1.5 under GL2.
            scale[std::string(1, letter) + freq_used[slot][j]] = v;
        }
    }
}

// Needs freq_obs, freq_used and freq_clkdatum filled. The three passes must keep their order: the
// first reads the order the user wrote, the second replaces it, and the third lines freq_obs up
// with the result.
void Deploy::m_sortOrderofFreq() {
    for (int i = 0; i < MAXSYS; i++) {
        // With more than two frequencies in use and two in the clock datum, the third and fourth
        // as written are kept as extras. After the sort below these positions may hold other
        // bands.
        if (nfreq_used[i] > 2 && nfreq_clkdatum[i] == 2) {
            auto& lst = extra_freqs[SYS[i]];
            lst.clear();
            for (int k = 2; k < nfreq_used[i] && k < 4; k++) lst.emplace_back(freq_used[i][k]);
        }
    }
    for (int i = 0; i < MAXSYS; i++) {
        order_names(i, freq_used[i], nfreq_used[i] < 4 ? nfreq_used[i] : 4);
        order_names(i, freq_clkdatum[i], nfreq_clkdatum[i] < 4 ? nfreq_clkdatum[i] : 4);
    }
    for (int i = 0; i < MAXSYS; i++) {
        for (int j = 0; j < nfreq_used[i] && j < 4; j++) {
            // Brings the j-th used frequency to place j of freq_obs, so one index serves both
            // lists. With observed L1, L5, L2 and used L1, L2, the second pass finds L2 at 2 and
            // swaps it with L5, giving L1, L2, L5.
            int c = pointer_charstr(4, 4, &freq_obs[i][0][0], freq_used[i][j]);
            if (c < 0) {
                // the two keys, as either may be the one mistyped
                Logtrace::m_logPrint("[%s,%d]:freq = %s,key = freqused,this frequency is not contained in the "
                                     "freq_obs: not among those the key freqobs lists%s\n",
                                     "m_sortOrderofFreq", __LINE__, freq_used[i][j], file_part("freqused").c_str());
                Logtrace::m_logStatInfo("freq = %s,this frequency is not contained in the freq_obs\n", freq_used[i][j]);
                fatal_exit(1);
            }
            char t[4];
            std::memcpy(t, freq_obs[i][j], 4);
            std::memcpy(freq_obs[i][j], freq_obs[i][c], 4);
            std::memcpy(freq_obs[i][c], t, 4);
        }
    }
}

}  // namespace felmar
