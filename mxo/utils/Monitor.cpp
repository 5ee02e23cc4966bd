/*
 * Turns running totals into speeds per interval and keeps a locked register of the records that do
 * so. Producers raise the Curr counters, and a periodic Calcu compares them with the Last values,
 * stores the speed and moves the Last values forward. The text methods only read what the latest
 * Calcu left. MonitorCenter::CalcuAll drives this for the registered records.
 */
#include "utils/Monitor.h"

#include <cstdio>

#include "utils/Format.h"

namespace utils {
namespace {
// "3.00 KB " with a trailing blank, or "0 B"
std::string SizeText(int64_t n) {
  const double v = double(n < 0 ? 0 : n);
  const double KB = 1024.0, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
  char b[64];
  // The comparison is strict, so exactly 1024 prints as "1024 B" and only larger values move to
  // KB.
  if (v / TB > 1) std::snprintf(b, sizeof b, "%.2f TB ", v / TB);
  else if (v / GB > 1) std::snprintf(b, sizeof b, "%.2f GB ", v / GB);
  else if (v / MB > 1) std::snprintf(b, sizeof b, "%.2f MB ", v / MB);
  else if (v / KB > 1) std::snprintf(b, sizeof b, "%.2f KB ", v / KB);
  else std::snprintf(b, sizeof b, "%lld B", (long long)(n < 0 ? 0 : n));
  return b;
}
std::atomic<uint32_t> g_addsn{0};
}  // namespace

void MonitorSpeedSizeRec::Calcu(double secs) {
  // The totals are loaded once and the same values become the new Last values, so a Delta arriving
  // during the calculation counts in the next interval instead of being lost.
  const int64_t n = CurrN.load(), size = CurrSize.load();
  // Zero seconds would divide by zero: the old speeds stay, but the Last values still move. With n
  // going from 10 to 30 and size from 1000 to 5000 in 2 seconds, the speeds are 10 and 2000.
  if (secs != 0) {
    if (n == LastN.load()) {
      LastSpeedN = 0;
      LastSpeedSize = 0;
    } else {
      LastSpeedCalcuInfo = Sprintf("n %d, size:%d sec: %.2f", n - LastN.load(), size - LastSize.load(), secs);
      LastSpeedN = int64_t(double(n - LastN.load()) / secs);
      LastSpeedSize = int64_t(double(size - LastSize.load()) / secs);
    }
  }
  LastN = n;
  LastSize = size;
}

void MonitorSpeedSizeRec::GetInfo(const GetInfoCbFunc& cb) {
  // shared_from_this needs the record to be owned by a shared_ptr, as the New functions arrange;
  // otherwise it throws.
  Any self(std::static_pointer_cast<Object>(shared_from_this()));
  cb(self, Id, "io", SpeedIO());
  cb(self, Id, "size", SpeedSize());
}

void MonitorSpeedSizeRec::Reset() {
  CurrSize = 0;
  LastSize = 0;
  LastSpeedSize = 0;
  CurrN = 0;
  LastN = 0;
  LastSpeedN = 0;
}

std::string MonitorSpeedSizeRec::SpeedIO() const { return Sprintf("%d(s) %d", LastSpeedN.load(), CurrN.load()); }
std::string MonitorSpeedSizeRec::Info() const {
  return Sprintf("size: %s(s) %s, io:%d(s) %d", SizeText(LastSpeedSize), SizeText(CurrSize), LastSpeedN.load(),
                 CurrN.load());
}
std::string MonitorSpeedSizeRec::SpeedInfo() const {
  return Sprintf("size: %s /s %s, io:%d(s) %d", SizeText(LastSpeedSize), SizeText(CurrSize), LastSpeedN.load(),
                 CurrN.load());
}
std::string MonitorSpeedSizeRec::SpeedSize() const {
  return Sprintf("%s(s) %s", SizeText(LastSpeedSize), SizeText(CurrSize));
}
std::string MonitorSpeedSizeRec::SizeInfo() const { return Sprintf("%d(n) %s", CurrN.load(), SizeText(CurrSize)); }

void MonitorSpeedNTimeRec::Calcu(double secs) {
  const int64_t n = CurrN.load();
  if (secs != 0) {
    if (n == LastN.load()) LastSpeed = 0;
    else LastSpeed = int64_t(double(n - LastN.load()) / secs);
  }
  LastN = n;
}

void MonitorSpeedNTimeRec::GetInfo(const GetInfoCbFunc& cb) {
  cb(Any(std::static_pointer_cast<Object>(shared_from_this())), Id, "io", SpeedIO());
}

void MonitorSpeedNTimeRec::Reset() {
  CurrN = 0;
  LastN = 0;
  LastSpeed = 0;
}

std::string MonitorSpeedNTimeRec::SpeedIO() const { return Sprintf("%d(s) %d", LastSpeed.load(), CurrN.load()); }

Error MonitorCenter::AddMonitor(const Any& rec) {
  const auto* p = rec.ObjPtr();
  // The cast goes sideways from Object to IMonitorRec, so it works only for a type that derives
  // from both. The record's own Any becomes its key.
  std::shared_ptr<IMonitorRec> m = p ? std::dynamic_pointer_cast<IMonitorRec>(*p) : nullptr;
  if (!m) return NewError("not suport IMonitorRec");
  AddMonitorRec(rec, std::move(m));
  return Error();
}

void MonitorCenter::AddMonitorRec(const Any& key, std::shared_ptr<IMonitorRec> rec) {
  Entry e;
  e.addsn = g_addsn.fetch_add(1) + 1;
  e.id = key;
  e.rec = std::move(rec);
  std::lock_guard<std::mutex> lk(mu_);
  // An entry under the same key is replaced and gets a new addsn. The record must not be null,
  // because CalcuAll calls it unchecked.
  map_[key] = std::move(e);
}

void MonitorCenter::RemoveMonitorRec(const Any& key) {
  std::lock_guard<std::mutex> lk(mu_);
  map_.erase(key);
}

size_t MonitorCenter::Count() {
  std::lock_guard<std::mutex> lk(mu_);
  return map_.size();
}

bool MonitorCenter::Get(const Any& key, Entry& out) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = map_.find(key);
  if (it == map_.end()) return false;
  out = it->second;
  return true;
}

void MonitorCenter::CalcuAll(double secs) {
  std::vector<std::shared_ptr<IMonitorRec>> recs;
  {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto& [k, e] : map_) recs.push_back(e.rec);
  }
  // Runs on copied pointers without the lock, so a slow Calcu does not hold up registration; a
  // record removed meanwhile may get one more call.
  for (auto& r : recs) r->Calcu(secs);
}

MonitorCenter& DefaultMonitorCenter() {
  // Never deleted, so code that runs during process exit can still use it.
  static MonitorCenter* c = new MonitorCenter();
  return *c;
}

}  // namespace utils
