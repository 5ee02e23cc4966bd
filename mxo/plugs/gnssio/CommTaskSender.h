#pragma once
// "tasksender://interval ms/payload/inner command line": every time the
// inner channel connects, sends the payload on it and repeats it at the
// interval until the channel disconnects; received bytes go to the task
// sender's own listeners, user sends to the inner channel unchanged.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "plugs/gnssio/CommWrapper.h"
#include "utils/TimeUtils.h"

namespace gnssio {

class CommTaskSender : public CommWrapper, public std::enable_shared_from_this<CommTaskSender> {
 public:
  ~CommTaskSender() override;

  int Send(utils::ByteSpan buf, int n) override;

  void OnConnect(I_Comm& sender) override;
  void OnDisconnect(I_Comm& sender) override;
  void OnReceive(I_Comm& sender, utils::ByteSpan buf, int n) override;

  utils::Duration interval = utils::kSecond;
  utils::Bytes buff;

 private:
  friend std::shared_ptr<CommTaskSender> NewCommTaskSenderFromCmd(const std::string& cmd);
  void SendPack(uint64_t round);

  std::atomic<uint8_t> stopflag{1};
  // each connect starts one repetition; an older one ends at its next turn
  std::atomic<uint64_t> round_{0};
  uint32_t dna_ = 0;
};

// null for a refused line or an inner line that gives no channel
std::shared_ptr<CommTaskSender> NewCommTaskSenderFromCmd(const std::string& cmd);
std::pair<Any, Error> CreateTaskSenderCommFromCmdLineFunc(const AnyList& args);

}  // namespace gnssio
