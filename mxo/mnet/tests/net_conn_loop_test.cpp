// Connections on the event loop over real sockets on 127.0.0.1: waits for
// data and room, reads and writes that never block, a close that wakes a
// pending wait, and the queue sender that writes many clients from a few
// threads without being held by clients that stop reading.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "line_peer.h"
#include "mnet/NetConn.h"
#include "mnet/QueueSender.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;

struct Pair {
  mnet::TcpConnPtr srv, cli;
};

// an accepted connection (srv) and the dialling side (cli)
Pair MakePair() {
  auto [l, le] = mnet::ListenTcp("tcp4", "127.0.0.1:0");
  EXPECT_FALSE(le) << le.Msg();
  if (le) return {};
  auto [cli, de] = mnet::DialTcp("tcp4", l->Addr());
  EXPECT_FALSE(de) << de.Msg();
  auto [srv, ae] = l->Accept();
  EXPECT_FALSE(ae) << ae.Msg();
  l->Close();
  return {srv, cli};
}

void SmallBuffers(const mnet::TcpConnPtr& c, int snd, int rcv) {
  int fd = c->NativeHandle();
  if (snd) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd);
  if (rcv) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
}

std::string ReadN(const mnet::TcpConnPtr& c, size_t n) {
  std::string out;
  uint8_t buf[65536];
  while (out.size() < n) {
    auto [k, e] = c->Read(buf, std::min(sizeof buf, n - out.size()));
    if (e) break;
    out.append(reinterpret_cast<char*>(buf), k);
  }
  return out;
}

std::string Pattern(size_t n, int salt = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 977 + size_t(salt)) & 0xFF);
  return s;
}

TEST(TcpConnLoop, WaitsForDataAndEnds) {
  auto p = MakePair();
  ASSERT_TRUE(p.srv && p.cli);
  // a wait needs the loop
  EXPECT_TRUE(p.cli->WaitReadable([](const mnet::Error&) {}));
  ASSERT_FALSE(p.srv->AttachLoop());
  ASSERT_FALSE(p.srv->AttachLoop()) << "a second attach changes nothing";

  uint8_t buf[64];
  auto [n0, e0] = p.srv->TryRead(buf, sizeof buf);
  EXPECT_EQ(n0, 0u);
  EXPECT_FALSE(e0) << "nothing there is not an error";

  std::promise<std::string> woke;
  ASSERT_FALSE(p.srv->WaitReadable([&](const mnet::Error& e) { woke.set_value(e ? e.Msg() : "ok"); }));
  ASSERT_FALSE(p.cli->Write(mnet::AsView("abc")).second);
  auto f = woke.get_future();
  ASSERT_EQ(f.wait_for(testsupport::WaitCeiling(5s)), std::future_status::ready);
  EXPECT_EQ(f.get(), "ok");
  auto [n1, e1] = p.srv->TryRead(buf, sizeof buf);
  EXPECT_FALSE(e1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n1), "abc");
  // the blocking calls still work on an attached socket
  ASSERT_FALSE(p.srv->Write(mnet::AsView("xyz")).second);
  EXPECT_EQ(ReadN(p.cli, 3), "xyz");

  // the peer's close wakes the wait; the read then tells the end
  std::promise<bool> ended;
  ASSERT_FALSE(p.srv->WaitReadable([&](const mnet::Error& e) { ended.set_value(!e); }));
  p.cli->Close();
  auto g = ended.get_future();
  ASSERT_EQ(g.wait_for(testsupport::WaitCeiling(5s)), std::future_status::ready);
  EXPECT_TRUE(g.get());
  auto [n2, e2] = p.srv->TryRead(buf, sizeof buf);
  EXPECT_EQ(n2, 0u);
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2.Msg(), mnet::kEOFText);
  p.srv->Close();
}

TEST(TcpConnLoop, CloseWakesAPendingWaitAndReleasesTheSocket) {
  auto p = MakePair();
  ASSERT_TRUE(p.srv && p.cli);
  ASSERT_FALSE(p.srv->AttachLoop());
  std::promise<std::string> woke;
  ASSERT_FALSE(p.srv->WaitReadable([&](const mnet::Error& e) { woke.set_value(e ? e.Msg() : "ok"); }));
  p.srv->Close();
  auto f = woke.get_future();
  ASSERT_EQ(f.wait_for(testsupport::WaitCeiling(5s)), std::future_status::ready);
  EXPECT_EQ(f.get(), mnet::kClosedConnText);
  uint8_t b[8];
  auto [n, e] = p.cli->Read(b, sizeof b);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(e) << "the peer saw no end";
  // nothing starts on a closed connection
  EXPECT_TRUE(p.srv->WaitWritable([](const mnet::Error&) {}));
  EXPECT_TRUE(p.srv->TryWrite(mnet::AsView("x")).second);
  EXPECT_TRUE(p.srv->AttachLoop());
}

TEST(TcpConnLoop, WritesWhatFitsAndGoesOnWhenThereIsRoom) {
  auto p = MakePair();
  ASSERT_TRUE(p.srv && p.cli);
  SmallBuffers(p.srv, 8192, 0);
  ASSERT_FALSE(p.srv->AttachLoop());
  const std::string data = Pattern(1 << 20);
  // nobody reads yet: the socket fills and a write takes nothing
  size_t off = 0;
  for (;;) {
    auto [n, e] = p.srv->TryWrite(mnet::AsView(std::string_view(data).substr(off)));
    ASSERT_FALSE(e) << e.Msg();
    if (n == 0) break;
    off += n;
  }
  ASSERT_GT(off, 0u);
  ASSERT_LT(off, data.size());
  auto got = std::async(std::launch::async, [&] { return ReadN(p.cli, data.size()); });
  while (off < data.size()) {
    std::promise<bool> room;
    ASSERT_FALSE(p.srv->WaitWritable([&](const mnet::Error& e) { room.set_value(!e); }));
    auto f = room.get_future();
    ASSERT_EQ(f.wait_for(testsupport::WaitCeiling(10s)), std::future_status::ready);
    ASSERT_TRUE(f.get());
    for (;;) {
      auto [n, e] = p.srv->TryWrite(mnet::AsView(std::string_view(data).substr(off)));
      ASSERT_FALSE(e) << e.Msg();
      if (n == 0) break;
      off += n;
    }
  }
  EXPECT_TRUE(got.get() == data) << "bytes lost or out of order across partial writes";
}

// A client of the sender on a real socket.
struct Client : mnet::QueuedClient {
  mnet::TcpConnPtr c;
  std::atomic<int64_t> written{0};
  std::atomic<int> errors{0};
  mnet::TcpConnPtr SendConn() const override { return c; }
  void OnSendError(const mnet::Error&) override {
    ++errors;
    c->Close();
  }
  void OnBlockWritten(std::span<const uint8_t> b) override { written += int64_t(b.size()); }
};

// The sender with the owner's part: a pass that kicks every client again
// (what a refusal by the bound leaves behind waits for it).
struct SenderFixture {
  std::shared_ptr<int> owner = std::make_shared<int>(0);
  std::atomic<int32_t> running{0};
  std::atomic<int64_t> bound{0};
  std::shared_ptr<utils::MemBlockPool> pool = utils::NewMemBlockPool(1024);
  mnet::QueueSender sender;
  std::vector<Pair> pairs;
  std::mutex mu;
  std::vector<std::shared_ptr<Client>> clients;
  std::atomic<bool> stop{false};
  std::thread pass;

  SenderFixture() {
    sender.Start(owner, &running, &bound);
    pass = std::thread([this] {
      while (!stop.load()) {
        std::this_thread::sleep_for(20ms);
        std::lock_guard lk(mu);
        for (auto& c : clients)
          if (c->sendQueue->Size() > 0) sender.Kick(c);
      }
    });
  }
  ~SenderFixture() {
    stop.store(true);
    pass.join();
    sender.Stop();
  }
  std::shared_ptr<Client> NewClient(bool stalled) {
    pairs.push_back(MakePair());
    auto& p = pairs.back();
    if (stalled) SmallBuffers(p.srv, 4096, 0);
    EXPECT_FALSE(p.srv->AttachLoop());
    auto c = std::make_shared<Client>();
    c->c = p.srv;
    c->sendQueue = utils::NewMemBlockSyncListEx(pool, 10 << 20);
    std::lock_guard lk(mu);
    clients.push_back(c);
    return c;
  }
};

TEST(QueueSender, ClientsThatStopReadingHoldNoTask) {
  SenderFixture fx;
  // a bound of 3 lets two tasks run at once: stalled writers holding them
  // would starve everyone else
  fx.bound.store(3);
  std::vector<std::shared_ptr<Client>> stalled;
  for (int i = 0; i < 5; ++i) {
    stalled.push_back(fx.NewClient(true));
    ASSERT_FALSE(stalled.back()->sendQueue->Write(Pattern(400000, i)).second);
    fx.sender.Kick(stalled.back());
  }
  ASSERT_TRUE(Eventually([&] {
    for (auto& s : stalled)
      if (s->sendingflag.load() == 0 || s->sendQueue->Size() == 400000) return false;
    return fx.running.load() == 0;
  })) << "the stalled clients did not get to a full socket, or kept their tasks";
  for (auto& s : stalled) {
    EXPECT_EQ(s->sendingflag.load(), 1) << "a waiting client keeps its flag";
    EXPECT_GT(s->sendQueue->Size(), 0) << "the socket took everything: not stalled";
  }
  auto reader = fx.NewClient(false);
  const std::string data = Pattern(20000, 9);
  ASSERT_FALSE(reader->sendQueue->Write(data).second);
  fx.sender.Kick(reader);
  EXPECT_TRUE(ReadN(fx.pairs.back().cli, data.size()) == data);
  EXPECT_TRUE(Eventually([&] { return reader->sendingflag.load() == 0 && fx.running.load() == 0; }));

  // a stalled client read at last gets its whole queue, in order
  auto& first = fx.pairs[0];
  EXPECT_TRUE(ReadN(first.cli, 400000) == Pattern(400000, 0));
  EXPECT_TRUE(Eventually([&] { return stalled[0]->sendingflag.load() == 0; }));
  EXPECT_EQ(stalled[0]->written.load(), 400000);
  fx.sender.Stop();
}

TEST(QueueSender, BytesQueuedWhileSendingArriveWholeAndInOrder) {
  SenderFixture fx;
  auto c = fx.NewClient(true);
  const std::string data = Pattern(600000, 3);
  auto got = std::async(std::launch::async, [&] {
    // a slow reader, so that the writes keep finding the socket full
    std::string out;
    uint8_t buf[3000];
    while (out.size() < data.size()) {
      auto [k, e] = fx.pairs[0].cli->Read(buf, sizeof buf);
      if (e) break;
      out.append(reinterpret_cast<char*>(buf), k);
      if (out.size() % 7 == 0) std::this_thread::sleep_for(1ms);
    }
    return out;
  });
  for (size_t off = 0; off < data.size(); off += 777) {
    auto piece = std::string_view(data).substr(off, 777);
    while (c->sendQueue->Write(piece).second) std::this_thread::sleep_for(1ms);
    fx.sender.Kick(c);
  }
  EXPECT_TRUE(got.get() == data);
  EXPECT_TRUE(Eventually([&] { return c->written.load() == int64_t(data.size()); }));
  EXPECT_EQ(c->errors.load(), 0);
  fx.sender.Stop();
}

TEST(QueueSender, BoundStopAndWriteErrors) {
  SenderFixture fx;
  auto c = fx.NewClient(false);
  ASSERT_FALSE(c->sendQueue->Write(std::string_view("hello")).second);
  // a bound of 1 lets no task start: the bytes stay queued
  fx.bound.store(1);
  fx.sender.Kick(c);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(c->sendQueue->Size(), 5);
  EXPECT_EQ(c->sendingflag.load(), 0);
  EXPECT_EQ(fx.running.load(), 0);
  fx.bound.store(0);
  fx.sender.Kick(c);
  EXPECT_EQ(ReadN(fx.pairs[0].cli, 5), "hello");

  // a peer that is gone: the write fails and the client hears of it
  auto gone = fx.NewClient(false);
  fx.pairs.back().cli->Close();
  std::this_thread::sleep_for(50ms);
  for (int i = 0; i < 50 && gone->errors.load() == 0; ++i) {
    ASSERT_FALSE(gone->sendQueue->Write(Pattern(50000, i)).second);
    fx.sender.Kick(gone);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(Eventually([&] { return gone->errors.load() >= 1 && gone->sendingflag.load() == 0; }));

  // after a stop nothing is written, whoever kicks
  fx.sender.Stop();
  ASSERT_FALSE(c->sendQueue->Write(std::string_view("late")).second);
  fx.sender.Kick(c);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(c->sendQueue->Size(), 4);
}

}  // namespace
