#pragma once
// A restartable TCP listener: listens on the configured network and address,
// hands every accepted connection to its owner and listens again by itself
// after a failure or a change of address.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "mnet/NetConn.h"
#include "mnet/NetWait.h"

namespace mnet {

class NetListener {
 public:
  NetListener() = default;
  ~NetListener();
  NetListener(const NetListener&) = delete;
  NetListener& operator=(const NetListener&) = delete;

  bool Config(const std::string& network, const std::string& addr);
  void CheckStart();
  // The listen-and-accept loop; normally run through CheckStart.
  void Open();
  void Close();
  // 0 not started, 1 listening, -1 started and not listening.
  int Status();
  std::string StatusString();
  std::string LastErr();
  // "not listening: <reason>" once a listen has failed, until one succeeds;
  // empty while listening or not started.
  std::string NotListening();
  // For status pages: the address listened on, else NotListening().
  std::string ListenState();
  // Local address of the open socket (empty when not listening).
  std::string ListenAddr();
  // The address configured (what Config set).
  std::string Addr();

  std::function<void(const TcpConnPtr&)> HandleConnFunc;
  std::function<void(const Error&)> OnErr;
  // each listen that failed (before OnErr), with the pause until the next try
  std::function<void(const Error&, Duration retry)> OnListenFail;
  std::function<void(const std::string& network, const std::string& addr)> OnListenSucc;
  // Pause after a failed listen.
  Duration RetryWait = utils::kSecond * 30;

 private:
  void RunLoop(uint64_t gen);
  bool Current(uint64_t gen);

  std::atomic<int32_t> startflag_{0};
  std::mutex mu_;
  TcpListenerPtr listener_;
  std::string network_, addr_, last_err_;
  // why the last listen failed; cleared by a listen that succeeds
  std::string reason_;
  bool isTerminated_ = false;
  // each started loop has its own generation; Close retires it, so a Close
  // followed at once by CheckStart never leaves two loops accepting
  uint64_t gen_ = 0;
  std::atomic<int> loops_{0};
  NetWait wait_;
};

}  // namespace mnet
