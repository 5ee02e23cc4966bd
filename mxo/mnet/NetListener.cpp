#include "mnet/NetListener.h"

#include <thread>

#include "utils/Format.h"
#include "utils/Panic.h"

namespace mnet {

NetListener::~NetListener() {
  Close();
  while (loops_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool NetListener::Config(const std::string& network, const std::string& addr) {
  TcpListenerPtr old;
  {
    std::lock_guard lk(mu_);
    bool changed = false;
    if (network != network_) {
      network_ = network;
      changed = true;
    }
    if (addr != addr_) {
      addr_ = addr;
      changed = true;
    }
    if (!changed) return false;
    old = std::move(listener_);
  }
  if (old) old->Close();
  return true;
}

void NetListener::CheckStart() {
  int32_t expect = 0;
  if (!startflag_.compare_exchange_strong(expect, 1)) return;
  uint64_t gen;
  {
    std::lock_guard lk(mu_);
    gen = ++gen_;
    isTerminated_ = false;
  }
  loops_.fetch_add(1);
  utils::SpawnGuarded([this, gen] {
    RunLoop(gen);
    loops_.fetch_sub(1);
  });
}

void NetListener::Open() {
  uint64_t gen;
  {
    std::lock_guard lk(mu_);
    gen = ++gen_;
    isTerminated_ = false;
  }
  loops_.fetch_add(1);
  RunLoop(gen);
  loops_.fetch_sub(1);
}

bool NetListener::Current(uint64_t gen) {
  std::lock_guard lk(mu_);
  return !isTerminated_ && gen_ == gen;
}

void NetListener::RunLoop(uint64_t gen) {
  while (Current(gen)) {
    TcpListenerPtr l;
    std::string network, addr;
    for (;;) {
      {
        std::lock_guard lk(mu_);
        network = network_;
        addr = addr_;
      }
      Error err;
      if (!network.empty() && !addr.empty()) {
        auto [nl, e] = ListenTcp(network, addr);
        if (!e) {
          l = std::move(nl);
          break;
        }
        err = e;
        std::lock_guard lk(mu_);
        last_err_ = utils::Sprintf("[%s]侦听失败:(network:%s, addr:%s), %s", utils::NowString(), network, addr, e.Msg());
        reason_ = e.Msg();
      } else {
        err = utils::Errorf("没有配置连接(network:%s, addr:%s)!", network, addr);
        std::lock_guard lk(mu_);
        last_err_ = utils::Sprintf("[%s]没有配置连接(network:%s, addr:%s)!", utils::NowString(), network, addr);
        reason_ = "no address configured";
      }
      if (OnListenFail) OnListenFail(err, RetryWait);
      if (OnErr) OnErr(err);
      wait_.Sleep(RetryWait, [&] { return !Current(gen); });
      if (!Current(gen)) return;
    }
    if (OnListenSucc) OnListenSucc(network, addr);
    {
      std::lock_guard lk(mu_);
      // a Config or Close while the listen was under way retires this socket
      if (isTerminated_ || gen_ != gen || network != network_ || addr != addr_) {
        l->Close();
        continue;
      }
      listener_ = l;
      reason_.clear();
    }
    for (;;) {
      auto [c, e] = l->Accept();
      if (e) {
        if (OnErr) OnErr(e);
        break;
      }
      if (HandleConnFunc) HandleConnFunc(c);
      else c->Close();
    }
    // an accept failure of its own leaves the socket open: close it, or
    // listening again on the same address would fail until the next try
    l->Close();
    std::lock_guard lk(mu_);
    if (listener_ == l) listener_.reset();
  }
}

void NetListener::Close() {
  TcpListenerPtr old;
  {
    std::lock_guard lk(mu_);
    isTerminated_ = true;
    old = std::move(listener_);
  }
  if (old) old->Close();
  wait_.Wake();
  startflag_.store(0);
}

int NetListener::Status() {
  if (startflag_.load() == 0) return 0;
  std::lock_guard lk(mu_);
  return listener_ ? 1 : -1;
}

std::string NetListener::StatusString() {
  if (startflag_.load() == 0) return "未启动";
  std::lock_guard lk(mu_);
  if (!listener_) return last_err_;
  return utils::Sprintf("[%s]侦听成功", listener_->Addr());
}

std::string NetListener::LastErr() {
  std::lock_guard lk(mu_);
  return last_err_;
}

std::string NetListener::NotListening() {
  if (startflag_.load() == 0) return std::string();
  std::lock_guard lk(mu_);
  if (listener_ || reason_.empty()) return std::string();
  return "not listening: " + reason_;
}

std::string NetListener::ListenState() {
  std::string a = ListenAddr();
  return a.empty() ? NotListening() : a;
}

std::string NetListener::ListenAddr() {
  std::lock_guard lk(mu_);
  return listener_ ? listener_->Addr() : std::string();
}

std::string NetListener::Addr() {
  std::lock_guard lk(mu_);
  return addr_;
}

}  // namespace mnet
