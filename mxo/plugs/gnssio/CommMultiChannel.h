#pragma once
// "multichannel://{"caption":…,"list":[{"cmdline":…,"cmdconf":…,"sn":…},…]}":
// several inner channels carrying the same data; the listeners get the data
// of the lowest-numbered member that is connected and received within the
// last 5 s, so a silent member is replaced by the next and taken back as
// soon as it delivers again. Cannot send.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugs/gnssio/Comm.h"
#include "utils/TimeUtils.h"

namespace gnssio {

class CommMultiChannel;

class CommMultiChannelSingle : public I_CommListener, public std::enable_shared_from_this<CommMultiChannelSingle> {
 public:
  void Start();
  void Stop();
  bool CanUse(utils::Duration span) const;
  void DoRelease();

  void OnConnect(I_Comm& sender) override;
  void OnDisconnect(I_Comm& sender) override;
  void OnReceive(I_Comm& sender, utils::ByteSpan buf, int n) override;

  std::atomic<int32_t> startflag{0};
  int sn = 0;
  std::string caption;
  std::atomic<int> filterfirstrecv{0};
  CommPtr Comm() const;

 private:
  friend class CommMultiChannel;
  std::shared_ptr<CommMultiChannel> Owner() const;

  mutable std::mutex mu_;
  std::weak_ptr<CommMultiChannel> owner;
  CommPtr comm;
  std::atomic<int> canStop{1};
  std::atomic<bool> connected{false};
  std::atomic<int64_t> lastRecv{0};
  std::atomic<int64_t> firstrecv{0};
};
using MultiMemberPtr = std::shared_ptr<CommMultiChannelSingle>;

class CommMultiChannel : public I_Comm, public std::enable_shared_from_this<CommMultiChannel> {
 public:
  CommMultiChannel();
  ~CommMultiChannel() override;

  void AddListener(I_CommListener* l) override { listeners.Add(l); }
  void RemoveListener(I_CommListener* l) override { listeners.Remove(l); }
  int Send(utils::ByteSpan buf, int n) override;
  void Start() override;
  void Stop() override;
  std::string QryStatus(int) const { return ""; }
  std::string String() const { return ""; }
  void SetOnRecv(EventOnRecv) {}
  void SetOnDisEvent(NotifyEvent) {}
  void SetOnConnectedEvent(NotifyEvent) {}

  MultiMemberPtr AddChannel(int sn, const std::string& caption, CommPtr comm);
  void Remove(const MultiMemberPtr& m);
  std::vector<MultiMemberPtr> Members() const;
  MultiMemberPtr Current() const;

  std::string Caption;
  // how recent a member's data must be to be used
  utils::Duration UseSpan = utils::kSecond * 5;

 private:
  friend class CommMultiChannelSingle;
  void askPick();
  void pickChannel();
  void memberData(CommMultiChannelSingle& m, utils::ByteSpan buf, int n);

  CommListeners listeners;
  mutable std::mutex mu_;
  MultiMemberPtr cur_channel;
  std::vector<MultiMemberPtr> channel_map;
  int64_t group_;
};

std::pair<std::shared_ptr<CommMultiChannel>, Error> NewCommMultiChannelFromCmdLine(const std::string& cmd);
std::pair<Any, Error> CreateCommMultiChannelFromCmdLineFunc(const AnyList& args);

}  // namespace gnssio
