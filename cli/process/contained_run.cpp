#include "cli/process/contained_run.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/console/exit_status.h"
#include "cli/console/messages.h"
#include "cli/output/result_file.h"
#include "cli/output/save_result.h"
#include "cli/process/forbidden_call.h"
#include "cli/process/sandbox.h"
#include "cli/process/signal_relay.h"
#include "cli/process/thread_cap.h"
#include "cli/process/worker_limits.h"
#include "cli/process/worker_wait.h"
#include "correction/correction.h"

namespace {

[[noreturn]] void run_worker(const worker_files& files, const worker_task& task, pid_t program,
                             const sigset_t& mask, forbidden_call_report* report,
                             const console_pipes& console, int thread_cap_end) {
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
  use_console_pipes(console);
  detach_standard_input(files.input.descriptor, files.output);
  close_descriptors_except({STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, files.input.descriptor,
                            files.output, thread_cap_end});
  prepare_address_space_cap();
  int error = hand_thread_starts_to_program(thread_cap_end);
  if (error == 0) error = enter_sandbox(report);
  if (error != 0) {
    print_sandbox_failed(files.input.path, std::strerror(error));
    std::exit(exit_failed);
  }
  const int status = task(files);
  // exit, not _exit: the worker's exit handlers (and leak checkers) run.
  std::exit(status);
}

// A result the worker says it wrote whole, named only if it is no larger
// than the output's format allows for the largest image a run admits.
bool stop_was_requested() { return relayed_signal() != 0; }

int commit_checked(result_file& result, const char* input_path, const char* output_path,
                   const sigset_t& mask) {
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(output_path);
  const uint64_t largest =
      worst_case_result_bytes(format, largest_admitted_pixels(), run_memory_limit());
  bool fits = false;
  if (const int error = check_result_size(result, largest, fits)) {
    discard_result(result);
    print_save_failed(output_path, std::strerror(error));
    return exit_failed;
  }
  if (!fits) {
    discard_result(result);
    const char* name = FreeImage_GetFormatFromFIF(format);
    print_result_too_large(input_path, name != nullptr ? name : "image");
    return exit_failed;
  }
  // The reader of a pipe or a device may keep the copy waiting as long as it
  // likes, so signals are let in while it lasts, and one that arrives stops
  // the copy and ends the program by it. SIGPIPE stays out: a reader that
  // goes away is the copy's own failure, reported as such.
  const bool copying = !result.copy_target.empty();
  if (copying) {
    sigset_t copy_mask = mask;
    sigaddset(&copy_mask, SIGPIPE);
    sigprocmask(SIG_SETMASK, &copy_mask, nullptr);
  }
  const int error = commit_result(result, copying ? stop_was_requested : nullptr);
  if (copying) block_relayed_signals();
  if (copying && relayed_signal() != 0) end_by_signal(relayed_signal());
  if (error != 0) {
    print_save_failed(output_path, std::strerror(error));
    return exit_failed;
  }
  return exit_written;
}

}  // namespace

int run_contained(const char* input_path, const char* output_path, const worker_task& task,
                  run_time_limit time_limit) {
  // A result that cannot be made is reported before the input is read.
  result_file result = create_result_file(output_path);
  if (result.descriptor < 0) {
    print_save_failed(output_path, std::strerror(result.error));
    discard_result(result);
    return exit_failed;
  }
  input_source input = open_input(input_path, run_kept_cap(run_memory_limit()));
  const worker_files files{input, result.descriptor, result.error, output_path};

  forbidden_call_report* report = map_forbidden_call_report();
  const console_pipes console = open_console_pipes();
  if (console.failure != 0) {
    // Without its pipes the worker would hold the program's own standard
    // output, a log file say, which it could then write anywhere in.
    unmap_forbidden_call_report(report);
    close_input(input);
    discard_result(result);
    print_run_not_started(input_path, std::strerror(console.failure));
    return exit_failed;
  }

  std::fflush(stdout);
  const pid_t program = getpid();
  const sigset_t mask = block_relayed_signals();
  // No worker runs unless its threads can be counted.
  thread_cap_keeper thread_keeper(worker_thread_cap());
  const pid_t worker = thread_keeper.error() == 0 ? fork() : -1;
  const int fork_error = thread_keeper.error() == 0 ? errno : thread_keeper.error();
  if (worker == 0)
    run_worker(files, task, program, mask, report, console, thread_keeper.worker_end());
  thread_keeper.watch(worker);
  const worker_console relayed = close_console_writers(console);
  if (worker > 0) relay_signals_to(worker, mask);
  worker_ending ending{-1, false, false};
  if (worker > 0) {
    ending = wait_for_worker(worker, time_limit.seconds, relayed);
  } else {
    for (const int pipe : {relayed.output, relayed.error})
      if (pipe >= 0) close(pipe);
  }
  const int status = ending.status;
  const thread_cap_outcome threads = thread_keeper.finish();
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
  // Past its cap a start of a thread fails, and the worker may carry on
  // with fewer; but a worker that asks for more than the run may use is no
  // longer the one that was built, and its result is not taken.
  if (threads.error != 0) {
    discard_result(result);
    print_sandbox_failed(input_path, std::strerror(threads.error));
    return exit_failed;
  }
  if (threads.refused) {
    discard_result(result);
    print_too_many_threads(input_path);
    return exit_failed;
  }
  if (ending.timed_out) {
    discard_result(result);
    print_time_limit_reached(input_path, time_limit.text);
    return exit_failed;
  }
  const bool written = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == exit_written;
  if (written && !ending.output_lost) return commit_checked(result, input_path, output_path, mask);
  discard_result(result);
  if (status >= 0 && WIFEXITED(status)) {
    if (written || WEXITSTATUS(status) == exit_failed) return exit_failed;
    // A mistake on the command line that only the image shows (a level it
    // cannot take), having said so.
    if (WEXITSTATUS(status) == exit_usage) return exit_usage;
    print_unexpected_status(input_path, WEXITSTATUS(status));
  } else if (call_forbidden) {
    print_forbidden_call(input_path, forbidden_call.c_str());
  } else if (status >= 0 && WIFSIGNALED(status)) {
    print_run_stopped(input_path, WTERMSIG(status));
  }
  return exit_failed;
}
