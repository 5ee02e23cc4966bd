#pragma once
// The life of plug-in items {"id","type","conf","changedlst"}: create by type
// id, configure, reconfigure in place, replace and release, held by id in the
// process-wide group "plugs".
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "MyProj/wrapper/SuperValue.h"
#include "utils/Any.h"
#include "utils/Error.h"
#include "utils/ObjFactory.h"
#include "utils/Queues.h"
#include "utils/SubscribeCenter.h"
#include "utils/SyncMap.h"
#include "utils/TimeUtils.h"

namespace plgbase {

using utils::Any;
using utils::Error;
using wrapper::SuperValue;

using SyncMapGroup = utils::GSyncMapGroup<Any, Any>;
// The process-wide map of named groups.
utils::GSyncMap<Any, Any, Any>& GlobalSyncMap();
// Id text -> ObjPojo holder of that id.
SyncMapGroup& PlugsGroup();

inline constexpr const char* kTopicChanged = "plug/changed";
inline constexpr const char* kTopicRelease = "/plug/release";
// Synchronous, several publishers at a time.
std::shared_ptr<utils::SubscribeCenter> PlgEventCenter();

struct PlugConfRec {
  utils::Time t;
  std::string id;
  std::string plugtype;
  std::string confstr;
  Error err;
};

utils::SyncCycleList<std::string>& PlgWarningList();
utils::SyncCycleList<PlugConfRec>& PlgChangeList();

// Off by default: configurations are shown and logged as "****".
bool PlgDebugFlag();
void SetPlgDebugFlag(bool on);

// Codes of an application.
inline constexpr int kCodeOK = 0;
inline constexpr int kCodeRefused = 503;
inline constexpr int kCodeFailure = 500;  // a plug-in operation failed unexpectedly
inline constexpr int kCodeNoList = 20000;

struct ApplyResult {
  Any obj;
  int code = 0;
  Error err;
};
struct ListResult {
  int count = 0;
  int code = 0;
  Error err;
};

// An id that can name the routes, files and folders of what its plug-in
// makes, written the same in a path, a query and a log: 1 to 128 ASCII
// letters, digits and "_", "-", ".", ":", "@", the first a letter, a digit or
// "_", and no "..".
bool IsSafePlugID(std::string_view id);
// The type a plug-in item names: its "type", else its "conf.type" ("" for none).
std::string PlgItemType(const SuperValue& item);
ApplyResult PlgCheckReloadFromJSON(const SuperValue& item);
ApplyResult PlgCheckReloadFromJSONStr(std::string_view text);
ApplyResult ReloadPlgFromJSON(const SuperValue& value);
ListResult ReloadPlgFromJSONList(const SuperValue& value);
ListResult ReloadPlugsJSONStr(std::string_view text);
Error CheckReloadPlgFormFile(const std::string& path);
void PlgLoadCloseConf(const std::string& id);
void DeferPlugs();
int GetPlgChangedData(SuperValue& out, const std::string& search);
Any FindPluginByID(const std::string& id);
// The type id of the plug-in held under the id ("" when none).
std::string PluginTypeByID(const std::string& id);

// Runs fn when the outermost plug-in list being applied on this thread is
// done, or at once outside a list: work that needs plug-ins made later in the
// same list (a reader's first block) waits for the whole list.
void RunAfterListApplied(std::function<void()> fn);

// The item's indented JSON text with "conf" masked while the debug flag is off.
std::string PlgItemText(const SuperValue& item);

// Releases a plug-in object: notification 1 with the sender, else Close.
void ReleasePlugObject(const Any& obj, const Any& sender);

}  // namespace plgbase
