#include "utils/DefaultTimeWheel.h"

#include <atomic>
#include <cstdio>

#include "utils/DetachedThread.h"
#include "utils/Format.h"
#include "utils/MultiGroupTask.h"

namespace utils {

namespace {
std::atomic<bool> g_claim{false};
std::atomic<TimeWheel*> g_default{nullptr};
std::atomic<uint32_t> g_dna{0};
}  // namespace

uint32_t NewObjectDNA() { return ++g_dna; }

void Func_ExecTask_GroupSync(const TWTaskPtr& task) {
  MultiGroupTask& w = DefaultWorkers();
  Error e = w.PostTaskFunc(task->id, [task] { task->DoTask(); });
  if (e) {
    std::string m = Sprintf("[%s]投递异步任务到组[%v]出现异常:%s, 任务未被执行!\n", NowString(), task->id, e.Msg());
    std::fwrite(m.data(), 1, m.size(), stderr);
    std::fflush(stderr);
  }
}

bool checkDefaultTimeWheel() {
  if (g_default.load()) return false;
  bool expected = false;
  if (g_claim.compare_exchange_strong(expected, true)) {
    if (DefaultTimeWheelMaking) DefaultTimeWheelMaking();
    auto* tw = NewTW(kMillisecond * 100).release();  // lives until the process ends
    tw->ConfigExecTaskFunc(Func_ExecTask_GroupSync);
    g_default.store(tw);
    g_default.notify_all();
    utils::StartDetached([tw] { tw->Start(); });
    return true;
  }
  // another thread is making it: wait for it however long a loaded machine takes
  g_default.wait(nullptr);
  return false;
}

TimeWheel& DefaultTimeWheel() {
  checkDefaultTimeWheel();
  return *g_default.load();
}

bool AddTaskInterval(const Any& id, std::function<bool()> cb, Duration interval, const Time& first) {
  DefaultTimeWheel().AddTaskInterval(id, std::move(cb), interval, first);
  return true;
}

bool AddTaskAfterInterval(const Any& id, Duration after, Duration interval, std::function<bool()> cb) {
  DefaultTimeWheel().AddTaskAfterInterval(id, after, interval, std::move(cb));
  return true;
}

bool AddTaskFxiedInterval(const Any& id, Duration interval, std::function<bool()> cb) {
  DefaultTimeWheel().AddTaskFixedInterval(id, interval, std::move(cb));
  return true;
}

void AfterExecute(const Any& id, Duration delay, std::function<void()> cb) {
  DefaultTimeWheel().AddTaskNextTime(id, std::move(cb), Time::Now().Add(delay));
}

}  // namespace utils
