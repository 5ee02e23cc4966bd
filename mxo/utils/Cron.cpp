#include "utils/Cron.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "utils/MultiGroupTask.h"

namespace utils {

namespace {
const Duration kCronTick = kMillisecond * Cron::kTickMs;

Time TruncTo(const Time& t, Duration unit) {
  int64_t ns = t.UnixNanos();
  int64_t r = ns % unit.ns;
  if (r < 0) r += unit.ns;
  return Time::UnixNano(ns - r, t.Loc());
}

std::atomic<bool> g_cron_claim{false};
std::atomic<Cron*> g_default_cron{nullptr};
// owns the default until the process ends; kept here so it stays reachable
std::atomic<std::shared_ptr<Cron>*> g_default_cron_holder{nullptr};
}  // namespace

Cron::Cron() : tw_(NewTW(kCronTick)) {
  tw_->ConfigExecTaskFunc([this](const TWTaskPtr& t) { Dispatch(t); });
  loop_ = std::thread([this] { tw_->Start(); });
}

Cron::~Cron() {
  Stop();
  if (loop_.joinable()) loop_.join();
}

std::shared_ptr<Cron> NewCron() { return std::make_shared<Cron>(); }

void Cron::Stop() {
  tw_->Stop();
  tw_->WaitFor();
}

void Cron::Dispatch(const TWTaskPtr& task) {
  // All schedules of one cron run one at a time: the cron is the group. The
  // group is named by the cron's address so the executor does not keep the
  // cron alive.
  Any group(uint64_t(reinterpret_cast<uintptr_t>(this)));
  Error e = DefaultWorkers().PostTaskFunc(group, [task] { task->DoTask(); });
  if (e) {
    // A refused run must not end the schedule: place the following one.
    if (auto* s = task->id.Probe<CronSchedule>()) s->insertNext(kSecond);
  }
}

std::pair<std::shared_ptr<CronSchedule>, Error> Cron::Add(const std::string& text, std::function<void()> fn, bool utc) {
  auto s = std::make_shared<CronSchedule>();
  s->cron = this;
  s->taskfn = std::move(fn);
  std::function<Time()> clock = Clock;
  s->getTimeFunc = [clock, utc] {
    Time t = clock ? clock() : Time::Now();
    return utc ? t.ToUTC() : t.ToLocal();
  };
  s->exp.Clock = s->getTimeFunc;
  Error e = s->exp.ParseTextEx(text, (clock ? clock() : Time::Now()).ToLocal().Add(kSecond));
  if (e) return {s, e};
  s->insertNext(kSecond);
  return {s, Error()};
}

std::pair<std::shared_ptr<CronSchedule>, Error> Cron::AddSchedule(const std::string& text, std::function<void()> fn) {
  return Add(text, std::move(fn), false);
}

std::pair<std::shared_ptr<CronSchedule>, Error> Cron::AddScheduleUtc(const std::string& text, std::function<void()> fn) {
  return Add(text, std::move(fn), true);
}

void CronSchedule::insertNext(Duration a) {
  Cron* c;
  Time due;
  {
    std::lock_guard<std::mutex> lk(mu_);
    c = cron;
    if (!c) return;
    Time base = a.ns > 0 ? getTimeFunc().Add(a).Add(kCronTick) : getTimeFunc().Add(kCronTick);
    Time next = exp.GetNextTime(base);
    nextT = TruncTo(next, kCronTick);
    due = nextT;
    nextT = TruncTo(nextT, kSecond);
  }
  std::weak_ptr<CronSchedule> weak = weak_from_this();
  c->Wheel().SendOneShot(c->Wheel().NextHandle(), Any(shared_from_this()),
                         [weak] {
                           if (auto s = weak.lock()) s->onRun();
                         },
                         due);
}

void CronSchedule::onRun() {
  if (terminated.load()) return;
  Time now = getTimeFunc();
  Time next;
  Cron* c;
  {
    std::lock_guard<std::mutex> lk(mu_);
    next = nextT;
    c = cron;
  }
  if (!now.Before(next)) {
    insertNext(kSecond);
    if (taskfn) taskfn();
    return;
  }
  // dispatched before the due second: come back at the next tick
  if (c) {
    std::weak_ptr<CronSchedule> weak = weak_from_this();
    c->Wheel().SendOneShot(c->Wheel().NextHandle(), Any(shared_from_this()),
                           [weak] {
                             if (auto s = weak.lock()) s->onRun();
                           },
                           Time());
  }
}

void CronSchedule::Stop() {
  terminated.store(true);
  Cron* c;
  {
    std::lock_guard<std::mutex> lk(mu_);
    c = cron;
    cron = nullptr;
  }
  if (c) c->Wheel().RemoveByID(Any(shared_from_this()));
}

Time CronSchedule::GetNextTime() const {
  std::lock_guard<std::mutex> lk(mu_);
  return nextT;
}

bool CheckDefaultCron() {
  if (g_default_cron.load()) return true;
  bool expected = false;
  if (g_cron_claim.compare_exchange_strong(expected, true)) {
    auto* holder = new std::shared_ptr<Cron>(NewCron());  // never destroyed: no shutdown order
    g_default_cron_holder.store(holder);
    g_default_cron.store(holder->get());
    return true;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return g_default_cron.load() != nullptr;
}

Cron& DefaultCron() {
  if (!CheckDefaultCron()) throw std::runtime_error("defaultCron创建失败!!!");
  return *g_default_cron.load();
}

}  // namespace utils
