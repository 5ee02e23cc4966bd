#include "peer_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "test_services.h"

PyPeer::PyPeer()
    : testsupport::LinePeer({"python3", "-u", std::string(TEST_SOURCE_DIR) + "/tests/tcp_peer.py"}, true) {}

std::string PyPeer::Field(const std::string& line, int i) {
  std::istringstream is(line);
  std::string w;
  for (int k = 0; k <= i; ++k)
    if (!(is >> w)) return "";
  return w;
}

int PyPeer::Listen() {
  Cmd("listen");
  auto l = Wait("port ");
  if (!l) throw std::runtime_error("peer did not listen");
  return std::stoi(Field(*l, 1));
}

int PyPeer::Connect(int port) {
  Cmd("connect " + std::to_string(port));
  for (;;) {
    auto l = Wait("conn");
    if (!l) return -1;
    if (l->rfind("connfail", 0) == 0) return -1;
    return std::stoi(Field(*l, 1));
  }
}

long PyPeer::Count(int id) {
  Cmd("count " + std::to_string(id));
  auto l = Wait("count " + std::to_string(id) + " ");
  return l ? std::stol(Field(*l, 2)) : -1;
}

int FreePort() { return testsupport::FreeLoopbackPort(); }
