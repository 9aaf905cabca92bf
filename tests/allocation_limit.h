// Allocations through operator new that fail on purpose, for the executable
// that links allocation_limit.cpp, which replaces operator new.
#pragma once

#include <cstddef>

enum class failing_threads { none, every, helpers };

// While it lives, allocations through the throwing operator new of `bytes` or
// more throw std::bad_alloc: on every thread, or only on threads other than
// the one that made the limit.
class allocation_limit {
 public:
  allocation_limit(failing_threads where, size_t bytes);
  ~allocation_limit();
  allocation_limit(const allocation_limit&) = delete;
  allocation_limit& operator=(const allocation_limit&) = delete;
};
