#include "cli/process/thread_cap.h"

#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>

#include "threads/thread_split.h"

namespace {

// Beyond the run's own threads: a thread that has ended but is not yet gone
// (one just joined), a start that the kernel then failed (out of memory,
// say), a thread that a sanitizer runtime may start.
constexpr int margin = 2;

struct filter_owner {
  scmp_filter_ctx filter;
  ~filter_owner() { seccomp_release(filter); }
};

// One byte with room for one descriptor beside it, as both ends pass it.
struct descriptor_message {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  descriptor_message() {
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  descriptor_message(const descriptor_message&) = delete;
  descriptor_message& operator=(const descriptor_message&) = delete;
};

int send_descriptor(int socket, int descriptor) {
  descriptor_message sent;
  msghdr& message = sent.message;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
  for (;;) {
    if (sendmsg(socket, &message, MSG_NOSIGNAL) == 1) return 0;
    if (errno != EINTR) return errno;
  }
}

// -1 when the worker sent none (it ended first).
int receive_descriptor(int socket) {
  descriptor_message received;
  msghdr& message = received.message;
  ssize_t got = 0;
  do {
    got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  const cmsghdr* header = got == 1 ? CMSG_FIRSTHDR(&message) : nullptr;
  if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
      header->cmsg_len != CMSG_LEN(sizeof(int)))
    return -1;
  int descriptor = -1;
  std::memcpy(&descriptor, CMSG_DATA(header), sizeof(int));
  return descriptor;
}

// The worker's threads as the program counts them, never fewer than it has.
// A start is counted once it is let go on, so that starts made at once by
// many threads are all counted, and a kernel that fails it leaves it
// counted. An end is counted only once its thread is gone: a signal can
// still take its exit back, and a thread whose exit returned is still one.
struct thread_tally {
  int threads = 1;  // the worker's own, alone when it put the filter on
  std::set<pid_t> ending;  // threads that asked to exit and may not be gone
};

// Whether the thread is gone from the worker: signal 0 asks for nothing but
// whether it is there (an id taken again meanwhile only keeps it counted).
bool gone(pid_t worker, pid_t thread) {
  return syscall(SYS_tgkill, worker, thread, 0) != 0 && errno == ESRCH;
}

bool may_start(thread_tally& tally, pid_t worker, int cap) {
  for (auto thread = tally.ending.begin(); thread != tally.ending.end();) {
    if (gone(worker, *thread)) {
      --tally.threads;
      thread = tally.ending.erase(thread);
    } else {
      ++thread;
    }
  }
  return tally.threads < cap;
}

}  // namespace

int worker_thread_cap() { return thread_count() + margin; }

int hand_thread_starts_to_program(int worker_end) {
  const filter_owner owner{seccomp_init(SCMP_ACT_ALLOW)};
  if (owner.filter == nullptr) return ENOMEM;
  // Every other call is the main filter's to judge (which traps one made
  // through another entry): of two filters, the stricter answer holds.
  if (const int error = -seccomp_attr_set(owner.filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ALLOW))
    return error;
  // A thread ends only by exit (a signal that kills one kills them all,
  // exit_group ends the process): the program sees every end.
  if (const int error = -seccomp_rule_add(owner.filter, SCMP_ACT_NOTIFY, SCMP_SYS(clone), 1,
                                          SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)))
    return error;
  if (const int error = -seccomp_rule_add(owner.filter, SCMP_ACT_NOTIFY, SCMP_SYS(exit), 0))
    return error;
  // clone3 hides its flags in memory that no filter can read; refused with
  // ENOSYS, the C library falls back to clone.
  if (const int error =
          -seccomp_rule_add(owner.filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0))
    return error;
  // The library sets no_new_privs first.
  if (const int error = -seccomp_load(owner.filter)) return error;
  const int listener = seccomp_notify_fd(owner.filter);
  if (listener < 0) return -listener;
  const int error = send_descriptor(worker_end, listener);
  // Kept, the listener would let the worker answer for itself.
  close(listener);
  close(worker_end);
  return error;
}

thread_cap_keeper::thread_cap_keeper(int cap) : cap_(cap) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    error_ = errno;
    return;
  }
  program_end_ = ends[0];
  worker_end_ = ends[1];
  stop_ = eventfd(0, EFD_CLOEXEC);
  if (stop_ < 0) {
    error_ = errno;
    finish();
  }
}

thread_cap_keeper::~thread_cap_keeper() { finish(); }

void thread_cap_keeper::watch(pid_t worker) {
  worker_ = worker;
  // Once the worker's copy is its own, the answering thread sees the
  // channel end with the worker, should it end before sending.
  if (worker_end_ >= 0) close(worker_end_);
  worker_end_ = -1;
  if (worker <= 0) return;
  // Started only now: a thread of the program's at the fork would be one
  // that the worker's copy of the sanitizer runtimes counts and never finds.
  try {
    answering_ = std::thread([this] { answer(); });
  } catch (const std::system_error& failure) {
    stop_unanswered(failure.code().value());
  }
}

thread_cap_outcome thread_cap_keeper::finish() {
  if (answering_.joinable()) {
    const uint64_t one = 1;
    if (write(stop_, &one, sizeof one) != sizeof one) std::abort();
    answering_.join();
  }
  for (int* descriptor : {&program_end_, &worker_end_, &stop_}) {
    if (*descriptor >= 0) close(*descriptor);
    *descriptor = -1;
  }
  return {refused_.load() > 0, failure_.load()};
}

void thread_cap_keeper::stop_unanswered(int error) {
  // Unanswered, the worker's threads would wait for ever; once the listener
  // is closed, their starts would fail and their ends spin.
  failure_ = error;
  if (worker_.load() > 0) kill(worker_.load(), SIGKILL);
}

void thread_cap_keeper::answer() {
  // Until the worker has sent its listener, or has ended without.
  pollfd waiting[2] = {{program_end_, POLLIN, 0}, {stop_, POLLIN, 0}};
  while (poll(waiting, 2, -1) < 0)
    if (errno != EINTR) return;
  if (waiting[1].revents != 0) return;
  const int listener = receive_descriptor(program_end_);
  if (listener < 0) return;
  thread_tally tally;
  for (;;) {
    pollfd events[2] = {{listener, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (poll(events, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (events[1].revents != 0) break;
    if ((events[0].revents & POLLIN) == 0) {
      if (events[0].revents != 0) break;  // the worker has ended
      continue;
    }
    seccomp_notif request{};
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
      // A call of a thread that was killed meanwhile is gone.
      if (errno == EINTR || errno == ENOENT) continue;
      stop_unanswered(errno);
      break;
    }
    const auto caller = static_cast<pid_t>(request.pid);
    const bool exiting = request.data.nr == SCMP_SYS(exit);
    // Asked while the caller waits for the answer, and so is still there:
    // the exit of a process that is not the worker (a sanitizer runtime's
    // helper) ends none of its threads.
    const bool ends_a_thread = exiting && !gone(worker_.load(), caller);
    const bool allowed = exiting || may_start(tally, worker_.load(), cap_);
    if (!allowed) ++refused_;
    seccomp_notif_resp response{};
    response.id = request.id;
    response.error = allowed ? 0 : -EAGAIN;
    response.flags = allowed ? SECCOMP_USER_NOTIF_FLAG_CONTINUE : 0;
    // Fails where the call was taken back (its thread was killed, or a
    // signal came first and the call will be made again), and where the
    // kernel cannot let a call go on (before Linux 5.5).
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response) != 0) {
      if (errno == ENOENT) continue;
      stop_unanswered(errno);
      break;
    }
    if (ends_a_thread) tally.ending.insert(caller);
    if (!exiting && allowed) ++tally.threads;
  }
  close(listener);
}
