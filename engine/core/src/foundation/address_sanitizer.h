#pragma once

// QV_UNDER_ASAN is defined in a build under AddressSanitizer (GCC says so by
// a macro, Clang by a feature), for tests whose checks the sanitizer's own
// workings change: its shadow's address space, its allocator's locks across
// a fork, its leak check at a child's exit.

#if defined(__SANITIZE_ADDRESS__)
#define QV_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_UNDER_ASAN 1
#endif
#endif
