// A run that dies or is stopped, at any moment and by any signal, must end
// with the right status and message and leave the working directory as it
// was: no temporary file, an earlier "filtered.tif" untouched, and no worker
// left to write one later.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/held_run.h"
#include "tests/run_program.h"
#include "tests/test_images.h"

namespace {

const std::string earlier_result = "earlier result";

// Gone, or a zombie that nobody has reaped yet: it runs no more code.
bool has_ended(pid_t process) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos;
  return true;
}

bool ends_within(pid_t process, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!has_ended(process)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct long_run {
  pid_t program;
  pid_t worker;
};

// Starts the program, in a process group of its own and on one thread;
// returns once its worker exists. With `held` (see tests/held_run.h) the run
// is long by construction: its worker stops once the result is encoded and
// goes on only when `held` lets it, so that the run cannot end before the
// test has done what it does to it, however fast the machine.
// `prefix` is a command that runs the program with the rest of the words;
// `prepare` runs in the new process before it starts the program.
long_run start_long_run(const temporary_directory& directory, const std::string& out_path,
                        const run_hold* held,
                        const std::vector<std::string>& arguments = {"held.png", "40", "1", "1"},
                        const std::vector<std::string>& prefix = {},
                        const std::function<void()>& prepare = {}) {
  if (arguments[0] == "held.png")
    save(make_grey(300, 300, [](unsigned x, unsigned y) { return (x ^ y) & 255; }).get(),
         FIF_PNG, directory.file("held.png"));
  std::vector<std::string> text = prefix;
  text.push_back(held != nullptr ? SHADEFIX_HELD_PROGRAM : SHADEFIX_PROGRAM);
  text.insert(text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : text) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t program = fork();
  if (program == 0) {
    setpgid(0, 0);
    setenv("OMP_NUM_THREADS", "1", 1);
    if (prepare) prepare();
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || chdir(directory.path.c_str()) != 0) _exit(127);
    dup2(out, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  pid_t worker = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (program > 0 && (worker = first_child_of(program)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {program, worker};
}

TEST(ContainedRun, CrashOfTheRunIsReportedAndCleanedUp) {
  temporary_directory directory;
  const std::string out_path = directory.file("out.txt");
  run_hold hold;
  const long_run run = start_long_run(directory, out_path, &hold);
  ASSERT_GT(run.program, 0);
  ASSERT_NE(run.worker, 0) << "the program never started its worker";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // SIGKILL, as the kernel sends when memory runs out; unlike SIGSEGV no
  // sanitizer can catch it, so every build sees the run die the same way.
  kill(run.worker, SIGKILL);

  int status = 0;
  ASSERT_EQ(waitpid(run.program, &status, 0), run.program);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(out_path),
            "Could not correct \"held.png\": the run stopped on signal 9 (Killed).\n");
  EXPECT_EQ(directory_entries(directory.path), (std::vector<std::string>{"held.png", "out.txt"}));
}

// Every signal that ends a process by default reaches the worker, and the
// program then ends by it too, at once, leaving nothing behind. The worker
// ignores SIGPIPE and SIGXFSZ for its own writes; sent to the program they
// must still stop the run, not let it go on to its end (which a held run
// never reaches by itself).
TEST(ContainedRun, StoppingTheProgramStopsItsRun) {
  for (const int signal_number :
       {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM, SIGRTMIN + 3, SIGRTMAX, SIGPIPE, SIGXFSZ}) {
    SCOPED_TRACE(signal_number);
    temporary_directory directory;
    const std::string out_path = directory.file("out.txt");
    write_file(directory.file("filtered.tif"), earlier_result);
    run_hold hold;
    const long_run run = start_long_run(directory, out_path, &hold);
    ASSERT_GT(run.program, 0);
    ASSERT_NE(run.worker, 0) << "the program never started its worker";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(run.program, signal_number);
    EXPECT_TRUE(ends_within(run.program, std::chrono::seconds(30)))
        << "the run went on after the signal";
    if (!has_ended(run.program)) kill(-run.program, SIGKILL);

    int status = 0;
    ASSERT_EQ(waitpid(run.program, &status, 0), run.program);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_TRUE(has_ended(run.worker)) << "the worker outlived the program";
    EXPECT_EQ(read_file(out_path), "");
    EXPECT_TRUE(read_file(directory.file("filtered.tif")) == earlier_result) << "filtered.tif was replaced";
    EXPECT_EQ(directory_entries(directory.path),
              (std::vector<std::string>{"filtered.tif", "held.png", "out.txt"}));
  }
}

// A program killed outright (SIGKILL cannot be passed on) takes its worker
// with it, so no orphan replaces a newer result later; killing the whole
// process group at any moment leaves no file behind either. The held run
// cannot end before the kill: the delays land in its start, its load, its
// correction or its hold, as the machine's speed has it, and the last case
// waits for the hold itself, where the result is whole and only its name is
// missing.
TEST(ContainedRun, KilledProgramLeavesNoWorkerAndNoFile) {
  constexpr int at_the_hold = -1;
  for (const int delay_ms : {0, 2, 10, 40, 100, 250, at_the_hold}) {
    for (const bool whole_group : {false, true}) {
      SCOPED_TRACE((delay_ms == at_the_hold ? std::string("at the hold")
                                            : std::to_string(delay_ms) + " ms") +
                   (whole_group ? ", whole group" : ""));
      temporary_directory directory;
      const std::string out_path = directory.file("out.txt");
      write_file(directory.file("filtered.tif"), earlier_result);
      run_hold hold;
      const long_run run = start_long_run(directory, out_path, &hold,
                                          {"held.png", "100", "1", "1"});
      ASSERT_GT(run.program, 0);
      ASSERT_NE(run.worker, 0) << "the program never started its worker";
      if (delay_ms == at_the_hold)
        ASSERT_TRUE(hold.wait_until_held()) << "the run never came to its hold";
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      kill(whole_group ? -run.program : run.program, SIGKILL);
      waitpid(run.program, nullptr, 0);
      // Long enough for a loaded machine; a worker left without its
      // program would stay at the hold far longer.
      EXPECT_TRUE(ends_within(run.worker, std::chrono::seconds(20)))
          << "the worker outlived the program";
      EXPECT_TRUE(read_file(directory.file("filtered.tif")) == earlier_result) << "filtered.tif was replaced";
      EXPECT_EQ(directory_entries(directory.path),
                (std::vector<std::string>{"filtered.tif", "held.png", "out.txt"}));
    }
  }
}

// Size of the worker's result file, which has no name until the run ends
// well: -1 while the worker holds no such file.
long long unnamed_result_size(pid_t worker, const std::string& directory) {
  std::error_code error;
  const std::string descriptors = "/proc/" + std::to_string(worker) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.rfind(directory + "/", 0) != 0 || target.find("(deleted)") == std::string::npos)
      continue;
    struct stat info {};
    if (stat(entry.path().c_str(), &info) == 0) return info.st_size;
  }
  return -1;
}

TEST(ContainedRun, RunKilledInsideItsSaveLeavesNothing) {
  temporary_directory directory;
  const std::string out_path = directory.file("out.txt");
  write_file(directory.file("filtered.tif"), earlier_result);
  // A small radius makes the correction quick, and noise, which compresses
  // badly, makes the save of 3000 x 3000 pixels long: the file grows in
  // many writes, and the first of them shows that the save has begun. The
  // hold keeps the run from ending before the kill, should the save be over
  // before it is seen.
  save(make_grey(3000, 3000,
                 [](unsigned x, unsigned y) { return ((x * 7919u) ^ (y * 104729u)) * 2654435761u >> 24; })
           .get(),
       FIF_PNG, directory.file("held-noise.png"));
  const std::string path = std::filesystem::canonical(directory.path).string();
  run_hold hold;
  const long_run run =
      start_long_run(directory, out_path, &hold, {"held-noise.png", "1", "1", "1"});
  ASSERT_GT(run.program, 0);
  ASSERT_NE(run.worker, 0) << "the program never started its worker";
  long long size = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((size = unnamed_result_size(run.worker, path)) <= 0 && !has_ended(run.worker) &&
         std::chrono::steady_clock::now() < deadline) {
  }
  kill(run.worker, SIGKILL);
  ASSERT_GT(size, 0) << "the save never began";

  int status = 0;
  ASSERT_EQ(waitpid(run.program, &status, 0), run.program);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(out_path),
            "Could not correct \"held-noise.png\": the run stopped on signal 9 (Killed).\n");
  EXPECT_TRUE(read_file(directory.file("filtered.tif")) == earlier_result) << "filtered.tif was replaced";
  EXPECT_EQ(directory_entries(directory.path),
            (std::vector<std::string>{"filtered.tif", "held-noise.png", "out.txt"}));
}

// As nohup starts it: a signal ignored from the start is no reason to stop,
// and the run goes on to its result.
// A pipe's reader that holds the pipe open but never reads keeps the copy
// of the result waiting; a signal must still end the program at once.
TEST(ContainedRun, SignalStopsACopyThatWaitsOnItsReader) {
  temporary_directory directory;
  const std::string out_path = directory.file("out.txt");
  // Grain that compresses badly: the result is far larger than a pipe holds.
  save(make_grey(512, 512, [](unsigned x, unsigned y) { return (x * 2654435761u ^ y * 40503u) >> 24; }).get(),
       FIF_PNG, directory.file("grain.png"));
  ASSERT_EQ(mkfifo(directory.file("pipe.tif").c_str(), 0600), 0);
  const int reader = open(directory.file("pipe.tif").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const long_run run =
      start_long_run(directory, out_path, nullptr, {"-o", "pipe.tif", "grain.png", "5", "0", "0"});
  ASSERT_GT(run.program, 0);
  // The copy has begun once the pipe holds bytes.
  pollfd waiting{reader, POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 20000), 1) << "the copy never began";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(has_ended(run.program)) << "the whole result fitted in the pipe";
  kill(run.program, SIGTERM);
  EXPECT_TRUE(ends_within(run.program, std::chrono::seconds(30)))
      << "the copy went on waiting after the signal";
  if (!has_ended(run.program)) kill(run.program, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(run.program, &status, 0), run.program);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  close(reader);
  EXPECT_EQ(directory_entries(directory.path),
            (std::vector<std::string>{"grain.png", "out.txt", "pipe.tif"}));
}

// A reader that holds the program's output, full, and never reads keeps the
// worker's message waiting on the program that passes it on; a signal must
// still end the program at once, as it would end a worker waiting there.
TEST(ContainedRun, SignalStopsAMessageThatWaitsOnItsReader) {
  temporary_directory directory;
  write_file(directory.file("junk.png"), "not an image");
  const std::string out_path = directory.file("out.fifo");
  ASSERT_EQ(mkfifo(out_path.c_str(), 0600), 0);
  const int reader = open(out_path.c_str(), O_RDONLY | O_NONBLOCK);
  const int filler = open(out_path.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_GE(filler, 0);
  const std::string page(4096, 'x');
  while (write(filler, page.data(), page.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN) << "the pipe was never full";
  const long_run run = start_long_run(directory, out_path, nullptr, {"junk.png", "5", "0", "0"});
  close(filler);
  ASSERT_GT(run.program, 0);
  ASSERT_NE(run.worker, 0) << "the program never started its worker";
  // The worker ends once its message is in its own pipe; the program, which
  // waits for it no more, is then passing the message on.
  ASSERT_TRUE(ends_within(run.worker, std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(has_ended(run.program)) << "the message got through a full pipe";
  kill(run.program, SIGTERM);
  EXPECT_TRUE(ends_within(run.program, std::chrono::seconds(30)))
      << "the program went on waiting for its reader after the signal";
  if (!has_ended(run.program)) kill(run.program, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(run.program, &status, 0), run.program);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  close(reader);
  EXPECT_EQ(directory_entries(directory.path), (std::vector<std::string>{"junk.png", "out.fifo"}));
}

TEST(ContainedRun, SignalIgnoredFromTheStartLetsTheRunFinish) {
  temporary_directory directory;
  const std::string out_path = directory.file("out.txt");
  run_hold hold;
  const long_run run = start_long_run(directory, out_path, &hold, {"held.png", "40", "1", "1"},
                                      {}, [] { signal(SIGHUP, SIG_IGN); });
  ASSERT_GT(run.program, 0);
  ASSERT_NE(run.worker, 0) << "the program never started its worker";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(run.program, SIGHUP);
  ASSERT_TRUE(hold.wait_until_held()) << "the run never came to its hold";
  kill(run.program, SIGHUP);
  hold.release();
  int status = 0;
  ASSERT_EQ(waitpid(run.program, &status, 0), run.program);
  ASSERT_TRUE(WIFEXITED(status)) << "stopped by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(out_path), "");
  EXPECT_EQ(FreeImage_GetFileType(directory.file("filtered.tif").c_str(), 0), FIF_TIFF);
}

// Names in `directory` that the program made for itself (dot files).
std::vector<std::string> scratch_files(const std::string& directory) {
  std::vector<std::string> found;
  for (const std::string& name : directory_entries(directory))
    if (name[0] == '.') found.push_back(name);
  return found;
}

// Where no unnamed file can be made, the result is a named file beside the
// output, with the mode a new file gets, and it is gone on every ending.
TEST(ContainedRun, WithoutUnnamedFilesANamedFileServesAndIsAlwaysRemoved) {
  temporary_directory directory;
  save(make_grey(40, 30, [](unsigned x, unsigned y) { return 60 + x + 2 * y; }).get(), FIF_PNG,
       directory.file("grey.png"));
  ASSERT_EQ(run_program(directory.path, {"-o", "expected.tif", "grey.png", "5", "1", "1"}).status,
            0);
  const std::string expected = read_file(directory.file("expected.tif"));
  const auto run_without = [&](const std::vector<std::string>& arguments) {
    std::vector<std::string> command{SHADEFIX_WITHOUT_UNNAMED_FILES, SHADEFIX_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_command(directory.path, command);
  };

  const mode_t previous = umask(027);
  const program_run made = run_without({"grey.png", "5", "1", "1"});
  umask(previous);
  EXPECT_EQ(made.out, "");
  EXPECT_EQ(made.status, 0);
  EXPECT_TRUE(read_file(directory.file("filtered.tif")) == expected);
  struct stat info {};
  ASSERT_EQ(stat(directory.file("filtered.tif").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  write_file(directory.file("filtered.tif"), earlier_result);
  const program_run failed = run_without({"missing.png", "5", "1", "1"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(read_file(directory.file("filtered.tif")) == earlier_result);
  EXPECT_EQ(scratch_files(directory.path), std::vector<std::string>{});

  ASSERT_EQ(mkdir(directory.file("blocked.tif").c_str(), 0755), 0);
  const program_run blocked = run_without({"-o", "blocked.tif", "grey.png", "5", "1", "1"});
  EXPECT_EQ(blocked.out, "Could not write \"blocked.tif\": Is a directory.\n");
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(scratch_files(directory.path), std::vector<std::string>{});

  // Stopped part-way, by a signal passed on to the run.
  const std::string out_path = directory.file("out.txt");
  run_hold hold;
  const long_run run = start_long_run(directory, out_path, &hold, {"held.png", "40", "1", "1"},
                                      {SHADEFIX_WITHOUT_UNNAMED_FILES});
  ASSERT_GT(run.program, 0);
  ASSERT_NE(run.worker, 0) << "the program never started its worker";
  const std::vector<std::string> during = scratch_files(directory.path);
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].rfind(".filtered.tif." + std::to_string(run.program) + ".", 0), 0u)
      << during[0];
  kill(run.program, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(run.program, &status, 0), run.program);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(read_file(directory.file("filtered.tif")) == earlier_result);
  EXPECT_EQ(scratch_files(directory.path), std::vector<std::string>{});
}

// An ordinary user's result gets its name: through the link of the unnamed
// file under /proc, which any user may make, also where linking it by its
// descriptor needs privilege, as on older kernels. Root runs the program,
// copied where that user may run it, as nobody.
TEST(ContainedRun, AnOrdinaryUsersResultIsNamed) {
  temporary_directory directory;
  save(make_grey(40, 30, [](unsigned x, unsigned y) { return 60 + x + 2 * y; }).get(), FIF_PNG,
       directory.file("grey.png"));
  ASSERT_EQ(run_program(directory.path, {"-o", "expected.tif", "grey.png", "5", "1", "1"}).status,
            0);
  const std::string expected = read_file(directory.file("expected.tif"));
  std::string wrapper = SHADEFIX_WITHOUT_DESCRIPTOR_LINKS, program = SHADEFIX_PROGRAM;
  const bool root = geteuid() == 0;
  if (root) {
    for (std::string* copied : {&wrapper, &program}) {
      const std::string path = directory.file(std::filesystem::path(*copied).filename());
      write_file(path, read_file(*copied));
      ASSERT_EQ(chmod(path.c_str(), 0755), 0);
      *copied = path;
    }
    ASSERT_EQ(chmod(directory.path.c_str(), 0777), 0);
  }
  const std::string out_path = directory.file("out.txt");
  const pid_t child = fork();
  if (child == 0) {
    constexpr uid_t nobody = 65534;
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || chdir(directory.path.c_str()) != 0) _exit(127);
    if (root && (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                 setresuid(nobody, nobody, nobody) != 0))
      _exit(127);
    execl(wrapper.c_str(), wrapper.c_str(), program.c_str(), "-o", "out.tif", "grey.png", "5",
          "1", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(read_file(out_path), "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(read_file(directory.file("out.tif")) == expected);
  EXPECT_EQ(scratch_files(directory.path), std::vector<std::string>{});
}

// The system calls a process makes, each with its first three arguments
// and its result, as a tracer sees them.
struct traced_call {
  long long number;
  long long arguments[3];
  long long result;
};

// Runs the program under ptrace and returns the calls of the program itself
// (its worker, a process of its own, is not followed); empty with `traced`
// false where this system lets no process trace another.
std::vector<traced_call> calls_of_program(const std::string& directory,
                                          const std::vector<std::string>& arguments,
                                          bool& traced) {
  std::vector<std::string> text{SHADEFIX_PROGRAM};
  text.insert(text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : text) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(directory.c_str()) != 0) _exit(127);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
    raise(SIGSTOP);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::vector<traced_call> calls;
  int status = 0;
  traced = waitpid(child, &status, 0) == child && WIFSTOPPED(status) &&
           ptrace(PTRACE_SETOPTIONS, child, nullptr,
                  PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC) == 0;
  if (!traced) {
    waitpid(child, nullptr, 0);
    return calls;
  }
  int passed_on = 0;
  while (ptrace(PTRACE_SYSCALL, child, nullptr, passed_on) == 0 &&
         waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
    passed_on = 0;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // The tracer's own stops (exec) are no signals of the program's.
      if (WSTOPSIG(status) != SIGTRAP) passed_on = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) continue;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      calls.push_back({static_cast<long long>(info.entry.nr),
                       {static_cast<long long>(info.entry.args[0]),
                        static_cast<long long>(info.entry.args[1]),
                        static_cast<long long>(info.entry.args[2])},
                       0});
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && !calls.empty()) {
      calls.back().result = info.exit.rval;
    }
  }
  waitpid(child, nullptr, WNOHANG);
  return calls;
}

bool is_rename(long long number) {
#ifdef SYS_renameat
  if (number == SYS_renameat) return true;
#endif
  return number == SYS_renameat2;
}

// The result is on disk before it gets its name, and the name is on disk
// after the rename: fsync of the file before the link, of the directory
// after the rename.
TEST(ContainedRun, TheResultIsSyncedBeforeItsLinkAndItsDirectoryAfterTheRename) {
  temporary_directory directory;
  save(make_grey(40, 30, [](unsigned x, unsigned y) { return 60 + x + 2 * y; }).get(), FIF_PNG,
       directory.file("grey.png"));
  bool traced = false;
  const std::vector<traced_call> calls =
      calls_of_program(directory.path, {"grey.png", "5", "1", "1"}, traced);
  if (!traced) GTEST_SKIP() << "this system lets no process trace another";
  ASSERT_TRUE(file_exists(directory.file("filtered.tif")));
  long long unnamed = -1;
  size_t link = calls.size(), rename = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    const traced_call& call = calls[i];
    if (call.number == SYS_openat && (call.arguments[2] & O_TMPFILE) == O_TMPFILE)
      unnamed = call.result;
    if (call.number == SYS_linkat && link == calls.size()) link = i;
    if (is_rename(call.number) && link < i && rename == calls.size()) rename = i;
  }
  ASSERT_GE(unnamed, 0) << "no unnamed file was made";
  ASSERT_LT(rename, calls.size()) << "no link and rename";
  const long long directory_descriptor = calls[rename].arguments[0];
  const auto synced = [&](long long descriptor, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (calls[i].number == SYS_fsync && calls[i].arguments[0] == descriptor) return true;
    return false;
  };
  EXPECT_TRUE(synced(unnamed, 0, link)) << "the file was not synced before its link";
  EXPECT_TRUE(synced(directory_descriptor, rename + 1, calls.size()))
      << "the directory was not synced after the rename";
}

}  // namespace
