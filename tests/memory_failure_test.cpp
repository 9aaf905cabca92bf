// The fast paths when memory runs out, on the caller's thread or on a helper
// thread: each stage gives its usual failure and the correction the memory
// failure, where an exception left on a helper thread would end the process.
// Every allocation through operator new of at least a given size fails
// while a limit is in place; this executable replaces operator new for that.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>

#include "cli/correction.h"
#include "formats/memory_output.h"
#include "formats/tiff_writer.h"
#include "resample/bicubic_rescale.h"
#include "test_images.h"
#include "threads/thread_split.h"

namespace {

enum class failing_threads { none, every, helpers };

std::atomic<failing_threads> failing{failing_threads::none};
std::atomic<size_t> smallest_failing_bytes{0};
std::thread::id limited_caller;

bool allocation_fails(size_t bytes) {
  const failing_threads where = failing.load();
  if (where == failing_threads::none || bytes < smallest_failing_bytes.load()) return false;
  return where == failing_threads::every || std::this_thread::get_id() != limited_caller;
}

// While it lives, allocations of `bytes` or more fail on `where`.
struct allocation_limit {
  allocation_limit(failing_threads where, size_t bytes) {
    limited_caller = std::this_thread::get_id();
    smallest_failing_bytes = bytes;
    failing = where;
  }
  ~allocation_limit() { failing = failing_threads::none; }
  allocation_limit(const allocation_limit&) = delete;
  allocation_limit& operator=(const allocation_limit&) = delete;
};

}  // namespace

void* operator new(size_t bytes) {
  if (allocation_fails(bytes)) throw std::bad_alloc();
  if (void* memory = std::malloc(bytes == 0 ? 1 : bytes)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }

namespace {

// Above every buffer the blur takes through operator new, below the
// rescale's tables and band, the division's counts and the TIFF coding's.
constexpr size_t limit_bytes = 4096;

// Large enough that the TIFF coding is split into tasks for several threads.
bitmap_ptr test_image() {
  return make_grey(701, 403, [](unsigned x, unsigned y) {
    return static_cast<uint8_t>(40 + (x * 7 + y * 3) % 150);
  });
}

TEST(SplitAcrossThreads, AnExceptionOnAnyThreadReachesTheCallerAfterEveryThreadStops) {
  for (const int64_t throwing_item : {0, 37}) {
    std::atomic<int> running{0};
    std::atomic<int64_t> done{0};
    try {
      split_across_threads(400, 1, 4, [&](int, int64_t begin, int64_t) {
        ++running;
        if (begin == throwing_item) throw std::runtime_error("item " + std::to_string(begin));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++done;
        --running;
      });
      ADD_FAILURE() << "nothing thrown for item " << throwing_item;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), "item " + std::to_string(throwing_item));
    }
    // Only the throwing call is still counted as running: every other has
    // returned, and the items after the exception were dropped.
    EXPECT_EQ(running.load(), 1);
    EXPECT_LT(done.load(), 399);
  }
}

TEST(MemoryFailure, TheCorrectionReportsItInBothModes) {
  const bitmap_ptr input = test_image();
  const struct {
    const char* what;
    correction_parameters parameters;
    failing_threads where;
  } cases[] = {
      {"direct, every thread", {4.0, 0, 1}, failing_threads::every},
      {"reduced, every thread", {4.0, 1, 3}, failing_threads::every},
      {"reduced, helper threads", {4.0, 1, 3}, failing_threads::helpers},
  };
  for (const auto& c : cases) {
    set_thread_count(4);
    correction made{};
    {
      const allocation_limit limit(c.where, limit_bytes);
      made = correct_bitmap(input.get(), c.parameters, fast_arithmetic);
    }
    EXPECT_EQ(made.failure, correction_failure::out_of_memory) << c.what;
    EXPECT_EQ(made.result, nullptr) << c.what;
    if (made.result != nullptr) FreeImage_Unload(made.result);
    // The same run with memory to spare is whole.
    const bitmap_ptr whole(correct_bitmap(input.get(), c.parameters, fast_arithmetic).result);
    EXPECT_NE(whole, nullptr) << c.what;
  }
  set_thread_count(0);
}

TEST(MemoryFailure, TheFastTiffWriterFailsAndThenWritesTheLibrarysBytes) {
  const bitmap_ptr input = test_image();
  for (const failing_threads where : {failing_threads::every, failing_threads::helpers}) {
    FreeImageIO io = memory_output_io();
    memory_output out;
    bool saved = true;
    {
      const allocation_limit limit(where, limit_bytes);
      saved = save_tiff_fast(input.get(), &io, &out, 4);
    }
    EXPECT_FALSE(saved) << (where == failing_threads::every ? "every thread" : "helper threads");
  }
  FreeImageIO io = memory_output_io();
  memory_output out;
  ASSERT_TRUE(save_tiff_fast(input.get(), &io, &out, 4));
  EXPECT_EQ(out.bytes, freeimage_tiff_bytes(input.get()));
}

}  // namespace
