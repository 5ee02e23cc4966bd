/*
 * Runs one blocking HTTP call per ClientDo on a libcurl easy handle and collects status, headers
 * and body into a ClientReply. Each call sets the common options, then those of its client kind,
 * then method, body and header lines, and performs the transfer while callbacks fill the reply. A
 * Shared call gets a handle of its own and first waits for a free slot for its host; a Default
 * call reuses the handle of its thread. The CA path and the slot table are shared by all threads,
 * each behind its own mutex.
 */
#include "whttp/HttpClient.h"

#include <curl/curl.h>

#include <cctype>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "crypto/TlsAtExit.h"
#include "utils/StrUtils.h"

namespace whttp {
namespace {

std::mutex gCaMu;
std::string gCaFile;

// The function-local static runs the lambda once even when several threads make their first call
// together; the others wait until it is done.
void globalInit() {
  static const bool once = [] {
    crypto::KeepTlsLibraryAtExit();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)once;
}

struct Collect {
  ClientReply* out;
};

size_t onBody(char* p, size_t sz, size_t n, void* ud) {
  auto* c = static_cast<Collect*>(ud);
  c->out->Body.append(p, sz * n);
  return sz * n;
}

// Called once per header line. Returning anything but the full byte count would make curl abort
// the transfer.
size_t onHeader(char* p, size_t sz, size_t n, void* ud) {
  auto* c = static_cast<Collect*>(ud);
  const std::string_view line(p, sz * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // a new status line: the headers of an earlier (redirect, 100) reply go
    c->out->Hdr = Header();
    auto sp = line.find(' ');
    // "HTTP/1.1 404 Not Found" leaves "404 Not Found", since the cut is at the first space.
    c->out->StatusText = sp == std::string_view::npos ? std::string() : utils::TrimSpaceCRLF(line.substr(sp + 1));
    return sz * n;
  }
  auto colon = line.find(':');
  // The blank line that ends the headers has no colon and is passed over here.
  if (colon != std::string_view::npos && colon > 0)
    c->out->Hdr.Add(utils::TrimSpaceCRLF(line.substr(0, colon)), utils::TrimSpaceCRLF(line.substr(colon + 1)));
  return sz * n;
}

struct EasyDel {
  void operator()(CURL* c) const {
    if (c) curl_easy_cleanup(c);
  }
};
using EasyPtr = std::unique_ptr<CURL, EasyDel>;

// The default client's handle of this thread keeps its idle connections.
CURL* defaultHandle() {
  // An easy handle must not be used by two threads at once, so each thread has its own, and idle
  // connections are reused only within that thread.
  thread_local EasyPtr h(curl_easy_init());
  // The reset drops the options of the previous call but keeps the live connections.
  if (h) curl_easy_reset(h.get());
  return h.get();
}

void commonOptions(CURL* c) {
  // Without this curl may use signals for time-outs, which is unsafe in a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  // curl copies the path, so the lock is needed only for this call, and a later SetClientCAFile
  // leaves a transfer already set up alone.
  std::lock_guard lk(gCaMu);
  if (!gCaFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, gCaFile.c_str());
}

// The shared client opens at most this many connections to one host at once;
// further calls wait for a free one.
constexpr int kMaxConnsPerHost = 200;

struct HostSlots {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, int> busy;
};
// Allocated once and not destroyed, so a thread that still releases a slot during process exit
// finds the mutex and map alive.
HostSlots& hostSlots() {
  static auto* h = new HostSlots;
  return *h;
}

// The host without its port: all ports of one host share a count. A URL that does not parse gives
// an empty string, and ClientDo then gets the error from curl itself.
std::string hostOf(const std::string& url) {
  std::string host;
  if (CURLU* u = curl_url()) {
    char* h = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h)
      host = h;
    curl_free(h);
    curl_url_cleanup(u);
  }
  return host;
}

class HostSlot {
 public:
  // Blocks while the host has 200 calls running. The wait has no time limit of its own, and the
  // 120 seconds of CURLOPT_TIMEOUT start only with the transfer.
  explicit HostSlot(std::string host) : host_(std::move(host)) {
    auto& s = hostSlots();
    std::unique_lock lk(s.mu);
    s.cv.wait(lk, [&] { return s.busy[host_] < kMaxConnsPerHost; });
    ++s.busy[host_];
  }
  ~HostSlot() {
    auto& s = hostSlots();
    {
      std::lock_guard lk(s.mu);
      // Erasing at zero keeps the map from growing with every host ever called; a waiter's check
      // creates the entry again.
      if (--s.busy[host_] <= 0) s.busy.erase(host_);
    }
    // Waiters for all hosts share one condition variable. Waking just one might pick a waiter for
    // another host, which would sleep on while the freed slot went unnoticed.
    s.cv.notify_all();
  }
  HostSlot(const HostSlot&) = delete;
  HostSlot& operator=(const HostSlot&) = delete;

 private:
  std::string host_;
};

}  // namespace

void SetClientCAFile(const std::string& path) {
  std::lock_guard lk(gCaMu);
  gCaFile = path;
}

utils::Error ClientDo(ClientKind kind, const ClientRequest& req, ClientReply& out) {
  globalInit();
  // A reply object used before carries nothing over. After a failed transfer Status stays 0,
  // though headers or part of a body may already be there.
  out = ClientReply();
  EasyPtr own;
  CURL* c = nullptr;
  if (kind == ClientKind::Shared) {
    own.reset(curl_easy_init());
    c = own.get();
  } else {
    c = defaultHandle();
  }
  if (!c) return utils::NewError("http client: curl_easy_init failed");
  commonOptions(c);
  if (kind == ClientKind::Shared) {
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_MAXCONNECTS, 100L);
    curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, 90L);
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, req.Url.c_str());

  std::string method = req.Method.empty() ? "GET" : req.Method;
  for (auto& ch : method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (method == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
      // Replaces only the method word: a PUT with a body is sent through curl's POST machinery
      // below, and a DELETE without one carries no body.
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // An empty POST still sets its fields, because curl would otherwise take the body from its
    // read callback. The explicit size lets a body hold zero bytes, and curl does not copy the
    // data, so req.Body must stay unchanged until the transfer ends.
    if (method == "POST" || !req.Body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.Body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
    }
  }

  struct curl_slist* hdrs = nullptr;
  bool hasCT = false;
  for (const auto& [k, v] : req.Hdr.Fields()) {
    // curl frames the body itself
    if (k == "Content-Length" || k == "Transfer-Encoding" || k == "Connection" || k == "Host") continue;
    // An exact comparison is enough because Header keeps names in canonical form.
    if (k == "Content-Type") hasCT = true;
    std::string line = k + ": " + v;
    // curl takes "Name:" as an order to leave the header out; "Name;" sends it with an empty
    // value.
    if (v.empty()) line = k + ";";
    hdrs = curl_slist_append(hdrs, line.c_str());
  }
  // no default "application/x-www-form-urlencoded" for a body of unknown type
  if (!hasCT && method != "GET" && method != "HEAD") hdrs = curl_slist_append(hdrs, "Content-Type:");
  if (hdrs) curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);

  Collect col{&out};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &col);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &col);

  std::unique_ptr<HostSlot> slot;
  // Taken just before the transfer and released right after it, so a slot is not held during setup
  // or cleanup.
  if (kind == ClientKind::Shared) slot = std::make_unique<HostSlot>(hostOf(req.Url));
  CURLcode rc = curl_easy_perform(c);
  slot.reset();
  // the default client's handle outlives this call: no pointers into it stay
  curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
  if (hdrs) curl_slist_free_all(hdrs);
  if (rc != CURLE_OK) {
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    // errbuf has the more detailed text when curl wrote one; otherwise the general text for the
    // code is used.
    std::string msg = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return utils::NewError(req.Method + " \"" + req.Url + "\": " + msg);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  out.Status = static_cast<int>(status);
  if (out.StatusText.empty()) out.StatusText = std::to_string(status) + " " + StatusText(out.Status);
  char* eff = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) out.EffectiveUrl = eff;
  // errbuf ends with this call, but the handle outlives it: the thread's handle stays, and own is
  // destroyed after errbuf.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  return utils::Error();
}

std::pair<std::string, utils::Error> HttpGet(const std::string& url) {
  ClientRequest rq;
  rq.Url = url;
  ClientReply rp;
  // On failure a partly received body is dropped and only the error is returned.
  if (auto e = ClientDo(ClientKind::Shared, rq, rp)) return {std::string(), e};
  return {std::move(rp.Body), utils::Error()};
}

std::pair<std::string, utils::Error> DefaultHttpPostString(const std::string& url, const std::string& contentType,
                                                           const std::string& body) {
  ClientRequest rq;
  rq.Method = "POST";
  rq.Url = url;
  rq.Body = body;
  // With the type set here, ClientDo does not add the bare "Content-Type:" that suppresses curl's
  // default.
  rq.Hdr.Set("Content-Type", contentType);
  ClientReply rp;
  if (auto e = ClientDo(ClientKind::Shared, rq, rp)) return {std::string(), e};
  return {std::move(rp.Body), utils::Error()};
}

}  // namespace whttp
