// Text as an HTTP URL, as a TCP stream path and as a Redis channel address:
// the splitting and the request head built from it (no name lookups, so the
// run stays off the network).
#include <cstdint>
#include <string>

#include "Codecs/Stream.h"
#include "Config/Utils/HttpClient.h"
#include "Config/Utils/TcpSyncAdapter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *url = text.c_str();  // cut at the first NUL, as a caller's text would be
    (void)felmar::HttpClient::isHttpsUrl(url);
    (void)felmar::HttpClient::getPortFromUrl(url);
    const std::string host = felmar::HttpClient::getHostAddrFromUrl(url);
    const std::string path = felmar::HttpClient::getParamFromUrl(url);
    const std::string head = felmar::HttpClient::httpHeadCreate("POST", url, url, static_cast<int>(size));
    if (head.find("Host: " + host + "\r\n") == std::string::npos) __builtin_trap();
    if (host.size() > 1023 || path.size() > 1023) __builtin_trap();
    std::string address, port;
    felmar::TcpSyncAdapter::s_splitPath(text, &address, &port);
    if (address.size() > 255 || port.size() > 255) __builtin_trap();
    // an address is one only with a host, a port and a channel
    const redispath_t redis = decoderedispath(url);
    if (redis.why.empty() && (redis.host.empty() || redis.channel.empty() || redis.port < 1 || redis.port > 65535))
        __builtin_trap();
    return 0;
}
