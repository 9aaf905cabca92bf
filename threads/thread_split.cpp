#include "threads/thread_split.h"

#include <sched.h>

#include <atomic>
#include <cstdlib>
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

void split_across_threads(int64_t item_count, int64_t chunk, int threads,
                          const std::function<void(int thread, int64_t begin, int64_t end)>& work) {
  if (item_count <= 0) return;
  if (chunk < 1) chunk = 1;
  const int64_t chunks = (item_count + chunk - 1) / chunk;
  if (threads > chunks) threads = static_cast<int>(chunks);
  if (threads < 1) threads = 1;

  // An exception that left a helper thread would end the process. The first
  // one is kept, the chunks not yet taken are dropped, and it is thrown again
  // on the caller's thread once every thread has stopped.
  std::atomic<int64_t> next_chunk{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  const auto take_chunks = [&](int thread) {
    try {
      for (;;) {
        const int64_t c = next_chunk.fetch_add(1, std::memory_order_relaxed);
        if (c >= chunks) return;
        const int64_t begin = c * chunk;
        const int64_t end = begin + chunk < item_count ? begin + chunk : item_count;
        work(thread, begin, end);
      }
    } catch (...) {
      next_chunk.store(chunks, std::memory_order_relaxed);
      const std::lock_guard<std::mutex> held(failure_lock);
      if (failure == nullptr) failure = std::current_exception();
    }
  };

  std::vector<std::thread> helpers;
  helpers.reserve(static_cast<size_t>(threads - 1));
  for (int t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(take_chunks, t);
    } catch (const std::system_error&) {
      break;  // the threads already started, and this one, do the rest
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  take_chunks(0);
  for (std::thread& helper : helpers) helper.join();
  if (failure != nullptr) std::rethrow_exception(failure);
}
