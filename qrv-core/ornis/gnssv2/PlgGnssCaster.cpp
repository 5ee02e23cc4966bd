#include "ornis/gnssv2/PlgGnssCaster.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "utils/FactoryVars.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/Panic.h"
#include "utils/PatrolTask.h"
#include "utils/StrUtils.h"

namespace gnssv2 {

using utils::Sprintf;
using utils::Time;

namespace {
constexpr int32_t kCasterMsgMax = 5000;
constexpr int32_t kRecordMsgMax = 1024;
constexpr int64_t kReconnectQuietSecs = 120;
constexpr double kActiveSecs = 60;
constexpr const char* kNoMountPoint = "ERROR - Bad MountPoint\r\n";

// A mount point names a stream in the source table, the pages and the log:
// 1 to 100 ASCII letters, digits, "_", "-" and ".", the first a letter, a
// digit or "_", no "..". Others (".." or "a%2Fb", read otherwise in a path,
// a query and a log) made a stream of their own.
bool MountPointName(const std::string& mp) {
  if (mp.empty() || mp.size() > 100 || mp.find("..") != std::string::npos) return false;
  auto word = [](unsigned char c) { return (c < 0x80 && std::isalnum(c)) || c == '_'; };
  if (!word(static_cast<unsigned char>(mp[0]))) return false;
  for (unsigned char c : mp)
    if (!word(c) && c != '-' && c != '.') return false;
  return true;
}
constexpr const char* kBadPassword = "ERROR - Bad Password\r\n";
constexpr const char* kIcyOk = "ICY 200 OK\r\n\r\n";
// with the empty line that ends a head: a client reading the head sees its end
constexpr const char* kReplaced = "同一挂载点有新的上传接入";
// uploads are NTRIP 1.0 ("SOURCE") only
constexpr const char* kNtrip2Refused = "HTTP/1.1 501 Not Implemented";
constexpr const char* kNtrip2RefusedText = "NTRIP 2.0 uploads (POST) are not taken by this caster: upload with SOURCE (NTRIP 1.0)\r\n";

using ConnPtr = gnss::NtripSimpleCasterConnPtr;

// A handler of the request reader that reaches the caster while it lives;
// a connection that outlives it is dropped.
gnss::NtripSimpleCaster::ConnFunc onConn(std::weak_ptr<PlgGnssCaster> w, void (PlgGnssCaster::*m)(const ConnPtr&)) {
  return [w, m](const ConnPtr& c) {
    if (auto s = w.lock())
      ((*s).*m)(c);
    else
      c->RequestDis("插件已经被释放!");
  };
}
gnss::NtripSimpleCaster::RecvFunc onRecv(std::weak_ptr<PlgGnssCaster> w,
                                         void (PlgGnssCaster::*m)(const ConnPtr&, utils::ByteSpan)) {
  return [w, m](const ConnPtr& c, utils::ByteSpan b) {
    if (auto s = w.lock()) ((*s).*m)(c, b);
  };
}

void WriteText(const gnss::NtripSimpleCasterConnPtr& c, std::string_view s) { (void)c->Write(utils::AsBytes(s)); }

std::string TimeText(const Time& t) { return t.IsZero() ? std::string() : utils::DateTimeString2(t); }

double SecsSince(const Time& t) { return Time::Now().Sub(t).Seconds(); }

bool Active(const Time& lastRecv) { return !lastRecv.IsZero() && SecsSince(lastRecv) < kActiveSecs; }

// the head as shown: every Authorization value replaced by "****"
std::string MaskAuthValues(const std::string& head) {
  std::string out;
  size_t pos = 0;
  while (pos < head.size()) {
    size_t nl = head.find('\n', pos);
    size_t end = nl == std::string::npos ? head.size() : nl + 1;
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    std::string name =
        colon == std::string::npos ? "" : utils::ToLowerAscii(utils::TrimSpaceCRLF(line.substr(0, colon)));
    if (name == "authorization" || name == "proxy-authorization") {
      size_t crlf = line.find_first_of("\r\n");
      out += line.substr(0, colon + 1) + " ****" + (crlf == std::string::npos ? "" : line.substr(crlf));
    } else {
      out += line;
    }
    pos = end;
  }
  return out;
}

void ReplyList(prjhttpserv::PlgHttpRec& rec, const std::string& title, const wrapper::SuperValue& arr, int jsonKind) {
  std::string text = arr.AsJSONBytesEx(false, false);
  if (rec.QryAsInt("json", 0) != 1) {
    prjhttp::JSON2Table(rec.RespW, title, text);
  } else if (jsonKind == 0) {
    rec.ResponseBuf(text);
  } else {
    prjhttp::ResponseAsJSONBuf(rec.RespW, text);
  }
}
}  // namespace

// ---------------------------------------------------------------- records

std::string PlgGnssCasterNtripSvr::RemoteAddr() const {
  std::lock_guard lk(mu_);
  return remoteAddr_;
}
Time PlgGnssCasterNtripSvr::StartT() const {
  std::lock_guard lk(mu_);
  return start_t_;
}
Time PlgGnssCasterNtripSvr::LastRecvT() const {
  std::lock_guard lk(mu_);
  return lastrecv_t_;
}
std::string PlgGnssCasterNtripSvr::LastDis() const {
  std::lock_guard lk(mu_);
  return lastDis_;
}
gnss::NtripSimpleCasterConnPtr PlgGnssCasterNtripSvr::Conn() const {
  std::lock_guard lk(mu_);
  return conn_;
}
std::shared_ptr<MsgList> PlgGnssCasterNtripSvr::Msglst() const {
  std::lock_guard lk(mu_);
  return msglst_;
}

void PlgGnssCasterNtripSvr::SetTraceFlag(int8_t v) {
  std::lock_guard lk(mu_);
  traceflag.store(v);
  if (v == 0) {
    if (msglst_) msglst_->Clear();
    msglst_.reset();
  } else if (v == 1 && !msglst_) {
    msglst_ = std::make_shared<MsgList>();
    msglst_->ConfigMaxSize(kRecordMsgMax);
  }
}

void PlgGnssCasterNtripSvr::ConfigTraceMsglstMaxSize(int32_t n) {
  std::lock_guard lk(mu_);
  if (!msglst_) msglst_ = std::make_shared<MsgList>();
  msglst_->ConfigMaxSize(n);
}

void PlgGnssCasterNtripSvr::logMsg(const std::string& text) {
  std::shared_ptr<MsgList> l;
  {
    std::lock_guard lk(mu_);
    if (!msglst_) {
      msglst_ = std::make_shared<MsgList>();
      msglst_->ConfigMaxSize(kRecordMsgMax);
    }
    l = msglst_;
  }
  l->LogMsg(text);
}

void PlgGnssCasterNtripSvr::OnRecvBuf(utils::ByteSpan b) {
  auto caster = owner.lock();
  if (!caster) return;
  auto t0 = std::chrono::steady_clock::now();
  Time now = Time::Now();
  Time last;
  {
    std::lock_guard lk(mu_);
    last = lastrecv_t_;
    if (start_t_.IsZero()) start_t_ = now;
    lastrecv_t_ = now;
  }
  double limit = caster->ntripsvr_check_delay_secs_.load();
  bool traced = traceflag.load() == 1;
  if ((limit > 0 || traced) && !last.IsZero()) {
    double gap = now.Sub(last).Seconds();
    if (gap > (limit > 0 ? limit : 3.0)) {
      caster->LogWarnMessage(Sprintf("[%s]接收数据延迟:%.1f(s)", mp, gap));
      logMsg(Sprintf("接收数据延迟:%.1f(s)", gap));
    }
  }
  recv_monitor->Delta(int64_t(b.size()));
  caster->ntripsvr_recv_monitor->Delta(int64_t(b.size()));
  if (disp) {
    // the clients this reaches are handed to the senders together
    mnet::QueueSender::Batch batch(caster->sender_);
    disp->DoDispatch(utils::Any(std::static_pointer_cast<utils::Object>(shared_from_this())),
                     {utils::Any(utils::Bytes(b.begin(), b.end()))});
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  if (ms > 100) {
    caster->LogWarnMessage(Sprintf("[%s]NtripSvr-OnRecv耗时报警%d(ms)", mp, int64_t(ms)));
    if (traced) logMsg(Sprintf("NtripSvr-OnRecv耗时报警%d(ms)", int64_t(ms)));
  }
}

void PlgGnssCasterNtripClt::SetBlock(const Time& t) {
  std::lock_guard lk(mu_);
  block_t_ = t;
}
Time PlgGnssCasterNtripClt::BlockT() const {
  std::lock_guard lk(mu_);
  return block_t_;
}
void PlgGnssCasterNtripClt::NoteRecv(const std::string& cleaned) {
  std::lock_guard lk(mu_);
  lastrecv_t_ = Time::Now();
  lastrecvdata_ = cleaned;
}
std::pair<Time, std::string> PlgGnssCasterNtripClt::LastRecv() const {
  std::lock_guard lk(mu_);
  return {lastrecv_t_, lastrecvdata_};
}
Time PlgGnssCasterNtripClt::LastSendT() const {
  std::lock_guard lk(mu_);
  return lastsend_t_;
}

bool PlgGnssCasterNtripClt::onNtripSvrBuf(const utils::Bytes& b) {
  if (!sendQueue) return false;
  Time blk = BlockT();
  if (!blk.IsZero() && Time::Now().Before(blk)) return !sendQueue->Write(utils::AsBytes("PING")).second;
  auto [n, err] = sendQueue->Write(b);
  (void)n;
  if (!err) return true;
  if (conn) conn->RequestDis(Sprintf("发送数据出现异常:%s", err.Msg()));
  return false;
}

void PlgGnssCasterNtripClt::OnSendError(const utils::Error& e) {
  if (conn) conn->RequestDis(Sprintf("发送数据异常:%s", e.Msg()));
}

void PlgGnssCasterNtripClt::OnBlockWritten(std::span<const uint8_t> b) {
  {
    std::lock_guard lk(mu_);
    lastsend_t_ = Time::Now();
  }
  sendbytes.fetch_add(int32_t(b.size()));
  if (auto caster = owner.lock()) caster->ntripclt_send_monitor->Delta(int64_t(b.size()));
}

// ---------------------------------------------------------------- plug-in

PlgGnssCaster::PlgGnssCaster() { msglst_->ConfigMaxSize(kCasterMsgMax); }

PlgGnssCaster::~PlgGnssCaster() {
  (void)Close();
  sendingLoop_.Join();
  ReleaseReaderAsync(caster_);
}

std::pair<utils::Any, utils::Error> CreatePlgGnssCasterFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<PlgGnssCaster>(args);
}

void PlgGnssCaster::LogInfoMessage(const std::string& text) { prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), false, text); }

void PlgGnssCaster::LogWarnMessage(const std::string& text) { prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), true, text); }

int64_t PlgGnssCaster::queueLimit() const {
  int64_t m = caster_max_sending_size;
  return m > 1024 && m <= 10485760 ? m : 10240;
}

void PlgGnssCaster::reloadUserList() {
  std::string raw;
  {
    std::lock_guard lk(authMu_);
    raw = ntripclt_auth_v0_raw_;
  }
  ntripclt_auth_v0_.ReloadUserlstText(utils::ReplacePlaceholder(raw, "$$", "$$"));
}

void PlgGnssCaster::warnOpenSettings() {
  int state;
  {
    std::lock_guard lk(authMu_);
    state = (ntripsvr_auth_v0_.empty() ? 1 : 0) | (ntripclt_auth_v0_raw_.empty() ? 2 : 0);
  }
  if (state == openWarned_) return;
  openWarned_ = state;
  if (state & 1) LogWarnMessage(Sprintf("[%s]未设置上传密码(ntripsvr-auth-v0), 任何上传都会被接受", GetPlugID()));
  if (state & 2)
    LogWarnMessage(Sprintf("[%s]未设置客户端用户列表(ntripclt-auth-v0), 任何客户端都可以接入", GetPlugID()));
}

utils::Error PlgGnssCaster::ReloadConf(wrapper::SuperValue conf) {
  std::lock_guard cl(confMu_);
  if (closed_.load()) return utils::NewError("插件已经被释放!");
  // no address to listen on, or one that can never be listened on, fails
  // the item, rather than a listener that tries it for ever; without "addr"
  // a reload keeps the one it has
  const std::string addr = conf.StringByName("addr", "");
  const std::string listenOn = addr.empty() && caster_ ? caster_->listener.Addr() : addr;
  if (utils::Error e = mnet::CheckListenAddr(mnet::ListenNetwork("tcp4", listenOn), listenOn)) return e;
  bool first = !configured_;
  configured_ = true;
  std::weak_ptr<PlgGnssCaster> weak = std::static_pointer_cast<PlgGnssCaster>(shared_from_this());

  if (conf.Exists("ntripsvr-auth-v0")) {
    std::lock_guard lk(authMu_);
    ntripsvr_auth_v0_ = conf.StringByName("ntripsvr-auth-v0", "");
  }
  if (conf.Exists("ntripclt-auth-v0")) {
    {
      std::lock_guard lk(authMu_);
      ntripclt_auth_v0_raw_ = conf.StringByName("ntripclt-auth-v0", "");
    }
    reloadUserList();
  }
  ntripsvr_default_traceflag_.store(int8_t(conf.AsInt64("ntripsvr-default-traceflag", 1)));

  int64_t ping = conf.AsInt64("ntripsvr-ping-interval", 0);
  int64_t pingNs = ping > 0 ? ping * 1000000000LL : 0;
  // A stopped timer keeps its period and would ignore the same period again,
  // so a ping that was stopped restarts on a timer of its own.
  if (pingNs != ntripsvr_ping_interval_ns_.load() || !timer_ntripsvr_ping_) {
    if (timer_ntripsvr_ping_) timer_ntripsvr_ping_->Close();
    timer_ntripsvr_ping_ = utils::NewTimer();
    timer_ntripsvr_ping_->SkipFirstTime = true;
    timer_ntripsvr_ping_->OnTimer = [weak](const utils::Any&) {
      if (auto self = weak.lock()) self->doNtripSvrPing();
    };
    if (pingNs > 0) timer_ntripsvr_ping_->ConfigInterval(utils::Duration(pingNs), 0);
    ntripsvr_ping_interval_ns_.store(pingNs);
  }

  ntripsvr_check_delay_secs_.store(conf.AsFloat64("ntripsvr-check-delay-secs", 0));
  if (conf.Exists("idle-secs")) idle_secs_.store(std::max<int64_t>(0, conf.AsInt64("idle-secs", 300)));

  if (first) {
    uint32_t dna = CheckDNA();
    recvMonName_ = Sprintf("plugin_%d_recv", int64_t(dna));
    sendMonName_ = Sprintf("plugin_%d_send", int64_t(dna));
    utils::DefaultMonitorCenter().AddMonitorRec(utils::Any(recvMonName_), ntripsvr_recv_monitor);
    utils::DefaultMonitorCenter().AddMonitorRec(utils::Any(sendMonName_), ntripclt_send_monitor);
    caster_ = gnss::NewNtripSimpleCaster();
    sender_.Start(weak, &caster_sendingWorker_n, &caster_sendingWorker_WorkMax);
    caster_->HandleNtripSvrAcceptFunc = onConn(weak, &PlgGnssCaster::OnNtripSvrAccept);
    caster_->HandleNtripSvrRecvFunc = onRecv(weak, &PlgGnssCaster::OnNtripSvrRecvBuf);
    caster_->HandleNtripSvrCloseFunc = onConn(weak, &PlgGnssCaster::OnNtripSvrClose);
    caster_->HandleNtripCltAcceptFunc = onConn(weak, &PlgGnssCaster::OnNtripCltAccept);
    caster_->HandleNtripCltRecvFunc = onRecv(weak, &PlgGnssCaster::OnNtripCltRecvBuf);
    caster_->HandleNtripCltCloseFunc = onConn(weak, &PlgGnssCaster::OnNtripCltClose);
    caster_->HandleOtherMethodFunc = onConn(weak, &PlgGnssCaster::OnOtherRequest);
    std::string id = GetPlugID();
    caster_->SetLogType(id);
    caster_->OnListenSucc = [id](const std::string& net, const std::string& addr) {
      utils::Log().InfoTypef(id, "[%s][%s:%s]启动成功", id, net, addr);
    };
    caster_->OnListenFail = [weak](const utils::Error& e, utils::Duration retry) {
      if (auto self = weak.lock()) self->LogWarnMessage(Sprintf("[%s]%s", self->GetPlugID(), mnet::ListenFailText(e, retry)));
    };
    sendingLoop_.Start([weak] {
      auto self = weak.lock();
      if (!self || self->ReleaseFlag() != 0) return false;
      self->innerSendingWork();
      return true;
    });
  }

  if (!addr.empty()) caster_->ConfigAddr(mnet::ListenNetwork("tcp4", addr), addr);
  caster_->CheckOpen();

  if (patrolKey_.empty()) patrolKey_ = Sprintf("gnss.caster.userlist.%d", int64_t(CheckDNA()));
  utils::DefaultPatrolTask().CheckStart();
  utils::DefaultPatrolTask().AddTask(utils::Any(patrolKey_), utils::kSecond * 30,
                                     [weak](const utils::Any&, const utils::AnyList&) {
                                       auto self = weak.lock();
                                       if (!self) return;
                                       bool vars;
                                       {
                                         std::lock_guard lk(self->authMu_);
                                         vars = self->ntripclt_auth_v0_raw_.find("$$") != std::string::npos;
                                       }
                                       if (vars) self->reloadUserList();
                                     });
  warnOpenSettings();
  return utils::Error();
}

utils::Error PlgGnssCaster::Close() {
  if (closed_.exchange(1) == 1) return utils::Error();
  if (caster_) caster_->Close();
  (void)plgbase::PlgBase::Close();
  sendingLoop_.Stop();
  sendingLoop_.Join();
  if (!patrolKey_.empty()) utils::DefaultPatrolTask().DelTask(utils::Any(patrolKey_));
  if (!recvMonName_.empty()) {
    utils::DefaultMonitorCenter().RemoveMonitorRec(utils::Any(recvMonName_));
    utils::DefaultMonitorCenter().RemoveMonitorRec(utils::Any(sendMonName_));
  }
  if (timer_ntripsvr_ping_) timer_ntripsvr_ping_->Close();
  // nothing more is sent: the open connections are told so (the reader
  // drops their records when their reading tasks end)
  lstNtripClt_.Range([](const std::string&, const NtripCltPtr& c) {
    if (c->conn) c->conn->RequestDis("CASTER已释放");
    return true;
  });
  lstNtripSvr_.Range([](const std::string&, const NtripSvrPtr& s) {
    if (auto c = s->Conn()) c->RequestDis("CASTER已释放");
    utils::DefaultMonitorCenter().RemoveMonitorRec(utils::Any(s->recv_monitor));
    return true;
  });
  sender_.Stop();
  return utils::Error();
}

std::string PlgGnssCaster::ListenAddr() const { return caster_ ? caster_->listener.ListenAddr() : std::string(); }

NtripSvrPtr PlgGnssCaster::FindNtripSvr(const std::string& mp) const {
  auto [v, ok] = lstNtripSvr_.Load(mp);
  return ok ? v : nullptr;
}

NtripCltPtr PlgGnssCaster::FindNtripClt(const std::string& sessionid) const {
  auto [v, ok] = lstNtripClt_.Load(sessionid);
  return ok ? v : nullptr;
}

NtripSvrPtr PlgGnssCaster::checkGetNtripSvr(const std::string& mp) {
  std::weak_ptr<PlgGnssCaster> weak = std::static_pointer_cast<PlgGnssCaster>(shared_from_this());
  return lstNtripSvr_.LoadOrStoreFunc(
      mp,
      [&] {
        auto r = std::make_shared<PlgGnssCasterNtripSvr>();
        r->mp = mp;
        r->owner = weak;
        r->disp = casterDispatch_.CheckGetDispatch(utils::Any(mp));
        utils::DefaultMonitorCenter().AddMonitorRec(utils::Any(r->recv_monitor), r->recv_monitor);
        return r;
      },
      [](NtripSvrPtr& lost) { utils::DefaultMonitorCenter().RemoveMonitorRec(utils::Any(lost->recv_monitor)); });
}

bool PlgGnssCaster::clientAuthOn() const {
  std::lock_guard lk(authMu_);
  return !ntripclt_auth_v0_raw_.empty();
}

// ---------------------------------------------------------------- uploads

void PlgGnssCaster::OnNtripSvrAccept(const gnss::NtripSimpleCasterConnPtr& c) {
  ntripsvr_cnt.fetch_add(1);
  const std::string mp = c->ReqHead.Mp;
  if (!MountPointName(mp)) {
    WriteText(c, kNoMountPoint);
    c->RequestDis("缺少接入源节点参数");
    return;
  }
  std::string pass;
  {
    std::lock_guard lk(authMu_);
    pass = ntripsvr_auth_v0_;
  }
  if (!pass.empty() && !gnssplugs::SameSecret(c->ReqHead.SourceAuthStr, pass)) {
    WriteText(c, kBadPassword);
    c->RequestDis("NtripSvr认证错误");
    // "SOURCE word" without a password: the word may be the password, never shown
    const std::string shown = c->ReqHead.SourceAuthStr.empty() ? std::string("****") : mp;
    // counted, and said once every 10 s: a line each would let any peer fill the log
    if (int64_t n = badUploads_.Note())
      utils::Log().WarnTypef(GetPlugID(), "[%s]NtripSvr接入认证失败, 认证信息:%s, from:%s (%d since the last such line)",
                             shown, "****", c->RemoteAddr, n);
    return;
  }
  WriteText(c, kIcyOk);
  auto rec = checkGetNtripSvr(mp);
  rec->SetTraceFlag(ntripsvr_default_traceflag_.load());
  Time prevStart;
  gnss::NtripSimpleCasterConnPtr old;
  {
    std::lock_guard lk(rec->mu_);
    rec->remoteAddr_ = c->RemoteAddr;
    old = rec->conn_;
    rec->conn_ = c;
    prevStart = rec->start_t_;
    rec->start_t_ = Time::Now();
  }
  c->SetTagPtr(utils::Any(std::static_pointer_cast<utils::Object>(rec)));
  // one live upload per mount point: two streams never interleave
  if (old && old != c && old->reqDisFlag.load() == 0) {
    LogWarnMessage(Sprintf("[%s]新的上传(%s)替换了旧的上传(%s)", mp, c->RemoteAddr, old->RemoteAddr));
    old->RequestDis(kReplaced);
  }
  if (prevStart.IsZero() || SecsSince(prevStart) > kReconnectQuietSecs)
    LogInfoMessage(Sprintf("[%s]建立连接:%s", mp, c->RemoteAddr));
  rec->onlineflag.store(1);
  if (rec->traceflag.load() == 1) rec->logMsg(Sprintf("建立连接(%s)", c->RemoteAddr));
}

void PlgGnssCaster::OnOtherRequest(const gnss::NtripSimpleCasterConnPtr& c) {
  if (c->ReqHead.Method != "POST") return;
  // an NTRIP 2.0 station is told why, rather than dropped without a word
  // the caster counts the refusal and says it once every 10 s with the count
  WriteText(c, gnss::BuildErrorReply(kNtrip2Refused, "", kNtrip2RefusedText));
}

void PlgGnssCaster::OnNtripSvrRecvBuf(const gnss::NtripSimpleCasterConnPtr& c, utils::ByteSpan b) {
  utils::Any tag = c->GetTagPtr();
  auto* rec = dynamic_cast<PlgGnssCasterNtripSvr*>(tag.Obj());
  if (!rec) return;
  // bytes of a replaced upload still in flight are dropped
  if (rec->Conn() != c) return;
  rec->OnRecvBuf(b);
}

void PlgGnssCaster::OnNtripSvrClose(const gnss::NtripSimpleCasterConnPtr& c) {
  ntripsvr_cnt.fetch_sub(1);
  ntripsvr_dis_cnt.fetch_add(1);
  // the reader clears the tag after this handler
  utils::Any tag = c->GetTagPtr();
  auto* rec = dynamic_cast<PlgGnssCasterNtripSvr*>(tag.Obj());
  if (!rec) return;
  std::string reason = c->GetLastDisReason();
  Time start;
  {
    std::lock_guard lk(rec->mu_);
    if (rec->conn_ != c) return;
    start = rec->start_t_;
    rec->lastDis_ = Sprintf("[%s]:%s", utils::NowString(), reason);
  }
  rec->onlineflag.store(0);
  utils::Duration lasted = Time::Now().Sub(start);
  std::string dur = utils::DurationStr(lasted);
  if (lasted.Seconds() > double(kReconnectQuietSecs))
    msglst_->LogMsg(Sprintf("[%s]丢失连接, [%s], 时长:%s, %s", rec->mp, c->RemoteAddr, dur, reason));
  if (rec->traceflag.load() == 1)
    rec->logMsg(Sprintf("[%s]丢失连接(%s), 时长:%s, %s", utils::NowString(), c->RemoteAddr, dur, reason));
}

void PlgGnssCaster::doNtripSvrPing() {
  auto t0 = std::chrono::steady_clock::now();
  int64_t n = 0;
  lstNtripSvr_.Range([&](const std::string&, const NtripSvrPtr& s) {
    if (auto c = s->Conn()) {
      if (c->reqDisFlag.load() == 0) (void)c->Write(utils::AsBytes("PING\r\n"));
      ++n;
    }
    return true;
  });
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (secs > 3) LogWarnMessage(Sprintf("[NtripSvr]PING task, n:%d, consume:%.2f s", n, secs));
}

utils::Error PlgGnssCaster::DispatchData(const std::string& topic, const utils::Any&, const utils::Any& data,
                                         const utils::Any&) {
  const auto* b = data.Get<utils::Bytes>();
  if (!b || topic.empty() || ReleaseFlag() != 0) return utils::Error();
  checkGetNtripSvr(topic)->OnRecvBuf(*b);
  return utils::Error();
}

void PlgGnssCaster::SubscribeChannel(const std::string& topic, const utils::Any& subId, utils::SubscribeCallback cb) {
  if (!cb || topic.empty()) return;
  auto rec = checkGetNtripSvr(topic);
  auto fn = std::make_shared<utils::SubscribeCallback>(std::move(cb));
  rec->disp->AddListener(subId, [fn, topic, subId](const utils::Any& sender, const utils::AnyList& args) {
    if (args.empty()) return;
    bool stop = false;
    (*fn)(sender, topic, subId, args[0], utils::Any(), stop);
  });
}

bool PlgGnssCaster::UnsubscribeChannel(const std::string& topic, const utils::Any& subId) {
  if (topic.empty()) return false;
  return checkGetNtripSvr(topic)->disp->RemoveListener(subId);
}

// ---------------------------------------------------------------- clients

void PlgGnssCaster::OnNtripCltAccept(const gnss::NtripSimpleCasterConnPtr& c) {
  ntripclt_cnt.fetch_add(1);
  const std::string mp = c->ReqHead.Mp;
  if (!MountPointName(mp)) {
    WriteText(c, kNoMountPoint);
    c->RequestDis("缺少接入源节点参数");
    return;
  }
  auto [user, pass, aerr] = c->ReqHead.ExtractBasicAuth();
  (void)aerr;
  const bool authOn = clientAuthOn();
  if (authOn) {
    std::weak_ptr<gnss::NtripSimpleCasterConn> wc = c;
    utils::Error err = ntripclt_auth_v0_.OnUserSessionAccept(c->sessionid, user, pass, mp, c->RemoteAddr, Time::Now(),
                                                             [wc](int code, const std::string& msg) {
                                                               if (code != 1) return;
                                                               if (auto cc = wc.lock()) cc->RequestDis(msg);
                                                             });
    if (err) {
      WriteText(c, gnss::BuildUnauthorized("", "/" + mp));
      c->RequestDis("认证错误:" + err.Msg());
      return;
    }
  }
  // filled before it is shown to the sending loop and the pages
  auto rec = std::make_shared<PlgGnssCasterNtripClt>();
  rec->sendQueue = utils::NewMemBlockSyncListEx(memPool_, queueLimit());
  rec->owner = std::static_pointer_cast<PlgGnssCaster>(shared_from_this());
  rec->conn = c;
  rec->user = user;
  rec->logindata = MaskAuthValues(c->ReqHead.RawText);
  rec->login_t = Time::Now();
  rec->requestmp = mp;
  rec->sessionid = c->sessionid;
  rec->remoteAddr = c->RemoteAddr;
  c->SetTagPtr(utils::Any(std::static_pointer_cast<utils::Object>(rec)));
  lstNtripClt_.Store(c->sessionid, rec);
  // on the stream before the reply: a client that has read its reply gets
  // every block uploaded after it; what comes before the reply is written
  // waits in its queue
  std::weak_ptr<PlgGnssCasterNtripClt> wr = rec;
  std::weak_ptr<PlgGnssCaster> weak = std::static_pointer_cast<PlgGnssCaster>(shared_from_this());
  casterDispatch_.CheckGetDispatch(utils::Any(mp))
      ->AddListener(utils::Any(c->sessionid), [wr, weak](const utils::Any&, const utils::AnyList& args) {
        auto r = wr.lock();
        if (!r || args.empty()) return;
        const auto* b = args[0].Get<utils::Bytes>();
        // written as soon as it is queued, not at the next pass
        if (b && r->onNtripSvrBuf(*b) && r->replied.load())
          if (auto self = weak.lock()) self->sender_.Kick(r);
      });
  auto [n, werr] = c->Write(utils::AsBytes(kIcyOk));
  if (!werr) ntripclt_send_monitor->Delta(n);
  if (CasterClientReplied) CasterClientReplied(mp);
  rec->replied.store(true);
  sender_.Kick(rec);
}

void PlgGnssCaster::OnNtripCltRecvBuf(const gnss::NtripSimpleCasterConnPtr& c, utils::ByteSpan b) {
  auto rec = FindNtripClt(c->sessionid);
  if (!rec) return;
  std::string text(reinterpret_cast<const char*>(b.data()), b.size());
  rec->NoteRecv(utils::DelNonChineseCharEx(text, ' '));
  const bool authOn = clientAuthOn();
  if (!authOn) return;
  if (utils::Error err = ntripclt_auth_v0_.OnUserSessionData(c->sessionid, rec->user, text)) c->RequestDis(err.Msg());
}

void PlgGnssCaster::OnNtripCltClose(const gnss::NtripSimpleCasterConnPtr& c) {
  ntripclt_cnt.fetch_sub(1);
  ntripclt_dis_cnt.fetch_add(1);
  if (c->ReqHead.Mp.empty()) return;
  // held here: the record stays alive while it is used (the reader clears
  // the tag after this handler)
  utils::Any tag = c->GetTagPtr();
  auto* rec = dynamic_cast<PlgGnssCasterNtripClt*>(tag.Obj());
  const bool authOn = clientAuthOn();
  if (authOn && rec) ntripclt_auth_v0_.OnUserSessionDisconnect(c->sessionid, rec->user, c->GetLastDisReason());
  if (auto d = casterDispatch_.FindDispatch(utils::Any(c->ReqHead.Mp))) d->RemoveListener(utils::Any(c->sessionid));
  auto [gone, had] = lstNtripClt_.RemoveAndGet(c->sessionid);
  if (had && gone->sendQueue) gone->sendQueue->Reset();
}

void PlgGnssCaster::innerSendingWork() {
  const int64_t idle = idle_secs_.load();
  const Time now = Time::Now();
  // the later of two times; zero when both are
  auto later = [](const Time& a, const Time& b) { return a.IsZero() || (!b.IsZero() && a.Before(b)) ? b : a; };
  auto silent = [&](const Time& since) { return idle > 0 && !since.IsZero() && now.Sub(since).Seconds() > double(idle); };
  // what arrival left behind (a task refused by the bound); clients that got
  // no data for the idle time are closed
  lstNtripClt_.Range([&](const std::string&, const NtripCltPtr& c) {
    if (ReleaseFlag() != 0) return false;
    if (c->conn && c->conn->reqDisFlag.load() == 0 && silent(later(c->login_t, c->LastSendT()))) {
      idle_clients_.fetch_add(1);
      c->conn->RequestDis(Sprintf("客户端%d秒没有收到数据", idle));
      return true;
    }
    if (c->conn && c->replied.load() && c->sendQueue && c->sendQueue->Size() > 0) sender_.Kick(c);
    return true;
  });
  // uploads that sent no data for the idle time
  if (idle <= 0) return;
  lstNtripSvr_.Range([&](const std::string&, const NtripSvrPtr& s) {
    if (ReleaseFlag() != 0) return false;
    auto c = s->Conn();
    if (!c || c->reqDisFlag.load() != 0 || !silent(later(s->StartT(), s->LastRecvT()))) return true;
    idle_uploads_.fetch_add(1);
    c->RequestDis(Sprintf("上传%d秒没有数据", idle));
    return true;
  });
}

// ---------------------------------------------------------------- pages

prjhttpserv::HttpResult PlgGnssCaster::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 1:
      statusMpJSON(rec);
      break;
    case 2:
      statusSvrList(rec);
      break;
    case 3:
      statusCltList(rec);
      break;
    case 4:
      statusTrace(rec);
      break;
    case 5:
      statusBlock(rec);
      break;
    case 6:
      statusUsers(rec);
      break;
    case 98:
      rec.ResponseSyncListNEx(*msglst_);
      break;
    case 99:
      statusState(rec);
      break;
    default: {
      prjhttp::ResponseLinkIndex(rec.RespW, {
          {"status?type=99", "status"},
          {"status?type=98&n=100&searchval=", "msglist"},
          {"status?type=1", "ntripsvr-json"},
          {"status?type=2&online=1&searchval=", "ntripsvr-list"},
          {"status?type=3&online=1&searchval=", "ntripclt-list"},
          {"status?type=4&n=100&traceflag=1&traceN=-1&searchval=&mp=", "ntripsvr-msglst"},
          {"status?type=5&sessionid=&blocksecs=10", "ntripclt-block"},
          {"status?type=6&searchval=", "ntripcltauthv0-usrlist"},
      });
    }
  }
  return {};
}

void PlgGnssCaster::statusMpJSON(prjhttpserv::PlgHttpRec& rec) {
  std::string only = rec.QryAsString("mp", "");
  std::string prefix = rec.QryAsString("prefix", ""), trimprefix = rec.QryAsString("trimprefix", "");
  std::string suffix = rec.QryAsString("suffix", ""), trimsuffix = rec.QryAsString("trimsuffix", "");
  std::vector<NtripSvrPtr> recs;
  if (!only.empty()) {
    if (auto r = FindNtripSvr(only)) recs.push_back(r);
  } else {
    recs = lstNtripSvr_.ListSorted([](const NtripSvrPtr& a, const NtripSvrPtr& b) { return a->mp < b->mp; });
  }
  auto starts = [](const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; };
  auto ends = [](const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
  };
  auto arr = wrapper::NewSVArray();
  for (const auto& r : recs) {
    Time last = r->LastRecvT();
    if (!Active(last)) continue;
    std::string name = r->mp;
    if (!prefix.empty() && !starts(name, prefix)) continue;
    if (!trimprefix.empty() && starts(name, trimprefix)) name.erase(0, trimprefix.size());
    if (!suffix.empty() && !ends(name, suffix)) continue;
    if (!trimsuffix.empty() && ends(name, trimsuffix)) name.erase(name.size() - trimsuffix.size());
    auto o = arr.AppendObject();
    o.SetKeyValue("id", name);
    o.SetKeyValue("mp", name);
    o.SetKeyValue("recvsize", int64_t(r->recv_monitor->CurrSize.load()));
    o.SetKeyValue("last_recv_t", TimeText(last));
    o.SetKeyValue("from", r->RemoteAddr());
  }
  rec.ResponseBuf(arr.AsJSONBytesEx(false, false));
}

void PlgGnssCaster::statusSvrList(prjhttpserv::PlgHttpRec& rec) {
  std::string search = rec.QryAsString("searchval", "");
  int online = rec.QryAsInt("online", -1);
  auto recs = lstNtripSvr_.ListEx(
      [&](const std::string&, const NtripSvrPtr& r) {
        bool act = Active(r->LastRecvT());
        if (online == 1 && !act) return false;
        if (online == 0 && act) return false;
        if (!search.empty() && r->mp.find(search) == std::string::npos &&
            r->RemoteAddr().find(search) == std::string::npos)
          return false;
        return true;
      },
      [](const NtripSvrPtr& a, const NtripSvrPtr& b) { return a->mp < b->mp; });
  auto arr = wrapper::NewSVArray();
  int64_t sn = 0;
  for (const auto& r : recs) {
    Time start = r->StartT(), last = r->LastRecvT();
    auto o = arr.AppendObject();
    o.SetKeyValue("sn", ++sn);
    o.SetKeyValue("mp", r->mp);
    o.SetKeyValue("start_t", start.IsZero() ? std::string()
                                            : Sprintf("%s(%s)", utils::DateTimeStringForShortShow(start),
                                                      utils::HumanDuration(Time::Now().Sub(start))));
    o.SetKeyValue("recv-info", r->recv_monitor->Info());
    o.SetKeyValue("last_recv_t", last.IsZero() ? std::string() : Sprintf("%.2fs %s", SecsSince(last), TimeText(last)));
    o.SetKeyValue("from", r->RemoteAddr());
    o.SetKeyValue("dis", r->LastDis());
    o.SetKeyValue("onlineflag", int64_t(r->onlineflag.load()));
  }
  ReplyList(rec, "ntripsvr-list", arr, 0);
}

void PlgGnssCaster::statusCltList(prjhttpserv::PlgHttpRec& rec) {
  std::string search = rec.QryAsString("searchval", "");
  auto recs = lstNtripClt_.ListEx(
      [&](const std::string&, const NtripCltPtr& c) {
        return search.empty() || c->requestmp.find(search) != std::string::npos;
      },
      [](const NtripCltPtr& a, const NtripCltPtr& b) {
        if (a->requestmp != b->requestmp) return a->requestmp < b->requestmp;
        if (!a->login_t.Equal(b->login_t)) return a->login_t.Before(b->login_t);
        return a->sessionid < b->sessionid;
      });
  auto arr = wrapper::NewSVArray();
  int64_t sn = 0;
  for (const auto& c : recs) {
    auto [rt, rtext] = c->LastRecv();
    Time sent = c->LastSendT();
    auto o = arr.AppendObject();
    o.SetKeyValue("sn", ++sn);
    o.SetKeyValue("sessionid", c->sessionid);
    o.SetKeyValue("user", c->user);
    o.SetKeyValue("mp", c->requestmp);
    o.SetKeyValue("login-t", TimeText(c->login_t));
    o.SetKeyValue("sendbytes", int64_t(c->sendbytes.load()));
    o.SetKeyValue("logindata", c->logindata);
    o.SetKeyValue("from", c->remoteAddr);
    o.SetKeyValue("lastrecv", rt.IsZero() ? std::string() : Sprintf("[%s]%s", TimeText(rt), rtext));
    o.SetKeyValue("last-sent", sent.IsZero() ? std::string("9999") : Sprintf("%.2f(s)", SecsSince(sent)));
  }
  ReplyList(rec, "ntripclt-list", arr, 1);
}

void PlgGnssCaster::statusTrace(prjhttpserv::PlgHttpRec& rec) {
  std::string mp = rec.QryAsString("mp", "");
  auto r = FindNtripSvr(mp);
  if (!r) {
    rec.ResponseText(Sprintf("ERR:[%s]不存在", mp));
    return;
  }
  int tf = rec.QryAsInt("traceflag", -1);
  if (tf != -1) r->SetTraceFlag(int8_t(tf));
  int n = rec.QryAsInt("traceN", -1);
  if (n != -1 && r->traceflag.load() == 1) r->ConfigTraceMsglstMaxSize(n);
  if (auto l = r->Msglst()) {
    rec.ResponseSyncListNEx(*l);
  } else {
    MsgList empty;
    rec.ResponseSyncListNEx(empty);
  }
}

void PlgGnssCaster::statusBlock(prjhttpserv::PlgHttpRec& rec) {
  std::string sid = rec.QryAsString("sessionid", "");
  auto c = FindNtripClt(sid);
  if (!c) {
    rec.ResponseJSONValues("code", -1, "msg", Sprintf("[%s] not found!", sid));
    return;
  }
  Time now = Time::Now();
  Time until = now.Add(utils::kSecond * rec.QryAsInt64("blocksecs", 0));
  c->SetBlock(until);
  rec.ResponseJSONValues("code", 0, "now", utils::DateTimeString2(now), "block", utils::DateTimeString2(until));
}

void PlgGnssCaster::statusUsers(prjhttpserv::PlgHttpRec& rec) {
  std::string search = rec.QryAsString("searchval", "");
  auto arr = wrapper::NewSVArray();
  int64_t sn = 0;
  ntripclt_auth_v0_.RangeSortUserlist(
      [&](const gnssplugs::NtripCltAuthUser& u) {
        return search.empty() || u.Id.find(search) != std::string::npos || u.Mplst.find(search) != std::string::npos;
      },
      [](const gnssplugs::NtripCltAuthUser& a, const gnssplugs::NtripCltAuthUser& b) { return a.Id < b.Id; },
      [&](const gnssplugs::NtripCltAuthUser& u) {
        auto o = arr.AppendObject();
        o.SetKeyValue("sn", ++sn);
        o.SetKeyValue("user", u.Id);
        o.SetKeyValue("pass", std::string("****"));
        o.SetKeyValue("mplst", u.Mplst);
        o.SetKeyValue("online", Sprintf("%d/%d", int64_t(u.OnlineCnt), int64_t(u.MaxOnline)));
        o.SetKeyValue("exp", TimeText(u.ExpTime));
        return true;
      });
  ReplyList(rec, "ntripcltauthv0-usrlist", arr, 1);
}

void PlgGnssCaster::statusState(prjhttpserv::PlgHttpRec& rec) {
  auto v = wrapper::NewSVObject();
  v.SetKeyValue("ntripclt-auth-v0", ntripclt_auth_v0_.Status());
  v.SetKeyValue("ntripclt-n", int64_t(ntripclt_cnt.load()));
  v.SetKeyValue("ntripclt-dis-n", int64_t(ntripclt_dis_cnt.load()));
  v.SetKeyValue("ntripsvr-n", int64_t(ntripsvr_cnt.load()));
  v.SetKeyValue("ntripsvr-dis-n", int64_t(ntripsvr_dis_cnt.load()));
  v.SetKeyValue("ntripsvr-ping-interval", utils::DurationStr(utils::Duration(ntripsvr_ping_interval_ns_.load())));
  v.SetKeyValue("ntripsvr-default-traceflag", int64_t(ntripsvr_default_traceflag_.load()));
  v.SetKeyValue("mp-cnt", int64_t(lstNtripSvr_.Count()));
  v.SetKeyValue("ntripsvr-check-delay-secs", ntripsvr_check_delay_secs_.load());
  v.SetKeyValue("ntripsvr-recv", ntripsvr_recv_monitor->Info());
  v.SetKeyValue("ntripclt-recv", ntripclt_send_monitor->Info());
  v.SetKeyValue("ntripclt-sending",
                Sprintf("%d/%d", int64_t(caster_sendingWorker_n.load()), caster_sendingWorker_WorkMax.load()));
  v.SetKeyValue("listen", caster_ ? caster_->listener.ListenState() : std::string());
  // connections refused before they were a served request, by kind
  v.SetKeyValue("refused", caster_ ? caster_->RefusedText() : std::string());
  // open connections closed for silence: uploads without data, clients that got none
  v.SetKeyValue("idle-secs", idle_secs_.load());
  v.SetKeyValue("idle-closed", Sprintf("uploads:%d, clients:%d", idle_uploads_.load(), idle_clients_.load()));
  v.SetKeyValue("now", utils::NowString());
  prjhttp::ReplyRecordJsonOrTable(rec, "gnss.caster", v);
}

}  // namespace gnssv2
