// Readers and run steps whose subsystems are not in yet: they leave the
// configuration as the defaults have it and build nothing.
#include "Config/Controller.h"
#include "Config/Deploy.h"
#include "Config/Utils/Logtrace.h"
#include "Observations/Rnxobs.h"
#include "Observations/RnxobsFile.h"

namespace felmar {

void Deploy::m_parseAmbiguityConfigures(const char*) {}
void Deploy::m_parseMWconfigure_hmw(const char*) {}

void Controller::m_startUnDifferencePro() {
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

// Post-processing reads the station's RINEX files; until the stream inputs
// are in, a real-time station's input is the base record: closed, and every
// epoch empty.
Rnxobs* pending_station_input(InputKind kind, const std::string& staname) {
    if (kind == InputKind::File) return new RnxobsFile(staname);
    return new Rnxobs(staname);
}

}  // namespace felmar
