#pragma once
// The threads behind a caster's sending tasks. A blocked write (a client
// that stopped reading) holds its thread, so the set grows while tasks wait
// and no thread is idle, and shrinks again after a few idle seconds; tasks
// never poll.
#include <functional>
#include <memory>

namespace gnssplugs {

class CasterSendPool {
 public:
  CasterSendPool(int minWorkers, int maxWorkers);
  ~CasterSendPool() { Stop(); }
  CasterSendPool(const CasterSendPool&) = delete;
  CasterSendPool& operator=(const CasterSendPool&) = delete;

  // False once stopped.
  bool Post(std::function<void()> task);
  // Drops the waiting tasks and waits for the running ones (not for the
  // calling thread when it is one of the workers).
  void Stop();
  int Workers() const;

 private:
  struct State;
  static void Run(const std::shared_ptr<State>& st);
  std::shared_ptr<State> st_;
};

}  // namespace gnssplugs
