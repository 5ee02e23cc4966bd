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
    std::string v_endsBefore(int mjd, double sod) const override;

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
    // The last record epoch (GPS week, seconds of week) of every file read.
    struct FileEnd {
        std::string name;
        int week;
        double sow;
    };
    std::vector<FileEnd> m_fileEnds;
};

// "<dir>/<prefix><week><dow><ext>" of a day.
std::string daily_product_name(const char* dir, const char* prefix, int mjd, const char* ext);

}  // namespace felmar
