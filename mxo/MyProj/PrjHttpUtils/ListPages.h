#pragma once
// What most plug-in pages end with: a list shown as JSON ("json"=1) or as a
// table, and a record that goes both to the plug-in's recent messages and to
// the process log.
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "utils/Logger.h"
#include "utils/Queues.h"

namespace prjhttp {

inline void ReplyJsonOrTable(prjhttpserv::PlgHttpRec& rec, const std::string& title, const wrapper::SuperValue& arr) {
  std::string text = arr.AsJSONBytesEx(false, false);
  if (rec.QryAsInt("json", 0) == 1)
    ResponseAsJSONBuf(rec.RespW, text);
  else
    JSON2Table(rec.RespW, title, text);
}

// one record the same way: JSON with "json"=1, else a key/value table
inline void ReplyRecordJsonOrTable(prjhttpserv::PlgHttpRec& rec, const std::string& title,
                                   const wrapper::SuperValue& v) {
  if (rec.QryAsInt("json", 0) == 1)
    ResponseJSON2(rec.RespW, v);
  else
    JSON2TableRec(rec.RespW, title, v.AsJSONBytesEx(false, false));
}

inline void LogToListAndProcess(utils::SyncCycleList<std::vector<std::string>>& l, const std::string& id, bool warn,
                                const std::string& text) {
  l.LogMsg(text);
  if (warn)
    utils::Log().WarnTypef(id, "%s", text);
  else
    utils::Log().InfoTypef(id, "%s", text);
}

// The page of a plug-in with a status text and a warning list: type 99 the
// text, type 1 the list, anything else the index of the two.
template <class List>
void ReplyStatusOrWarnings(prjhttpserv::PlgHttpRec& rec, const std::string& status, List& warnings) {
  const int type = rec.QryAsInt("type", 0);
  if (type == 99) {
    rec.ResponseText(status);
  } else if (type == 1) {
    rec.ResponseSyncListNEx(warnings);
  } else {
    ResponseBodyHtml(rec.RespW,
                     "<div><a href=\"status?type=99\">status</a></div>"
                     "<div><a href=\"status?type=1&searchval&n=\">warnlst</a></div>");
  }
}

}  // namespace prjhttp
