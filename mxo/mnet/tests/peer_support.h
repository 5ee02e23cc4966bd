#pragma once
// Runs tcp_peer.py as a separate process and talks to it line by line.
#include <sys/types.h>

#include "line_peer.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class PyPeer : public testsupport::LinePeer {
 public:
  PyPeer();

  // "listen" and the port it reports.
  int Listen();
  // "connect" and the socket id; -1 when it failed.
  int Connect(int port);
  // Bytes the peer received on a socket.
  long Count(int id);
  // The word at position i of a line ("data 3 5 ..." -> i=2 gives "5").
  static std::string Field(const std::string& line, int i);
};

// A loopback port nobody listens on (bound and released at once).
int FreePort();

using testsupport::Eventually;
