#pragma once
// The listening side of the casters: accepts connections, reads each request
// head, tells clients (GET) from base stations (SOURCE) and hands every block
// that follows to its owner's callbacks. A connection waits for its bytes on
// the event loop and holds no thread meanwhile; its reading steps run on the
// caster's workers, one at a time per connection, so that all of one
// connection's callbacks come in the order of the bytes received.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "gnss/NtripProto.h"
#include "mnet/NetConn.h"
#include "mnet/NetListener.h"
#include "mnet/WorkerPool.h"
#include "utils/Any.h"
#include "utils/Bits.h"
#include "utils/FdBudget.h"
#include "utils/TaskSync.h"

namespace gnss {

class NtripSimpleCaster;

class NtripSimpleCasterConn {
 public:
  // free for the owner's send scheduling
  std::atomic<int32_t> sendingflag{0}, sendTaskStartFlag{0};
  std::atomic<int32_t> reqDisFlag{0};
  NtripHead ReqHead;
  std::string RemoteAddr;
  utils::Time ConnectedTime;
  mnet::TcpConnPtr conn;
  // 0 head not yet read, 1 server, 2 client
  std::atomic<uint8_t> connType{0};
  NtripSimpleCaster* caster = nullptr;
  uint32_t handle = 0;
  std::string sessionid;
  // reused by the next read: a callback that keeps bytes copies them
  utils::Bytes recv_cacheBuf;
  // bytes of the request head received so far (read by the head deadline)
  std::atomic<int64_t> headBytes{0};
  // something was written to the peer
  std::atomic<bool> replied{false};

  // written on the caller's task; an error drops the connection
  std::pair<int64_t, utils::Error> Write(utils::ByteSpan b);
  // only the first call acts
  void RequestDis(const std::string& reason);
  const std::string& GetSessionID() const { return sessionid; }
  std::string GetLastDisReason() const;
  // The owner's record of the connection, from any task. The reader drops it
  // when the reading task ends, whether or not the owner still lives, so a
  // record that holds its connection never keeps the two alive.
  utils::Any GetTagPtr() const;
  void SetTagPtr(utils::Any v);

 private:
  friend class NtripSimpleCaster;
  mutable std::mutex mu_;
  std::string disReason_;
  utils::Any tagPtr_;
  // used by the reading steps only (one at a time)
  std::unique_ptr<NtripHeadDecoder> head_;
};
using NtripSimpleCasterConnPtr = std::shared_ptr<NtripSimpleCasterConn>;

class NtripSimpleCaster {
 public:
  using ConnFunc = std::function<void(const NtripSimpleCasterConnPtr&)>;
  using RecvFunc = std::function<void(const NtripSimpleCasterConnPtr&, utils::ByteSpan)>;

  NtripSimpleCaster();
  // stops listening, drops the open connections and waits for their reading steps
  ~NtripSimpleCaster();
  NtripSimpleCaster(const NtripSimpleCaster&) = delete;
  NtripSimpleCaster& operator=(const NtripSimpleCaster&) = delete;

  mnet::NetListener listener;
  uint16_t max_head_size = 512;
  ConnFunc HandleNtripCltAcceptFunc, HandleNtripCltCloseFunc;
  RecvFunc HandleNtripCltRecvFunc;
  ConnFunc HandleNtripSvrAcceptFunc, HandleNtripSvrCloseFunc;
  RecvFunc HandleNtripSvrRecvFunc;
  // a complete head whose method is neither "GET" nor "SOURCE" (ReqHead.Method
  // is set), or "SOURCE" where no HandleNtripSvrAcceptFunc takes uploads: the
  // handler may write a reply, else "501 Not Implemented" is; the connection
  // is closed after it
  ConnFunc HandleOtherMethodFunc;
  std::function<void(const std::string& network, const std::string& addr)> OnListenSucc;
  std::function<void(const utils::Error&, utils::Duration retry)> OnListenFail;
  // a connection whose request head is not complete by then is closed, so
  // that silent peers cannot hold the descriptors
  utils::Duration head_deadline = utils::kSecond * 10;
  // Connections whose head is not yet complete: at this many the one that has
  // waited longest is closed for a new one, so that stalled peers never keep
  // out a client that sends its request. 0: no bound. Above the bursts of
  // clients a caster takes at once (2,000 in its load benchmark), well below
  // the process's descriptors.
  // The bound is a share of the process's descriptors (utils::FdShare):
  // under a low limit it is cut to its part.
  uint32_t max_unserved = 4096;
  // log type of the refusal lines (the owner's id)
  void SetLogType(const std::string& t);
  // the refusals since the start, for status pages:
  // "bad-head:%d, method:%d, head-timeout:%d, evicted:%d, unserved:%d"
  std::string RefusedText() const;
  // what the head deadlines share with the caster: they may fire after it is gone
  struct Book;

  bool ConfigAddr(const std::string& network, const std::string& addr) { return listener.Config(network, addr); }
  void Open() { listener.CheckStart(); }
  void CheckOpen() { listener.CheckStart(); }
  void Close() { listener.Close(); }
  // the record of the new connection
  NtripSimpleCasterConnPtr HandleConn(const mnet::TcpConnPtr& c);

 private:
  // waits on the event loop for the connection's next bytes
  void ArmRead(const NtripSimpleCasterConnPtr& c);
  // one reading step: what the socket holds now, through the callbacks
  void ReadStep(const NtripSimpleCasterConnPtr& c);
  // false when the connection has ended
  bool ReadAvailable(const NtripSimpleCasterConnPtr& c);
  void Finish(const NtripSimpleCasterConnPtr& c);
  void ArmHeadDeadline(const NtripSimpleCasterConnPtr& c);
  // true when the head is done (accepted or refused) and the decoder is no longer used
  bool ReadHead(const NtripSimpleCasterConnPtr& c, NtripHeadDecoder& hd, size_t n);

  // first: the steps use everything below until it has stopped. A step that
  // blocks in a handler holds its worker, so more come, though not for a
  // machine merely too busy to start a worker at once
  mnet::WorkerPool workers_{2, 1024, 50'000'000};
  std::mutex mu_;
  std::set<NtripSimpleCasterConnPtr> live_;
  std::unique_ptr<utils::FdShare> share_;  // of max_unserved, once listening
  std::shared_ptr<Book> book_;
  bool closing_ = false;
  utils::WaitGroup readers_;
};

std::unique_ptr<NtripSimpleCaster> NewNtripSimpleCaster();

}  // namespace gnss
