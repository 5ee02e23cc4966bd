// Readers and run steps whose subsystems are not in yet: they leave the
// configuration as the defaults have it and build nothing.
#include "Config/Controller.h"
#include "Config/Deploy.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/SrifFilter.h"
#include "Observations/Rnxobs.h"

namespace felmar {

void Deploy::m_parseAmbiguityConfigures(const char*) {}
void Deploy::m_parseMWconfigure_hmw(const char*) {}

void Controller::m_startUnDifferencePro() {
    // PPP: one independent filter per station. The ambiguity-resolving
    // filter is not in yet, so "-iar" runs the float filter as well.
    if (deploy.mode == 0) {
        for (const Station& st : deploy.stations) filters.push_back(new SrifFilter({st}, deploy.interval));
        return;
    }
    // No estimator of satellite and receiver clocks exists: refuse mode 1
    // rather than run a loop that estimates nothing.
    if (deploy.mode == 1 || deploy.mode == 9) {
        Logtrace::m_logPrint("[%s,%d]:process type = %d,unknown mode for GNSS Processor!\n", "m_startUnDifferencePro",
                             __LINE__, deploy.mode);
        fatal_exit(1);
    }
}
void Controller::m_startDifferencePro() {}
void Controller::m_initRequires(int, double, bool) {}
void Controller::m_corrdcb(Rnxobs*) {}
void Controller::m_corSysbias(Rnxobs*) {}

// Until the observation subsystem provides its inputs, a station's input is
// the base record: closed, and every epoch empty.
Rnxobs* pending_station_input(InputKind, const std::string& staname) { return new Rnxobs(staname); }

}  // namespace felmar
