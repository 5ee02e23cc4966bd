#pragma once
// Dialing through a SOCKS5 proxy: no authentication, CONNECT to a host name
// or an address. The connection handed back carries the target's stream.
#include <string>
#include <utility>

#include "mnet/NetConn.h"

namespace mnet {

// the proxy's reply code as text ("general SOCKS server failure", ...)
std::string Socks5ReplyText(int code);

// proxyAddr and target are "host:port"; the whole handshake must finish
// within timeout, else the connection is closed and an error comes back
std::pair<TcpConnPtr, Error> DialSocks5(const std::string& proxyAddr, const std::string& target,
                                        Duration timeout = utils::kSecond * 10);

}  // namespace mnet
