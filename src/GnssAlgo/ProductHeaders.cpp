/*
 * Writes the headers of the orbit (SP3) and clock (RINEX) products to the default log, with "@"
 * and the channel name opening each message. Both functions take the satellite list from the
 * settings and print it in fixed columns, so field widths and padding matter more than the values.
 * They hold no state; the caller supplies channel, day and interval.
 */
#include "GnssAlgo/ProductHeaders.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Config/Settings.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"

namespace felmar {

void m_wtsp3hd(const char* channel, int mjd, double interval) {
    const Deploy& d = settings();
    Log& log = Logtrace::s_defaultlogger;
    // Clamping to 0..MAXSAT bounds the loops over the satellite list; with no satellites, no list
    // lines are written.
    const int n = std::max(0, std::min(d.nprn, MAXSAT));
    int y, mo, dd, h, mi;
    double sec;
    mjd2date(mjd, 0.0, y, mo, dd, h, mi, sec);
    log.m_wtMsg("@%s #dP%04d%3d%3d%3d%3d%12.8lf      96   u+U IGS14 FIT  TQZ\n", channel, y, mo, dd, 0, 0, 0.0);
    int w;
    double sow;
    mjd2wksow(mjd, 0.0, &w, &sow);
    log.m_wtMsg("@%s ## %4d%16.8lf%15.8lf %d%16.8lf\n", channel, w, sow, interval, mjd, 0.0);
    // Rounds up to whole lines of 17: 20 satellites give two lines, the second with three ids and
    // 14 zero fields.
    const int L = (n + 16) / 17;
    for (int l = 0; l < L; l++) {
        std::string line;
        char buf[32];
        if (l == 0)
            std::snprintf(buf, sizeof(buf), "+  %03d   ", n);
        else
            std::snprintf(buf, sizeof(buf), "+%8s", " ");
        line = buf;
        for (int s = 0; s < 17; s++) {
            const int i = 17 * l + s;
            // Ids are appended unpadded, so they must be three characters long to match the
            // three-column zero fillers.
            if (i < n)
                line += d.cprn[i];
            else {
                std::snprintf(buf, sizeof(buf), "%3d", 0);
                line += buf;
            }
        }
        log.m_wtMsg("@%s %s\n", channel, line.c_str());
    }
    // These lines repeat the layout of the id lines, with the same nine-character lead, because a
    // reader pairs each value with its satellite by position.
    for (int l = 0; l < L; l++) {
        char buf[32];
        std::snprintf(buf, sizeof(buf), "++%7s", " ");
        std::string line = buf;
        for (int s = 0; s < 17; s++) {
            std::snprintf(buf, sizeof(buf), "%3d", 17 * l + s < n ? 10 : 0);
            line += buf;
        }
        log.m_wtMsg("@%s %s\n", channel, line.c_str());
    }
    // The block goes in as an argument of %s, since its own %c, %f and %i would be taken for
    // conversions in a format string.
    log.m_wtMsg("@%s %s", channel,
                "%c M  cc GPS ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc\n"
                "%c cc cc ccc ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc\n"
                "%f  1.2500000  1.025000000  0.00000000000  0.000000000000000\n"
                "%f  0.0000000  0.000000000  0.00000000000  0.000000000000000\n"
                "%i    0    0    0    0      0      0      0      0         0\n"
                "%i    0    0    0    0      0      0      0      0         0\n");
}

void m_wtclkhd(const char* channel, int mjd, double interval) {
    const Deploy& d = settings();
    Log& log = Logtrace::s_defaultlogger;
    const int n = std::max(0, std::min(d.nprn, MAXSAT));
    int y, doy;
    mjd2doy(mjd, y, doy);
    // File type 'C' in column 21 and the system (one letter, or 'M' for several) in column 41.
    char sys = 0;
    for (int i = 0; i < n; i++) {
        const char c = d.cprn[i].empty() ? 'M' : d.cprn[i][0];
        // The first letter is kept while the others agree; one different letter turns it into 'M',
        // which then stays for the rest of the list.
        sys = (sys == 0 || sys == c) ? c : 'M';
    }
    if (sys == 0) sys = 'M';
    log.m_wtMsg("@%s      3.00           C                   %c                   RINEX VERSION / TYPE\r\n", channel,
                sys);
    // A nine-column field, so 300 s keeps the label in column 61.
    log.m_wtMsg("@%s %6d.00                                                   INTERVAL            \r\n", channel,
                static_cast<int>(interval));
    // The date is the product's own day from mjd, not the time of the run, so repeating a day
    // writes the same line.
    log.m_wtMsg("@%s FELMAR-INTCLK       TQZ                 %04d%03d             PGM / RUN BY / DATE \r\n", channel,
                y, doy);
    log.m_wtMsg("@%s %s", channel, "     1    AS                                                # / TYPES OF DATA   \r\n");
    log.m_wtMsg("@%s %-60sANALYSIS CENTER     \r\n", channel, "TQZ FELMAR PRECISE POSITIONING ENGINE");
    log.m_wtMsg("@%s    %03d                                                      # OF SOLN SATS      \r\n", channel,
                n);
    // Fifteen fields of four characters fill 60 columns, which puts the label in column 61; the
    // last line is padded with blanks for the same reason. 32 satellites take three lines.
    for (int l = 0; l < (n + 14) / 15; l++) {
        std::string line;
        for (int s = 0; s < 15; s++) {
            const int i = 15 * l + s;
            char buf[16];
            if (i < n)
                std::snprintf(buf, sizeof(buf), "%3s ", d.cprn[i].c_str());
            else
                std::snprintf(buf, sizeof(buf), "    ");
            line += buf;
        }
        log.m_wtMsg("@%s %sPRN LIST            \r\n", channel, line.c_str());
    }
    log.m_wtMsg("@%s %s", channel, "                                                            END OF HEADER       \r\n");
}

}  // namespace felmar
