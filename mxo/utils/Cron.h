#pragma once
// Schedules that run functions at the times a cron expression selects, on a
// wheel of their own (tick 250 ms) dispatching to the default executor.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "utils/Any.h"
#include "utils/CronExp.h"
#include "utils/TimeWheel.h"

namespace utils {

class Cron;

class CronSchedule : public Object, public std::enable_shared_from_this<CronSchedule> {
 public:
  void Stop();
  Time GetNextTime() const;
  std::string GetExp() const { return exp.text; }
  std::string ToString() const override { return "CronSchedule(" + exp.text + ")"; }
  bool HasText() const override { return true; }

 private:
  friend class Cron;
  void insertNext(Duration a);
  void onRun();

  std::atomic<bool> terminated{false};
  mutable std::mutex mu_;
  Cron* cron = nullptr;
  std::function<void()> taskfn;
  CronExp exp;
  Time nextT;
  std::function<Time()> getTimeFunc;
};

class Cron : public Object, public std::enable_shared_from_this<Cron> {
 public:
  static constexpr int64_t kTickMs = 250;
  Cron();
  ~Cron() override;

  // The schedule is returned also with a parse error; it is then never placed.
  std::pair<std::shared_ptr<CronSchedule>, Error> AddSchedule(const std::string& text, std::function<void()> fn);
  std::pair<std::shared_ptr<CronSchedule>, Error> AddScheduleUtc(const std::string& text, std::function<void()> fn);
  void Stop();
  std::string StatusString() const { return std::string(); }
  TimeWheel& Wheel() { return *tw_; }

  // The clock of schedules added afterwards (tests); the local clock by default.
  std::function<Time()> Clock;

 private:
  friend class CronSchedule;
  std::pair<std::shared_ptr<CronSchedule>, Error> Add(const std::string& text, std::function<void()> fn, bool utc);
  void Dispatch(const TWTaskPtr& task);

  std::unique_ptr<TimeWheel> tw_;
  std::thread loop_;
};

std::shared_ptr<Cron> NewCron();
bool CheckDefaultCron();
Cron& DefaultCron();

}  // namespace utils
