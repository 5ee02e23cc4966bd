#pragma once
// Traffic statistics of one network service: online counts, connects and
// disconnects, bytes and transfers each way, and their per-second speeds
// computed every 2 s on the process-wide time wheel.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "utils/Any.h"
#include "utils/TimeUtils.h"

namespace mnet {

class MNetInfo {
 public:
  MNetInfo();
  ~MNetInfo();
  MNetInfo(const MNetInfo&) = delete;
  MNetInfo& operator=(const MNetInfo&) = delete;

  void SetEnable(bool on) { statusflag_.store(on ? 0 : -1); }
  bool Enabled() const { return statusflag_.load() != -1; }
  void DoConnect();
  void DoDisconnect();
  void DoRecvBytes(uint64_t n);
  void DoSendBytes(uint64_t n);
  void ResetInfo();

  void CheckStartSpeedTask();
  void StopSpeedTask();
  // One speed computation as the 2 s task does it, at the given time.
  void CalcSpeed(const utils::Time& now);

  using InfoCb = std::function<void(const std::string& key, const utils::Any& value)>;
  void GetInfoCb(const InfoCb& cb) const;
  void GetInfoCbDetail(const InfoCb& cb) const;

  uint32_t OnlineCnt() const { return online_cnt_.load(); }
  uint32_t MaxOnlineCnt() const { return max_online_cnt_.load(); }
  uint64_t ConCnt() const { return con_cnt_.load(); }
  uint64_t DisCnt() const { return dis_cnt_.load(); }
  uint64_t RecvBytes() const { return recvbytes_.load(); }
  uint64_t SendBytes() const { return sendbytes_.load(); }
  uint64_t RecvIOCnt() const { return recvIO_cnt_.load(); }
  uint64_t SendIOCnt() const { return sendIO_cnt_.load(); }
  uint64_t SpeedRecvBytes() const { return last_speed_recvbytes_.load(); }
  uint64_t SpeedSendBytes() const { return last_speed_sendbytes_.load(); }
  uint64_t SpeedRecvIO() const { return last_speed_recvio_.load(); }
  uint64_t SpeedSendIO() const { return last_speed_sendio_.load(); }
  utils::Time LastCalcT() const;
  std::string ID() const;
  int64_t CalcTaskDNA() const { return calc_task_dna_.load(); }

 private:
  std::atomic<uint32_t> online_cnt_{0}, max_online_cnt_{0};
  std::atomic<uint64_t> recvbytes_{0}, sendbytes_{0}, sendIO_cnt_{0}, recvIO_cnt_{0}, dis_cnt_{0}, con_cnt_{0};
  std::atomic<uint64_t> last_sendio_cnt_{0}, last_send_bytes_{0}, last_recvio_cnt_{0}, last_recv_bytes_{0};
  std::atomic<uint64_t> last_speed_recvbytes_{0}, last_speed_sendbytes_{0}, last_speed_sendio_{0},
      last_speed_recvio_{0};
  std::atomic<int64_t> last_calc_ns_{0};
  std::atomic<int64_t> calc_task_dna_{0};
  std::atomic<int> statusflag_{0};
  // a start was taken and its first computation has not run yet
  std::atomic<bool> starting_{false};
  mutable std::mutex id_mu_;
  std::string id_;
  // The wheel's task may outlive the record: it computes under mu, which the
  // destructor and StopSpeedTask take, so no computation runs on a record
  // being destroyed or lands after a stop.
  struct SpeedLink {
    std::mutex mu;
    MNetInfo* info;
  };
  std::shared_ptr<SpeedLink> link_;
};

}  // namespace mnet
