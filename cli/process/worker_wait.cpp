#include "cli/process/worker_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <string>

#include "cli/console/terminal_text.h"

namespace {

using clock_type = std::chrono::steady_clock;

void make_pipe_for(int descriptor, int (&ends)[2]) {
  ends[0] = ends[1] = -1;
  if (isatty(descriptor) && pipe2(ends, O_CLOEXEC) != 0) ends[0] = ends[1] = -1;
}

void write_all(int descriptor, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(descriptor, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

struct relayed_stream {
  int from;  // -1 once it has ended
  int to;
  escape_state state;
};

// Copies what is waiting; at the end of the stream, closes it.
void relay(relayed_stream& stream) {
  char buffer[4096];
  const ssize_t got = read(stream.from, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  const bool end = got <= 0;
  write_all(stream.to, escape_controls(buffer, end ? 0 : static_cast<size_t>(got), stream.state,
                                       end));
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
    write_all(stream.to, escape_controls(buffer, static_cast<size_t>(got), stream.state, false));
  }
  write_all(stream.to, escape_controls(nullptr, 0, stream.state, true));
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
  console_pipes pipes{};
  make_pipe_for(STDOUT_FILENO, pipes.output);
  make_pipe_for(STDERR_FILENO, pipes.error);
  return pipes;
}

void use_console_pipes(const console_pipes& pipes) {
  if (pipes.output[1] >= 0) {
    dup2(pipes.output[1], STDOUT_FILENO);
    // Line by line, as on the terminal itself.
    setvbuf(stdout, nullptr, _IOLBF, 0);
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
  relayed_stream streams[2] = {{console.output, STDOUT_FILENO, {false}},
                               {console.error, STDERR_FILENO, {false}}};
  if (!limited && console.output < 0 && console.error < 0) return {collect(worker, 0), false};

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
  return {status, timed_out};
}
