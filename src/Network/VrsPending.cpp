/*
 * Ends a real-time start with a message, and disposes of a batch of replies by deleting the packs
 * and emptying the caller's list, so that no dangling pointers stay behind in it.
 */
#include "Network/VrsPending.h"

#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"

namespace felmar {

void vrs_start_realtime(const std::string& url) {
    Logtrace::m_logPrint("[%s,%d]:url = %s,the real-time VRS service is not available in this build, run with -post\n",
                         "m_service", __LINE__, url.c_str());
    fatal_exit(1);
}

}  // namespace felmar

#include "Network/VrsEngine.h"

namespace felmar {

// Nothing publishes yet: the replies are released.
void VrsEngine::m_inputReplyQueue(std::list<VrsReplyPack*>& replies) {
    for (VrsReplyPack* r : replies) delete r;
    replies.clear();
}

}  // namespace felmar
