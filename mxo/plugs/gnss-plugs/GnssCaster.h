#pragma once
// The TCP listener under the first-generation casters and the gateway: it
// accepts connections, reads each one on its own task until the NTRIP head
// is recognised, hands heads and later bytes to its processor, sends what
// the processor hands to a connection (at once, through a per-connection
// task queue, or through pooled memory blocks drained as they are queued
// and by a pass every 100 ms) and disconnects idle connections. Replies and
// data routing are the processor's.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "gnss/NtripProto.h"
#include "mnet/MNetInfo.h"
#include "mnet/NetConn.h"
#include "mnet/NetWait.h"
#include "mnet/WorkerPool.h"
#include "utils/Any.h"
#include "utils/Logger.h"
#include "utils/MemBlock.h"
#include "utils/Monitor.h"
#include "utils/SyncMap.h"

namespace gnssplugs {

using utils::Bytes;
using utils::Error;

class GnssCaster;
class GnssCasterConn;
using GnssCasterConnPtr = std::shared_ptr<GnssCasterConn>;

// The caster's user; every operation but OnNtripConnAccept runs on the
// connection's own reading task, one call at a time per connection.
// (A reading task waits on the event loop, not on a thread of its own.)
class IGnssCasterProcessor {
 public:
  virtual ~IGnssCasterProcessor() = default;
  // buffers for the next read of an established client / server connection
  virtual Bytes MakeNtripCltRecvBuff() = 0;
  virtual Bytes MakeNtripSvrRecvBuff() = 0;
  // the first n bytes of buf; -1 disconnects the client
  virtual int OnNtripCltData(const GnssCasterConnPtr& c, Bytes& buf, int n, int64_t recvTotal, int64_t sentTotal) = 0;
  // the processor writes its reply; -1 refuses
  virtual int OnNtripCltShake(const GnssCasterConnPtr& c, gnss::NtripRequest& req) = 0;
  // on the accepting task; 1 keeps the connection
  virtual int OnNtripConnAccept(const mnet::TcpConnPtr& s) = 0;
  virtual void OnNtripConnDisconnected(const GnssCasterConnPtr& c) = 0;
  virtual void OnNtripSvrData(const GnssCasterConnPtr& c, Bytes& buf, int n) = 0;
  virtual int OnNtripSvrShake(const GnssCasterConnPtr& c, gnss::NtripRequest& req) = 0;
};

class GnssCasterConn : public std::enable_shared_from_this<GnssCasterConn> {
 public:
  GnssCasterConn(mnet::TcpConnPtr conn, const std::shared_ptr<GnssCaster>& caster);
  ~GnssCasterConn();
  GnssCasterConn(const GnssCasterConn&) = delete;
  GnssCasterConn& operator=(const GnssCasterConn&) = delete;

  using PostCb = std::function<void(size_t n, utils::Time begun, const Error& err)>;
  using PostCb2 = std::function<void(size_t n, const Error& err)>;

  // By the caster's queue type: 1 task queue, 2 memory blocks, else at once.
  std::pair<size_t, Error> SendBuffer(mnet::ByteView b);
  std::pair<size_t, Error> DirectlySendBuffer(mnet::ByteView b);
  void PostSendBuffer(mnet::ByteView b) { PostSendBufferCb(b, nullptr); }
  // False (and the callback told) when the bytes were not queued.
  bool PostSendBufferCb(mnet::ByteView b, PostCb cb);
  bool PostSendBuffer2(mnet::ByteView b, PostCb2 cb);
  void RequestDisconnect(const std::string& reason);

  const std::string& SessionId() const { return sessionid_; }
  uint32_t GetHandle() const { return handle_; }
  std::string FromAddr() const;
  std::string GetMountPoint() const;
  // the head and what followed it in the same read, credentials masked
  std::string GetRequestHeaderText() const;
  std::string GetUserAgent() const;
  std::string GetUserXForwardUser() const { return GetUserAgent(); }
  std::string GetNtripUser() const;
  std::string GetDisInfo() const;
  void SetDisInfo(const std::string& s);
  bool IsActive() const { return reqDisFlag_.load() == 0; }
  bool Closed() const { return closeFlag_.load() == 1; }
  int64_t RecvBytes() const { return recvbytes_.load(); }
  int64_t SendBytes() const { return sendbytes_.load(); }
  utils::Duration GetLastSentConsume() const { return utils::Duration(lastsendconsume_.load()); }
  utils::Time GetLastSentT() const { return mnet::NsTime(lastsendtime_.load()); }
  utils::Time GetLastRecvT() const { return mnet::NsTime(lastrecvtime_.load()); }
  utils::Time GetConnectTime() const { return mnet::NsTime(connecttime_.load()); }
  utils::Time GetDisconnectTime() const { return mnet::NsTime(disconnecttime_.load()); }
  utils::Duration GetSendDelay() const;
  double GetSendDelaySecs() const;
  int64_t GetConnectSecs() const;
  bool CheckRecvTimeOut(utils::Duration d) const;
  bool CheckSendTimeOut(utils::Duration d) const;
  std::string GetSessionInfo() const;
  std::string String() const;
  std::string StatusString() const;
  std::string StateString() const;
  // 0 head not recognised, 1 server upload (SOURCE), 2 client (GET)
  uint8_t GetType() const { return type_.load(); }
  int64_t QueuedBytes() const { return sendQueue_->Size(); }
  const mnet::TcpConnPtr& Conn() const { return conn_; }

  std::atomic<int> CheckRecvTimeOutFlag{0};
  // the processor's marks
  std::atomic<int64_t> Tag{0};
  utils::Any GetTagPtr() const;
  void SetTagPtr(utils::Any v);

 private:
  friend class GnssCaster;
  class SendTaskQueue;

  // the reading task: the connection waits for its bytes on the event loop
  // and each batch of reads is one step on the shared reading workers, so a
  // waiting connection holds no thread
  void StartReading();
  void ArmRead();
  void ReadStep();
  // false ends the reading task
  bool ReadAvailable();
  void EndReading();
  // false ends the reading task
  bool FirstDecode(GnssCaster& caster, const std::shared_ptr<IGnssCasterProcessor>& proc, Bytes& buf, size_t n);
  void DoClose(GnssCaster* caster);
  // queues on the task queue of queue type 1, made on the first post
  Error PostItem(const std::shared_ptr<GnssCaster>& caster, mnet::ByteView b, PostCb cb);
  // one sending task of queue type 2
  void SendingOnce(GnssCaster* caster);
  void SetState(const char* what);
  // the bytes of the read at offset..offset+n of the head seen so far, masked
  std::string MaskedRead(const uint8_t* p, size_t n) const;
  void DecodeUser() const;

  std::atomic<int32_t> sendingflag_{0};
  std::atomic<int32_t> sendTaskStartFlag_{0};
  std::weak_ptr<GnssCaster> caster_;
  uint32_t handle_;
  std::string sessionid_;
  mnet::TcpConnPtr conn_;
  std::atomic<uint8_t> shakeflag_{0};
  gnss::NtripRequest requestParser_{512};
  std::shared_ptr<SendTaskQueue> sendTask_;
  std::atomic<int32_t> reqDisFlag_{0};
  std::unique_ptr<utils::MemBlockSyncList> sendQueue_;
  std::atomic<int32_t> closeFlag_{0};
  std::atomic<int64_t> lastsendconsume_{0};
  std::atomic<int64_t> recvbytes_{0}, sendbytes_{0};
  std::atomic<int64_t> connecttime_{0}, disconnecttime_{0}, lastsendtime_{0}, lastrecvtime_{0};
  std::atomic<uint8_t> type_{0};
  uint64_t gid_ = 0;
  // every byte received before the head was recognised (reading task only)
  std::string headSeen_;

  mutable std::mutex mu_;
  std::string fromAddr_, disInfo_, state_string_, mountPoint_, headText_, userAgent_, authStr_;
  mutable std::string user_, pass_;
  mutable bool userDecoded_ = false;
  utils::Any tagPtr_;
};

class GnssCaster : public std::enable_shared_from_this<GnssCaster> {
 public:
  explicit GnssCaster(const std::shared_ptr<IGnssCasterProcessor>& processor);
  // Stops the kick-out, sending-pass and sending tasks; connections still
  // online are disconnected (their reading tasks end on their own).
  ~GnssCaster();
  GnssCaster(const GnssCaster&) = delete;
  GnssCaster& operator=(const GnssCaster&) = delete;

  std::atomic<int32_t> NtripCltOnlineCnt{0};
  std::atomic<int32_t> NtripSvrOnlineCnt{0};
  std::atomic<int32_t> sendingWorker_n{0};
  std::atomic<int32_t> sendingFlag{0};

  std::shared_ptr<utils::MonitorSpeedSizeRec> Monitor_Sending, Monitor_SendFail;
  // 0 at once, 1 task queue per connection, 2 memory blocks; set before Open
  std::atomic<int> SendQueueType{0};
  // concurrent sending tasks of queue type 2; 0 or less: no limit
  std::atomic<int64_t> SendingWorker_WorkMax{0};
  std::string LogTypeStr;
  // 1 logs every received block
  std::atomic<int> DebugMode{0};
  mnet::MNetInfo NetInfo;
  // kick-out checks and the idle limit of the built-in rule (tests shorten them)
  utils::Duration KickCheckInterval = utils::kSecond * 20;
  int64_t KickIdleSecs = 30;

  std::function<void(GnssCaster&, const Error&)> OnErr;
  std::function<bool(const GnssCasterConnPtr&)> OnCheckConnTimeOutFunc;
  // when set, called instead of the processor's operation of the same name
  std::function<int(const GnssCasterConnPtr&, gnss::NtripRequest&)> OnNtripSvrShake, OnNtripCltShake;
  std::function<int(const GnssCasterConnPtr&, Bytes&, int, int64_t, int64_t)> OnNtripCltData;
  std::function<void(const GnssCasterConnPtr&, Bytes&, int)> OnNtripSvrData;
  std::function<void(const GnssCasterConnPtr&)> OnNtripConnDisconnected;

  bool SetAddress(const std::string& addr);
  bool SetID(const std::string& id);
  std::string GetID() const;
  std::string GetAddress() const;
  // Listens and accepts on the calling task until Close.
  void Open();
  void Close();
  bool Terminated() const { return isTerminated_.load() == 1; }
  // the bound address while listening (the port filled in for ":0"), else empty
  std::string ListenAddr() const;

  void RangeOnlineList(const std::function<bool(const GnssCasterConnPtr&)>& fn) const;
  void RangeOnlineListSort(const std::function<bool(const GnssCasterConnPtr&, const GnssCasterConnPtr&)>& less,
                           const std::function<bool(const GnssCasterConnPtr&)>& fn) const;
  GnssCasterConnPtr FindCasterConn(uint32_t handle) const;
  int OnlineNum() const { return onlinelist_.Count(); }
  void RequestDisconnectAll(const std::string& reason);
  std::string QueueTypeStatus() const;
  int64_t MaxSendingSize() const { return max_sending_size_.load(); }
  uint16_t BlockSize() const { return block_size_.load(); }

 private:
  friend class GnssCasterConn;
  void CheckKickOut(uint64_t gen);
  void KickPass();
  void SendingPassLoop();
  void SendingPass();
  // a sending task for c unless one holds it or the limit is reached (then
  // the pass takes it); with queue type 2, on every queued write
  void KickSending(const GnssCasterConnPtr& c);
  // c's flag is held and its task counted
  void PostSending(const GnssCasterConnPtr& c);
  void AddOnline(const GnssCasterConnPtr& c);
  void RemoveOnline(const GnssCasterConnPtr& c);
  std::shared_ptr<IGnssCasterProcessor> Processor() const { return processor_.lock(); }
  void SendingTaskDone();
  template <class... A>
  void LogInfo(utils::LogFmt fmt, const A&... a) const;

  std::atomic<int> isTerminated_{0};
  std::atomic<bool> destroying_{false};
  std::weak_ptr<IGnssCasterProcessor> processor_;
  mutable std::mutex mu_;
  std::string id_, addr_;
  mnet::TcpListenerPtr listener_;
  std::atomic<uint16_t> block_size_{0};
  std::atomic<int64_t> max_sending_size_{0};
  std::shared_ptr<utils::MemBlockPool> memPool_;
  utils::GSyncMapGroup<uint32_t, GnssCasterConnPtr> onlinelist_;
  mnet::NetWait wait_;
  std::atomic<uint64_t> kickGen_{0};
  std::thread kickThread_, sendPassThread_;
  std::mutex threadsMu_;
  // a sending task ended: room under SendingWorker_WorkMax
  std::mutex slotMu_;
  std::condition_variable slotCv_;
  // last: its tasks use the members above until it is stopped
  std::unique_ptr<mnet::WorkerPool> pool_;
};

std::shared_ptr<GnssCaster> NewGnssCaster(const std::shared_ptr<IGnssCasterProcessor>& processor);

}  // namespace gnssplugs
