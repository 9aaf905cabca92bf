#include "cli/process/forbidden_call.h"

#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstdlib>

#include "cli/process/signal_relay.h"

namespace {

forbidden_call_report* recorded_in = nullptr;

// si_code of a SIGSYS raised by a seccomp filter (the kernel's SYS_SECCOMP,
// which the C library's headers do not all name).
constexpr int trapped_by_filter = 1;

// Runs on the thread that made the call. Only calls the filter allows are
// made here: rt_sigaction, rt_sigprocmask and tgkill on this process.
extern "C" void record_and_die(int, siginfo_t* info, void*) {
  if (recorded_in != nullptr && info->si_code == trapped_by_filter && recorded_in->seen == 0) {
    recorded_in->number = info->si_syscall;
    recorded_in->architecture = info->si_arch;
    recorded_in->seen = 1;
  }
  end_by_signal(SIGSYS);
}

}  // namespace

forbidden_call_report* map_forbidden_call_report() {
  void* page = mmap(nullptr, sizeof(forbidden_call_report), PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return page == MAP_FAILED ? nullptr : static_cast<forbidden_call_report*>(page);
}

void unmap_forbidden_call_report(forbidden_call_report* report) {
  if (report != nullptr) munmap(report, sizeof(forbidden_call_report));
}

void record_forbidden_calls_in(forbidden_call_report* report) {
  recorded_in = report;
  struct sigaction action {};
  action.sa_sigaction = record_and_die;
  action.sa_flags = SA_SIGINFO;
  sigfillset(&action.sa_mask);
  sigaction(SIGSYS, &action, nullptr);
}

std::string forbidden_call_name(const forbidden_call_report& report) {
  // x32 calls come through the x86-64 entry with a bit of their own set.
  constexpr std::int32_t x32_call_bit = 0x40000000;
  const bool x32 = report.architecture == SCMP_ARCH_X86_64 && (report.number & x32_call_bit) != 0;
  char* name = seccomp_syscall_resolve_num_arch(x32 ? SCMP_ARCH_X32 : report.architecture,
                                                report.number);
  if (name == nullptr) return "number " + std::to_string(report.number);
  std::string text = name;
  std::free(name);
  return text;
}
