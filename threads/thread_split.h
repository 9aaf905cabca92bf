// Splitting independent work across threads.
//
// The threads are kept in a pool across splits, asleep between them, so
// that no split pays for starting threads and none waits busily for work:
// the CPU time of a run stays the work done. (An OpenMP runtime keeps its
// idle threads spinning for a while after each parallel region, which cost
// a quarter of a run's CPU time here, and its wait policy can only be set
// from the environment.) Several threads may split at once.
//
// The pool's rules:
// - Slots. A split of `threads` numbers them 0..threads-1: the caller
//   holds 0, and each pool thread that joins takes the next number free,
//   for that split only, so a buffer indexed by the number is used by one
//   thread at a time. Not every number need be taken: the caller does what
//   no helper joins for. The pool grows to the widest split's helpers and
//   never shrinks.
// - Nesting. `work` may split again, on a pool thread too: the inner split
//   is one more split, run by its caller (the pool thread) with whichever
//   pool threads are free, so it ends even when none is. Its slot numbers
//   are its own, not the outer split's.
// - Fork. A child of fork() has none of the pool's threads: its first split
//   makes a pool of its own, and the parent's, whose lock one of its
//   threads may have held at the fork, is never touched there; so a split
//   in a child never waits on a thread that is not there.
#pragma once

#include <cstdint>
#include <functional>

// The most threads anything may ask for (--threads, OMP_NUM_THREADS, the
// Python module): far more than any machine has CPUs, far fewer than would
// exhaust a process's room for thread stacks.
constexpr int32_t largest_thread_count = 4096;

// Threads the fast paths use: the last set_thread_count value if positive,
// else OMP_NUM_THREADS if it is a positive number, else the number of CPUs
// this process may run on.
int thread_count();

// Overrides OMP_NUM_THREADS and the CPU count; 0 restores them.
void set_thread_count(int count);

// While one lives, thread_count() on the thread that made it gives `count`
// (when positive) over set_thread_count's choice, so that callers running at
// once in one process, each with a count of its own, do not change each
// other's. The fast paths read thread_count() on the calling thread only.
class thread_count_scope {
 public:
  explicit thread_count_scope(int count);
  ~thread_count_scope();
  thread_count_scope(const thread_count_scope&) = delete;
  thread_count_scope& operator=(const thread_count_scope&) = delete;

 private:
  int previous_;
};

// Calls work(thread, begin, end) on up to `threads` threads (the caller's own
// among them) until the items 0..item_count-1 are used up, `chunk` items at a
// time in increasing order; `thread` (0..threads-1) identifies the calling
// thread, for buffers of its own. Falls back to fewer threads, at least the
// caller's, when no more can be started. The caller's thread takes chunks
// too, so a split ends even while other splits hold the pool. An exception thrown by `work` on
// any thread stops the chunks not yet taken; once every thread has returned,
// the first one thrown is thrown again on the caller's thread.
void split_across_threads(int64_t item_count, int64_t chunk, int threads,
                          const std::function<void(int thread, int64_t begin, int64_t end)>& work);
