#pragma once
// "tasksender://interval ms/payload/inner command line": every time the
// inner channel connects, sends the payload on it and repeats it at the
// interval until the channel disconnects; received bytes go to the task
// sender's own listeners, user sends to the inner channel unchanged.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "plugs/gnssio/Comm.h"
#include "utils/TimeUtils.h"

namespace gnssio {

class CommTaskSender : public I_Comm, public I_CommListener, public std::enable_shared_from_this<CommTaskSender> {
 public:
  ~CommTaskSender() override;

  void AddListener(I_CommListener* l) override { listeners.Add(l); }
  void RemoveListener(I_CommListener* l) override { listeners.Remove(l); }
  int Send(utils::ByteSpan buf, int n) override;
  void Start() override;
  void Stop() override;
  void SetInnerDataComm(CommPtr c);
  CommPtr InnerDataComm() const;

  void OnConnect(I_Comm& sender) override;
  void OnDisconnect(I_Comm& sender) override;
  void OnReceive(I_Comm& sender, utils::ByteSpan buf, int n) override;

  utils::Duration interval = utils::kSecond;
  utils::Bytes buff;

 private:
  friend std::shared_ptr<CommTaskSender> NewCommTaskSenderFromCmd(const std::string& cmd);
  void SendPack(uint64_t round);

  CommListeners listeners;
  std::atomic<uint8_t> stopflag{1};
  // each connect starts one repetition; an older one ends at its next turn
  std::atomic<uint64_t> round_{0};
  mutable std::mutex innerMu_;
  CommPtr inner_data_comm;
  uint32_t dna_ = 0;
};

// null for a refused line or an inner line that gives no channel
std::shared_ptr<CommTaskSender> NewCommTaskSenderFromCmd(const std::string& cmd);
std::pair<Any, Error> CreateTaskSenderCommFromCmdLineFunc(const AnyList& args);

}  // namespace gnssio
