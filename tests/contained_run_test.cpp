// A run that dies on a signal (as when a decoder crashes on a damaged file)
// must still end with one line on standard output, exit status 1 and nothing
// left in the working directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/run_program.h"
#include "tests/test_images.h"

namespace {

pid_t first_child_of(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                         "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

// Starts the program on a run long enough to be hit part-way; returns its
// pid and that of its run.
std::pair<pid_t, pid_t> start_long_run(const temporary_directory& directory,
                                       const std::string& out_path) {
  save(make_grey(3000, 3000, [](unsigned x, unsigned y) { return (x ^ y) & 255; }).get(), FIF_PNG,
       directory.file("big.png"));
  const pid_t program = fork();
  if (program == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || chdir(directory.path.c_str()) != 0) _exit(127);
    dup2(out, 1);
    execl(SHADEFIX_PROGRAM, SHADEFIX_PROGRAM, "big.png", "400", "1", "1",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_t run = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (program > 0 && (run = first_child_of(program)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return {program, run};
}

TEST(ContainedRun, CrashOfTheRunIsReportedAndCleanedUp) {
  temporary_directory directory;
  const std::string out_path = directory.file("out.txt");
  const auto [program, run] = start_long_run(directory, out_path);
  ASSERT_GT(program, 0);
  ASSERT_NE(run, 0) << "the program never started its run";
  // SIGKILL, as the kernel sends when memory runs out; unlike SIGSEGV no
  // sanitizer can catch it, so every build sees the run die the same way.
  kill(run, SIGKILL);

  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(out_path),
            "Could not correct \"big.png\": the run stopped on signal 9 (Killed).\n");
  EXPECT_EQ(directory_entries(directory.path), (std::vector<std::string>{"big.png", "out.txt"}));
}

TEST(ContainedRun, StoppingTheProgramStopsItsRun) {
  temporary_directory directory;
  const std::string out_path = directory.file("out.txt");
  write_file(directory.file("filtered.tif"), "earlier result");
  const auto [program, run] = start_long_run(directory, out_path);
  ASSERT_GT(program, 0);
  ASSERT_NE(run, 0) << "the program never started its run";
  kill(program, SIGTERM);

  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(kill(run, 0), -1) << "the run outlived the program";
  EXPECT_EQ(read_file(out_path), "");
  EXPECT_EQ(read_file(directory.file("filtered.tif")), "earlier result");
  EXPECT_EQ(directory_entries(directory.path),
            (std::vector<std::string>{"big.png", "filtered.tif", "out.txt"}));
}

}  // namespace
