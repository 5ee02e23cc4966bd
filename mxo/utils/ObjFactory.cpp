#include "utils/ObjFactory.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace utils {

namespace {

struct CreateFactory {
  std::shared_mutex lock;
  std::map<std::string, t_createfun, std::less<>> createMap;
};

CreateFactory& factory() {
  static CreateFactory f;
  return f;
}

}  // namespace

Error RegisterCreate(const std::string& typeId, t_createfun fn) {
  CreateFactory& f = factory();
  std::unique_lock lk(f.lock);
  if (f.createMap.count(typeId)) {
    std::fprintf(stderr, "%s is registed\n", typeId.c_str());
    return NewError(typeId + " is registed!");
  }
  f.createMap.emplace(typeId, std::move(fn));
  return Error();
}

std::pair<Any, Error> CreateInstance(const std::string& typeId, const AnyList& args) {
  CreateFactory& f = factory();
  t_createfun fn;
  {
    std::shared_lock lk(f.lock);
    auto it = f.createMap.find(typeId);
    if (it == f.createMap.end()) return {Any(), NewError("[" + typeId + "] is not registed!")};
    fn = it->second;
  }
  // Registrations are never removed, so the function is called outside the
  // lock: a create function may then register or create without deadlock.
  if (!fn) return {Any(), Error()};
  return fn(args);
}

Error UnChangedErr() {
  static const Error e(std::make_shared<UnChangedErrObj>());
  return e;
}

std::pair<bool, Error> TrySetConfig(const Any& obj, const Any& conf) {
  if (auto* s = obj.Probe<IConfigSet>()) return {true, s->SetConfig(conf)};
  return {false, Error()};
}

NotifyResult TryObjectNotify(const Any& obj, const Any& sender, int code, const Any& arg) {
  NotifyResult r;
  if (auto* n = obj.Probe<IObjectNotify>()) {
    r.offered = true;
    auto [res, err] = n->OnObjectNotify(sender, code, arg);
    r.result = std::move(res);
    r.err = std::move(err);
  }
  return r;
}

Any ObjPojo::self() {
  std::shared_ptr<ObjPojo> me = weak_from_this().lock();
  if (!me) me = std::shared_ptr<ObjPojo>(std::shared_ptr<ObjPojo>(), this);  // not owned by a shared_ptr
  return Any(me);
}

Error ObjPojo::CheckInnerObject(const std::string& typeId, const ObjCallback& release, const ObjCallback& create) {
  if (!obj.IsNone()) {
    if (objtype == typeId) return Error();
    objtype = typeId;
    Any old = std::move(obj);
    obj = Any();
    if (release) release(old);
  } else {
    objtype = typeId;
  }
  if (objtype.empty() || objtype == "NONE") return Error();
  auto [made, err] = CreateInstance(objtype, AnyList{Any(id)});
  if (err) return err;
  obj = made;
  if (create) create(obj);
  return Error();
}

Error ObjPojo::ReloadConfEx(const std::string& typeId, const Any& conf, const ObjCallback& release,
                            const ObjCallback& create) {
  if (!obj.IsNone() && objtype == typeId) {
    auto [offered, err] = TrySetConfig(obj, conf);
    if (offered) return err;
    return TryObjectNotify(obj, self(), 2, conf).err;
  }
  objtype = typeId;
  ReleaseObj(release);
  if (objtype.empty() || objtype == "NONE") return Error();
  auto [made, err] = CreateInstance(objtype, AnyList{Any(id)});
  if (err) return err;
  // Configure before storing; an object that refuses its first
  // configuration is dropped (its destructor frees what it holds).
  auto [offered, cerr] = TrySetConfig(made, conf);
  if (offered) {
    if (cerr && !IsUnChangedErr(cerr)) return cerr;
  } else {
    Error nerr = TryObjectNotify(made, self(), 2, conf).err;
    if (nerr && !IsUnChangedErr(nerr)) return nerr;
  }
  obj = made;
  if (create) create(obj);
  return Error();
}

Error ObjPojo::ReleaseObj(const ObjCallback& release) {
  if (obj.IsNone()) return Error();
  Any old = obj;
  NotifyResult n = TryObjectNotify(old, self(), 1, Any());
  if (n.offered) {
    if (release) release(old);
  } else if (auto* c = old.Probe<ICloser>()) {
    (void)c->Close();
  }
  obj = Any();
  return Error();
}

}  // namespace utils
