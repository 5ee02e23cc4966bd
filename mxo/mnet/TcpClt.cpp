#include "mnet/TcpClt.h"

#include "utils/Panic.h"

namespace mnet {

TcpClt::~TcpClt() { Stop(); }

bool TcpClt::SetAddress(const std::string& addr) {
  std::lock_guard lk(mu_);
  if (addr == addr_) return false;
  addr_ = addr;
  return true;
}

std::string TcpClt::GetRemoteAddr() const {
  std::lock_guard lk(mu_);
  return addr_;
}

std::string TcpClt::DisReason() const {
  std::lock_guard lk(mu_);
  return disReason_;
}

TcpConnPtr TcpClt::CurConn() const {
  std::lock_guard lk(mu_);
  return conn_;
}

void TcpClt::Start() {
  int32_t expect = 0;
  if (!startFlag_.compare_exchange_strong(expect, 1)) return;
  terminated_.store(false);
  closeW_.Add(1);
  utils::SpawnGuarded([this] {
    struct Out {
      TcpClt* c;
      ~Out() {
        c->startFlag_.store(0);
        c->closeW_.Done();
      }
    } out{this};
    Loop();
  });
}

void TcpClt::Stop() {
  if (!Active()) return;
  {
    std::lock_guard lk(mu_);
    terminated_.store(true);
  }
  RequestDisconnect("STOP");
  wait_.Wake();
  closeW_.Wait();
}

void TcpClt::RequestDisconnect(const std::string& reason) {
  TcpConnPtr c;
  {
    std::lock_guard lk(mu_);
    int expect = 1;
    if (connectedflag_.compare_exchange_strong(expect, 0)) disReason_ = reason;
    c = conn_;
  }
  if (c) c->Close();
}

bool TcpClt::ConnectStep(const std::string& addr) {
  if (BeforeConnect && !BeforeConnect(*this)) return false;
  auto [c, e] = DialTcp("tcp", addr);
  if (e) {
    if (ConnectedFail) ConnectedFail(*this, e);
    return false;
  }
  {
    std::lock_guard lk(mu_);
    if (terminated_.load()) {
      c->Close();
      return false;
    }
    conn_ = c;
    // the time before the flag, or a timeout check in between measures from the last connection
    connecttime_.store(NowNs());
    connectedflag_.store(1);
  }
  if (AfterConnected) AfterConnected(*this);
  return true;
}

void TcpClt::Loop() {
  auto stop = [this] { return terminated_.load(); };
  while (!terminated_.load()) {
    std::string addr = GetRemoteAddr();
    if (addr.empty() || (!Connected() && !ConnectStep(addr))) {
      wait_.Sleep(utils::kSecond, stop);
      continue;
    }
    TcpConnPtr c = CurConn();
    if (!c) continue;
    Bytes buf = OnMakeRecvBufFunc ? OnMakeRecvBufFunc() : Bytes(1024);
    if (buf.empty()) buf.resize(1024);
    auto [n, e] = c->Read(buf.data(), buf.size());
    if (!e) {
      buf.resize(n);
      lastrecv_t_.store(NowNs());
      if (RecvMonitor) RecvMonitor->Delta(int64_t(n));
      if (AfterRecvBuf) AfterRecvBuf(*this, std::move(buf));
      continue;
    }
    RequestDisconnect(e.Msg());
    if (AfterDisconnected) AfterDisconnected(*this);
    std::lock_guard lk(mu_);
    conn_.reset();
  }
}

std::pair<int64_t, Error> TcpClt::Write(ByteView b) {
  TcpConnPtr c = CurConn();
  if (!c) return {-1, utils::NewError("connection is not connected")};
  auto [n, e] = c->Write(b);
  if (e) {
    RequestDisconnect(e.Msg());
    return {int64_t(n), e};
  }
  if (SendMonitor) SendMonitor->Delta(int64_t(n));
  return {int64_t(n), Error()};
}

bool TcpClt::CheckRecvTimeOut(Duration d) const {
  if (!Connected()) return false;
  Time now = Time::Now();
  if (now.Sub(ConnectTime()) < d) return false;
  return now.Sub(LastRecvTime()) > d;
}

}  // namespace mnet
