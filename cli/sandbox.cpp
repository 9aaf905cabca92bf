#include "cli/sandbox.h"

#include "cli/forbidden_call.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <initializer_list>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SHADEFIX_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
#define SHADEFIX_SANITIZER_RUNTIME 1
#endif
#endif

namespace {

struct filter_owner {
  scmp_filter_ctx filter;
  ~filter_owner() { seccomp_release(filter); }
};

int allow(scmp_filter_ctx filter, int call) {
  return -seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
}

int allow_if(scmp_filter_ctx filter, int call, scmp_arg_cmp condition) {
  return -seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1, condition);
}

// Calls that need no condition: reading and writing the descriptors the
// worker holds (stdio's fstat of standard output included); memory (mremap
// for realloc, madvise for free and for the stacks of finished threads,
// sysinfo for the machine's memory); threads waiting on each other and
// learning the CPUs they may use; the signal mask and handlers that the C
// library sets up when the first thread starts; clocks and sleeps; random
// bytes from the kernel (allocators seed their per-thread state with them);
// ending.
constexpr int plain_calls[] = {
    SCMP_SYS(read),          SCMP_SYS(pread64),         SCMP_SYS(readv),
    SCMP_SYS(write),         SCMP_SYS(pwrite64),        SCMP_SYS(writev),
    SCMP_SYS(lseek),         SCMP_SYS(close),           SCMP_SYS(fstat),
    SCMP_SYS(munmap),        SCMP_SYS(mremap),
    SCMP_SYS(madvise),       SCMP_SYS(brk),             SCMP_SYS(sysinfo),
    SCMP_SYS(futex),         SCMP_SYS(set_robust_list), SCMP_SYS(rseq),
    SCMP_SYS(sched_yield),   SCMP_SYS(sched_getaffinity), SCMP_SYS(getpid),
    SCMP_SYS(gettid),        SCMP_SYS(rt_sigprocmask),  SCMP_SYS(rt_sigaction),
    SCMP_SYS(rt_sigreturn),  SCMP_SYS(clock_gettime),   SCMP_SYS(clock_nanosleep),
    SCMP_SYS(nanosleep),     SCMP_SYS(restart_syscall), SCMP_SYS(getrandom),
    SCMP_SYS(exit),
    SCMP_SYS(exit_group),
};

int refuse(scmp_filter_ctx filter, int call) {
  return -seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), call, 0);
}

int refuse_if(scmp_filter_ctx filter, int call, scmp_arg_cmp condition) {
  return -seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), call, 1, condition);
}

// Calls that open or test a path. The C library makes some of them on its
// own, at moments that the size, the thread count and the timing decide
// (malloc reads /proc/sys/vm/overcommit_memory the first time it shrinks a
// thread's heap; mktime reads /etc/localtime): refused with EACCES, they
// open nothing and the library goes on without the file.
constexpr int path_calls[] = {
    SCMP_SYS(creat),     SCMP_SYS(access),     SCMP_SYS(faccessat), SCMP_SYS(faccessat2),
    SCMP_SYS(stat),      SCMP_SYS(lstat),      SCMP_SYS(openat2),
#ifndef SHADEFIX_SANITIZER_RUNTIME
    SCMP_SYS(open),      SCMP_SYS(openat),     SCMP_SYS(readlink),  SCMP_SYS(readlinkat),
#endif
};

int add_path_rules(scmp_filter_ctx filter) {
  for (const int call : path_calls)
    if (const int error = refuse(filter, call)) return error;
  // fstat is newfstatat on a descriptor with an empty path (AT_EMPTY_PATH);
  // with a path it tests that path.
  if (const int error = allow_if(filter, SCMP_SYS(newfstatat),
                                 SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)))
    return error;
  if (const int error = refuse_if(filter, SCMP_SYS(newfstatat),
                                  SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0)))
    return error;
  if (const int error = allow_if(filter, SCMP_SYS(statx),
                                 SCMP_A2(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)))
    return error;
  return refuse_if(filter, SCMP_SYS(statx), SCMP_A2(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0));
}

int add_rules(scmp_filter_ctx filter) {
  for (const int call : plain_calls)
    if (const int error = allow(filter, call)) return error;
  if (const int error = add_path_rules(filter)) return error;
  // Memory may be mapped and protected, but never made executable.
  for (const int call : {SCMP_SYS(mmap), SCMP_SYS(mprotect)})
    if (const int error = allow_if(filter, call, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)))
      return error;
  // New threads only, never new processes. clone3 hides its flags in memory
  // that the filter cannot read; refused with ENOSYS, the C library falls
  // back to clone.
  if (const int error = allow_if(filter, SCMP_SYS(clone),
                                 SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)))
    return error;
  if (const int error = -seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0))
    return error;
  // Signals to this process only: abort() raises SIGABRT with tgkill.
  const auto self = static_cast<scmp_datum_t>(getpid());
  if (const int error = allow_if(filter, SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, self)))
    return error;
  // Resource limits of this process only (the loader's address-space cap).
  if (const int error = allow_if(filter, SCMP_SYS(prlimit64), SCMP_A0(SCMP_CMP_EQ, 0)))
    return error;
  // The C library asks whether standard output is a terminal.
  if (const int error = allow_if(filter, SCMP_SYS(ioctl), SCMP_A1(SCMP_CMP_EQ, TCGETS)))
    return error;
#ifdef SHADEFIX_SANITIZER_RUNTIME
  // The sanitizer runtimes read /proc and their own binary (read-only),
  // test whether memory is readable by writing it into a pipe, look at
  // descriptors and set up signal stacks for their reports, and for the
  // leak check at exit list the threads and stop them with ptrace from a
  // helper process.
  // open and openat for reading only; for writing or creating they are
  // refused like the other path calls.
  if (const int error = allow_if(filter, SCMP_SYS(openat),
                                 SCMP_A2(SCMP_CMP_MASKED_EQ, O_ACCMODE | O_CREAT, O_RDONLY)))
    return error;
  for (const scmp_arg_cmp writing : {SCMP_A2(SCMP_CMP_MASKED_EQ, O_ACCMODE, O_WRONLY),
                                     SCMP_A2(SCMP_CMP_MASKED_EQ, O_ACCMODE, O_RDWR),
                                     SCMP_A2(SCMP_CMP_MASKED_EQ, O_CREAT, O_CREAT)})
    if (const int error = refuse_if(filter, SCMP_SYS(openat), writing)) return error;
  if (const int error = allow_if(filter, SCMP_SYS(open),
                                 SCMP_A1(SCMP_CMP_MASKED_EQ, O_ACCMODE | O_CREAT, O_RDONLY)))
    return error;
  for (const scmp_arg_cmp writing : {SCMP_A1(SCMP_CMP_MASKED_EQ, O_ACCMODE, O_WRONLY),
                                     SCMP_A1(SCMP_CMP_MASKED_EQ, O_ACCMODE, O_RDWR),
                                     SCMP_A1(SCMP_CMP_MASKED_EQ, O_CREAT, O_CREAT)})
    if (const int error = refuse_if(filter, SCMP_SYS(open), writing)) return error;
  for (const int call :
       {SCMP_SYS(pipe), SCMP_SYS(pipe2), SCMP_SYS(fcntl), SCMP_SYS(readlink), SCMP_SYS(readlinkat),
        SCMP_SYS(getdents), SCMP_SYS(getdents64), SCMP_SYS(ptrace), SCMP_SYS(prctl), SCMP_SYS(wait4),
        SCMP_SYS(sigaltstack), SCMP_SYS(getppid), SCMP_SYS(kill),
        SCMP_SYS(sched_getparam), SCMP_SYS(getrusage), SCMP_SYS(clone)})
    if (const int error = allow(filter, call)) return error;
#endif
  return 0;
}

}  // namespace

void close_descriptors_except(std::initializer_list<int> kept) {
#ifndef SHADEFIX_SANITIZER_RUNTIME
  std::vector<unsigned> open_ones;
  for (const int descriptor : kept)
    if (descriptor >= 0) open_ones.push_back(static_cast<unsigned>(descriptor));
  std::sort(open_ones.begin(), open_ones.end());
  unsigned first = 0;
  for (const unsigned descriptor : open_ones) {
    if (descriptor > first) close_range(first, descriptor - 1, 0);
    first = descriptor + 1;
  }
  close_range(first, ~0u, 0);
#else
  (void)kept;
#endif
}

int enter_sandbox(forbidden_call_report* report) {
  // The C library's malloc counts the CPUs by reading /sys when it first
  // needs more than eight arenas, which the threads of a run can make it do
  // at any moment. The limit it would compute is set here instead.
  mallopt(M_ARENA_MAX, 8 * get_nprocs());
  // The time zone is read once and kept: a reader that converts dates
  // (LibRaw's check of every TIFF) then sees the zone it sees outside.
  tzset();
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  record_forbidden_calls_in(report);
  const filter_owner owner{seccomp_init(SCMP_ACT_TRAP)};
  if (owner.filter == nullptr) return ENOMEM;
  // no_new_privs is set above; the library need not set it again.
  if (const int error = -seccomp_attr_set(owner.filter, SCMP_FLTATR_CTL_NNP, 0)) return error;
  if (const int error = add_rules(owner.filter)) return error;
  return -seccomp_load(owner.filter);
}
