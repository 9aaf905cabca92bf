#include "cli/process/worker_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <string>

#include "cli/console/terminal_text.h"
#include "cli/process/signal_relay.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A pipe for a descriptor the program holds; none for one it does not,
// whose number the pipe would otherwise take. Errno tells a failure.
bool make_pipe_for(int descriptor, int (&ends)[2]) {
  ends[0] = ends[1] = -1;
  if (fcntl(descriptor, F_GETFD) < 0) return true;
  if (pipe2(ends, O_CLOEXEC) == 0) return true;
  ends[0] = ends[1] = -1;
  return false;
}

// Standard error that is standard output's own file (`>log 2>&1`) shares
// its pipe, so that the log keeps the order the worker wrote in.
bool same_file(int first, int second) {
  struct stat a {}, b {};
  return fstat(first, &a) == 0 && fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// A write into a pipe whose reader has gone fails with EPIPE here, as it
// would have in the worker, instead of raising SIGPIPE, which would stop
// the run as a signal sent to the program does. A SIGPIPE already pending
// when the write starts was sent by someone and is left for its handler.
ssize_t write_without_sigpipe(int descriptor, const char* bytes, size_t count) {
  sigset_t pipe_signal, previous, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  sigpending(&pending);
  const bool sent_before = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t written = write(descriptor, bytes, count);
  const int error = errno;
  if (written < 0 && error == EPIPE && !sent_before) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

// Waits until `descriptor` takes a write; false once a signal has come that
// the program passes on. A reader that holds the program's output but does
// not read must not keep it from ending by that signal, as it would were
// the program blocked in the write: the signal's handler only interrupts
// the write, which would then go on waiting.
bool wait_to_write(int descriptor) {
  const sigset_t open_mask = block_relayed_signals();
  bool writable = false;
  while (relayed_signal() == 0) {
    pollfd output{descriptor, POLLOUT, 0};
    const int ready = ppoll(&output, 1, nullptr, &open_mask);
    // An error or a hang-up is for the write to report.
    if (ready > 0 || (ready < 0 && errno != EINTR)) {
      writable = true;
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &open_mask, nullptr);
  return writable;
}

// Whether all of `text` was written. A piece no longer than PIPE_BUF fits
// into a pipe that takes a write, without waiting.
bool write_all(int descriptor, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    if (!wait_to_write(descriptor)) return false;
    const ssize_t written = write_without_sigpipe(descriptor, text.data() + done,
                                                  std::min<size_t>(text.size() - done, PIPE_BUF));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

struct relayed_stream {
  int from;  // -1 once it has ended
  int to;
  bool escaped;  // `to` is a terminal
  escape_state state;
  bool lost;  // a write to `to` failed; what follows is read and dropped
};

// What reaches `to`: a terminal's text with its controls escaped, anything
// else byte for byte.
void pass_on(relayed_stream& stream, const char* bytes, size_t count, bool end) {
  if (stream.lost) return;
  const std::string text =
      stream.escaped ? escape_controls(bytes, count, stream.state, end) : std::string(bytes, count);
  stream.lost = !write_all(stream.to, text);
}

// Copies what is waiting; at the end of the stream, closes it.
void relay(relayed_stream& stream) {
  char buffer[4096];
  const ssize_t got = read(stream.from, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  const bool end = got <= 0;
  pass_on(stream, buffer, end ? 0 : static_cast<size_t>(got), end);
  if (end) {
    close(stream.from);
    stream.from = -1;
  }
}

// Whatever the worker's last writes left in the pipes (a process of its own
// that holds them may keep them open: they are read only to their end).
void drain(relayed_stream& stream) {
  if (stream.from < 0) return;
  // A pipe left blocking is read only while a read cannot wait.
  const bool nonblocking = fcntl(stream.from, F_SETFL, O_NONBLOCK) == 0;
  char buffer[4096];
  for (;;) {
    pollfd waiting{stream.from, POLLIN, 0};
    if (!nonblocking && poll(&waiting, 1, 0) <= 0) break;
    const ssize_t got = read(stream.from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pass_on(stream, buffer, static_cast<size_t>(got), false);
  }
  pass_on(stream, nullptr, 0, true);
  close(stream.from);
  stream.from = -1;
}

int collect(pid_t worker, int options) {
  int status = 0;
  for (;;) {
    const pid_t got = waitpid(worker, &status, options);
    if (got == worker) return status;
    if (got == 0) return -2;  // still running
    if (errno != EINTR) return -1;
  }
}

// Milliseconds to the deadline for poll, -1 without one; at most a minute
// at a time, so that no long limit overflows.
int poll_timeout(bool limited, clock_type::time_point deadline) {
  if (!limited) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60000));
}

}  // namespace

console_pipes open_console_pipes() {
  console_pipes pipes{{-1, -1}, {-1, -1}, false, 0};
  if (!make_pipe_for(STDOUT_FILENO, pipes.output)) {
    pipes.failure = errno;
    return pipes;
  }
  pipes.error_joins_output = pipes.output[1] >= 0 && same_file(STDOUT_FILENO, STDERR_FILENO);
  if (!pipes.error_joins_output && !make_pipe_for(STDERR_FILENO, pipes.error)) {
    pipes.failure = errno;
    close(pipes.output[0]);
    close(pipes.output[1]);
    pipes.output[0] = pipes.output[1] = -1;
  }
  return pipes;
}

void use_console_pipes(const console_pipes& pipes) {
  if (pipes.output[1] >= 0) {
    dup2(pipes.output[1], STDOUT_FILENO);
    // Line by line, as on a terminal, so that a worker that is killed has
    // passed on every whole line.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (pipes.error_joins_output) dup2(pipes.output[1], STDERR_FILENO);
  }
  if (pipes.error[1] >= 0) dup2(pipes.error[1], STDERR_FILENO);
  for (const int end : {pipes.output[0], pipes.output[1], pipes.error[0], pipes.error[1]})
    if (end >= 0) close(end);
}

worker_console close_console_writers(const console_pipes& pipes) {
  for (const int end : {pipes.output[1], pipes.error[1]})
    if (end >= 0) close(end);
  return {pipes.output[0], pipes.error[0]};
}

worker_ending wait_for_worker(pid_t worker, double time_limit_seconds, worker_console console) {
  const bool limited = time_limit_seconds > 0;
  relayed_stream streams[2] = {
      {console.output, STDOUT_FILENO, isatty(STDOUT_FILENO) != 0, {false}, false},
      {console.error, STDERR_FILENO, isatty(STDERR_FILENO) != 0, {false}, false}};
  if (!limited && console.output < 0 && console.error < 0)
    return {collect(worker, 0), false, false};

  // A limit beyond any run's length is the same as none that ends.
  const auto limit = std::chrono::duration<double>(std::min(time_limit_seconds, 1e9));
  const clock_type::time_point deadline =
      clock_type::now() + std::chrono::duration_cast<clock_type::duration>(limit);
  // The worker's end, as a descriptor that poll can wait on beside the
  // pipes; where the kernel has none, poll wakes every 10 ms to look.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, worker, 0));
  int status = -2;
  bool timed_out = false;
  while (status == -2) {
    pollfd waiting[3];
    nfds_t count = 0;
    if (ended >= 0) waiting[count++] = {ended, POLLIN, 0};
    for (const relayed_stream& stream : streams)
      if (stream.from >= 0) waiting[count++] = {stream.from, POLLIN, 0};
    int timeout = poll_timeout(limited, deadline);
    if (ended < 0) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
    const int ready = poll(waiting, count, timeout);
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (waiting[i].revents == 0 || waiting[i].fd == ended) continue;
      for (relayed_stream& stream : streams)
        if (stream.from == waiting[i].fd) relay(stream);
    }
    status = collect(worker, WNOHANG);
    if (status == -2 && limited && clock_type::now() >= deadline) {
      kill(worker, SIGKILL);
      timed_out = true;
      status = collect(worker, 0);
    }
  }
  if (status == -2) {
    // poll failed: wait without a limit rather than leave the worker.
    status = collect(worker, 0);
  }
  if (ended >= 0) close(ended);
  for (relayed_stream& stream : streams) drain(stream);
  return {status, timed_out, streams[0].lost};
}
