/*
 * Serves NTRIP clients: it checks each login, ties an accepted connection to a record, and relays
 * to it what a data source produces. The record hangs on the connection's tag and is also listed
 * by session id. Client bytes are decoded to positions, which go to an optional event plug-in and
 * to the source's session. The session answers through a listener into the record's send queue,
 * which a shared sender empties, counting and optionally tracing what was written. A loop started
 * by the first configuration opens the listener after a delay, watches the sources, drops idle
 * clients and restarts stalled sends. Closing a connection detaches its listener before the record
 * is removed.
 */
#include "ornis/gnssv2/PlgVrsCaster.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gnss/GnssTypes.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgStartup.h"
#include "utils/DetachedThread.h"
#include "utils/FactoryVars.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/Panic.h"
#include "utils/StrUtils.h"

namespace gnssv2 {

using utils::Sprintf;
using utils::Time;

namespace {
constexpr int32_t kMsgMax = 1024;
constexpr const char* kIcyOk = "ICY 200 OK\r\n\r\n";
// 3 s in nanoseconds, counted on the steady clock from the first ReloadConf. Until it has passed,
// the sending loop neither opens the listener nor checks the sources.
constexpr int64_t kListenDelayNs = 3000000000LL;
// Least gap between two periodic trace writes of one record. The forced write at close does not
// wait for it.
constexpr double kTraceEverySecs = 30;
// Used for two waits: the silence needed before a client's bad data is logged again, and how long
// users of a mount point go without data before that is logged.
constexpr double kWarnPauseSecs = 10;
// sending-loop passes (100 ms each) between two looks at the sources
constexpr int kSourceCheckPasses = 10;

using ConnPtr = gnss::NtripSimpleCasterConnPtr;

std::string AsText(utils::ByteSpan b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

std::string Hex(std::string_view s) { return utils::BufToHexStr(s, 0, ""); }

double SecsSince(const Time& t) { return Time::Now().Sub(t).Seconds(); }

int64_t UnixSecs(const Time& t) { return t.UnixSec(); }

// "yyyy-mm-dd hh:mm:ss" local
std::string DateTimeText(const Time& t) { return utils::DateTimeString2(t); }

bool SameText(const std::string& a, const std::string& b) {
  // the credential is compared without an early exit
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  // Runs over the whole of a, taking 0 for positions past the end of b. A length difference is
  // already in diff: "ab" against "abc" matches in both compared bytes but starts with diff 1 and
  // so fails.
  for (size_t i = 0; i < a.size(); ++i) diff |= uint8_t(a[i]) ^ uint8_t(i < b.size() ? b[i] : 0);
  return diff == 0;
}

// Turns a member function into a connection handler that holds the plug-in weakly, so a handler
// kept by the caster does not keep the plug-in alive. A connection that comes after the plug-in is
// gone is told to disconnect.
template <class M>
gnss::NtripSimpleCaster::ConnFunc onConn(std::weak_ptr<PlgVrsCaster> w, M m) {
  return [w, m](const ConnPtr& c) {
    if (auto s = w.lock())
      ((*s).*m)(c);
    else
      c->RequestDis("插件已经被释放!");
  };
}

void WriteText(const ConnPtr& c, const std::string& s) { (void)c->Write(utils::AsBytes(s)); }


}  // namespace

// Makes a text sent by the client usable inside a trace file name: a byte other than an ASCII
// letter, digit, dot, underscore or hyphen becomes an underscore, then pairs of dots do too. For
// example "a/../b" becomes "a_.._b" and then "a____b", so the text can neither add a directory nor
// climb out of one.
std::string SafeTraceNamePart(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
              ch == '_' || ch == '-';
    out += ok ? ch : '_';
  }
  for (size_t p = out.find(".."); p != std::string::npos; p = out.find("..", p)) out[p] = out[p + 1] = '_';
  return out;
}

// ---------------------------------------------------------------- record

gnss::NtripSimpleCasterConnPtr PlgVrsCasterNtripClt::Conn() const {
  // Hands out a copy of the pointer, so the caller's connection object stays alive even if onClose
  // resets conn_ a moment later. Callers must expect null after the close.
  std::lock_guard lk(mu_);
  return conn_;
}
void PlgVrsCasterNtripClt::SetConn(gnss::NtripSimpleCasterConnPtr c) {
  std::lock_guard lk(mu_);
  conn_ = std::move(c);
}
utils::Any PlgVrsCasterNtripClt::Session() const {
  std::lock_guard lk(mu_);
  return mpSession_;
}
std::optional<gis::NMEA> PlgVrsCasterNtripClt::LastNmea() const {
  std::lock_guard lk(mu_);
  return lastNmea_;
}
std::string PlgVrsCasterNtripClt::LastNmeaText() const {
  std::lock_guard lk(mu_);
  return lastNmeaText_;
}
std::string PlgVrsCasterNtripClt::AbnormalMsg() const {
  std::lock_guard lk(mu_);
  return abnormalmsg_;
}
void PlgVrsCasterNtripClt::SetAbnormal(const std::string& msg) {
  std::lock_guard lk(mu_);
  // Stored while the lock is held: a reader that sees 1 and then calls AbnormalMsg has to wait for
  // the lock and so gets the matching text.
  abnormal.store(1);
  abnormalmsg_ = msg;
}
std::string PlgVrsCasterNtripClt::TraceFileName() const {
  std::lock_guard lk(mu_);
  return writeTraceFileName_;
}
std::string PlgVrsCasterNtripClt::TraceWriteInfo() const {
  std::lock_guard lk(mu_);
  return writeTraceWriteInfo_;
}
Time PlgVrsCasterNtripClt::FirstNmeaT() const {
  std::lock_guard lk(mu_);
  return first_nmea_t_;
}
Time PlgVrsCasterNtripClt::LastRecvCltT() const {
  std::lock_guard lk(mu_);
  return lastrecv_clt_t_;
}
Time PlgVrsCasterNtripClt::LastRecvVrsT() const {
  std::lock_guard lk(mu_);
  return lastrecv_vrs_t_;
}
Time PlgVrsCasterNtripClt::LastSendT() const {
  std::lock_guard lk(mu_);
  return lastsend_t_;
}

int PlgVrsCasterNtripClt::OnlineFlag() const { return Conn() ? 1 : 0; }

double PlgVrsCasterNtripClt::LastSentDelaySecs() const {
  Time t = LastSendT();
  // 999 stands for "nothing sent yet"; the client list then shows 999.00(s).
  return t.IsZero() ? 999 : SecsSince(t);
}

bool PlgVrsCasterNtripClt::SearchVal(const std::string& v) const {
  // User and mount point match on a part of the text, the session id only as a whole.
  return user.find(v) != std::string::npos || mp.find(v) != std::string::npos || sessionid == v;
}

std::pair<int64_t, utils::Error> PlgVrsCasterNtripClt::Write(utils::ByteSpan b) {
  auto c = Conn();
  // After onClose a write fails with an error, not with a null connection.
  if (!c) return {0, utils::NewError("io: read/write on closed pipe")};
  return c->Write(b);
}

void PlgVrsCasterNtripClt::RequestDis(const std::string& reason) {
  if (auto c = Conn()) c->RequestDis(reason);
}

// Gives the source the login head with one more line for the client's address. Blank space and
// line ends are cut from both ends first; otherwise the blank line that ends a request head would
// separate the added line from the rest. A head of nothing but blanks leaves just the address line
// after a line break.
std::string PlgVrsCasterNtripClt::LoginRequestHead() const {
  std::string head = loginRawData;
  size_t b = head.find_first_not_of(" \r\n\t");
  size_t e = head.find_last_not_of(" \r\n\t");
  head = b == std::string::npos ? std::string() : head.substr(b, e - b + 1);
  return head + "\r\nfromaddr:" + remoteaddr;
}

// Lets the source's session add its own values to obj. Without a session, or with one that lacks
// this interface, obj stays as it was. The position passed along points to a local copy and is
// valid for the call only; it is null before the first position.
void PlgVrsCasterNtripClt::ExtractSessionInfo(int kind, wrapper::SuperValue& obj) const {
  utils::Any s = Session();
  auto* ex = s.Probe<gnssplugs::VrsMpSessionIntfEx0>();
  if (!ex) return;
  auto pos = LastNmea();
  ex->ExtractInfo(kind, obj, pos ? &*pos : nullptr);
}

// Asks the source for a session and listens to it. posi is null when the source itself
// authenticates, because the session is then needed at login, before any position. If the source
// gives no session, nothing is stored, and onNtripData tries again with the next position.
void PlgVrsCasterNtripClt::askSession(const gis::NMEA* posi) {
  auto* src = mpPlg.Probe<gnssplugs::VrsMpIntf>();
  if (!src) return;
  utils::Any s = src->GetMpSession(sessionid, LoginRequestHead(), posi, itrfflag);
  auto* si = s.Probe<gnssplugs::VrsMpSessionIntf>();
  if (!si) return;
  // The record itself is the listener key. onNtripData and onClose build the same key from
  // shared_from_this to remove the listener, so the two forms must stay alike.
  const utils::Any key(std::static_pointer_cast<utils::Object>(shared_from_this()));
  std::weak_ptr<PlgVrsCasterNtripClt> w = shared_from_this();
  si->AddListener(key, [w](const utils::Any& sender, const utils::AnyList& args) {
    if (auto r = w.lock()) r->onMpSessionBuf(sender, args);
  });
  bool closed;
  {
    // closed_ is tested and the session stored under one lock, the same one under which onClose
    // sets closed_ and takes the session. So either onClose finds the session and leaves it, or
    // this call sees closed and removes the listener itself.
    std::lock_guard lk(mu_);
    closed = closed_;
    if (!closed) mpSession_ = s;
  }
  // closed while the session was asked for: nothing else would leave it
  if (closed) {
    si->RemoveListener(key);
    return;
  }
  // Sent after the listener is in place, so that data produced for this position finds its
  // receiver.
  if (posi) si->OnNmea(key, LoginRequestHead(), *posi);
}

// Feeds the block bytewise to the record's decoder, which is kept between calls, so a sentence may
// end in a later block than it began. Of several good GGA sentences in one block the last one
// wins: two positions in a block give one event and one call to the source.
void PlgVrsCasterNtripClt::onNtripData(const std::string& cleaned) {
  auto caster = owner.lock();
  if (!caster) return;
  recvbytes.fetch_add(int32_t(cleaned.size()));
  // Read before the time is renewed at the end of this method. A bad sentence is logged if the
  // client never sent anything before or was silent for 10 s, so a client sending bad data each
  // second is logged for its first block and not for the following ones.
  Time lastRecv = LastRecvCltT();
  std::optional<std::string> good;
  bool warned = false;
  for (char ch : cleaned) {
    if (nmeaDecoder_.InputByte(uint8_t(ch)) != 1) continue;
    std::string s = nmeaDecoder_.GetNMEAText();
    gis::NMEA n;
    if (nmeaDecoder_.CheckValid() && nmeaDecoder_.CheckIsGGA() && n.ParseText(s) == 0 && n.IsOK) {
      good = n.NMEAStr.empty() ? s : n.NMEAStr;
    } else if (!warned && (lastRecv.IsZero() || SecsSince(lastRecv) >= kWarnPauseSecs)) {
      warned = true;
      caster->LogWarnMessage(Sprintf("[%s]上传数据非法, buf:%s", user, Hex(cleaned)));
    }
  }
  if (good) {
    gis::NMEA n;
    // The loop kept only the text, so it is parsed once more for the values.
    if (n.ParseText(*good) == 0 && n.IsOK) {
      {
        std::lock_guard lk(mu_);
        lastNmeaText_ = *good;
        lastNmea_ = n;
        // Set once per record. The wait for the first epoch is measured from it, and a zero value
        // at the end of the connection means the device never sent a position.
        if (first_nmea_t_.IsZero()) first_nmea_t_ = Time::Now();
      }
      // The event plug-in hears of the position before the source does. Its callback may ask for
      // the client to be disconnected.
      caster->onNtripCltEvtNmea(shared_from_this(), n, cleaned);
      if (!mpPlg.IsNone()) {
        utils::Any s = Session();
        auto* si = s.Probe<gnssplugs::VrsMpSessionIntf>();
        // A position outside the session's area ends that session: the listener is removed, the
        // session forgotten, and si set to null so that the branch below asks the source again
        // with the new position.
        if (si && !si->InBoundary(n)) {
          si->RemoveListener(utils::Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
          std::lock_guard lk(mu_);
          mpSession_ = utils::Any();
          si = nullptr;
        }
        // Reached with null for the first position, after leaving an area, and when an earlier
        // request gave no session. askSession passes the position on itself, so OnNmea is not
        // called twice.
        if (!si) {
          askSession(&n);
        } else {
          // a kept session hears every later position
          si->OnNmea(utils::Any(std::static_pointer_cast<utils::Object>(shared_from_this())), LoginRequestHead(), n);
        }
      }
    }
  }
  // Any received bytes renew the time, bad sentences included, so the idle check measures silence
  // and not the lack of valid positions.
  std::lock_guard lk(mu_);
  lastrecv_clt_t_ = Time::Now();
}

// Listener called by the source's session. The first argument carries bytes for the client; an
// optional second one carries an error whose text ends the connection. Both may come in one call.
void PlgVrsCasterNtripClt::onMpSessionBuf(const utils::Any&, const utils::AnyList& args) {
  if (args.empty()) return;
  if (const auto* b = args[0].Get<utils::Bytes>()) {
    {
      // Marks that the source has delivered something, which takes this user out of
      // waitingForEpoch even before the bytes are written.
      std::lock_guard lk(mu_);
      lastrecv_vrs_t_ = Time::Now();
    }
    if (sendQueue) {
      auto [n, err] = sendQueue->Write(utils::ByteSpan(b->data(), b->size()));
      (void)n;
      // If the queue does not take the block, the client is disconnected and does not go on with a
      // gap in its stream.
      if (err) {
        RequestDis(Sprintf("发送数据出现异常:%s", err.Msg()));
        return;
      }
      // written as soon as it is queued, not at the next pass
      if (auto caster = owner.lock()) caster->sender_.Kick(shared_from_this());
    }
  }
  if (args.size() > 1) {
    std::string msg;
    if (auto* e = args[1].Probe<utils::ErrorObj>()) msg = e->Message();
    if (msg.empty()) return;
    std::weak_ptr<PlgVrsCasterNtripClt> w = shared_from_this();
    // The disconnect comes a second later, which leaves time for bytes queued by this same call to
    // be written. It waits on its own thread so that the source's call returns at once, and holds
    // the record weakly so that a closed one can go meanwhile.
    utils::StartDetached([w, msg] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (auto r = w.lock()) r->RequestDis(msg);
    });
  }
}

// Ends the record's part in the source. Both the plug-in's Close and the connection's close
// handler may call it; the second call finds the session already taken and does nothing more.
void PlgVrsCasterNtripClt::onClose() {
  utils::Any s;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    s = mpSession_;
    mpSession_ = utils::Any();
    conn_.reset();
  }
  // Outside the lock on purpose: onMpSessionBuf takes mu_, so holding it while calling into the
  // source could lock up with a delivery in progress.
  if (auto* si = s.Probe<gnssplugs::VrsMpSessionIntf>())
    si->RemoveListener(utils::Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
}

mnet::TcpConnPtr PlgVrsCasterNtripClt::SendConn() const {
  // Null once the record is closed, which leaves the sender without a connection to write to.
  auto c = Conn();
  return c ? c->conn : nullptr;
}

void PlgVrsCasterNtripClt::OnSendError(const utils::Error& e) { RequestDis(Sprintf("发送数据异常:%s", e.Msg())); }

// Runs for bytes that were written, not merely queued, so the trace, the byte count and the last
// send time all describe what really left.
void PlgVrsCasterNtripClt::OnBlockWritten(std::span<const uint8_t> b) {
  auto caster = owner.lock();
  if (!caster) return;
  if (caster->debugOn()) caster->debugMsg(Sprintf(">>[%s][%s]:%s", user, remoteaddr, Hex(AsText(b))));
  if (traceBufferQueue) (void)traceBufferQueue->Write(b);
  {
    std::lock_guard lk(mu_);
    lastsend_t_ = Time::Now();
  }
  sendbytes.fetch_add(int32_t(b.size()));
  caster->ntripclt_send_monitor->Delta(int64_t(b.size()));
}

// Starts a background trace write if one is due. forced is used at the close of the connection and
// passes over both the hold set from the status page and the 30 s gap.
void PlgVrsCasterNtripClt::checkWriteTrace(bool forced) {
  if (!traceBufferQueue) return;
  if (traceHold.load() == 1 && !forced) return;
  {
    std::lock_guard lk(mu_);
    bool due = forced || writeTraceLastT_.IsZero() || SecsSince(writeTraceLastT_) > kTraceEverySecs;
    if (!due) return;
    writeTraceLastT_ = Time::Now();
  }
  int32_t expect = 0;
  // Lets one writer run per record. A call that finds the flag at 1 can leave, since the running
  // writer goes on until the queue is empty. Two writers could append the blocks out of order.
  if (!writeTraceflag.compare_exchange_strong(expect, 1)) return;
  // A strong pointer: the record is removed from the list right after the forced write is started,
  // and the thread still needs its queue.
  auto self = shared_from_this();
  utils::StartDetached([self] {
    utils::PanicHandler([&] { self->writeTraceOnce(); });
    // Comes after the panic handler, so a failure caught there does not leave the flag at 1 and
    // stop later writes.
    self->writeTraceflag.store(0);
  });
}

void PlgVrsCasterNtripClt::writeTraceOnce() {
  auto caster = owner.lock();
  if (!caster || !traceBufferQueue) return;
  // Ends when the queue is empty or the plug-in is being released.
  while (caster->ReleaseFlag() == 0 && traceBufferQueue->Size() > 0) {
    utils::MemBlockPtr blk = traceBufferQueue->PopMemBlock();
    if (!blk) break;
    auto bytes = blk->GetBytes();
    // Copied before the block goes back to the pool, where its memory may be used again for other
    // data.
    std::string data = AsText(bytes);
    utils::Release2Pool(blk);
    std::string name = TraceFileName();
    // The name is made for the first block and then kept, so a session stays in one file even when
    // the time in the pattern has moved on.
    if (name.empty()) {
      // The time is filled in before the client's own texts, so letters in a user name or mount
      // point are not run through the time format.
      name = utils::ParseTimeFmt(caster->TraceFmt(), Time::Now());
      name = gnssplugs::ReplaceEvery(name, "$ntripclt$", SafeTraceNamePart(user));
      name = gnssplugs::ReplaceEvery(name, "$sessionid$", SafeTraceNamePart(sessionid));
      name = gnssplugs::ReplaceEvery(name, "$mp$", SafeTraceNamePart(mp));
      (void)utils::ForceCreateFilePath(name);
      std::lock_guard lk(mu_);
      writeTraceFileName_ = name;
    }
    auto [n, err] = utils::AppendFile(name, data);
    // Kept as text for the client list, which is where the outcome of the last write can be seen.
    // A failed block is not queued again.
    std::string info = err ? Sprintf("[%s]写入文件失败:%s", utils::NowString(), err.Msg())
                           : Sprintf("[%s]写入数据[%s]成功", utils::NowString(), utils::HumanFilesizeU(uint64_t(n)));
    std::lock_guard lk(mu_);
    writeTraceWriteInfo_ = info;
  }
}

// ---------------------------------------------------------------- plug-in

PlgVrsCaster::PlgVrsCaster() { msglst_->ConfigMaxSize(kMsgMax); }

// Close does nothing if it ran before, so an explicit Close earlier is fine. Join then waits for
// the loop to end before the members go away.
PlgVrsCaster::~PlgVrsCaster() {
  (void)Close();
  sendingLoop_.Join();
  ReleaseReaderAsync(caster_);
}

std::pair<utils::Any, utils::Error> CreatePlgVrsCasterFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<PlgVrsCaster>(args);
}

void PlgVrsCaster::LogInfoMessage(const std::string& text) { prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), false, text); }

void PlgVrsCaster::LogWarnMessage(const std::string& text) { prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), true, text); }

// Goes to the message list alone, unlike the two methods above, which also write to the process
// log.
void PlgVrsCaster::debugMsg(const std::string& text) { msglst_->LogMsg(text); }

std::string PlgVrsCaster::Caption() const {
  std::lock_guard lk(cfgMu_);
  return caption_;
}

std::string PlgVrsCaster::TraceFmt() const {
  std::lock_guard lk(cfgMu_);
  return trace_fmt_;
}

// Events start from a copy of the configured template, so fixed fields from the settings appear in
// them. The copy keeps one event's values out of the next.
wrapper::SuperValue PlgVrsCaster::newEvent() const {
  std::lock_guard lk(cfgMu_);
  return json_templ_.Clone();
}

// Gives the event plug-in, or an empty value if none is configured or it has been released. On an
// empty value OnNtripCltAccept goes on to the built-in credential check. The lock covers only the
// id and is not held while the plug-in is looked up.
utils::Any PlgVrsCaster::eventPlugin() const {
  {
    std::lock_guard lk(cfgMu_);
    if (evtPlgId_.empty()) return {};
  }
  if (ntripclt_evt_plg_->IsReleased()) return {};
  utils::Any p = ntripclt_evt_plg_->CheckGetPlug();
  if (auto* r = p.Probe<plgbase::IPlugin_IsRelease>(); r && r->IsRelease()) return {};
  return p;
}

// The raw pointer belongs to the object in hold, so the caller must keep hold for as long as it
// uses the pointer. Null means no plug-in, or one without this interface.
gnssplugs::VrsNtripCltEventIntf* PlgVrsCaster::eventIntf(utils::Any& hold) const {
  hold = eventPlugin();
  return hold.Probe<gnssplugs::VrsNtripCltEventIntf>();
}

// A zero time means the user may log in. A block that has run out may still be in the list and is
// ignored here; statusKick removes it later.
Time PlgVrsCaster::blockedUntil(const std::string& user) const {
  auto [t, ok] = lstBlock_.Load(user);
  return ok && Time::Now().Before(t) ? t : Time();
}

void PlgVrsCaster::warnOpenSettings() {
  int state;
  {
    std::lock_guard lk(cfgMu_);
    state = ntripclt_auth_v0_.empty() && evtPlgId_.empty() ? 1 : 0;
  }
  // Logs on a change only: reloading the same settings stays silent, while setting a credential
  // and removing it again brings the warning back.
  if (state == openWarned_) return;
  openWarned_ = state;
  if (state)
    LogWarnMessage(Sprintf("[%s]未设置客户端认证(ntripclt-auth-v0, ntripclt-evt-plg), 任何客户端都可以接入", GetPlugID()));
}

utils::Error PlgVrsCaster::ReloadConf(wrapper::SuperValue conf) {
  // Reloads run one at a time, so the one-time setup below cannot run twice side by side.
  std::lock_guard cl(confMu_);
  if (closed_.load()) return utils::Error();
  // no address to listen on, or one that can never be listened on, fails
  // the item, rather than a listener that tries it for ever; without "addr"
  // a reload keeps the one it has
  const std::string addr = conf.StringByName("addr", "");
  const std::string listenOn = addr.empty() && caster_ ? caster_->listener.Addr() : addr;
  if (utils::Error e = mnet::CheckListenAddr(mnet::ListenNetwork("tcp4", listenOn), listenOn)) return e;
  bool first = !configured_;
  configured_ = true;
  // The caster, the sender and the loop belong to the plug-in and keep callbacks to it. They get
  // this weak pointer because a strong one would form a cycle and the plug-in would never be
  // destroyed.
  std::weak_ptr<PlgVrsCaster> weak = std::static_pointer_cast<PlgVrsCaster>(shared_from_this());

  // Done on the first successful address check only; later reloads change settings but keep the
  // handlers, the sender and the loop.
  if (first) {
    {
      std::lock_guard lk(cfgMu_);
      caption_ = Sprintf("Ntrip_GW_Ntrip_1.0_%s/1.0", plgbase::BuildTime());
    }
    ntripclt_evt_plg_->ConfigOwnerPlug(utils::Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
    // Kept as a member because Close removes the monitor by this same name.
    sendMonName_ = Sprintf("plugin_%d_send", int64_t(CheckDNA()));
    utils::DefaultMonitorCenter().AddMonitorRec(utils::Any(sendMonName_), ntripclt_send_monitor);
    caster_ = gnss::NewNtripSimpleCaster();
    caster_->HandleNtripCltAcceptFunc = onConn(weak, &PlgVrsCaster::OnNtripCltAccept);
    caster_->HandleNtripCltRecvFunc = [weak](const ConnPtr& c, utils::ByteSpan b) {
      if (auto s = weak.lock()) s->OnNtripCltRecvBuf(c, b);
    };
    caster_->HandleNtripCltCloseFunc = onConn(weak, &PlgVrsCaster::OnNtripCltClose);
    std::string id = GetPlugID();
    caster_->SetLogType(id);
    caster_->OnListenSucc = [id](const std::string& net, const std::string& addr) {
      utils::Log().InfoTypef(id, "[%s][%s:%s]启动成功", id, net, addr);
    };
    caster_->OnListenFail = [weak](const utils::Error& e, utils::Duration retry) {
      if (auto self = weak.lock()) self->LogWarnMessage(Sprintf("[%s]%s", self->GetPlugID(), mnet::ListenFailText(e, retry)));
    };
    sender_.Start(weak, &caster_sendingWorker_n, &caster_sendingWorker_WorkMax);
    // Non-zero is the steady-clock time at which to listen; 0 means the delay is over, which both
    // the loop and later reloads test.
    openAtNs_.store(std::chrono::steady_clock::now().time_since_epoch().count() + kListenDelayNs);
    // One pass of the loop. Returning false ends it, once the plug-in is gone or being released.
    // The strong pointer lives for a single pass.
    sendingLoop_.Start([weak, passes = 0]() mutable {
      auto self = weak.lock();
      if (!self || self->ReleaseFlag() != 0) return false;
      int64_t at = self->openAtNs_.load();
      if (at > 0 && std::chrono::steady_clock::now().time_since_epoch().count() >= at) {
        self->openAtNs_.store(0);
        self->caster_->CheckOpen();
      }
      // a source made or removed later is told once it is listening
      if (self->openAtNs_.load() == 0 && ++passes >= kSourceCheckPasses) {
        // Ten passes of 100 ms make the check run about once a second. The count does not start
        // before the listening delay is over, because the first half of the condition then stops
        // the increment.
        passes = 0;
        self->checkSources();
      }
      self->innerSendingWork();
      return true;
    });
  }

  // Missing means 0 here, so a reload without it switches debug output off. The settings below
  // keep their former value when they are missing.
  debugmode_.store(int8_t(conf.AsInt64("debugmode", 0)));
  if (auto st = conf.ValueByName("sourcetable"); st.HasNode()) mplst_.ReloadConf(st);
  if (conf.Exists("json-templ")) {
    auto v = wrapper::NewSVFromBuf(conf.StringByName("json-templ", ""));
    // A template that cannot be parsed, or is not an object, leaves the former one in use.
    if (v.ok() && v.value->IsObject()) {
      std::lock_guard lk(cfgMu_);
      json_templ_ = *v.value;
    }
  }
  if (conf.Exists("ntripclt-trace-filefmt")) {
    std::string fmt = utils::ReplacePlaceholder(conf.StringByName("ntripclt-trace-filefmt", ""), "$$", "$$");
    std::lock_guard lk(cfgMu_);
    // An empty pattern selects the default. Records that already have a trace file keep its name.
    trace_fmt_ = fmt.empty() ? kVrsTraceDefaultFmt : fmt;
  }
  if (conf.Exists("ntripclt-auth-v0")) {
    // Present but empty clears the credential, which differs from leaving the key out;
    // warnOpenSettings then reports it if no event plug-in is set either.
    std::lock_guard lk(cfgMu_);
    ntripclt_auth_v0_ = conf.StringByName("ntripclt-auth-v0", "");
  }
  // Two spellings of the key are read, and the one with hyphens wins if both are there. The value
  // may be an object with an "id" or the plain id as text.
  wrapper::SuperValue evt = conf.ValueByName("ntripclt-evt-plg");
  if (!evt.HasNode()) evt = conf.ValueByName("ntripclt_evt_plg");
  if (evt.HasNode()) {
    const char* key = conf.Exists("ntripclt-evt-plg") ? "ntripclt-evt-plg" : "ntripclt_evt_plg";
    std::string id = evt.IsObject() ? evt.StringByName("id", "") : conf.StringByName(key, "");
    {
      std::lock_guard lk(cfgMu_);
      evtPlgId_ = id;
    }
    ntripclt_evt_plg_->ConfigInnerPlugId(id);
    // A reload that names the event plug-in allows the warning about its missing login interface
    // to appear once more.
    noIntfWarned_.store(0);
  }
  if (!addr.empty()) caster_->ConfigAddr(mnet::ListenNetwork("tcp4", addr), addr);
  // once the first delay is over a new address listens at once
  if (openAtNs_.load() == 0) caster_->CheckOpen();
  warnOpenSettings();
  // the sources may come later in the same list
  plgbase::RunAfterListApplied([weak] {
    if (auto self = weak.lock()) self->checkSources();
  });
  return utils::Error();
}

// Compares the problems of the sources with those seen last time and logs the differences. The
// loop and the callback after a list is applied can both call it, so srcMu_ covers the comparison
// and the update as one step.
void PlgVrsCaster::checkSources() {
  if (ReleaseFlag() != 0) return;
  auto now = mplst_.SourceProblems();
  std::lock_guard lk(srcMu_);
  for (const auto& [mp, why] : now) {
    // Logged when the problem is new or its reason has changed; an unchanged one stays silent from
    // check to check.
    auto it = srcProblems_.find(mp);
    if (it == srcProblems_.end() || it->second != why)
      LogWarnMessage(Sprintf("[%s]挂载点(%s)%s, 请求它的用户得到503", GetPlugID(), mp, why));
  }
  // A problem that vanished means the source is ready, unless the mount point itself was taken out
  // of the table, which is not reported as ready.
  for (const auto& [mp, why] : srcProblems_)
    if (!now.count(mp) && mplst_.Exists(mp)) LogInfoMessage(Sprintf("[%s]挂载点(%s)的数据源已就绪", GetPlugID(), mp));
  // Last use of the former state: both loops above need the old and the new map.
  srcProblems_ = std::move(now);
  // a source that sends nothing leaves its users with "ICY 200 OK" alone:
  // said once per mount point until an epoch comes
  auto waiting = waitingForEpoch();
  for (const auto& [mp, w] : waiting)
    if (SecsSince(w.since) >= kWarnPauseSecs && noEpochLogged_.insert(mp).second)
      LogWarnMessage(Sprintf("[%s]挂载点(%s)的数据源还没有送来测站历元, %d个用户只得到了ICY 200 OK", GetPlugID(), mp,
                             int64_t(w.users)));
  // Forgets a mount point once nobody waits there, whether data came or the users left, so that a
  // later wait is logged again.
  for (auto it = noEpochLogged_.begin(); it != noEpochLogged_.end();) {
    if (waiting.count(*it)) {
      ++it;
      continue;
    }
    LogInfoMessage(Sprintf("[%s]挂载点(%s)不再有等待测站历元的用户", GetPlugID(), *it));
    it = noEpochLogged_.erase(it);
  }
}

// Groups by mount point the users who sent a position, whose mount point has no known source
// problem, and who have received nothing from the source yet.
std::map<std::string, PlgVrsCaster::EpochWait> PlgVrsCaster::waitingForEpoch() const {
  std::map<std::string, EpochWait> out;
  lstNtripClt_.Range([&](const std::string&, const VrsCltPtr& r) {
    Time first = r->FirstNmeaT();
    // without a position the source has nothing to make an epoch for
    if (first.IsZero() || !r->LastRecvVrsT().IsZero() || !mplst_.SourceProblem(r->mp).empty()) return true;
    EpochWait& w = out[r->mp];
    // Keeps the earliest start: with first positions at 12:00:05 and 12:00:02 the result is 2
    // users waiting since 12:00:02. The first user sets the time without comparing, as since holds
    // nothing useful until then.
    if (w.users++ == 0 || first.Before(w.since)) w.since = first;
    return true;
  });
  return out;
}

utils::Error PlgVrsCaster::Close() {
  // The exchange lets one caller do the work; the destructor's call after an explicit Close
  // returns here.
  if (closed_.exchange(1) == 1) return utils::Error();
  // Closed first, before the open records are gone through. It is null if no configuration was
  // ever accepted.
  if (caster_) caster_->Close();
  (void)plgbase::PlgBase::Close();
  sendingLoop_.Stop();
  if (!sendMonName_.empty()) utils::DefaultMonitorCenter().RemoveMonitorRec(utils::Any(sendMonName_));
  // open connections are closed rather than left unserved
  lstNtripClt_.Range([this](const std::string&, const VrsCltPtr& r) {
    // Taken before onClose, which resets the record's connection. With the tag cleared, a close
    // handler that runs later finds no record to end a second time.
    if (auto c = r->Conn()) {
      c->RequestDis("CASTER已释放");
      SetTag(c, nullptr);
    }
    r->onClose();
    return true;
  });
  sender_.Stop();
  return utils::Error();
}

std::string PlgVrsCaster::ListenAddr() const { return caster_ ? caster_->listener.ListenAddr() : std::string(); }

// The way from a connection to its record. Null means no login has been accepted on it, or the
// record has already been detached.
VrsCltPtr PlgVrsCaster::RecordOf(const ConnPtr& c) const {
  utils::Any tag = c->GetTagPtr();
  const auto* p = tag.ObjPtr();
  return p ? std::dynamic_pointer_cast<PlgVrsCasterNtripClt>(*p) : nullptr;
}

void PlgVrsCaster::SetTag(const ConnPtr& c, const VrsCltPtr& r) {
  // The tag owns the record and the record owns the connection, so the two keep each other alive.
  // onClose and clearing the tag break this cycle, and a new way of ending a connection has to do
  // the same.
  c->SetTagPtr(r ? utils::Any(std::static_pointer_cast<utils::Object>(r)) : utils::Any());
}

VrsCltPtr PlgVrsCaster::FindNtripClt(const std::string& sessionid) const {
  auto [v, ok] = lstNtripClt_.Load(sessionid);
  return ok ? v : nullptr;
}

// ---------------------------------------------------------------- requests

void PlgVrsCaster::refuse(const ConnPtr& c, const std::string& reason) {
  // The reply is written before the disconnect is requested, so the client learns why it was
  // turned away.
  WriteText(c, gnss::BuildUnauthorized(Caption()));
  c->RequestDis(reason);
}

// An empty result means the source is ready and nothing was sent. Any other result is the reason,
// and the client has by then been answered with 503 and disconnected, so the caller must stop
// there.
std::string PlgVrsCaster::refuseWithoutSource(const ConnPtr& c) {
  const std::string mp = c->ReqHead.Mp;
  std::string why = mplst_.SourceProblem(mp);
  // accepted, such a user would get nothing at all
  if (why.empty()) return {};
  // The client is told only that there is no source now; the detailed reason goes into the
  // disconnect reason and the return value.
  std::string reply = gnss::BuildErrorReply("HTTP/1.0 503 Service Unavailable", Caption(),
                                            Sprintf("Mount point %s has no source now\r\n", mp));
  WriteText(c, reply);
  if (debugOn()) debugMsg(Sprintf(">>[%s]:%s", c->RemoteAddr, reply));
  std::string reason = Sprintf("[%s]%s", mp, why);
  c->RequestDis(reason);
  return reason;
}

// Decides what a request gets, in this order: the source table, the event plug-in's verdict, the
// block list, the credential, and last the state of the source.
void PlgVrsCaster::OnNtripCltAccept(const ConnPtr& c) {
  if (debugOn()) debugMsg(Sprintf("<<[%s]:%s", c->RemoteAddr, gnss::MaskNtripHeadAuth(c->ReqHead.RawText)));
  ntripclt_cnt.fetch_add(1);
  const std::string mp = c->ReqHead.Mp;
  // A request without a mount point, or for an unknown one, is answered with the list of mount
  // points and then closed, as NTRIP 1.0 clients expect.
  if (mp.empty() || !mplst_.Exists(mp)) {
    std::string reply = gnss::BuildSourceTableTextWithDate(mplst_.GetSourceTableText(), Caption());
    WriteText(c, reply);
    if (debugOn()) debugMsg(Sprintf(">>[%s]:%s", c->RemoteAddr, reply));
    c->RequestDis(Sprintf("[%s]请求源节点不存在", mp));
    return;
  }
  // the credential is checked first: the state of a mount point is told
  // only to its users
  if (utils::Any plg = eventPlugin(); !plg.IsNone()) {
    // From here the event plug-in decides, possibly later on another thread; the configured
    // credential is not consulted.
    onNtripCltEvtPlgShake(c, plg);
    return;
  }
  auto [user, pass, aerr] = c->ReqHead.ExtractBasicAuth();
  (void)aerr;
  if (Time until = blockedUntil(user); !until.IsZero()) {
    refuse(c, Sprintf("[%s]之前不允许登陆", DateTimeText(until)));
    return;
  }
  auto item = mplst_.GetMpItem(mp);
  // With ProxyAuthFlag 1 the source judges the login itself, so the configured credential is
  // skipped for this mount point.
  if (!item || item->ProxyAuthFlag != 1) {
    std::string cred;
    {
      std::lock_guard lk(cfgMu_);
      cred = ntripclt_auth_v0_;
    }
    // The credential is stored as one text, user and password joined by a colon. An empty one lets
    // any user through.
    if (!cred.empty() && !SameText(user + ":" + pass, cred)) {
      refuse(c, "认证错误");
      return;
    }
    if (!refuseWithoutSource(c).empty()) return;
    OnNtripCltShakeSucc(c, wrapper::SuperValue::None());
    return;
  }
  // the source authenticates: without it no credential can be checked
  if (!refuseWithoutSource(c).empty()) return;
  // whatever the source sends reaches the client
  auto r = checkInitialNtripClt(c, false);
  // No "ICY 200 OK" is written on this path. The session is asked for at once, without a position,
  // because the reply to the client has to come from the source.
  if (r) r->askSession(nullptr);
}

// Logs a client in through the event plug-in. It sends the login as an event and leaves the rest
// to the callback; a login that fails, be it by block, verdict or missing source, is reported back
// as an ended session.
void PlgVrsCaster::onNtripCltEvtPlgShake(const ConnPtr& c, const utils::Any& plg) {
  auto* intf = plg.Probe<gnssplugs::VrsNtripCltEventIntf>();
  // named copies: the callbacks below capture them
  auto auth = c->ReqHead.ExtractBasicAuth();
  const std::string user = std::get<0>(auth), pass = std::get<1>(auth);
  if (!intf) {
    // neither accepted nor refused would leave the client hanging
    if (noIntfWarned_.exchange(1) == 0)
      LogWarnMessage(Sprintf("[%s]客户端事件插件不提供认证接口, 请求被拒绝", ntripclt_evt_plg_->GetInnerPlugId()));
    refuse(c, Sprintf("[%s]请求数据源(%s)认证出现异常:%s", user, c->ReqHead.Mp, "客户端事件插件不提供认证接口"));
    return;
  }
  const std::string mp = c->ReqHead.Mp;
  auto item = mplst_.GetMpItem(mp);
  std::string itrfText(gnss::ItrfFlagName(item ? item->ItrfFlag : 0));
  std::string cleanedHead = utils::DelNonChineseCharEx(c->ReqHead.RawText, ' ');
  std::string agent = utils::DelNonChineseCharEx(c->ReqHead.ExtractUserAgent(), ' ');
  std::string traceId = c->ReqHead.ExtractHead("TraceID");
  wrapper::SuperValue ev = newEvent();
  // The action tells the events apart: 0 is a login, 1 a position, 2 the end of a session.
  ev.SetKeyValue("action", int64_t(0));
  ev.SetKeyValue("t", UnixSecs(c->ConnectedTime));
  ev.SetKeyValue("sessionid", c->sessionid);
  ev.SetKeyValue("clientid", user);
  ev.SetKeyValue("pass", pass);
  ev.SetKeyValue("reqservice", mp);
  ev.SetKeyValue("fromip", c->RemoteAddr);
  ev.SetKeyValue("xforwardedfor", c->ReqHead.ExtractXForwaredForEx(c->RemoteAddr));
  ev.SetKeyValue("useragent", agent);
  ev.SetKeyValue("gwid", std::string());
  ev.SetKeyValue("logindata", cleanedHead);
  ev.SetKeyValue("itrf-text", itrfText);
  // Sent only if the client's head carried one, so the key is missing and not empty otherwise.
  if (!traceId.empty()) ev.SetKeyValue("logintraceid", traceId);

  std::weak_ptr<PlgVrsCaster> weak = std::static_pointer_cast<PlgVrsCaster>(shared_from_this());
  // the end of an accepted or refused login, told to the event plug-in
  auto ended = [weak, c, user, mp, agent, cleanedHead, itrfText, traceId](const std::string& reason) {
    auto self = weak.lock();
    if (!self) return;
    // Looked up anew, since the event plug-in may have been replaced or released between the login
    // and its end.
    utils::Any hold;
    auto* in = self->eventIntf(hold);
    if (!in) return;
    wrapper::SuperValue d = self->newEvent();
    d.SetKeyValue("action", int64_t(2));
    d.SetKeyValue("t", UnixSecs(Time::Now()));
    d.SetKeyValue("sessionid", c->sessionid);
    d.SetKeyValue("clientid", user);
    d.SetKeyValue("start", UnixSecs(c->ConnectedTime));
    // Fixed at 1, because this function is used only for logins that did not succeed.
    d.SetKeyValue("abnormal", int64_t(1));
    d.SetKeyValue("reqservice", mp);
    d.SetKeyValue("fromip", c->RemoteAddr);
    d.SetKeyValue("useragent", agent);
    d.SetKeyValue("gwid", std::string());
    d.SetKeyValue("logindata", cleanedHead);
    d.SetKeyValue("disinfo", reason);
    d.SetKeyValue("itrf-text", itrfText);
    if (!traceId.empty()) d.SetKeyValue("logintraceid", traceId);
    in->NtripCltDis(d);
  };
  // Answers the client first and then reports the end. The event is skipped if the plug-in has
  // gone, but that is decided separately inside ended.
  auto refused = [weak, c, ended](const std::string& reason) {
    if (auto self = weak.lock()) self->refuse(c, reason);
    ended(reason);
  };
  // A blocked user is refused without asking the event plug-in, which still receives the end
  // event.
  if (Time until = blockedUntil(user); !until.IsZero()) {
    refused(Sprintf("[%s]之前不允许登陆", DateTimeText(until)));
    return;
  }
  // The callback may run after this method has returned, so it holds the connection strongly and
  // the plug-in weakly. ev is captured because the answer is read from its "resp" key.
  intf->NtripCltAccept(ev, [weak, c, ev, user, mp, refused, ended](const utils::Error& err) {
    auto self = weak.lock();
    if (!self) return;
    if (err) {
      refused(Sprintf("[%s]请求数据源(%s)认证出现异常:%s", user, mp, err.Msg()));
      return;
    }
    // one look at the mount point: the reply and the event tell the same
    if (const std::string why = self->refuseWithoutSource(c); !why.empty()) {
      ended(why);
      return;
    }
    self->OnNtripCltShakeSucc(c, ev.ValueByName("resp"));
  });
}

// Completes an accepted login. Bit 0 of "traceflag" in the answer turns tracing on: 1 and 3 do, 2
// does not, and an answer that is not an object leaves it off.
void PlgVrsCaster::OnNtripCltShakeSucc(const ConnPtr& c, const wrapper::SuperValue& resp) {
  VrsCltPtr r;
  {
    // a late acceptance after the close registers nothing
    std::lock_guard lk(acceptMu_);
    // The close handler sets 2 under this same lock. So either the record is registered before the
    // close and removed by it, or the close is seen here and no record is left behind.
    if (c->reqDisFlag.load() != 0 || c->sendTaskStartFlag.load() == 2) return;
    // registered before the reply: a client sends its position the moment it reads it
    r = checkInitialNtripClt(c, resp.IsObject() && (resp.AsInt64("traceflag", 0) & 1) == 1);
    auto [n, err] = c->Write(utils::AsBytes(kIcyOk));
    if (!err) ntripclt_send_monitor->Delta(n);
  }
  if (r && debugOn()) debugMsg(Sprintf(">>[%s][%s]:%s", r->user, c->RemoteAddr, std::string(kIcyOk)));
}

// Gives the connection's record, making it on the first call; a repeated call returns the one on
// the tag. traced is looked at only when the record is made.
VrsCltPtr PlgVrsCaster::checkInitialNtripClt(const ConnPtr& c, bool traced) {
  if (auto r = RecordOf(c)) return r;
  auto r = lstNtripClt_.LoadOrStoreFunc(c->sessionid, [&] {
    auto n = std::make_shared<PlgVrsCasterNtripClt>();
    n->owner = std::static_pointer_cast<PlgVrsCaster>(shared_from_this());
    n->sessionid = c->sessionid;
    auto [user, pass, aerr] = c->ReqHead.ExtractBasicAuth();
    (void)pass;
    (void)aerr;
    n->user = user;
    n->xforwarded = c->ReqHead.ExtractXForwaredForEx(c->RemoteAddr);
    n->loginRawData = c->ReqHead.RawText;
    n->login_t = Time::Now();
    n->mp = c->ReqHead.Mp;
    n->loginTraceID = c->ReqHead.ExtractHead("TraceID");
    n->useragent = utils::DelNonChineseCharEx(c->ReqHead.ExtractUserAgent(), ' ');
    n->remoteaddr = c->RemoteAddr;
    n->sendQueue = utils::NewMemBlockSyncListEx(memPool_, caster_max_sending_size);
    // The trace queue exists only if tracing was granted at login. It cannot be switched on later,
    // as the other methods take a null queue for "no trace".
    if (traced) n->traceBufferQueue = utils::NewMemBlockSyncListEx(memPool_, caster_max_sending_size);
    // Source and frame flag are fixed at login, so a changed source table applies to new
    // connections and not to this one.
    auto [plg, itrf] = mplst_.GetMpPlugin(n->mp);
    n->mpPlg = plg;
    n->itrfflag = itrf;
    n->SetConn(c);
    return n;
  });
  // Set after the record is filled in, so the receive handler cannot find a half-made one through
  // the tag.
  SetTag(c, r);
  return r;
}

// Data on a connection without a record, for instance while the event plug-in is still deciding,
// is logged and dropped.
void PlgVrsCaster::OnNtripCltRecvBuf(const ConnPtr& c, utils::ByteSpan b) {
  if (auto r = RecordOf(c)) {
    std::string cleaned = utils::DelNonChineseCharEx(AsText(b), ' ');
    r->onNtripData(cleaned);
    if (debugOn()) debugMsg(Sprintf("<<[%s][%s]:%s", r->user, c->RemoteAddr, cleaned));
    return;
  }
  std::string text = AsText(b);
  if (debugOn()) debugMsg(Sprintf("<<[%s]:%s", c->RemoteAddr, text));
  // Unprintable data is logged as hex, and the credentials in the login head are masked.
  LogWarnMessage(Sprintf("[%s]接收到异常数据:%s, loginData:%s", c->RemoteAddr,
                         utils::IsPrintStr(text) ? text : Hex(text), gnss::MaskNtripHeadAuth(c->ReqHead.RawText)));
}

void PlgVrsCaster::OnNtripCltClose(const ConnPtr& c) {
  ntripclt_cnt.fetch_sub(1);
  ntripclt_dis_cnt.fetch_add(1);
  {
    std::lock_guard lk(acceptMu_);
    // Tells a late acceptance in OnNtripCltShakeSucc that this connection is over.
    c->sendTaskStartFlag.store(2);
  }
  // Such a request got the source table only and never had a record.
  if (c->ReqHead.Mp.empty()) return;
  if (auto r = RecordOf(c)) {
    // The order matters: first the source is left, so that nothing more is queued, then the end
    // event reports the byte counts, then the remaining trace is written.
    r->onClose();
    OnNtripCltEvtPlgDis(r, c);
    r->checkWriteTrace(true);
    if (debugOn()) debugMsg(Sprintf(">>[%s][%s]:%s", r->user, c->RemoteAddr, c->GetLastDisReason()));
  } else if (debugOn()) {
    debugMsg(Sprintf(">>[%s]:%s", c->RemoteAddr, c->GetLastDisReason()));
  }
  SetTag(c, nullptr);
  auto [gone, had] = lstNtripClt_.RemoveAndGet(c->sessionid);
  // Drops what was not sent; there is no connection left to write it to.
  if (had && gone->sendQueue) gone->sendQueue->Reset();
}

// Reports a position to the event plug-in. "data" is the one sentence chosen from the block, "raw"
// the whole cleaned block it came in.
void PlgVrsCaster::onNtripCltEvtNmea(const VrsCltPtr& r, const gis::NMEA& nmea, const std::string& raw) {
  utils::Any hold;
  auto* in = eventIntf(hold);
  if (!in) return;
  wrapper::SuperValue ev = newEvent();
  ev.SetKeyValue("action", int64_t(1));
  ev.SetKeyValue("t", UnixSecs(Time::Now()));
  ev.SetKeyValue("sessionid", r->sessionid);
  ev.SetKeyValue("clientid", r->user);
  r->ExtractSessionInfo(0, ev);
  if (!r->loginTraceID.empty()) ev.SetKeyValue("logintraceid", r->loginTraceID);
  ev.SetKeyValue("data", utils::TrimSpaceCRLF(nmea.NMEAStr));
  ev.SetKeyValue("raw", raw);
  ev.SetKeyValue("b", nmea.GetLat());
  ev.SetKeyValue("l", nmea.GetLng());
  ev.SetKeyValue("h", nmea.GetHeight());
  ev.SetKeyValue("posiflag", nmea.Quality);
  ev.SetKeyValue("recvbytes", int64_t(r->recvbytes.load()));
  ev.SetKeyValue("sendbytes", int64_t(r->sendbytes.load()));
  Time last = r->LastSendT();
  // -1 means nothing was sent yet. Otherwise the age is rounded to two decimals: 1.23456 becomes
  // 123.456, then 123, then 1.23.
  ev.SetKeyValue("lastsendsecs", last.IsZero() ? -1.0 : std::round(SecsSince(last) * 100) / 100);
  ev.SetKeyValue("gwid", std::string());
  std::weak_ptr<PlgVrsCasterNtripClt> w = r;
  in->NtripCltData(ev, [w](const utils::Error& err) {
    if (!err) return;
    auto rr = w.lock();
    if (!rr) return;
    // Before the disconnect, because the close handler reads this text for the end event.
    rr->SetAbnormal(err.Msg());
    rr->RequestDis(err.Msg());
  });
}

void PlgVrsCaster::OnNtripCltEvtPlgDis(const VrsCltPtr& r, const ConnPtr& c) {
  utils::Any hold;
  auto* in = eventIntf(hold);
  if (!in) return;
  int64_t abnormal = r->abnormal.load();
  std::string msg = r->AbnormalMsg();
  // If the event plug-in gave no reason of its own, one is derived from the positions: none at
  // all, or a last one with latitude or longitude exactly 0, which is taken as a device without a
  // fix. Latitude 31.2 with longitude 0 therefore counts as abnormal.
  if (abnormal == 0) {
    auto last = r->LastNmea();
    if (r->FirstNmeaT().IsZero()) {
      abnormal = 1;
      msg = "设备未上传位置信息";
    } else if (last && (last->GetLng() == 0 || last->GetLat() == 0)) {
      abnormal = 1;
      msg = "设备未进行单点定位";
    }
  }
  wrapper::SuperValue ev = newEvent();
  ev.SetKeyValue("itrf-text", std::string(gnss::ItrfFlagName(r->itrfflag)));
  ev.SetKeyValue("action", int64_t(2));
  ev.SetKeyValue("t", UnixSecs(Time::Now()));
  ev.SetKeyValue("sessionid", c->sessionid);
  ev.SetKeyValue("clientid", r->user);
  ev.SetKeyValue("start", UnixSecs(c->ConnectedTime));
  ev.SetKeyValue("abnormal", abnormal);
  ev.SetKeyValue("msg", msg);
  ev.SetKeyValue("recvbytes", int64_t(r->recvbytes.load()));
  ev.SetKeyValue("sendbytes", int64_t(r->sendbytes.load()));
  ev.SetKeyValue("reqservice", r->mp);
  ev.SetKeyValue("fromip", c->RemoteAddr);
  ev.SetKeyValue("xforwardedfor", r->xforwarded);
  ev.SetKeyValue("useragent", r->useragent);
  ev.SetKeyValue("gwid", std::string());
  ev.SetKeyValue("logindata", utils::DelNonChineseCharEx(r->loginRawData, ' '));
  ev.SetKeyValue("disinfo", c->GetLastDisReason());
  ev.SetKeyValue("plugid", GetPlugID());
  in->NtripCltDis(ev);
}

// One pass over the records by the sending loop: idle check, leftover data, periodic trace.
// Returning false from the inner function ends the pass early during a release.
void PlgVrsCaster::innerSendingWork() {
  const int64_t idle = ntripclt_idle_secs.load();
  const Time now = Time::Now();
  lstNtripClt_.Range([&](const std::string&, const VrsCltPtr& r) {
    if (ReleaseFlag() != 0) return false;
    auto c = r->Conn();
    // An idle limit of 0 or less turns the check off.
    if (c && idle > 0) {
      Time last = r->LastRecvCltT();
      // A client that never sent anything is measured from its login: with a limit of 60 s and a
      // login at 12:00:00 it is dropped at the first pass after 12:01:00.
      if (last.IsZero()) last = r->login_t;
      if (now.Sub(last).Seconds() > double(idle)) r->RequestDis(Sprintf("客户端空闲超过%d秒", idle));
    }
    // what arrival left behind (a task refused by the bound)
    if (c && r->sendQueue && r->sendQueue->Size() > 0) sender_.Kick(r);
    r->checkWriteTrace(false);
    return true;
  });
}

// ---------------------------------------------------------------- pages

prjhttpserv::HttpResult PlgVrsCaster::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  // A missing or unknown type gives the page of links.
  switch (rec.QryAsInt("type", 0)) {
    case 1:
      statusCltList(rec);
      break;
    case 2:
      statusKick(rec);
      break;
    case 3:
      statusTrace(rec);
      break;
    case 11:
      statusShortList(rec);
      break;
    case 98:
      rec.ResponseSyncListNEx(*msglst_);
      break;
    case 99:
      statusState(rec);
      break;
    default:
      prjhttp::ResponseLinkIndex(rec.RespW, {
                                                {"status?type=99", "status"},
                                                {"status?type=98&n=100&searchval=", "msglist"},
                                                {"status?type=1&searchval=", "ntripclt"},
                                            });
  }
  return {};
}

void PlgVrsCaster::statusCltList(prjhttpserv::PlgHttpRec& rec) {
  std::string search = rec.QryAsString("searchval", "");
  auto recs = lstNtripClt_.ListEx(
      [&](const std::string&, const VrsCltPtr& r) {
        // An empty search shows all clients. Text not found in the record itself is also looked
        // for in the source's session, if that can search.
        if (search.empty() || r->SearchVal(search)) return true;
        utils::Any s = r->Session();
        auto* ex = s.Probe<gnssplugs::VrsMpSessionIntfEx0>();
        return ex && ex->SearchVal(search);
      },
      [](const VrsCltPtr& a, const VrsCltPtr& b) {
        if (a->user != b->user) return a->user < b->user;
        if (!a->login_t.Equal(b->login_t)) return a->login_t.Before(b->login_t);
        // The session id settles ties, so clients of one user with the same login time keep their
        // order from page to page.
        return a->sessionid < b->sessionid;
      });
  auto arr = wrapper::NewSVArray();
  int64_t sn = 0;
  for (const auto& r : recs) {
    auto o = arr.AppendObject();
    o.SetKeyValue("sn", ++sn);
    o.SetKeyValue("user", r->user);
    o.SetKeyValue("logindata", gnss::MaskNtripHeadAuth(r->loginRawData));
    o.SetKeyValue("login-t", DateTimeText(r->login_t));
    o.SetKeyValue("recvbytes", int64_t(r->recvbytes.load()));
    o.SetKeyValue("sendbytes", int64_t(r->sendbytes.load()));
    o.SetKeyValue("xforwared", r->xforwarded);
    o.SetKeyValue("last-nmea", r->LastNmeaText());
    o.SetKeyValue("last-nmea-t", utils::DateTimeString3(r->LastRecvCltT()));
    o.SetKeyValue("last-sent", Sprintf("%.2f(s)", r->LastSentDelaySecs()));
    r->ExtractSessionInfo(0, o);
    o.SetKeyValue("writetrace", r->TraceWriteInfo());
    // the user goes into a link: query-escaped, so it can neither end the attribute nor add markup
    o.SetKeyValue("opera", Sprintf("【%s】【%s】",
                                   Sprintf("<a href='status?type=2&user=%s&blocksecs=10'>下线</a>",
                                           utils::EscapeExUrl(r->user, 3)),
                                   Sprintf("<a href='status?type=3&id=%s&flag=1'>trace</a>",
                                           utils::EscapeExUrl(r->sessionid, 3))));
  }
  prjhttp::ReplyJsonOrTable(rec, "ntripclt", arr);
}

// Disconnects all sessions whose user name is exactly the given one, and with blocksecs above 0
// also keeps that name from logging in for so long. With 10 at 12:00:00 logins are refused until
// 12:00:10. The block is stored even if no session was found.
void PlgVrsCaster::statusKick(prjhttpserv::PlgHttpRec& rec) {
  std::string user = rec.QryAsString("user", "");
  int64_t secs = rec.QryAsInt64("blocksecs", 0);
  int64_t n = 0;
  lstNtripClt_.Range([&](const std::string&, const VrsCltPtr& r) {
    if (r->user != user) return true;
    ++n;
    r->RequestDis("请求用户断线");
    LogInfoMessage(Sprintf("[%s]请求断线", user));
    return true;
  });
  if (secs > 0) {
    Time now = Time::Now(), until = now.Add(utils::kSecond * secs);
    // only this page writes the blocks: ended ones go here, so the list does not grow with every kick
    std::lock_guard lk(blockMu_);
    lstBlock_.Range([&](const std::string& u, const Time& t) {
      // A block ending exactly now counts as ended, in line with blockedUntil.
      if (!now.Before(t)) lstBlock_.Remove(u);
      return true;
    });
    lstBlock_.Store(user, until);
    LogInfoMessage(Sprintf("[%s]请求断线, [%s](%d s)之前不允许登陆", user, DateTimeText(until), secs));
  }
  rec.ResponseJSONValues("code", 0, "cnt", n);
}

void PlgVrsCaster::statusTrace(prjhttpserv::PlgHttpRec& rec) {
  auto r = FindNtripClt(rec.QryAsString("id", ""));
  if (!r) {
    rec.ResponseJSONValues("code", -1, "msg", "session not found!");
    return;
  }
  int flag = rec.QryAsInt("flag", 0);
  // Read by checkWriteTrace: 1 holds back the periodic writing, any other value lets it go on. The
  // data stays queued meanwhile, and the write at close happens regardless.
  r->traceHold.store(flag);
  rec.ResponseJSONValues("code", 0, "cnt", flag);
}

void PlgVrsCaster::statusShortList(prjhttpserv::PlgHttpRec& rec) {
  auto arr = wrapper::NewSVArray();
  lstNtripClt_.Range([&](const std::string&, const VrsCltPtr& r) {
    auto o = arr.AppendObject();
    o.SetKeyValue("id", r->sessionid);
    o.SetKeyValue("ntripuser", r->user);
    o.SetKeyValue("useragent", r->useragent);
    o.SetKeyValue("lastnmea", r->LastNmeaText());
    r->ExtractSessionInfo(11, o);
    o.SetKeyValue("reqservice", r->mp);
    o.SetKeyValue("from", r->xforwarded);
    o.SetKeyValue("vrs-size", int64_t(r->sendbytes.load()));
    o.SetKeyValue("loginsecs", SecsSince(r->login_t));
    Time first = r->FirstNmeaT(), vrs = r->LastRecvVrsT();
    // 0 is shown both here and for the delay when the event has not happened yet, unlike the
    // client list, which shows 999 for nothing sent.
    o.SetKeyValue("connectsecs", first.IsZero() ? 0.0 : SecsSince(first));
    o.SetKeyValue("vrs-delay", vrs.IsZero() ? 0.0 : SecsSince(vrs));
    o.SetKeyValue("onlineflag", int64_t(r->OnlineFlag()));
    return true;
  });
  prjhttp::ReplyJsonOrTable(rec, "ntripclt-short", arr);
}

void PlgVrsCaster::statusState(prjhttpserv::PlgHttpRec& rec) {
  auto v = wrapper::NewSVObject();
  v.SetKeyValue("ntripclt-n", int64_t(ntripclt_cnt.load()));
  v.SetKeyValue("ntripclt-dis-n", int64_t(ntripclt_dis_cnt.load()));
  v.SetKeyValue("ntripclt-recv", ntripclt_send_monitor->Info());
  v.SetKeyValue("ntripclt-sending",
                Sprintf("%d/%d", int64_t(caster_sendingWorker_n.load()), caster_sendingWorker_WorkMax.load()));
  // The caster does not exist until a configuration has been accepted, so the page has to work
  // without it.
  v.SetKeyValue("listen", caster_ ? caster_->listener.ListenState() : std::string());
  // connections refused before they were a served request, by kind
  v.SetKeyValue("refused", caster_ ? caster_->RefusedText() : std::string());
  std::string missing;
  for (const auto& [mp, why] : mplst_.SourceProblems()) missing += (missing.empty() ? "" : "; ") + mp + ": " + why;
  v.SetKeyValue("source-missing", missing);
  // Lists waiting users at once, without the 10 s that checkSources allows before it logs them.
  std::string noEpoch;
  for (const auto& [mp, w] : waitingForEpoch())
    noEpoch += Sprintf("%s%s: %d个用户没有收到测站历元(已等%.0f秒)", noEpoch.empty() ? "" : "; ", mp, int64_t(w.users),
                       SecsSince(w.since));
  v.SetKeyValue("no-epoch", noEpoch);
  v.SetKeyValue("now", utils::NowString());
  prjhttp::ReplyRecordJsonOrTable(rec, "vrs.caster", v);
}

}  // namespace gnssv2
