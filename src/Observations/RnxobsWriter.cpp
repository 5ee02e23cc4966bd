// RINEX output of the observation epoch. Until the writer is in, no file is
// opened, and closing releases whatever channel an owner opened.
#include "Config/Utils/Logtrace.h"
#include "Observations/Rnxobs.h"

namespace felmar {

void Rnxobs::v_outFileObs(int, double) {}
void Rnxobs::v_openOutFile(const std::string&, double) {}
void Rnxobs::v_outFileHeader(int, double) {}

void Rnxobs::v_closeOutFile() {
    if (!m_outFileOpen) return;
    Logtrace::s_defaultlogger.m_closeLog(m_outFile);
    m_outFileOpen = false;
}

}  // namespace felmar
