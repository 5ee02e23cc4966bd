#include "mnet/ProxyTcp.h"

#include <thread>

#include "utils/DefaultTimeWheel.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Panic.h"
#include "utils/StrUtils.h"

namespace mnet {

using utils::Sprintf;

void ProxyTcpRec::RequestDisconnect(const std::string& reason) {
  int32_t expect = 0;
  if (disFlag_.compare_exchange_strong(expect, 1)) {
    std::lock_guard lk(mu_);
    disReason_ = reason;
  }
  if (Frontend_conn) Frontend_conn->Close();
  if (Backend_conn) Backend_conn->Close();
}

std::string ProxyTcpRec::GetDisReason() const {
  std::lock_guard lk(mu_);
  return disReason_;
}

utils::Any ProxyTcpRec::GetTag() const {
  std::lock_guard lk(mu_);
  return tag_;
}

void ProxyTcpRec::SetTag(utils::Any v) {
  std::lock_guard lk(mu_);
  tag_ = std::move(v);
}

std::string ProxyTcpRec::GetFrontendInfo() const {
  return Sprintf("%s,%s", FrontendAddr, utils::HumanFilesizeU(uint64_t(frontend_sendsize.load())));
}

std::string ProxyTcpRec::GetBackendInfo() const {
  return Sprintf("%s,%s", BackendAddr, utils::HumanFilesizeU(uint64_t(backend_recvsize.load())));
}

namespace {
void CopyLoop(const TcpConnPtr& dst, const TcpConnPtr& src, std::atomic<int64_t>* counter, const CopyErrHook& onErr,
              const std::function<void()>& onDone, const std::function<Bytes()>& makeBuf,
              const std::function<void(const Bytes&)>& onData, const std::function<Bytes(Bytes)>* rewrite) {
  auto fail = [&](const Error& e, int kind) {
    if (onErr) onErr(e, kind);
    if (onDone) onDone();
  };
  for (;;) {
    Bytes buf = makeBuf ? makeBuf() : Bytes(1024);
    if (buf.empty()) buf.resize(1024);
    auto [n, e] = src->Read(buf.data(), buf.size());
    if (e) return fail(utils::Errorf("read [source] occur err:%s", e.Msg()), 0);
    buf.resize(n);
    if (counter) counter->fetch_add(int64_t(n));
    if (onData) onData(buf);
    if (rewrite && *rewrite) {
      buf = (*rewrite)(std::move(buf));
      if (buf.empty()) continue;
    }
    auto [w, we] = dst->Write(buf);
    (void)w;
    if (we) return fail(utils::Errorf("write [dst] occur err:%s", we.Msg()), 1);
  }
}
}  // namespace

void DoIoCopy(const TcpConnPtr& dst, const TcpConnPtr& src, std::atomic<int64_t>* counter, const CopyErrHook& onErr,
              const std::function<void()>& onDone, const std::function<Bytes()>& makeBuf,
              const std::function<void(const Bytes&)>& onData) {
  CopyLoop(dst, src, counter, onErr, onDone, makeBuf, onData, nullptr);
}

void DoIoCopyEx(const TcpConnPtr& dst, const TcpConnPtr& src, ProxyTcpRec* session, const CopyErrHook& onErr,
                const std::function<void()>& onDone, const std::function<Bytes()>& makeBuf,
                const std::function<void(const Bytes&)>& onData, const std::function<Bytes(Bytes)>& rewrite) {
  if (!src) {
    if (onErr) onErr(utils::NewError("conn(from) is nil"), 0);
    if (onDone) onDone();
    return;
  }
  CopyLoop(dst, src, session ? &session->frontend_sendsize : nullptr, onErr, onDone, makeBuf, onData, &rewrite);
}

Error SetKeepAlive(const utils::Any& conn, bool on) {
  if (auto* c = conn.Probe<TcpConn>()) return c->SetKeepAlive(on);
  return utils::NewError("unsupport conn");
}

ProxyTcp::~ProxyTcp() {
  Close();
  closeW_.Wait();
  // sessions call the owner's hooks: they end before the proxy is gone
  while (tasks_.load() > 0) {
    Sessions.Range([](const std::string&, const ProxySessionPtr& s) {
      s->RequestDisconnect("代理已释放");
      return true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool ProxyTcp::SetFrontendAddr(const std::string& addr) {
  std::lock_guard lk(mu_);
  if (addr == frontend_addr_) return false;
  frontend_addr_ = addr;
  return true;
}

bool ProxyTcp::SetBackendAddr(const std::string& addr) {
  std::lock_guard lk(mu_);
  if (addr == backend_addr_) return false;
  backend_addr_ = addr;
  return true;
}

std::string ProxyTcp::GetFrontendAddr() const {
  std::lock_guard lk(mu_);
  return frontend_addr_;
}

std::string ProxyTcp::GetBackendAddr() const {
  std::lock_guard lk(mu_);
  return backend_addr_;
}

std::string ProxyTcp::ListenAddr() const {
  std::lock_guard lk(mu_);
  return frontend_ ? frontend_->Addr() : std::string();
}

TcpListenerPtr ProxyTcp::CheckFrontend() {
  {
    std::lock_guard lk(mu_);
    if (frontend_) return frontend_;
  }
  auto [l, e] = ListenTcp("tcp", GetFrontendAddr());
  if (e) {
    Err(e);
    return nullptr;
  }
  {
    std::lock_guard lk(mu_);
    if (terminated_.load()) {
      l->Close();
      return nullptr;
    }
    frontend_ = l;
  }
  if (OnListenSucc) OnListenSucc();
  return l;
}

void ProxyTcp::Open() {
  terminated_.store(false);
  closeW_.Add(1);
  struct Done {
    utils::WaitGroup& w;
    ~Done() { w.Done(); }
  } done{closeW_};
  auto stop = [this] { return terminated_.load(); };
  while (!terminated_.load()) {
    TcpListenerPtr l = CheckFrontend();
    if (!l) {
      wait_.Sleep(RetryWait, stop);
      continue;
    }
    auto accepted = l->Accept();
    auto& c = accepted.first;  // named, not bound: lambdas below capture it
    auto& e = accepted.second;
    if (e) {
      Err(e);
      l->Close();
      std::lock_guard lk(mu_);
      if (frontend_ == l) frontend_.reset();
      continue;
    }
    if (OnHandleFrontendConnFunc && OnHandleFrontendConnFunc(c) != 0) continue;
    std::string backend = GetBackendAddr();
    tasks_.fetch_add(1);
    utils::SpawnGuarded([this, c, backend] {
      struct Out {
        std::atomic<int>& n;
        ~Out() { n.fetch_sub(1); }
      } out{tasks_};
      DoProxyConnect(c, backend, [this](const TcpConnPtr& f, const TcpConnPtr& b, const Error& err) {
        OnProxyConnCb(f, b, err);
      });
    });
  }
  TcpListenerPtr l;
  {
    std::lock_guard lk(mu_);
    l = std::move(frontend_);
  }
  if (l) l->Close();
}

void ProxyTcp::Close() {
  TcpListenerPtr l;
  {
    std::lock_guard lk(mu_);
    terminated_.store(true);
    l = std::move(frontend_);
  }
  if (l) l->Close();
  wait_.Wake();
}

void ProxyTcp::BreakConnect() {
  TcpListenerPtr l;
  {
    std::lock_guard lk(mu_);
    l = frontend_;
  }
  if (l) l->Close();
}

void ProxyTcp::DoProxyConnect(const TcpConnPtr& front, const std::string& backendAddr,
                              const std::function<void(const TcpConnPtr&, const TcpConnPtr&, const Error&)>& cb) {
  auto [b, e] = DialTcp("tcp", backendAddr);
  cb(front, b, e);
}

void ProxyTcp::OnProxyConnCb(const TcpConnPtr& front, const TcpConnPtr& back, const Error& err) {
  if (err || !back) {
    front->Close();
    Err(err ? err : utils::NewError("no backend connection"));
    return;
  }
  auto rec = std::make_shared<ProxyTcpRec>();
  rec->sessionid = Sprintf("%s_%d", utils::RandKeyString(12), utils::NewObjectDNA());
  rec->Frontend_conn = front;
  rec->Backend_conn = back;
  rec->FrontendAddr = front->RemoteAddr();
  rec->BackendAddr = back->RemoteAddr();
  rec->StartT = Time::Now();
  Sessions.Store(rec->sessionid, rec);
  OnlineCnt.fetch_add(1);
  auto make = [] { return Bytes(1024); };
  std::thread toBackend([&] {
    utils::detail::GuardRun("ProxyTcp.frontend", [&] {
      DoIoCopy(
          back, front, &rec->backend_recvsize,
          [&](const Error& e, int) { rec->RequestDisconnect(Sprintf("[代理前端[%s]->后端]:%s", rec->FrontendAddr, e.Msg())); },
          nullptr, make, [&](const Bytes& b) {
            if (OnFrontendRecv) OnFrontendRecv(*rec, b);
          });
    });
    rec->RequestDisconnect("[代理前端]->后端: 复制任务异常结束");
  });
  utils::detail::GuardRun("ProxyTcp.backend", [&] {
    std::function<Bytes(Bytes)> rewrite;
    if (OnBackendRecvBufConvert) rewrite = [&](Bytes b) { return OnBackendRecvBufConvert(*rec, std::move(b)); };
    DoIoCopyEx(
        front, back, rec.get(),
        [&](const Error& e, int) { rec->RequestDisconnect(Sprintf("[代理后端[%s]->前端]:%s", rec->BackendAddr, e.Msg())); },
        nullptr, make,
        [&](const Bytes& b) {
          if (OnBackendRecv) OnBackendRecv(*rec, b);
        },
        rewrite);
  });
  rec->RequestDisconnect("[代理后端]->前端: 复制任务异常结束");
  toBackend.join();
  OnlineCnt.fetch_sub(1);
  Sessions.Remove(rec->sessionid);
  if (OnDisconnected) OnDisconnected(*rec);
}

}  // namespace mnet
