// The fast paths when memory runs out, on the caller's thread or on a helper
// thread: each stage gives its usual failure and the correction the memory
// failure, where an exception left on a helper thread would end the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "allocation_limit.h"
#include "cli/output/save_result.h"
#include "correction/correction.h"
#include "formats/tiff/tiff_writer.h"
#include "test_images.h"
#include "testing/memory_output.h"
#include "threads/thread_split.h"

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

// The pool's threads serve several callers at once, each split getting every
// item once under numbers of its own, and a failing split leaves the others
// whole; a child of fork() splits with threads of its own.
TEST(SplitAcrossThreads, SeveralCallersAtOnceAndAfterAFork) {
  constexpr int callers = 6;
  constexpr int64_t items = 3000;
  std::vector<std::vector<std::atomic<int>>> seen(callers);
  for (auto& counts : seen) counts = std::vector<std::atomic<int>>(items);
  std::atomic<int> thrown{0};
  std::atomic<bool> bad_number{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < callers; ++c) {
    threads.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round) {
        try {
          split_across_threads(items, 7, 1 + c % 4, [&](int thread, int64_t begin, int64_t end) {
            if (thread < 0 || thread >= 1 + c % 4) bad_number = true;
            if (c == 0 && round % 2 == 1 && begin == 700) throw std::runtime_error("stop");
            for (int64_t i = begin; i < end; ++i) ++seen[c][static_cast<size_t>(i)];
          });
        } catch (const std::runtime_error&) {
          ++thrown;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(bad_number.load());
  EXPECT_EQ(thrown.load(), 10);
  for (int c = 1; c < callers; ++c)
    for (int64_t i = 0; i < items; ++i) ASSERT_EQ(seen[c][static_cast<size_t>(i)].load(), 20) << c;

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<int64_t> sum{0};
    split_across_threads(1000, 1, 4, [&](int, int64_t begin, int64_t) { sum += begin; });
    _exit(sum.load() == 999 * 1000 / 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
    // Failing on helper threads only needs a helper to take a chunk, which
    // a loaded machine may leave to the caller: a few tries find one. A
    // try without a failure must then be whole.
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (made.result != nullptr) FreeImage_Unload(made.result);
      {
        const allocation_limit limit(c.where, limit_bytes);
        made = correct_bitmap(input.get(), c.parameters, fast_arithmetic);
      }
      if (made.failure != correction_failure::none) break;
      EXPECT_EQ(c.where, failing_threads::helpers) << c.what;
      EXPECT_NE(made.result, nullptr) << c.what;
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

// The result's write buffer, a mebibyte taken before any encoder runs, is
// the only allocation that large: without it the save fails as memory
// failures do, having written nothing, on either writer.
TEST(MemoryFailure, AWriteBufferThatCannotBeHadFailsTheSaveAsOutOfMemory) {
  const bitmap_ptr input = test_image();
  for (const FREE_IMAGE_FORMAT format : {FIF_TIFF, FIF_PNG}) {
    SCOPED_TRACE(FreeImage_GetFormatFromFIF(format));
    const int descriptor = memfd_create("result", MFD_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    save_outcome outcome{true, 0};
    {
      const allocation_limit limit(failing_threads::every, size_t{1} << 20);
      outcome = write_result(input.get(), format, descriptor, fast_arithmetic);
    }
    EXPECT_FALSE(outcome.saved);
    EXPECT_EQ(outcome.error, ENOMEM);
    EXPECT_EQ(lseek(descriptor, 0, SEEK_END), 0);
    EXPECT_TRUE(write_result(input.get(), format, descriptor, fast_arithmetic).saved);
    close(descriptor);
  }
}

TEST(MemoryFailure, TheFastTiffWriterFailsAndThenWritesTheLibrarysBytes) {
  const bitmap_ptr input = test_image();
  for (const failing_threads where : {failing_threads::every, failing_threads::helpers}) {
    tiff_save saved = tiff_save::written;
    // As above: a loaded machine may leave every strip to the caller.
    for (int attempt = 0; attempt < 20 && saved == tiff_save::written; ++attempt) {
      FreeImageIO io = memory_output_io();
      memory_output out;
      const allocation_limit limit(where, limit_bytes);
      saved = save_tiff_fast(input.get(), &io, &out, 4);
    }
    EXPECT_EQ(saved, tiff_save::out_of_memory)
        << (where == failing_threads::every ? "every thread" : "helper threads");
  }
  FreeImageIO io = memory_output_io();
  memory_output out;
  ASSERT_EQ(save_tiff_fast(input.get(), &io, &out, 4), tiff_save::written);
  EXPECT_EQ(out.bytes, freeimage_tiff_bytes(input.get()));
}

}  // namespace
