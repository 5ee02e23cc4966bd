// Websocket texts from outside: received topic frames, dialled URLs and
// handshake origins. Every input is decoded or refused, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "MyProj/PrjHttpWs/WsClient.h"
#include "MyProj/PrjHttpWs/WsHttp.h"
#include "MyProj/PrjHttpWs/WsLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto f = prjhttpws::DecodeTopicFrame(text);
  if (f.kind == prjhttpws::TopicFrame::kTopic && f.topic.empty()) __builtin_trap();
  prjhttpws::WsUrl u;
  if (prjhttpws::ParseWsUrl(text, u) && (u.host.empty() || u.port.empty() || u.target.empty() || u.target[0] != '/'))
    __builtin_trap();
  (void)prjhttpws::ValidOrigin(text);
  std::string origin = prjhttpws::WsOriginFromUrl(text);
  if (origin.rfind("http", 0) != 0) __builtin_trap();
  return 0;
}
