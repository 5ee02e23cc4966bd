// Parts of the VRS engine that its real-time service provides: the reply
// frame encoder, the reply record and the run-time configuration's minimum
// distance. Until that service is built these stand-ins encode nothing, keep
// the default distance, and a real-time run stops with a message.
#pragma once

#include <string>

namespace felmar {

struct VrsObsPack;

struct VrsReplyPack {
    int id = 0;
    long long stamp = 0;
    std::string bytes;
};

class VrsEncoder {
public:
    // One reply frame of the virtual epoch; null when nothing is encoded.
    VrsReplyPack* m_encodeReply(VrsObsPack* pack, const std::string& name, int id);
};

// The real-time service loop set-up (run-time configuration channel and the
// threads it starts); ends the run while that service is not built.
void vrs_start_realtime(const std::string& url);

}  // namespace felmar
