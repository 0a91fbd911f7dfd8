// Whether this build runs under AddressSanitizer (g++ and clang alike).
//
// Code that keeps memory for reuse, or that could let a stale reference
// pass unnoticed, behaves more strictly there so the tests catch a use
// after free; code that measures glibc's own allocator knows it is not in
// charge.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define BRIM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIM_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef BRIM_ADDRESS_SANITIZER
#define BRIM_ADDRESS_SANITIZER 0
#endif

inline constexpr bool kAddressSanitizer = BRIM_ADDRESS_SANITIZER != 0;
