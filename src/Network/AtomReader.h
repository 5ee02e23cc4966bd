// One per-baseline atmosphere file (ionosphere or troposphere), read forward
// epoch by epoch; the last complete epoch is kept as the committed record.
#pragma once

#include <fstream>
#include <string>

#include "Config/Deploy.h"

namespace felmar {

class AtomReader {
public:
    struct Record {
        Record();
        int valid[MAXSAT];
        double epoch = 0.0;  // MJD with day fraction
        double value[MAXSAT];
        double elevation[MAXSAT];
        bool any() const;
    };

    // kind 2: ionosphere file, 1: troposphere file (named from the start day).
    AtomReader(const std::string& a, const std::string& b, int kind);

    // Moves through the file to the epoch and commits its lines; a file that
    // cannot be opened ends the run.
    void m_readAtom(int mjd, double sod);
    // The committed record when it lies less than 31 s from the epoch, else empty.
    Record m_inquire(int mjd, double sod) const;

    Record record;
    int kind = 0;
    std::string path;
    std::string station_a, station_b;

private:
    std::ifstream m_in;
    bool m_opened = false;
};

}  // namespace felmar
