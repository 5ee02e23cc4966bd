#pragma once
// The base every plug-in builds on: its id, serial number, release flag,
// close functions and up to four endpoints to other plug-ins.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "plg/plgbase/InnerEx.h"
#include "plg/plgbase/InnerOutput.h"
#include "plg/plgbase/PlgIntf.h"
#include "utils/ObjFactory.h"

namespace plgbase {

class PlgBase : public utils::Object,
                public utils::ICloser,
                public IPlugin_SetID,
                public IPlugin_GetPlugID,
                public IPlugin_IsRelease,
                public std::enable_shared_from_this<PlgBase> {
 public:
  PlgBase() = default;
  explicit PlgBase(std::string id) : plugId_(std::move(id)) {}

  void AddCloseFunc(std::function<void()> fn);
  uint32_t CheckDNA();
  // Runs the close functions in the order added, then Release.
  Error Close() override;
  std::string GetPlugID() const override;
  bool IsRelease() const override { return releaseFlag_.load() == 1; }
  int ReleaseFlag() const { return releaseFlag_.load(); }
  void Release();
  // Endpoint configuration may be none; errors of the input endpoint are
  // dropped. The target's centre keeps the callback until release, so a
  // callback holds its plug-in weakly.
  Error ReloadInputConf(const SuperValue& conf, SubscribeCallback cb);
  Error ReloadOutputConf(const SuperValue& conf);
  Error ReloadStatusConf(const SuperValue& conf);
  Error ReloadStatusOConf(const SuperValue& conf, StatusFn statusFn, StatusFn startup, StatusFn shutdown);
  void SetPlugID(const std::string& id) override;
  std::string String() const { return GetPlugID(); }
  bool HasText() const override { return true; }
  std::string ToString() const override { return GetPlugID(); }

  // The outer plug-in; held weakly (it is this object as a rule).
  void SetRealPlg(const Any& plg);
  Any RealPlg() const;
  uint32_t PlugDNA() const { return plugDNA_.load(); }

  std::shared_ptr<InnerEx> InputEx() const;
  std::shared_ptr<InnerEx> OutputEx() const;
  std::shared_ptr<InnerEx> StatusEx() const;
  std::shared_ptr<InnerOutput> StatusOutputEx() const;

 private:
  mutable std::mutex mu_;
  std::weak_ptr<utils::Object> realPlg_;
  Any realPlgValue_;
  bool realPlgSet_ = false;
  std::string plugId_;
  std::atomic<uint32_t> plugDNA_{0};
  std::atomic<int> releaseFlag_{0};
  std::vector<std::shared_ptr<const std::function<void()>>> closeEventlist_;
  std::shared_ptr<InnerEx> inputEx_;
  std::shared_ptr<InnerOutput> statusOutputEx_;
  std::shared_ptr<InnerEx> statusEx_;
  std::shared_ptr<InnerEx> outputEx_;
};

// The plug-in's own answer to notification 2: a JSON value configures it,
// anything else is refused with "非法的JSON配置".
Error ConfFromNotify(const Any& arg, SuperValue& conf);

// The factory of a plug-in type: the first argument, when text, is its id;
// the serial number is drawn at once.
template <class P>
std::pair<Any, Error> CreatePlugin(const AnyList& args) {
  auto p = std::make_shared<P>();
  if (!args.empty() && args[0].IsText()) p->SetPlugID(*args[0].Get<std::string>());
  p->CheckDNA();
  return {Any(p), Error()};
}

}  // namespace plgbase
