/*
 * Lets hot paths count with plain atomic additions and leaves the speed arithmetic to a separate
 * periodic call. Delta touches only the Curr counters; Calcu owns the Last values, so one caller
 * at a time should drive it for a record, normally through MonitorCenter::CalcuAll.
 */
#pragma once
// Traffic counters (bytes and transfers, or events) with status texts, and
// the process-wide register of them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "utils/Any.h"
#include "utils/Bits.h"
#include "utils/Error.h"

namespace utils {

using GetInfoCbFunc = std::function<void(const Any& rec, const std::string& id, const std::string& key, const Any& value)>;

class IMonitorRec {
 public:
  virtual ~IMonitorRec() = default;
  virtual void Calcu(double secs) = 0;
  virtual void GetInfo(const GetInfoCbFunc& cb) = 0;
  virtual void Reset() = 0;
};

// Derives from Object so that it fits into an Any, and from IMonitorRec so that AddMonitor's cast
// finds the counting interface.
class MonitorSpeedSizeRec : public Object, public IMonitorRec, public std::enable_shared_from_this<MonitorSpeedSizeRec> {
 public:
  // Curr values are running totals, Last values the totals at the previous Calcu, and LastSpeed
  // values the per-second results of that interval.
  std::atomic<int64_t> CurrSize{0}, LastSize{0}, LastSpeedSize{0}, CurrN{0}, LastN{0}, LastSpeedN{0};
  std::string LastSpeedCalcuInfo;
  std::string Id;

  // One call is one transfer of n bytes: Delta(500) adds 500 to CurrSize and 1 to CurrN.
  void Delta(int64_t n) {
    CurrSize.fetch_add(n);
    CurrN.fetch_add(1);
  }
  void DeltaBuf(ByteSpan b) { Delta(int64_t(b.size())); }
  void Calcu(double secs) override;
  void GetInfo(const GetInfoCbFunc& cb) override;
  void Reset() override;
  std::string SpeedIO() const;
  std::string Info() const;
  std::string SpeedInfo() const;
  std::string SpeedSize() const;
  std::string SizeInfo() const;
};

class MonitorSpeedNTimeRec : public Object, public IMonitorRec, public std::enable_shared_from_this<MonitorSpeedNTimeRec> {
 public:
  std::atomic<int64_t> CurrN{0}, LastN{0}, LastSpeed{0};
  std::string Id;

  // Here n is the number of events itself, so Delta(-1) takes back an event counted too early.
  void Delta(int64_t n) { CurrN.fetch_add(n); }
  void Calcu(double secs) override;
  void GetInfo(const GetInfoCbFunc& cb) override;
  void Reset() override;
  std::string SpeedIO() const;
  std::string Info() const { return SpeedIO(); }
};

inline std::shared_ptr<MonitorSpeedSizeRec> NewMonitorSpeedSizeRec() { return std::make_shared<MonitorSpeedSizeRec>(); }
inline std::shared_ptr<MonitorSpeedNTimeRec> NewMonitorSpeedNTimeRec() { return std::make_shared<MonitorSpeedNTimeRec>(); }

class MonitorCenter {
 public:
  struct Entry {
    uint32_t addsn = 0;
    Any id;
    int64_t sn = 0;
    std::shared_ptr<IMonitorRec> rec;
  };
  // the record must offer Calcu, GetInfo and Reset
  Error AddMonitor(const Any& rec);
  void AddMonitorRec(const Any& key, std::shared_ptr<IMonitorRec> rec);
  void RemoveMonitorRec(const Any& key);
  size_t Count();
  bool Get(const Any& key, Entry& out);
  // Calcu of every registered record with the given seconds
  void CalcuAll(double secs);

 private:
  std::mutex mu_;
  // Guarded by mu_; an entry shares ownership, so a record lives at least until it is removed or
  // replaced.
  std::unordered_map<Any, Entry> map_;
};

MonitorCenter& DefaultMonitorCenter();

}  // namespace utils
