#include "threads/thread_split.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::atomic<int> chosen_thread_count{0};
thread_local int scoped_thread_count = 0;

int environment_thread_count() {
  const char* text = std::getenv("OMP_NUM_THREADS");
  if (text == nullptr) return 0;
  char* end = nullptr;
  const long count = std::strtol(text, &end, 10);
  return end != text && count > 0 && count <= largest_thread_count ? static_cast<int>(count) : 0;
}

int usable_cpu_count() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

}  // namespace

int thread_count() {
  if (scoped_thread_count > 0) return scoped_thread_count;
  const int chosen = chosen_thread_count.load(std::memory_order_relaxed);
  if (chosen > 0) return chosen;
  static const int from_environment = environment_thread_count();
  if (from_environment > 0) return from_environment;
  static const int cpus = usable_cpu_count();
  return cpus;
}

void set_thread_count(int count) {
  chosen_thread_count.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

thread_count_scope::thread_count_scope(int count) : previous_(scoped_thread_count) {
  scoped_thread_count = count > 0 ? count : 0;
}

thread_count_scope::~thread_count_scope() { scoped_thread_count = previous_; }

namespace {

// One call of split_across_threads: its chunks, taken by the caller and by
// the pool's threads that join it, each under a number of its own.
struct split {
  int64_t item_count;
  int64_t chunk;
  int64_t chunks;
  int slots;  // the numbers there are: the caller's (0) and its helpers'
  const std::function<void(int, int64_t, int64_t)>* work;
  std::atomic<int64_t> next_chunk{0};
  // Guarded by the pool's lock.
  int next_slot = 1;
  int helpers_running = 0;
  std::exception_ptr failure;  // the first exception thrown
};

// Threads kept for the life of the process, asleep on a condition variable
// between splits (never spinning, so the CPU time of a run stays the work
// done), each joining whichever open split has a number free. Several
// callers may split at once: each split runs on its caller's thread
// whatever the pool's threads are doing, so every split ends. The pool
// holds as many threads as the widest split asked for, no more: as many
// stacks as threads started for each split would take at once.
class thread_pool {
 public:
  void run(split& job) {
    if (job.slots > 1) open(job);
    take_chunks(job, 0);
    std::unique_lock<std::mutex> held(lock_);
    close(job);
    helpers_done_.wait(held, [&] { return job.helpers_running == 0; });
    if (job.failure != nullptr) std::rethrow_exception(job.failure);
  }

 private:
  void open(split& job) {
    const std::lock_guard<std::mutex> held(lock_);
    try {
      open_.push_back(&job);
    } catch (const std::bad_alloc&) {
      return;  // the caller does it all
    }
    // Threads that cannot be started leave the work to those there are.
    while (static_cast<int>(threads_.size()) < job.slots - 1) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;
      } catch (const std::bad_alloc&) {
        break;
      }
    }
    work_ready_.notify_all();
  }

  // An exception that left a pool thread would end the process. The first
  // one is kept, the chunks not yet taken are dropped, and the caller throws
  // it again once every thread has left the split.
  void take_chunks(split& job, int slot) {
    try {
      for (;;) {
        const int64_t c = job.next_chunk.fetch_add(1, std::memory_order_relaxed);
        if (c >= job.chunks) return;
        const int64_t begin = c * job.chunk;
        const int64_t end = begin + job.chunk < job.item_count ? begin + job.chunk : job.item_count;
        (*job.work)(slot, begin, end);
      }
    } catch (...) {
      job.next_chunk.store(job.chunks, std::memory_order_relaxed);
      const std::lock_guard<std::mutex> held(lock_);
      if (job.failure == nullptr) job.failure = std::current_exception();
    }
  }

  // No thread joins `job` from now on; called with the lock held.
  void close(split& job) {
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (*it == &job) {
        open_.erase(it);
        return;
      }
    }
  }

  void serve() {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
      work_ready_.wait(held, [&] { return !open_.empty(); });
      split& job = *open_.front();
      const int slot = job.next_slot++;
      if (job.next_slot >= job.slots) open_.pop_front();
      ++job.helpers_running;
      held.unlock();
      take_chunks(job, slot);
      held.lock();
      if (--job.helpers_running == 0) helpers_done_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable work_ready_;
  std::condition_variable helpers_done_;
  std::deque<split*> open_;  // the splits with a number free
  std::vector<std::thread> threads_;
};

// Made on the first split and never destroyed: its threads sleep until the
// process ends. A child of fork() has none of its parent's threads, so it
// makes a pool of its own; the parent's is left as it was, since one of its
// threads may have held the lock at the fork.
std::atomic<thread_pool*> shared_pool{nullptr};

thread_pool& pool() {
  static const bool fork_handled =
      pthread_atfork(nullptr, nullptr, [] { shared_pool.store(nullptr); }) == 0;
  (void)fork_handled;
  thread_pool* existing = shared_pool.load(std::memory_order_acquire);
  if (existing != nullptr) return *existing;
  auto* made = new thread_pool;
  if (shared_pool.compare_exchange_strong(existing, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *existing;
}

}  // namespace

void split_across_threads(int64_t item_count, int64_t chunk, int threads,
                          const std::function<void(int thread, int64_t begin, int64_t end)>& work) {
  if (item_count <= 0) return;
  if (chunk < 1) chunk = 1;
  const int64_t chunks = (item_count + chunk - 1) / chunk;
  if (threads > chunks) threads = static_cast<int>(chunks);
  if (threads < 1) threads = 1;
  split job;
  job.item_count = item_count;
  job.chunk = chunk;
  job.chunks = chunks;
  job.slots = threads;
  job.work = &work;
  pool().run(job);
}
