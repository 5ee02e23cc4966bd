#include "plg/plgnet/PlgCacheHttpClt.h"

#include <chrono>

#include "MyProj/PrjHttpClt/PrjHttpClt.h"
#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "plg/plgbase/PlgIntf.h"
#include "plg/plgbase/PlgStartup.h"
#include "plg/plgnet/PlgNetTexts.h"
#include "utils/FactoryVars.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/Panic.h"
#include "whttp/HttpClient.h"

namespace plgnet {

PlgCacheHttpClt::~PlgCacheHttpClt() { stop(); }

void PlgCacheHttpClt::stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id()) worker_.detach();
    else worker_.join();
  }
}

Error PlgCacheHttpClt::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) conf = SuperValue();
  if (conf.Exists("input-ex")) {
    std::weak_ptr<PlgCacheHttpClt> wp = std::dynamic_pointer_cast<PlgCacheHttpClt>(shared_from_this());
    (void)ReloadInputConf(conf.ValueByName("input-ex"),
                          [wp](const Any&, const std::string& topic, const Any&, const Any& data, const Any&, bool&) {
                            if (auto p = wp.lock()) (void)p->SendKVs(topic, AnyList{data});
                            return true;
                          });
  }
  {
    std::lock_guard lk(mu_);
    if (conf.Exists("url")) {
      std::string u = utils::ReplacePlaceholder(conf.StringByName("url", ""), "$$", "$$");
      url_ = plgbase::ReplacePlaceholderForFileName(u);
    }
    maxcache_ = conf.AsInt64("maxcache", 1024);
    int64_t idle = conf.AsInt64("idle_sleep_interval_secs", 1);
    idleMs_ = idle <= 0 ? 100 : idle * 1000;
  }
  if (conf.Exists("output")) (void)ReloadOutputConf(conf.ValueByName("output"));
  uint32_t zero = 0;
  if (startflag_.compare_exchange_strong(zero, 1)) {
    std::lock_guard lk(mu_);
    worker_ = std::thread([this] { utils::PanicHandler([&] { work(); }); });
  }
  return Error();
}

std::pair<Any, Error> PlgCacheHttpClt::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) {
    SuperValue conf;
    if (auto e = plgbase::ConfFromNotify(arg, conf)) return {Any(), e};
    return {Any(), ReloadConf(conf)};
  }
  if (code == 1) {
    PlgBase::Close();
    stop();
  }
  return {Any(), Error()};
}

Error PlgCacheHttpClt::SendKVs(const std::string& topic, const AnyList& values) {
  if (IsRelease()) return Error();
  if (startflag_.load() == 0) return utils::NewError(msgs::kNotInitialised);
  Any rec;
  if (values.size() == 1 && plgbase::SVFromAny(values[0])) {
    rec = values[0];
  } else {
    if (values.size() % 2 != 0) return utils::NewError(msgs::kOddPairs);
    SuperValue o;
    o.SetKeyValue("topic", topic);
    for (size_t i = 0; i + 1 < values.size(); i += 2) o.SetKeyValue(utils::GetStrValue(values[i], ""), values[i + 1]);
    rec = plgbase::AnyFromSV(o);
  }
  {
    std::lock_guard lk(mu_);
    if (stopping_ || static_cast<int64_t>(raw_.size()) >= maxcache_) {
      pushfail_.fetch_add(1);
      return Error();
    }
    raw_.push_back(std::move(rec));
  }
  cv_.notify_all();
  return Error();
}

void PlgCacheHttpClt::work() {
  for (;;) {
    SuperValue pkg;
    int taken = 0;
    {
      std::unique_lock lk(mu_);
      // records that arrive during the idle pause wait for its end, so a
      // burst goes out in full packages
      if (raw_.empty()) cv_.wait_for(lk, std::chrono::milliseconds(idleMs_), [&] { return stopping_; });
      if (stopping_) return;
      SuperValue list = pkg.ForceArrayByPath("list");
      while (taken < kPackageRecords && !raw_.empty()) {
        Any a = std::move(raw_.front());
        raw_.pop_front();
        if (a.IsNone()) {
          utils::Log().WarnTypef(GetPlugID(), "%s", msgs::kEmptyData);
          continue;
        }
        auto sv = plgbase::SVFromAny(a);
        if (!sv) {
          utils::Log().WarnTypef(GetPlugID(), "%s", msgs::kBadDataType);
          continue;
        }
        list.ArrayAppendValue(*sv);
        ++taken;
      }
      if (taken > 0) {
        if (static_cast<int>(packages_.size()) >= kMaxPackages) packages_.pop_front();
        packages_.push_back(pkg);
      }
    }
    // posting pass: strictly in order, a failure keeps the head for later
    for (;;) {
      SuperValue head;
      {
        std::lock_guard lk(mu_);
        if (stopping_ || packages_.empty()) break;
        head = packages_.front();
      }
      head.SetKeyValue("t", utils::Time::Now().UnixSec());
      if (!postOne(head)) {
        // wait for the idle pause unless records arrive
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, std::chrono::milliseconds(idleMs_), [&] { return stopping_ || !raw_.empty(); });
        break;
      }
      std::lock_guard lk(mu_);
      if (!packages_.empty() && packages_.front().SameNode(head)) packages_.pop_front();
    }
  }
}

bool PlgCacheHttpClt::postOne(SuperValue& pkg) {
  const std::string body = pkg.AsJSONBytesEx(false, true);
  std::string url;
  {
    std::lock_guard lk(mu_);
    lastPostData_ = body;
    lastPostT_ = utils::Time::Now();
    url = plgbase::ReplacePlaceholderForFileName(url_);
  }
  auto out = OutputEx();
  if (out) {
    Any target = out->CheckGetPlug();
    if (!target.IsNone() && plgbase::PlugIsReleased(target) != 1) {
      {
        std::lock_guard lk(mu_);
        lastPostUrl_ = out->StatusString();
      }
      out->DispatchData("", Any(out), plgbase::AnyFromSV(pkg), Any());
      return true;
    }
  }
  {
    std::lock_guard lk(mu_);
    lastPostUrl_ = url;
  }
  if (url.empty()) return true;
  whttp::ClientRequest rq;
  rq.Method = "POST";
  rq.Url = url;
  rq.Body = body;
  rq.Hdr.Set("Content-Type", "application/json");
  whttp::ClientReply rp;
  const auto t0 = std::chrono::steady_clock::now();
  utils::Error err = whttp::ClientDo(whttp::ClientKind::Default, rq, rp);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::lock_guard lk(mu_);
  lastPostInfo_ = utils::Sprintf(msgs::kPostConsume, utils::DateTimeStringForShortShow(utils::Time::Now()), secs);
  if (err) {
    lastPostResp_ = utils::Sprintf(msgs::kPostErr, utils::NowString(), err.Msg());
    return false;
  }
  if (rp.Status == 404 || rp.Status == 503) {
    std::string head;
    prjhttp::GetRequestHeader(rp.Hdr, ":", "\r\n", head);
    lastPostResp_ = utils::Sprintf(msgs::kPostStatusErr, utils::NowString(), rp.Status, head);
    return false;
  }
  lastPostResp_ = rp.Body;
  auto parsed = wrapper::NewSVFromBuf(rp.Body);
  if (parsed.ok() && parsed.value->IsObject() && prjhttpclt::ReplyCode(*parsed.value) == -1)
    utils::Log().WarnTypef(GetPlugID(), msgs::kPostRespErr, body);
  return true;
}

size_t PlgCacheHttpClt::PackagesWaiting() {
  std::lock_guard lk(mu_);
  return packages_.size();
}

size_t PlgCacheHttpClt::RecordsWaiting() {
  std::lock_guard lk(mu_);
  return raw_.size();
}

std::string PlgCacheHttpClt::StatusText() {
  std::string s;
  auto out = OutputEx();
  if (out) s += "output:" + out->StatusString();
  std::lock_guard lk(mu_);
  s += utils::Sprintf("cache(raw in):%d, pushfail:%d", static_cast<int64_t>(raw_.size()),
                      static_cast<int64_t>(pushfail_.load())) + "\r\n";
  s += utils::Sprintf("cache(pacakge):%d, max:%d", static_cast<int64_t>(packages_.size()),
                      static_cast<int64_t>(kMaxPackages)) + "\r\n";
  s += lastPostInfo_ + "\r\n";
  s += utils::Sprintf("time:%s, url:%s", lastPostT_.IsZero() ? std::string() : utils::DateTimeString2(lastPostT_),
                      lastPostUrl_) + "\r\n" + std::string(32, '=') + "\r\n";
  s += "post\r\n" + lastPostData_ + "\r\n\r\n\r\n";
  s += "response(响应如果出现异常, 则会中断, 而且会进行重试)\r\n" + lastPostResp_;
  return s;
}

prjhttpserv::HttpResult PlgCacheHttpClt::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  rec.RespW->Write(StatusText());
  return {};
}

std::pair<Any, Error> CreatePlgCacheHttpCltFunc(const AnyList& args) {
  return plgbase::CreatePlugin<PlgCacheHttpClt>(args);
}

}  // namespace plgnet
