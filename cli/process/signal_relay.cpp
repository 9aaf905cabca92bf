#include "cli/process/signal_relay.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

volatile sig_atomic_t running_worker = 0;
volatile sig_atomic_t first_relayed = 0;

// SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT and SIGSYS are left
// alone: they report faults of the program itself, and a handler that
// returned would run into the fault again. Should one end the program, the
// worker dies with it (PR_SET_PDEATHSIG).
std::vector<int> relayed_signals() {
  std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
                              SIGALRM,   SIGPIPE, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
                              SIGSTKFLT, SIGXCPU, SIGXFSZ};
  for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) signals.push_back(real_time);
  return signals;
}

// The worker ignores SIGPIPE and SIGXFSZ, so that its own writes fail with
// an error instead; sent to the program, they must still stop the run.
extern "C" void pass_on(int signal_number) {
  if (first_relayed == 0) first_relayed = signal_number;
  const bool ignored_by_worker = signal_number == SIGPIPE || signal_number == SIGXFSZ;
  if (running_worker > 0)
    kill(static_cast<pid_t>(running_worker), ignored_by_worker ? SIGKILL : signal_number);
}

bool started_ignored(int signal_number) {
  struct sigaction current {};
  return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

sigset_t block_relayed_signals() {
  sigset_t relayed;
  sigemptyset(&relayed);
  for (const int signal_number : relayed_signals()) sigaddset(&relayed, signal_number);
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &relayed, &previous);
  return previous;
}

void relay_signals_to(pid_t worker, const sigset_t& mask) {
  running_worker = worker;
  struct sigaction action {};
  action.sa_handler = pass_on;
  sigfillset(&action.sa_mask);
  for (const int signal_number : relayed_signals())
    if (!started_ignored(signal_number)) sigaction(signal_number, &action, nullptr);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

void forget_worker() { running_worker = 0; }

int relayed_signal() { return first_relayed; }

void restore_signals_in_worker(const sigset_t& mask) {
  for (const int signal_number : relayed_signals())
    if (!started_ignored(signal_number)) signal(signal_number, SIG_DFL);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

void end_by_signal(int signal_number) {
  signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  std::_Exit(128 + signal_number);
}
