/*
 * Answers a status request with either the caller's message list or an index of links, chosen by
 * the "type" query value.
 */
#include "ornis/gnssv2/StreamUtilPages.h"

#include "MyProj/PrjHttpUtils/HttpRec.h"

namespace gnssv2 {

void ResponseMsgListOrIndex(prjhttpserv::PlgHttpRec& rec, int msgType,
                            utils::SyncCycleList<std::vector<std::string>>* lst) {
  if (rec.QryAsInt("type", 0) == msgType) {
    // With a null list nothing is written here, and the index is not shown instead.
    if (lst) rec.ResponseSyncListNEx(*lst);
    return;
  }
  if (msgType == 3)
    prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "status"}, {"status?type=3&searchval=&n=100", "msgLst"}});
  else
    prjhttp::ResponseLinkIndex(rec.RespW,
                               {{"status?type=99", "status"}, {"status?type=98&n=100&searchval=", "msglist"}});
}

}  // namespace gnssv2
