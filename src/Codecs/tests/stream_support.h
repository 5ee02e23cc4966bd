// Loopback peers and pump helpers for the byte-stream tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Codecs/SsDirectOut.h"
#include "Codecs/Stream.h"

namespace streamtest {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 with a free port.
class Listener {
public:
    Listener();
    ~Listener();
    int port() const { return port_; }
    // Accepts one connection within the time; -1 when none came.
    int Accept(std::chrono::milliseconds timeout = 3000ms);

private:
    int sock_ = -1;
    int port_ = 0;
};

// A free TCP port on 127.0.0.1 (bound once and released).
int FreePort();

// Connects to 127.0.0.1:port; -1 on failure.
int Connect(int port);
// Writes all bytes (blocking).
bool SendAll(int sock, const std::string& data);
// Reads what arrives within the time, until the peer closes or max bytes came.
std::string RecvFor(int sock, std::chrono::milliseconds timeout, size_t max = 1 << 20);

// Calls strread until the stream delivered want bytes or the time ran out;
// returns what came. chunk is the read size.
std::string ReadStream(stream_t* s, size_t want, std::chrono::milliseconds timeout, int chunk = 1024);

// Pumps the stream (reads of 1024 bytes) until pred() holds or the time ran
// out; what it reads goes to sink when one is given.
bool PumpUntil(stream_t* s, const std::function<bool()>& pred, std::chrono::milliseconds timeout,
               std::string* sink = nullptr);

// An input of the stream command "KIND@FORMAT=127.0.0.1:port" (kindFormat
// "TCPCLI@BNC") on a listener of its own, pumped once so that it connected;
// peer is the accepted socket, -1 when none came. Closes the peer at the end.
struct LoopbackInput {
    LoopbackInput(const std::string& kindFormat, const std::string& dataKind);
    ~LoopbackInput();
    Listener listener;
    std::unique_ptr<felmar::SsDirectOut> input;
    int peer = -1;
};

// Reads what a pty master (or any descriptor) delivers within the time.
std::string ReadFd(int fd, std::chrono::milliseconds timeout);

std::string Msg(stream_t* s);

// Starts a program (full path in argv[0]) with its standard output, and
// standard error when err is given, going to files; -1 when it did not start.
int SpawnTo(std::vector<std::string> argv, const std::string& out, const std::string& err = "");

// A stream_t that closes itself.
struct Stream {
    stream_t s;
    Stream() { strinit(&s); }
    ~Stream() { strclose(&s); }
    stream_t* operator->() { return &s; }
    stream_t* get() { return &s; }
};

}  // namespace streamtest
