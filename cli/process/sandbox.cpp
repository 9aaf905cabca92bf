#include "cli/process/sandbox.h"

#include "cli/process/empty_root.h"
#include "cli/process/forbidden_call.h"
#include "cli/process/sanitizer_build.h"
#include "cli/process/worker_limits.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <vector>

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

int allow_if_both(scmp_filter_ctx filter, int call, scmp_arg_cmp first, scmp_arg_cmp second) {
  return -seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 2, first, second);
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
#ifndef SHADEFIX_SANITIZER_RUNTIME
    SCMP_SYS(open),       SCMP_SYS(openat),
#endif
    SCMP_SYS(creat),      SCMP_SYS(access),     SCMP_SYS(faccessat), SCMP_SYS(faccessat2),
    SCMP_SYS(stat),       SCMP_SYS(lstat),      SCMP_SYS(readlink),  SCMP_SYS(readlinkat),
    SCMP_SYS(openat2),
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

#ifdef SHADEFIX_SANITIZER_RUNTIME
// What the sanitizer runtimes need beyond the release filter; only the
// release build is a security boundary.
int add_sanitizer_runtime_rules(scmp_filter_ctx filter) {
  // The runtimes open files by path for reading only: the leak check lists
  // the threads under /proc, and a report reads /proc/self/maps and the
  // libraries' symbols. Opening for writing or creating stays refused like
  // the other path calls.
  // O_TRUNC empties a file even when it is opened for reading: that is not
  // reading. (An unnamed file, O_TMPFILE, needs write access too.)
  constexpr scmp_datum_t changing = O_CREAT | O_TRUNC;
  for (const int call : {SCMP_SYS(open), SCMP_SYS(openat)}) {
    const unsigned flags = call == SCMP_SYS(open) ? 1 : 2;
    if (const int error = allow_if(filter, call,
                                   scmp_arg_cmp{flags, SCMP_CMP_MASKED_EQ, O_ACCMODE | changing,
                                                O_RDONLY}))
      return error;
    for (const scmp_datum_t access : {scmp_datum_t{O_WRONLY}, scmp_datum_t{O_RDWR}})
      if (const int error = refuse_if(filter, call,
                                      scmp_arg_cmp{flags, SCMP_CMP_MASKED_EQ, O_ACCMODE, access}))
        return error;
    for (const scmp_datum_t change : {scmp_datum_t{O_CREAT}, scmp_datum_t{O_TRUNC}})
      if (const int error = refuse_if(filter, call,
                                      scmp_arg_cmp{flags, SCMP_CMP_MASKED_EQ, change, change}))
        return error;
  }
  // The leak check at exit stops the threads from a helper process that
  // shares the worker's memory (clone with CLONE_VM; a fork without it stays
  // forbidden), which checks that the worker is its parent, dies with it,
  // reads the thread list, attaches to each thread with ptrace and waits
  // for it; the worker names it as its tracer (PR_SET_PTRACER, for Yama)
  // and asks whether it is dumpable, then waits for the helper.
  if (const int error =
          allow_if(filter, SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_VM, CLONE_VM)))
    return error;
  for (const int call : {SCMP_SYS(getdents), SCMP_SYS(ptrace), SCMP_SYS(wait4),
                         SCMP_SYS(getppid),
                         // Each thread gets a signal stack for the runtime's fault reports.
                         SCMP_SYS(sigaltstack),
                         // A report tests whether memory is readable by writing it into a pipe.
                         SCMP_SYS(pipe2)})
    if (const int error = allow(filter, call)) return error;
  for (const int option : {PR_GET_DUMPABLE, PR_SET_PTRACER, PR_SET_PDEATHSIG})
    if (const int error = allow_if(filter, SCMP_SYS(prctl),
                                   SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(option))))
      return error;
  return 0;
}
#endif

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
  // Resource limits of this process only: any may be read, and only the
  // address space set (the loader's cap, whose hard limit is where it
  // started). Raising a core or file-size limit ends the worker.
  if (const int error = allow_if_both(filter, SCMP_SYS(prlimit64), SCMP_A0(SCMP_CMP_EQ, 0),
                                      SCMP_A2(SCMP_CMP_EQ, 0)))
    return error;
  if (const int error = allow_if_both(filter, SCMP_SYS(prlimit64), SCMP_A0(SCMP_CMP_EQ, 0),
                                      SCMP_A1(SCMP_CMP_EQ, RLIMIT_AS)))
    return error;
  // The C library asks whether standard output is a terminal.
  if (const int error = allow_if(filter, SCMP_SYS(ioctl), SCMP_A1(SCMP_CMP_EQ, TCGETS)))
    return error;
#ifdef SHADEFIX_SANITIZER_RUNTIME
  if (const int error = add_sanitizer_runtime_rules(filter)) return error;
#endif
  return 0;
}

}  // namespace

void close_descriptors_except(std::initializer_list<int> kept) {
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
}

int enter_sandbox(forbidden_call_report* report) {
  // The C library's malloc counts the CPUs by reading /sys when it first
  // needs more than eight arenas, which the threads of a run can make it do
  // at any moment. The limit it would compute is set here instead.
  mallopt(M_ARENA_MAX, 8 * get_nprocs());
  // The time zone is read once and kept: a reader that converts dates
  // (LibRaw's check of every TIFF) then sees the zone it sees outside.
  // Without TZ the C library reads /etc/localtime again at every
  // conversion, which the filter and the empty root would then deny; named
  // in TZ, the same file is read here once.
  setenv("TZ", ":/etc/localtime", 0);
  tzset();
#ifndef SHADEFIX_SANITIZER_RUNTIME
  // Where the kernel allows no user namespace, the filter alone holds; the
  // sanitizer runtimes read /proc and the libraries' files for their
  // reports, and so keep the root. Before the process is made non-dumpable:
  // that gives its /proc files to root, and its own user could no longer
  // write its namespace's id maps.
  enter_empty_root();
#endif
  if (const int error = settle_worker_limits()) return error;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  record_forbidden_calls_in(report);
  const filter_owner owner{seccomp_init(SCMP_ACT_TRAP)};
  if (owner.filter == nullptr) return ENOMEM;
  // no_new_privs is set above; the library need not set it again.
  if (const int error = -seccomp_attr_set(owner.filter, SCMP_FLTATR_CTL_NNP, 0)) return error;
  // A call through another entry (i386's int 0x80, x32) would otherwise end
  // only the thread that made it, and the run would go on without its work.
  if (const int error = -seccomp_attr_set(owner.filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_TRAP))
    return error;
  if (const int error = add_rules(owner.filter)) return error;
  return -seccomp_load(owner.filter);
}
