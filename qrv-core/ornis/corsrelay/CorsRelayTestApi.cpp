#include "ornis/corsrelay/CorsRelayTestApi.h"

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "httpserv/HttpServeMux.h"
#include "utils/TimeUtils.h"

namespace qrvcomm {

std::string CorsRelayTestApi::AccountLine() const {
  std::lock_guard lk(line_->mu);
  return line_->text;
}

utils::Error CorsRelayTestApi::ReloadConf(wrapper::SuperValue conf) {
  if (!conf.HasNode()) return {};
  {
    std::lock_guard lk(line_->mu);
    line_->text = conf.StringByName(kCorsRelayTestApiAccountKey, kCorsRelayTestApiDefaultLine);
  }
  auto mux = httpserv::DefaultHttpHandleMap();
  if (!mux) return utils::NewError(prjhttpserv::kNoDefaultMuxApi);
  // the first handler on the path stays (a reload, a second instance)
  std::shared_ptr<const Line> line = line_;
  (void)mux->RegisterHandleFunc(kCorsRelayTestApiPath, [line](whttp::ResponseWriter& w, whttp::Request&) {
    std::string text;
    {
      std::lock_guard lk(line->mu);
      text = line->text;
    }
    w.WriteHeader(200);
    w.Write(text);
  });
  return {};
}

utils::Error CorsRelayTestApi::Close() { return plgbase::PlgBase::Close(); }

prjhttpserv::HttpResult CorsRelayTestApi::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      auto v = wrapper::NewSVObject();
      v.SetKeyValue("now", utils::NowString());
      prjhttp::ReplyRecordJsonOrTable(rec, GetPlugID(), v);
      break;
    }
    case 1:
    case 98:
      break;
    default:
      prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "status"},
                                             {"status?type=98&n=100&searchval=", "msglist"},
                                             {"status?type=1&searchval=", "sessionlist"},
                                             {"status?type=2&searchval=", "gridlist"}});
  }
  return {};
}

std::pair<utils::Any, utils::Error> CreateCorsRelayTestApiFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<CorsRelayTestApi>(args);
}

}  // namespace qrvcomm
