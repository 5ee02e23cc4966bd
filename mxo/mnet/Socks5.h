#pragma once
// Dialing through a SOCKS5 proxy: no authentication, CONNECT to a host name
// or an address. The connection handed back carries the target's stream.
#include <string>
#include <utility>

#include "mnet/NetConn.h"

namespace mnet {

// the proxy's reply code as text ("general SOCKS server failure", ...)
std::string Socks5ReplyText(int code);

// the CONNECT request for "host:port" (an address or a name up to 255 bytes)
std::pair<Bytes, Error> Socks5ConnectRequest(const std::string& target);
// the size of the proxy's CONNECT reply at the front of b: 0 while fewer than
// 5 bytes are there, else the whole reply's size (which may exceed b); an
// error for a reply that is no SOCKS5 success
std::pair<size_t, Error> Socks5ReplySize(ByteView b);

// proxyAddr and target are "host:port"; the whole handshake must finish
// within timeout, else the connection is closed and an error comes back
std::pair<TcpConnPtr, Error> DialSocks5(const std::string& proxyAddr, const std::string& target,
                                        Duration timeout = utils::kSecond * 10);

}  // namespace mnet
