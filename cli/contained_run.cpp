#include "cli/contained_run.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/exit_status.h"
#include "cli/forbidden_call.h"
#include "cli/messages.h"
#include "cli/result_file.h"
#include "cli/run_memory.h"
#include "cli/sandbox.h"
#include "cli/signal_relay.h"

namespace {

[[noreturn]] void run_worker(const worker_files& files, const worker_task& task, pid_t program,
                             const sigset_t& mask, forbidden_call_report* report) {
  // The worker must never outlive the program: it would go on to write a
  // result nobody is waiting for. A program that died before the request
  // took effect has left a worker of another parent.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != program) _exit(exit_failed);
  restore_signals_in_worker(mask);
  // A write past a file size limit then fails with EFBIG and is reported as
  // the save's own error, and a write to a closed standard output fails
  // with EPIPE and makes the run fail.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  close_descriptors_except({STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, files.input.descriptor,
                            files.output});
  prepare_address_space_cap();
  if (const int error = enter_sandbox(report)) {
    print_sandbox_failed(files.input.path, std::strerror(error));
    std::exit(exit_failed);
  }
  const int status = task(files);
  // exit, not _exit: the worker's exit handlers (and leak checkers) run.
  std::exit(status);
}

int wait_for(pid_t worker) {
  int status = 0;
  while (waitpid(worker, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

int run_contained(const char* input_path, const char* output_path, const worker_task& task) {
  // A result that cannot be made is reported before the input is read.
  result_file result = create_result_file(output_path);
  if (result.descriptor < 0) {
    print_save_failed(output_path, std::strerror(result.error));
    discard_result(result);
    return exit_failed;
  }
  input_source input = open_input(input_path);
  const worker_files files{input, result.descriptor, result.error, output_path};

  forbidden_call_report* report = map_forbidden_call_report();

  std::fflush(stdout);
  const pid_t program = getpid();
  const sigset_t mask = block_relayed_signals();
  const pid_t worker = fork();
  if (worker == 0) run_worker(files, task, program, mask, report);
  const int fork_error = errno;
  if (worker > 0) relay_signals_to(worker, mask);
  const int status = worker > 0 ? wait_for(worker) : -1;
  // From here on a signal waits until the run's ending is settled.
  block_relayed_signals();
  forget_worker();
  close_input(input);
  const bool call_forbidden = report != nullptr && report->seen != 0 && status >= 0 &&
                              WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS;
  const std::string forbidden_call = call_forbidden ? forbidden_call_name(*report) : "";
  unmap_forbidden_call_report(report);

  if (relayed_signal() != 0) {
    discard_result(result);
    end_by_signal(relayed_signal());
  }
  if (worker < 0) {
    discard_result(result);
    print_run_not_started(input_path, std::strerror(fork_error));
    return exit_failed;
  }
  if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == exit_written) {
    if (const int error = commit_result(result)) {
      print_save_failed(output_path, std::strerror(error));
      return exit_failed;
    }
    return exit_written;
  }
  discard_result(result);
  if (status >= 0 && WIFEXITED(status)) return WEXITSTATUS(status);
  if (call_forbidden)
    print_forbidden_call(input_path, forbidden_call.c_str());
  else if (status >= 0 && WIFSIGNALED(status))
    print_run_stopped(input_path, WTERMSIG(status));
  return exit_failed;
}
