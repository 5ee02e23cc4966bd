/*
 * Finds a carrier frequency from a system and a band tag. Each lookup first picks the system's
 * table through row_of, then scans it with lookup. Satellites reach the tables through freqbytp,
 * which takes the letter and GLONASS channel from the run tables and passes an index to freqbysys.
 * The entry points differ in how they treat an unknown system: freqbysys returns 0, getfreq ends
 * the run.
 */
#include "Config/Utils/Frequency.h"

#include <cstring>

#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/RunTables.h"

namespace felmar {

namespace {

// A tag has meaning only within its system: L2 is 1227.60 MHz for GPS but 1561.098 MHz for BDS.
struct Band {
    const char* tag;
    double hz;
    double glo_step;  // per GLONASS channel
};

const Band kGps[] = {{"L1", 1575.42e6, 0}, {"L2", 1227.60e6, 0}, {"L5", 1176.45e6, 0}};
const Band kGlo[] = {{"L1", 1602e6, 562.5e3}, {"L2", 1246e6, 437.5e3}};
const Band kGal[] = {{"L1", 1575.42e6, 0}, {"L8", 1191.795e6, 0}, {"L6", 1278.75e6, 0},
                     {"L5", 1176.45e6, 0}, {"L7", 1207.14e6, 0}};
const Band kBds[] = {{"L1", 1575.42e6, 0}, {"L2", 1561.098e6, 0}, {"L7", 1207.14e6, 0},
                     {"L6", 1268.52e6, 0}, {"L5", 1176.45e6, 0}, {"L8", 1191.795e6, 0}};
const Band kQzs[] = {{"L1", 1575.42e6, 0}, {"L2", 1227.60e6, 0}, {"L5", 1176.45e6, 0}, {"L6", 1278.75e6, 0}};

struct Row {
    const Band* bands;
    int n;
    const char* name;
};

// Row of a system letter; bds_b: whether 'B' also means BDS.
bool row_of(char c, bool bds_b, Row& r) {
    switch (c) {
        case 'G': r = {kGps, 3, "GPS"}; return true;
        case 'R': r = {kGlo, 2, "GLONASS"}; return true;
        case 'E': r = {kGal, 5, "GALILEO"}; return true;
        case 'C': r = {kBds, 6, "BDS"}; return true;
        case 'B':
            // The index string holds both C and B, so freqbysys accepts B as BDS; getfreq does
            // not.
            if (!bds_b) return false;
            r = {kBds, 6, "BDS"};
            return true;
        case 'J': r = {kQzs, 4, "QZSS"}; return true;
        default: return false;
    }
}

// Matches when freq contains the tag, so longer text works too; the first match in table order
// wins. GLONASS channel -4 on L1 gives 1602 - 4 * 0.5625 = 1599.75 MHz. Other systems have a step
// of 0, which cancels whatever channel is passed. hz is untouched on failure.
bool lookup(const Row& r, int glo_chan, const char* freq, double& hz) {
    for (int i = 0; i < r.n; i++)
        if (std::strstr(freq, r.bands[i].tag)) {
            hz = r.bands[i].hz + glo_chan * r.bands[i].glo_step;
            return true;
        }
    return false;
}

}  // namespace

double freqbysys(int isys, int glo_chan, const char* freq) {
    // Index 6 is S, which has no table, so it takes the same path as an index out of range: a
    // message and 0. An unknown band of a known system is fatal instead.
    char c = (isys >= 0 && isys < 7) ? "GRECBJS"[isys] : '?';
    Row r;
    if (!row_of(c, true, r)) {
        Logtrace::m_logPrint("[%s,%d]:type = %s,unknow observation type\n", "freqbysys", __LINE__, freq);
        return 0.0;
    }
    double hz;
    if (!lookup(r, glo_chan, freq, hz)) {
        Logtrace::m_logPrint("[%s,%d]:freq = %s,unknow frequency for %s\n", "freqbysys", __LINE__, freq, r.name);
        fatal_exit(1);
    }
    return hz;
}

double freqbytp(int isat, const char* freq) {
    const RunTables& t = run_tables();
    int isys = -1;
    const std::string id = t.satId(isat);
    if (!id.empty()) {
        const char* p = std::strchr("GRECBJS", id[0]);
        if (p) isys = static_cast<int>(p - "GRECBJS");
    }
    int chan = t.gloChannel(isat);
    if (isys < 0) isys = 6;  // treated like SBAS
    return freqbysys(isys, chan, freq);
}

// Writes f on success alone; an unknown letter or band ends the run.
void getfreq(char csys, const char* freq, int glo_chan, double* f) {
    Row r;
    if (!row_of(csys, false, r)) {
        Logtrace::m_logTrace(4, "[%s,%d]: freq = %s,unknow frequency\n", "getfreq", __LINE__, freq);
        Logtrace::m_logPrint("[%s,%d]:freq = %s,unknow frequency\n", "getfreq", __LINE__, freq);
        fatal_exit(1);
    }
    if (!lookup(r, glo_chan, freq, *f)) {
        Logtrace::m_logTrace(4, "[%s,%d]: freq = %s,unknow frequency for %s\n", "getfreq", __LINE__, freq, r.name);
        Logtrace::m_logPrint("[%s,%d]:freq = %s,unknow frequency for %s\n", "getfreq", __LINE__, freq, r.name);
        fatal_exit(1);
    }
}

// Searches the other way round from lookup: text must occur inside the name. Returns the first
// such index, or -1. Names need their terminator, so they hold at most three characters.
int index_freq(const char names[][4], int count, const char* text) {
    for (int k = 0; k < count; k++)
        if (std::strstr(names[k], text)) return k;
    return -1;
}

}  // namespace felmar
