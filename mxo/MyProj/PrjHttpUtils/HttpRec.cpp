/*
 * Reads parameters from an HTTP request and writes the reply through a record that holds both. The
 * decode methods fill Req from the body and report trouble in BodyErr; the Qry readers then
 * combine Req with the URL query, so decoding must come first if body values are to count. The
 * reply methods share RespFlag, which lets one claimed reply through. Free functions write replies
 * without a record and work out the client address with a process-wide proxy list guarded by a
 * mutex.
 */
#include "MyProj/PrjHttpUtils/HttpRec.h"

#include <boost/asio/ip/address.hpp>
#include <algorithm>
#include <climits>
#include <mutex>

#include "MyProj/PrjHttpUtils/TablePages.h"
#include "utils/Format.h"
#include "utils/Startup.h"
#include "utils/StrUtils.h"

namespace prjhttp {

namespace {
std::string ToLower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which bytes above 127 become where
  // char is signed.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}
}  // namespace

// ---------------------------------------------------------------- request

void HttpRec::Initial() {
  // Fills in just what is missing, so a dispatcher or a Resp set earlier survives.
  // EncodeJSONEscape, in contrast, goes back to true on each call.
  if (!BeforeRespLs) BeforeRespLs = utils::NewDispatch(utils::Any(std::string()));
  if (!Resp.HasNode()) Resp = wrapper::NewSVObject();
  EncodeJSONEscape = true;
}

void HttpRec::ensureResp() {
  if (!Resp.HasNode()) Resp = wrapper::NewSVObject();
}

utils::Error HttpRec::CheckReadBody() {
  if (BodyBuf.empty() && ReqR) BodyBuf = ReqR->ReadAll();
  return {};
}

// Parses the body whatever its content type; the flag has no effect. A body that parses replaces
// Req. One that does not leaves an empty object, with BodyErr set if it was meant as JSON. An
// empty or blank body keeps a Req that is already there.
utils::Error HttpRec::DecodeRequestBodyAsJSONCache(bool) {
  std::string data = ReqR ? ReqR->ReadAll() : std::string();
  if (data.empty() && !BodyBuf.empty()) data = BodyBuf;  // read before by CheckReadBody
  const size_t lead = data.find_first_not_of(" \t\r\n");
  if (lead != std::string::npos) {
    BodyBuf = data;
    // a key twice has no one meaning (one reader takes the first, another the last)
    auto res = wrapper::NewSVFromBufKeysOnce(data);
    if (res.ok() && res.value) {
      Req = *res.value;
      // Clears the error of an earlier attempt, as callers judge the body by BodyErr.
      BodyErr = {};
    } else {
      Req = wrapper::NewSVObject();
      // "{a" is an error under any content type, and "abc" is one under application/json, but
      // "abc" as text/plain quietly becomes {}.
      const bool meantJson = data[lead] == '{' || data[lead] == '[' ||
                             (ReqR && ToLower(ReqR->Hdr.Get("Content-Type")).find("json") != std::string::npos);
      // read as {} it would ask for something else: all rows, no condition
      if (meantJson) BodyErr = utils::Errorf("the request body does not read as JSON: %s", res.err.Msg());
    }
  } else if (!Req.HasNode()) {
    if (!data.empty()) BodyBuf = data;
    Req = wrapper::NewSVObject();
  }
  return BodyErr;
}

// Bodies of other types, such as a form post, are not parsed: Req becomes an empty object if it
// had no node, and the readers go on to the URL or the default. The return value is the stored
// BodyErr, so it can stem from an earlier decode.
utils::Error HttpRec::CheckDecodeBody() {
  std::string ct = ReqR ? ToLower(ReqR->Hdr.Get("Content-Type")) : std::string();
  if (ct.find("json") != std::string::npos || ct.find("text/plain") != std::string::npos)
    (void)DecodeRequestBodyAsJSONCache(false);
  if (!Req.HasNode()) Req = wrapper::NewSVObject();
  return BodyErr;
}

std::string HttpRec::ClientAddr() const { return ReqR ? GetHttpClientAddr(*ReqR) : std::string(); }

// Calls back once per name with its first value, as URLValue does: for ?a=1&b=2&a=3 it passes a=1
// and b=2. A callback that returns false ends the walk.
void HttpRec::RangeURLParam(const std::function<bool(const std::string&, const std::string&)>& cb) const {
  if (!ReqR) return;
  std::vector<std::string> seen;
  for (const auto& [k, v] : ReqR->Query()) {
    if (std::find(seen.begin(), seen.end(), k) != seen.end()) continue;
    seen.push_back(k);
    if (!cb(k, v)) return;
  }
}

void HttpRec::PackRequest2JSON(SuperValue target) const {
  RangeURLParam([&](const std::string& k, const std::string& v) {
    target.SetKeyString(k, v);
    return true;
  });
  if (Req.HasNode()) target.CopyFrom(Req);
}

std::pair<bool, utils::Any> HttpRec::ActionEx(int kind, const utils::AnyList& values) const {
  if (!OnActionEx) return {false, utils::Any()};
  return OnActionEx(kind, values);
}
std::pair<bool, utils::Any> HttpRec::FindEx(int kind, const utils::AnyList& values) const {
  if (!OnFindEx) return {false, utils::Any()};
  return OnFindEx(kind, values);
}

// ---------------------------------------------------------------- readers

std::string HttpRec::URLValue(std::string_view name) const {
  if (!ReqR) return {};
  return whttp::QueryFirst(ReqR->Query(), name).first;
}

// The URL goes before the body. A URL value that is no number or does not fit 32 bits gives def
// without a look at the body: ?n=3000000000 returns def even if the body has n=5. An empty value,
// as in ?n=, counts as missing.
int HttpRec::QryAsInt(std::string_view name, int def) const {
  std::string v = URLValue(name);
  if (!v.empty()) {
    int64_t n = 0;
    if (utils::ParseInt64(v, n) && n >= INT32_MIN && n <= INT32_MAX) return int(n);
    return def;
  }
  if (Req.HasNode()) return int(Req.IntByPath(name, def));
  return def;
}

// Same order as QryAsInt, without the 32-bit limit.
int64_t HttpRec::QryAsInt64(std::string_view name, int64_t def) const {
  std::string v = URLValue(name);
  if (!v.empty()) return utils::StrToInt64Def(v, def);
  if (Req.HasNode()) return Req.Int64ByPath(name, def);
  return def;
}

double HttpRec::QryAsFloat64(std::string_view name, double def) const {
  std::string v = URLValue(name);
  if (v.empty()) {
    if (!Req.HasNode()) return def;
    // The body value is fetched as text so that both sources go through the same trim and parse.
    v = Req.StringByPath(name, "");
  }
  double d = 0;
  return utils::ParseFloat64(Trim(v), d) ? d : def;
}

utils::Time HttpRec::QryAsDateTime(std::string_view name, const utils::Time& def) const {
  std::string v = URLValue(name);
  // def serves twice: as the fallback and as the source of the location the text is read in.
  if (!v.empty()) return utils::TryStrToTime(v, def.Loc(), def);
  if (Req.HasNode()) return Req.AsDateTime(name, def);
  return def;
}

// Here the body goes before the URL, the reverse of the number readers. A key that exists in the
// body wins even when empty: {"name":""} with ?name=x gives "". remove takes the key out of Req
// but not out of the URL, so a second call can still find a value there.
std::string HttpRec::QryAsStringEx(std::string_view name, std::string_view def, bool remove) {
  if (Req.HasNode() && Req.ExistsByPath(name)) {
    std::string s = Req.StringByPath(name, "");
    if (remove && Req.IsObject()) Req.RemoveKey(name);
    return s;
  }
  std::string v = URLValue(name);
  if (!v.empty()) return v;
  return std::string(def);
}

bool HttpRec::QryAsBool(std::string_view name, bool def) {
  // Built on the string reader, so the body goes first here too.
  std::string s = QryAsStringEx(name, "", false);
  if (s.empty()) return def;
  return utils::StrToBool(s, def);
}

// ---------------------------------------------------------------- replies

utils::Any HttpRec::selfAny() {
  // borrowed: valid while the listeners run
  return utils::Any(std::shared_ptr<HttpRec>(std::shared_ptr<HttpRec>(), this));
}

// Shared path of the replies that run hooks and listeners. With claim the exchange from 0 to 1
// lets one caller through, even among threads, and later ones return silently. Without it, as in
// WriteText, the flag is merely checked: text can be written several times until some reply has
// claimed the record.
void HttpRec::replySequence(Payload kind, std::string_view bytes, bool claim) {
  if (claim) {
    int32_t expect = 0;
    if (!RespFlag.compare_exchange_strong(expect, 1)) return;
  } else if (RespFlag.load() == 1) {
    return;
  }
  if (kind == Payload::Json) {
    if (!RespW) return;
    RespW->Hdr().Set("Content-Type", "application/json");
  }
  // A hook that returns false ends the reply with nothing written. A claimed flag stays at 1, so
  // no other claimed reply can follow.
  if (OnBeforeResponseFunc && !OnBeforeResponseFunc(*this)) return;
  if (BeforeRespLs) {
    utils::Any arg;
    if (kind == Payload::Json) arg = utils::Any(std::make_shared<SVObject>(Resp));
    else if (kind == Payload::Bytes) arg = utils::Any(utils::Bytes(bytes.begin(), bytes.end()));
    else arg = utils::Any(std::string(bytes));
    BeforeRespLs->DoDispatch(selfAny(), utils::AnyList{arg});
  }
  // Without a writer the listeners have still run for bytes and text; the JSON case has returned
  // further up.
  if (!RespW) return;
  // The JSON is encoded after the listeners, which also receive the record, so what they change in
  // its Resp gets into the body. For bytes and text they get a copy, and the body stays as the
  // caller gave it.
  std::string body = kind == Payload::Json ? Resp.AsJSONBytes(EncodeJSONEscape) : std::string(bytes);
  RespW->Write(body);
  if (AfterResponse) {
    // Moved out and cleared before the call, so it runs once even if it starts another reply
    // itself.
    auto f = std::move(AfterResponse);
    AfterResponse = nullptr;
    f();
  }
  if (OnResponseFunc) OnResponseFunc(RespW->Hdr(), body);
  for (const auto& l : afterResponseFunc) l(RespW->Hdr(), body);
}

void HttpRec::ResponseAsJSON() {
  // A Resp that was never set goes out as an empty object.
  ensureResp();
  replySequence(Payload::Json, {}, true);
}

// Writes directly, past replySequence: no hook, listener or AfterResponse runs. The flag is
// claimed even if there is no writer, and a value without a node is written as null.
void HttpRec::ResponseJSONValues(const SuperValue& v) {
  int32_t expect = 0;
  if (!RespFlag.compare_exchange_strong(expect, 1) || !RespW) return;
  RespW->Hdr().Set("Content-Type", "application/json");
  RespW->Write(v.HasNode() ? v.AsJSONBytes(EncodeJSONEscape) : std::string("null"));
}

// The text goes out as it is and must already be JSON.
void HttpRec::ResponseJSONValues(std::string_view text) {
  int32_t expect = 0;
  if (!RespFlag.compare_exchange_strong(expect, 1) || !RespW) return;
  RespW->Hdr().Set("Content-Type", "application/json");
  RespW->Write(text);
}

void HttpRec::ResponseJSONValues(const utils::Bytes& bytes) {
  ResponseJSONValues(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void HttpRec::ResponseCodeAndMsg(int code, std::string_view msg) {
  // Tested before the flag is touched, so a record without a writer stays unclaimed.
  if (!RespW) return;
  ResponseJSONValues("code", code, "msg", std::string(msg));
}

void HttpRec::ResponseBuf(std::string_view bytes) { replySequence(Payload::Bytes, bytes, true); }
void HttpRec::WriteText(std::string_view text) { replySequence(Payload::Text, text, false); }

// ---------------------------------------------------------------- bare writers

void ResponseBodyHtml(ResponseWriter* w, std::string_view text) {
  if (!w) return;
  w->Hdr().Set("Context-Type", "text/html; charset=utf-8");  // sic: the type comes from content detection
  w->Write(text);
}

void ResponseLinkIndex(ResponseWriter* w, const std::vector<std::pair<const char*, const char*>>& links) {
  std::string html;
  for (const auto& [href, label] : links) html += utils::Sprintf("<div><a href=\"%s\">%s</a></div>\n", href, label);
  ResponseBodyHtml(w, html);
}

void ResponseAsJSONBuf(ResponseWriter* w, std::string_view bytes) {
  if (!w) return;
  w->Hdr().Set("Content-Type", "application/json");
  w->Write(bytes);
}

void ResponseJSON2(ResponseWriter* w, const SuperValue& v) {
  if (!w) return;
  w->Hdr().Set("Content-Type", "application/json");
  // A value without a node still gives a valid JSON document.
  w->Write(v.HasNode() ? v.AsJSONBytes(true) : std::string("null"));
}

void ResponseJSONValuesW(ResponseWriter* w, const utils::AnyList& kv) {
  if (!w) return;
  utils::JSONBuilder b;
  b.AddObject(kv);
  w->Hdr().Set("Content-Type", "application/json");
  w->Write(b.View());
}

void AllowCrossAccessSet(ResponseWriter* w) {
  if (!w) return;
  w->Hdr().Set("Access-Control-Allow-Headers", "Origin, X-Requested-With, Content-Type, Accept");
  w->Hdr().Set("Access-Control-Allow-Methods", "POST, GET, OPTIONS, DELETE");
  w->Hdr().Set("Access-Control-Allow-Origin", "*");
}

// ---------------------------------------------------------------- client address

namespace {
struct ProxyNet {
  boost::asio::ip::address addr;
  int bits = -1;  // -1: the whole address
};
// Guards both lists below, which hold the same entries in the same order, once parsed and once as
// text.
std::mutex g_proxyMu;
std::vector<ProxyNet> g_proxies;
std::vector<std::string> g_proxyTexts;

bool ParseAddr(std::string text, boost::asio::ip::address& out) {
  // Takes the bracketed form too, so "[::1]" reads as ::1.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  boost::system::error_code ec;
  out = boost::asio::ip::make_address(text, ec);
  if (ec) return false;
  if (out.is_v6() && out.to_v6().is_v4_mapped())
    out = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, out.to_v6());
  return true;
}

std::string HostOf(std::string_view hostport) {
  if (!hostport.empty() && hostport.front() == '[') {
    size_t e = hostport.find(']');
    return std::string(hostport.substr(1, e == std::string_view::npos ? std::string_view::npos : e - 1));
  }
  size_t c = hostport.rfind(':');
  if (c != std::string_view::npos && hostport.find(':') == c) return std::string(hostport.substr(0, c));
  return std::string(hostport);
}

bool InNet(const ProxyNet& n, const boost::asio::ip::address& a) {
  if (n.addr.is_v4() != a.is_v4()) return false;
  if (n.bits < 0) return n.addr == a;
  auto bytesOf = [](const boost::asio::ip::address& x) {
    std::vector<unsigned char> b;
    if (x.is_v4()) {
      auto v = x.to_v4().to_bytes();
      b.assign(v.begin(), v.end());
    } else {
      auto v = x.to_v6().to_bytes();
      b.assign(v.begin(), v.end());
    }
    return b;
  };
  auto na = bytesOf(n.addr), aa = bytesOf(a);
  int bits = n.bits;
  // Compares byte by byte from the front. For /20 the first two bytes count in full, the third
  // under the mask 0xF0 as 4 bits are left, and the fourth is not looked at. With 0 bits the loop
  // does not run and any address of the same family matches.
  for (size_t i = 0; i < na.size() && bits > 0; ++i, bits -= 8) {
    unsigned char mask = bits >= 8 ? 0xFF : static_cast<unsigned char>(0xFF << (8 - bits));
    if ((na[i] & mask) != (aa[i] & mask)) return false;
  }
  return true;
}
}  // namespace

// Replaces the whole list; an empty one clears it. An entry that does not parse is dropped without
// a report and the others are kept, so TrustedProxies tells what was accepted.
void SetTrustedProxies(const std::vector<std::string>& list) {
  std::vector<ProxyNet> nets;
  std::vector<std::string> texts;
  for (const auto& raw : list) {
    std::string t = Trim(raw);
    if (t.empty()) continue;
    ProxyNet n;
    size_t slash = t.find('/');
    if (slash != std::string::npos) {
      int64_t bits = 0;
      if (!utils::ParseInt64(t.substr(slash + 1), bits) || bits < 0) continue;
      n.bits = int(bits);
    }
    if (!ParseAddr(t.substr(0, slash), n.addr)) continue;
    // Checked after parsing because the limit depends on the family, and a v4-mapped address has
    // become IPv4 by now.
    if (n.bits > (n.addr.is_v4() ? 32 : 128)) continue;
    nets.push_back(n);
    texts.push_back(t);
  }
  // The new lists are built before the lock is taken, so requests wait no longer than two moves.
  std::lock_guard lk(g_proxyMu);
  g_proxies = std::move(nets);
  g_proxyTexts = std::move(texts);
}

std::vector<std::string> TrustedProxies() {
  std::lock_guard lk(g_proxyMu);
  return g_proxyTexts;
}

bool IsTrustedProxy(std::string_view remoteAddr) {
  boost::asio::ip::address a;
  // Takes the address with or without a port; text that is no IP address matches nothing.
  if (!ParseAddr(HostOf(remoteAddr), a)) return false;
  std::lock_guard lk(g_proxyMu);
  for (const auto& n : g_proxies)
    if (InNet(n, a)) return true;
  return false;
}

std::string GetHttpClientAddr(const Request& r) {
  if (IsTrustedProxy(r.RemoteAddr)) {
    std::string xff = r.Hdr.Get("X-Forwarded-For");
    std::string first = Trim(std::string_view(xff).substr(0, xff.find(',')));
    if (!first.empty()) return first;
    std::string real = Trim(r.Hdr.Get("X-Real-Ip"));
    if (!real.empty()) return real;
  }
  return r.RemoteAddr;
}

// Appends to out without clearing it. With ":" and a newline as separators, a header X with the
// values a and b becomes "X:[a b]" on one line.
void GetRequestHeader(const whttp::Header& h, std::string_view sep, std::string_view lineEnd, std::string& out) {
  for (const auto& [name, values] : h.Grouped()) {
    out += name;
    out += sep;
    out += '[';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) out += ' ';
      out += values[i];
    }
    out += ']';
    out += lineEnd;
  }
}

void ResponseNetInfoEx(ResponseWriter* w, const INetInfo& info,
                       const std::function<void(SuperValue title, SuperValue data)>& extra) {
  SuperValue data = wrapper::NewSVObject();
  info.GetInfoCb([&](const std::string& k, const utils::Any& v) { data.SetKeyValue(k, v); });
  // Set after the callback, so it replaces a run-secs that info may have supplied.
  data.SetKeyString("run-secs", utils::HumanTimeStr(int64_t(utils::StartupSeconds())));
  SuperValue title = wrapper::NewSVObject();
  static const char* kTitles[][2] = {
      {"online", "在线数"}, {"max_online_cnt", "最大在线数"}, {"ntrip_cnt", "Ntrip在线数"}, {"dis_cnt", "断线次数"},
      {"con_cnt", "连接次数"}, {"recvinfo", "接收信息"}, {"sendinfo", "发送信息"}, {"recvio", "接收IO"},
      {"sendio", "发送IO"}, {"recv_bytes", "接收字节"}, {"send_bytes", "发送字节"},
      {"speed_recvbytes", "接收字节(每秒)"}, {"speed_sendbytes", "发送字节(每秒)"}, {"recv_io", "接收IO(次)"},
      {"send_io", "发送IO(次)"}, {"speed_recvio", "接收IO(次/s)"}, {"speed_sendio", "发送IO(次/s)"},
      {"run-secs", "持续运行时间"}};
  for (const auto& t : kTitles) title.SetKeyString(t[0], t[1]);
  // Runs after both objects are filled and before they are encoded, so it sees the complete set of
  // titles and data.
  if (extra) extra(title, data);
  JSON2TableRec(w, title.AsJSONBytes(false), data.AsJSONBytes(false));
}

}  // namespace prjhttp
