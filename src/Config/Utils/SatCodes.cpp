/*
 * Maps satellites to one running number and signal texts to small codes, derives frequency,
 * frequency index and tracking priority from them, and screens satellites by health and signal
 * strength. satno and satsys undo each other, and the id functions build on them. Of a signal text
 * the first character gives the band, the second the tracking letter that getcodepri looks up in
 * codepris. That table is shared by the process, and setcodepri changes it without a lock.
 */
#include "Config/Utils/SatCodes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// A code is the position in this table (1C is 1, 2W is 20), so inserting or moving an entry
// changes the meaning of the codes after it.
const char* const obscodes[MAXCODE + 2] = {
    "",   "1C", "1P", "1W", "1Y", "1M", "1N", "1S", "1L", "1E",  //  0- 9
    "1A", "1B", "1X", "1Z", "2C", "2D", "2S", "2L", "2X", "2P",  // 10-19
    "2W", "2Y", "2M", "2N", "5I", "5Q", "5X", "7I", "7Q", "7X",  // 20-29
    "6A", "6B", "6C", "6X", "6Z", "6S", "6L", "8L", "8Q", "8X",  // 30-39
    "2I", "2Q", "6I", "6Q", "3I", "3Q", "3X", "1I", "1Q", "5A",  // 40-49
    "5B", "5C", "9A", "9B", "9C", "9X", "1D", "5D", "5P", "5Z",  // 50-59
    "6E", "7D", "7P", "7Z", "8D", "8P", "4A", "4B", "4X", ""     // 60-69
};

// BDS row: B1C (band 1), B1I (2), B2I/B2b (7), B2a (5), B3 (6), B2ab (8).
char codepris[NSYSPRI][MAXFREQIDX][16] = {
    {"CPYWMNSL", "PYWCMNDLSX", "IQX", "", "", "", ""},   // GPS
    {"CPABX", "PCABX", "IQX", "", "", "", ""},           // GLONASS
    {"CABXZ", "IQX", "IQX", "ABCXZ", "IQX", "", ""},     // Galileo
    {"CLSXZ", "LSX", "IQXDPZ", "LSXEZ", "", "", ""},     // QZSS
    {"C", "IQX", "", "", "", "", ""},                    // SBAS
    {"DPXIQAN", "IQX", "IQXDPZ", "DPX", "IQXA", "DPX", ""},  // BDS
    {"ABCX", "ABCX", "", "", "", "", ""},                // NavIC
};

namespace {

// Row of the priority table and option word of a single system flag.
int sys_row(int sys, const char** optword) {
    // Same order as the rows of codepris and the flags in setcodepri; %2s takes band and letter,
    // as in -GL1W.
    static const char* const words[] = {"-GL%2s", "-RL%2s", "-EL%2s", "-JL%2s",
                                        "-SL%2s", "-CL%2s", "-IL%2s"};
    int row;
    switch (sys) {
        case SYS_GPS: row = 0; break;
        case SYS_GLO: row = 1; break;
        case SYS_GAL: row = 2; break;
        case SYS_QZS: row = 3; break;
        case SYS_SBS: row = 4; break;
        case SYS_BDS: row = 5; break;
        case SYS_IRN: row = 6; break;
        default: return -1;
    }
    if (optword) *optword = words[row];
    return row;
}

}  // namespace

// Numbers run without gaps in the order GPS, GLONASS, Galileo, BDS, SBAS: R03 is 32 + 3 = 35, C05
// is 32 + 27 + 36 + 5 = 100. satsys relies on the same order, so both must change together. Other
// systems yield 0.
int satno(int sys, int prn) {
    if (prn <= 0) return 0;
    switch (sys) {
        case SYS_GPS:
            return prn > MAXPRNGPS ? 0 : prn - MINPRNGPS + 1;
        case SYS_GLO:
            return prn > MAXPRNGLO ? 0 : NSATGPS + prn - MINPRNGLO + 1;
        case SYS_GAL:
            return prn > MAXPRNGAL ? 0 : NSATGPS + NSATGLO + prn - MINPRNGAL + 1;
        case SYS_BDS:
            return prn > MAXPRNBDS ? 0 : NSATGPS + NSATGLO + NSATGAL + prn - MINPRNBDS + 1;
        case SYS_SBS:
            if (prn < MINPRNSBS || prn > MAXPRNSBS) return 0;
            return NSATGPS + NSATGLO + NSATGAL + NSATBDS + prn - MINPRNSBS + 1;
        default:
            return 0;
    }
}

int satsys(int sat, int* prn) {
    int sys = SYS_NONE;
    int p = 0;
    // From the second system on, each test first takes off the size of the system before it,
    // leaving the position within its own. 100 becomes 68, then 41, then 5, which is BDS PRN 5.
    if (sat <= 0 || sat > MAXSAT) {
        sat = 0;
    } else if (sat <= NSATGPS) {
        sys = SYS_GPS;
        p = sat + MINPRNGPS - 1;
    } else if ((sat -= NSATGPS) <= NSATGLO) {
        sys = SYS_GLO;
        p = sat + MINPRNGLO - 1;
    } else if ((sat -= NSATGLO) <= NSATGAL) {
        sys = SYS_GAL;
        p = sat + MINPRNGAL - 1;
    } else if ((sat -= NSATGAL) <= NSATBDS) {
        sys = SYS_BDS;
        p = sat + MINPRNBDS - 1;
    } else if ((sat -= NSATBDS) <= NSATSBS) {
        sys = SYS_SBS;
        p = sat + MINPRNSBS - 1;
    }
    if (prn) *prn = p;
    return sys;
}

int satid2no(const char* id) {
    if (!id) return 0;
    int prn = 0;
    // A bare number is tried first, since satno2id writes SBAS that way: 133 gives 158 + 133 - 120
    // + 1 = 172.
    if (std::sscanf(id, "%d", &prn) == 1) {
        if (MINPRNGPS <= prn && prn <= MAXPRNGPS) return satno(SYS_GPS, prn);
        if (MINPRNSBS <= prn && prn <= MAXPRNSBS) return satno(SYS_SBS, prn);
        return 0;
    }
    char code = 0;
    if (std::sscanf(id, "%c%d", &code, &prn) < 2) return 0;
    switch (code) {
        case 'G': return satno(SYS_GPS, prn);
        case 'R': return satno(SYS_GLO, prn);
        case 'E': return satno(SYS_GAL, prn);
        case 'C': return satno(SYS_BDS, prn);
        case 'S':
            // S20..S58 stand for SBAS PRN 120..158
            if (prn < MINPRNSBS - 100 || prn > MAXPRNSBS - 100) return 0;
            return satno(SYS_SBS, prn + 100);
        default: return 0;
    }
}

// id needs room for 4 bytes: three characters and the terminator. A number that belongs to no
// system leaves it empty.
void satno2id(int sat, char* id) {
    int prn = 0;
    switch (satsys(sat, &prn)) {
        case SYS_GPS: std::snprintf(id, 4, "G%02d", prn); return;
        case SYS_GLO: std::snprintf(id, 4, "R%02d", prn); return;
        case SYS_GAL: std::snprintf(id, 4, "E%02d", prn); return;
        case SYS_BDS: std::snprintf(id, 4, "C%02d", prn); return;
        case SYS_SBS: std::snprintf(id, 4, "%03d", prn); return;
        default: id[0] = '\0'; return;
    }
}

uint8_t obs2code(const char* obs) {
    if (!obs) return CODE_NONE;
    for (int i = 1; i <= MAXCODE; i++) {
        if (std::strcmp(obscodes[i], obs) == 0) return static_cast<uint8_t>(i);
    }
    return CODE_NONE;
}

const char* code2obs(uint8_t code) {
    if (code <= CODE_NONE || code > MAXCODE) return "";
    return obscodes[code];
}

// The index is the column of codepris, not the band digit: band 5 is 2 for GPS but 3 for BDS. A
// band added here needs its string in that column.
int code2idx(int sys, uint8_t code) {
    if (code <= CODE_NONE || code > MAXCODE) return -1;
    char band = obscodes[code][0];
    switch (sys) {
        case SYS_GPS:
            switch (band) { case '1': return 0; case '2': return 1; case '5': return 2; }
            return -1;
        case SYS_SBS:
            switch (band) { case '1': return 0; case '5': return 1; }
            return -1;
        case SYS_GLO:
            switch (band) {
                // Bands 1 and 4 share an index, as do 2 and 6, so an index does not name a single
                // GLONASS frequency.
                case '1': case '4': return 0;
                case '2': case '6': return 1;
                case '3': return 2;
            }
            return -1;
        case SYS_GAL:
            switch (band) {
                case '1': return 0; case '7': return 1; case '5': return 2;
                case '6': return 3; case '8': return 4;
            }
            return -1;
        case SYS_QZS:
            switch (band) { case '1': return 0; case '2': return 1; case '5': return 2; case '6': return 3; }
            return -1;
        case SYS_BDS:
            switch (band) {
                case '1': return 0; case '2': return 1; case '7': return 2;
                case '5': return 3; case '6': return 4; case '8': return 5;
            }
            return -1;
        case SYS_IRN:
            switch (band) { case '5': return 0; case '9': return 1; }
            return -1;
        default:
            return -1;
    }
}

// Result in Hz; 0.0 means unknown and must be ruled out before dividing by it. A band digit counts
// only within its system: band 2 is 1227.60 MHz for GPS but 1561.098 MHz for BDS.
double code2freq(int sys, uint8_t code, int fcn) {
    if (code <= CODE_NONE || code > MAXCODE) return 0.0;
    char band = obscodes[code][0];
    switch (sys) {
        case SYS_GPS:
            switch (band) { case '1': return 1575.42e6; case '2': return 1227.60e6; case '5': return 1176.45e6; }
            return 0.0;
        case SYS_SBS:
            switch (band) { case '1': return 1575.42e6; case '5': return 1176.45e6; }
            return 0.0;
        case SYS_GLO:
            // The channel is checked for every GLONASS band, though only 1 and 2 use it. Channel
            // -4 puts band 1 at 1602.0 - 2.25 = 1599.75 MHz.
            if (fcn < MINFREQ_GLO || fcn > MAXFREQ_GLO) return 0.0;
            switch (band) {
                case '1': return 1602.0e6 + fcn * 0.5625e6;
                case '2': return 1246.0e6 + fcn * 0.4375e6;
                case '3': return 1202.025e6;
                case '4': return 1600.995e6;
                case '6': return 1248.06e6;
            }
            return 0.0;
        case SYS_GAL:
            switch (band) {
                case '1': return 1575.42e6; case '5': return 1176.45e6; case '6': return 1278.75e6;
                case '7': return 1207.14e6; case '8': return 1191.795e6;
            }
            return 0.0;
        case SYS_QZS:
            switch (band) {
                case '1': return 1575.42e6; case '2': return 1227.60e6;
                case '5': return 1176.45e6; case '6': return 1278.75e6;
            }
            return 0.0;
        case SYS_BDS:
            switch (band) {
                case '1': return 1575.42e6; case '2': return 1561.098e6; case '5': return 1176.45e6;
                case '6': return 1268.52e6; case '7': return 1207.14e6; case '8': return 1191.795e6;
            }
            return 0.0;
        case SYS_IRN:
            switch (band) { case '5': return 1176.45e6; case '9': return 2492.028e6; }
            return 0.0;
        default:
            return 0.0;
    }
}

// sys is a mask here, so one call can set the same string for several systems; later getcodepri
// calls use it.
void setcodepri(int sys, int idx, const char* pri) {
    if (idx < 0 || idx >= MAXFREQIDX || !pri) return;
    static const int flags[NSYSPRI] = {SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_SBS, SYS_BDS, SYS_IRN};
    for (int row = 0; row < NSYSPRI; row++) {
        if (!(sys & flags[row])) continue;
        // longer strings are cut to the row's capacity
        std::snprintf(codepris[row][idx], sizeof(codepris[row][idx]), "%s", pri);
    }
}

// Gives 15 to a signal an option asks for, else 14 less its place in the priority string, and 0
// when it is not listed. With the preset GPS string CPYWMNSL, 1C gets 14 and 1W gets 11.
int getcodepri(int sys, uint8_t code, const char* opt) {
    const char* optword = nullptr;
    int row = sys_row(sys, &optword);
    if (row < 0) return 0;
    int idx = code2idx(sys, code);
    if (idx < 0) return 0;
    const char* obs = code2obs(code);

    // option words force a signal of the band
    for (const char* p = opt; p && (p = std::strchr(p, '-')); p++) {
        char str[8] = "";
        // The first option for this system and band decides and shuts out its other signals: with
        // -GL1W, 1W gets 15 and 1C gets 0.
        if (std::sscanf(p, optword, str) < 1 || str[0] != obs[0]) continue;
        return str[1] == obs[1] ? 15 : 0;
    }
    const char* q = std::strchr(codepris[row][idx], obs[1]);
    return q ? 14 - static_cast<int>(q - codepris[row][idx]) : 0;
}

int satexclude(int sat, double var, int svh, const prcopt_t* opt) {
    int sys = satsys(sat, nullptr);
    if (svh < 0) return 1;  // no ephemeris
    if (opt) {
        // an invalid number has no flag entry; the mask test then excludes it
        int flag = (sat >= 1 && sat <= MAXSAT) ? opt->exsats[sat - 1] : 0;
        if (flag == 1) return 1;
        // Must stay ahead of the tests below: a flag of 2 admits the satellite whatever its system
        // mask, health or variance, but not without an ephemeris.
        if (flag == 2) return 0;
        if (!(sys & opt->navsys)) return 1;
    }
    if (sys == SYS_QZS) svh &= 0xFE;
    if (svh) return 1;
    if (var > 300.0 * 300.0) return 1;
    return 0;
}

// Returns 1 when snr is below the limit. Without an enabled mask, or with an index out of range,
// nothing is rejected.
int testsnr(int base, int idx, double el, double snr, const snrmask_t* mask) {
    if (!mask || base < 0 || base > 1 || !mask->ena[base] || idx < 0 || idx >= 5) return 0;
    // el is in radians. Between two columns the limit is linear: 30 degrees gives a = 3.5 and i =
    // 3, so the limit is the mean of columns 2 and 3 (25 and 35 degrees). Below 5 and from 85
    // degrees up the end columns hold.
    double a = (el * 180.0 / M_PI + 5.0) / 10.0;
    int i = static_cast<int>(std::floor(a));
    double minsnr;
    if (i < 1) {
        minsnr = mask->mask[idx][0];
    } else if (i > 8) {
        minsnr = mask->mask[idx][8];
    } else {
        a -= i;
        minsnr = (1.0 - a) * mask->mask[idx][i - 1] + a * mask->mask[idx][i];
    }
    return snr < minsnr;
}
