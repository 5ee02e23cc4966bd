/*
 * Runs a serial port with one receive thread and a repeating silence check. The thread opens the
 * port, reads it and raises each block to the listeners; the check closes a port that has been
 * quiet too long, and the thread, finding no handle, opens it again. Start and Stop exclude each
 * other through lifeMu_, and each Start takes a new generation number, so a check left from an
 * earlier run ends itself.
 */
#include "plugs/gnssio/CommSerial.h"

#include <chrono>

#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/Panic.h"
#include "utils/StrUtils.h"

namespace gnssio {

namespace {
int64_t NowSec() { return utils::Time::Now().UnixSec(); }
}  // namespace

std::shared_ptr<CommSerial> NewCommSerialFromCmd(const std::string& cmd) {
  static const std::string kScheme = "com://";
  if (cmd.compare(0, kScheme.size(), kScheme) != 0) return nullptr;
  std::string rest = cmd.substr(kScheme.size());
  auto c = std::shared_ptr<CommSerial>(new CommSerial());
  size_t colon = rest.find(':');
  c->devid = rest.substr(0, colon);
  c->id = c->devid;
  if (colon != std::string::npos) {
    std::string rate = rest.substr(colon + 1);
    rate = rate.substr(0, rate.find('/'));
    int64_t v = 0;
    if (utils::ParseInt64(rate, v) && v >= INT32_MIN && v <= INT32_MAX) {
      c->baudrate = int(v);
    } else {
      utils::Log().Errf("str to int erro:%v", utils::Sprintf("strconv.Atoi: parsing %q: invalid syntax", rate));
    }
  }
  return c;
}

std::pair<Any, Error> CreateSerialCommFromCmdLineFunc(const AnyList& args) {
  auto [cmd, err] = CmdLineArg(args);
  if (err) return {Any(), err};
  auto c = NewCommSerialFromCmd(cmd);
  if (!c) return {Any(), utils::Errorf("创建串口失败: 命令参数(%s)非法", cmd)};
  return {Any(std::static_pointer_cast<utils::Object>(c)), Error()};
}

CommSerial::~CommSerial() { Stop(); }

std::shared_ptr<SerialPort> CommSerial::port() const {
  // The shared pointer keeps the port object alive for a read or write even if closePort takes it
  // out of devHandle meanwhile.
  std::lock_guard lk(portMu_);
  return devHandle;
}

void CommSerial::closePort(bool logTimeout) {
  std::shared_ptr<SerialPort> p;
  {
    std::lock_guard lk(portMu_);
    // Swapping under the lock lets just one caller close a given port, and Close then runs without
    // blocking port().
    p.swap(devHandle);
  }
  if (!p) {
    if (logTimeout) utils::Log().Warnf("#read com:%s(%d) time out, com is nil\r\n", devid, baudrate);
    return;
  }
  if (auto e = p->Close()) utils::Log().Warnf("close com:%s err:%v", devid, e);
  if (logTimeout) utils::Log().Warnf("#read com:%s(%d) time out, will be reconnect\r\n", devid, baudrate);
}

void CommSerial::Start() {
  std::lock_guard life(lifeMu_);
  if (!isTerminated.load()) return;
  // Assigning to a std::thread that is still joinable would terminate the process.
  if (recvThread_.joinable()) recvThread_.join();
  isTerminated = false;
  // Gives the new run a full silence limit before its first timeout.
  lastrecv = NowSec();
  rcvcnt = 0;
  uint64_t gen = ++gen_;
  recvThread_ = std::thread([this, gen] {
    bool failed = utils::PanicHandlerWithDebugString("com " + devid, [&] { recvLoop(gen); });
    if (failed) utils::Log().Warnf("CommSerial-ExitCycle-innerStartRecv-1");
  });
  armCheck(gen);
}

void CommSerial::Stop() {
  std::lock_guard life(lifeMu_);
  // Set before the port is closed, so that the thread ends instead of reopening it. Stop joins
  // that thread and so must not be called from a listener, which runs on it.
  if (isTerminated.exchange(true)) {
    if (recvThread_.joinable()) recvThread_.join();
    return;
  }
  utils::Log().Infof("CommSerialStop");
  if (uint32_t h = checkTimer.exchange(0)) utils::DefaultTimeWheel().RemoveByHandle(h);
  closePort(false);
  if (recvThread_.joinable()) recvThread_.join();
}

void CommSerial::armCheck(uint64_t gen) {
  // Needs a channel owned by a shared_ptr; otherwise the weak pointer is empty and the check does
  // nothing.
  std::weak_ptr<CommSerial> w = weak_from_this();
  auto due = utils::Time::Now().Add(utils::kSecond * SilenceSecs);
  // the check holds the channel weakly: a dropped channel ends it
  uint32_t h = utils::DefaultTimeWheel().AddTaskNextTime(
      utils::Any(utils::Sprintf("comcheck_%s", devid)),
      [w, gen] {
        if (auto self = w.lock()) self->silenceCheck(gen);
      },
      due);
  checkTimer = h;
}

void CommSerial::silenceCheck(uint64_t gen) {
  if (gen != gen_.load() || isTerminated.load()) return;
  // Checks run about every 20 s, so closing can lag: with the last data 5 s after Start, the check
  // at 20 s sees 15 and passes, the one at 40 s sees 35 and closes.
  if (NowSec() - lastrecv.load() > SilenceSecs) {
    lastrecv = NowSec();
    closePort(true);
  }
  if (isTerminated.load()) return;
  armCheck(gen);
}

int CommSerial::Send(utils::ByteSpan buf, int n) {
  auto p = port();
  // 0 or below sends the whole buffer, as on the TCP channels
  size_t k = n <= 0 ? buf.size() : std::min(buf.size(), size_t(n));
  if (!p || k == 0) return 0;
  std::unique_lock lk(lock);
  return p->Write(buf.data(), int(k)).first;
}

void CommSerial::recvLoop(uint64_t gen) {
  auto pause = [&](int ms) {
    // Sleeps in 50 ms steps so that Stop need not wait out the whole pause.
    for (int t = 0; t < ms && !isTerminated.load(); t += 50) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  while (!isTerminated.load() && gen == gen_.load()) {
    auto p = port();
    if (!p) {
      auto [np, err] = SerialPort::Open(devid, baudrate, ReadTimeoutMs);
      if (err) {
        utils::Log().Warnf("open com(%s) fault:%v", devid, err);
        pause(RetryPauseMs);
        continue;
      }
      {
        std::lock_guard lk(portMu_);
        devHandle = np;
      }
      // Stop may have run closePort before the new handle was stored, so the thread closes it
      // itself.
      if (isTerminated.load()) {
        closePort(false);
        break;
      }
      utils::Log().Debugf("open com(%s) succ", devid);
      p = np;
    }
    uint8_t buf[1024];
    auto [n, err] = p->Read(buf, int(sizeof buf));
    if (isTerminated.load()) break;
    // The handle is kept after an error; reopening is left to the silence check, as lastrecv does
    // not move.
    if (err) {
      utils::Log().Warnf("#read com(%s:%d) has err:%v\r\n", devid, baudrate, err);
      pause(RetryPauseMs);
      continue;
    }
    if (n == 0) {
      utils::Log().Warnf("#read com(%s:%d) fail n = 0\r\n", devid, baudrate);
      continue;
    }
    rcvcnt += n;
    lastrecv = NowSec();
    // The span covers all 1024 bytes but only the first n are valid. The buffer is reused, so a
    // listener must copy what it keeps.
    listeners.RaiseReceive(*this, utils::ByteSpan(buf, sizeof buf), n);
  }
  utils::Log().Infof("CommSerial-ExitCycle-innerStartRecv-1");
}

}  // namespace gnssio
