#pragma once
// Creation of objects by type id, and the holder that keeps one configured
// object under its instance id: create, reconfigure, replace, release.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "utils/Any.h"
#include "utils/Error.h"

namespace utils {

// Takes the creation arguments (by convention the instance id first) and
// returns the new object and an error.
using t_createfun = std::function<std::pair<Any, Error>(const AnyList& args)>;

// Refused when the type id is present; the first registration stays.
Error RegisterCreate(const std::string& typeId, t_createfun fn);
std::pair<Any, Error> CreateInstance(const std::string& typeId, const AnyList& args);

// The error kind by which an object says a new configuration changed nothing.
class UnChangedErrObj : public ErrorObj {
 public:
  UnChangedErrObj() : ErrorObj("UnChangedErr") {}
};
Error UnChangedErr();
inline bool IsUnChangedErr(const Error& e) { return e.Is<UnChangedErrObj>(); }

// Optional capabilities an object may offer.
class IConfigSet {
 public:
  virtual ~IConfigSet() = default;
  virtual Error SetConfig(const Any& conf) = 0;
};
// Notification 1: release yourself (argument none); 2: the argument is a new configuration.
class IObjectNotify {
 public:
  virtual ~IObjectNotify() = default;
  virtual std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) = 0;
};
class IOnCreate {
 public:
  virtual ~IOnCreate() = default;
  virtual void OnCreate() = 0;
};
class ICloser {
 public:
  virtual ~ICloser() = default;
  virtual Error Close() = 0;
};

// (offered, error of SetConfig)
std::pair<bool, Error> TrySetConfig(const Any& obj, const Any& conf);

struct NotifyResult {
  bool offered = false;
  Any result;
  Error err;
};
NotifyResult TryObjectNotify(const Any& obj, const Any& sender, int code, const Any& arg);

// The holder of one configured object. It has no lock: its owner applies one
// configuration at a time.
class ObjPojo : public Object, public std::enable_shared_from_this<ObjPojo> {
 public:
  using ObjCallback = std::function<void(const Any& obj)>;

  explicit ObjPojo(std::string id) : id(std::move(id)) {}

  const std::string& GetId() const { return id; }
  const Any& GetObject() const { return obj; }
  const std::string& ObjType() const { return objtype; }

  // Makes the held object match the type id without configuring it.
  Error CheckInnerObject(const std::string& typeId, const ObjCallback& release, const ObjCallback& create);
  // Makes the held object match the type id and gives it the configuration.
  Error ReloadConfEx(const std::string& typeId, const Any& conf, const ObjCallback& release,
                     const ObjCallback& create);
  Error ReloadConf(const std::string& typeId, const Any& conf) { return ReloadConfEx(typeId, conf, nullptr, nullptr); }
  // Releases (notification 1, else Close) and drops the held object.
  Error ReleaseObj(const ObjCallback& release);

  bool HasText() const override { return true; }
  std::string ToString() const override { return "ObjPojo-" + id; }

  std::string id;
  std::string objtype;
  Any obj;
  int64_t Tag = 0;

 private:
  Any self();
};

// The holder stored in the group under the id, created by the group's
// load-or-create when absent (concurrent callers get the same holder).
template <class Group>
std::shared_ptr<ObjPojo> CheckGetObjPojoByGroup(Group& group, const std::string& id) {
  using V = std::decay_t<decltype(group.Load(id).first)>;
  if constexpr (std::is_same_v<V, std::shared_ptr<ObjPojo>>) {
    auto [cur, ok] = group.Load(id);
    if (ok && cur) return cur;
    return group.LoadOrStore(id, std::make_shared<ObjPojo>(id)).first;
  } else {
    auto [cur, ok] = group.Load(id);
    if (!ok) cur = group.LoadOrStore(id, Any(std::make_shared<ObjPojo>(id))).first;
    const auto* p = cur.ObjPtr();
    return p ? std::dynamic_pointer_cast<ObjPojo>(*p) : nullptr;
  }
}

template <class Group>
std::shared_ptr<ObjPojo> FindObjPojoByGroup(Group& group, const std::string& id) {
  using V = std::decay_t<decltype(group.Load(id).first)>;
  auto [cur, ok] = group.Load(id);
  if (!ok) return nullptr;
  if constexpr (std::is_same_v<V, std::shared_ptr<ObjPojo>>) {
    return cur;
  } else {
    const auto* p = cur.ObjPtr();
    return p ? std::dynamic_pointer_cast<ObjPojo>(*p) : nullptr;
  }
}

}  // namespace utils
