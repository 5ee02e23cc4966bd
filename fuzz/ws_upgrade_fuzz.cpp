// Raw handshake bytes through the server's head reader into the websocket
// upgrade as the topic services run it: with an allow-list, with the control
// API's site check, and with neither. A handshake is taken only with one
// valid Origin that its rule admits, a refusal is answered, nothing crashes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "MyProj/PrjHttpWs/WsHttp.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "utils/StrUtils.h"
#include "whttp/Http.h"

namespace {

// A reply writer over one end of a socket pair, which the upgrade takes
// over; the other end sends nothing, so the handshake reads only the request.
class PairWriter : public whttp::ResponseWriter {
 public:
  PairWriter() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) == 0) ::shutdown(fds_[1], SHUT_WR);
  }
  ~PairWriter() override {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  whttp::Header& Hdr() override { return h_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  size_t Write(std::string_view data) override {
    WriteHeader(200);
    return data.size();
  }
  bool HeaderWritten() const override { return status_ != 0; }
  int Status() const override { return status_ == 0 ? 200 : status_; }
  int Hijack(std::string& pending) override {
    pending.clear();
    if (status_ != 0 || hijacked || fds_[0] < 0) return -1;
    hijacked = true;
    return ::dup(fds_[0]);
  }
  bool hijacked = false;

 private:
  int fds_[2] = {-1, -1};
  whttp::Header h_;
  int status_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  whttp::Request r;
  if (whttp::ReadRequestHead(bytes, r) != 0) return 0;
  r.RemoteAddr = "127.0.0.1:40000";
  r.LocalAddr = "127.0.0.1:18080";
  const std::vector<std::string> mine = {"http://127.0.0.1:18080"};
  const prjhttpws::SiteCheck site = plgnet::RefuseWsSite;
  struct Mode {
    const std::vector<std::string>* allow;
    const prjhttpws::SiteCheck* site;
  } modes[] = {{&mine, nullptr}, {nullptr, &site}, {nullptr, nullptr}};
  for (const auto& m : modes) {
    static const std::vector<std::string> none;
    static const prjhttpws::SiteCheck noCheck;
    PairWriter w;
    whttp::Request req = r;
    auto [link, err] = prjhttpws::UpgradeWs(w, req, m.allow ? *m.allow : none, m.site ? *m.site : noCheck);
    if (!w.hijacked && (w.Status() < 400 || !err)) __builtin_trap();  // a refusal is answered
    if (!link) continue;
    const auto origins = r.Hdr.Values("Origin");
    if (origins.size() != 1 || !prjhttpws::ValidOrigin(origins[0])) __builtin_trap();
    if (m.allow && utils::ToLowerAscii(origins[0]) != mine[0]) __builtin_trap();
    if (m.site && !plgnet::RefuseWsSite(r).empty()) __builtin_trap();
    if (!m.allow && !m.site) __builtin_trap();
    link->Close();
  }
  return 0;
}
