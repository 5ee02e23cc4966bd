#include "mnet/MNetInfo.h"

#include "mnet/NetWait.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/StrUtils.h"

namespace mnet {

MNetInfo::MNetInfo() : link_(std::make_shared<SpeedLink>()) { link_->info = this; }

MNetInfo::~MNetInfo() {
  // waits for a computation in progress
  std::lock_guard lk(link_->mu);
  link_->info = nullptr;
  calc_task_dna_.fetch_add(1);
}

void MNetInfo::DoConnect() {
  if (!Enabled()) return;
  con_cnt_.fetch_add(1);
  uint32_t n = online_cnt_.fetch_add(1) + 1;
  if (n > max_online_cnt_.load()) max_online_cnt_.store(n);
}

void MNetInfo::DoDisconnect() {
  if (!Enabled()) return;
  dis_cnt_.fetch_add(1);
  online_cnt_.fetch_sub(1);
}

void MNetInfo::DoRecvBytes(uint64_t n) {
  if (!Enabled()) return;
  recvbytes_.fetch_add(n);
  recvIO_cnt_.fetch_add(1);
}

void MNetInfo::DoSendBytes(uint64_t n) {
  if (!Enabled()) return;
  sendbytes_.fetch_add(n);
  sendIO_cnt_.fetch_add(1);
}

void MNetInfo::ResetInfo() {
  for (auto* a : {&recvbytes_, &sendbytes_, &sendIO_cnt_, &recvIO_cnt_, &dis_cnt_, &con_cnt_, &last_sendio_cnt_,
                  &last_send_bytes_, &last_recvio_cnt_, &last_recv_bytes_})
    a->store(0);
  online_cnt_.store(0);
  max_online_cnt_.store(0);
  last_calc_ns_.store(0);
}

utils::Time MNetInfo::LastCalcT() const { return NsTime(last_calc_ns_.load()); }

std::string MNetInfo::ID() const {
  std::lock_guard lk(id_mu_);
  return id_;
}

void MNetInfo::CalcSpeed(const utils::Time& now) {
  int64_t last = last_calc_ns_.load();
  uint64_t sb = sendbytes_.load(), sio = sendIO_cnt_.load(), rb = recvbytes_.load(), rio = recvIO_cnt_.load();
  if (last != 0) {
    double secs = double(now.UnixNanos() - last) / 1e9;
    if (secs > 0) {
      auto speed = [secs](uint64_t cur, uint64_t prev) { return uint64_t(double(cur - prev) / secs); };
      last_speed_sendbytes_.store(speed(sb, last_send_bytes_.load()));
      last_speed_sendio_.store(speed(sio, last_sendio_cnt_.load()));
      last_speed_recvbytes_.store(speed(rb, last_recv_bytes_.load()));
      last_speed_recvio_.store(speed(rio, last_recvio_cnt_.load()));
    }
  }
  last_calc_ns_.store(TimeNs(now));
  last_send_bytes_.store(sb);
  last_sendio_cnt_.store(sio);
  last_recv_bytes_.store(rb);
  last_recvio_cnt_.store(rio);
}

void MNetInfo::CheckStartSpeedTask() {
  if (last_calc_ns_.load() != 0) return;
  // a task taken but not yet computed would otherwise be started twice
  if (starting_.exchange(true)) return;
  std::string id;
  {
    std::lock_guard lk(id_mu_);
    if (id_.empty()) id_ = utils::RandHexString(24);
    id = id_;
  }
  int64_t dna = calc_task_dna_.load();
  auto link = link_;
  utils::AddTaskFxiedInterval(utils::Any(id), utils::kSecond * 2, [link, dna] {
    std::lock_guard lk(link->mu);
    MNetInfo* m = link->info;
    if (!m || m->calc_task_dna_.load() != dna) return false;
    m->CalcSpeed(utils::Time::Now());
    m->starting_.store(false);
    return true;
  });
}

void MNetInfo::StopSpeedTask() {
  // also a task taken but not yet computed
  if (last_calc_ns_.load() == 0 && !starting_.load()) return;
  std::lock_guard lk(link_->mu);
  calc_task_dna_.fetch_add(1);
  starting_.store(false);
  last_calc_ns_.store(0);
}

void MNetInfo::GetInfoCb(const InfoCb& cb) const {
  cb("online", utils::Any(online_cnt_.load()));
  cb("max_online_cnt", utils::Any(max_online_cnt_.load()));
  cb("dis_cnt", utils::Any(dis_cnt_.load()));
  cb("con_cnt", utils::Any(con_cnt_.load()));
  cb("recvinfo", utils::Any(utils::Sprintf("%s(s) %s", utils::HumanFilesizeU(last_speed_recvbytes_.load()),
                                           utils::HumanFilesizeU(recvbytes_.load()))));
  cb("sendinfo", utils::Any(utils::Sprintf("%s(s) %s", utils::HumanFilesizeU(last_speed_sendbytes_.load()),
                                           utils::HumanFilesizeU(sendbytes_.load()))));
  cb("recvio", utils::Any(utils::Sprintf("%d(s) %d", last_speed_recvio_.load(), recvIO_cnt_.load())));
  cb("sendio", utils::Any(utils::Sprintf("%d(s) %d", last_speed_sendio_.load(), sendIO_cnt_.load())));
}

void MNetInfo::GetInfoCbDetail(const InfoCb& cb) const {
  cb("online", utils::Any(online_cnt_.load()));
  cb("max_online_cnt", utils::Any(max_online_cnt_.load()));
  cb("dis_cnt", utils::Any(dis_cnt_.load()));
  cb("con_cnt", utils::Any(con_cnt_.load()));
  cb("recv_bytes", utils::Any(recvbytes_.load()));
  cb("send_bytes", utils::Any(sendbytes_.load()));
  cb("speed_recvbytes", utils::Any(last_speed_recvbytes_.load()));
  cb("speed_sendbytes", utils::Any(last_speed_sendbytes_.load()));
  cb("recv_io", utils::Any(recvIO_cnt_.load()));
  cb("send_io", utils::Any(sendIO_cnt_.load()));
  cb("speed_recvio", utils::Any(last_speed_recvio_.load()));
  cb("speed_sendio", utils::Any(last_speed_sendio_.load()));
}

}  // namespace mnet
