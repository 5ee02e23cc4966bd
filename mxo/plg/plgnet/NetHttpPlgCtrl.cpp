/*
 * Runs the HTTP control port of the process: it decides which requests may act, hands them to
 * plug-ins by id, and keeps the listener alive across address changes. A request passes
 * GuardRequest twice, once on its headers in the server and once in the router's entry hook,
 * before a route handler opens a PlgHttpRec and calls the interface the plug-in offers.
 * Credentials, allowed sites and guarded upload routes live in process-wide registries under one
 * mutex, keyed by owner where they belong to a plug-in. Each plug-in's own settings sit in a
 * shared State, which the background server task holds strongly and the routes reach through weak
 * pointers. ReloadConf changes that State and closes the running server when the address changes;
 * the task then starts a new one.
 */
#include "plg/plgnet/NetHttpPlgCtrl.h"

#include <malloc.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "MyProj/PrjHttpWs/WsLink.h"
#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "httpfs/RootDir.h"
#include "httpserv/HttpServeMux.h"
#include "mnet/NetConn.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgStartup.h"
#include "plg/plgbase/PlgTexts.h"
#include "plg/plgnet/NetHttpFileSvr.h"
#include "plg/plgnet/PlgNetTexts.h"
#include "utils/Bits.h"
#include "utils/Cron.h"
#include "utils/FactoryVars.h"
#include "utils/FdBudget.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/Monitor.h"
#include "utils/MultiGroupTask.h"
#include "utils/Panic.h"
#include "utils/Startup.h"
#include "utils/StrUtils.h"
#include "utils/SubscribeCenter.h"
#include "utils/TaskSync.h"
#include "utils/TimeUtils.h"

namespace plgnet {

using prjhttpserv::PlgHttpRec;

namespace {

// Rows of the request table; further paths share one row.
constexpr size_t kMaxReqRows = 4096;
// Serves both as the map key and as the id shown in the table, so count() can find the shared row
// again by this text.
constexpr const char* kOtherPathsRow = "(other paths)";

// The size test must come first: CRYPTO_memcmp reads a.size() bytes from both buffers and would
// run past the end of a shorter b.
bool equalsCT(const std::string& a, const std::string& b) {
  // constant time for equal lengths; the length itself is no secret here
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// One mutex guards all three registries below: credentials, sites and guarded routes. It is not
// recursive, so code holding it must not call a function here that takes it again. It is allocated
// once and never deleted, which keeps it usable by destructors that run late at process exit.
std::mutex& credMu() {
  static auto* m = new std::mutex;
  return *m;
}
// Keyed by the owner's DNA value. SetControlCredential erases an owner whose credential is empty,
// so an empty map means that no credential is configured; ControlCredentialConfigured and
// RequestAuthorized rely on that.
std::map<uint32_t, ControlCredential>& creds() {
  static auto* m = new std::map<uint32_t, ControlCredential>;
  return *m;
}
// What one control plug-in counts as its own site. SetControlSite stores everything in lower case
// and the hosts without a port, so the checks can compare with plain equality.
struct Site {
  std::string addrHost;
  std::vector<std::string> origins;
  std::vector<std::string> hosts;
};
std::map<uint32_t, Site>& sites() {
  static auto* m = new std::map<uint32_t, Site>;
  return *m;
}
// Route patterns registered through GuardRoute. They are not tied to an owner, so
// RemoveControlCredential leaves them alone.
std::set<std::string>& guarded() {
  static auto* s = new std::set<std::string>;
  return *s;
}

// "host:port", "[v6]:port" or "host" -> (host in lower case, port or "")
std::pair<std::string, std::string> splitHostPort(const std::string& hp) {
  // "[::1]:8080" gives "::1" and "8080", and "Box:80" gives "box" and "80". A bare "::1" has more
  // than one colon, so it is taken whole as a host without a port instead of being cut at its last
  // colon.
  std::string host = hp, port;
  if (!host.empty() && host[0] == '[') {
    auto e = host.find(']');
    if (e != std::string::npos) {
      // The port has to be taken before the next line overwrites host, because e is a position in
      // the bracketed text.
      if (e + 1 < host.size() && host[e + 1] == ':') port = host.substr(e + 2);
      host = host.substr(1, e - 1);
    }
  } else if (auto c = host.rfind(':'); c != std::string::npos && host.find(':') == c) {
    port = host.substr(c + 1);
    host = host.substr(0, c);
  }
  return {utils::ToLowerAscii(host), port};
}

std::string trimSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return utils::ToLowerAscii(utils::TrimSpaceCRLF(s));
}

// Decides from the headers alone, so it also works before the body is read. A chunked body
// announces no length, which is why Transfer-Encoding counts as well.
bool hasBody(const whttp::Request& r) { return r.ContentLength > 0 || r.Hdr.Has("Transfer-Encoding"); }

// "Application/JSON; charset=utf-8" becomes "application/json". Without a ';' find returns npos
// and substr keeps the whole value.
std::string mediaType(const whttp::Request& r) {
  std::string ct = utils::ToLowerAscii(r.Hdr.Get("Content-Type"));
  return utils::TrimSpaceCRLF(ct.substr(0, ct.find(';')));
}

// One line of the request table. The fields id and mon are set before the row enters the map and
// stay as they are; mu guards last and head, which each counted request replaces.
struct ReqRow {
  std::string id;
  std::shared_ptr<utils::MonitorSpeedNTimeRec> mon;
  std::mutex mu;
  utils::Time last;
  std::string head;
};

}  // namespace

std::string MemInfoLine() {
  struct mallinfo2 mi = ::mallinfo2();
  int64_t rss = 0;
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  // The first two numbers of statm are the total and the resident size, both in pages: 2560
  // resident pages of 4096 bytes make 10 MiB. If the file cannot be read, rss stays 0.
  if (statm >> pages >> resident) rss = resident * ::sysconf(_SC_PAGESIZE);
  // glibc counts free chunks (ordblks), not allocated ones, and keeps no count
  // of live objects: both object figures stay 0 rather than show free chunks
  const int64_t liveObjects = 0;
  // The bytes in use are uordblks plus hblkhd, since glibc serves large allocations by mmap
  // outside its arenas and counts them separately.
  return utils::Sprintf(msgs::kMemInfo, utils::HumanFilesizeU(rss), liveObjects,
                        utils::HumanFilesizeU(static_cast<int64_t>(mi.uordblks + mi.hblkhd)), liveObjects);
}

// Everything that must outlive the plug-in object while the server task still runs. The mutex mu
// guards the configuration, the server pointer and the flags, while reqMu guards only the request
// table, so counting requests does not hold up a reload. Calls that close a server or write a log
// line are made without holding mu.
struct NetHttpPlgCtrl::State {
  std::mutex mu;
  std::condition_variable cv;
  std::string id;
  std::string caption;
  std::string addr;
  std::string webroot;
  std::vector<std::string> origins;
  std::vector<std::string> hosts;
  // Tells "never configured" from "configured as empty", so the first webrootpath counts as a
  // change even when it is empty.
  bool webrootSet = false;
  int maxConns = whttp::kDefaultMaxConnections;
  int maxWebsockets = whttp::kDefaultMaxUpgraded;
  // the credential as configured; the environment's applies while it is empty
  ControlCredential confCred;
  // The credential last published for this plug-in, from the configuration or the environment.
  // ReloadConf compares the next one with it to decide whether a change is logged.
  ControlCredential effCred;
  // Goes from false to true once and is never reset; the server task ends when it sees it.
  bool released = false;
  bool ownsRoutes = false;
  // Grows by one with each address change. The server task remembers the value it started with, so
  // it can tell a listener closed for a new address from one that failed.
  uint64_t addrGen = 0;
  utils::Time startT;
  std::shared_ptr<httpserv::HttpServer> server;
  std::atomic<int32_t> startedflag{0};
  // The key under which the credential and the site are registered; the same value is needed to
  // remove them.
  uint32_t dna = 0;

  std::mutex reqMu;
  std::map<std::string, std::shared_ptr<ReqRow>> reqlst;

  std::string Caption() {
    std::lock_guard lk(mu);
    return caption;
  }
  std::string Id() {
    std::lock_guard lk(mu);
    return id;
  }

  // Counts one request in the row of its path, creating the row on first sight. The map is
  // searched under reqMu, but the row is updated after that lock is released; the shared pointer
  // keeps the row alive meanwhile.
  void count(whttp::Request& r) {
    std::shared_ptr<ReqRow> row;
    {
      std::lock_guard lk(reqMu);
      auto it = reqlst.find(r.URL.Path);
      // Applies once the table is full: a path without a row of its own falls back to the shared
      // row.
      if (it == reqlst.end() && reqlst.size() >= kMaxReqRows) it = reqlst.find(kOtherPathsRow);
      if (it == reqlst.end()) {
        row = std::make_shared<ReqRow>();
        // The last free place becomes the shared row. With 4094 rows a new path still gets its
        // own, the 4095th; with 4095 the next new path creates the shared row, and the table stays
        // at 4096 from then on.
        row->id = reqlst.size() >= kMaxReqRows - 1 ? kOtherPathsRow : r.URL.Path;
        row->mon = utils::NewMonitorSpeedNTimeRec();
        row->mon->Id = row->id;
        utils::DefaultMonitorCenter().AddMonitorRec(Any(row->mon), row->mon);
        reqlst.emplace(row->id, row);
      } else {
        row = it->second;
      }
    }
    row->mon->Delta(1);
    // credentials of the request stay out of the table
    std::string head = prjhttpserv::MaskHeaderLines(r.Hdr);
    // Head and time are replaced under one lock, so the table never shows the head of one request
    // beside the time of another.
    std::lock_guard lk(row->mu);
    row->head = std::move(head);
    row->last = utils::Time::Now();
  }

  // Takes the counters out of the process-wide monitor center, which would otherwise go on listing
  // them after the plug-in closes. The rows themselves stay in reqlst.
  void releaseMonitors() {
    std::lock_guard lk(reqMu);
    for (auto& [k, row] : reqlst) utils::DefaultMonitorCenter().RemoveMonitorRec(Any(row->mon));
  }

  // Marks the state released, wakes its waiters and closes the server
  // (outside the lock).
  void stopServer() {
    // The pointer is copied under the lock and closed after it, because the server task takes mu
    // as soon as ServeHttp returns. The notification reaches a task that is not serving but
    // waiting for an address or for its next attempt.
    std::shared_ptr<httpserv::HttpServer> srv;
    {
      std::lock_guard lk(mu);
      released = true;
      srv = server;
    }
    cv.notify_all();
    if (srv) srv->Close();
  }
};

// ------------------------------------------------------------------ helpers

std::string DefaultLoopbackAddr(const std::string& addr) {
  if (!addr.empty() && addr[0] == ':') return "127.0.0.1" + addr;
  return addr;
}

// Accepts a host with or without IPv6 brackets, but without a port; IsLoopbackHostPort strips the
// port first.
bool IsLoopbackHost(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  host = utils::ToLowerAscii(host);
  if (host == "localhost" || host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
  if (host.rfind("127.", 0) == 0) {
    int dots = 0;
    for (char c : host) {
      if (c == '.') ++dots;
      else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return dots == 3;
  }
  return false;
}

bool IsLoopbackHostPort(const std::string& hostPort) { return IsLoopbackHost(splitHostPort(hostPort).first); }

// Marks a route as an upload route, which changes three decisions: requests to it other than
// OPTIONS count as state-changing, a body must be multipart/form-data, and LimitBody leaves the
// body for the handler to stream.
void GuardRoute(const std::string& pattern) {
  std::lock_guard lk(credMu());
  guarded().insert(pattern);
}

void UnguardRoute(const std::string& pattern) {
  std::lock_guard lk(credMu());
  guarded().erase(pattern);
}

bool IsGuardedRoute(const std::string& p) {
  // Expects a path already passed through CleanPath, as its callers do. The pattern "/up/" covers
  // "/up/a" but not "/up", and "/up" without the slash covers only itself.
  std::lock_guard lk(credMu());
  for (const auto& g : guarded())
    if (p == g || (!g.empty() && g.back() == '/' && p.compare(0, g.size(), g) == 0)) return true;
  return false;
}

namespace {
// The status types a plug-in declares state-changing (IHttpStatusChangesState).
bool statusChangesState(const std::string& id, const whttp::QueryValues& q) {
  // The plug-in itself says which status types change state. Without an id, or for a plug-in that
  // does not declare the interface, the request counts as a read. A missing or non-numeric "type"
  // is asked about as type 0.
  if (id.empty()) return false;
  Any plug = plgbase::FindPluginByID(id);
  auto* h = plug.Probe<prjhttpserv::IHttpStatusChangesState>();
  if (!h) return false;
  auto [t, has] = whttp::QueryFirst(q, "type");
  int type = 0;
  if (has) type = static_cast<int>(utils::StrToInt64Def(utils::TrimSpaceCRLF(t), 0));
  return h->StatusChangesState(type);
}
}  // namespace

// Sorts requests into reads and those that must pass CheckStateChange. The tests must agree with
// how the handlers pick their action: whatever a handler acts on has to be recognised here from
// method, path and query alone. A new route that acts on GET therefore needs its own case.
bool IsStateChangingRequest(const whttp::Request& r) {
  std::string m = r.Method;
  for (auto& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (m != "GET" && m != "HEAD" && m != "OPTIONS") return true;
  const std::string p = whttp::CleanPath(r.URL.Path);
  if (p == "/sys/cmd" || p == "/sys/reload" || p == "/plug/do") return true;
  // a preflight carries no credential and an upload route answers it without storing
  if (m != "OPTIONS" && IsGuardedRoute(p)) return true;
  // message-list pages empty ("clean=1") or resize ("configmax") their list
  const auto& q = r.Query();
  // These parameters are looked for on every path. "clean" has to be 1, whereas "configmax" counts
  // by its mere presence, whatever its value.
  if (utils::StrToInt64Def(utils::TrimSpaceCRLF(whttp::QueryFirst(q, "clean").first), 0) == 1 || whttp::QueryFirst(q, "configmax").second) return true;
  if (p == "/plug/status") return statusChangesState(whttp::QueryFirst(q, "id").first, q);
  if (p.rfind("/plug/", 0) == 0) {
    // The 6 is the length of "/plug/". For "/plug/abc/do/x" the rest is "abc/do/x", the slash is
    // at 3 and the action becomes "do". A path without an action, such as "/plug/abc", shows the
    // index page and is a read.
    std::string rest = p.substr(6);
    auto s = rest.find('/');
    if (s == std::string::npos || s == 0) return false;
    std::string action = rest.substr(s + 1);
    // Lower case and cut at the next slash, just as onPlugService does it; otherwise
    // "/plug/abc/DO" would run the action while being treated as a read here.
    action = utils::ToLowerAscii(action.substr(0, action.find('/')));
    if (action == "status") return statusChangesState(rest.substr(0, s), q);
    return action == "do" || action == "reload";
  }
  return false;
}

// Replaces the owner's entry. An empty credential removes it instead of being stored, which keeps
// the rule that each entry in the map can authorise someone.
void SetControlCredential(uint32_t owner, const ControlCredential& c) {
  std::lock_guard lk(credMu());
  if (c.Empty()) creds().erase(owner);
  else creds()[owner] = c;
}

void RemoveControlCredential(uint32_t owner) {
  // Drops the allowed origins and hosts together with the credential. Erasing an owner that has no
  // entry does nothing, so calling this again from the destructor after Close is fine.
  std::lock_guard lk(credMu());
  creds().erase(owner);
  sites().erase(owner);
}

void SetControlSite(uint32_t owner, const std::string& addrHost, const std::vector<std::string>& allowOrigins,
                    const std::vector<std::string>& allowHosts) {
  // The new entry is built before the mutex is taken and then replaces the old one whole. An
  // allowed host such as "Example.com:8080/" is stored as "example.com"; blank entries are
  // dropped, as an empty name would otherwise become a list member.
  Site st;
  for (const auto& h : allowHosts)
    if (!trimSlash(h).empty()) st.hosts.push_back(splitHostPort(trimSlash(h)).first);
  st.addrHost = utils::ToLowerAscii(addrHost);
  for (const auto& o : allowOrigins)
    if (!trimSlash(o).empty()) st.origins.push_back(trimSlash(o));
  std::lock_guard lk(credMu());
  sites()[owner] = std::move(st);
}

bool OriginAllowed(const std::string& origin, const std::string& host) {
  const std::string o = trimSlash(origin);
  {
    // A configured origin is matched as a whole, scheme and port included, and is accepted
    // whatever Host the request names. The block ends before the parsing below so that the mutex
    // is held only for the search.
    std::lock_guard lk(credMu());
    for (const auto& [k, st] : sites())
      for (const auto& a : st.origins)
        if (a == o) return true;
  }
  // "null" (sandboxed frames, files) and anything without a scheme are foreign
  auto sep = o.find("://");
  if (sep == std::string::npos || host.empty()) return false;
  const std::string scheme = o.substr(0, sep);
  std::string authority = o.substr(sep + 3);
  authority = authority.substr(0, authority.find('/'));
  auto [oh, op] = splitHostPort(authority);
  if (op.empty()) op = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  // this server speaks plain HTTP: a Host without a port names port 80, and
  // a page of any other scheme or port is another site (a TLS front proxy
  // lists its public origin in allow-origins)
  auto [hh, hp] = splitHostPort(host);
  if (hp.empty()) hp = "80";
  return scheme == "http" && !oh.empty() && oh == hh && op == hp;
}

// Checks the name the client used to reach this server. It passes when it is a loopback name, the
// local address of the connection, the host part of a configured listen address or an allowed
// host. Ports play no part.
bool HostAllowed(const whttp::Request& r) {
  if (r.Host.empty()) return true;  // HTTP/1.0 without Host: no name to rebind
  const std::string host = splitHostPort(r.Host).first;
  if (IsLoopbackHost(host)) return true;
  // Covers a client that connects by IP address to a server listening on all interfaces, where the
  // configured address does not tell which IP was used.
  if (!r.LocalAddr.empty() && host == splitHostPort(r.LocalAddr).first) return true;
  std::lock_guard lk(credMu());
  for (const auto& [k, st] : sites()) {
    if (!st.addrHost.empty() && st.addrHost == host) return true;
    for (const auto& h : st.hosts)
      if (h == host) return true;
  }
  return false;
}

namespace {
// The checks decide on the URL query what a page is asked to do, and the
// pages read their parameters from the query and the body alike: a read of
// the control routes therefore carries no body, or a body could ask for
// what the checks never saw.
bool bodyOnRead(const whttp::Request& r) {
  const std::string m = utils::ToLowerAscii(r.Method);
  if (m != "get" && m != "head" && m != "options") return false;
  if (!hasBody(r) && r.Body.empty()) return false;
  const std::string p = whttp::CleanPath(r.URL.Path);
  return p.rfind("/plug/", 0) == 0 || p.rfind("/sys/", 0) == 0;
}
}  // namespace

namespace {
// /sys/reload, /plug/do and the "do" and "reload" actions of /plug/<id>/
bool actionRoute(const std::string& p) {
  // Expects a cleaned path. /sys/cmd is left out on purpose: it takes POST only and has its own
  // test in CheckControlRequest.
  if (p == "/sys/reload" || p == "/plug/do") return true;
  if (p.rfind("/plug/", 0) != 0) return false;
  const std::string rest = p.substr(6);
  const auto s = rest.find('/');
  if (s == std::string::npos || s == 0) return false;
  std::string action = rest.substr(s + 1);
  action = utils::ToLowerAscii(action.substr(0, action.find('/')));
  return action == "do" || action == "reload";
}

// The methods the routes of the port serve, as written (methods are case-sensitive).
bool knownMethod(const std::string& m) {
  for (const char* k : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"})
    if (m == k) return true;
  return false;
}
}  // namespace

// The whole decision for one request, made without writing a reply. Status 0 means it may go on;
// otherwise the status and text are what GuardRequest sends. Plain reads leave after the body
// test, so the credential and site checks apply only to requests that change state.
Refusal CheckControlRequest(const whttp::Request& r) {
  // before any other check: a method no route serves is not applied as another
  if (!knownMethod(r.Method)) return {501, "501 Not Implemented: method " + r.Method + " is not served on this port"};
  if (bodyOnRead(r)) return {400, utils::Sprintf(msgs::kBodyOnRead, r.Method)};
  if (!IsStateChangingRequest(r)) return {};
  if (Refusal f = CheckStateChange(r); f.status != 0) return f;
  // the credential first: a client without one learns no more of the route
  const std::string p = whttp::CleanPath(r.URL.Path);
  if (r.Method != "POST" && p == "/sys/cmd") return {405, "405 Method Not Allowed: /sys/cmd takes POST"};
  // the routes that act by their path act on GET (a link) and POST only: a
  // HEAD, OPTIONS or PATCH is no request to reload or to run an action
  if (r.Method != "GET" && r.Method != "POST" && actionRoute(p))
    return {405, "405 Method Not Allowed: " + p + " takes GET and POST"};
  return {};
}

// Sets the body limits for a request that GuardRequest has already let through, and must run
// before the body is read. Upload routes get no size limit here, state-changing and authorised
// requests keep the server's own limits, and the remaining reads get the small ones.
void LimitBody(whttp::Request& r) {
  // an upload streams its body into files under its own rules
  if (IsGuardedRoute(whttp::CleanPath(r.URL.Path))) {
    r.DeferBody = true;
    r.MaxBody = std::numeric_limits<int64_t>::max();
    return;
  }
  // RequestAuthorized returns true when no credential exists at all, so the first test is needed:
  // without it each anonymous read would count as authorised and escape the small limits.
  if (IsStateChangingRequest(r) || (ControlCredentialConfigured() && RequestAuthorized(r))) return;
  r.MaxBody = kReadBodyMax;
  r.BodyTimeout = kReadBodyTime;
}

namespace {
// "/plug/<id>/do" of a plug-in that takes raw bodies, with a body type that
// a cross-site form cannot send (so the browser asks first)
bool rawDoBodyAllowed(const std::string& p, const std::string& mt) {
  // The three named types are the ones an HTML form can send to another site without the browser
  // asking first. An empty type is turned down with them because nothing tells it apart.
  if (mt.empty() || mt == "text/plain" || mt == "application/x-www-form-urlencoded" || mt == "multipart/form-data")
    return false;
  if (p.rfind("/plug/", 0) != 0) return false;
  const std::string rest = p.substr(6);
  const auto s = rest.find('/');
  // The whole rest must be "do". "/plug/abc/do/more" does not qualify here, although actionRoute
  // treats it as a "do" action.
  if (s == std::string::npos || s == 0 || utils::ToLowerAscii(rest.substr(s + 1)) != "do") return false;
  // The plug-in reference is a temporary that ends with this statement, so the probed pointer is
  // only compared with null and not kept.
  return plgbase::FindPluginByID(rest.substr(0, s)).Probe<prjhttpserv::IHttpDoRawBody>() != nullptr;
}
}  // namespace

namespace {
// What names the other site a request comes from: its Origin when that is
// not this service's own site nor an allowed one, else (a page of another
// site that sends no Origin, a GET from an image) its Sec-Fetch-Site; empty
// for a request of this site.
std::string foreignSite(const whttp::Request& r) {
  // An Origin header settles the matter by itself; Sec-Fetch-Site is looked at only when there is
  // none. Its values "same-origin" and "none" give an empty result, while "same-site" counts as
  // foreign because it still names a different origin. A client that sends neither header is taken
  // as belonging to this site.
  const std::string origin = r.Hdr.Get("Origin");
  if (!origin.empty()) return OriginAllowed(origin, r.Host) ? std::string() : origin;
  const std::string site = utils::ToLowerAscii(r.Hdr.Get("Sec-Fetch-Site"));
  return site == "cross-site" || site == "same-site" ? site : std::string();
}
}  // namespace

// Returns the refusal text for a WebSocket handshake, or an empty text when the site is accepted.
// It looks at origin and host only; credentials are not part of this check.
std::string RefuseWsSite(const whttp::Request& r) {
  if (const std::string f = foreignSite(r); !f.empty()) return utils::Sprintf(msgs::kForeignWsSite, f);
  // a page's own origin under a name rebound to this host is still another site
  if (!HostAllowed(r)) return utils::Sprintf(msgs::kForeignHost, r.Host);
  return {};
}

// The checks run in a fixed order: foreign site 403, missing credential 401, unknown host 403,
// wrong body type 415. The first that fails decides the reply, so a caller without a credential is
// not told anything about body types.
Refusal CheckStateChange(const whttp::Request& r) {
  if (const std::string f = foreignSite(r); !f.empty()) return {403, utils::Sprintf(msgs::kForeignOrigin, f)};
  if (!RequestAuthorized(r)) return {401, msgs::kUnauthorized};
  // The host name matters only while no credential is configured. Once there is one, the
  // credential has already been checked above, and a name missing from the lists is no reason to
  // refuse.
  if (!ControlCredentialConfigured() && !HostAllowed(r)) return {403, utils::Sprintf(msgs::kForeignHost, r.Host)};
  if (hasBody(r)) {
    const std::string p = whttp::CleanPath(r.URL.Path);
    const std::string mt = mediaType(r);
    if (IsGuardedRoute(p)) {
      if (mt != "multipart/form-data") return {415, utils::Sprintf(msgs::kBadBodyType, mt, "multipart/form-data")};
    } else if (p.rfind("/sys/", 0) == 0 || p.rfind("/plug/", 0) == 0) {
      // The subtype is searched for "json" anywhere, so "application/merge-patch+json" passes like
      // "application/json". A "text/plain" body to "/plug/abc/do" gets 415 even when the plug-in
      // takes raw bodies.
      if (mt.find("json") == std::string::npos && !rawDoBodyAllowed(p, mt))
        return {415, utils::Sprintf(msgs::kBadBodyType, mt, "application/json")};
    }
  }
  return {};
}

// For handlers that check on their own and answer in JSON. True means that the refusal has been
// written and the caller must return at once; a record without a request has nothing to check and
// gives false.
bool RefuseStateChange(prjhttp::HttpRec& rec) {
  if (!rec.ReqR) return false;
  Refusal f = CheckStateChange(*rec.ReqR);
  if (f.status == 0) return false;
  // The status line has to go out before the JSON body.
  if (rec.RespW) rec.RespW->WriteHeader(f.status);
  rec.ResponseJSONValues("code", -1, "errcode", f.status, "msg", f.msg);
  return true;
}

// True lets the request go on; false means the reply has already been written, so the caller must
// not write another. The extra headers are set before whttp::Error sends the status.
bool GuardRequest(whttp::ResponseWriter& w, whttp::Request& r) {
  Refusal f = CheckControlRequest(r);
  if (f.status == 0) return true;
  // A 401 has to name its scheme, and this header is what makes a browser ask for user and
  // password.
  if (f.status == 401) w.Hdr().Set("WWW-Authenticate", "Basic realm=\"qrv-2dir\"");
  // CheckControlRequest gives 405 in two cases only: the action routes, which take GET and POST,
  // and /sys/cmd, which takes POST.
  if (f.status == 405) w.Hdr().Set("Allow", actionRoute(whttp::CleanPath(r.URL.Path)) ? "GET, POST" : "POST");
  whttp::Error(w, f.msg, f.status);
  return false;
}

bool ControlCredentialConfigured() {
  std::lock_guard lk(credMu());
  return !creds().empty();
}

// A request is accepted when it matches the credential of any one owner, by bearer token,
// X-Auth-Token or basic user and password. The list is copied so that decoding and comparing
// happen without the mutex.
bool RequestAuthorized(const whttp::Request& r) {
  std::vector<ControlCredential> all;
  {
    std::lock_guard lk(credMu());
    for (auto& [k, c] : creds()) all.push_back(c);
  }
  if (all.empty()) return true;
  // two credentials have no one meaning: neither is taken
  if (r.Hdr.Values("Authorization").size() > 1 || r.Hdr.Values("X-Auth-Token").size() > 1) return false;
  std::string auth = r.Hdr.Get("Authorization");
  std::string xtoken = r.Hdr.Get("X-Auth-Token");
  std::string bearer, basicUser, basicPass;
  bool haveBasic = false;
  // An Authorization value without a space has no scheme and is ignored; X-Auth-Token can still
  // authorise the request.
  auto sp = auth.find(' ');
  if (sp != std::string::npos) {
    std::string scheme = utils::ToLowerAscii(auth.substr(0, sp));
    std::string cred = utils::TrimSpaceCRLF(auth.substr(sp + 1));
    if (scheme == "bearer") {
      bearer = cred;
    } else if (scheme == "basic") {
      auto [raw, err] = utils::Base64DecodePadded(cred);
      if (!err) {
        std::string up(raw.begin(), raw.end());
        // Only the first colon separates the two: "bob:a:b" is user "bob" with password "a:b".
        // Without a colon haveBasic stays false and the basic credential is not compared.
        auto c = up.find(':');
        if (c != std::string::npos) {
          basicUser = up.substr(0, c);
          basicPass = up.substr(c + 1);
          haveBasic = true;
        }
      }
    }
  }
  for (const auto& c : all) {
    // An owner without a token is skipped here, so an empty token in the configuration cannot
    // match an empty header. User and password are compared within the same entry, never mixed
    // between owners.
    if (!c.token.empty()) {
      if (!bearer.empty() && equalsCT(bearer, c.token)) return true;
      if (!xtoken.empty() && equalsCT(xtoken, c.token)) return true;
    }
    if (!c.user.empty() && haveBasic && equalsCT(basicUser, c.user) && equalsCT(basicPass, c.password)) return true;
  }
  return false;
}

// ------------------------------------------------------------------ routes

namespace {

void writeResult(PlgHttpRec& rec, const prjhttpserv::HttpResult& res) { prjhttpserv::WriteHttpResult(rec, res); }

// A JSON body that does not read (a key twice, a cut text): 400, nothing
// done; read as {} it would ask for another thing than the one sent.
bool refusedBody(whttp::ResponseWriter& w, prjhttpserv::PlgHttpRec& rec) {
  // True means that the 400 has been sent, so the handler must return before it reads any
  // parameter.
  utils::Error e = rec.CheckDecodeBody();
  if (!e) return false;
  whttp::Error(w, "400 bad request: " + e.Msg(), 400);
  return true;
}

// Closes a route's record however the route returns.
struct RecCloser {
  // Declare it after the record it points to: locals are destroyed in reverse order, so Close runs
  // while the record still exists.
  PlgHttpRec* p;
  ~RecCloser() { p->Close(); }
};

// Serves "/plug/<id>/<action>/...". For "/plug/abc/Do/x" the id is "abc", PlugPath is "/Do/x",
// UriAction keeps "Do" as written and the comparison uses "do". The plug-in gets the call through
// the interface that belongs to the action.
void onPlugService(whttp::ResponseWriter& w, whttp::Request& r) {
  auto rec = prjhttpserv::NewPlgHttpRec(&w, &r);
  RecCloser closer{rec.get()};
  if (refusedBody(w, *rec)) return;
  std::string rest = r.URL.Path;
  if (rest.rfind("/plug/", 0) == 0) rest = rest.substr(6);
  if (rest.empty()) {
    whttp::Error(w, utils::Sprintf(msgs::kInvalidUrl, rest), 503);
    return;
  }
  std::string id = rest, plugPath;
  auto s = rest.find('/');
  if (s != std::string::npos && s != 0) {
    id = rest.substr(0, s);
    plugPath = rest.substr(s);
  }
  Any plug = plgbase::FindPluginByID(id);
  if (plug.IsNone()) {
    whttp::Error(w, utils::Sprintf(msgs::kPlugNotFound, id), 404);
    return;
  }
  rec->PlugPath = plugPath;
  // The common fallback: used for an empty path or a lone "/", for an unknown action, and for a
  // known action whose interface the plug-in lacks. The plug-in can still tell the cases apart by
  // PlugPath and UriAction.
  auto index = [&] {
    if (auto* h = plug.Probe<prjhttpserv::IHttpIndex>()) {
      writeResult(*rec, h->OnHttpIndex(*rec));
    } else {
      whttp::Error(w, utils::Sprintf(msgs::kNoIndex, id), 503);
    }
  };
  if (plugPath.size() < 2) {
    index();
    return;
  }
  std::string action = plugPath.substr(1);
  action = action.substr(0, action.find('/'));
  rec->UriAction = action;
  const std::string act = utils::ToLowerAscii(action);
  if (act == "do") {
    if (auto* h = plug.Probe<prjhttpserv::IHttpDo>()) return writeResult(*rec, h->OnHttpDo(*rec));
  } else if (act == "status") {
    if (auto* h = plug.Probe<prjhttpserv::IHttpStatus>()) return writeResult(*rec, h->OnHttpStatus(*rec));
  } else if (act == "reload") {
    if (auto* h = plug.Probe<prjhttpserv::IHttpReload>()) return writeResult(*rec, h->OnHttpReload(*rec));
  }
  index();
}

// One item, or the items of an array, in their order.
std::vector<SuperValue> itemsOf(const SuperValue& doc) {
  if (!doc.IsArray()) return {doc};
  std::vector<SuperValue> out;
  doc.Range([&](const std::string&, const SuperValue& item) {
    out.push_back(item);
    return true;
  });
  return out;
}

// What a /sys/cmd body applies: one item, an array of items or the
// {"list":[...]} document of a configuration file. A body that is none of
// them, or holds an item without id or type or with an id that can never be
// used, is the error text (nothing is applied then).
std::string cmdItems(const std::string& body, SuperValue& doc, int& status) {
  // 400 holds for each error except the unknown plug-in below, which sets 404. On success the
  // returned text is empty and doc holds the item or array to apply.
  status = 400;
  // an item's key given twice ("id", a key of its conf) names no one item
  auto parsed = wrapper::NewSVFromBufKeysOnce(body);
  if (!parsed.ok() || !parsed.value) return utils::Sprintf(msgs::kCmdNotJSON, parsed.err.Msg());
  doc = *parsed.value;
  // The "list" member is unwrapped only if the object has no "id" of its own; an item that happens
  // to have a member named "list" stays one item.
  if (doc.IsObject() && !doc.Exists("id") && doc.ValueByName("list").IsArray()) doc = doc.ValueByName("list");
  if (!doc.IsObject() && !doc.IsArray()) return msgs::kCmdNoItems;
  int64_t n = 0;
  // Remembers the position of each id, counted from 1, so the message about a repeated id can name
  // both items.
  std::map<std::string, int64_t> seen;  // id -> its item
  for (const SuperValue& item : itemsOf(doc)) {
    ++n;
    if (!item.IsObject()) return utils::Sprintf(msgs::kCmdItemNotObject, n);
    // a member of another JSON type is no value of it: "id":5 made an item "5", "conf":"x" one without settings
    for (const char* k : {"id", "type"})
      if (item.Exists(k) && !item.ValueByName(k).IsString()) return utils::Sprintf(msgs::kCmdItemMemberType, n, k, "text");
    if (SuperValue conf = item.ValueByName("conf"); conf.HasNode() && !conf.IsObject() && conf.Kind() != wrapper::SVKind::Null)
      return utils::Sprintf(msgs::kCmdItemMemberType, n, "conf", "object");
    std::string id = item.StringByName("id", "");
    if (id.empty()) return utils::Sprintf(msgs::kCmdItemNoId, n);
    if (!plgbase::IsSafePlugID(id))
      return utils::Sprintf(msgs::kCmdItemBadId, n, utils::Sprintf(plgbase::msgs::kBadPlugId, id));
    const std::string type = plgbase::PlgItemType(item);
    if (type.empty()) return utils::Sprintf(msgs::kCmdItemNoType, n, id);
    // of two items with one id only the last would stay, in silence
    if (auto [at, fresh] = seen.emplace(id, n); !fresh) return utils::Sprintf(msgs::kCmdItemTwice, at->second, n, id);
    // An item of type NONE needs a plug-in that is already there. An empty type from
    // PluginTypeByID means that the id is not known, which makes this a 404 instead of a malformed
    // request.
    if (type == "NONE" && plgbase::PluginTypeByID(id).empty()) {
      status = 404;
      return utils::Sprintf(msgs::kCmdNoSuchPlug, n, id);
    }
  }
  return {};
}

// The items that reload a plug-in of the same type with "addr" "": a
// listener keeps its address then, which the reply says.
std::vector<std::string> keptAddrIds(const SuperValue& doc) {
  // Has to run before the items are applied: it compares the type the plug-in has now with the
  // type the item asks for, and after the reload the two would no longer show whether the plug-in
  // was kept or replaced.
  std::vector<std::string> ids;
  for (const SuperValue& item : itemsOf(doc)) {
    SuperValue conf = item.ValueByName("conf");
    if (!conf.IsObject() || !conf.Exists("addr") || !conf.StringByName("addr", "x").empty()) continue;
    const std::string id = item.StringByName("id", "");
    if (plgbase::PluginTypeByID(id) == plgbase::PlgItemType(item)) ids.push_back(id);
  }
  return ids;
}

// Checks the whole body first and applies it only if each item passed, so a bad third item does
// not leave the first two applied. The read error is ignored because cmdItems judges the text that
// was read.
void onHttpCmd(whttp::ResponseWriter& w, whttp::Request& r) {
  auto rec = prjhttpserv::NewPlgHttpRec(&w, &r);
  RecCloser closer{rec.get()};
  (void)rec->CheckReadBody();
  SuperValue doc;
  int status = 400;
  if (std::string bad = cmdItems(rec->BodyBuf, doc, status); !bad.empty()) {
    w.WriteHeader(status);
    rec->ResponseJSONValues("code", -1, "errcode", status, "msg", bad);
    return;
  }
  const std::vector<std::string> kept = keptAddrIds(doc);
  plgbase::ApplyResult res = plgbase::ReloadPlgFromJSON(doc);
  // A failure while applying is reported in the JSON only; this handler sets no HTTP status for
  // it. Clients have to look at "code" and "errcode".
  if (res.err) {
    // a failure never says errcode 0
    rec->ResponseJSONValues("code", -1, "errcode", res.code != 0 ? res.code : plgbase::kCodeFailure, "msg",
                            res.err.Msg());
    return;
  }
  std::string note;
  // The plug-ins are looked up again after the reload, and those that do not listen on an address
  // are passed over. The texts of several ids are joined with "; ".
  for (const auto& id : kept) {
    Any plug = plgbase::FindPluginByID(id);
    auto* l = plug.Probe<plgbase::IListenAddr>();
    if (!l) continue;
    const std::string at = l->ListenAddr();
    note += (note.empty() ? "" : "; ") +
            (at.empty() ? utils::Sprintf(msgs::kCmdAddrKeptIdle, id) : utils::Sprintf(msgs::kCmdAddrKept, id, at));
  }
  // The note about kept addresses takes precedence over the object returned by the reload, so the
  // reply is either the note, a plain code 0, or that object as JSON.
  if (!note.empty()) {
    rec->ResponseJSONValues("code", 0, "msg", note);
  } else if (res.obj.IsNone()) {
    rec->ResponseJSONValues("code", 0);
  } else if (auto sv = plgbase::SVFromAny(res.obj)) {
    prjhttp::ResponseJSON2(&w, *sv);
  }
}

// Tells the subscribers of the reload topic and then answers. The reply says that the event was
// dispatched; it carries no result from any subscriber.
void onHttpReload(const Any& sender, whttp::ResponseWriter& w, whttp::Request& r) {
  auto rec = prjhttpserv::NewPlgHttpRec(&w, &r);
  if (refusedBody(w, *rec)) return;
  utils::CheckDefaultSubscribeCenter();
  if (auto c = utils::DefaultSubscribeCenter()) {
    c->DispatchData(plgbase::kReloadTopic, sender, Any(std::string("reload")), Any());
  } else {
    whttp::Error(w, "DefaultSubscribeCenter创建失败!!!", 503);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  rec->ResponseJSONValues("code", 0);
  rec->Close();
}

// Shared by /plug/status and /plug/do, which name the plug-in by an "id" parameter and not by the
// path. The status callback supplies the reply when a status request gives no id.
void onPlugStatusById(whttp::ResponseWriter& w, whttp::Request& r, bool doAction,
                      const std::function<SuperValue(const whttp::Request&)>& status) {
  auto rec = prjhttpserv::NewPlgHttpRec(&w, &r);
  RecCloser closer{rec.get()};
  if (refusedBody(w, *rec)) return;
  // the item is a member of an object: a body of [1], "x" or 1 names none
  if (!rec->BodyBuf.empty() && !rec->Req.IsObject()) {
    whttp::Error(w, "400 bad request: the request body is not a JSON object", 400);
    return;
  }
  std::string id = rec->QryAsStringEx("id", "", false);
  // Only a status request has an answer without an id, namely that of the control plug-in itself.
  // A "do" without one goes on to the lookup like any other id.
  if (!doAction && id.empty()) {
    w.Write(status(r).AsJSONBytes(false));
    return;
  }
  Any plug = plgbase::FindPluginByID(id);
  if (plug.IsNone()) {
    whttp::Error(w, utils::Sprintf(msgs::kPlugNotFound, id), 503);
    return;
  }
  if (doAction) {
    auto* h = plug.Probe<prjhttpserv::IHttpDo>();
    if (!h) return whttp::Error(w, utils::Sprintf(msgs::kNoDo, id), 503);
    writeResult(*rec, h->OnHttpDo(*rec));
  } else {
    auto* h = plug.Probe<prjhttpserv::IHttpStatus>();
    if (!h) return whttp::Error(w, utils::Sprintf(msgs::kNoStatus, id), 503);
    writeResult(*rec, h->OnHttpStatus(*rec));
  }
}

void onPlugChanged(whttp::ResponseWriter& w, whttp::Request& r) {
  auto rec = prjhttpserv::NewPlgHttpRec(&w, &r);
  if (refusedBody(w, *rec)) return;
  // the search runs on the text as shown, secrets masked, so it cannot
  // reveal a secret one character at a time
  SuperValue all = wrapper::NewSVArray();
  plgbase::GetPlgChangedData(all, "");
  const std::string search = rec->QryAsStringEx("searchval", "", false);
  SuperValue rows = wrapper::NewSVArray();
  int sn = 0;
  all.Range([&](const std::string&, const SuperValue& row) {
    const std::string id = row.StringByName("id", "");
    // The masked text is used for both the search and the output; keep it that way when adding
    // fields to either.
    const std::string conf = prjhttpserv::MaskBody(row.StringByName("conf", ""));
    if (!search.empty() && id.find(search) == std::string::npos && conf.find(search) == std::string::npos) return true;
    SuperValue o = rows.AppendObject();
    // Numbered after the filter, so the rows shown count 1, 2, 3 without gaps.
    o.SetKeyValue("sn", ++sn);
    o.SetKeyValue("id", id);
    o.SetKeyValue("type", row.StringByName("type", ""));
    o.SetKeyValue("t", row.StringByName("t", ""));
    o.SetKeyValue("conf", conf);
    if (row.Exists("err")) o.SetKeyValue("err", row.StringByName("err", ""));
    return true;
  });
  if (rec->QryAsInt("json", 0) == 1) {
    rec->ResponseBuf(rows.AsJSONBytes(false));
  } else {
    auto title = wrapper::NewSVFromBuf(R"({"sn":"sn","id":"id","type":"type","err":"err","t":"time","conf":"conf"})");
    auto cols = wrapper::NewSVFromBuf(
        R"([{"id":"id","width":"150px"},{"id":"t","width":"180px"},{"id":"err","width":"180px"},{"id":"conf","width":"500px"}])");
    prjhttp::JSON2TableEx(&w, title.value->AsJSONBytes(false), rows.AsJSONBytes(false), *cols.value);
  }
  rec->Close();
}

void onWorkers(whttp::ResponseWriter& w, whttp::Request& r) {
  // The first parameter that applies decides: a group id, then detail=1 with its filters, and
  // otherwise the short summary.
  const auto& q = r.Query();
  auto& workers = utils::DefaultWorkers();
  std::string id = whttp::QueryFirst(q, "id").first;
  if (!id.empty()) {
    w.Write(workers.GroupStatus(Any(id)));
  } else if (whttp::QueryFirst(q, "detail").first == "1") {
    w.Write(workers.DetailsEx2(true, 0, whttp::QueryFirst(q, "searchval").first,
                               whttp::QueryFirst(q, "exclusive").first));
  } else {
    w.Write(workers.StatusString());
  }
}

}  // namespace

// ------------------------------------------------------------------ plug-in

NetHttpPlgCtrl::NetHttpPlgCtrl() : st_(std::make_shared<State>()) {}

NetHttpPlgCtrl::~NetHttpPlgCtrl() {
  // Also covers a plug-in destroyed without Close. The server task has its own reference to the
  // State, so it can finish after this object is gone.
  st_->stopServer();
  RemoveControlCredential(st_->dna);
}

std::string NetHttpPlgCtrl::Addr() const {
  std::lock_guard lk(st_->mu);
  return st_->addr;
}

std::string NetHttpPlgCtrl::BoundAddr() const {
  // The listener may be bound to something other than the configured text, so the server is asked.
  // The copied pointer keeps it alive while it is called without the lock. Empty while no server
  // exists.
  std::shared_ptr<httpserv::HttpServer> srv;
  {
    std::lock_guard lk(st_->mu);
    srv = st_->server;
  }
  return srv ? srv->BoundAddr() : std::string();
}

// Builds the reply for type=99 and for a status request without an id. The lock is taken briefly,
// once for the start time and once for the server pointer, and the server's counters are read
// outside it.
SuperValue NetHttpPlgCtrl::StatusObject(const whttp::Request& r) const {
  SuperValue o;
  const double secs = utils::StartupSeconds();
  o.SetKeyValue("runsecs", static_cast<int64_t>(secs));
  o.SetKeyValue("duration", utils::HumanTimeStr(static_cast<int64_t>(secs)));
  o.SetKeyValue("buildtime", plgbase::BuildTime());
  o.SetKeyValue("uuid", plgbase::AppUUID());
  o.SetKeyValue("debugmode", static_cast<int64_t>(utils::DebugMode.load()));
  o.SetKeyValue("addr", r.RemoteAddr);
  o.SetKeyValue("timeunixsecs", utils::Time::Now().UnixSec());
  o.SetKeyValue("meminfo", MemInfoLine());
  utils::Time st;
  {
    std::lock_guard lk(st_->mu);
    st = st_->startT;
  }
  // Empty until the server task has made its first server; after that it is the time of the latest
  // start, not of the first.
  o.SetKeyValue("starttime", st.IsZero() ? std::string() : utils::DateTimeString3(st));
  o.SetKeyValue("time", utils::DateTimeString3(utils::Time::Now()));
  std::shared_ptr<httpserv::HttpServer> srv;
  {
    std::lock_guard lk(st_->mu);
    srv = st_->server;
  }
  // the connections of the listener and those it refused or closed, by kind
  if (srv)
    o.SetKeyValue("http-conns",
                  utils::Sprintf("active:%d, busy:%d, websockets:%d, refused-503:%d, closed-waiting:%d, timed-out-408:%d, "
                                 "bodies-cut:%d, out-of-descriptors:%d, cap:%d, websocket-cap:%d, websockets-refused-503:%d",
                                 int64_t(srv->ActiveConnections()), int64_t(srv->BusyConnections()),
                                 int64_t(srv->UpgradedConnections()),
                                 srv->RefusedConnections(), srv->ClosedWaitingConnections(), srv->TimedOutRequests(),
                                 srv->EvictedBodies(), srv->OutOfDescriptorSpells(), int64_t(srv->ConnectionCap()),
                                 int64_t(srv->UpgradedCap()), srv->RefusedUpgrades()));
  o.SetKeyValue("descriptors", utils::DescriptorSharesText());
  return o;
}

void NetHttpPlgCtrl::OnCreate() {
  {
    // The DNA is stored here so that Close and the destructor remove the registry entries under
    // the same key.
    std::lock_guard lk(st_->mu);
    st_->id = GetPlugID();
    st_->dna = CheckDNA();
  }
  auto mux = httpserv::CheckDefaultHttpServeMux();
  // The hook and the routes live in the process-wide mux, so a strong reference there would keep
  // the State alive for good.
  std::weak_ptr<State> ws = st_;
  // A second control plug-in in the process adds only its server: the routes
  // and the request hook stay with the one that made them, and only that one
  // removes them again.
  const bool owns = mux->match("/plug/").second != "/plug/";
  {
    std::lock_guard lk(st_->mu);
    // Kept for Close, which removes the routes only if this plug-in set up the hook.
    st_->ownsRoutes = owns;
  }
  // the servers check every request on its headers already; the router
  // checks again for requests that reach it another way
  if (owns) mux->SetOnHttpRequestEntry([ws](whttp::ResponseWriter& w, whttp::Request& r) {
    // Counted before the check, so a request that this hook refuses still shows up in the table.
    // Once the State is gone nothing is counted, but the check still runs.
    if (auto s = ws.lock()) s->count(r);
    return GuardRequest(w, r);
  });

  (void)httpserv::StartHandleFileServ("/plug/logs/", "log/", 0, true);
  mux->RegisterHandleFunc("/plug/", onPlugService);
  mux->RegisterHandleFunc("/sys/cmd", onHttpCmd);
  // The sender of the reload event should be the plug-in as others know it; without a RealPlg this
  // object stands for itself. Only a weak reference goes into the route, and an empty sender is
  // dispatched once the object is gone.
  Any self = RealPlg();
  if (self.IsNone()) self = Any(std::static_pointer_cast<utils::Object>(shared_from_this()));
  std::weak_ptr<utils::Object> wself;
  if (auto p = self.ObjPtr()) wself = *p;
  mux->RegisterHandleFunc("/sys/reload", [wself](whttp::ResponseWriter& w, whttp::Request& r) {
    auto s = wself.lock();
    onHttpReload(s ? Any(s) : Any(), w, r);
  });
  mux->RegisterHandleFunc("/plug/warning", [](whttp::ResponseWriter& w, whttp::Request&) {
    std::string out;
    plgbase::PlgWarningList().RangeDesc([&](const std::string& line) {
      if (!line.empty()) out += line + "\n";
      return true;
    });
    prjhttp::ResponseBodyHtml(&w, out);
  });
  // the routes outlive a released plug-in: they hold its state weakly
  std::weak_ptr<NetHttpPlgCtrl> wp = std::dynamic_pointer_cast<NetHttpPlgCtrl>(shared_from_this());
  // Gives an empty value after the plug-in has been released, so the callers need no test of their
  // own.
  auto status = [wp](const whttp::Request& r) -> SuperValue {
    if (auto p = wp.lock()) return p->StatusObject(r);
    return SuperValue();
  };
  mux->RegisterHandleFunc("/plug/status", [status](whttp::ResponseWriter& w, whttp::Request& r) {
    onPlugStatusById(w, r, false, status);
  });
  // The "type" parameter picks the page: 99 is the status object and 1 the request table, while a
  // type that is not handled gives the menu of links. With json=1 the first two return data
  // instead of an HTML table.
  mux->RegisterHandleFunc("/plug/statuslist", [status, ws](whttp::ResponseWriter& w, whttp::Request& r) {
    auto rec = prjhttpserv::NewPlgHttpRec(&w, &r);
    if (refusedBody(w, *rec)) return;
    const int type = rec->QryAsInt("type", 0);
    if (type == 99) {
      SuperValue o = status(r);
      if (rec->QryAsInt("json", 0) == 1) prjhttp::ResponseAsJSONBuf(&w, o.AsJSONBytes(false));
      else prjhttp::JSON2TableRec(&w, "", o.AsJSONBytes(false));
    } else if (type == 98) {
    } else if (type == 1) {
      std::string search = rec->QryAsStringEx("searchval", "", false);
      int n = rec->QryAsInt("n", 100);
      // The matching rows are collected under reqMu, and sorting and output work on that copy, so
      // new requests are not held up by a slow page.
      std::vector<std::shared_ptr<ReqRow>> rows;
      if (auto s = ws.lock()) {
        std::lock_guard lk(s->reqMu);
        for (auto& [k, row] : s->reqlst)
          if (search.empty() || row->id.find(search) != std::string::npos) rows.push_back(row);
      }
      // Busiest paths first. The rows arrive in the order of the map, and the stable sort keeps
      // paths with equal counts in alphabetical order.
      std::stable_sort(rows.begin(), rows.end(),
                       [](const auto& a, const auto& b) { return a->mon->CurrN.load() > b->mon->CurrN.load(); });
      SuperValue arr = wrapper::NewSVArray();
      int sn = 0;
      for (auto& row : rows) {
        SuperValue o = arr.AppendObject();
        o.SetKeyValue("sn", ++sn);
        o.SetKeyValue("id", row->id);
        o.SetKeyValue("status", utils::Sprintf("%d(s) %d", row->mon->LastSpeed.load(), row->mon->CurrN.load()));
        // count() may be replacing these two fields at the same moment, and head is a string that
        // must not be read halfway through.
        std::lock_guard lk(row->mu);
        o.SetKeyValue("last", utils::DateTimeString2(row->last));
        o.SetKeyValue("head", row->head);
        if (sn >= n) break;
      }
      if (rec->QryAsInt("json", 0) == 1) prjhttp::ResponseAsJSONBuf(&w, arr.AsJSONBytes(false));
      else prjhttp::JSON2Table(&w, "", arr.AsJSONBytes(false));
    } else {
      prjhttp::ResponseBodyHtml(&w,
                                "<div><a href=\"statuslist?type=99\">status</a></div>"
                                "<div><a href=\"statuslist?type=1&n=100&searchval=\">lst</a></div>"
                                "<div><a href=\"status/workers?id=&detail=0\">workers</a></div>"
                                "<div><a href=\"changed\">changed</a></div>");
    }
    rec->Close();
  });
  mux->RegisterHandleFunc("/plug/status/workers", onWorkers);
  mux->RegisterHandleFunc("/plug/status/cron", [](whttp::ResponseWriter& w, whttp::Request&) {
    utils::CheckDefaultCron();
    w.Write("");
  });
  mux->RegisterHandleFunc("/plug/do", [status](whttp::ResponseWriter& w, whttp::Request& r) {
    onPlugStatusById(w, r, true, status);
  });
  mux->RegisterHandleFunc("/plug/changed", onPlugChanged);

  // the server task
  if (st_->startedflag.exchange(1) == 1) return;
  // The task takes a strong reference: it uses the State after the plug-in object may be gone, and
  // releases it when it returns.
  std::shared_ptr<State> s = st_;
  // Each round makes one server and serves until it closes. The loop ends only when released is
  // set; any other end leads to another round, at once or after a pause.
  utils::SpawnGuarded([s] {
    for (;;) {
      std::string addr, caption, id;
      uint64_t gen = 0;
      {
        std::unique_lock lk(s->mu);
        if (s->released) return;
        if (s->addr.empty()) {
          // Waits for ReloadConf to supply an address. A wake-up for another reason does no harm,
          // as the loop checks released and addr again from the top.
          s->cv.wait_for(lk, std::chrono::seconds(1));
          continue;
        }
        // Address and generation are copied under the same lock, so a later difference in addrGen
        // surely means that this address is out of date.
        addr = s->addr;
        caption = s->caption;
        id = s->id;
        gen = s->addrGen;
        // A new server for each attempt, stored in the State before it listens so that ReloadConf
        // and stopServer can reach it. The limits are read here, which is how values set while
        // nothing was running take effect.
        s->server = std::make_shared<httpserv::HttpServer>();
        s->server->Addr = addr;
        s->server->ReadTimeout = utils::kSecond * 120;
        s->server->WriteTimeout = utils::kSecond * 120;
        s->server->MaxConnections = s->maxConns;
        s->server->MaxUpgraded = s->maxWebsockets;
        s->server->UpgradedCost = prjhttpws::kWsServerDescriptors;
        // Called when the headers are in and before the body is read, so a refused request costs
        // no body. LimitBody comes second because it assumes a request that has passed the guard.
        s->server->OnHeaders = [](whttp::ResponseWriter& w, whttp::Request& r) {
          if (!GuardRequest(w, r)) return false;
          LimitBody(r);
          return true;
        };
        s->startT = utils::Time::Now();
        s->server->OnListening = [id, caption](const std::string& bound) {
          utils::Log().InfoTypef(id, msgs::kListening, caption, bound);
        };
      }
      std::shared_ptr<httpserv::HttpServer> srv;
      {
        std::lock_guard lk(s->mu);
        srv = s->server;
      }
      utils::Log().InfoTypef(id, msgs::kStarting, caption, addr);
      const auto t0 = std::chrono::steady_clock::now();
      // Blocks for the whole life of the listener, which is why mu is not held here.
      utils::Error err = srv->ServeHttp(mnet::ListenNetwork("tcp4", addr));
      std::unique_lock lk(s->mu);
      // Cleared only if it is still the server this round served, so that nobody goes on asking a
      // closed one.
      if (s->server == srv) s->server.reset();
      if (!err) continue;
      if (s->released) {
        lk.unlock();
        utils::Log().InfoTypef(id, msgs::kClosedStop, caption, err.Msg());
        return;
      }
      // Tells a closed listener from one that could not start. After an hour of service, or when
      // the address changed after three seconds, the next round starts at once. A port already in
      // use fails within moments and takes the path below, with a pause, so the log is not
      // flooded.
      if (std::chrono::steady_clock::now() - t0 >= std::chrono::seconds(10) || s->addrGen != gen) {
        lk.unlock();
        utils::Log().WarnTypef(id, msgs::kServeClosed, caption, addr, err.Msg());
        continue;
      }
      lk.unlock();
      utils::Log().WarnTypef(id, msgs::kStartFailed, caption, err.Msg());
      lk.lock();
      // Up to ten seconds until the next attempt, cut short by a release or a new address.
      // ReloadConf raises addrGen before it notifies, so the condition is already true when the
      // task wakes.
      s->cv.wait_for(lk, std::chrono::seconds(10), [&] { return s->released || s->addrGen != gen; });
    }
  });
}

// Applies a configuration in steps: address, credential, connection limits, allowed sites, web
// root. A key that is absent leaves its setting alone. An unusable address returns an error before
// the later steps, so none of those are changed then, though a new caption has already been
// stored.
Error NetHttpPlgCtrl::ReloadConf(SuperValue conf) {
  const std::string id = GetPlugID();
  std::string caption;
  std::shared_ptr<httpserv::HttpServer> toClose;
  {
    std::lock_guard lk(st_->mu);
    st_->id = id;
    if (!st_->dna) st_->dna = CheckDNA();
  }
  if (conf.HasNode()) {
    std::string c = conf.StringByName("caption", "");
    std::lock_guard lk(st_->mu);
    if (!c.empty()) st_->caption = c;
  }
  std::string addr = conf.HasNode() ? conf.StringByName("addr", "") : std::string();
  if (!addr.empty()) addr = utils::ReplacePlaceholder(addr, "$$", "$$");
  if (addr.empty()) {
    bool have;
    {
      std::lock_guard lk(st_->mu);
      have = !st_->addr.empty();
    }
    // The command line is asked only when neither the configuration nor an earlier load gave an
    // address, so a reload with an empty "addr" keeps the listener where it is.
    if (!have) {
      std::string flagAddr;
      plgbase::TryFlagParse([&](utils::FlagSet& fs) { fs.StringVar(&flagAddr, "cmd-addr", "cmd-addr=:8080"); });
      addr = flagAddr;
      if (!addr.empty()) {
        // The published variable reads the address at the time of the call, so it follows later
        // changes. It holds the State weakly and gives an empty text once that is gone.
        std::weak_ptr<State> ws = st_;
        utils::FactoryVars().Store(Any(std::string(plgbase::kStartupCmdAddr)),
                                   utils::MakeFactoryVarFunc([ws](const Any&, const AnyList&) {
                                     auto s = ws.lock();
                                     if (!s) return Any(std::string());
                                     std::lock_guard lk(s->mu);
                                     return Any(s->addr);
                                   }));
      }
    }
  }
  // no address to listen on (none set, none on the command line, none kept
  // from before), or one that can never be listened on, fails the item
  if (addr.empty()) {
    std::lock_guard lk(st_->mu);
    if (st_->addr.empty()) return mnet::CheckListenAddr("tcp4", addr);
  } else {
    addr = DefaultLoopbackAddr(addr);
    if (Error e = mnet::CheckListenAddr(mnet::ListenNetwork("tcp4", addr), addr)) return e;
    std::lock_guard lk(st_->mu);
    // An unchanged address leaves the running server and its connections untouched. For a change
    // the new address and generation are stored before the old server is closed, so the task finds
    // them when ServeHttp returns.
    if (addr != st_->addr) {
      st_->addr = addr;
      ++st_->addrGen;
      toClose = st_->server;
    }
  }
  // Outside the lock, since the task needs mu to go on. The notification that follows serves the
  // other case, a task that is waiting and has no server to close.
  if (toClose) toClose->Close();
  st_->cv.notify_all();

  // credentials: a key that is absent keeps its value, an empty text clears
  // it; while none is configured the environment's token applies
  ControlCredential before, after;
  {
    std::lock_guard lk(st_->mu);
    ControlCredential& c = st_->confCred;
    if (conf.HasNode()) {
      if (conf.Exists("auth-token")) c.token = conf.StringByName("auth-token", "");
      if (conf.Exists("auth-user")) c.user = conf.StringByName("auth-user", "");
      if (conf.Exists("auth-password")) c.password = conf.StringByName("auth-password", "");
    }
    after = c;
    // The environment's token goes into the published copy only. confCred stays empty, so a
    // credential configured later replaces it, and clearing that one brings the environment's
    // token back.
    if (after.Empty()) {
      if (const char* env = std::getenv(kTokenEnv); env && *env) after.token = env;
    }
    before = st_->effCred;
    st_->effCred = after;
    caption = st_->caption;
  }
  SetControlCredential(CheckDNA(), after);
  if (before.token != after.token || before.user != after.user || before.password != after.password) {
    // The log says whether a value was or is set, never the value itself. A password that changes
    // alone still causes a line, though the line shows only token and user.
    auto shown = [](const std::string& v) { return std::string(v.empty() ? msgs::kNoCredential : "****"); };
    const std::string line = utils::Sprintf(msgs::kCredentialChanged, caption, shown(before.token), shown(after.token),
                                            shown(before.user), shown(after.user));
    if (after.Empty()) utils::Log().WarnTypef(id, "%s", line);
    else utils::Log().InfoTypef(id, "%s", line);
  }

  if (conf.HasNode() && conf.Exists("max-connections")) {
    int n = static_cast<int>(conf.AsInt64("max-connections", whttp::kDefaultMaxConnections));
    // Zero and negative numbers mean the default, not "unlimited". The value is stored for the
    // next server and also given to the one that is running.
    if (n <= 0) n = whttp::kDefaultMaxConnections;
    std::shared_ptr<httpserv::HttpServer> srv;
    {
      std::lock_guard lk(st_->mu);
      st_->maxConns = n;
      srv = st_->server;
    }
    if (srv) srv->SetMaxConnections(n);
  }
  if (conf.HasNode() && conf.Exists("max-websockets")) {
    int n = static_cast<int>(conf.AsInt64("max-websockets", whttp::kDefaultMaxUpgraded));
    if (n <= 0) n = whttp::kDefaultMaxUpgraded;
    std::shared_ptr<httpserv::HttpServer> srv;
    {
      std::lock_guard lk(st_->mu);
      st_->maxWebsockets = n;
      srv = st_->server;
    }
    if (srv) srv->SetMaxUpgraded(n);
  }
  // "allow-origins" and "allow-hosts": an array or a comma-separated text;
  // absent keeps the list, empty clears it
  auto readList = [&](const char* key, std::vector<std::string>& into) {
    // Called with mu held, as it writes straight into the lists of the State. The old list is
    // cleared only once the key is known to be present; "a,b" then gives two entries and an empty
    // text is meant to give none.
    if (!conf.HasNode() || !conf.Exists(key)) return;
    into.clear();
    SuperValue v = conf.ValueByName(key);
    if (v.IsArray()) {
      v.Range([&](const std::string&, const SuperValue& e) {
        into.push_back(e.String());
        return true;
      });
    } else {
      utils::RangeStringSplit(conf.StringByName(key, ""), ",", [&](int, std::string_view o) {
        into.emplace_back(o);
        return true;
      });
    }
  };
  {
    std::vector<std::string> origins, hosts;
    std::string host;
    {
      std::lock_guard lk(st_->mu);
      readList("allow-origins", st_->origins);
      readList("allow-hosts", st_->hosts);
      // Copied so that SetControlSite, which takes the registry mutex, runs after mu has been
      // released; the two locks are not nested here.
      origins = st_->origins;
      hosts = st_->hosts;
      host = st_->addr;
    }
    host = host.substr(0, host.rfind(':'));
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    SetControlSite(CheckDNA(), host, origins, hosts);
  }

  if (conf.HasNode() && conf.Exists("webrootpath")) {
    std::string root = conf.StringByName("webrootpath", "");
    bool changed = false;
    {
      std::lock_guard lk(st_->mu);
      // Loading the same root again does not register the file route anew, so a reload for other
      // settings leaves "/" being served.
      if (!st_->webrootSet || root != st_->webroot) {
        st_->webroot = root;
        st_->webrootSet = true;
        changed = true;
      }
    }
    if (changed) {
      // The old root goes first. If the new one is empty or refused, "/" is therefore left without
      // a file server instead of still showing the earlier folder.
      httpserv::UnHandle("/");
      const std::string why = root.empty() ? std::string() : httpfs::RootRefusal(root);
      if (!why.empty()) {
        utils::Log().WarnTypef(id, msgs::kFileSvrRootRefused, "/", root, why);
      } else if (!root.empty()) {
        // An unusable folder is only warned about and the route is registered all the same,
        // whereas a refused root above is not served at all.
        if (const std::string bad = FolderUnusable(root); !bad.empty())
          utils::Log().WarnTypef(id, msgs::kFileSvrFolderUnusable, "/", root, bad);
        (void)httpserv::StartHandleFileServ("/", root, 0, false);
      }
    }
  }
  std::string cur;
  {
    std::lock_guard lk(st_->mu);
    cur = st_->addr;
    caption = st_->caption;
  }
  if (cur.empty()) {
    // These last checks only write warnings: the configuration has been applied by now and the
    // item succeeds. The second one speaks up for an address beyond loopback while no owner has a
    // credential.
    utils::Log().WarnTypef(id, msgs::kNoAddr, caption);
  } else if (!IsLoopbackHostPort(cur) && !ControlCredentialConfigured()) {
    utils::Log().WarnTypef(id, msgs::kOpenNoCredential, caption, cur);
  }
  return Error();
}

Error NetHttpPlgCtrl::Close() {
  // Read under the lock and used after it, as removing routes needs nothing else from the State.
  bool owns;
  {
    std::lock_guard lk(st_->mu);
    owns = st_->ownsRoutes;
  }
  // A second control plug-in in the process skips this, so closing it leaves the routes working
  // for the one that made them.
  if (owns) {
    for (const char* p : {"/plug/", "/sys/cmd", "/sys/reload", "/plug/status", "/plug/statuslist", "/plug/do",
                          "/plug/changed", "/plug/logs/"})
      httpserv::UnHandle(p);
  }
  st_->releaseMonitors();
  RemoveControlCredential(st_->dna);
  PlgBase::Close();
  // Sets released, which ends the server task for good: this State does not start serving again
  // after Close.
  st_->stopServer();
  return Error();
}

std::pair<Any, Error> NetHttpPlgCtrl::OnObjectNotify(const Any&, int code, const Any& arg) {
  // Code 1 closes the plug-in and code 2 reloads it with the configuration carried in arg. Other
  // codes are ignored without an error.
  if (code == 1) {
    Close();
    return {Any(), Error()};
  }
  if (code == 2) {
    SuperValue conf;
    // An argument that gives no configuration ends here, before ReloadConf has changed any
    // setting.
    if (auto e = plgbase::ConfFromNotify(arg, conf)) return {Any(), e};
    return {Any(), ReloadConf(conf)};
  }
  return {Any(), Error()};
}

std::pair<Any, Error> CreateNetHttpPlgCtrlFunc(const AnyList& args) {
  return plgbase::CreatePlugin<NetHttpPlgCtrl>(args);
}

}  // namespace plgnet
