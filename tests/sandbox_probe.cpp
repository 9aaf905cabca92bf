// A program for the tests alone: the contained run of shadefix with a worker
// that, once in its sandbox, makes the system call its first argument names.
// Usage: shadefix_sandbox_probe CALL INPUT_FILE
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "cli/contained_run.h"

namespace {

// Exit statuses that show the call returned: allowed, or refused without
// ending the worker.
constexpr int call_returned = 3;
constexpr int call_failed = 4;

// A descriptor the program holds when it starts the worker, as one it
// inherited from its own caller would be.
int inherited_descriptor = -1;
// The same, numbered above every descriptor the worker keeps.
constexpr int inherited_above_kept = 200;

// Grows a new thread's own heap (threads get an arena of their own) and
// frees it all, so that free() shrinks that heap: glibc then asks the
// kernel's overcommit setting by opening a file under /proc, once per
// process. Succeeds when the thread ran to its end.
bool trim_thread_heap() {
  bool finished = false;
  std::thread grower([&finished] {
    std::vector<void*> blocks;
    for (int i = 0; i < 512; ++i) blocks.push_back(std::malloc(64 * 1024));
    for (void* block : blocks) std::memset(block, 1, 64 * 1024);
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) std::free(*block);
    malloc_trim(0);
    finished = true;
  });
  grower.join();
  return finished;
}

int make_call(const std::string& call, const worker_files& files, pid_t program) {
  long result = -1;
  if (call == "read-input") {
    char byte = 0;
    result = pread(files.input.descriptor, &byte, 1, 0);
  } else if (call == "write-output") {
    result = pwrite(files.output, "x", 1, 0);
  } else if (call == "write-inherited") {
    result = write(inherited_descriptor, "x", 1);
  } else if (call == "thread") {
    std::thread helper([] {});
    helper.join();
    result = 0;
  } else if (call == "open-for-reading") {
    result = open(files.input.path, O_RDONLY);
  } else if (call == "create-file") {
    result = open("created-by-worker", O_WRONLY | O_CREAT, 0644);
  } else if (call == "execve") {
    execl("/bin/true", "true", static_cast<char*>(nullptr));
  } else if (call == "socket") {
    result = socket(AF_INET, SOCK_STREAM, 0);
  } else if (call == "unlink") {
    result = unlink(files.input.path);
  } else if (call == "rename") {
    result = rename(files.input.path, "renamed-by-worker");
  } else if (call == "fork") {
    result = fork();
    if (result == 0) _exit(0);
    if (result > 0) waitpid(static_cast<pid_t>(result), nullptr, 0);
  } else if (call == "signal-program") {
    result = kill(program, 0);
  } else if (call == "executable-memory") {
    result = syscall(SYS_mprotect, nullptr, 0, PROT_READ | PROT_EXEC);
  } else if (call == "stat-path") {
    struct stat status {};
    result = stat(files.input.path, &status);
  } else if (call == "stat-descriptor") {
    struct stat status {};
    result = fstat(files.input.descriptor, &status);
  } else if (call == "trim-thread-heap") {
    result = trim_thread_heap() ? 0 : -1;
  } else if (call == "executable-mapping") {
    void* memory = mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    result = memory == MAP_FAILED ? -1 : 0;
  } else if (call == "signal-other-process") {
    result = syscall(SYS_tgkill, program, program, 0);
  } else if (call == "fork-unwaited") {
    // Without the wait that the "fork" call makes, which the filter may
    // refuse on its own.
    result = fork();
    if (result == 0) _exit(0);
  } else if (call == "write-inherited-above") {
    result = write(inherited_above_kept, "x", 1);
  } else if (call == "mktime") {
    std::tm date{};
    date.tm_year = 2020 - 1900;
    date.tm_mon = 5;
    date.tm_mday = 1;
    date.tm_isdst = -1;
    result = std::mktime(&date) == static_cast<std::time_t>(-1) ? -1 : 0;
  }
  return result >= 0 ? call_returned : call_failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("Usage : shadefix_sandbox_probe CALL INPUT_FILE\n");
    return 2;
  }
  const std::string call = argv[1];
  const pid_t program = getpid();
  inherited_descriptor = open("/dev/null", O_WRONLY);
  dup2(inherited_descriptor, inherited_above_kept);
  const int status = run_contained(argv[2], "filtered.tif", [&](const worker_files& files) {
    return make_call(call, files, program);
  });
  std::fflush(stdout);
  return status;
}
