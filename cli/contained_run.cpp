#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/image_io.h"
#include "cli/messages.h"

namespace {

// A run that dies part-way through a save leaves its temporary file, whose
// name carries the run's process id; nobody else will ever remove it.
void remove_temporaries_of(pid_t run) {
  const std::string prefix = temporary_prefix(output_path, static_cast<long>(run));
  DIR* directory = opendir(".");
  if (directory == nullptr) return;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0) unlink(name.c_str());
  }
  closedir(directory);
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
  int status = 0;
  while (waitpid(run, &status, 0) < 0) {
    if (errno != EINTR) return exit_failed;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  remove_temporaries_of(run);
  print_run_stopped(argc > 1 ? argv[1] : "", WTERMSIG(status));
  return exit_failed;
}
