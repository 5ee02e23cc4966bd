#pragma once
// Runs shell command lines: the configured one on every configuration (at once
// or after a delay), with its steps reported, and named ones on request.
#include <memory>
#include <mutex>
#include <string>

#include "plg/plgcore/PlgCore.h"

namespace plgcore {

class ProjShellRunner : public plgbase::PlgBase, public wrapper::IReloadConf, public utils::IObjectNotify,
                        public prjhttpserv::IHttpDo {
 public:
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  HttpResult OnHttpDo(PlgHttpRec& rec) override;

 private:
  std::mutex mu_;
  SuperValue cmdCache_ = SuperValue::None();
  std::shared_ptr<plgbase::InnerEx> status_o_;
};

}  // namespace plgcore
