/*
 * Joins several channels into one receive-only channel that forwards the data of a single member
 * at a time. Each member listens to its own channel, notes connection state and last receive time,
 * and reports to its owner. Connects, disconnects and some received blocks ask for a new pick,
 * which runs as a task on an executor shared by the whole process. The pick takes the usable
 * member with the lowest sn. Members refer to their owner weakly, so events that arrive after the
 * owner is gone have no effect.
 */
#include "plugs/gnssio/CommMultiChannel.h"

#include <algorithm>
#include <thread>

#include "MyProj/wrapper/SuperValue.h"
#include "utils/DetachedThread.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"

namespace gnssio {

namespace {

int64_t NowNs() { return utils::Time::Now().UnixNanos(); }

std::mutex g_execMu;
std::shared_ptr<utils::MultiGroupTask> g_exec;

// Creates and starts the executor at the first call with create set. Without create, the result is
// null until then.
std::shared_ptr<utils::MultiGroupTask> Executor(bool create) {
  std::lock_guard lk(g_execMu);
  if (!g_exec && create) {
    g_exec = utils::NewMultiGroupTask();
    g_exec->ConfigChannelMaxQueueSize(4096)
        .ConfigMinWork(1)
        .ConfigMaxWork(128)
        .ConfigGrowIfTaskPiled(5)
        .ConfigFreeChannelTimeout(120);
    g_exec->Start();
  }
  return g_exec;
}

std::atomic<int64_t> g_group{0};

}  // namespace

// ---- member -------------------------------------------------------------------

CommPtr CommMultiChannelSingle::Comm() const {
  std::lock_guard lk(mu_);
  return comm;
}

std::shared_ptr<CommMultiChannel> CommMultiChannelSingle::Owner() const {
  std::lock_guard lk(mu_);
  return owner.lock();
}

void CommMultiChannelSingle::Start() {
  int32_t expect = 0;
  // Only the change from 0 to 1 goes on, so a second Start without a Stop between them adds no
  // second listener.
  if (!startflag.compare_exchange_strong(expect, 1)) return;
  auto c = Comm();
  if (!c) return;
  // Listening begins before the channel starts, or an early connect could be missed.
  c->AddListener(this);
  c->Start();
  utils::Log().Infof("[%d]%s", sn, caption);
}

void CommMultiChannelSingle::Stop() {
  int32_t expect = 1;
  if (!startflag.compare_exchange_strong(expect, 0)) return;
  auto c = Comm();
  if (!c) return;
  // Read before the channel stops, because OnDisconnect clears the flag.
  bool wasConnected = connected.load();
  c->Stop();
  // a channel that never reports its disconnect must not hold the stop task forever
  for (int i = 0; wasConnected && canStop.load() == 0 && i < 60; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The listener stays on until the wait is over, since OnDisconnect is what sets canStop. The
  // wait ends after 60 rounds of 500 ms, about 30 seconds.
  c->RemoveListener(this);
}

// A connected member that has been silent for the span or longer is not usable, so a dead link
// that still looks open loses its place.
bool CommMultiChannelSingle::CanUse(utils::Duration span) const {
  return connected.load() && NowNs() - lastRecv.load() < span.ns;
}

void CommMultiChannelSingle::DoRelease() {
  std::lock_guard lk(mu_);
  owner.reset();
  comm.reset();
}

void CommMultiChannelSingle::OnConnect(I_Comm&) {
  connected = true;
  canStop = 0;
  if (auto o = Owner()) o->askPick();
}

void CommMultiChannelSingle::OnDisconnect(I_Comm&) {
  connected = false;
  canStop = 1;
  if (auto o = Owner()) o->askPick();
}

void CommMultiChannelSingle::OnReceive(I_Comm&, utils::ByteSpan buf, int n) {
  if (filterfirstrecv.load() == 1) {
    int64_t expect = 0;
    // once in the member's life: the first block may be a caster's reply
    if (firstrecv.compare_exchange_strong(expect, NowNs())) return;
  }
  // Set before the owner is told, so that its CanUse check already sees this block as fresh.
  lastRecv = NowNs();
  if (auto o = Owner()) o->memberData(*this, buf, n);
}

// ---- multi-channel ------------------------------------------------------------

CommMultiChannel::CommMultiChannel() : group_(++g_group) {}

CommMultiChannel::~CommMultiChannel() {
  for (auto& m : Members()) {
    // Channels hold plain listener pointers without owning them, so the member must be taken off
    // before it can be destroyed.
    if (auto c = m->Comm()) c->RemoveListener(m.get());
    m->DoRelease();
  }
}

MultiMemberPtr CommMultiChannel::AddChannel(int sn, const std::string& caption, CommPtr comm) {
  auto m = std::make_shared<CommMultiChannelSingle>();
  m->sn = sn;
  m->caption = caption;
  m->comm = std::move(comm);
  // The owner link needs this object to be held by a shared_ptr already; otherwise it stays empty
  // and the member's events go nowhere.
  m->owner = weak_from_this();
  std::lock_guard lk(mu_);
  channel_map.push_back(m);
  return m;
}

void CommMultiChannel::Remove(const MultiMemberPtr& m) {
  {
    std::lock_guard lk(mu_);
    channel_map.erase(std::remove(channel_map.begin(), channel_map.end(), m), channel_map.end());
  }
  std::lock_guard lk(m->mu_);
  m->owner.reset();
}

std::vector<MultiMemberPtr> CommMultiChannel::Members() const {
  std::lock_guard lk(mu_);
  return channel_map;
}

MultiMemberPtr CommMultiChannel::Current() const {
  std::lock_guard lk(mu_);
  return cur_channel;
}

int CommMultiChannel::Send(utils::ByteSpan, int) {
  utils::Log().Warnf("[%s]不能进行数据发送", Caption);
  return 0;
}

void CommMultiChannel::Start() {
  (void)Executor(true);
  for (auto& m : Members()) m->Start();
}

void CommMultiChannel::Stop() {
  // A member's Stop can block for half a minute, so each runs on its own thread and this call
  // returns before they finish. The captured pointer keeps the member alive until then.
  for (auto& m : Members()) utils::StartDetached([m] { m->Stop(); });
}

void CommMultiChannel::askPick() {
  auto ex = Executor(true);
  // The task holds a weak pointer, so a queued pick does not keep the object alive. The group
  // number in the key differs for each object.
  std::weak_ptr<CommMultiChannel> w = weak_from_this();
  (void)ex->PostTaskFunc(Any(utils::Sprintf("multichannel_%d", group_)), [w] {
    if (auto self = w.lock()) self->pickChannel();
  });
}

void CommMultiChannel::pickChannel() {
  std::vector<MultiMemberPtr> ok;
  for (auto& m : Members())
    if (m->CanUse(UseSpan)) ok.push_back(m);
  // The lowest sn wins, and between equal numbers the stable sort keeps the one added first.
  std::stable_sort(ok.begin(), ok.end(), [](const MultiMemberPtr& a, const MultiMemberPtr& b) { return a->sn < b->sn; });
  std::unique_lock lk(mu_);
  if (ok.empty()) {
    cur_channel.reset();
    lk.unlock();
    utils::Log().Infof("[%s]没有任何通道连接", Caption);
    return;
  }
  // An unchanged choice returns here, so the switch is logged only when it happens.
  if (cur_channel == ok.front()) return;
  cur_channel = ok.front();
  lk.unlock();
  utils::Log().Infof("[%s]使用通道[%s]数据", Caption, ok.front()->caption);
}

// If sn 1 is current and falls silent, the next block from sn 2 asks for a pick and is itself
// dropped; sn 2 is forwarded once the pick has run. When sn 1 delivers again, its lower number
// asks for the pick that switches back.
void CommMultiChannel::memberData(CommMultiChannelSingle& m, utils::ByteSpan buf, int n) {
  MultiMemberPtr cur = Current();
  if (!cur || !cur->CanUse(UseSpan)) {
    askPick();
    return;
  }
  if (m.sn < cur->sn) askPick();
  if (cur.get() == &m) listeners.RaiseReceive(*this, buf, n);
}

// A bad entry in the list is logged and skipped, so success can also mean a channel with fewer
// members than configured, or none.
std::pair<std::shared_ptr<CommMultiChannel>, Error> NewCommMultiChannelFromCmdLine(const std::string& cmd) {
  static const std::string kScheme = "multichannel://";
  std::string rest = cmd.compare(0, kScheme.size(), kScheme) == 0 ? cmd.substr(kScheme.size()) : std::string();
  wrapper::SVNodePtr node;
  std::string perr = rest.empty() ? std::string("empty") : wrapper::SVParseJson(rest, node);
  if (!perr.empty() || !node) return {nullptr, utils::Errorf("非法的[multichannel]配置:%s", MaskNtripCmdLine(cmd))};
  wrapper::SuperValue conf(node);
  wrapper::SuperValue list = conf.ValueByName("list");
  if (!list.HasNode()) return {nullptr, utils::Errorf("multichannel:配置非法, 缺少channel(list):%s", MaskNtripCmdLine(cmd))};
  auto mc = std::make_shared<CommMultiChannel>();
  mc->Caption = conf.AsString("caption", "");
  for (int64_t i = 0; i < list.Count(); ++i) {
    wrapper::SuperValue item = list.ValueByIndex(i);
    std::string line = item.AsString("cmdline", "");
    auto [c, err] = CreateCommFromCmdLineAndConf(line, item.AsString("cmdconf", ""));
    if (err) {
      utils::Log().Warnf("channel配置[%s]非法:%s", MaskNtripCmdLine(item.ToString()), MaskNtripCmdLine(err.Msg()));
      continue;
    }
    if (!c) continue;
    // Defaults come from the position: the third entry gets sn 2 and caption "02", so list order
    // is the priority unless sn is given.
    int sn = int(item.AsInt64("sn", i));
    std::string caption = item.AsString("caption", utils::Sprintf("%.2d", i));
    auto m = mc->AddChannel(sn, caption, c);
    m->filterfirstrecv = int(item.AsInt64("filterfirstrecv", 1));
    utils::Log().Infof("添加Channel[%d][%s]", sn, caption);
  }
  return {mc, Error()};
}

std::pair<Any, Error> CreateCommMultiChannelFromCmdLineFunc(const AnyList& args) {
  auto [cmd, err] = CmdLineArg(args);
  if (err) return {Any(), err};
  auto [mc, cerr] = NewCommMultiChannelFromCmdLine(cmd);
  if (cerr) return {Any(), cerr};
  // The cast to Object matters: CreateCommFromCmdLine reads the result as an Object pointer and
  // casts it back to a channel.
  return {Any(std::static_pointer_cast<utils::Object>(mc)), Error()};
}

}  // namespace gnssio
