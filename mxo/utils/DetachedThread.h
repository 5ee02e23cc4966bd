#pragma once
// Threads that nobody joins. They are made detached: detaching a running
// std::thread races with its end, because the C library marks the thread
// detached and then reads its record, which the ending thread may already
// have freed with its stack (a busy server crashed so).
#include <memory>
#include <type_traits>
#include <utility>

namespace utils {

namespace detached {
struct Body {
  virtual ~Body() = default;
  virtual void Run() = 0;
};
template <typename F> struct FnBody final : Body {
  template <typename G> explicit FnBody(G&& g) : f(std::forward<G>(g)) {}
  void Run() override { f(); }
  F f;
};
void Start(std::unique_ptr<Body> b);
}  // namespace detached

// runs f (moved, so it may hold what cannot be copied) on a new detached
// thread; throws std::system_error when none can be made, as std::thread
// does. An exception that leaves f ends the process, as on a std::thread.
template <typename F> void StartDetached(F&& f) {
  detached::Start(std::make_unique<detached::FnBody<std::decay_t<F>>>(std::forward<F>(f)));
}

}  // namespace utils
