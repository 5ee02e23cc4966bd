// Parts of the VRS engine that its real-time service provides: the
// run-time configuration's minimum distance and the publishing of replies.
// Until that service is built these stand-ins keep the default distance,
// release the replies, and a real-time run stops with a message.
#pragma once

#include <string>

#include "Network/VrsEncoder.h"

namespace felmar {

// The real-time service loop set-up (run-time configuration channel and the
// threads it starts); ends the run while that service is not built.
void vrs_start_realtime(const std::string& url);

}  // namespace felmar
