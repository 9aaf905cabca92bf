// Allocations through operator new that fail on purpose, for the executable
// that links allocation_limit.cpp, which replaces operator new.
#pragma once

#include <cstddef>
#include <cstdint>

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

// While it lives, the `k`-th allocation (from 1) through the throwing
// operator new, on any thread, throws std::bad_alloc, and only that one.
// Running a step with k = 1, 2, ... until failed() is false fails each of
// its allocations in turn.
class failing_allocation {
 public:
  explicit failing_allocation(uint64_t k);
  ~failing_allocation();
  failing_allocation(const failing_allocation&) = delete;
  failing_allocation& operator=(const failing_allocation&) = delete;
  // Whether the k-th allocation was reached (and failed).
  bool failed() const;
};
