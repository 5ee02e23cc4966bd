// The epoch loop of the wide-lane smoothing mode: the stations' observation
// inputs read, checked and corrected per epoch and handed to the smoother.
#pragma once

#include <functional>
#include <string>

namespace felmar {

class Rnxobs;

// What the loop needs of the run control: the orbit and clock sources, their
// preparation per epoch, the code-bias correction of an input, and a new
// observation input per station.
struct HmwRunHooks {
    std::function<void()> makeup_orbclk;
    std::function<void(int mjd, double sod, bool newday)> init_requires;
    std::function<void(Rnxobs* input)> corrdcb;
    std::function<Rnxobs*(const std::string& station)> make_input;
};

// Runs the smoothing over the configured span; the number of epochs
// processed. Post-processing only: without the switch the file inputs would
// never end, so the run stops with a message and status 1.
long s_hmw_process(const HmwRunHooks& hooks);

}  // namespace felmar
