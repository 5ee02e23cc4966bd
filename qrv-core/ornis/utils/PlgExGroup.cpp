#include "ornis/utils/PlgExGroup.h"

#include <algorithm>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "ornis/utils/UtilsItems.h"
#include "ornis/utils/UtilsTexts.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/Format.h"

namespace utilsplg {

std::string PlgExGroupItem::Topic(const std::string& t) const {
  std::lock_guard lk(mu_);
  return topic_prefix_ + t + topic_suffix_;
}

Error PlgExGroupItem::DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) {
  std::shared_ptr<plgbase::InnerPlug> p;
  {
    std::lock_guard lk(mu_);
    p = innerPlg_;
  }
  if (p) (void)p->DispatchData(Topic(topic), sender, data, tag);
  return Error();
}

std::pair<std::string, Error> PlgExGroupItem::SubscribeChannelEx(const std::string& topic, const Any& subId,
                                                                 plgbase::SubscribeCallback cb) {
  std::shared_ptr<plgbase::InnerPlug> p;
  {
    std::lock_guard lk(mu_);
    p = innerPlg_;
  }
  if (!p) return {Topic(topic), utils::NewError(String() + " has no target")};
  return p->SubscribeEx(Topic(topic), subId, std::move(cb));
}

bool PlgExGroupItem::UnsubscribeChannel(const std::string& topic, const Any& subId) {
  std::shared_ptr<plgbase::InnerPlug> p;
  {
    std::lock_guard lk(mu_);
    p = innerPlg_;
  }
  if (p) p->UnSubscribeEx(Topic(topic), subId);
  return true;
}

void PlgExGroupItem::Invalid() {
  const int32_t n = invalidcnt.fetch_add(1) + 1;
  const utils::Time now = utils::Time::Now();
  std::lock_guard lk(mu_);
  if (lastinvalidSet_ && now.Sub(lastinvalid_) < utils::kSecond * 60) {
    if (n > 4) valid.store(0);
  } else {
    lastinvalid_ = now;
    lastinvalidSet_ = true;
  }
}

Error PlgExGroup::ReloadConf(SuperValue conf) {
  std::lock_guard lk(mu_);
  if (!warninglst_) {
    warninglst_ = NewMsgList(4096);
  }
  SuperValue list = conf.ValueByName("list");
  if (!list.IsArray()) return Error();
  for (auto& [k, m] : lst_) m->loadflag.store(-1);
  list.Range([&](const std::string&, const SuperValue& e) {
    const std::string id = e.StringByName("id", "");
    auto& m = lst_[id];
    if (!m) m = std::make_shared<PlgExGroupItem>(id);
    {
      std::lock_guard ilk(m->mu_);
      if (!m->innerPlg_) m->innerPlg_ = plgbase::NewInnerPlug2(Any(shared_from_this()));
      if (e.Exists("plgid")) m->innerPlg_->ConfigInnerPlugId(e.StringByName("plgid", ""));
      if (e.Exists("topic-prefix")) m->topic_prefix_ = e.StringByName("topic-prefix", "");
      if (e.Exists("topic-suffix")) m->topic_suffix_ = e.StringByName("topic-suffix", "");
    }
    if (e.Exists("valid")) m->valid.store(static_cast<int8_t>(e.AsInt64("valid", 1)));
    m->loadflag.store(0);
    return true;
  });
  for (auto it = lst_.begin(); it != lst_.end();) {
    if (it->second->loadflag.load() == -1) it = lst_.erase(it);
    else ++it;
  }
  return Error();
}

std::pair<Any, Error> PlgExGroup::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) return plgcore::NotifyReload(*this, arg);
  if (code == 1) Release();
  return {Any(), Error()};
}

std::shared_ptr<PlgExGroupItem> PlgExGroup::Member(const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = lst_.find(id);
  return it == lst_.end() ? nullptr : it->second;
}

int PlgExGroup::WarningCount() const {
  std::lock_guard lk(mu_);
  return warninglst_ ? warninglst_->Count() : 0;
}

Any PlgExGroup::PickOne(const AnyList&) {
  std::shared_ptr<PlgExGroupItem> best;
  std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> warn;
  {
    std::lock_guard lk(mu_);
    warn = warninglst_;
    for (const auto& [k, m] : lst_) {
      if (!m->GetValid()) continue;
      if (!best || m->cnt.load() < best->cnt.load()) best = m;
    }
  }
  if (!best) {
    if (warn) warn->Push({utils::Sprintf(msgs::kPickFail, utils::NowString())});
    return Any();
  }
  best->cnt.fetch_add(1);
  return Any(best);
}

void PlgExGroup::GradeOne(const Any& item, int grade, const AnyList&) {
  if (auto* m = item.Probe<PlgExGroupItem>(); m && grade > 0) m->valid.store(1);
}

void PlgExGroup::ReleaseOne(const Any& item, const AnyList&) {
  if (auto* m = item.Probe<PlgExGroupItem>()) m->cnt.fetch_sub(1);
}

prjhttpserv::HttpResult PlgExGroup::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  if (type == 99) {
    SuperValue o = wrapper::NewSVObject();
    o.SetKeyValue("now", utils::NowString());
    prjhttp::JSON2TableRec(rec.RespW, "", o.AsJSONBytesEx(false, false));
  } else if (type == 1) {
    const std::string id = rec.QryAsString("id", "");
    const int enable = rec.QryAsInt("enable", -1);
    if (id.empty()) {
      rec.ResponseText("id is empty!");
      return {};
    }
    auto m = Member(id);
    if (!m) {
      rec.ResponseText(utils::Sprintf("[%s] is null", id));
      return {};
    }
    if (enable >= 0) m->valid.store(enable == 1 ? 1 : 0);
    rec.ResponseText(utils::Sprintf("[%s] valid:%d", id, static_cast<int>(m->valid.load())));
  } else if (type == 2) {
    SuperValue rows = wrapper::NewSVArray();
    std::lock_guard lk(mu_);
    for (const auto& [k, m] : lst_) {  // the map is ordered by id
      SuperValue r = rows.AppendObject();
      r.SetKeyValue("id", k);
      r.SetKeyValue("valid", m->GetValid());
      r.SetKeyValue("seed", m->cnt.load());
      r.SetKeyValue("cnt", m->cnt.load());
    }
    prjhttp::JSON2Table(rec.RespW, "", rows.AsJSONBytesEx(false, false));
  } else {
    ResponseLinks(rec.RespW, {{"status?type=99", "status"}, {"status?type=2&searchval=", "exgroup-list"}, {"status?type=1&id=&enable=", "config-enable"}});
  }
  return {};
}

prjhttpserv::HttpResult PlgExGroup::OnHttpDo(prjhttpserv::PlgHttpRec& rec) {
  const int action = rec.QryAsInt("action", 0);
  if (action == 1) {
    const std::string id = rec.QryAsString("id", "");
    auto m = Member(id);
    SuperValue o = wrapper::NewSVObject();
    if (!m) {
      o.SetKeyValue("code", -1);
      o.SetKeyValue("msg", utils::Sprintf("[%s]is not found!", id));
    } else {
      m->valid.store(1);
      o.SetKeyValue("code", 0);
      o.SetKeyValue("id", id);
      o.SetKeyValue("valid", m->loadflag.load() != -1);
      o.SetKeyValue("cnt", m->cnt.load());
    }
    prjhttp::ResponseAsJSONBuf(rec.RespW, o.AsJSONBytesEx(false, false));
  } else if (action == 2) {
    int n = 0;
    {
      std::lock_guard lk(mu_);
      for (const auto& [k, m] : lst_)
        if (m->valid.load() != 1) {
          m->valid.store(1);
          ++n;
        }
    }
    SuperValue o = wrapper::NewSVObject();
    o.SetKeyValue("code", 0);
    o.SetKeyValue("upcnt", n);
    prjhttp::ResponseAsJSONBuf(rec.RespW, o.AsJSONBytesEx(false, false));
  } else {
    ResponseLinks(rec.RespW, {{"do?action=1&id=", "reset valid"}, {"do?action=2", "reset all valid"}});
  }
  return {};
}

}  // namespace utilsplg
