#pragma once
// What the VRS data tools share: the plug-in contract (configure by
// notification, status pages), the recent-message list of 1024 entries and
// log records that go both there and to the process log under the plug-in id.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "MyProj/wrapper/SuperValue.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Logger.h"
#include "utils/Queues.h"

namespace gnssv2 {

class VrsToolPlg : public plgbase::PlgBase,
                   public wrapper::IReloadConf,
                   public utils::IObjectNotify,
                   public prjhttpserv::IHttpStatus {
 public:
  VrsToolPlg() { msglst_->ConfigMaxSize(1024); }
  // notification 1 closes the plug-in, 2 configures it with a JSON value
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any&, int kind, const utils::Any& arg) override {
    if (kind == 1) return {utils::Any(), Close()};
    if (kind != 2) return {utils::Any(), utils::Error()};
    wrapper::SuperValue conf;
    if (auto e = plgbase::ConfFromNotify(arg, conf)) return {utils::Any(), e};
    return {utils::Any(), ReloadConf(conf)};
  }
  void LogInfoMessage(const std::string& text) {
    msglst_->LogMsg(text);
    utils::Log().InfoTypef(GetPlugID(), "%s", text);
  }
  void LogWarnMessage(const std::string& text) {
    msglst_->LogMsg(text);
    utils::Log().WarnTypef(GetPlugID(), "%s", text);
  }
  utils::SyncCycleList<>& Messages() { return *msglst_; }

 protected:
  std::unique_ptr<utils::SyncCycleList<>> msglst_ = utils::NewSyncCycleList<>();
};

// the values of a map in key order (the map's owner holds its lock)
template <class K, class V>
std::vector<V> MapValues(const std::map<K, V>& m) {
  std::vector<V> out;
  out.reserve(m.size());
  for (const auto& [k, v] : m) out.push_back(v);
  return out;
}

}  // namespace gnssv2
