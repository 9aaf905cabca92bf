// Whether this build runs under a sanitizer's runtime, whose needs loosen
// the worker's confinement (each loosening says why where it is made).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define SHADEFIX_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
#define SHADEFIX_SANITIZER_RUNTIME 1
#endif
#endif
