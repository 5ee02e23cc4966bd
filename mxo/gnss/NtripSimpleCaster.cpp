#include "gnss/NtripSimpleCaster.h"

#include "gnss/Rtcm3Bits.h"
#include <chrono>

#include "utils/DefaultTimeWheel.h"
#include "utils/Logger.h"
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

// A method is a token of letters; anything else in its place is not a request.
bool MethodToken(const std::string& m) {
  if (m.empty() || m.size() > 16) return false;
  for (char ch : m)
    if (ch < 'A' || ch > 'Z') return false;
  return true;
}

// The refusal lines live for the whole process (never destroyed): a worker
// may still be writing one while the process's statics are torn down.
const std::string& BadRequestReply() {
  static const std::string* r =
      new std::string(BuildErrorReply("HTTP/1.1 400 Bad Request", "", "400 Bad Request: not an NTRIP request\r\n"));
  return *r;
}
const std::string& NotImplementedReply() {
  static const std::string* r = new std::string(
      BuildErrorReply("HTTP/1.1 501 Not Implemented", "", "501 Not Implemented: this port does not take that method\r\n"));
  return *r;
}
const std::string& TimeoutReply() {
  static const std::string* r = new std::string(BuildErrorReply(
      "HTTP/1.1 408 Request Timeout", "", "408 Request Timeout: the request head did not arrive in time\r\n"));
  return *r;
}
const std::string& BusyReply() {
  static const std::string* r = new std::string(
      BuildErrorReply("HTTP/1.1 503 Service Unavailable", "", "503 Service Unavailable: too many connections\r\n"));
  return *r;
}

int64_t MonoNs() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
}  // namespace

struct NtripSimpleCaster::Book {
  std::mutex mu;
  // connections without a complete head, by handle (the oldest first)
  std::map<uint32_t, std::weak_ptr<NtripSimpleCasterConn>> unserved;
  std::atomic<int64_t> badHead{0}, method{0}, headTimeout{0}, evicted{0};
  std::string logType;
  std::map<std::string, std::pair<int64_t, int64_t>> notes;  // kind -> (last said, count since)

  // the head is done (taken or refused) or the connection ended
  void Served(const NtripSimpleCasterConnPtr& c) {
    std::lock_guard lk(mu);
    unserved.erase(c->handle);
  }
  // writes a refusal line (when the peer has had no reply), closes, counts
  // and logs it: once per kind every 10 s, with the count since the last line
  void Refuse(const NtripSimpleCasterConnPtr& c, std::atomic<int64_t>& counter, const char* kind,
              std::string_view reply, const std::string& reason) {
    if (c->reqDisFlag.load() != 0) return;
    counter.fetch_add(1);
    if (!reply.empty() && !c->replied.load())
      (void)c->Write(utils::ByteSpan(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()));
    c->RequestDis(reason);
    Served(c);
    const int64_t now = MonoNs();
    int64_t n = 0;
    std::string type;
    {
      std::lock_guard lk(mu);
      auto& [last, count] = notes[kind];
      ++count;
      if (last != 0 && now - last < 10'000'000'000LL) return;
      last = now;
      n = count;
      count = 0;
      type = logType;
    }
    utils::Log().WarnTypef(type, "[%s]%s: %s (%d since the last such line)", type, kind, reason, n);
  }
};

std::unique_ptr<NtripSimpleCaster> NewNtripSimpleCaster() { return std::make_unique<NtripSimpleCaster>(); }

std::pair<int64_t, utils::Error> NtripSimpleCasterConn::Write(utils::ByteSpan b) {
  if (!conn) return {0, utils::NewError("io: read/write on closed pipe")};
  auto [n, e] = conn->Write(b);
  if (e) RequestDis(Sprintf("发送数据异常:%s", e.Msg()));
  else replied.store(true);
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

NtripSimpleCaster::NtripSimpleCaster() : book_(std::make_shared<Book>()) {
  listener.HandleConnFunc = [this](const mnet::TcpConnPtr& c) { HandleConn(c); };
  listener.OnListenSucc = [this](const std::string& net, const std::string& addr) {
    {
      std::lock_guard lk(mu_);
      if (!share_) share_ = std::make_unique<utils::FdShare>("caster " + addr + " (without a request)", max_unserved, 1);
      share_->SetName("caster " + addr + " (without a request)");
    }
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
  uint32_t bound = max_unserved;  // as the share holds it, once listening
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
    bound = share_ ? uint32_t(share_->Cap()) : max_unserved;
  }
  // at the bound the connection that has waited longest for its head makes room
  NtripSimpleCasterConnPtr oldest;
  {
    Book& b = *book_;
    std::lock_guard lk(b.mu);
    while (bound > 0 && b.unserved.size() >= bound && !oldest) {
      oldest = b.unserved.begin()->second.lock();
      b.unserved.erase(b.unserved.begin());
    }
    b.unserved[c->handle] = c;
  }
  if (oldest)
    book_->Refuse(oldest, book_->evicted, "connection without a request closed at the bound of waiting connections",
                  oldest->headBytes.load() > 0 ? std::string_view(BusyReply()) : std::string_view(),
                  Sprintf("(%s)请求头未完成, 等待连接数已满, 断开连接", oldest->RemoteAddr));
  ArmHeadDeadline(c);
  ArmRead(c);
  return c;
}

void NtripSimpleCaster::ArmHeadDeadline(const NtripSimpleCasterConnPtr& c) {
  if (head_deadline.ns <= 0) return;
  const std::string secs = utils::DurationStr(head_deadline);
  std::weak_ptr<NtripSimpleCasterConn> weak = c;
  // one group for all: the checks are short and need no order among themselves
  utils::AfterExecute(utils::Any(std::string("ntrip.caster.head.deadline")), head_deadline, [book = book_, weak, secs] {
    auto c = weak.lock();
    if (!c || c->connType.load() != 0 || c->reqDisFlag.load() != 0) return;
    book->Refuse(c, book->headTimeout, "request head not complete in time",
           c->headBytes.load() > 0 ? std::string_view(TimeoutReply()) : std::string_view(),
           Sprintf("(%s)请求头在%s内没有收到, 断开连接", c->RemoteAddr, secs));
  });
}

void NtripSimpleCaster::SetLogType(const std::string& t) {
  std::lock_guard lk(book_->mu);
  book_->logType = t;
}

std::string NtripSimpleCaster::RefusedText() const {
  const Book& b = *book_;
  size_t waiting = 0;
  {
    std::lock_guard lk(book_->mu);
    waiting = b.unserved.size();
  }
  return Sprintf("bad-head:%d, method:%d, head-timeout:%d, evicted:%d, unserved:%d", b.badHead.load(), b.method.load(),
                 b.headTimeout.load(), b.evicted.load(), int64_t(waiting));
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
  book_->Served(c);
  readers_.Done();
}

bool NtripSimpleCaster::ReadHead(const NtripSimpleCasterConnPtr& c, NtripHeadDecoder& hd, size_t n) {
  const uint8_t* data = c->recv_cacheBuf.data();
  c->headBytes.fetch_add(int64_t(n));
  for (size_t i = 0; i < n; ++i) {
    if (hd.InputByte(data[i]) == 0) {
      if (hd.Buf.Len() > int64_t(max_head_size)) {
        book_->Refuse(c, book_->badHead, "request head refused", BadRequestReply(),
               Sprintf("非法的Ntrip连接接入, 解码异常. 数据:%s", RefusedHex(hd.Buf)));
        hd.Reset();
        return true;
      }
      continue;
    }
    const bool parsed = c->ReqHead.ParseText(hd.Buf.View());
    // an upload where nobody takes one is a method the port does not serve
    const bool otherMethod = (!parsed && c->ReqHead.GetRequestType() == 0 && MethodToken(c->ReqHead.Method)) ||
                             (parsed && c->ReqHead.Method == "SOURCE" && !HandleNtripSvrAcceptFunc);
    if (otherMethod) {
      std::string reason = Sprintf("未知的Ntrip连接接入:%s", RefusedHex(hd.Buf));
      // the owner may answer it before the close
      if (HandleOtherMethodFunc) HandleOtherMethodFunc(c);
      book_->Refuse(c, book_->method, "method not served on this port", NotImplementedReply(), reason);
      hd.Reset();
      return true;
    }
    if (!parsed) {
      book_->Refuse(c, book_->badHead, "request head refused", BadRequestReply(),
             Sprintf("非法的Ntrip连接接入:%s", RefusedHex(hd.Buf)));
      hd.Reset();
      return true;
    }
    utils::ByteSpan rest(data + i + 1, n - i - 1);
    if (c->ReqHead.Method == "GET") {
      c->connType.store(2);
      book_->Served(c);
      if (HandleNtripCltAcceptFunc) HandleNtripCltAcceptFunc(c);
      if (c->reqDisFlag.load() == 0 && !rest.empty() && HandleNtripCltRecvFunc) HandleNtripCltRecvFunc(c, rest);
    } else {
      c->connType.store(1);
      book_->Served(c);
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
