// Whether this build runs under AddressSanitizer: gcc and clang say so in
// different ways, and its allocator aborts on sizes no test may ask of it.
#pragma once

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
}  // namespace testsupport
