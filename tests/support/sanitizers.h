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
