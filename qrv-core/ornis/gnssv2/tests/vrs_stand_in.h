#pragma once
// Stand-ins for what stands behind the VRS caster in its tests and its load
// bench: a mount-point source whose sessions cover grid cells and send an
// epoch of bytes to their listeners at a fixed rate, and a client-event
// plug-in that records every event and answers as configured.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "MyProj/wrapper/SuperValue.h"
#include "plg/plgbase/PlgBase.h"
#include "plugs/gnss-plugs/VrsCasterMp.h"
#include "utils/DetachedThread.h"
#include "utils/Format.h"
#include "utils/ObjFactory.h"

namespace vrstest {

inline constexpr const char* kSourceType = "test.vrs.mp.src";
inline constexpr const char* kEventsType = "test.vrs.ntripclt.event";

// a good GGA sentence at this position, with its line end
inline std::string Gga(double lat, double lng) {
  gis::NMEA n;
  n.InitNMEA0183();
  n.SetLat(lat);
  n.SetLng(lng);
  return n.Encode() + "\r\n";
}

inline int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One grid cell of the source. Epochs are "E<steady ns, 20 digits>|<cell>|"
// padded with '.' to the epoch size and ended by '\n'.
class StandInSession : public utils::Object,
                       public gnssplugs::VrsMpSessionIntf,
                       public gnssplugs::VrsMpSessionIntfEx0,
                       public std::enable_shared_from_this<StandInSession> {
 public:
  StandInSession(std::string cell, double deg) : id(std::move(cell)), cellDeg(deg) {}
  const std::string id;
  const double cellDeg;
  // a reply still to go out: no epoch before it, as from an upstream caster
  std::atomic<bool> greeting{false};

  static std::string CellOf(double lng, double lat, double deg) {
    return utils::Sprintf("%.4f,%.4f", std::floor(lng / deg) * deg, std::floor(lat / deg) * deg);
  }
  void AddListener(const utils::Any& key, gnssplugs::VrsSessionListener cb) override {
    std::lock_guard lk(mu_);
    listeners_[key] = std::move(cb);
    idleSince_ = 0;
  }
  void RemoveListener(const utils::Any& key) override {
    std::lock_guard lk(mu_);
    listeners_.erase(key);
    if (listeners_.empty()) idleSince_ = SteadyNs();
  }
  bool InBoundary(const gis::NMEA& p) override { return CellOf(p.GetLng(), p.GetLat(), cellDeg) == id; }
  void OnNmea(const utils::Any&, const std::string& head, const gis::NMEA&) override {
    std::lock_guard lk(mu_);
    ++positions_;
    lastHead_ = head;
  }
  void ExtractInfo(int kind, wrapper::SuperValue& obj, const gis::NMEA*) override {
    obj.SetKeyValue(kind == 11 ? "grid" : "grid-id", id);
  }
  bool SearchVal(const std::string& v) override { return v == id; }

  // the count of listeners the bytes went to
  size_t Send(const std::string& bytes, const std::string& err = "") {
    std::vector<gnssplugs::VrsSessionListener> cbs;
    {
      std::lock_guard lk(mu_);
      for (auto& [k, cb] : listeners_) cbs.push_back(cb);
    }
    utils::AnyList args{utils::Any(utils::Bytes(bytes.begin(), bytes.end()))};
    if (!err.empty()) args.push_back(utils::Any(utils::NewError(err)));
    utils::Any self(std::static_pointer_cast<utils::Object>(shared_from_this()));
    for (auto& cb : cbs) cb(self, args);
    return cbs.size();
  }
  size_t Listeners() const {
    std::lock_guard lk(mu_);
    return listeners_.size();
  }
  int Positions() const {
    std::lock_guard lk(mu_);
    return positions_;
  }
  std::string LastHead() const {
    std::lock_guard lk(mu_);
    return lastHead_;
  }
  // steady ns since the last listener left (0 while it has listeners)
  int64_t IdleSince() const {
    std::lock_guard lk(mu_);
    return idleSince_;
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<utils::Any, gnssplugs::VrsSessionListener> listeners_;
  int positions_ = 0;
  std::string lastHead_;
  int64_t idleSince_ = 0;
};
using SessionPtr = std::shared_ptr<StandInSession>;

// Keys: "cell-deg" (0.1), "interval-ms" (1000), "epoch-bytes" (200),
// "give-none" (1: never a session), "greeting" (sent first to a session asked
// without a position, as an upstream caster's reply), "idle-ms" (a session
// without listeners this long is dropped, 5000), "ask-ms" (each session is
// handed out this much later, as by a source that asks upstream first, 0),
// "big-cell" and "big-bytes" (the sessions of that cell get epochs of that
// size instead: a fast stream to one client beside a slow one to others).
class StandInSource : public plgbase::PlgBase, public wrapper::IReloadConf, public gnssplugs::VrsMpIntf {
 public:
  ~StandInSource() override { Stop(); }
  utils::Error ReloadConf(wrapper::SuperValue conf) override {
    std::lock_guard lk(mu_);
    cellDeg_ = conf.AsFloat64("cell-deg", 0.1);
    intervalMs_ = conf.AsInt64("interval-ms", 1000);
    epochBytes_ = size_t(conf.AsInt64("epoch-bytes", 200));
    giveNone_ = conf.AsInt64("give-none", 0) == 1;
    greeting_ = conf.StringByName("greeting", "");
    idleMs_ = conf.AsInt64("idle-ms", 5000);
    askMs_ = conf.AsInt64("ask-ms", 0);
    bigCell_ = conf.StringByName("big-cell", "");
    bigBytes_ = size_t(conf.AsInt64("big-bytes", int64_t(epochBytes_)));
    if (!thread_.joinable()) {
      thread_ = std::thread([this] { Loop(); });
    }
    return utils::Error();
  }
  utils::Error Close() override {
    Stop();
    return plgbase::PlgBase::Close();
  }
  utils::Any GetMpSession(const std::string&, const std::string& head, const gis::NMEA* posi, uint8_t) override {
    std::unique_lock lk(mu_);
    ++asks_;
    lastHead_ = head;
    if (giveNone_) return {};
    std::string cell = posi ? StandInSession::CellOf(posi->GetLng(), posi->GetLat(), cellDeg_) : "login";
    auto& s = sessions_[cell];
    if (!s) s = std::make_shared<StandInSession>(cell, cellDeg_);
    SessionPtr keep = s;
    std::string greet = posi ? "" : greeting_;
    const int64_t askMs = askMs_;
    lk.unlock();
    if (askMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(askMs));
    if (!greet.empty()) {
      // the reply goes once the caster has registered its listener
      keep->greeting.store(true);
      utils::StartDetached([keep, greet] {
        for (int i = 0; i < 200 && keep->Listeners() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        keep->Send(greet);
        keep->greeting.store(false);
      });
    }
    return utils::Any(std::static_pointer_cast<utils::Object>(keep));
  }
  SessionPtr Find(const std::string& cell) const {
    std::lock_guard lk(mu_);
    auto it = sessions_.find(cell);
    return it == sessions_.end() ? nullptr : it->second;
  }
  size_t SessionCount() const {
    std::lock_guard lk(mu_);
    return sessions_.size();
  }
  int Asks() const {
    std::lock_guard lk(mu_);
    return asks_;
  }
  std::string LastHead() const {
    std::lock_guard lk(mu_);
    return lastHead_;
  }
  // epochs handed to listeners whose making time lies in [from, to] (steady ns)
  int64_t SentBetween(int64_t from, int64_t to) const {
    std::lock_guard lk(sentMu_);
    int64_t n = 0;
    for (auto [t, k] : sent_)
      if (t >= from && t <= to) n += int64_t(k);
    return n;
  }

 private:
  void Stop() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }
  void Loop() {
    std::unique_lock lk(mu_);
    while (!stop_) {
      cv_.wait_for(lk, std::chrono::milliseconds(intervalMs_), [&] { return stop_; });
      if (stop_) return;
      std::vector<SessionPtr> live;
      int64_t now = SteadyNs();
      for (auto it = sessions_.begin(); it != sessions_.end();) {
        int64_t idle = it->second->IdleSince();
        if (idle != 0 && now - idle > idleMs_ * 1000000) {
          it = sessions_.erase(it);
        } else {
          live.push_back(it->second);
          ++it;
        }
      }
      const size_t small = epochBytes_, big = bigBytes_;
      const std::string bigCell = bigCell_;
      lk.unlock();
      for (auto& s : live) {
        if (s->Listeners() == 0 || s->greeting.load()) continue;
        const size_t size = s->id == bigCell ? big : small;
        int64_t made = SteadyNs();
        std::string e = utils::Sprintf("E%020d|%s|", made, s->id);
        if (e.size() + 1 < size) e.append(size - 1 - e.size(), '.');
        e += '\n';
        size_t k = s->Send(e);
        std::lock_guard sl(sentMu_);
        sent_.emplace_back(made, k);
      }
      lk.lock();
    }
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  bool stop_ = false, giveNone_ = false;
  double cellDeg_ = 0.1;
  int64_t intervalMs_ = 1000, idleMs_ = 5000, askMs_ = 0;
  size_t epochBytes_ = 200, bigBytes_ = 200;
  std::string bigCell_;
  std::string greeting_, lastHead_;
  int asks_ = 0;
  std::map<std::string, SessionPtr> sessions_;
  mutable std::mutex sentMu_;
  std::vector<std::pair<int64_t, size_t>> sent_;
};

// Keys: "refuse" (accept answered with this error), "refuse-data" (data
// answered with this error), "resp" (object stored under "resp" on accept),
// "delay-ms" (the answer comes this much later, from another thread).
class StubEvents : public plgbase::PlgBase, public wrapper::IReloadConf, public gnssplugs::VrsNtripCltEventIntf {
 public:
  utils::Error ReloadConf(wrapper::SuperValue conf) override {
    std::lock_guard lk(mu_);
    refuse_ = conf.StringByName("refuse", "");
    refuseData_ = conf.StringByName("refuse-data", "");
    resp_ = conf.ValueByName("resp");
    delayMs_ = conf.AsInt64("delay-ms", 0);
    return utils::Error();
  }
  void NtripCltAccept(wrapper::SuperValue ev, gnssplugs::VrsEventDone done) override {
    std::string refuse;
    int64_t delay;
    {
      std::lock_guard lk(mu_);
      events_.push_back(ev.AsJSONBytesEx(false, false));
      refuse = refuse_;
      delay = delayMs_;
      if (refuse.empty() && resp_.IsObject()) ev.SetKeyValue("resp", resp_.Clone());
    }
    auto answer = [done, refuse] { done(refuse.empty() ? utils::Error() : utils::NewError(refuse)); };
    if (delay <= 0) {
      answer();
      return;
    }
    utils::StartDetached([answer, delay] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      answer();
    });
  }
  void NtripCltData(wrapper::SuperValue ev, gnssplugs::VrsEventDone done) override {
    std::string refuse;
    {
      std::lock_guard lk(mu_);
      events_.push_back(ev.AsJSONBytesEx(false, false));
      refuse = refuseData_;
    }
    done(refuse.empty() ? utils::Error() : utils::NewError(refuse));
  }
  void NtripCltDis(wrapper::SuperValue ev) override {
    std::lock_guard lk(mu_);
    events_.push_back(ev.AsJSONBytesEx(false, false));
  }
  // the events so far with this "action"
  std::vector<wrapper::SuperValue> Events(int action) const {
    std::lock_guard lk(mu_);
    std::vector<wrapper::SuperValue> out;
    for (const auto& t : events_) {
      auto v = wrapper::NewSVFromBuf(t);
      if (v.ok() && v.value->AsInt64("action", -1) == action) out.push_back(*v.value);
    }
    return out;
  }
  std::vector<std::string> Texts() const {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::string refuse_, refuseData_;
  wrapper::SuperValue resp_ = wrapper::SuperValue::None();
  int64_t delayMs_ = 0;
  std::vector<std::string> events_;
};

inline void RegisterStandIns() {
  (void)utils::RegisterCreate(kSourceType, plgbase::CreatePlugin<StandInSource>);
  (void)utils::RegisterCreate(kEventsType, plgbase::CreatePlugin<StubEvents>);
}

}  // namespace vrstest
