// The thread split at its edges: which exception the caller gets when
// several are thrown, splits narrower than the threads asked for, and the
// thread count an environment names. Each case that looks at the pool runs
// in a child of fork(), which starts with a pool of its own, so that what
// another test left in the pool cannot hide or fake what this one sees.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/run_program.h"
#include "threads/thread_split.h"

namespace {

// Runs `body` in a child of fork() and gives what it returned; a child
// that does not return within two minutes is ended by the alarm.
std::string in_child(const std::function<std::string()>& body) {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    alarm(120);
    const std::string answer = body();
    const ssize_t written = write(ends[1], answer.data(), answer.size());
    _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  close(ends[1]);
  const std::string answer = read_all(ends[0]);
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + answer;
  return answer;
}

int threads_in_process() {
  int count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// Set once, waited for by any number of threads.
class signal_once {
 public:
  void set() {
    const std::lock_guard<std::mutex> held(lock_);
    set_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait(held, [&] { return set_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool set_ = false;
};

// The second exception is thrown only once the first has been caught and the
// thread that threw it has gone on to other work: the pool's one thread
// joins the inner split only after leaving the outer one. The order is thus
// fixed whatever the machine's speed, and the first must be the one the
// caller gets.
TEST(SplitAcrossThreads, TheFirstOfTwoExceptionsIsTheOneRethrown) {
  const std::string caught = in_child([] {
    signal_once caller_started, helper_moved_on;
    try {
      split_across_threads(2, 1, 2, [&](int thread, int64_t, int64_t) {
        if (thread == 1) {
          caller_started.wait();
          throw std::runtime_error("first");
        }
        caller_started.set();
        split_across_threads(2, 1, 2, [&](int inner, int64_t, int64_t) {
          if (inner == 1) {
            helper_moved_on.set();
          } else {
            helper_moved_on.wait();
          }
        });
        throw std::runtime_error("second");
      });
    } catch (const std::runtime_error& error) {
      return std::string(error.what());
    }
    return std::string("nothing thrown");
  });
  EXPECT_EQ(caught, "first");
}

// A split of fewer chunks than threads asked for runs on one thread a chunk
// at most: every item once, numbers only below the chunk count, and no more
// threads started than it can use.
TEST(SplitAcrossThreads, ASmallSplitStartsNoMoreThreadsThanItHasChunks) {
  const struct {
    int64_t items;
    int64_t chunk;
    int threads;
  } cases[] = {{1, 1, 64}, {3, 1, 64}, {7, 3, 64}, {2, 1, 1000}, {5, 5, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.items) + " items in chunks of " + std::to_string(c.chunk) +
                 " on " + std::to_string(c.threads) + " threads");
    const int64_t chunks = (c.items + c.chunk - 1) / c.chunk;
    const std::string seen = in_child([&] {
      std::vector<int> taken(static_cast<size_t>(c.items), 0);
      std::mutex lock;
      std::string wrong;
      split_across_threads(c.items, c.chunk, c.threads, [&](int thread, int64_t begin, int64_t end) {
        const std::lock_guard<std::mutex> held(lock);
        if (thread < 0 || thread >= chunks) wrong += " thread " + std::to_string(thread);
        for (int64_t i = begin; i < end; ++i) ++taken[static_cast<size_t>(i)];
      });
      for (int64_t i = 0; i < c.items; ++i)
        if (taken[static_cast<size_t>(i)] != 1) wrong += " item " + std::to_string(i);
      // The caller's thread and the pool's.
      const int threads = threads_in_process();
      if (threads > chunks) wrong += " threads " + std::to_string(threads);
      return wrong;
    });
    EXPECT_EQ(seen, "");
  }
}

// The environment's count is taken up to the largest there may be; past it,
// or not a positive number, the CPUs this process may run on. The count is
// read once a process, so each value is read in a process of its own (a
// death test's, started afresh).
TEST(ThreadCount, OmpNumThreadsIsTakenOnlyUpToTheLargestCount) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int cpus = CPU_COUNT(&set);
  const struct {
    const char* text;
    int count;
  } cases[] = {
      {"3", 3},
      {"4096", largest_thread_count},
      {"4097", cpus},
      {"100000", cpus},
      {"99999999999999999999", cpus},
      {"0", cpus},
      {"-2", cpus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("OMP_NUM_THREADS=") + c.text);
    EXPECT_EXIT(
        {
          setenv("OMP_NUM_THREADS", c.text, 1);
          std::fprintf(stderr, "%d", thread_count());
          std::fflush(stderr);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), std::string("^").append(std::to_string(c.count)).append("$"));
  }
}

}  // namespace
