#include "allocation_limit.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

std::atomic<failing_threads> failing{failing_threads::none};
std::atomic<size_t> smallest_failing_bytes{0};
std::thread::id limited_caller;

// The allocations counted while a failing_allocation lives; 0 for none.
std::atomic<uint64_t> failing_index{0};
std::atomic<uint64_t> allocations_counted{0};

bool allocation_fails(size_t bytes) {
  if (failing_index.load() != 0 && ++allocations_counted == failing_index.load()) return true;
  const failing_threads where = failing.load();
  if (where == failing_threads::none || bytes < smallest_failing_bytes.load()) return false;
  return where == failing_threads::every || std::this_thread::get_id() != limited_caller;
}

}  // namespace

allocation_limit::allocation_limit(failing_threads where, size_t bytes) {
  limited_caller = std::this_thread::get_id();
  smallest_failing_bytes = bytes;
  failing = where;
}

allocation_limit::~allocation_limit() { failing = failing_threads::none; }

failing_allocation::failing_allocation(uint64_t k) {
  allocations_counted = 0;
  failing_index = k;
}

failing_allocation::~failing_allocation() { failing_index = 0; }

bool failing_allocation::failed() const { return allocations_counted.load() >= failing_index.load(); }

// Every form that a delete of the executable may meet is replaced, so that
// each allocation is freed by its own kind (the sanitizers check that). The
// limit is on the throwing forms, which our code uses; FreeImage asks for
// memory with the nothrow forms and copes when it gets none.
void* operator new(size_t bytes) {
  if (allocation_fails(bytes)) throw std::bad_alloc();
  if (void* memory = std::malloc(bytes == 0 ? 1 : bytes)) return memory;
  throw std::bad_alloc();
}
void* operator new[](size_t bytes) { return operator new(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
  return std::malloc(bytes == 0 ? 1 : bytes);
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
  return std::malloc(bytes == 0 ? 1 : bytes);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
