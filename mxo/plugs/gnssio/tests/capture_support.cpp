#include "capture_support.h"

namespace gnssio_test {

namespace {
std::mutex g_mu;
std::map<std::string, std::shared_ptr<CaptureComm>> g_made;
}  // namespace

int CaptureComm::Send(utils::ByteSpan buf, int n) {
  std::lock_guard lk(mu);
  sent.emplace_back(buf.begin(), buf.begin() + std::min<std::ptrdiff_t>(n, std::ptrdiff_t(buf.size())));
  return n;
}

void CaptureComm::Start() {
  {
    std::lock_guard lk(mu);
    ++starts;
  }
  listeners.RaiseConnect(*this);
}

void CaptureComm::Stop() {
  {
    std::lock_guard lk(mu);
    ++stops;
  }
  listeners.RaiseDisconnect(*this);
}

std::vector<utils::Bytes> CaptureComm::Sent() {
  std::lock_guard lk(mu);
  return sent;
}

void RegisterCapture() {
  static bool once = [] {
    (void)utils::RegisterCreate("capture://", [](const utils::AnyList& a) -> std::pair<utils::Any, utils::Error> {
      auto c = std::make_shared<CaptureComm>();
      c->name = a[0].Get<std::string>()->substr(10);
      std::lock_guard lk(g_mu);
      g_made[c->name] = c;
      return {utils::Any(std::static_pointer_cast<utils::Object>(c)), utils::Error()};
    });
    return true;
  }();
  (void)once;
}

std::shared_ptr<CaptureComm> Capture(const std::string& name) {
  std::lock_guard lk(g_mu);
  auto it = g_made.find(name);
  return it == g_made.end() ? nullptr : it->second;
}

}  // namespace gnssio_test
