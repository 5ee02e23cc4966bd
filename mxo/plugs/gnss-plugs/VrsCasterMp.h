#pragma once
// What the VRS caster meets behind a mount point: the mount-point table with
// its source table, the sources that hand out sessions by position, the
// sessions that send RTCM bytes to their listeners, and the plug-in that
// authenticates users and hears about their traffic.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MyProj/wrapper/SuperValue.h"
#include "gis/Nmea.h"
#include "utils/Any.h"
#include "utils/Error.h"

namespace gnssplugs {

// Called by a session with itself as sender: args[0] the bytes to send,
// an optional args[1] an error after which the client goes.
using VrsSessionListener = std::function<void(const utils::Any& sender, const utils::AnyList& args)>;

class VrsMpSessionIntf {
 public:
  virtual ~VrsMpSessionIntf() = default;
  virtual void AddListener(const utils::Any& key, VrsSessionListener cb) = 0;
  virtual void RemoveListener(const utils::Any& key) = 0;
  // false when the client at this position must get another session
  virtual bool InBoundary(const gis::NMEA& posi) = 0;
  virtual void OnNmea(const utils::Any& key, const std::string& loginHead, const gis::NMEA& posi) = 0;
};

class VrsMpSessionIntfEx0 {
 public:
  virtual ~VrsMpSessionIntfEx0() = default;
  // kind 0: events and full lists, kind 11: short lists; posi may be null
  virtual void ExtractInfo(int kind, wrapper::SuperValue& obj, const gis::NMEA* posi) = 0;
  // true when the session matches a search of the client list
  virtual bool SearchVal(const std::string&) { return false; }
};

class VrsMpIntf {
 public:
  virtual ~VrsMpIntf() = default;
  // a session object (offering VrsMpSessionIntf) or none; posi null before the first position
  virtual utils::Any GetMpSession(const std::string& sessionid, const std::string& loginHead, const gis::NMEA* posi,
                                  uint8_t itrfflag) = 0;
};

// done is called exactly once, possibly later and on another task.
using VrsEventDone = std::function<void(const utils::Error&)>;

class VrsNtripCltEventIntf {
 public:
  virtual ~VrsNtripCltEventIntf() = default;
  // may store the authentication reply under "resp" of the event before done
  virtual void NtripCltAccept(wrapper::SuperValue event, VrsEventDone done) = 0;
  // done with an error: the client must go
  virtual void NtripCltData(wrapper::SuperValue event, VrsEventDone done) = 0;
  virtual void NtripCltDis(wrapper::SuperValue event) = 0;
};

// every occurrence of from replaced by to
std::string ReplaceEvery(std::string s, std::string_view from, std::string_view to);

struct GnssCasterMpItem {
  std::string Id, SrcText, MpPlugin;
  int ProxyAuthFlag = 0, Show = 1, Nmea = 1;
  int64_t Sn = 0;
  uint8_t ItrfFlag = 0;
};

// The caster's mount points, each naming the source plug-in behind it.
class GnssCasterMp {
 public:
  // an array of items, or {"default-mp-plugin": id, "list": [items]}
  void ReloadConf(const wrapper::SuperValue& conf);
  bool Exists(const std::string& mp) const;
  // nullptr when missing
  std::shared_ptr<const GnssCasterMpItem> GetMpItem(const std::string& mp) const;
  // the item's source (or the default source with frame flag 0); none when released or missing
  std::pair<utils::Any, uint8_t> GetMpPlugin(const std::string& mp) const;
  // Why the source the item names (its own, else the default) cannot serve
  // its users: no such plug-in, or one that is no source. Empty when it can,
  // and for an item that names none.
  std::string SourceProblem(const std::string& mp) const;
  // SourceProblem of every item that has one, by mount point
  std::map<std::string, std::string> SourceProblems() const;
  std::string GetSourceTableText() const;
  size_t Count() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const GnssCasterMpItem>> items_;
  std::string defaultPlugin_, tableText_;
};

}  // namespace gnssplugs
