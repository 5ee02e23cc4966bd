// Shared helpers of the ephemeris, celestial-frame and ionosphere tests:
// captured console/statistics text, fatal exits turned into exceptions, and
// a writer of small ephemeris files with known coefficients.
#pragma once

#include "Config/Utils/Fatal.h"
#include "Models/CelestialEnv.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace celestial_test {

using FatalCalled = felmar::FatalExit;

// Captures console text and turns the fatal exit into FatalCalled while alive.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::string console() const;
    std::string stat() const;
    std::string trace() const;
    void clear();

private:
    felmar::FatalHandler m_prev;
};

// A small ephemeris in the engine's layout (records 32576 bytes apart).
struct DeSpec {
    double ss0 = 2451536.5;
    double ss2 = 32;
    int records = 3;
    double au = 149597870.691;
    double emrat = 81.30056;
    int triples[13][3] = {};  // first coefficient, coefficients, sub-intervals
};
DeSpec DefaultSpec();
// Coefficient j of component i in sub-interval l of body b in data record r (from 0).
double Coefficient(int r, int b, int l, int i, int j);
void WriteDe(const std::string& path, const DeSpec& spec, long stride = 32576);

}  // namespace celestial_test
