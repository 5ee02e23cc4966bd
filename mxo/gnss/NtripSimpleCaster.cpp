#include "gnss/NtripSimpleCaster.h"

#include "gnss/Rtcm3Bits.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"
#include "utils/Panic.h"
#include "utils/StrUtils.h"

namespace gnss {

using utils::Sprintf;

namespace {
std::atomic<uint32_t> g_connHandle{0};

// the refused bytes as hexadecimal, an Authorization value in them masked
std::string RefusedHex(const utils::BytesBuilder& b) {
  std::string masked = MaskNtripHeadAuth(b.View());
  return HexUpper(utils::AsBytes(masked), "");
}
}  // namespace

std::unique_ptr<NtripSimpleCaster> NewNtripSimpleCaster() { return std::make_unique<NtripSimpleCaster>(); }

std::pair<int64_t, utils::Error> NtripSimpleCasterConn::Write(utils::ByteSpan b) {
  if (!conn) return {0, utils::NewError("io: read/write on closed pipe")};
  auto [n, e] = conn->Write(b);
  if (e) RequestDis(Sprintf("发送数据异常:%s", e.Msg()));
  return {int64_t(n), e};
}

void NtripSimpleCasterConn::RequestDis(const std::string& reason) {
  int32_t expect = 0;
  if (!reqDisFlag.compare_exchange_strong(expect, 1)) return;
  {
    std::lock_guard lk(mu_);
    disReason_ = reason;
  }
  if (conn) conn->Close();
}

std::string NtripSimpleCasterConn::GetLastDisReason() const {
  std::lock_guard lk(mu_);
  return disReason_;
}

utils::Any NtripSimpleCasterConn::GetTagPtr() const {
  std::lock_guard lk(mu_);
  return tagPtr_;
}

void NtripSimpleCasterConn::SetTagPtr(utils::Any v) {
  {
    std::lock_guard lk(mu_);
    std::swap(tagPtr_, v);
  }
  // the old record is dropped outside the lock: it may hold this connection
}

NtripSimpleCaster::NtripSimpleCaster() {
  listener.HandleConnFunc = [this](const mnet::TcpConnPtr& c) { HandleConn(c); };
  listener.OnListenSucc = [this](const std::string& net, const std::string& addr) {
    if (OnListenSucc) OnListenSucc(net, addr);
  };
  listener.OnListenFail = [this](const utils::Error& e, utils::Duration retry) {
    if (OnListenFail) OnListenFail(e, retry);
  };
}

NtripSimpleCaster::~NtripSimpleCaster() {
  listener.Close();
  std::set<NtripSimpleCasterConnPtr> live;
  {
    std::lock_guard lk(mu_);
    closing_ = true;
    live = live_;
  }
  for (const auto& c : live) c->RequestDis("侦听关闭");
  readers_.Wait();
}

NtripSimpleCasterConnPtr NtripSimpleCaster::HandleConn(const mnet::TcpConnPtr& tc) {
  auto c = std::make_shared<NtripSimpleCasterConn>();
  c->handle = ++g_connHandle;
  c->sessionid = Sprintf("%.5d%s", int64_t(c->handle), utils::RandKeyString(12));
  c->recv_cacheBuf.assign(128, 0);
  c->ConnectedTime = utils::Time::Now();
  c->RemoteAddr = tc->RemoteAddr();
  c->conn = tc;
  c->caster = this;
  c->head_ = std::make_unique<NtripHeadDecoder>();
  // before anyone else uses the socket: its reads wait on the event loop
  if (utils::Error e = tc->AttachLoop()) {
    c->RequestDis(Sprintf("处理(%s)接收数据请求时出现了异常:%s ", c->RemoteAddr, e.Msg()));
    return c;
  }
  (void)tc->SetKeepAlive(false);
  {
    std::lock_guard lk(mu_);
    if (closing_) {
      // accepted while the caster goes away: nobody would serve it
      c->RequestDis("侦听关闭");
      return c;
    }
    live_.insert(c);
    readers_.Add(1);
  }
  ArmHeadDeadline(c);
  ArmRead(c);
  return c;
}

void NtripSimpleCaster::ArmHeadDeadline(const NtripSimpleCasterConnPtr& c) {
  if (head_deadline.ns <= 0) return;
  const std::string secs = utils::DurationStr(head_deadline);
  std::weak_ptr<NtripSimpleCasterConn> weak = c;
  // one group for all: the checks are short and need no order among themselves
  utils::AfterExecute(utils::Any(std::string("ntrip.caster.head.deadline")), head_deadline, [weak, secs] {
    auto c = weak.lock();
    if (!c || c->connType.load() != 0) return;
    c->RequestDis(Sprintf("(%s)请求头在%s内没有收到, 断开连接", c->RemoteAddr, secs));
  });
}

void NtripSimpleCaster::ArmRead(const NtripSimpleCasterConnPtr& c) {
  utils::Error e = c->conn->WaitReadable([this, c](const utils::Error&) {
    // the step finds out what the wait ended with
    if (!workers_.Post([this, c] { ReadStep(c); })) Finish(c);
  });
  if (!e) return;
  // no wait: the socket is closed or failed, which the step reads as the end
  if (!workers_.Post([this, c] { ReadStep(c); })) Finish(c);
}

void NtripSimpleCaster::ReadStep(const NtripSimpleCasterConnPtr& c) {
  bool more = false;
  bool failed = utils::PanicHandler([&] { more = ReadAvailable(c); });
  if (failed) {
    c->RequestDis("处理连接时出现了异常");
    more = false;
  }
  if (more)
    ArmRead(c);
  else
    Finish(c);
}

bool NtripSimpleCaster::ReadAvailable(const NtripSimpleCasterConnPtr& c) {
  // a few reads at most, so that one busy peer does not keep a worker
  for (int k = 0; k < 8; ++k) {
    auto [n, e] = c->conn->TryRead(c->recv_cacheBuf.data(), c->recv_cacheBuf.size());
    if (e) {
      c->RequestDis(Sprintf("处理(%s)接收数据请求时出现了异常:%s ", c->RemoteAddr, e.Msg()));
      return false;
    }
    if (n == 0) return true;
    utils::ByteSpan block(c->recv_cacheBuf.data(), n);
    switch (c->connType.load()) {
      case 1:
        if (HandleNtripSvrRecvFunc) HandleNtripSvrRecvFunc(c, block);
        break;
      case 2:
        if (HandleNtripCltRecvFunc) HandleNtripCltRecvFunc(c, block);
        break;
      default:
        if (c->head_ && ReadHead(c, *c->head_, n)) c->head_.reset();
        break;
    }
    // a short read: the socket is empty for now
    if (n < c->recv_cacheBuf.size()) return true;
  }
  return true;
}

void NtripSimpleCaster::Finish(const NtripSimpleCasterConnPtr& c) {
  switch (c->connType.load()) {
    case 1:
      if (HandleNtripSvrCloseFunc) HandleNtripSvrCloseFunc(c);
      break;
    case 2:
      if (HandleNtripCltCloseFunc) HandleNtripCltCloseFunc(c);
      break;
    default:
      break;
  }
  // the close handler of a released owner never ran and cleared nothing
  c->SetTagPtr(utils::Any());
  {
    std::lock_guard lk(mu_);
    live_.erase(c);
  }
  readers_.Done();
}

bool NtripSimpleCaster::ReadHead(const NtripSimpleCasterConnPtr& c, NtripHeadDecoder& hd, size_t n) {
  const uint8_t* data = c->recv_cacheBuf.data();
  for (size_t i = 0; i < n; ++i) {
    if (hd.InputByte(data[i]) == 0) {
      if (hd.Buf.Len() > int64_t(max_head_size)) {
        c->RequestDis(Sprintf("非法的Ntrip连接接入, 解码异常. 数据:%s", RefusedHex(hd.Buf)));
        hd.Reset();
        return true;
      }
      continue;
    }
    if (!c->ReqHead.ParseText(hd.Buf.View())) {
      if (c->ReqHead.GetRequestType() != 0) {
        c->RequestDis(Sprintf("非法的Ntrip连接接入:%s", RefusedHex(hd.Buf)));
      } else {
        std::string reason = Sprintf("未知的Ntrip连接接入:%s", RefusedHex(hd.Buf));
        // the owner may answer it before the close
        if (HandleOtherMethodFunc) HandleOtherMethodFunc(c);
        c->RequestDis(reason);
      }
      hd.Reset();
      return true;
    }
    utils::ByteSpan rest(data + i + 1, n - i - 1);
    if (c->ReqHead.Method == "GET") {
      c->connType.store(2);
      if (HandleNtripCltAcceptFunc) HandleNtripCltAcceptFunc(c);
      if (c->reqDisFlag.load() == 0 && !rest.empty() && HandleNtripCltRecvFunc) HandleNtripCltRecvFunc(c, rest);
    } else {
      c->connType.store(1);
      if (HandleNtripSvrAcceptFunc) HandleNtripSvrAcceptFunc(c);
      if (c->reqDisFlag.load() == 0 && !rest.empty() && HandleNtripSvrRecvFunc) HandleNtripSvrRecvFunc(c, rest);
      c->recv_cacheBuf.assign(1024, 0);
    }
    hd.Reset();
    return true;
  }
  return false;
}

}  // namespace gnss
