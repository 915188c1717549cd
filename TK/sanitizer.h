#pragma once

// Whether this build carries the address sanitizer. GCC says so with __SANITIZE_ADDRESS__; clang
// before version 15 only through __has_feature.
namespace TK {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

} // namespace TK
