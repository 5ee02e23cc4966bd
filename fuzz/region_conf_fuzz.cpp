// Region documents into the two run-time configuration readers (VRS engine
// and network RTK): any text gives a record, valid only when whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Network/Srifnrtk.h"
#include "Network/VrsManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const felmar::t_vrsConnInfo v = felmar::VrsManager::s_parseJson(text);
    const felmar::t_corsConnInfo c = felmar::Srifnrtk::s_parseJson(text);
    // an unusable document holds the construction values
    if (!v.valid && v.mindist != 2000.0) std::abort();
    for (const std::string& b : c.baselines) (void)felmar::Srifnrtk::s_sameBaseline(b, b);
    return 0;
}
