#include "cli/process/worker_limits.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>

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

#ifndef SHADEFIX_SANITIZER_RUNTIME
namespace {

constexpr uint64_t saturated = std::numeric_limits<uint64_t>::max();

uint64_t saturating_multiply(uint64_t a, uint64_t b) {
  if (a != 0 && b > saturated / a) return saturated;
  return a * b;
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return b > saturated - a ? saturated : a + b; }

int statm_descriptor = -1;

int open_statm() {
  if (statm_descriptor < 0) statm_descriptor = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  return statm_descriptor;
}

// Virtual size of the process now, from /proc; 0 when it cannot be read.
uint64_t current_address_space() {
  char text[64] = {};
  const int statm = open_statm();
  if (statm < 0 || pread(statm, text, sizeof text - 1, 0) <= 0) return 0;
  const unsigned long long pages = std::strtoull(text, nullptr, 10);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages == 0 || page_size <= 0) return 0;
  return saturating_multiply(pages, static_cast<uint64_t>(page_size));
}

}  // namespace
#endif

address_space_limit cap_address_space(uint64_t extra_bytes) {
#ifndef SHADEFIX_SANITIZER_RUNTIME
  rlimit limit{};
  const uint64_t in_use = current_address_space();
  if (in_use == 0 || getrlimit(RLIMIT_AS, &limit) != 0) return {false, 0};
  const uint64_t cap = saturating_add(in_use, extra_bytes);
  if (cap >= limit.rlim_cur) return {false, 0};  // RLIM_INFINITY is the largest value
  const uint64_t previous = limit.rlim_cur;
  limit.rlim_cur = cap;
  return {setrlimit(RLIMIT_AS, &limit) == 0, previous};
#else
  (void)extra_bytes;
  return {false, 0};
#endif
}

void prepare_address_space_cap() {
#ifndef SHADEFIX_SANITIZER_RUNTIME
  open_statm();
#endif
}

void restore_address_space(const address_space_limit& saved) {
  if (!saved.lowered) return;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return;
  limit.rlim_cur = saved.previous;
  setrlimit(RLIMIT_AS, &limit);
}
