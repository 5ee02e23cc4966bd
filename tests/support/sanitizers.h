// Whether this build runs under AddressSanitizer: gcc and clang say so in
// different ways, and its allocator aborts on sizes no test may ask of it.
#pragma once

#include <chrono>

#if defined(__SANITIZE_ADDRESS__)
#define TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_UNDER_ASAN 1
#endif
#endif
#ifndef TEST_UNDER_ASAN
#define TEST_UNDER_ASAN 0
#endif

#if defined(__SANITIZE_THREAD__)
#define TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TEST_UNDER_TSAN 1
#endif
#endif
#ifndef TEST_UNDER_TSAN
#define TEST_UNDER_TSAN 0
#endif

namespace testsupport {
// How much longer a wait for a condition may take in this build: the
// sanitizers run the code several times slower, ThreadSanitizer most.
inline constexpr int kSanitizerWaitScale = TEST_UNDER_TSAN ? 4 : TEST_UNDER_ASAN ? 2 : 1;

// How much longer a wait for something that must happen may take on a loaded
// machine: with twice as many test processes as cores beside busy programs, a
// thread runs many times later than on an idle one. A ceiling is reached only
// when the event never comes, so a large one costs nothing when tests pass.
// Waits that assert nothing happens within a window stay unscaled.
inline constexpr int kLoadWaitScale = 6;
inline constexpr int kWaitCeilingScale = kLoadWaitScale * kSanitizerWaitScale;

// The ceiling of a wait for an event, from the time it takes on an idle machine.
template <class Rep, class Period>
constexpr auto WaitCeiling(std::chrono::duration<Rep, Period> base) {
  return base * kWaitCeilingScale;
}
}  // namespace testsupport
