// The post-processing feeder of precise orbits: reads the daily SP3 files of
// the day before, the day and the day after into one set of series.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Orbits/OrbitClkReader.h"

namespace felmar {

constexpr int MAXSP3SAT = 160;
constexpr double SP3_NOPOS = 1.0e15;  // coordinate without value

class Sp3OrbReader : public OrbitClkReader {
public:
    Sp3OrbReader();
    ~Sp3OrbReader() override;
    bool v_isOpen() override;
    void v_openRnxEph(std::string daytime) override;
    void v_closeRnxEph() override;

    // Header and epoch span of a whole file; more than 160 satellites is fatal.
    void rdsp3h(FILE* fp, int* mjd0, double* sod0, int* mjd1, double* sod1, double* intv, int* nsat,
                char ids[][5]);
    // Positions (km) of the epoch; lost is 0 when the file holds it.
    void rdsp3i(FILE* fp, int mjd, double sod, int* nsat, char ids[][5], double pos[][3], int* lost);

    // Reads one file into the set; false when it cannot be opened. who names
    // the caller in the warnings.
    bool m_readSp3File(const std::string& name, SatPos_T& set, const char* who = "v_openRnxEph");

    char m_line[1024];
    bool m_isopen = false;
    // the epoch span of the last file read (its first and last epoch line)
    int m_spanMjd[2] = {0, 0};
    double m_spanSod[2] = {0, 0};
    // of the last file read when it holds fewer epochs than its header
    // announces: its last line and the two counts (0 when whole)
    long m_cutAt = 0;
    int m_cutAnnounced = 0, m_cutHeld = 0;

private:
    // The next line into m_line, counted; false at the end of the file.
    bool next_line(FILE* fp);
    // A line left out because a field is missing or not a number.
    void damaged_line();
    long m_lineNo = 0, m_damaged = 0, m_firstDamaged = 0;
    std::string m_firstDamagedText;
    std::string m_name;  // the file being read
};

// Ends the run when the day's own product file holds records of another
// day only: a file put under the wrong name would leave the day's epochs
// without orbits or clocks. kind names the product in the message.
void refuse_other_day(const char* who, const char* kind, const std::string& name, int day, int mjd0, double sod0,
                      int mjd1, double sod1);

// The end of the day's clock records (the file, the line of its last
// record, its time and the records' sampling in s, 0 when not known) and of
// the orbits read for the day: a post-processing run whose day's clock
// records end inside its span, a step or more before both the run's end and
// the orbits' end, is refused naming the clock file's last record (cut
// short: the result would rest on the span before the cut).
void note_clock_end(const std::string& name, long lastAt, int day, int mjd, double sod, double sampling);
void note_orbit_end(int day, int mjd, double sod);

// "<dir>/<prefix><week><dow><ext>" of a day.
std::string daily_product_name(const char* dir, const char* prefix, int mjd, const char* ext);

}  // namespace felmar
