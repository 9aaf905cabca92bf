// The most threads the worker may have at once. A seccomp filter keeps no
// count, and a process limit does not hold for root, so the worker's filter
// hands every start and every end of one of its threads to the program
// (seccomp user notification), which counts them and lets a start go on
// only while the threads are fewer than the cap; past it the start fails
// with EAGAIN and the run fails. This holds for every user, with or without
// a user namespace, a cgroup of its own or a /proc that shows the worker.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <thread>

// The run's threads (--threads, else OMP_NUM_THREADS, else every CPU; the
// run plan never gives its stages more at once, the OpenMP team of LibRaw
// included) and a small margin.
int worker_thread_cap();

// In the worker, while it has no other thread and before its main filter:
// puts on the filter that hands each start and end of a thread to the
// program and sends the program its listener through `worker_end`, keeping
// neither. Returns 0 or the errno of the step that failed.
int hand_thread_starts_to_program(int worker_end);

struct thread_cap_outcome {
  bool refused;  // a start of a thread was refused
  int error;     // why the program could not go on answering (it killed the worker), or 0
};

// In the program: answers the worker's starts and ends of threads, on a
// thread of its own, until finish().
class thread_cap_keeper {
 public:
  // Before the worker is started: opens the channel that the worker's
  // listener comes through.
  explicit thread_cap_keeper(int cap);
  ~thread_cap_keeper();
  thread_cap_keeper(const thread_cap_keeper&) = delete;
  thread_cap_keeper& operator=(const thread_cap_keeper&) = delete;

  // 0 once the channel is open; else the errno that keeps the run from
  // starting.
  int error() const { return error_; }
  // The worker's end of the channel, for hand_thread_starts_to_program.
  int worker_end() const { return worker_end_; }
  // In the program, once fork has returned (`worker` -1 when it failed),
  // with the relayed signals still blocked, so that they keep reaching the
  // program's main thread: starts answering. Where it cannot, kills the
  // worker, which finish() then reports.
  void watch(pid_t worker);
  // Once the worker has ended: stops answering.
  thread_cap_outcome finish();

 private:
  int cap_;
  int error_ = 0;
  int program_end_ = -1;
  int worker_end_ = -1;
  int stop_ = -1;
  std::atomic<pid_t> worker_{0};
  std::atomic<int> refused_{0};
  std::atomic<int> failure_{0};
  std::thread answering_;
  void answer();
  void stop_unanswered(int error);
};
