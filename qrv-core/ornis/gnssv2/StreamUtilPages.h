#pragma once
// The pages the small stream plug-ins share: their recent-message list and
// the index that links it beside "status".
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "utils/Queues.h"

namespace gnssv2 {

// Type msgType gives the message list (3 or 98 name it differently in the
// index), any other type the index page.
void ResponseMsgListOrIndex(prjhttpserv::PlgHttpRec& rec, int msgType,
                            utils::SyncCycleList<std::vector<std::string>>* lst);

}  // namespace gnssv2
