// Precise satellite clocks from daily RINEX clock files: the source keeps the
// series of the day and answers from the sample before the request.
#pragma once

#include <mutex>
#include <string>

#include "Orbits/OrbitClkReader.h"

namespace felmar {

class Sp3ClkAdapter : public OrbitClkAdapter {
public:
    Sp3ClkAdapter();
    ~Sp3ClkAdapter() override = default;

    int v_readClk(const char* cprn, int mjd, double sod, double* clk) override;
    int v_readClk(const char* cprn, int mjd, double sod, double* clk, int* iode) override;
    // Always 0 drift and success.
    int v_readClkDrift(const char* cprn, int mjd, double sod, double* drift) override;
    void v_inputClk(SatClkSeries* series) override;

    SatClkSeries m_satclk;
    std::mutex m_clkmutex;
};

class Sp3ClkReader : public OrbitClkReader {
public:
    Sp3ClkReader() { m_endsKind = "clock"; }
    ~Sp3ClkReader() override;
    bool v_isOpen() override;
    void v_openRnxEph(std::string daytime) override;
    void v_closeRnxEph() override;

    // Reads one clock file and hands the series to the adapters. A record with
    // 3, 5 or more than 6 values is fatal; one whose values are not all there
    // or whose clock cannot be is left out and counted.
    // day (MJD, 0 for none): the run's day, whose own file it is
    void m_readPostClk(const std::string& name, int day = 0);

    bool m_isopen = false;
    int m_nskipped = 0;  // records of the last file left out (malformed)
};

}  // namespace felmar
