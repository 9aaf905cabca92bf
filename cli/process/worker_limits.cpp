#include "cli/process/worker_limits.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "cli/process/sanitizer_build.h"

int settle_worker_limits() {
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
    // Past the soft CPU limits the kernel sends SIGXCPU and only past the
    // hard ones SIGKILL: lowering those would change how such a run ends.
    if (resource == RLIMIT_CPU || resource == RLIMIT_RTTIME) continue;
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0) return errno;
    if (resource == RLIMIT_CORE) limit.rlim_cur = 0;
    if (limit.rlim_max == limit.rlim_cur) continue;
    limit.rlim_max = limit.rlim_cur;
    if (setrlimit(resource, &limit) != 0) return errno;
  }
#ifndef SHADEFIX_SANITIZER_RUNTIME
  // The leak checker of sanitizer builds stops the threads with ptrace,
  // which needs a dumpable process; their core limit of 0 keeps them from
  // leaving a core.
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return errno;
#endif
  return 0;
}

void detach_standard_input(int input, int output) {
  if (input == STDIN_FILENO || output == STDIN_FILENO) return;
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) {
    close(STDIN_FILENO);
    return;
  }
  if (null != STDIN_FILENO) {
    dup2(null, STDIN_FILENO);
    close(null);
  }
}
