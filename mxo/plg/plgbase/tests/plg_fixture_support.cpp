/*
 * Gives the tests plug-ins and delivery targets that record what is done to them, with helpers to
 * make them and read the records. RegisterTestTypes ties type names to creators, and Apply sends
 * an item of such a type through the loader. The plug-ins write to one process-wide Journal, so a
 * test that compares whole step lists has to empty it first, while a target keeps its own
 * deliveries. Journal, targets and EventLog guard their records with a mutex and return separate
 * vectors, so a caller can read a result while more is being recorded.
 */
#include "plg_fixture.h"

#include <stdexcept>

#include "utils/ObjFactory.h"

namespace plgtest {

void Journal::Add(const std::string& s) {
  std::lock_guard lk(mu_);
  lines_.push_back(s);
}
std::vector<std::string> Journal::Take() {
  std::lock_guard lk(mu_);
  // Reading and emptying happen under one lock, so a step added by another thread lands in this
  // result or in the next one, but is not lost between them.
  return std::exchange(lines_, {});
}
std::vector<std::string> Journal::Snapshot() {
  std::lock_guard lk(mu_);
  return lines_;
}
Journal& Steps() {
  static Journal j;
  return j;
}

void RecPlug::SetPlugID(const std::string& id) {
  PlgBase::SetPlugID(id);
  Steps().Add("setid:" + id);
}
void RecPlug::OnCreate() {
  Steps().Add("oncreate:" + GetPlugID());
  // The id is the switch because OnCreate is given no configuration. The step is journaled before
  // the throw.
  if (GetPlugID().find("throwoncreate") != std::string::npos) throw std::runtime_error("oncreate broke");
}
Error RecPlug::ReloadConf(SuperValue conf) {
  // Counted and journaled before the outcome is chosen, so refused, unchanged and throwing calls
  // count too.
  ++confs;
  Steps().Add("conf:" + GetPlugID());
  if (conf.AsBool("throw", false)) throw std::runtime_error("conf broke");
  if (conf.AsBool("fail", false)) return utils::NewError("refused");
  if (conf.AsBool("unchanged", false)) return utils::UnChangedErr();
  return Error();
}
std::pair<Any, Error> RecPlug::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 1) {
    Steps().Add("release:" + GetPlugID());
    Close();
    return {};
  }
  SuperValue conf;
  // Any code but 1 is taken as a configuration. If the argument can't be read as one, that error
  // goes back and ReloadConf is not reached, so confs stays as it was.
  if (Error e = plgbase::ConfFromNotify(arg, conf)) return {Any(), e};
  return {Any(), ReloadConf(conf)};
}

Error ClosePlug::ReloadConf(SuperValue) {
  Steps().Add("conf:" + GetPlugID());
  return Error();
}
Error ClosePlug::Close() {
  Steps().Add("close:" + GetPlugID());
  return PlgBase::Close();
}

TargetBase::TargetBase() : center(utils::NewSubscribeCenter()) {
  // Messages published on the centre are recorded beside the direct calls, marked "center".
  // Subscribing in the constructor body means mu_ and got_ exist before the callback can use them.
  center->SubscribeAllChannel(Any("recorder"), [this](const Any& sender, const std::string& topic, const Any&,
                                                       const Any& data, const Any& tag, bool&) {
    Record("center", topic, sender, data, tag);
    return true;
  });
}
void TargetBase::Record(const std::string& via, const std::string& topic, const Any& sender, const Any& data,
                        const Any& tag) {
  std::lock_guard lk(mu_);
  got_.push_back({via, topic, sender.Obj(), sender.Text(), data, tag});
}
std::vector<Delivery> TargetBase::Got() {
  std::lock_guard lk(mu_);
  return got_;
}

Error FullTarget::DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) {
  Record("dispatch", topic, sender, data, tag);
  // The delivery is already recorded, so a test can see it even when failWith makes it fail.
  return failWith;
}
Error FullTarget::SendKVs(const std::string& topic, const AnyList& values) {
  // Only the first value is kept, and an empty list is recorded as an empty Any. This call brings
  // no sender or tag.
  Record("kvs", topic, Any(), values.empty() ? Any() : values[0], Any());
  return Error();
}
std::pair<Any, Error> FullTarget::GetValue(const std::string& key) {
  std::lock_guard lk(mapMu);
  auto it = map.find(key);
  // An unknown key is no error: it gives an empty Any.
  return {it == map.end() ? Any() : it->second, Error()};
}
std::pair<bool, Error> FullTarget::RemoveValue(const std::string& key) {
  std::lock_guard lk(mapMu);
  return {map.erase(key) > 0, Error()};
}
Error FullTarget::SetValue(const std::string& key, const Any& value) {
  std::lock_guard lk(mapMu);
  map[key] = value;
  return Error();
}
Error KvsSubTarget::SendKVs(const std::string& topic, const AnyList& values) {
  Record("kvs", topic, Any(), values.empty() ? Any() : values[0], Any());
  return Error();
}
Error KvsTarget::SendKVs(const std::string& topic, const AnyList& values) {
  Record("kvs", topic, Any(), values.empty() ? Any() : values[0], Any());
  return Error();
}

namespace {
// Makes a creator that takes its first argument as the id if that is text, and otherwise leaves
// the id unset.
template <class T> utils::t_createfun maker() {
  return [](const AnyList& args) -> std::pair<Any, Error> {
    auto p = std::make_shared<T>();
    if (!args.empty() && args[0].IsText()) p->SetPlugID(*args[0].Get<std::string>());
    return {Any(p), Error()};
  };
}
}  // namespace

void RegisterTestTypes() {
  // Initialising a local static runs the lambda once, even with concurrent callers, so fixtures
  // and Apply can call this freely.
  static const bool once = [] {
    utils::RegisterCreate("t.rec", [](const AnyList& args) -> std::pair<Any, Error> {
      auto p = std::make_shared<RecPlug>();
      // The id comes from the arguments because the new object has none yet. The creator doesn't
      // set it, so "setid" follows as a separate step.
      Steps().Add("create:" + (args.empty() ? std::string() : args[0].Text()));
      return {Any(p), Error()};
    });
    utils::RegisterCreate("t.close", maker<ClosePlug>());
    utils::RegisterCreate("t.throwcreate", [](const AnyList&) -> std::pair<Any, Error> {
      throw std::runtime_error("create broke");
    });
    utils::RegisterCreate("t.full", maker<FullTarget>());
    utils::RegisterCreate("t.kvsub", maker<KvsSubTarget>());
    utils::RegisterCreate("t.sub", maker<SubTarget>());
    utils::RegisterCreate("t.kvs", maker<KvsTarget>());
    utils::RegisterCreate("t.bare", maker<BareTarget>());
    utils::RegisterCreate("t.center", [](const AnyList&) -> std::pair<Any, Error> {
      return {Any(utils::NewSubscribeCenter()), Error()};
    });
    return true;
  }();
  (void)once;
}

Any Apply(const std::string& id, const std::string& type) {
  RegisterTestTypes();
  SuperValue item;
  item.SetKeyValue("id", id);
  item.SetKeyValue("type", type);
  item.ForceByName("conf");
  // Code and error are dropped here, so a failure shows only in the object returned.
  return plgbase::PlgCheckReloadFromJSON(item).obj;
}

EventLog::EventLog(const std::string& topic) : topic_(topic), subId_(Any(std::make_shared<utils::Object>())) {
  plgbase::PlgEventCenter()->SubscribeChannel(
      topic_, subId_, [this](const Any& sender, const std::string&, const Any&, const Any& data, const Any&, bool&) {
        std::lock_guard lk(mu_);
        ids_.push_back(data.Text());
        // Text and sender are added under one lock, so equal indexes in Ids and Senders belong to
        // the same event. The stored Any keeps the sender alive as long as the log.
        senders_.push_back(sender);
        return true;
      });
}
// The callback holds this, so the subscription has to end with the log.
EventLog::~EventLog() { plgbase::PlgEventCenter()->UnsubscribeChannel(topic_, subId_); }
std::vector<std::string> EventLog::Ids() {
  std::lock_guard lk(mu_);
  return ids_;
}
std::vector<Any> EventLog::Senders() {
  std::lock_guard lk(mu_);
  return senders_;
}

std::string Text(const utils::Bytes& b) { return std::string(b.begin(), b.end()); }

SuperValue Parse(const std::string& json) {
  auto r = wrapper::NewSVFromBuf(json);
  // Text that can't be parsed becomes None and not a test failure.
  return r.ok() ? *r.value : SuperValue::None();
}

}  // namespace plgtest
