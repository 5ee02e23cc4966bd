#include "MyProj/PrjHttpClt/PrjHttpClt.h"

#include "utils/Format.h"
#include "utils/StrUtils.h"
#include "whttp/HttpClient.h"

namespace prjhttpclt {
namespace {

bool statusIsError(int s) { return s == 404 || s == 503; }

std::pair<whttp::ClientReply, utils::Error> call(const std::string& method, const std::string& url,
                                                 const std::string& body, const std::string& contentType) {
  whttp::ClientRequest rq;
  rq.Method = method;
  rq.Url = url;
  rq.Body = body;
  if (!contentType.empty()) rq.Hdr.Set("Content-Type", contentType);
  whttp::ClientReply rp;
  utils::Error e = whttp::ClientDo(whttp::ClientKind::Shared, rq, rp);
  return {std::move(rp), e};
}

}  // namespace

int64_t ReplyCode(const SuperValue& v) {
  if (!v.IsObject()) return 0;
  SuperValue c = v.ValueByName("code");
  if (!c.HasNode()) return 0;
  if (c.IsString()) return utils::StrToInt64Def(c.String(), 0);
  return c.Int64();
}

std::pair<std::string, utils::Error> GetUrl(const std::string& url) {
  auto [rp, e] = call("GET", url, "", "");
  if (e) return {std::string(), e};
  if (statusIsError(rp.Status)) return {std::string(), utils::NewError(rp.StatusText)};
  return {std::move(rp.Body), utils::Error()};
}

std::pair<SuperValue, utils::Error> GetUrlAsJSONEx(const std::string& url, std::string* effectiveUrl) {
  auto [rp, e] = call("GET", url, "", "");
  if (effectiveUrl) *effectiveUrl = rp.EffectiveUrl;
  if (e) return {SuperValue::None(), e};
  if (statusIsError(rp.Status)) return {SuperValue::None(), utils::NewError(rp.StatusText)};
  const std::string cleaned = utils::DelNonChineseCharEx(rp.Body, ' ');
  auto parsed = wrapper::NewSVFromBuf(cleaned);
  if (!parsed.ok()) return {SuperValue::None(), parsed.err};
  SuperValue v = *parsed.value;
  if (ReplyCode(v) == -1) return {v, utils::NewError(v.StringByName("msg", ""))};
  return {v, utils::Error()};
}

std::pair<SuperValue, utils::Error> GetUrlAsJSON(const std::string& url) { return GetUrlAsJSONEx(url, nullptr); }

std::pair<std::string, utils::Error> PostRawBuf(const std::string& url, const std::string& body,
                                                const std::string& contentType) {
  auto [rp, e] = call("POST", url, body, contentType);
  if (e) return {std::string(), e};
  if (rp.Status != 200) return {std::string(), utils::NewError(rp.StatusText)};
  return {std::move(rp.Body), utils::Error()};
}

std::pair<SuperValue, utils::Error> PostJsonEx(const std::string& url, const std::string& json) {
  auto [rp, e] = call("POST", url, json, "application/json");
  if (e) return {SuperValue::None(), e};
  if (statusIsError(rp.Status)) return {SuperValue::None(), utils::NewError(rp.StatusText)};
  if (rp.Body.empty()) return {SuperValue::None(), utils::NewError("响应数据为空")};
  auto parsed = wrapper::NewSVFromBuf(rp.Body);
  if (!parsed.ok()) return {SuperValue::None(), utils::Errorf("解析响应数据:%s, 出现异常:%s", rp.Body, parsed.err.Msg())};
  SuperValue v = *parsed.value;
  if (ReplyCode(v) != -1) return {v, utils::Error()};
  std::string msg = v.StringByName("msg", "");
  if (msg.empty()) msg = utils::Sprintf("提取不到错误信息:%s", v.AsJSONBytesEx(false, false));
  return {v, utils::NewError(msg)};
}

std::pair<SuperValue, utils::Error> PostJsonEx2(const std::string& url, const std::string& json) {
  auto [rp, e] = call("POST", url, json, "application/json");
  if (e) return {SuperValue::None(), e};
  if (statusIsError(rp.Status)) return {SuperValue::None(), utils::NewError(rp.StatusText)};
  auto parsed = wrapper::NewSVFromBuf(rp.Body);
  if (!parsed.ok()) return {SuperValue::None(), parsed.err};
  return {*parsed.value, utils::Error()};
}

utils::Error DoHttpForward(const std::string& url, whttp::ResponseWriter& w, whttp::Request& r) {
  whttp::ClientRequest rq;
  rq.Method = r.Method;
  rq.Url = url;
  rq.Body = r.ReadAll();
  for (const auto& [name, values] : r.Hdr.Grouped())
    if (!values.empty()) rq.Hdr.Set(name, values.front());
  whttp::ClientReply rp;
  if (auto e = whttp::ClientDo(whttp::ClientKind::Shared, rq, rp)) return e;
  for (const auto& [name, values] : rp.Hdr.Grouped()) {
    // the local reply frames its own body
    if (name == "Content-Length" || name == "Transfer-Encoding" || name == "Connection") continue;
    if (!values.empty()) w.Hdr().Set(name, values.front());
  }
  // the peer's status goes on, so that a failure does not pass as success
  w.WriteHeader(rp.Status > 0 ? rp.Status : 200);
  w.Write(rp.Body);
  return utils::Error();
}

}  // namespace prjhttpclt
