// Observable-specific code and phase biases of GPS, Galileo and BeiDou
// satellites from the day's wide-lane and narrow-lane phase delays and the
// satellites' differential code biases.
#pragma once

#include <list>
#include <string>

namespace felmar {

class UpdReader;

// The four biases of one satellite, nanoseconds: code 1, code 2, phase on
// f1, phase on f2.
struct OsbSet {
    double B1 = 0.0, B2 = 0.0, b1 = 0.0, b2 = 0.0;
};

class Upd2Osb {
public:
    // Reopens the readers on a new day, opens every reader still closed.
    static void m_init_inputs(int mjd, double sod, std::list<UpdReader*>& readers, bool reopen);
    // The conversion over the configured span into the log "bias_2021354";
    // the number of bias lines written.
    long m_if_dual2osb();
    // The product files of the span's days that cannot be read, blank
    // separated: without them every epoch tried them again and the run wrote
    // empty outputs.
    static std::string s_missingProducts();
    // Removes what a conversion that converted nothing wrote.
    static void s_removeOutputs();
    // Uncombined products are not converted: says so, writes nothing.
    void m_raw_dual2osb();
    // Solves the four biases from the DCB (ns) and the wide-lane and
    // narrow-lane delays (cycles) on f1 and f2; false when the equations
    // cannot be solved.
    static bool s_solve(double f1, double f2, double dcb, double wl, double nl, OsbSet& out, bool print = true);
};

}  // namespace felmar
