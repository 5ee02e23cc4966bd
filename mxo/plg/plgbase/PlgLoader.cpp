#include "plg/plgbase/PlgLoader.h"

#include <cctype>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "plg/plgbase/PlgFileLoader.h"
#include "plg/plgbase/PlgIntf.h"
#include "plg/plgbase/PlgTexts.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/Panic.h"

namespace plgbase {
namespace {

std::atomic<bool> gDebugFlag{false};

// Guards the holders' obj and objtype: the life cycle writes them while
// endpoints on other tasks look targets up.
std::mutex& fieldsMu() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// Applications for one id run one at a time; a plug-in's configuration may
// apply further items, for its own id too, on the same task. An id's lock
// lives while someone holds or waits for it, so ids that come and go leave
// nothing behind.
class ApplyLock {
 public:
  explicit ApplyLock(const std::string& id) : id_(id) {
    {
      std::lock_guard lk(tableMu());
      auto& slot = table()[id_];
      if (!slot) slot = std::make_unique<Entry>();
      ++slot->users;
      e_ = slot.get();
    }
    e_->mu.lock();
  }
  ~ApplyLock() {
    e_->mu.unlock();
    std::lock_guard lk(tableMu());
    if (--e_->users == 0) table().erase(id_);
  }
  ApplyLock(const ApplyLock&) = delete;
  ApplyLock& operator=(const ApplyLock&) = delete;

 private:
  struct Entry {
    std::recursive_mutex mu;
    int users = 0;
  };
  static std::mutex& tableMu() {
    static auto* m = new std::mutex;
    return *m;
  }
  static std::unordered_map<std::string, std::unique_ptr<Entry>>& table() {
    static auto* t = new std::unordered_map<std::string, std::unique_ptr<Entry>>;
    return *t;
  }
  std::string id_;
  Entry* e_ = nullptr;
};

std::shared_ptr<utils::ObjPojo> holderOf(const std::string& id) {
  return utils::CheckGetObjPojoByGroup(PlugsGroup(), id);
}

// An id without a plug-in (never made, or removed) keeps no holder, so ids
// that come and go leave nothing behind. Runs under the id's lock; lookups
// find no holder and answer as for an empty one.
void forgetIfEmpty(const std::string& id) {
  auto holder = utils::FindObjPojoByGroup(PlugsGroup(), id);
  if (!holder) return;
  {
    std::lock_guard lk(fieldsMu());
    if (!holder->obj.IsNone()) return;
  }
  PlugsGroup().Remove(Any(id));
}

// Hands the configuration to the object; UnChangedErr counts as success.
Error innerReloadConf(const Any& obj, const SuperValue& conf) {
  if (obj.IsNone()) return Error();
  Error err;
  if (auto* r = obj.Probe<wrapper::IReloadConf>()) {
    err = r->ReloadConf(conf);
  } else if (auto* s = obj.Probe<utils::IConfigSet>()) {
    err = s->SetConfig(conf.HasNode() ? AnyFromSV(conf) : Any());
  } else if (auto* n = obj.Probe<utils::IObjectNotify>()) {
    err = n->OnObjectNotify(Any(), 2, conf.HasNode() ? AnyFromSV(conf) : Any()).second;
  }
  if (utils::IsUnChangedErr(err)) return Error();
  return err;
}

// A refusal says which item it refuses (the change list keeps the plug-in's
// own text beside the id).
Error refusalOf(const PlugConfRec& rec, const Error& err) {
  return utils::Errorf(msgs::kItemRefused, rec.id, rec.plugtype, err.Msg());
}

// Takes back an object this application made when its first settings are
// refused: what it opened on creation (pages, timers) is released with it,
// and the holder is left empty for forgetIfEmpty.
void dropRefused(utils::ObjPojo& holder, const Any& obj, const std::string& id) {
  {
    std::lock_guard lk(fieldsMu());
    holder.obj = Any();
    holder.objtype.clear();
  }
  ReleasePlugObject(obj, Any(holder.shared_from_this()));
  PlgEventCenter()->DispatchData(kTopicRelease, obj, Any(id), Any());
}

ApplyResult innerPlgCheckReloadConf(PlugConfRec& rec, const SuperValue& conf) {
  auto holder = holderOf(rec.id);
  Any cur;
  std::string curType;
  {
    std::lock_guard lk(fieldsMu());
    cur = holder->obj;
    curType = holder->objtype;
  }
  // an object this application makes goes again unless its first settings
  // are taken: a refused (or failed) item is made nowhere, no status page, no
  // route, no listener, and removing it is removing a missing id
  bool made = false, taken = false;
  struct DropUnlessTaken {
    const bool& made;
    const bool& taken;
    std::function<void()> drop;
    ~DropUnlessTaken() {
      if (made && !taken) utils::PanicHandler(drop);
    }
  } guard{made, taken, [&] { dropRefused(*holder, cur, rec.id); }};
  if (cur.IsNone() || curType != rec.plugtype) {
    Any old;
    {
      std::lock_guard lk(fieldsMu());
      holder->objtype = rec.plugtype;
      old = holder->obj;
      holder->obj = Any();
    }
    if (!old.IsNone()) {
      ReleasePlugObject(old, Any(holder));
      PlgEventCenter()->DispatchData(kTopicRelease, old, Any(rec.id), Any());
    }
    cur = Any();
    if (!rec.plugtype.empty() && rec.plugtype != "NONE") {
      auto [obj, err] = utils::CreateInstance(rec.plugtype, utils::AnyList{Any(rec.id)});
      if (err) {
        rec.err = err;
        // an unknown type: refused, never a failure with code 0
        return {Any(), kCodeRefused, refusalOf(rec, err)};
      }
      cur = obj;
      made = true;
      {
        std::lock_guard lk(fieldsMu());
        holder->obj = cur;
      }
      if (auto* s = cur.Probe<IPlugin_SetID>()) s->SetPlugID(rec.id);
      if (auto* c = cur.Probe<utils::IOnCreate>()) c->OnCreate();
    }
  }
  Error err = innerReloadConf(cur, conf);
  rec.err = err;
  if (err) return {Any(), kCodeRefused, refusalOf(rec, err)};
  taken = true;
  PlgEventCenter()->DispatchData(kTopicChanged, cur, Any(rec.id), Any());
  return {cur, kCodeOK, Error()};
}

bool failed(const ApplyResult& r) { return static_cast<bool>(r.err); }

thread_local int tListDepth = 0;
thread_local std::vector<std::function<void()>> tAfterList;

// Marks a list being applied; the outermost one runs the deferred work.
struct ListScope {
  ListScope() { ++tListDepth; }
  ~ListScope() {
    if (--tListDepth != 0) return;
    while (!tAfterList.empty()) {
      auto fns = std::move(tAfterList);
      tAfterList.clear();
      for (auto& fn : fns) utils::PanicHandler([&] { fn(); });
    }
  }
  ListScope(const ListScope&) = delete;
  ListScope& operator=(const ListScope&) = delete;
};

void logListFailure(const ApplyResult& r, const SuperValue& item) {
  utils::Log().DebugTypef("plugs", msgs::kListItemFailed, r.err.Msg(), PlgItemText(item));
}

}  // namespace

utils::GSyncMap<Any, Any, Any>& GlobalSyncMap() {
  static auto* m = new utils::GSyncMap<Any, Any, Any>;
  return *m;
}

SyncMapGroup& PlugsGroup() {
  static std::shared_ptr<SyncMapGroup> g = GlobalSyncMap().CheckGetGroup(Any("plugs"));
  return *g;
}

std::shared_ptr<utils::SubscribeCenter> PlgEventCenter() {
  static std::shared_ptr<utils::SubscribeCenter> c = [] {
    auto x = utils::NewSubscribeCenter();
    x->ConfigDispMode(1);
    return x;
  }();
  return c;
}

utils::SyncCycleList<std::string>& PlgWarningList() {
  static auto* l = [] {
    auto* x = new utils::SyncCycleList<std::string>;
    x->ConfigMaxSize(1024);
    return x;
  }();
  return *l;
}

utils::SyncCycleList<PlugConfRec>& PlgChangeList() {
  static auto* l = [] {
    auto* x = new utils::SyncCycleList<PlugConfRec>;
    x->ConfigMaxSize(1024);
    return x;
  }();
  return *l;
}

bool PlgDebugFlag() { return gDebugFlag.load(); }
void SetPlgDebugFlag(bool on) { gDebugFlag.store(on); }

std::string PlgItemText(const SuperValue& item) {
  if (PlgDebugFlag() || !item.IsObject() || !item.Exists("conf")) return item.String();
  SuperValue c = item.Clone();
  c.SetKeyValue("conf", std::string(msgs::kMasked));
  return c.String();
}

void ReleasePlugObject(const Any& obj, const Any& sender) {
  if (obj.IsNone()) return;
  if (auto* n = obj.Probe<utils::IObjectNotify>()) {
    n->OnObjectNotify(sender, 1, Any());
  } else if (auto* c = obj.Probe<utils::ICloser>()) {
    c->Close();
  }
}

bool IsSafePlugID(std::string_view id) {
  constexpr size_t kMaxIdLength = 128;
  if (id.empty() || id.size() > kMaxIdLength || id.find("..") != std::string_view::npos) return false;
  auto word = [](unsigned char c) { return (c < 0x80 && std::isalnum(c)) || c == '_'; };
  if (!word(static_cast<unsigned char>(id[0]))) return false;
  for (unsigned char c : id)
    if (!word(c) && c != '-' && c != '.' && c != ':' && c != '@') return false;
  return true;
}

std::string PlgItemType(const SuperValue& item) {
  std::string type = item.StringByName("type", "");
  if (type.empty()) type = item.StringByPath("conf.type", "");
  return type;
}

ApplyResult PlgCheckReloadFromJSON(const SuperValue& item) {
  const std::string id = item.StringByName("id", "");
  if (id.empty()) {
    utils::Log().WarnTypef("STATE", msgs::kIgnoredNoId, PlgItemText(item));
    return {};
  }
  // whichever way the item came, its id may end up in a route or a path
  if (!IsSafePlugID(id)) {
    utils::Log().WarnTypef("STATE", msgs::kBadPlugId, id);
    return {Any(), kCodeRefused, utils::Errorf(msgs::kBadPlugId, id)};
  }
  const std::string type = PlgItemType(item);
  utils::Log().DebugTypef("STATE", msgs::kLoadPlug, id, type);

  SuperValue conf = item.ValueByName("conf");
  PlugConfRec rec;
  rec.t = utils::Time::Now();
  rec.id = id;
  rec.plugtype = type;
  if (conf.HasNode()) rec.confstr = conf.String();

  ApplyResult res;
  {
    ApplyLock lock(id);
    std::string failure;
    bool caught = utils::PanicHandler([&] {
      try {
        res = innerPlgCheckReloadConf(rec, conf);
      } catch (...) {
        failure = utils::FailureText(std::current_exception());
        throw;
      }
    });
    if (caught) {
      // reported as this item's error; the dump file has the stack
      res = {Any(), kCodeFailure, utils::Errorf(msgs::kPlugFailure, id, failure)};
      rec.err = res.err;
    }
    forgetIfEmpty(id);
  }
  if (res.err) PlgWarningList().Push(utils::Sprintf(msgs::kLoadFailed, utils::NowString(), PlgItemText(item)));
  if (item.AsInt("changedlst", 1) == 1) PlgChangeList().Push(rec);
  return res;
}

ApplyResult PlgCheckReloadFromJSONStr(std::string_view text) {
  auto parsed = wrapper::NewSVFromBuf(text);
  if (!parsed.ok()) return {Any(), kCodeRefused, parsed.err};
  return PlgCheckReloadFromJSON(*parsed.value);
}

ApplyResult ReloadPlgFromJSON(const SuperValue& value) {
  if (!value.IsArray()) return PlgCheckReloadFromJSON(value);
  ListScope scope;
  ApplyResult last;
  value.Range([&](const std::string&, const SuperValue& item) {
    last = PlgCheckReloadFromJSON(item);
    if (failed(last)) {
      logListFailure(last, item);
      last.obj = Any();
      return false;
    }
    return true;
  });
  return last;
}

ListResult ReloadPlgFromJSONList(const SuperValue& value) {
  SuperValue list = value;
  if (!value.IsArray()) {
    list = value.IsObject() ? value.ValueByName("list") : SuperValue::None();
    if (!list.HasNode()) return {0, kCodeNoList, utils::NewError(msgs::kNoList)};
  }
  ListScope scope;
  ListResult out;
  list.Range([&](const std::string&, const SuperValue& item) {
    ApplyResult r = PlgCheckReloadFromJSON(item);
    out.code = r.code;
    out.err = r.err;
    if (failed(r)) {
      logListFailure(r, item);
      return false;
    }
    ++out.count;
    return true;
  });
  return out;
}

ListResult ReloadPlugsJSONStr(std::string_view text) {
  auto parsed = wrapper::NewSVFromBuf(text);
  if (!parsed.ok()) return {0, kCodeRefused, parsed.err};
  return ReloadPlgFromJSONList(*parsed.value);
}

Error CheckReloadPlgFormFile(const std::string& path) {
  if (path.empty()) return utils::NewError(msgs::kNoConfigFile);
  auto parsed = wrapper::NewSVFromFile(path);
  if (!parsed.ok()) {
    utils::Log().WarnTypef("STATE", msgs::kConfigParseErr, path, parsed.err.Msg());
    return parsed.err;
  }
  const SuperValue& root = *parsed.value;
  if (root.IsArray()) return ReloadPlgFromJSON(root).err;
  SuperValue list = root.IsObject() ? root.ValueByName("list") : SuperValue::None();
  if (!list.HasNode()) return utils::NewError(msgs::kNoList);
  return ReloadPlgFromJSON(list).err;
}

void PlgLoadCloseConf(const std::string& id) {
  SuperValue item;
  item.SetKeyValue("id", id);
  item.SetKeyValue("type", std::string("NONE"));
  (void)PlgCheckReloadFromJSONStr(item.AsJSONBytes(true));
}

void DeferPlugs() {
  std::vector<Any> keys;
  PlugsGroup().Range([&](const Any& k, const Any&) {
    keys.push_back(k);
    return true;
  });
  for (const Any& k : keys) {
    const std::string id = k.Text();
    ApplyLock lock(id);
    auto holder = utils::FindObjPojoByGroup(PlugsGroup(), id);
    if (holder) {
      Any obj;
      {
        std::lock_guard flk(fieldsMu());
        obj = holder->obj;
        holder->obj = Any();
      }
      if (!obj.IsNone()) {
        utils::PanicHandler([&] { ReleasePlugObject(obj, Any(holder)); });
        PlgEventCenter()->DispatchData(kTopicRelease, obj, Any(id), Any());
      }
    }
    PlugsGroup().Remove(k);
  }
}

int GetPlgChangedData(SuperValue& out, const std::string& search) {
  int sn = 0;
  PlgChangeList().Range([&](const PlugConfRec& r) {
    if (!search.empty() && r.id.find(search) == std::string::npos && r.confstr.find(search) == std::string::npos)
      return true;
    SuperValue o = out.AppendObject();
    o.SetKeyValue("sn", ++sn);
    o.SetKeyValue("id", r.id);
    o.SetKeyValue("type", r.plugtype);
    o.SetKeyValue("t", utils::DateTimeString2(r.t));
    o.SetKeyValue("conf", PlgDebugFlag() ? r.confstr : std::string(msgs::kMasked));
    if (r.err) o.SetKeyValue("err", r.err.Msg());
    return true;
  });
  return sn;
}

void RunAfterListApplied(std::function<void()> fn) {
  if (!fn) return;
  if (tListDepth > 0) {
    tAfterList.push_back(std::move(fn));
    return;
  }
  fn();
}

Any FindPluginByID(const std::string& id) {
  auto holder = utils::FindObjPojoByGroup(PlugsGroup(), id);
  if (!holder) return Any();
  std::lock_guard lk(fieldsMu());
  return holder->obj;
}

std::string PluginTypeByID(const std::string& id) {
  auto holder = utils::FindObjPojoByGroup(PlugsGroup(), id);
  if (!holder) return std::string();
  std::lock_guard lk(fieldsMu());
  return holder->obj.IsNone() ? std::string() : holder->objtype;
}

namespace {
// The package's own plug-in types, registered when the process starts.
const bool kRegistered = [] {
  RegisterPlgFileLoader();
  return true;
}();
}  // namespace

}  // namespace plgbase
