#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/command_line.h"
#include "cli/image_io.h"
#include "cli/messages.h"

namespace {

// A run that dies part-way through a save leaves its temporary file beside
// the output, and the file's name carries the run's process id; nobody else
// will ever remove it.
void remove_temporaries_of(pid_t run, const char* output) {
  const std::string prefix = temporary_prefix(output, static_cast<long>(run));
  const size_t slash = prefix.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : prefix.substr(0, slash + 1);
  const std::string name_prefix = prefix.substr(directory.size());
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.compare(0, name_prefix.size(), name_prefix) == 0) unlink((directory + name).c_str());
  }
  closedir(listing);
}

// Signals by which a user or a script stops a run: passed on to the run, and
// the program then ends by the same signal, as callers expect of it.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t running_child = 0;

extern "C" void pass_on_signal(int signal_number) {
  if (running_child > 0) kill(static_cast<pid_t>(running_child), signal_number);
}

bool is_stop_signal(int signal_number) {
  for (int stop : stop_signals)
    if (stop == signal_number) return true;
  return false;
}

void pass_on_stop_signals(pid_t run) {
  running_child = run;
  struct sigaction action {};
  action.sa_handler = pass_on_signal;
  sigemptyset(&action.sa_mask);
  for (int stop : stop_signals) sigaction(stop, &action, nullptr);
}

}  // namespace

int run_contained(int argc, char** argv) {
  std::fflush(stdout);
  const pid_t run = fork();
  if (run < 0) return run_shadefix(argc, argv);
  if (run == 0) {
    const int status = run_shadefix(argc, argv);
    std::fflush(stdout);
    // exit, not _exit: the run's own exit handlers (and leak checkers) run.
    std::exit(status);
  }
  pass_on_stop_signals(run);
  int status = 0;
  while (waitpid(run, &status, 0) < 0) {
    if (errno != EINTR) return exit_failed;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  const command_line line = read_command_line(argc, argv);
  const bool read = line.problem == command_line_problem::none;
  remove_temporaries_of(run, read && line.output_file != nullptr ? line.output_file : output_path);
  const int signal_number = WTERMSIG(status);
  if (is_stop_signal(signal_number)) {
    signal(signal_number, SIG_DFL);
    raise(signal_number);
  }
  print_run_stopped(read ? line.input_file : "", signal_number);
  return exit_failed;
}
