// Whether this build runs under a sanitizer's runtime, whose needs loosen
// the worker's confinement (each loosening says why where it is made): the
// runtimes read /proc and the libraries' files for their reports, the leak
// checker stops the threads with ptrace, and the shadow memory of the
// address, memory and thread checkers takes more address space than any cap.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SHADEFIX_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer) ||          \
    __has_feature(undefined_behavior_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define SHADEFIX_SANITIZER_RUNTIME 1
#endif
#endif
